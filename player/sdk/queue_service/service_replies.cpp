/*
 * Reads the JSON replies of the web services into plain structs (service addresses, SDK
 * configuration, edge list, queue result). Every lookup goes through member(), which returns null
 * for a non-object, and TextOf, ObjectOf and ArrayOf fall back to an empty string or a shared null
 * value. So chained lookups such as ArrayOf(ObjectOf(reply, "Data"), "EdgeList") need no checks
 * and simply loop zero times when a level is missing. Numbers are taken only after their kind is
 * checked.
 */
#include "service_replies.h"

#include "json_codec.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace nimbo::sdk {

namespace {

// One static null value, so a failed lookup can still return a reference that stays valid and
// iterates over nothing.
const Json::Value& nullValue() {
    static const Json::Value v;
    return v;
}

// Only objects are searched; a null, array or scalar gives nullptr, as if the member were missing.
const Json::Value* member(const Json::Value& object, const char* name) {
    if (!object.isObject())
        return nullptr;
    return object.find(name, name + std::strlen(name));
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A decimal text as the services send numbers inside texts; what does not read
// as a number reads 0, like the lenient reading they were written for.
int64_t decimalText(const std::string& text) {
    // Example: "  -42x" skips the spaces, takes the sign, reads 4 and 2 and stops at 'x', giving
    // -42.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        v = v * 10 + (text[i] - '0');
        // Checked after every digit, so v never gets past about 2^31*10 and cannot overflow; this
        // also makes "-2147483648" read 0.
        if (v > std::numeric_limits<int32_t>::max())
            return 0; // does not fit: as if absent
    }
    return negative ? -v : v;
}

// A bool is taken as it is. Any integer counts, with 0 as false and others (2, or a uint64 above
// the int64 range) as true. Every other kind gives nullopt, which the caller records as ignored.
std::optional<bool> switchValue(const Json::Value& v) {
    if (v.isBool())
        return v.asBool();
    if (v.isIntegral())
        return v.isInt64() ? v.asInt64() != 0 : true;
    return std::nullopt;
}

} // namespace

std::string TextOf(const Json::Value& object, const char* name) {
    const Json::Value* v = member(object, name);
    return v && v->isString() ? v->asString() : std::string();
}

const Json::Value& ObjectOf(const Json::Value& object, const char* name) {
    const Json::Value* v = member(object, name);
    return v && v->isObject() ? *v : nullValue();
}

const Json::Value& ArrayOf(const Json::Value& object, const char* name) {
    const Json::Value* v = member(object, name);
    return v && v->isArray() ? *v : nullValue();
}

uint32_t TermTypeNumber(const std::string& termType) {
    size_t i = 0;
    // At most 8 hex digits are read, so the value fits in 32 bits. Reading stops at the first
    // non-hex character: "12g" gives 0x12 = 18, and "" gives 0.
    if (termType.size() >= 2 && termType[0] == '0' && (termType[1] == 'x' || termType[1] == 'X'))
        i = 2;
    uint32_t v = 0;
    for (int digits = 0; i < termType.size() && std::isxdigit(static_cast<unsigned char>(termType[i])) && digits < 8;
         ++i, ++digits) {
        char c = termType[i];
        v = v * 16 +
            static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    return v;
}

std::vector<ServiceAddressEntry> ReadServiceAddresses(const Json::Value& reply) {
    std::vector<ServiceAddressEntry> out;
    for (const Json::Value& e : ArrayOf(reply, "Data")) {
        // Non-object elements are skipped; missing fields become empty strings.
        if (!e.isObject())
            continue;
        out.push_back({TextOf(e, "Prototal"), TextOf(e, "BaseUrl"), TextOf(e, "ServiceName"), TextOf(e, "NetType")});
    }
    return out;
}

void ReadSdkConfig(const Json::Value& reply, SdkConfig& config) {
    for (const Json::Value& e : ArrayOf(reply, "Data")) {
        if (!e.isObject())
            continue;
        // Lowercased, so "RTT_Upload_Interval" matches too. Names that match no branch are dropped
        // without being added to ignored.
        std::string name = lower(TextOf(e, "configName"));
        const Json::Value* value = member(e, "configValue");
        const Json::Value& v = value ? *value : nullValue();
        if (name == "rtt_upload_interval") {
            // Only an unsigned integer is taken: -5 or "30" is recorded as ignored and the earlier
            // interval stays.
            if (v.isIntegral() && v.isUInt())
                config.delayIntervalSec = v.asUInt();
            else
                config.ignored.push_back(name);
        } else if (name == "upload_net_ability" || name == "upload_statis_data") {
            auto on = switchValue(v);
            if (!on)
                config.ignored.push_back(name);
            else if (name == "upload_net_ability")
                config.delayReportsOn = *on;
            else
                config.statisReportsOn = *on;
        } else if (name.find("bit_rate_") != std::string::npos) {
            if (!v.isArray()) {
                config.ignored.push_back(name);
                continue;
            }
            for (const Json::Value& q : v) {
                if (!q.isObject())
                    continue;
                BitrateConfig b;
                b.resolution = TextOf(q, "resolution");
                for (const Json::Value& level : ArrayOf(q, "qulityStands")) {
                    int64_t index = decimalText(TextOf(level, "qulityLevel"));
                    // The empty check is needed because decimalText("") is 0 and would otherwise
                    // write level 0. A level given twice keeps its later values.
                    if (TextOf(level, "qulityLevel").empty() || index < 0 || index > 3)
                        continue;
                    b.levels[index].name = TextOf(level, "qulityName");
                    b.levels[index].bitRate = static_cast<int32_t>(decimalText(TextOf(level, "bitRate")));
                }
                config.quality.push_back(std::move(b));
            }
        }
    }
}

void SetEdgeText(char (&field)[128], const std::string& text) {
    // At most 127 bytes are copied and the rest is zero-filled, so the field always ends in a
    // zero: a 200-byte name keeps its first 127 bytes.
    size_t n = std::min(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, sizeof field - n);
}

// strnlen stops at 128, so even a field with no zero ends at the array's end.
std::string EdgeText(const char (&field)[128]) { return std::string(field, strnlen(field, sizeof field)); }

std::vector<EdgeInfoInterface> ReadEdgeList(const Json::Value& reply, std::vector<std::string>* skipped) {
    std::vector<EdgeInfoInterface> out;
    for (const Json::Value& e : ArrayOf(ObjectOf(reply, "Data"), "EdgeList")) {
        if (!e.isObject())
            continue;
        const Json::Value* id = member(e, "EdgeID");
        // The id must be an integer that fits int and is not negative; 2^31 or -1 sends the
        // element's name to skipped, when a list is given.
        if (!id || !id->isIntegral() || !id->isInt() || id->asInt() < 0) {
            if (skipped)
                skipped->push_back(TextOf(e, "EdgeName"));
            continue;
        }
        EdgeInfoInterface edge{};
        SetEdgeText(edge.name, TextOf(e, "EdgeName"));
        SetEdgeText(edge.zoneCode, TextOf(e, "NimboZoneCode"));
        SetEdgeText(edge.pingAddr, TextOf(e, "MultiNetPingAddr"));
        edge.edgeId = id->asInt();
        edge.ping = 3000;
        out.push_back(edge);
    }
    return out;
}

QueueReply ReadQueueReply(const Json::Value& reply, bool keepEdge) {
    QueueReply r;
    const Json::Value* code = member(reply, "ResultCode");
    if (code && code->isIntegral()) {
        // A negative code is cast, so -1 becomes 4294967295. An integer outside both ranges leaves
        // 0, and success is true only for exactly 0.
        if (code->isUInt())
            r.resultCode = code->asUInt();
        else if (code->isInt())
            r.resultCode = static_cast<uint32_t>(code->asInt());
        r.success = code->isInt64() && code->asInt64() == 0;
    }
    r.description = TextOf(reply, "Description");
    const Json::Value& data = ObjectOf(reply, "Data");
    r.queueFlag = TextOf(data, "QueueFlag");
    // The zone and edge are read only on success when asked for; otherwise they keep their
    // defaults, empty and -1.
    if (keepEdge && r.success) {
        r.zoneCode = TextOf(data, "NimboZoneCode");
        const Json::Value* edge = member(data, "NimboEdgeCode");
        if (edge && edge->isIntegral() && edge->isInt())
            r.edgeCode = edge->asInt();
    }
    return r;
}

} // namespace nimbo::sdk
