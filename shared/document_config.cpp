/*
 * Reads and writes pref.ini under the user's documents folder, first moving an older Quillon5g.ini
 * into its place. Each GetDocumentConfig and SetDocumentConfig call goes through ensureFolder,
 * which runs the migration and makes the Mirel folder. Plain values go straight through QSettings.
 * Per-machine values are a compact one-member JSON object: encoded by the stored-value codec on
 * write, then decoded and parsed on read. loadLoginTokens uses the device fingerprint, with spaces
 * removed, as the member name when it fills the shared login token.
 */
#include "document_config.h"

#include "device_fingerprint.h"
#include "pub_fun.h"
#include "secret_text.h"
#include "stored_value_codec.h"
#include "user_data_center.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>

namespace nimbo {

namespace {

QString documentsLocation() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

bool ensureFolder() {
    migrateDocumentConfig();
    const QString folder = documentConfigFolder();
    // True when the folder exists or was just made. On false, every caller stops before it touches
    // the file.
    return QDir(folder).exists() || QDir().mkpath(folder);
}

// The per-machine value as the main client writes it: {"<subKey>":"<value>"}. A
// JSON writer keeps quotes or backslashes in a value from breaking the object;
// plain values come out byte for byte as before.
QString perMachineText(const QString& subKey, const QString& value) {
    QJsonObject object;
    object.insert(subKey, value);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

QString documentConfigFolder() { return documentsLocation() + QStringLiteral("/Mirel"); }

QString documentConfigPath() {
    return QStringLiteral("%1/%2/%3").arg(documentsLocation(), QStringLiteral("Mirel"), QStringLiteral("pref.ini"));
}

QString olderDocumentConfigPath() { return documentsLocation() + QStringLiteral("/Quillon5g/Quillon5g.ini"); }

bool migrateDocumentConfig() {
    const QString older = olderDocumentConfigPath();
    // With no older file there is nothing to move, so this counts as success.
    if (!fileExists(older))
        return true;
    // An existing new file wins. The older file is not copied over it, but its folder is still
    // deleted below.
    if (!fileExists(documentConfigPath())) {
        const QString folder = documentConfigFolder();
        if (!QDir(folder).exists() && !QDir().mkpath(folder))
            return false;
        if (!QFile::copy(older, documentConfigPath())) {
            // Keep the older folder: removing it now would lose the settings.
            qCritical().noquote() << "[migrateDocumentConfig]: copy failed, older settings kept";
            return false;
        }
    }
    const QString olderFolder = documentsLocation() + QStringLiteral("/Quillon5g");
    // The empty loop tries DelDir up to three times, and the function returns true even if the
    // folder survives all three.
    for (int attempt = 0; attempt < 3 && !QPubFun::DelDir(olderFolder); ++attempt) {
    }
    return true;
}

QString GetDocumentConfig(const QString& key, const QString& subKey, const QString& defaultValue) {
    if (!ensureFolder())
        return QString();
    if (subKey.isEmpty())
        return readIniValue(documentConfigPath(), key, defaultValue);

    // In the per-machine path defaultValue is never used: a missing or empty value gives an empty
    // string.
    const QString stored = readIniValue(documentConfigPath(), key, QString());
    if (stored.isEmpty())
        return QString();
    const QString decoded = decodeStoredValue(stored);
    QJsonObject object;
    if (!parseJsonObject(decoded, &object)) {
        // The decoded text carries a login value: never log it whole.
        qCritical().noquote() << QStringLiteral("QPubFun::GetJsonObject::parse source json string is error: %1")
                                     .arg(maskedSecret(decoded));
        return QString();
    }
    // A missing member also gives an empty string, not the default.
    if (object.isEmpty() || !object.contains(subKey))
        return QString();
    return object.value(subKey).toString();
}

int GetDocumentConfig(const QString& key, int defaultValue) {
    if (!ensureFolder())
        return -1;
    // A missing file gives the default without creating the file.
    if (!fileExists(documentConfigPath()))
        return defaultValue;
    QSettings settings(documentConfigPath(), QSettings::IniFormat);
    // A missing key gives the default; a value that is not a whole decimal number in
    // the range of an int gives 0, never a number made of part of the text.
    const QVariant stored = settings.value(key);
    if (!stored.isValid())
        return defaultValue;
    bool ok = false;
    const int value = stored.toString().toInt(&ok, 10);
    return ok ? value : 0;
}

bool SetDocumentConfig(const QString& key, int value) {
    if (!ensureFolder()) {
        qCritical().noquote() << "[SetDocumentConfig]:creat Quillon5g fail";
        return false;
    }
    return setIniValue(documentConfigPath(), key, QString::number(value));
}

bool SetDocumentConfig(const QString& key, const QString& value, const QString& subKey) {
    if (!ensureFolder()) {
        qCritical().noquote() << "[SetDocumentConfig]:creat Quillon5g fail";
        return false;
    }
    if (subKey.isEmpty())
        return setIniValue(documentConfigPath(), key, value);
    const QStringList sections = key.split(QLatin1Char('/'));
    // Only the first two '/' sections name the stored key. For example, "Login/AToken/x" is
    // written as "Login/AToken", and "Login" alone as "Login/". The reader uses the full key, so
    // the two agree only for two-section keys such as those in loadLoginTokens.
    const QString storedKey = sections.value(0) + QLatin1Char('/') + sections.value(1);
    // The write replaces the whole value, so a member stored earlier under this key for another
    // sub key is lost. For example, sub key "ab" and value "x" become {"ab":"x"} before encoding.
    return setIniValue(documentConfigPath(), storedKey, encodeStoredValue(perMachineText(subKey, value)));
}

// Gives -1 when the key is unset or the folder cannot be made.
int readLogLevel() { return GetDocumentConfig(QStringLiteral("Log/Log"), -1); }

void writeLogLevel(int level) { SetDocumentConfig(QStringLiteral("Log/Log"), level); }

QString readIniValue(const QString& path, const QString& key, const QString& defaultValue) {
    if (!fileExists(path))
        return defaultValue;
    QSettings settings(path, QSettings::IniFormat);
    return settings.value(key, defaultValue).toString();
}

bool setIniValue(const QString& path, const QString& key, const QString& value) {
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(key, value);
    // QSettings writes lazily. sync forces the write now, so the status reflects this value.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void loadLoginTokens() {
    const QString subKey = deviceFingerprint().remove(QLatin1Char(' '));
    UserTokenInfo& token = *UserDataCenter::instance()->userTokenInfo();
    token.setAccount(GetDocumentConfig(QStringLiteral("Login/Account"), subKey, QString()));
    // An empty or non-numeric user id becomes 0.
    token.setUserId(GetDocumentConfig(QStringLiteral("Login/UserID"), subKey, QString()).toLongLong());
    token.setAccessToken(GetDocumentConfig(QStringLiteral("Login/AToken"), subKey, QString()));
    token.setRefreshToken(GetDocumentConfig(QStringLiteral("Login/RToken"), subKey, QString()));
}

} // namespace nimbo
