#pragma once
// The streaming library's entry points as the session reaches them: one table of
// plain function pointers, so that a test can put a recording double in the place
// of the real library.
#include <cstdint>

#include "corvane/core/cloud_callbacks.h"

struct CustomHidDevice;

namespace nimbo::sdk {

struct CloudApi {
    int (*init)();
    void (*registerStatisticalDataCallback)(CloudStatisticalDataCallback fn);
    int (*debugSet)(const char* settings);
    void (*registerExitCallback)(CloudExitCallback fn);
    uint32_t (*start)(const char* startUrl);
    int (*stop)();
    int (*finalize)();
    int (*pause)();
    int (*resume)();
    int (*changeEncoderParameter)(uint32_t a, uint32_t b, uint32_t frameRate, uint32_t bitRate);
    // Input records, device plug-in and plug-out; each may be left null.
    int (*onKey)(uint32_t type, uint32_t length, const uint8_t* data);
    void (*deviceConnect)(uint32_t kind, CustomHidDevice* device);
    void (*deviceDisconnect)(uint32_t kind, CustomHidDevice* device);
};

// The table of the real library.
const CloudApi& corvaneCloudApi();

} // namespace nimbo::sdk
