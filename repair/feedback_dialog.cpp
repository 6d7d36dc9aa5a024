/*
 * A translucent feedback form: the user describes a failure in a box held to 500 characters, and
 * the button uploads that text, together with packed logs and dumps when the consent box is
 * ticked. submitFeedback builds the upload parameters, creates the upload module once, and either
 * uploads at once or first has the compress module pack the archives. Both modules call back on
 * worker threads and pass their results to the GUI thread through queued calls. showUploadResult
 * re-enables the button and shows a toast after 300 ms. stopWorkers sets stopped_, which every
 * later step checks.
 */
#include "feedback_dialog.h"

#include "login_values.h"
#include "page_scale.h"
#include "repair_context.h"
#include "toast_tip_widget.h"
#include "upload_request.h"
#include "worker_modules.h"

#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

AbnormityFeedbackDialog::AbnormityFeedbackDialog(QWidget* parent) : QWidget(parent) {
    buildForm();
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(tollis::loadStyleSheet(QStringLiteral(":/qss/resource/abnormity_feedback_dialog.qss")));
    descriptionTextEdit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    descriptionTextEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The counter is a child of the text box, placed 6 px from its right edge on its bottom line;
    // adjustSizeForDpi places it again once the box is scaled.
    codeNumLabel_ = new QLabel(QStringLiteral("0/500"), descriptionTextEdit_);
    codeNumLabel_->setObjectName(QStringLiteral("codeNumLabel"));
    codeNumLabel_->setAlignment(Qt::AlignRight | Qt::AlignHCenter);
    codeNumLabel_->setFixedSize(43, 14);
    codeNumLabel_->move(descriptionTextEdit_->width() - 43 - 6, descriptionTextEdit_->height() - 14);
    // The user presses the button with the box in view, and a notice says that data
    // is being uploaded, so the box starts ticked.
    agreeCheckBox_->setChecked(true);
    // The primary screen's size is what scalePage uses to decide the scale.
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    desktopWidth_ = desktop.width();
    desktopHeight_ = desktop.height();
    adjustSizeForDpi();
    // The close button only emits a signal; whoever owns the page decides what closing does.
    connect(closeBtn_, &QPushButton::clicked, this, &AbnormityFeedbackDialog::windowCloseSignal);
    connect(descriptionTextEdit_, &QTextEdit::textChanged, this, &AbnormityFeedbackDialog::onTextChanged);
    connect(feedbackBtn_, &QPushButton::clicked, this, &AbnormityFeedbackDialog::onFeedbackClicked);
}

// Stopping sets stopped_, so results that reach the page after this do nothing.
AbnormityFeedbackDialog::~AbnormityFeedbackDialog() { stopWorkers(); }

void AbnormityFeedbackDialog::stopWorkers() {
    stopped_ = true;
    if (compressModule_)
        compressModule_->stop();
    if (uploadModule_)
        uploadModule_->stop();
}

void AbnormityFeedbackDialog::buildForm() {
    setObjectName(QStringLiteral("AbnormityFeedbackDialog"));
    setWindowTitle(QStringLiteral("Widget"));
    // These fixed sizes are the base values that adjustSizeForDpi scales again.
    setFixedSize(520, 340);
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    backgroundWidget_ = new QWidget(this);
    backgroundWidget_->setObjectName(QStringLiteral("backgroundWidget"));
    outer->addWidget(backgroundWidget_);
    auto* column = new QVBoxLayout(backgroundWidget_);
    column->setObjectName(QStringLiteral("verticalLayout_2"));
    column->setSpacing(0);
    column->setContentsMargins(1, 1, 1, 1);

    titleWidget_ = new QWidget(backgroundWidget_);
    titleWidget_->setObjectName(QStringLiteral("titleWidget"));
    titleWidget_->setFixedSize(520, 40);
    auto* title = new QHBoxLayout(titleWidget_);
    title->setObjectName(QStringLiteral("horizontalLayout_5"));
    title->setSpacing(5);
    title->setContentsMargins(10, 0, 20, 0);
    iconLabel_ = new QLabel(titleWidget_);
    iconLabel_->setObjectName(QStringLiteral("iconLabel"));
    iconLabel_->setFixedSize(16, 16);
    titleLabel_ = new QLabel(QStringLiteral("游戏启动异常，立即反馈给我们"), titleWidget_);
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    closeBtn_ = new QPushButton(titleWidget_);
    closeBtn_->setObjectName(QStringLiteral("closeBtn"));
    closeBtn_->setFixedSize(32, 28);
    title->addWidget(iconLabel_);
    title->addWidget(titleLabel_);
    title->addStretch();
    title->addWidget(closeBtn_);
    column->addWidget(titleWidget_);

    auto* body = new QHBoxLayout();
    body->setObjectName(QStringLiteral("horizontalLayout"));
    body->setSpacing(10);
    body->setContentsMargins(20, 29, 20, 20);
    auto* left = new QVBoxLayout();
    left->setObjectName(QStringLiteral("verticalLayout_3"));
    descriptionLabel_ = new QLabel(QStringLiteral("问题描述"), backgroundWidget_);
    descriptionLabel_->setObjectName(QStringLiteral("descriptionLabel"));
    descriptionLabel_->setMinimumSize(54, 17);
    left->addWidget(descriptionLabel_);
    left->addStretch();
    body->addLayout(left);
    descriptionTextEdit_ = new QTextEdit(backgroundWidget_);
    descriptionTextEdit_->setObjectName(QStringLiteral("descriptionTextEdit"));
    descriptionTextEdit_->setFixedSize(410, 120);
    descriptionTextEdit_->setAcceptRichText(false);
    descriptionTextEdit_->setPlaceholderText(QStringLiteral("请尽可能详细描述您遇到的问题，便于我方工作人员排查"));
    body->addWidget(descriptionTextEdit_);
    column->addLayout(body);

    auto* consent = new QHBoxLayout();
    consent->setObjectName(QStringLiteral("horizontalLayout_2"));
    consent->setContentsMargins(20, 0, 0, 50);
    agreeCheckBox_ =
        new QCheckBox(QStringLiteral("同意采集客户端异常数据并上传（仅技术专家分析异常行为）"), backgroundWidget_);
    agreeCheckBox_->setObjectName(QStringLiteral("agreeCheckBox"));
    consent->addWidget(agreeCheckBox_);
    consent->addStretch();
    column->addLayout(consent);

    auto* buttons = new QHBoxLayout();
    buttons->setObjectName(QStringLiteral("horizontalLayout_3"));
    buttons->setSpacing(0);
    buttons->setContentsMargins(0, 0, 20, 20);
    buttons->addStretch();
    feedbackBtn_ = new QPushButton(QStringLiteral("立即反馈"), backgroundWidget_);
    feedbackBtn_->setObjectName(QStringLiteral("feedbackBtn"));
    feedbackBtn_->setFixedSize(120, 36);
    buttons->addWidget(feedbackBtn_);
    column->addLayout(buttons);
}

void AbnormityFeedbackDialog::adjustSizeForDpi() {
    // With no factor, every widget keeps the base size given in buildForm; otherwise each base
    // size is multiplied by it.
    const auto factor = tollis::scalePage(this, desktopWidth_, desktopHeight_);
    if (!factor)
        return;
    const double f = *factor;
    tollis::fixScaled(titleWidget_, f, 520, 40);
    tollis::fixScaled(titleLabel_, f, 220, 19);
    tollis::fixScaled(closeBtn_, f, 32, 28);
    tollis::fixScaled(iconLabel_, f, 16, 16);
    tollis::fixScaled(feedbackBtn_, f, 120, 36);
    tollis::fixScaled(descriptionTextEdit_, f, 410, 120);
    tollis::fixScaled(descriptionLabel_, f, 56, 17);
    tollis::fixScaled(agreeCheckBox_, f, 380, 16);
    tollis::fixScaled(backgroundWidget_, f, 520, 340);
    // Must follow the box's scaling, because the counter's place depends on the box's new size.
    codeNumLabel_->move(descriptionTextEdit_->width() - 43 - 6, descriptionTextEdit_->height() - 14);
}

void AbnormityFeedbackDialog::onTextChanged() {
    if (cutting_)
        return; // the text put back below changes the box once more
    QString text = descriptionTextEdit_->toPlainText();
    // Counts UTF-16 units, so a character outside the Basic Multilingual Plane uses two of the
    // 500.
    const int n = text.size();
    if (n <= kTextLimit) {
        codeNumLabel_->setText(QString::number(n) + QStringLiteral("/500"));
        return;
    }
    // The characters just typed or pasted lie before the cursor: those are cut, but
    // never from before the start, and never half a character.
    int count = n - kTextLimit;
    const int cursorPos = descriptionTextEdit_->textCursor().position();
    int start = std::clamp(cursorPos - count, 0, n - count);
    // A start on the second half of a pair moves back one, so the whole character is cut and the
    // text may end at 499.
    if (start > 0 && text.at(start).isLowSurrogate()) {
        --start;
        ++count;
    }
    // If the cut would end just after a pair's first half, its second half goes too.
    if (start + count < n && text.at(start + count).isLowSurrogate())
        ++count;
    text.remove(start, count);
    // setPlainText emits textChanged itself; the flag makes that nested call return at once.
    cutting_ = true;
    descriptionTextEdit_->setPlainText(text);
    cutting_ = false;
    codeNumLabel_->setText(QString::number(text.size()) + QStringLiteral("/500"));
    // setPlainText moves the cursor, so it is put back where the cut began.
    QTextCursor cursor = descriptionTextEdit_->textCursor();
    cursor.setPosition(start);
    descriptionTextEdit_->setTextCursor(cursor);
}

void AbnormityFeedbackDialog::onFeedbackClicked() {
    if (agreeCheckBox_->isChecked())
        ToastTipWidget::showTip(ToastTipWidget::Upload, QStringLiteral("正在分析并上传客户端异常数据"), this)->show();
    submitFeedback();
}

void AbnormityFeedbackDialog::submitFeedback() {
    if (stopped_)
        return;
    // The prefix is added to every description, even an empty one.
    const QString description = tollis::kFeedbackPrefix + descriptionTextEdit_->toPlainText();
    uploadParams_ = tollis::uploadParams(description, tollis::userId(), tollis::context().settings.signingSalt);
    uploadQuery_ = tollis::uploadQuery(tollis::accessToken(), tollis::clientVersion());
    if (!uploadModule_) {
        // Made once and kept, so its callback is set only once.
        uploadModule_ = std::make_shared<tollis::FileUploadModule>();
        uploadModule_->setCallback([this](bool success, QString, int code, QString text) {
            // Worker thread: the page's state is touched only on the GUI thread.
            QMetaObject::invokeMethod(
                this, [this, success, code, text] { showUploadResult(success, code, text); }, Qt::QueuedConnection);
        });
    }
    // One upload at a time: the button comes back when its result is in.
    feedbackBtn_->setEnabled(false);
    if (!agreeCheckBox_->isChecked()) {
        // Without consent nothing but the text goes out, whatever was packed before.
        uploadFiles({});
        return;
    }
    // A later click reuses the parts from the first packing instead of packing again.
    if (compressModule_) {
        uploadFiles(uploadFiles_);
        return;
    }
    compressModule_ = std::make_shared<tollis::CompressFilesModule>();
    // Made only now, so that a start that sends no archives leaves no folder behind.
    archiveFolder_ = folders_.make();
    // A failed pack is only logged; whatever archives were made are still uploaded.
    compressModule_->compressFiles(archiveFolder_, [this](bool success, QString logArchive, QString dumpArchive) {
        if (!success)
            qDebug().noquote() << "compress file failed!";
        QMetaObject::invokeMethod(
            this,
            [this, logArchive, dumpArchive] {
                // Kept for the next click, which takes the branch above.
                uploadFiles_ = tollis::archiveParts(logArchive, dumpArchive);
                uploadFiles(uploadFiles_);
            },
            Qt::QueuedConnection);
    });
}

void AbnormityFeedbackDialog::uploadFiles(const QMap<QString, QString>& files) {
    if (stopped_)
        return;
    // The configured address, empty when not set, is combined with the query by uploadUrl.
    const QString configured = tollis::readConfigValue(tollis::kUploadUrlKey, QString());
    uploadModule_->uploadFiles(uploadParams_, files, tollis::uploadUrl(configured, uploadQuery_));
}

void AbnormityFeedbackDialog::showUploadResult(bool success, int code, const QString& text) {
    if (stopped_)
        return;
    feedbackBtn_->setEnabled(true);
    // Code -12 shows the server's own text and -1 a server-side error; any other failure shows the
    // network notice. A success with another code leaves tipText_ as the last result set it.
    if (success && code == 0) {
        tipText_ = QStringLiteral("反馈成功啦！正在为您排查问题");
    } else if (code == -12) {
        tipText_ = text;
    } else if (code == -1) {
        tipText_ = QStringLiteral("服务端开小差了，请重新提交反馈");
    } else if (!success) {
        tipText_ = QStringLiteral("网络连接失败，请检查网络后重试");
    }
    if (code == -12 || code == -1 || !success)
        qDebug().noquote() << "upload result" << success << code << text;
    // The text of this result, taken now: a later result must not change what this
    // notice says.
    const QString tip = tipText_;
    // Only success with code 0 shows the success style; every other case, including an unmatched
    // one, is a warning.
    const int type = success && code == 0 ? ToastTipWidget::Success : ToastTipWidget::Warning;
    // The timer is tied to this page, so no toast appears if the page is gone before the 300 ms
    // pass.
    QTimer::singleShot(300, this, [this, type, tip] { ToastTipWidget::showTip(type, tip, this)->show(); });
}
