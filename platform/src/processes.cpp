/*
 * Finds the current user's processes by program name through /proc and sends them a signal. A
 * Windows-style image name first loses a case-insensitive ".exe" suffix. Each process's name is
 * the last part of its exe link, or its comm text when that link cannot be read. The search skips
 * non-numeric /proc entries, this process, other users' processes and zombies. The terminate call
 * signals each match and counts only the successful sends.
 */
#include "platform/processes.h"

#include "platform/system_facts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

namespace platform {

std::string programNameForImage(const std::string& imageName) {
    const std::string ext = ".exe";
    // The strict comparison keeps a bare ".exe" as it is; "Game.EXE" becomes "Game".
    if (imageName.size() > ext.size()) {
        std::string tail = imageName.substr(imageName.size() - ext.size());
        for (auto& c : tail)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ext)
            return imageName.substr(0, imageName.size() - ext.size());
    }
    return imageName;
}

std::string processImageName(pid_t pid) {
    std::string base = "/proc/" + std::to_string(pid);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(base + "/exe", ec);
    if (!ec) {
        std::string name = exe.filename().string();
        const std::string deleted = " (deleted)";
        // The kernel appends " (deleted)" to the link of a program whose file was removed or
        // replaced; stripping it keeps such a process matchable.
        if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
            name.erase(name.size() - deleted.size());
        return name;
    }
    // Kernel threads and some processes hide their program link; the short
    // command name (at most 15 characters) is the best left.
    std::string comm = readTextFile(base + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r'))
        comm.pop_back();
    return comm;
}

std::vector<pid_t> findProcessesByImageName(const std::string& imageName) {
    std::vector<pid_t> pids;
    const std::string wanted = programNameForImage(imageName);
    // processImageName returns empty for a process it cannot read, so an empty wanted name would
    // match those.
    if (wanted.empty())
        return pids;
    const uid_t me = getuid();
    const pid_t self = getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string n = entry.path().filename().string();
        if (n.empty() || !std::isdigit(static_cast<unsigned char>(n[0])))
            continue;
        pid_t pid = static_cast<pid_t>(std::stol(n));
        if (pid == self)
            continue;
        struct stat st {};
        // The /proc/<pid> directory belongs to the process's user, so only processes of this real
        // uid are kept.
        if (stat(entry.path().c_str(), &st) != 0 || st.st_uid != me)
            continue;
        // A zombie has no program link any more and cannot be ended again.
        std::string stat = readTextFile(entry.path().string() + "/stat");
        // The command name in parentheses may itself hold ')' or spaces, so the last ')' is used;
        // in "42 (a) b) Z 1" the state 'Z' sits two past it.
        auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
            continue;
        if (processImageName(pid) == wanted)
            pids.push_back(pid);
    }
    return pids;
}

int terminateProcessesByImageName(const std::string& imageName, int signal) {
    int count = 0;
    for (pid_t pid : findProcessesByImageName(imageName))
        if (kill(pid, signal) == 0)
            ++count;
    return count;
}

} // namespace platform
