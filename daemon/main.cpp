#include "game_tray_icon.h"
#include "log_handler.h"
#include "program_names.h"
#include "program_start.h"
#include "single_application.h"
#include "tray_resources.h"

#include <QDebug>
#include <QSystemTrayIcon>

#include <cstdio>
#include <memory>

namespace {

const char kUsage[] = "usage: Brevik\n"
                      "  The client's tray icon: its menu shows the client, starts the repair tool\n"
                      "  or ends the client's programs. The launcher starts it; other arguments\n"
                      "  are ignored.\n";

} // namespace

// The tray daemon: one instance, an icon in the system tray and its menu. Its
// arguments (the launcher passes one empty one) are ignored, but for a request for
// help, which is answered before any display or instance is looked for.
int main(int argc, char* argv[]) {
    if (nimbo::asksForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!nimbo::displayOpens("Brevik"))
        return nimbo::kNoDisplayStatus;
    SingleApplication app(argc, argv, nimbo::kDaemonServerName);
    // A second tray daemon writes nothing to the first and only ends.
    if (app.alreadyRunning())
        return 0;

    nimbo::installPlainLogHandler();
    if (!app.startNote().isEmpty())
        qWarning().noquote() << "[Brevik]:" << app.startNote();
    brevik::TrayResources resources;

    // Without a tray the daemon has nothing to show and would run unseen; the log
    // says why. It keeps running: Qt docks the icon once a tray appears.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        qWarning().noquote() << "[Brevik]: no system tray; the icon cannot be shown";
    auto tray = std::make_unique<GameTrayIcon>();
    const int result = app.exec();
    tray.reset();
    return result;
}
