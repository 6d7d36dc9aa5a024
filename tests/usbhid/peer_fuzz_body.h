// Fuzz body of the stand-in game machine's reading of the link's messages: its TCP
// stream cutting, its frame reader and its reading of device-connect requests.
#pragma once

#include <cstddef>
#include <cstdint>

// False when an invariant of the reader does not hold for these bytes.
bool gameMachineFuzzPeer(const uint8_t* data, size_t size);
