#pragma once
#include <QMainWindow>
#include <QPoint>
#include <QString>

#include <memory>

class LauncherForm;
class UnZipAndStartThread;

// The launcher's frameless progress window. It runs the road as soon as it is
// built and closes itself when the road reports its end.
class Launcher : public QMainWindow {
    Q_OBJECT
public:
    // startRoad false builds the window alone (for looking at it).
    explicit Launcher(QWidget *parent = nullptr, bool startRoad = true);
    ~Launcher() override;

    LauncherForm *form() const { return ui_.get(); }

public slots:
    void showSignleAppMainWindowSlot(const QString &msg);

private slots:
    void on_closeBtn_clicked();
    void updateRetSlot(int iRet);
    void updateProgress(int iProgress, QString strMsg);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void startRoad();
    void startUnZipAndStartThread();

    bool dragging_ = false;
    QPoint dragOffset_;
    UnZipAndStartThread *unzipThread_ = nullptr;
    bool needUpdate_ = false;
    std::unique_ptr<LauncherForm> ui_;
};
