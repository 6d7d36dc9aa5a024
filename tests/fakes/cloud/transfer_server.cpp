// fake_transfer: stand-in for the streaming service's transfer server (address
// translation, protocol 0x36, UDP), with its own codec (cloud_codec.h). It owns three
// UDP sockets on 127.0.0.1: the server itself, the "mapped" address its grants name,
// and a "foreign" socket from which it forges answers.
//
// Output, one line per event:
//   listening 127.0.0.1:<server port>     always the first line
//   mapped 127.0.0.1:<port>               the translated address a grant names
//   foreign 127.0.0.1:<port>              the forger's socket (a forged grant names itself)
//   recv server|mapped <hex>              every datagram received
//   check request <service> <app> <agreement> ok|bad   what a request carried
//   sent <kind>                            each answer sent, by kind
// Options:
//   --grant-port N                   grants name 127.0.0.1:N instead of the mapped socket
//   --answers KIND[+KIND...][,...]   how successive requests are answered (the last entry
//                                    repeats); the kinds of one entry go out in order:
//                                    ok (a grant of the mapped address), refuse (ReturnCode 1),
//                                    silent, foreign (a grant of the foreign socket, sent
//                                    from it), empty (an empty datagram), wrong-msgid (tag 2
//                                    with 0xFFFF), short (a 0xFB of 4 bytes), overlong
//                                    (PktLen beyond the datagram), late (a grant 300 ms later)
#include "cloud_codec.h"
#include "support/fake_listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace fakecloud;

namespace {

volatile sig_atomic_t g_stop = 0;

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(part);
    return parts;
}

void line(const char* format, const std::string& a, const std::string& b = "") {
    std::printf(format, a.c_str(), b.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

Bytes grant(uint16_t msgId, uint32_t code, uint16_t port, size_t addressLength = 6) {
    Writer w = responseBody(msgId, code, 0);
    w.desc(0xFA, Writer().u8(0).u8(0).u16(0).out());
    Bytes address = Writer().u32(0x7F000001).u16(port).out();
    address.resize(addressLength);
    w.desc(0xFB, address);
    return makeFrame(0x36, Bytes(), w.out());
}

void sendTo(int fd, const sockaddr_in& to, const Bytes& data) {
    sendto(fd, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::vector<std::string>> answers = {{"ok"}};
    long grantPort = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--answers") {
            answers.clear();
            for (const auto& entry : split(argv[i + 1], ','))
                answers.push_back(split(entry, '+'));
        } else if (opt == "--grant-port") {
            grantPort = std::stol(argv[i + 1]);
        } else if (opt != "--port") {
            std::fprintf(stderr, "fake_transfer: unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    signal(SIGTERM, [](int) { g_stop = 1; });
    int server = fakesupport::bindUdpLoopback(fakesupport::portArgument(argc, argv));
    int mapped = fakesupport::bindUdpLoopback(0);
    int foreign = fakesupport::bindUdpLoopback(0);
    if (server < 0 || mapped < 0 || foreign < 0) {
        std::perror("fake_transfer: bind");
        return 1;
    }
    // A grant names the mapped socket, or the port given (another stand-in behind it).
    const uint16_t mappedPort = grantPort >= 0 ? uint16_t(grantPort) : fakesupport::boundPort(mapped);
    const uint16_t foreignPort = fakesupport::boundPort(foreign);
    fakesupport::announceListening(fakesupport::boundPort(server));
    line("mapped 127.0.0.1:%s%s", std::to_string(mappedPort));
    line("foreign 127.0.0.1:%s%s", std::to_string(foreignPort));

    size_t requests = 0;
    struct Late {
        std::chrono::steady_clock::time_point at;
        sockaddr_in to;
    };
    std::vector<Late> late;
    while (!g_stop) {
        pollfd fds[2] = {{server, POLLIN, 0}, {mapped, POLLIN, 0}};
        poll(fds, 2, 20);
        auto now = std::chrono::steady_clock::now();
        for (auto it = late.begin(); it != late.end();) {
            if (it->at <= now) {
                sendTo(server, it->to, grant(0xFF02, 0, mappedPort));
                line("sent %s%s", "late");
                it = late.erase(it);
            } else {
                ++it;
            }
        }
        for (int k = 0; k < 2; ++k) {
            if (!(fds[k].revents & POLLIN))
                continue;
            uint8_t buffer[0x4200];
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            ssize_t n = recvfrom(fds[k].fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0)
                continue;
            Bytes datagram(buffer, buffer + n);
            line("recv %s %s", k == 0 ? "server" : "mapped", hex(datagram));
            if (k != 0)
                continue;
            auto request = readRequest(datagram, 0x36);
            if (!request || request->msgId != 0xFF01)
                continue;
            const Descriptor* d = findTag(request->body, 0xFA);
            bool ok = d && d->value.size() == 4;
            std::string what = ok ? std::to_string(d->value[0]) + " " + std::to_string(d->value[1]) + " " +
                                        std::to_string(be16(d->value.data() + 2))
                                  : "- - -";
            line("check request %s %s", what, ok ? "ok" : "bad");
            const auto& entry = answers[std::min(requests, answers.size() - 1)];
            ++requests;
            for (const auto& kind : entry) {
                if (kind == "ok")
                    sendTo(server, from, grant(0xFF02, 0, mappedPort));
                else if (kind == "refuse")
                    sendTo(server, from, grant(0xFF02, 1, mappedPort));
                else if (kind == "foreign")
                    sendTo(foreign, from, grant(0xFF02, 0, foreignPort));
                else if (kind == "empty")
                    sendTo(server, from, Bytes());
                else if (kind == "wrong-msgid")
                    sendTo(server, from, grant(0xFFFF, 0, mappedPort));
                else if (kind == "short")
                    sendTo(server, from, grant(0xFF02, 0, mappedPort, 4));
                else if (kind == "overlong") {
                    Bytes g = grant(0xFF02, 0, mappedPort);
                    g[6] += 8; // PktLen claims 8 bytes more than were sent
                    sendTo(server, from, g);
                } else if (kind == "late") {
                    late.push_back({now + std::chrono::milliseconds(300), from});
                    continue;
                } else if (kind != "silent") {
                    continue;
                }
                line("sent %s%s", kind);
            }
        }
    }
    return 0;
}
