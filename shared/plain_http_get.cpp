#include "plain_http_get.h"

#include <curl/curl.h>

#include <QElapsedTimer>

#include <memory>
#include <mutex>

namespace nimbo {
namespace {

// What curl reads at once from the socket; its callbacks never get more, so this
// (with curl's bounded header buffer) is all a host can make a GET hold.
constexpr long kReadBufferBytes = 64 * 1024;
// The longest the loop sleeps in one poll: the stop flag, the stall and the total
// limits are looked at no less often.
constexpr int kPollMs = 100;
constexpr qint64 kProgressEveryMs = 100;

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    CURL* easy = nullptr;
    const PlainGetLimits* limits = nullptr;
    const std::function<bool(const char*, size_t)>* sink = nullptr;
    const std::function<void(qint64, qint64)>* progress = nullptr;
    PlainGetResult result;
    QElapsedTimer quiet;       // since the host's last byte
    QElapsedTimer sinceReport; // since the last progress report
    bool reported = false;     // whether progress was reported at all
    qint64 lastReported = 0;
    bool headersChecked = false;
};

// The response's headers as a whole, at their end: a body the caller would refuse
// is refused before any of it is read.
bool checkHeaders(Transfer& t) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    t.result.status = static_cast<int>(status);
    if (status < 200)
        return true; // an interim answer; the real one follows
    t.headersChecked = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        length = -1;
    t.result.contentLength = length < 0 ? -1 : qint64(length);
    curl_header* coding = nullptr;
    if (curl_easy_header(t.easy, "Content-Encoding", 0, CURLH_HEADER, -1, &coding) == CURLHE_OK && coding) {
        const QString value = QString::fromLatin1(coding->value).trimmed();
        if (!value.isEmpty() && value.compare(QLatin1String("identity"), Qt::CaseInsensitive) != 0) {
            t.result.contentEncoding = value;
            t.result.error = QStringLiteral("sent encoded as %1, not as asked").arg(value);
            return false;
        }
    }
    if (t.limits->maxBytes >= 0 && t.result.contentLength > t.limits->maxBytes) {
        t.result.error = QStringLiteral("announced %1 bytes, more than the ceiling of %2")
                             .arg(t.result.contentLength)
                             .arg(t.limits->maxBytes);
        return false;
    }
    return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    t.quiet.restart();
    const bool blank = (bytes == 2 && data[0] == '\r' && data[1] == '\n') || (bytes == 1 && data[0] == '\n');
    if (!blank)
        return bytes;
    return checkHeaders(t) ? bytes : CURL_WRITEFUNC_ERROR;
}

void reportProgress(Transfer& t) {
    if (!*t.progress)
        return;
    t.reported = true;
    t.lastReported = t.result.received;
    t.sinceReport.restart();
    (*t.progress)(t.result.received, t.result.contentLength);
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    t.quiet.restart();
    // Headers that ended without a blank line curl passed on (an HTTP/0.9-like
    // answer is refused by curl itself) are checked here at the latest.
    if (!t.headersChecked && !checkHeaders(t))
        return CURL_WRITEFUNC_ERROR;
    if (t.limits->maxBytes >= 0 && t.result.received + qint64(bytes) > t.limits->maxBytes) {
        t.result.error = QStringLiteral("more than the ceiling of %1 bytes").arg(t.limits->maxBytes);
        return CURL_WRITEFUNC_ERROR;
    }
    if (!(*t.sink)(data, bytes)) {
        t.result.error = QStringLiteral("the sink refused the body");
        return CURL_WRITEFUNC_ERROR;
    }
    t.result.received += qint64(bytes);
    if (!t.reported || t.sinceReport.elapsed() >= kProgressEveryMs)
        reportProgress(t);
    return bytes;
}

// CURL and CURLM are both void: one deleter each.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

bool isPlainHttp(const QUrl& url) { return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0; }

PlainGetResult plainHttpGet(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers,
                            const PlainGetLimits& limits,
                            const std::function<bool(const char* data, size_t size)>& sink,
                            const std::function<void(qint64 received, qint64 total)>& progress,
                            const std::function<bool()>& shouldStop) {
    Transfer t;
    if (!isPlainHttp(url) || url.host().isEmpty()) {
        t.result.error = QStringLiteral("not an http URL");
        return t.result;
    }
    initialiseCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        t.result.error = QStringLiteral("the HTTP client could not be made");
        return t.result;
    }
    t.easy = easy.get();
    t.limits = &limits;
    t.sink = &sink;
    t.progress = &progress;

    // "Accept:" with no value drops curl's own "Accept: */*": the host sees the same
    // request whichever client road fetched it, with no header we were not asked for.
    curl_slist* list = curl_slist_append(nullptr, "Accept-Encoding: identity");
    list = curl_slist_append(list, "Accept:");
    for (const auto& header : headers) {
        // An empty value takes curl's ";" form, which it sends as "Name:".
        const QByteArray line = header.second.isEmpty() ? header.first + ';' : header.first + ": " + header.second;
        if (list)
            list = curl_slist_append(list, line.constData());
    }
    std::unique_ptr<curl_slist, ListDeleter> requestHeaders(list);
    if (!list) {
        t.result.error = QStringLiteral("the request headers could not be made");
        return t.result;
    }

    char curlError[CURL_ERROR_SIZE] = {};
    const QByteArray address = url.toEncoded();
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, address.constData());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROXY, ""); // no proxy, whatever the environment names
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    // The body is handed on as the host sent it; an encoded one is refused above.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReadBufferBytes);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L); // called on worker threads
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
        t.result.error = QStringLiteral("the HTTP client could not be made");
        return t.result;
    }

    // The multi interface rather than curl_easy_perform: the loop below wakes at
    // least every 100 ms whatever the host does, so a stop, a stall and the total
    // limit end the GET on time.
    QElapsedTimer total;
    total.start();
    t.quiet.start();
    t.sinceReport.start();
    bool finished = false;
    CURLcode outcome = CURLE_OK;
    while (!finished) {
        int running = 0;
        const CURLMcode step = curl_multi_perform(multi.get(), &running);
        if (step != CURLM_OK) {
            t.result.error = QString::fromUtf8(curl_multi_strerror(step));
            break;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
                outcome = message->data.result;
                finished = true;
            }
        }
        if (finished || !t.result.error.isEmpty())
            break;
        if (shouldStop && shouldStop())
            t.result.error = QStringLiteral("stopped");
        else if (limits.stallMs > 0 && t.quiet.elapsed() >= limits.stallMs)
            t.result.error = QStringLiteral("no data within the stall limit");
        else if (limits.totalMs > 0 && total.elapsed() >= limits.totalMs)
            t.result.error = QStringLiteral("longer than the total limit");
        if (!t.result.error.isEmpty())
            break;
        curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
    }
    curl_multi_remove_handle(multi.get(), e);

    // A reason of ours comes first: curl's for the same end is only "write error".
    if (t.result.error.isEmpty() && finished && outcome != CURLE_OK)
        t.result.error = curlError[0] ? QString::fromUtf8(curlError) : QString::fromUtf8(curl_easy_strerror(outcome));
    if (t.result.error.isEmpty() && t.result.status == 0) {
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        t.result.status = static_cast<int>(status);
    }
    if (t.result.error.isEmpty() && (!t.reported || t.lastReported != t.result.received))
        reportProgress(t);
    return t.result;
}

} // namespace nimbo
