// The monitor protocol's packets: sizes, header fields, credentials and text fields
// as the service reads them, and the refusal of received packets too short to read.
#include "qvclient/protocol.h"
#include "qvclient/settings.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace qvclient;
using wire::Bytes;
using wire::operator+;

namespace {

// Copies the command's whole packet, length word included, into a byte vector; packet->size counts
// every byte from offset 0, so the result can be compared with and hex-printed against the
// expected layout.
Bytes bytesOf(const protocol::Command& c) {
    const uint8_t* p = c.packet->data.get();
    return Bytes(p, p + c.packet->size);
}

// The same user and password the settings default to, so the table's expected bodies can be built
// with wire::credentials() and no arguments.
const protocol::Credentials kCred{"quelb", "quelb@730165"};

// One row of the command table: build makes the command for a given sequence, code is the expected
// command code, total is the full packet size counting the 4-byte length word, and expectedBody is
// what follows the 42 bytes of length word and header.
struct CommandCase {
    const char* name;
    std::function<protocol::Command(int32_t)> build;
    int32_t code;
    size_t total;
    Bytes expectedBody;
};

// Sizes add up as 4 length bytes, 38 header bytes, then the body; the credentials take 256 bytes,
// so a login is 4 + 38 + 256 + 128 = 426 and a reset, with credentials alone, is 298.
TEST(MonitorProtocol, EveryCommandHasItsSizeHeaderAndBody) {
    // Longer than the 128-byte path field, so the long-path row checks that the builder keeps the
    // first 128 bytes and writes no terminator; the 70-byte parameter likewise fills the 64-byte
    // field completely.
    const std::string longPath(140, 'p');
    const CommandCase cases[] = {
        {"login", [](int32_t s) { return protocol::buildLogin(s, kCred, "user-17"); }, 0, 426,
         wire::credentials() + wire::text("user-17", 128)},
        {"start", [](int32_t s) { return protocol::buildStartGame(s, kCred, "C:\\g\\a.bat", "x=1"); }, 2, 490,
         wire::credentials() + wire::text("C:\\g\\a.bat", 128) + wire::text("x=1", 64)},
        {"start, long path is cut without terminator",
         [&](int32_t s) { return protocol::buildStartGame(s, kCred, longPath, std::string(70, 'e')); }, 2, 490,
         wire::credentials() + Bytes(128, 'p') + Bytes(64, 'e')},
        {"stop", [](int32_t s) { return protocol::buildStopGame(s, kCred, "C:\\g\\a.bat"); }, 3, 426,
         wire::credentials() + wire::text("C:\\g\\a.bat", 128)},
        {"pin, long one cut to 16", [](int32_t s) { return protocol::buildMatchPin(s, kCred, "0123456789abcdefXYZ"); },
         4, 314, wire::credentials() + wire::text("0123456789abcdef", 16)},
        {"pin, short one padded", [](int32_t s) { return protocol::buildMatchPin(s, kCred, "42"); }, 4, 314,
         wire::credentials() + wire::text("42", 16)},
        {"heartbeat has no body", [](int32_t s) { return protocol::buildHeartbeat(s); }, 5, 42, {}},
        {"report state, negative kept", [](int32_t s) { return protocol::buildReportState(s, kCred, -7); }, 6, 302,
         wire::credentials() + wire::int32Field(-7)},
        {"reset", [](int32_t s) { return protocol::buildReset(s, kCred); }, 7, 298, wire::credentials()},
        {"clean desktop", [](int32_t s) { return protocol::buildCleanDesktop(s, kCred); }, 8, 298, wire::credentials()},
    };
    // A distinct value in each of the four bytes, so a sequence written in the wrong byte order
    // would not match; it grows by one per row so every row checks a different number.
    int32_t sequence = 0x01020304;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        protocol::Command cmd = c.build(sequence);
        EXPECT_EQ(cmd.sequence, sequence);
        EXPECT_EQ(cmd.code, c.code);
        // ASSERT rather than EXPECT, because the byte reads below assume the packet holds total
        // bytes.
        ASSERT_EQ(cmd.packet->size, c.total);
        const Bytes got = bytesOf(cmd);
        // The length word counts everything after itself: for a login, 426 − 4 = 422.
        EXPECT_EQ(wire::le32(got, 0), c.total - 4);
        // Offset 38 is the header's body-length field, after the 4 length-word bytes and 34 header
        // bytes; it counts only the body, so a login gives 426 − 42 = 384 and a heartbeat 0.
        EXPECT_EQ(wire::le32(got, 38), c.total - 42);
        // The whole packet, reserved bytes zero, matches the layout byte for byte.
        EXPECT_EQ(wire::toHex(got), wire::toHex(wire::command(c.code, sequence, c.expectedBody)));
        ++sequence;
    }
}

// The builder writes whatever credentials it is given, not the defaults: a reset (code 7, sequence
// 9) carries "other" and its password.
TEST(MonitorProtocol, CredentialsComeFromTheSettings) {
    auto cmd = protocol::buildReset(9, {"other", "secret-pass"});
    EXPECT_EQ(wire::toHex(bytesOf(cmd)), wire::toHex(wire::command(7, 9, wire::credentials("other", "secret-pass"))));
}

// Every variable is cleared first so the defaults show whatever environment the test runs in; the
// variables are process-wide, so they are cleared again at the end.
TEST(MonitorProtocol, SettingsDefaultsAndEnvironment) {
    unsetenv("QVCLIENT_LOGIN_USER");
    unsetenv("QVCLIENT_LOGIN_PASSWORD");
    unsetenv("QVCLIENT_HEARTBEAT_INTERVAL_MS");
    unsetenv("QVCLIENT_CONNECT_TIMEOUT_MS");
    unsetenv("QVCLIENT_RECONNECT_DELAY_MS");
    ClientSettings d = settingsFromEnvironment();
    EXPECT_EQ(d.loginUser, "quelb");
    EXPECT_EQ(d.loginPassword, "quelb@730165");
    EXPECT_EQ(d.heartbeatInterval.count(), 5000);
    EXPECT_EQ(d.connectTimeout.count(), 60000);
    EXPECT_EQ(d.reconnectDelay.count(), 5000);

    // The password variable stays unset here, so only the user changes among the credentials.
    setenv("QVCLIENT_LOGIN_USER", "u2", 1);
    setenv("QVCLIENT_HEARTBEAT_INTERVAL_MS", "120", 1);
    setenv("QVCLIENT_CONNECT_TIMEOUT_MS", "junk", 1); // unreadable: default kept
    setenv("QVCLIENT_RECONNECT_DELAY_MS", "-5", 1);   // not positive: default kept
    ClientSettings s = settingsFromEnvironment();
    EXPECT_EQ(s.loginUser, "u2");
    EXPECT_EQ(s.heartbeatInterval.count(), 120);
    EXPECT_EQ(s.connectTimeout.count(), 60000);
    EXPECT_EQ(s.reconnectDelay.count(), 5000);
    unsetenv("QVCLIENT_LOGIN_USER");
    unsetenv("QVCLIENT_HEARTBEAT_INTERVAL_MS");
    unsetenv("QVCLIENT_CONNECT_TIMEOUT_MS");
    unsetenv("QVCLIENT_RECONNECT_DELAY_MS");
}

// The session hands over the bytes after the length word.
Bytes received(const Bytes& whole) { return Bytes(whole.begin() + 4, whole.end()); }

// A null pointer with length 0 must be refused, shorter than any header.
TEST(MonitorProtocol, ReadsRepliesAndNotifications) {
    auto reply = protocol::parseIncoming(nullptr, 0);
    EXPECT_FALSE(reply);

    // Type 1 is a reply, whose status is the int32 that follows the 38 header bytes; -3 checks
    // that a negative status keeps its sign.
    Bytes r = received(wire::packet(1, 99, 1234, wire::int32Field(-3)));
    reply = protocol::parseIncoming(r.data(), uint32_t(r.size()));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, 1);
    EXPECT_EQ(reply->sequence, 1234);
    EXPECT_EQ(reply->status, -3);

    // A type-2 packet with no body is accepted: only a reply needs 4 more bytes for its status.
    Bytes n = received(wire::packet(2, 4, 0, {}));
    auto note = protocol::parseIncoming(n.data(), uint32_t(n.size()));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->type, 2);
    EXPECT_EQ(note->code, 4);

    // Extra bytes beyond the declared body are tolerated.
    Bytes longer = received(wire::packet(1, 0, 5, wire::int32Field(0))) + Bytes(8, 0xff);
    // Eight trailing 0xff bytes after a complete reply must not make the read fail.
    EXPECT_TRUE(protocol::parseIncoming(longer.data(), uint32_t(longer.size())));
}

// Lengths traced: 37 bytes is one short of the 38-byte header, a bodiless reply is exactly 38 with
// no status, and the cut reply is 41, three status bytes.
TEST(MonitorProtocol, RefusesPacketsShorterThanTheyClaim) {
    struct Case {
        const char* name;
        Bytes data;
    };
    Bytes replyNoStatus = received(wire::packet(1, 0, 5, {}));
    Bytes replyCutStatus = received(wire::packet(1, 0, 5, wire::int32Field(0)));
    replyCutStatus.resize(replyCutStatus.size() - 1);
    Bytes headerCut = received(wire::packet(2, 1, 0, {}));
    headerCut.resize(37);
    const Case cases[] = {
        {"one byte short of the header", headerCut},
        {"reply without room for its status", replyNoStatus},
        {"reply with three bytes of its status", replyCutStatus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of exactly the given size, so a read past it shows under ASan.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.data.size()]);
        std::copy(c.data.begin(), c.data.end(), exact.get());
        EXPECT_FALSE(protocol::parseIncoming(exact.get(), uint32_t(c.data.size())));
    }
}

// The declared body length is not examined: the received bytes decide.
TEST(MonitorProtocol, TakesPacketsWhateverTheirDeclaredBodyLength) {
    // declared is written over the header's body-length field after the packet is built, so it can
    // disagree with the body actually sent.
    struct Case {
        const char* name;
        int32_t type;
        uint32_t declared;
        Bytes body;
        int32_t status;
    };
    const Case cases[] = {
        {"reply declaring no body", 1, 0, wire::int32Field(7), 7},
        {"reply declaring more than came", 1, 20, wire::int32Field(-2), -2},
        {"reply declaring near 4 GiB", 1, 0xffffffffu, wire::int32Field(300), 300},
        {"notification declaring more than came", 2, 20, Bytes(3, 0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes r = received(wire::packet(c.type, 4, 77, c.body));
        // Bytes 34 to 37 of the received bytes are the body-length field, written little-endian;
        // 20 becomes 14 00 00 00 and 0xffffffff becomes ff ff ff ff.
        for (int i = 0; i < 4; ++i)
            r[34 + i] = uint8_t(c.declared >> (8 * i));
        std::unique_ptr<uint8_t[]> exact(new uint8_t[r.size()]);
        std::copy(r.begin(), r.end(), exact.get());
        auto in = protocol::parseIncoming(exact.get(), uint32_t(r.size()));
        ASSERT_TRUE(in);
        EXPECT_EQ(in->type, c.type);
        EXPECT_EQ(in->code, 4);
        EXPECT_EQ(in->sequence, 77);
        EXPECT_EQ(in->status, c.status);
    }
}

// Known codes map to their names and unknown ones, including a negative message number, to the
// fallback text, for both commands and messages.
TEST(MonitorProtocol, NamesForLogLines) {
    EXPECT_STREQ(protocol::commandName(2), "VQVCP_CMD_START_GAME");
    EXPECT_STREQ(protocol::commandName(42), "Unknow Command");
    EXPECT_STREQ(protocol::messageName(4), "VQVCP_MSG_FINISH_MATCH_PIN");
    EXPECT_STREQ(protocol::messageName(-1), "Unknow Message");
}

} // namespace
