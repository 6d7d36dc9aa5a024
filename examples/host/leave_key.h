// The key that takes the player out of full screen. Full screen covers the host's
// buttons, and the player's window takes the keys that reach it: the host holds F11
// for itself on a connection of its own, only while the player is full screen, so
// that the game keeps the key the rest of the time. Kept apart from Qt, whose names
// Xlib's macros would clash with.
#pragma once

#include <vector>

class LeaveKey {
public:
    LeaveKey();
    ~LeaveKey();
    LeaveKey(const LeaveKey&) = delete;
    LeaveKey& operator=(const LeaveKey&) = delete;

    // The connection's descriptor, to watch for the key; -1 without a display.
    int fd() const;
    // Holds the key in these windows and every window inside them (the render window
    // as well as the top window: the player may lay the render window over the
    // screen outside its parent).
    void hold(const std::vector<unsigned long>& windows);
    void letGo();
    bool held() const { return !windows_.empty(); }
    // Reads what came on the connection; true when the key was pressed.
    bool pressed();

private:
    void* display_ = nullptr; // Display*
    std::vector<unsigned long> windows_;
};
