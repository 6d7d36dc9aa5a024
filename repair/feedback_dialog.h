#pragma once
#include "temporary_folders.h"

#include <QMap>
#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QTextEdit;

namespace tollis {
class FileUploadModule;
class CompressFilesModule;
} // namespace tollis

// The feedback page: a description of at most 500 characters, sent in a signed
// upload, with the client's logs and dumps packed along when the user agrees.
class AbnormityFeedbackDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTextLimit = 500;

    explicit AbnormityFeedbackDialog(QWidget* parent = nullptr);
    ~AbnormityFeedbackDialog() override;

    // Stops and joins the page's workers; later submissions are not sent.
    void stopWorkers();

    QTextEdit* descriptionTextEdit() const { return descriptionTextEdit_; }
    QLabel* codeNumLabel() const { return codeNumLabel_; }
    QCheckBox* agreeCheckBox() const { return agreeCheckBox_; }
    QPushButton* feedbackBtn() const { return feedbackBtn_; }
    QPushButton* closeBtn() const { return closeBtn_; }
    QString archiveFolder() const { return archiveFolder_; }

signals:
    void windowCloseSignal();

private:
    void buildForm();
    void adjustSizeForDpi();
    void onTextChanged();
    void onFeedbackClicked();
    void submitFeedback();
    void uploadFiles(const QMap<QString, QString>& files);
    // GUI thread: the result of one upload.
    void showUploadResult(bool success, int code, const QString& text);

    QWidget* backgroundWidget_ = nullptr;
    QWidget* titleWidget_ = nullptr;
    QLabel* iconLabel_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QPushButton* closeBtn_ = nullptr;
    QLabel* descriptionLabel_ = nullptr;
    QTextEdit* descriptionTextEdit_ = nullptr;
    QCheckBox* agreeCheckBox_ = nullptr;
    QPushButton* feedbackBtn_ = nullptr;
    QLabel* codeNumLabel_ = nullptr;

    // Before the modules: it goes after them, once nothing writes into its folders.
    tollis::OwnTemporaryFolders folders_;
    std::shared_ptr<tollis::FileUploadModule> uploadModule_;
    std::shared_ptr<tollis::CompressFilesModule> compressModule_;
    QMap<QString, QString> uploadParams_;
    QMap<QString, QString> uploadFiles_;
    QString archiveFolder_;
    QString tipText_;
    QString uploadQuery_;
    int desktopWidth_ = 0;
    int desktopHeight_ = 0;
    bool cutting_ = false;
    bool stopped_ = false;
};
