#pragma once
#include <QString>

// What the repair tool takes from its deployment: addresses, expected digests and the
// upload's signing salt. They are keys of "Config/QuillonConfig.ini" in the program
// folder, so that a deployment matches its own download folder and upload service.
namespace tollis {

// Keys of Config/QuillonConfig.ini.
inline const QString kComponentBaseUrlKey = QStringLiteral("Repair/ComponentBaseUrl");
inline const QString kComponentFolderKey = QStringLiteral("Repair/ComponentFolder");
inline const QString kVcRuntimeDigestKey = QStringLiteral("Repair/VcRuntimeDigest");
inline const QString kD3DCompilerDigestKey = QStringLiteral("Repair/D3DCompilerDigest");
inline const QString kD3DX9DigestKey = QStringLiteral("Repair/D3DX9Digest");
inline const QString kXInputDigestKey = QStringLiteral("Repair/XInputDigest");
inline const QString kUpdateX64DigestKey = QStringLiteral("Repair/UpdateX64Digest");
inline const QString kUpdateX86DigestKey = QStringLiteral("Repair/UpdateX86Digest");
inline const QString kUploadUrlKey = QStringLiteral("FeedbackUploadFiles/fileUploadRul");
inline const QString kSigningSaltKey = QStringLiteral("FeedbackUploadFiles/signingSalt");

// Built-in values, used when the file or the key is absent. No outside host is
// contacted by default: both addresses name this machine until a deployment says
// otherwise.
inline const QString kDefaultComponentBaseUrl = QStringLiteral("http://127.0.0.1/f/cloud/tmp");
inline const QString kDefaultUploadUrl = QStringLiteral("http://127.0.0.1:10001/api/v2/cloud/debug/log/error_log");
// The upload service checks the signature with the same 13 characters.
inline const QString kDefaultSigningSalt = QStringLiteral("Qn5g#Fb2019Lg");
// The redistributable version the client was built against.
inline const QString kVcRuntimeVersion = QStringLiteral("14.27.29016.0");

struct RepairSettings {
    QString componentBaseUrl; // no trailing "/"
    QString componentFolder;  // where the components are installed
    QString vcRuntimeDigest;  // each: 32 lower-case hex digits, or empty (never matches)
    QString d3dCompilerDigest;
    QString d3dx9Digest;
    QString xinputDigest;
    QString updateX64Digest;
    QString updateX86Digest;
    QString configuredUploadUrl; // the file's key only; empty when absent
    QString signingSalt;
};

// Reads the settings of a program folder (its Config/QuillonConfig.ini).
RepairSettings readRepairSettings(const QString& programFolder);

// A digest text as a setting may hold it: trimmed and lower-cased; anything that is
// not 32 hexadecimal digits reads as empty, which no file matches.
QString normalisedDigest(const QString& text);

} // namespace tollis
