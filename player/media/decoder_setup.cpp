/*
 * Chooses how a decoding device will decode a stream, from a codec number, a picture size and a
 * table of what the device offers. The mode and surface-format tables are static, and their order
 * is the order of preference. chooseDecoderSetup checks the codec and the size, then takes the
 * first mode row for the codec that the device lists, then the first listed format, then the
 * best-scoring configuration. Last, it rounds the surface up to the codec's alignment. Each
 * refusal maps to a short text for the caller's log.
 */
#include "decoder_setup.h"

#include <algorithm>

namespace nimbo::media {

// Row order decides the mode. A device that lists both H264Vld and H264VldFilmGrain gets H264Vld,
// because that row comes first.
const std::vector<ModeRow>& decodeModeList() {
    static const std::vector<ModeRow> rows{
        {DecodeMode::Mpeg2Vld, kDeviceCodecMpeg2, "MPEG-2 VLD"},
        {DecodeMode::Mpeg2And1Vld, kDeviceCodecMpeg2, "MPEG-2 and MPEG-1 VLD"},
        {DecodeMode::H264Vld, kDeviceCodecH264, "H.264 VLD"},
        {DecodeMode::H264VldFilmGrain, kDeviceCodecH264, "H.264 VLD with film grain"},
        {DecodeMode::H264VldAlternative, kDeviceCodecH264, "H.264 VLD (alternative)"},
        {DecodeMode::Vc1Main, kDeviceCodecVc1, "VC-1 main"},
        {DecodeMode::Vc1Advanced, kDeviceCodecVc1, "VC-1 advanced"},
        {DecodeMode::Vc1Simple, kDeviceCodecVc1, "VC-1 simple"},
        {DecodeMode::Vc1Alternative, kDeviceCodecVc1, "VC-1 (alternative)"},
        {DecodeMode::HevcMain, kDeviceCodecHevc, "HEVC Main"},
        {DecodeMode::HevcMain10, kDeviceCodecHevc, "HEVC Main10"},
        {DecodeMode::Vp9Profile0, kDeviceCodecVp9, "VP9 profile 0"},
    };
    return rows;
}

const std::vector<SurfaceFormat>& surfaceFormatList() {
    static const std::vector<SurfaceFormat> formats{SurfaceFormat::Yv12, SurfaceFormat::Nv12};
    return formats;
}

namespace {
// Packs the first character into the lowest byte and the last into the highest.
constexpr uint32_t makeFourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
} // namespace

// Any format other than Yv12 gets the NV12 code.
uint32_t fourcc(SurfaceFormat format) {
    return format == SurfaceFormat::Yv12 ? makeFourcc('Y', 'V', '1', '2') : makeFourcc('N', 'V', '1', '2');
}

const char* formatName(SurfaceFormat format) { return format == SurfaceFormat::Yv12 ? "YV12" : "NV12"; }

DeviceCapabilities softwareCapabilities() {
    return {"software",
            {DecodeMode::Mpeg2Vld, DecodeMode::H264Vld, DecodeMode::HevcMain, DecodeMode::HevcMain10},
            {SurfaceFormat::Yv12, SurfaceFormat::Nv12},
            {DeviceConfig{1, true}}};
}

const char* refusalText(SetupRefusal refusal) {
    switch (refusal) {
    case SetupRefusal::Accepted: return "none";
    case SetupRefusal::NoCodec: return "no codec";
    case SetupRefusal::SizeRefused: return "picture size outside 8..5000";
    case SetupRefusal::NoMode: return "no decoding mode for the codec";
    case SetupRefusal::NoFormat: return "no usable surface format";
    case SetupRefusal::NoConfig: return "no usable decoder configuration";
    }
    // Reached only for a value outside the listed enumerators, since every listed case returns.
    return "?";
}

int surfaceAlignment(int codec) { return codec == kDeviceCodecMpeg2 || codec == kDeviceCodecHevc ? 32 : 16; }

// Checks run in a fixed order: codec, size, mode, format, configuration. The first one that fails
// is the refusal reported, and no setup comes back with it.
SetupChoice chooseDecoderSetup(int codec, int width, int height, const DeviceCapabilities& device) {
    if (codec == 0)
        return {std::nullopt, SetupRefusal::NoCodec};
    if (width < kMinDeviceDimension || height < kMinDeviceDimension || width > kMaxDeviceDimension ||
        height > kMaxDeviceDimension)
        return {std::nullopt, SetupRefusal::SizeRefused};

    DecoderSetup setup;
    const auto& rows = decodeModeList();
    auto row = std::find_if(rows.begin(), rows.end(), [&](const ModeRow& r) {
        return r.codec == codec && std::find(device.modes.begin(), device.modes.end(), r.mode) != device.modes.end();
    });
    if (row == rows.end())
        return {std::nullopt, SetupRefusal::NoMode};
    setup.mode = row->mode;

    const auto& formats = surfaceFormatList();
    auto format = std::find_if(formats.begin(), formats.end(), [&](SurfaceFormat f) {
        return std::find(device.formats.begin(), device.formats.end(), f) != device.formats.end();
    });
    if (format == formats.end())
        return {std::nullopt, SetupRefusal::NoFormat};
    setup.format = *format;

    // best starts at 0, so any usable configuration beats it, and chosen stays -1 only when none
    // is usable. Scoring: raw 1 scores 1, and raw 2 scores 2 for H.264 only. Sent in the clear
    // adds 16. For H.264 with configs {2, encrypted} and {1, clear}, the scores are 2 and 17, so
    // index 1 wins.
    int best = 0;
    int chosen = -1;
    for (size_t i = 0; i < device.configs.size(); ++i) {
        const DeviceConfig& c = device.configs[i];
        int score = 0;
        if (c.bitstreamRaw == 1)
            score = 1;
        else if (c.bitstreamRaw == 2 && codec == kDeviceCodecH264)
            score = 2;
        else
            continue;
        if (c.unencrypted)
            score += 16;
        // The first of equal scores stays.
        if (score > best) {
            best = score;
            chosen = static_cast<int>(i);
        }
    }
    if (chosen < 0)
        return {std::nullopt, SetupRefusal::NoConfig};
    setup.configIndex = chosen;

    setup.alignment = surfaceAlignment(codec);
    // Rounds up to a multiple of the alignment. An HEVC height of 1080 at 32 gives (1080 + 31) /
    // 32 * 32 = 1088. A width of 1920 at 16 stays 1920. The 5000 limit keeps the sum far from int
    // overflow.
    auto align = [&](int v) { return (v + setup.alignment - 1) / setup.alignment * setup.alignment; };
    setup.surfaceWidth = align(width);
    setup.surfaceHeight = align(height);
    setup.surfaceCount = kDeviceSurfaceCount;
    return {setup, SetupRefusal::Accepted};
}

} // namespace nimbo::media
