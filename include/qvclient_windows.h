#pragma once
// Client of a game host's monitor service.
//
// The exports take standard-library types (std::string, std::shared_ptr), so a host
// must be built with the same compiler and standard library as this library. Linux
// shared libraries have no export ordinals: the ten functions are found by name only.
//
// Call order: qvclient_init once, any number of commands from one thread at a time,
// qvclient_cleanup; qvclient_init may follow again. Results and notifications come
// back through the callbacks record, on the library's io thread, one at a time.
//
// Settings come from environment variables, read when a client is made (the first
// command for an address and port):
//   QVCLIENT_LOGIN_USER, QVCLIENT_LOGIN_PASSWORD  the protocol's credentials
//   QVCLIENT_HEARTBEAT_INTERVAL_MS                heartbeat period, default 5000
//   QVCLIENT_CONNECT_TIMEOUT_MS                   connect plus login, default 60000
//   QVCLIENT_RECONNECT_DELAY_MS                   pause between attempts, default 5000
#include <memory>
#include <string>

#define QVCLIENT_API __attribute__((visibility("default")))

// Codes passed to message_handler.
enum QVClientMessageCode : int {
    VQVCP_MSG_READY_RENDER = 0,
    VQVCP_MSG_END_STREAM = 1,
    VQVCP_MSG_CONNECT_TIMEOUT = 2,
    VQVCP_MSG_NETWORK_DISCONNECTION = 3,
    VQVCP_MSG_FINISH_MATCH_PIN = 4,
};

// Command codes passed to result_handler.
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

// Three pointer-sized words, in this order. Either function may be null.
struct QVClientCallbacks {
    void* host_context;
    void (*message_handler)(void* host_context, int message_code);
    void (*result_handler)(void* host_context, int command_code, int status);
};

extern "C" {

// 0 when the command was handed to the client (sent, or queued until login), -1 when
// it was refused; the outcome arrives later through result_handler.
QVCLIENT_API int qvclient_clean_desktop(const std::string& ip, int port, const std::string& userid);
QVCLIENT_API int qvclient_cleanup();
QVCLIENT_API int qvclient_init(std::shared_ptr<QVClientCallbacks> callbacks, const std::string& mac,
                               const std::string& ip, const std::string& log_dir);
QVCLIENT_API int qvclient_match_pin(const std::string& ip, int port, const std::string& pin,
                                    const std::string& userid);
QVCLIENT_API int qvclient_report_state(const std::string& ip, int port, int state, const std::string& userid);
QVCLIENT_API int qvclient_reset(const std::string& ip, int port, const std::string& userid);
// `unused` is never read; it stays for the callers that pass it.
QVCLIENT_API int qvclient_start_play_game(const std::string& ip, int port, const std::string& game_path,
                                          unsigned int unused, const std::string& userid,
                                          const std::string& extra);
QVCLIENT_API int qvclient_start_play_game_by_id(const std::string& ip, int port, int game_id,
                                                const std::string& userid, const std::string& extra);
QVCLIENT_API int qvclient_stop_play_game(const std::string& ip, int port, const std::string& game_path,
                                         const std::string& userid);
QVCLIENT_API int qvclient_stop_play_game_by_id(const std::string& ip, int port, int game_id,
                                               const std::string& userid);

} // extern "C"
