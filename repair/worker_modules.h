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
// joins its workers when it is destroyed. The modules are final: each is destroyed
// as itself, never through one of its listener bases, whose destructors are protected.
namespace tollis {

// What every module shares: the page's result callback, run under the kind's
// process-wide mutex, and the module's worker threads.
template <typename... Args>
class WorkerModule {
public:
    using Callback = std::function<void(Args...)>;
    WorkerModule(const char* kind, std::mutex& resultsOfKind) : results_(resultsOfKind), workers_(kind) {}
    void setCallback(Callback callback) { callback_ = std::move(callback); }
    // Asks the module's jobs to stop and joins them. Every module calls this in its
    // own destructor, while the workers may still call it as their listener.
    void stop() { workers_.stopAll(context().limits.joinBoundMs); }

protected:
    ~WorkerModule() { stop(); }
    void report(Args... args) {
        std::lock_guard<std::mutex> lock(results_);
        if (callback_)
            callback_(args...);
    }
    WorkerThreads& workers() { return workers_; }

private:
    std::mutex& results_;
    Callback callback_;
    WorkerThreads workers_;
};

// Progress goes to a callback the pages never set; it is passed on when one is.
class ProgressRelay {
public:
    using Callback = std::function<void(qint64, qint64, QString)>;
    void pass(qint64 done, qint64 total, const QString& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (callback_)
            callback_(done, total, what);
    }

private:
    std::mutex mutex_;
    Callback callback_;
};

class CheckIsInstalledModule final : public CheckIsInstalledListener, public WorkerModule<InstalledToolType, bool> {
public:
    CheckIsInstalledModule();
    ~CheckIsInstalledModule() { stop(); }
    void checkIsInstalled(InstalledToolType type);
    void isInstalled(InstalledToolType type, bool success) override { report(type, success); }
};

class FileDownloadModule final : public FileDownloadListener, public WorkerModule<bool, QString, QString> {
public:
    FileDownloadModule();
    ~FileDownloadModule() { stop(); }
    // The file goes to folder + "/" + the text after the URL's last "/".
    void downloadFile(const QString& url, const QString& folder);
    void downloadProgress(qint64 received, qint64 total, QString url) override { progress_.pass(received, total, url); }
    void downloadFinished(bool success, QString url, QString filePath) override { report(success, url, filePath); }

private:
    ProgressRelay progress_;
};

class InstallThirdPartyModule final : public InstallThirdPartyListener, public WorkerModule<InstalledToolType, bool> {
public:
    InstallThirdPartyModule();
    ~InstallThirdPartyModule() { stop(); }
    void installThirdParty(InstalledToolType type, const QString& filePath);
    void installFinished(InstalledToolType type, bool success) override { report(type, success); }
};

class FileUploadModule final : public FileUploadListener, public WorkerModule<bool, QString, int, QString> {
public:
    FileUploadModule();
    ~FileUploadModule() { stop(); }
    void uploadFiles(const QMap<QString, QString>& params, const QMap<QString, QString>& files, const QUrl& url);
    void uploadProgress(qint64 sent, qint64 total, QString tag) override { progress_.pass(sent, total, tag); }
    void uploadFinished(bool success, QString tag, int code, QString text) override {
        report(success, tag, code, text);
    }

private:
    ProgressRelay progress_;
};

// Its callback travels with each job; results of one module are serialised.
class CompressFilesModule {
public:
    using Callback = std::function<void(bool success, QString logArchive, QString dumpArchive)>;
    CompressFilesModule() : workers_("compress") {}
    ~CompressFilesModule() { stop(); }
    void compressFiles(const QString& folder, Callback callback);
    void stop() { workers_.stopAll(context().limits.joinBoundMs); }

private:
    std::mutex mutex_;
    WorkerThreads workers_;
};

} // namespace tollis
