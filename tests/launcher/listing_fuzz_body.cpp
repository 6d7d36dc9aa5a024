/*
 * Checks one fuzz input against nimbo::packageListingIsSafe: the reason must be empty exactly when
 * the listing passes, and every "Path = " entry of a passed listing, with backslashes taken as
 * slashes and joined to a sample folder by QDir::cleanPath, must stay inside that folder.
 */
#include "listing_fuzz_body.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include "package_install.h"

bool packageListingFuzzOnce(const uint8_t* data, size_t size) {
    // Inputs over 1 MiB (1u << 20 bytes) pass without a check.
    if (size > (1u << 20))
        return true;
    const QString listing = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString reason;
    const bool safe = nimbo::packageListingIsSafe(listing, &reason);
    if (safe != reason.isEmpty())
        return false;
    if (!safe)
        return true;
    // Every entry, taken the way an unpacker joins it to the folder (either slash a
    // separator), stays inside it ("." names the folder itself).
    const QString base = QStringLiteral("/program/folder");
    for (QString line : listing.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.startsWith(QLatin1String("Path = ")))
            continue;
        QString entry = line.mid(7);
        entry.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // Empty, rooted and drive-letter entries fail whatever their joined path would be.
        if (entry.isEmpty() || entry.startsWith(QLatin1Char('/')) ||
            (entry.size() >= 2 && entry.at(1) == QLatin1Char(':')))
            return false;
        const QString joined = QDir::cleanPath(base + QLatin1Char('/') + entry);
        if (joined != base && !joined.startsWith(base + QLatin1Char('/')))
            return false;
    }
    return true;
}
