// The access exchange against a small access server of the test's own (access_peer.h),
// for what the stand-in cloud does not send: start URLs that must not lead to any
// connection, and replies whose lengths and counts do not hold together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "access_peer.h"
#include "corvane/core/cloud_api.h"
#include "corvane/core/cloud_instance.h"
#include "porting_probe.h"
#include "cloud_session_fixture.h"
#include "support/time_bounds.h"

using testsupport::waitUntil;

using namespace accesspeer;

namespace {

using corvanetest::accessFailure;
using corvanetest::hex8;
using corvanetest::linesContaining;

const Bytes kChallengeCode = text("challenge-code-1"); // 16 bytes
const Bytes kCert = text("CERT-DATA-0001");
const Bytes kSessionId = {0x5e, 0x55, 0x10, 0x4e, 0x00, 0x00, 0x00, 0x01};

// Builds one edge entry: a length-prefixed area name, a length-prefixed edge name, a 32-bit
// address, a 16-bit port and two one-byte modes. With "area" and "edge1" this is 1+4+1+5+4+2+2 =
// 19 bytes.
Bytes edge(uint16_t port, uint8_t bw = 0, uint8_t qt = 0) {
    Bytes e = cat({{4}, text("area"), {5}, text("edge1"), u32(0x7F000001), u16(port), {bw, qt}});
    // When either mode byte is nonzero, a second address and port are appended, so the entry grows
    // from 19 to 25 bytes; every call in these tests leaves both modes at zero.
    if (bw || qt)
        e = cat({e, u32(0x7F000001), u16(port)});
    return e;
}
// Descriptor 0x35 holds a zero byte, two zero 16-bit fields, the declared count, then the entries.
// The count is passed apart from the entries so a case can make the two disagree.
Bytes edgeList(uint16_t count, const Bytes& edges) { return desc(0x35, cat({{0}, u16(0), u16(0), u16(count), edges})); }
// Descriptor 0x37: the eight-byte session id followed by 128 filler bytes.
// access_session_cut_short sends the id alone to make this descriptor too short.
Bytes session() { return desc(0x37, cat({kSessionId, Bytes(128, 0xA5)})); }

// The good answers to messages 1, 2 and 3 carry reply ids 0x8001, 0x8002 and 0x8003;
// cert_answers_another_message shows a reply id that does not match its request being refused.
Bytes challengeAnswer() { return response(0x8001, 0, 0, desc(0x31, kChallengeCode)); }
Bytes certAnswer() { return response(0x8002, 0, 0, desc(0x32, kCert)); }
Bytes accessAnswer() { return response(0x8003, 0, 0, cat({edgeList(1, edge(9)), session()})); }

// Answers every request well; one message may be answered otherwise.
AccessPeer::Responder server(uint16_t special = 0, std::function<Bytes()> answer = nullptr) {
    // special and answer are captured by value, so the responder can outlive this call. A null
    // answer sends even the special message down the normal switch.
    return [special, answer](const Request& r) -> Bytes {
        if (r.msgId == special && answer)
            return answer();
        switch (r.msgId) {
        case 1: return challengeAnswer();
        case 2: return certAnswer();
        case 3: return accessAnswer();
        // Any other message id gets an empty reply.
        default: return {};
        }
    };
}

// Returns an empty reply to every request, for tests where only starting and stopping matter.
AccessPeer::Responder silent() {
    return [](const Request&) { return Bytes(); };
}

class AccessExchange : public corvanetest::CloudSessionTest {
protected:
    std::string url(const AccessPeer& peer, const std::string& query) {
        return "NimboCloud://127.0.0.1:" + std::to_string(peer.port()) + "?" + query;
    }
};

// One malformed start URL is built as head, then the peer's port, then rest. logLine is the text
// the parse must log exactly once.
struct BadUrl {
    const char* name;
    const char* head; // before the peer's port; empty: the URL is the query's text alone
    const char* rest;
    const char* logLine;
};

class BadStartUrl : public AccessExchange, public testing::WithParamInterface<BadUrl> {};

TEST_P(BadStartUrl, ShowsTheParseErrorAndConnectsNowhere) {
    AccessPeer peer(server());
    const BadUrl& c = GetParam();
    // Every URL carries the live peer's port, so the peer is the only place a connection could go;
    // accepted() == 0 then shows none was made.
    const std::string u = std::string(c.head) + std::to_string(peer.port()) + c.rest;
    ASSERT_EQ(Cloud_Start(u.c_str()), 0u);
    // The parse runs inside the start: its dialog is there when the start returns.
    EXPECT_TRUE(session.saw(accessFailure(0x701005, 0x03080100, "One")));
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_FAILED);
    EXPECT_EQ(linesContaining(c.logLine), 1);
    // Each bad URL logs both its own reason and the shared parse-error line, once apiece.
    EXPECT_EQ(linesContaining("Parse Cloud Info Error,errocde=0x00701005!"), 1);
    EXPECT_EQ(peer.accepted(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadStartUrl,
    testing::Values(
        BadUrl{"no_user_id", "NimboCloud://127.0.0.1:", "?Game=1&XUser=2", "No Find UserID"},
        BadUrl{"no_query", "NimboCloud://127.0.0.1:", "", "No Find UserID"},
        BadUrl{"host_name", "NimboCloud://localhost:", "?UserID=u", "Server addr error, addr = localhost:"},
        BadUrl{"no_port", "NimboCloud://127.0.0.1?x=", "&UserID=u", "Server addr error"},
        BadUrl{"five_parts", "NimboCloud://127.0.0.1.1:", "?UserID=u", "Server addr error"},
        BadUrl{"octet_too_big", "NimboCloud://127.0.0.256:", "?UserID=u", "Server addr error"},
        BadUrl{"without_scheme", "127.0.0.1:", "?UserID=u", "Server addr error"},
        BadUrl{"user_id_too_long", "NimboCloud://127.0.0.1:",
               "?UserID=uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"
               "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu",
               "UserID is too long"}),
    [](const testing::TestParamInfo<BadUrl>& info) { return std::string(info.param.name); });

TEST_F(AccessExchange, AStopBeforeTheWorkRunsReleasesTheStart) {
    // The start queues its work; a stop right after may drop it before it runs. Either
    // way nothing stays taken: many rounds do not use up the instance's pool.
    AccessPeer peer(silent());
    for (int i = 0; i < 80; ++i) {
        ASSERT_EQ(Cloud_Start(url(peer, "UserID=u").c_str()), 0u) << i;
        ASSERT_EQ(Cloud_Stop(), 0) << i;
    }
    // After all the rounds, one more start must still reach the peer, which shows the earlier
    // rounds left the instance usable.
    ASSERT_EQ(Cloud_Start(url(peer, "UserID=u").c_str()), 0u);
    EXPECT_TRUE(waitUntil([&] { return !peer.requests().empty() && peer.accepted() >= 1; }));
    // The last start must not end in the 0x701001 dialog.
    EXPECT_FALSE(session.sawContent(hex8(0x701001)));
}

// password picks the query with Password=p, which puts the challenge request (message 1) in front;
// code, style and ext describe the dialog that is expected.
struct ReplyCase {
    const char* name;
    bool password;
    uint16_t msgId; // the request answered otherwise
    std::function<Bytes()> answer;
    uint32_t code;
    uint32_t style;
    const char* ext;
    const char* logLine;
};

class ReplyErrors : public AccessExchange, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyErrors, EachGivesItsDialog) {
    const ReplyCase& c = GetParam();
    AccessPeer peer(server(c.msgId, c.answer));
    ASSERT_EQ(Cloud_Start(url(peer, c.password ? "UserID=u&Password=p" : "UserID=u").c_str()), 0u);
    ASSERT_TRUE(eventuallyShown(accessFailure(c.code, c.style, c.ext))) << hex8(c.code);
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_FAILED);
    EXPECT_EQ(linesContaining(c.logLine), 1) << c.logLine;
    // The last request the peer received must be the one answered badly: after the failing reply
    // the library sends nothing more.
    EXPECT_EQ(peer.requests().back().msgId, c.msgId);
    // The failure also closes the library's connection; the peer counts exactly one close.
    EXPECT_TRUE(waitUntil([&] { return peer.closed() == 1; }));
}

TEST_F(AccessExchange, ARepeatedEdgeListIsReadOncePerOccurrenceAndTheLaterOneIsUsed) {
    // The later list names a gateway on the peer's own port, which takes connections.
    AccessPeer* self = nullptr;
    // self is set only after the peer is built. The lambda reads it when it replies, by which time
    // the peer exists and has a port.
    AccessPeer peer(server(3, [&] {
        return response(0x8003, 0, 0,
                        cat({edgeList(1, edge(9)), edgeList(1, edge(self->port())), ::session(), ::session()}));
    }));
    self = &peer;
    ASSERT_EQ(Cloud_Start(url(peer, "UserID=u").c_str()), 0u);
    // Only the later list names a port that takes connections, so one edge handle and no failed
    // edge start mean the later list replaced the first.
    EXPECT_TRUE(waitUntil([&] { return linesContaining("Edge handle = ") == 1; }));
    EXPECT_EQ(linesContaining("Edge start failed"), 0);
}

TEST_F(AccessExchange, EdgesWithShortNamesAreRead) {
    // The smallest entry is 10 bytes: two empty names, address, port, two modes.
    struct Case {
        const char* area;
        const char* name;
        uint16_t count;
    } cases[] = {{"", "", 1}, {"", "", 2}, {"a", "", 1}, {"a", "b", 2}, {"", "b", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.area) + "/" + c.name + " x" + std::to_string(c.count));
        AccessPeer* self = nullptr;
        AccessPeer peer(server(3, [&] {
            // Each entry names the peer's own port so the edge start can connect. Names of length
            // 0 or 1 give entries of 10 to 12 bytes.
            const Bytes one = cat({{static_cast<uint8_t>(std::strlen(c.area))},
                                   text(c.area),
                                   {static_cast<uint8_t>(std::strlen(c.name))},
                                   text(c.name),
                                   u32(0x7F000001),
                                   u16(self->port()),
                                   {0, 0}});
            Bytes all;
            for (uint16_t k = 0; k < c.count; ++k)
                all = cat({all, one});
            return response(0x8003, 0, 0, cat({edgeList(c.count, all), ::session()}));
        }));
        self = &peer;
        // Counting from the current total lets each case expect exactly one more edge handle in
        // the log it shares with the earlier cases.
        const int before = linesContaining("Edge handle = ");
        ASSERT_EQ(Cloud_Start(url(peer, "UserID=u").c_str()), 0u);
        EXPECT_TRUE(waitUntil([&] { return linesContaining("Edge handle = ") == before + 1; }));
        // No 0x701302 dialog: short entries must not be read as a list that is cut short.
        EXPECT_FALSE(session.sawContent(hex8(0x701302)));
        // Stopping ends this case's session before the next case builds its peer.
        ASSERT_EQ(Cloud_Stop(), 0);
    }
}

// In these tables the library's own codes follow message order: 0x7011xx for the challenge,
// 0x7012xx for the certificate and 0x7013xx for access.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyErrors,
    testing::Values(
        ReplyCase{"cert_answers_another_message", false, 2, [] { return response(0x8003, 0, 0, {}); }, 0x701202,
                  0x03080100, "One", "Parse GetCert response message error"},
        ReplyCase{"cert_descriptor_past_the_body", false, 2,
                  [] {
                      // Descriptor 0x32 claims 200 bytes, but only the five bytes of "short"
                      // follow.
                      return response(0x8002, 0, 0, cat({{0x32}, u16(200), text("short")}));
                  },
                  0x701202, 0x03080100, "One", "Descriptor runs past the message"},
        ReplyCase{"challenge_code_too_long", true, 1, [] { return response(0x8001, 0, 0, desc(0x31, Bytes(17, 1))); },
                  0x701102, 0x03080100, "One", "ChallengeCode too long"},
        ReplyCase{"access_without_edge_list", false, 3, [] { return response(0x8003, 0, 0, session()); }, 0x701303,
                  0x03080100, "One", "Lack EdgeInfo!"},
        ReplyCase{"access_edge_count_zero", false, 3,
                  [] {
                      return response(0x8003, 0, 0, cat({edgeList(0, {}), session()}));
                  },
                  0x701302, 0x03080100, "One", "Edge NetTest Num Error 0"},
        ReplyCase{"access_edge_count_past_its_descriptor", false, 3,
                  [] {
                      // The count says 1000, but the descriptor holds a single 19-byte entry, far
                      // less than 1000 entries of at least 10 bytes would need.
                      return response(0x8003, 0, 0, cat({edgeList(1000, edge(9)), session()}));
                  },
                  0x701302, 0x03080100, "One", "Edge Num 1000 exceeds len"},
        ReplyCase{"access_edge_cut_short", false, 3,
                  // Room for two edges by the smallest size, but the second names an area
                  // longer than what is left.
                  [] {
                      // {200} is an area length, so the second entry is 5 bytes. The entries total
                      // 24, above the 20 that two smallest entries need, so the count check passes
                      // and the entry reader has to catch the overrun.
                      return response(0x8003, 0, 0, cat({edgeList(2, cat({edge(9), {200}, text("abcd")})), session()}));
                  },
                  0x701302, 0x03080100, "One", "Edge list is cut short"},
        ReplyCase{"access_test_server_count_past_its_descriptor", false, 3,
                  [] {
                      // Descriptor 0x33 declares 5 test servers but holds room for only one
                      // eight-byte entry after its count.
                      return response(0x8003, 0, 0,
                                      cat({desc(0x33, cat({u16(5), {1, 1}, u32(0x7F000001), u16(9)})),
                                           edgeList(1, edge(9)), session()}));
                  },
                  0x701302, 0x03080100, "One", "Center NetTest Num 5 exceeds len"},
        ReplyCase{"access_session_cut_short", false, 3,
                  [] {
                      // Descriptor 0x37 carries only the 8-byte id, without the 128 bytes that
                      // session() puts after it.
                      return response(0x8003, 0, 0, cat({edgeList(1, edge(9)), desc(0x37, kSessionId)}));
                  },
                  0x701302, 0x03080100, "One", "Parse access response message error"},
        ReplyCase{"access_cable_tuning_without_a_demultiplexer", false, 3,
                  [] {
                      // Apart from the extra descriptor 0x34 holding one zero byte, this is the
                      // good answer, so the 0x701304 failure comes from that descriptor alone.
                      return response(0x8003, 0, 0, cat({desc(0x34, {0}), edgeList(1, edge(9)), session()}));
                  },
                  0x701304, 0x03080100, "One", "GetServiceGroupIDByPat failed!"}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

} // namespace
