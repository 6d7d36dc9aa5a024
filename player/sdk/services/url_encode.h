#pragma once
#include <string>
#include <string_view>

namespace nimbo::sdk {

// Percent-encodes exactly the characters the streaming library's URL parser
// unescapes (space " # % & ( ) + , / : ; < = > ? @ \ |), as "%" and two lower-case
// hex digits. Every other byte, bytes above 127 included, is copied unchanged.
std::string UrlEncode(std::string_view text);

// Texts are UTF-8 throughout on this platform, so the conversion from the system's
// code page is the text itself, up to its first terminator.
inline std::string AnsiToUtf8(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

} // namespace nimbo::sdk
