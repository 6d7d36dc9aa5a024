/*
 * Feeds the bytes to checkReply in both reply styles and, for the ext style, on through
 * onCheckVersionReply and readUpdateOffer. It returns false at the first result that breaks one of
 * the expected relations between those three steps.
 */
#include "update_reply_fuzz_body.h"

#include "update_reply.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtGlobal>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

bool updateReplyFuzzOnce(const uint8_t* data, size_t size) {
    // Inputs over 1 MiB count as passing without being read, keeping each run short.
    if (size > (1u << 20))
        return true;
    // Installs the silent handler once per process, so the reader's log output does not flood long
    // runs.
    static const bool silenced = (qInstallMessageHandler(quiet), true);
    (void)silenced;
    // The int cast is exact because size is at most 1 MiB here.
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (int style : {nimbo::kReplyStyleExt, nimbo::kReplyStyleSuccess}) {
        QString message;
        QJsonValue ext;
        const int code = nimbo::checkReply(bytes, style, &message, &ext);
        // Success carries data only in the first style; the second never sets it.
        if (code == 0 && style == nimbo::kReplyStyleSuccess && !ext.isUndefined() && !ext.isNull())
            return false;
        if (style != nimbo::kReplyStyleExt)
            continue;
        const nimbo::CheckVersionResult r = nimbo::onCheckVersionReply(code, message, ext);
        if (code != 0 && r.result != nimbo::RetRequestFailed)
            return false;
        if (code == 0 && r.result != nimbo::RetUpgrade && r.result != nimbo::RetNoUpgrade)
            return false;
        const nimbo::UpdateOffer offer = nimbo::readUpdateOffer(r.result, r.replyText);
        if (r.result != nimbo::RetUpgrade && (!offer.downloadUrl.isEmpty() || offer.areaId != 0))
            return false;
        if (r.result == nimbo::RetUpgrade &&
            offer.downloadUrl != ext.toObject().value(QLatin1String("download_url")).toString())
            return false;
    }
    return true;
}
