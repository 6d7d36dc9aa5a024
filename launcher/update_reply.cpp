/*
 * Reads the update service's replies. checkReply checks a JSON envelope in one of two forms and
 * hands out its data. onCheckVersionReply and readUpdateOffer turn that data into a result code
 * and the offer's fields, and the last helpers shape plain-GET and IP-lookup bodies.
 */
#include "update_reply.h"

#include "pub_fun.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

namespace nimbo {

int checkReply(const QByteArray& reply, int style, QString* message, QJsonValue* data) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(reply, &error);
    // Text that does not parse returns -2 with Qt's parse message, and a JSON array returns -3;
    // both checks run before the style is looked at.
    if (doc.isNull() || error.error != QJsonParseError::NoError) {
        *message = error.errorString();
        return -2;
    }
    if (!doc.isObject()) {
        *message = QStringLiteral("json is not object");
        return -3;
    }
    const QJsonObject object = doc.object();
    const QString wrong = QStringLiteral("data format wrong");
    if (style == kReplyStyleExt) {
        if (!object.contains(QLatin1String("code")))
            return *message = wrong, -5;
        if (!object.contains(QLatin1String("text")))
            return *message = wrong, -6;
        // Anything but exactly "success" returns the service's own "code", read with toInt, and
        // uses the text as the message.
        const QString text = object.value(QLatin1String("text")).toVariant().toString();
        if (text != QLatin1String("success")) {
            *message = text;
            return object.value(QLatin1String("code")).toInt();
        }
        if (!object.contains(QLatin1String("ext"))) {
            *message = QStringLiteral("Not found data.");
            return -7;
        }
        *data = object.value(QLatin1String("ext"));
        return 0;
    }
    if (style == kReplyStyleSuccess) {
        if (!object.contains(QLatin1String("code")))
            return *message = wrong, -5;
        if (!object.contains(QLatin1String("success")))
            return *message = wrong, -6;
        if (!object.contains(QLatin1String("error_msg")))
            return *message = wrong, -7;
        if (!object.value(QLatin1String("success")).toBool()) {
            *message = object.value(QLatin1String("error_msg")).toVariant().toString();
            return object.value(QLatin1String("code")).toInt();
        }
        return 0;
    }
    // An unknown style counts as success and leaves data untouched.
    return 0;
}

CheckVersionResult onCheckVersionReply(int code, const QString& message, const QJsonValue& data) {
    CheckVersionResult out;
    if (code != 0) {
        out.result = RetRequestFailed;
        qCritical().noquote() << "getUpdateInfo:" << code << message;
        return out;
    }
    const QJsonObject ext = data.toObject();
    // A missing or non-numeric "upgrade_status" reads as 0 and so gives RetNoUpgrade; any nonzero
    // number gives RetUpgrade.
    out.result = ext.value(QLatin1String("upgrade_status")).toInt(0) != 0 ? RetUpgrade : RetNoUpgrade;
    out.replyText = QString::fromUtf8(QJsonDocument(ext).toJson(QJsonDocument::Indented));
    return out;
}

UpdateOffer readUpdateOffer(int result, const QString& replyText) {
    UpdateOffer offer;
    QJsonObject object;
    if (result != RetUpgrade || !parseJsonObject(replyText, &object))
        return offer;
    offer.downloadUrl = object.value(QLatin1String("download_url")).toString();
    offer.areaId = object.value(QLatin1String("area_id")).toInt(0);
    offer.upgradeAlert = object.value(QLatin1String("upgrade_alert")).toString();
    return offer;
}

QString textUpToNul(const QByteArray& body) {
    const int nul = body.indexOf('\0');
    // The bytes "ok\0rest" give "ok"; a body without a NUL is decoded whole.
    return QString::fromUtf8(nul >= 0 ? body.left(nul) : body);
}

QString ipLookupText(const QString& body) {
    QString text = body;
    // "x\n" becomes "x", while a lone "\n" or any one-character text is kept as it is.
    if (text.size() >= 2 && text.lastIndexOf(QLatin1Char('\n')) >= 1)
        text.chop(1);
    return text;
}

QString ipFromLookupText(const QString& text) {
    return QPubFun::GetJsonObject(text).value(QLatin1String("ip")).toString();
}

} // namespace nimbo
