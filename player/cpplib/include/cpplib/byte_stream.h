#pragma once
#include <cstddef>
#include <cstdint>

namespace cpplib {

// A growable byte buffer. Only the used size and the capacity matter to its users.
class ByteStream {
public:
    explicit ByteStream(size_t capacity = 0);
    virtual ~ByteStream();
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    // Grows to at least `need` bytes: the new capacity is the largest of `need`,
    // capacity + 1,024 and capacity + capacity / 16, so repeated small growth stays cheap.
    void reserve(size_t need);
    void append(const void* data, size_t length);

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return used_; }
    size_t capacity() const { return capacity_; }

private:
    uint8_t* data_ = nullptr;
    size_t used_ = 0;
    size_t capacity_ = 0;
    bool owned_ = false;
};

} // namespace cpplib
