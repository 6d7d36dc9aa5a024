#include "display_scale.h"
#include "end_signals.h"
#include "launch_context.h"
#include "launcher_window.h"
#include "log_handler.h"
#include "outside_programs.h"
#include "package_install.h"
#include "program_names.h"
#include "program_start.h"
#include "pub_fun.h"
#include "single_application.h"
#include "tls_trust.h"

#include <QDebug>

#include <cstdio>
#include <memory>

namespace {

const char kUsage[] = "usage: launcher [GAME_ID]\n"
                      "  Asks the update service whether a newer client exists, installs it when one\n"
                      "  is offered, and starts the client, handing it GAME_ID.\n";

constexpr int kRoadFailedStatus = 1;

} // namespace

int main(int argc, char* argv[]) {
    if (nimbo::asksForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!nimbo::displayOpens("launcher"))
        return nimbo::kNoDisplayStatus;
    SingleApplication app(argc, argv, nimbo::kLauncherServerName);
    if (app.alreadyRunning())
        return 0;

    nimbo::deferEndSignalsDuringSwitches();
    // The log first, so that what the mend of an unfinished install does is in it.
    nimbo::installLogHandler();
    // Before any program of the folder starts: an install that an earlier launcher
    // left part-way is undone (or, when every file was in place, finished).
    nimbo::finishOrUndoUnfinishedInstall(nimbo::launchFolder());

    // The tray daemon outlives the launcher; a failed start goes unnoticed.
    nimbo::startProgram(nimbo::trayDaemonStart(nimbo::appDirPath()));

    nimbo::LaunchContext& context = nimbo::launchContext();
    context.gameId = argc >= 2 ? QString::fromUtf8(argv[1]) : QString();
    const nimbo::DisplayScale scale = nimbo::scaleRule(nimbo::dpiScaleFactor());
    context.dpiFactor = scale.factor;
    context.dpiScaled = scale.scaled;

    if (!app.startNote().isEmpty())
        qWarning().noquote() << "[Launcher]:" << app.startNote();
    nimbo::trustExtraCaFileFromEnvironment();

    auto window = std::make_unique<Launcher>();
    QObject::connect(&app, SIGNAL(messageReceived(const QString&)), window.get(),
                     SLOT(showSignleAppMainWindowSlot(const QString&)));
    window->show();
    const int result = app.exec();
    const QString note = window->endNote();
    const bool failed = window->failed();
    window.reset();
    // The splash closes either way; whoever started the launcher from a terminal
    // learns why nothing followed it.
    if (!note.isEmpty())
        std::fprintf(stderr, "launcher: %s; see the log %s\n", note.toLocal8Bit().constData(),
                     nimbo::todaysLogFile().toLocal8Bit().constData());
    return failed ? kRoadFailedStatus : result;
}
