// Network test client (protocol 0x39).
#include "corvane/edge/net_test_client.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "corvane/core/cloud_log.h"
#include "corvane/core/dialog.h"
#include "corvane/core/field_codec.h"
#include "corvane/core/frame_codec.h"
#include "vesp.h"

namespace {

// Request ids go into outgoing bodies, and answer ids are compared with the msgId of parsed
// frames. Quick rtt waits for 0x8001, apply for 0x8101 and report for 0x8102. Detect data comes
// from the server, and detect responses go back to it.
constexpr uint16_t kMsgQrtt = 0x0001;
constexpr uint16_t kMsgApply = 0x0101;
constexpr uint16_t kMsgReport = 0x0102;
constexpr uint16_t kMsgWhoAmI = 0x0201;
constexpr uint16_t kMsgDetectResponse = 0x7202;
constexpr uint16_t kMsgQrttAnswer = 0x8001;
constexpr uint16_t kMsgApplyAnswer = 0x8101;
constexpr uint16_t kMsgReportAnswer = 0x8102;
constexpr uint16_t kMsgDetectData = 0xF202;

// Size of every frame buffer here, for building and for receiving. A TCP stream that holds this
// many unparsed bytes counts as a receive failure.
constexpr uint32_t kBufferSize = 2000;
// Apply measures both the connect wait and the wait for its answer from one start, so together
// they get 5000 ms.
constexpr uint32_t kConnectWaitMs = 5000;
constexpr uint32_t kPollMs = 10;
// Each quick-rtt round sends one probe to every server, then listens this long before the next
// round starts.
constexpr uint32_t kQrttReceiveMs = 50;
constexpr uint32_t kProgressMs = 500;
// The handshake sends who_am_i up to 500 times and waits up to 20 ms after each, so it waits about
// 10 seconds in all.
constexpr uint32_t kHandshakeTries = 500;
constexpr uint32_t kHandshakeWaitMs = 20;
// A warning is logged after this much silence from detect data, and warnings are spaced at least
// this far apart.
constexpr uint32_t kSilenceWarnMs = 250;
// How long past the test duration the server gave the detect phase waits for its
// finished mark: a server that never sends it must not hold the session for ever.
constexpr uint64_t kDetectMarginMs = 5000;
// Scratch block for reading data-connection bytes; only their count is kept, never their content.
constexpr uint32_t kDataBlock = 65536;
constexpr int32_t kLevelSocketMode = 2, kOptionNonBlocking = 5;

// Shared by all calls and threads, so probe sequence numbers keep rising across quick-rtt runs.
std::atomic<uint32_t> qrttSequence{0};

// Millisecond clock cut to 32 bits. Every elapsed-time check subtracts two of these unsigned
// values, so it stays right across a wrap as long as the span is below 2^32 ms.
uint32_t nowMs() { return static_cast<uint32_t>(Vesp_GetTime()); }
bool stopped(NtsContext* c) { return Nts_StopRequested(c); }
// Clears only the context's own flag, never an outer one. Each public test entry calls it on the
// way out, so a stop ends only the run it interrupted.
void clearStop(NtsContext* c) { std::atomic_ref<uint32_t>(c->stop).store(0); }

// Nulls the pointer after closing, so closing an empty slot does nothing; openData relies on this
// to clear a slot before reusing it.
void closeSocket(VespSocket*& s) {
    if (s)
        Vesp_SocketClose(s);
    s = nullptr;
}

// Frame with cipher tag 1 (session id) and tag 4 (four zero bytes).
uint32_t makeFrame(CloudInstance* instance, const uint8_t sessionId[8], const uint8_t* body, uint32_t bodyLen,
                   uint8_t* out, uint32_t capacity) {
    // The cipher section holds descriptor tag 1 with the 8-byte session id and tag 4 with four
    // zero bytes. Common_MakePkt joins cipher and body, and callers send the length it returns.
    uint8_t cipher[18];
    CorvaneWriter w = Common_Writer(cipher, sizeof cipher);
    Common_WriteDescriptor(instance, &w, 1, sessionId, 8);
    const uint8_t zero[4] = {};
    Common_WriteDescriptor(instance, &w, 4, zero, 4);
    return Common_MakePkt(instance, CORVANE_PROTOCOL_NETTEST, cipher, w.position, body, bodyLen, out, capacity);
}

// Appends descriptor 0x62 with eight 0xFF bytes; both quick-rtt probes and detect responses end
// with it.
void writeFF(CloudInstance* instance, CorvaneWriter* w) {
    const uint8_t ff[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Common_WriteDescriptor(instance, w, 0x62, ff, 8);
}

// A zero time-out makes this a poll that does not block. It is true only when select returns 0 and
// leaves the socket in the set, which the callers treat as data ready.
bool readable(VespSocket* s, uint32_t timeoutMs) {
    VespSocket* set[1] = {s};
    return Vesp_SocketSelect(set, 1, nullptr, 0, nullptr, 0, timeoutMs) == 0 && set[0] == s;
}

// A single send call: true only if the whole length went out in it. A partial send counts as
// failure and is not retried.
bool sendAll(VespSocket* s, const uint8_t* data, uint32_t length) {
    uint32_t sent = 0;
    return Vesp_SocketSend(s, data, length, &sent) == 0 && sent == length;
}

// Both sides are compared as stored, so the received address and the record must use the same byte
// order.
bool sameEndpoint(const VespAddress& a, uint32_t ip, uint16_t port) { return a.address == ip && a.port == port; }

// Reads the passed byte, the report number and the five figures. hasResult is set only if none of
// these reads ran past the descriptor, so a short descriptor leaves the result unused.
void readResult(CloudInstance* instance, CorvaneReader* v, NtsMessage* out) {
    out->passed = Common_ReadU8(instance, v, "passed ");
    out->reportNumber = Common_ReadU16(instance, v, "report number ");
    for (uint32_t& f : out->figures)
        f = Common_ReadU32(instance, v, "figure ");
    out->hasResult = !v->overrun;
}

// Builds one log line of the five figures, with a blank column for any figure equal to
// NTS_NOT_MEASURED. It then copies all five figures into the record, measured or not.
void printResult(CloudInstance* instance, const NtsMessage& m, NtsServerRecord* record) {
    char line[256];
    int n = std::snprintf(line, sizeof line, "[ntsapi-info ] Report response: ");
    auto field = [&](const char* form, const char* blank, uint32_t value) {
        if (value == NTS_NOT_MEASURED)
            n += std::snprintf(line + n, sizeof line - n, "%s", blank);
        else
            n += std::snprintf(line + n, sizeof line - n, form, static_cast<int>(value));
    };
    field("init_bw=%5d(kbps) ", "init_bw=     (kbps) ", m.figures[0]);
    field("bw=%5d(kbps) ", "bw=     (kbps) ", m.figures[1]);
    // Loss is carried in tenths of a percent: 123 prints as 12.3.
    if (m.figures[2] == NTS_NOT_MEASURED)
        n += std::snprintf(line + n, sizeof line - n, "lose=     (%%%%) ");
    else
        n += std::snprintf(line + n, sizeof line - n, "lose=%5.1lf(%%%%) ", m.figures[2] / 10.0);
    field("rtt=%4d(ms) ", "rtt=    (ms) ", m.figures[3]);
    field("jitter=%4d(ms) ", "jitter=    (ms) ", m.figures[4]);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s\n", line);
    // The error line needs both the finished mark and passed 0; a report without the mark is not
    // judged.
    if (m.finished && !m.passed)
        Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] TestResult: test is not passed.\n");
    record->initBw = m.figures[0];
    record->bw = m.figures[1];
    record->lose = m.figures[2];
    record->rtt = m.figures[3];
    record->jitter = m.figures[4];
}

} // namespace

// Names the server's return codes for the log; any code not listed gets the generic text.
const char* Nts_ReturnCodeName(uint32_t code) {
    switch (code) {
    case 0: return "success";
    case 0x39170001: return "system bandwidth not enough";
    case 0x39170002: return "net adapter bandwidth not enough";
    case 0x39170003: return "session id duplicate";
    case 0x39170004: return "apply test duplicate on same tcp connection";
    default: return "undefine error";
    }
}

// A stop shows in the context's own flag or, when outerStop is set, in the flag it points to. Both
// are read atomically because another thread sets them.
bool Nts_StopRequested(const NtsContext* c) {
    return std::atomic_ref<const uint32_t>(c->stop).load() != 0 ||
           (c->outerStop && std::atomic_ref<const uint32_t>(*c->outerStop).load() != 0);
}

// A null context is ignored. The flag stays set until the running test returns and clears it, or
// until Nts_ClearStop is called.
void Nts_Stop(NtsContext* context) {
    if (context)
        std::atomic_ref<uint32_t>(context->stop).store(1);
}

void Nts_ClearStop(NtsContext* context) {
    if (context)
        clearStop(context);
}

// Parses the first frame in data. INCOMPLETE asks for more bytes, INVALID means a wrong protocol
// or version or a malformed frame, COMPLETE means the frame used all of length, and MORE means
// bytes of a further frame follow. frameLength is set only on COMPLETE or MORE, so stream readers
// can drop exactly that frame.
NtsParse Nts_ParsePkt(CloudInstance* instance, const uint8_t* data, uint32_t length, NtsMessage* out,
                      uint32_t* frameLength) {
    if (!data || !out)
        return NTS_PARSE_INVALID;
    if (length < CORVANE_FRAME_HEADER_SIZE)
        return NTS_PARSE_INCOMPLETE;
    const CorvaneFrame header = Common_ReadFrameHeader(data);
    if (header.protocol != CORVANE_PROTOCOL_NETTEST || header.version != CORVANE_FRAME_VERSION)
        return NTS_PARSE_INVALID;
    // Length the header declares. A 120-byte frame with 80 bytes held gives INCOMPLETE; with 200
    // held, the first 120 are parsed and MORE is returned.
    const uint64_t whole = Common_FrameLength(data, length);
    if (whole > length)
        return NTS_PARSE_INCOMPLETE;
    CorvaneFrameView view{};
    if (Common_ParseFrame(instance, CORVANE_PROTOCOL_NETTEST, data, static_cast<uint32_t>(whole), &view, nullptr))
        return NTS_PARSE_INVALID;
    *out = NtsMessage{};
    CorvaneReader c = Common_Reader(view.cipher, view.cipherLen);
    // Cipher scan: an 8-byte tag 1 gives the session id, and tags 2 to 7 are passed over. Any
    // other tag, or a descriptor that can't be read, ends the scan without failing the frame.
    while (Common_Remaining(&c)) {
        CorvaneDescriptor d;
        if (Common_NextDescriptor(instance, &c, &d))
            break;
        if (d.tag == 1 && d.length == 8) {
            std::memcpy(out->sessionId, d.value, 8);
            out->hasSessionId = 1;
        } else if (d.tag < 2 || d.tag > 7) {
            break;
        }
    }
    // The body must start with the response descriptor that gives msgId and the return code. After
    // it, a descriptor that can't be read makes the whole frame INVALID, unlike in the cipher.
    CorvaneReader r = Common_Reader(view.body, view.bodyLen);
    CorvaneResponse lead{};
    if (Common_ParseResponseDescriptor(instance, &r, &lead))
        return NTS_PARSE_INVALID;
    out->msgId = lead.msgId;
    out->returnCode = lead.returnCode;
    while (Common_Remaining(&r)) {
        CorvaneDescriptor d;
        if (Common_NextDescriptor(instance, &r, &d))
            return NTS_PARSE_INVALID;
        CorvaneReader v = Common_DescriptorReader(&d);
        switch (d.tag) {
        // Packet number and echo are taken only from detect data frames. hasPacket stays 0 for
        // other frames, or when the descriptor is too short.
        case 0x61:
            if (out->msgId == kMsgDetectData) {
                out->packetNumber = Common_ReadU32(instance, &v, "packet number ");
                out->echo = Common_ReadU32(instance, &v, "echo ");
                out->hasPacket = !v.overrun;
            }
            break;
        case 0x71:
            // Each server entry is at least 10 bytes: address, control port, UDP port and data
            // port, copied in wire order. Entries shorter than 10 bytes, or past NTS_MAX_SERVERS,
            // are skipped.
            if (out->ntsCount < NTS_MAX_SERVERS && d.length >= 10) {
                NtsTestServer& s = out->nts[out->ntsCount++];
                std::memcpy(&s.ip, d.value, 4);
                std::memcpy(&s.controlPort, d.value + 4, 2);
                std::memcpy(&s.udpPort, d.value + 6, 2);
                std::memcpy(&s.dataPort, d.value + 8, 2);
            }
            break;
        case 0x72: out->value72 = Common_ReadU32(instance, &v, "value "); break;
        case 0x73: out->reportInterval = Common_ReadU32(instance, &v, "interval "); break;
        // The test duration is the sum of the two values after the extra TCP count; 8 and 2 give
        // 10, which detect reads as seconds.
        case 0x75: {
            out->extraTcp = Common_ReadU32(instance, &v, "extra tcp ");
            const uint32_t a = Common_ReadU32(instance, &v, "duration a ");
            const uint32_t b = Common_ReadU32(instance, &v, "duration b ");
            out->testDuration = a + b;
            break;
        }
        case 0x63: readResult(instance, &v, out); break;
        // Only the tag's presence matters for the finished mark; its content is not read.
        case 0x74: out->finished = 1; break;
        default: break;
        }
    }
    if (frameLength)
        *frameLength = static_cast<uint32_t>(whole);
    return whole < length ? NTS_PARSE_MORE : NTS_PARSE_COMPLETE;
}

// Measures the round trip to each record's endpoint over one UDP socket. It runs until budgetMs
// passes, a stop comes or, in NTS_QM_IMMEDIATELY mode, every server has answered once. It returns
// -1 on bad arguments, 0 when stopped, when the socket can't open or when nobody answered, and 1
// otherwise; each record's result gives the detail.
int Nts_QuickRtt(NtsContext* context, uint32_t mode, const uint8_t sessionId[8], uint32_t count,
                 NtsServerRecord* records, uint32_t budgetMs, CloudInstance* instance) {
    if (!context || !records || !count || !budgetMs)
        return -1;
    // Every record is cleared except its address and port, so counters from an earlier run never
    // mix into this one.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t address = records[i].address;
        const uint16_t port = records[i].port;
        records[i] = NtsServerRecord{};
        records[i].address = address;
        records[i].port = port;
    }
    VespSocket* udp = nullptr;
    // Without a socket, each record gets NTS_RESULT_IO and the call returns without waiting.
    if (Vesp_SocketOpen(&udp, VESP_UDP, 1) != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Create udp socket failed.\n");
        for (uint32_t i = 0; i < count; ++i)
            records[i].result = NTS_RESULT_IO;
        clearStop(context);
        return 0;
    }
    const uint32_t start = nowMs();
    uint32_t lastProgress = start;
    uint8_t frame[kBufferSize];
    while (nowMs() - start < budgetMs && !stopped(context)) {
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t body[64];
            CorvaneWriter w = Common_Writer(body, sizeof body);
            // The probe body carries a sequence number from the shared counter and the send time,
            // followed by the 0x62 filler.
            Common_Make_MsgIDDescriptor(instance, kMsgQrtt, &w);
            const uint32_t mark = Common_BeginDescriptor(&w, 0x61);
            const uint32_t now = nowMs();
            Common_WriteU32(instance, &w, "sequence ", ++qrttSequence);
            Common_WriteU32(instance, &w, "time ", now);
            Common_EndDescriptor(&w, mark);
            writeFF(instance, &w);
            const uint32_t length = makeFrame(instance, sessionId, body, w.position, frame, sizeof frame);
            const VespAddress to{records[i].address, records[i].port};
            uint32_t sent = 0;
            // The send time is stored per record and overwritten every round, so each answer is
            // timed against the most recent probe sent to that server.
            records[i].lastQrttSend = now;
            // The send result is not checked; a lost probe just means no answer from that server
            // this round.
            Vesp_SocketSendTo(udp, &to, frame, length, &sent);
        }
        const uint32_t roundStart = nowMs();
        while (nowMs() - roundStart < kQrttReceiveMs && !stopped(context)) {
            VespSocket* set[1] = {udp};
            const int rc = Vesp_SocketSelect(set, 1, nullptr, 0, nullptr, 0, kPollMs);
            // A select failure other than a time-out pauses before the next poll, so the loop does
            // not spin.
            if (rc != 0 && rc != VESP_TIMEOUT)
                Vesp_Sleep(kPollMs * 1000);
            if (rc != 0 || !set[0])
                continue;
            VespAddress from{};
            uint32_t received = 0;
            if (Vesp_SocketReceiveFrom(udp, &from, frame, sizeof frame, &received) != 0)
                continue;
            NtsMessage m;
            const NtsParse p = Nts_ParsePkt(instance, frame, received, &m, nullptr);
            // Only whole, well-formed quick-rtt answers with return code 0 count; every other
            // datagram is dropped.
            if ((p != NTS_PARSE_COMPLETE && p != NTS_PARSE_MORE) || m.msgId != kMsgQrttAnswer || m.returnCode != 0)
                continue;
            // Only the server that was asked may answer for itself.
            for (uint32_t i = 0; i < count; ++i) {
                NtsServerRecord& r = records[i];
                if (!sameEndpoint(from, r.address, r.port))
                    continue;
                // Each answer adds one rtt sample. It also overwrites the server list and the
                // value the record holds, so the latest answer decides those.
                ++r.answers;
                r.rttSum += nowMs() - r.lastQrttSend;
                r.ntsCount = m.ntsCount;
                std::memcpy(r.nts, m.nts, sizeof r.nts);
                r.qrttValue = m.value72;
                break;
            }
        }
        // Progress is reported to the center at most once every 500 ms while the budget runs.
        if (nowMs() - lastProgress >= kProgressMs) {
            lastProgress = nowMs();
            if (instance)
                Center_NotifyProgress(instance);
        }
        if (mode == NTS_QM_IMMEDIATELY) {
            bool all = true;
            for (uint32_t i = 0; i < count; ++i)
                all = all && records[i].answers > 0;
            if (all)
                break;
        }
    }
    // A stop marks every record STOPPED even if it had answers. Otherwise the average rtt is
    // rttSum divided by answers: answers of 20, 30 and 40 ms give 30.
    const bool wasStopped = stopped(context);
    int any = 0;
    for (uint32_t i = 0; i < count; ++i) {
        NtsServerRecord& r = records[i];
        if (wasStopped) {
            r.result = NTS_RESULT_STOPPED;
        } else if (r.answers) {
            r.result = NTS_RESULT_OK;
            r.qrttTime = r.rttSum / r.answers;
        } else {
            r.result = NTS_RESULT_IO;
        }
        if (r.answers)
            any = 1;
    }
    // The stop flag is cleared before returning so the next run starts unstopped.
    closeSocket(udp);
    clearStop(context);
    return wasStopped ? 0 : any;
}

namespace {

// State of one edge test against one server: the control TCP socket and the UDP detect socket. For
// bandwidth mode 2 it also keeps the data address and up to 32 extra TCP data connections, of
// which the first dataCount slots are open.
struct EdgeTest {
    NtsContext* context;
    CloudInstance* instance;
    const uint8_t* sessionId;
    NtsServerRecord* record;
    VespSocket* tcp = nullptr;
    VespSocket* udp = nullptr;
    VespAddress dataAddress{};
    bool hasData = false;
    VespSocket* data[32] = {};
    uint32_t dataCount = 0;
};

// Waits for the control connection, sends the apply request and reads its answer. On OK it stores
// the server's report interval, extra TCP count and duration in the record. Otherwise it returns
// STOPPED, CONNECT, IO, BAD_MESSAGE or REFUSED.
uint32_t apply(EdgeTest& t, uint8_t bwMode, uint8_t qtMode) {
    CloudInstance* instance = t.instance;
    NtsServerRecord* rec = t.record;
    Cloud_Log(instance, CLOUD_LOG_INFO, "[ntsapi-info ] Connect to NTS server.\n");
    const uint32_t start = nowMs();
    uint32_t lastProgress = start;
    bool connected = false;
    // The connect is complete when the socket turns writable. Reachability is then checked once
    // and the loop ends either way, so a refused connect fails at once instead of using up the
    // 5000 ms.
    while (nowMs() - start < kConnectWaitMs && !stopped(t.context)) {
        VespSocket* set[1] = {t.tcp};
        if (Vesp_SocketSelect(nullptr, 0, set, 1, nullptr, 0, kPollMs) == 0 && set[0]) {
            connected = Vesp_isSckReachable(t.tcp) == 1;
            break;
        }
        if (nowMs() - lastProgress >= kProgressMs && instance) {
            lastProgress = nowMs();
            Center_NotifyProgress(instance);
        }
    }
    if (stopped(t.context))
        return NTS_RESULT_STOPPED;
    if (!connected) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Connect to NTS server failed.\n");
        return NTS_RESULT_CONNECT;
    }
    uint32_t off = 0;
    Vesp_SocketSetOpt(t.tcp, kLevelSocketMode, kOptionNonBlocking, &off, sizeof off);
    const int32_t initBw = static_cast<int32_t>(rec->initBw);
    const int32_t bw = static_cast<int32_t>(rec->bw);
    Cloud_Log(instance, CLOUD_LOG_INFO,
              "[ntsapi-info ] Apply test with bw_mode=%d, qt_mode=%d, init_bw=%d(kpbs), bw=%d(kbps).\n", bwMode, qtMode,
              initBw, bw);
    // The request has descriptor 0x60 with both modes, the record's test duration and its
    // extensions. Then comes 0x63 with reserved bytes around the record's init_bw and bw, so the
    // caller must fill those fields first.
    uint8_t body[160];
    CorvaneWriter w = Common_Writer(body, sizeof body);
    Common_Make_MsgIDDescriptor(instance, kMsgApply, &w);
    uint32_t mark = Common_BeginDescriptor(&w, 0x60);
    Common_WriteU8(instance, &w, "bw_mode ", bwMode);
    Common_WriteU8(instance, &w, "qt_mode ", qtMode);
    Common_WriteU32(instance, &w, "test duration ", rec->testDuration);
    const uint8_t extensions = static_cast<uint8_t>(rec->applyExtensionCount);
    Common_WriteU8(instance, &w, "extension count ", extensions);
    if (extensions)
        for (uint32_t e : rec->applyExtensions)
            Common_WriteU32(instance, &w, "extension ", e);
    Common_EndDescriptor(&w, mark);
    mark = Common_BeginDescriptor(&w, 0x63);
    const uint8_t zero[12] = {};
    Common_WriteBytes(instance, &w, zero, 3, "reserved ");
    Common_WriteU32(instance, &w, "init_bw ", rec->initBw);
    Common_WriteU32(instance, &w, "bw ", rec->bw);
    Common_WriteBytes(instance, &w, zero, 12, "reserved ");
    Common_EndDescriptor(&w, mark);
    uint8_t frame[kBufferSize];
    uint32_t length = makeFrame(instance, t.sessionId, body, w.position, frame, sizeof frame);
    if (!sendAll(t.tcp, frame, length)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Send apply request failed.\n");
        return NTS_RESULT_IO;
    }
    // held counts the bytes read so far. TCP may split the answer, so reading goes on until
    // Nts_ParsePkt finds a whole frame; a full buffer without one is a failure.
    uint32_t held = 0;
    NtsMessage m{};
    for (;;) {
        if (stopped(t.context))
            return NTS_RESULT_STOPPED;
        // The deadline still counts from before the connect, so a slow connect leaves less time
        // for the answer.
        if (nowMs() - start >= kConnectWaitMs) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Select apply response timeout.\n");
            return NTS_RESULT_IO;
        }
        VespSocket* set[1] = {t.tcp};
        const int rc = Vesp_SocketSelect(set, 1, nullptr, 0, nullptr, 0, kPollMs);
        if (rc == VESP_TIMEOUT || (rc == 0 && !set[0]))
            continue;
        if (rc != 0) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Select apply response failed.\n");
            return NTS_RESULT_IO;
        }
        uint32_t received = 0;
        if (held >= sizeof frame || Vesp_SocketRecv(t.tcp, frame + held, sizeof frame - held, &received) != 0) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Receive apply response failed.\n");
            return NTS_RESULT_IO;
        }
        held += received;
        const NtsParse p = Nts_ParsePkt(instance, frame, held, &m, nullptr);
        if (p == NTS_PARSE_INCOMPLETE)
            continue;
        // The first whole frame must be the apply answer; anything else ends the test rather than
        // being skipped.
        if (p == NTS_PARSE_INVALID || m.msgId != kMsgApplyAnswer) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Apply response packet format is invalid.\n");
            return NTS_RESULT_BAD_MESSAGE;
        }
        break;
    }
    // A non-zero return code is logged with its name and gives REFUSED; the record keeps its
    // earlier interval and counts.
    if (m.returnCode != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Apply response, return_code=0x%08X, %s.\n", m.returnCode,
                  Nts_ReturnCodeName(m.returnCode));
        return NTS_RESULT_REFUSED;
    }
    rec->reportInterval = m.reportInterval;
    rec->extraTcp = m.extraTcp;
    rec->testDuration = m.testDuration;
    Cloud_Log(instance, CLOUD_LOG_INFO, "[ntsapi-info ] Apply response success, interval=%d(ms).\n",
              static_cast<int>(m.reportInterval));
    return NTS_RESULT_OK;
}

// Opens a fresh data connection into slot s, closing whatever was there first. On failure the slot
// is left null and false is returned.
bool openData(EdgeTest& t, VespSocket*& s) {
    closeSocket(s);
    if (Vesp_SocketOpen(&s, VESP_TCP, 1) != 0) {
        s = nullptr;
        Cloud_Log(t.instance, CLOUD_LOG_ERROR, "[ntsapi-error] Create tcp socket failed.\n");
        return false;
    }
    if (Vesp_SocketConnect(s, &t.dataAddress) != 0) {
        Cloud_Log(t.instance, CLOUD_LOG_ERROR, "[ntsapi-error] Connect tcp socket failed.\n");
        closeSocket(s);
        return false;
    }
    return true;
}

// Closes the first dataCount slots and sets the count to 0, so a later call finds nothing to
// close.
void closeData(EdgeTest& t) {
    for (uint32_t i = 0; i < t.dataCount; ++i)
        closeSocket(t.data[i]);
    t.dataCount = 0;
}

// A finished mark ends the test with its verdict.
bool finishedBy(const NtsMessage& m, uint32_t* result) {
    if (!m.finished)
        return false;
    *result = m.passed ? NTS_RESULT_OK : NTS_RESULT_NOT_PASSED;
    return true;
}

// Runs the measurement after a successful apply: a handshake, then a loop. The loop counts detect
// data and echoes it when asked. It also reads report answers on the control connection, drains
// the data connections and sends a report every reportInterval ms. The result is the verdict of
// the first finished mark, or IO, BAD_MESSAGE or STOPPED, and every way out after the data
// connections open closes them.
uint32_t detect(EdgeTest& t) {
    CloudInstance* instance = t.instance;
    NtsServerRecord* rec = t.record;
    uint8_t buffer[kBufferSize];
    NtsMessage m{};
    // Handshake: who_am_i until the first detect data comes.
    bool shaken = false;
    uint32_t length = 0;
    // Each try sends who_am_i and waits up to 20 ms. The first datagram that arrives ends the
    // handshake, whatever it holds, and it is checked only after the loop.
    for (uint32_t i = 0; i < kHandshakeTries && !shaken; ++i) {
        if (stopped(t.context))
            return NTS_RESULT_STOPPED;
        uint8_t body[16];
        CorvaneWriter w = Common_Writer(body, sizeof body);
        Common_Make_MsgIDDescriptor(instance, kMsgWhoAmI, &w);
        const uint32_t n = makeFrame(instance, t.sessionId, body, w.position, buffer, sizeof buffer);
        if (!sendAll(t.udp, buffer, n)) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Handshake(send who_am_i) failed.\n");
            return NTS_RESULT_IO;
        }
        VespSocket* set[1] = {t.udp};
        const int rc = Vesp_SocketSelect(set, 1, nullptr, 0, nullptr, 0, kHandshakeWaitMs);
        if (rc == VESP_TIMEOUT || (rc == 0 && !set[0]))
            continue;
        if (rc != 0) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Handshake(select detect data) failed.\n");
            return NTS_RESULT_IO;
        }
        if (Vesp_SocketRecv(t.udp, buffer, sizeof buffer, &length) != 0) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Handshake(receive detect data) failed.\n");
            return NTS_RESULT_IO;
        }
        shaken = true;
    }
    if (!shaken) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Handshake(receive detect data) timeout.\n");
        return NTS_RESULT_IO;
    }
    // The handshake datagram must be detect data with a packet number. A report in it is printed,
    // and a finished mark there ends the test before any data connection opens.
    const NtsParse hp = Nts_ParsePkt(instance, buffer, length, &m, nullptr);
    if ((hp != NTS_PARSE_COMPLETE && hp != NTS_PARSE_MORE) || m.msgId != kMsgDetectData || !m.hasPacket)
        return NTS_RESULT_BAD_MESSAGE;
    Cloud_Log(instance, CLOUD_LOG_INFO, "[ntsapi-info ] Handshake success.\n");
    uint32_t lastPrinted = 0;
    if (m.hasResult) {
        printResult(instance, m, rec);
        lastPrinted = m.reportNumber;
    }
    uint32_t result = 0;
    if (finishedBy(m, &result))
        return result;

    if (t.hasData) {
        // In bandwidth mode 2, opens as many data connections as the apply answer's extra TCP
        // count, at most 32. One failure closes those already open and fails the test.
        for (uint32_t i = 0; i < rec->extraTcp && i < 32; ++i) {
            if (!openData(t, t.data[i])) {
                closeData(t);
                return NTS_RESULT_IO;
            }
            t.dataCount = i + 1;
        }
    }
    const uint32_t detectStart = nowMs();
    uint32_t windowStart = detectStart;
    // The counters of the first report window start with the handshake packet: one packet, its
    // bytes, and its number as both first and last.
    uint32_t packets = 1, bytes = length, firstNo = m.packetNumber, lastNo = m.packetNumber;
    uint32_t lastDetect = detectStart, lastWarn = detectStart;
    uint32_t pending = 0;
    uint8_t control[kBufferSize];
    uint32_t controlHeld = 0;
    thread_local uint8_t block[kDataBlock]; // off the stack; one per instance's worker
    // testDuration is in seconds. A value of 10 closes the data connections at 10,000 ms and fails
    // the test at 15,000 ms if no finished mark has come. The product is 64-bit, so a large
    // duration can't overflow it.
    const uint64_t durationMs = static_cast<uint64_t>(rec->testDuration) * 1000;
    while (!stopped(t.context)) {
        const uint32_t now = nowMs();
        // Only the data connections close when the duration ends; the UDP and control sockets keep
        // running until the finished mark or the margin.
        if (t.dataCount && now - detectStart >= durationMs)
            closeData(t);
        if (now - detectStart >= durationMs + kDetectMarginMs) {
            Cloud_Log(instance, CLOUD_LOG_ERROR,
                      "[ntsapi-error] Detect timeout, the test is not finished after %d(ms).\n",
                      static_cast<int>(now - detectStart));
            closeData(t);
            return NTS_RESULT_IO;
        }
        // Control connection: report answers, read without waiting.
        while (readable(t.tcp, 0)) {
            uint32_t received = 0;
            if (controlHeld >= sizeof control ||
                Vesp_SocketRecv(t.tcp, control + controlHeld, sizeof control - controlHeld, &received) != 0) {
                Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Receive report response failed.\n");
                closeData(t);
                return NTS_RESULT_IO;
            }
            controlHeld += received;
            uint32_t frameLength = 0;
            for (;;) {
                NtsMessage r{};
                const NtsParse p = Nts_ParsePkt(instance, control, controlHeld, &r, &frameLength);
                if (p == NTS_PARSE_INCOMPLETE)
                    break;
                // A frame that is not a report answer discards all held bytes, and the test keeps
                // running.
                if (p == NTS_PARSE_INVALID || r.msgId != kMsgReportAnswer) {
                    Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Report response packet format is invalid.\n");
                    controlHeld = 0;
                    pending = NTS_RESULT_BAD_MESSAGE;
                    break;
                }
                // Removes the frame just handled; frameLength is the size Nts_ParsePkt gave for
                // it.
                std::memmove(control, control + frameLength, controlHeld - frameLength);
                controlHeld -= frameLength;
                // A report is printed only when its number is above the last one printed, so a
                // result that arrives on both UDP and TCP is logged once.
                if (r.hasResult && r.reportNumber > lastPrinted) {
                    printResult(instance, r, rec);
                    lastPrinted = r.reportNumber;
                }
                if (finishedBy(r, &result)) {
                    closeData(t);
                    return result;
                }
            }
        }
        // Detect data and the data connections.
        VespSocket* set[33] = {t.udp};
        // Slot 0 is the UDP socket and slot i is data connection i-1. asked keeps the polled list,
        // since a null entry after select means that socket is not ready.
        int n = 1;
        for (uint32_t i = 0; i < t.dataCount; ++i)
            set[n++] = t.data[i];
        VespSocket* asked[33];
        std::memcpy(asked, set, sizeof asked);
        const int rc = Vesp_SocketSelect(set, n, nullptr, 0, nullptr, 0, kPollMs);
        if (rc == 0) {
            if (set[0]) {
                uint32_t received = 0;
                if (Vesp_SocketRecv(t.udp, buffer, sizeof buffer, &received) != 0) {
                    Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Receive detect data failed.\n");
                    closeData(t);
                    return NTS_RESULT_IO;
                }
                NtsMessage d{};
                const NtsParse p = Nts_ParsePkt(instance, buffer, received, &d, nullptr);
                // A malformed datagram is logged and skipped. One from another session id is
                // warned about and not counted.
                if ((p != NTS_PARSE_COMPLETE && p != NTS_PARSE_MORE) || d.msgId != kMsgDetectData || !d.hasPacket) {
                    Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Detect data packet format is invalid.\n");
                    pending = NTS_RESULT_BAD_MESSAGE;
                } else if (d.hasSessionId && std::memcmp(d.sessionId, t.sessionId, 8) != 0) {
                    Cloud_Log(instance, CLOUD_LOG_WARNING,
                              "[ntsapi-warn ] Detect data packet is invalid(from another session id)\n");
                } else if (d.packetNumber <= lastNo) {
                    Cloud_Log(instance, CLOUD_LOG_WARNING,
                              "[ntsapi-warn ] Detect data is out of order, this_pkt_no=%d, last_pkt_no=%d, ignored.\n",
                              static_cast<int>(d.packetNumber), static_cast<int>(lastNo));
                } else {
                    ++packets;
                    bytes += received;
                    // After a report resets packets to 0, the next counted packet sets the
                    // window's first number.
                    if (packets == 1)
                        firstNo = d.packetNumber;
                    lastNo = d.packetNumber;
                    lastDetect = nowMs();
                    // A non-zero echo asks for a detect response with the same packet number and
                    // echo, sent back on the UDP socket.
                    if (d.echo != 0) {
                        uint8_t body[64];
                        CorvaneWriter w = Common_Writer(body, sizeof body);
                        Common_Make_MsgIDDescriptor(instance, kMsgDetectResponse, &w);
                        const uint32_t mark = Common_BeginDescriptor(&w, 0x61);
                        Common_WriteU32(instance, &w, "packet number ", d.packetNumber);
                        Common_WriteU32(instance, &w, "echo ", d.echo);
                        Common_EndDescriptor(&w, mark);
                        writeFF(instance, &w);
                        const uint32_t len = makeFrame(instance, t.sessionId, body, w.position, buffer, sizeof buffer);
                        if (!sendAll(t.udp, buffer, len)) {
                            Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Send response detect data failed.\n");
                            closeData(t);
                            return NTS_RESULT_IO;
                        }
                    }
                    if (d.hasResult && d.reportNumber > lastPrinted) {
                        printResult(instance, d, rec);
                        lastPrinted = d.reportNumber;
                    }
                    if (finishedBy(d, &result)) {
                        closeData(t);
                        return result;
                    }
                }
            }
            // Bytes from the data connections only add to the byte count. A failed read reopens
            // that connection while its slot still holds the socket that was polled.
            for (int i = 1; i < n; ++i) {
                if (!set[i])
                    continue;
                uint32_t received = 0;
                VespSocket*& s = t.data[i - 1];
                if (Vesp_SocketRecv(s, block, sizeof block, &received) == 0)
                    bytes += received;
                else if (asked[i] == s)
                    openData(t, s);
            }
        }
        const uint32_t after = nowMs();
        // While no counted detect data has come for 250 ms or more, a warning is logged at most
        // once per 250 ms.
        if (after - lastDetect > kSilenceWarnMs - 1 && after - lastWarn >= kSilenceWarnMs) {
            lastWarn = after;
            Cloud_Log(instance, CLOUD_LOG_WARNING, "[ntsapi-warn ] %d(ms) no detect data received.\n",
                      static_cast<int>(after - lastDetect));
        }
        // Every reportInterval ms, sends the window's first and last numbers, its duration, its
        // packets and its bytes. The duration runs to the last counted packet when any came, else
        // to now. An interval of 0 sends no reports.
        if (rec->reportInterval && after - windowStart >= rec->reportInterval) {
            uint8_t body[64];
            CorvaneWriter w = Common_Writer(body, sizeof body);
            Common_Make_MsgIDDescriptor(instance, kMsgReport, &w);
            const uint32_t mark = Common_BeginDescriptor(&w, 0x64);
            Common_WriteU32(instance, &w, "first ", firstNo);
            Common_WriteU32(instance, &w, "last ", lastNo);
            Common_WriteU32(instance, &w, "duration ", packets ? lastDetect - windowStart : after - windowStart);
            Common_WriteU32(instance, &w, "packets ", packets);
            Common_WriteU32(instance, &w, "bytes ", bytes);
            Common_EndDescriptor(&w, mark);
            const uint32_t len = makeFrame(instance, t.sessionId, body, w.position, buffer, sizeof buffer);
            if (!sendAll(t.tcp, buffer, len)) {
                Cloud_Log(instance, CLOUD_LOG_ERROR, "[ntsapi-error] Send report request failed.\n");
                closeData(t);
                return NTS_RESULT_IO;
            }
            if (instance)
                Center_NotifyProgress(instance);
            // The new window starts now. firstNo becomes the next expected number (last 40 gives
            // 41) until a counted packet sets it.
            windowStart = after;
            packets = bytes = 0;
            firstNo = lastNo + 1;
        }
    }
    (void)pending;
    closeData(t);
    // Reached only when a stop has been requested.
    return NTS_RESULT_STOPPED;
}

} // namespace

// Tries the servers listed in the record in order until one accepts the apply, and that server's
// detect result is final. Returns -1 on bad arguments and 1 only for NTS_RESULT_OK. The record's
// result holds the detail, and stays NTS_RESULT_NONE when there was no server to try.
int Nts_TestEdge(NtsContext* context, uint8_t bwMode, uint8_t qtMode, const uint8_t sessionId[8],
                 NtsServerRecord* record, CloudInstance* instance) {
    if (!context || !record)
        return -1;
    record->result = NTS_RESULT_NONE;
    for (uint32_t i = 0; i < record->ntsCount && i < NTS_MAX_SERVERS && !stopped(context); ++i) {
        const NtsTestServer& server = record->nts[i];
        EdgeTest t{context, instance, sessionId, record};
        const VespAddress control{server.ip, server.controlPort};
        const VespAddress udp{server.ip, server.udpPort};
        // Only bandwidth mode 2 uses the extra data connections, at the server's data port.
        t.hasData = bwMode == 2;
        t.dataAddress = {server.ip, server.dataPort};
        // If the TCP open fails, the UDP open is skipped. Both sockets must open and connect
        // before apply; otherwise the server counts as CONNECT and the next one is tried.
        bool opened = Vesp_SocketOpen(&t.tcp, VESP_TCP, 0) == 0;
        if (!opened)
            t.tcp = nullptr;
        opened = opened && Vesp_SocketOpen(&t.udp, VESP_UDP, 1) == 0;
        if (opened && Vesp_SocketConnect(t.tcp, &control) == 0 && Vesp_SocketConnect(t.udp, &udp) == 0) {
            record->result = apply(t, bwMode, qtMode);
            // After a successful apply no other server is tried, whatever detect returns. A failed
            // apply moves on to the next server, and its result stays if it was the last.
            if (record->result == NTS_RESULT_OK) {
                record->result = detect(t);
                closeSocket(t.tcp);
                closeSocket(t.udp);
                break;
            }
        } else {
            record->result = NTS_RESULT_CONNECT;
        }
        closeSocket(t.tcp);
        closeSocket(t.udp);
    }
    // A stop overrides any result, so the caller sees STOPPED; the flag is then cleared for the
    // next test.
    if (stopped(context))
        record->result = NTS_RESULT_STOPPED;
    clearStop(context);
    return record->result == NTS_RESULT_OK ? 1 : 0;
}
