// A UDP relay on 127.0.0.1 between the client and a server, as a network path that
// reorders: what the client sends goes on to the server at once, and of what the server
// sends back every Nth datagram reaches the client a fixed time late, after the ones
// behind it. The client talks to the relay's port only, so the server's datagrams come
// to it from the address it applied to.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace corvanetest {

class UdpRelay {
public:
    UdpRelay(unsigned every, std::chrono::milliseconds late) : every_(every), late_(late) {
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
    // The server's datagrams held back so far, and the most held at one time.
    unsigned delayed() const { return delayed_; }
    unsigned mostHeldAtOnce() const { return mostHeld_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
    };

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

    void toClient(const std::vector<uint8_t>& bytes) {
        sendto(clientSide_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
    }

    void run() {
        std::vector<uint8_t> buffer(65536);
        while (!stop_) {
            const auto now = Clock::now();
            while (!held_.empty() && held_.front().due <= now) {
                toClient(held_.front().bytes);
                held_.pop_front();
            }
            pollfd fds[2] = {{clientSide_, POLLIN, 0}, {serverSide_, POLLIN, 0}};
            int wait = 10;
            if (!held_.empty())
                wait = std::max<int>(0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                                             held_.front().due - now)
                                                             .count()));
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
                if (got < 0 || !hasClient_)
                    continue;
                std::vector<uint8_t> bytes(buffer.begin(), buffer.begin() + got);
                if (++fromServer_ % every_ == 0) {
                    held_.push_back({Clock::now() + late_, std::move(bytes)});
                    ++delayed_;
                    mostHeld_ = std::max<unsigned>(mostHeld_, static_cast<unsigned>(held_.size()));
                } else {
                    toClient(bytes);
                }
            }
        }
    }

    const unsigned every_;
    const std::chrono::milliseconds late_;
    int clientSide_ = -1, serverSide_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_; // server_ and early_, between forwardTo and the relay's thread
    sockaddr_in server_{};
    std::vector<std::vector<uint8_t>> early_;
    // The relay's thread alone uses these.
    sockaddr_in client_{};
    bool hasClient_ = false;
    unsigned fromServer_ = 0;
    std::deque<Held> held_;
    std::atomic<unsigned> delayed_{0}, mostHeld_{0};
};

} // namespace corvanetest
