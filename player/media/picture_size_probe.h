#pragma once
// The picture size of a video stream, read from the parameter set at the start of a
// PES: the H.264 or H.265 sequence parameter set, or the MPEG-2 sequence header.
// Every read is bounded by the bytes at hand; a truncated or contradictory set is a
// failed probe, never a read past the buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nimbo::media {

// Video codec numbers of the player (and of the A/V-play record's video type).
enum VideoCodec : int {
    kCodecMpeg2 = 1,
    kCodecH264 = 2,
    kCodecH265 = 3,
};

struct PictureSize {
    int width = 0;
    int height = 0;
};

// Largest span copied from the start code of a sequence parameter set to the next
// start code; a longer span is taken as a failed probe.
constexpr size_t kSpsCopyCapacity = 1024;

// Drops the emulation-prevention bytes (a 03 after two zero bytes) of a NAL payload.
std::vector<uint8_t> unescapeRbsp(const uint8_t* data, size_t size);

// Both parse from the first byte after a start code: the NAL unit header, then the
// sequence parameter set. Cropping (conformance window) is applied; a window as large
// as the picture fails.
bool parseH264Sps(const uint8_t* nal, size_t size, PictureSize& out);
bool parseH265Sps(const uint8_t* nal, size_t size, PictureSize& out);
// From the first byte after 00 00 01 B3.
bool parseMpeg2SequenceHeader(const uint8_t* body, size_t size, PictureSize& out);

// Looks for the codec's parameter set in `data` (the elementary-stream bytes of a
// PES's first packet) and reads the size from it.
bool probePictureSize(int codec, const uint8_t* data, size_t size, PictureSize& out);

} // namespace nimbo::media
