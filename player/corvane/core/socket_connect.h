// Opening the library's TCP connections: a non-blocking connect bounded by a time-out,
// then a blocking socket without Nagle's delay.
#pragma once

#include <cstdint>

#include "vesp.h"

struct CloudInstance;

constexpr uint32_t CLOUD_SOCKET_OPEN_TRIES = 3;

// Kind VESP_UDP only opens the socket. TCP tries up to three times, each waiting
// timeoutMs / 3 for the connect. 0 connected (*socket set), 1 failed (*socket null).
int SocketOpen(CloudInstance* instance, VespSocket** socket, const VespAddress* address, uint32_t kind,
               uint32_t timeoutMs, uint32_t blocking);
// One try with the whole time-out. 0 connected, 1 failed (*socket closed and cleared).
int SocketReConnect(CloudInstance* instance, VespSocket** socket, const VespAddress* address, uint32_t timeoutMs);
