// Runs the reply readers over the seed corpus and over deterministic mutations of
// it, so the ordinary build (without libFuzzer) still drives them through hostile
// replies: members swapped for values of every other kind, members dropped, and
// texts cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "json_codec.h"
#include "reply_fuzz_body.h"

namespace {

// `directory_iterator` order is unspecified. Sorting keeps each seed's index, and so each run's
// seed, the same on every machine.
std::vector<std::string> loadCorpus() {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(SERVICE_REPLY_CORPUS_DIR))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> seeds;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

// Ten kinds are chosen evenly, including the Int64 minimum, the UInt64 maximum, a huge double, a
// 300-character string, and a numeric string.
Json::Value otherKind(std::mt19937& rng) {
    switch (rng() % 10) {
    case 0: return Json::Value();
    case 1: return Json::Value(true);
    case 2: return Json::Value(-1);
    case 3: return Json::Value(Json::Int64(-9223372036854775807LL - 1));
    case 4: return Json::Value(Json::UInt64(18446744073709551615ULL));
    case 5: return Json::Value(1.5e300);
    case 6: return Json::Value(std::string(300, 'x'));
    case 7: return Json::Value(Json::arrayValue);
    case 8: return Json::Value(Json::objectValue);
    default: return Json::Value("12");
    }
}

// Changes one value somewhere in the tree (members and elements alike).
void mutateTree(Json::Value& v, std::mt19937& rng, int depth = 0) {
    // Scalars and empty containers have nothing inside to change, so they are replaced whole.
    if ((!v.isObject() && !v.isArray()) || v.empty()) {
        v = otherKind(rng);
        return;
    }
    if (v.isObject()) {
        auto names = v.getMemberNames();
        const std::string& name = names[rng() % names.size()];
        // For a member: one case in four removes it, one in four replaces it, and two in four
        // recurse into it.
        switch (rng() % 4) {
        case 0: v.removeMember(name); break;
        case 1: v[name] = otherKind(rng); break;
        default: mutateTree(v[name], rng, depth + 1); break;
        }
    } else {
        Json::ArrayIndex i = rng() % v.size();
        // For an element: one time in three it is replaced, otherwise the change goes deeper.
        if (rng() % 3 == 0)
            v[i] = otherKind(rng);
        else
            mutateTree(v[i], rng, depth + 1);
    }
}

std::string mutate(const std::string& seed, std::mt19937& rng) {
    Json::Value v;
    // One time in eight, or whenever the seed is not a JSON object, the seed is cut to a random
    // length from 0 to its full size.
    if (rng() % 8 == 0 || !nimbo::sdk::ParseJsonObject(seed, v))
        return seed.substr(0, rng() % (seed.size() + 1)); // a text cut short
    // Each mutation applies between one and four changes, each starting again at the root.
    int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps; ++s)
        mutateTree(v, rng);
    Json::StreamWriterBuilder w;
    return Json::writeString(w, v);
}

TEST(ServiceReplyFuzz, SeedCorpusAndMutationsReadConsistently) {
    auto seeds = loadCorpus();
    ASSERT_GE(seeds.size(), 5u);
    for (size_t i = 0; i < seeds.size(); ++i) {
        auto* p = reinterpret_cast<const uint8_t*>(seeds[i].data());
        EXPECT_TRUE(serviceReplyFuzz(p, seeds[i].size())) << i;
    }
    // The fixed seed makes the 4000 mutations the same on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(20261213);
    int failures = 0;
    for (int run = 0; run < 4000; ++run) {
        std::string input = mutate(seeds[run % seeds.size()], rng);
        if (!serviceReplyFuzz(reinterpret_cast<const uint8_t*>(input.data()), input.size())) {
            ADD_FAILURE() << "run " << run << ": " << input.substr(0, 200);
            // The loop stops after six failures, keeping the output readable when a reader breaks
            // broadly.
            if (++failures > 5)
                break;
        }
    }
}

} // namespace
