#pragma once
// What the repair tool's tests share: the stand-in services, a program folder with
// component archives made for the run, and waiting for conditions (with this thread's
// events running).
#include "repair_context.h"
#include "../qt_shared/trust_scope.h"

#include "support/fake_peer.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

#include <QDir>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace repairtest {

inline QString qs(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

using testsupport::waitUntilWithEvents;

// Output of a program run to its end (stdout and stderr together).
inline std::optional<QString> runTool(const QString& program, const QStringList& args, const QString& dir = QString()) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!dir.isEmpty())
        process.setWorkingDirectory(dir);
    process.start(program, args);
    if (!process.waitForFinished(testsupport::scaledBoundMs(std::chrono::minutes(1))) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAll());
}

// MD5 by the system's md5sum, not by the code under test.
inline QString md5sum(const QString& path) {
    const auto out = runTool(QStringLiteral("md5sum"), {path});
    return out ? out->section(QLatin1Char(' '), 0, 0).trimmed() : QString();
}

inline QString sevenZip() { return QStandardPaths::findExecutable(QStringLiteral("7zz")); }

// Packs the named files of a folder into a 7z archive (names as they are stored).
inline bool packArchive(const QString& archive, const QString& folder, const QStringList& names) {
    QStringList args{QStringLiteral("a"), QStringLiteral("-t7z"), archive};
    args += names;
    return runTool(sevenZip(), args, folder).has_value();
}

// The names `7zz l -slt` lists in an archive.
inline QStringList archiveEntries(const QString& archive) {
    QStringList names;
    const auto out = runTool(sevenZip(), {QStringLiteral("l"), QStringLiteral("-slt"), archive});
    if (!out)
        return names;
    bool inEntries = false;
    for (const QString& line : out->split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("----------")))
            inEntries = true;
        if (inEntries && line.startsWith(QStringLiteral("Path = ")))
            names << line.mid(7).trimmed();
    }
    return names;
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The stand-in download and upload services.
class Services {
public:
    explicit Services(const std::vector<std::string>& args)
        : peer_(std::make_unique<testsupport::FakePeer>(testsupport::fakePath("repair_services/fake_repair_services"),
                                                        args)) {}
    uint16_t port() const { return peer_->port(); }
    QString url(const QString& path, const QString& scheme = QStringLiteral("http")) const {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(port()).arg(path);
    }
    // The next request the service noted. This thread's events keep running while
    // it waits, since the request may come from work queued on it.
    std::optional<QJsonObject> next(int ms = testsupport::waitBoundMs()) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            auto line = peer_->readLine(std::chrono::milliseconds(20));
            if (line)
                return QJsonDocument::fromJson(QByteArray::fromStdString(*line)).object();
            if (clock.elapsed() > ms)
                return std::nullopt;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }

    // The next line the service printed, read on the calling thread alone (no
    // events are run while it waits).
    std::optional<std::string> rawLine(std::chrono::milliseconds wait) { return peer_->readLine(wait); }

private:
    std::unique_ptr<testsupport::FakePeer> peer_;
};

using testsupport::TestCertificates;

} // namespace repairtest
