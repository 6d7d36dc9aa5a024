#pragma once
// Small text helpers of the service client.
#include <cstdarg>
#include <string>

namespace nimbo::sdk {

// At most `maxBytes` bytes of a UTF-8 text, never ending inside a character.
std::string CutUtf8(const std::string& text, size_t maxBytes);

// printf-style formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace nimbo::sdk
