// The network test's per-instance state.
#pragma once

#include <cstdint>

struct NtsContext {
    uint32_t stop; // read and written atomically; every test clears it when it returns
    // The caller's own stop word, when it has one: a stop set there also ends a test,
    // and is not cleared by it.
    const uint32_t* outerStop;
};
