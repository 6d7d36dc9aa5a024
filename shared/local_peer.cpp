/*
 * Gets the user id of the process at the other end of a local socket from the kernel's SO_PEERCRED
 * credentials and compares it with this process's real user id. Any failure gives no uid and so no
 * match.
 */
#include "local_peer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace nimbo {

std::optional<uid_t> localPeerUid(int socketDescriptor) {
    if (socketDescriptor < 0)
        return std::nullopt;
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return std::nullopt;
    return cred.uid;
}

bool localPeerIsSameUser(int socketDescriptor) {
    const auto uid = localPeerUid(socketDescriptor);
    return uid && *uid == getuid();
}

} // namespace nimbo
