#pragma once

namespace brevik {

// The tray daemon's pictures in Qt's resource system while an object of this class
// lives: registered when it is made, unregistered when it goes.
class TrayResources {
public:
    TrayResources();
    ~TrayResources();
    TrayResources(const TrayResources&) = delete;
    TrayResources& operator=(const TrayResources&) = delete;
};

} // namespace brevik
