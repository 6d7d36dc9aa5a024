#include "end_signals.h"

#include <atomic>
#include <csignal>

namespace nimbo {

namespace {

// Lock-free atomics are safe to touch from a signal handler.
std::atomic<int> holders{0};
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Ends the process as the signal's default action does, so whoever sent it sees
// the process ended by it.
void endBy(int signal) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    sigaction(signal, &defaults, nullptr);
    raise(signal);
}

void onEndSignal(int signal) {
    if (holders.load() > 0) {
        pendingSignal.store(signal);
        return;
    }
    endBy(signal);
}

} // namespace

void deferEndSignalsDuringSwitches() {
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : kEndSignals)
        sigaction(signal, &action, nullptr);
}

EndSignalsHeld::EndSignalsHeld() { holders.fetch_add(1); }

EndSignalsHeld::~EndSignalsHeld() {
    if (holders.fetch_sub(1) != 1)
        return;
    if (const int signal = pendingSignal.exchange(0))
        endBy(signal);
}

} // namespace nimbo
