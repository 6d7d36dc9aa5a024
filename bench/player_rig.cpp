/*
 * Runs the player's transport-stream road in an X window for benchmarks. start() builds the
 * window, the player with this rig's clock and decoder factory, the A/V channel and the decode
 * threads; push() then hands stream bytes to the channel's sink. The wrapped clock, decoder and
 * presenter stamp pacing, decode start and hand-over on the timeline. The renderer's callbacks
 * stamp presentation and drops, and they also bump the rig's own counters. Those counters, under
 * lock_ and changed_, drive waitForRoom and waitPresented.
 */
#include "player_rig.h"

#include <X11/Xutil.h>

#include <ctime>
#include <thread>

#include "audio_decoder.h"
#include "video_decoder_soft.h"
#include "window_renderer.h"

namespace nimbo::bench {

// The player's own clock; its pacing sleeps are timed, or skipped with pacing off.
class PlayerRig::Clock : public media::MediaClock {
public:
    Clock(bool pacing, FrameTimeline& timeline) : pacing_(pacing), timeline_(timeline) {}
    // With pacing off, every sleep returns at once and the player runs as fast as decoding and
    // rendering allow.
    void sleepMs(unsigned ms) override {
        if (!pacing_)
            return;
        int64_t start = nowNs();
        media::MediaClock::sleepMs(ms);
        timeline_.paced(nowNs() - start);
    }

private:
    bool pacing_;
    FrameTimeline& timeline_;
};

// The window renderer, noting each picture handed to it.
class PlayerRig::Sink : public media::PicturePresenter {
public:
    Sink(PlayerRig& rig) : rig_(rig) {
        window::PlayerWindows& windows = rig.windows_;
        // All three accesses capture the rig's windows by reference.
        media::WindowAccess access{
            [&windows](std::function<void()> task) { return windows.thread().postTask(std::move(task)); },
            [&windows] { return windows.sdlWindow(); }, [&windows] { return windows.thread().heldUp(); }};
        renderer_ = std::make_unique<media::WindowPictureRenderer>(std::move(access), &rig.figures_, nullptr, nullptr);
        // The stamp a picture carries is passed on to the timeline, which matches it as a sequence
        // number.
        renderer_->watch(
            {[&rig](uint64_t pts) { rig.onPresented(pts); }, [&rig](uint64_t pts) { rig.onDropped(pts); }});
    }
    media::PresentResult present(std::shared_ptr<const media::Picture> picture) override {
        // Noted before any wait for room: from the decode's start to here is decoding
        // alone.
        rig_.timeline_.pictureHanded(picture->pts, nowNs());
        // handed_ rises only after the wait, so the count on the way leaves out this picture.
        rig_.waitForRoom();
        {
            std::lock_guard guard(rig_.lock_);
            ++rig_.handed_;
        }
        return renderer_->present(std::move(picture));
    }

private:
    PlayerRig& rig_;
    std::unique_ptr<media::WindowPictureRenderer> renderer_;
};

// FFmpeg software decoding as the software road sets it up, noting when each
// frame's decode begins.
class PlayerRig::Decoder : public media::VideoDecoder {
public:
    // soft_ is declared after sink_, so the sink is built before soft_ takes its address.
    explicit Decoder(PlayerRig& rig) : rig_(rig), sink_(rig), soft_(&sink_, &rig.figures_, nullptr) {}
    bool init(int codec, int width, int height) override {
        if (width <= 0 || height <= 0 || width > media::kMaxPictureDimension || height > media::kMaxPictureDimension)
            return false;
        return soft_.open(codec);
    }
    void decode(const uint8_t* frame, size_t length) override {
        // Reads eight bytes as little-endian: 01 00 00 00 00 00 00 00 gives 1. A frame shorter
        // than the header gives 0 for both PTS and sequence.
        auto field = [&](size_t offset) {
            uint64_t value = 0;
            for (int i = 7; i >= 0 && length >= media::kFrameHeaderSize; --i)
                value = (value << 8) | frame[offset + static_cast<size_t>(i)];
            return value;
        };
        rig_.timeline_.decodeStarted(field(media::kFramePtsOffset), field(media::kFrameSequenceOffset), nowNs());
        soft_.decode(frame, length);
    }

private:
    PlayerRig& rig_;
    Sink sink_;
    media::VideoDecoderSoft soft_; // goes before the sink it delivers to
};

PlayerRig::PlayerRig(const RigOptions& options)
    : options_(options), timeline_(options.warmupFrames), clock_(std::make_unique<Clock>(options.pacing, timeline_)) {}

PlayerRig::~PlayerRig() { stop(); }

bool PlayerRig::start() {
    // A null name uses the DISPLAY environment variable. With no display, start() fails before any
    // player exists.
    display_ = XOpenDisplay(nullptr);
    if (!display_)
        return false;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(options_.width),
                                  static_cast<unsigned>(options_.height), 0, 0, 0);
    XClassHint hint;
    char name[] = "bench";
    char cls[] = "NimboBench";
    hint.res_name = name;
    hint.res_class = cls;
    XSetClassHint(display_, window_, &hint);
    XMapWindow(display_, window_);
    // XSync waits until the server has created and mapped the window, before windows_ binds to it.
    XSync(display_, False);
    windows_.bind(window_, window_);
    if (!windows_.sdlWindow())
        return false;

    player_ = std::make_unique<media::TsPlayer>(&figures_, nullptr, clock_.get());
    media::DecoderFactory factory;
    factory.video = [this]() -> std::unique_ptr<media::VideoDecoder> { return std::make_unique<Decoder>(*this); };
    factory.audio = [](int codec) -> std::unique_ptr<media::AudioDecoder> {
        auto audio = std::make_unique<media::FfmpegAudioDecoder>(media::makeSdlAudioOutput());
        audio->open(codec);
        return audio;
    };
    player_->setDecoderFactory(std::move(factory));
    // The hooks and the player exist before the A/V channel starts. startAvPlay and onTsData
    // ignore calls while player_ is null.
    vesp::setSessionHooks(this);
    AvPlayIpParam param{};
    param.videoType = media::kCodecH264;
    param.videoPid = options_.videoPid;
    param.audioType = 3; // AAC
    param.audioPid = options_.audioPid;
    param.pcrPid = options_.videoPid;
    Vesp_AvPlayStart(&param, &sink_);
    threads_ = std::make_unique<media::DecodeThreads>(*player_, queue_);
    threads_->start();
    // Success means the channel filled in sink_, which push() calls.
    return sink_ != nullptr;
}

void PlayerRig::startAvPlay(AvPlayIpParam* param) {
    if (param && player_)
        player_->setStreamInfo(*param);
}

void PlayerRig::onTsData(const unsigned char* data, unsigned length) {
    if (player_)
        player_->inputData(data, length);
}

void PlayerRig::push(const uint8_t* data, size_t length) { sink_(data, static_cast<unsigned>(length)); }

void PlayerRig::onPresented(uint64_t pts) {
    // The timeline is stamped first. Then the rig's counter rises and the waiters wake.
    timeline_.presented(pts, nowNs());
    {
        std::lock_guard guard(lock_);
        ++presented_;
    }
    changed_.notify_all();
}

void PlayerRig::onDropped(uint64_t pts) {
    timeline_.dropped(pts);
    {
        std::lock_guard guard(lock_);
        ++dropped_;
    }
    changed_.notify_all();
}

void PlayerRig::waitForRoom() {
    // A limit of 0 turns the wait off. Example with 3: handed 5, presented 2, dropped 0 leaves 3
    // on the way. The decoder waits until one more is shown or dropped, or stop() begins.
    if (!options_.maxOnTheWay)
        return;
    int64_t start = nowNs();
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return stopping_ || handed_ - presented_ - dropped_ < options_.maxOnTheWay; });
    waitedNs_ += nowNs() - start;
}

double PlayerRig::windowThreadCpuSeconds() {
    double seconds = -1;
    // CLOCK_THREAD_CPUTIME_ID measures the calling thread, so the clock is read on the window
    // thread itself. The result stays -1 if the clock cannot be read.
    windows_.thread().call([&seconds] {
        timespec t{};
        if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0)
            seconds = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    });
    return seconds;
}

bool PlayerRig::waitPresented(uint64_t count, unsigned timeoutMs) {
    std::unique_lock guard(lock_);
    // Returns false on timeout.
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return presented_ + dropped_ >= count; });
}

void PlayerRig::stop() {
    {
        std::lock_guard guard(lock_);
        // A second call, such as the destructor's, returns here.
        if (stopping_)
            return;
        stopping_ = true;
    }
    // A decoder blocked in waitForRoom now sees stopping_ and returns, before the decode threads
    // are stopped.
    changed_.notify_all();
    if (threads_)
        threads_->stop();
    if (player_)
        player_->releaseDecoders();
    Vesp_AvPlayStop(0);
    vesp::setSessionHooks(nullptr);
    // windows_ shuts down before the X window it was bound to is destroyed.
    windows_.shutdown();
    player_.reset();
    if (display_) {
        if (window_)
            XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

} // namespace nimbo::bench
