#include "stand_in.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace bench {

StandIn::StandIn(const std::string& program, const std::vector<std::string>& args, const std::string& log) : log_(log) {
    // The pointers stay valid because program and args outlive posix_spawn.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptor 1 opens the log, truncated, and 2 is made a copy of it, so both
    // streams land in one file.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The path is used as given, with no PATH search, and the child gets the parent's environment.
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // -1 keeps the destructor from signalling; port_ stays 0.
        pid_ = -1;
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::seconds(10);
    // The log is reopened on each pass, every 5 ms for up to 10 s, since the child writes it on
    // its own.
    while (Clock::now() < until && !port_) {
        std::ifstream in(log_);
        std::string first;
        if (std::getline(in, first) && first.rfind("listening 127.0.0.1:", 0) == 0 && in.good())
            port_ = static_cast<uint16_t>(std::stoi(first.substr(first.rfind(':') + 1)));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

StandIn::~StandIn() {
    if (pid_ > 0) {
        // SIGTERM, then a wait with no timeout that reaps the child.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

int StandIn::countLines(const std::function<bool(const std::string&)>& match) const {
    // The whole log is read afresh on each call, so counts include lines written since the last
    // one.
    std::ifstream in(log_);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += match(line);
    return n;
}

int StandIn::count(const std::string& prefix) const {
    // rfind(prefix, 0) == 0 is a starts-with test.
    return countLines([&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

int StandIn::countContaining(const std::string& part) const {
    return countLines([&](const std::string& line) { return line.find(part) != std::string::npos; });
}

HostWindows::HostWindows(int width, int height) : display_(XOpenDisplay(nullptr)) {
    // Without a display both windows stay 0 and ok() is false.
    if (!display_)
        return;
    const Window root = DefaultRootWindow(display_);
    top_ = XCreateSimpleWindow(display_, root, 0, 0, width, height, 0, 0, 0);
    // The render window is a child of the top one, same size, at its origin with no border.
    render_ = XCreateSimpleWindow(display_, top_, 0, 0, width, height, 0, 0, 0);
    XMapWindow(display_, render_);
    XMapWindow(display_, top_);
    XSync(display_, False);
}

HostWindows::~HostWindows() {
    if (!display_)
        return;
    // X destroys subwindows with their parent, so this also removes the render window.
    XDestroyWindow(display_, top_);
    XCloseDisplay(display_);
}

void readOptions(int argc, char** argv, const OptionSetters& setters, void (*refuse)(const char* why)) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Every option takes a value; `refuse` is expected not to return.
        if (i + 1 >= argc)
            refuse(("no value for " + name).c_str());
        const std::string value = argv[++i];
        const auto setter = setters.find(name);
        if (setter == setters.end())
            refuse(("unknown option " + name).c_str());
        try {
            setter->second(value);
        } catch (const std::logic_error&) {
            refuse(("not a number: " + value).c_str());
        }
    }
}

// Taken by value, so sorting leaves the caller's vector as it was.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // With 10 values, p 50 gives index 5, the sixth smallest; p 95 gives 9; p 100 gives 10,
    // clamped to 9.
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p / 100.0 * double(values.size())));
    return values[at];
}

} // namespace bench
