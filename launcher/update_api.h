#pragma once
#include "http_client.h"

#include <QString>

// The update service's check-version call.
class UpdateApi {
public:
    explicit UpdateApi(int timeoutMs = HttpClient::kDefaultTimeoutMs);

    // Asks whether a client newer than versionDigits exists; fills replyText with
    // the reply's "ext" object as JSON text. Returns an UpdateRetCode.
    int getUpdateInfo(const QString& url, const QString& accessToken, const QString& versionDigits,
                      QString& replyText) const;

    // The request as sent: the check address with its query, and the headers.
    static QString checkVersionUrl(const QString& url, const QString& versionDigits);
    static QMap<QString, QString> checkVersionHeaders(const QString& accessToken, const QString& versionDigits);

private:
    HttpClient client_;
};
