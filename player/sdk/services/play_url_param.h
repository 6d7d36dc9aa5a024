#pragma once
// One start parameter as the host hands it over: the definition of the library's
// public header, so arrays from the host can be read in place.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "NimboPlayerSDK.h"

static_assert(sizeof(PlayURLParam) == 4224, "PlayURLParam is shared with the host");

namespace nimbo::sdk {

// The host's texts need not be terminated inside their fields: read at most the field.
template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// Bounded copy that always leaves the field terminated.
template <size_t N>
void setFieldText(char (&field)[N], std::string_view text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

inline PlayURLParam makePlayUrlParam(std::string_view key, std::string_view value) {
    PlayURLParam p;
    setFieldText(p.key, key);
    setFieldText(p.value, value);
    return p;
}

} // namespace nimbo::sdk
