// The receive thread over real loopback connections, and its frame cutting.
#include "corvane/core/receive_thread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "corvane/core/cloud_multi.h"
#include "corvane/core/socket_connect.h"
#include "support/time_bounds.h"

using testsupport::waitUntil;

namespace {

using Bytes = std::vector<uint8_t>;

// An edge frame of the given whole length, its bytes after the header counting up from seed.
Bytes frameOf(uint32_t length, uint8_t seed) {
    Bytes f(length);
    // The header is 7 bytes: three fixed bytes, then the length after the header, big-endian. For
    // length 20 that is 13, bytes 00 00 00 0D.
    const uint32_t pktLen = length - 7;
    f[0] = 0x34;
    f[1] = 0x13;
    f[2] = 0x01;
    f[3] = uint8_t(pktLen >> 24);
    f[4] = uint8_t(pktLen >> 16);
    f[5] = uint8_t(pktLen >> 8);
    f[6] = uint8_t(pktLen);
    // Bytes 7 to 10 stay zero; only bytes from 11 on follow the seed.
    for (uint32_t i = 11; i < length; ++i)
        f[i] = uint8_t(seed + i);
    return f;
}

CloudSocketNode nodeHolding(const Bytes& bytes) {
    CloudSocketNode node{};
    std::memcpy(node.buffer, bytes.data(), bytes.size());
    // held counts the bytes waiting to be cut, as if they had just been received.
    node.held = static_cast<uint32_t>(bytes.size());
    return node;
}

TEST(FrameCutting, TakesWholeFramesInOrderAndKeepsARestForLater) {
    Bytes a = frameOf(20, 1), b = frameOf(40, 2);
    Bytes both = a;
    // All of a and all but the last 5 bytes of b: 20 + 35 = 55 bytes.
    both.insert(both.end(), b.begin(), b.end() - 5);
    // Static storage keeps the node and its buffer off the test's stack.
    static CloudSocketNode node;
    node = nodeHolding(both);
    uint8_t out[RT_MAX_FRAME];
    uint32_t length = 0;
    ASSERT_EQ(RT_GetFrame(&node, out, &length), 1);
    EXPECT_EQ(Bytes(out, out + length), a);
    // After a is taken, only 35 of b's 40 bytes are held, so no frame comes out and the rest is
    // kept.
    EXPECT_EQ(RT_GetFrame(&node, out, &length), 0);
    EXPECT_EQ(node.held, 35u);
    EXPECT_FALSE(RT_HeldIsUnusable(&node));
    // Appends the missing 5 bytes as a later read would, bringing held to 40.
    std::memcpy(node.buffer + node.held, b.data() + 35, 5);
    node.held += 5;
    ASSERT_EQ(RT_GetFrame(&node, out, &length), 1);
    EXPECT_EQ(Bytes(out, out + length), b);
    EXPECT_EQ(node.held, 0u);
}

TEST(FrameCutting, AFrameLargerThanTheLimitIsNeverTakenAndMarksTheBufferUnusable) {
    static CloudSocketNode node;
    uint8_t out[RT_MAX_FRAME];
    uint32_t length = 0;
    node = nodeHolding(frameOf(RT_MAX_FRAME, 7));
    // A frame of exactly RT_MAX_FRAME bytes is still taken.
    EXPECT_EQ(RT_GetFrame(&node, out, &length), 1);
    EXPECT_EQ(length, RT_MAX_FRAME);
    node = nodeHolding(frameOf(RT_MAX_FRAME + 1, 7));
    EXPECT_EQ(RT_GetFrame(&node, out, &length), 0);
    EXPECT_TRUE(RT_HeldIsUnusable(&node));
    // A header that claims more than 32 bits can count.
    Bytes huge = frameOf(20, 0);
    // Sets the length field to 0xFFFFFFFF, so adding the 7-byte header overflows 32 bits.
    std::memset(huge.data() + 3, 0xFF, 4);
    node = nodeHolding(huge);
    EXPECT_EQ(RT_GetFrame(&node, out, &length), 0);
    EXPECT_TRUE(RT_HeldIsUnusable(&node));
}

// What the test callback saw: the frames it cut and how often it ran.
std::mutex seenLock;
std::vector<Bytes> frames;
std::atomic<int> calls{0};

// Callback the thread runs for a socket with new data: it cuts every whole frame held and leaves a
// partial one in the node.
void collect(CloudInstance*, CloudSocketNode* node, VespAddress*) {
    ++calls;
    uint8_t out[RT_MAX_FRAME];
    uint32_t length = 0;
    while (RT_GetFrame(node, out, &length)) {
        std::lock_guard guard(seenLock);
        frames.emplace_back(out, out + length);
    }
}

class ReceiveThread : public testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard guard(seenLock);
            frames.clear();
        }
        calls = 0;
        ASSERT_EQ(Cloud_MultiInit(&instance), 0u);
        // Starts the receive thread before any socket is registered.
        ASSERT_EQ(RT_Run(instance), 0);
        // A loopback listener; the zeroed port lets the system choose one, which getsockname reads
        // back into address in network order.
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 8), 0);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        address = {a.sin_addr.s_addr, a.sin_port};
    }
    void TearDown() override {
        for (int fd : peers)
            close(fd);
        close(listener);
        Cloud_MultiFinal(instance);
    }
    // A client connection made through the library, and the peer's end of it.
    VespSocket* connectOne() {
        VespSocket* s = nullptr;
        // Connects with a 3000 ms time-out; accept returns the peer's end, kept so TearDown closes
        // it.
        EXPECT_EQ(SocketOpen(instance, &s, &address, VESP_TCP, 3000, 0), 0);
        peers.push_back(accept(listener, nullptr, nullptr));
        return s;
    }
    size_t frameCount() {
        std::lock_guard guard(seenLock);
        return frames.size();
    }

    CloudInstance* instance = nullptr;
    int listener = -1;
    VespAddress address{};
    std::vector<int> peers;
};

TEST_F(ReceiveThread, TwoFramesThatArriveTogetherAreBothTakenInOneRound) {
    VespSocket* s = connectOne();
    Bytes a = frameOf(30, 1), b = frameOf(50, 2), both = a;
    both.insert(both.end(), b.begin(), b.end());
    // Sent before the socket is registered: the thread's first read holds both frames.
    ASSERT_EQ(send(peers[0], both.data(), both.size(), 0), ssize_t(both.size()));
    // Gives both frames time to arrive before the thread first reads the socket.
    usleep(20000);
    CloudReceiveThread* rt = instance->stConfigInfo.receiveThread;
    ASSERT_EQ(RT_AddReceiveWork(instance, rt, s, 1, RT_KIND_STREAM, collect), 0);
    ASSERT_TRUE(waitUntil([&] { return frameCount() == 2; }));
    // A single callback run cut both frames.
    EXPECT_EQ(calls.load(), 1);
    std::lock_guard guard(seenLock);
    EXPECT_EQ(frames[0], a);
    EXPECT_EQ(frames[1], b);
}

TEST_F(ReceiveThread, AFrameSplitOverTwoReadsIsTakenOnceWhole) {
    VespSocket* s = connectOne();
    CloudReceiveThread* rt = instance->stConfigInfo.receiveThread;
    ASSERT_EQ(RT_AddReceiveWork(instance, rt, s, 1, RT_KIND_STREAM, collect), 0);
    Bytes f = frameOf(100, 3);
    // 15 bytes: the whole 7-byte header but only part of the 100-byte frame.
    ASSERT_EQ(send(peers[0], f.data(), 15, 0), 15);
    ASSERT_TRUE(waitUntil([] { return calls.load() == 1; }));
    // The first run saw only a partial frame and took nothing.
    EXPECT_EQ(frameCount(), 0u);
    ASSERT_EQ(send(peers[0], f.data() + 15, f.size() - 15, 0), ssize_t(f.size() - 15));
    ASSERT_TRUE(waitUntil([&] { return frameCount() == 1; }));
    std::lock_guard guard(seenLock);
    EXPECT_EQ(frames[0], f);
}

TEST_F(ReceiveThread, RegisteringAnIdAgainReplacesAndClosesTheOldSocket) {
    VespSocket* first = connectOne();
    VespSocket* second = connectOne();
    CloudReceiveThread* rt = instance->stConfigInfo.receiveThread;
    ASSERT_EQ(RT_AddReceiveWork(instance, rt, first, 1, RT_KIND_STREAM, collect), 0);
    ASSERT_EQ(RT_AddReceiveWork(instance, rt, second, 1, RT_KIND_STREAM, collect), 0);
    EXPECT_EQ(RT_GetSocket(rt, 1), second);
    // The old connection is closed: its peer reads the end of the stream.
    char c;
    // recv returns 0 only at end of stream; MSG_DONTWAIT keeps each poll from blocking.
    EXPECT_TRUE(waitUntil([&] { return recv(peers[0], &c, 1, MSG_DONTWAIT) == 0; }));
    // The thread changes the list under its lock: it is walked under the same lock.
    int nodes = 0;
    ASSERT_EQ(Vesp_WaitSemaphore(rt->listLock, VESP_WAIT_FOREVER), 0);
    for (CloudSocketNode* n = rt->head; n; n = n->next)
        ++nodes;
    Vesp_ReleaseSemaphore(rt->listLock);
    // Only the second registration remains under id 1.
    EXPECT_EQ(nodes, 1);
}

TEST_F(ReceiveThread, APeerThatClosesIsRemovedByTheThread) {
    VespSocket* s = connectOne();
    CloudReceiveThread* rt = instance->stConfigInfo.receiveThread;
    ASSERT_EQ(RT_AddReceiveWork(instance, rt, s, 1, RT_KIND_STREAM, collect), 0);
    // Closing the peer ends the stream the thread reads from.
    close(peers[0]);
    peers.clear();
    EXPECT_TRUE(waitUntil([&] { return RT_GetSocket(rt, 1) == nullptr; }));
}

TEST_F(ReceiveThread, SocketsRemovedWhileTheThreadWaitsOnThemAreClosedOnlyAfterItsRound) {
    // Under the address sanitizer a socket record freed while the thread still waits on
    // it shows as a use after free.
    CloudReceiveThread* rt = instance->stConfigInfo.receiveThread;
    for (int i = 0; i < 40; ++i) {
        VespSocket* s = connectOne();
        ASSERT_EQ(RT_AddReceiveWork(instance, rt, s, 1, RT_KIND_STREAM, collect), 0);
        Bytes f = frameOf(20, uint8_t(i));
        send(peers.back(), f.data(), f.size(), 0);
        // Odd rounds give the thread a millisecond to reach its wait, so removals land both before
        // and during its rounds.
        if (i % 2)
            usleep(1000);
        RT_RemoveById(instance, rt, 1);
    }
    RT_Stop(instance);
    EXPECT_EQ(RT_IsRunning(instance), 0);
    // After the stop no socket remains in the list and none waits in the retired set.
    EXPECT_EQ(rt->head, nullptr);
    EXPECT_EQ(rt->retiredCount, 0u);
}

} // namespace
