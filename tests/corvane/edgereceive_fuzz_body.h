// Fuzz body of the edge gateway's receive side: the bytes of the TCP stream arrive
// in reads of the sizes the input gives (each read: a 16-bit little-endian size, then
// that many bytes; a read takes at most the room left in the socket's buffer, the
// rest comes with the next read), and after each read the edge's receive callback
// cuts whole frames into its frame ring, which is emptied as the work queue would.
// Shared by the libFuzzer target and the corpus test; false when the frames taken
// are not the stream's own frames in order.
#pragma once

#include <cstddef>
#include <cstdint>

bool corvaneFuzzEdgeReceive(const uint8_t* data, size_t size);
