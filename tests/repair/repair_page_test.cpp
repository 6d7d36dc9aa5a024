// The repair page: check, repair with digest-checked downloads and installs, retry
// counting, and the restart of the main client, against the stand-in download
// service, the real 7-Zip and stand-in installers.
#include "component_services.h"
#include "component_setup.h"
#include "page_setup.h"
#include "repair_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <csignal>

using namespace repairtest;

namespace {

// Holds the runtime's installer until open() or the end of the scope.
class InstallGate {
public:
    InstallGate() : path_(qs(dir_.path()) + "/open") { setenv("STANDIN_VC_GATE", path_.toUtf8().constData(), 1); }
    ~InstallGate() {
        open();
        unsetenv("STANDIN_VC_GATE");
    }
    bool open() { return writeFile(path_, "open"); }

private:
    testsupport::TempDir dir_;
    QString path_;
};

class RepairPage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(setup_.ok) << "component archives could not be made";
        services_ = std::make_unique<Services>(
            std::vector<std::string>{"--root", setup_.archiveRoot.toStdString(), "--save", saveDir_.path().string(),
                                     "--salt", tollis::context().settings.signingSalt.toStdString()});
        useMode("ok");
        storeLoginValues();
        page_ = std::make_unique<RepairDialog>();
        page_->show();
    }
    void TearDown() override { page_.reset(); }

    void useMode(const QString& mode) { tollis::context().settings.componentBaseUrl = services_->url("/" + mode); }
    const RepairForm& form() const { return page_->form(); }
    QString result() const {
        return form().checkResultTipLabel->isVisible() ? form().checkResultTipLabel->text() : QString();
    }
    // The page looks at a repair on a 1 s tick (a test may give up after 3 of them) and
    // gives a download up after its stall limit (1.5 s stretched by the load): those run on the wall clock.
    bool waitForResult(const QString& text) {
        return waitUntilWithEvents([&] { return result() == text; },
                                   testsupport::waitBound() + std::chrono::seconds(5));
    }
    // Puts components in place as if they had been installed before.
    void preinstall(const QStringList& dlls, const QString& runtimeVersion) {
        if (!runtimeVersion.isEmpty())
            writeFile(tollis::vcRuntimeRecordPath(tollis::context()),
                      "[General]\nDisplayVersion=" + runtimeVersion.toUtf8() + "\n");
        for (const QString& dll : dlls)
            writeFile(setup_.systemFolder() + "/" + dll, "present");
    }
    // GET requests the service saw, by file, until it stays quiet for quietMs.
    QStringList downloadsSeen(int quietMs = 1500) {
        QStringList files;
        while (auto seen = services_->next(quietMs))
            if (seen->value("method").toString() == "GET")
                files << seen->value("file").toString();
        return files;
    }
    void check() {
        form().repairBtn->click();
        ASSERT_TRUE(waitUntilWithEvents([&] { return form().repairingBtn->isVisible() || !result().isEmpty(); }));
    }

    ComponentSetup setup_;
    testsupport::TempDir saveDir_;
    std::unique_ptr<Services> services_;
    std::unique_ptr<RepairDialog> page_;
};

TEST_F(RepairPage, StartsOnItsStartViewWithConsentClear) {
    EXPECT_EQ(form().stackedWidget->currentWidget(), form().initPage);
    EXPECT_FALSE(form().agreeCheckBox->isChecked());
    EXPECT_EQ(form().repairBtn->text(), "立即检测客户端");
}

TEST_F(RepairPage, MissingComponentsAreRepairedInOrderAndTheCheckThenPasses) {
    check();
    EXPECT_EQ(form().stackedWidget->currentWidget(), form().repairPage);
    EXPECT_EQ(page_->items().keys(), (QList<int>{1, 2, 3, 4}));
    EXPECT_TRUE(form().libWarningLabel->isVisible());
    EXPECT_TRUE(form().DXWarningLabel->isVisible());
    EXPECT_FALSE(form().KBWidget->isVisible()) << "the update row belongs to old Windows only";
    EXPECT_EQ(form().repairingBtn->text(), "立即修复客户端");

    form().repairingBtn->click();
    EXPECT_EQ(form().repairingBtn->text(), "修复中...");
    EXPECT_FALSE(form().repairingBtn->isEnabled());
    ASSERT_TRUE(waitForResult("修复完成，启动客户顿试试吧~"));
    EXPECT_TRUE(form().libSuccessLabel->isVisible());
    EXPECT_TRUE(form().DXSuccessLabel->isVisible());
    EXPECT_TRUE(form().restartGameClientBtn->isVisible());
    EXPECT_TRUE(form().ReDetectionBtn->isVisible());
    EXPECT_FALSE(form().repairingBtn->isVisible());
    EXPECT_EQ(downloadsSeen(),
              (QStringList{"vc_redist.x86.exe.7z", "D3Dcompiler_47.7z", "D3DX9_43.7z", "xinput1_3.7z"}));
    for (const char* dll : {"D3Dcompiler_47.dll", "D3DX9_43.dll", "xinput1_3.dll"})
        EXPECT_EQ(readAll(setup_.systemFolder() + "/" + dll), ComponentSetup::dllContent(dll));
    EXPECT_TRUE(tollis::CheckIsInstalledService::installed(tollis::context(), 1));

    form().ReDetectionBtn->click();
    ASSERT_TRUE(waitForResult("测试完成，您的电脑非常棒可畅玩云游戏"));
    EXPECT_TRUE(page_->items().isEmpty());
    EXPECT_FALSE(form().repairingBtn->isVisible());
    EXPECT_TRUE(form().exitBtn->isVisible());

    // Neither the downloads nor what was unpacked from them outlive their installs
    // (they came to 180 MiB a repair): the folder is empty and goes with the page.
    const QString folder = page_->downloadFolder();
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    page_.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(RepairPage, ANewerRuntimeIsNotMissing) {
    preinstall({"D3Dcompiler_47.dll", "D3DX9_43.dll"}, "14.100.30000.0");
    check();
    EXPECT_EQ(page_->items().keys(), QList<int>{4});
    EXPECT_TRUE(form().libSuccessLabel->isVisible());
    EXPECT_TRUE(form().DXWarningLabel->isVisible());
}

TEST_F(RepairPage, AllPresentNeedsNoRepair) {
    preinstall({"D3Dcompiler_47.dll", "D3DX9_43.dll", "xinput1_3.dll"}, "14.27.29016.0");
    check();
    EXPECT_EQ(result(), "测试完成，您的电脑非常棒可畅玩云游戏");
    EXPECT_FALSE(form().repairingBtn->isVisible());
    EXPECT_TRUE(form().checkSuccessIconLabel->isVisible());

    // Its download folder was never used: it goes with the page.
    const QString folder = page_->downloadFolder();
    ASSERT_TRUE(QFileInfo(folder).isDir());
    page_.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

struct FailureCase {
    const char* mode;
    bool consent;
};

TEST_F(RepairPage, FailedDownloadsAreRetriedOnceAndThenGivenUp) {
    for (const FailureCase& c : {FailureCase{"wrong", false}, FailureCase{"missing", true}}) {
        SCOPED_TRACE(c.mode);
        page_ = std::make_unique<RepairDialog>();
        page_->show();
        configureUploadUrl(setup_.programFolder, services_->url("/reply/ok/api/v2/cloud/debug/log/error_log"));
        writeFile(tollis::logFolder() + "Tollis_today.log", "a line\n");
        preinstall({"D3Dcompiler_47.dll", "D3DX9_43.dll"}, "14.27.29016.0");
        useMode(c.mode);
        form().agreeCheckBox->setChecked(c.consent);
        check();
        ASSERT_EQ(page_->items().keys(), QList<int>{4});

        for (int attempt = 1; attempt <= 3; ++attempt) {
            SCOPED_TRACE(attempt);
            form().repairingBtn->click();
            ASSERT_TRUE(waitForResult("修复失败了，请再试试~"));
            EXPECT_EQ(form().repairingBtn->text(), "再次尝试修复");
            EXPECT_TRUE(form().repairingBtn->isEnabled());
            EXPECT_TRUE(form().checkFailedIconLabel->isVisible());
            const QStringList gets = downloadsSeen();
            // Two tries at most; the third repair fails without fetching again.
            EXPECT_EQ(gets, attempt <= 2 ? QStringList{"xinput1_3.7z"} : QStringList{});
            EXPECT_EQ(page_->items().value(4).failCount, std::min(attempt, 2));
            EXPECT_FALSE(page_->items().value(4).downloaded);
            EXPECT_FALSE(QFileInfo::exists(page_->downloadFolder() + "/xinput1_3.7z"))
                << "a download that was refused is not left behind";
        }
        EXPECT_FALSE(QFileInfo::exists(setup_.systemFolder() + "/xinput1_3.dll"));
    }
}

TEST_F(RepairPage, ADownloadStillRunningWhenTheRepairGivesUpIsEnded) {
    // The host keeps sending a byte now and then, so no stall limit ends the
    // download: only the page's tick limit does.
    tollis::context().limits.repairTickLimit = 3;
    tollis::context().limits.downloadStallMs = 600000;
    preinstall({"D3Dcompiler_47.dll", "D3DX9_43.dll"}, "14.27.29016.0");
    useMode("trickle");
    check();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        form().repairingBtn->click();
        ASSERT_TRUE(waitForResult("修复失败了，请再试试~"));
        // What the service saw of this repair: one download, whose connection the
        // failed repair closed before a retry could start another.
        QStringList seen;
        while (auto line = services_->next(10000)) {
            seen << (line->contains("event") ? line->value("event").toString() : line->value("method").toString()) +
                        " " + line->value("file").toString();
            if (line->contains("event"))
                break;
        }
        EXPECT_EQ(seen, (QStringList{"GET xinput1_3.7z", "closed xinput1_3.7z"}));
        EXPECT_EQ(page_->items().value(4).failCount, 0) << "an ended download is no failed try";
        EXPECT_FALSE(QFileInfo::exists(page_->downloadFolder() + "/xinput1_3.7z"));
    }
}

TEST_F(RepairPage, ARetryWhileAnInstallStillRunsWaitsForItsEnd) {
    // The runtime's installer is held until the test opens its gate: the first repair
    // reaches its tick limit while the install runs.
    tollis::context().limits.repairTickLimit = 3;
    InstallGate gate;
    preinstall({"D3Dcompiler_47.dll", "D3DX9_43.dll", "xinput1_3.dll"}, QString());
    check();
    ASSERT_EQ(page_->items().keys(), QList<int>{1});

    form().repairingBtn->click();
    ASSERT_TRUE(waitForResult("修复失败了，请再试试~"));
    ASSERT_TRUE(page_->items().value(1).downloaded);
    ASSERT_FALSE(page_->items().value(1).installDone) << "the install still runs";

    // The retry has nothing to fetch: the running install is its progress.
    form().repairingBtn->click();
    EXPECT_EQ(form().repairingBtn->text(), "修复中...");
    ASSERT_TRUE(gate.open());
    ASSERT_TRUE(waitForResult("修复完成，启动客户顿试试吧~")) << result().toStdString();
    EXPECT_TRUE(form().libSuccessLabel->isVisible());
    EXPECT_TRUE(tollis::CheckIsInstalledService::installed(tollis::context(), 1));
    EXPECT_EQ(downloadsSeen(), QStringList{"vc_redist.x86.exe.7z"}) << "fetched once";
}

TEST_F(RepairPage, ARetryDuringASlowInstallFetchesTheNextComponentOnceAfterThatInstall) {
    // Each download lasts some 2.5 s and the runtime's install is held: the first
    // repair reaches its tick limit while that install runs.
    tollis::context().limits.repairTickLimit = 5;
    InstallGate gate;
    preinstall({"D3Dcompiler_47.dll", "D3DX9_43.dll"}, QString());
    useMode("slow");
    check();
    ASSERT_EQ(page_->items().keys(), (QList<int>{1, 4}));

    form().repairingBtn->click();
    ASSERT_TRUE(waitForResult("修复失败了，请再试试~"));
    ASSERT_TRUE(page_->items().value(1).downloaded);
    ASSERT_FALSE(page_->items().value(1).installDone) << "the install still runs";
    EXPECT_EQ(downloadsSeen(), QStringList{"vc_redist.x86.exe.7z"});

    // The install ends while the retry runs: the next component is fetched after it,
    // once, and not beside it into the same file.
    tollis::context().limits.repairTickLimit = 300;
    form().repairingBtn->click();
    ASSERT_TRUE(gate.open());
    ASSERT_TRUE(waitForResult("修复完成，启动客户顿试试吧~")) << result().toStdString();
    EXPECT_EQ(downloadsSeen(), QStringList{"xinput1_3.7z"}) << "fetched once";
    EXPECT_EQ(readAll(setup_.systemFolder() + "/xinput1_3.dll"), ComponentSetup::dllContent("xinput1_3.dll"));
    EXPECT_EQ(page_->items().value(4).failCount, 0);
}

TEST_F(RepairPage, AComponentGivenUpFailsTheRepairOnlyOnceTheOthersAreDone) {
    // The host lacks one archive; the other comes slowly.
    preinstall({"D3Dcompiler_47.dll"}, "14.27.29016.0");
    ASSERT_TRUE(QFile::remove(setup_.archiveRoot + "/D3DX9_43.7z"));
    useMode("slow");
    check();
    ASSERT_EQ(page_->items().keys(), (QList<int>{3, 4}));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        form().repairingBtn->click();
        ASSERT_TRUE(waitForResult("修复失败了，请再试试~"));
        EXPECT_EQ(downloadsSeen(), QStringList{"D3DX9_43.7z"});
        EXPECT_EQ(page_->items().value(3).failCount, attempt);
    }

    // The given-up archive is not asked for again; the other one is fetched and
    // installed before the repair shows its failure.
    form().repairingBtn->click();
    ASSERT_TRUE(waitForResult("修复失败了，请再试试~"));
    EXPECT_TRUE(page_->items().value(4).installDone && page_->items().value(4).installed);
    EXPECT_EQ(readAll(setup_.systemFolder() + "/xinput1_3.dll"), ComponentSetup::dllContent("xinput1_3.dll"));
    QStringList seen;
    while (auto line = services_->next(1500))
        seen << (line->contains("event") ? line->value("event").toString() : line->value("method").toString()) + " " +
                    line->value("file").toString();
    EXPECT_EQ(seen, QStringList{"GET xinput1_3.7z"}) << "one whole download, not ended behind the failed view";
    EXPECT_FALSE(form().restartGameClientBtn->isVisible());
}

TEST_F(RepairPage, WithConsentAFailedRepairUploadsItsLogs) {
    configureUploadUrl(setup_.programFolder, services_->url("/reply/ok/api/v2/cloud/debug/log/error_log"));
    ASSERT_TRUE(writeFile(tollis::logFolder() + "Tollis_today.log", "a line\n"));
    preinstall({"D3Dcompiler_47.dll", "D3DX9_43.dll"}, "14.27.29016.0");
    useMode("missing");
    form().agreeCheckBox->setChecked(true);
    check();
    form().repairingBtn->click();
    ASSERT_TRUE(waitForResult("修复失败了，请再试试~"));
    const auto upload = nextOf(*services_, "POST");
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(upload->value("description").toString(), "修复失败");
    EXPECT_TRUE(upload->value("signature_ok").toBool());
    EXPECT_EQ(partNames(*upload), (QStringList{"error_content", "sign_key", "uid", "error_log_file"}));
    EXPECT_EQ(archiveEntries(part(*upload, "error_log_file").value("saved").toString()),
              QStringList{"Tollis_today.log"});
}

TEST_F(RepairPage, RestartAsksTheClientToQuitEndsOnlyItsOwnCopyAndStartsItAgain) {
    testsupport::TempDir record, elsewhere;
    setenv("NIMBO_RECORD_DIR", record.path().c_str(), 1);
    ASSERT_TRUE(QFile::copy(STANDIN_MAIN_CLIENT, setup_.programFolder + "/Quillon5g"));
    ASSERT_TRUE(QFile::copy(STANDIN_MAIN_CLIENT, qs(elsewhere.path()) + "/Quillon5g"));
    auto startClient = [&](const QString& folder, const char* mode) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("STANDIN_MAIN_MODE", mode);
        process->setProcessEnvironment(env);
        process->start(folder + "/Quillon5g", QStringList{});
        return process;
    };
    auto listening = startClient(setup_.programFolder, "listen");
    ASSERT_TRUE(waitUntilWithEvents([&] { return QFileInfo::exists(qs(record.path()) + "/Quillon5g.listening"); }));
    auto deaf = startClient(setup_.programFolder, "ignore");
    auto bystander = startClient(qs(elsewhere.path()), "ignore");
    ASSERT_TRUE(deaf->waitForStarted() && bystander->waitForStarted());

    QSignalSpy closing(page_.get(), &RepairDialog::windowCloseSignal);
    form().restartGameClientBtn->click();
    EXPECT_EQ(closing.count(), 1);
    EXPECT_EQ(readAll(qs(record.path()) + "/Quillon5g.quit"), "quit");
    ASSERT_TRUE(waitUntilWithEvents([&] { return listening->state() == QProcess::NotRunning; }));
    EXPECT_EQ(listening->exitStatus(), QProcess::NormalExit) << "it ended by itself on the request";
    ASSERT_TRUE(waitUntilWithEvents([&] { return deaf->state() == QProcess::NotRunning; }));
    EXPECT_EQ(deaf->exitStatus(), QProcess::CrashExit) << "the copy that ignored the request was ended";
    EXPECT_EQ(bystander->state(), QProcess::Running) << "a program of that name elsewhere is left alone";
    EXPECT_TRUE(waitUntilWithEvents([&] { return QFileInfo::exists(qs(record.path()) + "/Quillon5g.args"); }));
    EXPECT_EQ(readAll(qs(record.path()) + "/Quillon5g.args"), "1\n\n") << "started again with one empty argument";
    unsetenv("NIMBO_RECORD_DIR");
    bystander->kill();
    bystander->waitForFinished();
}

} // namespace
