#pragma once
#include <string>

namespace platform {

// The product version stamped into a program or library at build time (an ELF note
// of type 1, owner "Nimbo", in the section ".note.nimbo.version"). Empty when the
// file is missing, is not an ELF file, or carries no stamp.
std::string productVersion(const std::string& path);

// The same read from bytes already in memory.
std::string productVersionFromImage(const std::string& bytes);

} // namespace platform
