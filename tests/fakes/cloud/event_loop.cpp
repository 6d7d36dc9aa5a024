/*
 * Runs a single-threaded poll loop over watched descriptors and one-shot timers. Each round polls
 * the descriptors, calls the callbacks of those that are ready, and then runs the due timers in
 * the order they were set. Printed lines are queued and written to standard output by a separate
 * writer thread. StreamConnection wraps a non-blocking TCP descriptor, gathers its bytes into
 * whole frames with cutFrame, prints each frame and hands it to onFrame. Loop callbacks hold only
 * weak references, so a freed connection's callbacks do nothing.
 */
#include "event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace fakecloud {

namespace {
// The signal handler only sets this flag, and the loop checks it once per round, so a stop takes
// effect within one poll timeout.
volatile sig_atomic_t stopRequested = 0;
void onStopSignal(int) { stopRequested = 1; }
} // namespace

namespace {

// Lines go out from a thread of their own: a test that reads the fake's output only now
// and then must not stall the servers once the pipe is full.
class OutputWriter {
public:
    void add(std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The writer thread starts with the first line, so a process that prints nothing has no
        // thread to join.
        if (!thread_.joinable())
            thread_ = std::thread([this] { write(); });
        lines_.push_back(std::move(line));
        wake_.notify_one();
    }

    ~OutputWriter() { finish(); }

    // Writes what is queued; a reader that has stopped reading gets what fits in the pipe.
    void finish() {
        std::unique_lock<std::mutex> lock(mutex_);
        ending_ = true;
        wake_.notify_one();
        if (!thread_.joinable())
            return;
        // If the writer has not drained within a second, the process exits at once with status 0
        // and skips destructors. Lines still queued are lost.
        if (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return finished_; })) {
            // The writer is stuck in a full pipe and would hold the exit forever.
            std::_Exit(0);
        }
        lock.unlock();
        thread_.join();
    }

private:
    // Swaps out the whole queue and writes it with the lock released, so add never waits on
    // stdout. The thread returns only when ending is set and the queue is empty, so lines added
    // before finish still get written.
    void write() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return ending_ || !lines_.empty(); });
            if (lines_.empty()) { // ending, and everything written
                finished_ = true;
                wake_.notify_all();
                return;
            }
            std::deque<std::string> batch;
            batch.swap(lines_);
            lock.unlock();
            for (const auto& l : batch)
                std::fwrite(l.data(), 1, l.size(), stdout);
            std::fflush(stdout);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> lines_;
    bool ending_ = false;
    bool finished_ = false;
    std::thread thread_;
};

OutputWriter& output() {
    static OutputWriter writer;
    return writer;
}

} // namespace

void finishOutput() { output().finish(); }

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = nullptr;
    // If vasprintf fails, n is negative and the line is dropped without a message.
    int n = vasprintf(&text, format, args);
    va_end(args);
    if (n < 0)
        return;
    std::string line(text, size_t(n));
    std::free(text);
    line.push_back('\n');
    output().add(std::move(line));
}

void EventLoop::watch(int fd, Callback onReadable) { watched_[fd] = std::move(onReadable); }

void EventLoop::unwatch(int fd) { watched_.erase(fd); }

void EventLoop::after(std::chrono::milliseconds delay, Callback what) {
    // The order number breaks ties between timers due at the same instant.
    timers_.push_back({std::chrono::steady_clock::now() + delay, timerOrder_++, std::move(what)});
}

void EventLoop::run() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    while (!stopRequested) {
        auto now = std::chrono::steady_clock::now();
        // The timeout is at most 200 ms, shortened to the nearest timer, and overdue timers clamp
        // it to 0. Timers due in 50 and 300 ms give 50.
        int timeout = 200;
        for (const auto& t : timers_) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count();
            timeout = int(std::clamp<long long>(ms, 0, timeout));
        }
        std::vector<pollfd> fds;
        for (const auto& [fd, cb] : watched_)
            fds.push_back({fd, POLLIN, 0});
        // EINTR, as from the stop signal, just leads back to the flag check. Any other poll error
        // ends run.
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;

        for (const auto& p : fds) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // The list of descriptors was built before the callbacks ran, so each one is looked up
            // again.
            auto it = watched_.find(p.fd);
            if (it == watched_.end())
                continue;             // closed by an earlier handler of this round
            Callback cb = it->second; // the handler may unwatch itself
            cb();
        }

        now = std::chrono::steady_clock::now();
        // Due timers run in the order they were set; new ones wait for the next round.
        std::vector<Timer> due;
        // Timers set by the timers run below are added after this collection, so they run next
        // round at the earliest.
        for (auto it = timers_.begin(); it != timers_.end();) {
            if (it->due <= now) {
                due.push_back(std::move(*it));
                it = timers_.erase(it);
            } else {
                ++it;
            }
        }
        std::sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) { return a.order < b.order; });
        for (auto& t : due)
            t.what();
    }
}

std::shared_ptr<StreamConnection> StreamConnection::adopt(EventLoop& loop, int fd, std::string name) {
    std::shared_ptr<StreamConnection> c(new StreamConnection(loop, fd, std::move(name)));
    std::weak_ptr<StreamConnection> weak = c;
    // The loop holds only a weak pointer, so the caller's shared_ptr alone keeps the connection
    // alive.
    loop.watch(fd, [weak] {
        if (auto self = weak.lock())
            self->readable();
    });
    say("connected %s", c->name_.c_str());
    return c;
}

StreamConnection::StreamConnection(EventLoop& loop, int fd, std::string name)
    : loop_(loop), fd_(fd), name_(std::move(name)) {
    // Non-blocking, so recv never holds the loop, and send waits only through its bounded poll.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

StreamConnection::~StreamConnection() {
    if (fd_ >= 0) {
        loop_.unwatch(fd_);
        ::close(fd_);
    }
}

void StreamConnection::send(const Bytes& data) {
    if (fd_ < 0)
        return;
    size_t at = 0;
    // Counts one-second waits in a row without room to write. Any progress resets the count, so
    // only a peer that reads nothing at all is reset.
    int stalls = 0;
    while (at < data.size()) {
        ssize_t n = ::send(fd_, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            at += size_t(n);
            stalls = 0;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && stalls < 5) {
            // A peer that reads nothing for five seconds would stall every other server.
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, 1000) == 0)
                ++stalls;
        } else if (n < 0 && errno == EAGAIN) {
            say("stalled %s", name_.c_str());
            close(true);
            return;
        } else {
            // Reached on errors such as a reset peer or a closed pipe, and when send returns 0.
            // The rest of the data is dropped.
            return; // the peer is gone; the read side reports the close
        }
    }
}

void StreamConnection::sendSplit(const Bytes& data) {
    // A 9-byte frame sends 4 bytes now and 5 bytes 100 ms later.
    size_t half = data.size() / 2;
    send(Bytes(data.begin(), data.begin() + half));
    Bytes rest(data.begin() + half, data.end());
    later(std::chrono::milliseconds(100), [rest](StreamConnection& c) { c.send(rest); });
}

void StreamConnection::later(std::chrono::milliseconds delay, std::function<void(StreamConnection&)> what) {
    std::weak_ptr<StreamConnection> weak = shared_from_this();
    loop_.after(delay, [weak, what] {
        auto self = weak.lock();
        if (self && self->isOpen())
            what(*self);
    });
}

void StreamConnection::close(bool reset) {
    if (fd_ < 0)
        return;
    if (reset) {
        // Lingering with a zero timeout makes close send a reset instead of an orderly end.
        linger l{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    loop_.unwatch(fd_);
    ::close(fd_);
    fd_ = -1;
    say("closed %s", name_.c_str());
    // The descriptor is already -1 here, so isOpen is false inside onClosed.
    if (onClosed)
        onClosed();
}

void StreamConnection::readable() {
    auto keep = shared_from_this(); // a handler may drop the owner's reference
    uint8_t buf[65536];
    // Reads once per readiness, up to 64 KiB. Poll reports the descriptor again while more data
    // remains.
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // A return of 0 is the peer's orderly close. Other errors also close the connection.
    if (n <= 0) {
        close();
        return;
    }
    in_.insert(in_.end(), buf, buf + n);
    // The loop checks isOpen because onFrame may close the connection. Several frames from one
    // read are each handled in turn.
    while (isOpen()) {
        const FrameCut cut = cutFrame(in_.data(), in_.size());
        if (cut.state == Cut::More)
            break;
        if (cut.state == Cut::Bad) {
            say("bad %s frame length %zu", name_.c_str(), cut.length);
            close();
            return;
        }
        Bytes frame(in_.begin(), in_.begin() + long(cut.length));
        in_.erase(in_.begin(), in_.begin() + long(cut.length));
        say("recv %s %s", name_.c_str(), hex(frame).c_str());
        if (onFrame)
            onFrame(frame);
    }
}

void acceptOn(EventLoop& loop, int listenFd, std::function<void(int fd)> onAccepted) {
    loop.watch(listenFd, [listenFd, onAccepted] {
        // A failed accept is ignored, and the listening descriptor is polled again next round.
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            onAccepted(fd);
    });
}

} // namespace fakecloud
