#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "corvane/cloud_errors.h"
#include "corvane/cloud_instance.h"
#include "corvane/cloud_log.h"
#include "corvane/field_codec.h"
#include "corvane/hex_text.h"
#include "porting_standin.h"

namespace {

struct ErrCase {
  uint32_t code;
  const char* text;
};

TEST(CloudGetErr, KnownCodesAndEveryOtherCode) {
  const ErrCase cases[] = {
      {0x700001, "Malloc error!\n"},          {0x701001, "Malloc error!\n"},
      {0x700010, "Creat Thread error!\n"},    {0x703010, "Creat Thread error!\n"},
      {0x700011, "Creat Sem error!\n"},       {0x700013, "Create work queue error\n"},
      {0x701002, "Assert error!\n"},          {0x701014, "Create work error\n"},
      {0x701020, "Socket open error\n"},      {0x701520, "Socket open error\n"},
      {0x703020, "Socket open error\n"},      {0x701125, "Socket send error\n"},
      {0x701225, "Socket send error\n"},      {0x701325, "Socket send error\n"},
      {0x701525, "Socket send error\n"},      {0x701625, "Socket send error\n"},
      {0x702225, "Socket send error\n"},      {0x701126, "Sock receive error\n"},
      {0x701226, "Sock receive error\n"},     {0x703015, "Create delay work error\n"},
      {0x701003, "line:400\n"},               {0, "line:400\n"},
      {0x701326, "line:400\n"},               {0xFFFFFFFF, "line:400\n"},
  };
  for (const ErrCase& c : cases) {
    char out[CLOUD_ERR_TEXT_SIZE];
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
  standin::clearPrinted();
  Cloud_Log(&instance, CLOUD_LOG_DEBUG, "%s()-->Debug! hidden\n", "Edge_Login");
  Cloud_Log(nullptr, CLOUD_LOG_ERROR, "%s()-->Error! no instance\n", "Edge_Login");
  EXPECT_TRUE(standin::printed().empty());

  Cloud_Log(&instance, CLOUD_LOG_INFO, "%s()-->Info! shown %d\n", "Edge_Login", 7);
  auto lines = standin::printed();
  ASSERT_EQ(lines.size(), 1u);
  // "(<tick>) Corvane1.4: <text>"
  EXPECT_EQ(lines[0].front(), '(');
  EXPECT_NE(lines[0].find(") Corvane1.4: Edge_Login()-->Info! shown 7\n"), std::string::npos) << lines[0];

  // Field dumps appear only at report level 0.
  standin::clearPrinted();
  uint8_t data[] = {0x00, 0x2A, 0xFF};
  CorvaneReader r = Common_Reader(data, sizeof data);
  Common_ReadU16(&instance, &r, "Port ");
  Common_DumpHex(&instance, data, sizeof data, "Hash");
  EXPECT_TRUE(standin::printed().empty());
  instance.stConfigInfo.reportLevel = CLOUD_LOG_DUMP;
  r = Common_Reader(data, sizeof data);
  Common_ReadU16(&instance, &r, "Port ");
  Common_ReadU8(&instance, &r, nullptr);
  Common_DumpHex(&instance, data, sizeof data, "Hash");
  lines = standin::printed();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("Corvane1.4: Port  0x002A\n"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Corvane1.4:  FF"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("Corvane1.4: Hash: 00 2A FF \n"), std::string::npos) << lines[2];
}

TEST(CloudLog, AssertLineIsPrintedWhateverTheLevel) {
  standin::clearPrinted();
  Cloud_AssertLine("Cloud_MultiStart", 120);
  auto lines = standin::printed();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Corvane1.4:Assert error!Cloud_MultiStart() line:120\n");
}

TEST(HexText, BinToHexIsLowerCaseAndStopsAt1947Bytes) {
  uint8_t data[2000];
  for (int i = 0; i < 2000; ++i) data[i] = static_cast<uint8_t>(i * 7);
  char out[CLOUD_BIN_TO_HEX_OUT_SIZE + 16];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(Cloud_BinToHex(data, 3, out), 6);
  EXPECT_STREQ(out, "00070e");
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(Cloud_BinToHex(data, 2000, out), 3894);
  EXPECT_EQ(out[3894], '\0');
  EXPECT_EQ(out[3895], '#');
  EXPECT_EQ(Cloud_BinToHex(data, 0, out), 0);
  EXPECT_STREQ(out, "");
}

TEST(HexText, HexToBinReadsPairsAndNeverPastTheText) {
  uint8_t out[8];
  std::memset(out, 0xEE, sizeof out);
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

  standin::clearPrinted();
  EXPECT_EQ(Cloud_HexToBin("g1", 2, out), 1);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(standin::printed().size(), 1u);
  EXPECT_EQ(Cloud_HexToBin("12", 0, out), 0);
}

}  // namespace
