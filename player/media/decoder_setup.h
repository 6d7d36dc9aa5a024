#pragma once
// The hardware road's choice of decoding mode, surface format, configuration and
// surface alignment, made over a small table of what a decoding device offers. The
// table is filled from the VAAPI device when there is one, and from the software
// stand-in's own table otherwise, so the same choice runs on both.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbo::media {

// Decoding modes in the order they are tried; the first one the device offers for
// the stream's codec is taken.
enum class DecodeMode : int {
    Mpeg2Vld,
    Mpeg2And1Vld,
    H264Vld,
    H264VldFilmGrain,
    H264VldAlternative,
    Vc1Main,
    Vc1Advanced,
    Vc1Simple,
    Vc1Alternative,
    HevcMain,
    HevcMain10,
    Vp9Profile0,
};

// The decoding device's codec identities: those of FFmpeg's codec ids that the
// hardware road is ever asked for, kept as their numbers (the player's codec map).
enum DeviceCodec : int {
    kDeviceCodecMpeg2 = 2,
    kDeviceCodecH264 = 27,
    kDeviceCodecVc1 = 70,
    kDeviceCodecHevc = 173,
    kDeviceCodecVp9 = 167,
};

struct ModeRow {
    DecodeMode mode;
    int codec;
    const char* name;
};
const std::vector<ModeRow>& decodeModeList();

// Surface formats, in the order they are preferred.
enum class SurfaceFormat : int { Yv12, Nv12 };
const std::vector<SurfaceFormat>& surfaceFormatList();
uint32_t fourcc(SurfaceFormat format);
const char* formatName(SurfaceFormat format);

// One way the device can take a bitstream: 1 whole slices, 2 slices split (scored
// only for H.264), anything else not usable; and whether it is sent in the clear.
struct DeviceConfig {
    int bitstreamRaw = 1;
    bool unencrypted = true;
};

struct DeviceCapabilities {
    std::string name;
    std::vector<DecodeMode> modes;
    std::vector<SurfaceFormat> formats;
    std::vector<DeviceConfig> configs;
};

// What the software stand-in offers: MPEG-2, H.264 and HEVC (Main and Main10) modes,
// both surface formats and one plain configuration.
DeviceCapabilities softwareCapabilities();

// Why no set-up could be chosen; the caller logs it and sets nothing up.
enum class SetupRefusal {
    Accepted,
    NoCodec,     // codec id 0
    SizeRefused, // width or height outside 8..5000
    NoMode,
    NoFormat,
    NoConfig,
};
const char* refusalText(SetupRefusal refusal);

struct DecoderSetup {
    DecodeMode mode = DecodeMode::H264Vld;
    SurfaceFormat format = SurfaceFormat::Yv12;
    int configIndex = 0;
    int alignment = 16;
    int surfaceWidth = 0;  // the picture's width rounded up to the alignment
    int surfaceHeight = 0; // the same for its height
    int surfaceCount = 19;
};

struct SetupChoice {
    std::optional<DecoderSetup> setup;
    SetupRefusal refusal = SetupRefusal::Accepted;
};

constexpr int kMinDeviceDimension = 8;
constexpr int kMaxDeviceDimension = 5000;
constexpr int kDeviceSurfaceCount = 19;

// `codec` is the FFmpeg codec id the player's codec map gives.
SetupChoice chooseDecoderSetup(int codec, int width, int height, const DeviceCapabilities& device);

// Surfaces are 32 lines aligned for MPEG-2 and HEVC, 16 for the others.
int surfaceAlignment(int codec);

} // namespace nimbo::media
