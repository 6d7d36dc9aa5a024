#pragma once
// Network facts the porting layer gathers for the rest of the player.
#include <cstdint>

namespace vesp {

// Set by every successful connect; the queue-service thread refreshes the
// current adapter while it is set and clears it once the adapter is found.
bool adapterRefreshPending();
void clearAdapterRefresh();

// The SRT socket that last delivered more than 900 bytes in one read (the
// stream), 0 until then; the delay report reads its statistics.
int32_t streamSrtHandle();

// Successful datagram sends on SRT sockets.
uint32_t srtSendCount();

// Used by the socket functions.
void noteConnect();
void noteStreamSrtHandle(int32_t handle);
uint32_t countSrtSend();

} // namespace vesp
