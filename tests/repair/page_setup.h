#pragma once
// What the page tests share: a program folder whose configuration names the stand-in
// upload service, and login values stored as the main client stores them.
#include "compress_files.h"
#include "deployment_settings.h"
#include "login_values.h"
#include "repair_settings.h"
#include "repair_test_support.h"
#include "stored_value_codec.h"
#include "toast_tip_widget.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSettings>

namespace repairtest {

// A "/" encodes as "%2F", which must reach the service as it is.
inline const QString kToken = QStringLiteral("tok en&vc=1/x");
inline const QString kUserId = QStringLiteral("4242");

inline void storeLoginValues() {
    const QString pref = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Mirel/pref.ini";
    QDir().mkpath(QFileInfo(pref).absolutePath());
    {
        QSettings settings(pref, QSettings::IniFormat);
        settings.setValue("Login/AToken", nimbo::encodeStoredValue("{\"fp\":\"" + kToken + "\"}"));
        settings.setValue("Login/UserID", nimbo::encodeStoredValue("{\"fp\":\"" + kUserId + "\"}"));
    }
    tollis::loadLoginTokens();
}

inline void configureUploadUrl(const QString& programFolder, const QString& url) {
    QDir().mkpath(programFolder + "/Config");
    QSettings(nimbo::deploymentConfigPath(programFolder), QSettings::IniFormat).setValue(tollis::kUploadUrlKey, url);
}

// The next request of one method that the service noted.
inline std::optional<QJsonObject> nextOf(Services& services, const QString& method,
                                         int ms = testsupport::waitBoundMs()) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        auto seen = services.next(ms - static_cast<int>(clock.elapsed()));
        if (!seen)
            return std::nullopt;
        if (seen->value("method").toString() == method)
            return seen;
    }
    return std::nullopt;
}

inline QStringList partNames(const QJsonObject& request) {
    QStringList names;
    for (const QJsonValue& part : request.value("parts").toArray())
        names << part.toObject().value("name").toString();
    return names;
}

inline QJsonObject part(const QJsonObject& request, const QString& name) {
    for (const QJsonValue& p : request.value("parts").toArray())
        if (p.toObject().value("name").toString() == name)
            return p.toObject();
    return {};
}

// Waits until the toast shows this text.
inline bool toastShows(const QString& text) {
    return waitUntilWithEvents([&] {
        auto toast = ToastTipWidget::current();
        return toast && toast->isVisible() && toast->tipText() == text;
    });
}

inline bool setFileAge(const QString& path, int days) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return file.setFileTime(QDateTime::currentDateTime().addDays(-days), QFileDevice::FileModificationTime);
}

} // namespace repairtest
