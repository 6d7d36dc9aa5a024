#pragma once
// Audio of the stream: MP2, MP3 or AAC frames decoded with FFmpeg, converted to
// interleaved signed 16-bit at the stream's own rate and channels, and played through
// the wave player as they come (no synchronisation with the video).
#include <functional>
#include <memory>

#include "cpplib/logger.h"
#include "ts_player.h"
#include "wave_player.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace nimbo::media {

class FfmpegAudioDecoder : public AudioDecoder {
public:
    FfmpegAudioDecoder(std::unique_ptr<AudioOutput> output, cpplib::apptool::ILogger* logger = nullptr);
    ~FfmpegAudioDecoder() override;

    // Opens the decoder for the player's audio codec number; false (logged) when it
    // cannot, and frames are then dropped.
    bool open(int audioCodec);
    void decode(const uint8_t* frame, size_t length) override;
    // Ends a write that waits for the device, for a stop.
    void interrupt() override { wave_.shutdown(); }
    const WavePlayer& wavePlayer() const { return wave_; }

private:
    void play();

    cpplib::apptool::ILogger* logger_;
    WavePlayer wave_;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwrContext* convert_ = nullptr;
    AudioFormat convertFormat_;
    int convertInputFormat_ = -1;
    std::vector<uint8_t> samples_;
};

// Runs a task on the thread that uses SDL (the player's window thread) and waits for
// it; false when that thread does not run, and the task did not run.
using SdlThreadRunner = std::function<bool(const std::function<void()>&)>;
// Queues a task for that thread and waits for it a bounded time; the task owns what it
// touches and runs later when the wait ends first. False when that thread does not
// run, and the task will not run.
using SdlThreadPoster = std::function<bool(std::function<void()>)>;

// Sound devices made by SDL outputs that still exist, their pending close included.
int sdlAudioDevicesAlive();

// The audio device on SDL: the given audio driver (SDL's default when empty). The
// device is opened through onSdlThread and closed through closeOnSdlThread when they
// are given (an open that thread refuses fails), else on the calling thread. A close
// does not wait beyond the poster's bound: the player's samples are cut off from the
// device at once, and the device itself closes when the SDL thread gets to it.
std::unique_ptr<AudioOutput> makeSdlAudioOutput(cpplib::apptool::ILogger* logger = nullptr,
                                                SdlThreadRunner onSdlThread = nullptr,
                                                SdlThreadPoster closeOnSdlThread = nullptr);

} // namespace nimbo::media
