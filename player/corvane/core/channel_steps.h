// The step machine the session's stream channels share. The A/V stream channel, the
// feedback channel and the cursor channel each connect to their server (translating
// the address first on UDP through a transfer server), apply for their service and
// then do their own work, one round at a time under the channel's lock, so that a
// start, stop or final from another thread lands between two rounds. They differ only
// in their messages, figures and log lines; what they do alike lives here:
//  - the round: the connect step, the apply step and the channel's own step, each of
//    which lets the round go on, asks to idle, to rest until the next start, or ends
//    the channel;
//  - the end: the states are cleared under the lock, the lock is let go and then the
//    give-up is reported, once per end (the report stops the session's channels,
//    which take this lock);
//  - a channel thread's loop: rounds until its stop flag or its end, the idle time a
//    round asks for slept in slices that end when the stop flag is seen;
//  - socket waits inside a step, cut into slices that end early when the thread is to
//    stop or another thread waits for the lock;
//  - the socket of each transport and its reopening;
//  - the TCP or SRT connect inside the connect step, with its time-out and retries.
// The address translation inside the connect step (nat/translation.h) waits with the
// sliced waits and stamps of this piece.
#pragma once

#include <atomic>
#include <cstdint>

#include "corvane/core/shared_field.h"
#include "vesp.h"

// The states every channel's connect and apply steps pass through (their own work has
// its own). Translation on the way to connecting has the states of nat/translation.h.
enum ChannelConnectState : int32_t {
    CHANNEL_CONNECT_IDLE = 0,
    CHANNEL_TO_CONNECT = 1,
    CHANNEL_CONNECTING = 2,
    CHANNEL_CONNECTED = 3,
    CHANNEL_CONNECT_CLOSED = 4, // closed by the edge: parked until it opens it again
    CHANNEL_CONNECT_FAILED = 5, // translation timed out: the channel gives up
};
enum ChannelRequestState : int32_t {
    CHANNEL_REQUEST_IDLE = 0,
    CHANNEL_TO_APPLY = 1,
    CHANNEL_APPLY_WAITING = 2,
    CHANNEL_GRANTED = 3,
    CHANNEL_REQUEST_STOPPED = 4, // a stop control or the instance's stop
    CHANNEL_REQUEST_FAILED = 5,
};

// How a step ends its part of the round.
enum class ChannelNext : uint8_t {
    Go,   // the round goes on with the next step
    Idle, // the round ends; the next one follows after idleMs
    Rest, // the round ends; no round follows until the channel is started again
    End,  // the channel gives up
};

struct ChannelStep {
    ChannelNext next;
    uint32_t idleMs;

    static constexpr ChannelStep go() { return {ChannelNext::Go, 0}; }
    static constexpr ChannelStep idle(uint32_t ms) { return {ChannelNext::Idle, ms}; }
    static constexpr ChannelStep rest() { return {ChannelNext::Rest, 0}; }
    static constexpr ChannelStep end() { return {ChannelNext::End, 0}; }
};

// The step a round ended in.
enum class ChannelStage : uint8_t { Connect, Apply, Work };

struct ChannelRound {
    ChannelStep step;
    ChannelStage stage;
};

// The words that make a channel's waits end early: its thread's stop flag and the count
// of other threads waiting for its lock. Both are written by other threads and read
// atomically; lockWaiters may be absent (no outside thread waits on that channel).
struct ChannelYield {
    const uint32_t* stopFlag = nullptr;
    const uint32_t* lockWaiters = nullptr;

    bool stopping() const { return stopFlag && Cloud_LoadShared(*stopFlag); }
    bool yielding() const { return stopping() || (lockWaiters && Cloud_LoadShared(*lockWaiters)); }
};

// The longest single wait inside a step, and the longest single sleep between rounds:
// a stop is seen within one of them.
constexpr uint32_t CHANNEL_WAIT_SLICE_MS = 20;
constexpr uint32_t CHANNEL_PAUSE_SLICE_MS = 10;

// Waits up to timeoutMs for the socket to become readable (or writable), in slices; a
// slice that ends with the channel yielding ends the wait. 0 ready, VESP_TIMEOUT, or
// the porting layer's failure.
int Channel_WaitReady(const ChannelYield& yield, VespSocket* socket, bool write, uint32_t timeoutMs);
// Sleeps ms between two rounds, in slices; ends as soon as the stop flag is seen.
void Channel_Pause(const ChannelYield& yield, uint32_t ms);

// The channels' start times: the millisecond clock, never 0, which their records keep
// for "not started". An age is taken modulo 2^32, for the records that keep their
// start times in 32 bits.
int64_t Channel_Stamp();
uint32_t Channel_Since(int64_t stamp);

// Takes a channel's lock from another thread (a start, stop or final), counted in
// waiters meanwhile so that the channel's waits end early and let go of it.
template <class TakeLock>
void Channel_LockFromOutside(uint32_t& waiters, TakeLock takeLock) {
    std::atomic_ref<uint32_t>(waiters).fetch_add(1);
    takeLock();
    std::atomic_ref<uint32_t>(waiters).fetch_sub(1);
}

// One channel's steps. A channel implements the steps and the lock; runRound and
// runThread drive them.
class ChannelSteps {
public:
    virtual ~ChannelSteps() = default;

    // One round: takes the lock, runs the steps up to the first that does not go on and
    // lets the lock go. On the end the states are cleared before the lock is let go and
    // the give-up is reported after.
    ChannelRound runRound();
    // A channel thread's loop: rounds until the stop flag or the end, sleeping what each
    // round asks between them. True when the channel gave up, false when it was stopped.
    bool runThread(const ChannelYield& yield);

protected:
    virtual void lockChannel() = 0;
    virtual void unlockChannel() = 0;
    virtual ChannelStep connectStep() = 0;
    virtual ChannelStep applyStep() = 0;
    virtual ChannelStep workStep() = 0;
    // Under the lock, when the channel gives up: every state back to idle.
    virtual void clearStates() = 0;
    // Without the lock, after the states were cleared: the channel's give-up report.
    virtual void reportGiveUp(ChannelStage stage) = 0;
    // Without the lock, after a round that did not end the channel.
    virtual void afterRound() {}
};

// Socket kinds of a channel, as the channel records keep them.
enum ChannelSocketKind : uint32_t {
    CHANNEL_SOCKET_NONE = 0,
    CHANNEL_SOCKET_TCP = 1,
    CHANNEL_SOCKET_UDP = 2,
    CHANNEL_SOCKET_SRT = 3,
};
// The kind a resource's uProtocol asks for: UDP for 1 and 2 (plain and translated),
// TCP for 3, SRT for 7, none for anything else.
uint32_t Channel_SocketKindOf(uint8_t uProtocol);
// Opens a socket of the kind. 0, else non-zero with *socket null.
int Channel_OpenSocket(VespSocket** socket, uint32_t kind);
// Closes *socket and opens a new one of the same kind; a connection is then made
// afresh, a datagram socket gets a new source port. 0, else non-zero with *socket null.
int Channel_ReopenSocket(VespSocket** socket, uint32_t kind);

// A channel's TCP or SRT connect (uProtocol 3 or 7) inside its connect step, in parts
// so that the channel's own lines fall between them and each channel keeps its order:
// starting the attempt, waiting for it to be made and judging its age.

// What the channel tells the shared connect.
struct StreamConnectPlan {
    uint32_t waitMs;    // how long one round waits for the connect (0: only looks)
    uint32_t timeoutMs; // an attempt not made in this long is begun again
    uint8_t retries;    // attempts begun again on the same socket before it is reopened
};

// Starting (connect state 1): a non-blocking connect begins, the start time is taken
// unless an attempt is already running, and the state becomes 2. The porting layer's
// result goes back for the channel to report; a start it refuses is awaited and aged
// like any other. A socket whose first attempt is still under way refuses the next
// start at once, so only the age ends that attempt and reopens the socket in the end.
int Channel_StartConnect(VespSocket* socket, const VespAddress& peer, uint32_t* state, int64_t* startMs);
// Waits up to waitMs, in slices, for the connect to be made: true with the state 3.
bool Channel_ConnectMade(const ChannelYield& yield, VespSocket* socket, uint32_t waitMs, uint32_t* state);

enum class StreamConnect : uint8_t {
    Connected, // state 3
    Waiting,   // the attempt is still young
    Retry,     // state 1 again, *retry counted up
    Reopen,    // state 1, *retry and *startMs 0: the caller reopens its socket
};
// Judges an attempt that is not made yet by its age: Waiting, Retry or Reopen.
// *elapsedMs is its age.
StreamConnect Channel_ConnectAged(uint32_t* state, int64_t* startMs, uint8_t* retry, const StreamConnectPlan& plan,
                                  uint32_t* elapsedMs);
// The wait, then the age: Connected, or what Channel_ConnectAged says.
StreamConnect Channel_AwaitConnect(const ChannelYield& yield, VespSocket* socket, uint32_t* state, int64_t* startMs,
                                   uint8_t* retry, const StreamConnectPlan& plan, uint32_t* elapsedMs);
