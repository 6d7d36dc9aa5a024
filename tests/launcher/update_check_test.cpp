// The update check and the public-address lookup on the update thread, against the
// stand-in update service over HTTPS and over plain HTTP: the same outcomes and log
// lines either way, and a host that sends one endless chunk fills no memory.
#include "document_config.h"
#include "update_api.h"
#include "update_reply.h"
#include "update_thread.h"
#include "tls_trust.h"
#include "update_fixtures.h"

#include "../qt_shared/message_capture.h"
#include "../qt_shared/resident_memory.h"
#include "support/qt_wait.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

constexpr qint64 kMiB = qint64(1) << 20;

QString headerValue(const QString& requestLine, const QString& name) {
    return updatetest::headerValue(QJsonDocument::fromJson(requestLine.toUtf8()).object(), name);
}

class UpdateCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ready_ = updatetest::makeCertificates() && nimbo::trustExtraCaFile(updatetest::caFile());
    }
    void SetUp() override {
        ASSERT_TRUE(ready_) << "openssl could not make the test certificates";
        folder_ = QString::fromStdString(dir_.path().string());
    }

    // Runs the update thread to its end in a new program folder whose configuration
    // holds these keys; returns its result, or -100 when it did not end.
    int runThread(const nimbo::UpdateSettings& settings, const QMap<QString, QString>& config) {
        testsupport::TempDir dir;
        const QString folder = QString::fromStdString(dir.path().string());
        updatetest::writeConfig(folder, config);
        UpdateThread thread(nullptr, folder, settings);
        QObject receiver;
        int result = -100;
        QObject::connect(&thread, &UpdateThread::updateUrlRetSig, &receiver,
                         [&](int r, const QString&) { result = r; });
        thread.start();
        const bool ended = thread.wait(testsupport::waitBoundMs() + settings.requestTimeoutMs);
        EXPECT_TRUE(ended) << "the update thread did not end";
        if (!ended) {
            thread.requestInterruption();
            thread.wait();
        }
        testsupport::waitUntilWithEvents([&] { return result != -100; });
        return result;
    }
    static nimbo::UpdateSettings quickSettings() {
        nimbo::UpdateSettings s;
        s.pauseMs = 0;
        s.allowPlainHttpDownload = true;
        return s;
    }

    static bool ready_;
    testsupport::TempDir dir_;
    QString folder_;
};
bool UpdateCheck::ready_ = false;

} // namespace

TEST_F(UpdateCheck, EveryAnswerEndsTheSameOverHttpsAndPlainHttp) {
    // The reply is taken as sent: a host that compresses when allowed answers as it
    // is; one that sends 600 MiB of zeros as gzip whatever was asked is refused before
    // anything is inflated, one endless chunk is cut at the 1 MiB ceiling, and header
    // lines without end are cut at 256 KiB.
    const struct {
        const char* fault;
        int result;
        const char* logged; // null: nothing particular
        int timeoutMs;
    } cases[] = {
        {"", nimbo::RetUpgrade, nullptr, HttpClient::kDefaultTimeoutMs},
        {"gzip", nimbo::RetUpgrade, nullptr, HttpClient::kDefaultTimeoutMs},
        {"code1001", nimbo::RetRequestFailed, "getUpdateInfo: 1001 fail", HttpClient::kDefaultTimeoutMs},
        {"noext", nimbo::RetRequestFailed, "getUpdateInfo: -7 Not found data.", HttpClient::kDefaultTimeoutMs},
        {"notjson", nimbo::RetRequestFailed, "getUpdateInfo: -2", HttpClient::kDefaultTimeoutMs},
        {"status500", nimbo::RetRequestFailed, "getUpdateInfo: 401", HttpClient::kDefaultTimeoutMs},
        {"gzipbomb", nimbo::RetRequestFailed, "getUpdateInfo: -1 reply encoded as gzip, not as asked",
         HttpClient::kDefaultTimeoutMs},
        {"chunk", nimbo::RetRequestFailed, "getUpdateInfo: -1 reply too large", HttpClient::kDefaultTimeoutMs},
        {"silent", nimbo::RetRequestFailed, "getUpdateInfo: -1 request timeout", 1500},
        // Header lines without end, which Qt kept every one of (the check reached
        // 349-534 MiB and logged only "Operation canceled").
        {"headers", nimbo::RetRequestFailed,
         "getUpdateInfo: 99 more than 262144 bytes of header lines: the host's headers do not end",
         HttpClient::kDefaultTimeoutMs},
        {"reset", nimbo::RetRequestFailed, "getUpdateInfo: 99 ", HttpClient::kDefaultTimeoutMs},
    };
    for (bool https : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(https ? "https " : "http ") + c.fault);
            auto host = updatetest::startUpdateService(https, {"--upgrade", "1", "--check-fault", c.fault});
            MessageCapture log;
            const bool peakReset = residentmemory::resetPeak();
            const qint64 before = residentmemory::current();
            QString replyText;
            const int result =
                UpdateApi(c.timeoutMs)
                    .getUpdateInfo(updatetest::serviceBase(*host, https) + "/api/v2/cloud/pc/hall/check_version",
                                   "tok+1", "12801", replyText);
            const qint64 grown = (peakReset ? residentmemory::peak() : residentmemory::current()) - before;
            std::printf("[ figures  ] launcher check over %s, %s host: resident memory +%lld MiB\n",
                        https ? "HTTPS" : "plain HTTP", *c.fault ? c.fault : "plain", grown / kMiB);
            EXPECT_LT(grown, 64 * kMiB) << "resident memory grew by " << grown / kMiB << " MiB";
            EXPECT_EQ(result, c.result);
            if (c.logged) {
                EXPECT_TRUE(log.all().contains(c.logged)) << log.all().toStdString();
            } else {
                EXPECT_EQ(nimbo::readUpdateOffer(result, replyText).downloadUrl,
                          updatetest::serviceBase(*host, https) + "/download/Install.exe");
            }
            const QString request = updatetest::nextRequest(*host, "check_version", 500);
            EXPECT_TRUE(request.contains("client_id=8888110&os=3&vc=12801")) << request.toStdString();
            EXPECT_EQ(headerValue(request, "param"), "access_token=tok%2B1&client_id=8888110&vc=12801");
            EXPECT_EQ(headerValue(request, "Content-Type"), "application/json");
            EXPECT_EQ(headerValue(request, "Accept-Encoding"), "identity");
        }
    }
}

TEST_F(UpdateCheck, OneEndlessChunkOverPlainHttpFillsNoMemory) {
    // One chunk announced as 1 TiB, its bytes sent as fast as they go (up to 320
    // MiB): over plain HTTP Qt read such a chunk whole before it handed any of it
    // on, so the 1 MiB ceiling of the check and of the address lookup came too late.
    const struct {
        const char* what;
        QStringList hostOptions;
        bool lookup;
        int result;
        const char* logged;
    } cases[] = {
        {"the check",
         {"--upgrade", "1", "--check-fault", "chunk", "--flood-mib", "320"},
         false,
         nimbo::RetRequestFailed,
         "getUpdateInfo: -1 reply too large"},
        {"the address lookup", {"--ip", "chunk", "--flood-mib", "320"}, true, nimbo::RetNoUrl, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(nimbo::SetDocumentConfig("GameSetting/NetIp", "192.0.2.9", QString()));
        auto host = updatetest::startUpdateService(false, c.hostOptions);
        nimbo::UpdateSettings settings = quickSettings();
        QMap<QString, QString> config;
        if (c.lookup)
            settings.ipLookupHost = QStringLiteral("127.0.0.1:%1").arg(host->port());
        else
            config.insert("Login/Check_Update",
                          updatetest::serviceBase(*host, false) + "/api/v2/cloud/pc/hall/check_version");
        MessageCapture log;
        const bool peakReset = residentmemory::resetPeak();
        const qint64 before = residentmemory::current();
        const int result = runThread(settings, config);
        const qint64 grown = (peakReset ? residentmemory::peak() : residentmemory::current()) - before;
        std::printf("[ figures  ] launcher %s, one-chunk host over plain HTTP: resident memory +%lld MiB\n", c.what,
                    grown / kMiB);
        EXPECT_EQ(result, c.result);
        if (c.logged) {
            EXPECT_TRUE(log.all().contains(c.logged)) << log.all().toStdString();
        }
        EXPECT_EQ(nimbo::GetDocumentConfig("GameSetting/NetIp", QString(), QString()), "192.0.2.9") << "unchanged";
        EXPECT_FALSE(updatetest::nextRequest(*host, c.lookup ? "/ipJson.jsp" : "check_version", 500).isEmpty());
        EXPECT_LT(grown, 64 * kMiB) << "resident memory grew by " << grown / kMiB << " MiB";
    }
}

TEST_F(UpdateCheck, AddressLookupOverPlainHttpNotesTheAddressOrNothing) {
    const struct {
        const char* ip;
        const char* noted;
    } cases[] = {{"198.51.100.23", "198.51.100.23"}, {"silent", "192.0.2.9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        ASSERT_TRUE(nimbo::SetDocumentConfig("GameSetting/NetIp", "192.0.2.9", QString()));
        auto host = updatetest::startUpdateService(false, {"--ip", c.ip});
        nimbo::UpdateSettings settings = quickSettings();
        settings.ipLookupHost = QStringLiteral("127.0.0.1:%1").arg(host->port());
        settings.ipLookupTimeoutMs = 1500;
        EXPECT_EQ(runThread(settings, {}), nimbo::RetNoUrl);
        const QString request = updatetest::nextRequest(*host, "/ipJson.jsp", 500);
        EXPECT_TRUE(request.contains(R"("query": "json=true&level=1")")) << request.toStdString();
        EXPECT_EQ(headerValue(request, "Accept-Encoding"), "identity");
        EXPECT_EQ(nimbo::GetDocumentConfig("GameSetting/NetIp", QString(), QString()), QString(c.noted));
    }
}

TEST_F(UpdateCheck, AStopDuringAPlainHttpCheckEndsItAtOnce) {
    auto host = updatetest::startUpdateService(false, {"--check-fault", "silent"});
    updatetest::writeConfig(folder_, {{"Login/Check_Update",
                                       updatetest::serviceBase(*host, false) + "/api/v2/cloud/pc/hall/check_version"}});
    MessageCapture log;
    // The check's own limit is 20 s: ended by it, the log would say "request timeout".
    UpdateThread thread(nullptr, folder_, quickSettings());
    QObject receiver;
    int result = -100;
    QObject::connect(&thread, &UpdateThread::updateUrlRetSig, &receiver, [&](int r, const QString&) { result = r; });
    thread.start();
    ASSERT_FALSE(updatetest::nextRequest(*host, "check_version").isEmpty()) << "the check is waiting for its answer";
    thread.requestInterruption();
    ASSERT_TRUE(thread.wait(testsupport::waitBoundMs()));
    testsupport::waitUntilWithEvents([&] { return result != -100; });
    EXPECT_EQ(result, nimbo::RetRequestFailed);
    EXPECT_TRUE(log.all().contains("getUpdateInfo: -1 request interrupted")) << log.all().toStdString();
}
