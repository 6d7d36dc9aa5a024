#pragma once
#include "reply_readers.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

// The signed feedback upload: what is sent and how its reply is read.
namespace tollis {

inline const QString kFeedbackPrefix = QStringLiteral("描述：");
inline const QString kRepairFailedDescription = QStringLiteral("修复失败");

// Lower-case hex MD5 of the UTF-8 of userId + description + salt.
QString signKey(const QString& userId, const QString& description, const QString& salt);
// The text parts: error_content (the description percent-encoded), sign_key, uid.
QMap<QString, QString> uploadParams(const QString& description, const QString& userId, const QString& salt);
// "access_token=…&client_id=8888110&vc=…&imsi=&terminal_id=3"; the token is
// percent-encoded so that no value can add or change a key.
QString uploadQuery(const QString& accessToken, int clientVersion);
// The configured URL (the built-in one when empty), "?" unless it ends with one, and
// the query.
QUrl uploadUrl(const QString& configuredUrl, const QString& query);
// The URL as it may be logged: without its query, which carries the token.
QString loggableUrl(const QUrl& url);

} // namespace tollis
