#include "game_tray_icon.h"

#include "display_scale.h"
#include "local_peer.h"
#include "program_names.h"
#include "program_start_result.h"
#include "pub_fun.h"
#include "tray_menu_style.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QIcon>
#include <QLocalSocket>
#include <QMenu>
#include <QTextStream>

#include <unistd.h>

namespace {

constexpr int kConnectWaitMs = 500;
constexpr int kWriteWaitMs = 30000;

// The product's display name, shown as the icon's tool tip.
const QString kDisplayName = QStringLiteral("Quillon5g");

const QString kAppIcon = QStringLiteral(":/icon/resource/appIcon.ico");
const QString kShowIcon = QStringLiteral(":/icon/resource/trayshow.png");
const QString kHelperIcon = QStringLiteral(":/icon/resource/trayhelper.png");
const QString kExitIcon = QStringLiteral(":/icon/resource/trayexit.png");

// The repair tool in repair mode: its own name first, then the mode, which a second
// repair tool forwards to a running one.
nimbo::ProgramStart repairToolStart(const QString& programFolder) {
    return {nimbo::programInFolder(programFolder, nimbo::kRepairToolImage),
            {QStringLiteral("Tollis"), nimbo::kRepairMessage}};
}

} // namespace

TrayDaemonEnvironment TrayDaemonEnvironment::standard() {
    return {nimbo::appDirPath(), &brevik::startElevated, [] { QCoreApplication::quit(); }};
}

GameTrayIcon::GameTrayIcon(QObject* parent) : GameTrayIcon(TrayDaemonEnvironment::standard(), parent) {}

GameTrayIcon::GameTrayIcon(TrayDaemonEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    setupTray();
}

GameTrayIcon::~GameTrayIcon() {
    // The icon refers to the menu: it goes first.
    delete trayIcon;
    trayIcon = nullptr;
}

void GameTrayIcon::setupTray() {
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setIcon(QIcon(kAppIcon));
    trayIcon->setToolTip(kDisplayName);

    trayMenu = std::make_unique<QMenu>();
    auto* show = new QAction(QIcon(kShowIcon), QStringLiteral("显示客户端"), trayMenu.get());
    auto* helper = new QAction(QIcon(kHelperIcon), QStringLiteral("助手工具"), trayMenu.get());
    auto* exit = new QAction(QIcon(kExitIcon), QStringLiteral("退出"), trayMenu.get());
    trayMenu->addAction(show);
    trayMenu->addAction(helper);
    trayMenu->addAction(exit);

    scaleFactor_ = nimbo::scaleRule(nimbo::dpiScaleFactor()).factor;
    trayMenu->setWindowFlags(trayMenu->windowFlags() | Qt::FramelessWindowHint);
    trayMenu->setAttribute(Qt::WA_TranslucentBackground);
    trayMenu->setStyleSheet(brevik::trayMenuStyleSheet(scaleFactor_));

    connect(trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { onTrayActivated(reason); });
    connect(QCoreApplication::instance(), SIGNAL(aboutToQuit()), trayIcon, SLOT(hide()));
    connect(show, &QAction::triggered, this, [this] { showClient(); });
    connect(helper, &QAction::triggered, this, [this] { openRepairTool(); });
    connect(exit, &QAction::triggered, this, [this] { quitAll(); });

    trayIcon->setContextMenu(trayMenu.get());
    trayIcon->show();
}

void GameTrayIcon::onTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        showClient();
}

void GameTrayIcon::showClient() {
    if (sendLocalMessage(nimbo::kShowMainWindowMessage, nimbo::kMainClientServerName))
        return;
    // Nobody of this user answered: the main client does not run, so it is started.
    const int result = environment_.start(nimbo::mainClientFromTray(environment_.programFolder));
    brevik::logShellExecuteResult(nimbo::kMainClientImage, result);
}

void GameTrayIcon::openRepairTool() {
    const int result = environment_.start(repairToolStart(environment_.programFolder));
    brevik::logShellExecuteResult(nimbo::kRepairToolImage, result);
}

void GameTrayIcon::quitAll() {
    // The main client first, the launcher last; each ends when (and if) it hears.
    sendLocalMessage(nimbo::kQuitMessage, nimbo::kMainClientServerName);
    sendLocalMessage(nimbo::kQuitMessage, nimbo::kRepairServerName);
    sendLocalMessage(nimbo::kQuitMessage, nimbo::kLauncherServerName);
    environment_.quit();
}

bool GameTrayIcon::sendLocalMessage(const QString& message, const QString& serverName) {
    QLocalSocket socket;
    socket.connectToServer(serverName, QIODevice::ReadWrite);
    if (!socket.waitForConnected(kConnectWaitMs))
        return false;
    // A name without a folder lives in the temporary folder, where any user may put a
    // socket: only a listener of this user can be one of the client's programs, and
    // another user's is told nothing (the texts close or raise a program).
    const auto owner = nimbo::localPeerUid(static_cast<int>(socket.socketDescriptor()));
    if (!owner || *owner != getuid()) {
        qWarning().noquote() << QStringLiteral("[Brevik]: the local server %1 is held by a process of another user "
                                               "(%2), which is not one of the client's programs; \"%3\" is not sent")
                                    .arg(socket.fullServerName(),
                                         owner ? QStringLiteral("uid %1").arg(*owner) : QStringLiteral("uid unknown"),
                                         message);
        return false;
    }
    QTextStream stream(&socket);
    stream << message;
    stream.flush();
    socket.waitForBytesWritten(kWriteWaitMs);
    return true;
}
