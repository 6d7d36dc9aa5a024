#include "session/session.h"

#include "log/qv_log.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>

namespace qvclient {

namespace asio = boost::asio;
using asio::ip::tcp;

Session::Session(asio::io_context& io) : io_context_(io), socket_(io) {
    QV_LOG(debug, "this:{}, socket:{}", static_cast<const void*>(this), handle());
}

Session::~Session() {
    ReportEmptyPackets();
    boost::system::error_code ignored;
    if (socket_.is_open())
        socket_.close(ignored);
}

int Session::handle() { return socket_.is_open() ? static_cast<int>(socket_.native_handle()) : -1; }

uint32_t Session::Send(std::shared_ptr<SendPacket> packet) {
    if (!packet)
        return 0;
    const uint32_t size = packet->size;
    asio::post(io_context_,
               [self = shared_from_this(), packet = std::move(packet)]() mutable { self->DoSend(std::move(packet)); });
    return size;
}

void Session::Close() {
    asio::post(io_context_, [self = shared_from_this()] { self->DoClose(); });
}

void Session::DoSend(std::shared_ptr<SendPacket> packet) {
    const bool idle = write_queue_.empty();
    write_queue_.push_back(std::move(packet));
    // With a non-empty queue a write is in flight; its completion starts the next.
    if (socket_.is_open() && idle)
        StartWrite();
}

void Session::StartWrite() {
    const auto& front = write_queue_.front();
    asio::async_write(
        socket_, asio::buffer(front->data.get(), front->size),
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) { self->HandleWrite(ec, n); });
}

void Session::HandleWrite(const boost::system::error_code& ec, std::size_t) {
    if (ec) {
        ReportFailure(ec);
        return;
    }
    write_queue_.pop_front();
    if (!write_queue_.empty())
        StartWrite();
}

void Session::DoClose() {
    if (!socket_.is_open())
        return;
    try {
        socket_.shutdown(tcp::socket::shutdown_send);
    } catch (const boost::system::system_error& e) {
        QV_LOG(warn, "close socket error, {}", e.what());
    }
    try {
        socket_.close();
    } catch (const boost::system::system_error& e) {
        QV_LOG(warn, "close socket error, {}", e.what());
    }
}

void Session::SetSocketOption() {
    try {
        socket_.set_option(asio::socket_base::keep_alive(true));
        socket_.set_option(tcp::no_delay(true));
        socket_.set_option(asio::socket_base::receive_buffer_size(256 * 1024));
        socket_.set_option(asio::socket_base::send_buffer_size(256 * 1024));
    } catch (const boost::system::system_error& e) {
        QV_LOG(warn, "set option error, socket:{}, message:{}", handle(), e.what());
    }
}

void Session::ReadPacketLength() {
    asio::async_read(socket_, asio::buffer(length_word_, sizeof length_word_),
                     [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                         self->HandleReadPacketLength(ec, n);
                     });
}

void Session::HandleReadPacketLength(const boost::system::error_code& ec, std::size_t bytes) {
    if (ec || bytes < sizeof length_word_) {
        ReportFailure(ec ? ec : asio::error::make_error_code(asio::error::operation_aborted));
        return;
    }
    const uint32_t length = uint32_t(length_word_[0]) | uint32_t(length_word_[1]) << 8 |
                            uint32_t(length_word_[2]) << 16 | uint32_t(length_word_[3]) << 24;
    // An empty packet carries nothing: it is skipped and reading goes on, so the loop
    // never ends while the connection stays open. A line for each would let a peer
    // that sends zeros roll every earlier line out of the log: they are counted.
    if (length == 0) {
        if (empty_packets_++ == 0)
            empty_packets_socket_ = handle();
        ReadPacketLength();
        return;
    }
    if (length > kMaxPacketLength) {
        ReportEmptyPackets();
        QV_LOG(warn, "packet length {} > {}", length, kMaxPacketLength);
        if (disconnect_callback)
            disconnect_callback(shared_from_this());
        return;
    }
    std::shared_ptr<uint8_t> buffer(new uint8_t[length], ArrayDeleter());
    asio::async_read(socket_, asio::buffer(buffer.get(), length),
                     [self = shared_from_this(), buffer](const boost::system::error_code& e, std::size_t n) {
                         self->HandleReadPacket(e, n, buffer);
                     });
}

void Session::HandleReadPacket(const boost::system::error_code& ec, std::size_t bytes,
                               std::shared_ptr<uint8_t> buffer) {
    if (ec) {
        ReportFailure(ec);
        return;
    }
    if (message_callback) {
        auto packet = std::make_shared<RecvPacket>();
        packet->data = std::move(buffer);
        packet->length = static_cast<uint32_t>(bytes);
        packet->socket = handle();
        message_callback(shared_from_this(), packet);
    }
    ReadPacketLength();
}

// A reset whose error another operation on the socket already took shows to the read
// as a plain end of file; the connection's state still tells the two apart (an orderly
// close leaves it waiting for our close, a reset leaves it closed).
static bool endedByReset(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_CLOSE;
}

// Once per connection: when its reading ends, or when the session goes before that.
void Session::ReportEmptyPackets() {
    if (empty_packets_ == 0)
        return;
    QV_LOG(warn, "skipped {} empty packets, socket:{}", empty_packets_, empty_packets_socket_);
    empty_packets_ = 0;
}

void Session::ReportFailure(const boost::system::error_code& ec) {
    ReportEmptyPackets();
    if (ec == asio::error::eof && !(socket_.is_open() && endedByReset(socket_.native_handle()))) {
        QV_LOG(debug, "end of file, socket:{}, ec:{}, message:{}", handle(), ec.value(), ec.message());
        if (close_callback)
            close_callback(shared_from_this());
        return;
    }
    QV_LOG(debug, "network disconnect, socket:{}, ec:{}, message:{}", handle(), ec.value(), ec.message());
    if (disconnect_callback)
        disconnect_callback(shared_from_this());
}

} // namespace qvclient
