/*
 * Checks the process helpers on real children. Copies of /bin/sleep, started under names unique to
 * this test process, are looked up and killed by image name, while a copy whose name only begins
 * the same way is left running. The image name is the program's file name, and lookups accept it
 * with a trailing .exe.
 */
#include "platform/processes.h"

#include "support/temp_dir.h"
#include "support/time_bounds.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

// Starts a copy of the sleep program under the given file name.
pid_t startAs(const std::filesystem::path& program) {
    pid_t pid = fork();
    if (pid == 0) {
        // argv[0] is the copy's file name, and 30 is sleep's argument, long enough to outlast the
        // test. _exit(127) ends a child whose exec failed without running the parent's exit
        // handlers.
        execl(program.c_str(), program.filename().c_str(), "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Polls until the child's image name shows the new program, since right after fork it still
// carries this test's own image.
bool waitForImage(pid_t pid, const std::string& image) {
    return testsupport::waitUntil([&] { return platform::processImageName(pid) == image; });
}

} // namespace

TEST(Processes, ImageNameDropsExe) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"Quillon5g.exe", "Quillon5g"},
                 {"Tollis.EXE", "Tollis"},
                 {"Brevik", "Brevik"},
                 {".exe", ".exe"},
                 {"Install.exe.txt", "Install.exe.txt"}};
    // A bare .exe is left whole, so stripping never yields an empty name, and only a final suffix,
    // in either letter case, is dropped.
    for (const auto& c : cases)
        EXPECT_EQ(platform::programNameForImage(c.in), c.out);
}

TEST(Processes, FindsAndEndsOnlyProcessesOfThatImage) {
    // Names of this test's own, so that programs other tests run at the same time
    // (the launcher's stand-ins, say) are neither found nor ended here.
    testsupport::TempDir dir;
    // The process id makes the names unique, so programs started by other tests running at the
    // same time can't match.
    const std::string name = "ImageProbe" + std::to_string(getpid());
    auto target = dir.path() / name;
    auto bystander = dir.path() / (name + "Helper");
    std::filesystem::copy_file("/bin/sleep", target);
    std::filesystem::copy_file("/bin/sleep", bystander);

    pid_t a = startAs(target), b = startAs(target), other = startAs(bystander);
    ASSERT_TRUE(waitForImage(a, name));
    ASSERT_TRUE(waitForImage(b, name));
    ASSERT_TRUE(waitForImage(other, name + "Helper"));

    auto found = platform::findProcessesByImageName(name + ".exe");
    std::sort(found.begin(), found.end());
    std::vector<pid_t> want{a, b};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want);

    EXPECT_EQ(platform::terminateProcessesByImageName(name + ".exe"), 2);
    for (pid_t p : {a, b}) {
        int status = 0;
        ASSERT_EQ(waitpid(p, &status, 0), p);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
    }
    // The other program is untouched, and ended ones are not found again.
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0);
    EXPECT_TRUE(platform::findProcessesByImageName(name + ".exe").empty());
    EXPECT_EQ(platform::terminateProcessesByImageName(name + ".exe"), 0);

    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

TEST(Processes, NeverNamesItself) {
    std::string self = platform::processImageName(getpid());
    ASSERT_FALSE(self.empty());
    auto found = platform::findProcessesByImageName(self);
    EXPECT_EQ(std::count(found.begin(), found.end(), getpid()), 0);
}
