// nimbo_host: a host program for NimboPlayerSDK, the way a person runs the player
// here. It makes a window with a render area, loads the library at run time as any
// host would, sets the log up, initialises the library, binds its window and shows
// each answer. Full screen and back can be tried from the buttons, and F11 leaves
// full screen, whose window covers the buttons. Given the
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
// --help lists the options; an unknown one is refused before any window opens.
// The library is the one beside this program when there is one (an installed
// program folder), else the one it was built with.
// --virtual-pad makes a game controller in the host (SDL's virtual joystick) and moves
// it a little; the player reads pads only while the cursor is locked, so the host
// locks it then, unless --lock-cursor-on-first-picture has it wait for the picture.
// The render area keeps the stream's aspect (16:9 until the first picture tells),
// since the player stretches the picture to the window's shape.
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
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "NimboPlayerSDK.h"
#include "aspect_box.h"
#include "demo_pad.h"
#include "program_start.h"
#include "host_names.h"
#include "host_options.h"
#include "leave_key.h"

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
    decltype(&Nimbo_unlockCursor) unlockCursor = nullptr;
    decltype(&Nimbo_getStreamInfo) streamInfo = nullptr;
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
        find(unlockCursor, "Nimbo_unlockCursor");
        find(streamInfo, "Nimbo_getStreamInfo");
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

// The host's log: its own area, which wraps long lines and scrolls, so that a long
// reply never widens the window.
QPlainTextEdit* logView = nullptr;

// Ctrl+C and SIGTERM end the event loop like the "Quit" button, so that the session
// is still stopped and released: the handler only writes to a pipe the loop watches.
int quitPipe[2] = {-1, -1};
// The pipe is read whenever events are processed, also before the loop runs (the
// host processes events while it sets up), where QApplication::quit() does nothing:
// the request is kept, and the loop is not entered at all.
bool quitAsked = false;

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
        quitAsked = true;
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
    if (logView)
        logView->appendPlainText(text);
}

// Texts from the library are valid only during the call, and arrive on library
// threads: they are copied and handed to the GUI thread.
void onInfo(const char*, int flag, const char* text) {
    QString copy = QString::fromUtf8(text ? text : "");
    QMetaObject::invokeMethod(
        qApp, [copy, flag] { say(QString("message (%1): %2").arg(flag).arg(copy)); }, Qt::QueuedConnection);
}

void onError(const char*, int flag, const char* text) {
    const char* name = endCodeName(text);
    QString copy = QString::fromUtf8(text ? text : "") + (name ? QString(" (%1)").arg(name) : QString());
    QMetaObject::invokeMethod(
        qApp, [copy, flag] { say(QString("error (%1): %2").arg(flag).arg(copy)); }, Qt::QueuedConnection);
}

void onPlayStatus(int status, const char* backUrl) {
    QString copy = QString::fromUtf8(backUrl ? backUrl : "");
    QMetaObject::invokeMethod(
        qApp,
        [copy, status] {
            say(QString("play status %1 (%2)%3")
                    .arg(status)
                    .arg(playStatusName(status))
                    .arg(copy.isEmpty() ? QString() : " " + copy));
        },
        Qt::QueuedConnection);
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
    return QString("queue callback %1 (%2) %3")
        .arg(code)
        .arg(queueCodeName(code))
        .arg(QString::fromUtf8(text ? text : "").simplified());
}

void onQueue(int code, const char* text) {
    if (code == NIMBO_QUEUE_CONFIG_LOADED) {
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

// The start parameters in the library's fixed fields; the options were checked to fit.
std::vector<PlayURLParam> startParams(const HostOptions& options) {
    std::vector<PlayURLParam> out;
    for (const auto& [key, value] : options.params) {
        PlayURLParam p{};
        std::memcpy(p.key, key.data(), key.size());
        std::memcpy(p.value, value.data(), value.size());
        out.push_back(p);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const HostCommandLine commandLine = parseHostCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (commandLine.outcome == HostCommandLine::Outcome::Help) {
        std::fputs(hostUsage().c_str(), stdout);
        return 0;
    }
    if (commandLine.outcome == HostCommandLine::Outcome::Refused) {
        std::fprintf(stderr, "nimbo_host: %s\n", commandLine.error.c_str());
        return 2;
    }
    const HostOptions& options = commandLine.options;
    if (!nimbo::displayOpens("nimbo_host"))
        return nimbo::kNoDisplayStatus;

    QApplication app(argc, argv);
    // Before the library is loaded: it forwards X errors of connections it does not
    // know to the handler it finds, which the key's connection puts in place.
    LeaveKey leaveKey;
    // The window class carries the application name; one with a "Q" tells the
    // library that its host is a Qt program, which it takes full screen differently.
    QApplication::setApplicationName("NimboQtHost");
    // An installed host loads the library beside it, as a program on Windows loads
    // the DLL from its own folder.
    const QString beside = QCoreApplication::applicationDirPath() + "/libNimboPlayerSDK.so";
    const QString libraryPath = !options.library.empty()    ? QString::fromStdString(options.library)
                                : QFileInfo::exists(beside) ? beside
                                                            : QString(NIMBO_PLAYER_LIBRARY);
    const QString logDir = options.logDir.empty() ? QDir::currentPath() : QString::fromStdString(options.logDir);
    const int reportLevel = options.reportLevel;
    const int demoSeconds = options.demoSeconds;
    const bool stay = demoSeconds <= 0 || options.stay;
    const QString access = QString::fromStdString(options.access);
    const QString service = QString::fromStdString(options.service);
    const QString appId = QString::fromStdString(options.appId);
    const QString userId = QString::fromStdString(options.userId);
    std::vector<PlayURLParam> params = startParams(options);
    const bool hasSession = !access.isEmpty() || !service.isEmpty();

    QWidget top;
    top.setWindowTitle("Nimbo host");
    auto* layout = new QVBoxLayout(&top);
    auto* render = new QWidget;
    render->setAttribute(Qt::WA_NativeWindow); // an X window of its own for the player
    render->setStyleSheet("background: #202830");
    // The demo's stream is 16:9; the first picture tells the stream's own size.
    auto* renderArea = new AspectBox(render, QSize(16, 9));
    layout->addWidget(renderArea, 1);
    auto* buttons = new QHBoxLayout;
    auto* full = new QPushButton("Full screen");
    auto* back = new QPushButton("Leave full screen");
    // A bare X server draws no frame with a close button: the window has its own.
    auto* quit = new QPushButton("Quit");
    buttons->addWidget(full);
    buttons->addWidget(back);
    buttons->addWidget(quit);
    layout->addLayout(buttons);
    logView = new QPlainTextEdit;
    logView->setReadOnly(true);
    logView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    logView->setFixedHeight(logView->fontMetrics().lineSpacing() * 8 + 2 * logView->frameWidth() + 8);
    layout->addWidget(logView);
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

    // The cursor is locked once: on the first picture when asked, else for the pad as
    // soon as it is there. Once the tour has given the cursor back it stays free.
    bool cursorLocked = false, cursorGivenBack = false;
    auto lockOnce = [&] {
        if (cursorLocked || cursorGivenBack)
            return;
        player.lockCursor();
        cursorLocked = true;
        say("cursor locked");
    };
    auto unlock = [&] {
        cursorGivenBack = true;
        if (!cursorLocked)
            return;
        player.unlockCursor();
        cursorLocked = false;
        say("cursor unlocked");
    };
    afterFirstPicture = [&] {
        // The size the player found for the first picture gives the render area its shape.
        char text[12][NIMBO_STREAM_INFO_TEXT_SIZE] = {};
        player.streamInfo(text[0], text[1], text[2], text[3], text[4], text[5], text[6], text[7], text[8], text[9],
                          text[10], text[11]);
        const QSize picture(std::atoi(text[3]), std::atoi(text[4]));
        if (!picture.isEmpty()) {
            renderArea->setAspect(picture);
            say(QString("picture %1x%2: the render area keeps its aspect").arg(picture.width()).arg(picture.height()));
        }
        if (options.lockCursorOnFirstPicture) {
            // As a user clicking into the game: the host's window takes the keyboard, then
            // the player locks the cursor (and takes the keyboard from it) once Qt's request
            // is out.
            top.activateWindow();
            QTimer::singleShot(200, &top, lockOnce);
        }
    };
    player.setMessageCallback(0, onError, onInfo, onFirstPicture);
    player.setPlayStatusCallback(onPlayStatus);
    say("log files under " + logDir + "/log");
    std::unique_ptr<DemoPad> pad;
    if (options.virtualPad) {
        pad = std::make_unique<DemoPad>();
        QString padError;
        if (pad->attach(padError)) {
            say("virtual pad attached");
            if (!options.lockCursorOnFirstPicture)
                lockOnce();
        } else {
            say("virtual pad: " + padError);
            pad.reset();
        }
    }

    QObject::connect(full, &QPushButton::clicked, [&] {
        say(QString("Nimbo_fullScreen -> %1").arg(player.fullScreen()));
        leaveKey.hold({render->winId(), top.winId()});
    });
    QObject::connect(back, &QPushButton::clicked, [&] {
        leaveKey.letGo();
        say(QString("Nimbo_resumeScreen -> %1").arg(player.resumeScreen()));
    });
    if (leaveKey.fd() >= 0) {
        auto* keyNotifier = new QSocketNotifier(leaveKey.fd(), QSocketNotifier::Read, &app);
        QObject::connect(keyNotifier, &QSocketNotifier::activated, &app, [&] {
            if (leaveKey.pressed() && leaveKey.held()) {
                say("F11: leaving full screen");
                back->click();
            }
        });
    }

    auto tour = [&] {
        if (demoSeconds > 0) {
            // A short tour: full screen, back, and out unless asked to stay.
            QTimer::singleShot(demoSeconds * 300, full, &QPushButton::click);
            QTimer::singleShot(demoSeconds * 600, back, &QPushButton::click);
            // A locked cursor holds a desktop's mouse and keyboard: they are given back
            // once the tour is over.
            QTimer::singleShot(demoSeconds * 600 + 500, &app, unlock);
            if (!stay)
                QTimer::singleShot(demoSeconds * 1000, &app, &QApplication::quit);
        }
        if (stay)
            say(QString("%1 until you end it: press \"Quit\", close this window, or press Ctrl+C in the terminal%2")
                    .arg(hasSession ? "the session stays"
                                    : "no session (neither --service nor --access was given): the window stays")
                    .arg(leaveKey.fd() >= 0 ? "; F11 leaves full screen" : ""));
    };
    // Without an access server the web service's own ("gds") is taken, with the
    // first edge of its list.
    auto startSession = [&] {
        if (!hasSession) {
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
            if (lastQueueCode == NIMBO_QUEUE_APPLY_OK && !queueCode.isEmpty()) {
                int queried = player.queryQueue(queueCode.toUtf8().constData());
                say(QString("Nimbo_queryQueue(%1) -> %2").arg(queueCode).arg(queried));
            }
            readEdges();
        });
    }

    int result = quitAsked ? 0 : app.exec();
    unlock();
    afterFirstPicture = nullptr;
    // Before the library goes: its window thread's SDL_Quit closes every joystick.
    pad.reset();
    say(QString("Nimbo_stop -> %1").arg(player.stop()));
    say(QString("Nimbo_release -> %1").arg(player.release()));
    logView = nullptr;
    player.unload();
    say("unloaded");
    return result;
}
