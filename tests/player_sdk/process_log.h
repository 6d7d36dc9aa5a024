// The library's own log file as a test program reads it. One folder for the process:
// the logger keeps the file it began for the rest of the process.
#pragma once
#include <string>

#include "library_object.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace exportstest {

inline const char* logDir() {
    static testsupport::TempDir dir;
    static const std::string path = dir.path().string();
    return path.c_str();
}

// Everything the log file holds so far: the queued lines are written out first.
inline std::string logText() {
    nimbo::sdk::library().logger.setAsynchronous(false);
    return testsupport::readFile(nimbo::sdk::library().logger.currentFile());
}

} // namespace exportstest
