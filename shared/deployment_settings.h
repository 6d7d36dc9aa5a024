#pragma once
#include <QString>

#include <optional>

// Values that belong to a deployment rather than to the code: they are read from
// the operator's configuration file beside the programs, with the value the
// programs have always used as the default.
namespace nimbo {

// "Config/QuillonConfig.ini" in the program folder.
QString deploymentConfigPath(const QString& programFolder);
QString deploymentConfigPath();

// The value of key ("Group/Name") in the configuration file, read whole: QSettings
// would read an unquoted value with a "," as a list (and so as empty text) and cut
// it at a ";" as a comment, while addresses and salts may hold both. A value in
// double quotes is read as QSettings reads it. Nothing when the file or key is absent.
std::optional<QString> readDeploymentValue(const QString& configPath, const QString& key);
// The line-level reading under it: the key's text after "=" (trimmed, quotes and all)
// in INI contents, the last line of the key counting; nothing when it has none.
std::optional<QString> rawIniValue(const QByteArray& contents, const QString& key);

// The byte that the stored-value codec mixes into each byte of a stored value; the
// main client must use the same. Key "Security/StoredValueMask" (decimal, or hex
// with "0x"); values outside 1..127 fall back to the default.
inline constexpr unsigned char kDefaultStoredValueMask = 0x2B;
unsigned char storedValueMask(const QString& configPath);
unsigned char storedValueMask();

} // namespace nimbo
