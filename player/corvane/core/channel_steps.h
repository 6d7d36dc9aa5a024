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
//  - the link: the connect and request states, the socket, the peer and the attempts'
//    times, and the moves every channel makes on them alike (an assignment, a control,
//    a stop, a transport fault, the give-up);
//  - the socket of each transport and its reopening;
//  - the TCP or SRT connect inside the connect step, with its time-out and retries, and
//    its pace: however fast a server closes, one channel begins at most a few a second.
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

// Translation state of a channel on UDP through a transfer server (nat/translation.h).
enum TransferState : uint32_t {
    TRANSFER_TO_TRANSLATE = 1,
    TRANSFER_TRANSLATING = 2,
    TRANSFER_TRANSLATED = 3,
    TRANSFER_TIMED_OUT = 5,
};

// Kept in each channel's link. peer holds the server's address (network order); on UDP
// through a transfer server it is the transfer server's until a translation succeeds
// and the translated address afterwards.
struct TransferChannel {
    uint32_t state;    // TransferState
    int64_t startTime; // Vesp_GetTime of the first attempt
    VespAddress peer;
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

// The shortest time between two TCP or SRT connects of one channel. A server that
// closes every connection at once would otherwise be connected to again within a few
// milliseconds, for ever: the retries stay, at no more than a few a second.
constexpr uint32_t CHANNEL_CONNECT_GAP_MS = 250;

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

enum class StreamConnect : uint8_t {
    Connected, // state 3
    Waiting,   // the attempt is still young
    Retry,     // state 1 again, retry counted up
    Reopen,    // state 1, retry and connectStart 0: the caller reopens its socket
};

// What every channel keeps of its connection and its apply, and the moves all of them
// make on it alike; each channel adds its own words and log lines around these. The
// connect and request states are written under the channel's lock and read without it
// by other threads (a start or stop, the HID link's events, the session's stop), so
// they are only touched through their accessors, one atomic word each. The rest
// belongs to whoever holds the lock. A zeroed link is idle with no socket.
struct ChannelLink {
    int32_t connect;     // ChannelConnectState
    int32_t request;     // ChannelRequestState
    TransferChannel nat; // the translation's state and start, and the peer
    VespSocket* socket;
    uint32_t socketKind;  // ChannelSocketKind
    uint8_t protocol;     // uProtocol of the assignment
    uint8_t retry;        // connect attempts begun again on one socket, or applies repeated
    uint32_t reopen;      // the next start that finds an address opens a new socket
    int64_t connectStart; // 0: no attempt under way
    int64_t applyStart;   // 0: no apply under way
    int64_t connectDue;   // no TCP or SRT connect begins before this stamp (0: none begun yet)

    ChannelConnectState connectState() const { return static_cast<ChannelConnectState>(Cloud_LoadShared(connect)); }
    void setConnect(ChannelConnectState state) { Cloud_StoreShared(connect, state); }
    ChannelRequestState requestState() const { return static_cast<ChannelRequestState>(Cloud_LoadShared(request)); }
    void setRequest(ChannelRequestState state) { Cloud_StoreShared(request, state); }

    // An assignment: the old socket closed, the link back to connecting (and
    // translating) with the peer and protocol given. False when the protocol names no
    // transport; the socket is then opened with openSocket.
    bool assign(uint8_t uProtocol, const VespAddress& peer);
    // A socket of the assignment's kind. 0, else non-zero with none.
    int openSocket();
    // A new socket of the same kind, to the same peer: a connection is made afresh and
    // a datagram socket gets a new source port. 0, else non-zero with none.
    int reopenSocket();
    // The porting layer's close result (0 with no socket).
    int closeSocket();
    // The edge closed the connection: parked until an assignment opens it again.
    void closeByEdge();
    // A start whose socket could not be opened: the link is idle.
    void startFailed();
    // The control starts the apply, or stops it.
    void applyOn();
    void applyOff();
    // A stop: the apply stops; a connect under way counts as made, and it and any
    // stream connection are made afresh on the next start.
    void stop();
    // A transport fault: a new socket, then the connect and the apply again. The
    // reopen's result.
    int restart();
    // The channel gave up: every state back to idle.
    void clear();

    // Starting (connect state 1): a non-blocking connect begins, the start time is
    // taken unless an attempt is already running, and the state becomes 2. The porting
    // layer's result goes back for the channel to report; a start it refuses is awaited
    // and aged like any other. A socket whose first attempt is still under way refuses
    // the next start at once, so only the age ends that attempt and reopens the socket.
    // The next connect is due CHANNEL_CONNECT_GAP_MS later.
    int startConnect();
    // How long until a TCP or SRT connect may begin again: 0 when it may now (and always
    // for datagram sockets, which make no connection).
    uint32_t connectWaitMs() const;
    // Waits up to waitMs, in slices, for the connect to be made: true with state 3.
    bool connectMade(const ChannelYield& yield, uint32_t waitMs);
    // Judges an attempt that is not made yet by its age: Waiting, Retry or Reopen.
    // *elapsedMs is its age.
    StreamConnect connectAged(const StreamConnectPlan& plan, uint32_t* elapsedMs);
    // The wait, then the age: Connected, or what connectAged says.
    StreamConnect awaitConnect(const ChannelYield& yield, const StreamConnectPlan& plan, uint32_t* elapsedMs);
};

// How a channel waits while it has nothing to do: before its first assignment, and
// parked (closed by the edge, the apply idle or stopped) until its next start.
struct ChannelParking {
    ChannelStep unassigned; // connect state idle
    ChannelStep parked;     // connect state closed; request state idle or stopped
};

// One channel's rounds. The states of the link decide whether the channel's own
// steps run at all: a connect made or an apply granted goes on, a failure ends the
// channel, an idle or parked link waits as the channel's parking says, and a connect
// that is not due yet waits without its step (the round asks to idle until then, so
// neither a channel thread nor the work queue sleeps on it). A channel implements its
// steps and its lock; runRound and runThread drive them.
class ChannelSteps {
public:
    ChannelSteps(ChannelLink& link, ChannelParking parking) : link_(link), parking_(parking) {}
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
    // Connect state 1 or 2: the channel's own connect.
    virtual ChannelStep connectStep() = 0;
    // Request state 1 or 2: the channel's own apply.
    virtual ChannelStep applyStep() = 0;
    virtual ChannelStep workStep() = 0;
    // Under the lock, when the channel gives up, after the link went back to idle: the
    // channel's own states.
    virtual void clearStates() {}
    // Without the lock, after the states were cleared: the channel's give-up report.
    virtual void reportGiveUp(ChannelStage stage) = 0;
    // Without the lock, after a round that did not end the channel.
    virtual void afterRound() {}

    ChannelLink& link_;

private:
    ChannelStep connectGate();
    ChannelStep applyGate();

    ChannelParking parking_;
};
