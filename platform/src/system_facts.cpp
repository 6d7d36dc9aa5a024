/*
 * Collects host facts from /proc/cpuinfo, the os-release file, uname and the scheduler affinity.
 * Each file is read whole by readTextFile, which returns empty on failure. The parse and format
 * functions take that text or the kernel release as arguments, so they work on any given input.
 * processorName, osVersionText and processorInfo only gather those inputs and pass them on.
 */
#include "platform/system_facts.h"

#include <sched.h>
#include <sys/utsname.h>

#include <bit>
#include <fstream>
#include <sstream>

namespace platform {

// A missing file and an empty file both give an empty string.
std::string readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

std::string trim(const std::string& s) {
    // Trims only spaces, tabs, CR and LF; an all-blank string becomes empty.
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Value of the first "key : value" line of a cpuinfo text, empty when absent.
std::string cpuinfoField(const std::string& cpuinfo, const std::string& key) {
    std::istringstream in(cpuinfo);
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // cpuinfo repeats its fields for each processor; the first match wins, so the first
        // processor's value is used.
        if (trim(line.substr(0, colon)) == key)
            return trim(line.substr(colon + 1));
    }
    return {};
}

uint32_t toUint(const std::string& s) {
    try {
        // Text that is not a number gives 0; stoul takes leading digits, so "6x" gives 6.
        return static_cast<uint32_t>(std::stoul(s));
    } catch (...) {
        return 0;
    }
}

std::string unquote(std::string v) {
    // Quotes are removed only when both ends carry the same quote character.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

} // namespace

std::string parseProcessorName(const std::string& cpuinfo) { return cpuinfoField(cpuinfo, "model name"); }

std::string processorName() { return parseProcessorName(readTextFile("/proc/cpuinfo")); }

std::string formatOsVersionText(const std::string& osRelease, const std::string& kernelRelease) {
    std::string name;
    std::istringstream in(osRelease);
    std::string line;
    while (std::getline(in, line)) {
        // The loop does not stop at a match, so a later PRETTY_NAME line replaces an earlier one.
        if (line.rfind("PRETTY_NAME=", 0) == 0)
            name = unquote(trim(line.substr(12)));
    }
    if (name.empty())
        name = "Linux";
    if (kernelRelease.empty())
        return name;
    // With no PRETTY_NAME and kernel release "r", the result is "Linux [Version r]".
    return name + " [Version " + kernelRelease + "]";
}

std::string osVersionText() {
    utsname u{};
    std::string release = uname(&u) == 0 ? u.release : "";
    std::string osRelease = readTextFile("/etc/os-release");
    // The second path is used only when the first is missing or empty.
    if (osRelease.empty())
        osRelease = readTextFile("/usr/lib/os-release");
    return formatOsVersionText(osRelease, release);
}

ProcessorInfo parseProcessorInfo(const std::string& cpuinfo, uint64_t activeMask) {
    ProcessorInfo info;
    info.level = toUint(cpuinfoField(cpuinfo, "cpu family"));
    // The model sits above the low byte and the stepping in it: model 158 and stepping 10 give
    // 0x9E0A.
    info.revision = (toUint(cpuinfoField(cpuinfo, "model")) << 8) | (toUint(cpuinfoField(cpuinfo, "stepping")) & 0xff);
    info.activeMask = activeMask;
    info.count = static_cast<uint32_t>(std::popcount(activeMask));
    bool x86 = !cpuinfoField(cpuinfo, "vendor_id").empty();
    // Any vendor_id line gives type 586; its absence gives 0.
    info.type = x86 ? 586 : 0;
    return info;
}

ProcessorInfo processorInfo() {
    uint64_t mask = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        // Only CPUs 0 to 63 fit the 64-bit mask. A failed affinity call leaves the mask at 0, so
        // count is 0.
        for (int i = 0; i < 64; ++i)
            if (CPU_ISSET(i, &set))
                mask |= uint64_t{1} << i;
    }
    return parseProcessorInfo(readTextFile("/proc/cpuinfo"), mask);
}

} // namespace platform
