#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// What the kernel looks at when it starts a program file: an ELF image's class,
// byte order, machine and program interpreter, or a script's "#!" line.
struct ProgramImage {
    enum class Kind { Elf, Script };
    Kind kind = Kind::Elf;
    unsigned char elfClass = 0; // ELFCLASS32 or ELFCLASS64
    unsigned char elfData = 0;  // ELFDATA2LSB or ELFDATA2MSB
    uint16_t machine = 0;       // e_machine, EM_X86_64 and the like
    uint16_t type = 0;          // e_type: ET_EXEC, ET_DYN, ...
    // The ELF image's program interpreter (its PT_INTERP, empty for a static one), or
    // the script's interpreter and the one argument the kernel passes it (may be empty).
    std::string interpreter;
    std::string interpreterArgument;
    // The program header table as the ELF header gives it (e_phnum, e_phentsize), and
    // whether a walk of it found a loadable segment. The table is walked only when
    // its entries have the class's size.
    uint16_t programHeaderCount = 0;
    uint16_t programHeaderEntrySize = 0;
    bool hasLoadSegment = false;
};

// Reads the file's first bytes (the whole file when it is an ELF image with program
// headers further on); nothing when it is neither an ELF image nor a "#!" script, or
// its header does not hold together.
std::optional<ProgramImage> readProgramImage(const std::string& bytes);

// The same read of the file at path: its first pages, or the whole file when its
// program headers lie further on.
std::optional<ProgramImage> readProgramImageFile(const std::string& path);

// The dynamic loader this process was started by (its own program interpreter),
// empty when it has none: the system's loader for programs of this machine.
std::string ownProgramInterpreter();

// Why the program at path could not be started here, or empty when it could: an ELF
// image must match this process's own class, byte order and machine, be a program
// (not a relocatable object or core file) with a program header table the kernel
// takes (entries of the class's size, at least one, a loadable segment among them),
// and its interpreter must exist; a
// script's interpreter must exist ("/usr/bin/env NAME": NAME on the PATH).
std::string whyProgramCannotRunHere(const std::string& path);

} // namespace platform
