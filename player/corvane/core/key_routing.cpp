// Key routing: every input record goes to the HID link, or, while a dialog is shown
// or after an exit key, to the dialog router, whose keys reach the player as
// notifications (the on-screen display itself is never initialised here). Key codes
// are never logged.
#include "corvane/core/key_routing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/notify_json.h"
#include "corvane/core/shared_field.h"
#include "corvane/core/vesp_multi.h"
#include "corvane/usbhid/tamsel_usbhid.h"
#include "vesp.h"

namespace {

// The same codes are compared against keyboard usages (type 2) and remote-control codes (type 8),
// so both routes share one set of names.
constexpr uint32_t kKeyOk = 40, kKeyBack = 41, kKeyPageUp = 75, kKeyPageDown = 78, kKeyRight = 79, kKeyLeft = 80,
                   kKeyDown = 81, kKeyUp = 82, kKeyMenu = 240, kKeyExit = 241, kKeyVolUp = 242, kKeyVolDown = 243,
                   kKeyMute = 244;
// This code is sent with a pointer position while button bit 0 is clear; while it is set, kKeyOk
// is sent instead.
constexpr uint32_t kPointerIdle = 39;
// The minimum gap between two keys produced by a pad stick.
constexpr uint32_t kStickIntervalMs = 200;
// Pointer positions run from 0 to 4096 on both axes whatever the video size, and pointerKey scales
// them to pixels.
constexpr int kPositionRange = 4096;

// The dialog pointer shares its place with the remote cursor.
std::mutex& pointerLock() {
    // A single static, so one lock is shared by every instance.
    static std::mutex lock;
    return lock;
}

// memcpy reads at any alignment, in host byte order.
uint32_t read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint16_t read16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Marks that an exit key was seen, in the shared exit byte of the on-screen display state.
void setExit(CloudInstance* instance) { Cloud_StoreShared(instance->osd.exitByte, 1); }

// Builds the 8-byte record that UI_OnKey reads: byte 0 is the press flag and offset 4 holds the
// code.
int toDialog(CloudInstance* instance, uint32_t kind, bool pressed, uint32_t code) {
    uint8_t key[8] = {};
    key[0] = pressed ? 1 : 0;
    std::memcpy(key + 4, &code, sizeof code);
    return UI_OnKey(instance, kind, sizeof key, key);
}

// Scales positions to the video size, falling back to 1280x720 when the size is unknown. Example:
// x 2048 on a 1280-wide video gives 640. Kind 4 records hold x and y in their first four bytes
// instead of a press flag.
int pointerKey(CloudInstance* instance, uint16_t x, uint16_t y, uint8_t buttons) {
    const uint32_t width = instance->videoWidth ? instance->videoWidth : 1280;
    const uint32_t height = instance->videoHeight ? instance->videoHeight : 720;
    uint8_t key[8];
    const uint16_t px = static_cast<uint16_t>(uint32_t{x} * width / kPositionRange);
    const uint16_t py = static_cast<uint16_t>(uint32_t{y} * height / kPositionRange);
    const uint32_t code = (buttons & 0x01) ? kKeyOk : kPointerIdle;
    std::memcpy(key, &px, 2);
    std::memcpy(key + 2, &py, 2);
    std::memcpy(key + 4, &code, 4);
    return UI_OnKey(instance, 4, sizeof key, key);
}

// Larger raw moves get a larger factor, so fast motion covers more distance per count.
int accelerationFactor(int magnitude) {
    if (magnitude <= 1)
        return 35;
    if (magnitude <= 4)
        return 49;
    if (magnitude <= 12)
        return 72;
    return 151;
}

// Clamps to 0..4096 before narrowing, so a negative sum stays at 0 instead of wrapping to a large
// 16-bit value.
uint16_t limitPosition(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, kPositionRange)); }

// Moves the dialog pointer by a relative (type 3) or to an absolute (type 4) record.
void movePointer(CloudInstance* instance, uint32_t type, const uint8_t* record) {
    CloudOsdInfo& osd = instance->osd;
    std::lock_guard guard(pointerLock());
    if (type == 3) {
        const int8_t dx = static_cast<int8_t>(record[5]);
        const int8_t dy = static_cast<int8_t>(record[6]);
        osd.pointerButtons = record[4];
        osd.pointerWheel = record[7];
        const int factor = accelerationFactor(std::max(std::abs(int{dx}), std::abs(int{dy})));
        const int64_t width = instance->videoWidth ? instance->videoWidth : 1280;
        const int64_t height = instance->videoHeight ? instance->videoHeight : 720;
        // Scales the move by factor / 48 and then from pixels to the 0..4096 range, truncating
        // toward zero. Example: dx 3 gets factor 49; 49 * 3 / 48 = 3, and 3 * 4096 / 1280 = 9
        // units.
        const int64_t moveX = int64_t{factor} * dx / 48 * kPositionRange / width;
        const int64_t moveY = int64_t{factor} * dy / 48 * kPositionRange / height;
        osd.pointerX = limitPosition(osd.pointerX + moveX);
        osd.pointerY = limitPosition(osd.pointerY + moveY);
    } else {
        // In an absolute record the buttons are at 4, x and y are 16-bit values at 6 and 8, and
        // the wheel is at 10. Each position is clamped.
        osd.pointerButtons = record[4];
        osd.pointerX = limitPosition(read16(record + 6));
        osd.pointerY = limitPosition(read16(record + 8));
        osd.pointerWheel = record[10];
    }
}

// Known codes return their fixed name. Any other code is formatted into the caller's buffer as
// hex, so the returned pointer may be that buffer.
const char* keyName(uint32_t code, char* buffer, size_t size) {
    switch (code) {
    case kKeyOk: return "Rc_Ok";
    case kKeyBack: return "Rc_Back";
    case kKeyRight: return "Rc_Right";
    case kKeyLeft: return "Rc_Left";
    case kKeyDown: return "Rc_Down";
    case kKeyUp: return "Rc_Up";
    case kKeyMenu: return "Rc_Menu";
    case kKeyExit: return "Rc_Exit";
    case kKeyVolUp: return "Rc_VolUp";
    case kKeyVolDown: return "Rc_VolDown";
    case kKeyMute: return "Rc_Mute";
    default: std::snprintf(buffer, size, "0x%02X", code); return buffer;
    }
}

// The shortest record of each type that the routers read.
uint32_t recordSize(uint32_t type) {
    switch (type) {
    case 2: return 12;
    case 3: return 8;
    case 4: return 12;
    case 5: return 16;
    // A type 7 record ends in an address, so its size follows the pointer width.
    case 7: return 8 + sizeof(const uint8_t*);
    case 8: return 8;
    default: return 0;
    }
}

} // namespace

// Forwards each input record to the HID link by type, after refusing records shorter than
// recordSize. Type 4 is repacked without byte 5 and type 5 without byte 4, closing each gap.
// Remote-control keys (type 8) may go to the dialog router instead.
int usb_onkey(CloudInstance* instance, uint32_t type, uint32_t length, const uint8_t* data) {
    static const char* const fn = "usb_onkey";
    if (!instance || !data)
        return 0;
    TamselUSBHIDContext* context = instance->stConfigInfo.hidContext;
    if (!context)
        return 0;
    if (length < recordSize(type)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! record of type %u too short (%u)\n", fn, type, length);
        return 0;
    }
    switch (type) {
    case 1: return TamselUSBHID_Input(context, 1, data, sizeof(TamselUsbHidBatchRecord));
    case 2: {
        uint8_t record[12];
        std::memcpy(record, data, 12);
        record[5] = 0; // the lock states are the game machine's own
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! USB_Keyboard Input\n", fn);
        return TamselUSBHID_Input(context, 2, record, sizeof record);
    }
    case 3: return TamselUSBHID_Input(context, 3, data, recordSize(3));
    case 4: {
        uint8_t record[10];
        std::memcpy(record, data, 4);
        record[4] = data[4];
        std::memcpy(record + 5, data + 6, 4);
        record[9] = data[10];
        return TamselUSBHID_Input(context, 4, record, sizeof record);
    }
    case 5: {
        uint8_t record[15];
        std::memcpy(record, data, 4);
        std::memcpy(record + 4, data + 5, 11);
        return TamselUSBHID_Input(context, 5, record, sizeof record);
    }
    case 6:
    case 7: return TamselUSBHID_Input(context, type, data, length);
    case 8: {
        // Remote-control keys go to the link only while there is no edge heartbeat failure, no
        // failure dialog is up and the link has started. Otherwise they take the usb_callback_key
        // route.
        const bool linkUsable = !instance->edge.heartbeatFailure &&
                                !Cloud_LoadShared(instance->hidFailure.dialogShown) &&
                                Cloud_LoadShared(instance->stConfigInfo.hidLinkStarted);
        if (!linkUsable)
            return usb_callback_key(instance, type, length, data);
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! USB_RC Input\n", fn);
        uint8_t key[8] = {};
        key[0] = data[0];
        // A release carries no code: byte 4 is zeroed unless byte 0 marks a press.
        key[4] = data[0] ? data[4] : 0;
        return TamselUSBHID_RemoteControlInput(context, key);
    }
    default: return 0;
    }
}

// Routes input while a dialog is shown. Keys become dialog keys through toDialog or pointerKey,
// type 1 still goes to the link when a context exists, and other types return 0.
int ui_onkey(CloudInstance* instance, uint32_t type, uint32_t length, const uint8_t* data) {
    static const char* const fn = "ui_onkey";
    if (!instance || !data)
        return 0;
    if (length < recordSize(type))
        return 0;
    CloudOsdInfo& osd = instance->osd;
    switch (type) {
    case 1:
        return instance->stConfigInfo.hidContext
                   ? TamselUSBHID_Input(instance->stConfigInfo.hidContext, 1, data, sizeof(TamselUsbHidBatchRecord))
                   : 0;
    case 2: {
        // One press per key: a key held down (its repeats) is not pressed again.
        const uint8_t usage = data[6];
        const uint8_t previous = osd.lastKeyUsage;
        osd.lastKeyUsage = usage;
        // Any change of usage counts, including a change to 0, so releasing a key lets the same
        // key be pressed again.
        if (usage == previous)
            return 0;
        switch (usage) {
        case kKeyOk:
        case kKeyBack:
        case kKeyPageUp:
        case kKeyPageDown:
        case kKeyRight:
        case kKeyLeft:
        case kKeyDown:
        case kKeyUp:
        case kKeyExit: break;
        // Only the navigation keys and exit reach the dialog. Other keys are dropped, though they
        // have still updated lastKeyUsage above.
        default: return 0;
        }
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! UI_Keyboard Input\n", fn);
        if (usage == kKeyBack || usage == kKeyExit)
            setExit(instance);
        return toDialog(instance, 2, true, usage);
    }
    case 3:
    case 4: {
        // With the cursor active, the dialog pointer moves and its position is sent. Otherwise
        // absolute records send their own clamped position and relative ones are dropped.
        if (osd.cursorActive) {
            movePointer(instance, type, data);
        } else if (type == 3) {
            return 0;
        }
        uint16_t x, y;
        uint8_t buttons;
        {
            // The pointer is read under the same lock that movePointer writes under.
            std::lock_guard guard(pointerLock());
            x = osd.cursorActive ? osd.pointerX : limitPosition(read16(data + 6));
            y = osd.cursorActive ? osd.pointerY : limitPosition(read16(data + 8));
            buttons = data[4];
        }
        return pointerKey(instance, x, y, buttons);
    }
    case 5: {
        // The pad index is masked to 0..7.
        const uint8_t pad = data[4] & 7;
        const uint8_t buttons = data[12];
        const uint8_t before = osd.padButtons[pad];
        osd.padButtons[pad] = buttons;
        // These four button values count as OK. The key is sent only when the pad's value changed
        // since its last record.
        if (buttons == 0x01 || buttons == 0x04 || buttons == 0xC1 || buttons == 0xC8) {
            // The pads are read every few milliseconds: a held button is one press.
            return buttons != before ? toDialog(instance, 5, true, kKeyOk) : 0;
        }
        const uint32_t now = static_cast<uint32_t>(Vesp_GetTime());
        // A stick held off-centre repeats its key at most once per 200 ms. The unsigned difference
        // still holds when the 32-bit time wraps.
        if (osd.stickKeySent && now - osd.lastStickKeyMs <= kStickIntervalMs)
            return 0;
        const uint8_t x = data[5], y = data[6];
        uint32_t code = 0;
        // A value at or below 78, or at or above 176, counts as a direction, and x is checked
        // before y. Example: x 200 and y 10 give kKeyRight.
        if (x <= 78)
            code = kKeyLeft;
        else if (x >= 176)
            code = kKeyRight;
        else if (y <= 78)
            code = kKeyUp;
        else if (y >= 176)
            code = kKeyDown;
        if (!code)
            return 0;
        osd.lastStickKeyMs = now;
        osd.stickKeySent = 1;
        return toDialog(instance, 5, true, code);
    }
    case 7: {
        // After the handle: the item count, the bytes per item and the items' address.
        // An item's bytes are its flags in order: OK, up, down, left, right; the first
        // one set is the item's key.
        static constexpr uint32_t kItemKeys[] = {kKeyOk, kKeyUp, kKeyDown, kKeyLeft, kKeyRight};
        const uint16_t items = read16(data + 4), itemSize = read16(data + 6);
        const uint8_t* bytes;
        std::memcpy(&bytes, data + 8, sizeof bytes);
        // Items times bytes per item is capped at 0xFFFF, which bounds how far the loop reads from
        // the address.
        if (!bytes || uint32_t{items} * itemSize > 0xFFFF)
            return 0;
        // At most the first five bytes of an item are flags, so a shorter item checks fewer keys.
        // Example: itemSize 3 checks OK, up and down.
        const size_t flags = std::min<size_t>(itemSize, std::size(kItemKeys));
        for (uint32_t i = 0; i < items; ++i) {
            const uint8_t* item = bytes + size_t{i} * itemSize;
            for (size_t f = 0; f < flags; ++f)
                if (item[f]) {
                    toDialog(instance, 7, true, kItemKeys[f]);
                    break;
                }
        }
        // Returns 0 whatever the dialog returned for each key.
        return 0;
    }
    case 8: {
        const bool pressed = data[0] != 0;
        const uint32_t code = read32(data + 4);
        switch (code) {
        case kKeyOk:
        case kKeyPageUp:
        case kKeyPageDown:
        case kKeyRight:
        case kKeyLeft:
        case kKeyDown:
        case kKeyUp:
        case kKeyMenu:
        case kKeyVolUp:
        case kKeyVolDown:
        // These codes only add a log line; every code goes on to the dialog.
        case kKeyMute: Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! UI_RC Input\n", fn); break;
        default: break;
        }
        // Menu, back and exit set the exit byte before the key is passed on.
        if (code == kKeyMenu || code == kKeyBack || code == kKeyExit)
            setExit(instance);
        return toDialog(instance, 8, pressed, code);
    }
    default: return 0;
    }
}

// Takes remote-control records that were not sent over the HID link. A release (byte 0 zero) is
// refused. Back is dropped unless portalFlag is set. Back, exit and menu set the exit byte and go
// to the dialog as presses.
int usb_callback_key(CloudInstance* instance, uint32_t /*type*/, uint32_t length, const uint8_t* data) {
    static const char* const fn = "usb_callback_key";
    if (!instance || !data || length < 8)
        return 0;
    if (!data[0]) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! wrong Key type!\n", fn);
        return 0;
    }
    const uint32_t code = read32(data + 4);
    if (code == kKeyBack || code == kKeyExit) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! usb_callback_key\n", fn);
        if (code == kKeyBack && !instance->portalFlag)
            return 0;
    }
    if (code == kKeyBack || code == kKeyExit || code == kKeyMenu)
        setExit(instance);
    return toDialog(instance, 8, true, code);
}

// Turns a key record into an OSD-key notification for the player, giving the key's name and Press
// or Lift. Pointer records (kind 4) are dropped after the first log line, and a failed JSON build
// sends nothing. Every path returns 0.
int UI_OnKey(CloudInstance* instance, uint32_t kind, uint32_t length, const uint8_t* key) {
    static const char* const fn = "UI_OnKey";
    if (!instance || !key || length < 8)
        return 0;
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! UI_OnKey: UI Uninit!\n", fn);
    if (kind == 4)
        return 0;
    const bool pressed = key[0] != 0;
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! UI_OnKey: button:%d\n", fn, pressed ? 1 : 0);
    char nameBuffer[16];
    const char* name = keyName(read32(key + 4), nameBuffer, sizeof nameBuffer);
    char json[CLOUD_NOTIFY_SIZE];
    if (Make_Json_Message(instance, CLOUD_SCENE_OSD_KEY, name, "", pressed ? "Press" : "Lift", "", json) != 0)
        return 0;
    Vesp_MultiNotify(instance, json);
    return 0;
}

// The close callback is stored even when the display was never initialised; that case is only
// logged.
void UI_SetParamters(CloudInstance* instance, uint32_t /*mode*/, CloudDialogCloseCallback onClose) {
    if (!instance)
        return;
    instance->osd.dialogClose = onClose;
    if (!instance->osd.initialised)
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! UI_SetParamters: UI Uninit!\n", "UI_SetParamters");
}

// Only logs when the display was never initialised; nothing is released here.
void UI_Final(CloudInstance* instance) {
    if (instance && !instance->osd.initialised)
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! UI_Final:UI Uninit!\n", "UI_Final");
}
