#pragma once
#include <QMainWindow>
#include <QPoint>
#include <QString>

#include <memory>

class DownloadService;
class LauncherForm;
class UnZipAndStartThread;
class UpdateThread;
class WebSocketServerManager;

// The launcher's frameless progress window. It runs the update road as soon as it
// is built (check, download when there is a newer client, install, start of the
// main client) and closes itself when the road reports its end.
class Launcher : public QMainWindow {
    Q_OBJECT
public:
    // startRoad false builds the window alone (for looking at it).
    explicit Launcher(QWidget* parent = nullptr, bool startRoad = true);
    ~Launcher() override;

    LauncherForm* form() const { return ui_.get(); }
    // Why the road left the user with nothing to look at (no update check, no main
    // client), for the terminal; empty when there is nothing to say.
    QString endNote() const;
    // Whether the road failed at what it is for: the main client could not be
    // started. A failed update check that still started the installed client is said,
    // but is no failure of the start: whoever started the launcher has the client.
    bool failed() const;

public slots:
    void showSignleAppMainWindowSlot(const QString& msg);

private slots:
    void on_closeBtn_clicked();
    void updateRetSlot(int iRet);
    void updateProgress(int iProgress, QString strMsg);
    void updateUrlRetSLot(int iRet, QString strUrl);
    void finishedSlot();
    void HttpUpdateProcessSlot(qint64 a, qint64 b, double c, double d, double e);
    void slot_conncted(QString ip, int port);
    void slot_disconncted(QString ip, int port);
    void slot_error(QString ip, unsigned int port, QString errorString);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void startRoad();
    void startUnZipAndStartThread();

    bool dragging_ = false;
    QPoint dragOffset_;
    UpdateThread* updateThread_ = nullptr;
    DownloadService* downloadService_ = nullptr;
    UnZipAndStartThread* unzipThread_ = nullptr;
    bool needUpdate_ = false;
    int checkResult_ = 0;
    bool clientNotStarted_ = false;
    WebSocketServerManager* webSocketManager_ = nullptr; // never created by the launcher
    std::unique_ptr<LauncherForm> ui_;
};
