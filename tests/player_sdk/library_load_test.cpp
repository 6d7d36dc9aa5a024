// The shared library as a host sees it: what it exports, and loading and unloading
// it many times in one process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "NimboPlayerSDK.h"
#include "support/temp_dir.h"
#include "support/threads.h"
#include "x_test_windows.h"

namespace {

const std::set<std::string> kExports = {
    "setLogLevel", "initNimboSDK", "Nimbo_writelog", "Nimbo_prepare", "Nimbo_start", "Nimbo_stop",
    "Nimbo_release", "Nimbo_pause", "Nimbo_resume", "Nimbo_setDisnetTimeout", "Nimbo_playfile",
    "Nimbo_setMessageCallback", "Nimbo_setPlayStatusSyncInterface", "Nimbo_setVirtualActionCallBack",
    "Nimbo_setQueueCallBack", "Nimbo_getDeskIP", "Nimbo_getZoneCode", "Nimbo_getStreamInfo",
    "Nimbo_getStreamPrivateInfo", "Nimbo_change_Screen_Clearity", "Nimbo_changeFrame", "Nimbo_startStreamLive",
    "Nimbo_stopStreamLive", "Nimbo_StreamSaveInit", "Nimbo_lockCursor", "Nimbo_unlockCursor", "Nimbo_fullScreen",
    "Nimbo_resumeScreen", "Nimbo_setVirtualHome", "getEdgeList", "Nimbo_applyQueue", "Nimbo_queryQueue",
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
        void* lib = dlopen(NIMBO_PLAYER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        useOnce(lib, render, top, dir.path().string(), round % 2 == 0);
        ASSERT_EQ(dlclose(lib), 0);

        EXPECT_EQ(dlopen(NIMBO_PLAYER_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
        EXPECT_EQ(testsupport::threadCountSettledAt(threadsBefore), threadsBefore) << "round " << round;
        // The video window is gone with the library and the host's windows are back.
        EXPECT_TRUE(x.children(render).empty()) << "round " << round;
        EXPECT_EQ(x.parentOf(render), top);
        EXPECT_EQ(x.geometry(render), (xtest::Rect{0, 0, 320, 240}));
    }
}

} // namespace
