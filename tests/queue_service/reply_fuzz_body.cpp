#include "reply_fuzz_body.h"

#include <cstring>
#include <string>

#include "json_codec.h"
#include "service_replies.h"

using namespace nimbo::sdk;

bool serviceReplyFuzz(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value reply;
    if (!ParseJsonObject(text, reply))
        return reply.isNull();
    // Every reader takes every reply: a reply meant for one service may come back
    // from another (a proxy's page, a misrouted answer).
    for (const ServiceAddressEntry& e : ReadServiceAddresses(reply))
        (void)e;
    SdkConfig config;
    ReadSdkConfig(reply, config);
    for (const BitrateConfig& b : config.quality)
        for (const QualityLevel& l : b.levels)
            (void)l;
    for (const EdgeInfoInterface& e : ReadEdgeList(reply)) {
        // Fields stay terminated inside their size, ids are never negative, and an
        // edge comes out unpinged.
        if (e.edgeId < 0 || e.ping != 3000)
            return false;
        for (const char* field : {e.name, e.zoneCode, e.pingAddr})
            if (strnlen(field, 128) == 128)
                return false;
    }
    for (bool keepEdge : {false, true}) {
        QueueReply q = ReadQueueReply(reply, keepEdge);
        if (q.success && q.resultCode != 0)
            return false;
        if ((!keepEdge || !q.success) && (q.edgeCode != -1 || !q.zoneCode.empty()))
            return false;
    }
    return true;
}
