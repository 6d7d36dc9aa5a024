#pragma once
// The player's software road as a session runs it, set up for measuring: an X window
// of its own bound to the player's window thread, the transport-stream player fed
// through the porting layer's stream sink, its decode threads, FFmpeg software
// decoding and the window renderer. Thin wrappers around the decoder and the
// renderer note when each frame passes; nothing of the player is replaced.
#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "decode_threads.h"
#include "frame_timeline.h"
#include "player_windows.h"
#include "stream_figures.h"
#include "ts_player.h"
#include "vesp_session.h"

namespace nimbo::bench {

struct RigOptions {
    int width = 1920;
    int height = 1080;
    // Off: the pacing step never sleeps (frames are decoded as soon as they are queued).
    bool pacing = true;
    // Pictures allowed on their way to the screen at once before the decoder waits;
    // 0 lets them queue without bound, as the session does.
    unsigned maxOnTheWay = 0;
    uint64_t warmupFrames = 0;
    uint16_t videoPid = 0x100;
    uint16_t audioPid = 0x101;
};

class PlayerRig : public VespSessionHooks {
public:
    explicit PlayerRig(const RigOptions& options);
    ~PlayerRig() override;

    // False when there is no display or the window cannot be made.
    bool start();
    // One run of packets through the stream sink, as the A/V channel hands them over.
    void push(const uint8_t* data, size_t length);
    // Waits until `count` pictures were presented or dropped; false when `timeoutMs`
    // passed first.
    bool waitPresented(uint64_t count, unsigned timeoutMs);
    void stop();

    FrameTimeline& timeline() { return timeline_; }
    const media::StreamFigures& figures() const { return figures_; }
    // CPU seconds the window thread has used so far; negative when it does not run.
    double windowThreadCpuSeconds();
    // How long the decoder waited for room on the way to the screen.
    double roomWaitSeconds() {
        std::lock_guard guard(lock_);
        return static_cast<double>(waitedNs_) / 1e9;
    }

    // The porting layer's session.
    void startAvPlay(AvPlayIpParam* param) override;
    void startCablePlay(const VespCableParam&, uint32_t) override {}
    void onTsData(const unsigned char* data, unsigned length) override;
    void setTransportKind(int) override {}
    void setDelayStatistics(unsigned, unsigned, unsigned, unsigned, unsigned, const char*) override {}
    void onCloudMessage(const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&) override {}
    void onLiveResult(const uint8_t*, uint16_t) override {}
    void onInputMethodRequest(const uint8_t*, uint16_t) override {}
    void onRumble(uint32_t, const uint8_t*, uint16_t) override {}

    class Clock;
    class Sink;
    class Decoder;

private:
    void onPresented(uint64_t pts);
    void onDropped(uint64_t pts);
    void waitForRoom();

    RigOptions options_;
    FrameTimeline timeline_;
    std::unique_ptr<Clock> clock_;
    media::StreamFigures figures_;
    window::PlayerWindows windows_;
    std::unique_ptr<media::TsPlayer> player_;
    media::TsBufferQueue queue_;
    std::unique_ptr<media::DecodeThreads> threads_;
    TsDataCallback sink_ = nullptr;
    Display* display_ = nullptr;
    Window window_ = 0;

    std::mutex lock_;
    std::condition_variable changed_;
    uint64_t handed_ = 0, presented_ = 0, dropped_ = 0;
    int64_t waitedNs_ = 0;
    bool stopping_ = false;
};

} // namespace nimbo::bench
