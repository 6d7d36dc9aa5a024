#pragma once
#include <QString>

// Where the Qt programs find the operator's web services. An operator replaces the
// built-in addresses with "Config/QuillonConfig.ini" beside the programs; when that
// file exists it is the only source, so a deployment never mixes its own
// addresses with built-in ones.
namespace nimbo {

// The operator's configuration file in the program folder.
QString configFilePath();
QString configFilePath(const QString& programFolder);

// The key's value when the configuration file exists (the default when the key is
// missing); an empty text when there is no file.
QString readConfigValue(const QString& key, const QString& defaultValue);
QString readConfigValue(const QString& programFolder, const QString& key, const QString& defaultValue);

// The configuration file's value when the file exists; else the built-in table's
// value for the key (case-sensitive), empty for a key the table lacks. The default
// serves only a configuration file without the key.
QString serviceUrl(const QString& key, const QString& defaultValue);
QString serviceUrl(const QString& programFolder, const QString& key, const QString& defaultValue);

// The built-in table alone: empty for a key it lacks.
QString builtInServiceUrl(const QString& key);

} // namespace nimbo
