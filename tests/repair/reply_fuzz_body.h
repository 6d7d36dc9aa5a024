// One run of the tool's readers of outside bytes (the upload service's reply, and a
// stored login value through the stored-value codec) over arbitrary bytes, shared by
// the libFuzzer target and the corpus test. Returns false when a reader contradicts
// itself; crashes and bad reads are caught by the sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>

bool repairFuzzReplies(const uint8_t* data, size_t size);
