// A recording stand-in for the streaming library's input entry points: every input
// record and every plugged device, copied out while the call runs (the records'
// memory is the caller's only for the call).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud_table.h"
#include "input/input_records.h"
#include "support/time_bounds.h"

namespace linkrecorder {

struct Event {
    enum Kind { Key, Plug } kind = Key;
    uint32_t type = 0;           // record type, or device kind when plugged
    uint32_t length = 0;         // the record's uLen
    std::vector<uint8_t> bytes;  // the record; for a batch (type 1) the batch itself
    uint32_t handle = 0;         // plugged: the handle (kinds 2..5)
    std::vector<uint8_t> device; // plugged: the device record (kind 1)
};

void reset();
std::vector<Event> events();
// Waits until at least n events were recorded (testsupport::waitUntil).
bool waitForCount(size_t n, std::chrono::milliseconds bound = testsupport::waitBound());
// Only the keyboard records' 8-byte reports, in order.
std::vector<std::array<uint8_t, 8>> keyboardReports();
// Only the reports sent on `channel`, in order.
std::vector<std::vector<uint8_t>> channelReports(uint32_t channel);

int onKey(uint32_t type, uint32_t length, const uint8_t* data);
void deviceConnect(uint32_t kind, CustomHidDevice* device);
// A table with only the input entries set.
const nimbo::sdk::CloudApi& api();

} // namespace linkrecorder
