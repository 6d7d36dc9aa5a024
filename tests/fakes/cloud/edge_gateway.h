#pragma once
// The edge gateway: login, start of the application, heartbeats and logout, and the
// indications it pushes on its own (forced release, resource change, terminal command).
#include "event_loop.h"
#include "scenario.h"

#include <list>
#include <memory>
#include <vector>

namespace fakecloud {

class EdgeGateway {
public:
    EdgeGateway(EventLoop& loop, const Scenario& scenario, int listenFd);

private:
    struct Session {
        std::shared_ptr<StreamConnection> connection;
        long heartbeats = 0;
        size_t changesSent = 0;
        std::vector<bool> pushed{}; // by the scenario's pushes, when they wait for a file
    };
    void onFrame(Session& session, const Bytes& whole);
    void answer(Session& session, const std::string& message, const Bytes& body);
    void push(Session& session, long afterHeartbeats);
    Bytes cipher() const;

    EventLoop& loop_;
    const Scenario& scenario_;
    std::list<Session> sessions_;
};

} // namespace fakecloud
