#include "planted_races.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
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

// The block a reader still points to is deleted, and the next allocation of its size
// takes it over (the allocator hands a block just freed to the thread's next request
// of that size, as in any busy program); then the stale read comes. Its report names
// that allocation as the other access.
enum class Reuse { Array, Malloc, Object };

int plantDeleteReuseRace(Reuse reuse) {
    auto* reading = new Reading;
    const void* const block = reading;
    std::atomic<bool> reused{false};
    std::atomic<bool> read{false};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        waitFor(reused);
        seen.store(reading->value, std::memory_order_relaxed);
        read.store(true, std::memory_order_relaxed);
    });
    delete reading;
    void* owner = nullptr;
    switch (reuse) {
    case Reuse::Array:
        owner = new char[sizeof(Reading)];
        break;
    case Reuse::Malloc:
        owner = std::malloc(sizeof(Reading));
        break;
    case Reuse::Object:
        owner = new Reading;
        break;
    }
    reused.store(true, std::memory_order_relaxed);
    waitFor(read);
    reader.join();
    const bool sameBlock = owner == block;
    switch (reuse) {
    case Reuse::Array:
        delete[] static_cast<char*>(owner);
        break;
    case Reuse::Malloc:
        std::free(owner);
        break;
    case Reuse::Object:
        delete static_cast<Reading*>(owner);
        break;
    }
    // Without the reuse this would be a plain delete against a read.
    if (!sameBlock)
        return 5;
    std::fputs("planted: the freed block was taken over\n", stderr);
    return 0;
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
    if (k == "delete-reuse-array")
        return plantDeleteReuseRace(Reuse::Array);
    if (k == "delete-reuse-malloc")
        return plantDeleteReuseRace(Reuse::Malloc);
    if (k == "delete-reuse-object")
        return plantDeleteReuseRace(Reuse::Object);
    if (k == "lock-order")
        return plantLockOrderInversion();
    return 2;
}
