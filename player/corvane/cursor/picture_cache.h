// Cursor pictures: the header and GIF the channel reassembles, decoded once into
// frames and kept in a cache of the most recently used pictures.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "corvane/cursor/gif_decode.h"
#include "vesp.h"

namespace cursorpic {

struct CursorPicture {
    int16_t id = 0;
    uint16_t hotSpotX = 0, hotSpotY = 0, width = 0, height = 0;
    uint32_t gifSize = 0;
    std::vector<GifFrame> frames;
};

// Picture data: hot-spot x, hot-spot y, width, height (u16 each), GIF size (u32),
// big-endian, then the GIF. None when it is shorter than its header or its GIF gives
// no frame; a GIF size past the data is cut to the data.
std::shared_ptr<const CursorPicture> parsePictureData(int16_t id, const uint8_t* data, size_t size);

// One frame ready for Vesp_ShowMouse. It keeps its picture alive, so the pixels stay
// valid even when the cache lets the picture go meanwhile.
struct ShownFrame {
    std::shared_ptr<const CursorPicture> picture;
    CursorFrame frame{};
};

class PictureCache {
public:
    static constexpr size_t kCapacity = 5;

    // Puts a picture at the front; with the cache full, the least recently used goes.
    // A picture whose id is already cached is not added (false).
    bool add(std::shared_ptr<const CursorPicture> picture);
    bool moveToFirst(int16_t id);
    bool find(int16_t id) const;
    // False when the id is not cached or the index is not below its frame count. The
    // frame's own size is the cursor's size, and the hot spot lies inside it.
    bool frameData(int16_t id, uint16_t index, ShownFrame& out) const;
    // For the picture at the front: the frame after *index (wrapping) and its delay in
    // hundredths of a second. False, with *index 0, when it has a single frame.
    bool nextFrame(uint16_t& index, uint16_t& delay) const;
    void clear();
    // Cached ids, most recently used first.
    std::vector<int16_t> ids() const;

private:
    mutable std::mutex lock_;
    std::list<std::shared_ptr<const CursorPicture>> pictures_;
};

} // namespace cursorpic
