#pragma once
// JSON as the player's web services speak it: requests written by jsoncpp's styled
// writer (members in byte order of their names, three-space indentation), replies
// that must be JSON objects, and member reads that never throw.
#include "json_request.h"

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>

namespace nimbo::sdk {

// The styled writer's layout (members in byte order, three-space indentation), with
// characters beyond ASCII written as UTF-8, not as "\u" escapes.
std::string WriteStyledJson(const Json::Value& value);

// WriteStyledJson's text for a log line: a member with a secret's name shows "***"
// in place of its value, and each string has its URL secrets masked; what is sent
// keeps the real values.
std::string WriteJsonForLog(const Json::Value& value);

// True only for a complete JSON object (nothing after it); `out` is null otherwise.
bool ParseJsonObject(const std::string& text, Json::Value& out);

// A member of the given kind; nothing when the member is missing or of another kind.
std::optional<int64_t> IntMember(const Json::Value& object, const char* name);
std::optional<std::string> StringMember(const Json::Value& object, const char* name);
std::optional<bool> BoolMember(const Json::Value& object, const char* name);

// A service reply reports success with an integer 0 in its result member
// ("ResultCode"; the log service says "Code").
bool IsSuccessReply(const Json::Value& reply, const char* resultMember = "ResultCode");

enum class JsonPostStatus {
    Ok,            // the reply is a JSON object (its result member is the caller's to judge)
    RequestFailed, // CPing result 1
    TimedOut,      // CPing result 2
    BadReply,      // the reply is not a JSON object
};

// Writes the request, posts it and parses the reply; `replyText`, when given,
// receives the reply as it came (for the callers' logs).
JsonPostStatus PostJson(const CPing& http, const std::string& url, const Json::Value& request, Json::Value& reply,
                        std::string* replyText = nullptr);

} // namespace nimbo::sdk
