#pragma once
#include <QString>

// pref.ini, the user's settings file shared with the main client and the repair
// tool: plain values and per-machine values (a one-member JSON object keyed by the
// machine's fingerprint, scrambled by the stored-value codec).
namespace nimbo {

// "<documents>/Mirel/pref.ini" and the older "<documents>/Quillon5g/Quillon5g.ini".
QString documentConfigFolder();
QString documentConfigPath();
QString olderDocumentConfigPath();

// Moves the older file into place; run before every read and write.
bool migrateDocumentConfig();

// Plain value (empty subKey) or the per-machine value's member named subKey.
QString GetDocumentConfig(const QString& key, const QString& subKey, const QString& defaultValue);
int GetDocumentConfig(const QString& key, int defaultValue);
bool SetDocumentConfig(const QString& key, int value);
bool SetDocumentConfig(const QString& key, const QString& value, const QString& subKey);

int readLogLevel();
void writeLogLevel(int level);

QString readIniValue(const QString& path, const QString& key, const QString& defaultValue);
bool setIniValue(const QString& path, const QString& key, const QString& value);

// Fills UserTokenInfo from the login values this machine's main client stored.
void loadLoginTokens();

} // namespace nimbo
