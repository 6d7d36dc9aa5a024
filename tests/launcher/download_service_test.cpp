/*
 * Tests the launcher's download of an update package against a local test update service started
 * with fault options that make it misbehave in named ways. The Download fixture makes the test
 * certificates, trusts their CA and builds one package once per suite. Each case starts a service,
 * runs a DownloadService until sig_finished, then checks succeeded(), the target file, the logged
 * reason and, for the flooding hosts, the growth of resident memory. The rule checked throughout
 * is that a failed download leaves no file at target_, and that sig_finished comes exactly once.
 */
#include "download_service.h"
#include "update_reply.h"
#include "tls_trust.h"
#include "update_fixtures.h"

#include "../qt_shared/message_capture.h"
#include "../qt_shared/resident_memory.h"
#include "support/qt_wait.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

using updatetest::PackageKind;

namespace {

// Suite state (certificates, CA trust, the package) is built once and shared. Each case gets its
// own temporary folder, so its target starts absent.
class Download : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Failure is recorded rather than asserted here, so that SetUp can fail each case with a
        // clear message instead of letting it run without certificates.
        ready_ = updatetest::makeCertificates() && nimbo::trustExtraCaFile(updatetest::caFile());
        packageDir_ = new testsupport::TempDir;
        // package_ is left empty when the package cannot be made. Its folder must outlive every
        // case, so it is freed only in TearDownTestSuite.
        package_ = updatetest::makePackage(PackageKind::Newer, QString::fromStdString(packageDir_->path().string()));
    }
    static void TearDownTestSuite() {
        delete packageDir_;
        packageDir_ = nullptr;
    }
    // Both suite-wide prerequisites are asserted per case. target_ is set afresh because a case
    // such as UnwritableTargetStillFinishes overwrites it.
    void SetUp() override {
        ASSERT_TRUE(ready_) << "openssl could not make the test certificates";
        ASSERT_FALSE(package_.isEmpty()) << "7zz could not make the package";
        target_ = QString::fromStdString(dir_.path().string()) + "/Install.exe";
    }
    // Reads the whole package again on each call. Callers compare it with the downloaded bytes,
    // its size and the progress totals.
    static QByteArray packageBytes() {
        QFile f(package_);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // Runs one download to its end; false when sig_finished never came.
    bool download(const QString& url, bool allowPlainHttp = false, DownloadService::Limits limits = {}) {
        // No start call follows: the transfer is expected to begin once the service is
        // constructed. The spy then waits up to 60 s for sig_finished.
        DownloadService service(nullptr, QUrl(url), target_, allowPlainHttp, limits);
        QSignalSpy finished(&service, &DownloadService::sig_finished);
        QSignalSpy progress(&service, &DownloadService::progress);
        if (!finished.wait(60000))
            return false;
        // Gives a duplicate sig_finished time to arrive before the count is checked.
        QTest::qWait(50);
        EXPECT_EQ(finished.count(), 1) << "finished exactly once";
        succeeded_ = service.succeeded();
        // Keeps the arguments of the last progress signal, or an empty list when none was sent.
        lastProgress_ = progress.isEmpty() ? QList<QVariant>() : progress.last();
        return true;
    }

    static bool ready_;
    static testsupport::TempDir* packageDir_;
    static QString package_;
    // A fresh temporary folder per case. target_ lies inside it.
    testsupport::TempDir dir_;
    QString target_;
    bool succeeded_ = false;
    QList<QVariant> lastProgress_;
};
bool Download::ready_ = false;
testsupport::TempDir* Download::packageDir_ = nullptr;
QString Download::package_;

} // namespace

// Runs over HTTPS and over plain HTTP. allowPlainHttp is passed as !https, so the plain run is
// permitted.
TEST_F(Download, CompletePackageIsKeptWithProgress) {
    for (bool https : {true, false}) {
        SCOPED_TRACE(https ? "https" : "plain HTTP when allowed");
        auto service = updatetest::startUpdateService(https, {"--package", package_});
        // A file left from an earlier attempt is replaced, not appended to.
        QFile old(target_);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("stale bytes");
        old.close();

        ASSERT_TRUE(download(updatetest::serviceBase(*service, https) + "/download/Install.exe", !https));
        EXPECT_TRUE(succeeded_);
        QFile file(target_);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), packageBytes());
        // Of the five values of the last progress signal, the first two must equal the package
        // size and the fourth must be 100.0. The third and fifth are not checked.
        ASSERT_EQ(lastProgress_.size(), 5);
        EXPECT_EQ(lastProgress_.at(0).toLongLong(), packageBytes().size());
        EXPECT_EQ(lastProgress_.at(1).toLongLong(), packageBytes().size());
        EXPECT_EQ(lastProgress_.at(3).toDouble(), 100.0);
    }
}

TEST_F(Download, FaultsLeaveNoFile) {
    struct Case {
        const char* name;
        QStringList options;
        bool https;
        const char* scheme; // of the URL asked for
        bool allowPlainHttp;
        bool succeeds;
        qint64 size; // bytes kept when it succeeds; -1 the whole package
    } cases[] = {
        {"cut short by the host", {"--download-fault", "cut"}, true, "https", false, false, 0},
        {"announced longer than sent", {"--download-fault", "long"}, true, "https", false, false, 0},
        {"HTTP error page", {"--download-fault", "status404"}, true, "https", false, false, 0},
        {"certificate of no trusted CA", {"--self-signed"}, true, "https", false, false, 0},
        {"plain HTTP refused", {}, false, "http", false, false, 0},
        {"plain HTTP when allowed", {}, false, "http", true, true, -1},
        // The host's announced length is all HTTP can check: a shorter announcement
        // gives a whole-looking download, which the install step then refuses.
        {"announced shorter than the package", {"--download-fault", "short"}, true, "https", false, true, -100},
        // A host that compresses when the request allows it sends the package as it
        // is, since the download asks for exactly that.
        {"host that compresses when allowed", {"--download-fault", "gzip"}, true, "https", false, true, -1},
        // Plain HTTP takes another road through the launcher; the same rules hold.
        {"plain: cut short by the host", {"--download-fault", "cut"}, false, "http", true, false, 0},
        {"plain: announced longer than sent", {"--download-fault", "long"}, false, "http", true, false, 0},
        {"plain: HTTP error page", {"--download-fault", "status404"}, false, "http", true, false, 0},
        {"plain: announced shorter than the package", {"--download-fault", "short"}, false, "http", true, true, -100},
        {"plain: host that compresses when allowed", {"--download-fault", "gzip"}, false, "http", true, true, -1},
        {"plain: encoded though asked as it is", {"--download-fault", "gzipbomb"}, false, "http", true, false, 0},
        // Without a length the last chunk is what tells a whole package from a cut one.
        {"in chunks without a length", {"--download-fault", "chunked"}, true, "https", false, true, -1},
        {"in chunks, cut before the last", {"--download-fault", "chunkedcut"}, true, "https", false, false, 0},
        {"plain: in chunks without a length", {"--download-fault", "chunked"}, false, "http", true, true, -1},
        {"plain: in chunks, cut before the last", {"--download-fault", "chunkedcut"}, false, "http", true, false, 0},
        {"reset midway", {"--download-fault", "reset"}, true, "https", false, false, 0},
        {"plain: reset midway", {"--download-fault", "reset"}, false, "http", true, false, 0},
    };
    // Each case gets a new service and a fresh log capture. target_ is removed at the end of each
    // case, since all cases share it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture log;
        QStringList options = c.options;
        options << "--package" << package_;
        auto service = updatetest::startUpdateService(c.https, options);
        // The URL is built from the port rather than serviceBase, so that each case names its own
        // scheme.
        const QString url = QStringLiteral("%1://127.0.0.1:%2/download/Install.exe").arg(c.scheme).arg(service->port());
        ASSERT_TRUE(download(url, c.allowPlainHttp));
        EXPECT_EQ(succeeded_, c.succeeds);
        if (!c.succeeds) {
            EXPECT_FALSE(QFile::exists(target_)) << "nothing half-written is left";
        } else {
            // c.size of -1 means exactly the package. Otherwise it is added to the package size:
            // with a package of N bytes, the "short" cases expect N - 100 bytes kept, matching the
            // host's shorter announced length.
            EXPECT_EQ(QFileInfo(target_).size(), packageBytes().size() + (c.size == -1 ? 0 : c.size));
        }
        // A refused address is never asked, and an untrusted host never hears the request.
        const QString request = updatetest::nextRequest(*service, "/download/Install.exe", 500);
        const QString name = QString::fromUtf8(c.name);
        // The host must have seen a request in every case but two: plain HTTP that was not
        // allowed, and a certificate from no trusted CA. Those two are refused before any request
        // is sent. The 500 ms read bounds the wait for a request that never comes.
        EXPECT_EQ(!request.isEmpty(), name != "plain HTTP refused" && name != "certificate of no trusted CA");
        if (!request.isEmpty()) {
            // Every request that reached the host asks for the identity encoding. This is why a
            // host that compresses only when allowed still sends the package unchanged.
            EXPECT_TRUE(request.contains(R"(["Accept-Encoding", "identity"])")) << request.toStdString();
        }
        QFile::remove(target_);
    }
}

// The silent host sends nothing. stallMs of 1500 should end the download well within the 60 s wait
// in download().
TEST_F(Download, SilentHostIsGivenUp) {
    for (bool https : {true, false}) {
        SCOPED_TRACE(https ? "https" : "http");
        auto service = updatetest::startUpdateService(https, {"--package", package_, "--download-fault", "silent"});
        DownloadService::Limits limits;
        // Shortened so the stall limit, not the total deadline, ends the case.
        limits.stallMs = 1500;
        ASSERT_TRUE(download(updatetest::serviceBase(*service, https) + "/download/Install.exe", !https, limits));
        EXPECT_FALSE(succeeded_);
        EXPECT_FALSE(QFile::exists(target_));
    }
}

// Each case sets a deadline and a byte ceiling. Only the case with no logged text, the real
// package under both limits, may succeed. All others must log their reason.
TEST_F(Download, HostsThatWouldHoldOrFloodItAreGivenUp) {
    struct Case {
        const char* name;
        const char* fault;
        int deadlineMs;
        qint64 maxBytes;
        const char* logged;
    } cases[] = {
        // Every byte resets the stall limit; only the total deadline ends this one.
        {"a byte now and then", "trickle", 2000, qint64(2048) << 20, "not done within 2 s"},
        {"bytes without end in one chunk", "chunk", 15 * 60 * 1000, 1 << 20, "more than the ceiling of 1048576 bytes"},
        // Neither a length nor chunks: refused at the headers, not written to the
        // ceiling first (it used to write all 2048 MiB, or for 180 s, before it was refused).
        {"bytes without a length or chunks", "flood", 15 * 60 * 1000, qint64(2048) << 20,
         "download given up: neither a length nor chunks: its end could not be told from a cut"},
        {"a length past the ceiling", "huge", 15 * 60 * 1000, qint64(2048) << 20, "announced 107374182400 bytes"},
        {"the package itself, under both", "", 15 * 60 * 1000, qint64(2048) << 20, nullptr},
    };
    for (bool https : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(https ? "https " : "http ") + c.name);
            MessageCapture log;
            auto service = updatetest::startUpdateService(https, {"--package", package_, "--download-fault", c.fault});
            DownloadService::Limits limits;
            limits.deadlineMs = c.deadlineMs;
            limits.maxBytes = c.maxBytes;
            ASSERT_TRUE(download(updatetest::serviceBase(*service, https) + "/download/Install.exe", !https, limits));
            // Success and a file at the target must both match the one case that logs nothing.
            EXPECT_EQ(succeeded_, c.logged == nullptr);
            EXPECT_EQ(QFile::exists(target_), c.logged == nullptr);
            if (c.logged) {
                EXPECT_TRUE(log.all().contains(QString::fromUtf8(c.logged))) << log.all().toStdString();
            }
            QFile::remove(target_);
        }
    }
}

// Runs over both schemes against a host flooding one endless chunk.
TEST_F(Download, OneEndlessChunkHeldFillsNoMemory) {
    // One chunk announced as 1 TiB, sent as fast as the host can (up to 320 MiB),
    // while the GUI thread is held: Qt read such a chunk whole over plain HTTP before
    // it handed any of it on. The package is written as it comes, so only the 32 MiB
    // ceiling set here ends the download.
    constexpr qint64 kMiB = qint64(1) << 20;
    for (bool https : {true, false}) {
        SCOPED_TRACE(https ? "https" : "http");
        auto host = updatetest::startUpdateService(
            https, {"--package", package_, "--download-fault", "chunk", "--flood-mib", "320"});
        MessageCapture log;
        DownloadService::Limits limits;
        limits.maxBytes = 32 * kMiB;
        // The service is built here instead of through download() so the GUI thread can be held
        // while the host floods.
        auto service = std::make_unique<DownloadService>(
            nullptr, QUrl(updatetest::serviceBase(*host, https) + "/download/Install.exe"), target_, !https, limits);
        QSignalSpy finished(service.get(), &DownloadService::sig_finished);
        // Waits until the host has seen the request, so the flood is under way before the thread
        // is held.
        ASSERT_FALSE(updatetest::nextRequest(*host, "Install.exe").isEmpty());

        // Holds the thread while reading the host's reports through the given reader. It returns
        // how much the host sent and how far resident memory grew meanwhile.
        const residentmemory::HeldFlood held =
            residentmemory::holdThroughFlood([&](std::chrono::milliseconds wait) { return host->readLine(wait); },
                                             256 * kMiB, 1500, testsupport::waitBoundMs());
        std::printf("[ figures  ] launcher download, one-chunk host over %s held: sent %lld MiB, resident memory "
                    "+%lld MiB\n",
                    https ? "HTTPS" : "plain HTTP", held.sent / kMiB, held.grown / kMiB);
        // Once the hold ends, events run again, and the service can notice the ceiling and finish.
        ASSERT_TRUE(testsupport::waitUntilWithEvents([&] { return finished.count() > 0; }));
        QTest::qWait(50);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(service->succeeded());
        EXPECT_FALSE(QFile::exists(target_));
        EXPECT_TRUE(log.all().contains("download given up: more than the ceiling of 33554432 bytes"))
            << log.all().toStdString();
        // 64 MiB is twice the 32 MiB ceiling. Both what was sent and the growth of resident memory
        // must stay under it.
        EXPECT_LT(held.sent, 64 * kMiB) << "the ceiling ends it";
        EXPECT_LT(held.grown, 64 * kMiB) << "resident memory grew by " << held.grown / kMiB << " MiB; the host sent "
                                         << held.sent / kMiB << " MiB";
    }
}

TEST_F(Download, APlainHttpDownloadStopsOrStartsAgainMidTransfer) {
    // The host sends one byte every 200 ms of a 100 MB package, and notes when the
    // client has gone.
    // Reads the host's notes until it has noted every text of `expected`.
    auto noted = [](testsupport::FakePeer& host, QStringList expected) {
        // Each line the host writes removes at most one expected text, and lines matching none are
        // skipped. A read that times out ends the wait with false.
        while (!expected.isEmpty()) {
            const auto line = host.readLine(testsupport::waitBound());
            if (!line)
                return false;
            const QString text = QString::fromStdString(*line);
            for (int i = 0; i < expected.size(); ++i)
                if (text.contains(expected.at(i))) {
                    expected.removeAt(i);
                    break;
                }
        }
        return true;
    };
    const QString closed = R"("event": "trickled")";
    const QString asked = R"("path": "/download/Install.exe")";
    const QString url = "/download/Install.exe";
    {
        SCOPED_TRACE("destroyed during the transfer");
        auto host = updatetest::startUpdateService(false, {"--package", package_, "--download-fault", "trickle"});
        auto service = std::make_unique<DownloadService>(nullptr, QUrl(updatetest::serviceBase(*host, false) + url),
                                                         target_, true);
        QSignalSpy progress(service.get(), &DownloadService::progress);
        ASSERT_TRUE(testsupport::waitUntilWithEvents([&] { return progress.count() > 0; })) << "bytes arrived";
        // Destroying the service mid-transfer must remove the partial file and close the
        // connection. The host notes the close as a trickled event.
        service.reset();
        EXPECT_FALSE(QFile::exists(target_)) << "nothing half-written is left";
        EXPECT_TRUE(noted(*host, {closed})) << "the connection was closed";
    }
    {
        SCOPED_TRACE("started again during the transfer");
        auto host = updatetest::startUpdateService(false, {"--package", package_, "--download-fault", "trickle"});
        MessageCapture log;
        DownloadService::Limits limits;
        // Long enough for the first download to be under way when it is started again.
        limits.deadlineMs = (testsupport::scaledBoundMs(std::chrono::seconds(2)) / 1000 + 1) * 1000;
        const QString givenUp = QStringLiteral("download given up: not done within %1 s").arg(limits.deadlineMs / 1000);
        DownloadService service(nullptr, QUrl(updatetest::serviceBase(*host, false) + url), target_, true, limits);
        QSignalSpy progress(&service, &DownloadService::progress);
        QSignalSpy finished(&service, &DownloadService::sig_finished);
        ASSERT_FALSE(updatetest::nextRequest(*host, url).isEmpty());
        ASSERT_TRUE(testsupport::waitUntilWithEvents([&] { return progress.count() > 0; })) << "bytes arrived";
        // Restarting while bytes arrive must close the first connection and ask for the package
        // again.
        service.restartDownload();
        EXPECT_TRUE(noted(*host, {closed, asked})) << "the first connection was closed and the package asked again";
        ASSERT_TRUE(testsupport::waitUntilWithEvents([&] { return finished.count() > 0; }));
        QTest::qWait(300);
        // The abandoned first transfer must neither emit sig_finished nor log its own reason. Only
        // the second, which runs out its deadline, does both, once each.
        EXPECT_EQ(finished.count(), 1) << "only the download that ran to its end finishes";
        EXPECT_EQ(log.all().count(givenUp), 1) << log.all().toStdString();
        // The trickled package never completes within the deadline, so nothing may be left at the
        // target.
        EXPECT_FALSE(QFile::exists(target_));
    }
    {
        SCOPED_TRACE("started again after a whole download");
        auto host = updatetest::startUpdateService(false, {"--package", package_});
        DownloadService service(nullptr, QUrl(updatetest::serviceBase(*host, false) + url), target_, true);
        QSignalSpy finished(&service, &DownloadService::sig_finished);
        ASSERT_TRUE(testsupport::waitUntilWithEvents([&] { return finished.count() == 1; }));
        EXPECT_TRUE(service.succeeded());
        // A restart after a whole download clears succeeded() at once. It becomes true again only
        // when the second download is whole.
        service.restartDownload();
        EXPECT_FALSE(service.succeeded()) << "until the new download is whole";
        ASSERT_TRUE(testsupport::waitUntilWithEvents([&] { return finished.count() == 2; }));
        EXPECT_TRUE(service.succeeded());
        QFile file(target_);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), packageBytes()) << "written anew, not appended";
        // Both requests were recorded by the host. Each read waits at most 500 ms.
        EXPECT_EQ(updatetest::nextRequest(*host, url, 500).isEmpty(), false);
        EXPECT_EQ(updatetest::nextRequest(*host, url, 500).isEmpty(), false) << "asked twice";
    }
}

// Runs each case over HTTPS only. Each must end with its own logged reason, never Qt's bare
// cancellation, and keep peak memory growth under 64 MiB.
TEST_F(Download, LyingHostsOverHttpsEndItWithTheirReasonAndFillNoMemory) {
    // Header lines without end, which Qt kept every one of (the launcher reached
    // 763-1,583 MiB, and logged only "Operation canceled"); 600 MiB of zeros as some
    // hundred KiB of gzip, sent encoded whatever was asked, which inflated would all
    // lie in memory before the handler saw a byte; one endless chunk; a byte now and
    // then; a reset midway.
    constexpr qint64 kMiB = qint64(1) << 20;
    constexpr int kLong = 15 * 60 * 1000;
    const struct {
        const char* fault;
        int deadlineMs;
        qint64 maxBytes;
        const char* logged;
    } cases[] = {
        {"headers", kLong, 32 * kMiB,
         "download given up: more than 262144 bytes of header lines: the host's headers do not end"},
        {"gzipbomb", kLong, 32 * kMiB, "download given up: sent encoded as gzip, not as asked"},
        {"chunk", kLong, 32 * kMiB, "download given up: more than the ceiling of 33554432 bytes"},
        {"trickle", 2000, qint64(2048) << 20, "download given up: not done within 2 s"},
        {"reset", kLong, 32 * kMiB, "download given up: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        auto host = updatetest::startUpdateService(true, {"--package", package_, "--download-fault", c.fault});
        MessageCapture log;
        DownloadService::Limits limits;
        limits.deadlineMs = c.deadlineMs;
        limits.maxBytes = c.maxBytes;
        // Resetting the peak may not be available. Then the growth is measured from current
        // resident memory after the download instead of from the peak.
        const bool peakReset = residentmemory::resetPeak();
        const qint64 before = residentmemory::current();
        ASSERT_TRUE(download(updatetest::serviceBase(*host, true) + "/download/Install.exe", false, limits));
        const qint64 grown = (peakReset ? residentmemory::peak() : residentmemory::current()) - before;
        std::printf("[ figures  ] launcher download over HTTPS, %s host: peak resident memory +%lld MiB\n", c.fault,
                    grown / kMiB);
        EXPECT_FALSE(succeeded_);
        EXPECT_FALSE(QFile::exists(target_));
        EXPECT_TRUE(log.all().contains(c.logged)) << log.all().toStdString();
        // The specific reason must replace the generic cancellation text.
        EXPECT_FALSE(log.all().contains("Operation canceled")) << log.all().toStdString();
        EXPECT_LT(grown, 64 * kMiB) << "resident memory grew by " << grown / kMiB << " MiB";
    }
}

TEST_F(Download, UnwritableTargetStillFinishes) {
    auto service = updatetest::startUpdateService(true, {"--package", package_});
    // The folder does not exist, so the file cannot be opened. The download must still emit
    // sig_finished, and report failure rather than never finishing.
    target_ = QString::fromStdString(dir_.path().string()) + "/no/such/folder/Install.exe";
    ASSERT_TRUE(download(updatetest::serviceBase(*service, true) + "/download/Install.exe"));
    EXPECT_FALSE(succeeded_);
}
