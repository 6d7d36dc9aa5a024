#pragma once
#include <cstdint>
#include <string>

// Naming, placing and pruning of the log files.
namespace cpplib::apptool::logfile {

struct LocalTime {
    uint16_t year, month, day, hour, minute, second, millisecond;
};
LocalTime now();

// "2026-12-13 14:19:36.123"
std::string lineTime(const LocalTime& t);
// "20261213141936"
std::string fileStamp(const LocalTime& t);

// <folder>/<year>, or log/<year> when the folder is empty.
std::string yearFolder(const std::string& folder, const std::string& stamp);

// Creates every missing folder of the chain; an existing one is no failure.
bool createFolderChain(const std::string& path);

// Deletes the oldest ".log" files of the folder until at most `keep` remain. File
// names are time stamps, so name order is age order.
void pruneOldFiles(const std::string& folder, unsigned keep);

// The line split at its line feeds, every piece after the first indented, each
// ended by a line feed. A final line feed ends the text rather than opening an
// empty piece.
std::string withContinuations(const std::string& line, int indent);

} // namespace cpplib::apptool::logfile
