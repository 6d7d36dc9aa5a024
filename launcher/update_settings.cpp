/*
 * Reads the launcher's update settings from the operator's configuration and keeps each default
 * when a value is missing or out of range. Also reads the main client's recorded version from the
 * user's settings, strips a version to digits and compares dotted versions.
 */
#include "update_settings.h"

#include "program_names.h"
#include "service_url.h"

#include <QSettings>
#include <QStringList>

#include <climits>

namespace nimbo {

UpdateSettings readUpdateSettings(const QString& programFolder) {
    UpdateSettings s;
    s.ipLookupHost = readConfigValue(programFolder, QStringLiteral("Network/IpLookupHost"), QString()).trimmed();
    const QString plain =
        readConfigValue(programFolder, QStringLiteral("Update/AllowPlainHttpDownload"), QString()).trimmed();
    // Only "true" in any case or "1" allows plain HTTP; anything else, including empty, leaves it
    // off.
    s.allowPlainHttpDownload = plain.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || plain == "1";
    auto positive = [&](const char* key, qint64 fallback, qint64 most) {
        bool ok = false;
        const qint64 value =
            readConfigValue(programFolder, QString::fromLatin1(key), QString()).trimmed().toLongLong(&ok);
        // A value that does not parse, is not above zero or is above most keeps the fallback.
        return ok && value > 0 && value <= most ? value : fallback;
    };
    // The cap INT_MAX / 1000 keeps the product in an int: "600" gives 600000 ms, while "0" keeps
    // 180000.
    s.download.deadlineMs =
        int(positive("Update/DownloadDeadlineSeconds", s.download.deadlineMs / 1000, INT_MAX / 1000) * 1000);
    // Megabytes are shifted by 20 bits both ways, so the default stays 2048 MiB.
    s.download.maxBytes = positive("Update/DownloadMaxMegabytes", s.download.maxBytes >> 20, qint64(1) << 30) << 20;
    return s;
}

QString installedClientVersion() {
    // The user's own settings stand in for the registry key the main client writes
    // (HKEY_CURRENT_USER\SOFTWARE\Orvesta\Quillon5g).
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Orvesta"),
                       QStringLiteral("Quillon5g"));
    return settings.value(QStringLiteral("MirelVersion"), kLauncherVersion).toString();
}

QString versionDigits(const QString& version) {
    QString digits = version;
    digits.remove(QLatin1Char('.'));
    // An empty version, or one made only of dots, falls back to the launcher's own digits.
    if (digits.isEmpty())
        digits = QString(kLauncherVersion).remove(QLatin1Char('.'));
    return digits;
}

int compareVersions(const QString& a, const QString& b) {
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    for (int i = 0; i < std::max(left.size(), right.size()); ++i) {
        // A missing part reads as 0, so "1.2" equals "1.2.0", and "1.10" is newer than "1.9".
        const qlonglong x = left.value(i).toLongLong();
        const qlonglong y = right.value(i).toLongLong();
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace nimbo
