#pragma once
#include <QString>

// Values that belong to a deployment rather than to the code: they are read from
// the operator's configuration file beside the programs, with the value the
// programs have always used as the default.
namespace nimbo {

// "Config/QuillonConfig.ini" in the program folder.
QString deploymentConfigPath(const QString &programFolder);
QString deploymentConfigPath();

// The byte that the stored-value codec mixes into each byte of a stored value; the
// main client must use the same. Key "Security/StoredValueMask" (decimal, or hex
// with "0x"); values outside 1..127 fall back to the default.
inline constexpr unsigned char kDefaultStoredValueMask = 0x2B;
unsigned char storedValueMask(const QString &configPath);
unsigned char storedValueMask();

} // namespace nimbo
