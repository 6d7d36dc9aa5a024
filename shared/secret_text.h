#pragma once
#include <QString>

namespace nimbo {

// A secret (token, key, password) as it may appear in a log: its first characters
// and its length, never the whole. Short secrets show nothing of themselves.
QString maskedSecret(const QString& secret);

} // namespace nimbo
