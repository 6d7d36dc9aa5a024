#include "deployment_settings.h"

#include "pub_fun.h"

#include <QSettings>

namespace nimbo {

QString deploymentConfigPath(const QString &programFolder) {
    return programFolder + QStringLiteral("/Config/QuillonConfig.ini");
}

QString deploymentConfigPath() { return deploymentConfigPath(appDirPath()); }

unsigned char storedValueMask(const QString &configPath) {
    if (!fileExists(configPath)) return kDefaultStoredValueMask;
    QSettings settings(configPath, QSettings::IniFormat);
    const QString text = settings.value(QStringLiteral("Security/StoredValueMask")).toString().trimmed();
    if (text.isEmpty()) return kDefaultStoredValueMask;
    bool ok = false;
    const int value = text.toInt(&ok, 0);
    // Only a mask below 0x80 keeps ASCII text ASCII, which the stored format needs.
    if (!ok || value < 1 || value > 0x7F) return kDefaultStoredValueMask;
    return static_cast<unsigned char>(value);
}

unsigned char storedValueMask() { return storedValueMask(deploymentConfigPath()); }

} // namespace nimbo
