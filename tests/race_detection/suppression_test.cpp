// The suite's ThreadSanitizer settings (scripts/test's options and the suppression
// file) must leave our own races in Qt programs reported: every slot and every
// QThread::run has Qt frames under it, so a library named by any frame of a stack
// would hide them. They must also keep Qt's own hand-overs, which the sanitizer cannot
// see inside the uninstrumented library, from being reported as ours.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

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

ProbeRun runProbe(const std::string& mode) {
    const std::string command = std::string(QT_RACE_PROBE) + " " + mode + " 2>&1";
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

// Whether a stack of the report has the function on top (compilers differ in how much
// of its name they print).
bool hasTopFrame(const std::string& output, const std::string& function) {
    std::size_t at = 0;
    while ((at = output.find("#0 ", at)) != std::string::npos) {
        const std::size_t end = output.find('\n', at);
        const std::string frame = output.substr(at, end - at);
        if (frame.find(function) != std::string::npos && frame.find("qt_race_probe") != std::string::npos)
            return true;
        at = end;
    }
    return false;
}

struct RaceCase {
    const char* mode;
    bool reportDue;
    // The function whose access the report must show on top, so that it is the
    // deliberate race and no other.
    const char* racingFunction;
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.mode; }

class QtRaceDetection : public testing::TestWithParam<RaceCase> {};

TEST_P(QtRaceDetection, ReportsOurRacesAndNothingOfQtsOwn) {
    const RaceCase& c = GetParam();
    // Run through scripts/test, which sets them; a report then ends the program with 66.
    ASSERT_NE(suiteOptions().find(std::string("suppressions=") + TSAN_SUPPRESSIONS), std::string::npos)
        << "TSAN_OPTIONS does not name " << TSAN_SUPPRESSIONS << ": '" << suiteOptions() << "'";
    ASSERT_NE(suiteOptions().find("exitcode=66"), std::string::npos) << suiteOptions();
    const ProbeRun run = runProbe(c.mode);
    if (c.reportDue) {
        EXPECT_NE(run.output.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << run.output;
        EXPECT_TRUE(hasTopFrame(run.output, c.racingFunction)) << run.output;
        EXPECT_EQ(run.exitCode, 66) << run.output;
    } else {
        EXPECT_EQ(run.output.find("WARNING: ThreadSanitizer"), std::string::npos) << run.output;
        EXPECT_EQ(run.exitCode, 0) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Probe, QtRaceDetection,
    testing::Values(RaceCase{"slot-against-thread", true, "onTick"},
                    RaceCase{"run-against-main", true, "countInThread"},
                    RaceCase{"queued-hand-over", false, ""},
                    RaceCase{"queued-signal-arguments", false, ""},
                    RaceCase{"result-after-wait", false, ""}),
    [](const testing::TestParamInfo<RaceCase>& info) {
        std::string name = info.param.mode;
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

} // namespace
