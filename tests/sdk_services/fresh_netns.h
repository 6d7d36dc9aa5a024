#pragma once
// Runs a piece of a test inside a network namespace of its own, on a thread of its
// own, so a test can change the namespace's ICMP settings without touching the
// machine's. Needs CAP_SYS_ADMIN; callers skip when it is missing.
#include <functional>
#include <string>

namespace testsupport {

struct NetnsSettings {
    bool loopbackUp = true;
    bool ignoreEcho = false;        // net.ipv4.icmp_echo_ignore_all = 1: nobody answers
    bool allowDatagramPing = false; // net.ipv4.ping_group_range = "0 2147483647"
};

// Empty on success; otherwise why the namespace could not be made (the body did not run).
std::string runInFreshNetns(const NetnsSettings& settings, const std::function<void()>& body);

} // namespace testsupport
