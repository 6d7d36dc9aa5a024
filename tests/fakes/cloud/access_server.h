#pragma once
// The access server: challenge, certificate and access requests on one TCP connection.
#include "access_crypto.h"
#include "event_loop.h"
#include "scenario.h"

#include <list>
#include <memory>

namespace fakecloud {

// Where the access answer sends the client next.
struct Topology {
    std::vector<uint16_t> testServerPorts;  // quick round-trip port of each listed test server
    std::vector<uint16_t> edgeGatewayPorts; // one per edge of the scenario
    std::vector<uint16_t> edgeTestPorts;    // 0 for an edge without a test
};

class AccessServer {
public:
    AccessServer(EventLoop& loop, const Scenario& scenario, Topology topology, int listenFd);
    // The public modulus of the server's key pair (encrypted mode; empty otherwise).
    Bytes publicModulus() const { return key_ ? key_->modulus() : Bytes(); }

private:
    struct Session {
        std::shared_ptr<StreamConnection> connection;
        bool challenged = false;
        Bytes terminalModulus{}; // from the certificate request (encrypted mode)
    };
    // Encrypted mode: the request with its body deciphered in out; false when a key
    // or check value in it is wrong (each check is printed).
    bool openRequest(Session& session, const Bytes& whole, Bytes& out);
    // Encrypted mode: wraps a fresh session key for the terminal and enciphers the
    // answer with it, as the reply kind says; gives the cipher part.
    Bytes sealAnswer(const Session& session, Reply reply, uint16_t answerId, Bytes& answer);
    Bytes rootKey() const;
    void onFrame(Session& session, const Bytes& whole);
    // Checks the cipher part of a request; false when its MAC or MacPassword is wrong.
    bool checkCipher(Session& session, uint16_t msgId, const Frame& frame, const std::vector<Descriptor>& body);
    Bytes challengeAnswer(bool ok) const;
    Bytes certAnswer(bool ok) const;
    Bytes accessAnswer(const std::vector<Descriptor>& request, bool ok) const;
    Bytes edgeList() const;

    EventLoop& loop_;
    const Scenario& scenario_;
    Topology topology_;
    std::list<Session> sessions_;
    std::unique_ptr<RsaKeyPair> key_;
};

} // namespace fakecloud
