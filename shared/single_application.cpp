#include "single_application.h"

#include "local_peer.h"
#include "program_names.h"

#include <QDebug>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextStream>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {
constexpr int kConnectWaitMs = 500;
constexpr int kWriteWaitMs = 30000;
constexpr int kReadWaitMs = 1000;
} // namespace

SingleInstance::SingleInstance(const QString& serverName, const QStringList& args, QObject* parent)
    : QObject(parent), serverName_(serverName), forwardedMessage_(forwardedMessageFor(serverName, args)) {
    connectOrListen();
}

bool SingleInstance::listening() const { return localServer_ && localServer_->isListening(); }

QString SingleInstance::forwardedMessageFor(const QString& serverName, const QStringList& args) {
    if (serverName == nimbo::kRepairServerName)
        return args.size() > 2 ? args.at(2) : QString();
    if (serverName == nimbo::kMainClientServerName)
        return args.size() > 1 ? args.at(1) : QString();
    return QString();
}

QString SingleInstance::textToSend(const QString& serverName, const QString& forwardedMessage) {
    if (serverName == nimbo::kRepairServerName)
        return forwardedMessage;
    if (serverName == nimbo::kMainClientServerName || serverName == nimbo::kLauncherServerName)
        return nimbo::kShowMainWindowMessage + forwardedMessage;
    return QString();
}

void SingleInstance::connectOrListen() {
    alreadyRunning_ = false;
    {
        QLocalSocket socket;
        socket.connectToServer(serverName_, QIODevice::ReadWrite);
        if (socket.waitForConnected(kConnectWaitMs)) {
            // A name without a folder lives in the temporary folder, where any user may
            // put a socket: only a listener of this user can be this program. Another
            // user's is told nothing, and its name is not taken over either (listening
            // replaces the socket file wherever this user may: a folder that is not
            // sticky, or as root).
            const auto owner = nimbo::localPeerUid(static_cast<int>(socket.socketDescriptor()));
            if (!owner || *owner != getuid()) {
                startNote_ = QStringLiteral("the single-instance name %1 is held by a process of another user (%2), "
                                            "which is not taken for a running instance of this program; this one "
                                            "runs without a single-instance guard")
                                 .arg(socket.fullServerName(),
                                      owner ? QStringLiteral("uid %1").arg(*owner) : QStringLiteral("uid unknown"));
                return;
            }
            alreadyRunning_ = true;
            const QString text = textToSend(serverName_, forwardedMessage_);
            if (!text.isEmpty()) {
                QTextStream stream(&socket);
                stream << text;
                stream.flush();
                socket.waitForBytesWritten(kWriteWaitMs);
            }
            return;
        }
    }

    localServer_ = new QLocalServer(this);
    // Only this user may reach the server: the texts it accepts close or raise the
    // program's window.
    localServer_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(localServer_, SIGNAL(newConnection()), this, SLOT(newLocalConnection()));
    if (!localServer_->listen(serverName_) && localServer_->serverError() == QAbstractSocket::AddressInUseError) {
        // Nobody answered, so the name is a leftover of an instance that died.
        QLocalServer::removeServer(serverName_);
        localServer_->listen(serverName_);
    }
}

void SingleInstance::newLocalConnection() {
    std::unique_ptr<QLocalSocket> socket(localServer_->nextPendingConnection());
    if (!socket)
        return;
    if (!nimbo::localPeerIsSameUser(static_cast<int>(socket->socketDescriptor()))) {
        qWarning().noquote() << "[SingleApplication]: connection from another user refused on" << serverName_;
        return;
    }
    connect(socket.get(), SIGNAL(readyRead()), this, SLOT(readMessage()));
    socket->waitForReadyRead(kReadWaitMs);
}

void SingleInstance::readMessage() {
    auto* socket = qobject_cast<QLocalSocket*>(sender());
    if (!socket)
        return;
    QTextStream stream(socket);
    emit messageReceived(stream.readAll());
}

SingleApplication::SingleApplication(int& argc, char** argv, const QString& serverName) : QApplication(argc, argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    instance_ = new SingleInstance(serverName, args, this);
    connect(instance_, &SingleInstance::messageReceived, this, &SingleApplication::messageReceived);
    // No log handler is in place yet; whoever started the program hears it here.
    if (!startNote().isEmpty())
        std::fprintf(stderr, "%s: %s\n", applicationName().toLocal8Bit().constData(),
                     startNote().toLocal8Bit().constData());
}
