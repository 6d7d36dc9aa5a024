#pragma once
#include "repair_form.h"
#include "temporary_folders.h"
#include "tool_types.h"

#include <QMap>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

class QMovie;
class QTimer;

namespace tollis {
class CheckIsInstalledModule;
class FileDownloadModule;
class InstallThirdPartyModule;
class FileUploadModule;
class CompressFilesModule;
} // namespace tollis

struct RepairItem {
    QString fileName;
    bool downloaded = false;  // downloaded and its digest matched
    bool installed = false;   // the install step succeeded
    bool installDone = false; // the install step has reported
    quint8 failCount = 0;     // failed downloads and digest mismatches
};

// The repair page: checks the client's runtime components row by row, downloads,
// verifies and installs the missing ones, and offers to restart the main client.
class RepairDialog : public QWidget {
    Q_OBJECT
public:
    explicit RepairDialog(QWidget* parent = nullptr);
    ~RepairDialog() override;

    // Stops the timers and joins the page's workers; nothing new starts afterwards.
    void stopWorkers();

    const RepairForm& form() const { return form_; }
    const QMap<int, RepairItem>& items() const { return items_; }
    QString downloadFolder() const { return downloadFolder_; }

    void downloadFile();

signals:
    void isInstalled(InstalledToolType type, bool success);
    void downloadFinished(QString filePath, bool success);
    void windowCloseSignal();

private:
    void resetCheckWidgets();
    void delayWithEvents();
    void initCheckModule();
    void createDownloadDir();
    void check(InstalledToolType type);
    void onCheckClicked();
    void onIsInstalled(InstalledToolType type, bool installed);
    void recordMissingItem(InstalledToolType type, bool installed);
    void showDirectXResult();
    void showCheckResult();
    void onReDetectionClicked();
    void onRepairClicked();
    void startRepairAnimation();
    void rotateRepairIcon();
    void onDownloadFinished(const QString& filePath, bool success);
    int verifyDownloadedFile(const QString& filePath, bool success);
    void onInstallResult(InstalledToolType type, bool success);
    void checkRepairProgress();
    void showItemInstalled(InstalledToolType type);
    void showRepairFailed();
    void endRunningDownload();
    // The key of the next item to fetch, 0 when none is left.
    int nextItemToDownload() const;
    void showRepairSucceeded();
    void uploadRepairLog();
    void restartGameClient();
    void adjustSizeForDpi();
    QMovie* makeSpinner();

    // The one step of a repair in flight: a download, then that item's install.
    enum class RepairStep { Idle, Downloading, Installing };

    RepairForm form_;
    // Before the modules: it goes after them, once nothing writes into its folders.
    tollis::OwnTemporaryFolders folders_;
    QMovie* libMovie_ = nullptr;
    QMovie* dxMovie_ = nullptr;
    QMovie* kbMovie_ = nullptr;
    std::shared_ptr<tollis::FileDownloadModule> downloadModule_;
    // Bumped when a running download is ended: results of an earlier one are dropped.
    std::atomic<int> downloadGeneration_{0};
    std::shared_ptr<tollis::CheckIsInstalledModule> checkModule_;
    std::shared_ptr<tollis::InstallThirdPartyModule> installModule_;
    std::shared_ptr<tollis::FileUploadModule> uploadModule_;
    std::shared_ptr<tollis::CompressFilesModule> compressModule_;
    QTimer* iconTimer_ = nullptr;
    int rotation_ = 0;
    QPixmap currentIcon_;
    QMap<int, RepairItem> items_;
    QString downloadFolder_;
    QString installingPath_; // the download being installed, removed when its install has reported
    QTimer* tickTimer_ = nullptr;
    bool failed_ = false;
    int tickCount_ = 0;
    // From a repair click to its result view: only then do downloads start.
    bool repairing_ = false;
    RepairStep step_ = RepairStep::Idle;
    int desktopWidth_ = 0;
    int desktopHeight_ = 0;
    QMap<QString, QString> uploadParams_;
    QMap<QString, QString> uploadFiles_;
    QString uploadQuery_;
    bool stopped_ = false;
};
