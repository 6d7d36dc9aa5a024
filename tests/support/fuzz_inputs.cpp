/*
 * Loads fuzz seed files and makes deterministic edits of them. loadCorpus reads every file of a
 * folder, sorted by path, and writeSeed writes one file. mutate and mutateJson each apply one to
 * four random edits drawn from the caller's generator, so seeding that generator the same way
 * repeats the same inputs. Both take the vector by value and return the edited copy.
 */
#include "support/fuzz_inputs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testsupport {

std::vector<std::vector<uint8_t>> loadCorpus(const std::string& folder) {
    std::vector<std::vector<uint8_t>> seeds;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files.push_back(e.path());
    // The order of directory_iterator is unspecified; sorting keeps seed indices, and so the
    // mutation sequence, reproducible.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

void writeSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> mutate(std::vector<uint8_t> v, std::mt19937& rng, bool bigEndian) {
    // Every call here passes an n of at least one, since rng() % 0 is undefined; empty inputs are
    // guarded before pick(v.size()).
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        switch (rng() % 6) {
        case 0: // flip a bit
            if (!v.empty())
                v[pick(v.size())] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1: // cut the tail
            // Keeps a strictly shorter prefix, possibly empty: a size of 5 resizes to anywhere
            // from 0 to 4.
            if (!v.empty())
                v.resize(pick(v.size()));
            break;
        case 2: // insert a byte
            v.insert(v.begin() + static_cast<long>(pick(v.size() + 1)), static_cast<uint8_t>(rng()));
            break;
        case 3: // erase a byte
            if (!v.empty())
                v.erase(v.begin() + static_cast<long>(pick(v.size())));
            break;
        case 4: { // an extreme 16- or 32-bit length somewhere
            static const uint32_t extremes[] = {0,     1,      3,          4,          0x7F,      0xFF,
                                                0x100, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFC, 0xFFFFFFFF};
            uint32_t x = extremes[rng() % std::size(extremes)];
            size_t width = rng() % 2 ? 2 : 4;
            if (v.size() >= width) {
                // The start leaves room for all width bytes: size 6 at width 4 gives 0 to 2, and
                // shorter inputs skip this edit.
                size_t at = pick(v.size() - width + 1);
                for (size_t i = 0; i < width; ++i) {
                    // Only the low width bytes of x are written: 0x100 at width 2 becomes 01 00
                    // big-endian or 00 01 little-endian.
                    const size_t shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
                    v[at + i] = static_cast<uint8_t>(x >> shift);
                }
            }
            break;
        }
        default: // set a byte
            if (!v.empty())
                v[pick(v.size())] = static_cast<uint8_t>(rng());
            break;
        }
    }
    return v;
}

std::vector<uint8_t> mutateJson(std::vector<uint8_t> v, std::mt19937& rng) {
    static const char structural[] = "{}[]\":,\\0-1e9.tfn \x00\xff";
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        switch (rng() % 5) {
        case 0:
            if (!v.empty())
                v[pick(v.size())] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            if (!v.empty())
                v.resize(pick(v.size()));
            break;
        case 2:
            v.insert(v.begin() + static_cast<long>(pick(v.size() + 1)),
                     static_cast<uint8_t>(structural[pick(sizeof structural - 1)]));
            break;
        case 3:
            if (!v.empty())
                v.erase(v.begin() + static_cast<long>(pick(v.size())));
            break;
        default:
            // Inputs of 4096 bytes or more get no repeated run, which bounds growth; the run is 1
            // to 16 bytes, fewer near the end: at offset 10 of 12 bytes, at most 2.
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

} // namespace testsupport
