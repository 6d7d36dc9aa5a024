#include "corvane/access/start_url_parse.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "corvane/core/cloud_log.h"
#include "corvane/core/url_secrets.h"
#include "corvane/core/url_text.h"

namespace {

constexpr std::string_view kScheme = "NimboCloud://";
constexpr size_t kServerAddressMax = 29;

// Where the pair named key (given with its "=") begins: at the start of the query or
// right after an "&", so that "OldPassword=" or "XUserToken=" is never taken for it.
size_t findKey(std::string_view query, std::string_view key) {
    // Example: in "OldPassword=x&Password=y" the key "Password=" is found first at 3, after a 'd',
    // so that match is skipped; the next match, at 14, follows an "&" and is taken.
    for (size_t at = query.find(key); at != std::string_view::npos; at = query.find(key, at + 1))
        if (at == 0 || query[at - 1] == '&')
            return at;
    return std::string_view::npos;
}

// The value of the first pair named key, up to the next "&".
bool findValue(std::string_view query, std::string_view key, std::string_view* value) {
    size_t at = findKey(query, key);
    if (at == std::string_view::npos)
        return false;
    // The value may be empty ("UserID=&..."), and copyValue accepts an empty value.
    size_t start = at + key.size();
    size_t end = query.find('&', start);
    *value = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    return true;
}

// Removes the key, its value and the "&" after it; a last pair is cut off from the
// key on, and withLeadingAmp also takes the "&" before it.
void removeKey(std::string& query, std::string_view key, bool withLeadingAmp) {
    size_t at = findKey(query, key);
    if (at == std::string::npos)
        return;
    // The search starts after the key so that the "=" and the value are skipped. Example:
    // "UserID=a&ServiceGroupID=g" with withLeadingAmp finds the last pair at 9, steps back over
    // the "&" at 8 and cuts to "UserID=a".
    size_t amp = query.find('&', at + key.size());
    if (amp != std::string::npos) {
        query.erase(at, amp + 1 - at);
        return;
    }
    if (withLeadingAmp && at > 0 && query[at - 1] == '&')
        --at;
    query.erase(at);
}

// Copies value with its zero into dst; false when it does not fit.
bool copyValue(std::string_view value, char* dst, size_t size) {
    // size counts the terminating zero, so a 128-byte field holds at most 127 characters.
    if (value.size() >= size)
        return false;
    std::memcpy(dst, value.data(), value.size());
    dst[value.size()] = '\0';
    return true;
}

bool parseNumber(std::string_view text, uint32_t limit, uint32_t* out) {
    // At most five digits keeps v at or below 99999, so the sum cannot wrap before the limit
    // check. Leading zeros are accepted, so "007" reads as 7.
    if (text.empty() || text.size() > 5)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v > limit)
        return false;
    *out = v;
    return true;
}

// Exit-back and menu-back URLs: kept unescaped in the instance.
bool takeBackUrl(CloudInstance* instance, std::string_view value, char* dst, const char* name) {
    // The value is copied first and then translated inside the field, with one byte kept back for
    // the zero. A non-zero result from the translation counts as a failure.
    if (!copyValue(value, dst, CLOUD_BACK_URL_SIZE) || Cloud_TranslateUrl(instance, dst, CLOUD_BACK_URL_SIZE - 1)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Parse BackUrl error!\n", "ParseCloudInfo");
        return false;
    }
    // A back URL may carry the user's token in its own query.
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! %s is %s len = %d Callback = %#x\n", "ParseCloudInfo", name,
              Cloud_MaskedUrl(dst).c_str(), static_cast<int>(std::strlen(dst)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(instance->exitNotify)));
    return true;
}

// Always returns 1; the code is stored only when errorCode is not null.
int fail(uint32_t code, uint32_t* errorCode) {
    if (errorCode)
        *errorCode = code;
    return 1;
}

} // namespace

int Center_ParseServerAddress(const char* text, size_t length, VespAddress* out) {
    if (!text || !out || length == 0 || length > kServerAddressMax)
        return 1;
    std::string_view s(text, length);
    if (s.find_first_not_of("0123456789.:") != std::string_view::npos)
        return 1;
    size_t colon = s.find(':');
    // Exactly one colon is allowed; the character filter above has already ruled out everything
    // except digits, dots and colons.
    if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos)
        return 1;
    std::string_view host = s.substr(0, colon);
    uint32_t address = 0;
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        // The fourth part runs to the end of the host. An extra dot ("1.2.3.4.5") leaves "4.5",
        // which parseNumber rejects, and an empty part ("1..2.3") fails too.
        size_t dot = part < 3 ? host.find('.', start) : host.size();
        if (dot == std::string_view::npos)
            return 1;
        uint32_t octet;
        if (!parseNumber(host.substr(start, dot - start), 255, &octet))
            return 1;
        address = address << 8 | octet;
        start = dot + 1;
    }
    uint32_t port;
    if (!parseNumber(s.substr(colon + 1), 65535, &port) || port == 0)
        return 1;
    // Network order, as the porting layer takes it.
    const uint8_t a[4] = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                          static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    const uint8_t p[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    std::memcpy(&out->address, a, 4);
    std::memcpy(&out->port, p, 2);
    return 0;
}

int ParseCloudInfo(CloudInstance* instance, const char* url, CenterInfo* info, uint32_t* errorCode) {
    static const char* const fn = "ParseCloudInfo";
    if (!instance || !url || !info) {
        Cloud_AssertLine(fn, __LINE__);
        return fail(CLOUD_ERR_PARSE_URL, errorCode);
    }
    // The URL is read only up to CLOUD_START_URL_LIMIT bytes, even when it is longer.
    std::string_view text(url, strnlen(url, CLOUD_START_URL_LIMIT));
    size_t mark = text.find('?');
    std::string_view head = text.substr(0, mark);
    std::string_view query = mark == std::string_view::npos ? std::string_view() : text.substr(mark + 1);

    // This is an empty view that still has a non-null data pointer, so without the scheme (matched
    // case-sensitively) the address check below fails on its zero length.
    std::string_view address = head.substr(0, 0);
    if (head.substr(0, kScheme.size()) == kScheme)
        address = head.substr(kScheme.size());
    if (Center_ParseServerAddress(address.data(), address.size(), &info->server) != 0) {
        std::string shown(address);
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Server addr error, addr = %s\n", fn,
                  shown.substr(0, 64).c_str());
        return fail(CLOUD_ERR_PARSE_URL, errorCode);
    }
    // The server address is kept in the instance before the pairs are checked, so it stays set
    // even when a later step fails.
    instance->serverAddress = info->server;

    std::string_view value;
    if (!findValue(query, "UserID=", &value)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! No Find UserID\n", fn);
        return fail(CLOUD_ERR_PARSE_URL, errorCode);
    }
    if (!copyValue(value, info->userId, sizeof info->userId)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! UserID is too long, len = %d\n", fn,
                  static_cast<int>(value.size()));
        return fail(CLOUD_ERR_PARSE_URL, errorCode);
    }
    std::memcpy(instance->access.userId, info->userId, sizeof info->userId);

    // Every lookup below reads the unchanged query; only this copy has pairs removed, and
    // removeKey searches the copy itself.
    std::string sent(query);
    info->hasPassword = findValue(query, "Password=", &value);
    if (info->hasPassword) {
        if (!copyValue(value, info->password, sizeof info->password)) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Password is too long\n", fn);
            return fail(CLOUD_ERR_PARSE_URL, errorCode);
        }
        removeKey(sent, "Password=", false);
    }

    if (findValue(query, "ServiceGroupID=", &value)) {
        if (!copyValue(value, info->serviceGroupId, sizeof info->serviceGroupId)) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! ServiceGroupID is too long\n", fn);
            return fail(CLOUD_ERR_PARSE_URL, errorCode);
        }
        removeKey(sent, "ServiceGroupID=", true);
    }

    // The token is checked but stays in the sent query, and so does PortalType.
    const bool hasToken = findValue(query, "UserToken=", &value);
    if (instance->encryptFlag && !hasToken) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Lack UserToken in encrypt version!\n", fn);
        return fail(CLOUD_ERR_NO_USER_TOKEN, errorCode);
    }
    if (hasToken) {
        if (!copyValue(value, info->userToken, sizeof info->userToken)) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! UserToken is too long\n", fn);
            return fail(CLOUD_ERR_PARSE_URL, errorCode);
        }
        if (!instance->encryptFlag)
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! No need UserToken in unencrypt version!\n", fn);
    }

    instance->portalFlag = 0;
    if (findValue(query, "PortalType=", &value)) {
        std::string type(value);
        instance->portalFlag = type == "dportal";
        if (instance->portalFlag)
            Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Type is 1 dportal\n", fn);
        else
            Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! PortalType is %s\n", fn, type.c_str());
    }

    instance->clientTypeFlag = 0;
    if (findValue(query, "ClientType=", &value)) {
        std::string type(value);
        instance->clientTypeFlag = type == "phone";
        if (instance->clientTypeFlag)
            Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! ClientType is 1 Phone\n", fn);
        else
            Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! ClientType is %s\n", fn, type.c_str());
        removeKey(sent, "ClientType=", false);
    }

    // A session's back URLs are its own: none carried over from the last start.
    instance->exitBackUrl[0] = '\0';
    instance->menuBackUrl[0] = '\0';
    if (findValue(query, "ExitBack=", &value) && !takeBackUrl(instance, value, instance->exitBackUrl, "ExitBackURL"))
        return fail(CLOUD_ERR_PARSE_URL, errorCode);
    if (findValue(query, "MenuBack=", &value) && !takeBackUrl(instance, value, instance->menuBackUrl, "MenuBackURL"))
        return fail(CLOUD_ERR_PARSE_URL, errorCode);

    // The version text after the first "-" of the library's name and version.
    const char* version = std::strchr(CLOUD_VERSION_TEXT, '-');
    sent += "&CorvaneVersion=";
    sent += version ? version + 1 : CLOUD_VERSION_TEXT;
    // Fails when the query plus the version pair does not fit CENTER_QUERY_SIZE with its zero.
    if (!copyValue(sent, info->query, sizeof info->query))
        return fail(CLOUD_ERR_PARSE_URL, errorCode);

    char shown[CENTER_QUERY_SIZE];
    // Only a masked copy is logged; info->query itself keeps the secrets it is sent with.
    Cloud_MaskUrlSecrets(info->query, shown, sizeof shown);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Cloud User info: %s\n", fn, shown);
    return 0;
}
