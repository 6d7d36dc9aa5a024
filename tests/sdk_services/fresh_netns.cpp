/*
 * Runs a test body on a new thread that first moves into a network namespace of its own, then
 * brings that namespace's loopback up and applies the chosen ICMP sysctls. The function joins the
 * thread and returns the first failure as text. unshare(CLONE_NEWNET) changes only the calling
 * thread, so the test's own thread keeps the machine's namespace.
 */
#include "fresh_netns.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

namespace testsupport {

namespace {

// Returns an empty string on success. The stream is checked after close() so that a failed write
// is reported too.
std::string writeSysctl(const std::string& path, const std::string& value) {
    // /proc/sys/net shows the namespace of the thread that opens it.
    std::ofstream f(path);
    if (!f)
        return "cannot open " + path;
    f << value << "\n";
    f.close();
    return f ? "" : "cannot write " + path;
}

// A loopback in a new namespace starts down. This reads its flags and sets UP and RUNNING on top
// of them. The socket is closed on every path.
std::string bringLoopbackUp() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("socket: ") + std::strerror(errno);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    std::string err;
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
        err = std::string("SIOCGIFFLAGS: ") + std::strerror(errno);
    } else {
        ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
        if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
            err = std::string("SIOCSIFFLAGS: ") + std::strerror(errno);
    }
    close(fd);
    return err;
}

} // namespace

std::string runInFreshNetns(const NetnsSettings& settings, const std::function<void()>& body) {
    std::string error;
    // The steps stop at the first error, and the body runs only when all of them succeeded.
    std::thread t([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            error = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return;
        }
        if (settings.loopbackUp)
            error = bringLoopbackUp();
        if (error.empty() && settings.ignoreEcho)
            error = writeSysctl("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1");
        if (error.empty() && settings.allowDatagramPing)
            error = writeSysctl("/proc/sys/net/ipv4/ping_group_range", "0 2147483647");
        if (error.empty())
            body();
    });
    // Joining before returning means error and whatever the body captured are complete when the
    // caller reads them.
    t.join();
    return error;
}

} // namespace testsupport
