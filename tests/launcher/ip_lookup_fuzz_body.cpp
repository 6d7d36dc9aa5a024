#include "ip_lookup_fuzz_body.h"

#include "update_reply.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QtGlobal>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

bool ipLookupFuzzOnce(const uint8_t* data, size_t size) {
    // The launcher reads at most 1 MiB of it.
    if (size > (1u << 20))
        return true;
    static const bool silenced = (qInstallMessageHandler(quiet), true);
    (void)silenced;
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString whole = nimbo::textUpToNul(body);
    // Nothing past a NUL byte is read, and no NUL stays.
    if (whole.contains(QChar(0)) || whole.toUtf8().size() > body.size() * 3)
        return false;
    const QString text = nimbo::ipLookupText(whole);
    // At most the one closing character goes.
    if (!whole.startsWith(text) || whole.size() - text.size() > 1)
        return false;
    const QString ip = nimbo::ipFromLookupText(text);
    // An address comes only from a text that is a JSON object. (Its value is taken as
    // the service wrote it, escapes read: "\u0000" gives a NUL inside it.)
    return ip.isEmpty() || QJsonDocument::fromJson(text.toUtf8()).isObject();
}
