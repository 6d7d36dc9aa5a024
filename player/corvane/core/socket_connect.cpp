/*
 * Opens the library's TCP connections with a connect bounded by a time-out. SocketOpen retries up
 * to CLOUD_SOCKET_OPEN_TRIES times and splits the time-out evenly between the tries, while
 * SocketReConnect makes one try with all of it. Both follow the same steps: close whatever *socket
 * held, open a socket, start the connect, wait for writability plus a reachability check, then
 * make the socket blocking with no delay. A UDP request to SocketOpen only opens the socket. Once
 * socket and address are given, every failure path leaves *socket null.
 */
#include "corvane/core/socket_connect.h"

#include "corvane/core/cloud_log.h"

namespace {

// The porting layer's option numbers for the two switches made after a connect.
constexpr int32_t kLevelSocketMode = 2, kOptionNonBlocking = 5;
constexpr int32_t kLevelTcp = 1, kOptionNoDelay = 4;

// Closes only a socket that is there, and clears the pointer either way, so a retry or a later
// call never closes the same socket twice.
void closeSocket(VespSocket** socket) {
    if (*socket)
        Vesp_SocketClose(*socket);
    *socket = nullptr;
}

// Writability alone also follows a refused connect, so the socket's pending error is
// asked too before the connect counts as made.
bool waitConnected(VespSocket* socket, uint32_t timeoutMs) {
    VespSocket* writable[1] = {socket};
    // Succeeds only when the select returns 0, still lists this socket as writable, and the socket
    // then reports itself reachable. A time-out or any other select result counts as a failed
    // connect.
    return Vesp_SocketSelect(nullptr, 0, writable, 1, nullptr, 0, timeoutMs) == 0 && writable[0] == socket &&
           Vesp_isSckReachable(socket) == 1;
}

void makeBlockingNoDelay(VespSocket* socket) {
    uint32_t off = 0, on = 1;
    Vesp_SocketSetOpt(socket, kLevelSocketMode, kOptionNonBlocking, &off, sizeof off);
    Vesp_SocketSetOpt(socket, kLevelTcp, kOptionNoDelay, &on, sizeof on);
}

} // namespace

int SocketOpen(CloudInstance* instance, VespSocket** socket, const VespAddress* address, uint32_t kind,
               uint32_t timeoutMs, uint32_t blocking) {
    if (!socket || !address) {
        Cloud_AssertLine("SocketOpen", __LINE__);
        return 1;
    }
    for (uint32_t i = 0; i < CLOUD_SOCKET_OPEN_TRIES; ++i) {
        closeSocket(socket);
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! SocketOpen i=%d,uTimeout =%d\n", "SocketOpen",
                  static_cast<int>(i), static_cast<int>(timeoutMs));
        // UDP takes one pass only: its open result is returned at once, with no connect and no
        // retry.
        if (kind == VESP_UDP) {
            if (Vesp_SocketOpen(socket, VESP_UDP, blocking) == 0)
                return 0;
            *socket = nullptr;
            return 1;
        }
        if (Vesp_SocketOpen(socket, VESP_TCP, blocking) != 0) {
            *socket = nullptr;
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! socket open err!\n", "SocketOpen");
            return 1;
        }
        // A connect that failed outright leaves nothing to wait for: this try has failed.
        bool started = Vesp_SocketConnect(*socket, address) == 0;
        if (!started)
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! socket connect err!\n", "SocketOpen");
        // A connect that did not start and a wait that failed both fall through to the next try.
        // With 9000 ms each of the three waits gets 3000 ms; below 3 ms each wait gets 0 ms.
        if (started && waitConnected(*socket, timeoutMs / CLOUD_SOCKET_OPEN_TRIES)) {
            makeBlockingNoDelay(*socket);
            return 0;
        }
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! socket connect error!\n", "SocketOpen");
    }
    // The socket from the last failed try is closed here, so failure leaves *socket null.
    closeSocket(socket);
    return 1;
}

int SocketReConnect(CloudInstance* instance, VespSocket** socket, const VespAddress* address, uint32_t timeoutMs) {
    if (!socket || !address) {
        Cloud_AssertLine("SocketReConnect", __LINE__);
        return 1;
    }
    closeSocket(socket);
    // Always opened with blocking 0, whatever SocketOpen callers would pass, and the single wait
    // gets the full time-out.
    if (Vesp_SocketOpen(socket, VESP_TCP, 0) != 0) {
        *socket = nullptr;
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! socket open err!\n", "SocketReConnect");
        return 1;
    }
    if (Vesp_SocketConnect(*socket, address) != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! socket connect err!\n", "SocketReConnect");
        closeSocket(socket);
        return 1;
    }
    if (!waitConnected(*socket, timeoutMs)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! socket connect Select error!\n", "SocketReConnect");
        closeSocket(socket);
        return 1;
    }
    makeBlockingNoDelay(*socket);
    return 0;
}
