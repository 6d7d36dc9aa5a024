#pragma once
#include <filesystem>
#include <string>

namespace testsupport {

// The whole content of a file, bytes as they are; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

} // namespace testsupport
