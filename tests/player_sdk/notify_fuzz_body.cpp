#include "notify_fuzz_body.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "session_user.h"
#include "vesp.h"
#include "vesp_session.h"

namespace {

struct Heard {
    std::vector<std::string> errors;
    std::vector<std::string> infos;
    std::vector<int> statuses;
    std::vector<std::pair<int, std::string>> payments;
    bool operator==(const Heard&) const = default;
};
Heard g_heard;

const char* text(const char* t) { return t ? t : "(null)"; }
void onError(const char*, int, const char* t) { g_heard.errors.emplace_back(text(t)); }
void onInfo(const char*, int, const char* t) { g_heard.infos.emplace_back(text(t)); }
void onPlayStatus(int status, const char*) { g_heard.statuses.push_back(status); }
void onVirtualAction(int channel, const char* data) { g_heard.payments.emplace_back(channel, text(data)); }

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The five texts as the message carries them; a field that is not a plain value is
// empty, and a text that is not a JSON object carries no message at all.
struct Message {
    std::string scene, content, action, ext;
};

bool readMessage(const std::string& json, Message* m) {
    Json::Value root;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(json.data(), json.data() + json.size(), &root, nullptr) || !root.isObject())
        return false;
    auto field = [&](const char* name) -> std::string {
        const Json::Value& v = root[name];
        return v.isNull() || v.isArray() || v.isObject() ? std::string() : v.asString();
    };
    *m = {field("scene_code"), field("content_code"), field("action"), field("ext_info")};
    return true;
}

int nibble(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A payment's pairs other than "0x"; when every one is two hexadecimal digits, their
// bytes too (for other characters only the count is checked).
struct Pairs {
    size_t count = 0;
    bool allHex = true;
    std::string bytes;
};

Pairs paymentPairs(const std::string& ext) {
    Pairs p;
    for (size_t i = 0; i + 1 < ext.size(); i += 2) {
        if (ext.compare(i, 2, "0x") == 0)
            continue;
        ++p.count;
        const int high = nibble(ext[i]), low = nibble(ext[i + 1]);
        if (high < 0 || low < 0)
            p.allHex = false;
        else
            p.bytes.push_back(static_cast<char>(high << 4 | low));
    }
    return p;
}

bool paymentHeardRight(const Message& m, const std::vector<std::pair<int, std::string>>& payments) {
    const std::string scene = lower(m.scene);
    const bool payment = scene == "0xf001" || scene == "0xf002";
    const Pairs pairs = paymentPairs(m.ext);
    if (!payment || pairs.count < 2)
        return payments.empty();
    if (payments.size() != 1)
        return false;
    const auto& [channel, data] = payments[0];
    constexpr size_t kMaxData = 4095;
    if (channel < 0 || channel > 0xffff || data.size() > std::min(pairs.count - 2, kMaxData))
        return false;
    if (!pairs.allHex)
        return true;
    const int wantChannel =
        static_cast<unsigned char>(pairs.bytes[0]) << 8 | static_cast<unsigned char>(pairs.bytes[1]);
    const std::string wantData = pairs.bytes.substr(2, kMaxData);
    return channel == wantChannel && data == std::string(wantData.c_str());
}

// "<edge>-<desk text>": the desk text follows the first dash, and an edge number
// other than 0 is exactly the decimal number before it.
bool deskAndEdgeRight(const Message& m, const nimbo::sdk::CUser& user) {
    const size_t dash = m.ext.find('-');
    if (dash == std::string::npos)
        return user.edgeId() == 0 && user.deskText() == m.ext;
    if (user.deskText() != m.ext.substr(dash + 1))
        return false;
    if (user.edgeId() == 0)
        return true;
    const std::string number = m.ext.substr(0, dash);
    if (number.empty() || std::isspace(static_cast<unsigned char>(number[0])) || number[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(number.c_str(), &end, 10);
    return errno == 0 && end == number.c_str() + number.size() && value == user.edgeId();
}

} // namespace

bool playerFuzzNotify(const uint8_t* data, size_t size) {
    if (size > 64 * 1024)
        return true;
    // The text as the library hands it over: ended by its first zero byte.
    const std::string json(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    Message m;
    const bool isMessage = readMessage(json, &m);

    // One session object for the process: each makes its playback buffers, far too
    // costly to make per input. Each input finds it started again, below a stop.
    static nimbo::sdk::CUser& user = []() -> nimbo::sdk::CUser& {
        static nimbo::sdk::CUser u{nimbo::sdk::SessionEnvironment{}};
        u.callbacks.onError = onError;
        u.callbacks.onInfo = onInfo;
        u.callbacks.onPlayStatus = onPlayStatus;
        u.callbacks.onVirtualAction = onVirtualAction;
        return u;
    }();
    user.setState(nimbo::sdk::kStateLibraryStarted);
    vesp::setSessionHooks(&user);
    g_heard = {};
    Vesp_Notify(json.c_str());
    const Heard first = g_heard;
    const int state = user.state();
    const int endCode = user.endCode();
    g_heard = {};
    Vesp_Notify(json.c_str());
    const Heard second = g_heard;
    vesp::setSessionHooks(nullptr);

    if (!isMessage || m.scene == "0x6001" || m.scene == "0x1001")
        return first == Heard{} && second == Heard{};
    if (!paymentHeardRight(m, first.payments))
        return false;
    // One error at most, naming the content code in lower case (a session tells the
    // host once, so only the process's first stopping input is heard).
    if (first.errors.size() > 1 || (first.errors.size() == 1 && first.errors[0] != lower(m.content)))
        return false;
    if (lower(m.content) == "0x00001024" && lower(m.action) == "show" && !deskAndEdgeRight(m, user))
        return false;
    if (lower(m.content) == "0x00001025" && lower(m.action) == "show" && user.sessionIdText() != m.ext)
        return false;
    // After a stop the same message again changes nothing but its payment, delivered
    // whatever the state.
    if (state >= nimbo::sdk::kStateStopping)
        return second.errors.empty() && second.infos.empty() && second.statuses.empty() &&
               second.payments == first.payments && user.endCode() == endCode;
    return true;
}
