// The stand-in game machine's reading of the link's messages: the fuzz body over the
// seed corpus and mutations of it, and the end of a stream that lies in a length.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "corvane/fuzz_mutate.h"
#include "game_machine.h"
#include "peer_fuzz_body.h"

namespace {

TEST(GameMachinePeerFuzz, SeedCorpusAndMutationsReadConsistently) {
  const auto seeds = corvanetest::loadCorpus(USBHID_PEER_CORPUS_DIR);
  ASSERT_GE(seeds.size(), 7u);
  corvanetest::runSeedsAndMutations(seeds, gameMachineFuzzPeer);
}

TEST(GameMachinePeerFuzz, DeviceConnectGroupsReadInOrderAndStopAtTheirEnd) {
  using fakegm::Bytes;
  // 0x81: device 7, two handles but room for one; 0x80: device 0, a handle with a
  // 2-byte descriptor, then a second entry whose descriptor runs past the group.
  const Bytes out{0, 0, 0, 7, 0, 2, 0, 0, 0, 0x20};
  const Bytes in{0, 0, 0, 0, 0, 2, 0, 0, 1, 1, 0, 2, 0xA1, 0xC0, 0, 0, 1, 2, 0, 9, 0xA1};
  const Bytes raw = fakegm::makeFrame(0x31, {{1, Bytes(8, 0x5A)}}, {{1, {0x07, 0x01}}, {0x81, out}, {0x80, in}});
  fakegm::Frame f;
  ASSERT_TRUE(fakegm::parseFrame(raw, &f));
  const auto changes = fakegm::readDeviceChanges(f);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_FALSE(changes[0].plug);
  EXPECT_EQ(changes[0].deviceId, 7u);
  EXPECT_EQ(changes[0].handle, 0x20u);
  EXPECT_TRUE(changes[1].plug);
  EXPECT_EQ(changes[1].handle, 0x101u);
  EXPECT_EQ(changes[1].descriptor, (Bytes{0xA1, 0xC0}));
}

// A frame claiming 4 GiB used to make the stand-in wait and buffer for ever; it now
// ends the connection.
TEST(GameMachinePeerFuzz, ALieInALengthEndsTheConnection) {
  fakegm::GameMachine machine(fakegm::GameMachine::Transport::Tcp);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(machine.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const uint8_t lie[11] = {0x31, 0x13, 0x01, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0};
  ASSERT_EQ(::send(fd, lie, sizeof lie, MSG_NOSIGNAL), ssize_t(sizeof lie));
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the connection was kept";
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
  ::close(fd);
}

}  // namespace
