// The link's context record, shared by its parts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "usbhid/tamsel_usbhid.h"
#include "usbhid/usbhid_cache.h"
#include "usbhid/usbhid_codec.h"
#include "usbhid/usbhid_queue.h"
#include "vesp.h"

enum UsbHidDeviceState : uint32_t {
    USBHID_DEV_NEW = 0,
    USBHID_DEV_ANNOUNCE_AGAIN = 1,
    USBHID_DEV_IN_MESSAGE = 2,
    USBHID_DEV_ANNOUNCED = 3,
    USBHID_DEV_CONFIRMED = 4,
    USBHID_DEV_UNSUPPORTED = 5,
    USBHID_DEV_TO_WITHDRAW = 6,
    USBHID_DEV_WITHDRAWN = 7,
};

struct UsbHidDevice {
    UsbHidDevice* next;
    UsbHidDevice* prev;
    uint32_t kind;
    uint32_t state;
    uint32_t deviceId;
    uint32_t handle;
    uint32_t infoPresent; // device info is never filled in this system
    uint32_t check;       // Crypt_Crc32 of the descriptor
    uint16_t length;
    uint8_t* descriptor; // follows the entry in its block
};

struct UsbHidReportNode {
    UsbHidReportNode* next;
    UsbHidReportNode* prev;
    uint32_t handle;
    uint16_t length;
    uint8_t* bytes; // follow the node in its block
};

enum UsbHidSendKind : uint32_t {
    USBHID_SEND_DATA = 0,
    USBHID_SEND_NAPT = 1,
    USBHID_SEND_APPLY = 2,
    USBHID_SEND_CONNECT = 3,
    USBHID_SEND_HEARTBEAT = 4,
};

struct UsbHidSendWork {
    UsbHidWork work;
    TamselUSBHIDContext* context;
    UsbHidPacket packet;
    uint32_t kind;
};

enum UsbHidWorkIndex {
    WORK_APPLY = 0,
    WORK_DEV_CONNECT,
    WORK_NET_CONNECT,
    WORK_RECEIVE,
    WORK_HEARTBEAT,
    WORK_NAPT,
    // A mark queued behind the stop's last messages: its run tells that they have left.
    WORK_DRAIN,
    WORK_COUNT
};

constexpr uint32_t USBHID_RECEIVE_BUFFER = 3896;

struct TamselUSBHIDContext {
    uint8_t sessionId[8];
    uint32_t mode;
    uint32_t serverAddress; // network order
    uint16_t serverPort;    // network order
    char serverText[32];
    uint16_t agreementId;
    // Kept in 32 bits: an edge heartbeat of 65 s or more would wrap 16 bits.
    uint32_t netExceptTimeoutMs;
    uint32_t reconnectIntervalMs;
    // How long the stop waits for the messages still queued and its withdrawal to
    // leave: a part of the 2 s a whole stop may take. A peer that takes nothing loses
    // them. (A test on a loaded machine stretches it as it stretches its own waits.)
    std::atomic<uint32_t> lastChangesBoundMs{500};
    std::atomic<uint32_t> started;
    uint32_t options;
    CloudInstance* instance;
    std::atomic<uint32_t> stopping;
    UsbHidDevice plugged; // list heads
    UsbHidDevice plugout;
    UsbHidReportNode inputQueue;
    std::mutex deviceLock;
    std::mutex workLock;
    UsbHidMemCache* cache;
    std::atomic<UM_WorkQueue*> queue;
    UsbHidWork works[WORK_COUNT];
    std::atomic<uint32_t> counter;
    VespSocket* socket;
    uint32_t openedBefore;
    uint32_t linkStatus;
    int64_t waitStart; // -1 after start, 0 after an answer
    uint32_t waitedMs;
    int64_t lastWaitReport;
    std::atomic<uint32_t> connected, translated, translatedConnected, applied;
    std::mutex networkLock;
    uint32_t heartbeats;
    uint32_t receiveLength;
    uint8_t receiveBuffer[USBHID_RECEIVE_BUFFER];
    // Drain marks queued and run (each counted once, in queueing order), under drainLock.
    std::mutex drainLock;
    std::condition_variable drainCv;
    uint64_t drainsQueued;
    uint64_t drainsRun;
    TamselUsbHidEventFn onEvent;
    TamselUsbHidStatusFn onStatus;
    TamselUsbHidFeatureFn onFeature;
};
