#pragma once
#include <QApplication>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QWidget;

// Keeps one instance per local-server name. The first process under a name listens;
// a later one connects, writes its text and learns that it must end. Separate from
// the application object so that several can live in one process (tests).
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // args are the program's arguments, args[0] being the program itself.
    SingleInstance(const QString& serverName, const QStringList& args, QObject* parent = nullptr);

    bool alreadyRunning() const { return alreadyRunning_; }
    bool listening() const;
    const QString& serverName() const { return serverName_; }
    // What a person should hear about the start, empty when all went as usual: a
    // listener of another user held the name (it was not taken for a running
    // instance of this program, and nothing was written to it).
    const QString& startNote() const { return startNote_; }

    // The text a second process under serverName forwards, by the name's rule.
    static QString forwardedMessageFor(const QString& serverName, const QStringList& args);
    // What a second process writes to the first: empty when it writes nothing.
    static QString textToSend(const QString& serverName, const QString& forwardedMessage);

signals:
    void messageReceived(const QString& msg);

private slots:
    void newLocalConnection();
    void readMessage();

private:
    void connectOrListen();

    bool alreadyRunning_ = false;
    QLocalServer* localServer_ = nullptr;
    QString serverName_;
    QString forwardedMessage_;
    QString startNote_;
};

// The application object of the Qt programs.
class SingleApplication : public QApplication {
    Q_OBJECT
public:
    SingleApplication(int& argc, char** argv, const QString& serverName);

    bool alreadyRunning() const { return instance_->alreadyRunning(); }
    // Written to standard error by the constructor as well; the program logs it once
    // its log handler is in place.
    const QString& startNote() const { return instance_->startNote(); }
    void setMainWindow(QWidget* window) { mainWindow_ = window; }
    QWidget* mainWindow() const { return mainWindow_; }

signals:
    void messageReceived(const QString& msg);

private:
    QWidget* mainWindow_ = nullptr; // not owned
    SingleInstance* instance_ = nullptr;
};
