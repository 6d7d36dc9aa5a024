/*
 * Drives WebSocketServerManager with real Qt sockets on loopback, watching its signals through
 * QSignalSpy. A client connects, text flows both ways keyed by the client's IP and port, stopping
 * closes clients normally, and starting again works. Listening is refused on a busy port or a
 * non-loopback address. Port 0 lets the system choose a free port, so the tests read it back from
 * serverPort.
 */
#include "web_socket_server_manager.h"
#include "support/qt_wait.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

TEST(WebSocketManager, RelaysTextBothWaysWithARealClient) {
    WebSocketServerManager manager;
    QSignalSpy connected(&manager, &WebSocketServerManager::signal_conncted);
    QSignalSpy received(&manager, &WebSocketServerManager::signal_textMessageReceived);
    QSignalSpy disconnected(&manager, &WebSocketServerManager::signal_disconncted);
    manager.slot_start(QHostAddress(QHostAddress::LocalHost), 0);
    ASSERT_TRUE(manager.running());
    ASSERT_NE(manager.serverPort(), 0);

    QWebSocket client;
    QSignalSpy clientText(&client, &QWebSocket::textMessageReceived);
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(manager.serverPort())));
    // The first two arguments of the connect signal are the peer's address and port, the key that
    // slot_sendData needs later.
    ASSERT_TRUE(connected.wait(testsupport::waitBoundMs()));
    const QString ip = connected.at(0).at(0).toString();
    const int port = connected.at(0).at(1).toInt();
    EXPECT_EQ(ip, "127.0.0.1");
    // The client's own state is awaited too, so the port check below compares against a finished
    // connection.
    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::ConnectedState, testsupport::waitBoundMs());
    EXPECT_EQ(port, client.localPort()) << "keyed by the client's own port";

    client.sendTextMessage("hello from the page");
    ASSERT_TRUE(received.wait(testsupport::waitBoundMs()));
    // Incoming text carries the same ip and port key, so a reply can be addressed back to its
    // sender.
    EXPECT_EQ(received.at(0).at(0).toString(), ip);
    EXPECT_EQ(received.at(0).at(1).toUInt(), uint(port));
    EXPECT_EQ(received.at(0).at(2).toString(), "hello from the page");

    manager.slot_sendData(ip, port, "connect success");
    ASSERT_TRUE(clientText.wait(testsupport::waitBoundMs()));
    EXPECT_EQ(clientText.at(0).at(0).toString(), "connect success");

    // A key that names no client sends nothing.
    manager.slot_sendData(ip, port + 1, "lost");
    // Nothing arrives to wait on, so a fixed pause is used; a stray message would raise the count
    // above one.
    QTest::qWait(200);
    EXPECT_EQ(clientText.count(), 1);

    client.close();
    ASSERT_TRUE(disconnected.wait(testsupport::waitBoundMs()));
    // The port at index 1 must match the key the connect signal gave.
    EXPECT_EQ(disconnected.at(0).at(1).toInt(), port);
    manager.slot_sendData(ip, port, "gone"); // the client left the table: no crash, nothing sent
}

TEST(WebSocketManager, StopClosesClientsAndStartAgainWorks) {
    WebSocketServerManager manager;
    QSignalSpy closed(&manager, &WebSocketServerManager::signal_close);
    manager.slot_start(QHostAddress(QHostAddress::LocalHost), 0);
    ASSERT_TRUE(manager.running());
    QWebSocket client;
    QSignalSpy clientClosed(&client, &QWebSocket::disconnected);
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(manager.serverPort())));
    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::ConnectedState, testsupport::waitBoundMs());

    manager.slot_start(QHostAddress(QHostAddress::LocalHost), 0); // already running: nothing changes
    EXPECT_TRUE(manager.running());

    manager.slot_stop();
    EXPECT_FALSE(manager.running());
    // QTRY keeps the event loop running, so the close signal may arrive after slot_stop has
    // returned.
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, testsupport::waitBoundMs());
    // Passes whether the disconnect is seen within the bound or the client was already unconnected
    // before the spy could catch it.
    EXPECT_TRUE(clientClosed.wait(testsupport::waitBoundMs()) || client.state() == QAbstractSocket::UnconnectedState);
    // The normal close code shows that the manager closed the client rather than just dropping the
    // connection.
    EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCodeNormal);
    manager.slot_stop(); // not running: only logged

    // After a stop the same manager must be able to listen again.
    manager.slot_start(QHostAddress(QHostAddress::LocalHost), 0);
    EXPECT_TRUE(manager.running());
}

TEST(WebSocketManager, RunningOnlyWhenListeningOnLoopback) {
    // A port another server holds: listening fails, so the manager is not running.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    WebSocketServerManager busy;
    busy.slot_start(QHostAddress(QHostAddress::LocalHost), holder.serverPort());
    EXPECT_FALSE(busy.running());

    // Addresses other than loopback are refused outright.
    for (const QHostAddress& address : {QHostAddress(QHostAddress::Any), QHostAddress(QHostAddress::AnyIPv6),
                                        QHostAddress(QStringLiteral("192.0.2.1"))}) {
        // A fresh manager per address, so one refusal cannot affect the next.
        WebSocketServerManager open;
        open.slot_start(address, 0);
        EXPECT_FALSE(open.running()) << address.toString().toStdString();
    }
}
