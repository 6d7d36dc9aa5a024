#pragma once
// The library's log macro. Every line starts with four bracketed fields,
// [version][MAC][file:line][function], then one space and the message. Nothing is
// written while no logger exists (before the first qvclient_init).
//
//   QV_LOG(info, "try connect ip:{}, port:{}", ip, port);
// Levels: debug, info, warn, err.
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace qvclient::log {

// File name without its folders.
constexpr const char* baseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

// The library's logger, or null before it was made.
spdlog::logger* current();
const std::string& versionText();
const std::string& macText();

// Makes the logger once: a size-rotating file (5 MiB, 5 files kept) and the console.
// A sink that cannot be built is left out together with those after it.
void makeLogger(const std::string& name, const std::string& path, const std::string& mac, const std::string& version);

// Secrets (PINs, passwords) appear in lines only in this form.
std::string masked(const std::string& secret);

template <typename... Args>
void write(spdlog::level::level_enum level, const char* file, int line, const char* function,
           fmt::format_string<Args...> format, Args&&... args) {
    spdlog::logger* logger = current();
    if (!logger || !logger->should_log(level))
        return;
    logger->log(level, "[{}][{}][{}:{}][{}] {}", versionText(), macText(), file, line, function,
                fmt::format(format, std::forward<Args>(args)...));
}

} // namespace qvclient::log

#define QV_LOG(lvl, ...)                                                                                               \
    ::qvclient::log::write(::spdlog::level::lvl, ::qvclient::log::baseName(__FILE__), __LINE__, __func__, __VA_ARGS__)
