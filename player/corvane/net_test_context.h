// The network test's per-instance state.
#pragma once

#include <cstdint>

struct NtsContext {
  uint32_t stop;  // read and written atomically; every test clears it when it returns
};
