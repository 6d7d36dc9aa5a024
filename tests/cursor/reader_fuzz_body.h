#pragma once
#include <cstddef>
#include <cstdint>

// Reads hostile bytes as the cursor channel's receive area does: frames one after
// another, each message read and its picture packets reassembled. False when a result
// breaks the reader's promises.
bool cursorFuzzReader(const uint8_t* data, size_t size);
