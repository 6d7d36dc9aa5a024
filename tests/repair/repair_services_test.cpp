// The worker services against real peers: downloads from the stand-in service over
// HTTP and HTTPS, installs of archives made by the real 7-Zip, the upload's replies.
#include "component_services.h"
#include "component_setup.h"
#include "file_download.h"
#include "compress_files.h"
#include "file_upload.h"
#include "upload_request.h"

#include "../qt_shared/message_capture.h"
#include "../qt_shared/resident_memory.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace repairtest;

namespace {

// Captures the single finish report of a download and ignores progress. reported stays false when
// the service never calls downloadFinished, which is how the empty-input test tells "no report"
// from "reported failure".
struct DownloadRecorder : FileDownloadListener {
    void downloadProgress(qint64, qint64, QString) override {}
    // The middle string argument is not kept; only the outcome and the path the service reports
    // are checked.
    void downloadFinished(bool ok, QString, QString path) override {
        reported = true;
        success = ok;
        filePath = path;
    }
    bool reported = false;
    bool success = false;
    QString filePath;
};

// type starts as VcRuntime, so checking r.type only proves something when the expected type
// differs from that default, as in the D3DCompiler test.
struct InstallRecorder : InstallThirdPartyListener {
    void installFinished(InstalledToolType t, bool ok) override {
        type = t;
        success = ok;
        reported = true;
    }
    InstalledToolType type = InstalledToolType::VcRuntime;
    bool success = false;
    bool reported = false;
};

// code starts at 0, and the status500 case expects 0, so that case only means something together
// with the ASSERT on reported that comes before it.
struct UploadRecorder : FileUploadListener {
    void uploadProgress(qint64, qint64, QString) override {}
    void uploadFinished(bool ok, QString, int c, QString t) override {
        success = ok;
        code = c;
        text = t;
        reported = true;
    }
    bool success = false;
    int code = 0;
    QString text;
    bool reported = false;
};

// Each test gets its own component archives and an empty downloads folder. Several tests change
// the shared tollis::context() limits or settings, and some of them put the limits back.
class RepairServices : public ::testing::Test {
protected:
    // An ASSERT in SetUp ends the test before its body runs, so no test goes on without the
    // archives.
    void SetUp() override { ASSERT_TRUE(setup_.ok) << "component archives could not be made"; }

    // Runs one download on the calling thread with a cancel flag that is never set. The recorder
    // is copied out after downloadFile returns, so every caller relies on the download having
    // finished and reported inside that call.
    DownloadRecorder download(const QString& url, const QString& path) {
        tollis::CancelFlag cancel{false};
        tollis::FileDownloadService service(tollis::context().limits, cancel);
        DownloadRecorder recorder;
        service.setListener(&recorder);
        service.downloadFile(url, path);
        return recorder;
    }
    // Same shape for installs. The tool type is passed on as its integer value.
    InstallRecorder install(InstalledToolType type, const QString& path) {
        tollis::CancelFlag cancel{false};
        tollis::InstallThirdPartyService service(tollis::context(), cancel);
        InstallRecorder recorder;
        service.setListener(&recorder);
        service.installThirdParty(static_cast<int>(type), path);
        return recorder;
    }
    // A downloaded archive: the published one copied into a download folder.
    QString fetched(const QString& name) {
        // QFile::copy does not overwrite an existing file, so a second fetch of the same name
        // keeps the earlier copy unless a caller removes it first, as the runtime-version loop
        // does.
        const QString path = qs(downloads_.path()) + "/" + name;
        QFile::copy(setup_.archiveRoot + "/" + name, path);
        return path;
    }

    ComponentSetup setup_;
    testsupport::TempDir downloads_;
};

struct DownloadCase {
    const char* mode;
    bool success;
};

// Each mode is the first path segment of the request and picks how the host answers. Only "ok",
// "wrong" and "gzip" may leave a file. For every case the host must also have logged one request
// that asked for identity encoding.
TEST_F(RepairServices, DownloadsAreUsedOnlyWhenWholeAndAnswered200) {
    Services services({"--root", setup_.archiveRoot.toStdString()});
    const QByteArray published = readAll(setup_.archiveRoot + "/D3DX9_43.7z");
    // "wrong" arrives whole with wrong bytes: the download itself succeeds, the digest
    // check is what refuses it (see the page's tests).
    // "gzip" compresses when the request allows it: asked for the file as it is, it
    // sends it so, where inflated it would be longer than announced and refused.
    for (const DownloadCase& c :
         {DownloadCase{"ok", true}, DownloadCase{"missing", false}, DownloadCase{"cut", false},
          DownloadCase{"silent", false}, DownloadCase{"wrong", true}, DownloadCase{"gzip", true}}) {
        SCOPED_TRACE(c.mode);
        const QString path = qs(downloads_.path()) + "/" + c.mode + "-D3DX9_43.7z";
        // For example the "cut" case requests /cut/D3DX9_43.7z and saves it to
        // <downloads>/cut-D3DX9_43.7z. The prefix keeps every case's file apart, so the existence
        // check sees only its own file.
        const DownloadRecorder r = download(services.url(QStringLiteral("/%1/D3DX9_43.7z").arg(c.mode)), path);
        ASSERT_TRUE(r.reported);
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.filePath, path);
        // A failure must also remove any partly written file, not just report false.
        EXPECT_EQ(QFileInfo::exists(path), c.success) << "a failed download leaves no file";
        // A byte-for-byte comparison applies only where the host sent the real archive. "wrong" is
        // checked the other way round below.
        if (c.success && QString(c.mode) != "wrong") {
            EXPECT_EQ(readAll(path), published);
        }
        if (QString(c.mode) == "wrong") {
            EXPECT_NE(md5sum(path), md5sum(setup_.archiveRoot + "/D3DX9_43.7z"));
        }
        // The host keeps one record per request. Each case reads exactly one, so the records stay
        // in step with the cases.
        const auto seen = services.next();
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->value("file").toString(), "D3DX9_43.7z");
        EXPECT_EQ(seen->value("accept_encoding").toString(), "identity");
    }
}

// The ceiling limit is changed for each case and put back right after the download, before any
// ASSERT can leave the loop. Later cases and tests therefore start from the default.
TEST_F(RepairServices, DownloadsPastTheByteCeilingAreRefused) {
    Services services({"--root", setup_.archiveRoot.toStdString()});
    // The default is read once here. Every case restores it even when its own ceiling differs.
    const qint64 defaultCeiling = tollis::context().limits.downloadMaxBytes;
    const struct {
        const char* mode;
        qint64 ceiling;
        const char* logged;
    } cases[] = {
        {"flood", qint64(1) << 20, "more than the ceiling of 1048576 bytes"},
        {"huge", defaultCeiling, "announced 107374182400 bytes"},
        // The published archive itself, under a ceiling just its size.
        {"ok", QFileInfo(setup_.archiveRoot + "/D3DX9_43.7z").size(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // For "flood" the ceiling is 1 << 20 = 1048576 bytes, the number the expected message
        // quotes. For "ok" the ceiling is the archive's exact size, so a body of exactly the
        // ceiling must still be accepted.
        tollis::context().limits.downloadMaxBytes = c.ceiling;
        // The capture is made anew for each case, so the message check looks only at that case's
        // messages.
        MessageCapture log;
        const QString path = qs(downloads_.path()) + "/" + c.mode + "-D3DX9_43.7z";
        const DownloadRecorder r = download(services.url(QStringLiteral("/%1/D3DX9_43.7z").arg(c.mode)), path);
        tollis::context().limits.downloadMaxBytes = defaultCeiling;
        ASSERT_TRUE(r.reported);
        // A null expected message marks the one case that must succeed and leave its file.
        EXPECT_EQ(r.success, c.logged == nullptr);
        EXPECT_EQ(QFileInfo::exists(path), c.logged == nullptr);
        if (c.logged) {
            EXPECT_TRUE(log.all().contains(QString::fromUtf8(c.logged))) << log.all().toStdString();
        }
    }
}

// The figures line is printed for reading. The two EXPECT_LT checks bound how much the host got
// through while the download was held and how far resident memory grew.
TEST_F(RepairServices, AFloodHeldInMemoryStaysFarBelowWhatTheHostCouldSend) {
    // The host sends as fast as it can (up to 320 MiB), against the default limits,
    // while the download's thread is held in its first progress report as a slow
    // disk would hold it: whatever it read meanwhile would wait in memory. Without a
    // length, and as one chunk announced as 1 TiB, over plain HTTP (where Qt would
    // read such a chunk whole while the host keeps the connection supplied) and over
    // HTTPS (where the TLS socket's small buffer runs dry between Qt's reads).
    constexpr qint64 kMiB = qint64(1) << 20;
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    TrustScope trust(certs.file("ca.pem"));
    ASSERT_TRUE(trust.ok());
    const struct {
        const char* mode;
        bool https;
    } cases[] = {{"flood", false}, {"chunk", false}, {"chunk", true}};
    for (const auto& c : cases) {
        const char* mode = c.mode;
        const bool https = c.https;
        SCOPED_TRACE(std::string(mode) + (https ? " over HTTPS" : " over HTTP"));
        // The host's flood size is passed on the command line. HTTPS cases also get the
        // certificate and key, trusted through the TrustScope above.
        std::vector<std::string> args{"--root", setup_.archiveRoot.toStdString(), "--flood-mib", "320"};
        if (https)
            args.insert(args.end(), {"--cert", certs.file("leaf.pem"), "--key", certs.file("leaf.key")});
        Services services(args);
        // The download runs on a worker thread, so this thread can wait with events running and
        // later stop it through the cancel flag.
        tollis::WorkerThreads workers("test");
        struct Holder : FileDownloadListener {
            // Only the first progress call does the measuring. The download thread then stays
            // inside this call, so nothing more is read until it is cancelled.
            void downloadProgress(qint64 received, qint64, QString) override {
                // exchange returns the earlier value, so any later progress call returns at once.
                if (held.exchange(true))
                    return;
                // Qt reports progress at most every 100 ms: what came before the hold was
                // taken and written, and the optimised build takes a lot in that time.
                takenBeforeHold = received;
                // What the download held before it first reported counts too: Qt read a
                // plain-HTTP chunk whole before it said anything.
                grownBeforeHold = (peakReset ? residentmemory::peak() : residentmemory::current()) - startBaseline;
                // Reads the host's raw lines through the callback while the download is held. The
                // returned result carries how much the host sent and how far memory grew
                // meanwhile.
                result = residentmemory::holdThroughFlood(
                    [this](std::chrono::milliseconds wait) { return services->rawLine(wait); }, 256 * kMiB, 1500,
                    testsupport::waitBoundMs());
                // Set after the measurement so the test thread only stops the worker once result
                // is complete.
                measured = true;
                // Nothing more is read until the download is asked to end.
                while (!*cancel)
                    QThread::msleep(10);
            }
            // success starts true, so EXPECT_FALSE below passes only if the service really
            // reported a failure.
            void downloadFinished(bool ok, QString, QString) override { success = ok; }
            Services* services = nullptr;
            const tollis::CancelFlag* cancel = nullptr;
            // These fields are atomic because the worker thread writes them while the test thread
            // polls measured.
            std::atomic<bool> held{false}, measured{false}, success{true};
            qint64 takenBeforeHold = 0;
            bool peakReset = false;
            qint64 startBaseline = 0, grownBeforeHold = 0;
            residentmemory::HeldFlood result;
        } holder;
        holder.services = &services;
        // The peak is reset before the baseline is read, so a peak reached by earlier cases is not
        // counted here.
        holder.peakReset = residentmemory::resetPeak();
        holder.startBaseline = residentmemory::current();
        const QString url = services.url(QStringLiteral("/%1/D3DX9_43.7z").arg(mode), https ? "https" : "http");
        const QString path = qs(downloads_.path()) + "/D3DX9_43.7z";
        // The cancel pointer is stored before the service is built, because the spin loop in the
        // progress call dereferences it.
        workers.start([&](const tollis::CancelFlag& cancel) {
            holder.cancel = &cancel;
            tollis::FileDownloadService service(tollis::context().limits, cancel);
            service.setListener(&holder);
            service.downloadFile(url, path);
        });
        ASSERT_TRUE(waitUntilWithEvents([&] { return holder.measured.load(); }));
        EXPECT_TRUE(workers.stopAll(5000)) << "the download ended when asked";
        EXPECT_FALSE(holder.success);

        // Growth is the larger of the figure before the hold and the figure during it. For
        // example, 40 MiB before and 20 MiB during counts as 40.
        const qint64 grown = std::max(holder.grownBeforeHold, holder.result.grown);
        std::printf("[ figures  ] Tollis download, %s host over %s held: sent %lld MiB, peak resident memory +%lld MiB"
                    " (%lld MiB before the hold)\n",
                    mode, https ? "HTTPS" : "HTTP", holder.result.sent / kMiB, grown / kMiB,
                    holder.grownBeforeHold / kMiB);
        // Only bytes sent after the hold count. If 10 MiB had been taken before it and the host
        // sent 70 MiB in all, 60 is under 64 and passes.
        EXPECT_LT(holder.result.sent - holder.takenBeforeHold, 64 * kMiB)
            << "a held download holds the host back; it had taken " << holder.takenBeforeHold / kMiB << " MiB";
        EXPECT_LT(grown, 64 * kMiB) << "resident memory grew by " << grown / kMiB << " MiB; the host sent "
                                    << holder.result.sent / kMiB << " MiB";
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

TEST_F(RepairServices, LyingHostsEndADownloadWithTheirReasonAndFillNoMemory) {
    // Header lines without end, which Qt kept every one of over HTTPS (Tollis reached
    // 648 MiB and logged only "Operation canceled"); 600 MiB of zeros as gzip, sent
    // encoded whatever was asked, which inflated would all lie in memory before the
    // handler saw a byte; one endless chunk; a byte now and then; a reset midway.
    constexpr qint64 kMiB = qint64(1) << 20;
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    TrustScope trust(certs.file("ca.pem"));
    ASSERT_TRUE(trust.ok());
    // The whole limits struct is saved and put back after each download, because each case changes
    // three of its fields.
    const tollis::TimeLimits saved = tollis::context().limits;
    // kLong is 15 minutes in milliseconds, 900000. It keeps the total limit out of the way for
    // every case except "trickle".
    constexpr int kLong = 15 * 60 * 1000;
    const struct {
        const char* mode;
        qint64 ceiling;
        int totalMs;
        const char* logged;
    } cases[] = {
        {"headers", 32 * kMiB, kLong,
         "file down load error more than 262144 bytes of header lines: the host's headers do not end"},
        {"gzipbomb", 32 * kMiB, kLong, "file down load error sent encoded as gzip, not as asked"},
        {"chunk", 32 * kMiB, kLong, "file down load error more than the ceiling of 33554432 bytes"},
        {"trickle", 256 * kMiB, 2000, "file down load error longer than the total limit"},
        {"reset", 32 * kMiB, kLong, "file down load error "},
    };
    // One host serves all cases per scheme, HTTPS first. Its certificate arguments are added only
    // for HTTPS.
    for (const char* scheme : {"https", "http"}) {
        std::vector<std::string> args{"--root", setup_.archiveRoot.toStdString()};
        if (QString(scheme) == "https")
            args.insert(args.end(), {"--cert", certs.file("leaf.pem"), "--key", certs.file("leaf.key")});
        Services services(args);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.mode) + " over " + scheme);
            tollis::context().limits.downloadMaxBytes = c.ceiling;
            tollis::context().limits.downloadTotalMs = c.totalMs;
            // The bomb's host makes its body before it answers.
            tollis::context().limits.downloadStallMs = testsupport::waitBoundMs();
            MessageCapture log;
            const QString path = qs(downloads_.path()) + "/D3DX9_43.7z";
            const bool peakReset = residentmemory::resetPeak();
            const qint64 before = residentmemory::current();
            const DownloadRecorder r =
                download(services.url(QStringLiteral("/%1/D3DX9_43.7z").arg(c.mode), scheme), path);
            // Measured right after the download returns and before the limits are restored, on the
            // same basis as in the flood test.
            const qint64 grown = (peakReset ? residentmemory::peak() : residentmemory::current()) - before;
            tollis::context().limits = saved;
            std::printf("[ figures  ] Tollis download over %s, %s host: peak resident memory +%lld MiB\n", scheme,
                        c.mode, grown / kMiB);
            ASSERT_TRUE(r.reported);
            EXPECT_FALSE(r.success);
            EXPECT_FALSE(QFileInfo::exists(path));
            EXPECT_TRUE(log.all().contains(QString::fromUtf8(c.logged))) << log.all().toStdString();
            EXPECT_FALSE(log.all().contains("Operation canceled")) << log.all().toStdString();
            EXPECT_LT(grown, 64 * kMiB) << "resident memory grew by " << grown / kMiB << " MiB";
        }
    }
}

// An empty URL or an empty path ends the call with no report at all. A path inside a folder that
// does not exist reports a failure.
TEST_F(RepairServices, EmptyUrlOrPathReportsNothingAndUnwritablePathFails) {
    EXPECT_FALSE(download(QString(), qs(downloads_.path()) + "/x.7z").reported);
    EXPECT_FALSE(download("http://127.0.0.1:1/ok/x.7z", QString()).reported);
    const DownloadRecorder r = download("http://127.0.0.1:1/ok/x.7z", qs(downloads_.path()) + "/no/such/folder/x.7z");
    EXPECT_TRUE(r.reported);
    EXPECT_FALSE(r.success);
}

// The same URL is tried before and after the authority is trusted. The first attempt must fail and
// leave no file; the second must bring the exact archive.
TEST_F(RepairServices, HttpsTrustsTheConfiguredAuthorityOnly) {
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    Services services({"--root", setup_.archiveRoot.toStdString(), "--cert", certs.file("leaf.pem"), "--key",
                       certs.file("leaf.key")});
    const QString url = services.url("/ok/xinput1_3.7z", "https");
    const QString path = qs(downloads_.path()) + "/xinput1_3.7z";

    // No TrustScope exists yet, so only the default trust applies to this download.
    EXPECT_FALSE(download(url, path).success) << "a server no authority vouches for is refused";
    EXPECT_FALSE(QFileInfo::exists(path));

    // The trust takes effect for downloads made while this object is in scope.
    TrustScope trust(certs.file("ca.pem"));
    ASSERT_TRUE(trust.ok());
    const DownloadRecorder r = download(url, path);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(md5sum(path), md5sum(setup_.archiveRoot + "/xinput1_3.7z"));
}

TEST_F(RepairServices, SystemRootsStayTrustedBesideTheExtraFile) {
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    // A server whose certificate chains to a root of the system's store (a stand-in
    // folder here) is accepted, as one of the extra file's authority is; a server of
    // neither is refused.
    TrustScope trust(certs.file("ca.pem"), certs.file("system"));
    ASSERT_TRUE(trust.ok());
    const struct {
        const char* name;
        const char* leaf;
        const char* key;
        bool accepted;
    } servers[] = {
        {"chains to a system root", "sysleaf.pem", "sysleaf.key", true},
        {"chains to the extra file's authority", "leaf.pem", "leaf.key", true},
        {"vouched for by no one", "self.pem", "self.key", false},
    };
    // A new host is started for each server certificate. The file is removed after each case, so
    // the next case's existence check is its own.
    for (const auto& server : servers) {
        SCOPED_TRACE(server.name);
        Services services({"--root", setup_.archiveRoot.toStdString(), "--cert", certs.file(server.leaf), "--key",
                           certs.file(server.key)});
        const QString path = qs(downloads_.path()) + "/xinput1_3.7z";
        const DownloadRecorder r = download(services.url("/ok/xinput1_3.7z", "https"), path);
        EXPECT_EQ(r.success, server.accepted);
        EXPECT_EQ(QFileInfo::exists(path), server.accepted);
        QFile::remove(path);
    }
}

TEST_F(RepairServices, AskedToStopADownloadEndsPromptly) {
    Services services({"--root", setup_.archiveRoot.toStdString()});
    // The stall limit is set far beyond the 5000 ms stop bound, so only the cancel request can end
    // the silent download in time.
    tollis::context().limits.downloadStallMs = 600000;
    tollis::WorkerThreads workers("test");
    std::atomic<bool> reported{false}, success{true};
    // The fields point to atomics because downloadFinished runs on the worker thread while this
    // thread reads them.
    struct Recorder : FileDownloadListener {
        std::atomic<bool>*reported, *success;
        void downloadProgress(qint64, qint64, QString) override {}
        void downloadFinished(bool ok, QString, QString) override {
            *success = ok;
            *reported = true;
        }
    } recorder;
    recorder.reported = &reported;
    recorder.success = &success;
    const QString url = services.url("/silent/D3DX9_43.7z");
    const QString path = qs(downloads_.path()) + "/D3DX9_43.7z";
    workers.start([&](const tollis::CancelFlag& cancel) {
        tollis::FileDownloadService service(tollis::context().limits, cancel);
        service.setListener(&recorder);
        service.downloadFile(url, path);
    });
    // Waiting for the host's record ensures the request was in flight before the stop is asked
    // for.
    ASSERT_TRUE(services.next().has_value()) << "the request reached the service";
    EXPECT_TRUE(workers.stopAll(5000)) << "the worker ended within the bound";
    EXPECT_TRUE(reported);
    EXPECT_FALSE(success);
    // stopAll must leave no worker thread running, not just return true.
    EXPECT_EQ(workers.running(), 0);
}

// The installer writes its arguments into the record folder named by the environment variable. The
// expected file holds a count and then one argument per line: 2, /install, /quiet.
TEST_F(RepairServices, RuntimeInstallerRunsWithItsArgumentsAndMustLeaveTheRuntimeInPlace) {
    testsupport::TempDir record;
    setenv("NIMBO_RECORD_DIR", record.path().c_str(), 1);
    // The check must read false before the install, so the true reading afterwards comes from this
    // install.
    EXPECT_FALSE(tollis::CheckIsInstalledService::installed(tollis::context(), 1));
    InstallRecorder r = install(InstalledToolType::VcRuntime, fetched("vc_redist.x86.exe.7z"));
    EXPECT_TRUE(r.reported);
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(tollis::CheckIsInstalledService::installed(tollis::context(), 1));
    EXPECT_EQ(readAll(qs(record.path()) + "/vc_redist.x86.exe.args"), "2\n/install\n/quiet\n");
    // Only EXPECTs come before this line, so the variable is always cleared even when a check
    // fails.
    unsetenv("NIMBO_RECORD_DIR");
}

struct InstallerCase {
    const char* version;
    const char* exitCode;
    bool success;
};

// Success is judged by the runtime check after the run, not by the exit code. The same code can
// pass or fail depending on the version left in place, and a failure code fails even when the
// right version is there.
TEST_F(RepairServices, RuntimeInstallCountsOnlyWhenTheRuntimeReadsPresent) {
    for (const InstallerCase& c : {InstallerCase{"14.27.29016.0", "1638", true},  // said "newer present", and it is
                                   InstallerCase{"none", "1638", false},          // said so, but nothing is there
                                   InstallerCase{"14.20.0.0", "0", false},        // older runtime left behind
                                   InstallerCase{"14.27.29016.0", "1603", false}, // a failure code
                                   InstallerCase{"14.28.29300.0", "0", true}}) {
        SCOPED_TRACE(std::string(c.version) + " exit " + c.exitCode);
        // Removing the component folder for each case keeps an earlier case's runtime from
        // counting in a later one.
        QDir(setup_.componentFolder).removeRecursively();
        // The two variables choose which version the installer leaves and which exit code it
        // returns.
        setenv("STANDIN_VC_VERSION", c.version, 1);
        setenv("STANDIN_VC_EXIT", c.exitCode, 1);
        EXPECT_EQ(install(InstalledToolType::VcRuntime, fetched("vc_redist.x86.exe.7z")).success, c.success);
        // The fetched copy is removed because QFile::copy would not replace it on the next fetch.
        QFile::remove(qs(downloads_.path()) + "/vc_redist.x86.exe.7z");
    }
    unsetenv("STANDIN_VC_VERSION");
    unsetenv("STANDIN_VC_EXIT");
}

// A file already carrying the DLL's name beside the archive must not be placed. The placed bytes
// must equal the DLL packed into the archive.
TEST_F(RepairServices, DllIsUnpackedFreshAndPlacedInTheSystemFolder) {
    const QString archive = fetched("D3Dcompiler_47.7z");
    // A file of the unpacked name left beside the archive is never the one used.
    ASSERT_TRUE(writeFile(qs(downloads_.path()) + "/D3Dcompiler_47.dll", "left over from someone else"));
    const InstallRecorder r = install(InstalledToolType::D3DCompiler, archive);
    EXPECT_EQ(r.type, InstalledToolType::D3DCompiler);
    EXPECT_TRUE(r.success);
    const QString placed = setup_.systemFolder() + "/D3Dcompiler_47.dll";
    EXPECT_EQ(readAll(placed), ComponentSetup::dllContent("D3Dcompiler_47.dll"));
    // The target folder depends on the CPU check, which is why the path is tested and not just the
    // content.
    EXPECT_TRUE(placed.contains(tollis::cpuIs64Bit() ? "/SysWOW64/" : "/System32/"));
    EXPECT_TRUE(tollis::CheckIsInstalledService::installed(tollis::context(), 2));
}

// Both archives are given matching digests, so any refusal here comes from their content, not from
// the digest check.
TEST_F(RepairServices, ArchivesThatDoNotHoldAPlainFileAreNotInstalled) {
    testsupport::TempDir work;
    const QString w = qs(work.path());
    // A link in place of the DLL, and an archive without the DLL at all.
    ASSERT_TRUE(writeFile(w + "/elsewhere.txt", "not a library"));
    ASSERT_TRUE(QFile::link(w + "/elsewhere.txt", w + "/D3DX9_43.dll"));
    // -snl stores the link as a link rather than the file it points to. The archive's only DLL
    // entry is therefore a symbolic link.
    ASSERT_TRUE(runTool(sevenZip(), {"a", "-t7z", "-snl", qs(downloads_.path()) + "/D3DX9_43.7z", "D3DX9_43.dll"}, w));
    // This archive holds only elsewhere.txt, with no DLL at all.
    ASSERT_TRUE(packArchive(qs(downloads_.path()) + "/xinput1_3.7z", w, {"elsewhere.txt"}));
    auto& settings = tollis::context().settings;
    settings.d3dx9Digest = md5sum(qs(downloads_.path()) + "/D3DX9_43.7z");
    settings.xinputDigest = md5sum(qs(downloads_.path()) + "/xinput1_3.7z");

    EXPECT_FALSE(install(InstalledToolType::D3DX9, qs(downloads_.path()) + "/D3DX9_43.7z").success);
    EXPECT_FALSE(install(InstalledToolType::XInput, qs(downloads_.path()) + "/xinput1_3.7z").success);
    EXPECT_FALSE(QFileInfo::exists(setup_.systemFolder() + "/D3DX9_43.dll"));
    EXPECT_FALSE(QFileInfo::exists(setup_.systemFolder() + "/xinput1_3.dll"));
}

// A digest that does not match must stop the install before anything is unpacked or run. The
// record folder and the unpack-* folders beside the archive show both.
TEST_F(RepairServices, FileWhoseDigestDoesNotMatchIsNeitherUnpackedNorRun) {
    testsupport::TempDir record;
    setenv("NIMBO_RECORD_DIR", record.path().c_str(), 1);
    const QString archive = fetched("vc_redist.x86.exe.7z");
    tollis::context().settings.vcRuntimeDigest = QString(32, QLatin1Char('0'));
    EXPECT_FALSE(install(InstalledToolType::VcRuntime, archive).success);
    unsetenv("NIMBO_RECORD_DIR");
    EXPECT_FALSE(QFileInfo::exists(qs(record.path()) + "/vc_redist.x86.exe.args")) << "the installer never ran";
    // Unpacking works in folders named unpack-* inside the archive's folder. An empty list shows
    // that none was created.
    EXPECT_TRUE(QDir(qs(downloads_.path())).entryList({"unpack-*"}, QDir::Dirs).isEmpty()) << "nothing unpacked";
}

// The exit code set through the environment makes the first install fail. The second install runs
// without it and must both succeed and leave the check reading true.
TEST_F(RepairServices, UpdatePackageRunsWithItsArgumentsAndMustLeaveTheUpdateListed) {
    testsupport::TempDir record;
    setenv("NIMBO_RECORD_DIR", record.path().c_str(), 1);
    // The package's file name depends on the CPU check, so the fetched name and the record file
    // name come from the same lookup.
    const QString name = tollis::dependencyFor(InstalledToolType::KBPatch, tollis::cpuIs64Bit()).fileName;
    EXPECT_FALSE(tollis::CheckIsInstalledService::installed(tollis::context(), 5));
    setenv("STANDIN_KB_EXIT", "5", 1);
    EXPECT_FALSE(install(InstalledToolType::KBPatch, fetched(name)).success);
    unsetenv("STANDIN_KB_EXIT");
    EXPECT_TRUE(install(InstalledToolType::KBPatch, fetched(name)).success);
    EXPECT_TRUE(tollis::CheckIsInstalledService::installed(tollis::context(), 5));
    EXPECT_EQ(readAll(qs(record.path()) + "/" + name + ".args"), "2\n/promptrestart\n/quiet\n");
    unsetenv("NIMBO_RECORD_DIR");
}

struct VersionCase {
    const char* displayVersion;
    bool installed;
};

// Version parts are compared as numbers, so 14.100 is above 14.27 even though "100" sorts before
// "27" as text, and 14.3 is below. 14.27.29016.0 itself counts, while 14.27.29015.9 does not. An
// empty or non-numeric version counts as absent.
TEST_F(RepairServices, RuntimeCheckComparesVersionsAsNumbers) {
    const QString record = tollis::vcRuntimeRecordPath(tollis::context());
    for (const VersionCase& c :
         {VersionCase{"14.27.29016.0", true}, VersionCase{"14.28.29334.0", true}, VersionCase{"14.100.0.0", true},
          VersionCase{"15.0", true}, VersionCase{"14.27.29015.9", false}, VersionCase{"14.3.30000.0", false},
          VersionCase{"", false}, VersionCase{"fourteen", false}}) {
        SCOPED_TRACE(c.displayVersion);
        // The record is rewritten for each case in an INI layout, with a General section holding
        // DisplayVersion.
        ASSERT_TRUE(writeFile(record, QByteArray("[General]\nDisplayVersion=") + c.displayVersion + "\n"));
        EXPECT_EQ(tollis::CheckIsInstalledService::installed(tollis::context(), 1), c.installed);
    }
    EXPECT_FALSE(tollis::CheckIsInstalledService::installed(tollis::context(), 6));
    EXPECT_FALSE(tollis::CheckIsInstalledService::installed(tollis::context(), 0));
}

// The text field is the reply text the listener must receive, as UTF-8.
struct ReplyCase {
    const char* kind;
    bool success;
    int code;
    const char* text;
};

// The host is given the same salt as the upload so it can check each request's signature. Any JSON
// object with an integer code succeeds, whatever the code. Other bodies fail with code -1, and a
// 500 status fails with code 0.
TEST_F(RepairServices, UploadSucceedsOnlyForAnObjectWithAnIntegerCode) {
    Services services({"--salt", tollis::context().settings.signingSalt.toStdString()});
    const ReplyCase cases[] = {
        {"ok", true, 0, "ok"},
        {"refused", true, -12, "账号异常，请重新登录后反馈"},
        {"failed", true, -1, "busy"},
        {"other", true, 7, "seven"},
        {"notjson", false, -1, ""},
        {"array", false, -1, ""},
        {"stringcode", false, -1, ""},
        {"fractioncode", false, -1, ""},
        {"nocode", false, -1, "no code"},
        {"status500", false, 0, ""},
        {"silent", false, -1, "请求超时，请稍后重试"},
        // A well-formed reply of 3 MiB: the upload ends at the ceiling, unread.
        {"flood", false, -1, "请求超时，请稍后重试"},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.kind);
        tollis::CancelFlag cancel{false};
        tollis::FileUploadService service(tollis::context().limits, cancel);
        UploadRecorder recorder;
        service.setListener(&recorder);
        const QUrl url = tollis::uploadUrl(services.url(QStringLiteral("/reply/%1/api").arg(c.kind)),
                                           tollis::uploadQuery("token", 12705));
        service.uploadFiles(tollis::uploadParams("描述：x", "42", tollis::context().settings.signingSalt), {}, url);
        ASSERT_TRUE(recorder.reported);
        EXPECT_EQ(recorder.success, c.success);
        EXPECT_EQ(recorder.code, c.code);
        EXPECT_EQ(recorder.text, QString::fromUtf8(c.text));
        // Each case uses one host record, and every request must carry a valid signature.
        const auto seen = services.next();
        ASSERT_TRUE(seen.has_value());
        EXPECT_TRUE(seen->value("signature_ok").toBool());
    }
}

} // namespace

namespace {

// Packing once with 7-Zip on PATH and once with PATH set to an empty folder. The second run must
// report failure with both archive paths empty.
TEST_F(RepairServices, FailedPackingIsNotReportedAsPacked) {
    ASSERT_TRUE(writeFile(tollis::logFolder() + "Tollis_today.log", "a line\n"));
    ASSERT_TRUE(writeFile(tollis::dumpFolder() + "Quillon5g.exe.1.dmp", "a dump"));
    tollis::CancelFlag cancel{false};
    const tollis::PackResult packed = tollis::packLogsAndDumps(qs(downloads_.path()), tollis::context(), cancel);
    EXPECT_TRUE(packed.success);
    EXPECT_EQ(archiveEntries(packed.logArchive), QStringList{"Tollis_today.log"});
    EXPECT_EQ(archiveEntries(packed.dumpArchive), QStringList{"Quillon5g.exe.1.dmp"});

    // Without any 7-Zip program nothing is packed, and nothing is said to be.
    const QByteArray path = qgetenv("PATH");
    // PATH is restored before the checks, so a failing EXPECT cannot leave later tests without
    // their tools.
    qputenv("PATH", qs(downloads_.path()).toUtf8());
    const tollis::PackResult none = tollis::packLogsAndDumps(qs(downloads_.path()), tollis::context(), cancel);
    qputenv("PATH", path);
    EXPECT_FALSE(none.success);
    EXPECT_TRUE(none.logArchive.isEmpty());
    EXPECT_TRUE(none.dumpArchive.isEmpty());
}

} // namespace

namespace {

// The "chunk" case quotes 1048576 bytes, a ceiling of 1 MiB for the reply, far below the 320 MiB
// the host is set to send. Each case must fail with code -1 and log its reason.
TEST_F(RepairServices, AnUploadToALyingHostOverHttpsEndsWithItsReasonAndFillsNoMemory) {
    // The reply's header lines without end; a reply of 600 MiB of zeros as gzip,
    // sent encoded whatever was asked (Qt inflated a 0.6 MB one and held it: from 99
    // to 720 MB); one endless chunk (Qt held it: 1.15 GB). Each is the service
    // failing, as a silent one is.
    constexpr qint64 kMiB = qint64(1) << 20;
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    TrustScope trust(certs.file("ca.pem"));
    ASSERT_TRUE(trust.ok());
    Services services({"--cert", certs.file("leaf.pem"), "--key", certs.file("leaf.key"), "--flood-mib", "320"});
    const struct {
        const char* kind;
        const char* logged;
    } cases[] = {
        {"headers", "upload reply refused: more than 262144 bytes of header lines: the host's headers do not end"},
        {"gzipbomb", "upload reply refused: sent encoded as gzip, not as asked"},
        {"chunk", "upload reply refused: more than the ceiling of 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        MessageCapture log;
        const bool peakReset = residentmemory::resetPeak();
        const qint64 before = residentmemory::current();
        tollis::CancelFlag cancel{false};
        tollis::FileUploadService service(tollis::context().limits, cancel);
        UploadRecorder recorder;
        service.setListener(&recorder);
        service.uploadFiles(tollis::uploadParams("描述：x", "1", "salt"), {},
                            tollis::uploadUrl(services.url(QStringLiteral("/reply/%1/api").arg(c.kind), "https"),
                                              tollis::uploadQuery("t", 12705)));
        const qint64 grown = (peakReset ? residentmemory::peak() : residentmemory::current()) - before;
        std::printf("[ figures  ] Tollis upload over HTTPS, %s host: peak resident memory +%lld MiB\n", c.kind,
                    grown / kMiB);
        ASSERT_TRUE(recorder.reported);
        EXPECT_FALSE(recorder.success);
        EXPECT_EQ(recorder.code, -1);
        EXPECT_TRUE(log.all().contains(QString::fromUtf8(c.logged))) << log.all().toStdString();
        EXPECT_LT(grown, 64 * kMiB) << "resident memory grew by " << grown / kMiB << " MiB";
        // The host's notes of the earlier case's end may come first.
        std::optional<QJsonObject> seen;
        // Records that carry an "event" key are notes from the host, not requests, so they are
        // skipped to reach the upload's own record.
        do
            seen = services.next();
        while (seen && seen->contains("event"));
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->value("method").toString(), "POST") << "the upload went out";
    }
}

// The same upload is sent before and after the authority is trusted. The accepted one's query must
// carry the token and number given to uploadQuery in the exact order and spelling expected.
TEST_F(RepairServices, UploadOverHttpsTrustsTheConfiguredAuthorityOnly) {
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    Services services({"--cert", certs.file("leaf.pem"), "--key", certs.file("leaf.key")});
    const QUrl url = tollis::uploadUrl(services.url("/reply/ok/api", "https"), tollis::uploadQuery("t", 12705));
    // Each call builds a fresh service and returns its recorder by value, so the refused and
    // accepted results stay separate.
    auto upload = [&] {
        tollis::CancelFlag cancel{false};
        tollis::FileUploadService service(tollis::context().limits, cancel);
        UploadRecorder recorder;
        service.setListener(&recorder);
        service.uploadFiles(tollis::uploadParams("描述：x", "1", "salt"), {}, url);
        return recorder;
    };
    const UploadRecorder refused = upload();
    EXPECT_FALSE(refused.success);
    TrustScope trust(certs.file("ca.pem"));
    ASSERT_TRUE(trust.ok());
    const UploadRecorder accepted = upload();
    EXPECT_TRUE(accepted.success);
    EXPECT_EQ(accepted.code, 0);
    const auto seen = services.next();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->value("query").toString(), "access_token=t&client_id=8888110&vc=12705&imsi=&terminal_id=3");
}

} // namespace
