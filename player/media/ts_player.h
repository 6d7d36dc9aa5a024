#pragma once
// TsPlayer: runs of 188-byte transport-stream packets in, whole elementary-stream
// frames out. Video frames (one access unit per PES, behind a 40-byte header) wait in
// an unbounded queue until the video decode thread paces them; audio frames (one PES
// each, without header) wait in a queue of at most 10, the oldest dropped first.
//
// One producer thread calls inputData (the library's "avplay thread", or the window
// thread in local playback); one video and one audio decode thread take the frames.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "cpplib/logger.h"
#include "jitter_estimator.h"
#include "picture_size_probe.h"
#include "vesp.h"

namespace nimbo::media {

// Audio codec numbers of the player.
enum AudioCodec : int {
    kAudioMpeg = 0x1000,
    kAudioAac = 0x1001,
    kAudioMp3 = 0x1002,
};

// Demultiplexer states.
enum DemuxState : int {
    kWaitPat = 0,
    kWaitPmt = 1,
    kPidsKnown = 2,
    kSizeKnown = 3,
};

// Decoder status as the porting layer reports it.
enum DecoderStatus : int {
    kDecoderOk = 1,
    kDecoderError = 2,
};

// Layout of a queued video frame (little-endian): PTS in ms, arrival and push times
// in ms of the media clock, the player's own sequence number of the frame (a stamp
// that always grows, where the PTS may be 0 or go back), 8 reserved bytes, then the
// access unit.
constexpr size_t kFrameHeaderSize = 40;
constexpr size_t kFramePtsOffset = 0;
constexpr size_t kFrameArrivalOffset = 8;
constexpr size_t kFramePushOffset = 16;
constexpr size_t kFrameSequenceOffset = 24;

constexpr size_t kTsPacketSize = 188;
constexpr size_t kVideoAssemblyCapacity = 50000000;
constexpr size_t kAudioAssemblyCapacity = 200000;
constexpr size_t kMaxQueuedAudioFrames = 10;

using Frame = std::vector<uint8_t>;

uint64_t frameField(const Frame& frame, size_t offset);

// The decoders the player drives, made through the factory below: the video road
// (software or hardware) and the audio decoder implement them; tests give their own.
class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;
    // Set up for a stream after a successful size probe.
    virtual bool init(int codec, int width, int height) = 0;
    // One queued frame, header included.
    virtual void decode(const uint8_t* frame, size_t length) = 0;
    // Window message 1124: drop frames until the next set-up.
    virtual void hold() {}
};

class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    virtual void decode(const uint8_t* frame, size_t length) = 0;
    // For a stop: a wait inside decode (for the sound device) ends at once, and what
    // later calls are given may be dropped.
    virtual void interrupt() {}
};

// Makes the decoders once a window is there to play into; either may return null.
struct DecoderFactory {
    std::function<std::unique_ptr<VideoDecoder>()> video;
    std::function<std::unique_ptr<AudioDecoder>(int audioCodec)> audio;
};

// What the player tells its session. Called on the producer thread.
class TsPlayerHost {
public:
    virtual ~TsPlayerHost() = default;
    virtual void markH265() {}
    // The size found by the probe, as the host reports it (1088 lines read as 1080).
    virtual void pictureSize(int width, int height) { (void)width, (void)height; }
    // Time from a frame's first packet to the frame being queued.
    virtual void frameAssembled(uint64_t ms) { (void)ms; }
    virtual void videoFrameReceived() {}
    // The player knows the picture size and has set up the decoder.
    virtual void connectDevices() {}
    // The video decoder refused the set-up for the size found: no picture will show.
    virtual void decoderSetUpFailed() {}
};

// The media clock (the porting layer's time) and the decode threads' sleep; tests
// give their own to see the pacing decisions.
class MediaClock {
public:
    virtual ~MediaClock() = default;
    virtual uint64_t nowMs();
    virtual void sleepMs(unsigned ms);
};

class TsPlayer {
public:
    TsPlayer(TsPlayerHost* host = nullptr, cpplib::apptool::ILogger* logger = nullptr, MediaClock* clock = nullptr);
    ~TsPlayer();
    TsPlayer(const TsPlayer&) = delete;
    TsPlayer& operator=(const TsPlayer&) = delete;

    // The stream record of the A/V-play start or local playback. A video PID of 0
    // means the stream's programme tables say where the streams are.
    void setStreamInfo(const AvPlayIpParam& param);
    // Set before data flows; decoders are made on the producer thread as needed.
    // Without a video maker the caller takes the video frames itself (takeVideoFrame);
    // with one, frames are queued only while the player holds a video decoder.
    void setDecoderFactory(DecoderFactory factory);
    // Ends the decoders (the sound device and the picture renderer with them) once
    // nothing feeds or decodes any more; the next data makes new ones, which a fresh
    // probe of the stream sets up.
    void releaseDecoders();

    void inputData(const uint8_t* data, uint32_t length);

    // One pass of the video and of the audio decode thread.
    void decodeVideoStep();
    void decodeAudioStep();

    // Window message 1124: hold the decoder and probe the size again. A player that
    // has not yet read where the streams are goes on reading that.
    void holdForReprobe();
    // The picture of the frame with sequence number `sequence` is on the screen: a
    // status left by damage is over, unless the picture came from the damaged frame
    // or one queued before it, or the feedback has not read the status since.
    void pictureDecoded(uint64_t sequence);

    // Removes and returns the oldest frame; false when the queue is empty.
    bool takeVideoFrame(Frame& frame);
    bool takeAudioFrame(Frame& frame);
    // A decode step has something to do: a frame queued and a decoder for it.
    bool videoReady() const { return hasVideo_ && videoCount_ > 0; }
    bool audioReady() const { return hasAudio_ && audioCount_ > 0; }
    // Waits until the kind's step has something to do, `stop` is set or `maxMs` pass;
    // so idle decode threads sleep instead of polling.
    void waitForWork(bool video, const std::atomic<bool>& stop, unsigned maxMs);
    // Wakes every waiter (for a stop).
    void wakeWaiters();
    // For a stop: ends the waits inside the decode steps (the sound device's).
    void interruptDecoders();
    size_t queuedVideoFrames() const { return videoCount_; }
    size_t queuedAudioFrames() const { return audioCount_; }

    int state() const { return state_; }
    int videoCodec() const { return videoCodec_; }
    int audioCodec() const { return audioCodec_; }
    uint32_t videoPid() const { return videoPid_; }
    uint32_t audioPid() const { return audioPid_; }
    uint32_t pmtPid() const { return pmtPid_; }
    PictureSize pictureSize() const { return {width_, height_}; }
    bool probedOnce() const { return probedOnce_; }
    int lostPackets() const { return lostCount_; }
    const JitterEstimator& estimator() const { return estimator_; }

private:
    void packet(const uint8_t* p);
    void readPat(const uint8_t* payload, size_t size, bool unitStart);
    void readPmt(const uint8_t* payload, size_t size, bool unitStart);
    void continuity(const uint8_t* p);
    void videoPacket(const uint8_t* payload, size_t size, bool unitStart, uint64_t pts);
    void audioPacket(const uint8_t* payload, size_t size, bool unitStart);
    void probe();
    void endMarker();
    void pushVideoFrame();
    void pushAudioFrame();
    void ensureDecoders();
    // Forgets the picture size: the next video PES start probes and sets the decoder up.
    void probeAgain();
    void setVideoCodec(int codec);

    TsPlayerHost* host_;
    cpplib::apptool::ILogger* logger_;
    MediaClock ownClock_;
    MediaClock* clock_;

    std::mutex videoLock_;
    std::deque<Frame> videoQueue_;
    std::atomic<size_t> videoCount_{0};
    std::mutex audioLock_;
    std::deque<Frame> audioQueue_;
    std::atomic<size_t> audioCount_{0};

    std::atomic<int> videoCodec_{kCodecH264};
    std::atomic<int> audioCodec_{kAudioAac};
    std::atomic<bool> sizeKnown_{false};
    std::atomic<bool> probedOnce_{false};
    std::atomic<int> state_{kWaitPat};
    std::atomic<uint32_t> videoPid_{0};
    std::atomic<uint32_t> audioPid_{0};
    std::atomic<uint32_t> pmtPid_{0};
    int width_ = 0;
    int height_ = 0;

    // Producer thread only.
    Frame videoBuffer_;
    Frame audioBuffer_;
    bool audioInPes_ = false; // the audio buffer holds a PES from its start
    uint64_t pesStart_ = 0;
    int lastCounter_ = -1;
    bool lostFlag_ = false;
    std::atomic<int> lostCount_{0};

    uint64_t sequence_ = 0; // of the last pushed video frame
    // The sequence number of the last damaged frame, until a picture of a later frame
    // is shown.
    std::mutex damageLock_;
    bool damaged_ = false;
    uint64_t damagedSequence_ = 0;

    JitterEstimator estimator_;

    std::mutex workLock_;
    std::condition_variable work_;

    // The decoders are shared with the step that uses them: a decode thread that a
    // stop left to finish its step keeps its decoder until the step is done, however
    // soon the player lets go of it.
    std::shared_ptr<VideoDecoder> videoDecoder() const;
    std::shared_ptr<AudioDecoder> audioDecoder() const;

    std::mutex factoryLock_;
    DecoderFactory factory_;
    mutable std::mutex decoderLock_;
    std::shared_ptr<VideoDecoder> video_;
    std::shared_ptr<AudioDecoder> audio_;
    std::atomic<bool> hasVideo_{false};
    std::atomic<bool> hasAudio_{false};
    std::atomic<bool> makesVideoDecoders_{false};
};

} // namespace nimbo::media
