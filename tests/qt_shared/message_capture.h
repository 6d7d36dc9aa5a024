/*
 * Captures the text of each Qt message in a static list while an instance lives, in place of the
 * previous handler. The destructor reinstalls that handler and empties the list.
 */
#pragma once
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects Qt's messages while it lives, then puts the previous handler back.
class MessageCapture {
public:
    MessageCapture() { previous_ = qInstallMessageHandler(&MessageCapture::handle); }
    ~MessageCapture() {
        qInstallMessageHandler(previous_);
        lines().clear();
    }
    QString all() const { return lines().join(QLatin1Char('\n')); }

private:
    static QStringList& lines() {
        static QStringList captured;
        return captured;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& msg) { lines() << msg; }
    QtMessageHandler previous_;
};
