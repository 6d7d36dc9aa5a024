// A UDP relay on 127.0.0.1 between the client and the stand-in stream server, as a
// network path that loses, duplicates and reorders: what the client sends goes on to
// the server at once; of what the server sends back, the stream frames (a 0x35 frame
// with a 0xAA stream-data descriptor) follow the relay's plan, and everything else goes
// on at once. The client talks to the relay's port only, so the server's datagrams come
// to it from the address it applied to.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvanetest {

// What the path does to the server's stream frames, counted in the order they reach
// the relay from 1.
struct RelayPlan {
    // Every Nth stream frame reaches the client `late` later, after the ones behind it.
    unsigned lateEvery = 0;
    std::chrono::milliseconds late{0};
    // Every Nth stream frame reaches the client twice, the copy right after it.
    unsigned twiceEvery = 0;
    // Bursts of stream frames never passed on: {first SeqNo, count}, in SeqNo order.
    std::vector<std::pair<uint32_t, uint32_t>> withhold;
};

class UdpRelay {
public:
    explicit UdpRelay(RelayPlan plan) : plan_(std::move(plan)) {
        clientSide_ = bound();
        serverSide_ = bound();
        sockaddr_in a{};
        socklen_t length = sizeof a;
        getsockname(clientSide_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~UdpRelay() {
        stop_ = true;
        thread_.join();
        close(clientSide_);
        close(serverSide_);
    }
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    // The port the client is given.
    uint16_t port() const { return port_; }
    // Where the client's datagrams go; until it is known they wait here.
    void forwardTo(uint16_t serverPort) {
        std::lock_guard g(lock_);
        server_ = loopback(serverPort);
        for (const auto& d : early_)
            sendto(serverSide_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
        early_.clear();
    }
    // Stream frames sent late, and sent twice, so far; those still held back.
    unsigned delayed() const { return delayed_; }
    unsigned twice() const { return twice_; }
    unsigned held() const { return held_; }
    // The SeqNos never passed on, in the order they came.
    std::vector<uint32_t> withheld() const {
        std::lock_guard g(lock_);
        return withheld_;
    }
    // Stream payload bytes passed on to the client (a copy counts again).
    uint64_t payloadPassedOn() const { return payloadPassedOn_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
        unsigned copies;
        uint32_t payload;
    };
    struct StreamFrame {
        uint32_t seqNo;
        uint32_t payload;
    };

    static uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
    // The SeqNo and payload length of a stream frame: an 11-byte header (protocol,
    // version, PktLen, CipherLen), the cipher part, then the body's descriptors (tag,
    // 16-bit length, value).
    static std::optional<StreamFrame> streamFrame(const uint8_t* d, size_t n) {
        if (n < 11 || d[0] != 0x35)
            return std::nullopt;
        const uint64_t packet = be32(d + 3), cipher = be32(d + 7);
        if (packet + 7 != n || cipher + 4 > packet)
            return std::nullopt;
        for (size_t at = 11 + cipher; at + 3 <= n;) {
            const size_t length = size_t(d[at + 1]) << 8 | d[at + 2];
            if (at + 3 + length > n)
                break;
            if (d[at] == 0xAA && length >= 4)
                return StreamFrame{be32(d + at + 3), uint32_t(length - 4)};
            at += 3 + length;
        }
        return std::nullopt;
    }
    bool withheld(uint32_t seqNo) const {
        return std::any_of(plan_.withhold.begin(), plan_.withhold.end(),
                           [&](const auto& b) { return seqNo - b.first < b.second; });
    }

    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    static int bound() {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const sockaddr_in a = loopback(0);
        bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        return fd;
    }

    void toClient(const std::vector<uint8_t>& bytes, unsigned copies = 1, uint32_t payload = 0) {
        for (unsigned k = 0; k < copies; ++k) {
            sendto(clientSide_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client_),
                   sizeof client_);
            payloadPassedOn_ += payload;
        }
    }

    void fromServer(std::vector<uint8_t> bytes) {
        const auto frame = streamFrame(bytes.data(), bytes.size());
        if (!frame) {
            toClient(bytes);
            return;
        }
        ++streamFrames_;
        if (withheld(frame->seqNo)) {
            std::lock_guard g(lock_);
            withheld_.push_back(frame->seqNo);
            return;
        }
        unsigned copies = 1;
        if (plan_.twiceEvery && streamFrames_ % plan_.twiceEvery == 0) {
            copies = 2;
            ++twice_;
        }
        if (plan_.lateEvery && streamFrames_ % plan_.lateEvery == 0) {
            ++held_;
            ++delayed_;
            late_.push_back({Clock::now() + plan_.late, std::move(bytes), copies, frame->payload});
            return;
        }
        toClient(bytes, copies, frame->payload);
    }

    void run() {
        std::vector<uint8_t> buffer(65536);
        while (!stop_) {
            const auto now = Clock::now();
            while (!late_.empty() && late_.front().due <= now) {
                toClient(late_.front().bytes, late_.front().copies, late_.front().payload);
                late_.pop_front();
                --held_;
            }
            pollfd fds[2] = {{clientSide_, POLLIN, 0}, {serverSide_, POLLIN, 0}};
            int wait = 10;
            if (!late_.empty())
                wait = std::max<int>(
                    0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(late_.front().due - now).count()));
            if (poll(fds, 2, std::min(wait, 10)) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t got =
                    recvfrom(clientSide_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
                if (got >= 0) {
                    client_ = from;
                    hasClient_ = true;
                    std::lock_guard g(lock_);
                    if (server_.sin_port)
                        sendto(serverSide_, buffer.data(), size_t(got), 0, reinterpret_cast<const sockaddr*>(&server_),
                               sizeof server_);
                    else
                        early_.emplace_back(buffer.begin(), buffer.begin() + got);
                }
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t got = recv(serverSide_, buffer.data(), buffer.size(), 0);
                if (got >= 0 && hasClient_)
                    fromServer(std::vector<uint8_t>(buffer.begin(), buffer.begin() + got));
            }
        }
    }

    const RelayPlan plan_;
    int clientSide_ = -1, serverSide_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_; // server_, early_ and withheld_, between the test and the relay's thread
    sockaddr_in server_{};
    std::vector<std::vector<uint8_t>> early_;
    std::vector<uint32_t> withheld_;
    // The relay's thread alone uses these.
    sockaddr_in client_{};
    bool hasClient_ = false;
    unsigned streamFrames_ = 0;
    std::deque<Held> late_;
    std::atomic<unsigned> delayed_{0}, twice_{0}, held_{0};
    std::atomic<uint64_t> payloadPassedOn_{0};
};

} // namespace corvanetest
