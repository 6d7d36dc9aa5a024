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

// What stands at text[i]: a pair separator ("&", "?"), an assignment ("="), either of
// them percent-escaped (in a URL carried as a value), or nothing of the kind; its
// length in `size`.
enum class Mark { none, separator, assignment };

Mark markAt(std::string_view text, size_t i, size_t& size, bool& escaped) {
    size = 1;
    escaped = false;
    switch (text[i]) {
    case '&':
    case '?': return Mark::separator;
    case '=': return Mark::assignment;
    case '%': break;
    default: return Mark::none;
    }
    if (i + 2 >= text.size())
        return Mark::none;
    const std::string code = lowered(text.substr(i + 1, 2));
    size = 3;
    escaped = true;
    if (code == "26" || code == "3f")
        return Mark::separator;
    if (code == "3d")
        return Mark::assignment;
    return Mark::none;
}

// The end of a secret value from `start`: the next "&", and within an escaped URL
// also the next "%26".
size_t valueEnd(std::string_view text, size_t start, bool escaped) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos)
        end = text.size();
    if (escaped)
        for (size_t i = start; i + 2 < end; ++i)
            if (text[i] == '%' && text[i + 1] == '2' && text[i + 2] == '6')
                return i;
    return end;
}

} // namespace

bool Cloud_IsSecretName(std::string_view name) {
    const std::string n = lowered(name);
    // Ends: "AccessToken", "refresh_token", "AppKey", "old_pwd"; anywhere: "Password1",
    // "ClientCert", "CertData", "AppSecret".
    for (std::string_view end : {"token", "key", "pwd"})
        if (n.ends_with(end))
            return true;
    for (std::string_view part : {"password", "passwd", "cert", "secret"})
        if (n.find(part) != std::string::npos)
            return true;
    return false;
}

void Cloud_ForEachUrlSecret(std::string_view text, const std::function<void(size_t, size_t)>& found) {
    size_t nameStart = 0;
    for (size_t i = 0; i < text.size();) {
        size_t size = 1;
        bool escaped = false;
        const Mark mark = markAt(text, i, size, escaped);
        if (mark == Mark::none) {
            ++i;
            continue;
        }
        if (mark == Mark::assignment && Cloud_IsSecretName(text.substr(nameStart, i - nameStart))) {
            // The whole value up to the next pair goes, whatever it holds ("?", "=").
            const size_t start = i + size;
            const size_t end = valueEnd(text, start, escaped);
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
