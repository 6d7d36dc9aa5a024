/*
 * Installs the package first when an update is due, then starts the main client from the program
 * folder with the launch context's area, alert and game id, and emits one UnZipAndStartRetSig at
 * the end. The install's progress is forwarded as UnZipAndStartProgressSig. After an install the
 * tray daemon is started again.
 */
#include "unzip_and_start_thread.h"

#include "launch_context.h"
#include "outside_programs.h"
#include "package_install.h"
#include "pub_fun.h"

#include <QDebug>

UnZipAndStartThread::UnZipAndStartThread(QObject* parent, bool needUpdate)
    : UnZipAndStartThread(parent, needUpdate, nimbo::launchFolder()) {}

UnZipAndStartThread::UnZipAndStartThread(QObject* parent, bool needUpdate, const QString& programFolder)
    : nimbo::OrderedEndThread(parent), needUpdate_(needUpdate), programFolder_(programFolder) {}

void UnZipAndStartThread::work() {
    // Stays kNotInstalled unless installPackage runs; after it, this holds RetInstalled or -1.
    int result = kNotInstalled;
    const nimbo::LaunchContext& context = nimbo::launchContext();
    const QString& folder = programFolder_;

    if (needUpdate_) {
        result = nimbo::installPackage(folder, [this](int value, const QString& text) {
                     emit UnZipAndStartProgressSig(value, text);
                 }).result;
    }

    emit UnZipAndStartProgressSig(95, QStringLiteral("正在启动客户端..."));
    qDebug().noquote() << "UnZipAndStartThread::" << context.areaId << context.upgradeAlert << context.gameId;
    const auto client = nimbo::mainClientFromLauncher(folder, context.areaId, context.upgradeAlert, context.gameId);
    const bool started = nimbo::startProgram(client);
    // The release store pairs with the acquire load in clientStarted().
    clientStarted_.store(started, std::memory_order_release);
    if (!started)
        qCritical().noquote() << "[UnZipAndStartThread]: start failed:" << client.program;
    // The install ended the tray daemon along with the client's other programs.
    if (needUpdate_)
        nimbo::startProgram(nimbo::trayDaemonStart(folder));

    QThread::msleep(500);
    emit UnZipAndStartRetSig(result);
}
