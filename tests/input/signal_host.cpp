// A host program with no signal handlers of its own: it loads the player, gives it a
// window with Nimbo_prepare (or plays a file with Nimbo_playfile), says "ready" on its
// standard output and then waits for nothing but a signal. Ctrl+C or SIGTERM must end
// it as they end any program that leaves them alone.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "NimboPlayerSDK.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: signal_host library prepare|playfile [file]\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    Window top = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 240, 0, 0, 0);
    Window render = XCreateSimpleWindow(d, top, 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(d, render);
    XMapWindow(d, top);
    XSync(d, False);

    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    int result = -1;
    if (std::strcmp(argv[2], "prepare") == 0) {
        auto init = reinterpret_cast<decltype(&initNimboSDK)>(dlsym(lib, "initNimboSDK"));
        auto prepare = reinterpret_cast<decltype(&Nimbo_prepare)>(dlsym(lib, "Nimbo_prepare"));
        if (init && prepare && init("", "0x22011003", "tenant") == 0)
            result = prepare(render, top);
    } else if (std::strcmp(argv[2], "playfile") == 0 && argc > 3) {
        auto playfile = reinterpret_cast<decltype(&Nimbo_playfile)>(dlsym(lib, "Nimbo_playfile"));
        if (playfile)
            result = playfile(argv[3], render, 2, 0, 3, 0);
    }
    if (result != 0) {
        std::fprintf(stderr, "the player refused: %d\n", result);
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
