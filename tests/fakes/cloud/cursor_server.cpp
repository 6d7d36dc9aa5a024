#include "cursor_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>

namespace fakecloud {
namespace {

constexpr uint16_t kApplyAnswer = 0x80B1, kStatus = 0x80B2, kPictureData = 0x80B3;

// Every frame the server sends carries the same cipher part: one tag-1 descriptor of eight 0x11
// bytes.
Bytes cipherPart() { return Writer().desc(1, Bytes(8, 0x11)).out(); }

// The client's SRT settings: live messages of up to 1,400 bytes, delivered at once.
constexpr int kSrtPayload = 1400;
constexpr auto kSrtPass = std::chrono::milliseconds(2);

// Turns off blocking for both receive and send, so accept, recvmsg and sendmsg return at once
// instead of stalling the serve loop while it holds lock_.
bool nonBlocking(SRTSOCKET s) {
    bool no = false;
    return srt_setsockflag(s, SRTO_RCVSYN, &no, sizeof no) == 0 && srt_setsockflag(s, SRTO_SNDSYN, &no, sizeof no) == 0;
}

} // namespace

// UDP uses one bound datagram socket for every client, and TCP listens with a backlog of 4. Port 0
// lets the system pick a port, and getsockname reads it back into port_.
CursorServer::CursorServer(Transport transport) : transport_(transport) {
    if (transport == Transport::Srt) {
        openSrt();
    } else {
        const bool udp = transport == Transport::Udp;
        listenFd_ = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (!udp)
            ::listen(listenFd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    wakeFd_ = ::eventfd(0, 0);
    // A second, unbound UDP socket: datagrams sent from it come from an ephemeral port, not from
    // the server's.
    strangerFd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    thread_ = std::thread([this] { serve(); });
}

CursorServer::~CursorServer() {
    {
        std::lock_guard g(lock_);
        stop_ = true;
    }
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    thread_.join();
    for (int fd : {listenFd_, clientFd_, wakeFd_, strangerFd_})
        if (fd >= 0)
            ::close(fd);
    if (transport_ == Transport::Srt) {
        for (SRTSOCKET s : {srtClient_, srtListen_})
            if (s != SRT_INVALID_SOCK)
                srt_close(s);
        // Pairs with srt_startup in openSrt.
        srt_cleanup();
    }
}

bool CursorServer::openSrt() {
    srt_startup();
    // Polling for connections logs every empty accept at the error level.
    srt_setloglevel(LOG_CRIT);
    srtListen_ = srt_create_socket();
    int live = SRTT_LIVE;
    bool no = false;
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Sets the live transfer type, non-blocking mode, TSBPD off so messages are handed over as
    // they arrive, and a payload size matching the client's. Any failing step returns false before
    // port_ is written.
    if (srtListen_ == SRT_INVALID_SOCK || srt_setsockflag(srtListen_, SRTO_TRANSTYPE, &live, sizeof live) != 0 ||
        !nonBlocking(srtListen_) || srt_setsockflag(srtListen_, SRTO_TSBPDMODE, &no, sizeof no) != 0 ||
        srt_setsockflag(srtListen_, SRTO_PAYLOADSIZE, &kSrtPayload, sizeof kSrtPayload) != 0 ||
        srt_bind(srtListen_, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0 || srt_listen(srtListen_, 4) != 0)
        return false;
    int length = sizeof here;
    if (srt_getsockname(srtListen_, reinterpret_cast<sockaddr*>(&here), &length) != 0)
        return false;
    port_ = ntohs(here.sin_port);
    return true;
}

Bytes CursorServer::statusFrame(uint16_t msgId, uint32_t returnCode, std::optional<uint16_t> cursorId,
                                std::optional<std::pair<uint16_t, uint16_t>> position) {
    // The frame holds, in order: tag 2 with PromptStyle 0, the place as 0xB3 (x then y), the
    // filler 0xC7, and the cursor as 0xB1. A missing place or id leaves its descriptor out, and a
    // missing id is how a hidden cursor is told.
    Writer body = responseBody(msgId, returnCode, 0);
    if (position)
        body.desc(0xB3, Writer().u16(position->first).u16(position->second).out());
    // An unknown descriptor the client skips by its length.
    body.desc(0xC7, Bytes{1, 2, 3});
    if (cursorId)
        body.desc(0xB1, Writer().u16(*cursorId).out());
    return makeFrame(kCursorProtocol, cipherPart(), body.out());
}

void CursorServer::setApplyAnswer(uint32_t returnCode, std::optional<uint16_t> cursorId,
                                  std::optional<std::pair<uint16_t, uint16_t>> position) {
    std::lock_guard g(lock_);
    applyCode_ = returnCode;
    applyCursor_ = cursorId;
    applyPosition_ = position;
}

void CursorServer::setApplySilent(bool silent) {
    std::lock_guard g(lock_);
    applySilent_ = silent;
}

// The caller holds lock_. Sends one whole frame as one SRT message (ttl -1, in order), one TCP
// send, or one datagram to the last UDP sender. Returns false when there is no client or when not
// every byte went out.
bool CursorServer::sendLocked(const Bytes& bytes) {
    if (transport_ == Transport::Srt) {
        if (srtClient_ == SRT_INVALID_SOCK)
            return false;
        return srt_sendmsg(srtClient_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), -1,
                           1) == static_cast<int>(bytes.size());
    }
    if (transport_ == Transport::Tcp) {
        if (clientFd_ < 0)
            return false;
        return ::send(clientFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    return sendDatagram(listenFd_, bytes);
}

bool CursorServer::sendDatagram(int fd, const Bytes& bytes) {
    // UDP has no connection: the client is whoever sent the last datagram, so nothing can be sent
    // before the first one arrives.
    if (!haveClient_)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = clientAddr_;
    to.sin_port = clientPort_;
    return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
}

bool CursorServer::sendRaw(const Bytes& bytes) {
    std::lock_guard g(lock_);
    return sendLocked(bytes);
}

// Goes to the same client as sendDatagram, but from strangerFd_'s port, so the client gets a
// datagram from a port it never talked to.
bool CursorServer::sendFromStranger(const Bytes& bytes) {
    std::lock_guard g(lock_);
    return sendDatagram(strangerFd_, bytes);
}

bool CursorServer::sendStatus(std::optional<uint16_t> cursorId, std::optional<std::pair<uint16_t, uint16_t>> position) {
    return sendRaw(statusFrame(kStatus, 0, cursorId, position));
}

// The caller holds lock_. The loop does not stop at the first match, so the last picture stored
// under id is the one sent; an unknown id sends nothing and returns false.
bool CursorServer::sendPackets(uint16_t id, const std::set<uint8_t>& numbers) {
    const Picture* picture = nullptr;
    for (const auto& [pid, p] : pictures_)
        if (pid == id)
            picture = &p;
    if (!picture)
        return false;
    const size_t size = picture->data.size();
    // Packets are packetSize-byte slices of the data, the last one shorter. For example, 150 bytes
    // in 64-byte packets gives count 3, offsets 0, 64 and 128, lengths 64, 64 and 22, and last =
    // 2.
    const size_t count = (size + picture->packetSize - 1) / picture->packetSize;
    const auto last = static_cast<uint8_t>(count - 1);
    bool ok = true;
    // Two packets to a frame, so the client reads several descriptors from one message.
    for (size_t first = 0; first < count; first += 2) {
        Writer body = responseBody(kPictureData, 0, 0);
        bool any = false;
        for (size_t n = first; n < first + 2 && n < count; ++n) {
            if (!numbers.count(static_cast<uint8_t>(n)))
                continue;
            const size_t offset = n * picture->packetSize;
            const size_t length = std::min<size_t>(picture->packetSize, size - offset);
            Writer v;
            // Each packet value holds the picture id, the total size, the packet size, this
            // packet's number and the last number, followed by its slice of the data.
            v.u16(id).u16(static_cast<uint16_t>(size)).u16(picture->packetSize).u8(static_cast<uint8_t>(n)).u8(last);
            v.bytes(Bytes(picture->data.begin() + static_cast<long>(offset),
                          picture->data.begin() + static_cast<long>(offset + length)));
            body.desc(0xB4, v.out());
            any = true;
        }
        if (any)
            ok = sendLocked(makeFrame(kCursorProtocol, cipherPart(), body.out())) && ok;
    }
    return ok;
}

bool CursorServer::sendPicture(uint16_t id, uint16_t hotX, uint16_t hotY, const Bytes& gif, uint16_t packetSize,
                               std::set<uint8_t> drop) {
    // The GIF's screen size, read from its logical screen descriptor.
    const uint16_t width = gif.size() >= 10 ? static_cast<uint16_t>(gif[6] | gif[7] << 8) : 0;
    const uint16_t height = gif.size() >= 10 ? static_cast<uint16_t>(gif[8] | gif[9] << 8) : 0;
    Picture p;
    // The data is a 12-byte header (hot x, hot y, width, height, GIF length) followed by the GIF
    // itself.
    p.data =
        Writer().u16(hotX).u16(hotY).u16(width).u16(height).u32(static_cast<uint32_t>(gif.size())).bytes(gif).out();
    p.packetSize = packetSize;
    // lock_ is taken here because sendPackets and sendLocked expect it to be held.
    std::lock_guard g(lock_);
    // The picture is kept so that a later repeat request can resend any of its packets.
    pictures_.push_back({id, p});
    // Every packet number not in drop goes out now; dropped ones go out only when a repeat request
    // asks for them.
    const size_t count = (p.data.size() + packetSize - 1) / packetSize;
    std::set<uint8_t> numbers;
    for (size_t n = 0; n < count; ++n)
        if (!drop.count(static_cast<uint8_t>(n)))
            numbers.insert(static_cast<uint8_t>(n));
    return sendPackets(id, numbers);
}

// Runs on the serve thread without lock_. The leading tag-1 MsgID descriptor is stripped, so body
// holds only the rest. A frame that fails readRequest is neither answered nor recorded.
void CursorServer::handle(const Bytes& whole) {
    auto request = readRequest(whole, kCursorProtocol);
    if (!request)
        return;
    CursorRequest r;
    r.msgId = request->msgId;
    r.body.assign(request->body.begin() + 1, request->body.end());
    std::lock_guard g(lock_);
    // An apply is answered with the setApplyAnswer settings unless silent, and it is recorded
    // either way.
    if (r.msgId == 0xB1 && !applySilent_)
        sendLocked(statusFrame(kApplyAnswer, applyCode_, applyCursor_, applyPosition_));
    if (r.msgId == 0xB5) {
        const Descriptor* idDesc = findTag(r.body, 0xB1);
        const Descriptor* missing = findTag(r.body, 0xB2);
        if (idDesc && idDesc->value.size() == 2) {
            const uint16_t id = be16(idDesc->value.data());
            std::set<uint8_t> numbers;
            // The missing list is one byte per packet number. Without it every number 0..254 is
            // offered, and sendPackets skips numbers beyond the picture's count.
            if (missing) {
                numbers.insert(missing->value.begin(), missing->value.end());
            } else {
                for (unsigned n = 0; n < 255; ++n)
                    numbers.insert(static_cast<uint8_t>(n));
            }
            sendPackets(id, numbers);
        }
    }
    // Recorded after answering and under the same lock, so when waitFor returns, the answer has
    // already been sent.
    requests_.push_back(std::move(r));
    changed_.notify_all();
}

// For SRT the client socket is closed and forgotten. For TCP it is only shut down, and serve then
// sees the hang-up and closes the descriptor. Returns false for UDP or when no client is
// connected.
bool CursorServer::dropClient() {
    std::lock_guard g(lock_);
    if (transport_ == Transport::Srt && srtClient_ != SRT_INVALID_SOCK) {
        srt_close(srtClient_);
        srtClient_ = SRT_INVALID_SOCK;
        return true;
    }
    if (transport_ == Transport::Tcp && clientFd_ >= 0) {
        ::shutdown(clientFd_, SHUT_RDWR);
        return true;
    }
    return false;
}

size_t CursorServer::connections() {
    std::lock_guard g(lock_);
    return connections_;
}

// SRT sockets are not descriptors: the loop polls them between short waits on the wake-up.
void CursorServer::serveSrt() {
    for (;;) {
        pollfd wake{wakeFd_, POLLIN, 0};
        // Any readiness of the eventfd ends the loop; otherwise the 2 ms timeout paces the accept
        // and receive polling.
        if (::poll(&wake, 1, static_cast<int>(kSrtPass.count())) > 0)
            return;
        {
            std::lock_guard g(lock_);
            if (stop_)
                return;
            sockaddr_in peer{};
            int length = sizeof peer;
            const SRTSOCKET s = srt_accept(srtListen_, reinterpret_cast<sockaddr*>(&peer), &length);
            if (s != SRT_INVALID_SOCK) {
                // One client at a time: a new connection replaces the old one.
                if (srtClient_ != SRT_INVALID_SOCK)
                    srt_close(srtClient_);
                nonBlocking(s);
                srtClient_ = s;
                ++connections_;
            }
        }
        // Drains every waiting message. lock_ is released before handle is called, because handle
        // takes it itself.
        for (;;) {
            char message[2048];
            int n;
            {
                std::lock_guard g(lock_);
                if (srtClient_ == SRT_INVALID_SOCK)
                    break;
                n = srt_recvmsg(srtClient_, message, sizeof message);
                // A result of n <= 0 with the socket broken or closed drops the client; with a
                // live socket it only means no message is waiting.
                if (n <= 0 && srt_getsockstate(srtClient_) >= SRTS_BROKEN) {
                    srt_close(srtClient_);
                    srtClient_ = SRT_INVALID_SOCK;
                }
            }
            if (n <= 0)
                break;
            // Each message is one whole frame, as the client sends them.
            handle(Bytes(message, message + n));
        }
    }
}

void CursorServer::serve() {
    if (transport_ == Transport::Srt)
        return serveSrt();
    // Holds the current TCP client's bytes that have not yet been cut into frames; it is cleared
    // on each new connection.
    Bytes stream;
    for (;;) {
        std::vector<pollfd> fds = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        int client;
        {
            std::lock_guard g(lock_);
            if (stop_)
                return;
            // The client descriptor is copied under lock_ and then polled without the lock, so
            // senders are not blocked while the thread waits.
            client = clientFd_;
        }
        if (client >= 0)
            fds.push_back({client, POLLIN, 0});
        // A failed poll, such as one interrupted by a signal, is simply tried again.
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        // Any event on the eventfd means the destructor is stopping the server.
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN) {
            if (transport_ == Transport::Udp) {
                Bytes datagram(65536);
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t n = ::recvfrom(listenFd_, datagram.data(), datagram.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &len);
                if (n > 0) {
                    datagram.resize(static_cast<size_t>(n));
                    {
                        std::lock_guard g(lock_);
                        // The last sender becomes the client that sendStatus and sendPicture
                        // address.
                        haveClient_ = true;
                        clientAddr_ = from.sin_addr.s_addr;
                        clientPort_ = from.sin_port;
                    }
                    handle(datagram);
                }
            } else {
                // A new TCP connection replaces the old one, which is closed, and the partial
                // stream is dropped. A failed accept leaves no client and is not counted.
                int fd = ::accept(listenFd_, nullptr, nullptr);
                std::lock_guard g(lock_);
                if (clientFd_ >= 0)
                    ::close(clientFd_);
                clientFd_ = fd;
                connections_ += fd >= 0;
                stream.clear();
            }
        }
        if (fds.size() > 2 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            uint8_t buffer[4096];
            ssize_t n = ::recv(fds[2].fd, buffer, sizeof buffer, 0);
            // Zero means the peer closed and a negative value means an error; either way the
            // client is closed and forgotten.
            if (n <= 0) {
                std::lock_guard g(lock_);
                ::close(clientFd_);
                clientFd_ = -1;
                continue;
            }
            stream.insert(stream.end(), buffer, buffer + n);
            FrameCut cut;
            // Cuts as many whole frames as the buffer holds. For example, 40 bytes holding a
            // 27-byte frame and 13 bytes of the next handle one frame and keep 13 bytes.
            while ((cut = cutFrame(stream.data(), stream.size())).state == Cut::Whole) {
                Bytes frame(stream.begin(), stream.begin() + static_cast<long>(cut.length));
                stream.erase(stream.begin(), stream.begin() + static_cast<long>(cut.length));
                handle(frame);
            }
            if (cut.state == Cut::Bad) {
                // A length no frame has: the stream cannot be followed, so the connection ends.
                std::lock_guard g(lock_);
                ::close(clientFd_);
                clientFd_ = -1;
                stream.clear();
            }
        }
    }
}

// Counts every recorded request with this msgId, including those recorded before the call. Returns
// true once the count is reached and false if the bound passes first.
bool CursorServer::waitFor(uint16_t msgId, size_t count, std::chrono::milliseconds bound) {
    std::unique_lock g(lock_);
    return changed_.wait_for(g, bound, [&] {
        size_t n = 0;
        for (const auto& r : requests_)
            n += r.msgId == msgId;
        return n >= count;
    });
}

// Returns copies, so callers can read them without holding lock_.
std::vector<CursorRequest> CursorServer::requests(uint16_t msgId) {
    std::lock_guard g(lock_);
    std::vector<CursorRequest> out;
    for (const auto& r : requests_)
        if (r.msgId == msgId)
            out.push_back(r);
    return out;
}

} // namespace fakecloud
