#pragma once
#include <string>
#include <string_view>

namespace nimbo::sdk {

// Percent-encodes exactly the characters the streaming library's URL parser
// unescapes (space " # % & ( ) + , / : ; < = > ? @ \ |), as "%" and two lower-case
// hex digits. Every other byte, bytes above 127 included, is copied unchanged.
std::string UrlEncode(std::string_view text);

} // namespace nimbo::sdk
