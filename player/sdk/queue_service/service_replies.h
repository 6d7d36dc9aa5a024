#pragma once
// Readers of the operator web services' replies. A reply is outside input: every
// member is checked for its kind before it is read, a member of the wrong kind
// reads as missing, and nothing here throws.
#include "NimboPlayerSDK.h"

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbo::sdk {

// Bounds a value from a reply: a text member (missing or of another kind: empty).
std::string TextOf(const Json::Value& object, const char* name);
// The member object of an object (null when missing or of another kind).
const Json::Value& ObjectOf(const Json::Value& object, const char* name);
// The member array of an object (null when missing or of another kind).
const Json::Value& ArrayOf(const Json::Value& object, const char* name);

// The term type as the services want it: the hexadecimal text ("0x" allowed)
// read as a number; "0x22011002" is 570494978. Text that is not hexadecimal reads
// up to its first non-digit, as far as 32 bits go.
uint32_t TermTypeNumber(const std::string& termType);

// One element of the service-address reply.
struct ServiceAddressEntry {
    std::string protocol; // "Prototal"
    std::string baseUrl;
    std::string serviceName;
    std::string netType;
};
std::vector<ServiceAddressEntry> ReadServiceAddresses(const Json::Value& reply);

// One line of the quality table: a resolution and four quality levels.
struct QualityLevel {
    std::string name;
    int32_t bitRate = 0;
};
struct BitrateConfig {
    std::string resolution;
    QualityLevel levels[4];
};

// What the SDK configuration switches; an entry of an unexpected kind leaves the
// value it would have set as it was.
struct SdkConfig {
    uint32_t delayIntervalSec = 0; // "rtt_upload_interval"
    bool delayReportsOn = false;   // "upload_net_ability"
    bool statisReportsOn = false;  // "upload_statis_data"
    std::vector<BitrateConfig> quality;
    std::vector<std::string> ignored; // entries skipped for their kind, for the log
};
void ReadSdkConfig(const Json::Value& reply, SdkConfig& config);

// The edges of an edge-list reply, with ping 3000 and texts cut to fit their
// fields. An element without a usable "EdgeID" (an integer from 0 to 2^31-1) is
// left out and named in `skipped`.
std::vector<EdgeInfoInterface> ReadEdgeList(const Json::Value& reply, std::vector<std::string>* skipped = nullptr);

// What a queue request keeps of its reply.
struct QueueReply {
    bool success = false;    // "ResultCode" is the number 0
    uint32_t resultCode = 0; // "ResultCode" as a number (0 when missing or not a number)
    std::string description;
    std::string queueFlag; // "Data"."QueueFlag"
    std::string zoneCode;  // "Data"."NimboZoneCode" on success, else empty
    int32_t edgeCode = -1; // "Data"."NimboEdgeCode" on success, else -1
};
QueueReply ReadQueueReply(const Json::Value& reply, bool keepEdge);

// Fills an edge record's text field from a value, cut to leave room for its end.
void SetEdgeText(char (&field)[128], const std::string& text);
std::string EdgeText(const char (&field)[128]);

} // namespace nimbo::sdk
