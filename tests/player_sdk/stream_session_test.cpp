// From Nimbo_start to stream bytes at the player's sink, on the real streaming library
// and the stand-in cloud: access exchange, edge login, start of the application, the
// edge's A/V resources, the apply, and a transport stream made by ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "NimboPlayerSDK.h"
#include "cloud_double.h"
#include "cloud_fake.h"
#include "exports_fixture.h"
#include "support/temp_dir.h"
#include "support/time_bounds.h"
#include "ts_test_file.h"
#include "vesp_session.h"

namespace {

using exportstest::param;

class StreamSession : public exportstest::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        clouddouble::resetHost();
    }
};

TEST_F(StreamSession, NimboStartBringsTheWholeStreamFileToTheSink) {
    testsupport::TempDir folder;
    const corvanetest::TsTestFile file = corvanetest::makeTsTestFile(folder.path());
    ASSERT_FALSE(file.bytes.empty()) << "ffmpeg made no stream";
    for (const char* protocol : {"1", "3"}) {
        SCOPED_TRACE(protocol);
        corvanetest::CloudFake cloud({"--av", protocol, "--stream-file", file.path.string()});
        ASSERT_EQ(initNimboSDK("", "0x22011003", "tenant-1"), 0);
        ASSERT_EQ(Nimbo_prepare(render, top), 0);
        ASSERT_EQ(Nimbo_setMessageCallback(0, clouddouble::onError, clouddouble::onInfo, nullptr), 0);
        const vesp::StreamSinkTotals before = vesp::streamSinkTotals();
        PlayURLParam params[] = {param("Resolution", "1280x720")};
        const std::string access = "127.0.0.1:" + std::to_string(cloud.accessPort());
        ASSERT_EQ(Nimbo_start(access.c_str(), "app-1", "user-1", params, 1), 0);
        EXPECT_NE(cloud.line("av-apply ").find("session ok"), std::string::npos);
        cloud.line("av-done ");
        // The stand-in plays the 2 s file at its own pace, on the wall clock.
        testsupport::waitUntil([&] { return vesp::streamSinkTotals().bytes - before.bytes >= file.bytes.size(); },
                               testsupport::waitBound() + std::chrono::seconds(2));
        const vesp::StreamSinkTotals after = vesp::streamSinkTotals();
        EXPECT_EQ(after.bytes - before.bytes, file.bytes.size());
        EXPECT_GE(after.runs - before.runs, (file.bytes.size() + 1315) / 1316);
        EXPECT_TRUE(clouddouble::host().errors.empty());
        EXPECT_EQ(Nimbo_stop(), 0);
        EXPECT_EQ(Nimbo_release(), 0);
    }
}

} // namespace
