#pragma once
#include <QString>

// Names that the Qt programs and the main client agree on: local-server names, the
// texts sent to them, and the programs' image names.
namespace nimbo {

inline const QString kMainClientServerName = QStringLiteral("KELVOR_TARVEN_GAME_5G_APP");
inline const QString kLauncherServerName = QStringLiteral("KELVOR_TARVEN_GAME_5G_LAUNCHER_APP");
inline const QString kRepairServerName = QStringLiteral("KELVOR_TARVEN_GAME_5G_REPAIR_APP");
inline const QString kDaemonServerName = QStringLiteral("KELVOR_TARVEN_GAME_5G_DAEMON_APP");

inline const QString kShowMainWindowMessage = QStringLiteral("showMainWindow");
inline const QString kQuitMessage = QStringLiteral("quit");
inline const QString kRepairMessage = QStringLiteral("repair");
inline const QString kFeedbackMessage = QStringLiteral("feedback");

inline const QString kMainClientImage = QStringLiteral("Quillon5g.exe");
inline const QString kRepairToolImage = QStringLiteral("Tollis.exe");
inline const QString kTrayDaemonImage = QStringLiteral("Brevik.exe");

// The launcher's own version; the update check and the install step compare with it.
inline const QString kLauncherVersion = QStringLiteral("1.2.7.05");

} // namespace nimbo
