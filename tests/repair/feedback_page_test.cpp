// The feedback page against the stand-in upload service, with logs and dumps packed by
// the real 7-Zip.
#include "feedback_dialog.h"
#include "page_setup.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace repairtest;

namespace {

// The access token is kToken percent-encoded, its space as %20, '&' as %26, '=' as %3D and '/' as
// %2F, so the token's own '&' and '=' cannot split it into further parameters.
const QString kUploadQuery =
    QStringLiteral("access_token=tok%20en%26vc%3D1%2Fx&client_id=8888110&vc=12705&imsi=&terminal_id=3");

class FeedbackPage : public ::testing::Test {
protected:
    void SetUp() override {
        tollis::RepairContext& ctx = tollis::context();
        // Resetting the shared context first keeps an earlier test's settings and limits out of
        // this one.
        ctx = tollis::RepairContext();
        ctx.programFolder = qs(programDir_.path());
        // The settings must be read before the service starts, because the signing salt passed to
        // the service comes from them.
        ctx.settings = tollis::readRepairSettings(ctx.programFolder);
        // No progress for this long on a loaded machine is not a stalled upload.
        ctx.limits.uploadStallMs = testsupport::scaledBoundMs(std::chrono::milliseconds(1500));
        // The page's requests carry these values: the token in the query and kUserId in the "uid"
        // part.
        storeLoginValues();
        // The service saves uploaded files under saveDir_ (the parts' "saved" paths) and uses the
        // salt to check each request's signature ("signature_ok").
        services_ = std::make_unique<Services>(std::vector<std::string>{"--save", saveDir_.path().string(), "--salt",
                                                                        ctx.settings.signingSalt.toStdString()});
        useReply("ok");
        page_ = std::make_unique<AbnormityFeedbackDialog>();
        page_->show();
    }
    void TearDown() override { page_.reset(); }
    // The URL is written to the program folder's configuration, and ReplyKindsShowTheirTips
    // changes it between submissions, so each submission takes the URL set just before it.
    void useReply(const QString& kind) {
        configureUploadUrl(tollis::context().programFolder,
                           services_->url("/reply/" + kind + "/api/v2/cloud/debug/log/error_log"));
    }
    // Returns right after the click while the upload still runs, so callers wait for the request,
    // the toast or the re-enabled button.
    void submit(const QString& text, bool consent) {
        page_->descriptionTextEdit()->setPlainText(text);
        page_->agreeCheckBox()->setChecked(consent);
        page_->feedbackBtn()->click();
    }

    testsupport::TempDir programDir_;
    testsupport::TempDir saveDir_;
    std::unique_ptr<Services> services_;
    std::unique_ptr<AbnormityFeedbackDialog> page_;
};

TEST_F(FeedbackPage, ConsentBoxStartsTickedAndCounterEmpty) {
    EXPECT_TRUE(page_->agreeCheckBox()->isChecked());
    // The counter reads characters against the 500 limit, and 520x340 is the page's unscaled size.
    EXPECT_EQ(page_->codeNumLabel()->text(), "0/500");
    EXPECT_EQ(page_->size(), QSize(520, 340));
}

TEST_F(FeedbackPage, WithoutConsentOnlyTheSignedTextGoes) {
    // The text mixes non-ASCII characters with '&', '=' and '%', which must arrive as typed in the
    // description.
    const QString text = QStringLiteral("画面卡顿 a&b=c 100%");
    submit(text, false);
    // Checked right after the click, before any reply, so this is the state during the upload.
    EXPECT_FALSE(page_->feedbackBtn()->isEnabled()) << "no second submission while one runs";
    const auto request = nextOf(*services_, "POST");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->value("query").toString(), kUploadQuery);
    EXPECT_EQ(request->value("path").toString(), "/reply/ok/api/v2/cloud/debug/log/error_log");
    EXPECT_TRUE(request->value("content_type").toString().startsWith("multipart/form-data"));
    EXPECT_EQ(partNames(*request), (QStringList{"error_content", "sign_key", "uid"}));
    EXPECT_EQ(request->value("description").toString(), "描述：" + text);
    EXPECT_TRUE(request->value("signature_ok").toBool());
    EXPECT_EQ(part(*request, "uid").value("text").toString(), kUserId);
    EXPECT_EQ(part(*request, "error_content").value("disposition").toString(), "form-data; name=\"error_content\"");
    EXPECT_TRUE(toastShows("反馈成功啦！正在为您排查问题"));
    EXPECT_TRUE(ToastTipWidget::current()->successIconShown());
    EXPECT_TRUE(page_->feedbackBtn()->isEnabled());
}

// Only logs and dumps that belong to the client and are recent are packed: today's log, not the
// one aged 3 days, and the dump of this client with no age, not the one aged 2 days or another
// program's dump.
TEST_F(FeedbackPage, WithConsentTheFirstSubmissionPacksLogsAndTheClientsRecentDumps) {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    ASSERT_TRUE(writeFile(tollis::logFolder() + "Quillon5g_today.log", "today's lines\n"));
    ASSERT_TRUE(writeFile(tollis::logFolder() + "launcher_old.log", "old lines\n"));
    ASSERT_TRUE(setFileAge(tollis::logFolder() + "launcher_old.log", 3));
    ASSERT_TRUE(writeFile(config + "/CrashDumps/Quillon5g.exe.1234.dmp", "recent dump"));
    ASSERT_TRUE(writeFile(config + "/CrashDumps/Quillon5g.exe.77.dmp", "old dump"));
    ASSERT_TRUE(setFileAge(config + "/CrashDumps/Quillon5g.exe.77.dmp", 2));
    ASSERT_TRUE(writeFile(config + "/CrashDumps/Other.exe.5.dmp", "someone else's dump"));

    submit(QStringLiteral("闪退"), true);
    EXPECT_TRUE(toastShows("正在分析并上传客户端异常数据"));
    EXPECT_TRUE(ToastTipWidget::current()->uploadIconShown());
    const auto request = nextOf(*services_, "POST");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(partNames(*request),
              (QStringList{"error_content", "sign_key", "uid", "error_dump_file", "error_log_file"}));
    EXPECT_TRUE(request->value("signature_ok").toBool());
    // Each archive is named by 32 lowercase hex digits followed by ".7z".
    const QRegularExpression archiveName(QStringLiteral("^[0-9a-f]{32}\\.7z$"));
    for (const char* name : {"error_dump_file", "error_log_file"}) {
        const QJsonObject file = part(*request, name);
        EXPECT_TRUE(archiveName.match(file.value("filename").toString()).hasMatch()) << name;
        EXPECT_EQ(file.value("content_type").toString(), "application/x-7z-compressed");
        EXPECT_TRUE(file.value("disposition").toString().endsWith("\";")) << name;
    }
    EXPECT_EQ(archiveEntries(part(*request, "error_dump_file").value("saved").toString()),
              QStringList{"Quillon5g.exe.1234.dmp"});
    EXPECT_EQ(archiveEntries(part(*request, "error_log_file").value("saved").toString()),
              QStringList{"Quillon5g_today.log"});
    EXPECT_FALSE(QFileInfo::exists(tollis::logFolder() + "launcher_old.log")) << "logs two days old are removed";
    // The button stays disabled while an upload runs, so the next submission waits for it to be
    // enabled again.
    ASSERT_TRUE(waitUntilWithEvents([&] { return page_->feedbackBtn()->isEnabled(); }));

    // Later consented submissions send the same archives; one without consent sends none.
    submit(QStringLiteral("again"), true);
    const auto again = nextOf(*services_, "POST");
    ASSERT_TRUE(again.has_value());
    // The same file name means the second consented submission reuses the archives made by the
    // first.
    EXPECT_EQ(part(*again, "error_log_file").value("filename"), part(*request, "error_log_file").value("filename"));
    ASSERT_TRUE(waitUntilWithEvents([&] { return page_->feedbackBtn()->isEnabled(); }));
    submit(QStringLiteral("no consent now"), false);
    const auto declined = nextOf(*services_, "POST");
    ASSERT_TRUE(declined.has_value());
    EXPECT_EQ(partNames(*declined), (QStringList{"error_content", "sign_key", "uid"}));
}

struct TipCase {
    const char* reply;
    const char* tip;
    bool successIcon;
};

// With "other" the tip text matches "ok" but no success icon shows; malformed, silent and
// oversized replies all give the server-error tip, and a 500 status gives the network tip.
TEST_F(FeedbackPage, ReplyKindsShowTheirTips) {
    const TipCase cases[] = {
        {"ok", "反馈成功啦！正在为您排查问题", true},
        {"other", "反馈成功啦！正在为您排查问题", false}, // code 7 keeps the last tip
        {"refused", "账号异常，请重新登录后反馈", false},
        {"failed", "服务端开小差了，请重新提交反馈", false},
        {"notjson", "服务端开小差了，请重新提交反馈", false},
        {"stringcode", "服务端开小差了，请重新提交反馈", false},
        {"silent", "服务端开小差了，请重新提交反馈", false},
        {"flood", "服务端开小差了，请重新提交反馈", false}, // a reply past the ceiling
        {"status500", "网络连接失败，请检查网络后重试", false},
    };
    for (const TipCase& c : cases) {
        SCOPED_TRACE(c.reply);
        useReply(c.reply);
        ASSERT_TRUE(waitUntilWithEvents([&] { return page_->feedbackBtn()->isEnabled(); }));
        // The last notice is gone before the next one is awaited.
        ASSERT_TRUE(
            waitUntilWithEvents([] { return !ToastTipWidget::current() || !ToastTipWidget::current()->isVisible(); }));
        submit(QStringLiteral("tip"), false);
        ASSERT_TRUE(nextOf(*services_, "POST").has_value());
        EXPECT_TRUE(toastShows(QString::fromUtf8(c.tip)));
        EXPECT_EQ(ToastTipWidget::current()->successIconShown(), c.successIcon);
        EXPECT_EQ(ToastTipWidget::current()->errorIconShown(), !c.successIcon);
    }
    // Nobody listening at all.
    configureUploadUrl(tollis::context().programFolder, "http://127.0.0.1:1/api");
    ASSERT_TRUE(waitUntilWithEvents([&] { return page_->feedbackBtn()->isEnabled(); }));
    submit(QStringLiteral("tip"), false);
    EXPECT_TRUE(toastShows("网络连接失败，请检查网络后重试"));
}

TEST_F(FeedbackPage, SubmitStaysDisabledUntilTheSlowReplyArrives) {
    // The "slow1500" reply keeps the request open, so the button can be checked while the upload
    // runs; toastShows then waits for the reply.
    useReply("slow1500");
    submit(QStringLiteral("slow"), false);
    ASSERT_TRUE(nextOf(*services_, "POST").has_value());
    EXPECT_FALSE(page_->feedbackBtn()->isEnabled());
    EXPECT_TRUE(toastShows("反馈成功啦！正在为您排查问题"));
    EXPECT_TRUE(page_->feedbackBtn()->isEnabled());
}

TEST_F(FeedbackPage, StoppingTheWorkersEndsARunningUpload) {
    // A ten-minute stall limit means only stopWorkers can end the silent upload within the test.
    tollis::context().limits.uploadStallMs = 600000;
    useReply("silent");
    submit(QStringLiteral("never answered"), false);
    ASSERT_TRUE(nextOf(*services_, "POST").has_value());
    page_->stopWorkers(); // returns once the upload's thread has ended
    // Leaves time for any late result to show, so a missing toast proves that none came.
    QTest::qWait(500);
    auto toast = ToastTipWidget::current();
    EXPECT_FALSE(toast && toast->isVisible()) << "a stopped page shows no result";
}

struct LimitCase {
    const char* name;
    int before; // characters in the box
    int cursor; // where the new text goes
    QString inserted;
    QString expected; // the box afterwards (built from the same pieces)
    int expectedCursor;
};

QString letters(int n, char c = 'a') { return QString(n, QLatin1Char(c)); }

// Text past 500 characters is dropped from the end of the insertion, and the cursor lands after
// what was kept. For example, 30 pasted at the start of 490 keeps the first 10 and leaves the
// cursor at 10; one typed at 100 in a full box is dropped and the cursor stays at 100.
TEST_F(FeedbackPage, TextIsCutToFiveHundredBeforeTheCursor) {
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    const LimitCase cases[] = {
        {"paste 520 into empty", 0, 0, letters(500, 'p') + letters(20, 'q'), letters(500, 'p'), 500},
        {"type at end of full", 500, 500, "x", letters(500), 500},
        {"type in middle of full", 500, 100, "x", letters(500), 100},
        {"paste 30 at start of 490", 490, 0, letters(10, 'p') + letters(20, 'q'), letters(10, 'p') + letters(490), 10},
        {"pair never split", 499, 499, smile, letters(499), 499},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTextEdit* box = page_->descriptionTextEdit();
        box->setPlainText(letters(c.before));
        QTextCursor cursor = box->textCursor();
        cursor.setPosition(c.cursor);
        box->setTextCursor(cursor);
        box->textCursor().insertText(c.inserted);
        EXPECT_EQ(box->toPlainText(), c.expected);
        EXPECT_EQ(box->textCursor().position(), c.expectedCursor);
        // The counter counts UTF-16 units of what was kept, e.g. 500 or 499.
        EXPECT_EQ(page_->codeNumLabel()->text(), QString::number(c.expected.size()) + "/500");
    }
}

} // namespace
