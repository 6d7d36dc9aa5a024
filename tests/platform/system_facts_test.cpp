/*
 * Checks the system-facts parsers on fixed /proc/cpuinfo and os-release texts, and checks the live
 * readers against /proc/cpuinfo and uname.
 */
#include "platform/system_facts.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <bit>

namespace {
const char* kCpuinfo = "processor\t: 0\n"
                       "vendor_id\t: GenuineIntel\n"
                       "cpu family\t: 6\n"
                       "model\t\t: 158\n"
                       "model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n"
                       "stepping\t: 10\n"
                       "\n"
                       "processor\t: 1\n"
                       "vendor_id\t: GenuineIntel\n"
                       "model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n";
}

TEST(SystemFacts, ProcessorFactsFromCpuinfo) {
    EXPECT_EQ(platform::parseProcessorName(kCpuinfo), "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    // With mask 0b1011, level is the cpu family 6, and revision packs model over stepping as 158
    // << 8 | 10 = 40458. count is the mask's three set bits, and the x86 family field gives type
    // 586.
    auto info = platform::parseProcessorInfo(kCpuinfo, 0b1011);
    EXPECT_EQ(info.level, 6u);
    EXPECT_EQ(info.revision, (158u << 8) | 10u);
    EXPECT_EQ(info.activeMask, 0b1011u);
    EXPECT_EQ(info.count, 3u);
    EXPECT_EQ(info.type, 586u);

    // A processor without x86 fields reports what it can and no x86 type.
    auto arm = platform::parseProcessorInfo("processor\t: 0\nBogoMIPS\t: 50.00\n", 1);
    EXPECT_EQ(arm.level, 0u);
    EXPECT_EQ(arm.type, 0u);
    EXPECT_EQ(platform::parseProcessorName(""), "");
}

TEST(SystemFacts, RealMachineFactsAgreeWithTheSystem) {
    std::string cpuinfo = platform::readTextFile("/proc/cpuinfo");
    ASSERT_FALSE(cpuinfo.empty());
    EXPECT_EQ(platform::processorName(), platform::parseProcessorName(cpuinfo));
    auto info = platform::processorInfo();
    EXPECT_GE(info.count, 1u);
    // On the real machine, count must also equal the active mask's set bits, and the OS text must
    // carry uname's release in brackets.
    EXPECT_EQ(info.count, static_cast<uint32_t>(std::popcount(info.activeMask)));

    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    std::string os = platform::osVersionText();
    EXPECT_NE(os.find(std::string("[Version ") + u.release + "]"), std::string::npos) << os;
}

TEST(SystemFacts, OsTextFromOsRelease) {
    struct Case {
        const char* osRelease;
        const char* kernel;
        const char* want;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "6.1.0-18-amd64",
         "Debian GNU/Linux 12 (bookworm) [Version 6.1.0-18-amd64]"},
        {"PRETTY_NAME=Alpine\n", "6.6.1", "Alpine [Version 6.6.1]"},
        {"", "6.6.1", "Linux [Version 6.6.1]"},
        {"PRETTY_NAME='Quoted'\n", "", "Quoted"},
    };
    // PRETTY_NAME is taken with double, single or no quotes stripped. A text without it falls back
    // to Linux, and an empty kernel string drops the bracketed version.
    for (const auto& c : cases)
        EXPECT_EQ(platform::formatOsVersionText(c.osRelease, c.kernel), c.want);
}
