#include "corvane/core/url_secrets.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// How many times a URL may have been carried as a value and escaped again on the way
// ("%3d", "%253d", "%25253d", ...); deeper nesting is not read as a delimiter.
constexpr int kMaxEscapeDepth = 8;

// What stands at text[i]: a pair separator ("&", "?"), an assignment ("="), either of
// them percent-escaped once or more (in a URL carried as a value, perhaps escaped again
// by each carrier), or nothing of the kind; its length in `size` and its escape depth
// in `depth` (0 for a bare delimiter).
enum class Mark { none, separator, assignment };

Mark markAt(std::string_view text, size_t i, size_t& size, int& depth) {
    size = 1;
    depth = 0;
    switch (text[i]) {
    case '&':
    case '?': return Mark::separator;
    case '=': return Mark::assignment;
    case '%': break;
    default: return Mark::none;
    }
    // "%" then "25" once per further level, then the delimiter's own two digits.
    size_t at = i + 1;
    int levels = 1;
    while (levels < kMaxEscapeDepth && at + 1 < text.size() && text[at] == '2' && text[at + 1] == '5') {
        at += 2;
        ++levels;
    }
    if (at + 1 >= text.size())
        return Mark::none;
    const std::string code = lowered(text.substr(at, 2));
    size = at + 2 - i;
    depth = levels;
    if (code == "26" || code == "3f")
        return Mark::separator;
    if (code == "3d")
        return Mark::assignment;
    size = 1;
    depth = 0;
    return Mark::none;
}

// The end of a secret value from `start`: the next "&", and within a URL escaped
// `depth` times also the next "&" escaped as deep or shallower ("%26", "%2526", ...),
// since the pair the value belongs to ends there.
size_t valueEnd(std::string_view text, size_t start, int depth) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos)
        end = text.size();
    for (size_t i = start; depth > 0 && i < end; ++i) {
        size_t size = 1;
        int at = 0;
        if (text[i] == '%' && markAt(text, i, size, at) == Mark::separator && at <= depth &&
            lowered(text.substr(i + size - 2, 2)) == "26")
            return i;
    }
    return end;
}

} // namespace

bool Cloud_IsSecretName(std::string_view name) {
    const std::string n = lowered(name);
    // Ends: "AppKey", "old_pwd", "Pin", "UserPin"; anywhere: "AccessToken",
    // "token_value", "Password1", "ClientCert", "AppSecret", "UserCredentials".
    for (std::string_view end : {"key", "pwd", "pin"})
        if (n.ends_with(end))
            return true;
    for (std::string_view part : {"token", "password", "passwd", "cert", "secret", "credential"})
        if (n.find(part) != std::string::npos)
            return true;
    return false;
}

void Cloud_ForEachUrlSecret(std::string_view text, const std::function<void(size_t, size_t)>& found) {
    size_t nameStart = 0;
    for (size_t i = 0; i < text.size();) {
        size_t size = 1;
        int depth = 0;
        const Mark mark = markAt(text, i, size, depth);
        if (mark == Mark::none) {
            ++i;
            continue;
        }
        if (mark == Mark::assignment && Cloud_IsSecretName(text.substr(nameStart, i - nameStart))) {
            // The whole value up to the next pair goes, whatever it holds ("?", "=").
            const size_t start = i + size;
            const size_t end = valueEnd(text, start, depth);
            found(start, end - start);
            i = nameStart = end;
            continue;
        }
        i += size;
        nameStart = i;
    }
}

std::string Cloud_MaskedUrl(std::string_view text) {
    std::string out;
    size_t copied = 0;
    Cloud_ForEachUrlSecret(text, [&](size_t at, size_t n) {
        out.append(text.substr(copied, at - copied)).append("***");
        copied = at + n;
    });
    out.append(text.substr(copied));
    return out;
}
