/*
 * Turns the player library's numeric reports into log text. endCodeName parses an end code written
 * as text and names the codes it knows; playStatusName and queueCodeName name a play status and a
 * queue code. Unknown codes give null from endCodeName but "unknown" from the other two, so only
 * for end codes can the caller tell that no name exists.
 */
#include "host_names.h"

#include <cstdlib>
#include <cstring>

#include "NimboPlayerSDK.h"

const char* endCodeName(const char* text) {
    // Only the library's own form: "0x" and eight hexadecimal digits.
    if (!text || std::strlen(text) != 10 || std::strncmp(text, "0x", 2) != 0)
        return nullptr;
    char* end = nullptr;
    // With the length fixed at ten, strtoul sees eight characters; a character that is not
    // hexadecimal, as in "0x0070162G", stops it before the end and the text is refused.
    const unsigned long code = std::strtoul(text + 2, &end, 16);
    if (*end != '\0')
        return nullptr;
    // Eight hexadecimal digits always fit in an unsigned long, so no code is cut short before the
    // switch.
    switch (code) {
    case NIMBO_END_NO_STREAM_DATA: return "no stream data";
    case NIMBO_END_NO_FIRST_PICTURE: return "no first picture";
    case NIMBO_END_DISNET_TIMEOUT: return "no data within the disconnect time-out";
    case NIMBO_END_EMPTY_APP_ID: return "no app id";
    case NIMBO_END_EMPTY_USER_ID: return "no user id";
    case NIMBO_END_EMPTY_ACCESS_SERVER: return "no access server";
    case NIMBO_END_BAD_TERM_TYPE: return "terminal type refused";
    case NIMBO_END_LOGGED_IN_ELSEWHERE: return "the account logged in elsewhere";
    case NIMBO_END_NO_SESSION_THREAD: return "no session thread";
    case NIMBO_END_LIBRARY_NOT_STARTED: return "the streaming library did not start";
    default: return nullptr;
    }
}

const char* playStatusName(int status) {
    switch (status) {
    case NIMBO_PLAY_EXIT_BACK: return "the cloud ended the session: exit back";
    case NIMBO_PLAY_MENU_BACK: return "the cloud ended the session: menu back";
    case NIMBO_PLAY_APP_STOPPED: return "the application was stopped";
    case NIMBO_PLAY_EXIT_BACK_FORCED: return "the cloud released the session by force: exit back";
    case NIMBO_PLAY_EXIT_BACK_RELEASED: return "the cloud released the session: exit back";
    case NIMBO_PLAY_LOGGED_IN_ELSEWHERE: return "the account logged in elsewhere";
    case NIMBO_PLAY_FIRST_PICTURE: return "first picture shown";
    default: return "unknown";
    }
}

const char* queueCodeName(int code) {
    switch (code) {
    case NIMBO_QUEUE_CONFIG_LOADED: return "SDK configuration loaded";
    case NIMBO_QUEUE_APPLY_FAILED: return "apply failed";
    case NIMBO_QUEUE_APPLY_OK: return "applied";
    case NIMBO_QUEUE_QUERY_FAILED: return "query failed";
    case NIMBO_QUEUE_QUERY_OK: return "queried";
    case NIMBO_QUEUE_CANCEL_FAILED: return "cancel failed";
    case NIMBO_QUEUE_CANCEL_OK: return "cancelled";
    default: return "unknown";
    }
}
