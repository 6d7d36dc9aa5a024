// Test-only porting layer: the memory, time, print, thread and semaphore calls of the
// library on top of the standard library, with a few controls for the tests.
#pragma once

#include <string>
#include <vector>

namespace standin {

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

}  // namespace standin
