#pragma once
// One thread, one poll loop: readable descriptors and timers. The fake's servers all
// live on it, so their state needs no locks and the order of printed lines is the
// order of events.
#include "cloud_codec.h"

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fakecloud {

// Prints one line on standard output, flushed at once but written by a thread of its
// own, so that the loop never waits for a reader.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Waits until the printed lines are out; gives up (ending the process) when the reader
// has left them in a full pipe for a second.
void finishOutput();

class EventLoop {
public:
    using Callback = std::function<void()>;

    void watch(int fd, Callback onReadable);
    void unwatch(int fd);
    void after(std::chrono::milliseconds delay, Callback what);
    // Runs until SIGTERM or SIGINT.
    void run();

private:
    struct Timer {
        std::chrono::steady_clock::time_point due;
        unsigned long order;
        Callback what;
    };
    std::map<int, Callback> watched_;
    std::vector<Timer> timers_;
    unsigned long timerOrder_ = 0;
};

// A TCP connection cut into whole frames by the header's length field. Every frame is
// printed as "recv <name> <hex>" before the owner sees it.
class StreamConnection : public std::enable_shared_from_this<StreamConnection> {
public:
    static std::shared_ptr<StreamConnection> adopt(EventLoop& loop, int fd, std::string name);
    ~StreamConnection();

    std::function<void(const Bytes&)> onFrame;
    std::function<void()> onClosed;

    void send(const Bytes& data);
    // Sends the first half now and the rest a little later, so that the peer has to put
    // a frame together from two reads.
    void sendSplit(const Bytes& data);
    // Runs what on this connection after the delay, unless the connection is gone by then.
    void later(std::chrono::milliseconds delay, std::function<void(StreamConnection&)> what);
    // Ends the connection: an orderly close, or a reset when asked.
    void close(bool reset = false);
    bool isOpen() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }

private:
    StreamConnection(EventLoop& loop, int fd, std::string name);
    void readable();

    EventLoop& loop_;
    int fd_;
    std::string name_;
    Bytes in_;
};

// Accepts TCP connections on a listening descriptor and hands each one over.
void acceptOn(EventLoop& loop, int listenFd, std::function<void(int fd)> onAccepted);

// Accepts connections as sessions kept in a list (Session has a `connection` member and
// is built from it), hands each session's frames to onFrame and forgets a session once
// its connection has closed.
template <class Session>
void acceptSessions(EventLoop& loop, int listenFd, std::string name, std::list<Session>& sessions,
                    std::function<void(Session&, const Bytes&)> onFrame) {
    acceptOn(loop, listenFd, [&loop, name, &sessions, onFrame](int fd) {
        sessions.push_back(Session{StreamConnection::adopt(loop, fd, name)});
        auto it = std::prev(sessions.end());
        it->connection->onFrame = [it, onFrame](const Bytes& frame) { onFrame(*it, frame); };
        // The session goes once the loop is done with this connection's callbacks.
        it->connection->onClosed = [&loop, &sessions, it] {
            loop.after(std::chrono::milliseconds(0), [&sessions, it] { sessions.erase(it); });
        };
    });
}

} // namespace fakecloud
