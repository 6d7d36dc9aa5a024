/*
 * Answers the access protocol's three requests (challenge 1, certificate 2, access 3) for a
 * scripted Scenario, printing check lines through say() for the tests to match. Each frame goes
 * through onFrame. In encrypted mode, openRequest first deciphers the body, then the frame is
 * parsed, checkCipher validates its cipher part, and an answer builder fills in the body. The
 * cipher part is then either sealed under the terminal's key or left plain with a CRC. Session
 * state links the requests: a passed challenge sets session.challenged for the certificate check,
 * and the certificate request's public key becomes session.terminalModulus, which sealAnswer needs
 * for later answers.
 */
#include "access_server.h"

#include "answer_faults.h"

namespace fakecloud {

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

const char* verdict(bool ok) { return ok ? "ok" : "bad"; }

} // namespace

AccessServer::AccessServer(EventLoop& loop, const Scenario& scenario, Topology topology, int listenFd)
    : loop_(loop), scenario_(scenario), topology_(std::move(topology)) {
    // The RSA key pair exists only in encrypted mode. openRequest and sealAnswer dereference it
    // only on that path.
    if (scenario_.encrypt) {
        key_ = std::make_unique<RsaKeyPair>();
        if (!key_->ok())
            throw std::runtime_error("no RSA key pair");
    }
    acceptSessions<Session>(loop_, listenFd, "access", sessions_,
                            [this](Session& session, const Bytes& frame) { onFrame(session, frame); });
}

void AccessServer::onFrame(Session& session, const Bytes& sealed) {
    Bytes whole = sealed;
    // Without encryption the frame counts as opened. On failure, whole still holds whatever
    // openRequest produced, possibly a body deciphered with a wrong key.
    bool opened = !scenario_.encrypt || openRequest(session, sealed, whole);
    auto request = readRequest(whole, kAccessProtocol);
    // When the body is unreadable and deciphering failed, the refusal uses the MsgID read straight
    // from the sealed frame's cipher part. For example, 0x0002 is answered as 0x8002 with
    // checkFailCode. A frame without a two-byte MsgID falls through and gets no answer.
    if (!request && !opened) {
        // A body that could not be deciphered cannot be read: refused by the MsgID
        // of its cipher part, in plain.
        Frame frame;
        std::vector<Descriptor> cipher;
        const Descriptor* id = nullptr;
        if (splitFrame(sealed, frame) && parseDescriptors(frame.cipher, cipher))
            id = findTag(cipher, 7);
        if (id && id->value.size() == 2) {
            uint16_t answerId = uint16_t(be16(id->value.data()) | 0x8000);
            Bytes answer = responseBody(answerId, scenario_.checkFailCode, 0).out();
            Bytes plain = Writer()
                              .desc(2, Writer().u32(crc32Mpeg2(answer.data(), answer.size())).out())
                              .desc(7, Writer().u16(answerId).out())
                              .out();
            deliver(*session.connection, Reply::Answer, kAccessProtocol, plain, answer);
            return;
        }
    }
    // Unreadable requests get no reply at all, only this line.
    if (!request) {
        say("check access frame bad");
        return;
    }
    const auto& body = request->body;
    uint16_t msgId = request->msgId;
    // Because of the short-circuit, checkCipher does not run on a frame that failed to open, and
    // its check lines are not printed.
    bool ok = opened && checkCipher(session, msgId, request->frame, body);

    Bytes answer;
    std::string name;
    switch (msgId) {
    case 1:
        name = "challenge";
        answer = challengeAnswer(ok);
        // Only a challenge that passed its checks and was scripted to succeed lets a later
        // certificate request pass its challenge check.
        session.challenged = ok && scenario_.returned("challenge").code == 0;
        break;
    case 2:
        name = "cert";
        answer = certAnswer(ok);
        break;
    case 3:
        name = "access";
        answer = accessAnswer(body, ok);
        break;
    // Unknown message ids are logged and left unanswered.
    default: say("check access %04x unknown", msgId); return;
    }
    uint16_t answerId = uint16_t(msgId | 0x8000);
    Reply reply = scenario_.reply(name);
    Bytes cipher;
    // The challenge answer is never sealed: the terminal's key is learnt from the certificate
    // request that follows it. NoKeyBlock and WrongKeyId are acted on inside sealAnswer, so
    // deliver sees a normal answer. Without encryption they reach deliver unchanged.
    if (scenario_.encrypt && msgId != 1) {
        cipher = sealAnswer(session, reply, answerId, answer);
        if (reply == Reply::NoKeyBlock || reply == Reply::WrongKeyId)
            reply = Reply::Answer;
    } else {
        cipher = Writer()
                     .desc(2, Writer().u32(crc32Mpeg2(answer.data(), answer.size())).out())
                     .desc(7, Writer().u16(answerId).out())
                     .out();
    }
    deliver(*session.connection, reply, kAccessProtocol, cipher, answer, scenario_.delay(name));
}

// Validates the cipher part of an opened request and prints one verdict per check. All checks run
// even after one fails, so every line appears.
bool AccessServer::checkCipher(Session& session, uint16_t msgId, const Frame& frame,
                               const std::vector<Descriptor>& body) {
    std::vector<Descriptor> cipher;
    if (!parseDescriptors(frame.cipher, cipher)) {
        say("check access %04x cipher bad", msgId);
        return false;
    }
    bool ok = true;
    const Descriptor* id = findTag(cipher, 7);
    bool idOk = id && id->value.size() == 2 && be16(id->value.data()) == msgId;
    say("check access %04x msgid %s", msgId, verdict(idOk));
    ok = ok && idOk;

    // The CRC tag is optional. When present, it must cover the deciphered body.
    if (const Descriptor* mac = findTag(cipher, 2)) {
        bool macOk =
            mac->value.size() == 4 && be32(mac->value.data()) == crc32Mpeg2(frame.body.data(), frame.body.size());
        say("check access %04x crc %s", msgId, verdict(macOk));
        ok = ok && macOk;
    }
    const Descriptor* user = findTag(cipher, 3);
    if (user) {
        const Bytes& v = user->value;
        // The user tag is a length byte L, L bytes of user id, the byte 28 and 28 MAC bytes, so
        // its size is L + 30. For L = 5 that is 35 bytes with v[6] == 28. The size test comes
        // first, so the index stays inside.
        bool shaped = !v.empty() && v.size() == size_t(v[0]) + 30 && v[v[0] + 1] == 28;
        if (!shaped) {
            say("check access %04x hmac bad", msgId);
            ok = false;
        } else {
            std::string userId(v.begin() + 1, v.begin() + 1 + v[0]);
            Bytes got(v.begin() + v[0] + 2, v.end());
            say("check access %04x userid %s", msgId, userId.c_str());
            // Without a scripted password the MAC is reported but not compared.
            if (scenario_.password.empty()) {
                say("check access %04x hmac unchecked", msgId);
            } else {
                bool hmacOk = got == macPassword(scenario_.password, frame.body);
                say("check access %04x hmac %s", msgId, verdict(hmacOk));
                ok = ok && hmacOk;
            }
        }
    }
    // In encrypted mode the access request's counter and check value vouch for it.
    bool counted = scenario_.encrypt && msgId == 3 && findTag(cipher, 6);
    // A request needs at least one of a CRC, a user MAC or, for an encrypted access request, the
    // counter tag.
    if (!findTag(cipher, 2) && !user && !counted) {
        say("check access %04x mac missing", msgId);
        ok = false;
    }
    // With a password the certificate must come after the challenge and carry its
    // MacPassword and code.
    if (msgId == 2 && !scenario_.password.empty()) {
        const Descriptor* code = findTag(body, 0x31);
        Bytes expected = scenario_.challengeCode;
        // The scripted code is padded or cut to 16 bytes before comparison.
        expected.resize(16, 0);
        bool challengeOk = session.challenged && user && code && code->value == expected;
        say("check access %04x challenge %s", msgId, verdict(challengeOk));
        ok = ok && challengeOk;
    }
    return ok;
}

Bytes AccessServer::challengeAnswer(bool ok) const {
    // A failed check answers with checkFailCode and no challenge code, whatever the script says.
    ReturnSpec r = ok ? scenario_.returned("challenge") : ReturnSpec{scenario_.checkFailCode, 0};
    Writer w = responseBody(0x8001, r.code, r.style);
    if (r.code == 0)
        w.desc(0x31, scenario_.challengeCode);
    return w.out();
}

Bytes AccessServer::certAnswer(bool ok) const {
    ReturnSpec r = ok ? scenario_.returned("cert") : ReturnSpec{scenario_.checkFailCode, 0};
    Writer w = responseBody(0x8002, r.code, r.style);
    if (r.code == 0) {
        w.desc(0x32, scenario_.cert);
        // The root key tag is sent only when rootKey() gives one: always in encrypted mode,
        // otherwise only if scripted.
        Bytes root = rootKey();
        if (!root.empty())
            w.desc(0x36, root);
    }
    return w.out();
}

Bytes AccessServer::accessAnswer(const std::vector<Descriptor>& request, bool ok) const {
    // The certificate comparison runs only when the earlier checks passed, so its line is missing
    // otherwise.
    if (ok) {
        const Descriptor* cert = findTag(request, 0x32);
        ok = cert && cert->value == scenario_.cert;
        say("check access 0003 cert %s", verdict(ok));
    }
    ReturnSpec r = ok ? scenario_.returned("access") : ReturnSpec{scenario_.checkFailCode, 0};
    Writer w = responseBody(0x8003, r.code, r.style);
    if (r.code != 0)
        return w.out();

    // The test-server list goes out until the client comes back with its results.
    bool tested = findTag(request, 0x25) != nullptr;
    // The list is omitted once the request carries tag 0x25. Each entry takes its port from
    // topology_.testServerPorts at the same index, so that list must be at least as long as the
    // scenario's.
    if (!tested && !scenario_.testServers.empty()) {
        Writer list;
        list.u16(uint16_t(scenario_.testServers.size()));
        for (size_t i = 0; i < scenario_.testServers.size(); ++i) {
            const auto& t = scenario_.testServers[i];
            list.u8(t.bwMode).u8(t.qtMode).u32(kLoopback).u16(topology_.testServerPorts[i]);
        }
        w.desc(0x33, list.out());
    }
    w.desc(0x35, edgeList());
    // The agreement key is the fixed bytes 0, 1, ..., 127, after the scripted session id.
    Bytes agreementKey(128);
    for (size_t i = 0; i < agreementKey.size(); ++i)
        agreementKey[i] = uint8_t(i);
    w.desc(0x37, Writer().bytes(scenario_.sessionId).bytes(agreementKey).out());
    return w.out();
}

Bytes AccessServer::edgeList() const {
    Writer list;
    list.u8(scenario_.edgeMode).u16(scenario_.initBandwidth).u16(scenario_.bandwidth);
    list.u16(uint16_t(scenario_.edges.size()));
    for (size_t i = 0; i < scenario_.edges.size(); ++i) {
        const auto& e = scenario_.edges[i];
        // Area and name each carry a one-byte length. The test address and port follow only for an
        // edge with a non-zero test mode.
        list.u8(uint8_t(e.area.size())).text(e.area).u8(uint8_t(e.name.size())).text(e.name);
        list.u32(kLoopback).u16(topology_.edgeGatewayPorts[i]).u8(e.test.bwMode).u8(e.test.qtMode);
        if (e.test.bwMode || e.test.qtMode)
            list.u32(kLoopback).u16(topology_.edgeTestPorts[i]);
    }
    return list.out();
}

Bytes AccessServer::rootKey() const {
    if (!scenario_.rootKey.empty() || !scenario_.encrypt)
        return scenario_.rootKey;
    // The generated root key runs 0xA0, 0xA1, ... and wraps in the byte, so byte 96 is 0x00 and
    // byte 127 is 0x1F.
    Bytes root(kRsaSize);
    for (size_t i = 0; i < root.size(); ++i)
        root[i] = uint8_t(0xA0 + i);
    return root;
}

bool AccessServer::openRequest(Session& session, const Bytes& whole, Bytes& out) {
    Frame frame;
    std::vector<Descriptor> cipher;
    if (!splitFrame(whole, frame) || !parseDescriptors(frame.cipher, cipher))
        return false;
    const Descriptor* id = findTag(cipher, 7);
    // A frame without a two-byte MsgID reads as 0 and passes unchanged with ok true, as do
    // challenges.
    uint16_t msgId = id && id->value.size() == 2 ? be16(id->value.data()) : 0;
    Bytes body = frame.body;
    bool ok = true;
    if (msgId == 2) {
        const Descriptor* wrapped = findTag(cipher, 5);
        // Tag 5 must be a 4-byte key id followed by a 128-byte RSA block. The key id is checked
        // against this server's own modulus.
        bool shaped = wrapped && wrapped->value.size() == 4 + kRsaSize;
        bool idOk = shaped && Bytes(wrapped->value.begin(), wrapped->value.begin() + 4) == keyIdOf(key_->modulus());
        say("check access 0002 keyid %s", verdict(idOk));
        std::optional<WrappedKey> key;
        if (shaped)
            key = unwrapClientKey(*key_, Bytes(wrapped->value.begin() + 4, wrapped->value.end()));
        say("check access 0002 wrap %s", verdict(key.has_value()));
        ok = idOk && key.has_value();
        if (ok) {
            // The body is deciphered with nonce 0. The check value is the CRC over the session
            // key, four zero bytes and the deciphered body.
            chacha8Nonce(key->key, 0, body);
            Bytes material = key->key;
            material.resize(material.size() + 4, 0);
            material.insert(material.end(), body.begin(), body.end());
            bool checkOk = crc32Mpeg2(material.data(), material.size()) == key->check;
            say("check access 0002 keycheck %s", verdict(checkOk));
            std::vector<Descriptor> fields;
            const Descriptor* publicKey = nullptr;
            if (parseDescriptors(body, fields))
                publicKey = findTag(fields, 0x21);
            // Tag 0x21 must hold exponent 65537 big-endian and a 128-byte modulus. The modulus is
            // kept even if the key check failed, and sealAnswer uses it for later answers.
            bool keyOk = publicKey && publicKey->value.size() == 4 + kRsaSize && be32(publicKey->value.data()) == 65537;
            if (keyOk)
                session.terminalModulus.assign(publicKey->value.begin() + 4, publicKey->value.end());
            say("check access 0002 publickey %s", verdict(keyOk));
            ok = checkOk && keyOk;
        }
    } else if (msgId == 3) {
        // Tag 6 is eight bytes: the counter, then a CRC over the derived key, the counter
        // big-endian and the deciphered body. The counter is also the ChaCha nonce.
        const Descriptor* counted = findTag(cipher, 6);
        bool shaped = counted && counted->value.size() == 8;
        Bytes root = rootKey();
        if (shaped && !root.empty()) {
            uint32_t counter = be32(counted->value.data());
            Bytes key = accessKey(root, counter);
            chacha8Nonce(key, counter, body);
            Bytes material = key;
            Writer c;
            c.u32(counter);
            material.insert(material.end(), c.out().begin(), c.out().end());
            material.insert(material.end(), body.begin(), body.end());
            ok = crc32Mpeg2(material.data(), material.size()) == be32(counted->value.data() + 4);
        } else {
            ok = false;
        }
        say("check access 0003 counter %s", verdict(ok));
    }
    // The frame is rebuilt with the deciphered body even when a check failed, so onFrame can still
    // parse it and send a refusal.
    out = makeFrame(frame.protocol, frame.cipher, body, frame.version);
    return ok;
}

Bytes AccessServer::sealAnswer(const Session& session, Reply reply, uint16_t answerId, Bytes& answer) {
    std::optional<Bytes> block;
    // Each sealed answer gets a fresh session key.
    Bytes key = randomBytes(kSessionKeySize);
    if (reply != Reply::NoKeyBlock)
        block = wrapReplyKey(session.terminalModulus, key);
    // Reached on NoKeyBlock or when wrapping fails. Wrapping fails, for instance, when no 128-byte
    // terminal modulus arrived with a certificate request.
    if (!block) {
        // A plain answer, as a server without the terminal's key could give.
        return Writer()
            .desc(2, Writer().u32(crc32Mpeg2(answer.data(), answer.size())).out())
            .desc(7, Writer().u16(answerId).out())
            .out();
    }
    Bytes keyId = keyIdOf(session.terminalModulus);
    // Flipping the first byte gives a key id that cannot match the terminal's modulus.
    if (reply == Reply::WrongKeyId)
        keyId[0] ^= 0xFF;
    // The answer is ciphered in place with nonce 0, which is why onFrame delivers the changed
    // bytes. The sealed cipher part has no CRC tag.
    chacha8Nonce(key, 0, answer);
    return Writer().desc(5, Writer().bytes(keyId).bytes(*block).out()).desc(7, Writer().u16(answerId).out()).out();
}

} // namespace fakecloud
