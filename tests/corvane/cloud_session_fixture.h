// The player's side of the porting layer for the library's session tests: a session
// that records every notification the library sends through Vesp_Notify, and a
// fixture around the process-wide instance.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "corvane/core/cloud_api.h"
#include "corvane/core/cloud_instance.h"
#include "porting_probe.h"
#include "vesp_session.h"
#include "support/time_bounds.h"

namespace corvanetest {

struct Notice {
    std::string scene, content, prompt, action, extra;
    bool operator==(const Notice&) const = default;
};

class RecordingSession : public VespSessionHooks {
public:
    void startAvPlay(AvPlayIpParam*) override {}
    void startCablePlay(const VespCableParam&, uint32_t) override {}
    void onTsData(const unsigned char*, unsigned) override {}
    void setTransportKind(int) override {}
    void setDelayStatistics(unsigned, unsigned, unsigned, unsigned, unsigned, const char*) override {}
    void onCloudMessage(const std::string& scene, const std::string& content, const std::string& prompt,
                        const std::string& action, const std::string& extra) override {
        std::lock_guard lock(mutex_);
        notices_.push_back({scene, content, prompt, action, extra});
    }
    void onLiveResult(const uint8_t*, uint16_t) override {}
    void onInputMethodRequest(const uint8_t*, uint16_t) override {}
    void onRumble(uint32_t, const uint8_t*, uint16_t) override {}

    bool saw(const Notice& n) {
        std::lock_guard lock(mutex_);
        return std::find(notices_.begin(), notices_.end(), n) != notices_.end();
    }
    std::vector<Notice> notices() {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    bool sawContent(const std::string& content) {
        std::lock_guard lock(mutex_);
        return std::any_of(notices_.begin(), notices_.end(), [&](const Notice& n) { return n.content == content; });
    }

private:
    std::mutex mutex_;
    std::vector<Notice> notices_;
};

inline std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// The access phase's error dialog as the player receives it.
inline Notice accessFailure(uint32_t code, uint32_t style, const std::string& ext) {
    return {"0x1002", hex8(code), hex8(style), "Show", ext};
}

// Lines the library printed that contain text.
inline int linesContaining(const std::string& text) {
    auto lines = probe::printed();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// The process-wide instance, made fresh for each test with the recording session in
// place, and stopped and released after it.
class CloudSessionTest : public testing::Test {
protected:
    void SetUp() override {
        vesp::setSessionHooks(&session);
        probe::clearPrinted();
        probe::clearNotified();
        probe::clearSocketCalls();
        ASSERT_EQ(Cloud_Init(), 0);
        instance = Cloud_GlobalInstance();
    }
    void TearDown() override {
        Cloud_Stop();
        Cloud_Final();
        vesp::setSessionHooks(nullptr);
    }
    bool eventuallyShown(const Notice& n) {
        return testsupport::waitUntil([&] { return session.saw(n); });
    }

    RecordingSession session;
    CloudInstance* instance = nullptr;
};

} // namespace corvanetest
