#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <functional>

// A GET over plain HTTP whose memory stays bounded whatever the host sends. Qt's
// HTTP reader takes a chunk of a chunked reply whole inside its network thread for
// as long as the host keeps data waiting: one chunk announced as 1 TiB filled the
// memory before an abort or a read-buffer bound could apply. Over HTTPS Qt's TLS
// socket runs dry between its reads, so downloads over HTTPS stay on Qt.
namespace nimbo {

struct PlainGetLimits {
    qint64 maxBytes; // a body announced or arriving past this ends the GET; below 0: none
    int stallMs;     // no byte for this long ends it; 0 or less: no limit
    int totalMs;     // the whole GET may take no longer; 0 or less: no limit
};

struct PlainGetResult {
    int status = 0;            // the HTTP status, 0 when none came
    qint64 contentLength = -1; // the announced Content-Length, -1 when none
    qint64 received = 0;       // body bytes handed to the sink
    QString contentEncoding;   // a coding the host applied although identity was asked; empty for none/"identity"
    QString error;             // empty when the transfer ended whole; else why it ended
};

// Whether the URL is one for plainHttpGet (plain http, in any case).
bool isPlainHttp(const QUrl& url);

// One GET of an http:// URL on the calling thread, blocking until it ends. Sends
// "Accept-Encoding: identity" and the given headers; follows no redirect; speaks
// only http; uses no proxy (as Qt does by default here). The body goes to `sink` a
// piece at a time as it arrives (return false to end the GET); memory stays bounded
// whatever the host sends, a chunk of any size included. An unasked Content-Encoding
// and an announced length past the ceiling end the GET at the headers, before any
// body byte reaches the sink. `progress` (may be empty) gets (received, announced or
// -1), at most every 100 ms and once more when the body has come whole;
// `shouldStop` (may be empty) is polled at least every 100 ms and ends the GET.
PlainGetResult plainHttpGet(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers,
                            const PlainGetLimits& limits,
                            const std::function<bool(const char* data, size_t size)>& sink,
                            const std::function<void(qint64 received, qint64 total)>& progress = {},
                            const std::function<bool()>& shouldStop = {});

} // namespace nimbo
