#include "json_fuzz_body.h"

#include <string>

#include "json_codec.h"

using namespace nimbo::sdk;

namespace {

// Well-formed UTF-8 without surrogates or overlong forms: the texts the writer keeps
// character for character (other bytes it may replace).
bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        unsigned long cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size())
                return false;
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (t & 0x3F);
        }
        const unsigned long least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Each member read of one kind exactly when the member is of that kind.
bool membersReadConsistently(const Json::Value& object) {
    for (const std::string& name : object.getMemberNames()) {
        if (name.find('\0') != std::string::npos)
            continue; // the readers take C names
        const Json::Value& v = object[name];
        const auto i = IntMember(object, name.c_str());
        const auto s = StringMember(object, name.c_str());
        const auto b = BoolMember(object, name.c_str());
        if (i.has_value() != v.isInt64() || (i && *i != v.asInt64()))
            return false;
        if (s.has_value() != v.isString() || (s && *s != v.asString()))
            return false;
        if (b.has_value() != v.isBool() || (b && *b != v.asBool()))
            return false;
        if (IsSuccessReply(object, name.c_str()) != (v.isInt64() && v.asInt64() == 0))
            return false;
    }
    return true;
}

} // namespace

bool servicesJsonFuzz(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // As a reply.
    Json::Value reply;
    if (ParseJsonObject(text, reply)) {
        if (!reply.isObject() || !membersReadConsistently(reply))
            return false;
        // What the player writes of a value it read must read back as an object.
        Json::Value again;
        if (!ParseJsonObject(WriteStyledJson(reply), again))
            return false;
    } else if (!reply.isNull()) {
        return false;
    }

    // As a text the player puts into a request (a name, a path, a user's words):
    // written, then read back by the services' own kind of reader.
    Json::Value request(Json::objectValue);
    request["Text"] = text;
    const std::string written = WriteStyledJson(request);
    Json::Value back;
    if (!ParseJsonObject(written, back))
        return false;
    if (!back["Text"].isString())
        return false;
    if (validUtf8(text) && back["Text"].asString() != text)
        return false;
    return true;
}
