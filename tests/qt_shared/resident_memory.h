#pragma once
// This process's resident memory as the kernel counts it (/proc/self/status), for
// tests that show a bound on what a peer can make the process hold.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace residentmemory {

// A "Vm...:" line of /proc/self/status in bytes; -1 when it cannot be read.
inline qint64 statusBytes(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

inline qint64 current() { return statusBytes("VmRSS"); }
inline qint64 peak() { return statusBytes("VmHWM"); }

// Starts the peak afresh from the current resident size; false when the kernel
// does not allow it (the peak then holds since the process began).
inline bool resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// What a flooding stand-in host sent while the calling thread held a download's
// handler, and how far this process's resident memory rose meanwhile.
struct HeldFlood {
    qint64 sent = 0;
    qint64 grown = -1;
};

// Holds the calling thread, as a slow disk would hold a download's handler, while
// the host reports its progress ({"event": "flooding", "sent": N} lines, read by
// nextLine): until it has sent farBytes, or reports nothing for quietMs because it
// is held back, or boundMs have passed.
inline HeldFlood holdThroughFlood(const std::function<std::optional<std::string>(std::chrono::milliseconds)>& nextLine,
                                  qint64 farBytes, int quietMs, int boundMs) {
    const bool peakReset = resetPeak();
    const qint64 before = current();
    HeldFlood held;
    QElapsedTimer clock;
    clock.start();
    while (held.sent < farBytes && clock.elapsed() < boundMs) {
        const auto line = nextLine(std::chrono::milliseconds(quietMs));
        if (!line)
            break;
        const QJsonObject seen = QJsonDocument::fromJson(QByteArray::fromStdString(*line)).object();
        if (seen.value(QStringLiteral("event")).toString() == QStringLiteral("flooding"))
            held.sent = seen.value(QStringLiteral("sent")).toVariant().toLongLong();
    }
    held.grown = (peakReset ? peak() : current()) - before;
    return held;
}

} // namespace residentmemory
