#include "qvclient/qvclient_internal.h"

#include "log/qv_log.h"
#include "qvclient/library_state.h"
#include "qvclient/qvmonitor_client.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <exception>

namespace qvclient {

const char* const kVersionText = "v4.11Build06";
// A folder on the game host (a Windows machine), sent to it as text.
const char* const kGameListFolder = "D:\\toskarivellan\\var\\gamelist\\";

namespace {

// Ends the io thread after everything posted so far has run, and waits for it:
// afterwards no second thread can ever serve the io context. Called from a host
// callback, on the io thread itself, it cannot wait: the loop ends when the callback
// returns, and the thread stays in its slot to be joined by the next qvclient_init or
// at unload, never left detached, since it still runs the library's code and touches
// the io context and the logger on its way out.
//
// The posted stop is meant for this thread alone. A thread that is leaving (a clean-up
// from a callback) or already gone (an exception ended it) never runs it, and it
// stays queued in the context: when the next qvclient_init restarts the context, its
// new thread must not take it for its own.
void stopIoThread(LibraryState& s) {
    if (s.ioThread.joinable()) {
        boost::asio::post(s.io, [&s, run = s.ioRun.load()] {
            if (s.ioRun == run)
                s.io.stop();
        });
        if (s.ioThread.get_id() != std::this_thread::get_id())
            s.ioThread.join();
    }
    s.io.stop();
}

} // namespace

void init_logger(const std::string& mac, const std::string& log_dir) {
    std::string path = log_dir;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += "qvclient.log";
    log::makeLogger("QVClient", path, mac, kVersionText);
    QV_LOG(info, "build time:[{} {}] version:{}", __DATE__, __TIME__, kVersionText);
}

void io_thread() {
    auto& io = libraryState().io;
    auto work = boost::asio::make_work_guard(io);
    try {
        while (!io.stopped())
            io.run_one();
    } catch (const std::exception& e) {
        QV_LOG(err, "run_one error, {}", e.what());
    }
    QV_LOG(info, "exit io_thread");
}

int qvclient_init_internal(std::shared_ptr<QVClientCallbacks> host_callbacks, const std::string& mac,
                           const std::string& ip, const std::string& log_dir) {
    LibraryState& s = libraryState();
    if (!s.loggerReady) {
        init_logger(mac, log_dir);
        s.loggerReady = true;
    }
    if (s.ioThread.joinable() && s.io.stopped() && s.ioThread.get_id() != std::this_thread::get_id()) {
        // The thread ended by an escaped exception, or is leaving after a clean-up
        // from a callback: it must be gone before the context runs again.
        s.ioThread.join();
    }
    if (s.io.stopped()) {
        QV_LOG(info, "io context is stopped, restart it.");
        s.io.restart();
    }
    s.callbacks = std::move(host_callbacks);
    if (!s.ioThread.joinable()) {
        ++s.ioRun;
        s.ioThread = std::thread(io_thread);
    }
    QV_LOG(info, "init successful, mac:{}, ip:{}, log dir:{}.", mac, ip, log_dir);
    return 0;
}

int qvclient_cleanup_internal() {
    LibraryState& s = libraryState();
    int result = -1;
    if (s.callbacks) {
        s.callbacks.reset();
        result = 0;
    }
    s.loggerReady = false;
    if (s.client) {
        QV_LOG(info, "release QVMonitorClient");
        s.client->Exit();
        s.client.reset();
    }
    stopIoThread(s);
    QV_LOG(info, "cleanup successful.");
    return result;
}

std::shared_ptr<QVMonitorClient> get_qvclient(const std::string& ip, int port, const std::string& userid) {
    LibraryState& s = libraryState();
    // The user is not compared: a client keeps the user it was made for.
    if (s.client && s.clientIp == ip && s.clientPort == port)
        return s.client;
    if (s.client) {
        QV_LOG(info, "new:[{}:{}] != old:[{}:{}], release old QVMonitorClient", ip, port, s.clientIp, s.clientPort);
        s.client->Exit();
        s.client.reset();
    }
    s.client = std::make_shared<QVMonitorClient>(s.io, ip, static_cast<uint16_t>(port), userid, s.callbacks);
    s.clientIp = ip;
    s.clientPort = port;
    QV_LOG(info, "create QVMonitorClient, ip:{}, port:{}, userid:{}", ip, port, userid);
    return s.client;
}

int qvclient_start_play_game_internal(const std::string& ip, int port, const std::string& game_path, uint32_t,
                                      const std::string& userid, const std::string& extra) {
    int r = get_qvclient(ip, port, userid)->StartPlayGame(game_path, extra);
    QV_LOG(info, "start play game, ip:{}, port:{}, userid:{}, game path:{}", ip, port, userid, game_path);
    return r;
}

int qvclient_stop_play_game_internal(const std::string& ip, int port, const std::string& game_path,
                                     const std::string& userid) {
    int r = get_qvclient(ip, port, userid)->StopPlayGame(game_path);
    QV_LOG(info, "stop play game, ip:{}, port:{}, userid:{}, game path:{}", ip, port, userid, game_path);
    return r;
}

int qvclient_match_pin_internal(const std::string& ip, int port, const std::string& pin, const std::string& userid) {
    int r = get_qvclient(ip, port, userid)->MatchPin(pin);
    QV_LOG(info, "match pin, pin:{}, ip:{}, port:{}, userid:{}", log::masked(pin), ip, port, userid);
    return r;
}

int qvclient_report_state_internal(const std::string& ip, int port, int state, const std::string& userid) {
    int r = get_qvclient(ip, port, userid)->ReportState(state);
    QV_LOG(debug, "report state, ip:{}, port:{}, userid:{}, state:{}", ip, port, userid, state);
    return r;
}

int qvclient_reset_internal(const std::string& ip, int port, const std::string& userid) {
    int r = get_qvclient(ip, port, userid)->Reset();
    QV_LOG(info, "reset, ip:{}, port:{}, userid:{}", ip, port, userid);
    return r;
}

int qvclient_clean_desktop_internal(const std::string& ip, int port, const std::string& userid) {
    int r = get_qvclient(ip, port, userid)->CleanDesktop();
    QV_LOG(info, "clean desktop, ip:{}, port:{}, userid:{}", ip, port, userid);
    return r;
}

std::string gameScriptPath(int game_id) {
    const std::string id = std::to_string(game_id);
    return std::string(kGameListFolder) + id + "\\" + id + ".bat";
}

} // namespace qvclient
