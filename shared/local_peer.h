#pragma once
#include <sys/types.h>

#include <optional>

namespace nimbo {

// The user id of the process at the other end of a connected local socket, read
// from the kernel (SO_PEERCRED); empty when the descriptor is no such socket.
std::optional<uid_t> localPeerUid(int socketDescriptor);

// True when the peer runs as the same user as this process.
bool localPeerIsSameUser(int socketDescriptor);

} // namespace nimbo
