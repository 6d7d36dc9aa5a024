// The settings text of Cloud_DebugSet: "key:value;" pairs.
#include "corvane/core/cloud_settings.h"

#include <cstring>
#include <string_view>

#include "corvane/core/cloud_log.h"
#include "corvane/core/cloud_multi.h"
#include "corvane/core/hex_text.h"

namespace {

// A value with "0x" or "0X" anywhere is hexadecimal from its third character on, and
// any other character there makes it 0; anything else is its leading decimal digits
// (0 when none). A number too large for 32 bits also reads as 0.
uint32_t settingValue(std::string_view text) {
    // Worked values: "0x1F" gives 31, "12ab" gives 12, and "4294967296" gives 0 once the running
    // value passes UINT32_MAX; the 64-bit accumulator lets that check run before any wrap.
    uint64_t value = 0;
    if (text.find("0x") != std::string_view::npos || text.find("0X") != std::string_view::npos) {
        if (text.size() < 2)
            return 0;
        for (char c : text.substr(2)) {
            int d = Cloud_HexDigit(c);
            if (d < 0)
                return 0;
            value = value * 16 + static_cast<uint64_t>(d);
            if (value > UINT32_MAX)
                return 0;
        }
        return static_cast<uint32_t>(value);
    }
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX)
            return 0;
    }
    return static_cast<uint32_t>(value);
}

// Keys must match one of the six names exactly, case included; any other key is dropped without a
// log line, and the value is stored as parsed with no range check.
void applySetting(CloudInstance* instance, std::string_view key, uint32_t value) {
    // Log lines name the public entry point, not this helper.
    static const char* const fn = "Cloud_MultiDebugSet";
    CloudConfigInfo& config = instance->stConfigInfo;
    if (key == "termtype") {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! SetTerminalType start\n", fn);
        config.terminalType = value;
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! set terminal type: 0x%x\n", fn, value);
    } else if (key == "reportlevel") {
        config.reportLevel = static_cast<int32_t>(value);
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Set report level: %d\n", fn, config.reportLevel);
    } else if (key == "receivetimeout") {
        config.receiveTimeoutMs = value;
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Set receive msg timeout: %d\n", fn, static_cast<int>(value));
    } else if (key == "socketbuffersize") {
        config.avSocketBufferSize = value;
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Set avplay socket buffer size: %u\n", fn, value);
    } else if (key == "usbtimeout") {
        config.usbTimeoutMs = value;
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Set SetUSB timeout: %d\n", fn, static_cast<int>(value));
    } else if (key == "encrypt") {
        instance->encryptFlag = value;
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Set Encryption uFlag: %d\n", fn, static_cast<int>(value));
    }
}

} // namespace

int Cloud_MultiDebugSet(CloudInstance* instance, const char* settings) {
    if (!instance || !settings) {
        Cloud_AssertLine("Cloud_MultiDebugSet", __LINE__);
        return 1;
    }
    // Scanning at most one character past the limit tells a 256-character text (accepted) from a
    // longer one (rejected) without reading the whole string.
    size_t length = strnlen(settings, CLOUD_SETTINGS_LIMIT + 1);
    if (length > CLOUD_SETTINGS_LIMIT) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Debug cmd buffer size error\n", "Cloud_MultiDebugSet");
        return 1;
    }
    std::string_view rest(settings, length);
    // Only pairs ended by ";" count; a trailing pair without one is ignored.
    for (size_t end = rest.find(';'); end != std::string_view::npos; end = rest.find(';')) {
        std::string_view pair = rest.substr(0, end);
        // The pair view points into the caller's text, so the text must stay alive and unchanged
        // until this call returns.
        rest.remove_prefix(end + 1);
        size_t colon = pair.find(':');
        if (colon == std::string_view::npos)
            continue;
        // The key is everything before the first colon and the value everything after it, so
        // "a:b:c" gives value "b:c", which reads as 0; a pair with no colon, as in ";;" or "x;",
        // is skipped.
        applySetting(instance, pair.substr(0, colon), settingValue(pair.substr(colon + 1)));
    }
    return 0;
}
