// A system tray for tests, on an X display without a desktop: it owns the tray
// selection of screen 0, docks the icon windows that ask for it at a known place,
// and on request clicks on the docked icon or presses keys through the XTEST
// extension, as a user would.
//
// stdout: "ready" once it owns the selection; "docked" when an icon docks;
// "undocked" when the docked icon goes; "done <command>" after each command.
// stdin, one command a line: "click <button>" (1 left, 2 middle, 3 right),
// "double" (two left clicks in quick succession), "key <keysym name>", "waitmenu"
// (until a menu-sized window has appeared since the last wait; "timeout waitmenu" when
// the suite's bound runs out), "hover" (the pointer comes onto the icon from elsewhere
// and rests there).
// Ends when stdin closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/time_bounds.h"

namespace {

// Near the screen's bottom right, where a desktop keeps its tray: a program's window
// shown at the top left (the repair tool's) must not cover the icon.
int trayX = 100;
int trayY = 100;
constexpr int kIconSize = 22;
constexpr long kRequestDock = 0;

Display* display = nullptr;
Window tray = None;
Window root = None;
Window docked = None;
Atom trayOpcode = None;
bool menuShown = false;

// A popup menu of three entries is taller than this; a tool tip is not.
constexpr int kMenuMinHeight = 60;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A docked icon may vanish at any moment; the errors that follow are expected.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

void dock(Window icon) {
    docked = icon;
    XSelectInput(display, icon, StructureNotifyMask);
    XReparentWindow(display, icon, tray, 0, 0);
    XResizeWindow(display, icon, kIconSize, kIconSize);
    XMapRaised(display, icon);
    XSync(display, False);
    say("docked");
}

void clickAt(unsigned button, int clicks) {
    XTestFakeMotionEvent(display, 0, trayX + kIconSize / 2, trayY + kIconSize / 2, CurrentTime);
    for (int i = 0; i < clicks; ++i) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
    XSync(display, False);
}

void pressKey(const std::string& name) {
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0)
        return;
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

void handleEvent(const XEvent& event);

bool waitForMenu() {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::waitBound();
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    while (!menuShown) {
        while (XPending(display) > 0 && !menuShown) {
            XEvent event;
            XNextEvent(display, &event);
            handleEvent(event);
        }
        if (menuShown)
            break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        poll(&fd, 1, static_cast<int>(left.count()));
    }
    menuShown = false;
    return true;
}

// A user's pointer comes to the icon from elsewhere and rests there a moment before
// a click. The rest matters after a menu was just taken down: the menu's last steps
// in its program swallow a press that comes at once, and leave the program waiting for
// a menu that never shows. There is no sign to wait for (the icon shows no tool tip on
// an inactive program), so the rest is a user's, scaled like every bound of the suite.
constexpr std::chrono::milliseconds kUserRest{250};

void hover() {
    XTestFakeMotionEvent(display, 0, trayX - 3 * kIconSize, trayY - 3 * kIconSize, CurrentTime);
    XSync(display, False);
    XTestFakeMotionEvent(display, 0, trayX + kIconSize / 2, trayY + kIconSize / 2, CurrentTime);
    XSync(display, False);
    usleep(static_cast<useconds_t>(testsupport::scaledBound(kUserRest).count()) * 1000);
}

void runCommand(const std::string& line) {
    if (line.rfind("click ", 0) == 0)
        clickAt(static_cast<unsigned>(std::stoi(line.substr(6))), 1);
    else if (line == "double")
        clickAt(1, 2);
    else if (line.rfind("key ", 0) == 0)
        pressKey(line.substr(4));
    else if (line == "hover")
        hover();
    else if (line == "waitmenu" && !waitForMenu()) {
        say("timeout " + line);
        return;
    }
    say("done " + line);
}

void handleEvent(const XEvent& event) {
    if (event.type == MapNotify && event.xmap.event == root && event.xmap.window != tray) {
        XWindowAttributes attributes;
        // Menus are override-redirect popups; another program's main window that maps
        // meanwhile is not one.
        if (XGetWindowAttributes(display, event.xmap.window, &attributes) && attributes.override_redirect &&
            attributes.height >= kMenuMinHeight)
            menuShown = true;
    } else if (event.type == ClientMessage && event.xclient.message_type == trayOpcode &&
               event.xclient.data.l[1] == kRequestDock) {
        dock(static_cast<Window>(event.xclient.data.l[2]));
    } else if ((event.type == DestroyNotify && event.xdestroywindow.window == docked) ||
               (event.type == ReparentNotify && event.xreparent.window == docked && event.xreparent.parent != tray)) {
        docked = None;
        say("undocked");
    }
}

} // namespace

int main() {
    display = XOpenDisplay(nullptr);
    if (!display)
        return 2;
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
        return 3;
    XSetErrorHandler(ignoreErrors);

    const int screen = DefaultScreen(display);
    root = RootWindow(display, screen);
    trayX = DisplayWidth(display, screen) - 60;
    trayY = DisplayHeight(display, screen) - 40;
    XSelectInput(display, root, SubstructureNotifyMask);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, screen);
    attributes.event_mask = StructureNotifyMask | SubstructureNotifyMask;
    tray = XCreateWindow(display, root, trayX, trayY, kIconSize, kIconSize, 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display, tray);

    const Atom selection = XInternAtom(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
    trayOpcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom manager = XInternAtom(display, "MANAGER", False);
    XSetSelectionOwner(display, selection, tray, CurrentTime);
    if (XGetSelectionOwner(display, selection) != tray)
        return 4;

    // Clients already waiting for a tray learn of this one from the root window.
    XEvent announce{};
    announce.xclient.type = ClientMessage;
    announce.xclient.window = root;
    announce.xclient.message_type = manager;
    announce.xclient.format = 32;
    announce.xclient.data.l[0] = CurrentTime;
    announce.xclient.data.l[1] = static_cast<long>(selection);
    announce.xclient.data.l[2] = static_cast<long>(tray);
    XSendEvent(display, root, False, StructureNotifyMask, &announce);
    XSync(display, False);
    say("ready");

    std::string pending;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            handleEvent(event);
        }
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                runCommand(line);
            }
        }
    }
    XCloseDisplay(display);
    return 0;
}
