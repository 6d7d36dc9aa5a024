#pragma once
#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

namespace platform {

// Image names come from a system that names programs "X.exe"; here the program is
// "X" in the program folder. Downloaded files keep their names: only program
// images go through this.
std::string programNameForImage(const std::string& imageName);

// Processes of the current user whose program file is named like the image
// (exact, case-sensitive), never including this process.
std::vector<pid_t> findProcessesByImageName(const std::string& imageName);

// Sends the signal to every such process; returns how many were signalled.
// Nothing waits for them to end.
int terminateProcessesByImageName(const std::string& imageName, int signal = SIGKILL);

// The program file name of a process ("sleep"), empty when it cannot be read.
std::string processImageName(pid_t pid);

} // namespace platform
