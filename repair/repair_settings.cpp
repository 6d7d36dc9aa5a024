/*
 * Builds the repair settings from the deployment config file of a program folder. A missing file,
 * or a key that is absent or blank, gives the built-in fallback. It also trims trailing slashes
 * from the base address and reduces each digest to a canonical form.
 */
#include "repair_settings.h"

#include "deployment_settings.h"
#include "pub_fun.h"

#include <QRegularExpression>

namespace tollis {

// Trims and lower-cases before matching, so " ABCDEF…" with 32 hex digits comes back lower-case;
// 31 digits, 33 digits or one non-hex character gives empty.
QString normalisedDigest(const QString& text) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    const QString digest = text.trimmed().toLower();
    return hex.match(digest).hasMatch() ? digest : QString();
}

RepairSettings readRepairSettings(const QString& programFolder) {
    const QString path = nimbo::deploymentConfigPath(programFolder);
    const bool present = nimbo::fileExists(path);
    // The file is read per key; when it is absent, no read happens. A value that is blank after
    // trimming counts as missing.
    auto value = [&](const QString& key, const QString& fallback) {
        if (!present)
            return fallback;
        const QString text = nimbo::readDeploymentValue(path, key).value_or(QString()).trimmed();
        return text.isEmpty() ? fallback : text;
    };

    RepairSettings s;
    s.componentBaseUrl = value(kComponentBaseUrlKey, kDefaultComponentBaseUrl);
    // Removes every trailing slash, not just one: "host/tmp//" becomes "host/tmp".
    while (s.componentBaseUrl.endsWith(QLatin1Char('/')))
        s.componentBaseUrl.chop(1);
    // Without a setting, components go under "Components" in the program folder.
    s.componentFolder = value(kComponentFolderKey, programFolder + QStringLiteral("/Components"));
    s.vcRuntimeDigest = normalisedDigest(value(kVcRuntimeDigestKey, QString()));
    s.d3dCompilerDigest = normalisedDigest(value(kD3DCompilerDigestKey, QString()));
    s.d3dx9Digest = normalisedDigest(value(kD3DX9DigestKey, QString()));
    s.xinputDigest = normalisedDigest(value(kXInputDigestKey, QString()));
    s.updateX64Digest = normalisedDigest(value(kUpdateX64DigestKey, QString()));
    s.updateX86Digest = normalisedDigest(value(kUpdateX86DigestKey, QString()));
    s.configuredUploadUrl = value(kUploadUrlKey, QString());
    // The salt is taken as written (blanks may belong to it), but an empty one is none.
    s.signingSalt = kDefaultSigningSalt;
    if (present) {
        const QString salt = nimbo::readDeploymentValue(path, kSigningSaltKey).value_or(QString());
        if (!salt.isEmpty())
            s.signingSalt = salt;
    }
    return s;
}

} // namespace tollis
