// A host program that loads the monitor library the way a real one does: dlopen, the
// exports found by name, qvclient_init, one command against the service,
// qvclient_cleanup (from main, or from inside the result callback), dlclose, and a
// return from main. What runs after the unload (the process's exit) must not reach
// into the library's code.
//
//   qvmonitor_unload_host <library> <port> <log dir> <main|callback> <wait ms>
//
// Exit status: 0 all went well; 2 the library or an export could not be had; 3 no
// result came within the wait; 4 the library stayed loaded after dlclose; 5 the
// clean-up failed.
#include "qvclient_windows.h"

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using InitFn = int (*)(std::shared_ptr<QVClientCallbacks>, const std::string&, const std::string&, const std::string&);
using CleanupFn = int (*)();
using ResetFn = int (*)(const std::string&, int, const std::string&);

struct Host {
    CleanupFn cleanup = nullptr;
    bool cleanupInCallback = false;
    std::mutex lock;
    std::condition_variable changed;
    bool answered = false;
    int cleaned = -2;
};

void onResult(void* context, int, int) {
    auto* host = static_cast<Host*>(context);
    const int cleaned = host->cleanupInCallback ? host->cleanup() : 0;
    {
        std::lock_guard<std::mutex> g(host->lock);
        host->answered = true;
        host->cleaned = cleaned;
    }
    host->changed.notify_all();
    if (host->cleanupInCallback) {
        // The io thread stays inside its callback while main unloads the library: it
        // still has the library's loop to leave when it returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

template <typename F>
F exported(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (!symbol) {
        std::fprintf(stderr, "no export %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<F>(symbol);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <library> <port> <log dir> <main|callback> <wait ms>\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    const int port = std::atoi(argv[2]);
    Host host;
    host.cleanupInCallback = std::strcmp(argv[4], "callback") == 0;
    const auto wait = std::chrono::milliseconds(std::atol(argv[5]));

    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const auto init = exported<InitFn>(library, "qvclient_init");
    host.cleanup = exported<CleanupFn>(library, "qvclient_cleanup");
    const auto reset = exported<ResetFn>(library, "qvclient_reset");

    init(std::make_shared<QVClientCallbacks>(QVClientCallbacks{&host, nullptr, &onResult}), "0A-1B-2C-3D-4E-5F",
         "127.0.0.1", argv[3]);
    reset("127.0.0.1", port, "unload-host");
    {
        std::unique_lock<std::mutex> g(host.lock);
        if (!host.changed.wait_for(g, wait, [&] { return host.answered; })) {
            std::fprintf(stderr, "no result within %ld ms\n", long(wait.count()));
            return 3;
        }
    }
    if (!host.cleanupInCallback)
        host.cleaned = host.cleanup();
    if (host.cleaned != 0) {
        std::fprintf(stderr, "qvclient_cleanup returned %d\n", host.cleaned);
        return 5;
    }
    if (dlclose(library) != 0) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    if (dlopen(path, RTLD_NOW | RTLD_NOLOAD)) {
        std::fprintf(stderr, "the library stayed loaded\n");
        return 4;
    }
    return 0;
}
