#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <functional>

// The one HTTP client of the Qt programs, for http and https alike, whose memory
// stays bounded whatever the host sends. Qt's client keeps every header line a host
// sends, inflates a reply it asked to be compressed on its own thread, and over plain
// HTTP takes one chunk of a chunked reply whole: each let a lying host fill the
// memory before any ceiling of ours saw a byte. Here the body is asked for as it is
// ("Accept-Encoding: identity") and an encoded one refused at the headers, the header
// lines are counted, and the body is handed on a 64 KiB read at a time.
namespace nimbo {

struct HttpLimits {
    qint64 maxBytes; // a body announced or arriving past this ends the transfer; below 0: none
    int stallMs;     // no byte either way for this long ends it; 0 or less: no limit
    int totalMs;     // the whole transfer may take no longer; 0 or less: no limit
};

// A host may send this many bytes of header lines for one answer, and no more: far
// past what any of our hosts sends, far below what would weigh on the memory.
inline constexpr qint64 kMaxHeaderBytes = 256 * 1024;

struct HttpResult {
    int status = 0;            // the HTTP status, 0 when none came
    qint64 contentLength = -1; // the announced Content-Length, -1 when none
    bool chunked = false;      // the body came in chunks, whose last one marks its end
    qint64 received = 0;       // body bytes handed to the sink
    qint64 sent = 0;           // request body bytes handed to the connection
    QString contentEncoding;   // a coding the host applied although identity was asked; empty for none/"identity"
    QString error;             // empty when the transfer ended whole; else why it ended
    bool refused = false;      // the answer was refused as the host sent it: encoded, past the ceiling,
                               // headers without end, or by judgeHeaders
};

// What a request sends after its headers: `size` bytes, which `read` fills into the
// buffer a piece at a time (it returns how many it wrote, 0 at the end, -1 when the
// source failed).
struct HttpBody {
    qint64 size = 0;
    std::function<qint64(char* buffer, qint64 room)> read;
};

struct HttpRequest {
    QUrl url;
    QByteArray method = "GET"; // GET, POST, PUT or DELETE
    QList<QPair<QByteArray, QByteArray>> headers;
    HttpBody body; // for POST and PUT
};

struct HttpHandlers {
    // The answer's body a piece at a time as it arrives; false ends the transfer.
    std::function<bool(const char* data, size_t size)> sink;
    // (received, announced or -1), at most every 100 ms and once more when the body
    // has come whole. May be empty.
    std::function<void(qint64 received, qint64 total)> progress;
    // (sent, the request body's size), as the request body goes out. May be empty.
    std::function<void(qint64 sent, qint64 total)> uploadProgress;
    // Polled at least every 100 ms; true ends the transfer. May be empty.
    std::function<bool()> shouldStop;
    // Given the answer's status, length and framing once its headers are in, before
    // any body byte: a reason returned ends the transfer there, as its error. May be
    // empty.
    std::function<QString(const HttpResult& head)> judgeHeaders;
};

// What the client speaks TLS with: whether it can, the library it was built against
// and the one it runs with.
struct TlsSupport {
    bool supported = false;
    QString buildVersion;
    QString runtimeVersion;
};
TlsSupport tlsSupport();

// Whether the URL is plain http (in any case); and whether it is http or https.
bool isPlainHttp(const QUrl& url);
bool isHttpUrl(const QUrl& url);

// One request on the calling thread, blocking until it ends. Sends
// "Accept-Encoding: identity" and the given headers; follows no redirect; speaks
// http and https only; uses no proxy (whatever the environment names). HTTPS checks
// the server's certificate and name against the trust of tls_trust.h. An unasked
// Content-Encoding, an announced length past the ceiling and header lines past
// kMaxHeaderBytes end the transfer at the headers, before any body byte reaches the
// sink, as does a reason from judgeHeaders; the result's error then says which.
HttpResult httpTransfer(const HttpRequest& request, const HttpLimits& limits, const HttpHandlers& handlers);

// A GET with the given headers.
HttpResult httpGet(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers, const HttpLimits& limits,
                   const std::function<bool(const char* data, size_t size)>& sink,
                   const std::function<void(qint64 received, qint64 total)>& progress = {},
                   const std::function<bool()>& shouldStop = {});

} // namespace nimbo
