// The suite's ThreadSanitizer settings (scripts/test's options and the suppression
// file) must leave our own races reported: in Qt programs, where every slot and every
// QThread::run has Qt frames under it, so a library named by any frame of a stack
// would hide them; through the C library's functions our code calls (memcpy, delete,
// the mutexes' order), which options that ignore uninstrumented callers would hide;
// and in a library of ours that is loaded and unloaded. They must also keep the
// libraries' own hand-overs, whose synchronisation the sanitizer cannot see inside
// them, from being reported as ours.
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
constexpr const char* kInversion = "WARNING: ThreadSanitizer: lock-order-inversion";
constexpr const char* kProbe = "qt_race_probe";
constexpr const char* kPlantLibrary = "librace_plant.so";
// What a delete-reuse plant says when the block went to the allocation it meant.
constexpr const char* kTakenOver = "planted: the freed block was taken over";

struct RaceCase {
    const char* name;
    const char* arguments;
    // The report due, or null when none is.
    const char* report;
    // A frame of the report in this file and module, and texts the report must hold
    // (the racing variable, the Qt function it ran under), so that it is the planted
    // race and no other.
    const char* file;
    const char* module;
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
    // Qt's locks count only through the preloaded forwarder (tsan_library_locks.c).
    const char* preload = std::getenv("LD_PRELOAD");
    ASSERT_NE(std::string(preload ? preload : "").find("libnimbo_tsan_library_locks.so"), std::string::npos)
        << "LD_PRELOAD: '" << (preload ? preload : "") << "'";
    const ProbeRun run = runProbe(c.arguments);
    if (c.report) {
        EXPECT_NE(run.output.find(c.report), std::string::npos) << run.output;
        EXPECT_TRUE(hasFrameIn(run.output, c.file, c.module)) << run.output;
        for (const std::string& text : c.shown)
            EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        EXPECT_EQ(run.exitCode, 66) << run.output;
    } else {
        EXPECT_EQ(run.output.find("WARNING: ThreadSanitizer"), std::string::npos) << run.output;
        EXPECT_EQ(run.exitCode, 0) << run.output;
    }
}

// Each planted kind in a slot of the probe and in a library of ours that the probe
// loads and unloads, as a host does the player library.
const RaceCase kCases[] = {
    {"slot_against_thread", "slot-against-thread", kDataRace, "qt_race_probe.cpp", kProbe, {"onTick"}},
    {"run_against_main", "run-against-main", kDataRace, "qt_race_probe.cpp", kProbe, {"countInThread"}},
    {"memcpy_in_slot", "slot memcpy", kDataRace, "planted_races.cpp", kProbe, {"g_buffer", "onTimeout"}},
    {"delete_in_slot", "slot delete", kDataRace, "planted_races.cpp", kProbe, {"plantDeleteRace", "onTimeout"}},
    {"lock_order_in_slot", "slot lock-order", kInversion, "planted_races.cpp", kProbe, {}},
    {"memcpy_in_library", "library memcpy", kDataRace, "planted_races.cpp", kPlantLibrary, {"g_buffer"}},
    {"delete_in_library", "library delete", kDataRace, "planted_races.cpp", kPlantLibrary, {"plantDeleteRace"}},
    {"lock_order_in_library", "library lock-order", kInversion, "planted_races.cpp", kPlantLibrary, {}},
    // A delete, the block taken over by the next allocation of its size, then the stale
    // read: the report's other access is that allocation.
    {"delete_reuse_array_in_slot",
     "slot delete-reuse-array",
     kDataRace,
     "planted_races.cpp",
     kProbe,
     {"plantDeleteReuseRace", "onTimeout", kTakenOver}},
    {"delete_reuse_malloc_in_slot",
     "slot delete-reuse-malloc",
     kDataRace,
     "planted_races.cpp",
     kProbe,
     {"plantDeleteReuseRace", "onTimeout", kTakenOver}},
    {"delete_reuse_object_in_slot",
     "slot delete-reuse-object",
     kDataRace,
     "planted_races.cpp",
     kProbe,
     {"plantDeleteReuseRace", "onTimeout", kTakenOver}},
    {"delete_reuse_array_in_library",
     "library delete-reuse-array",
     kDataRace,
     "planted_races.cpp",
     kPlantLibrary,
     {"plantDeleteReuseRace", kTakenOver}},
    {"delete_reuse_malloc_in_library",
     "library delete-reuse-malloc",
     kDataRace,
     "planted_races.cpp",
     kPlantLibrary,
     {"plantDeleteReuseRace", kTakenOver}},
    {"delete_reuse_object_in_library",
     "library delete-reuse-object",
     kDataRace,
     "planted_races.cpp",
     kPlantLibrary,
     {"plantDeleteReuseRace", kTakenOver}},
    {"functor_run_at_once",
     "functor-at-once",
     kDataRace,
     "qt_race_probe.cpp",
     kProbe,
     {"g_functorCount", "invokeMethodImpl"}},
    {"functor_run_on_other_thread",
     "functor-on-other-thread",
     kDataRace,
     "qt_race_probe.cpp",
     kProbe,
     {"g_functorCount", "QObject::event"}},
    {"queued_signal_argument_copy",
     "signal-argument-copy",
     kDataRace,
     "qt_race_probe.cpp",
     kProbe,
     {"g_sharedLabelLength", "QMetaType::create"}},
    // What a worker does after a queued signal or a posted event, and a write that skips
    // a QMutex, are not covered by their hand-overs.
    {"write_after_emit", "write-after-emit", kDataRace, "qt_race_probe.cpp", kProbe, {"g_afterEmit"}},
    {"write_after_post", "write-after-post", kDataRace, "qt_race_probe.cpp", kProbe, {"g_afterPost", "customEvent"}},
    {"qmutex_skipped", "qmutex-skipped", kDataRace, "qt_race_probe.cpp", kProbe, {"g_unguarded"}},
    // Hand-overs whose synchronisation lies inside the libraries.
    {"queued_hand_over", "queued-hand-over", nullptr, nullptr, nullptr, {}},
    {"queued_signal_arguments", "queued-signal-arguments", nullptr, nullptr, nullptr, {}},
    {"result_after_wait", "result-after-wait", nullptr, nullptr, nullptr, {}},
    {"wait_on_running_thread", "wait-on-running-thread", nullptr, nullptr, nullptr, {}},
    {"sender_state_hand_over", "sender-state-hand-over", nullptr, nullptr, nullptr, {}},
    {"posted_event_hand_over", "posted-event-hand-over", nullptr, nullptr, nullptr, {}},
    {"qmutex_counts", "qmutex-counts", nullptr, nullptr, nullptr, {}},
    // The same through Qt's own loop, whose wakeup the sanitizer never sees.
    {"queued_hand_over_qt_loop", "queued-hand-over qt-loop", nullptr, nullptr, nullptr, {}},
    {"queued_signal_arguments_qt_loop", "queued-signal-arguments qt-loop", nullptr, nullptr, nullptr, {}},
    {"sender_state_hand_over_qt_loop", "sender-state-hand-over qt-loop", nullptr, nullptr, nullptr, {}},
    {"posted_event_hand_over_qt_loop", "posted-event-hand-over qt-loop", nullptr, nullptr, nullptr, {}},
};

INSTANTIATE_TEST_SUITE_P(Probe, QtRaceDetection, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

} // namespace
