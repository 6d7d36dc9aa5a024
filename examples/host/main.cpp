// nimbo_host: a host program for NimboPlayerSDK, the way a person runs the player
// here. It makes a window with a render area, loads the library at run time as any
// host would, sets the log up, initialises the library, binds its window and shows
// each answer. Full screen and back can be tried from the buttons. Given an access
// server, it starts a session there and shows every message and play status the
// library reports until the demo time ends.
//
//   nimbo_host [--library PATH] [--log-dir DIR] [--report-level N] [--demo-seconds N]
//              [--access HOST:PORT [--app-id ID] [--user-id ID] [--param KEY=VALUE]...]
//              [--virtual-pad]
// --virtual-pad makes a game controller in the host (SDL's virtual joystick), moves it
// a little, and locks the cursor, since the player reads pads only while it is locked.
#include <dlfcn.h>

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstring>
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
    QMetaObject::invokeMethod(qApp, [copy, flag] { say(QString("message (%1): %2").arg(flag).arg(copy)); },
                              Qt::QueuedConnection);
}

void onPlayStatus(int status, const char* backUrl) {
    QString copy = QString::fromUtf8(backUrl ? backUrl : "");
    QMetaObject::invokeMethod(qApp, [copy, status] { say(QString("play status %1 %2").arg(status).arg(copy)); },
                              Qt::QueuedConnection);
}

void onFirstPicture() {
    QMetaObject::invokeMethod(qApp, [] { say("first picture"); }, Qt::QueuedConnection);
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
    QString libraryPath = argumentAfter(args, "--library", NIMBO_PLAYER_LIBRARY);
    QString logDir = argumentAfter(args, "--log-dir", QDir::currentPath());
    // 9 keeps the streaming library's own lines out of the log; lower lets them in.
    int reportLevel = argumentAfter(args, "--report-level", "9").toInt();
    int demoSeconds = argumentAfter(args, "--demo-seconds", "0").toInt();
    QString access = argumentAfter(args, "--access", "");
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
    auto* back = new QPushButton("Resume");
    buttons->addWidget(full);
    buttons->addWidget(back);
    layout->addLayout(buttons);
    statusLine = new QLabel;
    statusLine->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    layout->addWidget(statusLine);
    top.show();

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
    say(QString("initNimboSDK(\"\", \"0x22011003\", \"demo-tenant\") -> %1")
            .arg(player.init("", "0x22011003", "demo-tenant")));
    // The render window must exist on the X server before the library builds inside it.
    QApplication::processEvents();
    int prepared = player.prepare(render->winId(), top.winId());
    say(QString("Nimbo_prepare(0x%1, 0x%2) -> %3")
            .arg(render->winId(), 0, 16)
            .arg(top.winId(), 0, 16)
            .arg(prepared));
    player.setMessageCallback(0, onMessage, onMessage, onFirstPicture);
    player.setPlayStatusCallback(onPlayStatus);
    say("log files under " + logDir + "/log");
    if (!access.isEmpty()) {
        int started = player.start(access.toUtf8().constData(), appId.toUtf8().constData(),
                                   userId.toUtf8().constData(), params.data(), int(params.size()));
        say(QString("Nimbo_start(%1, %2, %3, %4 parameters) -> %5")
                .arg(access, appId, userId)
                .arg(params.size())
                .arg(started));
    }

    std::unique_ptr<DemoPad> pad;
    decltype(&Nimbo_unlockCursor) unlockCursor = nullptr;
    if (args.contains("--virtual-pad")) {
        pad = std::make_unique<DemoPad>();
        QString padError;
        if (pad->attach(padError)) {
            auto lockCursor = reinterpret_cast<decltype(&Nimbo_lockCursor)>(dlsym(player.handle, "Nimbo_lockCursor"));
            unlockCursor = reinterpret_cast<decltype(&Nimbo_unlockCursor)>(dlsym(player.handle, "Nimbo_unlockCursor"));
            if (lockCursor)
                lockCursor();
            say("virtual pad attached; cursor locked");
        } else {
            say("virtual pad: " + padError);
            pad.reset();
        }
    }

    QObject::connect(full, &QPushButton::clicked, [&] { say(QString("Nimbo_fullScreen -> %1").arg(player.fullScreen())); });
    QObject::connect(back, &QPushButton::clicked, [&] { say(QString("Nimbo_resumeScreen -> %1").arg(player.resumeScreen())); });

    if (demoSeconds > 0) {
        // A short tour that ends by itself: full screen, back, and out.
        QTimer::singleShot(demoSeconds * 300, full, &QPushButton::click);
        QTimer::singleShot(demoSeconds * 600, back, &QPushButton::click);
        QTimer::singleShot(demoSeconds * 1000, &app, &QApplication::quit);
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
