/*
 * Turns the command line into a Scenario. Every option is a flag followed by exactly one value.
 * Defaults for the challenge code, certificate and session id are set before the loop, so options
 * override them. Bad input throws, and parseScenario reports the error on stderr and returns
 * false. Several options (address, close-service, desktop-id, resources) append start-app
 * descriptors to s.resources in command-line order. The Scenario lookups fall back to answer, an
 * empty return spec and no delay for any message not configured.
 */
#include "scenario.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fakecloud {

namespace {

// The message names accepted by --return, --on and --delay.
const std::set<std::string> kMessages = {"challenge", "cert", "access", "login", "startapp", "heartbeat"};

// Base 0: "0x10" is 16, "010" is 8, "10" is 10. The function rejects an empty text, trailing
// characters, a range error or a value above 32 bits.
uint32_t number(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end || errno || v > 0xFFFFFFFFull)
        throw std::invalid_argument("not a number: " + text);
    return uint32_t(v);
}

Bytes hexBytes(const std::string& text) {
    auto b = fromHex(text);
    if (!b)
        throw std::invalid_argument("not hex: " + text);
    return *b;
}

// "a,,b" gives "a", "", "b"; an empty text gives no parts, and a trailing separator adds no empty
// part.
std::vector<std::string> splitOn(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(part);
    return parts;
}

// Splits at the first '=', so the value may itself contain '='.
std::pair<std::string, std::string> keyValue(const std::string& text) {
    auto eq = text.find('=');
    if (eq == std::string::npos)
        throw std::invalid_argument("expected KEY=VALUE: " + text);
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// An unknown name throws.
Reply replyNamed(const std::string& name) {
    static const std::map<std::string, Reply> names = {{"answer", Reply::Answer},
                                                       {"silent", Reply::Silent},
                                                       {"drop", Reply::Drop},
                                                       {"reset", Reply::Reset},
                                                       {"wrong-protocol", Reply::WrongProtocol},
                                                       {"wrong-version", Reply::WrongVersion},
                                                       {"no-response-tag", Reply::NoResponseTag},
                                                       {"split", Reply::Split},
                                                       {"other-port", Reply::OtherPort},
                                                       {"no-key-block", Reply::NoKeyBlock},
                                                       {"wrong-key-id", Reply::WrongKeyId},
                                                       {"cut", Reply::Cut},
                                                       {"oversize", Reply::Oversize},
                                                       {"length-lie", Reply::LengthLie}};
    auto it = names.find(name);
    if (it == names.end())
        throw std::invalid_argument("unknown reply: " + name);
    return it->second;
}

// The function returns false for a key it does not know, so each caller throws its own message.
// "finish" is accepted here as well.
bool applyTestKey(NetTestSpec& t, const std::string& key, const std::string& value) {
    if (key == "bw")
        t.bwMode = uint8_t(number(value));
    else if (key == "qt")
        t.qtMode = uint8_t(number(value));
    else if (key == "qrtt")
        t.qrtt = replyNamed(value);
    else if (key == "apply")
        t.applyCode = number(value);
    else if (key == "pass")
        t.pass = number(value) != 0;
    else if (key == "reports")
        t.reports = number(value);
    else if (key == "finish")
        t.finishes = number(value) != 0;
    else
        return false;
    return true;
}

// Unlike edgeSpec, an empty item is not skipped: keyValue throws on it.
NetTestSpec testServerSpec(const std::string& text) {
    NetTestSpec t;
    for (const auto& item : splitOn(text, ',')) {
        auto [key, value] = keyValue(item);
        if (!applyTestKey(t, key, value))
            throw std::invalid_argument("unknown test-server key: " + key);
    }
    return t;
}

// The index gives the default name, edge1 for index 0. Both test modes are zeroed, so an edge is
// untested unless bw or qt is given.
EdgeSpec edgeSpec(const std::string& text, size_t index) {
    EdgeSpec e;
    e.name = "edge" + std::to_string(index + 1);
    e.test.bwMode = e.test.qtMode = 0;
    for (const auto& item : splitOn(text, ',')) {
        if (item.empty())
            continue;
        auto [key, value] = keyValue(item);
        if (key == "area")
            e.area = value;
        else if (key == "name")
            e.name = value;
        else if (key == "gateway") {
            if (value != "self" && value != "dead")
                throw std::invalid_argument("gateway is self or dead");
            e.dead = value == "dead";
        } else if (!applyTestKey(e.test, key, value))
            throw std::invalid_argument("unknown edge key: " + key);
    }
    // Names longer than 255 bytes are rejected.
    if (e.area.size() > 255 || e.name.size() > 255)
        throw std::invalid_argument("edge names are at most 255 bytes");
    return e;
}

// --address SERVICE,PROTOCOL,IP:PORT[,AGREEMENT]: an address descriptor with Action 1.
Bytes addressDescriptor(const std::string& text) {
    auto parts = splitOn(text, ',');
    if (parts.size() < 3 || parts.size() > 4)
        throw std::invalid_argument("--address SERVICE,PROTOCOL,IP:PORT[,AGREEMENT]");
    auto colon = parts[2].rfind(':');
    if (colon == std::string::npos)
        throw std::invalid_argument("address needs IP:PORT");
    auto octets = splitOn(parts[2].substr(0, colon), '.');
    if (octets.size() != 4)
        throw std::invalid_argument("address needs a dotted IPv4 address");
    uint8_t protocol = uint8_t(number(parts[1]));
    Writer v;
    v.u8(uint8_t(number(parts[0]))).u8(1).u8(protocol);
    // The agreement field is written only for protocol 2; for any other protocol a fourth part is
    // ignored.
    if (protocol == 2)
        v.u16(uint16_t(parts.size() == 4 ? number(parts[3]) : 0));
    for (const auto& o : octets)
        v.u8(uint8_t(number(o)));
    v.u16(uint16_t(number(parts[2].substr(colon + 1))));
    return Writer().desc(0x54, v.out()).out();
}

void parseOrThrow(int argc, char** argv, Scenario& s) {
    s.challengeCode = hexBytes("c0c1c2c3c4c5c6c7c8c9cacbcccdcecf");
    s.cert = hexBytes("ce27ce27000102030405060708090a0b0c0d0e0f");
    s.sessionId = hexBytes("5e55104e00000001");
    bool edgeGiven = false;

    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        // An option given last, without its value, throws.
        if (i + 1 >= argc)
            throw std::invalid_argument("option without a value: " + opt);
        std::string v = argv[++i];
        if (opt == "--port")
            s.port = uint16_t(number(v));
        else if (opt == "--password")
            s.password = v;
        else if (opt == "--encrypt")
            s.encrypt = number(v) != 0;
        else if (opt == "--challenge-code")
            s.challengeCode = hexBytes(v);
        else if (opt == "--cert")
            s.cert = hexBytes(v);
        else if (opt == "--root-key")
            s.rootKey = hexBytes(v);
        else if (opt == "--session-id") {
            s.sessionId = hexBytes(v);
            if (s.sessionId.size() != 8)
                throw std::invalid_argument("the session id is 8 bytes");
        } else if (opt == "--check-fail-code")
            s.checkFailCode = number(v);
        else if (opt == "--return") {
            auto [name, codes] = keyValue(v);
            if (!kMessages.count(name))
                throw std::invalid_argument("unknown message: " + name);
            // "cert=5,2" gives code 5 and style 2. An empty code list gives no parts, and at(0)
            // throws out_of_range, which parseScenario also catches.
            auto parts = splitOn(codes, ',');
            ReturnSpec r;
            r.code = number(parts.at(0));
            if (parts.size() > 1)
                r.style = number(parts[1]);
            s.returns[name] = r;
        } else if (opt == "--on") {
            auto [name, reply] = keyValue(v);
            if (!kMessages.count(name))
                throw std::invalid_argument("unknown message: " + name);
            s.replies[name] = replyNamed(reply);
        } else if (opt == "--delay") {
            auto [name, ms] = keyValue(v);
            if (!kMessages.count(name))
                throw std::invalid_argument("unknown message: " + name);
            s.delaysMs[name] = number(ms);
        } else if (opt == "--test-server")
            s.testServers.push_back(testServerSpec(v));
        else if (opt == "--edge") {
            // The index is the count of edges so far, so unnamed edges become edge1, edge2, and so
            // on.
            s.edges.push_back(edgeSpec(v, s.edges.size()));
            edgeGiven = true;
        } else if (opt == "--edge-mode")
            s.edgeMode = uint8_t(number(v));
        else if (opt == "--init-bw")
            s.initBandwidth = uint16_t(number(v));
        else if (opt == "--bw")
            s.bandwidth = uint16_t(number(v));
        else if (opt == "--report-interval")
            s.reportIntervalMs = number(v);
        else if (opt == "--test-seconds")
            s.testSeconds = number(v);
        else if (opt == "--extra-tcp")
            s.extraTcp = number(v);
        else if (opt == "--login-type")
            s.loginType = uint8_t(number(v));
        else if (opt == "--app-id")
            s.appId = number(v);
        else if (opt == "--portal-id")
            s.portalId = number(v);
        else if (opt == "--interval")
            s.interval = number(v);
        else if (opt == "--heartbeat-replies")
            s.heartbeatReplies = long(number(v));
        else if (opt == "--user-status")
            s.userStatus = uint8_t(number(v));
        else if (opt == "--address") {
            auto d = addressDescriptor(v);
            s.resources.insert(s.resources.end(), d.begin(), d.end());
        } else if (opt == "--close-service") {
            // A closing resource is only the service byte and action 2, with no protocol or
            // address.
            auto d = Writer().desc(0x54, Writer().u8(uint8_t(number(v))).u8(2).out()).out();
            s.resources.insert(s.resources.end(), d.begin(), d.end());
        } else if (opt == "--desktop-id") {
            auto d = Writer().desc(0x60, Writer().text(v).out()).out();
            s.resources.insert(s.resources.end(), d.begin(), d.end());
        } else if (opt == "--resources") {
            auto d = hexBytes(v);
            s.resources.insert(s.resources.end(), d.begin(), d.end());
        } else if (opt == "--push") {
            Push p;
            // "kick@3" gives kind kick after 3 heartbeats. Without '@', the whole value is the
            // kind, and afterHeartbeats keeps its default.
            auto at = v.find('@');
            p.kind = v.substr(0, at);
            if (at != std::string::npos)
                p.afterHeartbeats = long(number(v.substr(at + 1)));
            if (p.kind != "kick" && p.kind != "change" && p.kind != "cmd" && p.kind != "drop")
                throw std::invalid_argument("--push kick|change|cmd|drop[@N]");
            s.pushes.push_back(p);
        } else if (opt == "--push-after") {
            s.pushAfterFile = v;
        } else if (opt == "--kick") {
            auto parts = splitOn(v, ',');
            // Same CODE[,STYLE] form as --return; an empty value throws from at(0).
            s.kick.code = number(parts.at(0));
            if (parts.size() > 1)
                s.kick.style = number(parts[1]);
        } else if (opt == "--kick-url")
            s.kickUrl = v;
        else if (opt == "--change-code")
            s.change.code = number(v);
        else if (opt == "--change")
            s.changes.push_back(hexBytes(v));
        else if (opt == "--terminal-cmd")
            s.terminalCmd = hexBytes(v);
        else if (parseStreamOption(opt, v, s.stream))
            continue;
        else
            throw std::invalid_argument("unknown option " + opt);
    }
    // Checked after the loop, so the limit covers both the default and a given code.
    if (s.challengeCode.size() > 16)
        throw std::invalid_argument("the challenge code is at most 16 bytes");
    // The default edge is added only when no --edge was given.
    if (!edgeGiven)
        s.edges.push_back(edgeSpec("", 0));
}

} // namespace

// An unconfigured message is answered normally.
Reply Scenario::reply(const std::string& message) const {
    auto it = replies.find(message);
    return it == replies.end() ? Reply::Answer : it->second;
}

// An unconfigured message gets a default-constructed ReturnSpec.
ReturnSpec Scenario::returned(const std::string& message) const {
    auto it = returns.find(message);
    return it == returns.end() ? ReturnSpec{} : it->second;
}

// An unconfigured message is answered without delay.
std::chrono::milliseconds Scenario::delay(const std::string& message) const {
    auto it = delaysMs.find(message);
    return std::chrono::milliseconds(it == delaysMs.end() ? 0 : it->second);
}

// On failure, out may already hold the options parsed before the error.
bool parseScenario(int argc, char** argv, Scenario& out) {
    try {
        parseOrThrow(argc, argv, out);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake_cloud: %s\n", e.what());
        return false;
    }
}

} // namespace fakecloud
