// Whole sessions with the stand-in operator web service as the log service: the
// library's queue service made anew with the tests' short pauses, and the service's
// requests as the tests read them.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library_object.h"
#include "operator_web.h"
#include "service_fixture.h"

namespace exportstest {

// Replaces the library's queue service by one that pauses only briefly after a
// failure, and keeps the stand-in reachable whatever proxy the environment names.
inline void useBriefQueueService() {
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(v);
    using nimbo::sdk::library;
    nimbo::sdk::QueueServiceEnvironment env = library().queueServiceEnvironment();
    env.timings.failurePauseMs = servicetest::kTestPauseMs;
    env.timings.mergePollMs = 20;
    library().queueService = std::make_unique<nimbo::sdk::CNimboQueueService>(std::move(env));
}

// The value of "&key=" in a report text; empty when it has none.
inline std::string reportValue(const std::string& text, const std::string& key) {
    const std::string mark = "&" + key + "=";
    const size_t at = text.find(mark);
    if (at == std::string::npos)
        return "";
    const size_t begin = at + mark.size();
    return text.substr(begin, text.find('&', begin) - begin);
}

// The stand-in operator web service's requests, read as they come by a thread of
// their own: a full pipe would hold the service, and the library's posts with it.
class RequestLog {
public:
    explicit RequestLog(operatorweb::OperatorWeb& web)
        : reader_([this, &web] {
              while (reading_)
                  if (auto r = web.next(std::chrono::milliseconds(100))) {
                      std::lock_guard guard(lock_);
                      requests_.push_back(*r);
                  }
          }) {}
    ~RequestLog() {
        reading_ = false;
        reader_.join();
    }
    std::vector<operatorweb::Request> requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }

private:
    std::mutex lock_;
    std::vector<operatorweb::Request> requests_;
    std::atomic<bool> reading_{true};
    std::thread reader_;
};

} // namespace exportstest
