#include "qvclient/qvmonitor_client.h"

#include "log/qv_log.h"
#include "qvclient/library_state.h"
#include "qvmonitor/weak_callback.h"

#include <platform/clock.h>

#include <boost/asio/post.hpp>

#include <functional>

namespace qvclient {

namespace asio = boost::asio;
using namespace std::placeholders;

QVMonitorClient::QVMonitorClient(asio::io_context& io, const std::string& ip, uint16_t port, const std::string& userid,
                                 std::shared_ptr<QVClientCallbacks> callbacks, ClientSettings settings)
    : host_callbacks_(std::move(callbacks)), io_context_(io), ip_(ip), port_(port), heartbeat_timer_(io),
      connect_timer_(io), retry_timer_(io), userid_(userid), last_heartbeat_ms_(platform::monotonicMs()),
      settings_(std::move(settings)) {
    // No name lookup: the host gives an IPv6 or IPv4 literal.
    boost::system::error_code ec;
    auto address = asio::ip::make_address(ip_, ec);
    if (!ec)
        address_ = address;
    QV_LOG(info, "this:{:p}", static_cast<const void*>(this));
}

QVMonitorClient::~QVMonitorClient() { QV_LOG(info, "this:{:p}", static_cast<const void*>(this)); }

template <typename F>
auto QVMonitorClient::Weak(F&& f) {
    return makeWeakCallback(shared_from_this(), std::forward<F>(f));
}

protocol::Credentials QVMonitorClient::credentials() const { return {settings_.loginUser, settings_.loginPassword}; }

std::shared_ptr<Session> QVMonitorClient::Current() {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_session_;
}

// ---- commands (host threads) ----

bool QVMonitorClient::AddressUsable() {
    if (address_)
        return true;
    QV_LOG(err, "service address {} is no IPv4 or IPv6 literal, command refused", ip_);
    return false;
}

int QVMonitorClient::SendCommand(const protocol::Command& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (TryConnectIfNeeded())
        command_queue_.push_back(command.packet);
    else if (current_session_)
        current_session_->Send(command.packet);
    pending_[command.sequence] = command.code;
    return 0;
}

int QVMonitorClient::StartPlayGame(const std::string& game_path, const std::string& extra) {
    if (!AddressUsable())
        return -1;
    game_path_ = game_path;
    reconnect_ = true;
    SendCommand(protocol::buildStartGame(nextSequence(), credentials(), game_path_, extra));
    QV_LOG(info, "start game successful, path:{}", game_path_);
    return 0;
}

int QVMonitorClient::StopPlayGame(const std::string& game_path) {
    reconnect_ = false;
    if (game_path.empty()) {
        QV_LOG(err, "stop game, but game path is empty");
        return -1;
    }
    if (!AddressUsable())
        return -1;
    // The service stops what this client started: the remembered path is sent.
    SendCommand(protocol::buildStopGame(nextSequence(), credentials(), game_path_));
    QV_LOG(info, "stop game successful, path:{}", game_path_);
    return 0;
}

int QVMonitorClient::MatchPin(const std::string& pin) {
    if (!AddressUsable())
        return -1;
    SendCommand(protocol::buildMatchPin(nextSequence(), credentials(), pin));
    QV_LOG(info, "send match pin command successful");
    return 0;
}

int QVMonitorClient::ReportState(int32_t state) {
    if (!AddressUsable())
        return -1;
    SendCommand(protocol::buildReportState(nextSequence(), credentials(), state));
    return 0;
}

int QVMonitorClient::Reset() {
    if (!AddressUsable())
        return -1;
    SendCommand(protocol::buildReset(nextSequence(), credentials()));
    QV_LOG(info, "reset qvm successful");
    return 0;
}

int QVMonitorClient::CleanDesktop() {
    if (!AddressUsable())
        return -1;
    SendCommand(protocol::buildCleanDesktop(nextSequence(), credentials()));
    QV_LOG(info, "clean desktop successful");
    return 0;
}

void QVMonitorClient::Exit() {
    exiting_ = true;
    // The posted call holds the client, so the close runs even after the owner let go.
    asio::post(io_context_, [self = shared_from_this()] { self->DoExit(); });
}

void QVMonitorClient::DoExit() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (current_session_) {
            QV_LOG(info, "close session");
            current_session_->Close();
            // Dropped at once, so the aborted read of this session reports nothing.
            current_session_.reset();
        }
    }
    CloseRound();
    heartbeat_timer_.cancel();
    retry_timer_.cancel();
    QV_LOG(info, "exit finish");
}

// ---- connection (io thread, except TryConnectIfNeeded) ----

bool QVMonitorClient::TryConnectIfNeeded() {
    if (logged_in_)
        return false;
    if (connecting_) {
        QV_LOG(warn, "try to connect, but connect in progress");
        return true;
    }
    connecting_ = true;
    asio::post(io_context_, Weak(std::bind(&QVMonitorClient::Connect, this)));
    return true;
}

void QVMonitorClient::Connect() {
    if (exiting_ || !address_)
        return;
    auto session = std::make_shared<Session>(io_context_);
    session->message_callback = Weak(std::bind(&QVMonitorClient::OnReceivePacket, this, _1, _2));
    session->disconnect_callback = Weak(std::bind(&QVMonitorClient::OnDisconnect, this, _1));
    session->close_callback = Weak(std::bind(&QVMonitorClient::OnClose, this, _1));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_session_ = session;
    }
    session->socket().async_connect(asio::ip::tcp::endpoint(*address_, port_),
                                    Weak(std::bind(&QVMonitorClient::ConnectHandler, this, session, _1)));
    // The time-out runs from the first attempt of a round: the attempts after a
    // failed one must not push it on, or an unreachable service is tried for ever
    // and the host never hears of it.
    if (!round_open_) {
        round_open_ = true;
        ++round_;
        connect_timer_.expires_after(settings_.connectTimeout);
        connect_timer_.async_wait(Weak(std::bind(&QVMonitorClient::CheckConnectionTimeoutHandler, this, round_, _1)));
    }
    QV_LOG(info, "try connect ip:{}, port:{}", ip_, port_);
}

void QVMonitorClient::CloseRound() {
    round_open_ = false;
    connect_timer_.cancel();
}

void QVMonitorClient::ConnectHandler(std::shared_ptr<Session> session, const boost::system::error_code& ec) {
    if (session != Current())
        return; // an attempt given up meanwhile
    if (ec) {
        QV_LOG(info, "connect to server failed, {:s}", ec.message());
        AbandonAttempt();
        return;
    }
    QV_LOG(info, "connect to server successful");
    session->SetSocketOption();
    session->ReadPacketLength();
    DoLogin();
}

// An attempt that did not reach a login (a refused or failed connect, a refused
// login, a loss before the login): drop its connection and, while `reconnect` is set
// or commands wait to be sent, try again by itself after the pause. Otherwise the
// attempt ends here and the client is idle, so the next command connects anew.
void QVMonitorClient::AbandonAttempt() {
    bool queued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (current_session_)
            current_session_->Close();
        current_session_.reset();
        queued = !command_queue_.empty();
    }
    if (exiting_)
        return;
    if (!reconnect_ && !queued) {
        connecting_ = false;
        CloseRound();
        return;
    }
    RetryAfterPause();
}

void QVMonitorClient::RetryAfterPause() {
    retry_timer_.expires_after(settings_.reconnectDelay);
    retry_timer_.async_wait(Weak(std::bind(&QVMonitorClient::RetryHandler, this, _1)));
}

void QVMonitorClient::RetryHandler(const boost::system::error_code& ec) {
    if (ec || !connecting_ || logged_in_ || exiting_)
        return;
    Connect();
}

void QVMonitorClient::CheckConnectionTimeoutHandler(uint64_t round, const boost::system::error_code& ec) {
    // A wait that expired just as its round closed may still be queued to run.
    if (ec || round != round_ || !round_open_)
        return;
    round_open_ = false;
    QV_LOG(warn, "connect timeout");
    reconnect_ = false;
    heartbeat_timer_.cancel();
    retry_timer_.cancel();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (current_session_)
            current_session_->Close();
        current_session_.reset();
        // Back to idle: the next command starts a new connection; queued ones stay.
        connecting_ = false;
    }
    // Told last, so a host that reacts with a new command finds the client idle.
    NotifyMessage(VQVCP_MSG_CONNECT_TIMEOUT);
}

void QVMonitorClient::DoLogin() {
    auto login = protocol::buildLogin(nextSequence(), credentials(), userid_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!current_session_)
        return;
    current_session_->Send(login.packet);
    pending_[login.sequence] = login.code;
    QV_LOG(info, "send login command successful");
}

void QVMonitorClient::SendHeartbeat() {
    auto heartbeat = protocol::buildHeartbeat(nextSequence());
    std::lock_guard<std::mutex> lock(mutex_);
    if (!current_session_)
        return;
    current_session_->Send(heartbeat.packet);
    pending_[heartbeat.sequence] = heartbeat.code;
    QV_LOG(debug, "send heartbeat to qvm, sequence:{}", heartbeat.sequence);
}

void QVMonitorClient::ArmHeartbeat() {
    heartbeat_timer_.expires_after(settings_.heartbeatInterval);
    heartbeat_timer_.async_wait(Weak(std::bind(&QVMonitorClient::HeartbeatHandler, this, _1)));
}

// The one measure of a stalled service once logged in: the silence since the last
// heartbeat reply. A service that stops in the middle of a packet stops its heartbeat
// replies too (they queue behind the packet), so a stall between packets and one
// inside a packet end alike: the host is told, and the client does not reconnect.
void QVMonitorClient::HeartbeatHandler(const boost::system::error_code& ec) {
    if (ec)
        return;
    const uint64_t silentSeconds = (platform::monotonicMs() - last_heartbeat_ms_) / 1000;
    if (silentSeconds <= uint64_t(heartbeat_timeout_s_)) {
        SendHeartbeat();
        ArmHeartbeat();
        return;
    }
    QV_LOG(warn, "{} seconds don't received heartbeat", heartbeat_timeout_s_);
    reconnect_ = false;
    OnDisconnect(Current());
}

// ---- received packets (io thread) ----

void QVMonitorClient::OnReceivePacket(std::shared_ptr<Session> session, std::shared_ptr<RecvPacket>& packet) {
    if (!session || !packet || session != Current())
        return;
    HandlePacket(*packet);
}

void QVMonitorClient::HandlePacket(const RecvPacket& packet) {
    auto incoming = protocol::parseIncoming(packet.data.get(), packet.length);
    if (!incoming) {
        QV_LOG(warn, "packet of {} bytes refused: shorter than its header or its body, socket:{}", packet.length,
               packet.socket);
        return;
    }
    if (incoming->type == protocol::kTypeReturnStatus)
        HandleReturnStatus(*incoming);
    else if (incoming->type == protocol::kTypeMessage)
        HandleMessage(*incoming);
}

void QVMonitorClient::HandleReturnStatus(const protocol::Incoming& reply) {
    int32_t code;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pending_.find(reply.sequence);
        if (it == pending_.end()) {
            QV_LOG(warn, "command don't found, sequence:{:d}", reply.sequence);
            return;
        }
        code = it->second;
        pending_.erase(it);
    }
    switch (code) {
    case VQVCP_CMD_LOGIN: HandleLoginReturnStatus(reply.status); break;
    case VQVCP_CMD_HEARTBEAT:
        // The heartbeat reply's status carries the service's heartbeat time-out.
        if (reply.status > 0)
            heartbeat_timeout_s_ = reply.status;
        last_heartbeat_ms_ = platform::monotonicMs();
        QV_LOG(debug, "receive heartbeat response from qvm, sequence:{}, heartbeat timeout:{}", reply.sequence,
               heartbeat_timeout_s_);
        break;
    case VQVCP_CMD_REPORT_STATE: break;
    default:
        NotifyResult(code, reply.status);
        QV_LOG(info, "receive action:{:s} status:{:d}", protocol::commandName(code), reply.status);
        if (code == VQVCP_CMD_STOP_GAME)
            HandleStopPlayGameReturnStatus(reply.status);
        break;
    }
}

void QVMonitorClient::HandleLoginReturnStatus(int32_t status) {
    if (status != 0) {
        QV_LOG(err, "login failed, status:{}", status);
        NotifyResult(VQVCP_CMD_LOGIN, status);
        AbandonAttempt();
        return;
    }
    logged_in_ = true;
    connecting_ = false;
    CloseRound();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!command_queue_.empty()) {
            if (current_session_) {
                QV_LOG(info, "send a queued command");
                current_session_->Send(command_queue_.front());
            }
            command_queue_.pop_front();
        }
    }
    // The silence is measured from this login, not from the client's creation.
    last_heartbeat_ms_ = platform::monotonicMs();
    SendHeartbeat();
    ArmHeartbeat();
    QV_LOG(info, "login successful");
}

void QVMonitorClient::HandleStopPlayGameReturnStatus(int32_t status) {
    if (status != 0) {
        QV_LOG(err, "stop game failed");
        return;
    }
    QV_LOG(info, "stop game successful, will close the connection");
    reconnect_ = false;
    // The aborted read of this session then reports the loss through OnDisconnect.
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_session_)
        current_session_->Close();
}

void QVMonitorClient::HandleMessage(const protocol::Incoming& message) {
    if (!host_callbacks_)
        return;
    NotifyMessage(message.code);
    QV_LOG(info, "receive message, type:{:s}", protocol::messageName(message.code));
}

void QVMonitorClient::OnClose(std::shared_ptr<Session> session) {
    if (!session || session != Current())
        return;
    QV_LOG(info, "qvm actively close connection");
    reconnect_ = false;
    OnDisconnect(session);
}

void QVMonitorClient::OnDisconnect(std::shared_ptr<Session> session) {
    // Closing a session aborts its pending read and write; once the session was given
    // up those late reports concern nothing any more.
    if (!session || session != Current())
        return;
    const bool wasLoggedIn = logged_in_.exchange(false);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_session_->Close();
        current_session_.reset();
    }
    heartbeat_timer_.cancel();
    if (reconnect_ && !exiting_) {
        QV_LOG(warn, "receive network disconnection message, will try reconnect");
        if (wasLoggedIn) {
            // The host is not told: to a host, a lost connection means the client has
            // given up and is idle, which it has not. The new attempt waits the pause:
            // a service that drops each login must not get a login storm.
            connecting_ = true;
            RetryAfterPause();
        } else {
            AbandonAttempt(); // lost before the login: the next attempt after the pause
        }
        return;
    }
    connecting_ = false;
    CloseRound();
    retry_timer_.cancel();
    NotifyMessage(VQVCP_MSG_NETWORK_DISCONNECTION);
    QV_LOG(err, "receive network disconnection message, don't need reconnect");
}

// An ended client tells the host nothing more.
void QVMonitorClient::NotifyMessage(int code) {
    if (exiting_)
        return;
    if (host_callbacks_ && host_callbacks_->message_handler)
        host_callbacks_->message_handler(host_callbacks_->host_context, code);
}

void QVMonitorClient::NotifyResult(int code, int status) {
    if (exiting_)
        return;
    if (host_callbacks_ && host_callbacks_->result_handler)
        host_callbacks_->result_handler(host_callbacks_->host_context, code, status);
}

} // namespace qvclient
