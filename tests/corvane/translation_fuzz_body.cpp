#include "translation_fuzz_body.h"

#include <vector>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/frame_codec.h"
#include "corvane/nat/translation.h"

bool corvaneFuzzTranslationAnswer(const uint8_t* data, size_t size) {
    if (size > TRANSFER_RECEIVE_SIZE)
        return true;
    // Field dumps on, so their formatting runs over the hostile bytes too.
    static CloudInstance instance = [] {
        CloudInstance i{};
        i.stConfigInfo.reportLevel = 0;
        return i;
    }();
    // An exactly sized copy, so any read past the datagram is an out-of-bounds read.
    std::vector<uint8_t> datagram(data, data + size);
    const VespAddress before{0x0A0B0C0D, 0x0E0F};
    VespAddress address = before;
    const int rc = Transfer_ParseNAPTResponse(&instance, datagram.empty() ? nullptr : datagram.data(),
                                              static_cast<uint32_t>(size), &address);
    if (rc != 0)
        return rc == 1 && address.address == before.address && address.port == before.port;
    // A grant is a whole 0x36 frame of exactly the datagram's length.
    return size >= CORVANE_FRAME_HEADER_SIZE && datagram[0] == CORVANE_PROTOCOL_TRANSFER &&
           Common_FrameLength(datagram.data(), static_cast<uint32_t>(size)) == size;
}
