// Runs the fuzz body over the seed corpus and over deterministic mutations of it, so
// the ordinary build (without libFuzzer) still drives the readers through hostile
// input.
#include "reply_fuzz_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

std::vector<std::vector<uint8_t>> loadCorpus() {
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::directory_iterator(REPAIR_CORPUS_DIR)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::vector<uint8_t>> seeds;
    for (const auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

// JSON-minded mutations: bytes flipped, cut, repeated, and structural characters
// dropped in.
std::vector<uint8_t> mutate(std::vector<uint8_t> v, std::mt19937 &rng) {
    static const char structural[] = "{}[]\":,-.0123456789eE\\u \x00\xC3\xE6";
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        switch (rng() % 5) {
        case 0:
            if (!v.empty()) v[pick(v.size())] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            if (!v.empty()) v.resize(pick(v.size()));
            break;
        case 2:
            v.insert(v.begin() + static_cast<long>(pick(v.size() + 1)),
                     static_cast<uint8_t>(structural[pick(sizeof structural - 1)]));
            break;
        case 3:
            if (!v.empty()) v.erase(v.begin() + static_cast<long>(pick(v.size())));
            break;
        default: {
            if (v.size() < 2) break;
            const size_t from = pick(v.size()), len = 1 + pick(std::min<size_t>(16, v.size() - from));
            std::vector<uint8_t> piece(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + len));
            v.insert(v.begin() + static_cast<long>(pick(v.size() + 1)), piece.begin(), piece.end());
        }
        }
    }
    return v;
}

TEST(ReplyFuzz, SeedCorpusAndMutationsReadConsistently) {
    const auto seeds = loadCorpus();
    ASSERT_GE(seeds.size(), 6u);
    for (size_t i = 0; i < seeds.size(); ++i) EXPECT_TRUE(repairFuzzReplies(seeds[i].data(), seeds[i].size())) << i;
    std::mt19937 rng(20261213);
    int failures = 0;
    for (int run = 0; run < 4000; ++run) {
        const auto input = mutate(seeds[run % seeds.size()], rng);
        if (!repairFuzzReplies(input.data(), input.size())) {
            ADD_FAILURE() << "run " << run << " size " << input.size();
            if (++failures > 5) break;
        }
    }
}

} // namespace
