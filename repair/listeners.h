/*
 * Callback interfaces through which the install-check, download, upload and install services
 * report back. Each destructor is protected and non-virtual, so a listener cannot be deleted
 * through the interface pointer, and the implementing object keeps ownership.
 */
#pragma once
#include "tool_types.h"

#include <QString>
#include <QtGlobal>

// How a service reports to the module that started it. Called on the worker thread.
class CheckIsInstalledListener {
public:
    virtual void isInstalled(InstalledToolType type, bool success) = 0;

protected:
    ~CheckIsInstalledListener() = default;
};

class FileDownloadListener {
public:
    virtual void downloadProgress(qint64 bytesReceived, qint64 bytesTotal, QString url) = 0;
    // From FileDownloadService, success is true only when the file was kept on disk; on failure
    // filePath names a file already removed.
    virtual void downloadFinished(bool success, QString url, QString filePath) = 0;

protected:
    ~FileDownloadListener() = default;
};

class FileUploadListener {
public:
    virtual void uploadProgress(qint64 bytesSent, qint64 bytesTotal, QString tag) = 0;
    // From FileUploadService, code is -1 for a stopped, stalled or refused upload or an invalid
    // reply, and text may then be a fixed message.
    virtual void uploadFinished(bool success, QString tag, int code, QString text) = 0;

protected:
    ~FileUploadListener() = default;
};

class InstallThirdPartyListener {
public:
    virtual void installFinished(InstalledToolType type, bool success) = 0;

protected:
    ~InstallThirdPartyListener() = default;
};
