#pragma once
// One TCP connection to the monitor service: every packet is a little-endian 32-bit
// length followed by that many bytes. Outgoing packets carry their length word
// already; incoming ones are handed over without it.
//
// Everything runs on the io context's thread; Send and Close may be called from any
// thread and only post there. Each posted call and pending operation holds the
// session, so it lives until its last operation completed.
#include "session/packets.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace qvclient {

class Session : public std::enable_shared_from_this<Session> {
public:
    static constexpr uint32_t kMaxPacketLength = 1024 * 1024;

    explicit Session(boost::asio::io_context& io);
    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    boost::asio::ip::tcp::socket& socket() { return socket_; }

    // Posts the packet for writing and returns its size (0 for an empty pointer).
    uint32_t Send(std::shared_ptr<SendPacket> packet);
    // Posts a shutdown and close of the socket; nothing happens when it is not open.
    void Close();
    // Keep-alive, no Nagle, 256 KiB buffers. A failure is logged; the session goes on.
    void SetSocketOption();
    // Starts the read loop; call once, after the connect.
    void ReadPacketLength();

    // Set before connecting; an empty one is skipped.
    std::function<void(std::shared_ptr<Session>)> disconnect_callback; // failures, over-long length
    std::function<void(std::shared_ptr<Session>, std::shared_ptr<RecvPacket>&)> message_callback;
    std::function<void(std::shared_ptr<Session>)> close_callback; // the peer closed (end of file)

protected:
    virtual void DoSend(std::shared_ptr<SendPacket> packet);
    virtual void DoClose();

private:
    void HandleReadPacketLength(const boost::system::error_code& ec, std::size_t bytes);
    void HandleReadPacket(const boost::system::error_code& ec, std::size_t bytes, std::shared_ptr<uint8_t> buffer);
    void HandleWrite(const boost::system::error_code& ec, std::size_t bytes);
    void StartWrite();
    void ReportFailure(const boost::system::error_code& ec);
    void ReportEmptyPackets();
    int handle();

    boost::asio::io_context& io_context_;
    boost::asio::ip::tcp::socket socket_;
    std::deque<std::shared_ptr<SendPacket>> write_queue_;
    uint8_t length_word_[4] = {};
    // Empty packets skipped on this connection, told once when its reading ends.
    uint64_t empty_packets_ = 0;
    int empty_packets_socket_ = -1;
};

} // namespace qvclient
