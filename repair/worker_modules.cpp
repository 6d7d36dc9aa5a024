/*
 * Runs each check, download, install, upload and compress job on its own worker thread. The job
 * builds a service with this module as its listener, and the service's result comes back through
 * report(). Modules of one kind share a process-wide mutex, so their page callbacks never run at
 * the same time. The compress module passes its callback with each job and serialises results
 * under its own mutex.
 */
#include "worker_modules.h"

#include "component_services.h"
#include "file_download.h"
#include "file_upload.h"

#include <memory>

namespace tollis {

namespace {
// One mutex per kind, shared by every module of that kind.
std::mutex g_checkResults;
std::mutex g_downloadResults;
std::mutex g_installResults;
std::mutex g_uploadResults;
} // namespace

CheckIsInstalledModule::CheckIsInstalledModule() : WorkerModule("check", g_checkResults) {}

void CheckIsInstalledModule::checkIsInstalled(InstalledToolType type) {
    // The service lives only inside the job and is destroyed when the job returns, before the
    // worker marks itself done.
    workers().start([this, type](const CancelFlag&) {
        auto service = std::make_unique<CheckIsInstalledService>(context());
        service->setListener(this);
        service->checkIsInstalled(static_cast<int>(type));
    });
}

FileDownloadModule::FileDownloadModule() : WorkerModule("download", g_downloadResults) {}

void FileDownloadModule::downloadFile(const QString& url, const QString& folder) {
    const QString name = url.isEmpty() ? QString() : url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    const QString filePath = folder + QLatin1Char('/') + name;
    workers().start([this, url, filePath](const CancelFlag& cancel) {
        auto service = std::make_unique<FileDownloadService>(context().limits, cancel);
        service->setListener(this);
        service->downloadFile(url, filePath);
    });
}

InstallThirdPartyModule::InstallThirdPartyModule() : WorkerModule("install", g_installResults) {}

void InstallThirdPartyModule::installThirdParty(InstalledToolType type, const QString& filePath) {
    workers().start([this, type, filePath](const CancelFlag& cancel) {
        auto service = std::make_unique<InstallThirdPartyService>(context(), cancel);
        service->setListener(this);
        service->installThirdParty(static_cast<int>(type), filePath);
    });
}

FileUploadModule::FileUploadModule() : WorkerModule("upload", g_uploadResults) {}

void FileUploadModule::uploadFiles(const QMap<QString, QString>& params, const QMap<QString, QString>& files,
                                   const QUrl& url) {
    workers().start([this, params, files, url](const CancelFlag& cancel) {
        auto service = std::make_unique<FileUploadService>(context().limits, cancel);
        service->setListener(this);
        service->uploadFiles(params, files, url);
    });
}

// The callback moves into the job, so each request reports to its own callback, under this
// module's mutex rather than a shared one.
void CompressFilesModule::compressFiles(const QString& folder, Callback callback) {
    workers_.start([this, folder, callback = std::move(callback)](const CancelFlag& cancel) {
        const PackResult packed = packLogsAndDumps(folder, context(), cancel);
        std::lock_guard<std::mutex> lock(mutex_);
        if (callback)
            callback(packed.success, packed.logArchive, packed.dumpArchive);
    });
}

} // namespace tollis
