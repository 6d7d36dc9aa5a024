#pragma once
// Turns a well-formed answer into what the scenario asks for: the answer itself, a
// broken one, nothing, or the end of the connection.
#include "cloud_codec.h"
#include "event_loop.h"
#include "scenario.h"

namespace fakecloud {

// The frame as the scenario's reply kind shapes it (protocol, version or first tag
// spoiled); the unchanged frame for the kinds that do not touch the bytes.
Bytes shapeAnswer(Reply reply, uint8_t protocol, const Bytes& cipher, const Bytes& body);

// Sends, splits, withholds or closes as the reply kind says, after the delay.
void deliver(StreamConnection& connection, Reply reply, uint8_t protocol, const Bytes& cipher, const Bytes& body,
             std::chrono::milliseconds delay = std::chrono::milliseconds(0));

} // namespace fakecloud
