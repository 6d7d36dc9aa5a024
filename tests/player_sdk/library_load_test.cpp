// The shared library as a host sees it: what it exports, and loading and unloading
// it many times in one process, also while a picture's decode runs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "NimboPlayerSDK.h"
#include "cloud_fake.h"
#include "support/temp_dir.h"
#include "support/threads.h"
#include "support/time_bounds.h"
#include "ts_test_file.h"
#include "x_test_windows.h"

namespace {

const std::set<std::string> kExports = {
    "setLogLevel",
    "initNimboSDK",
    "Nimbo_writelog",
    "Nimbo_prepare",
    "Nimbo_start",
    "Nimbo_stop",
    "Nimbo_release",
    "Nimbo_pause",
    "Nimbo_resume",
    "Nimbo_setDisnetTimeout",
    "Nimbo_playfile",
    "Nimbo_setMessageCallback",
    "Nimbo_setPlayStatusSyncInterface",
    "Nimbo_setVirtualActionCallBack",
    "Nimbo_setQueueCallBack",
    "Nimbo_getDeskIP",
    "Nimbo_getZoneCode",
    "Nimbo_getStreamInfo",
    "Nimbo_getStreamPrivateInfo",
    "Nimbo_change_Screen_Clearity",
    "Nimbo_changeFrame",
    "Nimbo_startStreamLive",
    "Nimbo_stopStreamLive",
    "Nimbo_StreamSaveInit",
    "Nimbo_lockCursor",
    "Nimbo_unlockCursor",
    "Nimbo_fullScreen",
    "Nimbo_resumeScreen",
    "Nimbo_setVirtualHome",
    "getEdgeList",
    "Nimbo_applyQueue",
    "Nimbo_queryQueue",
    "Nimbo_cancelQueue",
};

TEST(PlayerLibrary, ExportsExactlyTheThirtyThreeFunctions) {
    ASSERT_EQ(kExports.size(), 33u);
    std::string command = std::string("nm -D --defined-only ") + NIMBO_PLAYER_LIBRARY;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> found;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], type[8], name[512];
        if (std::sscanf(line, "%63s %7s %511s", address, type, name) == 3)
            found.insert(name);
    }
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(found, kExports);
}

template <typename F>
F symbol(void* handle, const char* name) {
    void* address = dlsym(handle, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<F>(address);
}

// One host's run through the library: set-up, a window, a session, full screen and
// back, and either a clean stop and release or none at all before the unload.
void useOnce(void* lib, Window render, Window top, const std::string& logDir, bool cleanUp) {
    EXPECT_EQ(symbol<decltype(&setLogLevel)>(lib, "setLogLevel")(2, 9, logDir.c_str()), 0);
    EXPECT_EQ(symbol<decltype(&initNimboSDK)>(lib, "initNimboSDK")("", "0x22011003", "tenant"), 0);
    EXPECT_EQ(symbol<decltype(&Nimbo_prepare)>(lib, "Nimbo_prepare")(render, top), 0);
    PlayURLParam p{};
    std::snprintf(p.key, sizeof p.key, "Resolution");
    std::snprintf(p.value, sizeof p.value, "1920x1080");
    EXPECT_EQ(symbol<decltype(&Nimbo_start)>(lib, "Nimbo_start")("127.0.0.1:1", "app", "user", &p, 1), 0);
    symbol<decltype(&Nimbo_lockCursor)>(lib, "Nimbo_lockCursor")();
    EXPECT_EQ(symbol<decltype(&Nimbo_fullScreen)>(lib, "Nimbo_fullScreen")(), 0);
    EXPECT_EQ(symbol<decltype(&Nimbo_resumeScreen)>(lib, "Nimbo_resumeScreen")(), 0);
    EXPECT_EQ(symbol<decltype(&Nimbo_writelog)>(lib, "Nimbo_writelog")("cycle", 23130), 0);
    if (cleanUp) {
        EXPECT_EQ(symbol<decltype(&Nimbo_stop)>(lib, "Nimbo_stop")(), 0);
        EXPECT_EQ(symbol<decltype(&Nimbo_release)>(lib, "Nimbo_release")(), 0);
    }
}

TEST(PlayerLibrary, LoadsAndUnloadsTenTimesLeavingNoThreadAndNoWindowBehind) {
    xtest::Windows x;
    testsupport::TempDir dir;
    Window top = x.make(x.root(), 10, 10, 320, 240, "PlainHost");
    Window render = x.make(top, 0, 0, 320, 240);
    // A thread made and ended first: a sanitizer's own helper thread, which starts with
    // the process's first thread, is then in the count before the library comes.
    std::thread([] {}).join();
    int threadsBefore = testsupport::threadCount();

    for (int round = 0; round < 10; ++round) {
        // Even rounds unload with their session still on; odd ones stop and release it.
        const bool cleanUp = round % 2 == 1;
        void* lib = dlopen(NIMBO_PLAYER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        useOnce(lib, render, top, dir.path().string(), cleanUp);
        ASSERT_EQ(dlclose(lib), 0);

        void* still = dlopen(NIMBO_PLAYER_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        if (!cleanUp) {
            // The session keeps the library loaded; the next round finds it as it was.
            EXPECT_NE(still, nullptr) << "unloaded under its session, round " << round;
            if (still)
                dlclose(still);
            continue;
        }
        EXPECT_EQ(still, nullptr) << "still loaded";
        EXPECT_EQ(testsupport::threadCountSettledAt(threadsBefore), threadsBefore) << "round " << round;
        // The video window is gone with the library and the host's windows are back.
        EXPECT_TRUE(x.children(render).empty()) << "round " << round;
        EXPECT_EQ(x.parentOf(render), top);
        EXPECT_EQ(x.geometry(render), (xtest::Rect{0, 0, 320, 240}));
    }
}

// A host that unloads the library without Nimbo_release while a decode thread is
// still inside one picture's decode (8192x8192 pictures on the software road, seconds
// each). After a stop, the unload returns only once the thread that the stop did not
// wait for has ended, so none of the library's code goes from under it. Without a
// stop, the playing session keeps the library loaded (its threads may wait for the
// loader's lock, which the unload holds): the host finds it again, stops and
// releases it, and then it goes.
struct UnloadCase {
    const char* name;
    bool hostStops;
};

class UnloadDuringDecode : public testing::TestWithParam<UnloadCase> {};

int decodeThreads() {
    int count = 0;
    for (const auto& thread : testsupport::processThreads())
        count += thread.name.rfind("nimbo-", 0) == 0;
    return count;
}

TEST_P(UnloadDuringDecode, TheLibraryGoesOnlyOnceNoThreadOfItsIsLeft) {
    static testsupport::TempDir streams;
    static const corvanetest::TsTestFile large = corvanetest::makeTsTestFile(streams.path(), 3.0, "8192x8192", 2);
    ASSERT_FALSE(large.bytes.empty()) << "ffmpeg made no 8K stream";
    xtest::Windows x;
    testsupport::TempDir dir;
    Window top = x.make(x.root(), 10, 10, 320, 240, "PlainHost");
    Window render = x.make(top, 0, 0, 320, 240);
    std::thread([] {}).join();
    const int threadsBefore = testsupport::threadCount();
    corvanetest::CloudFake cloud({"--av", "3", "--stream-file", large.path.string()});

    void* lib = dlopen(NIMBO_PLAYER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(symbol<decltype(&setLogLevel)>(lib, "setLogLevel")(2, 9, dir.path().c_str()), 0);
    // This machine has no adapter the rules trust: the software road.
    EXPECT_EQ(symbol<decltype(&initNimboSDK)>(lib, "initNimboSDK")("", "0x22011003", "tenant"), 0);
    EXPECT_EQ(symbol<decltype(&Nimbo_prepare)>(lib, "Nimbo_prepare")(render, top), 0);
    PlayURLParam p{};
    std::snprintf(p.key, sizeof p.key, "Resolution");
    std::snprintf(p.value, sizeof p.value, "1920x1080");
    const std::string access = "127.0.0.1:" + std::to_string(cloud.accessPort());
    EXPECT_EQ(symbol<decltype(&Nimbo_start)>(lib, "Nimbo_start")(access.c_str(), "app", "user", &p, 1), 0);

    // A picture has been received whole: it goes to the video thread, whose decode
    // of it takes seconds.
    auto streamInfo = symbol<decltype(&Nimbo_getStreamInfo)>(lib, "Nimbo_getStreamInfo");
    char texts[12][256] = {};
    auto received = [&] {
        streamInfo(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], texts[7], texts[8], texts[9],
                   texts[10], texts[11]);
        return std::atoi(texts[1]) > 0; // pictures received a second, since the last query
    };
    ASSERT_TRUE(testsupport::waitUntil(received, testsupport::scaledBound(std::chrono::seconds(60))))
        << "no 8K picture received";
    if (GetParam().hostStops) {
        EXPECT_EQ(symbol<decltype(&Nimbo_stop)>(lib, "Nimbo_stop")(), 0);
        // An optimised build may finish the picture within the stop's own wait; the
        // unload is then checked without a decode left to wait for.
        if (decodeThreads() == 0)
            std::printf("the decode ended within the stop: the unload has no decode left to wait for\n");
    } else {
        ASSERT_EQ(dlclose(lib), 0);
        lib = dlopen(NIMBO_PLAYER_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(lib, nullptr) << "unloaded under its playing session";
        EXPECT_GT(decodeThreads(), 0) << "the session did not play on";
        EXPECT_EQ(symbol<decltype(&Nimbo_stop)>(lib, "Nimbo_stop")(), 0);
        EXPECT_EQ(symbol<decltype(&Nimbo_release)>(lib, "Nimbo_release")(), 0);
        // The one reference left is the host's own: released, the library goes.
    }

    ASSERT_EQ(dlclose(lib), 0);
    EXPECT_EQ(dlopen(NIMBO_PLAYER_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
    // At once, not after a wait: the unload returned after the decode thread ended.
    EXPECT_EQ(decodeThreads(), 0);
    EXPECT_EQ(testsupport::threadCountSettledAt(threadsBefore), threadsBefore);
    EXPECT_TRUE(x.children(render).empty());
}

INSTANTIATE_TEST_SUITE_P(Host, UnloadDuringDecode,
                         testing::Values(UnloadCase{"StopsThenUnloads", true},
                                         UnloadCase{"UnloadsWhilePlaying", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
