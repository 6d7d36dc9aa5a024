#include "unzip_and_start_thread.h"

#include "launch_context.h"
#include "outside_programs.h"
#include "pub_fun.h"

#include <QDebug>

UnZipAndStartThread::UnZipAndStartThread(QObject *parent, bool needUpdate)
    : QThread(parent), needUpdate_(needUpdate) {}

void UnZipAndStartThread::run() {
    const int result = kNotInstalled;
    const nimbo::LaunchContext &context = nimbo::launchContext();
    const QString folder = nimbo::appDirPath();

    emit UnZipAndStartProgressSig(95, QStringLiteral("正在启动客户端..."));
    qDebug().noquote() << "UnZipAndStartThread::" << context.areaId << context.upgradeAlert << context.gameId;
    const auto client = nimbo::mainClientFromLauncher(folder, context.areaId, context.upgradeAlert, context.gameId);
    if (!nimbo::startProgram(client)) qCritical().noquote() << "[UnZipAndStartThread]: start failed:" << client.program;
    if (needUpdate_) nimbo::startProgram(nimbo::trayDaemonStart(folder));

    QThread::msleep(500);
    emit UnZipAndStartRetSig(result);
}
