// fake_feedback: stand-in for the stream server's feedback and encoder-control side
// (protocol 0x35), over UDP, TCP or SRT (a libsrt listener in live mode), with its own
// codec (cloud_codec.h). It answers the apply, acknowledges pause and resume, and
// prints what each message carried.
//
// Output, one line per event:
//   listening 127.0.0.1:<port>      always the first line (UDP, TCP or SRT port)
//   forger 127.0.0.1:<port>         (UDP) the socket forged answers come from
//   recv apply                      an apply (MsgID 0xA2)
//   recv delay <id> <hr> <lr>       a delay request (0xA5 with 0xA7)
//   recv feedback <tag>=<v>,... ... a feedback (0xA3), its descriptors in order, values
//                                   in decimal
//   check session <hex>             the session id of a message whose cipher part is not
//                                   tag 1 {8 bytes} and tag 4 {4 bytes}
//   sent apply-answer | forged-answer | encode-status <n>
// Options:
//   --transport udp|tcp|srt (udp)   --nt-duration N   --loop-time N   (absent: not in the answer)
//   --answer-from N             answer the apply only from its Nth arrival on (1)
//   --forge 1                   (UDP) an apply not yet answered (see --answer-from) gets
//                               a forged answer from the forger socket instead
//   --refuse N                  the first N apply answers carry ReturnCode 1
//   --encoder ack|ignore (ack)  acknowledge 0xAE with 0xB0 {same value}, or not
#include "cloud_codec.h"
#include "support/fake_listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <srt/srt.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

using namespace fakecloud;

namespace {

volatile sig_atomic_t g_stop = 0;

struct Options {
    bool tcp = false;
    bool srt = false;
    long ntDuration = -1;
    long loopTime = -1;
    unsigned answerFrom = 1;
    bool forge = false;
    bool encoderAck = true;
    unsigned refuse = 0;
};

void out(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

Bytes answer(uint16_t msgId, const Options& o, long encodeStatus, uint32_t code = 0) {
    Writer w = responseBody(msgId, code, 0);
    if (msgId == 0x80A2) {
        if (o.ntDuration >= 0)
            w.desc(0xA5, Writer().u16(uint16_t(o.ntDuration)).out());
        if (o.loopTime >= 0)
            w.desc(0xA8, Writer().u32(uint32_t(o.loopTime)).out());
    }
    if (encodeStatus >= 0)
        w.desc(0xB0, Writer().u32(uint32_t(encodeStatus)).out());
    return makeFrame(0x35, Bytes(), w.out());
}

// Decoder descriptors byte by byte, the others as 32-bit numbers.
std::string values(const Descriptor& d) {
    const bool bytes = d.tag == 0xA3 || d.tag == 0xA4;
    const size_t width = bytes ? 1 : 4;
    std::string s;
    for (size_t i = 0; i + width <= d.value.size(); i += width) {
        if (i)
            s += ',';
        s += std::to_string(bytes ? d.value[i] : be32(d.value.data() + i));
    }
    return s;
}

// Reads one message and gives the frames to send back.
std::vector<Bytes> handle(const Bytes& whole, const Options& o, unsigned& applies) {
    std::vector<Bytes> replies;
    auto request = readRequest(whole, 0x35);
    if (!request) {
        out("check frame bad");
        return replies;
    }
    std::vector<Descriptor> cipher;
    if (!parseDescriptors(request->frame.cipher, cipher) || cipher.size() != 2 || cipher[0].tag != 1 ||
        cipher[0].value.size() != 8 || cipher[1].tag != 4 || cipher[1].value.size() != 4)
        out("check session " + hex(request->frame.cipher));
    if (request->msgId == 0xA2) {
        out("recv apply");
        ++applies;
        if (applies >= o.answerFrom)
            replies.push_back(answer(0x80A2, o, -1, applies <= o.refuse ? 1 : 0));
        else if (o.forge)
            replies.push_back(Bytes{0xF0}); // marks a forged answer in its place
    } else if (request->msgId == 0xA5) {
        const Descriptor* d = findTag(request->body, 0xA7);
        if (d && d->value.size() == 12)
            out("recv delay " + std::to_string(be32(d->value.data())) + " " +
                std::to_string(be32(d->value.data() + 4)) + " " + std::to_string(be32(d->value.data() + 8)));
        else
            out("recv delay bad");
    } else if (request->msgId == 0xA3) {
        std::string text = "recv feedback";
        long encode = -1;
        for (size_t i = 1; i < request->body.size(); ++i) {
            const Descriptor& d = request->body[i];
            char tag[8];
            std::snprintf(tag, sizeof tag, " %02x=", d.tag);
            text += tag + values(d);
            if (d.tag == 0xAE && d.value.size() == 4)
                encode = long(be32(d.value.data()));
        }
        out(text);
        if (encode >= 0 && o.encoderAck) {
            replies.push_back(answer(0x80A3, o, encode));
            out("sent encode-status " + std::to_string(encode));
        }
    }
    return replies;
}

// Takes every whole frame of a connection's bytes and sends their replies; false when
// the bytes cannot be a frame (the connection is then ended).
bool consume(Bytes& stream, const Options& o, unsigned& applies, const std::function<bool(const Bytes&)>& send) {
    FrameCut cut;
    while ((cut = cutFrame(stream.data(), stream.size())).state == Cut::Whole) {
        Bytes whole(stream.begin(), stream.begin() + long(cut.length));
        stream.erase(stream.begin(), stream.begin() + long(cut.length));
        for (const Bytes& reply : handle(whole, o, applies)) {
            if (reply.size() == 1)
                continue; // no forger on a connection
            if (!send(reply))
                break;
            if (be16(reply.data() + 14) == 0x80A2)
                out("sent apply-answer");
        }
    }
    if (cut.state != Cut::Bad)
        return true;
    out("bad frame length " + std::to_string(cut.length));
    return false;
}

// The SRT side: one connection at a time, polled, as the client's live-mode socket
// sends one frame to a message.
int serveSrt(const Options& o, uint16_t port) {
    srt_startup();
    // Polling for connections logs every empty accept at the error level.
    srt_setloglevel(LOG_CRIT);
    SRTSOCKET listener = srt_create_socket();
    bool no = false;
    int live = SRTT_LIVE;
    // Never drop a late packet: on a busy test machine a report may well be late.
    int latencyMs = 1000;
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    here.sin_port = htons(port);
    if (listener == SRT_INVALID_SOCK || srt_setsockflag(listener, SRTO_TRANSTYPE, &live, sizeof live) != 0 ||
        srt_setsockflag(listener, SRTO_RCVSYN, &no, sizeof no) != 0 ||
        srt_setsockflag(listener, SRTO_SNDSYN, &no, sizeof no) != 0 ||
        srt_setsockflag(listener, SRTO_TLPKTDROP, &no, sizeof no) != 0 ||
        srt_setsockflag(listener, SRTO_LATENCY, &latencyMs, sizeof latencyMs) != 0 ||
        srt_bind(listener, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0 || srt_listen(listener, 4) != 0) {
        std::fprintf(stderr, "fake_feedback: srt listen: %s\n", srt_getlasterror_str());
        return 1;
    }
    sockaddr_in bound{};
    int boundLength = sizeof bound;
    srt_getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    fakesupport::announceListening(ntohs(bound.sin_port));

    unsigned applies = 0;
    SRTSOCKET peer = SRT_INVALID_SOCK;
    Bytes stream;
    auto drop = [&] {
        srt_close(peer);
        peer = SRT_INVALID_SOCK;
        stream.clear();
        out("closed");
    };
    while (!g_stop) {
        if (peer == SRT_INVALID_SOCK) {
            sockaddr_in from{};
            int fromLength = sizeof from;
            SRTSOCKET s = srt_accept(listener, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (s != SRT_INVALID_SOCK) {
                srt_setsockflag(s, SRTO_RCVSYN, &no, sizeof no);
                srt_setsockflag(s, SRTO_SNDSYN, &no, sizeof no);
                peer = s;
                out("connected");
            }
        } else {
            char buffer[1500];
            int n;
            bool sound = true;
            while (sound && (n = srt_recvmsg(peer, buffer, sizeof buffer)) > 0) {
                stream.insert(stream.end(), buffer, buffer + n);
                sound = consume(stream, o, applies, [&](const Bytes& reply) {
                    return srt_sendmsg(peer, reinterpret_cast<const char*>(reply.data()), int(reply.size()), -1, 1) ==
                           int(reply.size());
                });
            }
            if (!sound || srt_getsockstate(peer) >= SRTS_BROKEN)
                drop();
        }
        usleep(2000);
    }
    if (peer != SRT_INVALID_SOCK)
        srt_close(peer);
    srt_close(listener);
    srt_cleanup();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i], v = argv[i + 1];
        if (opt == "--transport") {
            o.tcp = v == "tcp";
            o.srt = v == "srt";
        } else if (opt == "--nt-duration")
            o.ntDuration = std::stol(v);
        else if (opt == "--loop-time")
            o.loopTime = std::stol(v);
        else if (opt == "--answer-from")
            o.answerFrom = unsigned(std::stoul(v));
        else if (opt == "--forge")
            o.forge = v == "1";
        else if (opt == "--encoder")
            o.encoderAck = v == "ack";
        else if (opt == "--refuse")
            o.refuse = unsigned(std::stoul(v));
        else if (opt != "--port") {
            std::fprintf(stderr, "fake_feedback: unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    signal(SIGTERM, [](int) { g_stop = 1; });
    const uint16_t port = fakesupport::portArgument(argc, argv);
    if (o.srt)
        return serveSrt(o, port);
    int server = o.tcp ? fakesupport::listenTcpLoopback(port) : fakesupport::bindUdpLoopback(port);
    int forger = fakesupport::bindUdpLoopback(0);
    if (server < 0 || forger < 0) {
        std::perror("fake_feedback: bind");
        return 1;
    }
    fakesupport::announceListening(fakesupport::boundPort(server));
    out("forger 127.0.0.1:" + std::to_string(fakesupport::boundPort(forger)));

    unsigned applies = 0;
    int connection = -1;
    Bytes stream;
    while (!g_stop) {
        pollfd fd{o.tcp ? (connection >= 0 ? connection : server) : server, POLLIN, 0};
        if (poll(&fd, 1, 50) <= 0 || !(fd.revents & (POLLIN | POLLHUP)))
            continue;
        if (o.tcp && connection < 0) {
            connection = accept(server, nullptr, nullptr);
            if (connection >= 0)
                out("connected");
            continue;
        }
        uint8_t buffer[0x4200];
        if (!o.tcp) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            ssize_t n = recvfrom(server, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0)
                continue;
            for (const Bytes& reply : handle(Bytes(buffer, buffer + n), o, applies)) {
                if (reply.size() == 1) {
                    Bytes forged = answer(0x80A2, o, -1);
                    sendto(forger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
                    out("sent forged-answer");
                    continue;
                }
                sendto(server, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
                if (be16(reply.data() + 14) == 0x80A2)
                    out("sent apply-answer");
            }
            continue;
        }
        ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) {
            close(connection);
            connection = -1;
            stream.clear();
            out("closed");
            continue;
        }
        stream.insert(stream.end(), buffer, buffer + n);
        const bool sound = consume(stream, o, applies, [&](const Bytes& reply) {
            return send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) >= 0;
        });
        if (!sound) {
            // A length no frame has: the stream cannot be followed, so the connection ends.
            close(connection);
            connection = -1;
            stream.clear();
            out("closed");
        }
    }
    return 0;
}
