#pragma once
// The VAAPI decoding device of the hardware road, opened through FFmpeg's hardware
// device API on the first render node, and the table of what it offers, read from
// the device itself. Opening fails, with the reason, when the machine has no render
// node or the node has no working driver; the caller then decodes in software.
#include <memory>
#include <string>

#include "decoder_setup.h"

struct AVBufferRef;

namespace nimbo::media {

enum class DeviceOpenError { Opened, NoRenderNode, DriverFailed };

class VaapiDevice {
public:
    ~VaapiDevice();
    VaapiDevice(const VaapiDevice&) = delete;
    VaapiDevice& operator=(const VaapiDevice&) = delete;

    // The first /dev/dri/renderD* that opens; null with `error` set when none does.
    static std::unique_ptr<VaapiDevice> open(DeviceOpenError& error, std::string& detail);

    const std::string& path() const { return path_; }
    // FFmpeg's device reference (owned by the device; add a reference to keep it).
    AVBufferRef* deviceRef() const { return device_; }
    // Every decoding mode the device has a VLD entry point for; the surface formats
    // and slice modes of its first profile for `codec`.
    DeviceCapabilities capabilities(int codec) const;

private:
    VaapiDevice(std::string path, AVBufferRef* device) : path_(std::move(path)), device_(device) {}
    std::string path_;
    AVBufferRef* device_ = nullptr;
};

const char* deviceOpenErrorText(DeviceOpenError error);

} // namespace nimbo::media
