// Stands in for the main client. By STANDIN_MAIN_MODE:
//   listen  holds the main client's local-server name; a "quit" it receives is noted
//           in "<NIMBO_RECORD_DIR>/Quillon5g.quit" and ends it
//   ignore  runs until it is ended, answering nobody
//   (unset) notes its arguments in "<NIMBO_RECORD_DIR>/<own name>.args" and ends
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstdlib>

namespace {

QString recordDir() { return QString::fromLocal8Bit(qgetenv("NIMBO_RECORD_DIR")); }

void note(const QString& name, const QByteArray& text) {
    if (recordDir().isEmpty())
        return;
    const QString path = recordDir() + "/" + name;
    QFile out(path + ".part");
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.write(text);
    out.close();
    QFile::remove(path);
    QFile::rename(path + ".part", path);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QByteArray mode = qgetenv("STANDIN_MAIN_MODE");
    if (mode == "ignore")
        return app.exec();
    if (mode == "listen") {
        QLocalServer server;
        QLocalServer::removeServer("KELVOR_TARVEN_GAME_5G_APP");
        if (!server.listen("KELVOR_TARVEN_GAME_5G_APP"))
            return 4;
        note("Quillon5g.listening", "1");
        QObject::connect(&server, &QLocalServer::newConnection, [&] {
            QLocalSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::readyRead, [socket] {
                const QByteArray text = socket->readAll();
                note("Quillon5g.quit", text);
                if (text == "quit")
                    QCoreApplication::quit();
            });
        });
        return app.exec();
    }
    QByteArray args = QByteArray::number(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i)
        args += QByteArray(argv[i]) + "\n";
    note(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() + ".args", args);
    return 0;
}
