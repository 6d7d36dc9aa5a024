#include "log/qv_log.h"

#include "qvclient/library_state.h"

#include <spdlog/details/registry.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <vector>

namespace qvclient {

// Made before the library state is done being made, so that at a process's exit
// the registry is destroyed after it, and the logger can still leave it then.
LogState::LogState() { spdlog::details::registry::instance(); }

LogState::~LogState() {
    if (registered && logger && spdlog::get(logger->name()) == logger)
        spdlog::drop(logger->name());
}

} // namespace qvclient

namespace qvclient::log {
namespace {

constexpr std::size_t kPrefixMax = 64;
constexpr std::size_t kFileBytes = 5 * 1024 * 1024;
constexpr std::size_t kFilesKept = 5;

} // namespace

spdlog::logger* current() { return libraryState().log.logger.get(); }
const std::string& versionText() { return libraryState().log.version; }
const std::string& macText() { return libraryState().log.mac; }

void makeLogger(const std::string& name, const std::string& path, const std::string& mac, const std::string& version) {
    LogState& state = libraryState().log;
    if (state.logger)
        return;
    state.mac = mac.substr(0, kPrefixMax);
    state.version = version.substr(0, kPrefixMax);

    // The sinks are built in order; a failure (a file that cannot be opened) keeps
    // those built before it. Windows' debugger output has no counterpart here.
    std::vector<spdlog::sink_ptr> sinks;
    try {
        sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kFileBytes, kFilesKept, false));
        sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
    } catch (const std::exception&) {
    }
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    logger->set_pattern("[%Y-%m-%d %H:%M:%S.%f][%L][pid:%P tid:%t][%n]%v");
    try {
        spdlog::register_logger(logger);
        state.registered = true;
    } catch (const spdlog::spdlog_ex&) {
        // The host registered a logger of the same name; ours works unregistered.
    }
    state.logger = std::move(logger);
}

std::string masked(const std::string& secret) { return secret.empty() ? std::string() : "******"; }

} // namespace qvclient::log
