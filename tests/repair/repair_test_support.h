#pragma once
// What the repair tool's tests share: the stand-in services, a program folder with
// component archives made for the run, and waiting for conditions (with this thread's
// events running).
#include "repair_context.h"
#include "tls_trust.h"

#include "support/fake_peer.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslConfiguration>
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

// Certificates made for one test run by a CA of its own.
class TestCertificates {
public:
    TestCertificates() {
        const QString d = qs(dir_.path());
        const QString script =
            "set -e; cd '" + d +
            "'\n"
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
            " -days 2 -subj '/CN=Tollis Test CA' -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign\n"
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout leaf.key -out leaf.csr"
            " -subj /CN=127.0.0.1\n"
            "printf 'basicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\nsubjectAltName=IP:127.0.0.1\\n' > "
            "leaf.ext\n"
            "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out leaf.pem"
            " -extfile leaf.ext\n"
            // A second authority that stands in for a root of the system's store.
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout sys.key -out sys.pem"
            " -days 2 -subj '/CN=Tollis Test System Root' -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign\n"
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout sysleaf.key -out sysleaf.csr"
            " -subj /CN=127.0.0.1\n"
            "openssl x509 -req -in sysleaf.csr -CA sys.pem -CAkey sys.key -CAcreateserial -days 2 -out sysleaf.pem"
            " -extfile leaf.ext\n"
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout self.key -out self.pem"
            " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1\n";
        ok_ =
            writeFile(d + "/make.sh", script.toUtf8()) && runTool(QStringLiteral("bash"), {d + "/make.sh"}).has_value();
    }
    bool ok() const { return ok_; }
    std::string file(const char* name) const { return (dir_.path() / name).string(); }

private:
    testsupport::TempDir dir_;
    bool ok_ = false;
};

// Sets the process-wide authorities as the tool's main() does, for one scope: the
// system's store (or a stand-in for it) plus an extra CA file; the earlier ones come
// back at its end.
class TrustScope {
public:
    TrustScope(const std::string& extraCaFile, const QList<QSslCertificate>& systemRoots)
        : saved_(QSslConfiguration::defaultConfiguration()) {
        ok_ = nimbo::trustExtraCaFile(QString::fromStdString(extraCaFile), systemRoots);
    }
    ~TrustScope() { QSslConfiguration::setDefaultConfiguration(saved_); }
    bool ok() const { return ok_; }

private:
    QSslConfiguration saved_;
    bool ok_ = false;
};

} // namespace repairtest
