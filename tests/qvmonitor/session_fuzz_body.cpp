#include "session_fuzz_body.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "session/session.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Larger inputs only repeat what smaller ones show, and must fit the socket's buffer
// whole, since nothing reads them once the session has stopped.
constexpr size_t kLargestInput = 1 << 16;
constexpr uint32_t kLimit = 1024 * 1024;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

enum class End { None, Close, Disconnect };

struct Seen {
    std::vector<Bytes> packets;
    End end = End::None;
    int ends = 0;
    bool afterEnd = false; // a packet handed over after the reading had ended
};

// What the framing makes of the stream: its whole packets, and how the reading ends
// (the stream's end, or a length beyond the limit). Empty packets are skipped.
Seen expected(const uint8_t* data, size_t size) {
    Seen want;
    size_t at = 0;
    for (;;) {
        if (size - at < 4) {
            want.end = End::Close;
            break;
        }
        const uint32_t length = le32(data + at);
        at += 4;
        if (length == 0)
            continue;
        if (length > kLimit) {
            want.end = End::Disconnect;
            break;
        }
        if (size - at < length) {
            want.end = End::Close;
            break;
        }
        want.packets.emplace_back(data + at, data + at + length);
        at += length;
    }
    want.ends = 1;
    return want;
}

// Runs every handler that is ready, until none is.
void drain(boost::asio::io_context& io) {
    while (io.poll() > 0) {
    }
    io.restart();
}

} // namespace

bool qvclientFuzzSessionFraming(const uint8_t* data, size_t size) {
    if (size > kLargestInput)
        return true;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    boost::asio::io_context io;
    Seen seen;
    {
        auto session = std::make_shared<qvclient::Session>(io);
        session->socket().assign(boost::asio::ip::tcp::v4(), fds[0]);
        const auto ended = [&seen](End how) {
            seen.end = how;
            ++seen.ends;
        };
        session->message_callback = [&seen](std::shared_ptr<qvclient::Session>,
                                            std::shared_ptr<qvclient::RecvPacket>& packet) {
            if (seen.ends)
                seen.afterEnd = true;
            seen.packets.emplace_back(packet->data.get(), packet->data.get() + packet->length);
        };
        session->close_callback = [ended](std::shared_ptr<qvclient::Session>) { ended(End::Close); };
        session->disconnect_callback = [ended](std::shared_ptr<qvclient::Session>) { ended(End::Disconnect); };
        session->ReadPacketLength();

        // Pieces of several sizes, each read by the session before the next is
        // written, so that length words and bodies arrive cut at many places.
        static constexpr size_t kPieces[] = {1, 3, 4, 5, 2, 64, 7, 700};
        size_t at = 0;
        for (size_t step = 0; at < size; ++step) {
            const size_t n = std::min(kPieces[step % std::size(kPieces)], size - at);
            if (send(fds[1], data + at, n, MSG_NOSIGNAL) != ssize_t(n)) {
                close(fds[1]);
                return false;
            }
            at += n;
            drain(io);
        }
        shutdown(fds[1], SHUT_WR);
        io.run_for(std::chrono::seconds(10));
    }
    close(fds[1]);
    const Seen want = expected(data, size);
    return seen.packets == want.packets && seen.end == want.end && seen.ends == want.ends && !seen.afterEnd;
}
