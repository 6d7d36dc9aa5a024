// The monitor stand-in's reading of the client's packets: the fuzz body over the seed
// corpus and mutations of it, and the end of a stream that lies in a length.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "service_fuzz_body.h"
#include "support/fake_peer.h"
#include "support/fuzz_inputs.h"

namespace {

TEST(MonitorServicePacketFuzz, SeedCorpusAndMutationsReadConsistently) {
    const auto seeds = testsupport::loadCorpus(MONITOR_SERVICE_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 7u);
    for (size_t i = 0; i < seeds.size(); ++i) EXPECT_TRUE(monitorServiceFuzzPackets(seeds[i].data(), seeds[i].size())) << i;
    std::mt19937 rng(20261213);
    int failures = 0;
    for (int run = 0; run < 4000; ++run) {
        // The wire's integers are little-endian.
        const auto input = testsupport::mutate(seeds[run % seeds.size()], rng, false);
        if (!monitorServiceFuzzPackets(input.data(), input.size())) {
            ADD_FAILURE() << "run " << run << " size " << input.size();
            if (++failures > 5) break;
        }
    }
}

// A length word near 4 GiB used to make the stand-in buffer for ever; it now ends
// the connection.
TEST(MonitorServicePacketFuzz, ALieInALengthEndsTheConnection) {
    testsupport::FakePeer service("fake_monitor_service", {});
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(service.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const uint8_t lie[8] = {0xF0, 0xFF, 0xFF, 0xFF, 0x90, 0xEB, 0, 0};
    ASSERT_EQ(::send(fd, lie, sizeof lie, MSG_NOSIGNAL), ssize_t(sizeof lie));
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the connection was kept";
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
    bool said = false;
    while (auto line = service.readLine(std::chrono::seconds(5)))
        if (*line == "bad packet length " + std::to_string(4 + size_t(0xFFFFFFF0u))) {
            said = true;
            break;
        }
    EXPECT_TRUE(said);
}

}  // namespace
