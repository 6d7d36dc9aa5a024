// The start URL: "NimboCloud://" <IPv4>:<port> "?" key=value pairs joined by "&".
// Its parse gives the access exchange what it sends and the instance what the
// session keeps (back URLs, portal and client type, the UserID).
#pragma once

#include <cstdint>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_multi.h"

constexpr uint32_t CENTER_SECRET_SIZE = 128;
constexpr uint32_t CENTER_SERVICE_GROUP_SIZE = 512;
// The query, the appended version pair and a zero.
constexpr uint32_t CENTER_QUERY_SIZE = CLOUD_START_URL_LIMIT + 32;
constexpr uint32_t CLOUD_ERR_PARSE_URL = 0x701005;
constexpr uint32_t CLOUD_ERR_NO_USER_TOKEN = 0x701006;

// The access exchange's own record: a block of the instance's pool ("center info"),
// made by the start and freed when the exchange ends.
struct CenterInfo {
    CloudInstance* instance;
    VespAddress server; // network order
    VespSocket* socket;
    char userId[CLOUD_USER_ID_SIZE];
    char userToken[CENTER_SECRET_SIZE];
    char password[CENTER_SECRET_SIZE];
    uint32_t hasPassword;
    char serviceGroupId[CENTER_SERVICE_GROUP_SIZE];
    uint8_t rootKey[128];
    uint32_t hasRootKey;
    uint8_t sessionId[8];
    uint32_t hasSessionId;
    uint8_t agreementKey[128];
    char query[CENTER_QUERY_SIZE]; // the UserInfo text
};

// Fills info and the instance's start fields from url. 0, or 1 with the code
// (0x701005, 0x701006) in *errorCode.
int ParseCloudInfo(CloudInstance* instance, const char* url, CenterInfo* info, uint32_t* errorCode);

// Dotted IPv4 address and port ("a.b.c.d:port", at most 29 characters) into network
// order. 0, or 1 when the text is not such an address.
int Center_ParseServerAddress(const char* text, size_t length, VespAddress* out);
