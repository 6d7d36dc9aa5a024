/*
 * Fills fixed-size buffers on the writer thread and queues each full one for the device thread,
 * which drains them through pull(). freeSlots_ counts how many more buffers may be started; a
 * writer takes a slot before filling a buffer and waits on freed_ when none is left. The device
 * returns a slot when it plays a buffer through, and close() or shutdown() wake the waiting
 * writer.
 */
#include "wave_player.h"

#include <chrono>
#include <cstring>

namespace nimbo::media {

WavePlayer::WavePlayer(std::unique_ptr<AudioOutput> output) : output_(std::move(output)) {}

WavePlayer::~WavePlayer() {
    shutdown();
    close();
}

bool WavePlayer::open(const AudioFormat& format) {
    if (isOpen_ && format == format_)
        return true;
    close();
    format_ = format;
    {
        std::lock_guard guard(lock_);
        freeSlots_ = kSlots;
        queued_.clear();
    }
    filling_.clear();
    filling_.reserve(kBufferSize);
    waitBeforeFill_ = true;
    // enabled_ is never set back to true, so after one failed open every later open() and write()
    // fails.
    if (!enabled_ || !output_ || !output_->open(format, &WavePlayer::pull, this)) {
        enabled_ = false; // no sound from this player from now on; decoding goes on
        return false;
    }
    isOpen_ = true;
    ++opens_;
    return true;
}

void WavePlayer::close() {
    if (!isOpen_)
        return;
    output_->close(); // no pull runs after this
    isOpen_ = false;
    std::lock_guard guard(lock_);
    // Clearing the queue and returning all slots wakes a writer that is waiting.
    queued_.clear();
    freeSlots_ = kSlots;
    freed_.notify_all();
}

void WavePlayer::shutdown() {
    std::lock_guard guard(lock_);
    stopping_ = true;
    freed_.notify_all();
}

int WavePlayer::outstanding() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(queued_.size());
}

bool WavePlayer::write(const uint8_t* data, size_t length) {
    if (!isOpen_ || !enabled_)
        return false;
    while (length > 0) {
        // A buffer keeps its slot across writes until it is queued, so a partly filled buffer
        // never waits again.
        if (waitBeforeFill_) {
            std::unique_lock guard(lock_);
            bool free = freed_.wait_for(guard, std::chrono::milliseconds(kMaxWaitMs),
                                        [this] { return stopping_ || freeSlots_ > 0; });
            if (!free || stopping_)
                return false; // the device took nothing for too long, or the player ends
            --freeSlots_;
            waitBeforeFill_ = false;
        }
        // With 8,000 bytes filling, a 200-byte write takes 92, queues the full buffer, then waits
        // for a slot for the other 108.
        size_t take = std::min(length, kBufferSize - filling_.size());
        filling_.insert(filling_.end(), data, data + take);
        data += take;
        length -= take;
        if (filling_.size() < kBufferSize)
            return true; // the buffer waits for more
        std::lock_guard guard(lock_);
        queued_.push_back({std::move(filling_), 0});
        if (static_cast<int>(queued_.size()) > largestOutstanding_)
            largestOutstanding_ = static_cast<int>(queued_.size());
        filling_ = {};
        filling_.reserve(kBufferSize);
        waitBeforeFill_ = true;
    }
    return true;
}

size_t WavePlayer::pull(void* context, uint8_t* out, size_t length) {
    return static_cast<WavePlayer*>(context)->pullSamples(out, length);
}

size_t WavePlayer::pullSamples(uint8_t* out, size_t length) {
    std::lock_guard guard(lock_);
    size_t asked = length;
    // Copying runs across buffer ends; each buffer played through returns its slot.
    while (length > 0 && !queued_.empty()) {
        Buffer& front = queued_.front();
        size_t take = std::min(length, front.bytes.size() - front.played);
        std::memcpy(out, front.bytes.data() + front.played, take);
        front.played += take;
        out += take;
        length -= take;
        if (front.played == front.bytes.size()) {
            queued_.pop_front();
            ++freeSlots_;
            freed_.notify_all();
        }
    }
    std::memset(out, 0, length); // silence where nothing is queued
    // Only sample bytes count: 4,096 asked with 1,000 queued returns 1,000 and zeroes 3,096.
    return asked - length;
}

} // namespace nimbo::media
