#include "platform/product_version.h"

#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

TEST(ProductVersion, StampedProgramReadsBack) { EXPECT_EQ(platform::productVersion(STAMPED_PROGRAM), "1.2.8.01"); }

TEST(ProductVersion, UnstampedMissingOrForeignFilesReadEmpty) {
    testsupport::TempDir dir;
    auto text = dir.path() / "notes.txt";
    std::ofstream(text) << "not a program";
    EXPECT_EQ(platform::productVersion(UNSTAMPED_PROGRAM), "");
    EXPECT_EQ(platform::productVersion((dir.path() / "missing").string()), "");
    EXPECT_EQ(platform::productVersion(text.string()), "");
}

TEST(ProductVersion, DamagedImagesNeverReadPastTheirEnd) {
    std::string image = testsupport::readFile(STAMPED_PROGRAM);
    ASSERT_GT(image.size(), 4096u);
    // Every cut of the file must read either empty or the right version, never crash.
    for (size_t cut : {size_t{4}, size_t{16}, size_t{64}, size_t{1000}, image.size() / 2, image.size() - 1}) {
        std::string v = platform::productVersionFromImage(image.substr(0, cut));
        EXPECT_TRUE(v.empty() || v == "1.2.8.01") << cut;
    }
    // Section table pointing far beyond the file.
    std::string bent = image;
    bent[0x28] = '\x7f'; // e_shoff high bytes (64-bit header)
    bent[0x2f] = '\x7f';
    EXPECT_EQ(platform::productVersionFromImage(bent), "");
}
