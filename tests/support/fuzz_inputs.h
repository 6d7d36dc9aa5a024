// Inputs for running a fuzz body in the ordinary suite: the seed corpus of a target,
// and deterministic mutations of it, so a build without libFuzzer still drives a
// reader through hostile input.
#pragma once
#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

namespace testsupport {

// Every file of the folder, in name order.
std::vector<std::vector<uint8_t>> loadCorpus(const std::filesystem::path& folder);

// One to four random edits: a flipped bit, a cut tail, an inserted or erased byte, an
// extreme 16- or 32-bit length somewhere, a changed byte.
std::vector<uint8_t> mutate(std::vector<uint8_t> v, std::mt19937& rng);

} // namespace testsupport
