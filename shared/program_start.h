#pragma once
// What a Qt program settles before it makes its application object.
//
// Qt ends a program whose X11 platform finds no display with its own advice
// ("Reinstalling the application may fix this problem") and status 0, before the
// program can say anything. The programs ask here first, and say what is wrong.
#include <string>

namespace nimbo {

// Empty when the platform Qt will take can start here (an X display that opens, or
// a platform named in QT_QPA_PLATFORM other than X11, which Qt itself judges); else
// a sentence for the user saying that no display could be opened and what to do.
std::string missingDisplayReason();

// For a main(): when no display opens, writes "PROGRAM: <reason>" to standard error
// and returns false; the program then ends with kNoDisplayStatus.
bool displayOpens(const char* program);

constexpr int kNoDisplayStatus = 1;

// Whether an argument asks for the usage ("--help" or "-h"): answered before any
// display or instance is looked for, and never taken for anything else.
bool asksForHelp(int argc, char* argv[]);

} // namespace nimbo
