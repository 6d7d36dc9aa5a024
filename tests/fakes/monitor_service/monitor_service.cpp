// Stand-in for a game host's monitor service. It has its own packet code, written from
// the wire layout: 4-byte little-endian length, then a 42-byte header counted from the
// length word (magic at 4, version at 8, type at 9, code at 13, 17 reserved bytes,
// sequence at 34, body length at 38), then the body.
//
// Prints "listening 127.0.0.1:<port>", then for each connection "connected <n>", for
// each received packet "recv <hex of the whole packet, length word included>", and
// "closed <n>" when a connection ends. SIGTERM ends it the way a service that stops
// does: every connection is closed in order (never reset), then the program exits.
//
// Options:
//   --port N               listen port (default ephemeral)
//   --login-status N       status of the login reply; non-zero refuses the login (default 0)
//   --status CODE=N        status of replies to command CODE (default 0)
//   --heartbeat-status N   status of heartbeat replies (default 0)
//   --heartbeat-replies K  answer only the first K heartbeats of a connection
//   --silent               answer nothing at all
//   --notify CODE          send notification CODE after each successful login reply
//   --notify-after CMD=MSG send notification MSG after the reply to command CMD
//   --raw-after-login HEX  send these bytes as they are after each successful login reply
//   --zeros-after-login N  then send N zero bytes (N/4 empty length words)
//   --close-after-login    then close the connection in order
//   --drop-after N         end the first connection after receiving N packets
//   --reset                end it with a reset instead of an orderly close
//   --no-accept            fill the accept queue and accept nothing (connects hang)
//   --refuse               hold the port but listen on nothing (connects are refused)
//   --login-answer KIND    answer every login with no reply but: garbage (bytes that
//                          are no packet, the connection stays), http (an HTTP error
//                          page, then an orderly close) or reset (a reset)
//   --stall-after N        answer the first N packets of each connection, then nothing
//                          more (the connection stays open)
//   --stall-mid-packet     with --stall-after: right after the N-th answer, send the
//                          first half of a notification and never the rest
//   --declared-body-length N  write N as the body length of every reply and
//                          notification, whatever the body (the client must not rely on it)
#include "monitor_packet.h"
#include "support/fake_listen.h"

#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kHeartbeat = 5;
constexpr int kLogin = 0;

struct Options {
    uint16_t port = 0;
    int32_t loginStatus = 0;
    std::map<int32_t, int32_t> statusByCode;
    int32_t heartbeatStatus = 0;
    long heartbeatReplies = -1;
    bool silent = false;
    std::vector<int32_t> notifyAfterLogin;
    std::multimap<int32_t, int32_t> notifyAfter;
    std::vector<std::vector<uint8_t>> rawAfterLogin;
    size_t zerosAfterLogin = 0;
    bool closeAfterLogin = false;
    long dropAfter = -1;
    bool reset = false;
    bool noAccept = false;
    bool refuse = false;
    std::string loginAnswer;
    long stallAfter = -1;
    bool stallMidPacket = false;
    long declaredBodyLength = -1;
};

struct Connection {
    int fd;
    int number;
    std::vector<uint8_t> in;
    long packets = 0;
    long heartbeats = 0;
    bool closing = false; // our side shut down; input is discarded until the peer closes
    bool stalled = false; // answers nothing more
};

void appendLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

long gDeclaredBodyLength = -1;

std::vector<uint8_t> packet(int32_t type, int32_t code, int32_t sequence, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> p;
    appendLe32(p, uint32_t(38 + body.size()));
    appendLe32(p, 0xEB90);
    p.push_back(0x34);
    appendLe32(p, uint32_t(type));
    appendLe32(p, uint32_t(code));
    p.insert(p.end(), 17, 0);
    appendLe32(p, uint32_t(sequence));
    appendLe32(p, gDeclaredBodyLength >= 0 ? uint32_t(gDeclaredBodyLength) : uint32_t(body.size()));
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

std::vector<uint8_t> reply(int32_t code, int32_t sequence, int32_t status) {
    std::vector<uint8_t> body;
    appendLe32(body, uint32_t(status));
    return packet(1, code, sequence, body);
}

std::vector<uint8_t> notification(int32_t code) { return packet(2, code, 0, {}); }

void sendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += size_t(n);
    }
}

std::string hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::vector<uint8_t> unhex(const std::string& s) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

std::pair<int32_t, int32_t> pairArgument(const char* text) {
    const char* eq = std::strchr(text, '=');
    if (!eq)
        return {std::atoi(text), 0};
    return {std::atoi(text), std::atoi(eq + 1)};
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--port")
            o.port = uint16_t(std::atoi(v)), ++i;
        else if (a == "--login-status")
            o.loginStatus = std::atoi(v), ++i;
        else if (a == "--status")
            o.statusByCode.insert(pairArgument(v)), ++i;
        else if (a == "--heartbeat-status")
            o.heartbeatStatus = std::atoi(v), ++i;
        else if (a == "--heartbeat-replies")
            o.heartbeatReplies = std::atol(v), ++i;
        else if (a == "--silent")
            o.silent = true;
        else if (a == "--notify")
            o.notifyAfterLogin.push_back(std::atoi(v)), ++i;
        else if (a == "--notify-after")
            o.notifyAfter.insert(pairArgument(v)), ++i;
        else if (a == "--raw-after-login")
            o.rawAfterLogin.push_back(unhex(v)), ++i;
        else if (a == "--zeros-after-login")
            o.zerosAfterLogin = size_t(std::atol(v)), ++i;
        else if (a == "--close-after-login")
            o.closeAfterLogin = true;
        else if (a == "--drop-after")
            o.dropAfter = std::atol(v), ++i;
        else if (a == "--reset")
            o.reset = true;
        else if (a == "--no-accept")
            o.noAccept = true;
        else if (a == "--refuse")
            o.refuse = true;
        else if (a == "--login-answer")
            o.loginAnswer = v, ++i;
        else if (a == "--stall-after")
            o.stallAfter = std::atol(v), ++i;
        else if (a == "--stall-mid-packet")
            o.stallMidPacket = true;
        else if (a == "--declared-body-length")
            o.declaredBodyLength = std::atol(v), ++i;
    }
    return o;
}

// What a service that is no monitor service answers a login with: the first four
// bytes of each read as a length far beyond any packet.
const std::vector<uint8_t> kGarbage = {0xde, 0xad, 0xbe, 0xef, 0x13, 0x37, 0x00, 0xff, 0x42, 0x42, 0x42, 0x42};
const char kHttpPage[] = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: 50\r\n"
                         "Connection: close\r\n\r\n<html><body><h1>400 Bad Request</h1></body></html>";

enum class Outcome { Keep, Drop, Reset };

Outcome answerLogin(const Options& o, Connection& c, int32_t sequence) {
    if (o.loginAnswer == "garbage") {
        sendAll(c.fd, kGarbage);
        return Outcome::Keep;
    }
    if (o.loginAnswer == "http") {
        sendAll(c.fd, std::vector<uint8_t>(kHttpPage, kHttpPage + sizeof kHttpPage - 1));
        return Outcome::Drop;
    }
    if (o.loginAnswer == "reset")
        return Outcome::Reset;
    sendAll(c.fd, reply(kLogin, sequence, o.loginStatus));
    if (o.loginStatus != 0)
        return Outcome::Keep;
    for (int32_t n : o.notifyAfterLogin)
        sendAll(c.fd, notification(n));
    for (const auto& raw : o.rawAfterLogin)
        sendAll(c.fd, raw);
    if (o.zerosAfterLogin > 0)
        sendAll(c.fd, std::vector<uint8_t>(o.zerosAfterLogin, 0));
    return o.closeAfterLogin ? Outcome::Drop : Outcome::Keep;
}

Outcome answer(const Options& o, Connection& c, const uint8_t* p, size_t size) {
    const auto head = fakemonitor::readHead(p, size);
    if (o.silent || !head)
        return Outcome::Keep;
    const int32_t code = head->code;
    const int32_t sequence = head->sequence;
    if (head->type != 0)
        return Outcome::Keep;
    if (code == kLogin)
        return answerLogin(o, c, sequence);
    if (code == kHeartbeat) {
        if (o.heartbeatReplies >= 0 && c.heartbeats >= o.heartbeatReplies)
            return Outcome::Keep;
        ++c.heartbeats;
        sendAll(c.fd, reply(code, sequence, o.heartbeatStatus));
        return Outcome::Keep;
    }
    auto st = o.statusByCode.find(code);
    sendAll(c.fd, reply(code, sequence, st == o.statusByCode.end() ? 0 : st->second));
    auto range = o.notifyAfter.equal_range(code);
    for (auto it = range.first; it != range.second; ++it)
        sendAll(c.fd, notification(it->second));
    return Outcome::Keep;
}

// Answers one received packet; says how the connection goes on.
Outcome handle(const Options& o, Connection& c, const uint8_t* p, size_t size) {
    std::printf("recv %s\n", hex(p, size).c_str());
    std::fflush(stdout);
    ++c.packets;
    if (c.number == 1 && o.dropAfter >= 0 && c.packets >= o.dropAfter)
        return o.reset ? Outcome::Reset : Outcome::Drop;
    if (c.stalled)
        return Outcome::Keep;
    const Outcome outcome = answer(o, c, p, size);
    if (o.stallAfter >= 0 && c.packets >= o.stallAfter) {
        c.stalled = true;
        if (o.stallMidPacket) {
            const auto whole = notification(0);
            sendAll(c.fd, std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2)));
        }
        std::printf("stalled %d\n", c.number);
        std::fflush(stdout);
    }
    return outcome;
}

void end(Connection& c) {
    close(c.fd);
    std::printf("closed %d\n", c.number);
    std::fflush(stdout);
    c.fd = -1;
}

// Drops a connection on purpose: a reset at once, or an orderly close. Closing with
// unread input would turn into a reset, so the orderly way only shuts down our
// sending side and ends the connection once the peer has closed its own.
void drop(Outcome how, Connection& c) {
    if (how == Outcome::Reset) {
        linger l{1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        end(c);
        return;
    }
    shutdown(c.fd, SHUT_WR);
    c.closing = true;
}

// A listener whose accept queue is full drops further connection requests, so a
// client's connect neither succeeds nor fails until its own time-out.
[[noreturn]] void fillQueueAndWait(int lfd, uint16_t port) {
    listen(lfd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    usleep(100000);
    fakesupport::announceListening(port);
    for (;;)
        pause();
}

// A port that nobody listens on, held so that no other program takes it meanwhile:
// every connect to it is refused.
[[noreturn]] void holdPortAndRefuse(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    fakesupport::announceListening(fakesupport::boundPort(fd));
    for (;;)
        pause();
}

int gTermPipe[2] = {-1, -1};

void onTerm(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gTermPipe[1], &byte, 1);
}

// SIGTERM becomes a byte on a pipe that the main loop polls.
int watchTerm() {
    if (pipe2(gTermPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    struct sigaction a {};
    a.sa_handler = onTerm;
    sigemptyset(&a.sa_mask);
    sigaction(SIGTERM, &a, nullptr);
    return gTermPipe[0];
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    gDeclaredBodyLength = o.declaredBodyLength;
    if (o.refuse)
        holdPortAndRefuse(o.port);
    int lfd = fakesupport::listenTcpLoopback(o.port);
    if (lfd < 0) {
        std::perror("listen");
        return 1;
    }
    const uint16_t port = fakesupport::boundPort(lfd);
    if (o.noAccept)
        fillQueueAndWait(lfd, port);
    fakesupport::announceListening(port);

    // Input left unread at exit would turn the kernel's close into a reset, which the
    // client takes for a broken network rather than a service that went away. So a
    // stop shuts down our sending side of every connection and exits once the clients
    // have closed theirs.
    const int term = watchTerm();
    bool stopping = false;
    std::vector<Connection> conns;
    int accepted = 0;
    for (;;) {
        if (stopping && conns.empty())
            return 0;
        std::vector<pollfd> fds{{stopping ? -1 : lfd, POLLIN, 0}, {stopping ? -1 : term, POLLIN, 0}};
        for (const auto& c : conns)
            fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[1].revents & POLLIN) {
            stopping = true;
            close(lfd);
            for (auto& c : conns)
                if (!c.closing) {
                    shutdown(c.fd, SHUT_WR);
                    c.closing = true;
                }
            continue;
        }
        if (fds[0].revents & POLLIN) {
            int fd = accept(lfd, nullptr, nullptr);
            if (fd >= 0) {
                conns.push_back({fd, ++accepted, {}});
                std::printf("connected %d\n", accepted);
                std::fflush(stdout);
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Connection& c = conns[i - 2];
            uint8_t buf[4096];
            ssize_t n = recv(c.fd, buf, sizeof buf, 0);
            if (n <= 0) {
                end(c);
                continue;
            }
            if (c.closing)
                continue;
            Outcome outcome = Outcome::Keep;
            c.in.insert(c.in.end(), buf, buf + n);
            fakemonitor::PacketCut cut;
            while (outcome == Outcome::Keep &&
                   (cut = fakemonitor::cutPacket(c.in.data(), c.in.size())).state == fakemonitor::Cut::Whole) {
                outcome = handle(o, c, c.in.data(), cut.length);
                c.in.erase(c.in.begin(), c.in.begin() + long(cut.length));
            }
            if (outcome == Outcome::Keep && cut.state == fakemonitor::Cut::Bad) {
                // A length no packet has: the stream cannot be followed, so the connection ends.
                std::printf("bad packet length %zu\n", cut.length);
                std::fflush(stdout);
                end(c);
                continue;
            }
            if (outcome != Outcome::Keep)
                drop(outcome, c);
        }
        std::erase_if(conns, [](const Connection& c) { return c.fd < 0; });
    }
}
