#pragma once
// The services log through whatever the library plugs in (its logger once it
// exists); without a sink they stay silent.
#include <functional>
#include <string>

namespace nimbo::sdk {

enum LogLevel : int { kTrace = 0, kDebug = 1, kInfo = 2, kWarn = 3, kError = 4, kFatal = 5 };

using LogSink = std::function<void(int level, const std::string& text)>;

inline void logTo(const LogSink& sink, int level, const std::string& text) {
    if (sink)
        sink(level, text);
}

} // namespace nimbo::sdk
