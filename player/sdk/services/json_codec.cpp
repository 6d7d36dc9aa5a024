#include "json_codec.h"

#include <memory>

namespace nimbo::sdk {

std::string WriteStyledJson(const Json::Value& value) {
    // The styled writer is what the services were built against; its successor
    // lays arrays out differently.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(value);
#pragma GCC diagnostic pop
}

bool ParseJsonObject(const std::string& text, Json::Value& out) {
    out = Json::Value();
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value v;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors)) return false;
    } catch (const std::exception&) {
        return false;  // e.g. nesting deeper than the reader allows
    }
    if (!v.isObject()) return false;
    out = std::move(v);
    return true;
}

std::optional<int64_t> IntMember(const Json::Value& object, const char* name) {
    if (!object.isObject()) return std::nullopt;
    const Json::Value* v = object.find(name, name + std::char_traits<char>::length(name));
    if (!v || !v->isInt64()) return std::nullopt;
    return v->asInt64();
}

std::optional<std::string> StringMember(const Json::Value& object, const char* name) {
    if (!object.isObject()) return std::nullopt;
    const Json::Value* v = object.find(name, name + std::char_traits<char>::length(name));
    if (!v || !v->isString()) return std::nullopt;
    return v->asString();
}

std::optional<bool> BoolMember(const Json::Value& object, const char* name) {
    if (!object.isObject()) return std::nullopt;
    const Json::Value* v = object.find(name, name + std::char_traits<char>::length(name));
    if (!v || !v->isBool()) return std::nullopt;
    return v->asBool();
}

bool IsSuccessReply(const Json::Value& reply, const char* resultMember) {
    auto code = IntMember(reply, resultMember);
    return code && *code == 0;
}

JsonPostStatus PostJson(const CPing& http, const std::string& url, const Json::Value& request, Json::Value& reply,
                        std::string* replyText) {
    reply = Json::Value();
    std::string local;
    std::string& text = replyText ? *replyText : local;
    switch (http.ExecuteRequest(url, WriteStyledJson(request), text)) {
    case kRequestDone:
        return ParseJsonObject(text, reply) ? JsonPostStatus::Ok : JsonPostStatus::BadReply;
    case kRequestTimedOut:
        return JsonPostStatus::TimedOut;
    default:
        return JsonPostStatus::RequestFailed;
    }
}

} // namespace nimbo::sdk
