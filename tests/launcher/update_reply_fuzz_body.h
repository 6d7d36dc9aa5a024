// One run of the update service's reply reader over arbitrary bytes, shared by the
// libFuzzer target and the corpus test: envelope check in both styles, the
// check-version reading and the offer taken from it. Returns false when the reader
// contradicts itself (crashes and bad reads are the sanitizers' to catch).
#pragma once

#include <cstddef>
#include <cstdint>

bool updateReplyFuzzOnce(const uint8_t* data, size_t size);
