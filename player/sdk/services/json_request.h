#pragma once
// Posts one JSON text to a URL of the operator's web services and returns the
// reply text. Each call has its own connection; calls may run on several threads.
#include "service_log.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace nimbo::sdk {

struct HttpRequestSettings {
    // A CA certificate file trusted in addition to the system's store.
    std::string extraCaFile;
    int connectTimeoutMs = 5000;
    // Longest time without any byte moving before the request counts as timed out.
    int receiveTimeoutMs = 30000;
};

enum RequestResult : uint8_t {
    kRequestDone = 0,     // a reply was read, whatever its HTTP status
    kRequestFailed = 1,   // not an http(s) URL, or the exchange failed
    kRequestTimedOut = 2, // connecting or receiving took too long
};

// Replies are capped: a service that sends more than this is treated as failing.
constexpr size_t kMaxReplyBytes = 16u << 20;

class CPing {
public:
    // A request ends (as failed) soon after `cancel` becomes true: its owner's stop
    // need not wait for a service that never answers or answers a byte at a time.
    explicit CPing(HttpRequestSettings settings = {}, LogSink log = {}, const std::atomic<bool>* cancel = nullptr);

    // POSTs `body` (UTF-8) with the JSON headers. `reply` is empty unless the
    // result is kRequestDone. HTTPS checks the server's certificate and name.
    uint8_t ExecuteRequest(const std::string& url, const std::string& body, std::string& reply) const;

private:
    HttpRequestSettings settings_;
    LogSink log_;
    const std::atomic<bool>* cancel_;
};

} // namespace nimbo::sdk
