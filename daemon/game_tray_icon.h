#pragma once
#include "outside_programs.h"

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QMenu;

// What the tray daemon reaches outside itself. The program uses the defaults; a
// test gives its own program folder, start and quit.
struct TrayDaemonEnvironment {
    // The folder that holds the client's programs; default: this program's folder.
    QString programFolder;
    // Starts a program and answers with the start's number (above 32 is success).
    std::function<int(const nimbo::ProgramStart&)> start;
    // Ends this program's event loop.
    std::function<void()> quit;

    static TrayDaemonEnvironment standard();
};

// The tray icon, its menu and the menu's actions: bring up the main client, start
// the repair tool, or end the client's programs and this one.
class GameTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit GameTrayIcon(QObject* parent = nullptr);
    explicit GameTrayIcon(TrayDaemonEnvironment environment, QObject* parent = nullptr);
    ~GameTrayIcon() override;

    QSystemTrayIcon* tray() const { return trayIcon; }
    QMenu* menu() const { return trayMenu.get(); }
    // The display factor the menu's sizes were multiplied by.
    double scaleFactor() const { return scaleFactor_; }

    // The menu's actions.
    void showClient();
    void openRepairTool();
    void quitAll();
    // A click or a double click on the icon brings up the main client; the context
    // menu opens by itself on a right click.
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);

    // Writes one text to a local server of this user when one answers within 500 ms;
    // true when it did. Nothing is logged when nobody answers; a listener of another
    // user is written nothing, and the log says so.
    virtual bool sendLocalMessage(const QString& message, const QString& serverName);

private:
    void setupTray();

    QSystemTrayIcon* trayIcon = nullptr; // child of this object
    std::unique_ptr<QMenu> trayMenu;     // a menu has no parent; it goes with this object
    TrayDaemonEnvironment environment_;
    double scaleFactor_ = 1.0;
};
