// fault_peer: a channel server of the streaming service that has gone bad. It takes
// connections on TCP and datagrams on UDP at one port number on 127.0.0.1 and treats
// every request it reads in the one way it was told to, so that a client's channel
// (cursor, HID link, A/V stream) can be shown each fault a real server or network can
// produce. Its frames are written here, from the wire layout (11-byte header:
// protocol, version 0x1301, packet length counted after the first 7 bytes, cipher-part
// length, then a cipher part and a body of tag-length-value fields, big-endian), not
// with the client's codec.
//
// Output, one line per event:
//   listening 127.0.0.1:<port>      always first; UDP is bound to the same port number
//   connected <n> | closed <n>      TCP connections, numbered from 1
//   recv tcp|udp <bytes>            a request read (one read or one datagram)
//   fault <kind>                    the fault just acted out
//
// Options:
//   --fault KIND       silent (read and never answer), drop (orderly close), reset
//                      (close with a reset), wrong-protocol, wrong-version (an answer
//                      frame of another protocol or version), oversize (a header that
//                      declares 16 MiB, then a little of it), cut (the first half of an
//                      answer frame, then an orderly close), length-lie (a whole frame
//                      whose response field declares more bytes than the frame holds),
//                      garbage (bytes that can start no frame)
//   --protocol HEX     protocol byte of the answers (default 0x37)
//   --msgid HEX        MsgID of the answers (default 0x80B1)
#include "support/fake_listen.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

enum class Fault { Silent, Drop, Reset, WrongProtocol, WrongVersion, Oversize, Cut, LengthLie, Garbage };

struct Options {
    Fault fault = Fault::Silent;
    const char* faultName = "silent";
    uint8_t protocol = 0x37;
    uint16_t msgId = 0x80B1;
};

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

void put16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void put32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// A response frame: cipher part with an 8-byte session id, body with the response
// field (MsgID, ReturnCode 0, PromptStyle 0) declaring responseLength bytes.
Bytes answerFrame(uint8_t protocol, uint16_t version, uint16_t msgId, uint16_t responseLength = 10) {
    Bytes cipher{1, 0, 8, 0x5e, 0x55, 0x10, 0x4e, 0, 0, 0, 1};
    Bytes body{2};
    put16(body, responseLength);
    put16(body, msgId);
    put32(body, 0);
    put32(body, 0);
    Bytes frame{protocol};
    put16(frame, version);
    put32(frame, uint32_t(4 + cipher.size() + body.size()));
    put32(frame, uint32_t(cipher.size()));
    frame.insert(frame.end(), cipher.begin(), cipher.end());
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// What a request is answered with; empty for the faults that send nothing.
Bytes faultBytes(const Options& o) {
    switch (o.fault) {
    case Fault::WrongProtocol: return answerFrame(uint8_t(o.protocol ^ 0x0F), 0x1301, o.msgId);
    case Fault::WrongVersion: return answerFrame(o.protocol, 0x1302, o.msgId);
    case Fault::Oversize: {
        Bytes frame{o.protocol};
        put16(frame, 0x1301);
        put32(frame, 16u << 20);
        put32(frame, 11);
        frame.resize(64, 0xA5);
        return frame;
    }
    case Fault::Cut: {
        Bytes frame = answerFrame(o.protocol, 0x1301, o.msgId);
        frame.resize(frame.size() / 2);
        return frame;
    }
    case Fault::LengthLie: return answerFrame(o.protocol, 0x1301, o.msgId, 0xFFF0);
    case Fault::Garbage: return Bytes(48, 0xFF);
    default: return {};
    }
}

bool parseOptions(int argc, char** argv, Options& o) {
    static const std::map<std::string, Fault> kinds = {{"silent", Fault::Silent},
                                                       {"drop", Fault::Drop},
                                                       {"reset", Fault::Reset},
                                                       {"wrong-protocol", Fault::WrongProtocol},
                                                       {"wrong-version", Fault::WrongVersion},
                                                       {"oversize", Fault::Oversize},
                                                       {"cut", Fault::Cut},
                                                       {"length-lie", Fault::LengthLie},
                                                       {"garbage", Fault::Garbage}};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i], value = argv[i + 1];
        if (opt == "--fault") {
            auto k = kinds.find(value);
            if (k == kinds.end()) {
                std::fprintf(stderr, "fault_peer: unknown fault %s\n", value.c_str());
                return false;
            }
            o.fault = k->second;
            o.faultName = k->first.c_str();
        } else if (opt == "--protocol") {
            o.protocol = uint8_t(std::strtoul(value.c_str(), nullptr, 16));
        } else if (opt == "--msgid") {
            o.msgId = uint16_t(std::strtoul(value.c_str(), nullptr, 16));
        } else if (opt != "--port") {
            std::fprintf(stderr, "fault_peer: unknown option %s\n", opt.c_str());
            return false;
        }
    }
    return true;
}

void closeWithReset(int fd) {
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
}

struct Connection {
    int number;
    bool finishing = false; // shut down after a cut answer; closed when the peer closes
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options))
        return 2;
    int listenFd = -1, udpFd = -1;
    if (!fakesupport::listenTcpAndUdpLoopback(fakesupport::portArgument(argc, argv), listenFd, udpFd)) {
        std::perror("fault_peer: listen");
        return 1;
    }
    fakesupport::announceListening(fakesupport::boundPort(listenFd));

    std::map<int, Connection> connections;
    int numbered = 0;
    const Bytes answer = faultBytes(options);
    while (true) {
        std::vector<pollfd> fds{{listenFd, POLLIN, 0}, {udpFd, POLLIN, 0}};
        for (const auto& [fd, c] : connections)
            fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                connections[fd] = Connection{++numbered};
                say("connected %d", numbered);
            }
        }
        if (fds[1].revents & POLLIN) {
            uint8_t buf[65536];
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            ssize_t n = recvfrom(udpFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n >= 0) {
                say("recv udp %zd", n);
                // Connection faults have no datagram form: the peer just hears nothing.
                if (!answer.empty()) {
                    sendto(udpFd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
                    say("fault %s", options.faultName);
                }
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int fd = fds[i].fd;
            Connection& c = connections[fd];
            uint8_t buf[65536];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                say("closed %d", c.number);
                close(fd);
                connections.erase(fd);
                continue;
            }
            say("recv tcp %zd", n);
            if (c.finishing)
                continue;
            switch (options.fault) {
            case Fault::Silent: continue;
            case Fault::Drop:
            case Fault::Reset:
                say("fault %s", options.faultName);
                say("closed %d", c.number);
                if (options.fault == Fault::Reset)
                    closeWithReset(fd);
                else
                    close(fd);
                connections.erase(fd);
                continue;
            default:
                send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                say("fault %s", options.faultName);
                if (options.fault == Fault::Cut) {
                    shutdown(fd, SHUT_WR);
                    c.finishing = true;
                }
            }
        }
    }
}
