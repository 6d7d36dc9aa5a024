/*
 * Writes and reads JSON for the service calls. Styled output is post-processed so non-ASCII
 * characters appear as raw UTF-8, log output first masks secret-named members, and parsing accepts
 * only a single top-level object. The typed member getters give nullopt rather than converting.
 * PostJson ties these together by serialising a request, running it through the CPing client and
 * parsing the reply.
 */
#include "json_codec.h"

#include "corvane/core/url_secrets.h"

#include <cctype>
#include <memory>

namespace nimbo::sdk {

namespace {

// The four hex digits of a "\uXXXX" escape at text[at]; -1 when there is none.
long escapedUnit(const std::string& text, size_t at) {
    // Needs all six characters inside the string: a backslash, 'u' and four hex digits. std::stol
    // then cannot fail, since the four digits were checked.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    for (size_t i = at + 2; i < at + 6; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return -1;
    return std::stol(text.substr(at + 2, 4), nullptr, 16);
}

void appendUtf8(std::string& out, unsigned long cp) {
    // Only called with code points from 0x80 up, so this branch always writes two bytes: 0xE9
    // gives 0xC3 then 0xA9.
    if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    }
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

// The styled writer escapes every character beyond ASCII as "\uXXXX"; the texts go
// to hosts and services as UTF-8 characters instead. Escapes of ASCII (the quote,
// the backslash, control characters) stay, and so does a lone surrogate.
std::string withUtf8Characters(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size();) {
        if (json[i] != '\\' || i + 1 >= json.size()) {
            out += json[i++];
            continue;
        }
        const long unit = escapedUnit(json, i);
        if (unit < 0x80) {
            // Another escape, or one of ASCII: copied as it is, both characters.
            out.append(json, i, 2);
            i += 2;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long low = escapedUnit(json, i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                                    (static_cast<unsigned long>(low) - 0xDC00));
                i += 12;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.append(json, i, 6);
        } else {
            appendUtf8(out, static_cast<unsigned long>(unit));
        }
        i += 6;
    }
    return out;
}

// Strings anywhere in the tree go through Cloud_MaskedUrl. A member whose name Cloud_IsSecretName
// accepts is replaced by "***" only when it holds a scalar; a null stays null, and an object or
// array under such a name is masked member by member.
Json::Value maskedForLog(const Json::Value& value) {
    if (value.isString())
        return Cloud_MaskedUrl(value.asString());
    Json::Value out = value;
    if (value.isObject()) {
        for (const std::string& name : value.getMemberNames()) {
            const Json::Value& member = value[name];
            const bool hidden = Cloud_IsSecretName(name) && !member.isNull() && !member.isObject() && !member.isArray();
            out[name] = hidden ? Json::Value("***") : maskedForLog(member);
        }
    } else if (value.isArray()) {
        for (Json::ArrayIndex i = 0; i < value.size(); ++i)
            out[i] = maskedForLog(value[i]);
    }
    return out;
}

} // namespace

std::string WriteJsonForLog(const Json::Value& value) { return WriteStyledJson(maskedForLog(value)); }

std::string WriteStyledJson(const Json::Value& value) {
    // The styled writer is what the services were built against; its successor
    // lays arrays out differently.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return withUtf8Characters(writer.write(value));
#pragma GCC diagnostic pop
}

bool ParseJsonObject(const std::string& text, Json::Value& out) {
    // Cleared first, so out is null on every failure path.
    out = Json::Value();
    Json::CharReaderBuilder builder;
    // Text after the object makes the parse fail; duplicate keys do not.
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value v;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors))
            return false;
    } catch (const std::exception&) {
        return false; // e.g. nesting deeper than the reader allows
    }
    // A valid array, number or string at the top level is still rejected.
    if (!v.isObject())
        return false;
    out = std::move(v);
    return true;
}

std::optional<int64_t> IntMember(const Json::Value& object, const char* name) {
    if (!object.isObject())
        return std::nullopt;
    // A non-object, an absent member or a member of another type all give nullopt; nothing is
    // converted between types.
    const Json::Value* v = object.find(name, name + std::char_traits<char>::length(name));
    if (!v || !v->isInt64())
        return std::nullopt;
    return v->asInt64();
}

std::optional<std::string> StringMember(const Json::Value& object, const char* name) {
    if (!object.isObject())
        return std::nullopt;
    const Json::Value* v = object.find(name, name + std::char_traits<char>::length(name));
    if (!v || !v->isString())
        return std::nullopt;
    return v->asString();
}

std::optional<bool> BoolMember(const Json::Value& object, const char* name) {
    if (!object.isObject())
        return std::nullopt;
    const Json::Value* v = object.find(name, name + std::char_traits<char>::length(name));
    if (!v || !v->isBool())
        return std::nullopt;
    return v->asBool();
}

bool IsSuccessReply(const Json::Value& reply, const char* resultMember) {
    // Only an integer member equal to 0 counts; a missing or non-integer member is not success.
    auto code = IntMember(reply, resultMember);
    return code && *code == 0;
}

JsonPostStatus PostJson(const CPing& http, const std::string& url, const Json::Value& request, Json::Value& reply,
                        std::string* replyText) {
    // reply is reset before the request. When replyText is given, it keeps the raw reply text even
    // when parsing fails and BadReply is returned. Any request code other than done or timed out
    // gives RequestFailed.
    reply = Json::Value();
    std::string local;
    std::string& text = replyText ? *replyText : local;
    switch (http.ExecuteRequest(url, WriteStyledJson(request), text)) {
    case kRequestDone: return ParseJsonObject(text, reply) ? JsonPostStatus::Ok : JsonPostStatus::BadReply;
    case kRequestTimedOut: return JsonPostStatus::TimedOut;
    default: return JsonPostStatus::RequestFailed;
    }
}

} // namespace nimbo::sdk
