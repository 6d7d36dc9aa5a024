#pragma once
// Stand-in for the edge's cursor server (protocol 0x37) on 127.0.0.1, for in-process
// tests: it answers the client's apply, sends status indications and pictures cut into
// numbered packets (leaving out packets on request), answers repeat requests, and keeps
// every request it read. It codes its frames with the fake cloud's own codec.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <srt/srt.h>

#include "cloud_codec.h"
#include "support/time_bounds.h"

namespace fakecloud {

constexpr uint8_t kCursorProtocol = 0x37;

struct CursorRequest {
    uint16_t msgId = 0;
    std::vector<Descriptor> body; // after the MsgID descriptor
};

class CursorServer {
public:
    enum class Transport { Udp, Tcp, Srt };
    explicit CursorServer(Transport transport);
    ~CursorServer();
    uint16_t port() const { return port_; }

    // What the apply answer carries.
    void setApplyAnswer(uint32_t returnCode, std::optional<uint16_t> cursorId,
                        std::optional<std::pair<uint16_t, uint16_t>> position);
    // Applies are read and kept but never answered, as by a server that has hung.
    void setApplySilent(bool silent);
    // Status indication (0x80B2); false until a client has been heard.
    bool sendStatus(std::optional<uint16_t> cursorId, std::optional<std::pair<uint16_t, uint16_t>> position);
    // Picture data (0x80B3): header and GIF, cut into packets of packetSize; the numbers
    // in drop are not sent the first time (a repeat request brings them).
    bool sendPicture(uint16_t id, uint16_t hotX, uint16_t hotY, const Bytes& gif, uint16_t packetSize,
                     std::set<uint8_t> drop = {});
    // Raw bytes to the client (a datagram, or on the connection).
    bool sendRaw(const Bytes& bytes);
    // Sends datagrams from another socket of its own, as a stranger would.
    bool sendFromStranger(const Bytes& bytes);
    // Ends the client's connection (TCP or SRT), as a server that went away would.
    bool dropClient();
    // Connections accepted so far (TCP or SRT).
    size_t connections();

    // Waits (bounded) until at least count requests of msgId have come.
    bool waitFor(uint16_t msgId, size_t count, std::chrono::milliseconds bound = testsupport::waitBound());
    std::vector<CursorRequest> requests(uint16_t msgId);

    static Bytes statusFrame(uint16_t msgId, uint32_t returnCode, std::optional<uint16_t> cursorId,
                             std::optional<std::pair<uint16_t, uint16_t>> position);

private:
    void serve();
    void serveSrt();
    bool openSrt();
    void handle(const Bytes& frame);
    bool sendPackets(uint16_t id, const std::set<uint8_t>& numbers);
    bool sendLocked(const Bytes& bytes);
    // To the client heard last, from the given datagram socket.
    bool sendDatagram(int fd, const Bytes& bytes);

    Transport transport_;
    int listenFd_ = -1;
    int clientFd_ = -1; // TCP connection
    SRTSOCKET srtListen_ = SRT_INVALID_SOCK;
    SRTSOCKET srtClient_ = SRT_INVALID_SOCK;
    size_t connections_ = 0;
    int wakeFd_ = -1;
    int strangerFd_ = -1;
    uint16_t port_ = 0;
    bool haveClient_ = false;
    uint32_t clientAddr_ = 0;
    uint16_t clientPort_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<CursorRequest> requests_;
    uint32_t applyCode_ = 0;
    bool applySilent_ = false;
    std::optional<uint16_t> applyCursor_;
    std::optional<std::pair<uint16_t, uint16_t>> applyPosition_;
    struct Picture {
        Bytes data;
        uint16_t packetSize = 0;
    };
    std::vector<std::pair<uint16_t, Picture>> pictures_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace fakecloud
