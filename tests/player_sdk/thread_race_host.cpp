// A host whose threads make their first calls into the player at the same moment:
// each round loads the player, lets two threads call two exports that both need the
// player's window thread (released together), checks what each returned and what the
// player made of the windows, then stops, releases and unloads it, so that the next
// round starts the window thread afresh. Two exports that both replace the session
// (Nimbo_prepare and Nimbo_playfile) race several times a round. Exits 0 when every round went right; a hang
// or a crash is the caller's to see.
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "NimboPlayerSDK.h"

namespace {

template <typename F>
F symbol(void* lib, const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

int childCount(Display* d, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count))
        return -1;
    if (children)
        XFree(children);
    return static_cast<int>(count);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: thread_race_host library prepare-home|home-home|prepare-playfile rounds [ts file]\n");
        return 2;
    }
    const std::string pair = argv[2];
    const int rounds = std::atoi(argv[3]);
    if (pair != "prepare-home" && pair != "home-home" && pair != "prepare-playfile") {
        std::fprintf(stderr, "unknown pair %s\n", pair.c_str());
        return 2;
    }
    const bool replacing = pair == "prepare-playfile";
    if (replacing && argc < 5) {
        std::fprintf(stderr, "prepare-playfile needs a transport-stream file\n");
        return 2;
    }
    // Two calls that both replace the session race several times a round, each time
    // while the session of the last race still plays.
    const int racesEachRound = replacing ? 4 : 1;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(d);
    Window top = XCreateSimpleWindow(d, root, 0, 0, 320, 240, 0, 0, 0);
    Window render = XCreateSimpleWindow(d, top, 0, 0, 320, 240, 0, 0, 0);
    Window homes[2] = {XCreateSimpleWindow(d, root, 400, 0, 100, 100, 0, 0, 0),
                       XCreateSimpleWindow(d, root, 400, 200, 100, 100, 0, 0, 0)};
    XMapWindow(d, render);
    XMapWindow(d, top);
    XSync(d, False);

    for (int round = 0; round < rounds; ++round) {
        void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "%s\n", dlerror());
            return 2;
        }
        auto init = symbol<decltype(&initNimboSDK)>(lib, "initNimboSDK");
        auto prepare = symbol<decltype(&Nimbo_prepare)>(lib, "Nimbo_prepare");
        auto playfile = symbol<decltype(&Nimbo_playfile)>(lib, "Nimbo_playfile");
        auto home = symbol<decltype(&Nimbo_setVirtualHome)>(lib, "Nimbo_setVirtualHome");
        auto stop = symbol<decltype(&Nimbo_stop)>(lib, "Nimbo_stop");
        auto release = symbol<decltype(&Nimbo_release)>(lib, "Nimbo_release");
        if (!init || !prepare || !playfile || !home || !stop || !release || init("", "0x22011003", "tenant") != 0) {
            std::fprintf(stderr, "round %d: the player cannot be set up\n", round);
            return 3;
        }

        std::function<int()> calls[2];
        if (pair == "prepare-home") {
            calls[0] = [&] { return prepare(render, top); };
            calls[1] = [&] { return home(homes[0]); };
        } else if (pair == "home-home") {
            calls[0] = [&] { return home(homes[0]); };
            calls[1] = [&] { return home(homes[1]); };
        } else {
            calls[0] = [&] { return prepare(render, top); };
            calls[1] = [&] { return playfile(argv[4], render, 2, 0x100, 3, 0x101); };
        }
        const int expected[2] = {pair == "home-home" ? 1 : 0, replacing ? 0 : 1};
        for (int race = 0; race < racesEachRound; ++race) {
            int results[2] = {-1, -1};
            // Both threads wait at the line, then go at once.
            std::atomic<int> waiting{0};
            std::atomic<bool> go{false};
            std::thread threads[2];
            for (int i = 0; i < 2; ++i)
                threads[i] = std::thread([&, i] {
                    ++waiting;
                    while (!go.load())
                        std::this_thread::yield();
                    results[i] = calls[i]();
                });
            while (waiting.load() < 2)
                std::this_thread::yield();
            go = true;
            for (auto& t : threads)
                t.join();

            if (results[0] != expected[0] || results[1] != expected[1]) {
                std::fprintf(stderr, "round %d race %d: the calls returned %d and %d, not %d and %d\n", round, race,
                             results[0], results[1], expected[0], expected[1]);
                return 4;
            }
            if (pair != "home-home" && childCount(d, render) != 1) {
                std::fprintf(stderr, "round %d race %d: the render window holds %d windows of the player, not 1\n",
                             round, race, childCount(d, render));
                return 5;
            }
        }
        stop();
        release();
        if (dlclose(lib) != 0) {
            std::fprintf(stderr, "round %d: %s\n", round, dlerror());
            return 6;
        }
        if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD)) {
            std::fprintf(stderr, "round %d: the player stayed loaded after its release\n", round);
            return 7;
        }
        if (childCount(d, render) != 0) {
            std::fprintf(stderr, "round %d: the player's window outlived the player\n", round);
            return 8;
        }
    }
    XCloseDisplay(d);
    std::printf("%d rounds\n", rounds);
    return 0;
}
