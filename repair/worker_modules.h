#pragma once
#include "compress_files.h"
#include "listeners.h"
#include "worker_threads.h"

#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>
#include <mutex>

// The modules a page keeps: each starts one worker thread per job, and passes the
// service's result to the page's callback on that worker thread (the callback hands
// it to the GUI thread itself). One process-wide mutex per kind keeps two results of
// one kind from running the page's callback at the same time. A module stops and
// joins its workers when it is destroyed.
namespace tollis {

class CheckIsInstalledModule : public CheckIsInstalledListener {
public:
    using Callback = std::function<void(InstalledToolType, bool)>;
    CheckIsInstalledModule() : workers_("check") {}
    ~CheckIsInstalledModule();
    void setCallback(Callback callback) { callback_ = std::move(callback); }
    void checkIsInstalled(InstalledToolType type);
    void isInstalled(InstalledToolType type, bool success) override;
    void stop() { workers_.stopAll(context().limits.joinBoundMs); }

private:
    Callback callback_;
    WorkerThreads workers_;
};

class FileDownloadModule : public FileDownloadListener {
public:
    using Callback = std::function<void(bool, QString, QString)>;
    using ProgressCallback = std::function<void(qint64, qint64, QString)>;
    FileDownloadModule() : workers_("download") {}
    ~FileDownloadModule();
    void setCallback(Callback callback) { callback_ = std::move(callback); }
    // The file goes to folder + "/" + the text after the URL's last "/".
    void downloadFile(const QString &url, const QString &folder);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal, QString url) override;
    void downloadFinished(bool success, QString url, QString filePath) override;
    void stop() { workers_.stopAll(context().limits.joinBoundMs); }

private:
    Callback callback_;
    std::mutex progressMutex_;
    ProgressCallback progressCallback_;
    WorkerThreads workers_;
};

class InstallThirdPartyModule : public InstallThirdPartyListener {
public:
    using Callback = std::function<void(InstalledToolType, bool)>;
    InstallThirdPartyModule() : workers_("install") {}
    ~InstallThirdPartyModule();
    void setCallback(Callback callback) { callback_ = std::move(callback); }
    void installThirdParty(InstalledToolType type, const QString &filePath);
    void installFinished(InstalledToolType type, bool success) override;
    void stop() { workers_.stopAll(context().limits.joinBoundMs); }

private:
    Callback callback_;
    WorkerThreads workers_;
};

class FileUploadModule : public FileUploadListener {
public:
    using Callback = std::function<void(bool, QString, int, QString)>;
    using ProgressCallback = std::function<void(qint64, qint64, QString)>;
    FileUploadModule() : workers_("upload") {}
    ~FileUploadModule();
    void setCallback(Callback callback) { callback_ = std::move(callback); }
    void uploadFiles(const QMap<QString, QString> &params, const QMap<QString, QString> &files, const QUrl &url);
    void uploadProgress(qint64 bytesSent, qint64 bytesTotal, QString tag) override;
    void uploadFinished(bool success, QString tag, int code, QString text) override;
    void stop() { workers_.stopAll(context().limits.joinBoundMs); }

private:
    Callback callback_;
    std::mutex progressMutex_;
    ProgressCallback progressCallback_;
    WorkerThreads workers_;
};

class CompressFilesModule {
public:
    using Callback = std::function<void(bool success, QString logArchive, QString dumpArchive)>;
    CompressFilesModule() : workers_("compress") {}
    ~CompressFilesModule();
    void compressFiles(const QString &folder, Callback callback);
    void stop() { workers_.stopAll(context().limits.joinBoundMs); }

private:
    std::mutex mutex_;
    WorkerThreads workers_;
};

} // namespace tollis
