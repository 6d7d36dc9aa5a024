// libFuzzer entry (clang only): the same body the corpus test runs.
#include <cstdlib>

#include "frame_fuzz_body.h"
#include "porting_standin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (standin::setCapture(false), true);
  (void)quiet;
  if (!corvaneFuzzFrame(data, size)) std::abort();
  return 0;
}
