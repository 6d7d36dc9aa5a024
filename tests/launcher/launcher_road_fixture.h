/*
 * A shared fixture for tests that take the launcher through its whole road against an update
 * service that speaks HTTPS. SetUp makes the test certificates, copies the launcher and the two
 * recording programs, and sets the environment and a log level of 700, so the log also records
 * Debug lines. A test calls startService, which builds a package, starts the service and writes
 * its check address into the folder's configuration; it then calls runLauncher and reads the
 * results through the helpers for client arguments, the installed version and the log. TearDown
 * kills a launcher that is still running and any extra processes started with linger, then removes
 * today's log file.
 */
#pragma once
// A temporary program folder with the launcher program and recording stand-ins,
// run against the stand-in update service: what the whole-road tests share.
#include "document_config.h"
#include "platform/product_version.h"
#include "standin_record.h"
#include "support/qt_wait.h"
#include "update_fixtures.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class LauncherRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // The certificates must exist before caFile() names them to the launcher.
        ASSERT_TRUE(updatetest::makeCertificates()) << "openssl could not make the test certificates";
        folder_ = QString::fromStdString(programDir_.path().string());
        record_ = QString::fromStdString(recordDir_.path().string());
        work_ = QString::fromStdString(workDir_.path().string());
        ASSERT_TRUE(QFile::copy(LAUNCHER_PROGRAM, folder_ + "/launcher"));
        ASSERT_TRUE(QFile::copy(STANDIN_BREVIK, folder_ + "/Brevik"));
        ASSERT_TRUE(QFile::copy(STANDIN_QUILLON, folder_ + "/Quillon5g"));
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NIMBO_RECORD_DIR", record_);
        // With this CA file the launcher accepts the certificate of the service started in
        // startService.
        env.insert("NIMBO_EXTRA_CA_FILE", updatetest::caFile());
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(record_);
        // Debug lines too, so the log shows the road's steps.
        nimbo::SetDocumentConfig("Log/Log", 700);
    }
    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
        // linger's processes are owned here as raw pointers, so each one is killed, reaped and
        // deleted here.
        for (QProcess* p : lingering_) {
            p->kill();
            p->waitForFinished();
            delete p;
        }
        // Removing today's log means the next test's logText sees only its own run.
        QFile::remove(logPath());
    }

    // The update service over HTTPS with a package, pointed at by the configuration.
    void startService(const QStringList& options, updatetest::PackageKind package = updatetest::PackageKind::Newer,
                      QMap<QString, QString> config = {}) {
        QStringList all = options;
        const QString made = updatetest::makePackage(package, work_);
        // ASSERT_FALSE returns from this void function on failure, leaving service_ unset and the
        // configuration unwritten.
        ASSERT_FALSE(made.isEmpty());
        all << "--package" << made;
        service_ = updatetest::startUpdateService(true, all);
        // Any Login/Check_Update passed in config is overwritten with the running service's
        // address, while the other entries pass through to writeConfig.
        config.insert("Login/Check_Update",
                      updatetest::serviceBase(*service_, true) + "/api/v2/cloud/pc/hall/check_version");
        updatetest::writeConfig(folder_, config);
    }
    QJsonObject checkRequest() {
        // A body that is not a JSON object parses to an empty object.
        return QJsonDocument::fromJson(updatetest::nextRequest(*service_, "check_version").toUtf8()).object();
    }
    // The road's two 1 s pauses run on the wall clock, and so do the time-outs a
    // test's fault makes the launcher wait out (timers).
    void runLauncher(const QStringList& args, std::chrono::milliseconds timers = {}) {
        process_.start(folder_ + "/launcher", args);
        // timers defaults to zero, adding nothing to the bound.
        waitForLauncherEnd(testsupport::waitBound() + std::chrono::seconds(2) + timers);
    }
    void waitForLauncherEnd(std::chrono::milliseconds bound) {
        testsupport::waitUntilWithEvents([&] { return process_.state() == QProcess::NotRunning; }, bound);
        ASSERT_EQ(process_.state(), QProcess::NotRunning) << "the launcher did not end";
        // Only for runs expected to end on their own; a run ended by a signal checks for CrashExit
        // itself.
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode(), 0);
    }
    QStringList clientArguments() {
        const auto args = standinArguments(record_, "Quillon5g");
        // The placeholder text shows up in a failed comparison's message when the client was never
        // started.
        return args ? *args : QStringList{"(not started)"};
    }
    std::string installedVersion() const { return platform::productVersion((folder_ + "/Quillon5g").toStdString()); }
    static QString logPath() {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Quillon5g/log/launcher_" +
               QDate::currentDate().toString("yyyy-MM-dd") + ".log";
    }
    static QString logText() {
        QFile file(logPath());
        // The open result is not checked; with no log, readAll on the unopened file gives an empty
        // text.
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }
    QProcess* linger(const QString& program) {
        auto* p = new QProcess;
        // The process is stored before it is started, so TearDown reaps it even if the start
        // fails.
        lingering_.push_back(p);
        p->start(program, {"--linger"});
        p->waitForStarted(testsupport::waitBoundMs());
        return p;
    }

    testsupport::TempDir programDir_, recordDir_, workDir_;
    QString folder_, record_, work_;
    QProcess process_;
    std::unique_ptr<testsupport::FakePeer> service_;
    std::vector<QProcess*> lingering_;
};

