// Writes the seed corpus of the stand-in game machine's reader (corpus_peer/) with the
// link's own message builders: every message the link sends, and two in one stream.
//   usbhid_peer_corpus_writer <folder>
#include <cstdio>
#include <string>
#include <vector>

#include "support/fuzz_inputs.h"
#include "usbhid/usbhid_cache.h"
#include "usbhid/usbhid_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the packet's bytes out before handing the packet back to the cache, so the returned seed
// outlives it; the packet must not be read after this call.
Bytes take(UsbHidMemCache* cache, UsbHidPacket& p) {
    Bytes b(p.buffer, p.buffer + p.length);
    USBHID_FreePacket(cache, &p);
    return b;
}

} // namespace

// Exits with 2 on a wrong argument count, with 1 as soon as any builder fails, and with 0 once
// every seed is written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    UsbHidMemCache* cache = UM_CreateCache(nullptr);
    const uint8_t session[8] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    // The counter is passed by address to each builder in turn, so one sequence runs through all
    // the messages.
    uint32_t counter = 0;
    UsbHidPacket p;
    if (!USBHID_GenApplyMapping(cache, session, &counter, &p))
        return 1;
    testsupport::writeSeed(dir, "apply_mapping.bin", take(cache, p));
    if (!USBHID_GenHeartbeat(cache, session, &counter, &p))
        return 1;
    // Kept so it can be reused in the two-message stream below.
    const Bytes heartbeat = take(cache, p);
    testsupport::writeSeed(dir, "heartbeat.bin", heartbeat);
    // A keyboard and a mouse of one device id, another device pulled out.
    const uint8_t keyboard[] = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0};
    const uint8_t mouse[] = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0};
    const UsbHidAnnounce plugins[] = {{0, 0x101, keyboard, sizeof keyboard},
                                      {0, 0x102, mouse, sizeof mouse},
                                      {0x5aa50101, 0x103, mouse, sizeof mouse}};
    // One plug-out carrying no descriptor (null, length 0) goes in the same message as the three
    // plug-ins.
    const UsbHidAnnounce plugouts[] = {{7, 0x99, nullptr, 0}};
    if (!Proto13_Gen_DevConnect(cache, session, &counter, plugouts, 1, plugins, 3, &p))
        return 1;
    const Bytes connect = take(cache, p);
    testsupport::writeSeed(dir, "device_connect.bin", connect);
    // Only the third byte of each report is set; the other bytes are zero-initialised.
    const uint8_t k1[8] = {0, 0, 4}, k2[8] = {0, 0, 5};
    const UsbHidReportRef reports[] = {{0x101, k1, 8}, {0x102, k2, 8}};
    if (!USBHID_GenInputReports(cache, session, &counter, reports, 2, &p))
        return 1;
    testsupport::writeSeed(dir, "input_reports.bin", take(cache, p));
    const uint8_t key[8] = {1, 0, 0, 0, 0x1C, 0, 0, 0};
    if (!USBHID_GenRemoteKey(cache, session, &counter, key, &p))
        return 1;
    testsupport::writeSeed(dir, "remote_key.bin", take(cache, p));
    // Unlike the other builders, this one is given no counter.
    if (!USBHID_GenNaptRequest(cache, session, 9, &p))
        return 1;
    testsupport::writeSeed(dir, "translation_request.bin", take(cache, p));
    // The connect message is followed directly by the heartbeat, so the reader must split two
    // messages out of one buffer.
    Bytes stream = connect;
    stream.insert(stream.end(), heartbeat.begin(), heartbeat.end());
    testsupport::writeSeed(dir, "connect_and_heartbeat.bin", stream);
    UM_DestroyCache(cache);
    return 0;
}
