/*
 * Reads two kinds of JSON that come from outside: the upload service's reply, parsed into
 * UploadReply, and a stored login value, reduced to one string. Both turn away anything that is
 * not a JSON object and log it. The reply's raw text is logged as at most its first 512 bytes, and
 * the login text only in masked form.
 */
#include "reply_readers.h"

#include "secret_text.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace tollis {

UploadReply parseUploadReply(const QByteArray& bytes) {
    UploadReply reply;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // A parse failure yields a null document, but the error code is checked too, and arrays are
    // refused by the object test.
    if (doc.isNull() || error.error != QJsonParseError::NoError || !doc.isObject()) {
        qCritical().noquote() << "upload reply: null" << doc.isNull() << "error" << error.error << "object"
                              << doc.isObject() << QString::fromUtf8(bytes.left(512));
        return reply;
    }
    const QJsonObject object = doc.object();
    const QJsonValue code = object.value(QStringLiteral("code"));
    // JSON numbers arrive as doubles, so code is accepted only when finite, whole and within int
    // range: 200.0 gives valid with code 200, while 200.5, 1e12 or the string "200" leave valid
    // false and code 0.
    if (code.isDouble()) {
        const double number = code.toDouble();
        if (std::isfinite(number) && number == std::floor(number) && number >= std::numeric_limits<int>::min() &&
            number <= std::numeric_limits<int>::max()) {
            reply.valid = true;
            reply.code = static_cast<int>(number);
        }
    }
    // The text and ext fields are read regardless of the code, so an invalid reply can still carry
    // its text.
    if (object.value(QStringLiteral("text")).isString())
        reply.text = object.value(QStringLiteral("text")).toString();
    if (object.value(QStringLiteral("ext")).isString())
        reply.ext = object.value(QStringLiteral("ext")).toString();
    if (!reply.valid)
        qCritical().noquote() << "upload reply without an integer code:" << QString::fromUtf8(bytes.left(512));
    return reply;
}

QString firstMemberValue(const QByteArray& decodedUtf8) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(decodedUtf8, &error);
    if (doc.isNull() || error.error != QJsonParseError::NoError || !doc.isObject()) {
        // The text may carry a token: never logged whole.
        qCritical().noquote() << "GetDocumentConfig: stored value is no JSON object:"
                              << nimbo::maskedSecret(QString::fromUtf8(decodedUtf8));
        return QString();
    }
    const QJsonObject object = doc.object();
    if (object.isEmpty())
        return QString();
    // QJsonObject keeps its keys sorted, so begin() is the first key in order.
    const QJsonValue value = object.begin().value();
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // An array, object or null value gives empty, the same as no member at all.
    return QString();
}

} // namespace tollis
