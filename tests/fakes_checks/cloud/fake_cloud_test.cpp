// Drives the stand-in streaming service with hand-made requests, so that the client
// tests built on it can trust what it answers. Requests are written out byte by byte;
// their check sums and MacPasswords were computed apart from the fake.
#include "cloud_fake.h"
#include "support/temp_dir.h"
#include "support/time_bounds.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Turns hex text into bytes two digits at a time, so "3313" gives {0x33, 0x13}. A trailing odd
// digit is dropped, and a non-hex pair makes std::stoul throw.
Bytes unhex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes each byte as two lowercase digits, high nibble first, so 0xAB gives "ab". Every expected
// hex constant in these tests is written in this form.
std::string tohex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Gives hex text for that many zero bytes: zeros(132) is 264 '0' characters.
std::string zeros(size_t bytes) { return std::string(bytes * 2, '0'); }

// These are big-endian reads, and the caller must make sure 2 or 4 bytes are there. be32 over 00
// 00 01 02 gives 0x102.
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(be16(p)) << 16 | be16(p + 2); }

// --- requests, as a client writes them -------------------------------------------------

// UserInfo: terminal type 0x22010001, then "UserID=u1&CorvaneVersion=1.4.4.9300".
const std::string kUserInfo = "220027"
                              "22010001"
                              "5573657249443d753126436f7276616e6556657273696f6e3d312e342e342e39333030";
// Certificate body: MsgID 2, ExpiredDate 0, an all-zero public key, UserInfo.
const std::string kCertBody = "0100020002"
                              "24000400000000"
                              "210084" +
                              zeros(132) + kUserInfo;
// Cipher part: CRC MAC of the body, then the MsgID.
const std::string kCertRequest = "331301000000cd0000000c"
                                 "02000494e68642"
                                 "0700020002" +
                                 kCertBody;
// Challenge: MsgID 1, ExpiredDate 0, UserInfo.
const std::string kChallengeRequest = "331301000000460000000c"
                                      "0200041e7d1041"
                                      "0700020001"
                                      "0100020001"
                                      "24000400000000" +
                                      kUserInfo;
// Certificate after the challenge: the challenge code appended to the body, and user "u1"
// with the HMAC-SHA224 of the body keyed by SHA-1("secret") in place of the CRC.
const std::string kMacPassword = "1d03c6bb1d3aebbaa709c82d6b5a921269090438b020ebfc84899f4d";
// The length 0xfc = 252 is the frame's 259 bytes less the first 7. Those 259 are the 11 header
// bytes, a 40-byte cipher part (0x28) and a 208-byte body. The cipher part is a 35-byte tag 3
// descriptor, with 4 bytes ahead of the 28-byte MAC, plus the 5-byte MsgID. The body is the
// 189-byte certificate body plus the 19-byte 0x31 descriptor.
const std::string kChallengedCertRequest = "331301000000fc00000028"
                                           "0300200275311c" +
                                           kMacPassword + "0700020002" + kCertBody +
                                           "310010c0c1c2c3c4c5c6c7c8c9cacbcccdcecf";
// This is 20 bytes. The certificate answer returns it, and the access request and the edge login
// carry it back in a 0x32 descriptor.
const std::string kCert = "ce27ce27000102030405060708090a0b0c0d0e0f"; // the fake's default certificate
// Access: MsgID 3, ExpiredDate 0, the certificate.
const std::string kAccessRequest = "331301000000330000000c"
                                   "0200040d50dfaf"
                                   "0700020003"
                                   "0100020003"
                                   "24000400000000"
                                   "320014" +
                                   kCert;

// This is 8 bytes. It is the start of the access answer's 0x37 value, and every network-test and
// edge request names it in its cipher part.
const std::string kSession = "5e55104e00000001"; // the fake's default session id
// Network-test cipher part: session id and an all-zero MacSessionKey.
const std::string kNtsCipher = "010008" + kSession + "04000400000000";
// A probe with MsgID 1 is 49 + 7 = 56 bytes: the 11-byte header, the 18-byte cipher part and 27
// bytes of body. The fake echoes its 0x61 value in the answer.
const std::string kQrttRequest = "39130100000031"
                                 "00000012" +
                                 kNtsCipher +
                                 "0100020001"
                                 "6100080000002a00001234"
                                 "620008ffffffffffffffff";
// An apply with MsgID 0x0101. The words 00004e20 and 00004650 in its 0x63 descriptor come back in
// the report answer's 0x63 value.
const std::string kApplyRequest = "3913010000003f"
                                  "00000012" +
                                  kNtsCipher + "0100020101" +
                                  "600007"
                                  "0101"
                                  "00000000"
                                  "00" +
                                  "630017" + zeros(3) +
                                  "00004e20"
                                  "00004650" +
                                  zeros(12);
// MsgID 0x0201 and nothing after it: 11 + 18 + 5 = 34 bytes, matching the length 0x1b = 27.
const std::string kWhoAmI = "3913010000001b"
                            "00000012" +
                            kNtsCipher + "0100020201";
// A report with MsgID 0x0102 and a 20-byte 0x63 descriptor of five big-endian words.
const std::string kReportRequest = "39130100000032"
                                   "00000012" +
                                   kNtsCipher + "0100020102" +
                                   "630014"
                                   "00000001"
                                   "00000005"
                                   "00000064"
                                   "00000005"
                                   "00000578";
// Edge requests: session id and an 8-byte counter record.
const std::string kEdgeCipher = "010008" + kSession + "060008" + zeros(8);
// The length field is worked out rather than fixed, so it follows the size of the certificate
// passed in. With the 20-byte kCert, 22 cipher bytes + 36 body bytes + the 4-byte cipher length
// give 62 (0x3e), which is the 69-byte frame less 7.
std::string edgeLogin(const std::string& cert) {
    std::string body = "0100020001"
                       "320014" +
                       cert +
                       "4200020000"
                       "230000";
    // Eight hex digits and the terminator fit. The hex string sizes are halved to count bytes.
    char len[17];
    std::snprintf(len, sizeof len, "%08zx", (kEdgeCipher.size() + body.size()) / 2 + 4);
    return std::string("341301") + len + "00000016" + kEdgeCipher + body;
}
// A StartApp with MsgID 2 and a 4-byte 0x43 value: 11 + 22 + 5 + 7 = 45 bytes, length 0x26.
const std::string kStartApp = "3413010000002600000016" + kEdgeCipher +
                              "0100020002"
                              "4300040000002a";
// A heartbeat (MsgID 3) and a logout (MsgID 4) are header, cipher part and MsgID only: 11 + 22 + 5
// = 38 bytes, length 0x1f = 31.
const std::string kHeartbeat = "3413010000001f00000016" + kEdgeCipher + "0100020003";
const std::string kLogout = "3413010000001f00000016" + kEdgeCipher + "0100020004";

// --- the test's own reading of answers ---------------------------------------------------

struct Descriptor {
    // One tag-length-value item: a 1-byte tag, then a 2-byte big-endian length, then that many
    // value bytes.
    uint8_t tag;
    Bytes value;
};

// A frame as the test reads it. msgId, code and style stay 0 when the body does not open with a
// response descriptor.
struct Answer {
    // The raw frame is kept for checks that decode() does not split out, such as the
    // no-response-tag case.
    Bytes whole;
    uint8_t protocol = 0;
    uint16_t version = 0;
    uint16_t msgId = 0;
    uint32_t code = 0;
    uint32_t style = 0;
    std::vector<Descriptor> rest; // the body's descriptors after the response descriptor

    // Returns the first descriptor with the tag, or nullptr. The pointer points into rest, so it
    // is only good while this Answer lives unchanged.
    const Descriptor* find(uint8_t tag) const {
        for (const auto& d : rest)
            if (d.tag == tag)
                return &d;
        return nullptr;
    }
};

// Reads the layout shared by all the requests above. That is the protocol (1 byte), the version
// (2), the length of what follows those 7 bytes (4), the cipher-part length (4), the cipher part,
// and then the body's descriptors. Problems are recorded as non-fatal failures, and whatever was
// read so far is returned.
Answer decode(const Bytes& whole) {
    Answer a;
    a.whole = whole;
    EXPECT_GE(whole.size(), 11u);
    if (whole.size() < 11)
        return a;
    a.protocol = whole[0];
    a.version = be16(&whole[1]);
    EXPECT_EQ(be32(&whole[3]) + 7, whole.size());
    // Skips the cipher part; with the 0x0c of the certificate request, the body starts at byte 23.
    // A cipher length running past the end leaves the loop unrun and fails the final check.
    size_t at = 11 + be32(&whole[7]);
    bool first = true;
    // A tag and its length need three bytes. One or two stray bytes end the loop, and the check
    // after it catches them.
    while (at + 3 <= whole.size()) {
        Descriptor d{whole[at], {}};
        size_t len = be16(&whole[at + 1]);
        EXPECT_LE(at + 3 + len, whole.size());
        // A length that overruns the frame stops decoding here instead of reading past the buffer.
        if (at + 3 + len > whole.size())
            break;
        d.value.assign(whole.begin() + at + 3, whole.begin() + at + 3 + len);
        at += 3 + len;
        // Only the body's first descriptor counts as the response, and only as tag 2 with 10
        // bytes: msgId (2), code (4), style (4). Anything else, a leading tag 1 MsgID included,
        // lands in rest.
        if (first && d.tag == 2 && len == 10) {
            a.msgId = be16(&d.value[0]);
            a.code = be32(&d.value[2]);
            a.style = be32(&d.value[6]);
        } else {
            a.rest.push_back(d);
        }
        first = false;
    }
    // Fails when bytes were left over or a descriptor overran.
    EXPECT_EQ(at, whole.size());
    return a;
}

class Tcp;
Answer nextAnswer(Tcp& c);

// A blocking TCP client to a loopback port that hands back whole frames. Extra bytes it has read
// are held for the next call.
class Tcp {
public:
    explicit Tcp(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is only an EXPECT, so the test goes on and its first send then fails.
        EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~Tcp() { close(fd_); }

    void send(const std::string& hexFrame) {
        Bytes b = unhex(hexFrame);
        // MSG_NOSIGNAL turns a write to a closed peer into a failed assert rather than a SIGPIPE
        // that would end the test process. A short write fails too.
        ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
    }

    // The next whole frame, or nothing when the time runs out or the peer closes.
    std::optional<Bytes> frame(std::chrono::milliseconds timeout = 5s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            // A frame is whole once the 11-byte header is in and held_ holds the header's length
            // plus 7 bytes. A frame split over several reads waits here, and the bytes of a
            // following frame stay in held_.
            if (held_.size() >= 11 && held_.size() >= be32(&held_[3]) + 7) {
                size_t len = be32(&held_[3]) + 7;
                Bytes f(held_.begin(), held_.begin() + len);
                held_.erase(held_.begin(), held_.begin() + len);
                return f;
            }
            // Returns nothing when no bytes come before the deadline or the peer has closed. held_
            // keeps any partial frame for a later call.
            if (!fill(deadline))
                return std::nullopt;
        }
    }

    // True when the peer ends the connection within the time, with nothing left unread.
    bool closedWithin(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // Reads until the deadline or the end of the stream. Any bytes the peer sent before
        // closing remain in held_ and make the result false.
        while (fill(deadline)) {
        }
        return closed_ && held_.empty();
    }

private:
    // Waits for one read of up to 4096 bytes within the time left. It returns false on timeout, on
    // a poll error or at the end of the stream, and once closed_ is set it never reads again.
    bool fill(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        // The poll timeout is in whole milliseconds, so less than 1 ms left counts as none.
        if (closed_ || left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
            return false;
        uint8_t buf[4096];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        // recv returning 0 (an orderly close) or an error such as a reset both mark the connection
        // closed.
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        held_.insert(held_.end(), buf, buf + n);
        return true;
    }

    int fd_ = -1;
    // Bytes received but not yet returned as a frame.
    Bytes held_;
    bool closed_ = false;
};

// The next answer on a connection; an empty one, and a failure, when none comes.
Answer nextAnswer(Tcp& c) {
    // Waits up to frame()'s default of 5 s.
    auto f = c.frame();
    if (!f) {
        ADD_FAILURE() << "no answer";
        // The empty Answer has msgId and code 0, which can still match an expected 0. ADD_FAILURE
        // keeps the test failed anyway.
        return {};
    }
    return decode(*f);
}

// A UDP socket bound to loopback on a port the system picks, since sin_port is left 0. The fake's
// replies come back to this socket.
class Udp {
public:
    Udp() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~Udp() { close(fd_); }

    void sendTo(uint16_t port, const std::string& hexFrame) {
        Bytes b = unhex(hexFrame);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a), ssize_t(b.size()));
    }

    struct Datagram {
        Bytes bytes;
        uint16_t fromPort;
    };
    // Returns one datagram per call, or nothing if none arrives in time. A datagram over 2048
    // bytes would be cut short by recvfrom.
    std::optional<Datagram> receive(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, int(timeout.count())) <= 0)
            return std::nullopt;
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0)
            return std::nullopt;
        // fromPort lets tests tell which of the fake's sockets answered.
        return Datagram{Bytes(buf, buf + n), ntohs(from.sin_port)};
    }

private:
    int fd_ = -1;
};

// The fake's printed lines, read in order, by the same reader the session tests use.
using Cloud = corvanetest::CloudFake;

// A port as two big-endian bytes, for building expected values.
Bytes u16be(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// --- access server ----------------------------------------------------------------------

TEST(FakeCloudAccess, AnswersCertificateAndAccessWithItsListsAndRecordsTheFrames) {
    Cloud cloud({"--test-server", "bw=1,qt=1", "--edge", "area=north,name=E1", "--edge", "name=E2,bw=1,qt=2",
                 "--edge-mode", "1", "--init-bw", "3000", "--bw", "2500"},
                2);
    Tcp c(cloud.accessPort());
    // The fake prints each request as it received it, then the result of its CRC check.
    c.send(kCertRequest);
    EXPECT_EQ(cloud.line("recv access"), "recv access " + kCertRequest);
    EXPECT_EQ(cloud.line("check access 0002 crc"), "check access 0002 crc ok");
    Answer a = nextAnswer(c);
    EXPECT_EQ(a.protocol, 0x33);
    EXPECT_EQ(a.version, 0x1301);
    // An answer's MsgID is the request's with the top bit set: 0x0002 gives 0x8002.
    EXPECT_EQ(a.msgId, 0x8002);
    EXPECT_EQ(a.code, 0u);
    ASSERT_TRUE(a.find(0x32));
    EXPECT_EQ(tohex(a.find(0x32)->value), kCert);

    c.send(kAccessRequest);
    EXPECT_EQ(cloud.line("recv access"), "recv access " + kAccessRequest);
    a = nextAnswer(c);
    EXPECT_EQ(a.msgId, 0x8003);
    EXPECT_EQ(a.code, 0u);
    ASSERT_TRUE(a.find(0x33));
    // The 0x33 value: 0001, then 01 01, the loopback address 7f000001 and the port of network-test
    // server 1.
    EXPECT_EQ(a.find(0x33)->value, concat({unhex("0001"
                                                 "01"
                                                 "01"
                                                 "7f000001"),
                                           u16be(cloud.ntsPort(1))}));
    ASSERT_TRUE(a.find(0x35));
    // The header is 01, then 0bb8 (3000, --init-bw), 09c4 (2500, --bw) and 0002, as two --edge
    // options were given. Each edge follows as its length-prefixed area and name, the loopback
    // address and the edge port. E2 was given no area and comes back with "area". E1 ends 0000,
    // while E2, given bw=1,qt=2, ends 01 02 and the address and port of server 2.
    EXPECT_EQ(a.find(0x35)->value,
              concat({unhex("01"
                            "0bb8"
                            "09c4"
                            "0002"),
                      unhex("05"), Bytes{'n', 'o', 'r', 't', 'h'}, unhex("02"), Bytes{'E', '1'}, unhex("7f000001"),
                      u16be(cloud.edgePort()), unhex("0000"), unhex("04"), Bytes{'a', 'r', 'e', 'a'}, unhex("02"),
                      Bytes{'E', '2'}, unhex("7f000001"), u16be(cloud.edgePort()),
                      unhex("0102"
                            "7f000001"),
                      u16be(cloud.ntsPort(2))}));
    ASSERT_TRUE(a.find(0x37));
    // 136 bytes: the 8-byte session id, then 128 more.
    ASSERT_EQ(a.find(0x37)->value.size(), 8u + 128u);
    EXPECT_EQ(tohex(Bytes(a.find(0x37)->value.begin(), a.find(0x37)->value.begin() + 8)), kSession);

    // Back with the test results (tag 0x25), the client gets only the edge list.
    c.send("3313010000004a0000000c"
           "020004ab165edb"
           "0700020003"
           "0100020003"
           "24000400000000"
           "320014" +
           kCert +
           "250014"
           "0001"
           "7f000001"
           "1234"
           "0005"
           "0bb8"
           "09c4"
           "0002"
           "000c"
           "0003");
    // That request is 81 bytes (0x4a + 7): the access body plus a 23-byte 0x25 descriptor of test
    // results, under its own CRC. The answer then leaves out the 0x33 list.
    a = nextAnswer(c);
    EXPECT_EQ(a.code, 0u);
    EXPECT_FALSE(a.find(0x33));
    EXPECT_TRUE(a.find(0x35));
}

TEST(FakeCloudAccess, ReturnCodesAndMacFailuresReachTheAnswers) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string request;
        uint16_t msgId;
        uint32_t code;
        uint32_t style;
    };
    std::string spoiledCert = kCertRequest;
    // The last hex digit turns the final UserInfo byte from 0x30 into 0x31, while the cipher part
    // keeps the old CRC.
    spoiledCert[spoiledCert.size() - 1] = '1'; // one body byte changed under the same CRC
    const Case cases[] = {
        {"certificate code", {"--return", "cert=0x33120007,0x03080100"}, kCertRequest, 0x8002, 0x33120007, 0x03080100},
        {"access code", {"--return", "access=0x33130009"}, kAccessRequest, 0x8003, 0x33130009, 0},
        {"challenge code", {"--return", "challenge=0x33110002"}, kChallengeRequest, 0x8001, 0x33110002, 0},
        {"wrong CRC", {"--check-fail-code", "0x33000042"}, spoiledCert, 0x8002, 0x33000042, 0},
    };
    // Each case gets a fresh fake, so one case's --return or --check-fail-code never reaches
    // another.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Cloud cloud(k.args);
        Tcp c(cloud.accessPort());
        c.send(k.request);
        Answer a = nextAnswer(c);
        EXPECT_EQ(a.msgId, k.msgId);
        EXPECT_EQ(a.code, k.code);
        EXPECT_EQ(a.style, k.style);
        EXPECT_TRUE(a.rest.empty()) << "a refusal carries nothing else";
    }
}

TEST(FakeCloudAccess, WithAPasswordTheCertificateNeedsTheChallengeAndItsMacPassword) {
    Cloud cloud({"--password", "secret"});
    {
        // Each block opens its own connection, which closes as the block ends. All three blocks
        // share one fake started with --password.
        Tcp c(cloud.accessPort());
        c.send(kCertRequest);
        // Without a challenge round first, the certificate request is refused with 0x33170001.
        EXPECT_EQ(nextAnswer(c).code, 0x33170001u);
        EXPECT_EQ(cloud.line("check access 0002 challenge"), "check access 0002 challenge bad");
    }
    {
        Tcp c(cloud.accessPort());
        c.send(kChallengeRequest);
        Answer a = nextAnswer(c);
        EXPECT_EQ(a.msgId, 0x8001);
        EXPECT_EQ(a.code, 0u);
        ASSERT_TRUE(a.find(0x31));
        EXPECT_EQ(tohex(a.find(0x31)->value), "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf");
        // The challenged request's 0x31 descriptor carries back c0 to cf, the code just received.
        // Its tag 3 cipher descriptor holds the MAC where the plain request has the CRC.
        c.send(kChallengedCertRequest);
        a = nextAnswer(c);
        EXPECT_EQ(a.code, 0u);
        EXPECT_TRUE(a.find(0x32));
        EXPECT_EQ(cloud.line("check access 0002 userid"), "check access 0002 userid u1");
        EXPECT_EQ(cloud.line("check access 0002 hmac"), "check access 0002 hmac ok");
        EXPECT_EQ(cloud.line("check access 0002 challenge"), "check access 0002 challenge ok");
    }
    {
        Tcp c(cloud.accessPort());
        c.send(kChallengeRequest);
        // Only waits for the challenge answer, whose content was checked above.
        ASSERT_TRUE(c.frame());
        std::string wrongMac = kChallengedCertRequest;
        size_t at = wrongMac.find(kMacPassword);
        // Flips the MAC's first hex digit between 0 and 1 (it is '1' here). One MAC byte changes
        // and everything else stays.
        wrongMac[at] = wrongMac[at] == '0' ? '1' : '0';
        c.send(wrongMac);
        EXPECT_EQ(nextAnswer(c).code, 0x33170001u);
        EXPECT_EQ(cloud.line("check access 0002 hmac"), "check access 0002 hmac bad");
    }
}

TEST(FakeCloudAccess, SilenceDropsAndBrokenAnswersAsConfigured) {
    struct Case {
        const char* reply;
        bool answers;
        bool closes;
    };
    // answers says an answer frame is expected. closes says, for the unanswered cases, whether the
    // fake ends the connection.
    const Case cases[] = {{"silent", false, false},       {"drop", false, true},
                          {"reset", false, true},         {"wrong-protocol", true, false},
                          {"wrong-version", true, false}, {"no-response-tag", true, false},
                          {"split", true, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.reply);
        Cloud cloud({"--on", std::string("cert=") + k.reply});
        Tcp c(cloud.accessPort());
        c.send(kCertRequest);
        if (!k.answers) {
            // Over the 400 ms wait, silent keeps the connection open with nothing sent, while drop
            // and reset end it.
            EXPECT_EQ(c.closedWithin(400ms), k.closes);
            continue;
        }
        Answer a = nextAnswer(c);
        std::string r = k.reply;
        EXPECT_EQ(a.protocol, r == "wrong-protocol" ? 0x34 : 0x33);
        EXPECT_EQ(a.version, r == "wrong-version" ? 0x1302 : 0x1301);
        // With no response descriptor, the body opens with the tag 1 MsgID 8002. decode() puts
        // that in rest and leaves msgId at 0, so these bytes are checked straight from the frame.
        if (r == "no-response-tag") {
            ASSERT_GE(a.whole.size(), 11u);
            size_t body = 11 + be32(&a.whole[7]);
            ASSERT_GE(a.whole.size(), body + 5);
            EXPECT_EQ(tohex(Bytes(a.whole.begin() + body, a.whole.begin() + body + 5)), "0100028002");
        } else {
            EXPECT_EQ(a.msgId, 0x8002);
        }
        // Every broken form still carries the certificate. The split answer is read like any
        // other, with frame() joining the pieces as they arrive.
        EXPECT_TRUE(a.find(0x32));
    }
}

TEST(FakeCloudAccess, FramesItCannotReadAreReportedNotAnswered) {
    Cloud cloud({});
    Tcp c(cloud.accessPort());
    // The certificate request under the edge gateway's protocol byte.
    c.send("34" + kCertRequest.substr(2));
    // A frame with protocol byte 0x34 is logged as unreadable and goes unanswered, and the
    // connection stays open.
    EXPECT_EQ(cloud.line("check access"), "check access frame bad");
    EXPECT_FALSE(c.frame(300ms)) << "no answer to a frame of another protocol";
    // The connection still serves a good request afterwards.
    c.send(kCertRequest);
    EXPECT_EQ(nextAnswer(c).msgId, 0x8002);
    // A header whose length cannot hold itself ends the connection.
    c.send("3313010000000200000000");
    // The header claims only 2 bytes after the first 7. That makes a 9-byte frame, shorter than
    // the 11-byte header, so the fake reports length 9 and closes.
    EXPECT_EQ(cloud.line("bad access"), "bad access frame length 9");
    EXPECT_TRUE(c.closedWithin(2s));
}

// --- network test -----------------------------------------------------------------------

TEST(FakeCloudNetworkTest, AnswersProbesOnlyAsConfiguredAndRunsTheBandwidthTest) {
    // There are three test servers. The first answers normally, the second answers from another
    // port and the third never answers.
    Cloud cloud({"--test-server", "bw=1,qt=1", "--test-server", "qrtt=other-port", "--test-server", "qrtt=silent",
                 "--report-interval", "50", "--extra-tcp", "2"},
                3);
    Udp udp;
    udp.sendTo(cloud.ntsPort(1), kQrttRequest);
    EXPECT_EQ(cloud.line("recv nts1"), "recv nts1 " + kQrttRequest);
    EXPECT_EQ(cloud.line("check nts1 0001 session"), "check nts1 0001 session ok");
    auto probe = udp.receive(5s);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->fromPort, cloud.ntsPort(1));
    Answer a = decode(probe->bytes);
    EXPECT_EQ(a.protocol, 0x39);
    // Bytes 7 to 28 are the 4-byte cipher length and the 18-byte cipher part, echoed from the
    // probe.
    EXPECT_EQ(tohex(Bytes(probe->bytes.begin() + 7, probe->bytes.begin() + 29)), "00000012" + kNtsCipher);
    EXPECT_EQ(a.msgId, 0x8001);
    EXPECT_EQ(a.code, 0u);
    ASSERT_TRUE(a.find(0x61));
    EXPECT_EQ(tohex(a.find(0x61)->value), "0000002a00001234");
    ASSERT_TRUE(a.find(0x71));
    const Bytes server = a.find(0x71)->value;
    // The 10 bytes are the address, the control TCP port, the data UDP port and, at offset 8, the
    // data TCP port used further down.
    ASSERT_EQ(server.size(), 10u);
    EXPECT_EQ(tohex(Bytes(server.begin(), server.begin() + 4)), "7f000001");
    uint16_t controlPort = be16(&server[4]), dataUdpPort = be16(&server[6]);
    EXPECT_EQ(dataUdpPort, cloud.ntsPort(1));
    EXPECT_TRUE(a.find(0x72));

    udp.sendTo(cloud.ntsPort(2), kQrttRequest);
    auto elsewhere = udp.receive(5s);
    ASSERT_TRUE(elsewhere);
    // The second server answers from some port other than the one probed.
    EXPECT_NE(elsewhere->fromPort, cloud.ntsPort(2));
    EXPECT_EQ(decode(elsewhere->bytes).msgId, 0x8001);

    udp.sendTo(cloud.ntsPort(3), kQrttRequest);
    // The silent server lets 300 ms pass with no answer.
    EXPECT_FALSE(udp.receive(300ms));

    // The bandwidth test on the server the probe answer named.
    Tcp control(controlPort);
    control.send(kApplyRequest);
    a = nextAnswer(control);
    EXPECT_EQ(a.msgId, 0x8101);
    EXPECT_EQ(a.code, 0u);
    ASSERT_TRUE(a.find(0x73));
    // 0x32 = 50, the --report-interval given.
    EXPECT_EQ(tohex(a.find(0x73)->value), "00000032");
    ASSERT_TRUE(a.find(0x75));
    EXPECT_EQ(tohex(a.find(0x75)->value), "00000002"
                                          "00000001"
                                          "00000000");

    udp.sendTo(dataUdpPort, kWhoAmI);
    auto handshake = udp.receive(5s);
    ASSERT_TRUE(handshake);
    EXPECT_EQ(handshake->fromPort, dataUdpPort);
    a = decode(handshake->bytes);
    // The handshake answer is MsgID 0xF202 with the counter pair 1,1. The detect datagrams that
    // follow count on from there, 2,2 next.
    EXPECT_EQ(a.msgId, 0xF202);
    ASSERT_TRUE(a.find(0x61));
    EXPECT_EQ(tohex(a.find(0x61)->value), "00000001"
                                          "00000001");
    // Detect data keeps coming, numbered on, and the client's echo of it is recorded.
    auto detect = udp.receive(5s);
    ASSERT_TRUE(detect);
    a = decode(detect->bytes);
    EXPECT_EQ(a.msgId, 0xF202);
    ASSERT_TRUE(a.find(0x61));
    EXPECT_EQ(tohex(a.find(0x61)->value), "00000002"
                                          "00000002");
    // The client's echo of detect 2: MsgID 0x7202 with 0x61 holding 2,2. Like the probe, it is 49
    // + 7 = 56 bytes.
    const std::string echo = "39130100000031"
                             "00000012" +
                             kNtsCipher +
                             "0100027202"
                             "6100080000000200000002"
                             "620008ffffffffffffffff";
    udp.sendTo(dataUdpPort, echo);
    // Waits for exactly this line, since the fake prints the echo as it received it.
    EXPECT_EQ(cloud.line("recv nts1 " + echo), "recv nts1 " + echo);
    {
        // Opening and dropping a connection to the data TCP port makes the fake print "connected",
        // then "closed" once the scope ends.
        Tcp data(be16(&server[8]));
        EXPECT_EQ(cloud.line("connected nts1-data"), "connected nts1-data");
    }
    EXPECT_EQ(cloud.line("closed nts1-data"), "closed nts1-data");

    control.send(kReportRequest);
    a = nextAnswer(control);
    EXPECT_EQ(a.msgId, 0x8102);
    ASSERT_TRUE(a.find(0x63));
    // The first byte 01 marks a pass, and 0001 counts the reports so far. The next two words
    // repeat the apply request's 0x63 words.
    EXPECT_EQ(tohex(a.find(0x63)->value), "01"
                                          "0001"
                                          "00004e20"
                                          "00004650"
                                          "00000005"
                                          "0000000c"
                                          "00000003");
    EXPECT_TRUE(a.find(0x74)) << "one report finishes the test by default";
}

TEST(FakeCloudNetworkTest, KeepsAnsweringWhileItsOutputIsUnread) {
    Cloud cloud({"--test-server", "bw=1,qt=1"}, 1);
    Udp udp;
    // Each probe prints two lines of some 130 bytes: far more than a pipe holds.
    for (int i = 0; i < 2000; ++i) {
        udp.sendTo(cloud.ntsPort(1), kQrttRequest);
        ASSERT_TRUE(udp.receive(5s)) << "probe " << i;
    }
}

TEST(FakeCloudNetworkTest, ARefusedApplyAndAFailedTestAreReported) {
    // Server 1 refuses every apply with 0x39170003. Server 2 fails its test and needs two reports
    // to finish it.
    Cloud cloud({"--test-server", "apply=0x39170003", "--test-server", "pass=0,reports=2"}, 2);
    Udp udp;
    // Probes server k and returns the control port from its 0x71 value. It returns 0 when no
    // usable answer came, which makes the following connect fail.
    auto controlOf = [&](int k) {
        udp.sendTo(cloud.ntsPort(k), kQrttRequest);
        auto probe = udp.receive(5s);
        EXPECT_TRUE(probe);
        if (!probe)
            return uint16_t(0);
        Answer a = decode(probe->bytes);
        const Descriptor* server = a.find(0x71);
        return server && server->value.size() == 10 ? be16(&server->value[4]) : uint16_t(0);
    };
    {
        Tcp control(controlOf(1));
        control.send(kApplyRequest);
        Answer a = nextAnswer(control);
        EXPECT_EQ(a.code, 0x39170003u);
        EXPECT_TRUE(a.rest.empty());
    }
    Tcp control(controlOf(2));
    control.send(kApplyRequest);
    ASSERT_TRUE(control.frame());
    control.send(kReportRequest);
    // After the first of the two reports the test is not finished, so no 0x74 comes.
    EXPECT_FALSE(nextAnswer(control).find(0x74));
    control.send(kReportRequest);
    Answer a = nextAnswer(control);
    ASSERT_TRUE(a.find(0x63));
    EXPECT_EQ(a.find(0x63)->value.at(0), 0) << "not passed";
    // Bytes 1 and 2 count the reports received: 2 here, matching reports=2.
    EXPECT_EQ(be16(&a.find(0x63)->value[1]), 2);
    EXPECT_TRUE(a.find(0x74));
}

// --- edge gateway -----------------------------------------------------------------------

TEST(FakeCloudEdge, LogsInStartsTheApplicationAnswersHeartbeatsAndKicksOut) {
    // --heartbeat-replies 1 answers only the first heartbeat. The @1 pushes follow the first
    // heartbeat in the order given, change and then cmd, and kick@2 follows the second.
    Cloud cloud({"--interval",
                 "7",
                 "--app-id",
                 "42",
                 "--portal-id",
                 "9",
                 "--heartbeat-replies",
                 "1",
                 "--user-status",
                 "2",
                 "--address",
                 "1,3,127.0.0.1:5000",
                 "--push",
                 "kick@2",
                 "--kick",
                 "0x34319015",
                 "--kick-url",
                 "http://127.0.0.1/back",
                 "--push",
                 "change@1",
                 "--change-code",
                 "0x5",
                 "--change",
                 "520001035a0002010a",
                 "--push",
                 "cmd@1",
                 "--terminal-cmd",
                 "c0ffee"});
    Tcp c(cloud.edgePort());
    c.send(edgeLogin(kCert));
    EXPECT_EQ(cloud.line("recv edge"), "recv edge " + edgeLogin(kCert));
    EXPECT_EQ(cloud.line("check edge 0001 session"), "check edge 0001 session ok");
    Answer a = nextAnswer(c);
    EXPECT_EQ(a.protocol, 0x34);
    EXPECT_EQ(a.msgId, 0x8001);
    EXPECT_EQ(a.code, 0u);
    ASSERT_TRUE(a.find(0x51));
    // Login type 01, then app id 42 = 0x2a, portal 9 and interval 7.
    EXPECT_EQ(tohex(a.find(0x51)->value), "01"
                                          "0000002a"
                                          "00000009"
                                          "00000007");

    c.send(kStartApp);
    a = nextAnswer(c);
    EXPECT_EQ(a.msgId, 0x8002);
    EXPECT_EQ(a.code, 0u);
    ASSERT_TRUE(a.find(0x52));
    // 0x52 holds --user-status 2.
    EXPECT_EQ(tohex(a.find(0x52)->value), "02");
    ASSERT_TRUE(a.find(0x54));
    EXPECT_EQ(tohex(a.find(0x54)->value), "01"
                                          "01"
                                          "03"
                                          "7f000001"
                                          "1388");

    c.send(kHeartbeat);
    EXPECT_EQ(nextAnswer(c).msgId, 0x8003);
    // The indications set to follow the first heartbeat, in the order given.
    a = nextAnswer(c);
    EXPECT_EQ(a.msgId, 0x1001);
    // --change-code 0x5 becomes the change's code. The --change hex is split into its two
    // descriptors, 52 0001 03 and 5a 0002 010a.
    EXPECT_EQ(a.code, 5u);
    ASSERT_EQ(a.rest.size(), 2u);
    EXPECT_EQ(a.rest[0].tag, 0x52);
    EXPECT_EQ(tohex(a.rest[1].value), "010a");
    a = nextAnswer(c);
    EXPECT_EQ(a.msgId, 0x1003);
    ASSERT_TRUE(a.find(0x5B));
    EXPECT_EQ(tohex(a.find(0x5B)->value), "c0ffee");

    // The second heartbeat goes unanswered; the forced release follows it.
    c.send(kHeartbeat);
    a = nextAnswer(c);
    EXPECT_EQ(a.msgId, 0x1002);
    EXPECT_EQ(a.code, 0x34319015u);
    ASSERT_TRUE(a.find(0xFE));
    // The kick carries --kick-url as plain ASCII in tag 0xFE.
    EXPECT_EQ(std::string(a.find(0xFE)->value.begin(), a.find(0xFE)->value.end()), "http://127.0.0.1/back");

    c.send(kLogout);
    // The logout has no answer to check; the fake only records it.
    EXPECT_EQ(cloud.line("recv edge " + kLogout), "recv edge " + kLogout);
}

// Each change pushed carries the descriptors given for it in turn; changes beyond them
// repeat the last.
TEST(FakeCloudEdge, SuccessiveChangesCarryTheirOwnDescriptors) {
    Cloud cloud({"--push", "change@1", "--push", "change@2", "--push", "change@3", "--change", "5a00020102",
                 "--change", "5a00020101"});
    Tcp c(cloud.edgePort());
    c.send(edgeLogin(kCert));
    EXPECT_EQ(nextAnswer(c).msgId, 0x8001);
    c.send(kStartApp);
    EXPECT_EQ(nextAnswer(c).msgId, 0x8002);
    // Three changes are pushed but only two --change values are given, so the third repeats 0101.
    for (const char* control : {"0102", "0101", "0101"}) {
        SCOPED_TRACE(control);
        c.send(kHeartbeat);
        EXPECT_EQ(nextAnswer(c).msgId, 0x8003);
        Answer a = nextAnswer(c);
        EXPECT_EQ(a.msgId, 0x1001);
        ASSERT_EQ(a.rest.size(), 1u);
        EXPECT_EQ(a.rest[0].tag, 0x5A);
        EXPECT_EQ(tohex(a.rest[0].value), control);
    }
}

// Pushes held for a file: none while it is missing, whatever the heartbeats; once it
// exists, each at the next heartbeat from its own on, and only once.
TEST(FakeCloudEdge, HeldPushesWaitForTheirFileAndGoOnce) {
    testsupport::TempDir folder;
    const std::string trigger = (folder.path() / "kick-now").string();
    // --push-after holds kick@1 until the trigger file exists, whatever the heartbeat count.
    Cloud cloud({"--interval", "30", "--push", "kick@1", "--kick", "0x34319012", "--push-after", trigger});
    Tcp c(cloud.edgePort());
    c.send(edgeLogin(kCert));
    EXPECT_EQ(nextAnswer(c).msgId, 0x8001);
    c.send(kStartApp);
    EXPECT_EQ(nextAnswer(c).msgId, 0x8002);
    for (int beat = 1; beat <= 2; ++beat) {
        c.send(kHeartbeat);
        EXPECT_EQ(nextAnswer(c).msgId, 0x8003);
        // A 300 ms wait with no frame stands for no push.
        EXPECT_FALSE(c.frame(300ms)) << "pushed at heartbeat " << beat << " without its file";
    }
    { std::ofstream(trigger) << "now"; }
    // This third heartbeat is the first after the file appears, so the held kick goes now.
    c.send(kHeartbeat);
    EXPECT_EQ(nextAnswer(c).msgId, 0x8003);
    Answer a = nextAnswer(c);
    EXPECT_EQ(a.msgId, 0x1002);
    EXPECT_EQ(a.code, 0x34319012u);
    EXPECT_EQ(cloud.line("sent edge"), "sent edge kick");
    c.send(kHeartbeat);
    EXPECT_EQ(nextAnswer(c).msgId, 0x8003);
    EXPECT_FALSE(c.frame(300ms)) << "pushed twice";
}

TEST(FakeCloudEdge, LoginAnswerFollowsTheStartType) {
    struct Case {
        const char* type;
        std::string startApp; // the 0x51 value
    };
    // Type 0 leaves out the app id. Type 1 sends app id 42 (0x2a) and portal 9. Type 2 sends only
    // the interval, 30 = 0x1e.
    const Case cases[] = {
        {"0", "00"
              "00000009"
              "0000001e"},
        {"1", "01"
              "0000002a"
              "00000009"
              "0000001e"},
        {"2", "02"
              "0000001e"}, // a type the client must refuse
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.type);
        Cloud cloud({"--login-type", k.type, "--app-id", "42", "--portal-id", "9", "--interval", "30"});
        Tcp c(cloud.edgePort());
        c.send(edgeLogin(kCert));
        Answer a = nextAnswer(c);
        ASSERT_TRUE(a.find(0x51));
        EXPECT_EQ(tohex(a.find(0x51)->value), k.startApp);
    }
}

TEST(FakeCloudEdge, ADeadEdgeIsListedWhereNothingListens) {
    Cloud cloud({"--edge", "name=gone,gateway=dead", "--edge", "name=live"});
    Tcp c(cloud.accessPort());
    c.send(kAccessRequest);
    Answer answer = nextAnswer(c);
    const Descriptor* list = answer.find(0x35);
    ASSERT_TRUE(list);
    // Header of 7 bytes, then per edge: 1 + 4 ("area"), 1 + 4 (name), address, port, modes.
    const Bytes& v = list->value;
    // 7 + 2 × 18 = 43 bytes. The fixed offsets below hold only because both names are four
    // characters and neither edge has a test server.
    ASSERT_EQ(v.size(), 7u + 2 * (5 + 5 + 4 + 2 + 2));
    // The first edge's port sits at 7 + 5 + 5 + 4 = 21. The second edge starts 18 bytes later, at
    // 25, so its port is at 39.
    uint16_t deadPort = be16(&v[7 + 5 + 5 + 4]);
    uint16_t livePort = be16(&v[7 + 18 + 5 + 5 + 4]);
    EXPECT_EQ(livePort, cloud.edgePort());
    EXPECT_NE(deadPort, cloud.edgePort());

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(deadPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Nothing listens on the dead edge's port, so the connect is refused outright.
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    close(fd);
}

TEST(FakeCloudEdge, ADelayedAnswerComesLateButWhole) {
    Cloud cloud({"--delay", "login=700"});
    Tcp c(cloud.edgePort());
    c.send(edgeLogin(kCert));
    // A wait that comes back empty leaves held_ as it was, so bytes already received are kept for
    // the next read.
    EXPECT_FALSE(c.frame(300ms)) << "not before its delay";
    // nextAnswer waits up to 5 s, which covers the 700 ms delay.
    Answer a = nextAnswer(c);
    EXPECT_EQ(a.msgId, 0x8001);
    EXPECT_EQ(a.code, 0u);
    EXPECT_TRUE(a.find(0x51));
}

TEST(FakeCloudEdge, LoginRefusedSilentOrDropped) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string cert;
        std::optional<uint32_t> code; // nothing: no answer
        bool closes;
    };
    const Case cases[] = {
        {"refused", {"--return", "login=0x34110001,0x03080100"}, kCert, 0x34110001u, false},
        {"unknown certificate", {}, "00" + kCert.substr(2), 0x33170001u, false},
        {"silent", {"--on", "login=silent"}, kCert, std::nullopt, false},
        {"dropped", {"--on", "login=drop"}, kCert, std::nullopt, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Cloud cloud(k.args);
        Tcp c(cloud.edgePort());
        // The unknown-certificate case replaces the first certificate byte with 00, and the fake
        // refuses it with 0x33170001.
        c.send(edgeLogin(k.cert));
        if (!k.code) {
            EXPECT_EQ(c.closedWithin(400ms), k.closes);
            continue;
        }
        Answer a = nextAnswer(c);
        EXPECT_EQ(a.msgId, 0x8001);
        EXPECT_EQ(a.code, *k.code);
        // A refused login carries no 0x51 start information.
        EXPECT_FALSE(a.find(0x51));
    }
}

} // namespace
