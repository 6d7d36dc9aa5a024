/*
 * Keeps the login values in file-local globals filled by loadLoginTokens, and holds the small
 * helpers the pages share. These read a login value from pref.ini in the Documents folder, pick a
 * hardware address, read the tool's config, load style sheets and percent-encode text.
 * GetDocumentConfig runs the migration step on every call, then reads, decodes and unpacks one
 * key.
 */
#include "login_values.h"

#include "deployment_settings.h"
#include "document_config.h"
#include "pub_fun.h"
#include "reply_readers.h"
#include "repair_context.h"
#include "secret_text.h"
#include "service_url.h"
#include "stored_value_codec.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QSettings>
#include <QStandardPaths>

namespace tollis {

namespace {
QString g_accessToken;
QString g_userId;
int g_clientVersion = 0;
} // namespace

QString accessToken() { return g_accessToken; }
QString userId() { return g_userId; }
int clientVersion() { return g_clientVersion; }

void loadLoginTokens() {
    // Each call reopens pref.ini. A missing file or key leaves the value empty rather than
    // failing.
    g_accessToken = GetDocumentConfig(QStringLiteral("Login/AToken"));
    g_userId = GetDocumentConfig(QStringLiteral("Login/UserID"));
    g_clientVersion = 12705;
}

QString GetDocumentConfig(const QString& key) {
    nimbo::migrateDocumentConfig();
    const QString path =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Mirel/pref.ini");
    if (!nimbo::fileExists(path))
        return QString();
    const QString stored = QSettings(path, QSettings::IniFormat).value(key, QString()).toString();
    // An empty stored value and an undecodable one both come back empty, the same as a missing
    // key.
    if (stored.isEmpty())
        return QString();
    const QString decoded = nimbo::decodeStoredValue(stored);
    if (decoded.isEmpty())
        return QString();
    return firstMemberValue(decoded.toUtf8());
}

QString getMacAddress() {
    // Interfaces are tried in allInterfaces order. The first that qualifies wins, and its hardware
    // address is returned without checking that it is non-empty.
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning) &&
            !flags.testFlag(QNetworkInterface::IsLoopBack))
            return iface.hardwareAddress();
    }
    return QString();
}

QString readConfigValue(const QString& key, const QString& defaultValue) {
    return nimbo::readConfigValue(context().programFolder, key, defaultValue);
}

QString loadStyleSheet(const QString& path) {
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QByteArray percentEncode(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    // In the worst case every byte becomes three characters.
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                                b == '-' || b == '.' || b == '_' || b == '~';
        if (unreserved) {
            out.append(c);
        } else {
            out.append('%');
            // The high nibble goes first. Example: "é" is UTF-8 C3 A9 and becomes %C3%A9, and a
            // space (0x20) becomes %20.
            out.append(hex[b >> 4]);
            out.append(hex[b & 0x0F]);
        }
    }
    return out;
}

} // namespace tollis
