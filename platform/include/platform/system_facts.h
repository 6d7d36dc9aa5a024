#pragma once
#include <cstdint>
#include <string>

namespace platform {

// The processor's marketing name ("model name" of /proc/cpuinfo), empty when unknown.
std::string processorName();
std::string parseProcessorName(const std::string& cpuinfo);

// A one-line description of the operating system: the distribution's pretty name
// and the kernel release, "Debian GNU/Linux 12 (bookworm) [Version 6.1.0-18-amd64]".
std::string osVersionText();
std::string formatOsVersionText(const std::string& osRelease, const std::string& kernelRelease);

// Processor facts in the shape a machine identity is built from:
//  level    - the processor family,
//  revision - (model << 8) | stepping,
//  activeMask - one bit per processor this process may run on (first 64),
//  count    - the number of those processors,
//  type     - 586 on x86 (what a 32-bit x86 program is told), 0 elsewhere.
struct ProcessorInfo {
    uint32_t level = 0;
    uint32_t revision = 0;
    uint64_t activeMask = 0;
    uint32_t count = 0;
    uint32_t type = 0;
};
ProcessorInfo processorInfo();
ProcessorInfo parseProcessorInfo(const std::string& cpuinfo, uint64_t activeMask);

// Text of a small file such as /proc/cpuinfo; empty when unreadable.
std::string readTextFile(const std::string& path);

} // namespace platform
