#include "game_tray_icon.h"
#include "log_handler.h"
#include "program_names.h"
#include "single_application.h"
#include "tray_resources.h"

#include <QDebug>
#include <QSystemTrayIcon>

#include <memory>

// The tray daemon: one instance, an icon in the system tray and its menu. Its
// arguments (the launcher passes one empty one) are ignored.
int main(int argc, char* argv[]) {
    SingleApplication app(argc, argv, nimbo::kDaemonServerName);
    // A second tray daemon writes nothing to the first and only ends.
    if (app.alreadyRunning())
        return 0;

    nimbo::installPlainLogHandler();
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
