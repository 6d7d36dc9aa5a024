#pragma once
#include <cstddef>
#include <cstdint>

// The web services' JSON as the player reads and writes it: the bytes as a reply
// (parsed, every member read as every kind) and as a text value the player writes
// into a request. True when the reading is consistent and what is written reads back.
bool servicesJsonFuzz(const uint8_t* data, size_t size);
