#pragma once
#include <QString>
#include <QThread>

// The last leg of the launcher's road: after a verified download it installs the
// package; in every case it then starts the main client with its command line and
// reports one result, after which the window closes.
class UnZipAndStartThread : public QThread {
    Q_OBJECT
public:
    // Result when no package was installed.
    static constexpr int kNotInstalled = -1;

    UnZipAndStartThread(QObject* parent, bool needUpdate);
    UnZipAndStartThread(QObject* parent, bool needUpdate, const QString& programFolder);
    bool needUpdate() const { return needUpdate_; }
    // Whether the main client started; read after UnZipAndStartRetSig.
    bool clientStarted() const { return clientStarted_; }

signals:
    void UnZipAndStartRetSig(int Ret);
    void UnZipAndStartProgressSig(int iProgress, QString strMsg);

protected:
    void run() override;

private:
    const bool needUpdate_; // fixed at construction
    const QString programFolder_;
    bool clientStarted_ = false;
};
