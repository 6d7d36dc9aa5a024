#pragma once
#include <QByteArray>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <functional>

// A small synchronous HTTP runner for worker threads: it runs the request on the
// calling thread through the bounded client (http_transfer.h), over HTTP or HTTPS,
// with a time limit, and checks the service's reply envelope. A request on a thread
// asked to stop (requestInterruption) ends early, as a time-out would.
class HttpClient {
public:
    using Callback = std::function<void(int code, const QString& message, const QJsonValue& data)>;
    enum Verb { Post = 0, Get = 1, Put = 2, Delete = 3 };

    static constexpr int kDefaultTimeoutMs = 20000;
    // A reply envelope is small; anything larger is refused rather than buffered.
    static constexpr qint64 kMaxReplyBytes = 1 << 20;

    explicit HttpClient(int style, int timeoutMs = kDefaultTimeoutMs) : style_(style), timeoutMs_(timeoutMs) {}

    // Calls back exactly once, after the request has ended.
    void runRequest(const QString& url, const QByteArray& body, const QMap<QString, QString>& headers, int verb,
                    const Callback& callback) const;

    // A plain GET whose body comes back as UTF-8 text (cut at the first NUL); empty
    // after a failure or when the limit ran out.
    static QString getWithEventLoop(const QString& url, int timeoutMs);

private:
    int style_;
    int timeoutMs_;
};
