#include "picture_size_probe.h"

#include <cstring>

namespace nimbo::media {

namespace {

// Reads bits most significant first. A read past the end sets the failure flag and
// returns 0, so a parser checks `ok()` once at the end of a step instead of at every
// field.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), bits_(size * 8) {}

    uint32_t u(unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (pos_ >= bits_) {
                failed_ = true;
                return 0;
            }
            v = (v << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
            ++pos_;
        }
        return v;
    }
    void skip(uint64_t n) {
        if (n > bits_ - pos_) {
            failed_ = true;
            pos_ = bits_;
        } else {
            pos_ += n;
        }
    }
    // Exp-Golomb; a code longer than 32 bits cannot be a valid field.
    uint32_t ue() {
        unsigned zeros = 0;
        while (u(1) == 0) {
            if (failed_ || ++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        if (zeros == 0)
            return 0;
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + u(zeros));
    }
    int32_t se() {
        uint32_t k = ue();
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
    bool ok() const { return !failed_; }
    void fail() { failed_ = true; }

private:
    const uint8_t* data_;
    uint64_t bits_;
    uint64_t pos_ = 0;
    bool failed_ = false;
};

// Sizes beyond this are not pictures any decoder here takes; they also keep the
// arithmetic below far from overflow.
constexpr uint64_t kMaxDimension = 16384;

bool cropped(uint64_t width, uint64_t height, uint64_t cropX, uint64_t cropY, PictureSize& out) {
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
        return false;
    if (cropX >= width || cropY >= height)
        return false;
    out.width = static_cast<int>(width - cropX);
    out.height = static_cast<int>(height - cropY);
    return true;
}

// The deltas come from the peer: the format bounds them to -128..127, and a set that
// says otherwise is refused rather than added up (a large delta overflows the sum).
void skipScalingList(BitReader& r, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && r.ok(); ++j) {
        if (next != 0) {
            int32_t delta = r.se();
            if (delta < -128 || delta > 127) {
                r.fail();
                return;
            }
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

void skipH264Hrd(BitReader& r) {
    uint32_t count = r.ue() + 1;
    if (count > 32) {
        r.fail();
        return;
    }
    r.u(4); // bit_rate_scale
    r.u(4); // cpb_size_scale
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
        r.ue(); // bit_rate_value_minus1
        r.ue(); // cpb_size_value_minus1
        r.u(1); // cbr_flag
    }
    r.u(5); // initial_cpb_removal_delay_length_minus1
    r.u(5); // cpb_removal_delay_length_minus1
    r.u(5); // dpb_output_delay_length_minus1
    r.u(5); // time_offset_length
}

void skipH264Vui(BitReader& r) {
    if (r.u(1)) {            // aspect_ratio_info_present_flag
        if (r.u(8) == 255) { // Extended_SAR
            r.u(16);
            r.u(16);
        }
    }
    if (r.u(1)) // overscan_info_present_flag
        r.u(1);
    if (r.u(1)) { // video_signal_type_present_flag
        r.u(3);
        r.u(1);
        if (r.u(1)) { // colour_description_present_flag
            r.u(8);
            r.u(8);
            r.u(8);
        }
    }
    if (r.u(1)) { // chroma_loc_info_present_flag
        r.ue();
        r.ue();
    }
    if (r.u(1)) { // timing_info_present_flag
        r.u(32);
        r.u(32);
        r.u(1);
    }
    bool nalHrd = r.u(1);
    if (nalHrd)
        skipH264Hrd(r);
    bool vclHrd = r.u(1);
    if (vclHrd)
        skipH264Hrd(r);
    if (nalHrd || vclHrd)
        r.u(1);   // low_delay_hrd_flag
    r.u(1);       // pic_struct_present_flag
    if (r.u(1)) { // bitstream_restriction_flag
        r.u(1);
        for (int i = 0; i < 6; ++i)
            r.ue();
    }
}

bool highProfile(uint32_t profile) {
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
    case 144: return true;
    default: return false;
    }
}

// Horizontal and vertical chroma subsampling, the units of a crop window.
void chromaUnits(uint32_t chromaFormat, bool separatePlanes, uint64_t& unitX, uint64_t& unitY) {
    if (chromaFormat == 0 || separatePlanes) {
        unitX = unitY = 1;
    } else {
        unitX = chromaFormat == 3 ? 1 : 2;
        unitY = chromaFormat == 1 ? 2 : 1;
    }
}

} // namespace

std::vector<uint8_t> unescapeRbsp(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back(data[i]);
    }
    return out;
}

bool parseH264Sps(const uint8_t* nal, size_t size, PictureSize& out) {
    if (size < 2 || (nal[0] & 0x1F) != 7)
        return false;
    std::vector<uint8_t> rbsp = unescapeRbsp(nal + 1, size - 1);
    BitReader r(rbsp.data(), rbsp.size());
    uint32_t profile = r.u(8);
    r.u(8);          // constraint flags and reserved bits
    r.u(8);          // level_idc
    if (r.ue() > 31) // seq_parameter_set_id
        return false;
    if (profile != 66 && profile != 77 && profile != 88 && !highProfile(profile))
        return false;
    uint32_t chromaFormat = 1;
    bool separatePlanes = false;
    if (highProfile(profile)) {
        chromaFormat = r.ue();
        if (chromaFormat > 3)
            return false;
        if (chromaFormat == 3)
            separatePlanes = r.u(1);
        if (r.ue() > 6 || r.ue() > 6) // bit depths
            return false;
        r.u(1);       // qpprime_y_zero_transform_bypass_flag
        if (r.u(1)) { // seq_scaling_matrix_present_flag
            int lists = chromaFormat != 3 ? 8 : 12;
            for (int i = 0; i < lists && r.ok(); ++i)
                if (r.u(1))
                    skipScalingList(r, i < 6 ? 16 : 64);
        }
    }
    // Fields the format bounds are checked even where only skipped: a value past its
    // bound means the set is not what it claims, and what follows would be misread.
    if (r.ue() > 12) // log2_max_frame_num_minus4
        return false;
    uint32_t pocType = r.ue();
    if (pocType == 0) {
        if (r.ue() > 12) // log2_max_pic_order_cnt_lsb_minus4
            return false;
    } else if (pocType == 1) {
        r.u(1);
        r.se();
        r.se();
        uint32_t cycle = r.ue();
        if (cycle > 255)
            return false;
        for (uint32_t i = 0; i < cycle && r.ok(); ++i)
            r.se();
    } else if (pocType != 2) {
        return false;
    }
    if (r.ue() > 16) // max_num_ref_frames
        return false;
    r.u(1); // gaps_in_frame_num_value_allowed_flag
    uint64_t widthMbs = uint64_t{r.ue()} + 1;
    uint64_t heightMapUnits = uint64_t{r.ue()} + 1;
    bool frameMbsOnly = r.u(1);
    if (!frameMbsOnly)
        r.u(1); // mb_adaptive_frame_field_flag
    r.u(1);     // direct_8x8_inference_flag
    uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (r.u(1)) {
        cropLeft = r.ue();
        cropRight = r.ue();
        cropTop = r.ue();
        cropBottom = r.ue();
    }
    if (r.u(1)) // vui_parameters_present_flag
        skipH264Vui(r);
    if (!r.ok())
        return false;
    uint64_t unitX, unitY;
    chromaUnits(chromaFormat, separatePlanes, unitX, unitY);
    unitY *= frameMbsOnly ? 1 : 2;
    uint64_t width = widthMbs * 16;
    uint64_t height = (frameMbsOnly ? 1 : 2) * heightMapUnits * 16;
    return cropped(width, height, unitX * (cropLeft + cropRight), unitY * (cropTop + cropBottom), out);
}

bool parseH265Sps(const uint8_t* nal, size_t size, PictureSize& out) {
    if (size < 3 || ((nal[0] >> 1) & 0x3F) != 33)
        return false;
    std::vector<uint8_t> rbsp = unescapeRbsp(nal + 2, size - 2);
    BitReader r(rbsp.data(), rbsp.size());
    r.u(4); // sps_video_parameter_set_id
    uint32_t subLayers = r.u(3);
    if (subLayers > 6)
        return false;
    r.u(1); // sps_temporal_id_nesting_flag
    // profile_tier_level: the general part, then the sub-layers' presence flags.
    r.skip(2 + 1 + 5 + 32 + 4 + 43 + 1);
    r.u(8); // general_level_idc
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (uint32_t i = 0; i < subLayers; ++i) {
        profilePresent[i] = r.u(1);
        levelPresent[i] = r.u(1);
    }
    if (subLayers > 0)
        for (uint32_t i = subLayers; i < 8; ++i)
            r.u(2);
    for (uint32_t i = 0; i < subLayers; ++i) {
        if (profilePresent[i])
            r.skip(88);
        if (levelPresent[i])
            r.u(8);
    }
    if (r.ue() > 15) // sps_seq_parameter_set_id
        return false;
    uint32_t chromaFormat = r.ue();
    if (chromaFormat > 3)
        return false;
    bool separatePlanes = chromaFormat == 3 && r.u(1);
    uint64_t width = r.ue();
    uint64_t height = r.ue();
    uint64_t left = 0, right = 0, top = 0, bottom = 0;
    if (r.u(1)) { // conformance_window_flag
        left = r.ue();
        right = r.ue();
        top = r.ue();
        bottom = r.ue();
    }
    uint32_t depthLuma = r.ue();
    uint32_t depthChroma = r.ue();
    if (!r.ok() || depthLuma != depthChroma)
        return false;
    uint64_t unitX, unitY;
    chromaUnits(chromaFormat, separatePlanes, unitX, unitY);
    return cropped(width, height, unitX * (left + right), unitY * (top + bottom), out);
}

bool parseMpeg2SequenceHeader(const uint8_t* body, size_t size, PictureSize& out) {
    if (size < 3)
        return false;
    int width = (body[0] << 4) | (body[1] >> 4);
    int height = ((body[1] & 0x0F) << 8) | body[2];
    if (width == 0 || height == 0)
        return false;
    out.width = width;
    out.height = height;
    return true;
}

bool probePictureSize(int codec, const uint8_t* data, size_t size, PictureSize& out) {
    // A start code and the byte after it must both lie inside the buffer.
    auto matches = [codec](uint8_t header) {
        switch (codec) {
        case kCodecH265: return header == 0x42;
        case kCodecH264: return (header & 0x1F) == 7;
        case kCodecMpeg2: return header == 0xB3;
        default: return false;
        }
    };
    size_t at = 0;
    bool found = false;
    for (; at + 3 < size; ++at) {
        if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1 && matches(data[at + 3])) {
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    size_t body = at + 3;
    if (codec == kCodecMpeg2)
        return parseMpeg2SequenceHeader(data + body + 1, size - body - 1, out);
    // The set ends where the next start code begins (its leading zero of a four-byte
    // start code is not part of the set).
    size_t end = 0;
    for (size_t i = body + 1; i + 2 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            end = (i > body + 1 && data[i - 1] == 0) ? i - 1 : i;
            break;
        }
    }
    if (end == 0)
        return false;
    if (end - body > kSpsCopyCapacity)
        return false;
    return codec == kCodecH265 ? parseH265Sps(data + body, end - body, out)
                               : parseH264Sps(data + body, end - body, out);
}

} // namespace nimbo::media
