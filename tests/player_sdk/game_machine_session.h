// What the tests of input at the stand-in game machine share: a session through the
// exports against the stand-in cloud (with its game machine) up to its first picture,
// with the keyboard plugged at the HID link, and the game machine's lines read back.
#pragma once
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <SDL.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NimboPlayerSDK.h"
#include "cloud_double.h"
#include "cloud_fake.h"
#include "corvane/core/cloud_api.h"
#include "corvane/core/cloud_instance.h"
#include "exports_fixture.h"
#include "input/input_records.h"
#include "support/temp_dir.h"
#include "support/time_bounds.h"
#include "ts_test_file.h"
#include "usbhid/usbhid_device.h"

namespace gamemachinetest {

// "game machine: MOUSE channel buttons 01 at 2048,1024 moved 30,-20 wheel 0" → buttons,
// place and motion.
struct PointerReport {
    unsigned buttons = 0;
    unsigned x = 0, y = 0;
    int dx = 0, dy = 0;
};
inline std::optional<PointerReport> pointerReport(const std::string& line) {
    PointerReport r;
    int wheel = 0;
    if (std::sscanf(line.c_str(), "game machine: MOUSE channel buttons %x at %u,%u moved %d,%d wheel %d", &r.buttons,
                    &r.x, &r.y, &r.dx, &r.dy, &wheel) != 6)
        return std::nullopt;
    return r;
}

inline std::atomic<int> firstPictures{0};
inline void onFirstPicture() { ++firstPictures; }

class SessionFixture : public exportstest::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        clouddouble::resetHost();
        firstPictures = 0;
    }
    void TearDown() override {
        Nimbo_unlockCursor();
        HostFixture::TearDown();
    }

    // A session against the stand-in cloud (with its game machine) up to its first
    // picture, with the keyboard plugged at the link. `extra`: more options of the
    // stand-in cloud.
    void play(const std::vector<std::string>& extra = {}) {
        // Long enough that the stream still plays while the input is made.
        file_ = corvanetest::makeTsTestFile(folder_.path(), 10.0);
        ASSERT_FALSE(file_.bytes.empty()) << "ffmpeg made no stream";
        std::vector<std::string> options{"--av", "1", "--stream-file", file_.path.string(), "--game-machine"};
        options.insert(options.end(), extra.begin(), extra.end());
        cloud_ = std::make_unique<corvanetest::CloudFake>(options);
        corvanetest::CloudFake& cloud = *cloud_;
        ASSERT_FALSE(cloud.line("game machine 127.0.0.1:").empty());
        ASSERT_EQ(initNimboSDK("", "0x22011003", "tenant-1"), 0);
        ASSERT_EQ(Nimbo_prepare(render, top), 0);
        ASSERT_EQ(Nimbo_setMessageCallback(0, clouddouble::onError, clouddouble::onInfo, onFirstPicture), 0);
        PlayURLParam params[] = {exportstest::param("Resolution", "1280x720")};
        const std::string access = "127.0.0.1:" + std::to_string(cloud.accessPort());
        ASSERT_EQ(Nimbo_start(access.c_str(), "app-1", "user-1", params, 1), 0);

        ASSERT_TRUE(testsupport::waitUntil([] { return firstPictures > 0; })) << "no first picture";
        // The session plugs its keyboard once it knows the picture; the game machine lists it.
        EXPECT_NE(cloud.line("game machine: device ff000001 keyboard confirmed"), "");
        ASSERT_TRUE(testsupport::waitUntil([&] { return keyboardConfirmedAtTheLink(); }));
    }
    bool keyboardConfirmedAtTheLink() {
        CloudInstance* instance = Cloud_GlobalInstance();
        return instance && instance->stConfigInfo.hidContext &&
               Device_StateOf(instance->stConfigInfo.hidContext, nimbo::input::kKeyboardHandle, false) ==
                   USBHID_DEV_CONFIRMED;
    }
    bool playerHasKeyboard() {
        auto& windows = nimbo::sdk::library().windows;
        bool result = false;
        windows.thread().call([&] { result = windows.sdlWindow() && SDL_GetKeyboardFocus() == windows.sdlWindow(); });
        return result;
    }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(x.display(), XKeysymToKeycode(x.display(), sym), down ? True : False, CurrentTime);
        XSync(x.display(), False);
    }
    void click() {
        XTestFakeButtonEvent(x.display(), 1, True, CurrentTime);
        XTestFakeButtonEvent(x.display(), 1, False, CurrentTime);
        XSync(x.display(), False);
    }

    testsupport::TempDir folder_;
    corvanetest::TsTestFile file_;
    std::unique_ptr<corvanetest::CloudFake> cloud_;
};

} // namespace gamemachinetest
