// Address translation (protocol 0x36): a channel on UDP through a transfer server asks
// it, from the channel's own socket, for the address to send to; keep-alives to that
// address hold the mapping open. The functions keep no state: each channel keeps its
// TransferChannel in its link and calls them under its own lock. Their waits are
// the channels' sliced ones, so that a stop or a start waiting for the lock ends them.
#pragma once

#include <cstdint>

#include "corvane/core/channel_steps.h"
#include "vesp.h"

struct CloudInstance;

constexpr uint16_t TRANSFER_MSG_NAPT_REQUEST = 0xFF01;
constexpr uint16_t TRANSFER_MSG_NAPT_ANSWER = 0xFF02;
constexpr uint16_t TRANSFER_MSG_KEEP_ALIVE = 0xFFFF;
constexpr uint32_t TRANSFER_REQUEST_SIZE = 41;
constexpr uint32_t TRANSFER_KEEP_ALIVE_SIZE = 34;
// A received datagram is read into this many bytes.
constexpr uint32_t TRANSFER_RECEIVE_SIZE = 0x4200;
// Nothing arrived within the wait (or the wait failed, or the channel yielded).
constexpr int TRANSFER_NOTHING = 0x8001;

// The transfer service of each kind of channel.
enum TransferService : uint8_t {
    TRANSFER_SERVICE_FEEDBACK = 2,
    TRANSFER_SERVICE_AV = 3,
    TRANSFER_SERVICE_CURSOR = 4,
};

// What a channel puts into its requests and how it waits.
struct TransferPlan {
    uint8_t serviceId;       // TransferService
    uint8_t appType;         // 1
    uint16_t agreementId;    // of the channel's resource
    uint32_t waitMs;         // for the answer; the pause after a failed attempt is the channel's idle
    uint32_t windowMs;       // attempts go on this long after the first; then the channel gives up
    const char* startLine;   // logged when the first attempt starts
    const char* successLine; // logged on success
};

// Frames. Each returns the frame length, or 0 when it would not fit capacity. The
// cipher part is the session id (tag 1) and a MacSessionKey of four zero bytes (tag 4).
uint32_t Transfer_MakeNaptRequest(CloudInstance* instance, const uint8_t sessionId[8], uint8_t serviceId,
                                  uint8_t appType, uint16_t agreementId, uint8_t* out, uint32_t capacity);
uint32_t Transfer_MakeHeartbeat(CloudInstance* instance, const uint8_t sessionId[8], uint8_t* out, uint32_t capacity);

// Reads a NAPT answer: a 0x36/0x1301 frame whose lengths lie inside the datagram, a
// body led by tag 2 {0xFF02, ReturnCode 0, PromptStyle} and a 0xFB descriptor of at
// least 6 bytes {IP, Port}. 0 with *translated set (network order), else 1 (a refusal,
// another message or a malformed frame; *translated unchanged).
int Transfer_ParseNAPTResponse(CloudInstance* instance, const uint8_t* datagram, uint32_t length,
                               VespAddress* translated);

// Sends a frame as one datagram to peer: 0 or the porting layer's error.
int Transfer_Send(VespSocket* socket, const VespAddress* peer, const uint8_t* frame, uint32_t length);
// Waits up to waitMs for the answer of the server at *peer and moves *peer to the
// translated address. Datagrams from any other sender are not answers and are passed
// over; an empty datagram is no answer either (the porting layer reports it as a
// failed receive). The wait is sliced and ends early when the channel yields. 0, 1 (a
// failed receive or an answer that is not a valid grant), or TRANSFER_NOTHING (none in
// time, after a 1 ms pause).
int Transfer_Receive(CloudInstance* instance, VespSocket* socket, VespAddress* peer, uint32_t waitMs,
                     const ChannelYield& yield);
// One keep-alive to peer; no answer is awaited. The send result.
int Transfer_SendHeartbeat(CloudInstance* instance, VespSocket* socket, const VespAddress* peer);

// The channel's keep-alive schedule during play: when *lastTime is 0 it becomes now;
// once intervalMs have passed since it, a keep-alive goes to peer and it becomes now.
// 1 when a keep-alive was sent.
int Transfer_KeepAliveDue(CloudInstance* instance, VespSocket* socket, const VespAddress* peer, int64_t* lastTime,
                          uint32_t intervalMs);

enum TransferStep {
    TRANSFER_STEP_RETRY = 0,      // this attempt failed; the next one sends a fresh request
    TRANSFER_STEP_TRANSLATED = 1, // channel->peer is the translated address; one keep-alive sent
    TRANSFER_STEP_TIMED_OUT = 2,  // the attempt window is spent: the channel gives up
};
// One attempt of the channel's connect step, called while the translation state is
// below 3. State 1 opens the window (state 2, the start time now, the plan's start
// line); once windowMs have passed since, the state becomes 5 and the channel must give
// up; otherwise a fresh request goes to channel->peer and the answer is awaited, in the
// channel's sliced waits.
TransferStep Transfer_NaptOnce(CloudInstance* instance, VespSocket* socket, TransferChannel* channel,
                               const TransferPlan* plan, const ChannelYield& yield);
