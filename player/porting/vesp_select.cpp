// Readiness wait over plain and SRT sockets together.
//
// Windows semantics kept here: a stream socket is writable only once its
// connect has been made (a failed connect never reports writable; it shows in
// the except set), and a socket with an error reads as readable so that the
// following receive fails. One wait covers both kinds, so a ready plain socket
// is not held up by a silent SRT socket.
#include "vesp.h"
#include "vesp_log.h"
#include "vesp_socket_record.h"

#include <poll.h>
#include <srt/srt.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <map>
#include <vector>

namespace {

enum Set { Read = 0, Write = 1, Except = 2 };
constexpr size_t kPerKindLimit = 64;

struct Entry {
    VespSocket* record;
    Set set;
    bool srt;
    int32_t handle;
    bool active = true;
    bool ready = false;
};

enum class WaitResult { Done, Failed };

// A stream socket counts as connected once it has a peer. Reading SO_ERROR
// instead would clear a pending error that the next receive must still report.
bool streamConnected(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
        return false;
    if (type != SOCK_STREAM)
        return true;
    sockaddr_storage peer{};
    length = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

// Zero-time look at the plain sockets; `block` > 0 waits that long first.
bool pollSystem(std::vector<Entry>& entries, int blockMs, bool& anyEvent) {
    std::vector<pollfd> fds;
    std::vector<size_t> owner;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.srt || !e.active)
            continue;
        short events = e.set == Read ? POLLIN : e.set == Write ? POLLOUT : POLLPRI;
        fds.push_back({e.handle, events, 0});
        owner.push_back(i);
    }
    anyEvent = false;
    if (fds.empty())
        return true;
    int rc;
    do {
        rc = ::poll(fds.data(), fds.size(), blockMs);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return false;
    for (size_t k = 0; k < fds.size(); ++k) {
        Entry& e = entries[owner[k]];
        const short r = fds[k].revents;
        if (r & POLLNVAL)
            return false;
        if (r == 0)
            continue;
        anyEvent = true;
        switch (e.set) {
        case Read: e.ready = (r & (POLLIN | POLLERR | POLLHUP)) != 0; break;
        case Write:
            if ((r & POLLOUT) && !(r & POLLERR) && streamConnected(e.handle))
                e.ready = true;
            else
                e.active = false; // a failed or never-started connect: it will not become writable
            break;
        case Except: e.ready = (r & (POLLPRI | POLLERR | POLLHUP)) != 0; break;
        }
    }
    return true;
}

// The verdict on an SRT socket that is broken or closed: SRT's epoll no
// longer reports it (or refuses to take it), so it is judged by its state.
bool judgeBroken(Entry& e) {
    if (srt_getsockstate(e.handle) < SRTS_BROKEN)
        return false;
    if (e.set == Write)
        e.active = false; // never writable again
    else
        e.ready = true; // the read or the except test finds the failure
    return true;
}

// One SRT epoll wait over every active entry (plain sockets included), then
// the verdict per entry.
bool waitSrt(std::vector<Entry>& entries, int64_t timeoutMs) {
    bool anyBroken = false;
    for (Entry& e : entries)
        if (e.srt && e.active && judgeBroken(e))
            anyBroken = true;
    if (anyBroken) {
        bool unused;
        return pollSystem(entries, 0, unused);
    }

    const int eid = srt_epoll_create();
    if (eid < 0)
        return false;
    std::map<int32_t, int> srtEvents, systemEvents;
    for (const Entry& e : entries) {
        if (!e.active)
            continue;
        const int ev = e.set == Read    ? SRT_EPOLL_IN | SRT_EPOLL_ERR
                       : e.set == Write ? SRT_EPOLL_OUT | SRT_EPOLL_ERR
                                        : SRT_EPOLL_ERR;
        (e.srt ? srtEvents : systemEvents)[e.handle] |= ev;
    }
    bool ok = true, brokeMeanwhile = false;
    for (auto& [h, ev] : srtEvents) {
        if (srt_epoll_add_usock(eid, h, &ev) == 0)
            continue;
        if (srt_getsockstate(h) >= SRTS_BROKEN)
            brokeMeanwhile = true;
        else
            ok = false;
    }
    for (auto& [h, ev] : systemEvents) {
        int sysEv = ev & (SRT_EPOLL_IN | SRT_EPOLL_OUT);
        if (sysEv == 0)
            sysEv = SRT_EPOLL_IN;
        ok = ok && srt_epoll_add_ssock(eid, h, &sysEv) == 0;
    }
    if (!ok) {
        vesp::log(vesp::Debug, "%s: srt_getlasterror: %s", "Vesp_SocketSelect", srt_getlasterror_str());
        srt_epoll_release(eid);
        return false;
    }
    if (brokeMeanwhile) {
        srt_epoll_release(eid);
        for (Entry& e : entries)
            if (e.srt && e.active)
                judgeBroken(e);
        bool unused;
        return pollSystem(entries, 0, unused);
    }

    std::vector<SRTSOCKET> readable(srtEvents.size() + 1), writable(srtEvents.size() + 1);
    std::vector<SYSSOCKET> sysReadable(systemEvents.size() + 1), sysWritable(systemEvents.size() + 1);
    int rn = static_cast<int>(readable.size()), wn = static_cast<int>(writable.size());
    int srn = static_cast<int>(sysReadable.size()), swn = static_cast<int>(sysWritable.size());
    const int rc = srt_epoll_wait(eid, readable.data(), &rn, writable.data(), &wn, timeoutMs, sysReadable.data(), &srn,
                                  sysWritable.data(), &swn);
    const int error = rc < 0 ? srt_getlasterror(nullptr) : SRT_SUCCESS;
    srt_epoll_release(eid);
    if (rc < 0 && error != SRT_ETIMEOUT) {
        vesp::log(vesp::Debug, "%s: srt_getlasterror: %s", "Vesp_SocketSelect", srt_strerror(error, 0));
        return false;
    }
    if (rc <= 0)
        rn = wn = 0;
    const auto contains = [](const std::vector<SRTSOCKET>& v, int n, int32_t h) {
        return std::find(v.begin(), v.begin() + std::max(n, 0), h) != v.begin() + std::max(n, 0);
    };
    for (Entry& e : entries) {
        if (!e.srt || !e.active)
            continue;
        const SRT_SOCKSTATUS state = srt_getsockstate(e.handle);
        switch (e.set) {
        case Read: e.ready = contains(readable, rn, e.handle) || state >= SRTS_BROKEN; break;
        case Write:
            if (contains(writable, wn, e.handle) || state >= SRTS_BROKEN) {
                if (state == SRTS_CONNECTED)
                    e.ready = true;
                else
                    e.active = false; // broken: reported but never writable
            }
            break;
        case Except: e.ready = state >= SRTS_BROKEN; break;
        }
    }
    bool unused;
    return pollSystem(entries, 0, unused);
}

void collect(std::vector<Entry>& entries, VespSocket** sockets, int count, Set set) {
    if (!sockets)
        return;
    size_t srt = 0, system = 0;
    for (int i = 0; i < count; ++i) {
        VespSocket* s = sockets[i];
        sockets[i] = nullptr;
        if (!s)
            continue;
        const bool isSrt = vesp::isSrt(s);
        size_t& taken = isSrt ? srt : system;
        if (taken == kPerKindLimit)
            continue;
        ++taken;
        entries.push_back({s, set, isSrt, vesp::handleOf(s)});
    }
}

void writeBack(const std::vector<Entry>& entries, VespSocket** sockets, Set set) {
    if (!sockets)
        return;
    int next = 0;
    for (bool srtPass : {true, false})
        for (const Entry& e : entries)
            if (e.set == set && e.ready && e.srt == srtPass)
                sockets[next++] = e.record;
}

} // namespace

extern "C" int Vesp_SocketSelect(VespSocket** readSockets, int readCount, VespSocket** writeSockets, int writeCount,
                                 VespSocket** exceptSockets, int exceptCount, uint32_t timeoutMs) {
    if (readCount <= 0 && writeCount <= 0)
        return 0;
    std::vector<Entry> entries;
    collect(entries, readSockets, readCount, Read);
    collect(entries, writeSockets, writeCount, Write);
    collect(entries, exceptSockets, exceptCount, Except);
    for (const Entry& e : entries)
        if (e.handle < 0)
            return 1; // closed under the caller

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int64_t leftMs = std::max<int64_t>(left.count(), 0);
        const bool anySrt =
            std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.srt && e.active; });
        bool ok;
        if (anySrt) {
            ok = waitSrt(entries, leftMs);
        } else {
            bool anyEvent;
            ok = pollSystem(entries, static_cast<int>(std::min<int64_t>(leftMs, INT_MAX)), anyEvent);
        }
        if (!ok)
            return 1;
        if (std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.ready; }))
            break;
        const bool anyActive = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.active; });
        // Nothing left that could still become ready, or the time is up.
        if (!anyActive || leftMs == 0 || Clock::now() >= deadline)
            return VESP_TIMEOUT;
    }
    writeBack(entries, readSockets, Read);
    writeBack(entries, writeSockets, Write);
    writeBack(entries, exceptSockets, Except);
    return 0;
}
