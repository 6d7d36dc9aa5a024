/*
 * Records what a session does to the streaming library and what it tells the host. The static
 * entry points fill the CloudApi table that api returns, and each appends its name to one shared
 * record, while init and start answer with the results reset last set. The host's callbacks fill a
 * second record. snapshot and host hand out copies of either record taken under one mutex, so
 * tests can read while session threads keep calling.
 */
#include "cloud_double.h"

#include <algorithm>
#include <cstdio>

#include "input/input_records.h"

namespace clouddouble {

namespace {

// Guards both record and hostRecord. A std::mutex is not recursive, so each entry calls note
// before taking its own guard, never while holding it.
std::mutex lock;
Record record;
HostRecord hostRecord;

void note(const char* call) {
    std::lock_guard g(lock);
    record.calls.emplace_back(call);
}

int init() {
    note("init");
    std::lock_guard g(lock);
    return record.initResult;
}
void registerStatistics(CloudStatisticalDataCallback fn) {
    note("registerStatisticalDataCallback");
    std::lock_guard g(lock);
    record.statisticsCallback = fn;
}
int debugSet(const char* settings) {
    note("debugSet");
    std::lock_guard g(lock);
    record.settings.emplace_back(settings ? settings : "(null)");
    return 0;
}
void registerExit(CloudExitCallback fn) {
    note("registerExitCallback");
    std::lock_guard g(lock);
    record.exitCallback = fn;
}
uint32_t start(const char* url) {
    note("start");
    std::lock_guard g(lock);
    record.startUrls.emplace_back(url ? url : "(null)");
    return record.startResult;
}
int stop() {
    note("stop");
    return 0;
}
int finalize() {
    note("finalize");
    return 0;
}
int pause() {
    note("pause");
    return 0;
}
int resume() {
    note("resume");
    return 0;
}
int changeEncoder(uint32_t, uint32_t, uint32_t, uint32_t) {
    note("changeEncoderParameter");
    return 0;
}

void deviceConnect(uint32_t kind, CustomHidDevice*) { note(("deviceConnect " + std::to_string(kind)).c_str()); }

// "deviceDisconnect 2 ff000001"; a channel's record as
// "deviceDisconnect 1 b6000001 id 00000001 commit 1 descriptor 0 of 14 bytes".
void deviceDisconnect(uint32_t kind, CustomHidDevice* device) {
    char line[128];
    if (kind != 1) {
        std::snprintf(line, sizeof line, "deviceDisconnect %u %08x", kind, static_cast<unsigned>(device->device));
    } else {
        // For kind 1 the device field points at a channel record read as little-endian words:
        // commit at offset 0, id at 4, the printed handle at 8 and a 16-bit descriptor at 12.
        // Bytes 8 to 11 of 01 00 00 B6 print as b6000001.
        const auto* r = reinterpret_cast<const uint8_t*>(device->device);
        auto u32 = [r](int at) {
            return unsigned(r[at] | r[at + 1] << 8 | r[at + 2] << 16 | unsigned(r[at + 3]) << 24);
        };
        // Under 14 bytes the record is too short for the descriptor at offsets 12 and 13, so only
        // its length is written.
        if (device->length < 14) {
            std::snprintf(line, sizeof line, "deviceDisconnect 1 record of %u bytes", device->length);
        } else {
            std::snprintf(line, sizeof line, "deviceDisconnect 1 %08x id %08x commit %u descriptor %u of %u bytes",
                          u32(8), u32(4), u32(0), unsigned(r[12] | r[13] << 8), device->length);
        }
    }
    note(line);
}

// Maps null to a placeholder; the text is copied when the caller builds a std::string from it.
const char* copy(const char* s) { return s ? s : "(null)"; }

} // namespace

void reset(int initResult, uint32_t startResult) {
    std::lock_guard g(lock);
    // Replacing the whole record also drops the callbacks, settings and start URLs left by an
    // earlier test.
    record = Record{};
    record.initResult = initResult;
    record.startResult = startResult;
}

Record snapshot() {
    std::lock_guard g(lock);
    return record;
}

// Counts exact matches only, so a recorded deviceConnect 1 is not counted under deviceConnect.
size_t count(const std::string& call) {
    std::lock_guard g(lock);
    return static_cast<size_t>(std::count(record.calls.begin(), record.calls.end(), call));
}

const nimbo::sdk::CloudApi& api() {
    // No input records: the double records the session's own calls.
    static const nimbo::sdk::CloudApi table{init,    registerStatistics, debugSet,        registerExit, start,
                                            stop,    finalize,           pause,           resume,       changeEncoder,
                                            nullptr, deviceConnect,      deviceDisconnect};
    return table;
}

std::vector<std::string> unplugCalls() {
    return {"deviceDisconnect 2 ff000001",
            "deviceDisconnect 4 ff000002",
            "deviceDisconnect 3 ff000003",
            "deviceDisconnect 5 ff000004",
            "deviceDisconnect 5 ff000005",
            "deviceDisconnect 5 ff000006",
            "deviceDisconnect 5 ff000007",
            "deviceDisconnect 1 b6000001 id 00000001 commit 1 descriptor 0 of 14 bytes",
            "deviceDisconnect 1 b2000001 id 5aa50101 commit 1 descriptor 0 of 14 bytes",
            "deviceDisconnect 1 b9000001 id 00000201 commit 1 descriptor 0 of 14 bytes"};
}

// Clears only the host's record; the library's record is cleared by reset.
void resetHost() {
    std::lock_guard g(lock);
    hostRecord = HostRecord{};
}

HostRecord host() {
    std::lock_guard g(lock);
    return hostRecord;
}

void onError(const char*, int, const char* text) {
    std::lock_guard g(lock);
    hostRecord.errors.emplace_back(copy(text));
    // Errors and play statuses also go into order, so a test can check how they interleave; infos
    // do not.
    hostRecord.order.push_back(std::string("error ") + copy(text));
}

void onInfo(const char*, int, const char* text) {
    std::lock_guard g(lock);
    hostRecord.infos.emplace_back(copy(text));
}

void onPlayStatus(int status, const char* backUrl) {
    std::lock_guard g(lock);
    hostRecord.playStatus.emplace_back(status, backUrl ? backUrl : "(null)");
    hostRecord.order.push_back("status " + std::to_string(status));
}

void onVirtualAction(int channel, const char* data) {
    std::lock_guard g(lock);
    hostRecord.payments.emplace_back(channel, data ? data : "(null)");
}

} // namespace clouddouble
