/*
 * Round-trips hostile bytes through the batch reader and the mouse-channel decoder. Whatever
 * either one accepts is written again and must equal the input byte for byte.
 */
#include "batch_fuzz_body.h"

#include <vector>

#include "input/input_records.h"

namespace {

// Writes the low `bytes` bytes of value, least significant first: value 0x0102 with bytes 2 gives
// 02 01.
void append(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace

bool inputFuzzBatch(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    auto reports = nimbo::input::readHidReportBatch(input);
    if (reports) {
        std::vector<uint8_t> again;
        // Rebuilds the batch as a 4-byte count, then for each report a 4-byte handle, a 2-byte
        // length and the report bytes; any other layout the reader accepted fails the comparison.
        append(again, static_cast<uint32_t>(reports->size()), 4);
        for (const auto& report : *reports) {
            append(again, report.handle, 4);
            append(again, static_cast<uint32_t>(report.bytes.size()), 2);
            again.insert(again.end(), report.bytes.begin(), report.bytes.end());
        }
        if (again != input)
            return false;
        // A single report the writer may send is written the same way by the writer.
        if (reports->size() == 1 && (*reports)[0].bytes.size() <= nimbo::input::kMaxReportLength) {
            auto written = nimbo::input::hidReportBatch((*reports)[0].handle, (*reports)[0].bytes);
            if (!written || *written != input)
                return false;
        }
    }
    auto mouse = nimbo::input::decodeMouseChannelReport(input);
    if (mouse) {
        auto encoded = nimbo::input::encodeMouseChannelReport(*mouse);
        if (std::vector<uint8_t>(encoded.begin(), encoded.end()) != input)
            return false;
    }
    return true;
}
