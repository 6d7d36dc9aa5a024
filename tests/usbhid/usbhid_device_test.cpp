// The device table and the context's life cycle, without a connection.
#include <gtest/gtest.h>

#include "hid_bytes.h"
#include "link_harness.h"

using namespace hidtest;

namespace {

// The value pointer points into tlv, so that vector must outlive the returned descriptor; both
// callers keep it alive across the call.
UsbHidDescriptor listOf(const hidbytes::Bytes& tlv) {
    return {tlv[0], static_cast<uint16_t>(tlv[1] << 8 | tlv[2]), tlv.data() + 3};
}

// The check a server list must carry for a built-in kind is the CRC-32/MPEG-2 of that kind's
// built-in descriptor.
uint32_t checkOf(uint32_t kind) {
    uint16_t length = 0;
    const uint8_t* d = Device_BuiltinDescriptor(kind, &length);
    return fakegm::crc32Mpeg2(d, length);
}

// Plugging again with the same bytes changes nothing, while different bytes replace the entry.
// Unplugging an entry never announced leaves it in neither table Device_StateOf looks in.
TEST(DeviceTable, PluggingTheSameHandleTwiceKeepsOneEntry) {
    Link link;
    const uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
    Device_Plugin(link.c, 1, 7, 0x10, a, 3);
    Device_Plugin(link.c, 1, 7, 0x10, a, 3);
    EXPECT_EQ(Device_StateOf(link.c, 0x10, false), USBHID_DEV_NEW);
    Device_Plugin(link.c, 1, 7, 0x10, b, 3);
    EXPECT_EQ(Device_StateOf(link.c, 0x10, false), USBHID_DEV_ANNOUNCE_AGAIN) << "a replaced entry is announced again";
    Device_Plugout(link.c, 7, 0x10);
    EXPECT_EQ(Device_StateOf(link.c, 0x10, false), -1);
    EXPECT_EQ(Device_StateOf(link.c, 0x10, true), -1) << "never announced: given back at once";
}

TEST(DeviceTable, ReconcilesAgainstTheServersListByIdHandleAndCheck) {
    Link link;
    link.plug(2, kKeyboard);
    link.plug(3, kMouse);
    link.plug(5, kPad);
    link.c->applied = 1; // no queue: commits go nowhere, states show the reconciliation
    struct Step {
        const char* name;
        hidbytes::Bytes list;
        int keyboard, mouse, pad; // states afterwards
        int plugoutOf99;
    };
    // Each step starts from the states the previous one left: a device the list omits goes to
    // state 1, one listed with matching id, handle and check reaches 4, and a listed handle the
    // table lacks (0x99) is queued for withdrawal until a later list no longer names it.
    const Step steps[] = {
        {"all confirmed",
         hidbytes::devList({{0, kKeyboard, checkOf(2)}, {0, kMouse, checkOf(3)}, {0, kPad, checkOf(5)}}), 4, 4, 4, -1},
        {"wrong check withdraws, missing announces again",
         hidbytes::devList({{0, kKeyboard, checkOf(2)}, {0, kMouse, checkOf(2)}}), 4, 4, 1, -1},
        {"unknown device is withdrawn", hidbytes::devList({{0, kKeyboard, checkOf(2)}, {0, 0x99, 1}}), 4, 1, 1,
         USBHID_DEV_TO_WITHDRAW},
        {"server forgot it: plug-out entry dropped", hidbytes::devList({{0, kKeyboard, checkOf(2)}}), 4, 1, 1, -1},
    };
    for (const auto& s : steps) {
        const UsbHidDescriptor d = listOf(s.list);
        ProcessHidDevListDesc(link.c, &d);
        EXPECT_EQ(Device_StateOf(link.c, kKeyboard, false), s.keyboard) << s.name;
        EXPECT_EQ(Device_StateOf(link.c, kMouse, false), s.mouse) << s.name;
        EXPECT_EQ(Device_StateOf(link.c, kPad, false), s.pad) << s.name;
        EXPECT_EQ(Device_StateOf(link.c, 0x99, true), s.plugoutOf99) << s.name;
    }
    // A confirmed device that is unplugged waits in the plug-out list for withdrawal.
    const uint32_t record[2] = {kKeyboard, 0};
    // Unplugging a confirmed device queues its withdrawal rather than dropping it at once.
    TamselUSBHID_DeviceDisconnect(link.c, 2, reinterpret_cast<const uint8_t*>(record), sizeof record);
    EXPECT_EQ(Device_StateOf(link.c, kKeyboard, true), USBHID_DEV_TO_WITHDRAW);
    link.c->applied = 0;
}

// An empty list puts a missing device back to state 1, as the steps above show, but an unsupported
// one keeps its state.
TEST(DeviceTable, UnsupportedDevicesStaySo) {
    Link link;
    link.plug(2, kKeyboard);
    link.c->applied = 1;
    Device_Unsupported(link.c, 0, kKeyboard);
    const auto list = hidbytes::devList({});
    const UsbHidDescriptor d = listOf(list);
    ProcessHidDevListDesc(link.c, &d);
    EXPECT_EQ(Device_StateOf(link.c, kKeyboard, false), USBHID_DEV_UNSUPPORTED);
    link.c->applied = 0;
}

// Stop before Start returns 1, a second Start returns 1, and Destroy of a started link returns 1,
// so Stop must come first; after one Stop a second returns 1 again.
TEST(LinkLifecycle, StopAndDestroyRefuseOutOfOrder) {
    Link link;
    EXPECT_EQ(TamselUSBHID_Stop(link.c), 1);
    ASSERT_EQ(link.start(3, 9), 0); // nothing listens on port 9: the link keeps retrying
    EXPECT_EQ(link.start(3, 9), 1);
    EXPECT_EQ(TamselUSBHID_Destroy(link.c), 1);
    EXPECT_EQ(TamselUSBHID_Stop(link.c), 0);
    EXPECT_EQ(TamselUSBHID_Stop(link.c), 1);
}

struct RecordCase {
    const char* name;
    uint32_t type;
    uint32_t length;
    int expect;
};

TEST(LinkLifecycle, InputRecordsAreCheckedBeforeUse) {
    Link link;
    uint8_t record[64] = {};
    // The shortest records accepted are 12 bytes for a keyboard, 8 for a mouse and 15 for a
    // gamepad; one byte less is refused, as is any length for type 9.
    const RecordCase cases[] = {
        {"keyboard", 2, 12, 0},          {"short keyboard", 2, 11, 1}, {"mouse", 3, 8, 0},
        {"short mouse", 3, 7, 1},        {"gamepad", 5, 15, 0},        {"unknown type", 9, 64, 1},
        {"short batch record", 1, 4, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TamselUSBHID_Input(link.c, c.type, record, c.length), c.expect) << c.name;
    EXPECT_EQ(TamselUSBHID_DeviceConnect(link.c, 8, record, 8), 1);
    EXPECT_EQ(TamselUSBHID_DeviceConnect(link.c, 1, record, 13), 1);
    // A custom device whose descriptor runs past its record is refused.
    uint8_t custom[20] = {1, 0, 0, 0, 1, 0, 0, 0, 0x11, 0, 0, 0xb6, 10, 0};
    // The handle is the little-endian word at byte 8 (0x11, 0, 0, 0xb6 reads 0xb6000011); a
    // descriptor length of 10 at byte 12 runs past the 20-byte record, while 6 ends within it.
    EXPECT_EQ(TamselUSBHID_DeviceConnect(link.c, 1, custom, sizeof custom), 1);
    custom[12] = 6;
    EXPECT_EQ(TamselUSBHID_DeviceConnect(link.c, 1, custom, sizeof custom), 0);
    EXPECT_EQ(Device_StateOf(link.c, 0xb6000011, false), USBHID_DEV_NEW);
}

TEST(UsbHidAddress, TextIsDottedDecimalAndPort) {
    char text[32];
    // Address and port go in network byte order and come out as dotted decimal, a colon and the
    // decimal port.
    UM_AddrToString(htonl(0x0A000102), htons(8080), text);
    EXPECT_STREQ(text, "10.0.1.2:8080");
    UM_AddrToString(htonl(0xFFFFFFFF), htons(65535), text);
    EXPECT_STREQ(text, "255.255.255.255:65535");
}

} // namespace
