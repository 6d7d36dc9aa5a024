// A link context with recording callbacks, started against a stand-in game machine.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "game_machine.h"
#include "support/time_bounds.h"
#include "usbhid/tamsel_usbhid.h"
#include "usbhid/usbhid_context.h"
#include "usbhid/usbhid_descriptors.h"
#include "usbhid/usbhid_device.h"

namespace hidtest {

// data holds the output block's bytes for kinds 1 and 5, one byte for kind 2, eight bytes for kind
// 1001, and nothing for any other kind.
struct Event {
    uint32_t handle, kind;
    std::vector<uint8_t> data;
};
struct Status {
    uint32_t status, value;
    std::chrono::steady_clock::time_point at;
};

// Both callbacks append under the lock and the Link copies out under it, so a test always reads a
// consistent snapshot.
struct Recorder {
    std::mutex lock;
    std::vector<Event> events;
    std::vector<Status> statuses;
};

// The callbacks receive nullptr as their context and reach the recorder through this one pointer,
// so only one Link at a time can record.
inline Recorder*& currentRecorder() {
    static Recorder* r = nullptr;
    return r;
}

// For kinds 1 and 5 the output block is first copied out of data, and only its first length bytes
// are kept.
inline void onEvent(void*, uint32_t handle, uint32_t kind, const uint8_t* data, CloudInstance*) {
    Recorder* r = currentRecorder();
    Event e{handle, kind, {}};
    if (kind == 1 || kind == 5) {
        TamselUsbHidOutputBlock b;
        std::memcpy(&b, data, sizeof b);
        e.data.assign(b.bytes, b.bytes + b.length);
    } else if (kind == 2) {
        e.data.assign(data, data + 1);
    } else if (kind == 1001) {
        e.data.assign(data, data + 8);
    }
    std::lock_guard<std::mutex> g(r->lock);
    r->events.push_back(e);
}

inline void onStatus(void*, uint32_t status, uint32_t value, CloudInstance*) {
    Recorder* r = currentRecorder();
    std::lock_guard<std::mutex> g(r->lock);
    r->statuses.push_back({status, value, std::chrono::steady_clock::now()});
}

constexpr uint32_t kKeyboard = 0xff000001, kMouseWheel = 0xff000002, kMouse = 0xff000003, kPad = 0xff000004,
                   kVendor = 0xff000010, kRaw = 0xff000011;

// The recorder is installed before the context is created and cleared only after it is destroyed;
// Stop comes before Destroy because Destroy refuses a started link.
struct Link {
    Recorder recorder;
    TamselUSBHIDContext* c = nullptr;
    const uint8_t session[8] = {9, 8, 7, 6, 5, 4, 3, 2};

    Link() {
        currentRecorder() = &recorder;
        c = TamselUSBHID_Create(0, onEvent, nullptr, onStatus, nullptr);
    }
    ~Link() {
        TamselUSBHID_Stop(c);
        TamselUSBHID_Destroy(c);
        currentRecorder() = nullptr;
    }
    int start(uint32_t mode, uint16_t port, uint32_t netTimeoutS = 11, uint32_t reconnectS = 3,
              uint16_t agreement = 9) {
        return TamselUSBHID_Start(c, netTimeoutS, reconnectS, mode, agreement, session, htonl(0x7F000001), htons(port),
                                  0, nullptr);
    }
    // An 8-byte connect record: the handle, then a zero word.
    void plug(uint32_t kind, uint32_t handle) {
        const uint32_t record[2] = {handle, 0};
        TamselUSBHID_DeviceConnect(c, kind, reinterpret_cast<const uint8_t*>(record), sizeof record);
    }
    bool confirmed(uint32_t handle) { return Device_StateOf(c, handle, false) == USBHID_DEV_CONFIRMED; }
    // A 12-byte keyboard record, the shortest one Input accepts: the handle in host byte order in
    // bytes 0 to 3 and the usage in byte 6.
    void key(uint32_t handle, uint8_t usage) {
        uint8_t record[12] = {};
        std::memcpy(record, &handle, 4);
        record[6] = usage;
        TamselUSBHID_Input(c, USBHID_RECORD_KEYBOARD, record, sizeof record);
    }
    std::vector<Status> statuses() {
        std::lock_guard<std::mutex> g(recorder.lock);
        return recorder.statuses;
    }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> g(recorder.lock);
        return recorder.events;
    }
    // True once any recorded status equals s, in whatever order they arrived.
    bool sawStatus(uint32_t s) {
        for (const auto& x : statuses())
            if (x.status == s)
                return true;
        return false;
    }
};

// The 0x82 descriptors of the link's input messages: (handle, report bytes).
using fakegm::reportsOf;

} // namespace hidtest
