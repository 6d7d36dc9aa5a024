// libFuzzer entry (clang only): the same body the corpus test runs.
#include <cstdlib>

#include "http_head_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!httpHeadFuzz(data, size))
        std::abort();
    return 0;
}
