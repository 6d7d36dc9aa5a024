#include "worker_modules.h"

#include "component_services.h"
#include "file_download.h"
#include "file_upload.h"

#include <memory>

namespace tollis {

namespace {
std::mutex g_checkResults;
std::mutex g_downloadResults;
std::mutex g_installResults;
std::mutex g_uploadResults;
} // namespace

CheckIsInstalledModule::~CheckIsInstalledModule() { stop(); }

void CheckIsInstalledModule::checkIsInstalled(InstalledToolType type) {
    workers_.start([this, type](const CancelFlag &) {
        auto service = std::make_unique<CheckIsInstalledService>(context());
        service->setListener(this);
        service->checkIsInstalled(static_cast<int>(type));
    });
}

void CheckIsInstalledModule::isInstalled(InstalledToolType type, bool success) {
    std::lock_guard<std::mutex> lock(g_checkResults);
    if (callback_) callback_(type, success);
}

FileDownloadModule::~FileDownloadModule() { stop(); }

void FileDownloadModule::downloadFile(const QString &url, const QString &folder) {
    const QString name = url.isEmpty() ? QString() : url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    const QString filePath = folder + QLatin1Char('/') + name;
    workers_.start([this, url, filePath](const CancelFlag &cancel) {
        auto service = std::make_unique<FileDownloadService>(context().limits, cancel);
        service->setListener(this);
        service->downloadFile(url, filePath);
    });
}

void FileDownloadModule::downloadProgress(qint64 bytesReceived, qint64 bytesTotal, QString url) {
    std::lock_guard<std::mutex> lock(progressMutex_);
    if (progressCallback_) progressCallback_(bytesReceived, bytesTotal, url);
}

void FileDownloadModule::downloadFinished(bool success, QString url, QString filePath) {
    std::lock_guard<std::mutex> lock(g_downloadResults);
    if (callback_) callback_(success, url, filePath);
}

InstallThirdPartyModule::~InstallThirdPartyModule() { stop(); }

void InstallThirdPartyModule::installThirdParty(InstalledToolType type, const QString &filePath) {
    workers_.start([this, type, filePath](const CancelFlag &cancel) {
        auto service = std::make_unique<InstallThirdPartyService>(context(), cancel);
        service->setListener(this);
        service->installThirdParty(static_cast<int>(type), filePath);
    });
}

void InstallThirdPartyModule::installFinished(InstalledToolType type, bool success) {
    std::lock_guard<std::mutex> lock(g_installResults);
    if (callback_) callback_(type, success);
}

FileUploadModule::~FileUploadModule() { stop(); }

void FileUploadModule::uploadFiles(const QMap<QString, QString> &params, const QMap<QString, QString> &files,
                                   const QUrl &url) {
    workers_.start([this, params, files, url](const CancelFlag &cancel) {
        auto service = std::make_unique<FileUploadService>(context().limits, cancel);
        service->setListener(this);
        service->uploadFiles(params, files, url);
    });
}

void FileUploadModule::uploadProgress(qint64 bytesSent, qint64 bytesTotal, QString tag) {
    std::lock_guard<std::mutex> lock(progressMutex_);
    if (progressCallback_) progressCallback_(bytesSent, bytesTotal, tag);
}

void FileUploadModule::uploadFinished(bool success, QString tag, int code, QString text) {
    std::lock_guard<std::mutex> lock(g_uploadResults);
    if (callback_) callback_(success, tag, code, text);
}

CompressFilesModule::~CompressFilesModule() { stop(); }

void CompressFilesModule::compressFiles(const QString &folder, Callback callback) {
    workers_.start([this, folder, callback = std::move(callback)](const CancelFlag &cancel) {
        const PackResult packed = packLogsAndDumps(folder, context(), cancel);
        std::lock_guard<std::mutex> lock(mutex_);
        if (callback) callback(packed.success, packed.logArchive, packed.dumpArchive);
    });
}

} // namespace tollis
