/*
 * Reads CLOCK_MONOTONIC as whole milliseconds; tick32 keeps only the low 32 bits of that count.
 */
#include "platform/clock.h"

#include <ctime>

namespace platform {

uint64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t tick32() { return static_cast<uint32_t>(monotonicMs()); }

} // namespace platform
