// libFuzzer entry (clang only): the same body the corpus test runs.
#include <cstdlib>

#include "json_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!servicesJsonFuzz(data, size))
        std::abort();
    return 0;
}
