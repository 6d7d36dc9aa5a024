#include "reply_fuzz_body.h"

#include "reply_readers.h"
#include "stored_value_codec.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

bool repairFuzzReplies(const uint8_t* data, size_t size) {
    static const bool silenced = (qInstallMessageHandler(quiet), true);
    (void)silenced;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);

    // A valid reply is an object whose "code" is exactly the integer reported.
    const tollis::UploadReply reply = tollis::parseUploadReply(bytes);
    if (reply.valid) {
        if (!doc.isObject())
            return false;
        const QJsonValue code = doc.object().value(QStringLiteral("code"));
        if (!code.isDouble() || code.toDouble() != static_cast<double>(reply.code))
            return false;
    } else if (reply.code != 0) {
        return false;
    }
    if (!doc.isObject() && (!reply.text.isEmpty() || !reply.ext.isEmpty()))
        return false;

    // A login value comes only from an object with members.
    const QString member = tollis::firstMemberValue(bytes);
    if (!member.isEmpty() && (!doc.isObject() || doc.object().isEmpty()))
        return false;

    // The same bytes as a stored value: decoded, then read the same way.
    const StoredValueCodec codec(0x2B);
    const QString decoded = codec.decode(QString::fromLatin1(bytes));
    const QString stored = tollis::firstMemberValue(decoded.toUtf8());
    if (!stored.isEmpty() && decoded.isEmpty())
        return false;
    // The codec is its own inverse on what it decoded (cut at a NUL, which it drops).
    if (!decoded.isEmpty() && !decoded.contains(QChar(0xFFFD)) && codec.decode(codec.encode(decoded)) != decoded)
        return false;
    return true;
}
