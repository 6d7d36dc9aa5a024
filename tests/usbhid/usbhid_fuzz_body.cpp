#include "usbhid_fuzz_body.h"

#include <memory>

#include "usbhid/usbhid_codec.h"

bool usbhidFuzzFrame(const uint8_t* data, size_t size) {
    auto frame = std::make_unique<UsbHidFrame>();
    const uint32_t available = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    // Walk the bytes as the receive buffer does: frame after frame until one is
    // incomplete or invalid.
    uint32_t pos = 0;
    while (pos < available) {
        const int64_t r = USBHID_ReadFrame(data + pos, available - pos, frame.get());
        if (r <= 0)
            break;
        if (static_cast<uint64_t>(r) > available - pos || r < 11)
            return false;
        for (uint32_t mode = 1; mode <= 3; ++mode) {
            if (USBHID_CheckMessage(frame.get(), mode, 9) != 0)
                continue;
            // An accepted message's descriptors must read without fault.
            for (uint32_t i = 0; i < frame->bodyCount; ++i) {
                const UsbHidDescriptor& d = frame->body[i];
                if (d.value < data || d.value + d.length > data + available)
                    return false;
                // A device list is read only in the two answers that carry one; in any other
                // message it is an unknown descriptor, skipped like the rest.
                const bool listRead =
                    frame->msgId == USBHID_MSG_APPLY_MAPPING_ANSWER || frame->msgId == USBHID_MSG_DEV_CONNECT_ANSWER;
                if (d.tag == USBHID_TAG_DEV_LIST && listRead) {
                    const int32_t n = USBHID_DevListCount(&d);
                    if (n < 0)
                        return false;
                    for (int32_t k = 0; k < n; ++k)
                        (void)USBHID_DevListEntry(&d, static_cast<uint32_t>(k));
                }
                UsbHidOutput o;
                if ((d.tag == USBHID_TAG_OUTPUT || d.tag == USBHID_TAG_OUTPUT_ID) &&
                    frame->msgId == USBHID_MSG_SERVER_OUTPUT && !USBHID_ReadOutput(&d, &o))
                    return false;
            }
        }
        pos += static_cast<uint32_t>(r);
    }
    return true;
}
