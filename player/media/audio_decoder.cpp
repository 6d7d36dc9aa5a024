#include "audio_decoder.h"

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace nimbo::media {

using cpplib::apptool::LogError;
using cpplib::apptool::LogInfo;

namespace {

AVCodecID codecId(int audioCodec) {
    switch (audioCodec) {
    case kAudioMpeg: return AV_CODEC_ID_MP2;
    case kAudioAac: return AV_CODEC_ID_AAC;
    case kAudioMp3: return AV_CODEC_ID_MP3;
    default: return AV_CODEC_ID_NONE;
    }
}

// SDL keeps an error buffer per calling thread, and frees it by itself only for
// threads it made; a decode thread that opens and closes the device itself is ours,
// so what SDL kept for it is released after each call.
struct SdlThreadDataRelease {
    ~SdlThreadDataRelease() { SDL_TLSCleanup(); }
};

std::atomic<int> liveDevices{0};

// One opened device and where its callback takes samples from. It outlives its output
// while its close waits for the SDL thread; the output cuts the feed first, so that
// from then on the callback plays silence and never reaches the player.
struct SdlAudioDevice {
    std::mutex feedLock;
    AudioOutput::Pull pull = nullptr;
    void* context = nullptr;
    SDL_AudioDeviceID id = 0;
    bool initialised = false;

    SdlAudioDevice() { ++liveDevices; }
    SdlAudioDevice(const SdlAudioDevice&) = delete;
    SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;
    // A close that never ran (its thread ended first) still ends the callback before
    // the feed goes.
    ~SdlAudioDevice() {
        close();
        --liveDevices;
    }

    static void callback(void* userdata, Uint8* stream, int length) {
        auto* self = static_cast<SdlAudioDevice*>(userdata);
        std::lock_guard guard(self->feedLock);
        if (self->pull)
            self->pull(self->context, stream, static_cast<size_t>(length));
        else
            std::memset(stream, 0, static_cast<size_t>(length));
    }

    void cutFeed() {
        std::lock_guard guard(feedLock);
        pull = nullptr;
        context = nullptr;
    }

    void close() {
        // Waits for a callback under way, which takes the feed lock only briefly.
        if (id)
            SDL_CloseAudioDevice(id);
        id = 0;
        if (initialised)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        initialised = false;
    }
};

class SdlAudioOutput : public AudioOutput {
public:
    SdlAudioOutput(cpplib::apptool::ILogger* logger, SdlThreadRunner onSdlThread, SdlThreadPoster closeOnSdlThread)
        : logger_(logger), onSdlThread_(std::move(onSdlThread)), closeOnSdlThread_(std::move(closeOnSdlThread)) {}
    ~SdlAudioOutput() override { close(); }

    bool open(const AudioFormat& format, Pull pull, void* context) override {
        close();
        auto device = std::make_shared<SdlAudioDevice>();
        device->pull = pull;
        device->context = context;
        device_ = device;
        bool opened = false;
        const auto task = [&] { opened = openHere(*device, format); };
        // With a thread that runs SDL, never here instead: that thread is ending.
        if (onSdlThread_) {
            onSdlThread_(task);
        } else {
            SdlThreadDataRelease release;
            task();
        }
        return opened;
    }

    void close() override {
        std::shared_ptr<SdlAudioDevice> device = std::move(device_);
        if (!device)
            return;
        device->cutFeed(); // no pull reaches the player after this
        auto task = [device] { device->close(); };
        if (closeOnSdlThread_ && closeOnSdlThread_(task))
            return;
        if (onSdlThread_ && onSdlThread_(task))
            return;
        SdlThreadDataRelease release;
        task();
    }

private:
    // SDL's own state (its hints, its subsystems) is not safe against a second thread
    // that uses SDL at the same time, such as the window thread: the device is opened
    // and closed on the thread the runner names; without a runner, here.
    bool openHere(SdlAudioDevice& device, const AudioFormat& format) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            LogError(logger_, "audio: %s", SDL_GetError());
            return false;
        }
        device.initialised = true;
        SDL_AudioSpec want{}, have{};
        want.freq = format.sampleRate;
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(format.channels);
        want.samples = 1024;
        want.callback = &SdlAudioDevice::callback;
        want.userdata = &device;
        device.id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device.id == 0) {
            LogError(logger_, "audio: no device for %d Hz, %d channels: %s", format.sampleRate, format.channels,
                     SDL_GetError());
            return false;
        }
        LogInfo(logger_, "audio: %d Hz, %d channels", format.sampleRate, format.channels);
        SDL_PauseAudioDevice(device.id, 0);
        return true;
    }

    cpplib::apptool::ILogger* logger_;
    SdlThreadRunner onSdlThread_;
    SdlThreadPoster closeOnSdlThread_;
    std::shared_ptr<SdlAudioDevice> device_;
};

} // namespace

int sdlAudioDevicesAlive() { return liveDevices.load(); }

std::unique_ptr<AudioOutput> makeSdlAudioOutput(cpplib::apptool::ILogger* logger, SdlThreadRunner onSdlThread,
                                                SdlThreadPoster closeOnSdlThread) {
    return std::make_unique<SdlAudioOutput>(logger, std::move(onSdlThread), std::move(closeOnSdlThread));
}

FfmpegAudioDecoder::FfmpegAudioDecoder(std::unique_ptr<AudioOutput> output, cpplib::apptool::ILogger* logger)
    : logger_(logger), wave_(std::move(output)) {}

FfmpegAudioDecoder::~FfmpegAudioDecoder() {
    wave_.shutdown();
    wave_.close();
    swr_free(&convert_);
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
}

bool FfmpegAudioDecoder::open(int audioCodec) {
    if (context_)
        return true;
    const AVCodec* decoder = avcodec_find_decoder(codecId(audioCodec));
    if (!decoder) {
        LogError(logger_, "audio decoder: none for codec 0x%x", audioCodec);
        return false;
    }
    context_ = avcodec_alloc_context3(decoder);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_ || avcodec_open2(context_, decoder, nullptr) < 0) {
        avcodec_free_context(&context_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        LogError(logger_, "audio decoder: open failed for codec 0x%x", audioCodec);
        return false;
    }
    return true;
}

void FfmpegAudioDecoder::decode(const uint8_t* frame, size_t length) {
    if (!context_ || length == 0)
        return;
    packet_->data = const_cast<uint8_t*>(frame);
    packet_->size = static_cast<int>(length);
    int sent = avcodec_send_packet(context_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0)
        return; // a frame FFmpeg refuses is skipped
    while (avcodec_receive_frame(context_, frame_) == 0) {
        play();
        av_frame_unref(frame_);
    }
}

void FfmpegAudioDecoder::play() {
    AudioFormat format{frame_->sample_rate, 16, frame_->ch_layout.nb_channels};
    if (format.sampleRate <= 0 || format.channels <= 0)
        return;
    // One converter per format (the same rate and layout out as in).
    if (!convert_ || !(format == convertFormat_) || convertInputFormat_ != frame_->format) {
        swr_free(&convert_);
        if (swr_alloc_set_opts2(&convert_, &frame_->ch_layout, AV_SAMPLE_FMT_S16, frame_->sample_rate,
                                &frame_->ch_layout, static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0,
                                nullptr) < 0 ||
            swr_init(convert_) < 0) {
            swr_free(&convert_);
            return;
        }
        convertFormat_ = format;
        convertInputFormat_ = frame_->format;
    }
    samples_.resize(static_cast<size_t>(frame_->nb_samples) * static_cast<size_t>(format.channels) * 2);
    uint8_t* out[1] = {samples_.data()};
    int converted = swr_convert(convert_, out, frame_->nb_samples, const_cast<const uint8_t**>(frame_->extended_data),
                                frame_->nb_samples);
    if (converted <= 0)
        return;
    wave_.open(format);
    wave_.write(samples_.data(), static_cast<size_t>(converted) * static_cast<size_t>(format.channels) * 2);
}

} // namespace nimbo::media
