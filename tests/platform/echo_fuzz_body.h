// Fuzz body of the ICMP echo reply reader: the first byte picks the socket kind (bit
// 0: raw, with the IP header in front), the next two are the identifier bytes as our
// request carried them, the next two the sequence number (little-endian), the rest
// is what the socket received. False when the reader accepts what is no reply to
// that request, or refuses one that is.
#pragma once

#include <cstddef>
#include <cstdint>

bool echoReplyFuzzDatagram(const uint8_t* data, size_t size);
