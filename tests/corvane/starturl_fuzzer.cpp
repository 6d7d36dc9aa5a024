// libFuzzer entry (clang only): the same body the corpus test runs.
#include <cstdlib>

#include "porting_probe.h"
#include "starturl_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (probe::setCapture(false), true);
    (void)quiet;
    if (!corvaneFuzzStartUrl(data, size))
        std::abort();
    return 0;
}
