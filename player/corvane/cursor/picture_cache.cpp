/*
 * Parses cursor picture data into decoded frames and keeps at most five pictures in a list ordered
 * most recently used first. parsePictureData builds a shared, immutable picture. add puts it at
 * the front and evicts from the back, and moveToFirst promotes a picture that is used again.
 * frameData lends one frame together with a shared pointer to its picture, and nextFrame steps
 * through the frames of whichever picture is at the front. Every member takes the one mutex, so
 * the cache can be used from several threads.
 */
#include "corvane/cursor/picture_cache.h"

#include <algorithm>

namespace cursorpic {
namespace {

// Big-endian: the bytes 0x01 0x02 give 0x0102, that is 258.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

} // namespace

std::shared_ptr<const CursorPicture> parsePictureData(int16_t id, const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 12;
    if (!data || size < kHeader)
        return nullptr;
    auto picture = std::make_shared<CursorPicture>();
    picture->id = id;
    picture->hotSpotX = be16(data);
    picture->hotSpotY = be16(data + 2);
    picture->width = be16(data + 4);
    picture->height = be16(data + 6);
    picture->gifSize = uint32_t{data[8]} << 24 | uint32_t{data[9]} << 16 | uint32_t{data[10]} << 8 | data[11];
    // Decodes only the bytes that are actually there. For example, a gifSize of 1000 with size 512
    // decodes 500 bytes.
    const size_t gifBytes = std::min<size_t>(picture->gifSize, size - kHeader);
    picture->frames = decodeGifFrames(data + kHeader, gifBytes);
    if (picture->frames.empty())
        return nullptr;
    return picture;
}

bool PictureCache::add(std::shared_ptr<const CursorPicture> picture) {
    if (!picture)
        return false;
    std::lock_guard guard(lock_);
    // The scan is linear but covers at most kCapacity entries. A duplicate id leaves the cache
    // unchanged.
    for (const auto& p : pictures_)
        if (p->id == picture->id)
            return false;
    // Dropping the back before the push keeps the size at kCapacity or below.
    if (pictures_.size() >= kCapacity)
        pictures_.pop_back();
    pictures_.push_front(std::move(picture));
    return true;
}

bool PictureCache::moveToFirst(int16_t id) {
    std::lock_guard guard(lock_);
    auto it = std::find_if(pictures_.begin(), pictures_.end(), [id](const auto& p) { return p->id == id; });
    if (it == pictures_.end())
        return false;
    // splice relinks the node in place, so the shared pointer is neither copied nor freed.
    pictures_.splice(pictures_.begin(), pictures_, it);
    return true;
}

bool PictureCache::find(int16_t id) const {
    std::lock_guard guard(lock_);
    return std::any_of(pictures_.begin(), pictures_.end(), [id](const auto& p) { return p->id == id; });
}

bool PictureCache::frameData(int16_t id, uint16_t index, ShownFrame& out) const {
    std::lock_guard guard(lock_);
    for (const auto& p : pictures_) {
        if (p->id != id)
            continue;
        if (index >= p->frames.size())
            return false;
        const GifFrame& f = p->frames[index];
        out.picture = p;
        out.frame.id = id;
        out.frame.width = f.width;
        out.frame.height = f.height;
        // Clamps the hot spot into the frame. For example, hotSpotX 40 on a frame 32 pixels wide
        // gives 31.
        out.frame.hotSpotX = std::min<uint16_t>(p->hotSpotX, static_cast<uint16_t>(f.width - 1));
        out.frame.hotSpotY = std::min<uint16_t>(p->hotSpotY, static_cast<uint16_t>(f.height - 1));
        out.frame.pixelBytes = static_cast<uint32_t>(f.pixels.size());
        // The pointer is into the frame's vector; out.picture keeps that vector alive after the
        // lock is released.
        out.frame.pixels = f.pixels.data();
        return true;
    }
    return false;
}

bool PictureCache::nextFrame(uint16_t& index, uint16_t& delay) const {
    std::lock_guard guard(lock_);
    // With no picture or a single frame, delay is left as it was.
    if (pictures_.empty() || pictures_.front()->frames.size() <= 1) {
        index = 0;
        return false;
    }
    const auto& frames = pictures_.front()->frames;
    // The sum is done in size_t so index 65535 does not wrap before the modulo. With 3 frames,
    // index 2 steps to 0.
    index = static_cast<uint16_t>((size_t{index} + 1) % frames.size());
    delay = frames[index].delay;
    return true;
}

void PictureCache::clear() {
    std::lock_guard guard(lock_);
    pictures_.clear();
}

std::vector<int16_t> PictureCache::ids() const {
    std::lock_guard guard(lock_);
    std::vector<int16_t> out;
    for (const auto& p : pictures_)
        out.push_back(p->id);
    return out;
}

} // namespace cursorpic
