/*
 * Locates the deployment configuration file and reads single values from it by scanning lines, so
 * commas and semicolons survive. Quoted values are handed to QSettings. storedValueMask reads the
 * mask key and falls back to the default when the file is missing, the key is empty, the number
 * cannot be parsed or it lies outside 1..127.
 */
#include "deployment_settings.h"

#include "pub_fun.h"

#include <QFile>
#include <QSettings>

namespace nimbo {

QString deploymentConfigPath(const QString& programFolder) {
    return programFolder + QStringLiteral("/Config/QuillonConfig.ini");
}

QString deploymentConfigPath() { return deploymentConfigPath(appDirPath()); }

std::optional<QString> rawIniValue(const QByteArray& contents, const QString& key) {
    // Keys before any section, or in [General], have no group in QSettings' naming.
    QString group;
    std::optional<QString> raw;
    // For example "[Security]" then "StoredValueMask=0x20" yields key "Security/StoredValueMask"
    // with text "0x20". Comment lines and lines without a name before "=" are skipped.
    for (const QByteArray& bytes : contents.split('\n')) {
        const QString line = QString::fromUtf8(bytes).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2).trimmed();
            if (group == QLatin1String("General"))
                group.clear();
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString name = line.left(equals).trimmed();
        const QString full = group.isEmpty() ? name : group + QLatin1Char('/') + name;
        // A repeated key: the last one counts, as in QSettings.
        if (full == key)
            raw = line.mid(equals + 1).trimmed();
    }
    return raw;
}

std::optional<QString> readDeploymentValue(const QString& configPath, const QString& key) {
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QString> raw = rawIniValue(file.readAll(), key);
    if (!raw)
        return std::nullopt;
    // Quoted text defers to QSettings, so escapes and quote removal follow its rules, and only
    // unquoted text is kept whole.
    if (raw->startsWith(QLatin1Char('"')))
        return QSettings(configPath, QSettings::IniFormat).value(key).toString();
    return raw;
}

unsigned char storedValueMask(const QString& configPath) {
    if (!fileExists(configPath))
        return kDefaultStoredValueMask;
    const QString text =
        readDeploymentValue(configPath, QStringLiteral("Security/StoredValueMask")).value_or(QString()).trimmed();
    if (text.isEmpty())
        return kDefaultStoredValueMask;
    bool ok = false;
    // Base 0 takes "0x" as hex, a leading "0" as octal and anything else as decimal: "0x20" gives
    // 32 and "43" gives 43, while "200" is rejected and the default is used.
    const int value = text.toInt(&ok, 0);
    // Only a mask below 0x80 keeps ASCII text ASCII, which the stored format needs.
    if (!ok || value < 1 || value > 0x7F)
        return kDefaultStoredValueMask;
    return static_cast<unsigned char>(value);
}

unsigned char storedValueMask() { return storedValueMask(deploymentConfigPath()); }

} // namespace nimbo
