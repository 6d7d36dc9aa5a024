// The length-framed TCP session against a real peer on 127.0.0.1, and the weak
// callback guard.
#include "session/session.h"
#include "qvmonitor/weak_callback.h"
#include "support/time_bounds.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

using namespace qvclient;
using namespace std::chrono_literals;

namespace {

// What a session reported, in order: "message <length> <first byte>", "close", "disconnect".
class Reports {
public:
    // Appends under the lock and wakes every waiter, since session callbacks run on the io thread
    // while the test waits on its own.
    void add(std::string s) {
        std::lock_guard<std::mutex> l(m_);
        items_.push_back(std::move(s));
        cv_.notify_all();
    }
    // Returns every report so far once n have arrived or the time runs out, so the list can be
    // shorter or longer than n; tests compare the whole list, so an extra report fails them too.
    std::vector<std::string> waitFor(size_t n, std::chrono::milliseconds t = testsupport::waitBound()) {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait_for(l, t, [&] { return items_.size() >= n; });
        return items_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> items_;
};

// Builds an outgoing packet of bodySize + 4 bytes, all fill after a little-endian length word;
// framed(38, 0xa1) is 42 bytes starting 26 00 00 00.
std::shared_ptr<SendPacket> framed(uint32_t bodySize, uint8_t fill) {
    auto p = std::make_shared<SendPacket>();
    p->size = bodySize + 4;
    // The buffer comes from new[], so the shared pointer needs the array deleter.
    p->data = std::shared_ptr<uint8_t>(new uint8_t[p->size], ArrayDeleter());
    std::memset(p->data.get(), fill, p->size);
    for (int i = 0; i < 4; ++i)
        p->data.get()[i] = uint8_t(bodySize >> (8 * i));
    return p;
}

// Loops because send may take fewer bytes than asked; on an error the ASSERT ends only this
// helper, and the test goes on.
void sendAll(int fd, const std::vector<uint8_t>& b) {
    size_t off = 0;
    while (off < b.size()) {
        ssize_t n = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        off += size_t(n);
    }
}

// The length word and the number of body bytes are separate, so a frame can claim more than it
// carries.
std::vector<uint8_t> frame(uint32_t length, size_t bodyBytes, uint8_t fill) {
    std::vector<uint8_t> b(4 + bodyBytes, fill);
    for (int i = 0; i < 4; ++i)
        b[i] = uint8_t(length >> (8 * i));
    return b;
}

// Stops early when the peer ends or fails, so a result shorter than n, or empty, means the
// connection ended.
std::vector<uint8_t> readExactly(int fd, size_t n) {
    std::vector<uint8_t> b(n);
    size_t off = 0;
    while (off < n) {
        ssize_t r = ::recv(fd, b.data() + off, n - off, 0);
        if (r <= 0)
            break;
        off += size_t(r);
    }
    b.resize(off);
    return b;
}

class SessionTest : public ::testing::Test {
protected:
    // Binding port 0 lets the kernel choose a free loopback port, read back with getsockname; the
    // io thread starts here and work_ keeps it running.
    void SetUp() override {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener_, 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { io_.run(); });
    }
    // Releasing the work guard and stopping the io_context let the thread's run() return; without
    // them join would wait for ever.
    void TearDown() override {
        work_.reset();
        io_.stop();
        thread_.join();
        if (peer_ >= 0)
            ::close(peer_);
        ::close(listener_);
    }

    // A session connected to the test's peer, with its callbacks reporting.
    std::shared_ptr<Session> connected(bool startReading = true) {
        // The callbacks turn each event into a report line, a message naming its length and last
        // byte.
        auto s = std::make_shared<Session>(io_);
        s->message_callback = [this](std::shared_ptr<Session>, std::shared_ptr<RecvPacket>& p) {
            reports_.add("message " + std::to_string(p->length) + " " +
                         std::to_string(p->length ? p->data.get()[p->length - 1] : 0));
        };
        s->close_callback = [this](std::shared_ptr<Session>) { reports_.add("close"); };
        s->disconnect_callback = [this](std::shared_ptr<Session>) { reports_.add("disconnect"); };
        // The connect completes against the listen backlog before accept, so both can run on this
        // thread.
        s->socket().connect({boost::asio::ip::make_address("127.0.0.1"), port_});
        peer_ = ::accept(listener_, nullptr, nullptr);
        // Reading starts on the io thread and the test waits for it, so the first read is pending
        // before anything is sent.
        if (startReading) {
            std::promise<void> done;
            boost::asio::post(io_, [&] {
                s->SetSocketOption();
                s->ReadPacketLength();
                done.set_value();
            });
            done.get_future().wait();
        }
        return s;
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    std::thread thread_;
    int listener_ = -1;
    // The accepted peer's descriptor, -1 once a test has closed it.
    int peer_ = -1;
    uint16_t port_ = 0;
    Reports reports_;
};

// Send returns the packet's size and 0 for null; the peer must then read all three packets back to
// back, byte for byte.
TEST_F(SessionTest, PacketsLeaveWholeAndInOrder) {
    auto s = connected();
    EXPECT_EQ(s->Send(nullptr), 0u);
    auto a = framed(38, 0xa1), b = framed(200000, 0xb2), c = framed(1, 0xc3);
    EXPECT_EQ(s->Send(a), 42u);
    EXPECT_EQ(s->Send(b), 200004u);
    EXPECT_EQ(s->Send(c), 5u);
    std::vector<uint8_t> expected;
    for (const auto& p : {a, b, c})
        expected.insert(expected.end(), p->data.get(), p->data.get() + p->size);
    EXPECT_EQ(readExactly(peer_, expected.size()), expected);
}

// A body of exactly kMaxPacketLength is still delivered; the report's last byte shows the whole
// body arrived.
TEST_F(SessionTest, ReceivedPacketsAreHandedOverWithoutTheLengthWord) {
    auto s = connected();
    sendAll(peer_, frame(3, 3, 7));
    sendAll(peer_, frame(Session::kMaxPacketLength, Session::kMaxPacketLength, 9));
    EXPECT_EQ(reports_.waitFor(2), (std::vector<std::string>{"message 3 7", "message 1048576 9"}));
}

// One byte over the limit ends the reading as a disconnect, with no message for the 16 bytes that
// follow.
TEST_F(SessionTest, OverlongLengthReportsADisconnect) {
    auto s = connected();
    sendAll(peer_, frame(Session::kMaxPacketLength + 1, 16, 1));
    EXPECT_EQ(reports_.waitFor(1), (std::vector<std::string>{"disconnect"}));
}

// Two zero-length frames produce no message, and the 2-byte packet after them is still read.
TEST_F(SessionTest, ZeroLengthIsSkippedAndReadingGoesOn) {
    auto s = connected();
    sendAll(peer_, frame(0, 0, 0));
    sendAll(peer_, frame(0, 0, 0));
    sendAll(peer_, frame(2, 2, 5));
    EXPECT_EQ(reports_.waitFor(1), (std::vector<std::string>{"message 2 5"}));
}

// A half-close from the peer is an orderly end of stream, reported as close.
TEST_F(SessionTest, PeerCloseIsEndOfFile) {
    auto s = connected();
    ::shutdown(peer_, SHUT_WR);
    EXPECT_EQ(reports_.waitFor(1), (std::vector<std::string>{"close"}));
}

// A linger time of zero makes close reset the connection, which the session reports as disconnect
// rather than close.
TEST_F(SessionTest, PeerResetIsADisconnect) {
    auto s = connected();
    linger l{1, 0};
    ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(peer_);
    peer_ = -1;
    EXPECT_EQ(reports_.waitFor(1), (std::vector<std::string>{"disconnect"}));
}

// Closing the session ends the pending read with one disconnect report; the 200 ms wait shows the
// second Close adds none.
TEST_F(SessionTest, LocalCloseAbortsThePendingRead) {
    auto s = connected();
    s->Close();
    EXPECT_EQ(reports_.waitFor(1), (std::vector<std::string>{"disconnect"}));
    EXPECT_EQ(readExactly(peer_, 1).size(), 0u); // the peer sees the connection end
    s->Close();                                  // a second close does nothing
    EXPECT_EQ(reports_.waitFor(2, 200ms).size(), 1u);
}

// Without a connection Send still returns the packet's size, and Close reports nothing within 200
// ms.
TEST_F(SessionTest, UnconnectedSessionKeepsItsPacketsAndClosesQuietly) {
    auto s = std::make_shared<Session>(io_);
    s->disconnect_callback = [this](std::shared_ptr<Session>) { reports_.add("disconnect"); };
    EXPECT_EQ(s->Send(framed(38, 1)), 42u);
    s->Close();
    EXPECT_TRUE(reports_.waitFor(1, 200ms).empty());
}

struct Owner : std::enable_shared_from_this<Owner> {
    int calls = 0;
    void hit(int v) { calls += v; }
};

// The bound function holds only a raw pointer; the adapter holds the owner weakly and skips the
// call once it has gone.
TEST(WeakCallback, CallsTheOwnerOnlyWhileItLives) {
    auto owner = std::make_shared<Owner>();
    auto cb = makeWeakCallback(owner, std::bind(&Owner::hit, owner.get(), std::placeholders::_1));
    cb(2);
    EXPECT_EQ(owner->calls, 2);
    std::weak_ptr<Owner> watch = owner;
    owner.reset();
    EXPECT_TRUE(watch.expired()); // the adapter did not keep it alive
    cb(5);                        // skipped; ASan would flag a call on the freed owner
}

} // namespace
