// Edge gateway messages.
#include "corvane/edge/edge_codec.h"

#include <atomic>
#include <cstring>

#include "corvane/core/cipher_codec.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/frame_codec.h"

namespace {

// Returns the length written, or 0 if any write overflowed, so callers treat 0 as failure.
uint32_t finish(const CorvaneWriter& w) { return w.overflow ? 0 : w.position; }

// Builds a body holding only the message id descriptor; heartbeat and logout use it.
uint32_t msgIdOnly(CloudInstance* instance, uint16_t msgId, uint8_t* out, uint32_t capacity) {
    CorvaneWriter w = Common_Writer(out, capacity);
    Common_Make_MsgIDDescriptor(instance, msgId, &w);
    return finish(w);
}

// 0x54: Service type, Action and, for Action 1, the address.
int parseAddress(CloudInstance* instance, const CorvaneDescriptor& d, EdgeResources* out) {
    CorvaneReader r = Common_DescriptorReader(&d);
    const uint8_t service = Common_ReadU8(instance, &r, "Service type ");
    // The service is checked before it indexes the per-service arrays.
    if (service < EDGE_SERVICE_AV || service > EDGE_SERVICE_MOUSE)
        return 1;
    EdgeAddressRecord a{};
    a.action = Common_ReadU8(instance, &r, "Action ");
    // Only action 1 carries an address. With protocol 2, an agreement id comes before the IP.
    if (a.action == 1) {
        a.protocol = Common_ReadU8(instance, &r, "Protocol ");
        if (a.protocol == 2)
            a.agreementId = Common_ReadU16(instance, &r, "Agreement id ");
        // Kept in network order, as the sockets take them.
        uint8_t ip[4], port[2];
        // A nonzero return from Common_ReadBytes fails the descriptor.
        if (Common_ReadBytes(instance, &r, 4, ip, 4, "Server ip ") ||
            Common_ReadBytes(instance, &r, 2, port, 2, "Server port "))
            return 1;
        std::memcpy(&a.ip, ip, 4);
        std::memcpy(&a.port, port, 2);
    }
    // An overrun in any earlier read rejects the descriptor, so a short record is never stored.
    if (r.overrun)
        return 1;
    // The record replaces whatever was stored for the service. Flags are only ORed, so bits set by
    // earlier descriptors stay.
    a.present = 1;
    out->address[service] = a;
    out->flags[service] |= EDGE_FLAG_ADDRESS;
    return 0;
}

// Shared by the three resource messages, whose lead descriptor must carry the expected id. n
// counts the known tags, 0xFE included.
int parseResources(CloudInstance* instance, const uint8_t* body, uint32_t length, uint16_t expected,
                   CorvaneResponse* lead, EdgeResources* out, uint32_t* count) {
    if (!body || !lead || !out)
        return 1;
    CorvaneReader r = Common_Reader(body, length);
    if (Common_ParseLeadDescriptor(instance, &r, lead) || lead->msgId != expected)
        return 1;
    uint32_t n = 0;
    // A malformed descriptor fails the whole message, but out may already hold fields from
    // descriptors read before it.
    while (Common_Remaining(&r)) {
        CorvaneDescriptor d;
        if (Common_NextDescriptor(instance, &r, &d))
            return 1;
        CorvaneReader v = Common_DescriptorReader(&d);
        ++n;
        switch (d.tag) {
        case 0x52:
            out->userStatus = Common_ReadU8(instance, &v, "User status ");
            // The user status is marked present only when its byte was actually there.
            out->hasUserStatus = !v.overrun;
            break;
        case 0x54:
            // parseAddress makes its own reader over the descriptor, so v is left unread for this
            // tag.
            if (parseAddress(instance, d, out))
                return 1;
            break;
        case 0x55:
            out->frequency = Common_ReadU32(instance, &v, "Frequency ");
            out->symbolRate = Common_ReadU32(instance, &v, "Symbol rate ");
            out->modulation = Common_ReadU8(instance, &v, "Modulation ");
            out->hasCable = 1;
            break;
        case 0x56:
            out->streamType = Common_ReadU8(instance, &v, "Stream type ");
            out->hasStreamType = 1;
            break;
        case 0x57:
            out->videoType = Common_ReadU8(instance, &v, "Video type ");
            out->audioType = Common_ReadU8(instance, &v, "Audio type ");
            out->progNum = Common_ReadU16(instance, &v, "Prog num ");
            // A program number of 0 means the PIDs follow explicitly.
            if (out->progNum == 0) {
                out->videoPid = Common_ReadU16(instance, &v, "Video pid ");
                out->audioPid = Common_ReadU16(instance, &v, "Audio pid ");
                out->pcrPid = Common_ReadU16(instance, &v, "Pcr pid ");
            }
            out->hasProgram = 1;
            out->flags[EDGE_SERVICE_AV] |= EDGE_FLAG_STREAM;
            break;
        case 0x5A: {
            const uint8_t service = Common_ReadU8(instance, &v, "Service type ");
            const uint8_t action = Common_ReadU8(instance, &v, "control action ");
            // The service is checked before it indexes control.
            if (v.overrun || service < EDGE_SERVICE_AV || service > EDGE_SERVICE_MOUSE)
                return 1;
            // The record is filled in order: service, action, present set to 1.
            out->control[service] = {service, action, 1};
            out->flags[service] |= EDGE_FLAG_CONTROL;
            break;
        }
        case 0x60:
            // A value longer than EDGE_DESKTOP_ID_SIZE fails the message. An accepted value is
            // terminated at d.length.
            if (d.length > EDGE_DESKTOP_ID_SIZE)
                return 1;
            std::memcpy(out->desktopId, d.value, d.length);
            out->desktopId[d.length] = 0;
            out->hasDesktopId = 1;
            break;
        case 0x61:
            if (d.length > EDGE_SESSION_EX_SIZE)
                return 1;
            std::memcpy(out->sessionEx, d.value, d.length);
            // The extension is binary: it keeps its length and gets no terminator.
            out->sessionExLen = d.length;
            out->hasSessionEx = 1;
            break;
        case 0xFE: break; // RedirectUrl: not used here
        default:
            Common_LogUnknownTag(instance, "Edge_ParseResource", d.tag, length, r.position);
            // An unknown tag is logged and not counted.
            --n;
            break;
        }
        // An overrun in any fixed-field read fails the message, even after its has-flag was set.
        if (v.overrun)
            return 1;
    }
    // count is optional and is written only on success.
    if (count)
        *count = n;
    return 0;
}

} // namespace

// Writes, in order: the message id, the certificate (0x32), a two-byte version 0 0 (0x42) and the
// user info extension (0x23, empty when null). When figures exist it adds 0x41 with four u16s:
// bandwidth, loss, rtt, jitter.
uint32_t Edge_MakeLoginRequestMsg(CloudInstance* instance, const CloudEdgeState* edge, uint8_t* out,
                                  uint32_t capacity) {
    CorvaneWriter w = Common_Writer(out, capacity);
    Common_Make_MsgIDDescriptor(instance, EDGE_MSG_LOGIN, &w);
    Common_WriteDescriptor(instance, &w, 0x32, edge->cert, edge->certLen);
    const uint8_t version[2] = {0, 0};
    Common_WriteDescriptor(instance, &w, 0x42, version, 2);
    const char* ex = edge->userInfoEx ? edge->userInfoEx : "";
    Common_WriteDescriptor(instance, &w, 0x23, ex, static_cast<uint32_t>(std::strlen(ex)));
    if (edge->hasFigures) {
        // The mark returned by Common_BeginDescriptor lets Common_EndDescriptor fill in the length
        // once the values are written.
        const uint32_t mark = Common_BeginDescriptor(&w, 0x41);
        Common_WriteU16(instance, &w, "Band width ", edge->figures[0]);
        Common_WriteU16(instance, &w, "Lose rate ", edge->figures[1]);
        Common_WriteU16(instance, &w, "Rtt ", edge->figures[2]);
        Common_WriteU16(instance, &w, "Rtt jitter ", edge->figures[3]);
        Common_EndDescriptor(&w, mark);
    }
    return finish(w);
}

uint32_t Edge_MakeStartAppRequestMsg(CloudInstance* instance, uint32_t appId, const char* params, uint8_t* out,
                                     uint32_t capacity) {
    CorvaneWriter w = Common_Writer(out, capacity);
    Common_Make_MsgIDDescriptor(instance, EDGE_MSG_START_APP, &w);
    const uint32_t mark = Common_BeginDescriptor(&w, 0x43);
    Common_WriteU32(instance, &w, "App id ", appId);
    Common_EndDescriptor(&w, mark);
    // Params are sent only when non-empty, and their terminating NUL is included (strlen + 1).
    if (params && params[0])
        Common_WriteDescriptor(instance, &w, 0x46, params, static_cast<uint32_t>(std::strlen(params)) + 1);
    return finish(w);
}

uint32_t Edge_MakeHeartbeatRequestMsg(CloudInstance* instance, uint8_t* out, uint32_t capacity) {
    return msgIdOnly(instance, EDGE_MSG_HEARTBEAT, out, capacity);
}

uint32_t Edge_MakeLogoutRequestMsg(CloudInstance* instance, uint8_t* out, uint32_t capacity) {
    return msgIdOnly(instance, EDGE_MSG_LOGOUT, out, capacity);
}

// An empty body gives 0. The cipher part holds the session id and the counter/check field in 64
// bytes; an overflow gives 0. Edge_MakePkt then joins the cipher part and the body.
uint32_t Edge_MakeRequestFrame(CloudInstance* instance, CloudEdgeState* edge, const uint8_t* body, uint32_t bodyLen,
                               uint8_t* out, uint32_t capacity) {
    if (!bodyLen)
        return 0;
    CorvaneCipherFields fields{};
    fields.hasSessionId = 1;
    std::memcpy(fields.sessionId, edge->sessionId, 8);
    // The gateway does not check tag 6; it carries a running request number and the
    // body's CRC, which at least lets a capture be matched up.
    fields.hasCounterCheck = 1;
    // Requests are made on the work queue's thread and, for the logout of a stop, on the
    // stopping thread: each takes its own number.
    fields.counterCheck.counter = std::atomic_ref<uint32_t>(edge->counter).fetch_add(1) + 1;
    // The check is computed over the plain body.
    Common_MakeCrcMac(body, bodyLen, fields.counterCheck.check);
    uint8_t cipher[64];
    CorvaneWriter w = Common_Writer(cipher, sizeof cipher);
    Common_MakeCipherMsg(instance, &fields, &w);
    if (w.overflow)
        return 0;
    return Edge_MakePkt(instance, cipher, w.position, body, bodyLen, out, capacity);
}

// Later 0x51 descriptors replace earlier ones, and out is written only when a complete record was
// read. A message without 0x51 still returns 0 and leaves out untouched, so callers check present.
int Edge_ParseLoginResponseMsg(CloudInstance* instance, const uint8_t* body, uint32_t length, CorvaneResponse* lead,
                               EdgeLoginRecord* out) {
    if (!body || !lead || !out)
        return 1;
    CorvaneReader r = Common_Reader(body, length);
    if (Common_ParseLeadDescriptor(instance, &r, lead) || lead->msgId != EDGE_MSG_LOGIN_RESPONSE)
        return 1;
    while (Common_Remaining(&r)) {
        CorvaneDescriptor d;
        if (Common_NextDescriptor(instance, &r, &d))
            return 1;
        CorvaneReader v = Common_DescriptorReader(&d);
        switch (d.tag) {
        case 0x51: {
            EdgeLoginRecord rec{};
            rec.startAppType = Common_ReadU8(instance, &v, "Start app type ");
            // A start app type other than 0 or 1 fails the whole message.
            if (rec.startAppType == 0) {
                rec.portalId = Common_ReadU32(instance, &v, "Portal id ");
            } else if (rec.startAppType == 1) {
                rec.appId = Common_ReadU32(instance, &v, "App id ");
                rec.portalId = Common_ReadU32(instance, &v, "Portal id ");
            } else {
                return 1;
            }
            rec.interval = Common_ReadU32(instance, &v, "Interval ");
            if (v.overrun)
                return 1;
            rec.present = 1;
            *out = rec;
            break;
        }
        case 0x59:
            // Custom component: read for the log, not used.
            Common_ReadU16(instance, &v, "Custom version ");
            Common_ReadU16(instance, &v, "Url len ");
            break;
        case 0xFE: break;
        default: Common_LogUnknownTag(instance, "Edge_ParseLoginResponseMsg", d.tag, length, r.position); break;
        }
    }
    return 0;
}

int Edge_ParseStartAppResponseMsg(CloudInstance* instance, const uint8_t* body, uint32_t length, CorvaneResponse* lead,
                                  EdgeResources* out, uint32_t* count) {
    return parseResources(instance, body, length, EDGE_MSG_START_APP_RESPONSE, lead, out, count);
}

int Edge_ParseResourceChangeIndicateMsg(CloudInstance* instance, const uint8_t* body, uint32_t length,
                                        CorvaneResponse* lead, EdgeResources* out, uint32_t* count) {
    return parseResources(instance, body, length, EDGE_MSG_RESOURCE_CHANGE, lead, out, count);
}

int Edge_ParseResourceSyncResponseMsg(CloudInstance* instance, const uint8_t* body, uint32_t length,
                                      CorvaneResponse* lead, EdgeResources* out, uint32_t* count) {
    return parseResources(instance, body, length, EDGE_MSG_RESOURCE_SYNC_RESPONSE, lead, out, count);
}

// url is emptied first, so a message without 0xFE yields an empty string. A later 0xFE overwrites
// an earlier one, and url must hold EDGE_REDIRECT_URL_SIZE plus the terminator.
int Edge_ParseSessionReleaseIndicateMsg(CloudInstance* instance, const uint8_t* body, uint32_t length,
                                        CorvaneResponse* lead, char* url) {
    if (!body || !lead || !url)
        return 1;
    url[0] = 0;
    CorvaneReader r = Common_Reader(body, length);
    if (Common_ParseLeadDescriptor(instance, &r, lead) || lead->msgId != EDGE_MSG_SESSION_RELEASE)
        return 1;
    while (Common_Remaining(&r)) {
        CorvaneDescriptor d;
        if (Common_NextDescriptor(instance, &r, &d))
            return 1;
        if (d.tag != 0xFE)
            continue;
        if (d.length > EDGE_REDIRECT_URL_SIZE) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Too long Redirect descriptor\n",
                      "Edge_ParseSessionReleaseIndicateMsg");
            return 1;
        }
        std::memcpy(url, d.value, d.length);
        url[d.length] = 0;
    }
    return 0;
}

// cmdLen is 0 when no 0x5B descriptor appears, and a later one replaces an earlier one. cmd gets
// no terminator.
int Edge_ParseTermianlCMDIndicateMsg(CloudInstance* instance, const uint8_t* body, uint32_t length,
                                     CorvaneResponse* lead, uint8_t* cmd, uint32_t* cmdLen) {
    if (!body || !lead || !cmd || !cmdLen)
        return 1;
    *cmdLen = 0;
    CorvaneReader r = Common_Reader(body, length);
    if (Common_ParseLeadDescriptor(instance, &r, lead) || lead->msgId != EDGE_MSG_TERMINAL_CMD)
        return 1;
    while (Common_Remaining(&r)) {
        CorvaneDescriptor d;
        if (Common_NextDescriptor(instance, &r, &d))
            return 1;
        if (d.tag != 0x5B)
            continue;
        if (d.length > EDGE_TERMINAL_CMD_SIZE) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Too long Terminal CMD descriptor\n",
                      "Edge_ParseTermianlCMDIndicateMsg");
            return 1;
        }
        std::memcpy(cmd, d.value, d.length);
        *cmdLen = d.length;
    }
    return 0;
}
