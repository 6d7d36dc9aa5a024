#include "launcher_window.h"

#include "display_scale.h"
#include "launch_context.h"
#include "launcher_form.h"
#include "launcher_resources.h"
#include "program_names.h"
#include "unzip_and_start_thread.h"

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

Launcher::Launcher(QWidget *parent, bool startRoadNow) : QMainWindow(parent), ui_(std::make_unique<LauncherForm>()) {
    nimbo::initLauncherResources();
    ui_->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint);
    qInfo().noquote() << QStringLiteral("[Launcher]:Launcher_%1").arg(nimbo::kLauncherVersion);

    const nimbo::LaunchContext &context = nimbo::launchContext();
    if (context.dpiScaled) {
        const double f = context.dpiFactor;
        setFixedSize(nimbo::scaled(f, 720), nimbo::scaled(f, 513));
        ui_->Topwidget->setFixedHeight(nimbo::scaled(f, 405));
        ui_->closeBtn->setFixedSize(nimbo::scaled(f, 32), nimbo::scaled(f, 28));
        ui_->lbIcon->setFixedSize(nimbo::scaled(f, 100), nimbo::scaled(f, 20));
    } else {
        setFixedSize(720, 513);
    }

    if (QScreen *where = screen()) {
        const QRect area = where->geometry();
        move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }

    if (startRoadNow) startRoad();
}

Launcher::~Launcher() {
    // A "quit" or the close button can end the window while the last step is
    // still starting the main client: let the step finish rather than destroy a
    // running thread, which would end the process.
    if (unzipThread_) unzipThread_->wait();
    ui_.reset();
    qInfo().noquote() << "[Launcher]:Launcher_End\n";
}

void Launcher::startRoad() {
    // The update check and the package download are not part of this build: the
    // road goes straight to starting the main client, as after a check that found
    // nothing to install.
    qInfo().noquote() << "[Launcher]:no update check in this version, starting the main client";
    needUpdate_ = false;
    startUnZipAndStartThread();
}

void Launcher::startUnZipAndStartThread() {
    if (unzipThread_) {
        if (!unzipThread_->isRunning()) unzipThread_->start();
        return;
    }
    unzipThread_ = new UnZipAndStartThread(this, needUpdate_);
    connect(unzipThread_, &UnZipAndStartThread::UnZipAndStartProgressSig, this, &Launcher::updateProgress);
    connect(unzipThread_, &UnZipAndStartThread::UnZipAndStartRetSig, this, &Launcher::updateRetSlot);
    unzipThread_->start();
}

void Launcher::showSignleAppMainWindowSlot(const QString &msg) {
    qDebug().noquote() << "===========:" << msg;
    if (msg == nimbo::kQuitMessage) {
        close();
        return;
    }
    if (!isMinimized()) showMinimized();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void Launcher::on_closeBtn_clicked() { close(); }

void Launcher::updateRetSlot(int) { close(); }

void Launcher::updateProgress(int iProgress, QString strMsg) {
    ui_->progressBar->setValue(iProgress);
    ui_->checkLabel->setText(strMsg);
}

void Launcher::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && event->pos().y() < kDragBandHeight) dragging_ = true;
    dragOffset_ = event->globalPos() - pos();
    QMainWindow::mousePressEvent(event);
}

void Launcher::mouseMoveEvent(QMouseEvent *event) {
    if (dragging_) move(event->globalPos() - dragOffset_);
    QMainWindow::mouseMoveEvent(event);
}

void Launcher::mouseReleaseEvent(QMouseEvent *event) {
    dragging_ = false;
    event->ignore();
}
