/*
 * Wraps a QWebSocketServer that listens only on a loopback address. Each accepted socket is kept
 * in clients_ under an "ip-port" key and owned by the manager. Its text messages and errors are
 * emitted again with the peer's address and port, and slot_sendData writes to the socket found by
 * that key. When the server closes, each socket is closed and deleted later; the server object
 * itself lives until the destructor.
 */
#include "web_socket_server_manager.h"

#include <QDebug>
#include <QWebSocket>

WebSocketServerManager::WebSocketServerManager(const QString& serverName, QWebSocketServer::SslMode secureMode,
                                               QObject* parent)
    : QObject(parent), serverName_(serverName), secureMode_(secureMode) {}

WebSocketServerManager::~WebSocketServerManager() {
    // server_ was created without a parent, so only the delete below frees it.
    if (running_)
        slot_stop();
    delete server_;
}

QString WebSocketServerManager::clientKey(const QString& ip, int port) {
    return QStringLiteral("%1-%2").arg(ip).arg(port);
}

// 0 while stopped or before the first start; after a start with port 0, Qt reports the port it
// actually bound.
quint16 WebSocketServerManager::serverPort() const { return running_ && server_ ? server_->serverPort() : 0; }

void WebSocketServerManager::slot_start(QHostAddress hostAddress, int port) {
    if (running_) {
        qDebug().noquote() << "[WebSocketServerManager]::slot_start"
                           << "Failed to"
                           << "WebSocketServerManager::slot_start"
                           << "it's already running...";
        return;
    }
    // Local clients only: a server on any other address would be open to the network.
    if (!hostAddress.isLoopback()) {
        qCritical().noquote() << "[WebSocketServerManager]::slot_start refused, not a loopback address:"
                              << hostAddress.toString();
        return;
    }
    if (!server_) {
        // Created only once and reused by later starts, so the three connections are made only
        // once.
        server_ = new QWebSocketServer(serverName_, secureMode_, nullptr);
        connect(server_, &QWebSocketServer::newConnection, this, &WebSocketServerManager::slot_newConnection);
        connect(server_, &QWebSocketServer::closed, this, &WebSocketServerManager::slot_closed);
        connect(server_, &QWebSocketServer::serverError, this, &WebSocketServerManager::slot_serverError);
    }
    hostAddress_ = hostAddress;
    port_ = port;
    // A failed listen leaves running_ false, so slot_start can be called again.
    running_ = server_->listen(hostAddress_, static_cast<quint16>(port_));
    if (!running_)
        qCritical().noquote() << "[WebSocketServerManager]::slot_start listen failed:" << server_->errorString();
}

void WebSocketServerManager::slot_stop() {
    if (!running_) {
        qDebug().noquote() << "[WebSocketServerManager]::slot_stop"
                           << "Failed to"
                           << "WebSocketServerManager::slot_stop"
                           << ", it's not running...";
        return;
    }
    server_->close();
    // The sockets are left to slot_closed, which the server's closed signal reaches.
    running_ = false;
}

void WebSocketServerManager::slot_sendData(QString ip, int port, QString message) {
    QWebSocket* client = clients_.value(clientKey(ip, port), nullptr);
    if (client)
        client->sendTextMessage(message);
}

void WebSocketServerManager::slot_newConnection() {
    // Takes every pending connection, since one newConnection signal can stand for several.
    while (QWebSocket* socket = server_->nextPendingConnection()) {
        // Parented to the manager, so any socket not yet deleted is destroyed along with it.
        socket->setParent(this);
        connect(socket, &QWebSocket::disconnected, this, &WebSocketServerManager::slot_disconnected);
        connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                &WebSocketServerManager::slot_error);
        connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketServerManager::slot_textMessageReceived);
        const QString ip = socket->peerAddress().toString();
        const int port = socket->peerPort();
        // A second socket with the same address and port replaces the first in the map.
        clients_.insert(clientKey(ip, port), socket);
        emit signal_conncted(ip, port);
    }
}

void WebSocketServerManager::slot_serverError(QWebSocketProtocol::CloseCode) {
    emit signal_error(hostAddress_.toString(), static_cast<uint>(port_), server_ ? server_->errorString() : QString());
}

void WebSocketServerManager::slot_closed() {
    for (QWebSocket* client : qAsConst(clients_)) {
        // Cut off from the manager first, so closing the socket cannot reach slot_disconnected and
        // change clients_ during this loop.
        client->disconnect(this);
        client->close(QWebSocketProtocol::CloseCodeNormal, QString());
        client->deleteLater();
    }
    clients_.clear();
    emit signal_close();
}

void WebSocketServerManager::slot_disconnected() {
    auto* socket = qobject_cast<QWebSocket*>(sender());
    if (!socket)
        return;
    qDebug().noquote() << "[WebSocketServerManager]::slot_disconnected: "
                       << "WebSocketServerManager::slot_disconnected";
    const QString ip = socket->peerAddress().toString();
    const int port = socket->peerPort();
    emit signal_disconncted(ip, port);
    clients_.remove(clientKey(ip, port));
    // Deleted later, not at once, because this slot runs inside the socket's own signal.
    socket->deleteLater();
}

void WebSocketServerManager::slot_error(QAbstractSocket::SocketError) {
    auto* socket = qobject_cast<QWebSocket*>(sender());
    if (!socket)
        return;
    emit signal_error(socket->peerAddress().toString(), socket->peerPort(), socket->errorString());
}

void WebSocketServerManager::slot_textFrameReceived(QString frame, bool isLastFrame) {
    auto* socket = qobject_cast<QWebSocket*>(sender());
    if (!socket)
        return;
    qDebug().noquote() << "[WebSocketServerManager]::slot_textFrameReceived: ";
    emit signal_textFrameReceived(socket->peerAddress().toString(), socket->peerPort(), frame, isLastFrame);
}

void WebSocketServerManager::slot_textMessageReceived(QString message) {
    auto* socket = qobject_cast<QWebSocket*>(sender());
    if (!socket)
        return;
    emit signal_textMessageReceived(socket->peerAddress().toString(), socket->peerPort(), message);
}
