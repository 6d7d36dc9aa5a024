#include "frame_fuzz_body.h"

#include <cstring>
#include <vector>

#include "corvane/access/center_codec.h"
#include "corvane/core/cipher_codec.h"
#include "corvane/core/cloud_instance.h"
#include "fuzz_instance.h"
#include "corvane/core/field_codec.h"
#include "corvane/core/frame_codec.h"

namespace {

CloudInstance* dumpingInstance() { return corvanetest::fuzzDumpingInstance(); }

// Walks a body as the message readers do: lead descriptor, then every descriptor,
// reading each value as a run of fields.
bool walkBody(CloudInstance* instance, const uint8_t* body, uint32_t length) {
    CorvaneReader r = Common_Reader(body, length);
    CorvaneResponse lead{};
    Common_ParseLeadDescriptor(instance, &r, &lead);
    CorvaneDescriptor d;
    uint32_t last = r.position;
    while (Common_Remaining(&r) > 0) {
        if (Common_NextDescriptor(instance, &r, &d) != 0)
            break;
        if (r.position != last + 3 + d.length || r.position > length)
            return false;
        last = r.position;
        CorvaneReader v = Common_DescriptorReader(&d);
        uint8_t small[16];
        uint8_t n = Common_ReadU8(instance, &v, "Len ");
        Common_ReadBytes(instance, &v, n, small, sizeof small, "Name");
        Common_ReadU16(instance, &v, "Port ");
        Common_ReadU32(instance, &v, "Ip ");
        if (v.position > d.length)
            return false;
    }
    return r.position <= length;
}

} // namespace

bool corvaneFuzzFrame(const uint8_t* data, size_t size) {
    if (size > 0x10000)
        return true;
    // An exactly sized copy, so any read past the input is an out-of-bounds read.
    std::vector<uint8_t> input(data, data + size);
    const uint8_t* bytes = input.empty() ? nullptr : input.data();
    auto received = static_cast<uint32_t>(size);
    CloudInstance* instance = dumpingInstance();

    uint8_t protocol = size ? input[0] : uint8_t{CORVANE_PROTOCOL_CENTER};
    CorvaneFrameView view{};
    uint32_t incomplete = 0;
    if (Common_ParseFrame(instance, protocol, bytes, received, &view, &incomplete) == 0) {
        if (incomplete)
            return false;
        if (uint64_t{CORVANE_FRAME_HEADER_SIZE} + view.cipherLen + view.bodyLen != size)
            return false;
        // Written again from its parts, an accepted frame gives back the same bytes.
        std::vector<uint8_t> again(size);
        if (Common_MakePkt(nullptr, protocol, view.cipher, view.cipherLen, view.body, view.bodyLen, again.data(),
                           received) != received ||
            std::memcmp(again.data(), bytes, size) != 0)
            return false;
        CorvaneCipherFields fields{};
        Common_ParseCipherMsg(instance, &fields, view.cipher, view.cipherLen);
        if (!walkBody(instance, view.body, view.bodyLen))
            return false;
    }

    // The access and edge readers copy into buffers of the sizes their callers use.
    static uint8_t cipher[0x4200], body[0x4200];
    uint32_t cipherLen = 0, bodyLen = 0;
    if (Center_ParsePkt(instance, bytes, received, cipher, 256, &cipherLen, body, sizeof body, &bodyLen, &incomplete) ==
        0) {
        if (cipherLen > 256 || bodyLen > sizeof body)
            return false;
    }
    if (Edge_ParsePkt(instance, bytes, received, cipher, sizeof cipher, &cipherLen, body, 512, &bodyLen) == 0) {
        if (bodyLen > 512 || !walkBody(instance, body, bodyLen))
            return false;
    }

    // The same bytes taken as a bare cipher part and as a bare body.
    CorvaneCipherFields fields{};
    Common_ParseCipherMsg(instance, &fields, bytes, received);
    return walkBody(instance, bytes, received);
}
