// Messages of the HID link (protocol 0x31) and of its address-translation exchange
// (protocol 0x36): building them in cache blocks, and reading the server's frames.
#pragma once

#include <cstdint>

#include "usbhid/usbhid_cache.h"

constexpr uint8_t USBHID_PROTOCOL = 0x31;
constexpr uint8_t USBHID_PROTOCOL_NAPT = 0x36;
constexpr uint16_t USBHID_VERSION = 0x1301;
constexpr uint32_t USBHID_HEADER = 11;
constexpr uint32_t USBHID_MAX_DESCRIPTORS = 128;

enum UsbHidMsgId : uint16_t {
    USBHID_MSG_APPLY_MAPPING = 0x0700,
    USBHID_MSG_DEV_CONNECT = 0x0701,
    USBHID_MSG_INPUT = 0x0702,
    USBHID_MSG_APPLY_MAPPING_ANSWER = 0x8700,
    USBHID_MSG_DEV_CONNECT_ANSWER = 0x8701,
    USBHID_MSG_SERVER_OUTPUT = 0x8703,
    USBHID_MSG_NAPT_REQUEST = 0xFF01,
    USBHID_MSG_NAPT_ANSWER = 0xFF02,
    USBHID_MSG_KEEPALIVE_ANSWER = 0xFFFF,
};

enum UsbHidTag : uint8_t {
    USBHID_TAG_SESSION_ID = 1,
    USBHID_TAG_MSGID = 1,
    USBHID_TAG_RESPONSE = 2,
    USBHID_TAG_MAC_SESSION_KEY = 4,
    USBHID_TAG_COUNTER = 6,
    USBHID_TAG_PLUGIN = 0x80,
    USBHID_TAG_PLUGOUT = 0x81,
    USBHID_TAG_IN_REPORT = 0x82,
    USBHID_TAG_REMOTE_KEY = 0x83,
    USBHID_TAG_OBJ_SELECT = 0x85,
    USBHID_TAG_DEV_INFO = 0x86,
    USBHID_TAG_OUTPUT = 0x91,
    USBHID_TAG_DEV_LIST = 0x92,
    USBHID_TAG_UNSUPPORTED = 0x93,
    USBHID_TAG_OUTPUT_ID = 0x94,
    USBHID_TAG_FEATURE = 0x95,
    USBHID_TAG_CLIENT_INFO = 0xFA,
    USBHID_TAG_NAPT_ADDRESS = 0xFB,
};

// Buffer sizes of the messages.
constexpr uint32_t USBHID_SMALL_MSG = 576;
constexpr uint32_t USBHID_DEV_CONNECT_MSG = 8256;
constexpr uint32_t USBHID_NAPT_MSG = 256;

// A message under construction, in a cache block.
struct UsbHidPacket {
    uint8_t* buffer;
    uint32_t size;
    uint32_t length;
    uint32_t pktLen;
    uint32_t cipherLen;
    uint32_t failed;
};

// 1 with the 11-byte header written (PktLen 4, CipherLen 0), 0 when the cache has no block.
int USBHID_GenPacketInitBase(UsbHidMemCache* cache, UsbHidPacket* packet, uint8_t protocol, uint16_t version,
                             uint32_t size);
// Append one descriptor. A body descriptor that would not fit is left out whole.
// 1 added, 0 left out.
int USBHID_Add_CipherDescriptor(UsbHidPacket* packet, uint8_t tag, const uint8_t* value, uint16_t length);
int USBHID_Add_MsgDescriptor(UsbHidPacket* packet, uint8_t tag, const uint8_t* value, uint16_t length);
void USBHID_FreePacket(UsbHidMemCache* cache, UsbHidPacket* packet);

// A grouped descriptor (0x80 plug-in, 0x81 plug-out) being filled in a cache block.
struct UsbHidGroup {
    uint8_t tag;
    uint8_t* value;
    uint32_t capacity;
    uint32_t length;
    uint32_t deviceId;
    uint16_t count;
};
// 1 started, 0 no cache block.
int USBHID_GroupBegin(UsbHidMemCache* cache, UsbHidGroup* group, uint8_t tag, uint32_t deviceId);
// 1 added, -1 another device id (close this group, start a new one), 0 no room.
int USBHID_Make_HidDevPluginDescriptor_AddDev(UsbHidGroup* group, uint32_t deviceId, uint32_t handle,
                                              const uint8_t* descriptor, uint16_t length);
int USBHID_Make_HidDevPlugoutDescriptor_AddDev(UsbHidGroup* group, uint32_t deviceId, uint32_t handle);
// Adds the finished group to the packet and gives its block back.
void USBHID_GroupEnd(UsbHidMemCache* cache, UsbHidPacket* packet, UsbHidGroup* group);

// One device of a device-connect message.
struct UsbHidAnnounce {
    uint32_t deviceId;
    uint32_t handle;
    const uint8_t* descriptor; // plug-ins only
    uint16_t length;
};
// One queued input report.
struct UsbHidReportRef {
    uint32_t handle;
    const uint8_t* bytes;
    uint16_t length;
};

// Builders: each 0x31 builder takes *counter + 1 as the message's counter and stores
// it back. 1 built, 0 nothing to send (no block, a failed message, or no device).
int USBHID_GenApplyMapping(UsbHidMemCache* cache, const uint8_t sessionId[8], uint32_t* counter, UsbHidPacket* out);
int USBHID_GenHeartbeat(UsbHidMemCache* cache, const uint8_t sessionId[8], uint32_t* counter, UsbHidPacket* out);
int Proto13_Gen_DevConnect(UsbHidMemCache* cache, const uint8_t sessionId[8], uint32_t* counter,
                           const UsbHidAnnounce* plugouts, uint32_t plugoutCount, const UsbHidAnnounce* plugins,
                           uint32_t pluginCount, UsbHidPacket* out);
int USBHID_GenInputReports(UsbHidMemCache* cache, const uint8_t sessionId[8], uint32_t* counter,
                           const UsbHidReportRef* reports, uint32_t count, UsbHidPacket* out);
int USBHID_GenRemoteKey(UsbHidMemCache* cache, const uint8_t sessionId[8], uint32_t* counter, const uint8_t key[8],
                        UsbHidPacket* out);
int USBHID_GenNaptRequest(UsbHidMemCache* cache, const uint8_t sessionId[8], uint16_t agreementId, UsbHidPacket* out);
// The input message's buffer for reports totalling t = sum(length + 7).
uint32_t USBHID_InputBufferSize(uint32_t t);

// ---- reading ----------------------------------------------------------------

struct UsbHidDescriptor {
    uint8_t tag;
    uint16_t length;
    const uint8_t* value;
};

struct UsbHidFrame {
    uint8_t protocol;
    uint32_t length; // PktLen + 7
    uint16_t msgId;
    uint32_t returnCode;
    uint32_t promptStyle;
    uint32_t hasResponse; // first body descriptor was tag 2 (else tag 1, 0x36 only)
    uint32_t cipherCount;
    uint32_t bodyCount; // body descriptors after the first (MsgID or response)
    UsbHidDescriptor cipher[USBHID_MAX_DESCRIPTORS];
    UsbHidDescriptor body[USBHID_MAX_DESCRIPTORS];
};

// > 0: a whole frame of that many bytes read into *out; 0: incomplete; < 0: invalid.
int64_t USBHID_ReadFrame(const uint8_t* data, uint32_t available, UsbHidFrame* out);

struct UsbHidListEntry {
    uint32_t deviceId;
    uint32_t handle;
    uint32_t check;
};
// Number of entries of a 0x92 list, or -1 when its length is not 2 + 12 x count.
int32_t USBHID_DevListCount(const UsbHidDescriptor* d);
UsbHidListEntry USBHID_DevListEntry(const UsbHidDescriptor* d, uint32_t index);
// 0x93: exactly 8 bytes. 1 read, 0 invalid.
int USBHID_ReadUnsupported(const UsbHidDescriptor* d, uint32_t* deviceId, uint32_t* handle);
// 0x91 {handle, data}, 0x94 and 0x95 {handle, report id, data}. 1 read, 0 invalid.
struct UsbHidOutput {
    uint32_t handle;
    uint8_t reportId;
    const uint8_t* data;
    uint16_t length;
};
int USBHID_ReadOutput(const UsbHidDescriptor* d, UsbHidOutput* out);
// 0x83 from the server: exactly 8 bytes.
int USBHID_ReadRemoteEvent(const UsbHidDescriptor* d, const uint8_t** key);
// 0xFA: exactly {1, 2, agreement id}; 1 when it names this agreement.
int USBHID_ReadNaptAgreement(const UsbHidDescriptor* d, uint16_t agreementId);
// 0xFB: exactly {IPv4, port}, neither zero; both returned in network byte order.
int USBHID_ReadNaptAddress(const UsbHidDescriptor* d, uint32_t* address, uint16_t* port);

// Checks a read frame against the message table for the link's transport mode and
// agreement: 0 acceptable, -1 invalid. Reading the descriptors of an acceptable frame
// cannot fail afterwards.
int USBHID_CheckMessage(const UsbHidFrame* frame, uint32_t mode, uint16_t agreementId);
