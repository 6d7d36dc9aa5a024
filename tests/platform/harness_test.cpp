// The fake-peer harness itself: a fake starts on an ephemeral loopback port, the
// test talks to it, reads what it recorded, and stops it.
#include "support/fake_peer.h"
#include "support/time_bounds.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// The fake starts with no arguments and must get a nonzero port. The test sends five bytes and
// reads the same five back. It then expects the fake to report what it received, and that stopping
// it ends the process by a signal.
TEST(Harness, FakePeerListensOnLoopbackAndRecords) {
    testsupport::FakePeer echo("fake_echo", {});
    ASSERT_NE(echo.port(), 0);

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(echo.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // MSG_NOSIGNAL makes a send to a closed peer return an error rather than raise SIGPIPE in the
    // test process.
    ASSERT_EQ(send(fd, "hello", 5, MSG_NOSIGNAL), 5);
    char buf[8] = {};
    // MSG_WAITALL keeps recv waiting until all five bytes have arrived, not just the first part of
    // them.
    ASSERT_EQ(recv(fd, buf, 5, MSG_WAITALL), 5);
    EXPECT_STREQ(buf, "hello");
    close(fd);

    EXPECT_EQ(echo.readLine(testsupport::waitBound()), "received 5");
    int status = echo.stop();
    EXPECT_TRUE(WIFSIGNALED(status));
}

// /bin/true exits without ever listening, so the constructor, given a 500 ms bound, must throw
// runtime_error.
TEST(Harness, AFakeThatNeverListensIsReported) {
    EXPECT_THROW(testsupport::FakePeer("/bin/true", {}, std::chrono::milliseconds(500)), std::runtime_error);
}

// HOME and TMPDIR must both be set, and each must contain "nimbo-test.".
TEST(Harness, EachTestHasItsOwnHome) {
    const char* home = getenv("HOME");
    const char* tmp = getenv("TMPDIR");
    ASSERT_NE(home, nullptr);
    ASSERT_NE(tmp, nullptr);
    EXPECT_NE(std::string(home).find("nimbo-test."), std::string::npos);
    EXPECT_NE(std::string(tmp).find("nimbo-test."), std::string::npos);
}
