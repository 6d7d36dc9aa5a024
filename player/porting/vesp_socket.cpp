// Sockets over TCP and UDP (POSIX) and SRT (libsrt) for the streaming library.
#include "vesp.h"
#include "vesp_log.h"
#include "vesp_network_state.h"
#include "vesp_session.h"
#include "vesp_socket_record.h"

#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <srt/srt.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

using vesp::Debug;
using vesp::Trace;
using vesp::Warn;

namespace vesp {
namespace {

// Set by every connect that is started, whatever its outcome, and consumed through
// adapterRefreshPending and clearAdapterRefresh.
std::atomic<bool> g_adapterRefresh{false};
// Handle of the last SRT socket that received a message longer than 900 bytes; it is 0 until then
// and is not cleared when that socket closes.
std::atomic<int32_t> g_streamSrtHandle{0};
// Number of SRT sends made through Vesp_SocketSendTo; it is used only to space out statistics
// logging and wraps at 2^32.
std::atomic<uint32_t> g_srtSends{0};

} // namespace

bool adapterRefreshPending() { return g_adapterRefresh.load(); }
void clearAdapterRefresh() { g_adapterRefresh.store(false); }
int32_t streamSrtHandle() { return g_streamSrtHandle.load(); }
uint32_t srtSendCount() { return g_srtSends.load(); }
void noteConnect() { g_adapterRefresh.store(true); }
void noteStreamSrtHandle(int32_t handle) { g_streamSrtHandle.store(handle); }
// Returns the count after this send, so the first call gives 1.
uint32_t countSrtSend() { return g_srtSends.fetch_add(1) + 1; }

} // namespace vesp

namespace {

// Address and port are already in network byte order and are copied unchanged; the connect log
// turns the port around with ntohs.
sockaddr_in toSockaddr(const VespAddress& a) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = a.address;
    sin.sin_port = a.port;
    return sin;
}

const char* srtErrorText() { return srt_getlasterror_str(); }

template <typename T>
bool setSrtOption(SRTSOCKET s, SRT_SOCKOPT option, const T& value) {
    // The size passed comes from T, so the caller's choice of int32_t or int64_t decides how many
    // bytes libsrt receives for the option.
    return srt_setsockopt(s, 0, option, &value, sizeof value) == 0;
}

struct SrtOptionStep {
    SRT_SOCKOPT option;
    int64_t value;
    bool wide;           // the option takes 64 bits
    const char* failure; // logged at Warn with the SRT error text; null: not logged
    // Selects the format that takes the extra "set_sck" argument ahead of the error text.
    bool named;          // the failure line starts with "set_sck: "
};

// The options every SRT socket of the library gets, in this order; a failing
// option does not stop the rest. Option 23 is the TSBPD delay, SRTO_LATENCY to libsrt.
constexpr SrtOptionStep kSrtOptions[] = {
    {SRTO_TRANSTYPE, SRTT_LIVE, false, nullptr, false},
    {SRTO_REUSEADDR, 1, false, "%s: srt_setsockopt SRTO_REUSEADDR fail: %s\n", true},
    {SRTO_TSBPDMODE, 0, false, "%s: srt_setsockopt SRTO_TSBPDMODE fail: %s\n", true},
    {SRTO_LATENCY, 0, false, "srt_setsockopt SRTO_TSBPDDELAY fail: %s\n", false},
    {SRTO_FC, 8192, false, "srt_setsockopt SRTO_FC fail: %s\n", false},
    {SRTO_RCVBUF, 0xA00000, false, "srt_setsockopt SRTO_RCVBUF fail: %s\n", false},
    {SRTO_UDP_RCVBUF, 0xA00000, false, "srt_setsockopt SRTO_UDP_RCVBUF fail: %s\n", false},
    {SRTO_PAYLOADSIZE, 1400, false, "srt_setsockopt SRTO_PAYLOADSIZE fail: %s\n", false},
    {SRTO_MAXBW, 1000000000, true, "srt_setsockopt SRTO_MAXBW fail: %s\n", false},
    {SRTO_RCVSYN, 0, false, "srt_setsockopt SRTO_RCVSYN fail: %s\n", false},
    {SRTO_SNDSYN, 0, false, "srt_setsockopt SRTO_SNDSYN fail: %s\n", false},
    {SRTO_CONNTIMEO, 100, false, "srt_setsockopt SRTO_CONNTIMEO fail: %s\n", false},
    {SRTO_LOSSMAXTTL, 0, false, nullptr, false},
};

void applySrtOptions(SRTSOCKET s) {
    for (const SrtOptionStep& step : kSrtOptions) {
        // Options that are not wide are narrowed to int32_t because libsrt checks each option's
        // size; SRTO_MAXBW is the one marked 64-bit.
        const bool applied = step.wide ? setSrtOption(s, step.option, step.value)
                                       : setSrtOption(s, step.option, static_cast<int32_t>(step.value));
        // Skipped silently when the option applied or when the step has no failure text, as the
        // first and last steps do.
        if (applied || !step.failure)
            continue;
        if (step.named)
            vesp::log(Warn, step.failure, "set_sck", srtErrorText());
        else
            vesp::log(Warn, step.failure, srtErrorText());
    }
    // With l_onoff 0, lingering is off, so srt_close does not wait for unsent data.
    const linger off{0, 0};
    if (!setSrtOption(s, SRTO_LINGER, off))
        vesp::log(Warn, "srt_setsockopt SRTO_LINGER fail: %s\n", srtErrorText());
}

// UDP sockets ignore the blocking flag and get no TCP options; a failed socket call returns its -1
// directly.
int openSystemSocket(int type, int blocking) {
    if (type == VESP_UDP)
        return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Any blocking value other than 1 makes the TCP socket non-blocking. If that fails, the
    // descriptor is closed so that none leaks.
    if (blocking != 1) {
        int on = 1;
        if (::ioctl(fd, FIONBIO, &on) != 0) {
            ::close(fd);
            return -1;
        }
    }
    // Disabling Nagle's algorithm is best effort; its result is not checked.
    int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    return fd;
}

// Closed records are kept for a while before they are freed: another library
// thread may still hand a just-closed socket to select or the reachability test,
// and finds its handle cleared. The ring is plain static storage on purpose: it
// stays usable to the very end of the process.
constexpr size_t kKeptRecords = 256;
// Zero-initialised static storage, so the first 256 retirements delete null pointers, which does
// nothing.
VespSocket* retiredRing[kKeptRecords];
size_t retiredNext;
std::mutex retiredLock;

void retireRecord(VespSocket* record) {
    std::lock_guard guard(retiredLock);
    // Frees the record retired 256 closes earlier before its slot is reused. For example, the
    // 257th close frees the first record closed.
    delete retiredRing[retiredNext];
    retiredRing[retiredNext] = record;
    retiredNext = (retiredNext + 1) % kKeptRecords;
}

// When the library is unloaded its threads are gone, and the records still kept
// would otherwise stay behind. Made before, and so ended after, every object of
// default priority, among them the library object whose end closes the session's
// sockets; a record retired later still is merely not freed.
struct RetiredRingRelease {
    // Takes the same lock as retireRecord, so a close still running on another thread finishes
    // before the ring is emptied.
    ~RetiredRingRelease() {
        std::lock_guard guard(retiredLock);
        for (VespSocket*& record : retiredRing) {
            delete record;
            record = nullptr;
        }
    }
} retiredRingRelease __attribute__((init_priority(101)));

// Always returns 1, the library's failure code, after logging the SRT error text.
int srtFailure(const char* function) {
    vesp::log(Debug, "%s: srt_getlasterror: %s", function, srtErrorText());
    return 1;
}

void logSendStatistics(SRTSOCKET s) {
    SRT_TRACEBSTATS st{};
    // A clear flag of 0 keeps the interval counters accumulating across calls.
    if (srt_bstats(s, &st, 0) != 0)
        return;
    vesp::log(Trace,
              "SRTTest,send,SndRt:%.3f,RTT: %.3f,BW: %.3f, MaxBW: %.3f,Retran: %d, SndBuf: "
              "%d/%d，Pktsinflight %d,F/CWin(%d/%d), %lld/%d/%d",
              st.mbpsSendRate, st.msRTT, st.mbpsBandwidth, st.mbpsMaxBW, st.pktRetrans, st.pktSndBuf, st.byteSndBuf,
              st.pktFlightSize, st.pktFlowWindow, st.pktCongestionWindow, static_cast<long long>(st.pktSentTotal),
              st.pktSndLossTotal, st.pktRetransTotal);
}

void logDatagramStatistics(SRTSOCKET s) {
    SRT_TRACEBSTATS st{};
    // A clear flag of 1 resets the interval counters, so each sampled line covers the sends since
    // the previous sample.
    if (srt_bstats(s, &st, 1) != 0)
        return;
    vesp::log(Debug, "SndRt:%.3f,RTT: %.3f,BW: %.3f,Retran: %d, SndBuf: %d/%d，Pktsinflight %d,F/CWin(%d/%d)",
              st.mbpsSendRate, st.msRTT, st.mbpsBandwidth, st.pktRetrans, st.pktSndBuf, st.byteSndBuf, st.pktFlightSize,
              st.pktFlowWindow, st.pktCongestionWindow);
}

void setOut(uint32_t* out, uint32_t value) {
    if (out)
        *out = value;
}

int systemSend(int fd, const void* data, uint32_t length, uint32_t* sent) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; a short
    // send reports only the bytes actually sent.
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0)
        return 1;
    setOut(sent, static_cast<uint32_t>(n));
    return 0;
}

int srtSend(const VespSocket* s, const void* data, uint32_t length, uint32_t* sent, const char* function) {
    const int n = srt_send(vesp::handleOf(s), static_cast<const char*>(data), static_cast<int>(length));
    if (n < 0)
        return srtFailure(function);
    setOut(sent, static_cast<uint32_t>(n));
    return 0;
}

} // namespace

extern "C" {

int Vesp_SocketOpen(VespSocket** socket, int type, int blocking) {
    if (!socket)
        return 1;
    *socket = nullptr;
    // The record starts as a system socket with handle -1. On any failure it is deleted and
    // *socket stays null.
    auto* record = new VespSocket{VESP_SOCKET_SYSTEM, -1};
    if (type == VESP_SRT) {
        record->kind = VESP_SOCKET_SRT;
        const SRTSOCKET s = srt_create_socket();
        if (s == SRT_INVALID_SOCK) {
            delete record;
            return 1;
        }
        record->handle = s;
        applySrtOptions(s);
        // Each SRT open tells the session that the transport is 3.
        if (VespSessionHooks* session = vesp::sessionHooks())
            session->setTransportKind(3);
    } else if (type == VESP_TCP || type == VESP_UDP) {
        const int fd = openSystemSocket(type, blocking);
        if (fd < 0) {
            delete record;
            return 1;
        }
        record->handle = fd;
    } else {
        delete record;
        return 1;
    }
    *socket = record;
    return 0;
}

int Vesp_SocketConnect(VespSocket* socket, const VespAddress* address) {
    if (!socket || !address)
        return 1;
    const int32_t handle = vesp::handleOf(socket);
    char ip[INET_ADDRSTRLEN] = "";
    in_addr addr{address->address};
    ::inet_ntop(AF_INET, &addr, ip, sizeof ip);
    vesp::log(Trace, "%s: socket connect: ip = %s, port = %d, id = %d, is srt = %d", "Vesp_SocketConnect", ip,
              ntohs(address->port), handle, socket->kind);
    const sockaddr_in peer = toSockaddr(*address);

    if (vesp::isSrt(socket)) {
        // A second connect is refused once the socket is connecting or past that state, which
        // includes connected, broken and closed sockets.
        if (srt_getsockstate(handle) >= SRTS_CONNECTING)
            return 1;
        // A failure shows later, through select and the reachability test.
        if (srt_connect_debug(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer, 1) == SRT_ERROR) {
            vesp::log(Debug, "%s: srt_getlasterror: %d, %s", "Vesp_SocketConnect", srt_getlasterror(nullptr),
                      srtErrorText());
        }
        sockaddr_in local{};
        int localLength = sizeof local;
        srt_getsockname(handle, reinterpret_cast<sockaddr*>(&local), &localLength);
        // Reached whether or not srt_connect failed, so the call reports 0 and still flags an
        // adapter refresh.
        vesp::noteConnect();
        return 0;
    }

    // EINPROGRESS from a non-blocking TCP socket counts as a started connect; any other errno
    // gives 1 without a refresh.
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 || errno == EINPROGRESS) {
        vesp::noteConnect();
        return 0;
    }
    return 1;
}

int Vesp_SocketSetOpt(VespSocket* socket, int level, int option, const void* value, int length) {
    if (!socket)
        return 1;
    const int32_t handle = vesp::handleOf(socket);
    if (vesp::isSrt(socket)) {
        SRT_SOCKOPT srtOption;
        // For SRT, the level is ignored and only three option numbers are mapped; an unknown
        // number is logged and still returns 0.
        switch (option) {
        case 1: srtOption = SRTO_RCVBUF; break;
        case 2: srtOption = SRTO_UDP_SNDBUF; break;
        case 3: srtOption = SRTO_REUSEADDR; break;
        default: vesp::log(Debug, "%s: unknown option: %d", "Vesp_SocketSetOpt", option); return 0;
        }
        // A libsrt rejection is only logged, and the call still returns 0.
        if (srt_setsockopt(handle, 0, srtOption, value, length) != 0)
            vesp::log(Debug, "%s: srt_getlasterror: %d", "Vesp_SocketSetOpt", srt_getlasterror(nullptr));
        return 0;
    }

    // Reads the first four bytes whatever the given length; a null value reads as 0.
    const auto asInt = [value] {
        int32_t v = 0;
        if (value)
            __builtin_memcpy(&v, value, sizeof v);
        return v;
    };
    switch (level) {
    case 0: {
        int name;
        switch (option) {
        case 0: name = SO_BROADCAST; break;
        case 1: name = SO_RCVBUF; break;
        case 2: name = SO_SNDBUF; break;
        case 3: name = SO_REUSEADDR; break;
        // Unlike levels 1 and 2, an unknown option at level 0 is reported as a failure.
        default: return 1;
        }
        return ::setsockopt(handle, SOL_SOCKET, name, value, static_cast<socklen_t>(length)) == 0 ? 0 : 1;
    }
    case 1:
        if (option != 4)
            return 0;
        {
            const int32_t on = asInt();
            return ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : 1;
        }
    case 2:
        if (option != 5)
            return 0;
        {
            // Any nonzero value switches the socket to non-blocking, for example 5 as well as 1; 0
            // switches it back to blocking.
            int nonBlocking = asInt() != 0 ? 1 : 0;
            return ::ioctl(handle, FIONBIO, &nonBlocking) == 0 ? 0 : 1;
        }
    default: return 0;
    }
}

int Vesp_SocketSend(VespSocket* socket, const void* data, uint32_t length, uint32_t* sent) {
    if (!socket)
        return 1;
    if (!vesp::isSrt(socket))
        return systemSend(vesp::handleOf(socket), data, length, sent);
    if (srtSend(socket, data, length, sent, "Vesp_SocketSend") != 0)
        return 1;
    // Every successful SRT send logs the cumulative statistics at Trace level.
    logSendStatistics(vesp::handleOf(socket));
    return 0;
}

int Vesp_SocketSendMsg(VespSocket* socket, const void* data, uint32_t length, uint32_t* sent) {
    if (!socket)
        return 1;
    if (!vesp::isSrt(socket))
        return systemSend(vesp::handleOf(socket), data, length, sent);
    SRT_MSGCTRL control = srt_msgctrl_default;
    control.flags = 0;
    // A message time-to-live of 1 ms lets libsrt drop a message that cannot go out at once.
    control.msgttl = 1;
    control.inorder = 1;
    control.boundary = 2;
    control.srctime = 0;
    control.pktseq = 0;
    // 0 meant "number it for me" to older SRT; libsrt 1.5 spells that -1.
    control.msgno = SRT_MSGNO_NONE;
    const int n =
        srt_sendmsg2(vesp::handleOf(socket), static_cast<const char*>(data), static_cast<int>(length), &control);
    if (n < 0)
        return srtFailure("Vesp_SocketSendMsg");
    setOut(sent, static_cast<uint32_t>(n));
    return 0;
}

int Vesp_SocketRecv(VespSocket* socket, void* buffer, uint32_t size, uint32_t* received) {
    if (!socket)
        return 1;
    const int32_t handle = vesp::handleOf(socket);
    if (vesp::isSrt(socket)) {
        const int n = srt_recvmsg(handle, static_cast<char*>(buffer), static_cast<int>(size));
        if (n < 0)
            return srtFailure("Vesp_SocketRecv");
        // A message of 901 bytes or more marks this handle as the stream's SRT socket.
        if (n > 900)
            vesp::noteStreamSrtHandle(handle);
        setOut(received, static_cast<uint32_t>(n));
        return 0;
    }
    const ssize_t n = ::recv(handle, buffer, size, 0);
    if (n <= 0)
        return 1; // an orderly close is a failure to the library
    setOut(received, static_cast<uint32_t>(n));
    return 0;
}

int Vesp_SocketSendTo(VespSocket* socket, const VespAddress* address, const void* data, uint32_t length,
                      uint32_t* sent) {
    if (!socket)
        return 1;
    const int32_t handle = vesp::handleOf(socket);
    if (vesp::isSrt(socket)) {
        // SRT sends on its connection whatever the address.
        if (srtSend(socket, data, length, sent, "Vesp_SocketSendTo") != 0)
            return 1;
        // Statistics are sampled on sends 1, 10001, 20001 and so on.
        if (vesp::countSrtSend() % 10000 == 1)
            logDatagramStatistics(handle);
        return 0;
    }
    // Only the system path needs a destination address; a null one fails here.
    if (!address)
        return 1;
    const sockaddr_in peer = toSockaddr(*address);
    const ssize_t n =
        ::sendto(handle, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    if (n < 0) {
        // This failure is printed directly through Vesp_Print rather than the porting log.
        Vesp_Print("[Porting] Vesp_SocketSendTo error ret=%d\n", static_cast<int>(n));
        return 1;
    }
    setOut(sent, static_cast<uint32_t>(n));
    return 0;
}

int Vesp_SocketReceiveFrom(VespSocket* socket, VespAddress* from, void* buffer, uint32_t size, uint32_t* received) {
    if (!socket)
        return 1;
    const int32_t handle = vesp::handleOf(socket);
    if (vesp::isSrt(socket)) {
        const int n = srt_recvmsg(handle, static_cast<char*>(buffer), static_cast<int>(size));
        if (n < 0)
            return srtFailure("Vesp_SocketReceiveFrom");
        setOut(received, static_cast<uint32_t>(n));
        return 0;
    }
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t n = ::recvfrom(handle, buffer, size, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (n <= 0)
        return 1;
    // The sender is reported only on the system path and only when from is given; SRT receives
    // leave it untouched.
    if (from) {
        from->address = sender.sin_addr.s_addr;
        from->port = sender.sin_port;
    }
    setOut(received, static_cast<uint32_t>(n));
    return 0;
}

int Vesp_SocketClose(VespSocket* socket) {
    if (!socket)
        return 1;
    const int32_t handle = vesp::handleOf(socket);
    // The handle is cleared before closing, so a concurrent select or reachability test reads -1
    // rather than a closed or reused descriptor.
    vesp::clearHandle(socket);
    if (handle >= 0) {
        if (vesp::isSrt(socket)) {
            srt_close(handle);
        } else {
            ::shutdown(handle, SHUT_WR);
            ::close(handle);
        }
    }
    // The record is retired, not freed, so threads still holding the pointer can read its cleared
    // handle.
    retireRecord(socket);
    return 0;
}

int Vesp_isSckReachable(VespSocket* socket) {
    // A pointer value of -1 is treated like null.
    if (!socket || reinterpret_cast<intptr_t>(socket) == -1)
        return 0;
    const int32_t handle = vesp::handleOf(socket);
    if (handle < 0)
        return 0;
    if (vesp::isSrt(socket)) {
        const SRT_SOCKSTATUS state = srt_getsockstate(handle);
        // The states from INIT through CONNECTED count as reachable; BROKEN, CLOSING, CLOSED and
        // NONEXIST do not.
        return state >= SRTS_INIT && state <= SRTS_CONNECTED ? 1 : 0;
    }
    int type = 0;
    socklen_t length = sizeof type;
    // A datagram socket is always reported reachable.
    if (::getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM)
        return 1;
    // Reading SO_ERROR clears it on this platform, so a failed or reset
    // connection is recognised by its state as well.
    tcp_info info{};
    length = sizeof info;
    if (::getsockopt(handle, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE)
        return 0;
    int error = 0;
    length = sizeof error;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    // Transient or in-progress errors still count as reachable, for example EINPROGRESS during a
    // non-blocking connect, while any other error, such as ECONNREFUSED, gives 0.
    switch (error) {
    case 0:
    case EINTR:
    case EACCES:
    case EMFILE:
    case EWOULDBLOCK:
    case EINPROGRESS:
    case EALREADY:
    case EMSGSIZE:
    case ESHUTDOWN: return 1;
    default: return 0;
    }
}

} // extern "C"
