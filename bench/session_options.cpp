/*
 * Fills SessionOptions from the command line by adding the three shared setters to the driver's
 * own map and handing the whole map to readOptions, with refuseSessionOptions as the refusal. The
 * line passed in is stored first, so every later refusal, during reading or from the driver's own
 * checks, prints that driver's name and usage.
 */
#include "session_options.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace bench {

namespace {
// readOptions refuses through a plain function, and a driver refuses after reading
// too: the line read last is kept here.
SessionCommandLine g_line{"bench", "", ""};
} // namespace

void refuseSessionOptions(const char* why) {
    std::fprintf(stderr, "%s: %s\nusage: %s --stream FILE %s [--fakes DIR] [--work DIR]\n", g_line.program, why,
                 g_line.program, g_line.ownUsage);
    std::exit(2);
}

void readSessionOptions(int argc, char** argv, const SessionCommandLine& line, OptionSetters own,
                        SessionOptions& into) {
    // Stored before reading, because readOptions refuses through refuseSessionOptions, which only
    // sees g_line.
    g_line = line;
    // Set before reading so that a given --fakes replaces it.
    into.fakes = line.fakes;
    // emplace leaves a driver's own setter of the same name in place.
    own.emplace("--stream", [&](const std::string& v) { into.stream = v; });
    own.emplace("--fakes", [&](const std::string& v) { into.fakes = v; });
    own.emplace("--work", [&](const std::string& v) { into.work = v; });
    readOptions(argc, argv, own, refuseSessionOptions);
    if (into.stream.empty())
        refuseSessionOptions("--stream is required");
    if (into.work.empty()) {
        std::string name = line.program;
        std::replace(name.begin(), name.end(), '_', '-');
        // For program "nimbo_stop_soak" and process 4242 this is "<temp>/nimbo-stop-soak-4242".
        into.work = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    }
}

} // namespace bench
