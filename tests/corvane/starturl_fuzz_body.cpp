/*
 * Runs one fuzz input through the start URL reader and checks the result against an independent
 * reading of the same text. The low bit of the first byte sets encryptFlag, and the remaining
 * bytes plus a zero form the URL. A refused text passes only when the reader returns 1 with
 * CLOUD_ERR_PARSE_URL, or with CLOUD_ERR_NO_USER_TOKEN in encrypted mode. For an accepted text,
 * the reader's UserID, terminated fields, version suffix, removed keys and server address must
 * agree with what the text itself says.
 */
#include "starturl_fuzz_body.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/access/start_url_parse.h"
#include "fuzz_instance.h"

namespace {

// The value of the first pair named key (with its "="), read here on its own.
bool pairValue(std::string_view query, std::string_view key, std::string_view* value) {
    // Keys carry their "=", so comparing the start of each pair matches whole names only. at may
    // equal the size so that an empty last pair is still examined, and the loop ends once at
    // passes the size.
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string_view::npos)
            end = query.size();
        std::string_view pair = query.substr(at, end - at);
        if (pair.substr(0, key.size()) == key) {
            *value = pair.substr(key.size());
            return true;
        }
        at = end + 1;
    }
    return false;
}

size_t pairCount(std::string_view query, std::string_view key) {
    size_t n = 0;
    std::string_view rest = query, value;
    while (pairValue(rest, key, &value)) {
        ++n;
        // value is a view into rest, so its offset plus its length is where the matched pair ends.
        // Skipping that and the "&" after it moves on to the next pair, so no pair is counted
        // twice.
        rest = rest.substr(static_cast<size_t>(value.data() - rest.data()) + value.size());
        if (rest.empty())
            break;
        rest.remove_prefix(1); // the "&"
    }
    return n;
}

// True when a zero lies within the field's size, so reading it as a C string stays inside the
// field.
bool terminated(const char* field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

// An accepted server address reads back the same after printing it again.
bool addressRoundTrips(const VespAddress& address) {
    uint8_t a[4], p[2];
    std::memcpy(a, &address.address, 4);
    std::memcpy(p, &address.port, 2);
    char text[32];
    // The port is read high byte first, as the reader stores it. For example, bytes 0x11 and 0xD7
    // print as 4567.
    int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a[0], a[1], a[2], a[3], unsigned(p[0] << 8 | p[1]));
    VespAddress again{};
    return n > 0 && Center_ParseServerAddress(text, size_t(n), &again) == 0 &&
           std::memcmp(&again, &address, sizeof address) == 0;
}

} // namespace

bool corvaneFuzzStartUrl(const uint8_t* data, size_t size) {
    // Empty inputs and inputs over the limit plus 64 bytes are skipped and count as passing. The
    // 64 extra bytes let texts slightly past the limit reach the reader.
    if (size < 1 || size > CLOUD_START_URL_LIMIT + 64)
        return true;
    CloudInstance* instance = corvanetest::fuzzDumpingInstance();
    instance->encryptFlag = data[0] & 1;
    // A text of exactly the input's bytes and its zero, as the host's string arrives.
    std::vector<char> url(data + 1, data + size);
    url.push_back('\0');
    auto info = std::make_unique<CenterInfo>();
    std::memset(info.get(), 0, sizeof *info);
    uint32_t code = 0;
    const int failed = ParseCloudInfo(instance, url.data(), info.get(), &code);
    if (failed)
        return failed == 1 &&
               (code == CLOUD_ERR_PARSE_URL || (code == CLOUD_ERR_NO_USER_TOKEN && instance->encryptFlag));

    // strnlen ends the view at the first zero, whether it came from the input bytes or is the
    // appended one, and never reads past CLOUD_START_URL_LIMIT.
    const std::string_view text(url.data(), strnlen(url.data(), CLOUD_START_URL_LIMIT));
    const size_t mark = text.find('?');
    const std::string_view query = mark == std::string_view::npos ? std::string_view() : text.substr(mark + 1);
    std::string_view userId;
    if (!pairValue(query, "UserID=", &userId) || !terminated(info->userId, sizeof info->userId) ||
        userId != info->userId)
        return false;
    if (!terminated(info->query, sizeof info->query) || !terminated(instance->exitBackUrl, CLOUD_BACK_URL_SIZE) ||
        !terminated(instance->menuBackUrl, CLOUD_BACK_URL_SIZE))
        return false;
    const std::string_view sent(info->query);
    const std::string_view version = "&CorvaneVersion=1.4.4.9300";
    if (sent.size() < version.size() || sent.substr(sent.size() - version.size()) != version)
        return false;
    // What the access server is told never carries the password, the service group or
    // the client type of a text that named each once.
    const std::string_view sentPairs = sent.substr(0, sent.size() - version.size());
    // Checked only when the text names a key exactly once, so a text with repeats of a key is not
    // judged here.
    for (std::string_view removed : {"Password=", "ServiceGroupID=", "ClientType="})
        if (pairCount(query, removed) == 1 && pairCount(sentPairs, removed) != 0)
            return false;
    if (info->hasPassword && !terminated(info->password, sizeof info->password))
        return false;
    // Last check: the server address must print and parse back to the same bytes.
    return addressRoundTrips(info->server);
}
