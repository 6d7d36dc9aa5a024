#pragma once
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QtWebSockets/qwebsocketprotocol.h>
#include <QWebSocketServer>

class QWebSocket;

// A small web-socket server for local text clients: keys each by peer address and
// port, relays what they send as signals, and sends text to one on request. It
// listens on the loopback address only, and counts as running only while it
// really listens.
class WebSocketServerManager : public QObject {
    Q_OBJECT
public:
    explicit WebSocketServerManager(const QString& serverName = QStringLiteral("WebSocketServerManager"),
                                    QWebSocketServer::SslMode secureMode = QWebSocketServer::NonSecureMode,
                                    QObject* parent = nullptr);
    ~WebSocketServerManager() override;

    bool running() const { return running_; }
    // The port in use while running (useful when 0 asked for any free port).
    quint16 serverPort() const;

signals:
    void signal_conncted(QString ip, int port);
    void signal_disconncted(QString ip, int port);
    void signal_sendTextMessageResult(QString ip, uint port, bool result);
    void signal_sendBinaryMessageResult(QString ip, uint port, bool result);
    void signal_error(QString ip, uint port, QString errorString);
    void signal_textFrameReceived(QString ip, uint port, QString frame, bool isLastFrame);
    void signal_textMessageReceived(QString ip, uint port, QString message);
    void signal_close();

public slots:
    void slot_start(QHostAddress hostAddress = QHostAddress(QHostAddress::LocalHost), int port = 10080);
    void slot_stop();
    void slot_sendData(QString ip, int port, QString message);

protected slots:
    void slot_newConnection();
    void slot_serverError(QWebSocketProtocol::CloseCode closeCode);
    void slot_closed();
    void slot_disconnected();
    void slot_error(QAbstractSocket::SocketError error);
    void slot_textFrameReceived(QString frame, bool isLastFrame);
    void slot_textMessageReceived(QString message);

private:
    static QString clientKey(const QString& ip, int port);

    QString serverName_;
    QWebSocketServer::SslMode secureMode_;
    bool running_ = false;
    QWebSocketServer* server_ = nullptr;
    QHash<QString, QWebSocket*> clients_;
    QHostAddress hostAddress_;
    int port_ = 0;
};
