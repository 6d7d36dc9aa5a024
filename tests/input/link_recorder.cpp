/*
 * Collects what a player sends through a CloudApi table, so tests can check it afterwards. api()
 * returns a table whose onKey and deviceConnect append Events to one mutex-guarded list. The
 * remaining functions copy that list out and filter it: keyboard reports are taken from 12-byte
 * keyboard records, and channel reports are parsed out of recorded batches.
 */
#include "link_recorder.h"

#include <cstring>
#include <mutex>

namespace linkrecorder {

namespace {

// All access goes through `lock`, so the callbacks and the test's reads may run on different
// threads.
std::mutex lock;
std::vector<Event> recorded;

void add(Event event) {
    std::lock_guard guard(lock);
    recorded.push_back(std::move(event));
}

} // namespace

void reset() {
    std::lock_guard guard(lock);
    recorded.clear();
}

std::vector<Event> events() {
    std::lock_guard guard(lock);
    // Returns a copy, so callers can iterate over it without holding the lock.
    return recorded;
}

bool waitForCount(size_t n, std::chrono::milliseconds bound) {
    // Polls until at least n events are recorded or `bound` runs out, and returns which of the two
    // happened.
    return testsupport::waitUntil([n] { return events().size() >= n; }, bound);
}

std::vector<std::array<uint8_t, 8>> keyboardReports() {
    std::vector<std::array<uint8_t, 8>> reports;
    for (const Event& e : events())
        if (e.kind == Event::Key && e.type == nimbo::input::kRecordKeyboard && e.bytes.size() == 12) {
            std::array<uint8_t, 8> report;
            // Skips the 4-byte record prefix, leaving the 8-byte report.
            std::memcpy(report.data(), e.bytes.data() + 4, 8);
            reports.push_back(report);
        }
    return reports;
}

std::vector<std::vector<uint8_t>> channelReports(uint32_t channel) {
    std::vector<std::vector<uint8_t>> reports;
    for (const Event& e : events()) {
        if (e.kind != Event::Key || e.type != nimbo::input::kRecordBatch)
            continue;
        auto batch = nimbo::input::readHidReportBatch(e.bytes);
        // A batch the reader refuses is skipped without raising an error.
        if (!batch)
            continue;
        for (auto& report : *batch)
            if (report.handle == channel)
                reports.push_back(report.bytes);
    }
    return reports;
}

int onKey(uint32_t type, uint32_t length, const uint8_t* data) {
    Event event;
    event.kind = Event::Key;
    event.type = type;
    event.length = length;
    if (type == nimbo::input::kRecordBatch) {
        nimbo::input::HidBatchRef ref;
        // For batches, `data` holds a HidBatchRef rather than the bytes themselves, so the bytes
        // it points to are copied during the call. `length` keeps the value that was passed in.
        std::memcpy(&ref, data, sizeof ref);
        event.bytes.assign(ref.batch, ref.batch + ref.length);
    } else {
        event.bytes.assign(data, data + length);
    }
    add(std::move(event));
    return 0;
}

void deviceConnect(uint32_t kind, CustomHidDevice* device) {
    Event event;
    event.kind = Event::Plug;
    event.type = kind;
    // Custom devices pass the address of a descriptor `length` bytes long in `device`; other kinds
    // keep that value as a handle.
    if (kind == nimbo::input::kKindCustom) {
        const auto* record = reinterpret_cast<const uint8_t*>(device->device);
        event.device.assign(record, record + device->length);
    } else {
        event.handle = static_cast<uint32_t>(device->device);
    }
    add(std::move(event));
}

const nimbo::sdk::CloudApi& api() {
    // Built once, on the first call. Fields other than onKey and deviceConnect stay
    // value-initialized.
    static const nimbo::sdk::CloudApi table = [] {
        nimbo::sdk::CloudApi t{};
        t.onKey = onKey;
        t.deviceConnect = deviceConnect;
        return t;
    }();
    return table;
}

} // namespace linkrecorder
