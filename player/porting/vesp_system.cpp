// Memory, clock, sleep, threads and semaphores for the streaming library.
#include "vesp.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Threads and semaphores are closed through one call, so they share a base.
struct HandleObject {
    virtual ~HandleObject() = default;
};

// The library waits for a thread's end on a semaphore the thread releases as its
// last step, then closes the handle; closing joins, so no thread outlives the
// object that started it. A thread that closes its own handle lets itself run on.
struct ThreadHandle final : HandleObject {
    std::thread thread;
    ~ThreadHandle() override {
        if (!thread.joinable())
            return;
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
};

// A binary semaphore (maximum count 1), as every caller of this layer uses.
class Semaphore final : public HandleObject {
public:
    explicit Semaphore(bool signalled) : count_(signalled ? 1 : 0) {}

    void release() {
        {
            std::lock_guard lock(mutex_);
            count_ = 1; // a release beyond the maximum count is lost
        }
        ready_.notify_one();
    }

    // true when a count was taken before the time-out ran out
    bool wait(uint32_t timeoutMs) {
        std::unique_lock lock(mutex_);
        auto available = [this] { return count_ > 0; };
        if (timeoutMs == VESP_WAIT_FOREVER) {
            ready_.wait(lock, available);
        } else if (!ready_.wait_for(lock, std::chrono::milliseconds(timeoutMs), available)) {
            return false;
        }
        count_ = 0;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    int count_;
};

} // namespace

extern "C" {

void* Vesp_Malloc(uint32_t size) { return std::malloc(size); }

void Vesp_Free(void* block) { std::free(block); }

int64_t Vesp_GetTime(void) {
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point origin = Clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - origin).count();
}

void Vesp_Sleep(uint32_t microseconds) {
    // Whole milliseconds only: the library's waits are counted in them.
    const uint32_t ms = microseconds / 1000;
    if (ms == 0)
        return; // less than a millisecond returns at once
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int Vesp_CreateThread(VespHandle* thread, const char* /*name*/, int /*priority*/, VespThreadEntry entry, void* argument,
                      uint32_t /*stackSize*/) {
    // Name, priority and stack size are not applied: every thread gets the defaults.
    VespHandle handle = nullptr;
    if (entry) {
        auto* owner = new ThreadHandle;
        try {
            owner->thread = std::thread(entry, argument);
            handle = owner;
        } catch (...) {
            delete owner;
        }
    }
    if (thread)
        *thread = handle;
    return 0; // the caller learns of a failure only from the null handle
}

int Vesp_CloseHandle(VespHandle handle) {
    delete static_cast<HandleObject*>(handle);
    return 0;
}

int Vesp_CreateSemaphore(VespHandle* semaphore, uint32_t initialCount) {
    if (!semaphore)
        return 1;
    *semaphore = nullptr;
    if (initialCount > 1)
        return 1; // above the maximum count of 1
    *semaphore = static_cast<HandleObject*>(new Semaphore(initialCount == 1));
    return 0;
}

int Vesp_ReleaseSemaphore(VespHandle semaphore) {
    if (auto* s = dynamic_cast<Semaphore*>(static_cast<HandleObject*>(semaphore)))
        s->release();
    return 0;
}

int Vesp_WaitSemaphore(VespHandle semaphore, uint32_t timeoutMs) {
    if (!semaphore)
        return 1;
    auto* s = dynamic_cast<Semaphore*>(static_cast<HandleObject*>(semaphore));
    if (!s)
        return VESP_TIMEOUT; // not a semaphore: a failed wait
    return s->wait(timeoutMs) ? 0 : VESP_TIMEOUT;
}

} // extern "C"
