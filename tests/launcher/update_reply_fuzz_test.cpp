// Runs the fuzz body over the seed corpus and over deterministic mutations of it, so
// the ordinary build (without libFuzzer) still drives the reader through hostile input.
#include "update_reply_fuzz_body.h"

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
    for (const auto &e : std::filesystem::directory_iterator(UPDATE_REPLY_CORPUS_DIR)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::vector<uint8_t>> seeds;
    for (const auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

// Mutations that matter to a JSON reader: bytes flipped, cut, doubled, and
// structural characters dropped in.
std::vector<uint8_t> mutate(std::vector<uint8_t> v, std::mt19937 &rng) {
    static const char structural[] = "{}[]\":,\\0-1e9.tfn \x00\xff";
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
        default:
            if (!v.empty() && v.size() < 4096) {
                const size_t at = pick(v.size());
                const size_t len = std::min<size_t>(v.size() - at, 1 + pick(16));
                std::vector<uint8_t> copy(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + len));
                v.insert(v.begin() + static_cast<long>(pick(v.size() + 1)), copy.begin(), copy.end());
            }
            break;
        }
    }
    return v;
}

TEST(UpdateReplyFuzz, SeedCorpusAndMutationsReadConsistently) {
    const auto seeds = loadCorpus();
    ASSERT_GE(seeds.size(), 6u);
    for (size_t i = 0; i < seeds.size(); ++i) EXPECT_TRUE(updateReplyFuzzOnce(seeds[i].data(), seeds[i].size())) << i;

    std::mt19937 rng(20261213);
    int failures = 0;
    for (int run = 0; run < 4000; ++run) {
        const auto input = mutate(seeds[run % seeds.size()], rng);
        if (!updateReplyFuzzOnce(input.data(), input.size())) {
            ADD_FAILURE() << "run " << run << ": " << std::string(input.begin(), input.end());
            if (++failures > 5) break;
        }
    }
}

} // namespace
