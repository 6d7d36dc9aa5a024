#pragma once
// The current session as the porting layer reaches it. The session object
// installs itself with setSessionHooks; null means there is no session, and
// the porting functions then do nothing towards it.
#include "vesp.h"

#include <cstdint>
#include <string>

class VespSessionHooks {
public:
    virtual ~VespSessionHooks() = default;

    // A/V play started for an IP terminal: raise the state to 2 (A/V started)
    // when below, keep the record and hand it to the TS player.
    virtual void startAvPlay(AvPlayIpParam* param) = 0;
    // The same for a cable terminal, keeping the tuning and program number.
    virtual void startCablePlay(const VespCableParam& param, uint32_t programNumber) = 0;
    // One run of transport-stream packets, on the library's "avplay thread";
    // the buffer is the caller's and is valid only during the call.
    virtual void onTsData(const unsigned char* data, unsigned length) = 0;
    // Transport of the stream (3 once an SRT socket has been opened).
    virtual void setTransportKind(int kind) = 0;
    virtual void setDelayStatistics(unsigned encode, unsigned send, unsigned net, unsigned band, unsigned frames,
                                    const char* extension) = 0;
    // A notification of the streaming library.
    virtual void onCloudMessage(const std::string& scene, const std::string& content, const std::string& prompt,
                                const std::string& action, const std::string& extra) = 0;
    virtual void onLiveResult(const uint8_t* data, uint16_t length) = 0;
    virtual void onInputMethodRequest(const uint8_t* data, uint16_t length) = 0;
    // Rumble for the pad whose device handle is `device`.
    virtual void onRumble(uint32_t device, const uint8_t* data, uint16_t length) = 0;
};

namespace vesp {

void setSessionHooks(VespSessionHooks* session);
VespSessionHooks* sessionHooks();

// Written by the TS player: 1 after a good picture-size probe, 2 after a
// failed probe or a frame with more than one lost packet.
void setDecoderStatus(int status);
// Whether Vesp_GetDecoderStatus (the feedback's collection) has read the status 2
// set last; true when it has been read since it was set, or while the status is 1.
bool decoderErrorReported();

// What reached the stream sink (Vesp_AvPlayPushData) since the library was loaded.
struct StreamSinkTotals {
    uint64_t bytes;
    uint64_t runs;
};
StreamSinkTotals streamSinkTotals();

} // namespace vesp
