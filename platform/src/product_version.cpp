/*
 * Reads a version string from the note section of an ELF file. productVersion loads the whole
 * file. productVersionFromImage checks the magic and byte order and picks 32- or 64-bit header
 * types. fromElf walks the section headers for a SHT_NOTE section whose name, looked up in the
 * section-name string table, equals kSectionName. versionFromNotes then scans that section's notes
 * for owner kOwner and type kNoteType and returns the descriptor up to its first NUL. Any failure
 * yields an empty string.
 */
#include "platform/product_version.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

constexpr const char* kSectionName = ".note.nimbo.version";
constexpr const char* kOwner = "Nimbo";
constexpr uint32_t kNoteType = 1;

// Every read goes through here, so a short or lying file cannot move us past its end.
template <typename T>
bool readAt(const std::string& bytes, uint64_t offset, T& out) {
    // Testing offset first keeps the subtraction from wrapping.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        return false;
    // memcpy, not a pointer cast, because the offset need not be aligned for T.
    std::memcpy(&out, bytes.data() + offset, sizeof(T));
    return true;
}

std::string versionFromNotes(const std::string& bytes, uint64_t offset, uint64_t size) {
    // After this check end = offset + size never exceeds bytes.size(), so every note read below
    // stays inside the bytes.
    if (offset > bytes.size() || size > bytes.size() - offset)
        return {};
    uint64_t pos = offset, end = offset + size;
    // Name and descriptor are each padded to 4 bytes: a namesz of 6 takes 8.
    auto align4 = [](uint64_t v) { return (v + 3) & ~uint64_t{3}; };
    while (end - pos >= 12) {
        uint32_t namesz = 0, descsz = 0, type = 0;
        // These reads cannot fail: the loop guarantees pos + 12 <= end <= bytes.size().
        readAt(bytes, pos, namesz);
        readAt(bytes, pos + 4, descsz);
        readAt(bytes, pos + 8, type);
        uint64_t name = pos + 12;
        uint64_t desc = name + align4(namesz);
        uint64_t next = desc + align4(descsz);
        // The padded note must lie inside the section, which also bounds the memcmp on its name
        // and the copy of its descriptor.
        if (next > end || desc > end)
            return {};
        // namesz counts the terminating NUL, so the memcmp also checks the NUL and rejects longer
        // owners that share the prefix.
        if (type == kNoteType && namesz == std::strlen(kOwner) + 1 &&
            std::memcmp(bytes.data() + name, kOwner, namesz) == 0) {
            std::string v(bytes.data() + desc, descsz);
            auto nul = v.find('\0');
            if (nul != std::string::npos)
                v.resize(nul);
            return v;
        }
        pos = next;
    }
    return {};
}

template <typename Ehdr, typename Shdr>
std::string fromElf(const std::string& bytes) {
    Ehdr eh;
    if (!readAt(bytes, 0, eh))
        return {};
    // Headers are copied as whole host structures, so their size must match; the string-table
    // index must name an existing section.
    if (eh.e_shentsize != sizeof(Shdr) || eh.e_shstrndx >= eh.e_shnum)
        return {};
    Shdr strtab;
    // uint64_t arithmetic keeps index times entry size from overflowing the header's narrower
    // types.
    if (!readAt(bytes, eh.e_shoff + uint64_t{eh.e_shstrndx} * sizeof(Shdr), strtab))
        return {};
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Shdr sh;
        if (!readAt(bytes, eh.e_shoff + uint64_t{i} * sizeof(Shdr), sh))
            return {};
        if (sh.sh_type != SHT_NOTE)
            continue;
        uint64_t nameOff = uint64_t{strtab.sh_offset} + sh.sh_name;
        size_t want = std::strlen(kSectionName) + 1;
        // The NUL is compared too, so a longer section name with the same prefix does not match.
        if (nameOff > bytes.size() || bytes.size() - nameOff < want)
            continue;
        if (std::memcmp(bytes.data() + nameOff, kSectionName, want) != 0)
            continue;
        // The first matching section decides, even when it holds no matching note.
        return versionFromNotes(bytes, sh.sh_offset, sh.sh_size);
    }
    return {};
}

} // namespace

std::string productVersionFromImage(const std::string& bytes) {
    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
        return {};
    // Fields are copied without byte swapping, so only little-endian files are read.
    if (bytes[EI_DATA] != ELFDATA2LSB)
        return {};
    if (bytes[EI_CLASS] == ELFCLASS64)
        return fromElf<Elf64_Ehdr, Elf64_Shdr>(bytes);
    if (bytes[EI_CLASS] == ELFCLASS32)
        return fromElf<Elf32_Ehdr, Elf32_Shdr>(bytes);
    return {};
}

std::string productVersion(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream s;
    s << in.rdbuf();
    return productVersionFromImage(s.str());
}

} // namespace platform
