// The network test's per-instance state.
#pragma once

#include <cstdint>

struct NtsContext {
    uint32_t stop; // read and written atomically; every test clears it when it returns
    // The caller's own stop word, when it has one: a stop set there also ends a test,
    // and is not cleared by it.
    const uint32_t* outerStop;
};

// One access-server test server; address and port in network order. The figures are
// what the repeated access request reports (the instance keeps them for it).
struct NtsAccessServer {
    uint8_t bwMode;
    uint8_t qtMode;
    uint32_t address;
    uint16_t port;
    uint16_t qrtt;
    uint16_t initBandwidth;
    uint16_t bandwidth;
    uint16_t lossRate;
    uint16_t rtt;
    uint16_t jitter;
};
