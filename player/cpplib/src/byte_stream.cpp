/*
 * Growable byte buffer that may point at memory it does not own. append grows it through reserve,
 * which always ends with an owned buffer that still holds the bytes already used.
 */
#include "cpplib/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace cpplib {

ByteStream::ByteStream(size_t capacity) {
    if (capacity) {
        data_ = new uint8_t[capacity];
        capacity_ = capacity;
        owned_ = true;
    }
}

ByteStream::~ByteStream() {
    if (owned_)
        delete[] data_;
}

void ByteStream::reserve(size_t need) {
    // Only an owned buffer that already fits returns early; borrowed memory is always copied into
    // a new owned buffer.
    if (need <= capacity_ && owned_ && data_)
        return;
    // Growth is at least 1024 bytes or a sixteenth of the capacity: capacity 32768 needing 32769
    // becomes max(32769, 33792, 34816) = 34816.
    size_t grown = std::max({need, capacity_ + 1024, capacity_ + capacity_ / 16});
    auto* fresh = new uint8_t[grown];
    if (used_)
        std::memcpy(fresh, data_, used_);
    if (owned_)
        delete[] data_;
    data_ = fresh;
    capacity_ = grown;
    owned_ = true;
}

void ByteStream::append(const void* data, size_t length) {
    if (!length)
        return;
    reserve(used_ + length);
    std::memcpy(data_ + used_, data, length);
    used_ += length;
}

} // namespace cpplib
