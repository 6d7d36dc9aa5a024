/*
 * Checks how Cloud_MultiDebugSet parses a "key:value;" text into an instance's settings. Each
 * table case gets a fresh instance from Cloud_MultiInit and asserts that the six watched fields
 * still equal kDefaults. It then applies one text and compares the return code and the fields with
 * the expected ones, which are written as edits to a copy of the defaults. A separate test reads
 * the library's printed lines through the porting probe and checks that an overlong or null text
 * is refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/core/cloud_multi.h"
#include "corvane/core/cloud_settings.h"
#include "porting_probe.h"

namespace {

// The six settings the parser can change: five from stConfigInfo and the encryption flag kept on
// the instance itself. The defaulted == lets a whole snapshot be compared in one EXPECT_EQ.
struct Fields {
    int32_t reportLevel;
    uint32_t terminalType;
    uint32_t receiveTimeoutMs;
    uint32_t avSocketBufferSize;
    uint32_t usbTimeoutMs;
    uint32_t encryptFlag;
    bool operator==(const Fields&) const = default;
};

// The values a fresh Cloud_MultiInit instance holds. Every case's expected result is written as a
// change from these.
constexpr Fields kDefaults{2, 0x22010001, 10000, 0x100000, 5000, 0};

struct SettingsCase {
    const char* name;
    std::string text;
    int result;
    Fields after;
};

// gtest prints a failing parameter through PrintTo, so only the case name is printed rather than
// the whole text.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

Fields fieldsOf(const CloudInstance* instance) {
    const CloudConfigInfo& c = instance->stConfigInfo;
    return {c.reportLevel,        c.terminalType, c.receiveTimeoutMs,
            c.avSocketBufferSize, c.usbTimeoutMs, instance->encryptFlag};
}

// f is taken by value, so kDefaults itself never changes. A lambda with no captures converts to
// the function pointer, which is why every case can pass one inline.
Fields with(Fields f, void (*change)(Fields&)) {
    change(f);
    return f;
}

// 256 characters: one valid pair padded by pairs of an unknown key.
std::string settingsOfLength(size_t length, const std::string& first) {
    // Example for 256 with "usbtimeout:42;" (14 characters): 60 copies of "x:1;" bring it to 254,
    // and then two single 'x' make 256. The loop only adds 4 characters when they fit, so it never
    // overshoots and substr cuts nothing. The text ends in an unended "xx" pair, which the parser
    // ignores.
    std::string text = first;
    while (text.size() < length)
        text += text.size() + 4 <= length ? "x:1;" : "x";
    return text.substr(0, length);
}

class SettingsTable : public testing::TestWithParam<SettingsCase> {
protected:
    // One instance per case, so a setting from one case cannot leak into the next.
    void SetUp() override { ASSERT_EQ(Cloud_MultiInit(&instance), 0u); }
    void TearDown() override { Cloud_MultiFinal(instance); }
    CloudInstance* instance = nullptr;
};

TEST_P(SettingsTable, SetsOnlyWhatTheTextSays) {
    const SettingsCase& c = GetParam();
    // Precondition: if the defaults ever change, this fails first, instead of every expected value
    // being silently wrong.
    ASSERT_EQ(fieldsOf(instance), kDefaults);
    EXPECT_EQ(Cloud_MultiDebugSet(instance, c.text.c_str()), c.result);
    EXPECT_EQ(fieldsOf(instance), c.after);
}

// The cases pin the parser's rules. A pair counts only when ended by ';'. An unknown key, or a
// pair without ':', is skipped. Keys match case-sensitively, and both 0x and 0X prefixes are read.
// An unparsable or too-large value sets the field to 0 rather than keeping the default. A decimal
// keeps its leading digits ("12abc" gives 12). 256 characters is accepted, while 257 returns 1 and
// changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsTable,
    testing::Values(
        SettingsCase{"two_pairs", "reportlevel:0;termtype:0x22011002;", 0,
                     with(kDefaults, [](Fields& f) { f.reportLevel = 0, f.terminalType = 0x22011002; })},
        SettingsCase{"every_key", "receivetimeout:2500;socketbuffersize:0X200000;usbtimeout:700;encrypt:1;", 0,
                     with(kDefaults,
                          [](Fields& f) {
                              // The comma operator runs these assignments left to right as one
                              // statement.
                              f.receiveTimeoutMs = 2500, f.avSocketBufferSize = 0x200000, f.usbTimeoutMs = 700,
                              f.encryptFlag = 1;
                          })},
        SettingsCase{"missing_semicolon", "reportlevel:1", 0, kDefaults},
        SettingsCase{"last_pair_unended", "usbtimeout:9;reportlevel:1", 0,
                     with(kDefaults, [](Fields& f) { f.usbTimeoutMs = 9; })},
        SettingsCase{"bad_hex_digit", "usbtimeout:0x12G;", 0, with(kDefaults, [](Fields& f) { f.usbTimeoutMs = 0; })},
        SettingsCase{"hex_without_digits", "termtype:0x;", 0, with(kDefaults, [](Fields& f) { f.terminalType = 0; })},
        SettingsCase{"hex_too_long", "termtype:0x123456789;", 0,
                     with(kDefaults, [](Fields& f) { f.terminalType = 0; })},
        SettingsCase{"decimal_prefix", "receivetimeout:12abc;", 0,
                     with(kDefaults, [](Fields& f) { f.receiveTimeoutMs = 12; })},
        SettingsCase{"no_digits", "receivetimeout:abc;", 0, with(kDefaults, [](Fields& f) { f.receiveTimeoutMs = 0; })},
        SettingsCase{"decimal_too_large", "socketbuffersize:99999999999;", 0,
                     with(kDefaults, [](Fields& f) { f.avSocketBufferSize = 0; })},
        SettingsCase{"keys_are_case_sensitive", "ReportLevel:0;TERMTYPE:1;", 0, kDefaults},
        SettingsCase{"pair_without_colon_skipped", "reportlevel0;usbtimeout:7;", 0,
                     with(kDefaults, [](Fields& f) { f.usbTimeoutMs = 7; })},
        SettingsCase{"empty", "", 0, kDefaults},
        SettingsCase{"exactly_256", settingsOfLength(256, "usbtimeout:42;"), 0,
                     with(kDefaults, [](Fields& f) { f.usbTimeoutMs = 42; })},
        SettingsCase{"257_refused", settingsOfLength(257, "usbtimeout:42;"), 1, kDefaults}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

TEST(Settings, LogsEachSettingAndRefusesAnOverlongText) {
    CloudInstance* instance = nullptr;
    ASSERT_EQ(Cloud_MultiInit(&instance), 0u);
    // Clears the lines Cloud_MultiInit printed, so only the two calls' lines remain to compare.
    probe::clearPrinted();
    ASSERT_EQ(Cloud_MultiDebugSet(instance, "termtype:0x22011002;encrypt:1;"), 0);
    // An all-'a' text one character over the limit: it produces only the size error, and no
    // setting lines.
    ASSERT_EQ(Cloud_MultiDebugSet(instance, std::string(257, 'a').c_str()), 1);
    std::vector<std::string> tails;
    for (const auto& line : probe::printed())
        tails.push_back(line.substr(line.find("Corvane1.4: ") + 12));
    std::vector<std::string> expected = {
        "Cloud_MultiDebugSet()-->Info! SetTerminalType start\n",
        "Cloud_MultiDebugSet()-->Info! set terminal type: 0x22011002\n",
        "Cloud_MultiDebugSet()-->Info! Set Encryption uFlag: 1\n",
        "Cloud_MultiDebugSet()-->Error! Debug cmd buffer size error\n",
    };
    // The order shows that termtype prints a start line and then its value, encrypt prints one
    // line, and the refused text prints only the size error.
    EXPECT_EQ(tails, expected);
    // A null text is refused with the same 1 as an overlong one.
    EXPECT_EQ(Cloud_MultiDebugSet(instance, nullptr), 1);
    Cloud_MultiFinal(instance);
}

} // namespace
