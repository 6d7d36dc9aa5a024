#pragma once
#include "outside_programs.h"

#include <QString>

// The outcome of starting one of the client's programs, told as the number the
// tray daemon logs: above 32 the start succeeded, 32 or less says why it failed.
namespace brevik {

inline constexpr int kStartSucceeded = 42; // any value above 32
inline constexpr int kStartOutOfMemory = 0;
inline constexpr int kStartFileNotFound = 2;
inline constexpr int kStartPathNotFound = 3;
inline constexpr int kStartBadProgram = 11;

// The text logged for a failed start's number; "未知" for numbers it does not know.
QString startFailureText(int result);

// Logs a start: info "<fileName> ShellExecute success!" above 32, else warning
// "<fileName> ShellExecute failed:<text>"; one quoted string each.
void logShellExecuteResult(const QString& fileName, int result);

// Starts a program for the user. Elevation has no counterpart here, so this is an
// ordinary start, which the log notes. A failure is classed by what lies at the
// program's path: no folder, no file, or a file that does not run.
int startElevated(const nimbo::ProgramStart& start);

} // namespace brevik
