/*
 * Serves the edge protocol on accepted connections, one Session per connection. Each frame is
 * parsed as an edge request, its cipher part is checked for the scenario's session id (tag 1) and
 * an 8-byte counter (tag 6), and the results are printed as "check" lines. The gateway then
 * answers by message id: login, application start, heartbeat, or logout, which gets no answer.
 * Answers go through deliver with the scenario's reply mode and delay for that message name. After
 * an application start and after each heartbeat, push sends the scenario's unprompted indications
 * on the same connection, using per-session counters kept across frames.
 */
#include "edge_gateway.h"

#include "answer_faults.h"

#include <algorithm>
#include <unistd.h>

namespace fakecloud {

namespace {
// Gives the word used in every "check ..." line, so a test can match the same text for each check.
const char* verdict(bool ok) { return ok ? "ok" : "bad"; }
} // namespace

EdgeGateway::EdgeGateway(EventLoop& loop, const Scenario& scenario, int listenFd) : loop_(loop), scenario_(scenario) {
    acceptSessions<Session>(loop_, listenFd, "edge", sessions_,
                            [this](Session& session, const Bytes& frame) { onFrame(session, frame); });
}

// Frames sent from here carry only the session id (tag 1) in their cipher part, with no counter.
Bytes EdgeGateway::cipher() const { return Writer().desc(1, scenario_.sessionId).out(); }

void EdgeGateway::onFrame(Session& session, const Bytes& whole) {
    auto request = readRequest(whole, kEdgeProtocol);
    // A frame that is not an edge request gets a check line and no answer, and the connection
    // stays open.
    if (!request) {
        say("check edge frame bad");
        return;
    }
    const auto& body = request->body;
    uint16_t msgId = request->msgId;
    std::vector<Descriptor> cipherPart;
    bool cipherOk = parseDescriptors(request->frame.cipher, cipherPart);
    const Descriptor* sid = findTag(cipherPart, 1);
    // A missing tag 1 or an unparsable cipher part counts as a bad session, the same as a wrong
    // value.
    bool sessionOk = cipherOk && sid && sid->value == scenario_.sessionId;
    const Descriptor* counter = findTag(cipherPart, 6);
    say("check edge %04x session %s", msgId, verdict(sessionOk));
    say("check edge %04x counter %s", msgId, verdict(counter && counter->value.size() == 8));

    switch (msgId) {
    case 1: {
        const Descriptor* cert = findTag(body, 0x32);
        bool certOk = cert && cert->value == scenario_.cert;
        say("check edge 0001 cert %s", verdict(certOk));
        // Any failed check overrides the scenario's login return, so a wrong cert gets
        // checkFailCode with style 0 even when the scenario would return success.
        ReturnSpec r = sessionOk && certOk ? scenario_.returned("login") : ReturnSpec{scenario_.checkFailCode, 0};
        Writer w = responseBody(0x8001, r.code, r.style);
        // On success the start descriptor holds the login type byte, the appId only for type 1,
        // the portalId for types 0 and 1, and then the interval. For example, type 2 gives 5
        // bytes: the type byte and the interval.
        if (r.code == 0) {
            Writer start;
            start.u8(scenario_.loginType);
            if (scenario_.loginType == 1)
                start.u32(scenario_.appId);
            if (scenario_.loginType <= 1)
                start.u32(scenario_.portalId);
            start.u32(scenario_.interval);
            w.desc(0x51, start.out());
        }
        answer(session, "login", w.out());
        break;
    }
    case 2: {
        ReturnSpec r = scenario_.returned("startapp");
        Writer w = responseBody(0x8002, r.code, r.style);
        if (r.code == 0)
            w.desc(0x52, Bytes{scenario_.userStatus}).bytes(scenario_.resources);
        answer(session, "startapp", w.out());
        if (r.code == 0 && scenario_.reply("startapp") != Reply::Silent)
            push(session, 0);
        break;
    }
    case 3: {
        ++session.heartbeats;
        // A negative heartbeatReplies answers every heartbeat. With 2, the third heartbeat goes
        // unanswered, but push still runs with count 3.
        bool answered = scenario_.heartbeatReplies < 0 || session.heartbeats <= scenario_.heartbeatReplies;
        if (answered)
            answer(session, "heartbeat", responseBody(0x8003, 0, 0).out());
        push(session, session.heartbeats);
        break;
    }
    case 4: break; // the client drops the connection itself
    default: say("check edge %04x unknown", msgId);
    }
}

void EdgeGateway::answer(Session& session, const std::string& message, const Bytes& body) {
    deliver(*session.connection, scenario_.reply(message), kEdgeProtocol, cipher(), body, scenario_.delay(message));
}

void EdgeGateway::push(Session& session, long afterHeartbeats) {
    // With a pushAfterFile, a push is held until that file exists and then goes once per session.
    // Without one, a push goes each time the count matches exactly.
    const bool held = !scenario_.pushAfterFile.empty();
    // Resizing keeps the flags already set, so a held push is never sent twice on one session.
    session.pushed.resize(scenario_.pushes.size());
    for (size_t i = 0; i < scenario_.pushes.size(); ++i) {
        const Push& p = scenario_.pushes[i];
        if (!session.connection->isOpen())
            continue;
        if (held) {
            if (session.pushed[i] || afterHeartbeats < p.afterHeartbeats ||
                access(scenario_.pushAfterFile.c_str(), F_OK) != 0)
                continue;
            session.pushed[i] = true;
        } else if (p.afterHeartbeats != afterHeartbeats) {
            continue;
        }
        // A drop ends the round, so pushes listed after it are not sent.
        if (p.kind == "drop") {
            session.connection->close();
            return;
        }
        Writer w;
        if (p.kind == "kick") {
            w = responseBody(0x1002, scenario_.kick.code, scenario_.kick.style);
            if (!scenario_.kickUrl.empty())
                w.desc(0xFE, Writer().text(scenario_.kickUrl).out());
        } else if (p.kind == "change") {
            w = responseBody(0x1001, scenario_.change.code, scenario_.change.style);
            const auto& changes = scenario_.changes;
            if (!changes.empty())
                w.bytes(changes[std::min(session.changesSent, changes.size() - 1)]);
            ++session.changesSent;
        } else {
            // Any other kind is a terminal command carrying the scenario's descriptor 0x5B.
            w = responseBody(0x1003, 0, 0);
            w.desc(0x5B, scenario_.terminalCmd);
        }
        session.connection->send(makeFrame(kEdgeProtocol, cipher(), w.out()));
        say("sent edge %s", p.kind.c_str());
    }
}

} // namespace fakecloud
