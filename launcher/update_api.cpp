/*
 * Builds and runs the update service's check-version request. The configured address gains
 * client_id, os and vc pairs in its query, and the token and version digits also go
 * percent-encoded in a "param" header. onCheckVersionReply turns the envelope's data into an
 * UpdateRetCode and the "ext" text.
 */
#include "update_api.h"

#include "http_transfer.h"
#include "update_reply.h"

#include <QDebug>
#include <QUrl>

namespace {
const char kClientId[] = "8888110";

QString encoded(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }
} // namespace

UpdateApi::UpdateApi(int timeoutMs) : client_(nimbo::kReplyStyleExt, timeoutMs) {}

QString UpdateApi::checkVersionUrl(const QString& url, const QString& versionDigits) {
    // The version comes from the user's settings: encoded, it can only ever be the
    // value of "vc", never another parameter.
    QUrl full(url, QUrl::TolerantMode);
    // A query already in the configured address is kept, fully encoded, and the check's own pairs
    // follow after "&"; an address with "?a=1" ends as "?a=1&client_id=…&os=…&vc=12801" for digits
    // "12801".
    QString query = full.query(QUrl::FullyEncoded);
    if (!query.isEmpty())
        query += QLatin1Char('&');
    query += QStringLiteral("client_id=%1&os=3&vc=%2").arg(QLatin1String(kClientId), encoded(versionDigits));
    full.setQuery(query, QUrl::StrictMode);
    return full.toString(QUrl::FullyEncoded);
}

QMap<QString, QString> UpdateApi::checkVersionHeaders(const QString& accessToken, const QString& versionDigits) {
    // Encoded, neither value can add a pair to the header or break the header line.
    return {
        {QStringLiteral("param"), QStringLiteral("access_token=%1&client_id=%2&vc=%3")
                                      .arg(encoded(accessToken), QLatin1String(kClientId), encoded(versionDigits))}};
}

int UpdateApi::getUpdateInfo(const QString& url, const QString& accessToken, const QString& versionDigits,
                             QString& replyText) const {
    // An empty address returns before any request is made.
    if (url.isEmpty())
        return nimbo::RetNoUrl;
    const QString full = checkVersionUrl(url, versionDigits);
    const nimbo::TlsSupport tls = nimbo::tlsSupport();
    qDebug().noquote() << "supportsSsl:" << (tls.supported ? "true" : "false");
    qDebug().noquote() << "sslLibraryBuildVersionString:" << tls.buildVersion;
    qDebug().noquote() << "sslLibraryVersionString:" << tls.runtimeVersion;
    qDebug().noquote() << "getUpdateInfo url:" << full;

    // The callback writes result and replyText through references; if it is never called,
    // RetRequestFailed is returned and replyText keeps whatever the caller passed in.
    int result = nimbo::RetRequestFailed;
    client_.runRequest(full, QByteArray(), checkVersionHeaders(accessToken, versionDigits), HttpClient::Get,
                       [&](int code, const QString& message, const QJsonValue& data) {
                           const nimbo::CheckVersionResult r = nimbo::onCheckVersionReply(code, message, data);
                           result = r.result;
                           replyText = r.replyText;
                       });
    return result;
}
