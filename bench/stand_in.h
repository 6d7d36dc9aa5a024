#pragma once
// What the drivers of bench/ that run whole sessions through the exported API share:
// a stand-in server of tests/fakes started as its own process, the host's two X
// windows, and percentiles of a run's figures.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

// A stand-in server with its output in a file; its first line names its port. Ended
// (and waited for) when it goes.
class StandIn {
public:
    StandIn(const std::string& program, const std::vector<std::string>& args, const std::string& log);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    // 0 when it did not start or named no port within 10 s.
    uint16_t port() const { return port_; }
    // Lines of its output that start with prefix, or that hold part.
    int count(const std::string& prefix) const;
    int countContaining(const std::string& part) const;

private:
    int countLines(const std::function<bool(const std::string&)>& match) const;
    std::string log_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

// A host's top-level window with its render window inside, mapped on the display of
// $DISPLAY; ok() is false when there is no display.
class HostWindows {
public:
    HostWindows(int width, int height);
    ~HostWindows();
    HostWindows(const HostWindows&) = delete;
    HostWindows& operator=(const HostWindows&) = delete;
    bool ok() const { return display_ != nullptr; }
    Window top() const { return top_; }
    Window render() const { return render_; }

private:
    Display* display_ = nullptr;
    Window top_ = 0;
    Window render_ = 0;
};

// Reads "--name value" pairs from the command line, handing each value to the setter of
// its name. A name without a value, an unknown name, or a value its setter refuses with
// std::logic_error (std::stoi's on a non-number) goes to `refuse`, which does not return.
using OptionSetters = std::map<std::string, std::function<void(const std::string&)>>;
void readOptions(int argc, char** argv, const OptionSetters& setters, void (*refuse)(const char* why));

// The value below which p per cent of the values lie (nearest rank); 0 for none.
double percentile(std::vector<double> values, double p);

} // namespace bench
