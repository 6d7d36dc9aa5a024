/*
 * Builds the per-machine sub-key by filling five placeholders in order from the processor facts
 * and stripping spaces; the no-argument form reads the facts itself.
 */
#include "device_fingerprint.h"

namespace nimbo {

QString deviceFingerprint(const platform::ProcessorInfo& info) {
    QString key = QStringLiteral("%1%2%3%4%5")
                      .arg(info.level)
                      .arg(info.revision)
                      .arg(info.activeMask)
                      .arg(info.count)
                      .arg(info.type);
    key.remove(QLatin1Char(' '));
    return key;
}

QString deviceFingerprint() { return deviceFingerprint(platform::processorInfo()); }

} // namespace nimbo
