#include "local_message_fuzz_body.h"

#include "single_application.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStringList>
#include <QTextStream>

#include <unistd.h>

namespace {

// One first instance for the whole run, on a name of this process's own.
struct FirstInstance {
    FirstInstance() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char program[] = "local_message_fuzz";
            static char* argv[] = {program, nullptr};
            app = new QCoreApplication(argc, argv);
        }
        name = QStringLiteral("nimbo_local_message_fuzz_%1").arg(::getpid());
        instance = new SingleInstance(name, {QStringLiteral("first")});
        QObject::connect(instance, &SingleInstance::messageReceived, [this](const QString& text) { messages << text; });
    }
    QCoreApplication* app = nullptr;
    QString name;
    SingleInstance* instance = nullptr;
    QStringList messages;
};

// The text that a reader of these bytes through a text stream gets.
QString streamText(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QTextStream stream(&buffer);
    return stream.readAll();
}

} // namespace

bool localMessageFuzzBytes(const uint8_t* data, size_t size) {
    // An empty write gives the first instance nothing to read; a write larger than a
    // local socket's buffer need not arrive in one piece, and a message is what one
    // read brings.
    if (size == 0 || size > 0x4000)
        return true;
    static FirstInstance first;
    if (!first.instance->listening() || !first.messages.isEmpty())
        return false; // a connection before this one gave more than one message
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    {
        QLocalSocket peer;
        peer.connectToServer(first.name, QIODevice::ReadWrite);
        if (!peer.waitForConnected(5000))
            return false;
        peer.write(bytes);
        peer.flush();
        while (peer.bytesToWrite() > 0)
            if (!peer.waitForBytesWritten(5000))
                return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (first.messages.isEmpty() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const bool one = first.messages.size() == 1 && first.messages.front() == streamText(bytes);
    first.messages.clear();
    return one;
}
