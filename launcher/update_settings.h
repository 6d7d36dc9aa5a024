#pragma once
#include <QString>

// The launcher's own settings for its update road, from the operator's
// configuration file ("Config/QuillonConfig.ini"); without the file every one has
// its default.
namespace nimbo {

struct UpdateSettings {
    // "Network/IpLookupHost": host[:port] of the public IP-lookup service, asked
    // over plain HTTP. Empty (the default) skips the lookup: nothing is sent.
    QString ipLookupHost;
    // "Update/AllowPlainHttpDownload": true lets a package come over plain HTTP.
    // Off by default: a package is taken only over HTTPS with its certificate checked.
    bool allowPlainHttpDownload = false;

    int ipLookupTimeoutMs = 5000;
    int requestTimeoutMs = 20000;
    int pauseMs = 1000;
};

UpdateSettings readUpdateSettings(const QString &programFolder);

// The version the main client last recorded for itself ("MirelVersion" in the
// user's settings), the launcher's own when there is none; and its digits as the
// update service wants them, "." removed ("1.2.8.01" -> "12801").
QString installedClientVersion();
QString versionDigits(const QString &version);

// Compares dotted versions part by part as numbers; -1, 0 or 1. A part that is no
// number counts as 0.
int compareVersions(const QString &a, const QString &b);

} // namespace nimbo
