/*
 * Runs the update check on its own thread. work() clears the launch context's area and alert,
 * notes the public IP when a lookup host is set and loads the login tokens. It then asks the
 * configured check address, refusing it unless it is HTTPS, or HTTP when that is allowed. Each
 * path through work() ends with exactly one updateUrlRetSig, which carries the package URL only
 * for an upgrade. The area and alert it writes into the context are what UnZipAndStartThread
 * passes to the main client.
 */
#include "update_thread.h"

#include "document_config.h"
#include "http_client.h"
#include "launch_context.h"
#include "service_url.h"
#include "update_api.h"
#include "update_reply.h"
#include "user_data_center.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QUrl>

UpdateThread::UpdateThread(QObject* parent, const QString& programFolder, const nimbo::UpdateSettings& settings)
    : nimbo::OrderedEndThread(parent), programFolder_(programFolder), settings_(settings) {}

UpdateThread::UpdateThread(QObject* parent)
    : UpdateThread(parent, nimbo::launchFolder(), nimbo::readUpdateSettings(nimbo::launchFolder())) {}

void UpdateThread::finishedSlot() { qDebug().noquote() << "finishedSlot"; }

// Sleeps at most 20 ms at a time, so a stop request ends the wait within about 20 ms; a zero or
// negative ms returns at once with the interruption state.
bool UpdateThread::pause(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (isInterruptionRequested())
            return false;
        QThread::msleep(std::min<qint64>(20, ms - timer.elapsed()));
    }
    return !isInterruptionRequested();
}

void UpdateThread::work() {
    nimbo::LaunchContext& context = nimbo::launchContext();
    // Cleared first, so a run that finds no upgrade never leaves an earlier offer's area and alert
    // for the client.
    context.upgradeAlert.clear();
    context.areaId = 0;
    areaId_ = 0;

    emit updateProgressSig(10, QStringLiteral("初始化数据信息..."));
    CheckNetIp();
    nimbo::loadLoginTokens();

    // The pause results are ignored here; an interruption only cuts these pauses short, and the
    // check below then skips its request.
    pause(settings_.pauseMs);
    emit updateProgressSig(20, QStringLiteral("检查更新..."));
    pause(settings_.pauseMs);

    const QString url = nimbo::serviceUrl(programFolder_, QStringLiteral("Login/Check_Update"), QString());
    if (url.isEmpty()) {
        emit updateUrlRetSig(nimbo::RetNoUrl, QString());
        return;
    }

    // The check names the package host: over plain HTTP anyone on the way could name
    // another, so the HTTPS-only rule for packages would protect nothing.
    const QString scheme = QUrl(url, QUrl::TolerantMode).scheme().toLower();
    if (!(scheme == QLatin1String("https") || (settings_.allowPlainHttpDownload && scheme == QLatin1String("http")))) {
        qCritical().noquote() << "getUpdateInfo: refused check address (HTTPS only):" << url;
        emit updateUrlRetSig(nimbo::RetRequestFailed, QString());
        return;
    }

    const QString digits = nimbo::versionDigits(nimbo::installedClientVersion());
    qDebug().noquote() << "UpdateThread version = " << digits;

    QString replyText;
    const QString token = UserDataCenter::instance()->userTokenInfo()->accessToken();
    // A stop request made by this point takes the place of the network call and gives
    // RetRequestFailed.
    const int result = isInterruptionRequested()
                           ? nimbo::RetRequestFailed
                           : UpdateApi(settings_.requestTimeoutMs).getUpdateInfo(url, token, digits, replyText);
    qDebug().noquote() << QStringLiteral("[UpdateThread]:%1").arg(replyText);

    QString downloadUrl;
    if (result == nimbo::RetUpgrade) {
        const nimbo::UpdateOffer offer = nimbo::readUpdateOffer(result, replyText);
        downloadUrl = offer.downloadUrl;
        areaId_ = offer.areaId;
        context.areaId = offer.areaId;
        context.upgradeAlert = offer.upgradeAlert;
        qDebug().noquote() << "UpdateThread::" << downloadUrl;
        emit updateProgressSig(35, QStringLiteral("正在下载新版本客户端..."));
    }
    emit updateUrlRetSig(result, downloadUrl);
}

void UpdateThread::CheckNetIp() {
    if (settings_.ipLookupHost.isEmpty()) {
        qDebug().noquote() << "UpdateThread::CheckNetIp: no lookup host configured, skipped";
        return;
    }
    // Only the host (and port) is a setting: the path and query are the service's.
    QUrl url(QStringLiteral("http://") + settings_.ipLookupHost, QUrl::StrictMode);
    // The setting must be a bare host or host:port, so "host:8080" passes while "host/x", a query
    // or user info is refused and nothing is sent.
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() ||
        !url.userInfo().isEmpty()) {
        qCritical().noquote() << "UpdateThread::CheckNetIp: unusable lookup host" << settings_.ipLookupHost;
        return;
    }
    url.setPath(QStringLiteral("/ipJson.jsp"));
    url.setQuery(QStringLiteral("json=true&level=1"));

    const QString text = nimbo::ipLookupText(HttpClient::getWithEventLoop(url.toString(), settings_.ipLookupTimeoutMs));
    qDebug().noquote() << "UpdateThread::CheckNetIp=" << text;
    const QString ip = nimbo::ipFromLookupText(text);
    qDebug().noquote() << "UpdateThread::CheckNetIp strUrl=" << ip;
    const QString old = nimbo::GetDocumentConfig(QStringLiteral("GameSetting/NetIp"), QString(), QString());
    // Only a new, non-empty address sets SpeedNeed and stores it; a failed lookup or the same
    // address leaves both settings alone.
    if (!ip.isEmpty() && ip != old) {
        nimbo::SetDocumentConfig(QStringLiteral("GameSetting/SpeedNeed"), 1);
        nimbo::SetDocumentConfig(QStringLiteral("GameSetting/NetIp"), ip, QString());
    }
}
