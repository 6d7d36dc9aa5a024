/*
 * Builds the bodies of the three access-server requests (challenge, certificate, access) as tagged
 * descriptors, frames them, and reads the replies back into a CenterResponse. Requests go from
 * Center_Make*RequestMsg through Center_MakePkt. Replies go through Center_ParsePkt and then one
 * of Center_Parse*ResponseMsg, which checks the lead descriptor before walking the rest. A
 * CenterResponse owns two Vesp_Malloc lists (network-test servers and edges): a repeated
 * descriptor replaces its list, and Center_FreeMemory releases both, including after a failed
 * parse. Frame dumps go through secretRuns, which hides key, certificate and token bytes.
 */
#include "corvane/access/center_codec.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "corvane/core/cipher_codec.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/field_codec.h"
#include "corvane/core/frame_codec.h"
#include "corvane/core/url_secrets.h"
#include "corvane/core/url_text.h"

namespace {

// 0x31 and 0x32 carry the same values as TAG_R_CHALLENGE_CODE and TAG_R_CERT_DATA, so secretRuns'
// check for TAG_CERT_DATA hides the certificate in both the access request and the certificate
// reply.
enum RequestTag : uint8_t {
    TAG_PUBLIC_KEY = 0x21,
    TAG_USER_INFO = 0x22,
    TAG_USER_INFO_EX = 0x23,
    TAG_EXPIRED_DATE = 0x24,
    TAG_NET_TEST_RESULTS = 0x25,
    TAG_CHALLENGE_CODE = 0x31,
    TAG_CERT_DATA = 0x32,
};

enum ResponseTag : uint8_t {
    TAG_R_CHALLENGE_CODE = 0x31,
    TAG_R_CERT_DATA = 0x32,
    TAG_R_NET_TEST_SERVERS = 0x33,
    TAG_R_CABLE_TUNING = 0x34,
    TAG_R_EDGE_LIST = 0x35,
    TAG_R_ROOT_KEY = 0x36,
    TAG_R_SESSION = 0x37,
    TAG_R_REDIRECT_URL = 0xFE,
};

// Terminal public key in plain mode: exponent and modulus both zero.
constexpr uint32_t kPublicKeyLength = 132;
// Smallest size of one entry of each list, to judge a count before allocating.
constexpr uint32_t kNetTestServerSize = 8;
// An edge: two one-byte length prefixes (the names may be empty), address, port and
// the two modes; the network-test address follows only when a mode is set.
constexpr uint32_t kEdgeMinimumSize = 1 + 1 + 4 + 2 + 1 + 1;
// One result on the wire: a 4-byte address followed by seven 16-bit values (port, QRTT, two
// bandwidths, loss, RTT, jitter), so 4 + 7*2 = 18 bytes.
constexpr uint32_t kNetTestResultSize = 18;

// The ExpiredDate descriptor is always written with the value 0.
void writeExpiredDate(CloudInstance* instance, CorvaneWriter* w) {
    uint32_t mark = Common_BeginDescriptor(w, TAG_EXPIRED_DATE);
    Common_WriteU32(instance, w, "ExpiredDate: ", 0);
    Common_EndDescriptor(w, mark);
}

// The query carries the user's tokens: the dump shows it masked, never its bytes.
void writeUserInfo(CloudInstance* instance, CorvaneWriter* w, const CenterRequestParams* p) {
    uint32_t mark = Common_BeginDescriptor(w, TAG_USER_INFO);
    Common_WriteU32(instance, w, "TerminalType: ", p->terminalType);
    // params->query must be NUL-terminated, since its length comes from strlen. The bytes are
    // written with no instance and no label.
    const uint32_t length = static_cast<uint32_t>(std::strlen(p->query));
    Common_WriteBytes(nullptr, w, p->query, length, nullptr);
    Common_EndDescriptor(w, mark);
    if (Cloud_LogEnabled(instance, CLOUD_LOG_DUMP)) {
        char masked[0x3900];
        Cloud_MaskUrlSecrets(p->query, masked, sizeof masked);
        Cloud_Log(instance, CLOUD_LOG_DUMP, "%s: %s\n", "UserInfo", masked);
    }
}

// With no extra info, no descriptor is written at all, rather than an empty one.
void writeUserInfoEx(CloudInstance* instance, CorvaneWriter* w, const char* text) {
    if (!text)
        return;
    uint32_t mark = Common_BeginDescriptor(w, TAG_USER_INFO_EX);
    Common_WriteBytes(instance, w, text, static_cast<uint32_t>(std::strlen(text)), "UserInfoEx");
    Common_EndDescriptor(w, mark);
}

// Gives the body length, or 0 if any write ran past capacity. Each builder's caller has to take 0
// as failure.
uint32_t finish(const CorvaneWriter& w) { return w.overflow ? 0 : w.position; }

// Reads the lead descriptor and checks that it answers the request.
int readLead(CloudInstance* instance, const char* fn, CorvaneReader* r, uint16_t expected, CenterResponse* out) {
    // Writes to out only after both checks pass. On a refusal, out's msgId, returnCode and
    // promptStyle are left as they were.
    CorvaneResponse lead{};
    if (Common_ParseResponseDescriptor(instance, r, &lead) != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Response descriptor error\n", fn);
        return 1;
    }
    if (lead.msgId != expected) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Response MsgID error 0x%04x\n", fn, lead.msgId);
        return 1;
    }
    out->msgId = lead.msgId;
    out->returnCode = lead.returnCode;
    out->promptStyle = lead.promptStyle;
    return 0;
}

// Chooses whether keepBytes dumps the field's bytes or only its length.
enum class Shown { bytes, lengthOnly };

// A field larger than the room kept for it refuses the response: a cut value would
// be handed on as if it were whole. A key is dumped by its length only.
int keepBytes(CloudInstance* instance, const char* fn, const CorvaneDescriptor& d, uint8_t* dst, uint32_t room,
              const char* label, Shown shown = Shown::bytes) {
    // A room of 0 refuses any field that isn't empty, which is how a certificate with no caller
    // buffer is refused. An empty field copies nothing and is still accepted.
    if (d.length > room) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! %s too long, len = %d\n", fn, label,
                  static_cast<int>(d.length));
        return 1;
    }
    if (d.length)
        std::memcpy(dst, d.value, d.length);
    if (shown == Shown::bytes)
        Common_DumpHex(instance, d.value, d.length, label);
    else
        Common_DumpSecret(instance, d.length, label);
    return 0;
}

// Keeps the URL as a NUL-terminated string and marks it present; a later redirect descriptor
// overwrites it.
int readRedirect(CloudInstance* instance, const char* fn, const CorvaneDescriptor& d, CenterResponse* out) {
    if (keepBytes(instance, fn, d, reinterpret_cast<uint8_t*>(out->redirectUrl), CENTER_REDIRECT_URL_SIZE,
                  "RedirectUrl"))
        return 1;
    out->redirectUrl[d.length] = '\0';
    out->hasRedirectUrl = 1;
    return 0;
}

// The value is a 16-bit count followed by that many 8-byte entries: two one-byte modes, a 4-byte
// address and a 2-byte port. A count of 0 is refused.
int readNetTestServers(CloudInstance* instance, const char* fn, const CorvaneDescriptor& d, CenterResponse* out) {
    CorvaneReader v = Common_DescriptorReader(&d);
    const uint16_t num = Common_ReadU16(instance, &v, "Num ");
    if (v.overrun || num == 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Center NetTest Num Error %d \n", fn, num);
        return 1;
    }
    // The count is judged before allocating. For example, num = 3 needs at least 24 bytes after
    // the count. Since every entry is exactly 8 bytes, the reads below cannot run past the
    // descriptor.
    if (Common_Remaining(&v) < num * kNetTestServerSize) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Center NetTest Num %d exceeds len %d\n", fn, num,
                  static_cast<int>(d.length));
        return 1;
    }
    // Addresses and ports are kept in host order as read; Center_RunNetTest turns them into
    // network order.
    auto* list = static_cast<CenterNetTestServer*>(Vesp_Malloc(num * sizeof(CenterNetTestServer)));
    if (!list)
        return 1;
    for (uint32_t i = 0; i < num; ++i) {
        CenterNetTestServer& s = list[i];
        s.bwMode = Common_ReadU8(instance, &v, "BwMode ");
        s.qtMode = Common_ReadU8(instance, &v, "QtMode ");
        s.address = Common_ReadU32(instance, &v, "NtServerIP ");
        s.port = Common_ReadU16(instance, &v, "NtServerPort ");
    }
    // A repeated list replaces the earlier one.
    if (out->netTestServers)
        Vesp_Free(out->netTestServers);
    out->netTestServers = list;
    out->netTestCount = num;
    return 0;
}

// Reads a one-byte length, then that many bytes, with room for CENTER_EDGE_TEXT_SIZE - 1 of them
// to leave space for the terminator. The NUL is written only after Common_ReadBytes succeeds.
int readText(CloudInstance* instance, CorvaneReader* v, char* dst, const char* label) {
    const uint8_t len = Common_ReadU8(instance, v, nullptr);
    if (Common_ReadBytes(instance, v, len, reinterpret_cast<uint8_t*>(dst), CENTER_EDGE_TEXT_SIZE - 1, label))
        return 1;
    dst[len] = '\0';
    return 0;
}

// The value is a one-byte mode, two 16-bit bandwidths and a 16-bit count, then the edges. Each
// edge is 10 bytes, or 16 when either mode is set.
int readEdgeList(CloudInstance* instance, const char* fn, const CorvaneDescriptor& d, CenterResponse* out) {
    CorvaneReader v = Common_DescriptorReader(&d);
    const uint8_t mode = Common_ReadU8(instance, &v, "Mode ");
    const uint16_t initBw = Common_ReadU16(instance, &v, "InitBandWidth ");
    const uint16_t bw = Common_ReadU16(instance, &v, "BandWidth ");
    const uint16_t num = Common_ReadU16(instance, &v, "Num ");
    if (v.overrun || num == 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Edge NetTest Num Error %d ", fn, num);
        return 1;
    }
    // This checks only the smallest size, so num = 2 needs at least 20 bytes. Edges that carry a
    // test address are longer, which is why the loop stops on overrun and the result is judged
    // after the loop.
    if (Common_Remaining(&v) < num * kEdgeMinimumSize) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Edge Num %d exceeds len %d\n", fn, num,
                  static_cast<int>(d.length));
        return 1;
    }
    auto* list = static_cast<CenterEdge*>(Vesp_Malloc(num * sizeof(CenterEdge)));
    if (!list)
        return 1;
    // Zeroing leaves the names empty and the test address and port at 0 for edges whose modes are
    // both 0.
    std::memset(list, 0, num * sizeof(CenterEdge));
    for (uint32_t i = 0; i < num && !v.overrun; ++i) {
        CenterEdge& e = list[i];
        if (readText(instance, &v, e.area, "AreaName") || readText(instance, &v, e.name, "EdgeName"))
            break;
        e.gatewayAddress = Common_ReadU32(instance, &v, "EgwServerIP ");
        e.gatewayPort = Common_ReadU16(instance, &v, "EgwServerPort ");
        e.bwMode = Common_ReadU8(instance, &v, "BwMode ");
        e.qtMode = Common_ReadU8(instance, &v, "QtMode ");
        if (e.bwMode || e.qtMode) {
            e.testAddress = Common_ReadU32(instance, &v, "NtServerIP ");
            e.testPort = Common_ReadU16(instance, &v, "NtServerPort ");
        }
    }
    // A cut-short list frees the new array and leaves any earlier list in out untouched.
    if (v.overrun) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Edge list is cut short, len = %d\n", fn,
                  static_cast<int>(d.length));
        Vesp_Free(list);
        return 1;
    }
    // A repeated edge list replaces the earlier one, along with its mode and bandwidth figures.
    if (out->edges)
        Vesp_Free(out->edges);
    out->edges = list;
    out->edgeCount = num;
    out->edgeMode = mode;
    out->edgeInitBandwidth = initBw;
    out->edgeBandwidth = bw;
    out->hasEdgeList = 1;
    return 0;
}

// Method 1 carries frequency, symbol rate and modulation (9 more bytes). Any other method is only
// the one method byte. cableMethod is stored even when the descriptor is refused for overrun.
int readCableTuning(CloudInstance* instance, const CorvaneDescriptor& d, CenterResponse* out) {
    CorvaneReader v = Common_DescriptorReader(&d);
    out->cableMethod = Common_ReadU8(instance, &v, "Method ");
    if (out->cableMethod == 1) {
        out->cableFrequency = Common_ReadU32(instance, &v, "Freq ");
        out->cableSymbolRate = Common_ReadU32(instance, &v, "SymRate ");
        out->cableModulation = Common_ReadU8(instance, &v, "Modulation ");
    }
    if (v.overrun)
        return 1;
    out->hasCableTuning = 1;
    return 0;
}

// The value is an 8-byte session id followed by the agreement key. Any bytes after the key are
// ignored. The key is read with no label, so only its length is dumped.
int readSession(CloudInstance* instance, const CorvaneDescriptor& d, CenterResponse* out) {
    CorvaneReader v = Common_DescriptorReader(&d);
    if (Common_ReadBytes(instance, &v, 8, out->sessionId, 8, "SessionID") ||
        Common_ReadBytes(instance, &v, CENTER_AGREEMENT_KEY_SIZE, out->agreementKey, CENTER_AGREEMENT_KEY_SIZE,
                         nullptr))
        return 1;
    Common_DumpSecret(instance, CENTER_AGREEMENT_KEY_SIZE, "AgreementKey");
    out->hasSessionId = 1;
    return 0;
}

// Walks the body after the lead descriptor. Every descriptor moves the reader on by
// its header and value, so a repeated tag is read again at most once per occurrence.
int parseResponse(CloudInstance* instance, const char* fn, const uint8_t* body, uint32_t length, uint16_t expected,
                  CenterResponse* out) {
    // A null out refuses the body before anything is read.
    if (!out)
        return 1;
    CorvaneReader r = Common_Reader(body, length);
    if (readLead(instance, fn, &r, expected, out))
        return 1;
    int failed = 0;
    while (!failed && Common_Remaining(&r) > 0) {
        const uint32_t index = r.position;
        CorvaneDescriptor d;
        if (Common_NextDescriptor(instance, &r, &d) != 0) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Descriptor runs past the message, index = %d\n", fn,
                      static_cast<int>(index));
            failed = 1;
            break;
        }
        // Combines the expected message id with the tag, so a tag counts only in the reply it
        // belongs to. For example, 0x8001 << 8 | 0x31 = 0x800131 is the challenge code in a
        // challenge reply, while the same tag in an access reply falls to default. The cases take
        // the three replies as 0x8001, 0x8002 and 0x8003.
        switch (expected << 8 | d.tag) {
        case 0x8001 << 8 | TAG_R_CHALLENGE_CODE:
            // The fixed-size code is cleared first, so a shorter repeated code leaves no bytes
            // from an earlier one.
            std::memset(out->challenge.code, 0, sizeof out->challenge.code);
            failed = keepBytes(instance, fn, d, out->challenge.code, CENTER_CHALLENGE_CODE_SIZE, "ChallengeCode");
            out->challenge.present = !failed;
            break;
        case 0x8002 << 8 | TAG_R_CERT_DATA:
            Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! TAG_USER_CERT_DATA_DESCRIPTOR = %d", fn,
                      static_cast<int>(d.length));
            // out->cert is a caller buffer of certCapacity bytes. A null cert gives a room of 0,
            // so any certificate is refused.
            failed =
                keepBytes(instance, fn, d, out->cert, out->cert ? out->certCapacity : 0, "CertData", Shown::lengthOnly);
            out->certLen = failed ? 0 : d.length;
            out->hasCert = !failed;
            break;
        case 0x8002 << 8 | TAG_R_ROOT_KEY:
            failed = keepBytes(instance, fn, d, out->rootKey, CENTER_ROOT_KEY_SIZE, "RootKey", Shown::lengthOnly);
            out->rootKeyLen = failed ? 0 : d.length;
            out->hasRootKey = !failed;
            break;
        case 0x8003 << 8 | TAG_R_NET_TEST_SERVERS: failed = readNetTestServers(instance, fn, d, out); break;
        case 0x8003 << 8 | TAG_R_CABLE_TUNING: failed = readCableTuning(instance, d, out); break;
        case 0x8003 << 8 | TAG_R_EDGE_LIST: failed = readEdgeList(instance, fn, d, out); break;
        case 0x8003 << 8 | TAG_R_SESSION: failed = readSession(instance, d, out); break;
        case 0x8001 << 8 | TAG_R_REDIRECT_URL:
        case 0x8002 << 8 | TAG_R_REDIRECT_URL:
        case 0x8003 << 8 | TAG_R_REDIRECT_URL: failed = readRedirect(instance, fn, d, out); break;
        // An unknown tag, or a known tag in the wrong reply, is logged and skipped; it does not
        // fail the parse.
        default: Common_LogUnknownTag(instance, fn, d.tag, length, index); break;
        }
    }
    // On failure both lists are freed. Presence flags set by earlier descriptors, such as hasCert
    // or hasSessionId, stay as they were.
    if (failed)
        Center_FreeMemory(instance, out);
    return failed;
}

// Big-endian reads from the raw frame with no bound of their own. The loops below check that the
// bytes exist before calling them.
uint32_t be16At(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }
uint32_t be32At(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// The runs of an access frame that hold secrets: the MacPassword of cipher tag 3, the
// certificate (0x32), the RootKey (0x36), the AgreementKey after the session id (0x37)
// and the secret values of the UserInfo query (0x22). The frame may be anything a peer
// sent, so every run is taken only as far as the frame goes.
std::vector<CorvaneHidden> secretRuns(const uint8_t* frame, uint32_t length) {
    std::vector<CorvaneHidden> runs;
    if (length < CORVANE_FRAME_HEADER_SIZE)
        return runs;
    auto hide = [&](uint64_t offset, uint64_t size, const char* name) {
        if (offset >= length || size == 0)
            return;
        runs.push_back(
            {static_cast<uint32_t>(offset), static_cast<uint32_t>(std::min<uint64_t>(size, length - offset)), name});
    };
    // The cipher part's length is read big-endian from header bytes 7 to 10. The part ends at the
    // header size plus that length, cut to the frame's length, and the body descriptors start
    // there.
    const uint64_t cipherEnd = std::min<uint64_t>(CORVANE_FRAME_HEADER_SIZE + uint64_t{be32At(frame + 7)}, length);
    // Tag 3 is laid out by its inner lengths, as the cipher reader takes it.
    for (uint64_t at = CORVANE_FRAME_HEADER_SIZE; at + 3 <= cipherEnd;) {
        const uint8_t tag = frame[at];
        uint64_t next = at + 3 + be16At(frame + at + 1);
        // For the MAC tag, the byte at at + 3 gives the length of a first field, followed by a
        // one-byte password length and the password. For example, at = 20 with frame[23] = 4 gives
        // macLenAt = 28; the length is frame[28] and the password starts at 29. The next entry
        // follows the password rather than the tag's 16-bit length.
        if (tag == CORVANE_CIPHER_USER_MAC && at + 4 <= cipherEnd) {
            const uint64_t macLenAt = at + 4 + frame[at + 3];
            // A password length byte that lies outside the cipher part ends the walk.
            if (macLenAt >= cipherEnd)
                break;
            hide(macLenAt + 1, frame[macLenAt], "MacPassword");
            next = macLenAt + 1 + frame[macLenAt];
        }
        at = next;
    }
    // Body descriptors have the same tag, 16-bit length and value form. A value that runs past the
    // frame is cut by hide, and the loop ends once fewer than 3 bytes remain.
    for (uint64_t at = cipherEnd; at + 3 <= length;) {
        const uint8_t tag = frame[at];
        const uint64_t value = at + 3, size = be16At(frame + at + 1);
        if (tag == TAG_R_ROOT_KEY)
            hide(value, size, "RootKey");
        // The certificate the server issued, in its reply and in the access request.
        if (tag == TAG_CERT_DATA)
            hide(value, size, "CertData");
        // The session value is an 8-byte id followed by the agreement key, so only the bytes after
        // the first 8 are hidden.
        if (tag == TAG_R_SESSION && size > 8)
            hide(value + 8, size - 8, "AgreementKey");
        // The UserInfo value begins with the 4-byte terminal type, and the query follows it. Only
        // the secret values that Cloud_ForEachUrlSecret finds inside the query are hidden.
        if (tag == TAG_USER_INFO && size > 4 && value + 4 < length) {
            const uint64_t query = value + 4;
            const size_t querySize = static_cast<size_t>(std::min<uint64_t>(size - 4, length - query));
            Cloud_ForEachUrlSecret(std::string_view(reinterpret_cast<const char*>(frame + query), querySize),
                                   [&](size_t offset, size_t n) { hide(query + offset, n, "UserInfo secret"); });
        }
        at = value + size;
    }
    return runs;
}

} // namespace

uint32_t Center_MakePkt(CloudInstance* instance, const uint8_t* cipher, uint32_t cipherLen, const uint8_t* body,
                        uint32_t bodyLen, uint8_t* out, uint32_t capacity) {
    // The frame is dumped only when Common_MakePkt returns a nonzero length; 0 is passed back as
    // failure.
    uint32_t n = Common_MakePkt(instance, CORVANE_PROTOCOL_CENTER, cipher, cipherLen, body, bodyLen, out, capacity);
    if (n)
        Center_DumpFrame(instance, out, n, "Center request");
    return n;
}

int Center_ParsePkt(CloudInstance* instance, const uint8_t* frame, uint32_t received, uint8_t* cipherOut,
                    uint32_t cipherCapacity, uint32_t* cipherLen, uint8_t* bodyOut, uint32_t bodyCapacity,
                    uint32_t* bodyLen, uint32_t* incomplete) {
    static const char* const fn = "Center_ParsePkt";
    // *incomplete is cleared first, so a caller can tell a refused frame (1 with *incomplete 0)
    // from a partial one (1 with *incomplete 1).
    if (incomplete)
        *incomplete = 0;
    CorvaneFrameView view;
    const CorvaneFrameCheck check = Common_CheckFrame(CORVANE_PROTOCOL_CENTER, frame, received, false, &view);
    // A frame whose parts could never fit the caller's buffers is refused at once,
    // rather than waited for until the receive buffer runs full.
    if (check == CORVANE_FRAME_INCOMPLETE && (view.cipherLen > cipherCapacity || view.bodyLen > bodyCapacity)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Pkt too long, uCipherLen = %u, uMsgLen = %u\n", fn,
                  view.cipherLen, view.bodyLen);
        return 1;
    }
    if (check == CORVANE_FRAME_INCOMPLETE) {
        // The access server's answer may arrive in pieces: the caller reads on.
        Cloud_Log(instance, CLOUD_LOG_INFO,
                  "%s()-->Info! Center_ParsePkt Pkt is not complete, len = %d, uPktLen = %d\n", fn,
                  static_cast<int>(received), static_cast<int>(view.header.pktLen));
        if (incomplete)
            *incomplete = 1;
        return 1;
    }
    if (check != CORVANE_FRAME_OK) {
        Common_LogFrameRefusal(instance, fn, check, view, received);
        return 1;
    }
    // Only a complete, checked frame is dumped. The return is Common_CopyFrameParts' result.
    Center_DumpFrame(instance, frame, received, "Terminal center msg");
    Common_DumpFrameHeader(instance, view.header, "DataLen: ");
    return Common_CopyFrameParts(instance, fn, view, cipherOut, cipherCapacity, cipherLen, bodyOut, bodyCapacity,
                                 bodyLen);
}

// Nothing happens unless dump logging is on, so the secret scan costs nothing otherwise.
void Center_DumpFrame(CloudInstance* instance, const uint8_t* frame, uint32_t length, const char* label) {
    if (!frame || length == 0 || !Cloud_LogEnabled(instance, CLOUD_LOG_DUMP))
        return;
    const std::vector<CorvaneHidden> runs = secretRuns(frame, length);
    Common_DumpHexHiding(instance, frame, length, label, runs.data(), static_cast<uint32_t>(runs.size()));
}

uint32_t Center_MakeChallengeRequestMsg(CloudInstance* instance, const CenterRequestParams* params, uint8_t* out,
                                        uint32_t capacity) {
    CorvaneWriter w = Common_Writer(out, capacity);
    Common_Make_MsgIDDescriptor(instance, CENTER_MSG_CHALLENGE, &w);
    writeExpiredDate(instance, &w);
    writeUserInfo(instance, &w, params);
    writeUserInfoEx(instance, &w, params->userInfoEx);
    return finish(w);
}

uint32_t Center_MakeGetCertRequestMsg(CloudInstance* instance, const CenterRequestParams* params,
                                      const CenterChallenge* challenge, uint8_t* out, uint32_t capacity) {
    CorvaneWriter w = Common_Writer(out, capacity);
    Common_Make_MsgIDDescriptor(instance, CENTER_MSG_GET_CERT, &w);
    writeExpiredDate(instance, &w);
    // The exponent is always 65537: the four bytes 00 01 00 01, then the modulus.
    uint8_t publicKey[kPublicKeyLength] = {};
    // Without a modulus, all 132 bytes go out as zero. With one, 128 bytes are copied from
    // params->publicKeyModulus, so it must hold that many.
    if (params->publicKeyModulus) {
        publicKey[1] = 0x01;
        publicKey[3] = 0x01;
        std::memcpy(publicKey + 4, params->publicKeyModulus, kPublicKeyLength - 4);
    }
    Common_WriteDescriptor(instance, &w, TAG_PUBLIC_KEY, publicKey, kPublicKeyLength);
    writeUserInfo(instance, &w, params);
    writeUserInfoEx(instance, &w, params->userInfoEx);
    // The code is sent only when the challenge reply carried one. It is always sent at its full
    // fixed size, with the zeros left by the clearing in parseResponse.
    if (challenge && challenge->present) {
        Common_WriteDescriptor(instance, &w, TAG_CHALLENGE_CODE, challenge->code, CENTER_CHALLENGE_CODE_SIZE);
        Common_DumpHex(instance, challenge->code, CENTER_CHALLENGE_CODE_SIZE, "ChallengeCode");
    }
    return finish(w);
}

uint32_t Center_MakeAccessRequestMsg(CloudInstance* instance, const uint8_t* cert, uint32_t certLen,
                                     const char* userInfoEx, const NtsAccessServer* results, uint32_t resultCount,
                                     uint8_t* out, uint32_t capacity) {
    CorvaneWriter w = Common_Writer(out, capacity);
    Common_Make_MsgIDDescriptor(instance, CENTER_MSG_ACCESS, &w);
    writeExpiredDate(instance, &w);
    // The certificate is sent exactly as the certificate reply gave it, and only its length is
    // dumped.
    Common_WriteDescriptor(instance, &w, TAG_CERT_DATA, cert, certLen);
    Common_DumpSecret(instance, certLen, "CertData");
    writeUserInfoEx(instance, &w, userInfoEx);
    if (results && resultCount) {
        // The descriptor's length is 16 bits, so the count plus results must fit in 0xFFFF. For
        // example, 3640 results need 65522 bytes, but 3641 need 65540. Setting overflow makes
        // finish return 0.
        if (resultCount * kNetTestResultSize + 2 > 0xFFFF)
            w.overflow = 1;
        uint32_t mark = Common_BeginDescriptor(&w, TAG_NET_TEST_RESULTS);
        Common_WriteU16(instance, &w, "Num ", static_cast<uint16_t>(resultCount));
        for (uint32_t i = 0; i < resultCount; ++i) {
            const NtsAccessServer& s = results[i];
            // The results are held in network order (see Center_RunNetTest) and are turned back to
            // host order before they are written.
            Common_WriteU32(instance, &w, "NtServerIP ", ntohl(s.address));
            Common_WriteU16(instance, &w, "NtServerPort ", ntohs(s.port));
            Common_WriteU16(instance, &w, "NetworkQRTT ", s.qrtt);
            Common_WriteU16(instance, &w, "InitBandWidth ", s.initBandwidth);
            Common_WriteU16(instance, &w, "BandWidth ", s.bandwidth);
            Common_WriteU16(instance, &w, "PacketLossRate ", s.lossRate);
            Common_WriteU16(instance, &w, "NetworkRTT ", s.rtt);
            Common_WriteU16(instance, &w, "RTTJitter ", s.jitter);
        }
        Common_EndDescriptor(&w, mark);
    }
    return finish(w);
}

int Center_ParseChallengeResponseMsg(CloudInstance* instance, const uint8_t* body, uint32_t length,
                                     CenterResponse* out) {
    // Returns 0, or 1 on any refusal, in which case out's lists have already been freed.
    return parseResponse(instance, "Center_ParseChallengeResponseMsg", body, length,
                         CENTER_MSG_CHALLENGE | CORVANE_RESPONSE_BIT, out);
}

int Center_ParseGetCertResponseMsg(CloudInstance* instance, const uint8_t* body, uint32_t length, CenterResponse* out) {
    return parseResponse(instance, "Center_ParseGetCertResponseMsg", body, length,
                         CENTER_MSG_GET_CERT | CORVANE_RESPONSE_BIT, out);
}

int Center_ParseConnectResponseMsg(CloudInstance* instance, const uint8_t* body, uint32_t length, CenterResponse* out) {
    return parseResponse(instance, "Center_ParseConnectResponseMsg", body, length,
                         CENTER_MSG_ACCESS | CORVANE_RESPONSE_BIT, out);
}

// Frees only the two lists; the fixed-size fields and the caller's certificate buffer are left
// alone. The pointers and counts are cleared, so a second call does nothing.
void Center_FreeMemory(CloudInstance* instance, CenterResponse* response) {
    if (!response)
        return;
    if (response->netTestServers) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! free nts_list!\n", "Center_FreeMemory");
        Vesp_Free(response->netTestServers);
    }
    if (response->edges) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! free pedge_select_desc->pEdgeData = 0x%x\n!",
                  "Center_FreeMemory", static_cast<unsigned>(reinterpret_cast<uintptr_t>(response->edges)));
        Vesp_Free(response->edges);
    }
    response->netTestServers = nullptr;
    response->netTestCount = 0;
    response->edges = nullptr;
    response->edgeCount = 0;
    response->hasEdgeList = 0;
}
