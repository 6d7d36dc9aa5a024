// A scenario of the stand-in operator web service (operator_web.py) for whole
// sessions with delay reports: every service at the stand-in itself, delay reports on
// and sent every 2 s, an empty edge list, and the log path answering with `logReply`
// ("silence", "trickle", or "ok" for {"Code": 0}).
#pragma once
#include <string>

namespace operatorweb {

inline std::string reportsScenario(const std::string& logReply) {
    std::string services;
    for (const char* name : {"SMAGENT", "queueservice", "LogService"})
        services += std::string(R"({"ServiceName": ")") + name +
                    R"(", "BaseUrl": "$SELF", "Prototal": "http", "NetType": "CT"}, )";
    services += R"({"ServiceName": "GDS", "BaseUrl": "http://127.0.0.1:9/gds", "Prototal": "http", "NetType": "CT"})";
    const std::string log = logReply == "ok" ? R"({"json": {"Code": 0}})" : R"({")" + logReply + R"(": true})";
    return R"({"/configservice/v1/openapi/serviceAddrs": [{"json": {"ResultCode": 0, "Data": [)" + services +
           R"(]}}],
 "/configservice/v1/openapi/loadSDKConfig": [{"json": {"ResultCode": 0, "Data": [
   {"configName": "upload_net_ability", "configValue": 1},
   {"configName": "rtt_upload_interval", "configValue": 2}]}}],
 "/NimboOpenPlatform/RunTimeAPI/GetEdgeList": [{"json": {"ResultCode": 0, "Data": {"EdgeList": []}}}],
 "/logService/v1/log": [)" +
           log + "]}";
}

} // namespace operatorweb
