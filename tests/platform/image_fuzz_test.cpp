// The program-image reader over its seed corpus (ELF objects and programs of both
// classes and byte orders, scripts) and mutations of them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "image_fuzz_body.h"
#include "platform/program_image.h"
#include "support/fuzz_corpus_test.h"

namespace {

TEST(ProgramImageFuzz, SeedCorpusAndMutationsReadConsistently) {
    const auto seeds = testsupport::loadCorpus(PROGRAM_IMAGE_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 8u);
    int read = 0;
    for (const auto& s : seeds)
        read += platform::readProgramImage(std::string(s.begin(), s.end())).has_value();
    EXPECT_EQ(read, int(seeds.size()) - 1) << "every seed but the one that is no program is read";
    testsupport::expectSeedsAndMutationsHold(seeds, programImageFuzzOnce, testsupport::Mutation::LittleEndian);
}

TEST(ProgramImageFuzz, SeedsReadAsTheyWereMade) {
    const struct {
        const char* seed;
        unsigned char elfClass;
        uint16_t machine;
        const char* interpreter;
        const char* argument;
    } cases[] = {
        {"exec_x86_64_interp.elf", 2, 62, "/lib64/ld-linux-x86-64.so.2", ""},
        {"exec_i386_interp.elf", 1, 3, "/lib/ld-linux.so.2", ""},
        {"exec_ppc64_bigendian.elf", 2, 21, "/lib64/ld64.so.1", ""},
        {"script_env_arg.txt", 0, 0, "/usr/bin/env", "python3 -u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        std::ifstream in(PROGRAM_IMAGE_CORPUS_DIR "/" + std::string(c.seed), std::ios::binary);
        ASSERT_TRUE(in.good());
        const auto image = platform::readProgramImage(std::string(std::istreambuf_iterator<char>(in), {}));
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->elfClass, c.elfClass);
        EXPECT_EQ(image->machine, c.machine);
        EXPECT_EQ(image->interpreter, c.interpreter);
        EXPECT_EQ(image->interpreterArgument, c.argument);
    }
}

} // namespace
