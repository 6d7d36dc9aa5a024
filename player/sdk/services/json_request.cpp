#include "json_request.h"

#include "platform/clock.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <strings.h>

namespace nimbo::sdk {

namespace {

const char* const kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)";

void globalInit() {
    static std::once_flag once;
    // libcurl's set-up runs OpenSSL's, which leaves error state with the thread that
    // ran it until that thread ends. On a thread of its own it ends at once; on the
    // service thread, which lives until the process ends, it would outlast OpenSSL's
    // own clean-up at exit and never be given back.
    std::call_once(once, [] {
        try {
            std::thread([] { curl_global_init(CURL_GLOBAL_DEFAULT); }).join();
        } catch (const std::system_error&) {
            curl_global_init(CURL_GLOBAL_DEFAULT);
        }
    });
}

bool isHttpUrl(const std::string& url) {
    return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

struct Transfer {
    std::string body;
    bool tooLarge = false;
    // The receive time-out: no byte moved for this long.
    uint64_t lastActivity = 0;
    curl_off_t lastDown = -1, lastUp = -1;
    int receiveTimeoutMs = 0;
    bool idleTooLong = false;
    const std::atomic<bool>* cancel = nullptr;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->body.size() + n > kMaxReplyBytes) {
        t->tooLarge = true;
        return 0; // makes libcurl stop with a write error
    }
    t->body.append(data, n);
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel && t->cancel->load())
        return 1;
    uint64_t now = platform::monotonicMs();
    if (down != t->lastDown || up != t->lastUp) {
        t->lastDown = down;
        t->lastUp = up;
        t->lastActivity = now;
        return 0;
    }
    if (t->receiveTimeoutMs > 0 && now - t->lastActivity > static_cast<uint64_t>(t->receiveTimeoutMs)) {
        t->idleTooLong = true;
        return 1;
    }
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

CPing::CPing(HttpRequestSettings settings, LogSink log, const std::atomic<bool>* cancel)
    : settings_(std::move(settings)), log_(std::move(log)), cancel_(cancel) {}

uint8_t CPing::ExecuteRequest(const std::string& url, const std::string& body, std::string& reply) const {
    reply.clear();
    logTo(log_, kTrace, "CPing::ExecuteRequest enter");
    if (!isHttpUrl(url)) {
        logTo(log_, kError, "dwServiceType error");
        return kRequestFailed;
    }
    globalInit();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        logTo(log_, kError, "dwErrorCode error=" + std::to_string(static_cast<unsigned>(CURLE_FAILED_INIT)));
        return kRequestFailed;
    }
    curl_slist* raw = nullptr;
    raw = curl_slist_append(raw, "Accept: *,*/*");
    raw = curl_slist_append(raw, "Accept-Language: zh-cn");
    raw = curl_slist_append(raw, "Content-Type: application/json");
    // libcurl would otherwise hold larger bodies back waiting for "100 Continue".
    raw = curl_slist_append(raw, "Expect:");
    std::unique_ptr<curl_slist, SlistDeleter> headers(raw);

    Transfer t;
    t.receiveTimeoutMs = settings_.receiveTimeoutMs;
    t.cancel = cancel_;
    t.lastActivity = platform::monotonicMs();

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // The server's certificate and name are checked against the system's store, plus
    // the configured CA file (the system's folder of CAs stays in use beside it).
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.extraCaFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, settings_.extraCaFile.c_str());

    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OPERATION_TIMEDOUT || (rc == CURLE_ABORTED_BY_CALLBACK && t.idleTooLong)) {
        logTo(log_, kError, "dwErrorCode error ERROR_INTERNET_TIMEOUT");
        return kRequestTimedOut;
    }
    if (rc != CURLE_OK) {
        logTo(log_, kError,
              "dwErrorCode error=" + std::to_string(static_cast<unsigned>(rc)) +
                  (t.tooLarge ? " (reply too large)" : ""));
        return kRequestFailed;
    }
    reply = std::move(t.body);
    logTo(log_, kTrace, "CPing::ExecuteRequest leave");
    return kRequestDone;
}

} // namespace nimbo::sdk
