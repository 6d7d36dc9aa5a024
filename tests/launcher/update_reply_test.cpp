/*
 * Checks the update reply reader and its neighbours with table-driven cases. The tables cover
 * checkReply's codes, messages and data for both envelope styles, onCheckVersionReply's results
 * and log lines, and readUpdateOffer's fields. Further tables cover version digits and ordering,
 * download limits read from a written configuration, and the escaping of version and token in the
 * check-version URL and header. Each row runs under SCOPED_TRACE with its name, so a failure names
 * its case.
 */
#include "update_api.h"
#include "update_reply.h"
#include "update_settings.h"
#include "update_fixtures.h"

#include "../qt_shared/message_capture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

struct EnvelopeCase {
    const char* name;
    // Passed straight to checkReply: rows with ext use 0, rows with success and error_msg use 1,
    // and 7 stands for any other value.
    int style;
    const char* reply;
    // The expected return: the reply's own code when the envelope is complete, otherwise a
    // negative value the reader makes (-2 to -7 in these rows).
    int code;
    const char* message; // null: not checked
    // Whether data must come back as a JSON object; only the success-with-ext row expects one.
    bool hasData;
};

} // namespace

// The rows show that a complete envelope returns its own code even when text is fail with code 0,
// that a numeric text becomes the message, and that style 0 gives -7 only for success without ext.
TEST(UpdateReply, EnvelopeCodesAndMessages) {
    const EnvelopeCase cases[] = {
        {"success with ext", 0, R"({"code":0,"text":"success","ext":{"upgrade_status":1}})", 0, "", true},
        {"not json", 0, "<html>oops</html>", -2, nullptr, false},
        {"empty", 0, "", -2, nullptr, false},
        {"array", 0, "[1,2]", -3, "json is not object", false},
        {"no code", 0, R"({"text":"success","ext":{}})", -5, "data format wrong", false},
        {"no text", 0, R"({"code":0,"ext":{}})", -6, "data format wrong", false},
        {"fail with its code", 0, R"({"code":1001,"text":"fail","ext":{}})", 1001, "fail", false},
        {"fail with code 0", 0, R"({"code":0,"text":"fail"})", 0, "fail", false},
        {"success without ext", 0, R"({"code":0,"text":"success"})", -7, "Not found data.", false},
        {"numeric text", 0, R"({"code":3,"text":5,"ext":{}})", 3, "5", false},
        {"style 1 success", 1, R"({"code":0,"success":true,"error_msg":""})", 0, "", false},
        {"style 1 refused", 1, R"({"code":42,"success":false,"error_msg":"denied"})", 42, "denied", false},
        {"style 1 no success", 1, R"({"code":0,"error_msg":""})", -6, "data format wrong", false},
        {"style 1 no error_msg", 1, R"({"code":0,"success":true})", -7, "data format wrong", false},
        {"other style", 7, R"({"anything":1})", 0, "", false},
    };
    for (const EnvelopeCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString message;
        QJsonValue data;
        EXPECT_EQ(nimbo::checkReply(QByteArray(c.reply), c.style, &message, &data), c.code);
        // Null-message rows are the unparsable inputs, whose text the table does not fix.
        if (c.message) {
            EXPECT_EQ(message, QString::fromUtf8(c.message));
        } else {
            EXPECT_FALSE(message.isEmpty()) << "the parser's own error text";
        }
        // Comparing isObject with hasData also catches data being filled in on a failed read.
        EXPECT_EQ(data.isObject(), c.hasData);
    }
}

// Each reply goes through the same three calls in order, the result feeding readUpdateOffer. The
// rows expect 54 for any nonzero upgrade_status, 52 for status 0, a fail text or a non-object ext,
// and 51 for an error code or a missing ext.
TEST(UpdateReply, CheckVersionResults) {
    // Gathers log output for the two checks after the loop.
    MessageCapture log;
    struct Case {
        const char* name;
        const char* reply;
        int result;
        const char* url;
        int areaId;
        const char* alert;
    } cases[] = {
        {"no upgrade", R"({"code":0,"text":"success","ext":{"upgrade_status":0}})", 52, "", 0, ""},
        {"upgrade",
         R"({"code":0,"text":"success","ext":{"upgrade_status":1,"download_url":"https://h/p.exe","area_id":7,"upgrade_alert":"新版本"}})",
         54, "https://h/p.exe", 7, "新版本"},
        {"upgrade without url", R"({"code":0,"text":"success","ext":{"upgrade_status":2}})", 54, "", 0, ""},
        {"error code", R"({"code":1001,"text":"fail","ext":{"upgrade_status":1}})", 51, "", 0, ""},
        {"fail with code 0 reads as no upgrade", R"({"code":0,"text":"fail"})", 52, "", 0, ""},
        {"no ext", R"({"code":0,"text":"success"})", 51, "", 0, ""},
        {"ext not an object", R"({"code":0,"text":"success","ext":3})", 52, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString message;
        QJsonValue data;
        const int code = nimbo::checkReply(QByteArray(c.reply), nimbo::kReplyStyleExt, &message, &data);
        const nimbo::CheckVersionResult r = nimbo::onCheckVersionReply(code, message, data);
        EXPECT_EQ(r.result, c.result);
        const nimbo::UpdateOffer offer = nimbo::readUpdateOffer(r.result, r.replyText);
        EXPECT_EQ(offer.downloadUrl, QString::fromUtf8(c.url));
        EXPECT_EQ(offer.areaId, c.areaId);
        EXPECT_EQ(offer.upgradeAlert, QString::fromUtf8(c.alert));
    }
    // The two failing rows must log getUpdateInfo followed by the code and message that checkReply
    // gave them.
    EXPECT_TRUE(log.all().contains("getUpdateInfo: 1001 fail")) << log.all().toStdString();
    EXPECT_TRUE(log.all().contains("getUpdateInfo: -7 Not found data."));
}

// replyText is ext written out as indented JSON, so parsing it back must give the same object, and
// a nested key starts a line with four spaces.
TEST(UpdateReply, ReplyTextIsTheExtObjectAsIndentedJson) {
    const QJsonObject ext{{"upgrade_status", 1}, {"download_url", "https://x/y"}};
    // Called directly with code 0 and an empty message, without going through checkReply.
    const nimbo::CheckVersionResult r = nimbo::onCheckVersionReply(0, QString(), ext);
    EXPECT_EQ(r.result, 54);
    EXPECT_EQ(QJsonDocument::fromJson(r.replyText.toUtf8()).object(), ext);
    EXPECT_TRUE(r.replyText.contains("\n    \"download_url\"")) << "indented";
}

// versionDigits drops the dots, and an empty or all-dot version falls back to 12705.
// compareVersions compares parts as numbers: 10 beats 9, 5 equals 05, a missing fourth part ranks
// below 01, and x.y ranks equal to 0.0.
TEST(UpdateSettingsTest, VersionDigitsAndComparison) {
    const struct {
        const char* version;
        const char* digits;
    } digits[] = {{"1.2.7.05", "12705"}, {"1.2.8.01", "12801"}, {"", "12705"}, {"...", "12705"}, {"2.0", "20"}};
    for (const auto& c : digits)
        EXPECT_EQ(nimbo::versionDigits(c.version), QString(c.digits)) << c.version;

    const struct {
        const char* a;
        const char* b;
        int order;
    } order[] = {{"1.2.8.01", "1.2.7.05", 1},
                 {"1.2.7.05", "1.2.7.05", 0},
                 {"1.2.7.5", "1.2.7.05", 0},
                 {"1.2.10.0", "1.2.9.9", 1},
                 {"1.2.7", "1.2.7.01", -1},
                 {"0.9", "1.2.7.05", -1},
                 {"x.y", "0.0", 0}};
    for (const auto& c : order)
        EXPECT_EQ(nimbo::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

// Whole positive numbers are taken, spaces around them allowed: seconds are multiplied by 1000 and
// megabytes shifted left by 20. Zero, negatives, fractions, words, empty values and the
// eleven-digit values all fall back to the defaults, and the stall time is never configured, so it
// must stay at its default.
TEST(UpdateSettingsTest, DownloadLimitsFromTheConfiguration) {
    const nimbo::DownloadLimits defaults;
    const struct {
        const char* deadline;
        const char* megabytes;
        int deadlineMs;
        qint64 maxBytes;
    } cases[] = {
        {"60", "10", 60000, qint64(10) << 20},
        {" 5 ", "1", 5000, qint64(1) << 20},
        {"0", "-3", defaults.deadlineMs, defaults.maxBytes},
        {"soon", "1.5", defaults.deadlineMs, defaults.maxBytes},
        {"", "", defaults.deadlineMs, defaults.maxBytes},
        {"99999999999", "99999999999", defaults.deadlineMs, defaults.maxBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deadline);
        // A new folder per row, so keys from one row cannot reach the next.
        testsupport::TempDir dir;
        const QString folder = QString::fromStdString(dir.path().string());
        updatetest::writeConfig(
            folder, {{"Update/DownloadDeadlineSeconds", c.deadline}, {"Update/DownloadMaxMegabytes", c.megabytes}});
        const nimbo::UpdateSettings s = nimbo::readUpdateSettings(folder);
        EXPECT_EQ(s.download.deadlineMs, c.deadlineMs);
        EXPECT_EQ(s.download.maxBytes, c.maxBytes);
        EXPECT_EQ(s.download.stallMs, defaults.stallMs);
    }
    EXPECT_EQ(defaults.deadlineMs, 180 * 1000);
    EXPECT_EQ(defaults.maxBytes, qint64(2048) << 20);
}

// The version goes into vc both in the query and in the param header, beside the fixed client_id
// and os values; an empty token still yields access_token= with nothing after it.
TEST(UpdateRequest, QueryAndHeaderCarryTheVersionAndToken) {
    const QUrl url(UpdateApi::checkVersionUrl("https://svc.test/api/v2/cloud/pc/hall/check_version", "12801"));
    EXPECT_EQ(url.toString(QUrl::FullyEncoded),
              "https://svc.test/api/v2/cloud/pc/hall/check_version?client_id=8888110&os=3&vc=12801");
    const auto headers = UpdateApi::checkVersionHeaders("tok123", "12801");
    EXPECT_EQ(headers.value("param"), "access_token=tok123&client_id=8888110&vc=12801");
    EXPECT_EQ(UpdateApi::checkVersionHeaders("", "12705").value("param"), "access_token=&client_id=8888110&vc=12705");
}

TEST(UpdateRequest, OddValuesStayInsideTheirOwnParameter) {
    // A version or token holding delimiters or a line break must not add a
    // parameter to the query or the header, nor a line to the request.
    const QUrl url(UpdateApi::checkVersionUrl("https://svc.test/check?keep=1", "1&os=9#x"));
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("keep"), "1");
    EXPECT_EQ(query.allQueryItemValues("os"), QStringList{"3"});
    // Decoding gives back the version exactly as passed, which shows it was percent-encoded rather
    // than split.
    EXPECT_EQ(query.queryItemValue("vc", QUrl::FullyDecoded), "1&os=9#x");
    EXPECT_TRUE(url.fragment().isEmpty());

    // The token tries to end its own parameter and start a header line; the expected prefix shows
    // &, =, CR, LF, colon and space all percent-encoded.
    const QString header = UpdateApi::checkVersionHeaders("a&client_id=1\r\nX-Evil: 1", "12705").value("param");
    EXPECT_FALSE(header.contains('\r'));
    EXPECT_FALSE(header.contains('\n'));
    EXPECT_EQ(header.count("client_id="), 1);
    EXPECT_TRUE(header.startsWith("access_token=a%26client_id%3D1%0D%0AX-Evil%3A%201&"));
}
