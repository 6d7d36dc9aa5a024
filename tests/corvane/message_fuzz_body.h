// One run of a message reader over arbitrary bytes: the first byte picks the reader
// from a table (the six edge-gateway readers, the three access-reply readers as plain
// mode reads them, the network-test reader and the access frame dump), the rest is
// what the peer sent. Shared by the libFuzzer target and the corpus test; false when
// a reader's result contradicts itself.
#pragma once

#include <cstddef>
#include <cstdint>

// How many readers the table holds; the first byte of an input is taken modulo this.
constexpr uint8_t kCorvaneMessageReaders = 11;

bool corvaneFuzzMessage(const uint8_t* data, size_t size);
