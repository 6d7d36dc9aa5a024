/*
 * Recognises a program file as an ELF image or a "#!" script and says why the kernel would refuse
 * to start it here. readProgramImage dispatches on the magic. readElf keeps the class, byte order,
 * type, machine, program-header shape, PT_LOAD presence and the first PT_INTERP path. readScript
 * keeps the interpreter and its single argument. readProgramImageFile reads the first 64 KiB and
 * reads the whole file only when that fails. whyProgramCannotRunHere checks a script's
 * interpreter, or compares an ELF image with this process's own image, cached by ownImage. It
 * returns empty when it finds nothing to object to.
 */
#include "platform/program_image.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// The kernel reads at most this much of a "#!" line (BINPRM_BUF_SIZE).
constexpr size_t kScriptLineMax = 256;

// No bounds check here; readElf calls it only after confirming the buffer covers the whole ELF
// header. Little-endian bytes 3E 00 give 0x003E.
uint16_t read16(const std::string& b, size_t at, bool little) {
    const auto x = static_cast<unsigned char>(b[at]), y = static_cast<unsigned char>(b[at + 1]);
    return little ? uint16_t(x | y << 8) : uint16_t(y | x << 8);
}

// Bytes are shifted in from the most significant end; for little-endian that end is the last byte,
// so 01 00 00 00 gives 1.
uint64_t readN(const std::string& b, size_t at, size_t n, bool little) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t byte = static_cast<unsigned char>(b[at + (little ? n - 1 - i : i)]);
        v = v << 8 | byte;
    }
    return v;
}

std::optional<ProgramImage> readElf(const std::string& b) {
    if (b.size() < EI_NIDENT)
        return std::nullopt;
    ProgramImage image;
    image.kind = ProgramImage::Kind::Elf;
    image.elfClass = static_cast<unsigned char>(b[EI_CLASS]);
    image.elfData = static_cast<unsigned char>(b[EI_DATA]);
    const bool wide = image.elfClass == ELFCLASS64;
    const bool little = image.elfData == ELFDATA2LSB;
    // Only the two known classes and two known byte orders are accepted.
    if ((!wide && image.elfClass != ELFCLASS32) || (!little && image.elfData != ELFDATA2MSB))
        return std::nullopt;
    const size_t headerSize = wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (b.size() < headerSize)
        return std::nullopt;
    // e_type and e_machine sit at offsets 16 and 18 in both classes.
    image.type = read16(b, 16, little);
    image.machine = read16(b, 18, little);
    // e_phoff, e_phentsize and e_phnum, where the class puts them.
    const uint64_t phoff = readN(b, wide ? 32 : 28, wide ? 8 : 4, little);
    const uint16_t phentsize = read16(b, wide ? 54 : 42, little);
    const uint16_t phnum = read16(b, wide ? 56 : 44, little);
    const size_t entrySize = wide ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
    // The count and entry size are kept even when the table is not walked, so
    // whyProgramCannotRunHere can report them.
    image.programHeaderCount = phnum;
    image.programHeaderEntrySize = phentsize;
    // A table of odd entries is not walked: the kernel refuses it before it looks in.
    if (phnum == 0 || phentsize != entrySize)
        return image;
    // A table that runs past the bytes read gives nullopt, which makes readProgramImageFile retry
    // with the whole file when the head was full.
    if (phoff > b.size() || uint64_t(phnum) * phentsize > b.size() - phoff)
        return std::nullopt;
    for (uint16_t i = 0; i < phnum; ++i) {
        const size_t at = size_t(phoff) + size_t(i) * phentsize;
        const uint64_t segmentType = readN(b, at, 4, little);
        if (segmentType == PT_LOAD)
            image.hasLoadSegment = true;
        // Only the first PT_INTERP is taken, but the loop goes on so that a later PT_LOAD is still
        // seen.
        if (segmentType != PT_INTERP || !image.interpreter.empty())
            continue;
        // p_offset follows p_type and p_flags in Elf64_Phdr (offset 8) but only p_type in
        // Elf32_Phdr (offset 4); p_filesz lies at 32 and 16.
        const uint64_t offset = readN(b, at + (wide ? 8 : 4), wide ? 8 : 4, little);
        const uint64_t size = readN(b, at + (wide ? 32 : 16), wide ? 8 : 4, little);
        // The interpreter bytes must lie inside the buffer, and an empty segment is refused.
        if (offset > b.size() || size > b.size() - offset || size == 0)
            return std::nullopt;
        std::string path = b.substr(size_t(offset), size_t(size));
        const size_t nul = path.find('\0');
        if (nul == std::string::npos || nul == 0)
            return std::nullopt; // the kernel refuses an interpreter path without its end
        path.resize(nul);
        image.interpreter = path;
    }
    return image;
}

std::optional<ProgramImage> readScript(const std::string& b) {
    // readProgramImage has already checked the leading "#!", so b holds at least 2 bytes and
    // substr(2) below is valid.
    const std::string head = b.substr(0, kScriptLineMax);
    const size_t end = head.find('\n');
    // Only a line that fills all 256 bytes without a newline is refused; a shorter file without a
    // newline is taken as one whole line.
    if (end == std::string::npos && head.size() == kScriptLineMax)
        return std::nullopt; // a line the kernel would cut: it refuses the file
    // The "#!" is dropped; for "#!/bin/sh\n", end is 9 and the line is "/bin/sh".
    std::string line = head.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t from = 0;
    while (from < line.size() && blank(line[from]))
        ++from;
    size_t to = from;
    // The interpreter ends at the first blank or NUL.
    while (to < line.size() && !blank(line[to]) && line[to] != '\0')
        ++to;
    if (to == from)
        return std::nullopt;
    ProgramImage image;
    image.kind = ProgramImage::Kind::Script;
    image.interpreter = line.substr(from, to - from);
    size_t argFrom = to;
    while (argFrom < line.size() && blank(line[argFrom]))
        ++argFrom;
    // The rest of the line, up to a NUL, is one argument with inner blanks kept. "#!/usr/bin/env
    // python3 \r\n" gives interpreter "/usr/bin/env" and argument "python3".
    size_t argTo = line.find('\0', argFrom);
    if (argTo == std::string::npos)
        argTo = line.size();
    while (argTo > argFrom && (blank(line[argTo - 1]) || line[argTo - 1] == '\r'))
        --argTo;
    image.interpreterArgument = line.substr(argFrom, argTo - argFrom);
    return image;
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    // Needs a regular file that access() finds executable for the real user.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool onPath(const std::string& name) {
    // A name containing a slash is checked as a path and not searched for on PATH.
    if (name.find('/') != std::string::npos)
        return isExecutableFile(name);
    const char* path = std::getenv("PATH");
    // This list is used only when PATH is unset.
    std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (isExecutableFile((folder.empty() ? std::string(".") : folder) + "/" + name))
            return true;
    return false;
}

} // namespace

// A program's headers and interpreter path lie in its first pages; the whole file is
// read only for an image whose program headers lie further on.
std::optional<ProgramImage> readProgramImageFile(const std::string& path) {
    constexpr std::streamsize kHead = 64 * 1024;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes(size_t(kHead), '\0');
    in.read(bytes.data(), kHead);
    bytes.resize(size_t(in.gcount()));
    auto image = readProgramImage(bytes);
    // The retry happens only when the head filled all 64 KiB; a shorter read already holds the
    // whole file.
    if (!image && in.gcount() == kHead) {
        std::ostringstream rest;
        rest << in.rdbuf();
        image = readProgramImage(bytes + rest.str());
    }
    return image;
}

namespace {

// This process's own image: it says what the machine the launcher runs on takes.
const std::optional<ProgramImage>& ownImage() {
    // A function-local static, initialised once on first use; a failed read stays cached as
    // nullopt.
    static const auto own = readProgramImageFile("/proc/self/exe");
    return own;
}

} // namespace

std::string ownProgramInterpreter() {
    const auto& own = ownImage();
    // Empty for a script, for an unreadable own image and for a static program without PT_INTERP.
    return own && own->kind == ProgramImage::Kind::Elf ? own->interpreter : std::string();
}

std::optional<ProgramImage> readProgramImage(const std::string& bytes) {
    if (bytes.size() >= SELFMAG && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0)
        return readElf(bytes);
    if (bytes.size() >= 2 && bytes[0] == '#' && bytes[1] == '!')
        return readScript(bytes);
    return std::nullopt;
}

std::string whyProgramCannotRunHere(const std::string& path) {
    const auto image = readProgramImageFile(path);
    if (!image)
        return "neither a readable ELF program nor a script";
    if (image->kind == ProgramImage::Kind::Script) {
        if (!isExecutableFile(image->interpreter))
            return "its interpreter " + image->interpreter + " is missing";
        const size_t slash = image->interpreter.rfind('/');
        // For an env interpreter the argument is looked up on PATH. An argument starting with '-'
        // is an option and is not checked. rfind giving npos makes substr(0) the whole name.
        if (image->interpreter.substr(slash + 1) == "env" && !image->interpreterArgument.empty() &&
            image->interpreterArgument[0] != '-' && !onPath(image->interpreterArgument))
            return "its interpreter " + image->interpreterArgument + " is not on the PATH";
        return {};
    }
    // The launcher runs on the machine the client must run on: its own image says
    // what that machine takes.
    const auto& own = ownImage();
    if (!own || own->kind != ProgramImage::Kind::Elf)
        return "this program's own image cannot be read";
    // Class, byte order and machine must all equal this process's own.
    if (image->elfClass != own->elfClass || image->elfData != own->elfData || image->machine != own->machine)
        return "built for another machine (ELF class " + std::to_string(image->elfClass) + ", machine " +
               std::to_string(image->machine) + "; this one takes class " + std::to_string(own->elfClass) +
               ", machine " + std::to_string(own->machine) + ")";
    // Only executable and shared-object types can be started.
    if (image->type != ET_EXEC && image->type != ET_DYN)
        return "an ELF file that is no program (type " + std::to_string(image->type) + ")";
    // What the kernel's ELF loader refuses before it maps anything.
    const size_t entrySize = image->elfClass == ELFCLASS64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
    if (image->programHeaderCount == 0)
        return "an ELF file without program headers";
    if (image->programHeaderEntrySize != entrySize)
        return "program header entries of " + std::to_string(image->programHeaderEntrySize) + " bytes, not " +
               std::to_string(entrySize);
    // With 56-byte 64-bit entries this allows at most 1170 headers.
    if (size_t(image->programHeaderCount) * entrySize > 65536)
        return "a program header table larger than 64 KiB";
    if (!image->hasLoadSegment)
        return "no loadable segment";
    // A named program interpreter must exist here as an executable file.
    if (!image->interpreter.empty() && !isExecutableFile(image->interpreter))
        return "its program interpreter " + image->interpreter + " is missing";
    return {};
}

} // namespace platform
