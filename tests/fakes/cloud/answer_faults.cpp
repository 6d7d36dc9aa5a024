/*
 * Shapes and sends the fake cloud's answers by reply kind. shapeAnswer spoils the protocol, the
 * version or the leading tag of an otherwise well-formed frame. deliver then does one of these:
 * sends that frame, sends it split, hands the broken kinds to deliverBroken, stays silent or
 * closes the connection, optionally after a delay.
 */
#include "answer_faults.h"

#include "frame_faults.h"

#include <algorithm>

namespace fakecloud {

Bytes shapeAnswer(Reply reply, uint8_t protocol, const Bytes& cipher, const Bytes& body) {
    switch (reply) {
    case Reply::WrongProtocol:
        // Another protocol of the same service, so that only the protocol check can catch it.
        return makeFrame(protocol == kEdgeProtocol ? kAccessProtocol : kEdgeProtocol, cipher, body);
    case Reply::WrongVersion: return makeFrame(protocol, cipher, body, 0x1302);
    case Reply::NoResponseTag:
        // Only a body that starts with a tag-2 descriptor and holds at least 13 bytes (3-byte
        // header plus the 10-byte value) is rewritten; any other body goes out unchanged.
        if (body.size() >= 13 && body[0] == 2) {
            // A tag-1 descriptor of length 2 (the MsgID alone) in place of the 10-byte tag 2.
            Bytes spoiled(body.size() - 8);
            spoiled[0] = 1;
            spoiled[1] = 0;
            spoiled[2] = 2;
            spoiled[3] = body[3];
            spoiled[4] = body[4];
            std::copy(body.begin() + 13, body.end(), spoiled.begin() + 5);
            return makeFrame(protocol, cipher, spoiled);
        }
        return makeFrame(protocol, cipher, body);
    default: return makeFrame(protocol, cipher, body);
    }
}

void deliver(StreamConnection& connection, Reply reply, uint8_t protocol, const Bytes& cipher, const Bytes& body,
             std::chrono::milliseconds delay) {
    // A delayed answer re-enters deliver with no delay from the connection's timer; Silent is not
    // scheduled, since it would send nothing anyway.
    if (delay.count() > 0 && reply != Reply::Silent) {
        connection.later(delay, [=](StreamConnection& c) { deliver(c, reply, protocol, cipher, body); });
        return;
    }
    switch (reply) {
    case Reply::Silent: return;
    case Reply::Drop: connection.close(false); return;
    case Reply::Reset: connection.close(true); return;
    case Reply::Split: connection.sendSplit(shapeAnswer(reply, protocol, cipher, body)); return;
    case Reply::Cut:
    case Reply::Oversize:
    case Reply::LengthLie: deliverBroken(connection, reply, protocol, cipher, body); return;
    default: connection.send(shapeAnswer(reply, protocol, cipher, body));
    }
}

} // namespace fakecloud
