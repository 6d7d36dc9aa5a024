// Writes the seed corpus of the stand-in cloud's request reader (corpus_request/):
// the client's own frames for every server, made with the client's encoders where the
// player has them, and the requests the stand-in's own test sends byte for byte.
//   fake_cloud_corpus_writer <folder>
#include <cstdio>
#include <string>
#include <vector>

#include "corvane/avplay/avplay_codec.h"
#include "corvane/cursor/cursor_messages.h"
#include "corvane/feedback/ars_codec.h"
#include "corvane/nat/translation.h"
#include "support/fuzz_inputs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the text two characters at a time as one hex byte, so "0a1f" gives {0x0a, 0x1f}; a lone
// last character is dropped, and a pair that is not hex makes std::stoul throw.
Bytes unhex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Gives 2 zero characters per byte, so after unhex zeros(132) is 132 zero bytes.
std::string zeros(size_t bytes) { return std::string(bytes * 2, '0'); }

// The requests of fake_cloud_test.cpp (access server, network test, edge gateway).
const std::string kUserInfo = "220027"
                              "22010001"
                              "5573657249443d753126436f7276616e6556657273696f6e3d312e342e342e39333030";
// The first two literals join at compile time; the + with zeros() makes the whole a std::string.
const std::string kCertBody = "0100020002"
                              "24000400000000"
                              "210084" +
                              zeros(132) + kUserInfo;
// The same 8 bytes as session below, so hand-written and encoder-made seeds share one session.
const std::string kSession = "5e55104e00000001";
// 3 + 8 + 7 = 18 bytes, the 0x12 in the word after each network-test length.
const std::string kNtsCipher = "010008" + kSession + "04000400000000";
// 3 + 8 + 3 + 8 = 22 bytes, the 0x16 in the word after each edge-gateway length.
const std::string kEdgeCipher = "010008" + kSession + "060008" + zeros(8);
const std::string kCert = "ce27ce27000102030405060708090a0b0c0d0e0f";

} // namespace

// Exits with 2 and a usage line unless exactly one folder is given.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // Each hand-written frame keeps its length word equal to the cipher and body bytes plus 4:
    // here 12 + (5 + 7 + 42) + 4 = 70 = 0x46.
    testsupport::writeSeed(dir, "access_challenge.bin",
                           unhex("331301000000460000000c"
                                 "0200041e7d1041"
                                 "0700020001"
                                 "0100020001"
                                 "24000400000000" +
                                 kUserInfo));
    testsupport::writeSeed(dir, "access_certificate.bin",
                           unhex("331301000000cd0000000c"
                                 "02000494e68642"
                                 "0700020002" +
                                 kCertBody));
    testsupport::writeSeed(dir, "access_access.bin",
                           unhex("331301000000330000000c"
                                 "0200040d50dfaf"
                                 "0700020003"
                                 "0100020003"
                                 "24000400000000"
                                 "320014" +
                                 kCert));
    // 18 cipher bytes + 27 body bytes + 4 = 49 = 0x31.
    testsupport::writeSeed(dir, "nettest_round_trip.bin",
                           unhex("39130100000031"
                                 "00000012" +
                                 kNtsCipher +
                                 "0100020001"
                                 "6100080000002a00001234"
                                 "620008ffffffffffffffff"));
    testsupport::writeSeed(dir, "nettest_who_am_i.bin",
                           unhex("3913010000001b"
                                 "00000012" +
                                 kNtsCipher + "0100020201"));
    testsupport::writeSeed(dir, "nettest_report.bin",
                           unhex("39130100000032"
                                 "00000012" +
                                 kNtsCipher + "0100020102" +
                                 "630014"
                                 "00000001"
                                 "00000005"
                                 "00000064"
                                 "00000005"
                                 "00000578"));
    // 5 + 3 + 20 + 5 + 3 = 36 bytes; its length word is worked out below rather than written by
    // hand.
    const std::string loginBody = "0100020001"
                                  "320014" +
                                  kCert +
                                  "4200020000"
                                  "230000";
    char len[17]; // room for any size_t; the lengths written here take 8 digits
    // Hex characters halve to bytes, so (44 + 72) / 2 + 4 = 62 prints as "0000003e", the same rule
    // as the hand-written frames.
    std::snprintf(len, sizeof len, "%08zx", (kEdgeCipher.size() + loginBody.size()) / 2 + 4);
    testsupport::writeSeed(dir, "edge_login.bin",
                           unhex(std::string("341301") + len + "00000016" + kEdgeCipher + loginBody));
    // A start of the application and a heartbeat in one read, as a stream brings them.
    testsupport::writeSeed(dir, "edge_start_and_heartbeat.bin",
                           unhex("3413010000002600000016" + kEdgeCipher +
                                 "0100020002"
                                 "4300040000002a" +
                                 "3413010000001f00000016" + kEdgeCipher + "0100020003"));

    const uint8_t session[8] = {0x5e, 0x55, 0x10, 0x4e, 0, 0, 0, 1};
    // One 4096-byte buffer is reused by every encoder; Bytes(out, out + n) copies the n bytes
    // written before the next call overwrites them.
    uint8_t out[4096];
    uint32_t n = AV_MakeApplyRequestMsg(nullptr, session, out, sizeof out);
    testsupport::writeSeed(dir, "av_apply.bin", Bytes(out, out + n));
    n = ARS_MakeApply(nullptr, session, out, sizeof out);
    testsupport::writeSeed(dir, "feedback_apply.bin", Bytes(out, out + n));
    n = ARS_MakeDelayRequest(nullptr, session, 7, 123456, out, sizeof out);
    testsupport::writeSeed(dir, "feedback_delay.bin", Bytes(out, out + n));
    // Zero-initialised, so only the fields set below are non-zero in the encoded report.
    ArsReport report{};
    report.hasReception = 1;
    report.detectDuration = 1000;
    report.receivedBytes = 11200;
    report.receivedPackets = 8;
    report.lostPackets = 2;
    report.hasDecoder1 = 1;
    report.hasEncodeStatus = 1;
    report.encodeStatus = 1;
    n = ARS_MakeFeedback(nullptr, session, &report, out, sizeof out);
    testsupport::writeSeed(dir, "feedback_report.bin", Bytes(out, out + n));
    n = Transfer_MakeNaptRequest(nullptr, session, TRANSFER_SERVICE_AV, 1, 9, out, sizeof out);
    testsupport::writeSeed(dir, "transfer_request.bin", Bytes(out, out + n));
    n = Transfer_MakeHeartbeat(nullptr, session, out, sizeof out);
    testsupport::writeSeed(dir, "transfer_keep_alive.bin", Bytes(out, out + n));
    // Zero-initialised; only sessionId is filled, from the same 8 session bytes.
    cursorchan::ClientKeys keys{};
    for (int i = 0; i < 8; ++i)
        keys.sessionId[i] = session[i];
    n = cursorchan::makeApply(nullptr, keys, out, sizeof out);
    testsupport::writeSeed(dir, "cursor_apply.bin", Bytes(out, out + n));
    n = cursorchan::makeCacheList(nullptr, keys, {300, -2, 7}, out, sizeof out);
    testsupport::writeSeed(dir, "cursor_cache_list.bin", Bytes(out, out + n));
    n = cursorchan::makeRepeat(nullptr, keys, 7, {1, 3}, out, sizeof out);
    testsupport::writeSeed(dir, "cursor_repeat.bin", Bytes(out, out + n));
    return 0;
}
