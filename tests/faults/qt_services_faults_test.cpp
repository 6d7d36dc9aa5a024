// The Qt programs' network services against a server that has gone bad at the socket
// level: silent, closing, resetting, or answering with bytes that are no HTTP at all.
// Each request ends in one clear failure, within its limits, and leaves no file.
#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

#include "download_service.h"
#include "fault_watch.h"
#include "file_download.h"
#include "http_client.h"
#include "support/temp_dir.h"
#include "update_reply.h"

namespace {

using namespace std::chrono_literals;

// Used as the request limit, as the launcher's stall limit, and doubled as the repair download's
// total limit.
constexpr int kLimitMs = 1500;
// What a request may take beyond its own limit before it counts as a hang, stretched by
// the one rule for a slow run (the first request also sets up Qt's network access).
std::chrono::milliseconds grace() { return faults::stopBound(3s); }

// Each parameter is a fault name passed to fake_fault_peer as --fault; a fresh peer is started for
// every test in SetUp.
class QtServiceFault : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        peer_.emplace("fake_fault_peer", std::vector<std::string>{"--fault", GetParam()});
        base_ = QStringLiteral("http://127.0.0.1:%1").arg(peer_->port());
        // The target sits in the test's own temp folder, so a file found there was left by this
        // download.
        target_ = QString::fromStdString(dir_.path().string()) + "/Install.exe";
    }
    std::optional<faults::WatchedPeer> peer_;
    testsupport::TempDir dir_;
    QString base_;
    QString target_;
};

TEST_P(QtServiceFault, UpdateCheckFailsOnceWithAMessage) {
    // calls counts the callbacks; it is checked straight after runRequest returns, so the callback
    // is expected to have run by then.
    int calls = 0, code = 0;
    QString message;
    const auto start = std::chrono::steady_clock::now();
    HttpClient(nimbo::kReplyStyleExt, kLimitMs)
        .runRequest(base_ + "/api/v2/cloud/pc/hall/check_version", {}, {}, HttpClient::Get,
                    [&](int c, const QString& m, const QJsonValue&) {
                        ++calls;
                        code = c;
                        message = m;
                    });
    // The request may take its own limit plus the grace before it counts as a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLimitMs) + grace());
    EXPECT_EQ(calls, 1);
    EXPECT_NE(code, 0) << "a broken server's answer taken for success";
    EXPECT_FALSE(message.isEmpty());
    // Waits up to 100 ms for the peer's line, so a failure that never reached the server cannot
    // pass.
    EXPECT_GE(peer_->count("recv tcp", 100ms), 1) << "the request never reached the server";
}

TEST_P(QtServiceFault, LauncherDownloadFailsOnceAndKeepsNoFile) {
    DownloadService::Limits limits;
    limits.stallMs = kLimitMs;
    DownloadService service(nullptr, QUrl(base_ + "/download/Install.exe"), target_, true, limits);
    QSignalSpy finished(&service, &DownloadService::sig_finished);
    // Fails the test if sig_finished does not come within the stall limit plus the grace.
    ASSERT_TRUE(finished.wait(kLimitMs + int(grace().count()))) << "the download never ended";
    // Leaves 50 ms for a second sig_finished to arrive before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(service.succeeded());
    EXPECT_FALSE(QFile::exists(target_));
}

class Listener : public FileDownloadListener {
public:
    void downloadProgress(qint64, qint64, QString) override {}
    // Counts every call, so a second report shows as finished == 2.
    void downloadFinished(bool ok, QString, QString) override {
        ++finished;
        success = ok;
    }
    int finished = 0;
    // Starts true, so the check below passes only when a failure was actually reported.
    bool success = true;
};

TEST_P(QtServiceFault, RepairDownloadFailsOnceAndKeepsNoFile) {
    tollis::TimeLimits limits;
    limits.downloadStallMs = kLimitMs;
    limits.downloadTotalMs = 2 * kLimitMs;
    tollis::CancelFlag cancel{false};
    Listener listener;
    const auto start = std::chrono::steady_clock::now();
    {
        tollis::FileDownloadService service(limits, cancel);
        service.setListener(&listener);
        service.downloadFile(base_ + "/f/cloud/tmp/vc.7z", target_);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * kLimitMs) + grace());
    EXPECT_EQ(listener.finished, 1);
    EXPECT_FALSE(listener.success);
    EXPECT_FALSE(QFile::exists(target_));
}

// The same three tests run for each of these faults.
INSTANTIATE_TEST_SUITE_P(QtServices, QtServiceFault,
                         testing::Values("silent", "drop", "reset", "wrong-protocol", "wrong-version", "cut",
                                         "oversize", "length-lie", "garbage"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             // Test names may hold only letters, digits and underscores, so
                             // "wrong-protocol" becomes "wrong_protocol".
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

} // namespace

int main(int argc, char** argv) {
    // The application is made before any test, because QSignalSpy::wait and QTest::qWait run its
    // event loop.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
