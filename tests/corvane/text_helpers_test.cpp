/*
 * Tests the shared core helpers: error texts, the leveled logger and its field dumps, hex
 * conversion, URL unescaping, position scaling, and the frame and field dumps that must keep
 * secrets out. Output is read back with probe::printed(). Each test empties it first with
 * probe::clearPrinted(), so the number of lines is the number of prints that test made. The report
 * level on the instance's configuration decides what prints: CLOUD_LOG_DUMP enables field and
 * frame dumps, and the dumps of the access exchange must show keys, certificates, tokens and
 * MacPasswords by length only.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "corvane/core/cloud_errors.h"
#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/field_codec.h"
#include "corvane/core/hex_text.h"
#include "porting_probe.h"

namespace {

struct ErrCase {
    uint32_t code;
    const char* text;
};

TEST(CloudGetErr, KnownCodesAndEveryOtherCode) {
    // Several codes share one text. Any code not in the known list, including 0 and 0xFFFFFFFF,
    // gets "line:400\n".
    const ErrCase cases[] = {
        {0x700001, "Malloc error!\n"},
        {0x701001, "Malloc error!\n"},
        {0x700010, "Creat Thread error!\n"},
        {0x703010, "Creat Thread error!\n"},
        {0x700011, "Creat Sem error!\n"},
        {0x700013, "Create work queue error\n"},
        {0x701002, "Assert error!\n"},
        {0x701014, "Create work error\n"},
        {0x701020, "Socket open error\n"},
        {0x701520, "Socket open error\n"},
        {0x703020, "Socket open error\n"},
        {0x701125, "Socket send error\n"},
        {0x701225, "Socket send error\n"},
        {0x701325, "Socket send error\n"},
        {0x701525, "Socket send error\n"},
        {0x701625, "Socket send error\n"},
        {0x702225, "Socket send error\n"},
        {0x701126, "Sock receive error\n"},
        {0x701226, "Sock receive error\n"},
        {0x703015, "Create delay work error\n"},
        {0x701003, "line:400\n"},
        {0, "line:400\n"},
        {0x701326, "line:400\n"},
        {0xFFFFFFFF, "line:400\n"},
    };
    for (const ErrCase& c : cases) {
        char out[CLOUD_ERR_TEXT_SIZE];
        // Filling the buffer with 'x' first means any byte the call leaves untouched would show up
        // in the checks.
        std::memset(out, 'x', sizeof out);
        Cloud_GetErr(c.code, out);
        EXPECT_STREQ(out, c.text) << std::hex << c.code;
        // The rest of the buffer is cleared.
        EXPECT_EQ(out[CLOUD_ERR_TEXT_SIZE - 1], '\0');
    }
}

TEST(CloudLog, PrintsOnlyFromTheReportLevelUp) {
    CloudInstance instance{};
    instance.stConfigInfo.reportLevel = CLOUD_DEFAULT_REPORT_LEVEL;
    probe::clearPrinted();
    // The default report level hides debug lines, and a null instance prints nothing even at error
    // level.
    Cloud_Log(&instance, CLOUD_LOG_DEBUG, "%s()-->Debug! hidden\n", "Edge_Login");
    Cloud_Log(nullptr, CLOUD_LOG_ERROR, "%s()-->Error! no instance\n", "Edge_Login");
    EXPECT_TRUE(probe::printed().empty());

    Cloud_Log(&instance, CLOUD_LOG_INFO, "%s()-->Info! shown %d\n", "Edge_Login", 7);
    auto lines = probe::printed();
    ASSERT_EQ(lines.size(), 1u);
    // "(<tick>) Corvane1.4: <text>"
    EXPECT_EQ(lines[0].front(), '(');
    EXPECT_NE(lines[0].find(") Corvane1.4: Edge_Login()-->Info! shown 7\n"), std::string::npos) << lines[0];

    // Field dumps appear only at report level 0.
    probe::clearPrinted();
    uint8_t data[] = {0x00, 0x2A, 0xFF};
    CorvaneReader r = Common_Reader(data, sizeof data);
    // Called below the dump level, so neither the field read nor the hex dump prints.
    Common_ReadU16(&instance, &r, "Port ");
    Common_DumpHex(&instance, data, sizeof data, "Hash");
    EXPECT_TRUE(probe::printed().empty());
    instance.stConfigInfo.reportLevel = CLOUD_LOG_DUMP;
    r = Common_Reader(data, sizeof data);
    Common_ReadU16(&instance, &r, "Port ");
    // With no label, the byte is printed as " FF" after the prefix. The labelled 16-bit read
    // prints "Port " plus a space and four hex digits.
    Common_ReadU8(&instance, &r, nullptr);
    Common_DumpHex(&instance, data, sizeof data, "Hash");
    lines = probe::printed();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("Corvane1.4: Port  0x002A\n"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Corvane1.4:  FF"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("Corvane1.4: Hash: 00 2A FF \n"), std::string::npos) << lines[2];
}

TEST(CloudLog, LinesOfConcurrentThreadsNeverMix) {
    CloudInstance instance{};
    instance.stConfigInfo.reportLevel = CLOUD_LOG_INFO;
    probe::clearPrinted();
    auto writer = [&](char letter) {
        std::string text(200, letter);
        for (int i = 0; i < 300; ++i)
            Cloud_Log(&instance, CLOUD_LOG_INFO, "%s()-->Info! %s\n", "ARS_Start", text.c_str());
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    auto lines = probe::printed();
    // Two threads each print 300 lines, giving 600 in all, and each line must hold 200 copies of a
    // single letter.
    ASSERT_EQ(lines.size(), 600u);
    for (const auto& line : lines) {
        size_t at = line.find("ARS_Start()-->Info! ");
        ASSERT_NE(at, std::string::npos) << line;
        // 20 is the length of "ARS_Start()-->Info! ", so body begins right at the repeated
        // letters.
        std::string body = line.substr(at + 20);
        EXPECT_TRUE(body == std::string(200, 'a') + "\n" || body == std::string(200, 'b') + "\n") << line;
    }
}

TEST(CloudLog, LongTextsAreCutToTheBuffer) {
    CloudInstance instance{};
    instance.stConfigInfo.reportLevel = CLOUD_LOG_INFO;
    probe::clearPrinted();
    std::string huge(50000, 'x');
    Cloud_Log(&instance, CLOUD_LOG_ERROR, "%s", huge.c_str());
    auto lines = probe::printed();
    ASSERT_EQ(lines.size(), 1u);
    size_t at = lines[0].find("Corvane1.4: ");
    ASSERT_NE(at, std::string::npos);
    // 12 is the length of "Corvane1.4: ". The text after the prefix is cut to
    // CLOUD_LOG_BUFFER_SIZE - 1 characters, one less than the buffer so the zero fits.
    EXPECT_EQ(lines[0].size() - at - 12, CLOUD_LOG_BUFFER_SIZE - 1);
}

TEST(CloudLog, AssertLineIsPrintedWhateverTheLevel) {
    probe::clearPrinted();
    // No instance is passed, so no report level applies, and the line carries the function name
    // and line number.
    Cloud_AssertLine("Cloud_MultiStart", 120);
    auto lines = probe::printed();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Corvane1.4:Assert error!Cloud_MultiStart() line:120\n");
}

TEST(HexText, BinToHexIsLowerCaseAndStopsAt1947Bytes) {
    uint8_t data[2000];
    for (int i = 0; i < 2000; ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    char out[CLOUD_BIN_TO_HEX_OUT_SIZE + 16];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(Cloud_BinToHex(data, 3, out), 6);
    EXPECT_STREQ(out, "00070e");
    std::memset(out, '#', sizeof out);
    // Of 2000 bytes, only 1947 are converted, giving 3894 digits. The zero goes at 3894 and the
    // '#' at 3895 stays, so nothing is written past the terminator.
    EXPECT_EQ(Cloud_BinToHex(data, 2000, out), 3894);
    EXPECT_EQ(out[3894], '\0');
    EXPECT_EQ(out[3895], '#');
    // Zero bytes still write the terminator, leaving an empty string.
    EXPECT_EQ(Cloud_BinToHex(data, 0, out), 0);
    EXPECT_STREQ(out, "");
}

TEST(HexText, HexToBinReadsPairsAndNeverPastTheText) {
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    // Mixed-case digits are read. out[3] keeps 0xEE, so only as many bytes as pairs are written.
    EXPECT_EQ(Cloud_HexToBin("0aFf7C", 6, out), 3);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0x7C);
    EXPECT_EQ(out[3], 0xEE);

    // An odd length takes one more pair; its missing digit counts as 0 (the text is not
    // zero-terminated here, so reading on would run past it).
    char odd[3] = {'1', '2', '3'};
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(Cloud_HexToBin(odd, 3, out), 2);
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[1], 0x30);

    probe::clearPrinted();
    // An invalid digit still uses a slot: "g1" yields 0x01, as if the 'g' were 0, and one line is
    // printed about it.
    EXPECT_EQ(Cloud_HexToBin("g1", 2, out), 1);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(probe::printed().size(), 1u);
    // A length of 0 reads nothing, even though the text holds digits.
    EXPECT_EQ(Cloud_HexToBin("12", 0, out), 0);
}

// The one digit reader of the settings text, the terminal key and the pairs above: both
// cases, and -1 for the characters beside each range.
TEST(HexText, ADigitOfEitherCaseHasItsValueAndAnythingElseNone) {
    // Each -1 character sits right beside a digit range: '/' and ':' around '0' to '9', '`' and
    // 'g' around 'a' to 'f', and '@' and 'G' around 'A' to 'F'.
    const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                                          {'/', -1}, {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1},
                                          {' ', -1}, {'\0', -1}};
    for (const auto& [c, value] : cases)
        EXPECT_EQ(Cloud_HexDigit(c), value) << "character " << int(c);
}

} // namespace

#include "corvane/core/safe_area.h"
#include "corvane/core/url_text.h"

namespace {

TEST(TranslateUrl, UnescapesInItsOrderWithPercentLast) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a%3d%252F", "a=%2F"},
        {"%2520", "%20"},
        {"%2525", "%"},
        {"http%3A%2F%2f127.0.0.1%3a80%2Fback%3Fa%3D1%26b%3d2", "http://127.0.0.1:80/back?a=1&b=2"},
        {"%22%23%28%29%2B%2b%2C%40%5C%5c%7C%7c%3C%3E%3B%20", "\"#()++,@\\\\||<>; "},
        {"%41%2", "%41%2"},
        {"100%", "100%"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char text[128];
        std::snprintf(text, sizeof text, "%s", c.in);
        // The size passed is the buffer less one; a null instance is accepted here.
        EXPECT_EQ(Cloud_TranslateUrl(nullptr, text, sizeof text - 1), 0) << c.in;
        EXPECT_STREQ(text, c.out) << c.in;
    }
}

TEST(TranslateUrl, RefusesMissingAndOverlongText) {
    CloudInstance instance{};
    // Level 2 lets the two error lines below print.
    instance.stConfigInfo.reportLevel = 2;
    probe::clearPrinted();
    EXPECT_EQ(Cloud_TranslateUrl(&instance, nullptr, 10), 1);
    char text[] = "abcd";
    // A size of 3 is smaller than the text's 4 characters, so the call is refused and the text is
    // left unchanged; a size of 4 is accepted.
    EXPECT_EQ(Cloud_TranslateUrl(&instance, text, 3), 1);
    EXPECT_STREQ(text, "abcd");
    EXPECT_EQ(Cloud_TranslateUrl(&instance, text, 4), 0);
    auto lines = probe::printed();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Cloud_TranslateUrl()-->Error! URL is NULL!\n"), std::string::npos);
    EXPECT_NE(lines[1].find("Cloud_TranslateUrl()-->Error! URL size error,size = 4\n"), std::string::npos);
}

TEST(ScalePosition, MapsIntoTheCentredArea) {
    CloudInstance instance{};
    instance.videoWidth = 1280;
    instance.videoHeight = 720;
    const struct {
        int32_t value;
        uint32_t axis;
        uint16_t expected;
    } cases[] = {{0, CLOUD_AXIS_X, 19}, {639, CLOUD_AXIS_X, 638}, {640, CLOUD_AXIS_X, 641}, {1280, CLOUD_AXIS_X, 1261},
                 {0, CLOUD_AXIS_Y, 11}, {360, CLOUD_AXIS_Y, 360}, {720, CLOUD_AXIS_Y, 709}};
    // On a 1280 by 720 video, the ends move inward by 19 on X and 11 on Y, while values near the
    // middle move by at most 1.
    for (const auto& c : cases)
        EXPECT_EQ(Cloud_ScalePosition(&instance, c.value, c.axis), c.expected) << c.value;
}

} // namespace

#include "corvane/access/center_codec.h"
#include "corvane/core/cipher_codec.h"
#include "test_bytes.h"

namespace {

// Joins all printed lines, since a dump may be split across several of them.
std::string joinedPrints() {
    std::string all;
    for (const auto& l : probe::printed())
        all += l;
    return all;
}

// A frame holding each secret the access exchange carries: cipher tag 3 with its
// MacPassword, and a body with the UserInfo query (two tokens), a certificate, a
// RootKey and a session id with its AgreementKey.
std::vector<uint8_t> frameWithSecrets(uint16_t sessionLength) {
    // The cipher part is six leading bytes, dumped as they stand, followed by 28 bytes of 0xAB
    // that must appear only as their length.
    std::vector<uint8_t> c = corvanetest::bytes("03 00 1F 01 75 1C");
    c.insert(c.end(), 28, 0xAB);
    const std::string query = "UserID=u&UserToken=TOKV&SessionToken=SESV&K=v";
    std::vector<uint8_t> b = corvanetest::bytes("01 00 02 00 02  22 00");
    // The length byte counts the query plus the four bytes pushed right after it.
    b.push_back(static_cast<uint8_t>(4 + query.size()));
    b.insert(b.end(), {0x22, 0x01, 0x10, 0x03});
    b.insert(b.end(), query.begin(), query.end());
    b.insert(b.end(), {0x32, 0x00, 0x06});
    b.insert(b.end(), 6, 0xC3);
    b.insert(b.end(), {0x36, 0x00, 0x08});
    b.insert(b.end(), 8, 0xCD);
    // The session id's declared length is written high byte first. 24 matches the 8 + 16 bytes
    // that follow, while 136 runs past the end of the frame.
    b.insert(b.end(), {0x37, static_cast<uint8_t>(sessionLength >> 8), static_cast<uint8_t>(sessionLength)});
    b.insert(b.end(), 8, 0x5E);
    b.insert(b.end(), 16, 0xEF);
    // 11 header bytes: three fixed bytes, then the length of the cipher part plus body plus 4,
    // then the cipher part's length, each written high byte first.
    std::vector<uint8_t> frame(11 + c.size() + b.size());
    const uint32_t pktLen = static_cast<uint32_t>(c.size() + b.size() + 4);
    frame[0] = 0x33;
    frame[1] = 0x13;
    frame[2] = 0x01;
    for (int i = 0; i < 4; ++i) {
        frame[3 + i] = static_cast<uint8_t>(pktLen >> (24 - 8 * i));
        frame[7 + i] = static_cast<uint8_t>(c.size() >> (24 - 8 * i));
    }
    // The inner copy returns the end of the cipher part, so the body is written right after it.
    std::copy(b.begin(), b.end(), std::copy(c.begin(), c.end(), frame.begin() + 11));
    return frame;
}

// Whole frames are dumped with every secret left out and only its length shown, also
// when a declared length runs past the frame.
TEST(SecretDumps, FrameDumpsLeaveEverySecretOut) {
    CloudInstance instance{};
    instance.stConfigInfo.reportLevel = CLOUD_LOG_DUMP;
    for (uint16_t sessionLength : {uint16_t{24}, uint16_t{136}}) {
        SCOPED_TRACE(sessionLength);
        const std::vector<uint8_t> frame = frameWithSecrets(sessionLength);
        probe::clearPrinted();
        Center_DumpFrame(&instance, frame.data(), static_cast<uint32_t>(frame.size()), "Terminal center msg");
        const std::string all = joinedPrints();
        EXPECT_NE(all.find("Terminal center msg: 33 13 01 "), std::string::npos) << all;
        EXPECT_NE(all.find("03 00 1F 01 75 1C <MacPassword: 28 bytes> "), std::string::npos) << all;
        EXPECT_NE(all.find("32 00 06 <CertData: 6 bytes> 36 00 08 <RootKey: 8 bytes> 37 "), std::string::npos) << all;
        EXPECT_NE(all.find("5E 5E <AgreementKey: 16 bytes> "), std::string::npos) << all;
        // The UserInfo query's token values are replaced by their length, while the "&" that
        // follows each and the rest of the query are dumped.
        EXPECT_NE(all.find("<UserInfo secret: 4 bytes> 26 53 65 73 "), std::string::npos) << all;
        EXPECT_NE(all.find("<UserInfo secret: 4 bytes> 26 4B 3D 76 "), std::string::npos) << all;
        for (const char* secret : {"AB AB", "CD CD", "EF EF", "C3 C3", "54 4F 4B 56", "53 45 53 56"})
            EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in " << all;
    }
    // Nothing at other levels.
    instance.stConfigInfo.reportLevel = CLOUD_LOG_INFO;
    probe::clearPrinted();
    const std::vector<uint8_t> frame = frameWithSecrets(24);
    Center_DumpFrame(&instance, frame.data(), static_cast<uint32_t>(frame.size()), "Terminal center msg");
    EXPECT_TRUE(probe::printed().empty());
}

// The readers and writers dump a key, certificate or MacPassword field by its length
// only.
TEST(SecretDumps, FieldDumpsShowLengthsOnly) {
    CloudInstance instance{};
    instance.stConfigInfo.reportLevel = CLOUD_LOG_DUMP;
    probe::clearPrinted();
    // The reply carries a 6-byte certificate tagged 32 00 06 and an 8-byte RootKey tagged 36 00
    // 08. The parser copies the certificate into certData, within certCapacity.
    std::vector<uint8_t> body = corvanetest::bytes("02 00 0A 80 02 00000000 00000000  32 00 06 C3C3C3C3C3C3  36 00 08");
    body.insert(body.end(), 8, 0xCD);
    uint8_t certData[64] = {};
    CenterResponse cert{};
    cert.cert = certData;
    cert.certCapacity = sizeof certData;
    ASSERT_EQ(Center_ParseGetCertResponseMsg(&instance, body.data(), static_cast<uint32_t>(body.size()), &cert), 0);
    EXPECT_EQ(cert.rootKeyLen, 8u);
    ASSERT_EQ(cert.certLen, 6u);
    uint8_t request[128];
    // Building the access request from the parsed certificate dumps it a second time, which gives
    // the two CertData lines counted below.
    EXPECT_GT(
        Center_MakeAccessRequestMsg(&instance, certData, cert.certLen, nullptr, nullptr, 0, request, sizeof request),
        0u);
    // 0x88 is 136: 8 session id bytes followed by 128 bytes that are dumped as a 128-byte
    // AgreementKey.
    body = corvanetest::bytes("02 00 0A 80 03 00000000 00000000  37 00 88 5E5E5E5E5E5E5E5E");
    body.insert(body.end(), 128, 0xEF);
    CenterResponse access{};
    ASSERT_EQ(Center_ParseConnectResponseMsg(&instance, body.data(), static_cast<uint32_t>(body.size()), &access), 0);
    EXPECT_EQ(access.hasSessionId, 1u);
    // Releases what the connect reply parser allocated in access.
    Center_FreeMemory(&instance, &access);

    CorvaneCipherFields fields{};
    fields.hasUserMac = 1;
    fields.userMac.userIdLen = 1;
    fields.userMac.userId[0] = 'u';
    std::memset(fields.userMac.macPassword, 0xAB, sizeof fields.userMac.macPassword);
    uint8_t cipher[64];
    CorvaneWriter w = Common_Writer(cipher, sizeof cipher);
    // Writing and then parsing the cipher message dumps the MacPassword twice, once each way, and
    // the last of its 28 bytes must survive the round trip.
    const uint32_t cipherLen = Common_MakeCipherMsg(&instance, &fields, &w);
    ASSERT_GT(cipherLen, 0u);
    CorvaneCipherFields read{};
    ASSERT_EQ(Common_ParseCipherMsg(&instance, &read, cipher, cipherLen), 0);
    EXPECT_EQ(read.userMac.macPassword[27], 0xAB);

    const std::string all = joinedPrints();
    EXPECT_NE(all.find("RootKey: 8 bytes\n"), std::string::npos) << all;
    EXPECT_NE(all.find("AgreementKey: 128 bytes\n"), std::string::npos) << all;
    size_t certs = 0;
    for (size_t at = all.find("CertData: 6 bytes\n"); at != std::string::npos;
         at = all.find("CertData: 6 bytes\n", at + 1))
        ++certs;
    EXPECT_EQ(certs, 2u) << all; // the reply's and the access request's
    size_t shown = 0;
    for (size_t at = all.find("MacPassword: 28 bytes\n"); at != std::string::npos;
         at = all.find("MacPassword: 28 bytes\n", at + 1))
        ++shown;
    EXPECT_EQ(shown, 2u) << all;
    for (const char* secret : {"AB AB", "CD CD", "EF EF", "C3 C3"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in " << all;
}

} // namespace
