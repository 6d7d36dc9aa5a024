#pragma once
// The layer behind the exports: the one current client, the host's callbacks and the
// io thread, all kept in the library state.
#include "qvclient_windows.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qvclient {

class QVMonitorClient;

extern const char* const kVersionText;    // "v4.11Build06"
extern const char* const kGameListFolder; // folder of the game scripts on the game host

int qvclient_init_internal(std::shared_ptr<QVClientCallbacks> host_callbacks, const std::string& mac,
                           const std::string& ip, const std::string& log_dir);
int qvclient_cleanup_internal();
int qvclient_start_play_game_internal(const std::string& ip, int port, const std::string& game_path, uint32_t unused,
                                      const std::string& userid, const std::string& extra);
int qvclient_stop_play_game_internal(const std::string& ip, int port, const std::string& game_path,
                                     const std::string& userid);
int qvclient_match_pin_internal(const std::string& ip, int port, const std::string& pin, const std::string& userid);
int qvclient_report_state_internal(const std::string& ip, int port, int state, const std::string& userid);
int qvclient_reset_internal(const std::string& ip, int port, const std::string& userid);
int qvclient_clean_desktop_internal(const std::string& ip, int port, const std::string& userid);

std::shared_ptr<QVMonitorClient> get_qvclient(const std::string& ip, int port, const std::string& userid);
void io_thread();
void init_logger(const std::string& mac, const std::string& log_dir);

// Path of a game's start script on the game host: <folder><id>\<id>.bat
std::string gameScriptPath(int game_id);

} // namespace qvclient
