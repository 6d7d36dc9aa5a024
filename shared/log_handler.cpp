/*
 * Sends Qt's messages to one file per program and day. The installers keep a single LogHandler
 * behind a mutex that the Qt callback also takes, so replacing it never overlaps a write. Each
 * message is filtered by style and threshold, formatted, and appended, with the file opened and
 * closed for every line. todaysLogFile builds a throwaway handler only to reuse its path rule.
 */
#include "log_handler.h"

#include "document_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTextStream>

LogHandler::LogHandler(const QString& folder, const QString& programName, Style style, int threshold)
    : folder_(folder), programName_(programName), style_(style), threshold_(threshold),
      clock_([] { return QDateTime::currentDateTime(); }) {}

QString LogHandler::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Quillon5g");
}

QString LogHandler::levelWord(QtMsgType type) {
    switch (type) {
    case QtDebugMsg: return QStringLiteral("Debug:");
    case QtInfoMsg: return QStringLiteral("Info:");
    case QtWarningMsg: return QStringLiteral("Warning:");
    case QtCriticalMsg: return QStringLiteral("Critical:");
    case QtFatalMsg: return QStringLiteral("Fatal:");
    }
    return QString();
}

int LogHandler::levelNumber(QtMsgType type) {
    switch (type) {
    case QtDebugMsg: return 700;
    case QtWarningMsg: return 600;
    case QtInfoMsg: return 500;
    case QtCriticalMsg: return 400;
    case QtFatalMsg: return 300;
    }
    // A type outside the five gets 1000, which is above every accepted threshold, so the
    // launcher's style drops it.
    return 1000;
}

QString LogHandler::filePath(const QDate& day) const {
    return folder_ + QStringLiteral("/log/%1_%2.log").arg(programName_, day.toString(QStringLiteral("yyyy-MM-dd")));
}

QString LogHandler::formatLine(QtMsgType type, const QString& message, const QTime& time) const {
    // Launcher lines carry milliseconds, as in "[10:04:05.120] Info: text"; plain lines stop at
    // the second.
    const QString format = style_ == Style::Launcher ? QStringLiteral("hh:mm:ss.zzz") : QStringLiteral("hh:mm:ss");
    return QStringLiteral("[%1] %2 %3").arg(time.toString(format), levelWord(type), message);
}

bool LogHandler::accepts(QtMsgType type) const {
    if (style_ == Style::Plain)
        return true;
    // A threshold other than the five level numbers drops every message. With 500, info (500) and
    // critical (400) pass, while warning (600) and debug (700) are dropped.
    switch (threshold_) {
    case 300:
    case 400:
    case 500:
    case 600:
    case 700: break;
    default: return false;
    }
    return levelNumber(type) <= threshold_;
}

void LogHandler::write(QtMsgType type, const QString& message) {
    if (!accepts(type))
        return;
    // The clock is read once, so a line's time and the day of the file it lands in agree, even
    // across midnight.
    const QDateTime now = clock_();
    const QString line = formatLine(type, message, now.time());
    // The folder is made before its log subfolder, since mkdir makes only the last level.
    QDir folder(folder_);
    if (!folder.exists())
        QDir().mkpath(folder_);
    if (!QDir(folder_ + QStringLiteral("/log")).exists())
        folder.mkdir(QStringLiteral("log"));

    QFile file(filePath(now.date()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        // Raised inside the handler, Qt sends this to standard error, not back here.
        qCritical("%s open failed", qUtf8Printable(QFileInfo(file).absoluteFilePath()));
        return;
    }
    QTextStream stream(&file);
    stream << line << "\r\n";
    stream.flush();
    file.close();
}

namespace nimbo {

namespace {

// The one handler Qt calls; process-wide because Qt's message handler is.
std::unique_ptr<LogHandler>& activeHandler() {
    static std::unique_ptr<LogHandler> handler;
    return handler;
}

QMutex& handlerMutex() {
    static QMutex mutex;
    return mutex;
}

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // The lock serialises writes from any thread and keeps the handler from being replaced during
    // a write.
    QMutexLocker lock(&handlerMutex());
    if (activeHandler())
        activeHandler()->write(type, message);
}

} // namespace

int prepareLauncherLogLevel() {
    int level = readLogLevel();
    // Any other stored value is returned as read; if it is not one of the five level numbers,
    // accepts() then drops everything.
    if (level <= 0 || level == 600) {
        writeLogLevel(500);
        level = 500;
    }
    return level;
}

void installLogHandler(std::unique_ptr<LogHandler> handler) {
    {
        // The handler is stored before Qt is pointed at the callback, so the first routed message
        // finds it; the old handler is destroyed while the lock is held.
        QMutexLocker lock(&handlerMutex());
        activeHandler() = std::move(handler);
    }
    qInstallMessageHandler(messageHandler);
}

void installLogHandler() {
    const int level = prepareLauncherLogLevel();
    installLogHandler(std::make_unique<LogHandler>(LogHandler::defaultFolder(), QCoreApplication::applicationName(),
                                                   LogHandler::Style::Launcher, level));
}

QString todaysLogFile() {
    // The Plain style and threshold 0 only satisfy the constructor; filePath uses neither.
    return LogHandler(LogHandler::defaultFolder(), QCoreApplication::applicationName(), LogHandler::Style::Plain, 0)
        .filePath(QDate::currentDate());
}

void installPlainLogHandler() {
    installLogHandler(std::make_unique<LogHandler>(LogHandler::defaultFolder(), QCoreApplication::applicationName(),
                                                   LogHandler::Style::Plain, 0));
}

} // namespace nimbo
