/*
 * Helpers for the logger's files: local time with milliseconds, the line and file-name stamps
 * built from it, the year folder that files go in, creating a folder path, pruning old .log files
 * and indenting the continuation lines of a message. The file-name stamp feeds yearFolder, whose
 * first four characters name the folder.
 */
#include "cpplib/log_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

namespace cpplib::apptool::logfile {

LocalTime now() {
    auto clock = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(clock);
    // The millisecond part is taken from the same clock reading that gives the seconds.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    return {static_cast<uint16_t>(local.tm_year + 1900),
            static_cast<uint16_t>(local.tm_mon + 1),
            static_cast<uint16_t>(local.tm_mday),
            static_cast<uint16_t>(local.tm_hour),
            static_cast<uint16_t>(local.tm_min),
            static_cast<uint16_t>(local.tm_sec),
            static_cast<uint16_t>(ms)};
}

std::string lineTime(const LocalTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return text;
}

std::string fileStamp(const LocalTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

std::string yearFolder(const std::string& folder, const std::string& stamp) {
    std::string year = stamp.substr(0, 4);
    // An empty folder puts the files under "log/<year>", relative to the working directory.
    return folder.empty() ? "log/" + year : folder + "/" + year;
}

bool createFolderChain(const std::string& path) {
    if (path.empty())
        return false;
    struct stat info {};
    // An existing path counts as success only when it is a directory.
    if (stat(path.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    std::string partial;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos)
            next = path.size();
        partial = path.substr(0, next);
        // Each prefix that ends at a '/' is created in turn; EEXIST is tolerated, and the empty
        // prefix of an absolute path is skipped.
        if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        pos = next + 1;
    }
    return true;
}

void pruneOldFiles(const std::string& folder, unsigned keep) {
    std::error_code ec;
    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".log")
            logs.push_back(entry.path());
    }
    if (logs.size() <= keep)
        return;
    // File names are prefix plus stamp, so for one prefix name order is age order. With 12 files
    // and keep 10, the loop removes the first two.
    std::sort(logs.begin(), logs.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    for (size_t i = 0; i + keep < logs.size(); ++i)
        std::filesystem::remove(logs[i], ec);
}

std::string withContinuations(const std::string& line, int indent) {
    std::string out;
    out.reserve(line.size() + 2);
    size_t start = 0;
    bool first = true;
    // `first` makes an empty line still yield "\n", and a trailing newline ends the loop without
    // an extra blank line. Example: "a\nb" with indent 4 gives "a\n    b\n".
    while (start < line.size() || first) {
        size_t end = line.find('\n', start);
        if (end == std::string::npos)
            end = line.size();
        if (!first)
            out.append(static_cast<size_t>(indent), ' ');
        out.append(line, start, end - start);
        out.push_back('\n');
        first = false;
        start = end + 1;
    }
    return out;
}

} // namespace cpplib::apptool::logfile
