#pragma once
// fake_cloud --cursor PROTOCOL (1 UDP, 3 TCP, 7 SRT): the stand-in cursor server runs
// in the fake's process, the edge's start-app answer assigns it to the client (the
// cursor address and "start drawing"), and once the client has applied it plays a
// short script: the arrow moving across the picture, a system cursor, a custom picture
// (one of its packets held back until the client asks for it again), an animated
// picture, and last the cursor hidden. Both pictures are GIFs the fake writes at start.
//
// With --cursor-after FILE the script begins only once FILE exists, so that a test can
// set the player up (its cursor locked) before the pictures come.
//
// With --cursor-status ID,X,Y the script is one status indication: cursor ID (0: none,
// the cursor hidden, in an indication of its own before this one) at X,Y (0..4096), so
// that a test knows the one place the client was told.
//
// With --cursor-silent the server never answers an apply and plays no script: it
// tells of each connection (TCP or SRT) it accepts after the first and of how many
// applies it had read by then.
//
// Lines: cursor-<udp|tcp|srt> 127.0.0.1:<port>, cursor-apply <transport>,
// cursor-script <step>, cursor-script status <id> at <x>,<y>, cursor-cached <ids the client listed>, cursor-done <counts>,
// cursor-connection <n> after <applies> applies.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cloud_codec.h"
#include "cursor_server.h"

namespace fakecloud {

class CursorScript {
public:
    // Takes "--cursor PROTOCOL", "--cursor-after FILE", "--cursor-status ID,X,Y" and
    // "--cursor-silent" out of the arguments (argc shrinks). None when --cursor is not there, or when a value is wrong (then error
    // says why).
    static std::unique_ptr<CursorScript> take(int& argc, char** argv, std::string& error);
    explicit CursorScript(uint8_t protocol);
    ~CursorScript();

    bool ok() const { return server_.port() != 0; }
    // The start-app descriptors that assign the cursor channel.
    Bytes resources() const;
    // Prints the server's line and starts the script, which waits for the client.
    void start();

private:
    void play();
    // Sleeps, unless the fake is ending; false then.
    bool pause(int ms);
    // Waits until a cache list from the client names id.
    bool cached(uint16_t id);
    // Silent: tells of each new connection until the fake ends.
    void watchConnections();

    uint8_t protocol_;
    const char* name_;
    CursorServer server_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::string startFile_;
    bool silent_ = false;
    struct Status {
        uint16_t id, x, y;
    };
    std::optional<Status> status_;
    std::thread thread_;
};

} // namespace fakecloud
