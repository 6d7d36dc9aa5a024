/*
 * Runs a channel thread in rounds and keeps the link state those rounds act on. Each round runs
 * under the channel lock: the connect gate, then the apply gate, then the work step. It moves on
 * only while a stage answers Go; a stage may instead ask to idle or to end. An end clears the
 * states and reports the give-up after unlocking. ChannelLink holds the socket, the connect and
 * request states, the retry count and stamps, where a stamp of 0 means none taken.
 */
#include "corvane/core/channel_steps.h"

#include <algorithm>

// Returns the first select result that is not a time-out, so readiness and errors come back alike.
// Between slices it gives up with VESP_TIMEOUT once timeoutMs is spent or the channel yields. A
// timeoutMs of 0 makes one select with a 0 slice.
int Channel_WaitReady(const ChannelYield& yield, VespSocket* socket, bool write, uint32_t timeoutMs) {
    uint32_t left = timeoutMs;
    for (;;) {
        const uint32_t slice = std::min(left, CHANNEL_WAIT_SLICE_MS);
        VespSocket* set[1] = {socket};
        const int r = write ? Vesp_SocketSelect(nullptr, 0, set, 1, nullptr, 0, slice)
                            : Vesp_SocketSelect(set, 1, nullptr, 0, nullptr, 0, slice);
        if (r != VESP_TIMEOUT)
            return r;
        left -= slice;
        if (!left || yield.yielding())
            return VESP_TIMEOUT;
    }
}

// Stops at most one slice after the channel begins stopping; ms 0 returns at once.
void Channel_Pause(const ChannelYield& yield, uint32_t ms) {
    while (ms > 0 && !yield.stopping()) {
        const uint32_t slice = std::min(ms, CHANNEL_PAUSE_SLICE_MS);
        Vesp_Sleep(slice * 1000);
        ms -= slice;
    }
}

ChannelStep ChannelSteps::connectGate() {
    switch (link_.connectState()) {
    case CHANNEL_CONNECT_IDLE: return parking_.unassigned;
    case CHANNEL_CONNECT_CLOSED: return parking_.parked;
    case CHANNEL_CONNECT_FAILED: return ChannelStep::end();
    case CHANNEL_CONNECTED: return ChannelStep::go();
    default: break;
    }
    // Only TCP and SRT links wait here. connectWaitMs keeps their attempts CHANNEL_CONNECT_GAP_MS
    // apart and is 0 for UDP or once that gap has passed.
    if (link_.connectState() == CHANNEL_TO_CONNECT) {
        if (const uint32_t wait = link_.connectWaitMs())
            return ChannelStep::idle(wait);
    }
    const ChannelStep step = connectStep();
    // The retries count the attempts on one connection, and then the applies over it:
    // cleared when the connection is made, not in every round it stays up, or the
    // applies' retries could never add up.
    if (step.next == ChannelNext::Go)
        link_.retry = 0;
    return step;
}

ChannelStep ChannelSteps::applyGate() {
    switch (link_.requestState()) {
    case CHANNEL_REQUEST_IDLE:
    case CHANNEL_REQUEST_STOPPED: return parking_.parked;
    case CHANNEL_GRANTED: return ChannelStep::go();
    case CHANNEL_REQUEST_FAILED: return ChannelStep::end();
    // Any state not listed above, such as an apply under way, runs applyStep.
    default: return applyStep();
    }
}

ChannelRound ChannelSteps::runRound() {
    lockChannel();
    ChannelRound round{connectGate(), ChannelStage::Connect};
    if (round.step.next == ChannelNext::Go)
        round = {applyGate(), ChannelStage::Apply};
    if (round.step.next == ChannelNext::Go)
        round = {workStep(), ChannelStage::Work};
    // An ending round drops the link's and the stage's states while it still holds the lock.
    if (round.step.next == ChannelNext::End) {
        link_.clear();
        clearStates();
    }
    unlockChannel();
    // The report stops the session's channels, this one among them, which takes the lock.
    if (round.step.next == ChannelNext::End)
        reportGiveUp(round.stage);
    return round;
}

// Returns true when a round ended the channel and false when it was told to stop; afterRound and
// the pause run outside the lock.
bool ChannelSteps::runThread(const ChannelYield& yield) {
    while (!yield.stopping()) {
        const ChannelRound round = runRound();
        if (round.step.next == ChannelNext::End)
            return true;
        afterRound();
        Channel_Pause(yield, round.step.idleMs);
    }
    return false;
}

// Protocols 1 and 2 share UDP. Any unlisted value gives CHANNEL_SOCKET_NONE, for which opening
// fails.
uint32_t Channel_SocketKindOf(uint8_t uProtocol) {
    switch (uProtocol) {
    case 1:
    case 2: return CHANNEL_SOCKET_UDP;
    case 3: return CHANNEL_SOCKET_TCP;
    case 7: return CHANNEL_SOCKET_SRT;
    default: return CHANNEL_SOCKET_NONE;
    }
}

int Channel_OpenSocket(VespSocket** socket, uint32_t kind) {
    *socket = nullptr;
    int type;
    switch (kind) {
    case CHANNEL_SOCKET_UDP: type = VESP_UDP; break;
    case CHANNEL_SOCKET_TCP: type = VESP_TCP; break;
    case CHANNEL_SOCKET_SRT: type = VESP_SRT; break;
    default: return 1;
    }
    if (Vesp_SocketOpen(socket, type, 0) != 0 || !*socket) {
        *socket = nullptr;
        return 1;
    }
    return 0;
}

int Channel_ReopenSocket(VespSocket** socket, uint32_t kind) {
    if (*socket)
        Vesp_SocketClose(*socket);
    *socket = nullptr;
    return Channel_OpenSocket(socket, kind);
}

// Never returns 0, since a connectStart or applyStart of 0 stands for no stamp taken.
int64_t Channel_Stamp() {
    const int64_t now = Vesp_GetTime();
    return now ? now : 1;
}

// A stamp taken in the clock's first millisecond is 1 while the clock still reads 0:
// no time has passed then, rather than nearly 50 days.
uint32_t Channel_Since(int64_t stamp) {
    const int64_t now = Vesp_GetTime();
    return now > stamp ? static_cast<uint32_t>(now - stamp) : 0;
}

// Resets the link to a first connect towards peer. The result tells whether uProtocol maps to a
// socket kind, and the states are set either way.
bool ChannelLink::assign(uint8_t uProtocol, const VespAddress& peer) {
    setConnect(CHANNEL_TO_CONNECT);
    nat.state = TRANSFER_TO_TRANSLATE;
    connectStart = applyStart = 0;
    Cloud_StoreShared(reopen, 0);
    closeSocket();
    nat.peer = peer;
    protocol = uProtocol;
    socketKind = Channel_SocketKindOf(uProtocol);
    return socketKind != CHANNEL_SOCKET_NONE;
}

int ChannelLink::openSocket() { return Channel_OpenSocket(&socket, socketKind); }

int ChannelLink::reopenSocket() { return Channel_ReopenSocket(&socket, socketKind); }

int ChannelLink::closeSocket() {
    const int result = socket ? Vesp_SocketClose(socket) : 0;
    socket = nullptr;
    return result;
}

void ChannelLink::closeByEdge() {
    closeSocket();
    connectStart = applyStart = 0;
    setConnect(CHANNEL_CONNECT_CLOSED);
    nat.state = TRANSFER_TO_TRANSLATE;
}

void ChannelLink::startFailed() {
    setConnect(CHANNEL_CONNECT_IDLE);
    nat.state = TRANSFER_TO_TRANSLATE;
    setRequest(CHANNEL_REQUEST_IDLE);
    retry = 0;
}

void ChannelLink::applyOn() {
    setRequest(CHANNEL_TO_APPLY);
    applyStart = 0;
}

void ChannelLink::applyOff() {
    setRequest(CHANNEL_REQUEST_STOPPED);
    retry = 0;
    applyStart = 0;
}

// A link neither idle nor connected is marked connected with reopen set, and TCP and SRT links get
// reopen in every case. The request stops either way, so applyGate parks.
void ChannelLink::stop() {
    const ChannelConnectState state = connectState();
    if (state != CHANNEL_CONNECT_IDLE && state != CHANNEL_CONNECTED) {
        setConnect(CHANNEL_CONNECTED);
        Cloud_StoreShared(reopen, 1);
    }
    if (socketKind == CHANNEL_SOCKET_TCP || socketKind == CHANNEL_SOCKET_SRT)
        Cloud_StoreShared(reopen, 1);
    setRequest(CHANNEL_REQUEST_STOPPED);
}

// The states are reset even when reopening the socket fails; the caller gets that result.
int ChannelLink::restart() {
    const int result = reopenSocket();
    setConnect(CHANNEL_TO_CONNECT);
    setRequest(CHANNEL_TO_APPLY);
    retry = 0;
    connectStart = applyStart = 0;
    return result;
}

void ChannelLink::clear() {
    setConnect(CHANNEL_CONNECT_IDLE);
    nat.state = 0;
    setRequest(CHANNEL_REQUEST_IDLE);
}

// Only connectDue moves with each attempt; connectStart keeps the first one, so connectAged
// measures the time-out across all retries.
int ChannelLink::startConnect() {
    const int result = Vesp_SocketConnect(socket, &nat.peer);
    const int64_t now = Channel_Stamp();
    connectDue = now + CHANNEL_CONNECT_GAP_MS;
    if (connectStart == 0)
        connectStart = now;
    setConnect(CHANNEL_CONNECTING);
    return result;
}

uint32_t ChannelLink::connectWaitMs() const {
    if (socketKind != CHANNEL_SOCKET_TCP && socketKind != CHANNEL_SOCKET_SRT)
        return 0;
    const int64_t now = Vesp_GetTime();
    return connectDue > now ? static_cast<uint32_t>(connectDue - now) : 0;
}

// The state becomes connected only when the socket turns writable within waitMs. A missing socket,
// an error or a time-out leave the state unchanged.
bool ChannelLink::connectMade(const ChannelYield& yield, uint32_t waitMs) {
    if (!socket || Channel_WaitReady(yield, socket, true, waitMs) != 0)
        return false;
    setConnect(CHANNEL_CONNECTED);
    return true;
}

StreamConnect ChannelLink::connectAged(const StreamConnectPlan& plan, uint32_t* elapsedMs) {
    *elapsedMs = Channel_Since(connectStart);
    if (*elapsedMs < plan.timeoutMs)
        return StreamConnect::Waiting;
    // Because connectStart stays put, once plan.timeoutMs has passed each later call adds one
    // retry. With timeoutMs 3000 and retries 2, the calls after 3000 ms give Retry, Retry, then
    // Reopen, which clears retry and connectStart.
    setConnect(CHANNEL_TO_CONNECT);
    if (retry < plan.retries) {
        ++retry;
        return StreamConnect::Retry;
    }
    retry = 0;
    connectStart = 0;
    return StreamConnect::Reopen;
}

StreamConnect ChannelLink::awaitConnect(const ChannelYield& yield, const StreamConnectPlan& plan, uint32_t* elapsedMs) {
    if (connectMade(yield, plan.waitMs))
        return StreamConnect::Connected;
    return connectAged(plan, elapsedMs);
}
