#pragma once
// The command line of the drivers of bench/ that run whole sessions against the
// stand-in cloud: the stream file the stand-in plays (--stream FILE, required), the
// folder of the stand-in programs (--fakes DIR) and a work folder (--work DIR), beside
// each driver's own "--name value" options.
#include <string>

#include "stand_in.h"

namespace bench {

struct SessionOptions {
    std::string stream;
    std::string fakes;
    std::string work;
};

struct SessionCommandLine {
    const char* program;  // "nimbo_stop_soak": the messages' prefix, and the default work folder's name
    const char* ownUsage; // the driver's own options as the usage line shows them, "[--rounds N] ..."
    const char* fakes;    // the stand-in programs' folder when --fakes is not given
};

// Reads the command line into `into`: the three shared options and the driver's own
// through `own`. A refused option or a missing --stream ends the program as
// refuseSessionOptions does. The work folder is "<program>-<process id>" (with "-" for
// "_") in the temporary folder unless --work names one.
void readSessionOptions(int argc, char** argv, const SessionCommandLine& line, OptionSetters own, SessionOptions& into);

// Prints "<program>: <why>" and the usage line to stderr and exits with 2; for the
// driver's own checks of its values, inside its setters or after reading.
[[noreturn]] void refuseSessionOptions(const char* why);

} // namespace bench
