#pragma once
#include <cstdint>

namespace platform {

// Milliseconds of a monotonic clock (not wall time), from an arbitrary origin.
uint64_t monotonicMs();

// The same clock cut to 32 bits, the width of the tick that the protocol code
// stores and compares. It wraps after about 49.7 days.
uint32_t tick32();

// Wrap-safe tick arithmetic: valid while the two ticks lie less than 2^31 ms apart.
inline uint32_t ticksSince(uint32_t now, uint32_t then) { return now - then; }
inline bool tickReached(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

} // namespace platform
