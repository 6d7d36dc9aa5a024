#pragma once
#include <cstddef>
#include <cstdint>

// The HTTP client's reading of an answer's status line and headers (and what of the
// body they let through): the bytes are the whole answer a host on 127.0.0.1 sends to
// one GET, then it closes. True when what the client reports is consistent with what
// it handed on.
bool httpHeadFuzz(const uint8_t* data, size_t size);
