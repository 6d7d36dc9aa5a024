/*
 * Turns the stream server's command-line options into a StreamSpec. Each known option sets one or
 * two fields, and every number goes through the strict count parser. A bad value throws
 * std::invalid_argument, while an unknown option returns false so the caller can try its other
 * parsers.
 */
#include "stream_scenario.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace fakecloud {

namespace {

uint32_t count(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    // Base 0 takes decimal, 0x-prefixed hex and 0-prefixed octal, so "0x10" gives 16.
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // An empty string would parse as 0, hence the explicit check. "-1" wraps to the largest value
    // and fails the 32-bit limit.
    if (text.empty() || *end || errno || v > 0xFFFFFFFFull)
        throw std::invalid_argument("not a number: " + text);
    return uint32_t(v);
}

// "N,M": two numbers.
std::pair<uint32_t, uint32_t> pair(const std::string& text) {
    auto comma = text.find(',');
    if (comma == std::string::npos)
        throw std::invalid_argument("expected N,M: " + text);
    return {count(text.substr(0, comma)), count(text.substr(comma + 1))};
}

} // namespace

bool parseStreamOption(const std::string& option, const std::string& value, StreamSpec& s) {
    if (option == "--av") {
        auto comma = value.find(',');
        // Without a comma, substr(0, npos) takes the whole value and agreementId keeps its
        // previous value.
        s.protocol = uint8_t(count(value.substr(0, comma)));
        if (comma != std::string::npos)
            s.agreementId = uint16_t(count(value.substr(comma + 1)));
        if (s.protocol != 1 && s.protocol != 2 && s.protocol != 3 && s.protocol != 7)
            throw std::invalid_argument("--av 1, 2[,AGREEMENT], 3 or 7");
    } else if (option == "--stream-file") {
        s.file = value;
    } else if (option == "--av-return") {
        s.applyReturn = count(value);
    } else if (option == "--av-silence") {
        auto [at, ms] = pair(value);
        s.silenceAt = at;
        s.silenceMs = ms;
    } else if (option == "--av-close") {
        s.closeAt = count(value);
    } else if (option == "--av-gap") {
        auto [at, size] = pair(value);
        s.gapAt = at;
        s.gapSize = size;
    } else if (option == "--av-oversize") {
        s.oversizeAt = count(value);
    } else if (option == "--av-foreign") {
        s.foreignAt = count(value);
    } else if (option == "--av-empty") {
        auto comma = value.find(',');
        // With no comma, from stays empty and fails the check, so a source is mandatory.
        const std::string from = comma == std::string::npos ? "" : value.substr(comma + 1);
        if (from != "server" && from != "other")
            throw std::invalid_argument("--av-empty N,server or N,other");
        s.emptyAt = count(value.substr(0, comma));
        s.emptyFromServer = from == "server";
    } else if (option == "--av-timing") {
        s.timingEvery = count(value);
    } else if (option == "--av-via") {
        // count allows 32 bits, so the port range is checked here before narrowing.
        const uint32_t port = count(value);
        if (port == 0 || port > 0xFFFF)
            throw std::invalid_argument("--av-via PORT");
        s.viaPort = uint16_t(port);
    } else if (option == "--av-napt") {
        if (value != "grant" && value != "silent")
            throw std::invalid_argument("--av-napt grant or silent");
        s.naptSilent = value == "silent";
    } else {
        return false;
    }
    return true;
}

} // namespace fakecloud
