// The stand-in cloud's reading of client messages: the fuzz body over the seed corpus
// and mutations of it, and the stream cutting its servers share.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cloud_codec.h"
#include "corvane/fuzz_mutate.h"
#include "request_fuzz_body.h"
#include "support/fake_peer.h"

namespace {

using namespace fakecloud;

// Loads the request corpus, insists on at least twelve seeds so an emptied or misplaced directory
// fails here, and hands every seed to runSeedsAndMutations together with the fake cloud's request
// fuzz body.
TEST(FakeCloudRequestFuzz, SeedCorpusAndMutationsReadConsistently) {
    const auto seeds = corvanetest::loadCorpus(FAKE_CLOUD_REQUEST_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 12u);
    corvanetest::runSeedsAndMutations(seeds, fakeCloudFuzzRequest);
}

// Eleven bytes with no body: the byte 0x35, the version, the claimed length and a zero word. The
// cases below show that the cut length is the claimed length plus seven, so header(3) claims a
// 10-byte frame.
Bytes header(uint32_t pktLen) { return Writer().u8(0x35).u16(kVersion).u32(pktLen).u32(0).out(); }

TEST(FakeCloudStreamCut, LengthsNoFrameHasEndTheStream) {
    struct Case {
        const char* name;
        Bytes bytes;
        Cut state;
        size_t length;
    };
    const Bytes whole = makeFrame(0x35, {}, Writer().desc(1, {0, 0xA2}).out());
    // The whole frame followed by its own first five bytes, so the cut must stop at the first
    // frame's end and not read into the next.
    Bytes twoAndHalf = whole;
    twoAndHalf.insert(twoAndHalf.end(), whole.begin(), whole.begin() + 5);
    // Fewer bytes than a header give More with length 0. Once the header is in, the length is the
    // claimed size, even while the body is still short. A claim below the header's own size or
    // above kLargestFrame is Bad, and its length still reports the claim. That length is computed
    // in size_t, so 0xFFFFFFF0 + 7 does not wrap.
    const Case cases[] = {
        {"header not yet whole", Bytes(whole.begin(), whole.begin() + 10), Cut::More, 0},
        {"body still arriving", Bytes(whole.begin(), whole.end() - 1), Cut::More, whole.size()},
        {"whole frame, more behind", twoAndHalf, Cut::Whole, whole.size()},
        {"shorter than its header", header(3), Cut::Bad, 10},
        {"longest frame", header(uint32_t(kLargestFrame - 7)), Cut::More, kLargestFrame},
        {"one byte over the longest", header(uint32_t(kLargestFrame - 6)), Cut::Bad, kLargestFrame + 1},
        {"a lie near 4 GiB", header(0xFFFFFFF0u), Cut::Bad, size_t(0xFFFFFFF0u) + 7},
    };
    for (const auto& c : cases) {
        const FrameCut cut = cutFrame(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(cut.state, c.state) << c.name;
        EXPECT_EQ(cut.length, c.length) << c.name;
    }
}

// The feedback stand-in over TCP used to wait for the whole of a frame that claimed
// 4 GiB, buffering whatever followed; now it ends the connection.
TEST(FakeCloudStreamCut, FeedbackServerEndsAConnectionThatLiesInALength) {
    // A feedback server over TCP, reached on loopback at the port it reports.
    testsupport::FakePeer server("fake_feedback", {"--transport", "tcp"});
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Only the header goes out. A server that waited for the claimed body would keep the socket
    // open and silent.
    const Bytes lie = header(0xFFFFFFF0u);
    ASSERT_EQ(::send(fd, lie.data(), lie.size(), MSG_NOSIGNAL), ssize_t(lie.size()));
    pollfd p{fd, POLLIN, 0};
    // Readability within ten seconds, followed by a zero-byte recv, shows the server closed its
    // end.
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the connection was kept";
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
    // The server's output must name the claimed length. Lines are read until one matches or
    // readLine yields nothing within five seconds.
    bool said = false;
    while (auto line = server.readLine(std::chrono::seconds(5)))
        if (*line == "bad frame length " + std::to_string(size_t(0xFFFFFFF0u) + 7)) {
            said = true;
            break;
        }
    EXPECT_TRUE(said);
}

}  // namespace
