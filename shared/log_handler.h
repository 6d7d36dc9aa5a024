#pragma once
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

// The Qt programs' log: one plain-text file per program and day in a log folder
// they share, "<folder>/log/<program>_<yyyy-MM-dd>.log", lines "[time] Level: text"
// ending in CRLF. The launcher filters by a threshold kept in pref.ini; the other
// programs write every message.
class LogHandler {
public:
    enum class Style { Launcher, Plain };
    using Clock = std::function<QDateTime()>;

    // threshold matters only for the launcher's style.
    LogHandler(const QString& folder, const QString& programName, Style style, int threshold);

    // GenericConfigLocation + "/Quillon5g".
    static QString defaultFolder();
    // "Debug:", "Info:", "Warning:", "Critical:", "Fatal:"; empty for other types.
    static QString levelWord(QtMsgType type);
    // debug 700, warning 600, info 500, critical 400, fatal 300.
    static int levelNumber(QtMsgType type);

    void setClock(Clock clock) { clock_ = std::move(clock); }
    QString filePath(const QDate& day) const;
    QString formatLine(QtMsgType type, const QString& message, const QTime& time) const;
    bool accepts(QtMsgType type) const;
    // Appends one line to the day's file; the folder is made when missing.
    void write(QtMsgType type, const QString& message);

    int threshold() const { return threshold_; }

private:
    QString folder_;
    QString programName_;
    Style style_;
    int threshold_;
    Clock clock_;
};

namespace nimbo {

// Reads the launcher's threshold from pref.ini ("Log/Log"); 0 or less, and 600,
// are rewritten to 500 there. Returns the threshold in force.
int prepareLauncherLogLevel();

// Routes Qt's messages through a handler for the rest of the process's life
// (replacing an earlier one).
void installLogHandler(std::unique_ptr<LogHandler> handler);
// The launcher's: threshold from pref.ini, program name from the application.
void installLogHandler();
// The repair tool's and the tray daemon's: every message, time to the second.
void installPlainLogHandler();
// The file this program's messages go to today.
QString todaysLogFile();

} // namespace nimbo
