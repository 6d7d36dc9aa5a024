/*
 * Adapts the library's calls to the porting layer. Most functions drop the instance argument and
 * forward the call; the rest answer 0 for facilities this platform lacks. Play start keeps the
 * transport-stream sink that the porting layer returns in a process-wide atomic, and every push
 * reads it from there. Vendor-channel key output becomes a player notification instead of being
 * forwarded.
 */
#include "corvane/core/vesp_multi.h"

#include <atomic>

#include "corvane/core/hex_text.h"
#include "corvane/core/notify_json.h"

namespace {

// The sink the porting layer's play start gave; one player per process.
std::atomic<TsDataCallback> tsSink{nullptr};

// Passed as the first argument to Cloud_BuildNotifyJson for vendor-channel output.
constexpr uint16_t kSceneVendorData = 0xF001;

} // namespace

int Vesp_MultiAvPlayStart(CloudInstance* /*instance*/, AvPlayIpParam* param, VespMultiPushData* push) {
    TsDataCallback sink = nullptr;
    // A start that reports success but gives no sink still fails. On any failure tsSink keeps
    // whatever sink an earlier start stored, and *push is left untouched.
    if (Vesp_AvPlayStart(param, &sink) != 0 || !sink)
        return 1;
    tsSink = sink;
    if (push)
        *push = Vesp_MultiAvPlayPushData;
    return 0;
}

int Vesp_MultiAvPlayPushData(CloudInstance* /*instance*/, const unsigned char* data, unsigned length) {
    // The sink is loaded once per call, so each run goes whole to one sink even if another start
    // replaces it meanwhile.
    TsDataCallback sink = tsSink.load();
    return sink ? sink(data, length) : 1;
}

int Vesp_MultiAvPlayStartCable(CloudInstance* /*instance*/, const VespCableParam* param, uint32_t programNumber) {
    return Vesp_AvPlayStartCable(param, programNumber);
}

int Vesp_MultiAvPlayStop(CloudInstance* /*instance*/, uintptr_t argument) { return Vesp_AvPlayStop(argument); }

int Vesp_MultiNotify(CloudInstance* /*instance*/, const char* json) { return Vesp_Notify(json); }

int Vesp_MultiOnKeyOutput(CloudInstance* /*instance*/, uint32_t code, int type, uint32_t length,
                          const VespKeyOutputData* data) {
    // The upper 16 bits pick the vendor channel: 0xB0001234 >> 16 is 0xB000. On this path the byte
    // count comes from data->length, and the length argument is not used.
    if (type == 1 && data && (code >> 16) == 0xB000) {
        char hex[CLOUD_BIN_TO_HEX_OUT_SIZE] = {};
        Cloud_BinToHex(data->bytes, data->length, hex);
        char json[CLOUD_NOTIFY_SIZE];
        Cloud_BuildNotifyJson(kSceneVendorData, "", "", "", hex, json);
        return Vesp_Notify(json);
    }
    return Vesp_OnKeyOutput(code, type, length, data);
}

int Vesp_MultiGetDecoderStatus(CloudInstance* /*instance*/, int selector) { return Vesp_GetDecoderStatus(selector); }
int Vesp_MultiGetVolume(void) { return Vesp_GetVolume(); }
int Vesp_MultiGetMuteState(void) { return Vesp_GetMuteState(); }
int Vesp_MultiSetVolume(CloudInstance* /*instance*/, uint8_t level) { return Vesp_SetVolume(level); }
int Vesp_MultiSetMuteState(CloudInstance* /*instance*/, int state) { return Vesp_SetMuteState(state); }

int Vesp_MultiTuneCable(CloudInstance*, const VespCableParam*) { return 0; }

// received is cleared only when a pointer is given.
int Vesp_MultiDemuxReceive(CloudInstance*, uint16_t, uint8_t*, uint32_t, uint32_t* received, uint32_t) {
    if (received)
        *received = 0;
    return 0;
}

int Vesp_MultiFlashRead(CloudInstance*, uint8_t*, uint32_t) { return 0; }
int Vesp_MultiFlashWrite(CloudInstance*, const uint8_t*, uint32_t) { return 0; }
int Vesp_MultiOsdRefreshRect(CloudInstance*, int, int, int, int) { return 0; }
void Vesp_MultiOsdFlush(CloudInstance*) {}
int Vesp_MultiGetDecodeInfo(CloudInstance*, void*) { return 0; }
