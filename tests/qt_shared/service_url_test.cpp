/*
 * Checks how service addresses and deployment settings are found for an install folder. Without
 * Config/QuillonConfig.ini, serviceUrl answers from a built-in table whose hosts end in .invalid
 * and ignores the caller's default. Once the file exists it is the only source, and a key missing
 * from it falls back to that default. A hand-written file pins how raw INI text is read: values
 * are kept whole with commas and semicolons, surrounding quotes are dropped, and the last repeated
 * key wins. TlsTrust checks that an extra CA file is recorded only when it holds a certificate.
 */
#include "deployment_settings.h"
#include "service_url.h"
#include "tls_trust.h"

#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QUrl>

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

namespace {

class ServiceUrl : public ::testing::Test {
protected:
    void SetUp() override { folder_ = QString::fromStdString(dir_.path().string()); }
    // The file is created empty first so it exists even for an empty map. QSettings writes the
    // values out when it is destroyed at the end of the function.
    void writeConfig(const QMap<QString, QString>& values) {
        QDir().mkpath(folder_ + "/Config");
        QFile file(folder_ + "/Config/QuillonConfig.ini");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        QSettings settings(folder_ + "/Config/QuillonConfig.ini", QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }
    testsupport::TempDir dir_;
    QString folder_;
};

} // namespace

TEST_F(ServiceUrl, BuiltInTableWithoutAConfigurationFile) {
    const struct {
        const char* key;
        const char* path; // null: empty value
    } cases[] = {
        {"Login/Check_Update", "/api/v2/cloud/pc/hall/check_version"},
        {"Login/LoginSer_CheckPhone", "/api/v1/user/valid/phone/format.json"},
        {"Login/SignOut", "/oauth/logout"},
        {"Game/Do_SearchGame", "/api/v2/cloud/pc/search/suggest/key_word/%1/current_page/0/rows_of_page/10"},
        {"Login/GetIconVerCodeKey", "/api/v1/user/captcha/key/get.json"},
        {"Game/nimboNode", nullptr},
        {"Login/MD5Key", nullptr}, // the signing key is never built in
        {"Login/NoSuchKey", nullptr},
        {"login/check_update", nullptr}, // keys are case-sensitive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A non-empty default is passed on purpose, to show that the table lookup never returns
        // it.
        const QString value = nimbo::serviceUrl(folder_, c.key, "https://default.test/x");
        if (!c.path) {
            EXPECT_TRUE(value.isEmpty()) << "the default is not used without a file";
            continue;
        }
        EXPECT_TRUE(value.startsWith("https://")) << value.toStdString();
        EXPECT_TRUE(value.endsWith(c.path)) << value.toStdString();
        // The built-in hosts lie under a name reserved never to resolve.
        EXPECT_TRUE(QUrl(value).host().endsWith(".invalid")) << value.toStdString();
    }
    // builtInServiceUrl reads the same table directly, without a folder.
    EXPECT_TRUE(nimbo::builtInServiceUrl("Game/nimbo").startsWith("https://"));
    // readConfigValue gives empty text, not its "d" default, when there is no file.
    EXPECT_TRUE(nimbo::readConfigValue(folder_, "Login/Check_Update", "d").isEmpty()) << "no file: empty text";
}

TEST_F(ServiceUrl, ConfigurationFileIsTheOnlySourceWhenPresent) {
    writeConfig({{"Login/Feed_Back", "https://127.0.0.1:9/feedback"}});
    EXPECT_EQ(nimbo::serviceUrl(folder_, "Login/Feed_Back", ""), "https://127.0.0.1:9/feedback");
    // Check_Update is absent from the file: with an empty default the answer is empty, and with a
    // given default it is that default.
    EXPECT_TRUE(nimbo::serviceUrl(folder_, "Login/Check_Update", "").isEmpty()) << "the table is not consulted";
    EXPECT_EQ(nimbo::serviceUrl(folder_, "Login/Check_Update", "https://d.test/"), "https://d.test/");
    // A key missing from an existing file gives the caller's fallback.
    EXPECT_EQ(nimbo::readConfigValue(folder_, "FeedbackUploadFiles/fileUploadRul", "fallback"), "fallback");
    EXPECT_EQ(nimbo::configFilePath(folder_), folder_ + "/Config/QuillonConfig.ini");
}

TEST_F(ServiceUrl, ValuesAreReadWholeWithTheirCommasAndSemicolons) {
    // As an operator writes the file by hand: no quotes around anything.
    QDir().mkpath(folder_ + "/Config");
    QFile file(folder_ + "/Config/QuillonConfig.ini");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("; a comment line\n"
               "TopLevel=a,b\n"
               "[Login]\n"
               "Check_Update = https://127.0.0.1:9/check?list=a,b;c \n"
               "Feed_Back=\"https://127.0.0.1:9/quoted,kept\"\n"
               "Empty=\n"
               "# another comment\n"
               "[Security]\n"
               "StoredValueMask=0x2C\n"
               "[FeedbackUploadFiles]\n"
               "signingSalt=ab,c;d e\n"
               "signingSalt=ab,c;d f\n");
    file.close();
    const QString path = folder_ + "/Config/QuillonConfig.ini";
    // The optional separates a key that is present but empty (Login/Empty gives an empty QString)
    // from one that is absent (nullopt).
    const struct {
        const char* key;
        std::optional<QString> value;
    } cases[] = {
        {"Login/Check_Update", QStringLiteral("https://127.0.0.1:9/check?list=a,b;c")},
        {"Login/Feed_Back", QStringLiteral("https://127.0.0.1:9/quoted,kept")},
        {"Login/Empty", QString()},
        {"TopLevel", QStringLiteral("a,b")},
        {"FeedbackUploadFiles/signingSalt", QStringLiteral("ab,c;d f")}, // the last of a repeated key
        {"Login/Missing", std::nullopt},
        {"Check_Update", std::nullopt}, // a key belongs to its group
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(nimbo::readDeploymentValue(path, c.key), c.value);
    }
    // serviceUrl returns the same whole value that readDeploymentValue found, query text included.
    EXPECT_EQ(nimbo::serviceUrl(folder_, "Login/Check_Update", ""), "https://127.0.0.1:9/check?list=a,b;c");
    EXPECT_EQ(nimbo::readConfigValue(folder_, "Login/Missing", "d"), "d");
    // The hex text 0x2C is read as the number 44.
    EXPECT_EQ(nimbo::storedValueMask(path), 0x2C);
    // A file that does not exist gives nullopt for every key.
    EXPECT_FALSE(nimbo::readDeploymentValue(folder_ + "/no-such.ini", "Login/Check_Update").has_value());
}

TEST(TlsTrust, ExtraCaFileIsNamedOnlyWhenItHoldsACertificate) {
    testsupport::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    // Makes a self-signed P-256 certificate in the temporary folder with the openssl command-line
    // tool. Output is discarded, so only the exit code shows failure.
    const int made = std::system(("cd '" + folder.toStdString() +
                                  "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                                  " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Trust Test CA' >/dev/null 2>&1")
                                     .c_str());
    ASSERT_EQ(made, 0);
    // The process-wide trust setting is saved here and put back at the end, so other tests see it
    // unchanged.
    const nimbo::TlsTrust saved = nimbo::tlsTrust();
    // An empty path is accepted and leaves the extra CA file unset.
    EXPECT_TRUE(nimbo::trustExtraCaFile(QString()));
    EXPECT_TRUE(nimbo::tlsTrust().extraCaFile.isEmpty());
    // A path to no file is refused, and the earlier setting stays.
    EXPECT_FALSE(nimbo::trustExtraCaFile(folder + "/no-such.pem"));
    EXPECT_TRUE(nimbo::tlsTrust().extraCaFile.isEmpty());
    ASSERT_TRUE(nimbo::trustExtraCaFile(folder + "/ca.pem"));
    EXPECT_EQ(nimbo::tlsTrust().extraCaFile, folder + "/ca.pem");
    EXPECT_TRUE(nimbo::tlsTrust().systemCaFolder.isEmpty()) << "the system's own store stays in use";
    nimbo::setTlsTrust(saved);
}
