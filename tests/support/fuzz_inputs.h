// What the fuzz bodies' corpus tests share: the seed files of a corpus folder, and
// deterministic mutations of them, so that the ordinary build (without libFuzzer)
// still drives a reader through hostile input.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

// Every file of the folder, in name order.
std::vector<std::vector<uint8_t>> loadCorpus(const std::string& folder);

// One to four edits: a flipped bit, a cut tail, an inserted, erased or changed byte, or
// an extreme 16- or 32-bit length written big-endian (bigEndian) or little-endian.
std::vector<uint8_t> mutate(std::vector<uint8_t> v, std::mt19937& rng, bool bigEndian = true);

// One to four edits that matter to a JSON reader: a flipped bit, a cut tail, a
// structural character dropped in, an erased byte, or a short run repeated.
std::vector<uint8_t> mutateJson(std::vector<uint8_t> v, std::mt19937& rng);

// Writes one seed file <folder>/<name> (the corpus writers' output).
void writeSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes);

} // namespace testsupport
