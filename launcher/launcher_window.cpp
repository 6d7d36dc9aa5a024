/*
 * Leads the launcher's window through the update road on the GUI thread. The update-check thread
 * reports a result; on an upgrade with a URL a download service fetches Install.exe into the
 * launch folder, and its finish, or any other check result, hands on to the unzip-and-start
 * thread, told whether a verified package waits. Both threads report progress into the form's bar
 * and label, and the unzip thread's end records whether the client started and closes the window.
 * The check result and the start failure are kept so endNote and failed can be read after the
 * event loop ends.
 */
#include "launcher_window.h"

#include "display_scale.h"
#include "download_service.h"
#include "launch_context.h"
#include "launcher_form.h"
#include "launcher_resources.h"
#include "outside_programs.h"
#include "program_names.h"
#include "unzip_and_start_thread.h"
#include "update_reply.h"
#include "update_settings.h"
#include "update_thread.h"
#include "pub_fun.h"
#include "web_socket_server_manager.h"

#include <QDebug>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QToolButton>

namespace {
// The window has no frame: its top band acts as the title bar.
constexpr int kDragBandHeight = 40;
} // namespace

Launcher::Launcher(QWidget* parent, bool startRoadNow) : QMainWindow(parent), ui_(std::make_unique<LauncherForm>()) {
    // Resources are registered before setupUi, whose style sheets refer to the resource pictures.
    nimbo::initLauncherResources();
    ui_->setupUi(this);
    // Without a frame there is no title bar; the mouse handlers below supply the dragging.
    setWindowFlags(Qt::FramelessWindowHint);
    qInfo().noquote() << QStringLiteral("[Launcher]:Launcher_%1").arg(nimbo::kLauncherVersion);

    const nimbo::LaunchContext& context = nimbo::launchContext();
    // Only the fixed sizes taken from the form are rescaled; layout margins and spacings keep the
    // form's values.
    if (context.dpiScaled) {
        const double f = context.dpiFactor;
        setFixedSize(nimbo::scaled(f, 720), nimbo::scaled(f, 513));
        ui_->Topwidget->setFixedHeight(nimbo::scaled(f, 405));
        ui_->closeBtn->setFixedSize(nimbo::scaled(f, 32), nimbo::scaled(f, 28));
        ui_->lbIcon->setFixedSize(nimbo::scaled(f, 100), nimbo::scaled(f, 20));
    } else {
        setFixedSize(720, 513);
    }

    // Centred on the screen's full geometry: a 1920x1080 screen and an unscaled 720x513 window
    // give (600, 283). With no screen the window stays where the system puts it.
    if (QScreen* where = screen()) {
        const QRect area = where->geometry();
        move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }

    if (startRoadNow)
        startRoad();
}

Launcher::~Launcher() {
    // A "quit" or the close button can end the window while a worker runs. A running
    // thread is never destroyed (that would end the process): the check is asked to
    // stop and cuts its pauses and request short; the install step is left to finish,
    // since stopping it half-way would leave the program folder half-copied.
    if (updateThread_) {
        updateThread_->requestInterruption();
        updateThread_->quit();
        updateThread_->wait();
    }
    if (unzipThread_)
        unzipThread_->wait();
    if (webSocketManager_) {
        webSocketManager_->slot_stop();
        delete webSocketManager_;
        webSocketManager_ = nullptr;
    }
    ui_.reset();
    qInfo().noquote() << "[Launcher]:Launcher_End\n";
}

void Launcher::startRoad() {
    // A second call restarts a finished check thread instead of building another with duplicate
    // connections; a running one is left alone.
    if (updateThread_) {
        if (!updateThread_->isRunning())
            updateThread_->start();
        return;
    }
    updateThread_ = new UpdateThread(this);
    connect(updateThread_, &UpdateThread::updateProgressSig, this, &Launcher::updateProgress);
    connect(updateThread_, &UpdateThread::updateUrlRetSig, this, &Launcher::updateUrlRetSLot);
    updateThread_->start();
}

void Launcher::updateUrlRetSLot(int iRet, QString strUrl) {
    // Every report clears needUpdate_, so only a later successful download can set it again.
    needUpdate_ = false;
    checkResult_ = iRet;
    qDebug().noquote() << "updateUrlRetSLot" << iRet << strUrl;
    // An upgrade offered without a URL is treated like no upgrade: the installed client is
    // started.
    if (iRet == nimbo::RetUpgrade && !strUrl.isEmpty()) {
        qDebug().noquote() << "updateUrlRetSLot 1";
        // A repeated upgrade report reuses the existing service, whose finish signal is already
        // connected, instead of building a second one.
        if (downloadService_) {
            downloadService_->restartDownload();
            return;
        }
        const nimbo::UpdateSettings settings = nimbo::readUpdateSettings(nimbo::launchFolder());
        // Install.exe in the launch folder is where installPackage looks for the package; the
        // settings pass on whether plain HTTP is allowed.
        downloadService_ = new DownloadService(this, QUrl(strUrl, QUrl::TolerantMode),
                                               nimbo::launchFolder() + QStringLiteral("/Install.exe"),
                                               settings.allowPlainHttpDownload, settings.download);
        // A string-based connection: a misspelt signal or slot shows only at run time, as a
        // warning, not at build time.
        connect(downloadService_, SIGNAL(sig_finished()), this, SLOT(finishedSlot()));
        return;
    }
    startUnZipAndStartThread();
}

void Launcher::finishedSlot() {
    // Only a whole, verified package is installed; after any other end of the
    // download the installed client is started as it is.
    needUpdate_ = downloadService_ && downloadService_->succeeded();
    startUnZipAndStartThread();
}

// Accepts download progress values but does nothing with them.
void Launcher::HttpUpdateProcessSlot(qint64, qint64, double, double, double) {}

void Launcher::slot_conncted(QString ip, int port) {
    if (webSocketManager_)
        webSocketManager_->slot_sendData(ip, port, QStringLiteral("connect success"));
}

void Launcher::slot_disconncted(QString, int) { qDebug().noquote() << "[Launcher]::slot_disconncted"; }

void Launcher::slot_error(QString, unsigned int, QString errorString) {
    qCritical().noquote() << "[Launcher]::slot_error=" << errorString;
}

void Launcher::startUnZipAndStartThread() {
    // needUpdate_ is read only when the thread is first built; a restart keeps the value it was
    // built with.
    if (unzipThread_) {
        if (!unzipThread_->isRunning())
            unzipThread_->start();
        return;
    }
    unzipThread_ = new UnZipAndStartThread(this, needUpdate_);
    connect(unzipThread_, &UnZipAndStartThread::UnZipAndStartProgressSig, this, &Launcher::updateProgress);
    connect(unzipThread_, &UnZipAndStartThread::UnZipAndStartRetSig, this, &Launcher::updateRetSlot);
    unzipThread_->start();
}

void Launcher::showSignleAppMainWindowSlot(const QString& msg) {
    qDebug().noquote() << "===========:" << msg;
    // The quit message closes the window, which ends the road through the destructor.
    if (msg == nimbo::kQuitMessage) {
        close();
        return;
    }
    // Any other message minimizes a shown window and then clears the minimized state, so it is
    // restored before raise and activateWindow bring it forward.
    if (!isMinimized())
        showMinimized();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void Launcher::on_closeBtn_clicked() { close(); }

void Launcher::updateRetSlot(int) {
    // Read before close, since endNote and failed are asked after the event loop; a missing thread
    // counts as no failure.
    clientNotStarted_ = unzipThread_ && !unzipThread_->clientStarted();
    close();
}

// Joins at most two reasons with "; ": one from the check result and one for an unstarted client.
// A failed request plus an unstarted client gives both; an upgrade that started the client gives
// an empty note.
QString Launcher::endNote() const {
    QStringList why;
    if (checkResult_ == nimbo::RetNoUrl)
        why << QStringLiteral("no update service is set (Login/Check_Update in Config/QuillonConfig.ini)");
    else if (checkResult_ == nimbo::RetRequestFailed)
        why << QStringLiteral("the update check failed (the update service could not be reached or refused it): "
                              "check the network and Login/Check_Update in Config/QuillonConfig.ini, then start "
                              "the launcher again");
    if (clientNotStarted_)
        why << QStringLiteral("the main client %1 could not be started: reinstall the client, or repair it with "
                              "\"Tollis Tollis repair\"")
                   .arg(nimbo::programInFolder(nimbo::launchFolder(), nimbo::kMainClientImage));
    return why.join(QStringLiteral("; "));
}

bool Launcher::failed() const { return clientNotStarted_; }

void Launcher::updateProgress(int iProgress, QString strMsg) {
    ui_->progressBar->setValue(iProgress);
    ui_->checkLabel->setText(strMsg);
}

void Launcher::mousePressEvent(QMouseEvent* event) {
    // Dragging starts only for a left press in the top 40 pixels, yet the offset is taken on every
    // press. Window at (600, 283) and a press at global (650, 290) give offset (50, 7); a move to
    // (700, 300) puts the window at (650, 293).
    if (event->button() == Qt::LeftButton && event->pos().y() < kDragBandHeight)
        dragging_ = true;
    dragOffset_ = event->globalPos() - pos();
    QMainWindow::mousePressEvent(event);
}

void Launcher::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_)
        move(event->globalPos() - dragOffset_);
    QMainWindow::mouseMoveEvent(event);
}

void Launcher::mouseReleaseEvent(QMouseEvent* event) {
    // Any release ends a drag; the event is marked ignored instead of going to the base handler.
    dragging_ = false;
    event->ignore();
}
