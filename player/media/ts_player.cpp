#include "ts_player.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "vesp_session.h"

namespace nimbo::media {

using cpplib::apptool::LogError;
using cpplib::apptool::LogInfo;
using cpplib::apptool::LogTrace;

namespace {

// Ends a frame before the next PES begins: a start code, NAL header 0x1E, the
// letters HSPICEND, then 00 00 00 01 00.
constexpr uint8_t kEndMarker[18] = {0x00, 0x00, 0x00, 0x01, 0x1E, 'H',  'S',  'P',  'I',
                                    'C',  'E',  'N',  'D',  0x00, 0x00, 0x00, 0x01, 0x00};

void putU64(uint8_t* at, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The room left must be strictly greater than what is appended.
void appendIfRoom(Frame& buffer, size_t capacity, const uint8_t* data, size_t size) {
    if (capacity - buffer.size() > size)
        buffer.insert(buffer.end(), data, data + size);
}

} // namespace

uint64_t frameField(const Frame& frame, size_t offset) {
    uint64_t v = 0;
    if (offset + 8 <= frame.size())
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | frame[offset + i];
    return v;
}

uint64_t MediaClock::nowMs() { return static_cast<uint64_t>(Vesp_GetTime()); }

void MediaClock::sleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TsPlayer::TsPlayer(TsPlayerHost* host, cpplib::apptool::ILogger* logger, MediaClock* clock)
    : host_(host), logger_(logger), clock_(clock ? clock : &ownClock_) {
    videoBuffer_.reserve(kVideoAssemblyCapacity);
    audioBuffer_.reserve(kAudioAssemblyCapacity);
}

TsPlayer::~TsPlayer() = default;

std::shared_ptr<VideoDecoder> TsPlayer::videoDecoder() const {
    std::lock_guard guard(decoderLock_);
    return video_;
}

std::shared_ptr<AudioDecoder> TsPlayer::audioDecoder() const {
    std::lock_guard guard(decoderLock_);
    return audio_;
}

void TsPlayer::setStreamInfo(const AvPlayIpParam& param) {
    switch (param.audioType) {
    case 1: audioCodec_ = kAudioMpeg; break;
    case 2: audioCodec_ = kAudioMp3; break;
    case 3: audioCodec_ = kAudioAac; break;
    default: break;
    }
    if (param.videoType >= kCodecMpeg2 && param.videoType <= kCodecH265)
        setVideoCodec(static_cast<int>(param.videoType));
    if (param.videoType == kCodecH265 && host_)
        host_->markH265();
    videoPid_ = param.videoPid & 0x1FFF;
    audioPid_ = param.audioPid & 0x1FFF;
    lastCounter_ = -1;
    {
        // A new stream: damage to the last one says nothing of it.
        std::lock_guard guard(damageLock_);
        damaged_ = false;
    }
    // Without a video PID the stream's own tables are read first: PID 0 is the PAT,
    // never a stream.
    state_ = videoPid_ == 0 ? kWaitPat : kPidsKnown;
}

void TsPlayer::setVideoCodec(int codec) {
    // The size found for one codec says nothing of a stream in another (an A/V
    // restart with a new stream record): its parameter sets are probed again, which
    // also sets the decoder up for the new codec.
    if (videoCodec_.exchange(codec) != codec)
        sizeKnown_ = false;
}

void TsPlayer::setDecoderFactory(DecoderFactory factory) {
    std::lock_guard guard(factoryLock_);
    makesVideoDecoders_ = static_cast<bool>(factory.video);
    factory_ = std::move(factory);
}

void TsPlayer::releaseDecoders() {
    // Declared in this order so that the video decoder (and its renderer) goes first.
    std::shared_ptr<AudioDecoder> audio;
    std::shared_ptr<VideoDecoder> video;
    {
        std::lock_guard guard(factoryLock_);
        std::lock_guard decoders(decoderLock_);
        hasVideo_ = false;
        hasAudio_ = false;
        video = std::move(video_);
        audio = std::move(audio_);
    }
    // They end here, outside the locks, unless a step still uses one: it then ends
    // with that step.
}

void TsPlayer::ensureDecoders() {
    if (hasVideo_ && hasAudio_)
        return;
    bool made = false;
    bool newVideo = false;
    {
        std::lock_guard guard(factoryLock_);
        if (!hasVideo_ && factory_.video) {
            if (std::shared_ptr<VideoDecoder> video = factory_.video()) {
                std::lock_guard decoders(decoderLock_);
                video_ = std::move(video);
                hasVideo_ = made = newVideo = true;
            }
        }
        if (!hasAudio_ && factory_.audio) {
            if (std::shared_ptr<AudioDecoder> audio = factory_.audio(audioCodec_)) {
                std::lock_guard decoders(decoderLock_);
                audio_ = std::move(audio);
                hasAudio_ = made = true;
            }
        }
    }
    // A new video decoder is set up only by a probe. The size found for the one before
    // (let go by a stop, or never made for want of a window) would otherwise keep the
    // player from probing, and the new one would take frames it was never set up for
    // and show nothing: the player finds the size again from the next parameter sets.
    if (newVideo)
        probeAgain();
    if (made)
        wakeWaiters();
}

void TsPlayer::probeAgain() {
    sizeKnown_ = false;
    // Only a playing player steps back to its probe. One still reading the programme
    // tables (no video PID yet) would otherwise wait for video on PID 0 for good.
    int playing = kSizeKnown;
    state_.compare_exchange_strong(playing, kPidsKnown);
}

void TsPlayer::waitForWork(bool video, const std::atomic<bool>& stop, unsigned maxMs) {
    std::unique_lock lock(workLock_);
    work_.wait_for(lock, std::chrono::milliseconds(maxMs),
                   [&] { return stop.load() || (video ? videoReady() : audioReady()); });
}

void TsPlayer::wakeWaiters() {
    // Taking the lock orders the change a waiter checks before the wake-up.
    { std::lock_guard lock(workLock_); }
    work_.notify_all();
}

void TsPlayer::interruptDecoders() {
    if (std::shared_ptr<AudioDecoder> audio = audioDecoder())
        audio->interrupt();
}

void TsPlayer::inputData(const uint8_t* data, uint32_t length) {
    ensureDecoders();
    if (!data || length < kTsPacketSize)
        return;
    for (uint32_t at = 0; length - at >= kTsPacketSize; at += kTsPacketSize)
        packet(data + at);
}

void TsPlayer::packet(const uint8_t* p) {
    uint32_t pid = ((p[1] & 0x1Fu) << 8) | p[2];
    bool unitStart = p[1] & 0x40;
    bool hasAdaptation = p[3] & 0x20;
    bool hasPayload = p[3] & 0x10;
    if (!hasPayload)
        return;
    size_t offset = hasAdaptation ? 5 + size_t{p[4]} : 4;
    if (offset >= kTsPacketSize)
        return; // the adaptation field claims the whole packet or more
    const uint8_t* payload = p + offset;
    size_t size = kTsPacketSize - offset;

    int state = state_;
    if (state == kWaitPat) {
        if (pid == 0)
            readPat(payload, size, unitStart);
        return;
    }
    if (state == kWaitPmt) {
        if (pid == pmtPid_)
            readPmt(payload, size, unitStart);
        return;
    }
    if (pid == 0)
        return;
    bool video = pid == videoPid_;
    if (video)
        continuity(p);
    if (!video && pid != audioPid_)
        return;

    uint64_t pts = 0;
    if (unitStart && size >= 3 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1) {
        if (size < 9)
            return;
        unsigned flags = payload[7] >> 6;
        if ((flags == 2 || flags == 3) && size >= 14) {
            const uint8_t* b = payload + 9;
            uint64_t ticks = (uint64_t{b[0] & 0x0Eu} << 29) | (uint64_t{b[1]} << 22) | (uint64_t{b[2] & 0xFEu} << 14) |
                             (uint64_t{b[3]} << 7) | (b[4] >> 1);
            pts = ticks / 90;
        }
        size_t header = 9 + size_t{payload[8]};
        if (header > size)
            header = size; // a header that runs past the packet leaves nothing to append
        payload += header;
        size -= header;
    }
    if (video)
        videoPacket(payload, size, unitStart, pts);
    else
        audioPacket(payload, size, unitStart);
}

void TsPlayer::readPat(const uint8_t* payload, size_t size, bool unitStart) {
    size_t at = 0;
    if (unitStart) {
        at = 1 + size_t{payload[0]};
    }
    if (at + 8 > size || payload[at] != 0x00)
        return;
    size_t sectionLength = ((payload[at + 1] & 0x0Fu) << 8) | payload[at + 2];
    bool currentNext = payload[at + 5] & 0x01;
    if (!currentNext || sectionLength <= 9)
        return;
    size_t entries = (sectionLength - 9) / 4;
    const uint8_t* e = payload + at + 8;
    size_t room = size - (at + 8);
    for (size_t i = 0; i < entries && (i + 1) * 4 <= room; ++i, e += 4) {
        uint32_t program = (uint32_t{e[0]} << 8) | e[1];
        if (program != 0) {
            pmtPid_ = ((e[2] & 0x1Fu) << 8) | e[3];
            state_ = kWaitPmt;
        }
    }
}

void TsPlayer::readPmt(const uint8_t* payload, size_t size, bool unitStart) {
    size_t at = unitStart ? 1 + size_t{payload[0]} : 0;
    if (at + 12 > size || payload[at] != 0x02)
        return;
    size_t sectionLength = ((payload[at + 1] & 0x0Fu) << 8) | payload[at + 2];
    size_t programInfo = ((payload[at + 10] & 0x0Fu) << 8) | payload[at + 11];
    // The loop ends before the CRC, and inside the packet.
    size_t end = std::min(size, at + 3 + sectionLength);
    end = end >= 4 ? end - 4 : 0;
    for (size_t i = at + 12 + programInfo; i + 5 <= end;) {
        uint8_t type = payload[i];
        uint32_t pid = ((payload[i + 1] & 0x1Fu) << 8) | payload[i + 2];
        size_t infoLength = ((payload[i + 3] & 0x0Fu) << 8) | payload[i + 4];
        switch (type) {
        case 0x02:
        case 0x1B:
        case 0x24:
            videoPid_ = pid;
            setVideoCodec(type == 0x02 ? kCodecMpeg2 : type == 0x1B ? kCodecH264 : kCodecH265);
            if (type == 0x24 && host_)
                host_->markH265();
            break;
        case 0x99: videoPid_ = pid; break;
        case 0x03:
        case 0x04:
            if (audioPid_ == 0 || (audioPid_ == 0x4E1 && videoPid_ == 0x4E0 && pid == 0x4E2))
                audioPid_ = pid;
            break;
        case 0x06:
        case 0x0F:
        case 0x81:
            if (audioPid_ == 0)
                audioPid_ = pid;
            break;
        default: break;
        }
        i += 5 + infoLength;
    }
    if (videoPid_ != 0 || audioPid_ != 0) {
        lastCounter_ = -1;
        state_ = kPidsKnown;
    }
}

void TsPlayer::continuity(const uint8_t* p) {
    int counter = p[3] & 0x0F;
    if (lastCounter_ >= 0 && counter != (lastCounter_ + 1) % 16) {
        lostFlag_ = true;
        int count = ++lostCount_;
        LogTrace(logger_, "lost Packet continuity_counter %d last continuity_counter %d numoflostcount %d", counter,
                 lastCounter_, count);
    }
    lastCounter_ = counter;
}

void TsPlayer::videoPacket(const uint8_t* payload, size_t size, bool unitStart, uint64_t pts) {
    if (!unitStart) {
        // Continuation bytes after the end marker, before the next PES, have no frame
        // to belong to.
        if (state_ == kSizeKnown && videoBuffer_.size() >= kFrameHeaderSize) {
            appendIfRoom(videoBuffer_, kVideoAssemblyCapacity, payload, size);
            endMarker();
        }
        return;
    }
    uint64_t now = clock_->nowMs();
    if (state_ == kSizeKnown && !videoBuffer_.empty()) {
        pushVideoFrame();
        if (host_)
            host_->frameAssembled(now - pesStart_);
    }
    videoBuffer_.assign(kFrameHeaderSize, 0);
    pesStart_ = now;
    putU64(videoBuffer_.data() + kFramePtsOffset, pts);
    putU64(videoBuffer_.data() + kFrameArrivalOffset, now);
    appendIfRoom(videoBuffer_, kVideoAssemblyCapacity, payload, size);
    if (videoBuffer_.size() > kFrameHeaderSize) {
        if (!sizeKnown_)
            probe();
        if (sizeKnown_ && state_ == kPidsKnown) {
            state_ = kSizeKnown;
            if (host_)
                host_->connectDevices();
        }
    }
    endMarker();
}

void TsPlayer::probe() {
    PictureSize size;
    if (probePictureSize(videoCodec_, videoBuffer_.data() + kFrameHeaderSize, videoBuffer_.size() - kFrameHeaderSize,
                         size)) {
        width_ = size.width;
        height_ = size.height;
        // Before the decoder is set up, which takes its own time: the moment the
        // stream's first parameter sets reached the player.
        LogInfo(logger_, "parameter sets read: %dx%d", width_, height_);
        bool ready = true;
        if (std::shared_ptr<VideoDecoder> video = videoDecoder())
            ready = video->init(videoCodec_, width_, height_);
        if (host_)
            host_->pictureSize(width_, height_ == 1088 ? 1080 : height_);
        if (ready) {
            std::lock_guard guard(damageLock_);
            damaged_ = false;
            vesp::setDecoderStatus(kDecoderOk);
            LogInfo(logger_, "DecoderStatusCode_OK1");
        } else {
            // A decoder that cannot be set up shows nothing: the session reports it
            // as a decoder error instead of playing a black window.
            vesp::setDecoderStatus(kDecoderError);
            LogError(logger_, "video decoder not set up for %dx%d", width_, height_);
            if (host_)
                host_->decoderSetUpFailed();
        }
        sizeKnown_ = true;
    } else {
        vesp::setDecoderStatus(kDecoderError);
        LogInfo(logger_, "DecoderStatusCode_DecodeError1");
    }
    probedOnce_ = true;
}

void TsPlayer::endMarker() {
    if (state_ != kSizeKnown || videoBuffer_.size() <= kFrameHeaderSize + sizeof kEndMarker)
        return;
    if (std::memcmp(videoBuffer_.data() + videoBuffer_.size() - sizeof kEndMarker, kEndMarker, sizeof kEndMarker) != 0)
        return;
    uint64_t now = clock_->nowMs();
    pushVideoFrame();
    if (host_)
        host_->frameAssembled(now - pesStart_);
    pesStart_ = now;
}

void TsPlayer::pushVideoFrame() {
    uint64_t now = clock_->nowMs();
    estimator_.update(static_cast<double>(frameField(videoBuffer_, kFramePtsOffset)), static_cast<double>(now));
    if (host_)
        host_->videoFrameReceived();
    putU64(videoBuffer_.data() + kFramePushOffset, now);
    putU64(videoBuffer_.data() + kFrameSequenceOffset, ++sequence_);
    if (lostFlag_ && lostCount_ > 1) {
        {
            std::lock_guard guard(damageLock_);
            damaged_ = true;
            damagedSequence_ = sequence_;
            vesp::setDecoderStatus(kDecoderError);
        }
        LogInfo(logger_, "DecoderStatusCode_DecodeError2");
    }
    lostFlag_ = false;
    lostCount_ = 0;
    // A player that makes its own decoders but holds none (no window to play into)
    // has nobody to take the frame: queued, it would stay for the session's life.
    if (!hasVideo_ && makesVideoDecoders_) {
        videoBuffer_.clear();
        return;
    }
    Frame frame(videoBuffer_.begin(), videoBuffer_.end());
    videoBuffer_.clear();
    {
        std::lock_guard guard(videoLock_);
        videoQueue_.push_back(std::move(frame));
        videoCount_ = videoQueue_.size();
    }
    wakeWaiters();
}

void TsPlayer::audioPacket(const uint8_t* payload, size_t size, bool unitStart) {
    if (unitStart) {
        if (state_ == kSizeKnown && !audioBuffer_.empty())
            pushAudioFrame();
        audioBuffer_.clear();
        // A PES that began before the picture size was known is not taken up halfway.
        audioInPes_ = state_ == kSizeKnown;
    }
    if (state_ == kSizeKnown && audioInPes_)
        appendIfRoom(audioBuffer_, kAudioAssemblyCapacity, payload, size);
}

void TsPlayer::pushAudioFrame() {
    Frame frame(audioBuffer_.begin(), audioBuffer_.end());
    audioBuffer_.clear();
    {
        std::lock_guard guard(audioLock_);
        audioQueue_.push_back(std::move(frame));
        while (audioQueue_.size() > kMaxQueuedAudioFrames)
            audioQueue_.pop_front();
        audioCount_ = audioQueue_.size();
    }
    wakeWaiters();
}

bool TsPlayer::takeVideoFrame(Frame& frame) {
    std::lock_guard guard(videoLock_);
    if (videoQueue_.empty())
        return false;
    frame = std::move(videoQueue_.front());
    videoQueue_.pop_front();
    videoCount_ = videoQueue_.size();
    return true;
}

bool TsPlayer::takeAudioFrame(Frame& frame) {
    std::lock_guard guard(audioLock_);
    if (audioQueue_.empty())
        return false;
    frame = std::move(audioQueue_.front());
    audioQueue_.pop_front();
    audioCount_ = audioQueue_.size();
    return true;
}

void TsPlayer::decodeVideoStep() {
    std::shared_ptr<VideoDecoder> video = videoDecoder();
    Frame frame;
    if (!video || videoCount_ == 0 || !takeVideoFrame(frame)) {
        clock_->sleepMs(1);
        return;
    }
    JitterEstimator::Figures f = estimator_.figures();
    double wait = 1;
    if (f.hasReference()) {
        double pts = static_cast<double>(frameField(frame, kFramePtsOffset));
        double now = static_cast<double>(clock_->nowMs());
        wait = std::sqrt(f.variance) + (pts - f.referencePts) + f.mean - (now - f.referenceArrival);
    }
    if (wait > 0) {
        if (wait > JitterEstimator::kMaxWaitMs)
            estimator_.requestResync();
        else if (videoCount_ <= 1)
            clock_->sleepMs(static_cast<unsigned>(wait));
    }
    video->decode(frame.data(), frame.size());
}

void TsPlayer::decodeAudioStep() {
    std::shared_ptr<AudioDecoder> audio = audioDecoder();
    Frame frame;
    if (audio && audioCount_ > 0 && takeAudioFrame(frame) && !frame.empty())
        audio->decode(frame.data(), frame.size());
    clock_->sleepMs(1);
}

void TsPlayer::holdForReprobe() {
    if (std::shared_ptr<VideoDecoder> video = videoDecoder())
        video->hold();
    probeAgain();
}

void TsPlayer::pictureDecoded(uint64_t sequence) {
    std::lock_guard guard(damageLock_);
    if (damaged_) {
        if (sequence <= damagedSequence_)
            return;
        // The feedback reads the status once a second, and the next frame's picture
        // comes far sooner: the mark stays until a collection has read it, or an
        // isolated damaged frame would never reach the server.
        if (!vesp::decoderErrorReported())
            return;
        damaged_ = false;
    }
    vesp::setDecoderStatus(kDecoderOk);
}

} // namespace nimbo::media
