// The ten exports: each forwards to the internal layer. Linux shared libraries have
// no export ordinals; the version script publishes exactly these names.
#include "qvclient_windows.h"

#include "log/qv_log.h"
#include "qvclient/qvclient_internal.h"

using namespace qvclient;

extern "C" {

// The internal layer sets the logger up once, joins an io thread that has ended, restarts a
// stopped context and replaces the host's callbacks; it always returns 0.
int qvclient_init(std::shared_ptr<QVClientCallbacks> callbacks, const std::string& mac, const std::string& ip,
                  const std::string& log_dir) {
    return qvclient_init_internal(std::move(callbacks), mac, ip, log_dir);
}

// Returns -1 when no callbacks were set, but still releases the client and stops the io thread.
int qvclient_cleanup() { return qvclient_cleanup_internal(); }

int qvclient_start_play_game(const std::string& ip, int port, const std::string& game_path, unsigned int unused,
                             const std::string& userid, const std::string& extra) {
    // The internal layer takes this value as an unnamed parameter and ignores it.
    return qvclient_start_play_game_internal(ip, port, game_path, unused, userid, extra);
}

int qvclient_start_play_game_by_id(const std::string& ip, int port, int game_id, const std::string& userid,
                                   const std::string& extra) {
    // Ids below 1 return -1 before any client is made or connection tried.
    if (game_id < 1) {
        QV_LOG(err, "start play game by id failed.gameid :{} is not positive.", game_id);
        return -1;
    }
    // For id 7 this gives the game-list folder followed by 7\7.bat.
    const std::string path = gameScriptPath(game_id);
    QV_LOG(info, "start play game by id.path is: {}", path);
    return qvclient_start_play_game_internal(ip, port, path, 0, userid, extra);
}

int qvclient_stop_play_game(const std::string& ip, int port, const std::string& game_path, const std::string& userid) {
    // The client sends the path remembered from its last start; this one is only checked for being
    // non-empty.
    return qvclient_stop_play_game_internal(ip, port, game_path, userid);
}

int qvclient_stop_play_game_by_id(const std::string& ip, int port, int game_id, const std::string& userid) {
    if (game_id < 1) {
        QV_LOG(err, "stop play game by id failed.gameid :{} is not positive.", game_id);
        return -1;
    }
    // The same path a start by id builds, so both name the same script.
    const std::string path = gameScriptPath(game_id);
    QV_LOG(info, "stop play game by id.path is: {}", path);
    return qvclient_stop_play_game_internal(ip, port, path, userid);
}

int qvclient_match_pin(const std::string& ip, int port, const std::string& pin, const std::string& userid) {
    // Like every command, this reuses the client for the same ip and port, or closes the old one
    // and makes a new client.
    return qvclient_match_pin_internal(ip, port, pin, userid);
}

int qvclient_report_state(const std::string& ip, int port, int state, const std::string& userid) {
    return qvclient_report_state_internal(ip, port, state, userid);
}

int qvclient_reset(const std::string& ip, int port, const std::string& userid) {
    return qvclient_reset_internal(ip, port, userid);
}

int qvclient_clean_desktop(const std::string& ip, int port, const std::string& userid) {
    return qvclient_clean_desktop_internal(ip, port, userid);
}

} // extern "C"
