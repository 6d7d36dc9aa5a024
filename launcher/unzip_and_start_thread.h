#pragma once
#include <QString>
#include <QThread>

// The last leg of the launcher's road: starts the main client with its command line
// and reports one result, after which the window closes.
class UnZipAndStartThread : public QThread {
    Q_OBJECT
public:
    // Result when no package was installed.
    static constexpr int kNotInstalled = -1;

    UnZipAndStartThread(QObject *parent, bool needUpdate);
    bool needUpdate() const { return needUpdate_; }

signals:
    void UnZipAndStartRetSig(int Ret);
    void UnZipAndStartProgressSig(int iProgress, QString strMsg);

protected:
    void run() override;

private:
    // Fixed at construction. Only false in this build: the package install that a
    // download leads to joins this step together with the download itself.
    const bool needUpdate_;
};
