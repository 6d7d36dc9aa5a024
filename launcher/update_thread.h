#pragma once
#include "update_settings.h"

#include "ordered_end_thread.h"

#include <QString>

// The first leg of the launcher's road, on its own thread: notes the public IP
// address for the main client, loads the user's tokens, asks the update service
// whether a newer client exists and reports one result with the package URL.
// A thread asked to stop (requestInterruption) cuts its pauses and requests short.
class UpdateThread : public nimbo::OrderedEndThread {
    Q_OBJECT
public:
    UpdateThread(QObject* parent, const QString& programFolder, const nimbo::UpdateSettings& settings);
    explicit UpdateThread(QObject* parent);

    int areaId() const { return areaId_; }

signals:
    void updateProgressSig(int iProgress, QString strMsg);
    void updateUrlRetSig(int Ret, QString strUrl);

public slots:
    void finishedSlot();

protected:
    void work() override;

private:
    void CheckNetIp();
    // False when the thread was asked to stop during the pause.
    bool pause(int ms);

    const QString programFolder_;
    const nimbo::UpdateSettings settings_;
    int areaId_ = 0;
};
