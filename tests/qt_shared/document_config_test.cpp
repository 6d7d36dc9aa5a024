/*
 * Tests the document configuration kept in pref.ini under the Documents folder. Plain values and
 * integers are read and written directly, while per-machine values are stored as a one-member JSON
 * object keyed by the device fingerprint and scrambled by StoredValueCodec. The fixture removes
 * both the current folder and the older Quillon5g folder before and after each case, so every read
 * starts from no file. Reading moves an older file into place, and the login values of this
 * machine are loaded into UserDataCenter.
 */
#include "deployment_settings.h"
#include "device_fingerprint.h"
#include "document_config.h"
#include "stored_value_codec.h"
#include "user_data_center.h"

#include "message_capture.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Each case starts without pref.ini and without the older file.
class DocumentConfig : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Removes both folders, so a case never sees the file of another case or a migration left
    // behind.
    static void clear() {
        QDir(nimbo::documentConfigFolder()).removeRecursively();
        QDir(docs() + "/Quillon5g").removeRecursively();
    }
    static QString docs() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }
    // Reads the stored text directly through QSettings, bypassing the layer's decoding.
    static QString rawValue(const QString& key) {
        return QSettings(nimbo::documentConfigPath(), QSettings::IniFormat).value(key).toString();
    }
    static void writeRaw(const QString& key, const QString& value) {
        QSettings settings(nimbo::documentConfigPath(), QSettings::IniFormat);
        settings.setValue(key, value);
    }
};

} // namespace

// What the number reader makes of the texts another program may have written.
TEST_F(DocumentConfig, NumberReaderGivesZeroForTextThatIsNoNumber) {
    struct Case {
        const char* stored;
        int expected;
    } cases[] = {{"abc", 0}, {"", 0}, {"12abc", 0}, {"99999999999", 0}, {"-5", -5}, {"700", 700}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(nimbo::SetDocumentConfig("Log/Log", QString::fromUtf8(c.stored), QString()));
        EXPECT_EQ(nimbo::GetDocumentConfig("Log/Log", 42), c.expected);
    }
}

TEST_F(DocumentConfig, FileLiesInTheDocumentsFolder) {
    EXPECT_EQ(nimbo::documentConfigPath(), docs() + "/Mirel/pref.ini");
    EXPECT_TRUE(nimbo::documentConfigPath().startsWith(QDir::homePath())) << "tests run with their own HOME";
}

TEST_F(DocumentConfig, PlainAndIntegerValues) {
    // Without a file, the given default is returned.
    EXPECT_EQ(nimbo::GetDocumentConfig("Log/Log", -1), -1) << "no file yet";
    EXPECT_EQ(nimbo::GetDocumentConfig("GameSetting/NetIp", QString(), "none"), "none");
    EXPECT_TRUE(nimbo::SetDocumentConfig("GameSetting/NetIp", "203.0.113.7", QString()));
    EXPECT_TRUE(nimbo::SetDocumentConfig("GameSetting/SpeedNeed", 1));
    EXPECT_TRUE(QFile::exists(nimbo::documentConfigPath()));
    EXPECT_EQ(nimbo::GetDocumentConfig("GameSetting/NetIp", QString(), "none"), "203.0.113.7");
    EXPECT_EQ(nimbo::GetDocumentConfig("GameSetting/SpeedNeed", 0), 1);
    EXPECT_EQ(nimbo::GetDocumentConfig("Log/Log", 42), 42) << "missing key in an existing file";
    // The integer is stored as the text "1".
    EXPECT_EQ(rawValue("GameSetting/SpeedNeed"), "1");
    nimbo::writeLogLevel(700);
    EXPECT_EQ(nimbo::readLogLevel(), 700);
}

TEST_F(DocumentConfig, PerMachineValuesBelongToOneFingerprint) {
    // Both fingerprints are built as in the DeviceFingerprint test and differ in one digit.
    const QString here = "6404582558586";
    const QString elsewhere = "6404582558486";
    ASSERT_TRUE(nimbo::SetDocumentConfig("Login/AToken", "tok-123", here));
    EXPECT_EQ(nimbo::GetDocumentConfig("Login/AToken", here, "dflt"), "tok-123");
    // A value stored for another fingerprint reads as empty, not as the default "dflt".
    EXPECT_EQ(nimbo::GetDocumentConfig("Login/AToken", elsewhere, "dflt"), "") << "another machine's value";

    // The stored form is the scrambled one-member object, readable by the others.
    const StoredValueCodec codec(nimbo::storedValueMask());
    // Decoding the raw value gives the JSON object keyed by the writer's fingerprint.
    EXPECT_EQ(codec.decode(rawValue("Login/AToken")), "{\"6404582558586\":\"tok-123\"}");

    // Writing replaces the whole value: only the writer's member is left.
    ASSERT_TRUE(nimbo::SetDocumentConfig("Login/AToken", "tok-456", elsewhere));
    // The second write replaced the object, so the first machine's member is gone.
    EXPECT_EQ(nimbo::GetDocumentConfig("Login/AToken", here, ""), "");
    EXPECT_EQ(nimbo::GetDocumentConfig("Login/AToken", elsewhere, ""), "tok-456");

    // A value with a quote or backslash survives instead of breaking the object.
    ASSERT_TRUE(nimbo::SetDocumentConfig("Login/Account", "a\"b\\c", here));
    EXPECT_EQ(nimbo::GetDocumentConfig("Login/Account", here, ""), "a\"b\\c");
}

TEST_F(DocumentConfig, KeyIsRebuiltFromItsFirstTwoSections) {
    // Only the first two path parts form the key, so the value is stored under Login/UserID.
    ASSERT_TRUE(nimbo::SetDocumentConfig("Login/UserID/extra", "77", "fp"));
    EXPECT_EQ(nimbo::GetDocumentConfig("Login/UserID", "fp", ""), "77");
}

TEST_F(DocumentConfig, LoginTokensOfThisMachineAreLoaded) {
    // Written the way the main client writes them.
    const QString fp = nimbo::deviceFingerprint();
    const StoredValueCodec codec(nimbo::storedValueMask());
    // Builds the stored form by hand: a one-member JSON object keyed by this machine's
    // fingerprint, then encoded.
    auto stored = [&](const QString& value) { return codec.encode("{\"" + fp + "\":\"" + value + "\"}"); };
    QDir().mkpath(nimbo::documentConfigFolder());
    writeRaw("Login/Account", stored("player@example.org"));
    writeRaw("Login/UserID", stored("123456789012"));
    writeRaw("Login/AToken", stored("access-abc"));
    writeRaw("Login/RToken", stored("refresh-xyz"));

    nimbo::loadLoginTokens();
    const auto token = UserDataCenter::instance()->userTokenInfo();
    EXPECT_EQ(token->account(), "player@example.org");
    // The user ID is parsed from its text into a 64-bit integer.
    EXPECT_EQ(token->userId(), 123456789012LL);
    EXPECT_EQ(token->accessToken(), "access-abc");
    EXPECT_EQ(token->refreshToken(), "refresh-xyz");
}

TEST_F(DocumentConfig, UnreadableStoredValueGivesEmptyAndNeverLogsTheSecret) {
    const StoredValueCodec codec(nimbo::storedValueMask());
    QDir().mkpath(nimbo::documentConfigFolder());
    // One value decodes to text that is not JSON, and the other is raw text the codec cannot
    // decode; both read as empty, not as the default.
    writeRaw("Login/AToken", codec.encode("SECRET-TOKEN-0123456789-not-json"));
    writeRaw("Login/RToken", "%%% not base64");
    MessageCapture capture;
    EXPECT_EQ(nimbo::GetDocumentConfig("Login/AToken", "fp", "d"), "");
    EXPECT_EQ(nimbo::GetDocumentConfig("Login/RToken", "fp", "d"), "");
    // The failure is logged under GetJsonObject, but the decoded secret never appears in the log.
    EXPECT_TRUE(capture.all().contains("GetJsonObject")) << capture.all().toStdString();
    EXPECT_FALSE(capture.all().contains("SECRET-TOKEN-0123456789")) << capture.all().toStdString();
}

TEST_F(DocumentConfig, OlderFileIsMigrated) {
    const QString olderFolder = docs() + "/Quillon5g";
    QDir().mkpath(olderFolder);
    {
        QSettings older(nimbo::olderDocumentConfigPath(), QSettings::IniFormat);
        older.setValue("GameSetting/NetIp", "198.51.100.1");
    }
    // Reading finds no pref.ini, takes the older file's value and removes the older folder.
    EXPECT_EQ(nimbo::GetDocumentConfig("GameSetting/NetIp", QString(), ""), "198.51.100.1");
    EXPECT_FALSE(QDir(olderFolder).exists());

    // With both present, pref.ini stays and the older folder goes.
    QDir().mkpath(olderFolder);
    {
        QSettings older(nimbo::olderDocumentConfigPath(), QSettings::IniFormat);
        older.setValue("GameSetting/NetIp", "192.0.2.9");
    }
    // The existing pref.ini wins: its value stays, and the second older folder is still removed.
    EXPECT_EQ(nimbo::GetDocumentConfig("GameSetting/NetIp", QString(), ""), "198.51.100.1");
    EXPECT_FALSE(QDir(olderFolder).exists());
}

TEST(DeviceFingerprint, JoinsTheProcessorFacts) {
    platform::ProcessorInfo info;
    info.level = 6;
    info.revision = 40458;
    info.activeMask = 255;
    info.count = 8;
    info.type = 586;
    // The fields are written in decimal and joined: 6, 40458, 255, 8, 586.
    EXPECT_EQ(nimbo::deviceFingerprint(info), "6404582558586");
    // The full 64-bit mask is written as its 20-digit decimal value.
    info.activeMask = 0xFFFFFFFFFFFFFFFFull;
    EXPECT_EQ(nimbo::deviceFingerprint(info), "64045818446744073709551615"
                                              "8586");

    // The machine's own fingerprint is non-empty, contains no spaces, and is the same on every
    // call.
    const QString here = nimbo::deviceFingerprint();
    EXPECT_FALSE(here.isEmpty());
    EXPECT_FALSE(here.contains(' '));
    EXPECT_EQ(here, nimbo::deviceFingerprint()) << "stable between calls";
}
