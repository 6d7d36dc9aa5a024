// Watches the library's calls into the real porting layer: print lines through the
// player-log sink, and notifications, socket waits and options, and allocations
// through link-time wrappers (-Wl,--wrap) that record and then call the real function.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace probe {

// Lines printed through Vesp_Print since the last clear (when capture is on).
std::vector<std::string> printed();
void clearPrinted();
void setCapture(bool on);

// Texts handed to Vesp_Notify since the last clear.
std::vector<std::string> notified();
void clearNotified();

// Time-outs given to Vesp_SocketSelect, and (level, option, value) of every
// Vesp_SocketSetOpt, since the last clear.
std::vector<uint32_t> selectTimeouts();
std::vector<std::vector<int>> socketOptions();
void clearSocketCalls();

// Vesp_Malloc fails from the (n+1)-th call on; -1 lets every call succeed.
void failMallocAfter(int n);

// Calls of Vesp_AvPlayStop since the program began.
int playerStops();

} // namespace probe
