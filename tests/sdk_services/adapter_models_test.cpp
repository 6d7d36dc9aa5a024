/*
 * Checks the adapter-model lookups on GPU description strings: which of the 4K-keep,
 * hardware-decode and HEVC lists a description falls into, the sizes of the lists and the order of
 * the Radeon list, and how applyAdapterRules rewrites the term type and turns on software
 * decoding. The cases show that the first vendor word in the description picks the list. They also
 * show that models match by case-sensitive plain substring, so "GT 2100" matches the listed "210".
 */
#include "adapter_models.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace nimbo::sdk;

// Expected answers of the three predicates for one description.
struct ModelCase {
    const char* description;
    bool keeps4k, hwDecode, hevc;
};

TEST(AdapterModels, PredicatesFollowTheFirstVendorWord) {
    const ModelCase cases[] = {
        {"NVIDIA GeForce GTX 1060 6GB", false, false, true},
        {"AMD Radeon HD 5450", true, true, false},
        {"NVIDIA GeForce GTX 970", false, false, false},
        {"", false, false, false},
        {"Microsoft Basic Render Driver", false, false, false},
        {"AMD Radeon R9 380 Series", false, true, false}, // only in the hardware list
        {"Intel(R) Iris(R) Xe Graphics", false, true, false},
        {"Intel(R) UHD Graphics 630", false, false, true},
        // "Intel" decides even though a Radeon model follows.
        {"Intel HD Graphics 520 + Radeon HD 5450", false, false, true},
        {"Intel HD Graphics 4600 / AMD Radeon RX 580 Series", false, false, false},
        // Containment is case-sensitive.
        {"nvidia geforce gtx 1060", false, false, false},
        {"NVIDIA GEFORCE GTX 1060", false, false, false},
        // Plain substring search: "210" is a listed GeForce model.
        {"NVIDIA GeForce GT 2100", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(GpuKeeps4k(c.description), c.keeps4k);
        EXPECT_EQ(GpuSupportsHwDecode(c.description), c.hwDecode);
        EXPECT_EQ(GpuSupportsHevc(c.description), c.hevc);
    }
}

// The sizes are pinned, so any edit to a list shows up here. The Radeon hardware-decode list is
// also checked for its position order.
TEST(AdapterModels, ListsHaveTheirModelsInOrder) {
    EXPECT_EQ(UhdKeepList().intel.size(), 4u);
    EXPECT_EQ(UhdKeepList().radeon.size(), 40u);
    EXPECT_EQ(UhdKeepList().geforce.size(), 19u);
    EXPECT_EQ(HwDecodeList().intel.size(), 10u);
    EXPECT_EQ(HevcList().intel.size(), 13u);
    EXPECT_EQ(HevcList().radeon.size(), 14u);
    EXPECT_EQ(HevcList().geforce.size(), 12u);
    EXPECT_EQ(HwDecodeList().geforce.size(), 24u);

    const auto& hw = HwDecodeList().radeon;
    ASSERT_EQ(hw.size(), 51u);
    EXPECT_EQ(hw[0], "A6 Micro-6500T Quad-Core APU");
    EXPECT_EQ(hw[1], "HD 3200 Graphics");
    EXPECT_EQ(hw[9], "HD 4800 Series");
    EXPECT_EQ(hw[10], "HD 5000 Series");
    // Index of a model in the hardware-decode Radeon list, or hw.size() when the model is absent.
    // The loop below relies on that to show that each 4K Radeon model is also in this list.
    auto at = [&](const char* m) { return std::find(hw.begin(), hw.end(), m) - hw.begin(); };
    EXPECT_EQ(at("HD 7610M"), at("HD 7600M Series") + 1);
    EXPECT_EQ(at("R9 380 Series") + 1, at("R9 390 Series"));
    EXPECT_EQ(hw.back(), "R9 390 Series");
    // Every 4K Radeon model is also a hardware-decode model.
    for (const auto& m : UhdKeepList().radeon)
        EXPECT_NE(at(m.c_str()), static_cast<long>(hw.size())) << m;
}

// The GTX 1060 keeps "0x22011004". The HD 5450 drops it to "0x22011003" and keeps hardware
// decoding. The GTX 970 and the empty description both end at "0x22011003" with software decoding,
// and each logs one fixed line at level 2. No other case logs anything.
TEST(AdapterModels, RulesForTermTypeAndDecoding) {
    struct Case {
        const char* description;
        const char* termIn;
        const char* termOut;
        bool software;
    } cases[] = {
        {"NVIDIA GeForce GTX 1060", "0x22011004", "0x22011004", false},
        {"AMD Radeon HD 5450", "0x22011004", "0x22011003", false},
        {"NVIDIA GeForce GTX 970", "0x22011004", "0x22011003", true},
        {"", "0x22011002", "0x22011003", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        std::vector<std::string> logs;
        auto r = applyAdapterRules(c.description, c.termIn, [&](int level, const std::string& t) {
            EXPECT_EQ(level, 2);
            logs.push_back(t);
        });
        EXPECT_EQ(r.termType, c.termOut);
        EXPECT_EQ(r.softwareDecode, c.software);
        EXPECT_EQ(logs, c.software ? std::vector<std::string>{"显卡不支持硬解"} : std::vector<std::string>{});
    }
}
