#pragma once
// Answers broken in their framing: a frame cut off by the end of the connection, a
// header that declares more than any client accepts, and a field whose length runs
// past the frame. The client must end the step with its error, never wait or read on.
#include "cloud_codec.h"
#include "event_loop.h"
#include "scenario.h"

namespace fakecloud {

// The bytes of the broken answer for Cut, Oversize and LengthLie.
Bytes brokenAnswer(Reply reply, uint8_t protocol, const Bytes& cipher, const Bytes& body);

// Sends the broken answer; after a cut one the connection is closed.
void deliverBroken(StreamConnection& connection, Reply reply, uint8_t protocol, const Bytes& cipher, const Bytes& body);

} // namespace fakecloud
