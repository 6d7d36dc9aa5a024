#pragma once
#include <QString>

// The launcher's own settings for its update road, from the operator's
// configuration file ("Config/QuillonConfig.ini"); without the file every one has
// its default.
namespace nimbo {

// What ends a package download early, so that no host can hold the road, and the
// main client's start, or fill the disk: nothing arriving for stallMs, the whole
// download running past deadlineMs, or more than maxBytes announced or sent. The
// client hands the body on a 64 KiB read at a time and reads no more until it is
// written, so a host sending faster than the disk takes it is slowed down, not kept.
struct DownloadLimits {
    int stallMs = 30000;
    int deadlineMs = 180 * 1000;
    qint64 maxBytes = qint64(2048) << 20;
};

struct UpdateSettings {
    // "Network/IpLookupHost": host[:port] of the public IP-lookup service, asked
    // over plain HTTP. Empty (the default) skips the lookup: nothing is sent.
    QString ipLookupHost;
    // "Update/AllowPlainHttpDownload": true lets the update check and the package
    // come over plain HTTP. Off by default: both go only over HTTPS with the
    // certificate checked, since a plain-HTTP check could name any package host.
    bool allowPlainHttpDownload = false;
    // "Update/DownloadDeadlineSeconds" (default 180) and "Update/DownloadMaxMegabytes"
    // (default 2048): past either the download is given up and the installed client
    // starts. A value that is no positive whole number keeps the default.
    DownloadLimits download;

    int ipLookupTimeoutMs = 5000;
    int requestTimeoutMs = 20000;
    int pauseMs = 1000;
};

UpdateSettings readUpdateSettings(const QString& programFolder);

// The version the main client last recorded for itself ("MirelVersion" in the
// user's settings), the launcher's own when there is none; and its digits as the
// update service wants them, "." removed ("1.2.8.01" -> "12801").
QString installedClientVersion();
QString versionDigits(const QString& version);

// Compares dotted versions part by part as numbers; -1, 0 or 1. A part that is no
// number counts as 0.
int compareVersions(const QString& a, const QString& b);

} // namespace nimbo
