#include "http_transfer.h"

#include "tls_trust.h"

#include <curl/curl.h>

#include <QElapsedTimer>
#include <QFile>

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
    const HttpLimits* limits = nullptr;
    const HttpHandlers* handlers = nullptr;
    const HttpBody* body = nullptr;
    HttpResult result;
    QElapsedTimer quiet;       // since the last byte either way
    QElapsedTimer sinceReport; // since the last progress report
    QElapsedTimer sinceSentReport;
    bool reported = false; // whether progress was reported at all
    qint64 lastReported = 0;
    qint64 headerBytes = 0;
    bool headersChecked = false;
};

bool hasHeader(CURL* easy, const char* name, QString* value) {
    curl_header* header = nullptr;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header)
        return false;
    *value = QString::fromLatin1(header->value).trimmed();
    return true;
}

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
    QString value;
    // Chunks mark the body's end only in an HTTP/1.1 answer, the one that may have them.
    long version = 0;
    curl_easy_getinfo(t.easy, CURLINFO_HTTP_VERSION, &version);
    if (version == CURL_HTTP_VERSION_1_1 && hasHeader(t.easy, "Transfer-Encoding", &value))
        t.result.chunked = value.contains(QLatin1String("chunked"), Qt::CaseInsensitive);
    if (hasHeader(t.easy, "Content-Encoding", &value)) {
        if (!value.isEmpty() && value.compare(QLatin1String("identity"), Qt::CaseInsensitive) != 0) {
            t.result.contentEncoding = value;
            t.result.error = QStringLiteral("sent encoded as %1, not as asked").arg(value);
            t.result.refused = true;
            return false;
        }
    }
    if (t.limits->maxBytes >= 0 && t.result.contentLength > t.limits->maxBytes) {
        t.result.error = QStringLiteral("announced %1 bytes, more than the ceiling of %2")
                             .arg(t.result.contentLength)
                             .arg(t.limits->maxBytes);
        t.result.refused = true;
        return false;
    }
    if (t.handlers->judgeHeaders) {
        const QString refused = t.handlers->judgeHeaders(t.result);
        if (!refused.isEmpty()) {
            t.result.error = refused;
            t.result.refused = true;
            return false;
        }
    }
    return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    t.quiet.restart();
    // curl bounds one line, not how many come: a host could send lines for ever.
    t.headerBytes += qint64(bytes);
    if (t.headerBytes > kMaxHeaderBytes) {
        t.result.error =
            QStringLiteral("more than %1 bytes of header lines: the host's headers do not end").arg(kMaxHeaderBytes);
        t.result.refused = true;
        return CURL_WRITEFUNC_ERROR;
    }
    const bool blank = (bytes == 2 && data[0] == '\r' && data[1] == '\n') || (bytes == 1 && data[0] == '\n');
    if (!blank)
        return bytes;
    return checkHeaders(t) ? bytes : CURL_WRITEFUNC_ERROR;
}

void reportProgress(Transfer& t) {
    if (!t.handlers->progress)
        return;
    t.reported = true;
    t.lastReported = t.result.received;
    t.sinceReport.restart();
    t.handlers->progress(t.result.received, t.result.contentLength);
}

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const qint64 room = qint64(size * count);
    const qint64 n = t.body->read ? t.body->read(buffer, room) : 0;
    if (n < 0 || n > room) {
        t.result.error = QStringLiteral("the request body could not be read");
        return CURL_READFUNC_ABORT;
    }
    t.quiet.restart();
    t.result.sent += n;
    if (t.handlers->uploadProgress &&
        (t.sinceSentReport.elapsed() >= kProgressEveryMs || t.result.sent == t.body->size)) {
        t.sinceSentReport.restart();
        t.handlers->uploadProgress(t.result.sent, t.body->size);
    }
    return size_t(n);
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    t.quiet.restart();
    // Headers that ended without a blank line curl passed on (an HTTP/0.9-like
    // answer is refused by curl itself) are checked here at the latest.
    if (!t.headersChecked && !checkHeaders(t))
        return CURL_WRITEFUNC_ERROR;
    // Body bytes before any final status ("HTTP/200 OK" reads as no status at all), or
    // after one of more than three digits: an answer that names none is not one, and
    // none of it is handed on.
    if (t.result.status < 200 || t.result.status > 999) {
        t.result.error = QStringLiteral("the host's answer has no status line");
        t.result.refused = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (t.limits->maxBytes >= 0 && t.result.received + qint64(bytes) > t.limits->maxBytes) {
        t.result.error = QStringLiteral("more than the ceiling of %1 bytes").arg(t.limits->maxBytes);
        t.result.refused = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (!t.handlers->sink || !t.handlers->sink(data, bytes)) {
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

TlsSupport tlsSupport() {
    initialiseCurlOnce();
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    TlsSupport support;
    support.supported = info && (info->features & CURL_VERSION_SSL) && info->ssl_version;
    support.buildVersion = QStringLiteral("libcurl " LIBCURL_VERSION);
    if (info)
        support.runtimeVersion = QStringLiteral("libcurl %1, %2")
                                     .arg(QString::fromLatin1(info->version),
                                          QString::fromLatin1(info->ssl_version ? info->ssl_version : "no TLS"));
    return support;
}

bool isPlainHttp(const QUrl& url) { return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0; }

bool isHttpUrl(const QUrl& url) {
    return isPlainHttp(url) || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

HttpResult httpGet(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers, const HttpLimits& limits,
                   const std::function<bool(const char* data, size_t size)>& sink,
                   const std::function<void(qint64 received, qint64 total)>& progress,
                   const std::function<bool()>& shouldStop) {
    HttpRequest request;
    request.url = url;
    request.headers = headers;
    HttpHandlers handlers;
    handlers.sink = sink;
    handlers.progress = progress;
    handlers.shouldStop = shouldStop;
    return httpTransfer(request, limits, handlers);
}

HttpResult httpTransfer(const HttpRequest& request, const HttpLimits& limits, const HttpHandlers& handlers) {
    Transfer t;
    const QUrl& url = request.url;
    if (!isHttpUrl(url) || url.host().isEmpty()) {
        t.result.error = QStringLiteral("not an http or https URL");
        return t.result;
    }
    const QByteArray method = request.method.toUpper();
    const bool sendsBody = method == "POST" || method == "PUT";
    if (!sendsBody && method != "GET" && method != "DELETE") {
        t.result.error = QStringLiteral("no such method: %1").arg(QString::fromLatin1(request.method));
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
    t.handlers = &handlers;
    t.body = &request.body;

    // "Accept:" with no value drops curl's own "Accept: */*": the host sees the same
    // request whichever client road fetched it, with no header we were not asked for.
    curl_slist* list = curl_slist_append(nullptr, "Accept-Encoding: identity");
    list = curl_slist_append(list, "Accept:");
    // Nor does curl wait for a "100 Continue" before a larger body: the host gets
    // the body at once, as it would from any client.
    if (sendsBody && list)
        list = curl_slist_append(list, "Expect:");
    for (const auto& header : request.headers) {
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
    if (sendsBody) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size));
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &onRead);
        curl_easy_setopt(e, CURLOPT_READDATA, &t);
        if (method == "PUT")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        if (method == "DELETE")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE");
    }
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The server's certificate and name are checked against the system's store (the
    // folder curl was built with, or the one the trust names) plus the extra file.
    const TlsTrust trust = tlsTrust();
    const QByteArray extraCaFile = QFile::encodeName(trust.extraCaFile);
    const QByteArray systemCaFolder = QFile::encodeName(trust.systemCaFolder);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!extraCaFile.isEmpty())
        curl_easy_setopt(e, CURLOPT_CAINFO, extraCaFile.constData());
    if (!systemCaFolder.isEmpty())
        curl_easy_setopt(e, CURLOPT_CAPATH, systemCaFolder.constData());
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
    t.sinceSentReport.start();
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
        if (handlers.shouldStop && handlers.shouldStop())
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
    // An answer that ended without a final status is none, whatever curl made of it.
    if (t.result.error.isEmpty() && (t.result.status < 200 || t.result.status > 999)) {
        t.result.error = QStringLiteral("the host's answer has no status line");
        t.result.refused = true;
    }
    if (t.result.error.isEmpty() && (!t.reported || t.lastReported != t.result.received))
        reportProgress(t);
    return t.result;
}

} // namespace nimbo
