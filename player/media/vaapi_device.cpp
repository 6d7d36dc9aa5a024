/*
 * Finds a VAAPI render node, opens it through FFmpeg's hardware device API, and reads from the VA
 * display which decoding modes, surface formats and slice modes it offers. `open` tries the
 * /dev/dri render nodes in sorted name order and keeps the first one FFmpeg accepts.
 * `capabilities` maps each profile the display reports to decoding modes through `modesOf` and
 * keeps those with a VLD entry point. It fills formats and slice configs only from the first
 * profile whose mode belongs to the requested codec. The device owns one FFmpeg buffer reference
 * and releases it in its destructor.
 */
#include "vaapi_device.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <va/va.h>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vaapi.h>
}

namespace nimbo::media {

namespace {

// Several profiles map to one mode, for example all three H.264 profiles to H264Vld, so the caller
// filters out duplicates. Profiles not listed here give an empty list, and `capabilities` skips
// them.
std::vector<DecodeMode> modesOf(VAProfile profile) {
    switch (profile) {
    case VAProfileMPEG2Simple:
    case VAProfileMPEG2Main: return {DecodeMode::Mpeg2Vld};
    case VAProfileH264ConstrainedBaseline:
    case VAProfileH264Main:
    case VAProfileH264High: return {DecodeMode::H264Vld};
    case VAProfileVC1Simple: return {DecodeMode::Vc1Simple};
    case VAProfileVC1Main: return {DecodeMode::Vc1Main};
    case VAProfileVC1Advanced: return {DecodeMode::Vc1Advanced};
    case VAProfileHEVCMain: return {DecodeMode::HevcMain};
    case VAProfileHEVCMain10: return {DecodeMode::HevcMain10};
    case VAProfileVP9Profile0: return {DecodeMode::Vp9Profile0};
    default: return {};
    }
}

// The codec id comes from the row of `decodeModeList` for this mode. A mode without a row gives 0.
int codecOf(DecodeMode mode) {
    for (const ModeRow& row : decodeModeList())
        if (row.mode == mode)
            return row.codec;
    return 0;
}

bool hasVld(VADisplay display, VAProfile profile) {
    // The buffer is sized by the driver's maximum, but never below one entry, so `data()` stays
    // valid when the maximum is zero. Only the first `count` entries are searched.
    std::vector<VAEntrypoint> entries(static_cast<size_t>(std::max(vaMaxNumEntrypoints(display), 1)));
    int count = 0;
    if (vaQueryConfigEntrypoints(display, profile, entries.data(), &count) != VA_STATUS_SUCCESS)
        return false;
    return std::find(entries.begin(), entries.begin() + count, VAEntrypointVLD) != entries.begin() + count;
}

void readFormats(VADisplay display, VAProfile profile, DeviceCapabilities& caps) {
    VAConfigID config = VA_INVALID_ID;
    // A VLD config is created only so its surface attributes can be queried. If creation fails,
    // `caps.formats` stays as it was.
    if (vaCreateConfig(display, profile, VAEntrypointVLD, nullptr, 0, &config) != VA_STATUS_SUCCESS)
        return;
    unsigned count = 0;
    // The first call, with no buffer, only reports the count. The second call fills a buffer of
    // that size, and a count of 0 skips both.
    if (vaQuerySurfaceAttributes(display, config, nullptr, &count) == VA_STATUS_SUCCESS && count > 0) {
        std::vector<VASurfaceAttrib> attributes(count);
        if (vaQuerySurfaceAttributes(display, config, attributes.data(), &count) == VA_STATUS_SUCCESS) {
            for (unsigned i = 0; i < count; ++i) {
                if (attributes[i].type != VASurfaceAttribPixelFormat)
                    continue;
                // A pixel-format attribute carries a fourcc in its integer field. It is matched
                // against every known SurfaceFormat, and a format reported twice is listed only
                // once.
                auto code = static_cast<uint32_t>(attributes[i].value.value.i);
                for (SurfaceFormat f : surfaceFormatList())
                    if (fourcc(f) == code &&
                        std::find(caps.formats.begin(), caps.formats.end(), f) == caps.formats.end())
                        caps.formats.push_back(f);
            }
        }
    }
    // Reached on every path once the config exists, including when the attribute queries fail.
    vaDestroyConfig(display, config);
}

void readConfigs(VADisplay display, VAProfile profile, DeviceCapabilities& caps) {
    VAConfigAttrib slice{VAConfigAttribDecSliceMode, 0};
    // The attribute counts as known only when the query succeeds and the driver does not answer
    // VA_ATTRIB_NOT_SUPPORTED.
    bool known = vaGetConfigAttributes(display, profile, VAEntrypointVLD, &slice, 1) == VA_STATUS_SUCCESS &&
                 slice.value != VA_ATTRIB_NOT_SUPPORTED;
    // Without the attribute a driver takes whole slices.
    if (!known || (slice.value & VA_DEC_SLICE_MODE_NORMAL))
        caps.configs.push_back({1, true});
    // For example, a value with both NORMAL and BASE set yields configs 1 and 2. A known value
    // with neither bit set yields no config at all.
    if (known && (slice.value & VA_DEC_SLICE_MODE_BASE))
        caps.configs.push_back({2, true});
}

} // namespace

// Values outside the enumerators fall through to "?".
const char* deviceOpenErrorText(DeviceOpenError error) {
    switch (error) {
    case DeviceOpenError::Opened: return "none";
    case DeviceOpenError::NoRenderNode: return "no render node";
    case DeviceOpenError::DriverFailed: return "no working VAAPI driver";
    }
    return "?";
}

// Decoder contexts that took their own reference with `av_buffer_ref` keep the FFmpeg device alive
// past this.
VaapiDevice::~VaapiDevice() { av_buffer_unref(&device_); }

std::unique_ptr<VaapiDevice> VaapiDevice::open(DeviceOpenError& error, std::string& detail) {
    std::vector<std::string> nodes;
    std::error_code ec;
    // If /dev/dri cannot be read, `ec` is set and the loop is skipped, so the result is
    // NoRenderNode.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("renderD", 0) == 0)
            nodes.push_back(entry.path().string());
    }
    // Sorting makes the order fixed, so renderD128 is tried before renderD129.
    std::sort(nodes.begin(), nodes.end());
    if (nodes.empty()) {
        error = DeviceOpenError::NoRenderNode;
        detail = "/dev/dri has no render node";
        return nullptr;
    }
    // Every node that fails overwrites `detail`. When all of them fail, `detail` names the last
    // node and its FFmpeg error code; on success it is left untouched.
    for (const std::string& node : nodes) {
        AVBufferRef* device = nullptr;
        int result = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0);
        if (result >= 0) {
            error = DeviceOpenError::Opened;
            // The new device takes over the reference that `av_hwdevice_ctx_create` returned.
            return std::unique_ptr<VaapiDevice>(new VaapiDevice(node, device));
        }
        detail = node + ": " + std::to_string(result);
    }
    error = DeviceOpenError::DriverFailed;
    return nullptr;
}

DeviceCapabilities VaapiDevice::capabilities(int codec) const {
    DeviceCapabilities caps;
    caps.name = "VAAPI " + path_;
    // The VADisplay is reached through FFmpeg's VAAPI device context.
    auto* hw = reinterpret_cast<AVHWDeviceContext*>(device_->data);
    VADisplay display = static_cast<AVVAAPIDeviceContext*>(hw->hwctx)->display;
    std::vector<VAProfile> profiles(static_cast<size_t>(std::max(vaMaxNumProfiles(display), 1)));
    int count = 0;
    // When the profile query fails, the result carries only the name.
    if (vaQueryConfigProfiles(display, profiles.data(), &count) != VA_STATUS_SUCCESS)
        return caps;
    // Only the first profile that matches `codec` describes formats and slice modes. If Main is
    // listed before High, both map to H264Vld, but only Main's formats and configs are read. Modes
    // are still collected from every profile.
    bool described = false;
    for (int i = 0; i < count; ++i) {
        std::vector<DecodeMode> modes = modesOf(profiles[static_cast<size_t>(i)]);
        if (modes.empty() || !hasVld(display, profiles[static_cast<size_t>(i)]))
            continue;
        for (DecodeMode m : modes) {
            if (std::find(caps.modes.begin(), caps.modes.end(), m) == caps.modes.end())
                caps.modes.push_back(m);
            if (!described && codecOf(m) == codec) {
                readFormats(display, profiles[static_cast<size_t>(i)], caps);
                readConfigs(display, profiles[static_cast<size_t>(i)], caps);
                described = true;
            }
        }
    }
    return caps;
}

} // namespace nimbo::media
