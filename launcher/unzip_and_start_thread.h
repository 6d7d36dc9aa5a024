#pragma once
#include "ordered_end_thread.h"

#include <QString>

#include <atomic>

// The last leg of the launcher's road: after a verified download it installs the
// package; in every case it then starts the main client with its command line and
// reports one result, after which the window closes.
class UnZipAndStartThread : public nimbo::OrderedEndThread {
    Q_OBJECT
public:
    // Result when no package was installed.
    static constexpr int kNotInstalled = -1;

    UnZipAndStartThread(QObject* parent, bool needUpdate);
    UnZipAndStartThread(QObject* parent, bool needUpdate, const QString& programFolder);
    bool needUpdate() const { return needUpdate_; }
    // Whether the main client started; read after UnZipAndStartRetSig, whose queue
    // orders it by Qt's own lock, so the flag carries its own hand-over.
    bool clientStarted() const { return clientStarted_.load(std::memory_order_acquire); }

signals:
    void UnZipAndStartRetSig(int Ret);
    void UnZipAndStartProgressSig(int iProgress, QString strMsg);

protected:
    void work() override;

private:
    const bool needUpdate_; // fixed at construction
    const QString programFolder_;
    std::atomic<bool> clientStarted_{false};
};
