#pragma once
#include <QByteArray>
#include <QString>

// The signed-in user's values that sign the tool's uploads, and the small helpers the
// pages share.
namespace tollis {

// Process-wide, written once by loadLoginTokens before any window or worker exists,
// only read afterwards.
QString accessToken();
QString userId();
int clientVersion(); // 12705 once loaded: "1.2.7.05" as digits

void loadLoginTokens();

// One login value from pref.ini: the stored value decoded with the stored-value
// codec, read as a JSON object, and the value of its first member in key order. The
// member's key (the writer's machine fingerprint) is not compared.
QString GetDocumentConfig(const QString& key);

// The first interface that is up, running and not loopback, as Qt formats its
// hardware address; empty when there is none.
QString getMacAddress();

// A key of Config/QuillonConfig.ini in the program folder; the default when the key
// is missing, and empty when the file itself is missing.
QString readConfigValue(const QString& key, const QString& defaultValue);

// A style sheet's text (UTF-8); empty when the file is missing or unreadable.
QString loadStyleSheet(const QString& path);

// UTF-8 bytes with every byte but A-Z a-z 0-9 - . _ ~ written as %XX (upper case).
QByteArray percentEncode(const QString& text);

} // namespace tollis
