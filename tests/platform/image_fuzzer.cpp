// libFuzzer entry (clang only): the same body the corpus test runs.
#include "image_fuzz_body.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!programImageFuzzOnce(data, size))
        std::abort();
    return 0;
}
