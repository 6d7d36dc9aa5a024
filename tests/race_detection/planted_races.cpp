#include "planted_races.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Each side waits for the other's step with a relaxed load: it orders the steps in
// time without making them ordered for the sanitizer.
void waitFor(const std::atomic<bool>& flag) {
    while (!flag.load(std::memory_order_relaxed))
        std::this_thread::yield();
}

char g_buffer[4096];
// The size comes from a volatile so that the compiler keeps the library call.
volatile std::size_t g_copySize = sizeof g_buffer;

int plantMemcpyRace() {
    std::atomic<bool> copied{false};
    std::thread writer([&] {
        char source[sizeof g_buffer];
        std::memset(source, 'w', sizeof source);
        std::memcpy(g_buffer, source, g_copySize);
        copied.store(true, std::memory_order_relaxed);
    });
    waitFor(copied);
    char target[sizeof g_buffer];
    std::memcpy(target, g_buffer, g_copySize);
    writer.join();
    return target[0] == 'w' ? 0 : 1;
}

struct Reading {
    int value = 7;
};

int plantDeleteRace() {
    auto* reading = new Reading;
    std::atomic<bool> read{false};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        seen.store(reading->value, std::memory_order_relaxed);
        read.store(true, std::memory_order_relaxed);
    });
    waitFor(read);
    delete reading;
    reader.join();
    return seen.load() == 7 ? 0 : 1;
}

int plantLockOrderInversion() {
    std::mutex first, second;
    std::thread forward([&] {
        std::lock_guard a(first);
        std::lock_guard b(second);
    });
    forward.join();
    std::thread backward([&] {
        std::lock_guard b(second);
        std::lock_guard a(first);
    });
    backward.join();
    return 0;
}

} // namespace

extern "C" int nimboPlantRace(const char* kind) {
    const std::string k = kind ? kind : "";
    if (k == "memcpy")
        return plantMemcpyRace();
    if (k == "delete")
        return plantDeleteRace();
    if (k == "lock-order")
        return plantLockOrderInversion();
    return 2;
}
