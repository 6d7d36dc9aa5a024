// The stand-in operator web service (tests/fakes/operator_web) as the tests drive
// it: a scenario of replies per path that can be replaced while it runs, and the
// requests it recorded, with their JSON bodies as the service parsed them.
#pragma once
#include <json/json.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_peer.h"
#include "support/temp_dir.h"
#include "support/time_bounds.h"

namespace operatorweb {

struct Request {
    int n = 0;
    double t = 0; // the service's monotonic clock, seconds
    std::string scheme, method, path, body;
    Json::Value json; // the body as the service read it; null when it is not JSON
    Json::Value headers;
    std::string header(const std::string& name) const;
};

class OperatorWeb {
public:
    // `scenario`: path -> list of replies (see operator_web.py). With `tls` the
    // service speaks HTTPS with a certificate of a test CA made for this run.
    explicit OperatorWeb(const Json::Value& scenario = Json::Value(Json::objectValue), bool tls = false);

    // Replaces the whole scenario; every path starts again at its first reply.
    void setScenario(const Json::Value& scenario);
    std::string baseUrl() const;
    std::string caFile() const;
    uint16_t port() const { return peer_->port(); }

    // The next recorded request, waiting up to `timeout`.
    std::optional<Request> next(std::chrono::milliseconds timeout = testsupport::waitBound());
    // The next request to `path`, skipping others (which are dropped).
    std::optional<Request> nextTo(const std::string& path,
                                  std::chrono::milliseconds timeout = testsupport::waitBound());
    // The next request to any of `paths`. Waiting for each in turn would drop a
    // request to the second while waiting for the first.
    std::optional<Request> nextToAny(const std::vector<std::string>& paths,
                                     std::chrono::milliseconds timeout = testsupport::waitBound());

private:
    testsupport::TempDir dir_;
    bool tls_;
    std::unique_ptr<testsupport::FakePeer> peer_;
};

// Reply helpers for scenarios.
Json::Value jsonReply(const Json::Value& body);
Json::Value replies(std::initializer_list<Json::Value> list);
Json::Value parse(const std::string& text);

// A port on 127.0.0.1 where nothing listens (bound, then closed).
uint16_t closedPort();

} // namespace operatorweb
