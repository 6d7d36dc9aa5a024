/*
 * Checks the exact notification text built by Make_Json_Message and Cloud_BuildNotifyJson. A
 * parameterised table compares each output byte for byte, then reparses it with JsonCpp to prove
 * it is valid JSON with five members. Further tests cover hostile values staying inside their own
 * member, ext_info taken from the instance's promptCode, truncation of long values, and refusal of
 * a null output buffer.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <memory>
#include <string>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/notify_json.h"

namespace {

// Records a non-fatal failure, with the reader's errors and the text, when the input is not valid
// JSON; the parsed value is returned either way.
Json::Value parse(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value v;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors << "\n" << text;
    return v;
}

struct NotifyCase {
    const char* name;
    uint16_t scene;
    const char* content;
    const char* prompt;
    const char* action;
    const char* ext;
    const char* expected;
};

const NotifyCase kCases[] = {
    {"waiting dialog", 0x1001, "0x00000001", "0x01010000", "Show", "Zero",
     R"({"scene_code":"0x1001","content_code":"0x00000001","prompt_code":"0x01010000","action":"Show","ext_info":"Zero" })"},
    {"hide drops ext", 0x2001, "0x00702001", "", "Hide", "One",
     R"({"scene_code":"0x2001","content_code":"0x00702001","prompt_code":"","action":"Hide","ext_info":"" })"},
    {"other action drops ext", 0x1003, "0x0000FE02", "0x01070000", "show", "Zero",
     R"({"scene_code":"0x1003","content_code":"0x0000FE02","prompt_code":"0x01070000","action":"show","ext_info":"" })"},
    {"session id notice", 0x1005, "0x00001025", "", "Show", "0011223344556677",
     R"({"scene_code":"0x1005","content_code":"0x00001025","prompt_code":"","action":"Show","ext_info":"0011223344556677" })"},
    {"a quote and a backslash from the network", 0x1002, "0x00701101", "0x03080100", "Show", "say \"hi\" \\ bye",
     R"({"scene_code":"0x1002","content_code":"0x00701101","prompt_code":"0x03080100","action":"Show","ext_info":"say \"hi\" \\ bye" })"},
    {"a quote in a code field", 0x1004, "0x\"}", "", "Show", "x",
     R"({"scene_code":"0x1004","content_code":"0x\"}","prompt_code":"","action":"Show","ext_info":"x" })"},
    {"control bytes and bytes that are not UTF-8", 0x2001, "a\nb", "", "Show", "t\x01\xff\xc3\xa9",
     R"({"scene_code":"0x2001","content_code":"a\nb","prompt_code":"","action":"Show","ext_info":"t\u0001\u00ffé" })"},
    {"no values at all", 0x0001, nullptr, nullptr, nullptr, nullptr,
     R"({"scene_code":"0x0001","content_code":"","prompt_code":"","action":"","ext_info":"" })"},
};

// Makes gtest name a failing case by its name field instead of dumping the struct's bytes.
void PrintTo(const NotifyCase& c, std::ostream* os) { *os << c.name; }

class NotifyTable : public testing::TestWithParam<NotifyCase> {};

TEST_P(NotifyTable, WritesTheExactText) {
    const NotifyCase& c = GetParam();
    char out[CLOUD_NOTIFY_SIZE];
    ASSERT_EQ(Make_Json_Message(nullptr, c.scene, c.content, c.prompt, c.action, c.ext, out), 0);
    EXPECT_EQ(std::string(out), c.expected);
    Json::Value v = parse(out);
    EXPECT_EQ(v.getMemberNames().size(), 5u);
}

// Test names are built from the table index, because the case names hold spaces and quotes that
// gtest does not allow.
INSTANTIATE_TEST_SUITE_P(Notify, NotifyTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<NotifyCase>& i) { return "case" + std::to_string(i.index); });

TEST(NotifyJson, QuotedValueReadsBackUnchanged) {
    char out[CLOUD_NOTIFY_SIZE];
    // Copied unescaped, this value would inject a second action member, so reading back must give
    // the original action and the whole string as ext_info.
    const char* hostile = R"(x","action":"Hide","ext_info":"pwn)";
    ASSERT_EQ(Make_Json_Message(nullptr, 0x2001, "0x00000001", "", "Show", hostile, out), 0);
    Json::Value v = parse(out);
    EXPECT_EQ(v["action"].asString(), "Show");
    EXPECT_EQ(v["ext_info"].asString(), hostile);
}

TEST(NotifyJson, OnScreenKeySceneCarriesThePromptCode) {
    CloudInstance instance{};
    // For scene 0x5001, the instance's promptCode in hex replaces ext_info even with action Hide,
    // and the passed value is dropped.
    instance.promptCode = 0x3001;
    char out[CLOUD_NOTIFY_SIZE];
    ASSERT_EQ(Make_Json_Message(&instance, 0x5001, "0x00000002", "", "Hide", "ignored", out), 0);
    EXPECT_STREQ(
        out,
        R"({"scene_code":"0x5001","content_code":"0x00000002","prompt_code":"","action":"Hide","ext_info":"0x3001" })");
}

TEST(NotifyJson, VendorDataKeepsItsHexWithAnEmptyAction) {
    char out[CLOUD_NOTIFY_SIZE];
    // With an empty action, this builder keeps ext_info, unlike the non-Show rows
    // Make_Json_Message handles in the table.
    ASSERT_EQ(Cloud_BuildNotifyJson(0xF001, "", "", "", "0a0b", out), 0);
    EXPECT_STREQ(out, R"({"scene_code":"0xF001","content_code":"","prompt_code":"","action":"","ext_info":"0a0b" })");
}

TEST(NotifyJson, LongValuesAreShortenedAtAWholeCharacterAndStayJson) {
    char out[CLOUD_NOTIFY_SIZE + 8];
    // The 0x55 fill lets the test see whether the byte just past CLOUD_NOTIFY_SIZE was written.
    std::memset(out, 0x55, sizeof out);
    for (char fill : {'A', '"'}) {
        // A run of 5000 quotes doubles in size when escaped, so the cut must land between whole
        // escapes. More than 1900 fill characters must still read back.
        std::string ext(5000, fill);
        ASSERT_EQ(Make_Json_Message(nullptr, 0xF002, "", "", "Show", ext.c_str(), out), 0);
        size_t n = std::strlen(out);
        EXPECT_LE(n, CLOUD_NOTIFY_SIZE - 1);
        EXPECT_EQ(static_cast<unsigned char>(out[CLOUD_NOTIFY_SIZE]), 0x55);
        Json::Value v = parse(out);
        std::string got = v["ext_info"].asString();
        EXPECT_GT(got.size(), 1900u);
        EXPECT_EQ(got, std::string(got.size(), fill));
    }
}

TEST(NotifyJson, RefusesAMissingBuffer) {
    // A null output buffer is refused with 1 rather than 0.
    EXPECT_EQ(Make_Json_Message(nullptr, 0x1001, "", "", "Show", "", nullptr), 1);
}

} // namespace
