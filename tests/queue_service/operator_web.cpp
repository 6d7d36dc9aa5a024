/*
 * Drives the fake operator web service for tests by writing its scenario into a temporary
 * directory, starting it as a child process, and reading back each request it records as one JSON
 * line. The constructor writes the scenario before the process starts, so the file already exists
 * when the service reads its `--scenario` path. `dir_` is declared before `peer_`, so the
 * directory exists before the process and outlives it. `next` turns a line into a `Request`, and
 * `nextToAny` filters those requests by path within one deadline. Free helpers build scenario
 * replies and find a loopback port where nothing listens.
 */
#include "operator_web.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

namespace operatorweb {

// Each header is a two-element array of name and value. Names compare case-insensitively and the
// first match wins, so a missing header and an empty one both give "".
std::string Request::header(const std::string& name) const {
    for (const Json::Value& h : headers)
        if (h.size() == 2 && strcasecmp(h[0].asCString(), name.c_str()) == 0)
            return h[1].asString();
    return "";
}

// Any syntax error gives a null value rather than an error, so callers test `isObject()` or the
// members they need.
Json::Value parse(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value v;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors))
        return Json::Value();
    return v;
}

OperatorWeb::OperatorWeb(const Json::Value& scenario, bool tls) : tls_(tls) {
    setScenario(scenario);
    std::vector<std::string> args = {"--scenario", (dir_.path() / "scenario.json").string()};
    if (tls) {
        args.push_back("--tls-dir");
        args.push_back((dir_.path() / "tls").string());
    }
    // Making the test CA takes a moment before the service announces its port.
    peer_ = std::make_unique<testsupport::FakePeer>(testsupport::fakePath("fake_operator_web"), args,
                                                    testsupport::scaledBound(std::chrono::seconds(30)));
}

// The service picks up the scenario through the file alone, so a replacement takes effect on
// whatever request it handles next.
void OperatorWeb::setScenario(const Json::Value& scenario) {
    // Written beside and renamed, so the service never reads half a file.
    auto tmp = dir_.path() / "scenario.json.tmp";
    {
        // The inner scope closes the stream, flushing the whole text to disk before the rename
        // publishes it.
        Json::StreamWriterBuilder w;
        std::ofstream out(tmp);
        out << Json::writeString(w, scenario);
    }
    std::filesystem::rename(tmp, dir_.path() / "scenario.json");
}

// The host is always loopback, and the port is the one the child announced at start-up.
std::string OperatorWeb::baseUrl() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(peer_->port());
}

std::string OperatorWeb::caFile() const { return (dir_.path() / "tls" / "ca.pem").string(); }

// A timeout and a line that is not a JSON object both give nullopt, so the caller cannot tell them
// apart. Members the line lacks read as jsoncpp defaults: 0 for numbers and "" for strings.
std::optional<Request> OperatorWeb::next(std::chrono::milliseconds timeout) {
    auto line = peer_->readLine(timeout);
    if (!line)
        return std::nullopt;
    Json::Value v = parse(*line);
    if (!v.isObject())
        return std::nullopt;
    Request r;
    r.n = v["n"].asInt();
    r.t = v["t"].asDouble();
    r.scheme = v["scheme"].asString();
    r.method = v["method"].asString();
    r.path = v["path"].asString();
    r.body = v["body"].asString();
    r.json = v["json"];
    r.headers = v["headers"];
    return r;
}

std::optional<Request> OperatorWeb::nextTo(const std::string& path, std::chrono::milliseconds timeout) {
    return nextToAny({path}, timeout);
}

std::optional<Request> OperatorWeb::nextToAny(const std::vector<std::string>& paths,
                                              std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so skipped requests spend the same budget. For example, with
    // 5000 ms, a request to another path at 1200 ms leaves about 3800 ms for the next wait.
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto r = next(left);
        // An unreadable line also ends the wait early with nullopt, rather than being skipped.
        if (!r || std::find(paths.begin(), paths.end(), r->path) != paths.end())
            return r;
    }
}

// The reply's body goes under the `json` member, which the service sends back as a JSON body.
Json::Value jsonReply(const Json::Value& body) {
    Json::Value r(Json::objectValue);
    r["json"] = body;
    return r;
}

Json::Value replies(std::initializer_list<Json::Value> list) {
    Json::Value a(Json::arrayValue);
    for (const Json::Value& v : list)
        a.append(v);
    return a;
}

// `sin_port` is zero from the value-initialisation, so the kernel assigns a free port.
// `getsockname` reads it back, and closing the socket leaves nothing listening there.
uint16_t closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

} // namespace operatorweb
