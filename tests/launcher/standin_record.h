#pragma once
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <optional>

// Reads what a recording stand-in noted; waits up to waitMs for it to appear.
inline std::optional<QStringList> standinArguments(const QString &recordDir, const QString &program,
                                                   int waitMs = 10000) {
    const QString path = recordDir + "/" + program + ".args";
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(path)) {
        if (timer.elapsed() > waitMs) return std::nullopt;
        QThread::msleep(20);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const int count = file.readLine().trimmed().toInt();
    QStringList args;
    for (int i = 0; i < count; ++i) {
        QByteArray line = file.readLine();
        line.chop(1);
        args << QString::fromUtf8(line);
    }
    return args;
}
