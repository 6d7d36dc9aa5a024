// Fuzz body of the local messages between the Qt programs: a peer of the same user
// connects to a first instance's local server, writes the bytes (a second start's
// text, a tray command, or anything else) and goes away. False when the first
// instance does not hand over exactly one message per connection holding the text
// those bytes say, read as the senders write it (a text stream's default codec).
#pragma once

#include <cstddef>
#include <cstdint>

bool localMessageFuzzBytes(const uint8_t* data, size_t size);
