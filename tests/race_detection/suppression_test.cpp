// The suite's ThreadSanitizer settings (scripts/test's options and the suppression
// file) must leave our own races in Qt programs reported: every slot and every
// QThread::run has Qt frames under it, so a library named by any frame of a stack
// would hide them, and so would an entry naming Qt's functions that run a queued
// functor or copy a queued signal's argument. They must also keep Qt's own
// hand-overs, which the sanitizer cannot see inside the uninstrumented library, from
// being reported as ours.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The options the suite runs every program with.
std::string suiteOptions() {
    const char* options = std::getenv("TSAN_OPTIONS");
    return options ? options : "";
}

struct ProbeRun {
    int exitCode = -1;
    std::string output;
};

ProbeRun runProbe(const std::string& arguments) {
    const std::string command = std::string(QT_RACE_PROBE) + " " + arguments + " 2>&1";
    ProbeRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char chunk[4096];
    while (std::fgets(chunk, sizeof chunk, pipe))
        run.output += chunk;
    const int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

// Whether one frame of the report lies in this source file and this module.
bool hasFrameIn(const std::string& output, const std::string& file, const std::string& module) {
    std::size_t at = 0;
    while ((at = output.find('#', at)) != std::string::npos) {
        const std::size_t end = output.find('\n', at);
        const std::string frame = output.substr(at, end - at);
        if (frame.find(file) != std::string::npos && frame.find("(" + module + "+") != std::string::npos)
            return true;
        if (end == std::string::npos)
            break;
        at = end;
    }
    return false;
}

constexpr const char* kDataRace = "WARNING: ThreadSanitizer: data race";

struct RaceCase {
    const char* name;
    const char* arguments;
    // The report due, or null when none is.
    const char* report;
    // Texts the report must hold besides a frame of the probe's own source (the
    // racing function or variable, the Qt function it ran under), so that it is the
    // planted race and no other.
    std::vector<std::string> shown;
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class QtRaceDetection : public testing::TestWithParam<RaceCase> {};

TEST_P(QtRaceDetection, ReportsOurRacesAndNothingOfTheLibrariesOwn) {
    const RaceCase& c = GetParam();
    // Run through scripts/test, which sets them; a report then ends the program with 66.
    ASSERT_NE(suiteOptions().find(std::string("suppressions=") + TSAN_SUPPRESSIONS), std::string::npos)
        << "TSAN_OPTIONS does not name " << TSAN_SUPPRESSIONS << ": '" << suiteOptions() << "'";
    ASSERT_NE(suiteOptions().find("exitcode=66"), std::string::npos) << suiteOptions();
    const ProbeRun run = runProbe(c.arguments);
    if (c.report) {
        EXPECT_NE(run.output.find(c.report), std::string::npos) << run.output;
        EXPECT_TRUE(hasFrameIn(run.output, "qt_race_probe.cpp", "qt_race_probe")) << run.output;
        for (const std::string& text : c.shown)
            EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        EXPECT_EQ(run.exitCode, 66) << run.output;
    } else {
        EXPECT_EQ(run.output.find("WARNING: ThreadSanitizer"), std::string::npos) << run.output;
        EXPECT_EQ(run.exitCode, 0) << run.output;
    }
}

const RaceCase kCases[] = {
    {"slot_against_thread", "slot-against-thread", kDataRace, {"onTick"}},
    {"run_against_main", "run-against-main", kDataRace, {"countInThread"}},
    {"functor_run_at_once", "functor-at-once", kDataRace, {"g_functorCount", "invokeMethodImpl"}},
    {"functor_run_on_other_thread", "functor-on-other-thread", kDataRace, {"g_functorCount", "QObject::event"}},
    {"queued_signal_argument_copy", "signal-argument-copy", kDataRace, {"g_sharedLabelLength", "QMetaType::create"}},
    // Hand-overs whose synchronisation lies inside the libraries.
    {"queued_hand_over", "queued-hand-over", nullptr, {}},
    {"queued_signal_arguments", "queued-signal-arguments", nullptr, {}},
    {"result_after_wait", "result-after-wait", nullptr, {}},
};

INSTANTIATE_TEST_SUITE_P(Probe, QtRaceDetection, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

} // namespace
