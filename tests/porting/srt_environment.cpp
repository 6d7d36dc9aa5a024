// SRT is started once per test program, as the library object does at load.
#include <gtest/gtest.h>
#include <srt/srt.h>

namespace {

class SrtEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(srt_startup() >= 0, true);
        srt_setloglevel(2); // errors and worse; the layer's own lines are what the tests read
    }
    void TearDown() override { srt_cleanup(); }
};

const auto* const registered = testing::AddGlobalTestEnvironment(new SrtEnvironment);

} // namespace
