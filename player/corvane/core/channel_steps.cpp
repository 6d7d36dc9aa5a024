#include "corvane/core/channel_steps.h"

#include <algorithm>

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

void Channel_Pause(const ChannelYield& yield, uint32_t ms) {
    while (ms > 0 && !yield.stopping()) {
        const uint32_t slice = std::min(ms, CHANNEL_PAUSE_SLICE_MS);
        Vesp_Sleep(slice * 1000);
        ms -= slice;
    }
}

ChannelRound ChannelSteps::runRound() {
    lockChannel();
    ChannelRound round{connectStep(), ChannelStage::Connect};
    if (round.step.next == ChannelNext::Go)
        round = {applyStep(), ChannelStage::Apply};
    if (round.step.next == ChannelNext::Go)
        round = {workStep(), ChannelStage::Work};
    if (round.step.next == ChannelNext::End)
        clearStates();
    unlockChannel();
    // The report stops the session's channels, this one among them, which takes the lock.
    if (round.step.next == ChannelNext::End)
        reportGiveUp(round.stage);
    return round;
}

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

int Channel_StartConnect(VespSocket* socket, const VespAddress& peer, uint32_t* state, int64_t* startMs) {
    const int result = Vesp_SocketConnect(socket, &peer);
    if (*startMs == 0)
        *startMs = Channel_Stamp();
    *state = 2;
    return result;
}

bool Channel_ConnectMade(const ChannelYield& yield, VespSocket* socket, uint32_t waitMs, uint32_t* state) {
    if (!socket || Channel_WaitReady(yield, socket, true, waitMs) != 0)
        return false;
    *state = 3;
    return true;
}

StreamConnect Channel_ConnectAged(uint32_t* state, int64_t* startMs, uint8_t* retry, const StreamConnectPlan& plan,
                                  uint32_t* elapsedMs) {
    *elapsedMs = Channel_Since(*startMs);
    if (*elapsedMs < plan.timeoutMs)
        return StreamConnect::Waiting;
    *state = 1;
    if (*retry < plan.retries) {
        ++*retry;
        return StreamConnect::Retry;
    }
    *retry = 0;
    *startMs = 0;
    return StreamConnect::Reopen;
}

StreamConnect Channel_AwaitConnect(const ChannelYield& yield, VespSocket* socket, uint32_t* state, int64_t* startMs,
                                   uint8_t* retry, const StreamConnectPlan& plan, uint32_t* elapsedMs) {
    if (Channel_ConnectMade(yield, socket, plan.waitMs, state))
        return StreamConnect::Connected;
    return Channel_ConnectAged(state, startMs, retry, plan, elapsedMs);
}
