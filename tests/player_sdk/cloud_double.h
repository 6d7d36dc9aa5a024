// A recording stand-in for the streaming library's entry points, put into the
// session's CloudApi table in the place of the real library.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud_table.h"

namespace clouddouble {

struct Record {
    std::vector<std::string> calls;     // entry names in call order (an unplug with its device)
    std::vector<std::string> settings;  // texts given to debugSet
    std::vector<std::string> startUrls; // texts given to start
    CloudExitCallback exitCallback = nullptr;
    CloudStatisticalDataCallback statisticsCallback = nullptr;
    int initResult = 0;
    uint32_t startResult = 0;
};

// Clears the record and sets what init and start answer.
void reset(int initResult = 0, uint32_t startResult = 0);
Record snapshot();
size_t count(const std::string& call);
const nimbo::sdk::CloudApi& api();
// The unplugging of a session's stop as the record lists it: keyboard, both mice, the
// four pads, then the live, IM and MOUSE channels.
std::vector<std::string> unplugCalls();

// The host's callbacks, recorded.
struct HostRecord {
    std::vector<std::string> errors;
    std::vector<std::string> infos;
    std::vector<std::pair<int, std::string>> playStatus;
    std::vector<std::pair<int, std::string>> payments;
    std::vector<std::string> order; // "error <code>" and "status <n>" as they came
};
void resetHost();
HostRecord host();
void onError(const char* data, int flag, const char* text);
void onInfo(const char* data, int flag, const char* text);
void onPlayStatus(int status, const char* backUrl);
void onVirtualAction(int channel, const char* data);

} // namespace clouddouble
