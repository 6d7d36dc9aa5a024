#pragma once
#include <QDir>
#include <QFile>
#include <QStringList>

#include <chrono>
#include <optional>

#include "support/time_bounds.h"

// Reads what a recording stand-in noted; waits up to bound for it to appear.
inline std::optional<QStringList> standinArguments(const QString& recordDir, const QString& program,
                                                   std::chrono::milliseconds bound = testsupport::waitBound()) {
    const QString path = recordDir + "/" + program + ".args";
    if (!testsupport::waitUntil([&] { return QFile::exists(path); }, bound))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The first line holds the argument count; an unreadable count gives 0 and an empty list.
    const int count = file.readLine().trimmed().toInt();
    QStringList args;
    for (int i = 0; i < count; ++i) {
        QByteArray line = file.readLine();
        // Drops the newline written after each argument.
        line.chop(1);
        args << QString::fromUtf8(line);
    }
    return args;
}
