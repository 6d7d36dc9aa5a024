// Fuzz body of the monitor stand-in's reading of the client's packets, checked
// against the client's own reader where both read a packet.
#pragma once

#include <cstddef>
#include <cstdint>

// False when an invariant of the reader does not hold for these bytes.
bool monitorServiceFuzzPackets(const uint8_t* data, size_t size);
