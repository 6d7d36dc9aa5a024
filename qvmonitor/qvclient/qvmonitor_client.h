#pragma once
// The client of one monitor service (address and port) on behalf of one user. It
// connects on demand, logs in, keeps a heartbeat, sends the host's commands (queued
// until the login succeeded), matches replies to commands by sequence number and
// reports results and notifications through the host's callbacks record.
//
// Command methods run on host threads and only post to the io thread; every socket,
// timer and host callback runs on the io thread.
#include "session/session.h"
#include "qvclient/protocol.h"
#include "qvclient/settings.h"
#include "qvclient_windows.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qvclient {

class QVMonitorClient : public std::enable_shared_from_this<QVMonitorClient> {
public:
    QVMonitorClient(boost::asio::io_context& io, const std::string& ip, uint16_t port, const std::string& userid,
                    std::shared_ptr<QVClientCallbacks> callbacks, ClientSettings settings = settingsFromEnvironment());
    ~QVMonitorClient();
    QVMonitorClient(const QVMonitorClient&) = delete;
    QVMonitorClient& operator=(const QVMonitorClient&) = delete;

    // 0 when the command was sent or queued, -1 when it was refused.
    int StartPlayGame(const std::string& game_path, const std::string& extra);
    int StopPlayGame(const std::string& game_path);
    int MatchPin(const std::string& pin);
    int ReportState(int32_t state);
    int Reset();
    int CleanDesktop();
    // Closes the connection and stops the timers; the object is dropped afterwards.
    void Exit();

    const std::string& ip() const { return ip_; }
    uint16_t port() const { return port_; }

private:
    // The fuzz target of the client's reading hands it packets as a session would,
    // with commands outstanding, and no socket in between.
    friend struct ClientReadingProbe;

    int SendCommand(const protocol::Command& command);
    bool AddressUsable();
    bool TryConnectIfNeeded(); // mutex held; true: the caller must queue
    std::shared_ptr<Session> Current();
    template <typename F>
    auto Weak(F&& f);

    void Connect();
    void ConnectHandler(std::shared_ptr<Session> session, const boost::system::error_code& ec);
    void CheckConnectionTimeoutHandler(uint64_t round, const boost::system::error_code& ec);
    void CloseRound();
    void RetryHandler(const boost::system::error_code& ec);
    void AbandonAttempt();
    void RetryAfterPause();
    void DoLogin();
    void SendHeartbeat();
    void ArmHeartbeat();
    void HeartbeatHandler(const boost::system::error_code& ec);
    void OnReceivePacket(std::shared_ptr<Session> session, std::shared_ptr<RecvPacket>& packet);
    void HandlePacket(const RecvPacket& packet);
    void HandleReturnStatus(const protocol::Incoming& reply);
    void HandleLoginReturnStatus(int32_t status);
    void HandleStopPlayGameReturnStatus(int32_t status);
    void HandleMessage(const protocol::Incoming& message);
    void OnClose(std::shared_ptr<Session> session);
    void OnDisconnect(std::shared_ptr<Session> session);
    void DoExit();
    void NotifyMessage(int code);
    void NotifyResult(int code, int status);
    protocol::Credentials credentials() const;

    std::shared_ptr<QVClientCallbacks> host_callbacks_;
    boost::asio::io_context& io_context_;
    const std::string ip_;
    std::optional<boost::asio::ip::address> address_;
    const uint16_t port_;
    boost::asio::steady_timer heartbeat_timer_;
    boost::asio::steady_timer connect_timer_;
    boost::asio::steady_timer retry_timer_;
    const std::string userid_;
    std::string game_path_;              // host thread only
    std::map<int32_t, int32_t> pending_; // sequence -> command code
    std::mutex mutex_;                   // pending_, command_queue_, current_session_
    std::atomic<bool> logged_in_{false};
    std::atomic<bool> connecting_{false};
    std::shared_ptr<Session> current_session_;
    std::atomic<bool> reconnect_{true};
    std::atomic<bool> exiting_{false};
    int32_t heartbeat_timeout_s_ = 300; // io thread only
    // A round: the attempts from the first connect until a login, the connect
    // time-out or the client giving up. Io thread only.
    bool round_open_ = false;
    uint64_t round_ = 0;
    std::deque<std::shared_ptr<SendPacket>> command_queue_;
    uint64_t last_heartbeat_ms_ = 0; // io thread only, monotonic
    const ClientSettings settings_;
};

} // namespace qvclient
