#pragma once
// Client of a game host's monitor service.
//
// The exports take standard-library types (std::string, std::shared_ptr), so a host
// must be built with the same compiler and standard library as this library. Linux
// shared libraries have no export ordinals: the ten functions are found by name only.
//
// Call order: qvclient_init once, any number of commands from one thread at a time,
// qvclient_cleanup; qvclient_init may follow again. Call qvclient_init before the
// first command: a client made before it has no callbacks record and never gets one.
//
// Clients. The first command for an address and port makes the client, which
// connects, logs in as that command's userid (later userids are not compared), keeps
// a heartbeat and sends the commands; commands given before the login wait for it.
// A command for another address or port ends that client (its connection closed,
// its waiting commands dropped without a result) and makes a new one. No export waits
// for the network.
//
// Threads. Results and notifications come back through the callbacks record, on the
// library's io thread, one at a time; a callback must return quickly. From inside one
// the host may give commands and call qvclient_cleanup (as long as no other thread
// calls an export meanwhile), but not qvclient_init. Once qvclient_cleanup has
// returned no callback runs any more. A callback that throws ends the io thread:
// nothing more runs until qvclient_cleanup and a new qvclient_init, which serve
// commands again as after any clean-up.
//
// Settings come from environment variables, read when a client is made (the first
// command for an address and port):
//   QVCLIENT_LOGIN_USER, QVCLIENT_LOGIN_PASSWORD  the protocol's credentials
//   QVCLIENT_HEARTBEAT_INTERVAL_MS                heartbeat period, default 5000
//   QVCLIENT_CONNECT_TIMEOUT_MS                   one round of attempts, from its first
//                                                 connect to the login, default 60000
//   QVCLIENT_RECONNECT_DELAY_MS                   pause between attempts, default 5000
//
// Rounds. The client connects in rounds: one begins when a command finds it idle, or
// when it sets out to mend a logged-in connection that broke. An attempt that fails
// (a refused connect, a refused login, a login answered with a reset or with bytes
// that are no packet) is tried again after the reconnect delay; one that hangs is
// waited for. The connect time-out counts from the round's first attempt, whatever
// the attempts after it do, so a round ends in a login or in
// VQVCP_MSG_CONNECT_TIMEOUT. A service that closes the connection in order before the
// login ends the round at once with VQVCP_MSG_NETWORK_DISCONNECTION.
//
// A stalled service. Once logged in, the client measures the service by its heartbeat
// replies alone: when none has come for the heartbeat time-out (300 s, or what the
// service's replies set), the client gives the service up, whether it fell silent
// between two packets or in the middle of one: VQVCP_MSG_NETWORK_DISCONNECTION, and
// the client is idle (it does not reconnect by itself). Before the login a stall is
// waited for like a hanging attempt, until the connect time-out.
#include <memory>
#include <string>

#define QVCLIENT_API __attribute__((visibility("default")))

// Codes passed to message_handler. The service's own notifications (ready to render,
// stream ended, PIN matched) come as it sends them, other codes it sends included.
//   VQVCP_MSG_CONNECT_TIMEOUT: a round of attempts reached no login within the connect
//     time-out, counted from its first attempt; told once per round. The client is
//     idle again, waiting commands stay, the next command starts a new round.
//   VQVCP_MSG_NETWORK_DISCONNECTION: the connection was lost or closed (by the service,
//     after its heartbeat replies stayed away too long, or after a successful stop game).
//     After a start game, a logged-in connection that broke otherwise is made again by
//     the client itself after the reconnect delay.
enum QVClientMessageCode : int {
    VQVCP_MSG_READY_RENDER = 0,
    VQVCP_MSG_END_STREAM = 1,
    VQVCP_MSG_CONNECT_TIMEOUT = 2,
    VQVCP_MSG_NETWORK_DISCONNECTION = 3,
    VQVCP_MSG_FINISH_MATCH_PIN = 4,
};

// Command codes passed to result_handler with the status of the service's reply (0 is
// success). Every command the host gives gets one result when its reply comes (report
// state excepted); a login only when it was refused, after which the client tries
// again after the reconnect delay while commands wait or a game was started. Heartbeats
// get none. A command whose connection is lost before its reply gets no result.
enum QVClientCommandCode : int {
    VQVCP_CMD_LOGIN = 0,
    VQVCP_CMD_LOGOUT = 1,
    VQVCP_CMD_START_GAME = 2,
    VQVCP_CMD_STOP_GAME = 3,
    VQVCP_CMD_MATCH_PIN = 4,
    VQVCP_CMD_HEARTBEAT = 5,
    VQVCP_CMD_REPORT_STATE = 6,
    VQVCP_CMD_RESET = 7,
    VQVCP_CMD_CLEAN_DESKTOP = 8,
};

// Three pointer-sized words, in this order. Either function may be null; host_context
// is passed back unchanged. The library keeps its own reference to the record from
// qvclient_init to qvclient_cleanup (or the next qvclient_init).
struct QVClientCallbacks {
    void* host_context;
    void (*message_handler)(void* host_context, int message_code);
    void (*result_handler)(void* host_context, int command_code, int status);
};

extern "C" {

// The commands: ip is the service's address as an IPv4 or IPv6 literal (no name is
// looked up), port its TCP port, userid the user the client logs in as. Each returns
// 0 when the command was handed to the client (sent, or queued until login), -1 when
// it was refused (an ip that is no literal, and the cases named below); the outcome
// arrives later through result_handler. Texts longer than their field are cut: a
// game path at 128 bytes, extra at 64, a PIN at 16, userid at 128.
QVCLIENT_API int qvclient_clean_desktop(const std::string& ip, int port, const std::string& userid);
// Ends the client and the io thread (waiting for it, unless called from a callback)
// and lets the callbacks record go. 0 when a callbacks record was held, else -1.
QVCLIENT_API int qvclient_cleanup();
// Keeps the callbacks record and starts the io thread. The first call also starts the
// log, log_dir + "/qvclient.log" (5 MiB per file, 5 older files kept), whose lines
// carry mac; later calls keep that log. ip is only logged. Returns 0.
QVCLIENT_API int qvclient_init(std::shared_ptr<QVClientCallbacks> callbacks, const std::string& mac,
                               const std::string& ip, const std::string& log_dir);
QVCLIENT_API int qvclient_match_pin(const std::string& ip, int port, const std::string& pin, const std::string& userid);
// Tells the service a state of the host's own; it gets no result.
QVCLIENT_API int qvclient_report_state(const std::string& ip, int port, int state, const std::string& userid);
QVCLIENT_API int qvclient_reset(const std::string& ip, int port, const std::string& userid);
// Starts the game at game_path on the game host, with extra passed to the service
// unchanged. From now until a stop game the client connects again by itself when its
// connection breaks. `unused` is never read; it stays for the callers that pass it.
QVCLIENT_API int qvclient_start_play_game(const std::string& ip, int port, const std::string& game_path,
                                          unsigned int unused, const std::string& userid, const std::string& extra);
// As above with the path "D:\toskarivellan\var\gamelist\<game_id>\<game_id>.bat";
// -1 when game_id is below 1.
QVCLIENT_API int qvclient_start_play_game_by_id(const std::string& ip, int port, int game_id, const std::string& userid,
                                                const std::string& extra);
// Stops the game this client started: the service is sent the path of the client's
// last start, and game_path only has to be non-empty (-1 when it is empty). A
// successful stop closes the connection; the client does not connect again by itself.
QVCLIENT_API int qvclient_stop_play_game(const std::string& ip, int port, const std::string& game_path,
                                         const std::string& userid);
// -1 when game_id is below 1; otherwise as qvclient_stop_play_game.
QVCLIENT_API int qvclient_stop_play_game_by_id(const std::string& ip, int port, int game_id, const std::string& userid);

} // extern "C"
