/*
 * Builds the signed feedback upload. The form fields carry the encoded description, the user id
 * and an MD5 signature over the user id, the description and the salt. A query with the encoded
 * token and client version is appended to the configured or built-in URL, and loggableUrl drops
 * that query so the token stays out of the log.
 */
#include "upload_request.h"

#include "login_values.h"
#include "repair_settings.h"

#include <QCryptographicHash>
#include <QDebug>

namespace tollis {

// The signature covers the plain description, not its percent-encoded form sent in error_content.
QString signKey(const QString& userId, const QString& description, const QString& salt) {
    return QString::fromLatin1(
        QCryptographicHash::hash((userId + description + salt).toUtf8(), QCryptographicHash::Md5).toHex());
}

QMap<QString, QString> uploadParams(const QString& description, const QString& userId, const QString& salt) {
    QMap<QString, QString> params;
    params.insert(QStringLiteral("error_content"), QString::fromLatin1(percentEncode(description)));
    params.insert(QStringLiteral("uid"), userId);
    params.insert(QStringLiteral("sign_key"), signKey(userId, description, salt));
    return params;
}

QString uploadQuery(const QString& accessToken, int clientVersion) {
    // One arg() call fills both places at once: a second call would also replace a
    // "%2" that the encoded token brought in (a "/" encodes as "%2F").
    return QStringLiteral("access_token=%1&client_id=8888110&vc=%2&imsi=&terminal_id=3")
        .arg(QString::fromLatin1(percentEncode(accessToken)), QString::number(clientVersion));
}

QUrl uploadUrl(const QString& configuredUrl, const QString& query) {
    QString url = configuredUrl.isEmpty() ? kDefaultUploadUrl : configuredUrl;
    if (!url.endsWith(QLatin1Char('?')))
        url += QLatin1Char('?');
    return QUrl::fromEncoded((url + query).toUtf8(), QUrl::TolerantMode);
}

QString loggableUrl(const QUrl& url) { return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo); }

} // namespace tollis
