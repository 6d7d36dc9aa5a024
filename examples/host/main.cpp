// nimbo_host: a host program for NimboPlayerSDK, the way a person runs the player
// here. It makes a window with a render area, loads the library at run time as any
// host would, sets the log up, initialises the library, binds its window and shows
// each answer. Full screen and back can be tried from the buttons. Given the
// operator's web service, it applies for a queue place there and reads the edge
// list; given an access server (or a web service that names one), it starts a
// session and shows every message and play status the library reports until the
// demo time ends, or with --stay (or without --demo-seconds) until the "Quit" button,
// the window's closing, Ctrl+C or SIGTERM ends it; each of these stops and releases
// the session before the program ends.
//
//   nimbo_host [--library PATH] [--log-dir DIR] [--report-level N] [--demo-seconds N] [--stay]
//              [--service BASE_URL] [--access HOST:PORT]
//              [--app-id ID] [--user-id ID] [--param KEY=VALUE]...
//              [--lock-cursor-on-first-picture] [--virtual-pad]
//
// The library is the one beside this program when there is one (an installed
// program folder), else the one it was built with.
// --virtual-pad makes a game controller in the host (SDL's virtual joystick), moves it
// a little, and locks the cursor, since the player reads pads only while it is locked.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <mutex>
#include <memory>
#include <vector>

#include "NimboPlayerSDK.h"
#include "demo_pad.h"

namespace {

struct Player {
    void* handle = nullptr;
    decltype(&::setLogLevel) setLevels = nullptr;
    decltype(&::initNimboSDK) init = nullptr;
    decltype(&Nimbo_prepare) prepare = nullptr;
    decltype(&Nimbo_setMessageCallback) setMessageCallback = nullptr;
    decltype(&Nimbo_setPlayStatusSyncInterface) setPlayStatusCallback = nullptr;
    decltype(&Nimbo_start) start = nullptr;
    decltype(&Nimbo_fullScreen) fullScreen = nullptr;
    decltype(&Nimbo_resumeScreen) resumeScreen = nullptr;
    decltype(&Nimbo_stop) stop = nullptr;
    decltype(&Nimbo_release) release = nullptr;
    decltype(&Nimbo_lockCursor) lockCursor = nullptr;
    decltype(&Nimbo_setQueueCallBack) setQueueCallback = nullptr;
    decltype(&Nimbo_applyQueue) applyQueue = nullptr;
    decltype(&Nimbo_queryQueue) queryQueue = nullptr;
    decltype(&::getEdgeList) edgeList = nullptr;

    bool load(const QString& path, QString& error) {
        handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            error = dlerror();
            return false;
        }
        bool ok = true;
        auto find = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
            ok = ok && fn;
        };
        find(setLevels, "setLogLevel");
        find(init, "initNimboSDK");
        find(prepare, "Nimbo_prepare");
        find(setMessageCallback, "Nimbo_setMessageCallback");
        find(setPlayStatusCallback, "Nimbo_setPlayStatusSyncInterface");
        find(start, "Nimbo_start");
        find(fullScreen, "Nimbo_fullScreen");
        find(resumeScreen, "Nimbo_resumeScreen");
        find(stop, "Nimbo_stop");
        find(release, "Nimbo_release");
        find(lockCursor, "Nimbo_lockCursor");
        find(setQueueCallback, "Nimbo_setQueueCallBack");
        find(applyQueue, "Nimbo_applyQueue");
        find(queryQueue, "Nimbo_queryQueue");
        find(edgeList, "getEdgeList");
        if (!ok)
            error = "an export is missing";
        return ok;
    }
    void unload() {
        if (handle)
            dlclose(handle);
        handle = nullptr;
    }
};

QLabel* statusLine = nullptr;

// Ctrl+C and SIGTERM end the event loop like the "Quit" button, so that the session
// is still stopped and released: the handler only writes to a pipe the loop watches.
int quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(quitPipe[1], &byte, 1);
}

void quitOnSignals(QApplication& app) {
    if (pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        while (read(quitPipe[0], &byte, 1) > 0) {
        }
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void say(const QString& text) {
    std::printf("host: %s\n", text.toUtf8().constData());
    std::fflush(stdout);
    if (statusLine)
        statusLine->setText(statusLine->text() + text + "\n");
}

// Texts from the library are valid only during the call, and arrive on library
// threads: they are copied and handed to the GUI thread.
void onMessage(const char*, int flag, const char* text) {
    QString copy = QString::fromUtf8(text ? text : "");
    QMetaObject::invokeMethod(
        qApp, [copy, flag] { say(QString("message (%1): %2").arg(flag).arg(copy)); }, Qt::QueuedConnection);
}

void onPlayStatus(int status, const char* backUrl) {
    QString copy = QString::fromUtf8(backUrl ? backUrl : "");
    QMetaObject::invokeMethod(
        qApp, [copy, status] { say(QString("play status %1 %2").arg(status).arg(copy)); }, Qt::QueuedConnection);
}

std::function<void()> afterFirstPicture;

void onFirstPicture() {
    QMetaObject::invokeMethod(
        qApp,
        [] {
            say("first picture");
            if (auto once = std::exchange(afterFirstPicture, nullptr))
                once();
        },
        Qt::QueuedConnection);
}

// Queue answers: code 0 (configuration loaded) comes on the library's service
// thread, the others on the thread that asked, before the export returns.
std::mutex configLock;
bool sdkConfigLoaded = false;
QString sdkConfigText;
int lastQueueCode = -1;
QByteArray lastQueueText;

QString queueLine(int code, const char* text) {
    return QString("queue callback %1 %2").arg(code).arg(QString::fromUtf8(text ? text : "").simplified());
}

void onQueue(int code, const char* text) {
    if (code == 0) {
        // Shown by the GUI thread once it sees the configuration has arrived.
        std::lock_guard lock(configLock);
        sdkConfigLoaded = true;
        sdkConfigText = queueLine(code, text);
        return;
    }
    lastQueueCode = code;
    lastQueueText = QByteArray(text ? text : "");
    say(queueLine(code, text));
}

bool configLoaded() {
    std::lock_guard lock(configLock);
    if (sdkConfigLoaded && !sdkConfigText.isEmpty()) {
        say(sdkConfigText);
        sdkConfigText.clear();
    }
    return sdkConfigLoaded;
}

// Calls check every 100 ms until it holds or the time is up, then done(held),
// keeping the event loop running meanwhile.
void waitFor(std::function<bool()> check, int ms, std::function<void(bool)> done) {
    if (check()) {
        done(true);
        return;
    }
    if (ms <= 0) {
        done(false);
        return;
    }
    QTimer::singleShot(100, qApp, [check, ms, done] { waitFor(check, ms - 100, done); });
}

// The pass that measures the edges' round trips has run once no edge reads 3000.
bool edgesPinged(Player& player, QStringList* lines) {
    EdgeInfoInterface* list = nullptr;
    int count = 0;
    player.edgeList(&list, &count);
    bool pinged = count > 0;
    for (int i = 0; i < count; ++i) {
        pinged = pinged && list[i].ping != 3000;
        if (lines)
            *lines << QString("edge %1 \"%2\" zone %3 ping address %4: %5")
                          .arg(list[i].edgeId)
                          .arg(QString::fromUtf8(list[i].name), QString::fromUtf8(list[i].zoneCode),
                               QString::fromUtf8(list[i].pingAddr),
                               list[i].ping < 0 ? QString("no answer") : QString("%1 ms").arg(list[i].ping));
    }
    std::free(list); // the library's array is the host's to free
    return pinged;
}

QString argumentAfter(const QStringList& args, const QString& name, const QString& fallback) {
    int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
}

// Each "--param KEY=VALUE" becomes one start parameter; keys and values that do not
// fit the library's fixed fields are refused rather than cut.
bool startParams(const QStringList& args, std::vector<PlayURLParam>& out, QString& error) {
    for (int i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--param")
            continue;
        QByteArray pair = args[i + 1].toUtf8();
        int eq = pair.indexOf('=');
        QByteArray key = pair.left(eq), value = pair.mid(eq + 1);
        PlayURLParam p{};
        if (eq <= 0 || key.size() >= int(sizeof p.key) || value.size() >= int(sizeof p.value)) {
            error = "bad --param " + args[i + 1];
            return false;
        }
        std::memcpy(p.key, key.constData(), key.size());
        std::memcpy(p.value, value.constData(), value.size());
        out.push_back(p);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The window class carries the application name; one with a "Q" tells the
    // library that its host is a Qt program, which it takes full screen differently.
    QApplication::setApplicationName("NimboQtHost");
    QStringList args = app.arguments();
    // An installed host loads the library beside it, as a program on Windows loads
    // the DLL from its own folder.
    const QString beside = QCoreApplication::applicationDirPath() + "/libNimboPlayerSDK.so";
    QString libraryPath = argumentAfter(args, "--library", QFileInfo::exists(beside) ? beside : NIMBO_PLAYER_LIBRARY);
    QString logDir = argumentAfter(args, "--log-dir", QDir::currentPath());
    // 9 keeps the streaming library's own lines out of the log; lower lets them in.
    int reportLevel = argumentAfter(args, "--report-level", "9").toInt();
    int demoSeconds = argumentAfter(args, "--demo-seconds", "0").toInt();
    const bool stay = demoSeconds <= 0 || args.contains("--stay");
    QString access = argumentAfter(args, "--access", "");
    QString service = argumentAfter(args, "--service", "");
    QString appId = argumentAfter(args, "--app-id", "1");
    QString userId = argumentAfter(args, "--user-id", "demo-user");
    std::vector<PlayURLParam> params;
    QString paramError;
    if (!startParams(args, params, paramError)) {
        std::fprintf(stderr, "nimbo_host: %s\n", paramError.toUtf8().constData());
        return 2;
    }

    QWidget top;
    top.setWindowTitle("Nimbo host");
    auto* layout = new QVBoxLayout(&top);
    auto* render = new QWidget;
    render->setAttribute(Qt::WA_NativeWindow); // an X window of its own for the player
    render->setMinimumSize(640, 360);
    render->setStyleSheet("background: #202830");
    layout->addWidget(render, 1);
    auto* buttons = new QHBoxLayout;
    auto* full = new QPushButton("Full screen");
    auto* back = new QPushButton("Leave full screen");
    // A bare X server draws no frame with a close button: the window has its own.
    auto* quit = new QPushButton("Quit");
    buttons->addWidget(full);
    buttons->addWidget(back);
    buttons->addWidget(quit);
    layout->addLayout(buttons);
    statusLine = new QLabel;
    statusLine->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    layout->addWidget(statusLine);
    top.show();
    quitOnSignals(app);
    QObject::connect(quit, &QPushButton::clicked, &app, &QApplication::quit);

    Player player;
    QString error;
    if (!player.load(libraryPath, error)) {
        say("cannot load " + libraryPath + ": " + error);
        return 1;
    }
    say("loaded " + libraryPath);
    say(QString("setLogLevel(2, %1, %2) -> %3")
            .arg(reportLevel)
            .arg(logDir)
            .arg(player.setLevels(2, reportLevel, logDir.toLocal8Bit().constData())));
    player.setQueueCallback(onQueue);
    say(QString("initNimboSDK(\"%1\", \"0x22011003\", \"demo-tenant\") -> %2")
            .arg(service)
            .arg(player.init(service.toUtf8().constData(), "0x22011003", "demo-tenant")));
    // The render window must exist on the X server before the library builds inside it.
    QApplication::processEvents();
    int prepared = player.prepare(render->winId(), top.winId());
    say(QString("Nimbo_prepare(0x%1, 0x%2) -> %3").arg(render->winId(), 0, 16).arg(top.winId(), 0, 16).arg(prepared));
    if (args.contains("--lock-cursor-on-first-picture")) {
        // As a user clicking into the game: the host's window takes the keyboard, then the
        // player locks the cursor (and takes the keyboard from it) once Qt's request is out.
        afterFirstPicture = [&] {
            top.activateWindow();
            QTimer::singleShot(200, &top, [&] {
                player.lockCursor();
                say("cursor locked");
            });
        };
    }
    player.setMessageCallback(0, onMessage, onMessage, onFirstPicture);
    player.setPlayStatusCallback(onPlayStatus);
    say("log files under " + logDir + "/log");
    std::unique_ptr<DemoPad> pad;
    auto unlockCursor = reinterpret_cast<decltype(&Nimbo_unlockCursor)>(dlsym(player.handle, "Nimbo_unlockCursor"));
    if (args.contains("--virtual-pad")) {
        pad = std::make_unique<DemoPad>();
        QString padError;
        if (pad->attach(padError)) {
            auto lockCursor = reinterpret_cast<decltype(&Nimbo_lockCursor)>(dlsym(player.handle, "Nimbo_lockCursor"));
            if (lockCursor)
                lockCursor();
            say("virtual pad attached; cursor locked");
        } else {
            say("virtual pad: " + padError);
            pad.reset();
        }
    }

    QObject::connect(full, &QPushButton::clicked,
                     [&] { say(QString("Nimbo_fullScreen -> %1").arg(player.fullScreen())); });
    QObject::connect(back, &QPushButton::clicked,
                     [&] { say(QString("Nimbo_resumeScreen -> %1").arg(player.resumeScreen())); });

    auto tour = [&] {
        if (demoSeconds > 0) {
            // A short tour: full screen, back, and out unless asked to stay.
            QTimer::singleShot(demoSeconds * 300, full, &QPushButton::click);
            QTimer::singleShot(demoSeconds * 600, back, &QPushButton::click);
            // A locked cursor holds a desktop's mouse and keyboard: they are given back
            // once the tour is over.
            if (unlockCursor)
                QTimer::singleShot(demoSeconds * 600 + 500, &app, [&] {
                    unlockCursor();
                    say("cursor unlocked");
                });
            if (!stay)
                QTimer::singleShot(demoSeconds * 1000, &app, &QApplication::quit);
        }
        if (stay)
            say("the session stays until you end it: press \"Quit\", close this window, or press Ctrl+C in the "
                "terminal");
    };
    // Without an access server the web service's own ("gds") is taken, with the
    // first edge of its list.
    auto startSession = [&] {
        if (access.isEmpty() && service.isEmpty()) {
            tour();
            return;
        }
        int started = player.start(access.toUtf8().constData(), appId.toUtf8().constData(), userId.toUtf8().constData(),
                                   params.data(), int(params.size()));
        say(QString("Nimbo_start(\"%1\", %2, %3, %4 parameters) -> %5")
                .arg(access, appId, userId)
                .arg(params.size())
                .arg(started));
        tour();
    };
    // With the operator's web service: wait for the SDK configuration, apply for a
    // place in the queue and ask once more where it stands, then read the edge list
    // once the edges have been pinged, and only then start.
    auto readEdges = [&] {
        waitFor(
            [&] { return edgesPinged(player, nullptr); }, 15000,
            [&](bool pinged) {
                QStringList lines;
                edgesPinged(player, &lines);
                say(QString("getEdgeList: %1 edges%2").arg(lines.size()).arg(pinged ? "" : " (not all pinged yet)"));
                for (const QString& line : lines)
                    say("  " + line);
                startSession();
            });
    };
    if (service.isEmpty()) {
        startSession();
    } else {
        waitFor(configLoaded, 15000, [&](bool loaded) {
            if (!loaded) {
                say("the SDK configuration did not arrive; no queue place asked for");
                readEdges();
                return;
            }
            lastQueueCode = -1;
            int applied = player.applyQueue(appId.toUtf8().constData(), userId.toUtf8().constData(), 1, params.data(),
                                            int(params.size()));
            say(QString("Nimbo_applyQueue(%1, %2, 1) -> %3").arg(appId, userId).arg(applied));
            // The service names the place it gave; the host asks about that one.
            const QString queueCode = QJsonDocument::fromJson(lastQueueText)["Data"]["QueueCode"].toString();
            if (lastQueueCode == 2 && !queueCode.isEmpty()) {
                int queried = player.queryQueue(queueCode.toUtf8().constData());
                say(QString("Nimbo_queryQueue(%1) -> %2").arg(queueCode).arg(queried));
            }
            readEdges();
        });
    }

    int result = app.exec();
    if (unlockCursor)
        unlockCursor();
    // Before the library goes: its window thread's SDL_Quit closes every joystick.
    pad.reset();
    say(QString("Nimbo_stop -> %1").arg(player.stop()));
    say(QString("Nimbo_release -> %1").arg(player.release()));
    statusLine = nullptr;
    player.unload();
    say("unloaded");
    return result;
}
