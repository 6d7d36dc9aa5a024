/*
 * Asks hosts for the body exactly as stored and reports any content coding a reply used anyway.
 */
#include "body_encoding.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace nimbo {

void askForBodyAsSent(QNetworkRequest& request) { request.setRawHeader("Accept-Encoding", "identity"); }

// A missing header, or "identity" in any case, gives empty text.
QString unaskedContentEncoding(const QNetworkReply& reply) {
    const QString coding = QString::fromLatin1(reply.rawHeader("Content-Encoding")).trimmed();
    return coding.compare(QLatin1String("identity"), Qt::CaseInsensitive) == 0 ? QString() : coding;
}

} // namespace nimbo
