/*
 * Runs the repair page: a chain of installation checks, then a repair that downloads, verifies and
 * installs each missing component. Check results arrive through a queued signal, each one starting
 * the next check, and missing components collect in items_ keyed by type. During a repair, a
 * one-second tick judges progress while step_ allows only one download or install at a time.
 * Worker callbacks are posted back to the dialog's thread. Once stopped_ is set, every later
 * result and wait returns early. A failed repair can upload logs; a successful one offers a client
 * restart.
 */
#include "repair_dialog.h"

#include "component_services.h"
#include "line_label.h"
#include "login_values.h"
#include "outside_programs.h"
#include "page_scale.h"
#include "process_ender.h"
#include "program_names.h"
#include "repair_context.h"
#include "upload_request.h"
#include "worker_modules.h"

#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMovie>
#include <QOperatingSystemVersion>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTransform>

namespace {
const QString kRepairIcon = QStringLiteral(":/images/resource/ico_repair_s.png");

// Fetched once more: not yet in place, and fewer than two failed tries.
bool toFetch(const RepairItem& item) { return !item.downloaded && !item.installDone && item.failCount < 2; }
} // namespace

RepairDialog::RepairDialog(QWidget* parent) : QWidget(parent), currentIcon_(kRepairIcon) {
    setupRepairForm(form_, this);
    // Registered so that the queued isInstalled connection can carry this type as an argument.
    qRegisterMetaType<InstalledToolType>("InstalledToolType");
    setAttribute(Qt::WA_TranslucentBackground);
    // The primary screen's size is kept for adjustSizeForDpi, which may shrink the page to fit it.
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    desktopWidth_ = desktop.width();
    desktopHeight_ = desktop.height();
    setStyleSheet(tollis::loadStyleSheet(QStringLiteral(":/qss/resource/repair_widget.qss")));
    form_.stackedWidget->setCurrentWidget(form_.initPage);
    // A failed repair uploads the logs by itself, with no notice and no result shown:
    // that happens only when the user ticked the box.
    form_.agreeCheckBox->setChecked(false);
    libMovie_ = makeSpinner();
    dxMovie_ = makeSpinner();
    form_.libMovieLabel->setMovie(libMovie_);
    form_.DXMovieLabel->setMovie(dxMovie_);
    // Every result widget starts hidden; the check chain shows them one row at a time.
    resetCheckWidgets();
    adjustSizeForDpi();

    // Both buttons only emit windowCloseSignal; the dialog does not close itself.
    connect(form_.closeBtn, &QPushButton::clicked, this, &RepairDialog::windowCloseSignal);
    connect(form_.exitBtn, &QPushButton::clicked, this, &RepairDialog::windowCloseSignal);
    connect(form_.repairBtn, &QPushButton::clicked, this, &RepairDialog::onCheckClicked);
    connect(form_.ReDetectionBtn, &QPushButton::clicked, this, &RepairDialog::onReDetectionClicked);
    connect(form_.repairingBtn, &QPushButton::clicked, this, &RepairDialog::onRepairClicked);
    connect(form_.restartGameClientBtn, &QPushButton::clicked, this, &RepairDialog::restartGameClient);
}

RepairDialog::~RepairDialog() { stopWorkers(); }

// stopped_ is set first, so that results already queued from workers, and code resuming after a
// delayWithEvents wait, see it and return.
void RepairDialog::stopWorkers() {
    stopped_ = true;
    if (iconTimer_)
        iconTimer_->stop();
    if (tickTimer_)
        tickTimer_->stop();
    if (checkModule_)
        checkModule_->stop();
    if (downloadModule_)
        downloadModule_->stop();
    if (installModule_)
        installModule_->stop();
    if (compressModule_)
        compressModule_->stop();
    if (uploadModule_)
        uploadModule_->stop();
}

QMovie* RepairDialog::makeSpinner() {
    auto* movie = new QMovie(QStringLiteral(":/images/resource/waitting.gif"), QByteArray(), this);
    movie->setScaledSize(QSize(16, 16));
    return movie;
}

void RepairDialog::resetCheckWidgets() {
    for (QWidget* w : std::initializer_list<QWidget*>{form_.lineLabel1,
                                                      form_.lineLabel2,
                                                      form_.lineLabel3,
                                                      form_.DXMovieLabel,
                                                      form_.DXSuccessLabel,
                                                      form_.DXWarningLabel,
                                                      form_.KBMovieLabel,
                                                      form_.KBSuccessLabel,
                                                      form_.KBWarningLabel,
                                                      form_.libSuccessLabel,
                                                      form_.libWarningLabel,
                                                      form_.DXTipLabel,
                                                      form_.KBTipLabel,
                                                      form_.KBWidget,
                                                      form_.checkSuccessIconLabel,
                                                      form_.checkFailedIconLabel,
                                                      form_.checkResultTipLabel,
                                                      form_.ReDetectionBtn,
                                                      form_.restartGameClientBtn,
                                                      form_.exitBtn,
                                                      form_.repairingBtn})
        w->hide();
    if (iconTimer_ && iconTimer_->isActive())
        iconTimer_->stop();
}

// The nested loop keeps handling other events during the wait, including clicks and queued
// results, so callers check stopped_ afterwards.
void RepairDialog::delayWithEvents() {
    // The page stays responsive while it waits; a timer ends the wait.
    QEventLoop loop;
    QTimer::singleShot(tollis::context().limits.pageDelayMs, &loop, &QEventLoop::quit);
    loop.exec();
}

void RepairDialog::initCheckModule() {
    // The early return keeps the connection below single; a second connect would deliver each
    // result twice.
    if (checkModule_)
        return;
    checkModule_ = std::make_shared<tollis::CheckIsInstalledModule>();
    // Queued, so onIsInstalled runs from the dialog's event loop whatever thread the module's
    // callback runs on.
    connect(this, &RepairDialog::isInstalled, this, &RepairDialog::onIsInstalled, Qt::QueuedConnection);
    checkModule_->setCallback([this](InstalledToolType type, bool success) { emit isInstalled(type, success); });
}

void RepairDialog::createDownloadDir() {
    const QString folder = folders_.make();
    // An empty result keeps the previous folder.
    if (!folder.isEmpty())
        downloadFolder_ = folder;
}

void RepairDialog::check(InstalledToolType type) {
    if (stopped_)
        return;
    initCheckModule();
    checkModule_->checkIsInstalled(type);
}

void RepairDialog::onCheckClicked() {
    form_.stackedWidget->setCurrentWidget(form_.repairPage);
    createDownloadDir();
    libMovie_->start();
    form_.libMovieLabel->show();
    delayWithEvents();
    check(InstalledToolType::VcRuntime);
}

void RepairDialog::recordMissingItem(InstalledToolType type, bool installed) {
    if (installed)
        return;
    RepairItem item;
    // The file name depends on the processor width. A repeated type replaces its earlier item with
    // a fresh one.
    item.fileName = tollis::dependencyFor(type, tollis::cpuIs64Bit()).fileName;
    items_.insert(static_cast<int>(type), item);
}

void RepairDialog::onIsInstalled(InstalledToolType type, bool installed) {
    if (stopped_)
        return;
    recordMissingItem(type, installed);
    // Each case starts the next check, so checks run one at a time: VcRuntime, D3DCompiler, D3DX9,
    // XInput, then KBPatch where it applies.
    switch (type) {
    case InstalledToolType::VcRuntime:
        libMovie_->stop();
        form_.libMovieLabel->hide();
        (installed ? form_.libSuccessLabel : form_.libWarningLabel)->show();
        form_.lineLabel1->show();
        form_.DXTipLabel->show();
        form_.DXMovieLabel->show();
        dxMovie_->start();
        delayWithEvents();
        check(InstalledToolType::D3DCompiler);
        break;
    // The three DirectX results are shown together once XInput reports.
    case InstalledToolType::D3DCompiler: check(InstalledToolType::D3DX9); break;
    case InstalledToolType::D3DX9: check(InstalledToolType::XInput); break;
    case InstalledToolType::XInput: {
        dxMovie_->stop();
        showDirectXResult();
        const auto os = QOperatingSystemVersion::current();
        // Example: Windows 6.1 is below 6.2 and gets the KB row and check; Windows 10 goes
        // straight to the result.
        if (os.type() == QOperatingSystemVersion::Windows &&
            os < QOperatingSystemVersion(QOperatingSystemVersion::Windows, 6, 2)) {
            form_.lineLabel2->show();
            form_.KBWidget->show();
            // Made on first need and reused by later re-detections.
            if (!kbMovie_)
                kbMovie_ = makeSpinner();
            form_.KBMovieLabel->setMovie(kbMovie_);
            kbMovie_->start();
            form_.KBMovieLabel->show();
            form_.KBTipLabel->show();
            check(InstalledToolType::KBPatch);
        } else {
            showCheckResult();
        }
        break;
    }
    case InstalledToolType::KBPatch:
        form_.KBMovieLabel->hide();
        (installed ? form_.KBSuccessLabel : form_.KBWarningLabel)->show();
        showCheckResult();
        break;
    }
}

void RepairDialog::showDirectXResult() {
    form_.DXMovieLabel->hide();
    bool dxMissing = false;
    // At this point items_ can hold only the runtime and DirectX types, so any key other than the
    // runtime's means a DirectX part is missing.
    for (auto it = items_.cbegin(); it != items_.cend(); ++it)
        if (it.key() != static_cast<int>(InstalledToolType::VcRuntime))
            dxMissing = true;
    form_.DXWarningLabel->setVisible(dxMissing);
    form_.DXSuccessLabel->setVisible(!dxMissing);
}

void RepairDialog::showCheckResult() {
    // Any missing item turns the result into a repair offer; only an empty list shows the success
    // view.
    if (!items_.isEmpty()) {
        form_.repairingBtn->setIcon(QIcon(kRepairIcon));
        form_.repairingBtn->setText(QStringLiteral("立即修复客户端"));
        form_.repairingBtn->show();
        return;
    }
    (form_.KBWidget->isVisible() ? form_.lineLabel3 : form_.lineLabel2)->show();
    // The line shown just before goes below the last visible row: the third when the KB row is
    // shown, otherwise the second.
    form_.checkSuccessIconLabel->show();
    form_.checkResultTipLabel->setText(QStringLiteral("测试完成，您的电脑非常棒可畅玩云游戏"));
    form_.checkResultTipLabel->show();
    form_.ReDetectionBtn->show();
    form_.exitBtn->show();
}

void RepairDialog::onReDetectionClicked() {
    resetCheckWidgets();
    // A repair disables this button; a fresh check makes it usable again.
    if (!form_.repairingBtn->isEnabled())
        form_.repairingBtn->setEnabled(true);
    // Clearing items_ also resets every fail count, so each missing component can again be fetched
    // twice.
    items_.clear();
    libMovie_->start();
    form_.libMovieLabel->show();
    delayWithEvents();
    check(InstalledToolType::VcRuntime);
}

void RepairDialog::onRepairClicked() {
    failed_ = false;
    tickCount_ = 0;
    repairing_ = true;
    // On a repeat repair the existing tick timer restarts before the delay, so those seconds
    // count. The first repair creates the timer only after the delay, and only if the dialog was
    // not stopped meanwhile.
    if (tickTimer_ && !tickTimer_->isActive())
        tickTimer_->start();
    startRepairAnimation();
    delayWithEvents();
    if (stopped_)
        return;
    if (!tickTimer_) {
        tickTimer_ = new QTimer(this);
        tickTimer_->setInterval(1000);
        connect(tickTimer_, &QTimer::timeout, this, &RepairDialog::checkRepairProgress);
        tickTimer_->start();
    }
    downloadFile();
}

void RepairDialog::startRepairAnimation() {
    form_.lineLabel3->hide();
    form_.checkSuccessIconLabel->hide();
    form_.checkFailedIconLabel->hide();
    form_.checkResultTipLabel->hide();
    form_.repairingBtn->setText(QStringLiteral("修复中..."));
    // Disabled so that no second repair can start while this one runs.
    form_.repairingBtn->setEnabled(false);
    if (!iconTimer_) {
        iconTimer_ = new QTimer(this);
        iconTimer_->setInterval(100);
        connect(iconTimer_, &QTimer::timeout, this, &RepairDialog::rotateRepairIcon);
    }
    if (!iconTimer_->isActive())
        iconTimer_->start();
}

void RepairDialog::rotateRepairIcon() {
    // Each tick adds 90 degrees, so the icon cycles through four orientations; for example,
    // rotation_ 5 gives 450 degrees, drawn as 90. The pixmap is turned from the file each time, so
    // no rounding error builds up.
    if (++rotation_ >= 73)
        rotation_ = 0;
    QTransform turn;
    turn.rotate(rotation_ * 90);
    currentIcon_ = QPixmap(kRepairIcon).transformed(turn, Qt::SmoothTransformation);
    form_.repairingBtn->setIcon(QIcon(currentIcon_));
}

void RepairDialog::downloadFile() {
    // Only a running repair fetches; an install that reports after its repair ended
    // starts nothing behind the result view. One step at a time: the next fetch waits
    // for the install of the item before, also when a retry comes in between.
    if (stopped_ || !repairing_ || step_ != RepairStep::Idle)
        return;
    if (!downloadModule_) {
        // A new module is made for each repair cycle, since endRunningDownload drops the old one.
        // UniqueConnection keeps the downloadFinished connection single even though this block
        // runs again for each new module.
        downloadModule_ = std::make_shared<tollis::FileDownloadModule>();
        // Emitted on the GUI thread only, so delivered there directly.
        connect(this, &RepairDialog::downloadFinished, this, &RepairDialog::onDownloadFinished,
                static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::UniqueConnection));
        downloadModule_->setCallback(
            [this, generation = downloadGeneration_.load()](bool success, QString, QString filePath) {
                qDebug().noquote() << "download:" << success << filePath;
                if (generation != downloadGeneration_.load())
                    return;
                // Worker thread: the result crosses in a functor of ours rather than as a
                // queued signal, whose argument copies Qt would make and drop unseen by
                // the thread checker, so its last reference could not be ordered.
                QMetaObject::invokeMethod(
                    this, [this, filePath, success] { emit downloadFinished(filePath, success); },
                    Qt::QueuedConnection);
            });
    }
    // The first item that toFetch accepts is fetched. Items already downloaded, installed, or
    // failed twice are passed over and logged by key.
    for (auto it = items_.cbegin(); it != items_.cend(); ++it) {
        const RepairItem& item = it.value();
        if (toFetch(item)) {
            const QString url = tollis::context().settings.componentBaseUrl + QLatin1Char('/') + item.fileName;
            qDebug().noquote() << "downloadFile:" << url;
            step_ = RepairStep::Downloading;
            downloadModule_->downloadFile(url, downloadFolder_);
            return;
        }
        qDebug().noquote() << "downloadFile:" << it.key();
    }
    // Nothing left to fetch: the tick decides, since an install may still be running.
}

int RepairDialog::nextItemToDownload() const {
    for (auto it = items_.cbegin(); it != items_.cend(); ++it)
        if (toFetch(it.value()))
            return it.key();
    // 0 means nothing is left to fetch.
    return 0;
}

void RepairDialog::onDownloadFinished(const QString& filePath, bool success) {
    // Without a download running this is the late word of one that was ended.
    if (stopped_ || step_ != RepairStep::Downloading)
        return;
    step_ = RepairStep::Idle;
    // Read before verifyDownloadedFile, which can set failed_ itself.
    const bool alreadyFailed = failed_;
    if (!success) {
        // Counted against its item, so that a component that cannot be fetched is
        // given up after its second try.
        verifyDownloadedFile(filePath, false);
        if (!alreadyFailed)
            showRepairFailed();
        return;
    }
    // A download that ends after its repair has failed belongs to no repair.
    if (alreadyFailed)
        return;
    const int type = verifyDownloadedFile(filePath, true);
    // A digest mismatch has set failed_ and removed the file, so nothing is installed.
    if (failed_) {
        qCritical().noquote() << "install:download error";
        return;
    }
    // A path that matches no item starts no install.
    if (type == 0)
        return;
    if (!installModule_) {
        installModule_ = std::make_shared<tollis::InstallThirdPartyModule>();
        installModule_->setCallback([this](InstalledToolType t, bool ok) {
            // Posted to the dialog's thread; the log line below it runs on the callback's own
            // thread.
            QMetaObject::invokeMethod(
                this, [this, t, ok] { onInstallResult(t, ok); }, Qt::QueuedConnection);
            qDebug().noquote() << "install:" << static_cast<int>(t) << ok;
        });
    }
    step_ = RepairStep::Installing;
    // Kept so that onInstallResult can delete the file whatever the outcome.
    installingPath_ = downloadFolder_ + QLatin1Char('/') + items_.value(type).fileName;
    installModule_->installThirdParty(static_cast<InstalledToolType>(type), installingPath_);
}

// Returns the item's type as an int, or 0 when the download failed or its path maps to no item.
// Each failure, of the transfer or of the digest, adds one to the item's fail count and sets
// failed_. A file with an accepted digest is marked downloaded.
int RepairDialog::verifyDownloadedFile(const QString& filePath, bool success) {
    const auto type = tollis::typeForDownloadedPath(filePath);
    if (!type || !items_.contains(static_cast<int>(*type)))
        return 0;
    RepairItem& item = items_[static_cast<int>(*type)];
    if (!success) {
        qCritical().noquote() << filePath << "download error";
        failed_ = true;
        ++item.failCount;
        return 0;
    }
    if (tollis::digestAccepted(*type, tollis::fileMd5(filePath), tollis::context().settings)) {
        item.downloaded = true;
    } else {
        ++item.failCount;
        qCritical().noquote() << filePath << "download error: md5 error";
        failed_ = true;
        QFile::remove(filePath); // never installed; a retry fetches it anew
    }
    return static_cast<int>(*type);
}

void RepairDialog::onInstallResult(InstalledToolType type, bool success) {
    if (stopped_)
        return;
    // A type with no item still ends the install step and deletes the file.
    if (items_.contains(static_cast<int>(type))) {
        RepairItem& item = items_[static_cast<int>(type)];
        item.installed = success;
        item.installDone = true;
    }
    // Installed, or failed for good (a failed install is not tried again): the
    // download has served either way, and is not left in the temporary folder.
    if (!installingPath_.isEmpty())
        QFile::remove(installingPath_);
    installingPath_.clear();
    if (step_ == RepairStep::Installing)
        step_ = RepairStep::Idle;
    // Starts the next fetch, if any is left, now that the step is Idle again.
    downloadFile();
}

// Runs each second during a repair. failed_ ends the repair at once; otherwise installed items are
// counted and shown, and items that can no longer succeed are noted. Example: item A failed its
// fetch twice in an earlier try. On the next try failed_ starts false, downloadFile skips A, and B
// is fetched and installed. Once nothing runs, the failed view appears instead of waiting out the
// limit.
void RepairDialog::checkRepairProgress() {
    ++tickCount_;
    if (failed_ || items_.isEmpty()) {
        showRepairFailed();
        return;
    }
    int counted = 0;
    bool lost = false;
    for (auto it = items_.cbegin(); it != items_.cend(); ++it) {
        // A failed install, or a component given up after its second failed fetch:
        // nothing more can happen to it, so waiting out the limit would only hold
        // the user. A downloaded one whose install still runs is in progress.
        const bool givenUp = !it.value().downloaded && !it.value().installDone && it.value().failCount >= 2;
        if ((it.value().installDone && !it.value().installed) || givenUp) {
            lost = true;
        } else if (it.value().installDone && it.value().installed) {
            showItemInstalled(static_cast<InstalledToolType>(it.key()));
            ++counted;
        }
    }
    // The others are repaired first: the failed view comes once nothing runs and
    // nothing is left to fetch, never in front of a download or install.
    if (lost && step_ == RepairStep::Idle && nextItemToDownload() == 0) {
        showRepairFailed();
        return;
    }
    if (counted == items_.size()) {
        tickTimer_->stop();
        showRepairSucceeded();
    } else if (tickCount_ > tollis::context().limits.repairTickLimit) {
        showRepairFailed();
    }
}

void RepairDialog::showItemInstalled(InstalledToolType type) {
    // The runtime has its own row; the KB patch changes no row here.
    if (type == InstalledToolType::VcRuntime) {
        form_.libWarningLabel->hide();
        form_.libSuccessLabel->show();
    } else if (type != InstalledToolType::KBPatch) {
        bool pending = false;
        // The DirectX row turns green only when every item in items_ is installed, the runtime and
        // KB items included.
        for (const RepairItem& item : items_)
            if (!(item.installDone && item.installed))
                pending = true;
        form_.DXWarningLabel->setVisible(pending);
        form_.DXSuccessLabel->setVisible(!pending);
    }
}

void RepairDialog::showRepairFailed() {
    // Clearing repairing_ makes downloadFile start nothing more for this repair.
    repairing_ = false;
    form_.lineLabel3->show();
    form_.checkSuccessIconLabel->hide();
    form_.checkFailedIconLabel->show();
    form_.checkResultTipLabel->setText(QStringLiteral("修复失败了，请再试试~"));
    form_.checkResultTipLabel->show();
    form_.ReDetectionBtn->hide();
    form_.exitBtn->hide();
    if (iconTimer_)
        iconTimer_->stop();
    form_.repairingBtn->show();
    form_.repairingBtn->setEnabled(true);
    form_.repairingBtn->setIcon(QIcon(kRepairIcon));
    form_.repairingBtn->setText(QStringLiteral("再次尝试修复"));
    if (tickTimer_)
        tickTimer_->stop();
    // Any running download is ended, so that a retry starts with a new module.
    endRunningDownload();
    // The log upload only happens when the user ticked the box.
    if (form_.agreeCheckBox->isChecked())
        uploadRepairLog();
}

void RepairDialog::endRunningDownload() {
    // A download still running when the repair gives up (one that trickles past the
    // tick limit) belongs to no repair: it is ended here, so that a retry never
    // starts a second download of the same item to the same file. A retry fetches
    // the item afresh with a new module.
    if (step_ == RepairStep::Downloading)
        step_ = RepairStep::Idle;
    if (!downloadModule_)
        return;
    // Bumped before stop, so any result the old module still delivers carries the old generation
    // and is dropped.
    ++downloadGeneration_;
    downloadModule_->stop();
    downloadModule_.reset();
}

void RepairDialog::showRepairSucceeded() {
    repairing_ = false;
    (form_.KBWidget->isVisible() ? form_.lineLabel3 : form_.lineLabel2)->show();
    form_.checkSuccessIconLabel->show();
    form_.checkFailedIconLabel->hide();
    form_.checkResultTipLabel->setText(QStringLiteral("修复完成，启动客户顿试试吧~"));
    form_.checkResultTipLabel->show();
    form_.ReDetectionBtn->show();
    form_.restartGameClientBtn->show();
    form_.exitBtn->hide();
    form_.repairingBtn->hide();
    if (iconTimer_)
        iconTimer_->stop();
    // The unrotated icon replaces whatever angle the animation stopped at.
    currentIcon_ = QPixmap(kRepairIcon);
    form_.repairingBtn->setIcon(QIcon(currentIcon_));
}

void RepairDialog::uploadRepairLog() {
    if (stopped_)
        return;
    const tollis::RepairContext& ctx = tollis::context();
    // The parameters and query are rebuilt on each call from the current user values.
    uploadParams_ = tollis::uploadParams(tollis::kRepairFailedDescription, tollis::userId(), ctx.settings.signingSalt);
    uploadQuery_ = tollis::uploadQuery(tollis::accessToken(), tollis::clientVersion());
    if (!uploadModule_)
        uploadModule_ = std::make_shared<tollis::FileUploadModule>();
    const QUrl url = tollis::uploadUrl(tollis::readConfigValue(tollis::kUploadUrlKey, QString()), uploadQuery_);
    // The archives are made only once: later calls upload the parts kept in uploadFiles_ from the
    // first compression.
    if (compressModule_) {
        uploadModule_->uploadFiles(uploadParams_, uploadFiles_, url);
        return;
    }
    compressModule_ = std::make_shared<tollis::CompressFilesModule>();
    createDownloadDir();
    // The compression callback may run on another thread, so the upload is posted to the dialog's
    // thread and skipped if the dialog was stopped meanwhile. A failed compression is only logged,
    // and the upload still goes ahead with the archive paths it returned.
    compressModule_->compressFiles(downloadFolder_, [this, url](bool success, QString logArchive, QString dumpArchive) {
        if (!success)
            qCritical().noquote() << "compress file failed!";
        QMetaObject::invokeMethod(
            this,
            [this, url, logArchive, dumpArchive] {
                if (stopped_)
                    return;
                uploadFiles_ = tollis::archiveParts(logArchive, dumpArchive);
                uploadModule_->uploadFiles(uploadParams_, uploadFiles_, url);
            },
            Qt::QueuedConnection);
    });
}

void RepairDialog::restartGameClient() {
    const QString folder = tollis::context().programFolder;
    // The main client is asked to quit first, so that it can end cleanly; only what is
    // still running after the wait is ended, and only the copy in this program folder.
    tollis::askMainClientToQuit();
    QElapsedTimer waited;
    waited.start();
    const int quitWait = tollis::context().limits.mainClientQuitWaitMs;
    // Polls every 50 ms while a matching process remains, still handling events; with the default
    // 2000 ms limit that is about 40 polls at most.
    while (!tollis::programFolderProcesses(folder, nimbo::kMainClientImage).empty() && waited.elapsed() < quitWait) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    tollis::killProcessByName(folder, nimbo::kMainClientImage);
    delayWithEvents();
    // The close is requested whether or not the client started; a failed start is only logged.
    if (!nimbo::startProgram(nimbo::mainClientRestart(folder)))
        qCritical().noquote() << "the main client could not be started:"
                              << nimbo::programInFolder(folder, nimbo::kMainClientImage);
    emit windowCloseSignal();
}

void RepairDialog::adjustSizeForDpi() {
    const auto factor = tollis::scalePage(this, desktopWidth_, desktopHeight_);
    if (!factor)
        return;
    // The sizes below are design sizes at factor 1, each multiplied by the same factor. On an
    // unscaled display only the minimum size set by scalePage applies.
    auto fix = [f = *factor](QWidget* w, int width, int height) { tollis::fixScaled(w, f, width, height); };
    fix(form_.backgroundWidget, 520, 340);
    fix(form_.titleWidget, 520, 40);
    fix(form_.winTitle, 70, 19);
    fix(form_.closeBtn, 32, 28);
    fix(form_.backgroundImg, 332, 147);
    fix(form_.repairBtn, 140, 36);
    fix(form_.agreeCheckBox, 350, 16);
    for (QWidget* w : std::initializer_list<QWidget*>{form_.libMovieLabel, form_.libSuccessLabel, form_.libWarningLabel,
                                                      form_.DXMovieLabel, form_.DXSuccessLabel, form_.DXWarningLabel,
                                                      form_.KBMovieLabel, form_.KBSuccessLabel, form_.KBWarningLabel,
                                                      form_.checkSuccessIconLabel, form_.checkFailedIconLabel})
        fix(w, 16, 16);
    fix(form_.libTipLabel, 110, 17);
    fix(form_.DXTipLabel, 190, 17);
    fix(form_.KBTipLabel, 190, 17);
    for (QWidget* w : std::initializer_list<QWidget*>{form_.lineLabel1, form_.lineLabel2, form_.lineLabel3})
        fix(w, 2, 36);
    fix(form_.checkResultTipLabel, 250, 17);
    for (QWidget* w : std::initializer_list<QWidget*>{form_.ReDetectionBtn, form_.restartGameClientBtn, form_.exitBtn,
                                                      form_.repairingBtn})
        fix(w, 120, 36);
}
