// Events of the HID link: device output towards the player, and the link's heartbeat.
#include "corvane/core/hid_events.h"

#include <cstring>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/cloud_multi.h"
#include "corvane/core/dialog.h"
#include "corvane/core/key_routing.h"
#include "corvane/core/shared_field.h"
#include "corvane/core/vesp_multi.h"
#include "corvane/usbhid/tamsel_usbhid.h"

namespace {

constexpr uint32_t kErrHidLink = 0x702001;

// Wraps a record in the {bytes, length} pair that Vesp_MultiOnKeyOutput takes, and passes the
// length again as its own argument.
void output(CloudInstance* instance, uint32_t code, int type, const uint8_t* record, uint16_t length) {
    const VespKeyOutputData data{record, length};
    Vesp_MultiOnKeyOutput(instance, code, type, length, &data);
}

} // namespace

// Turns each link event into one key output for the player, and drops unknown events. Event 1001
// goes the other way, into the key router as a type-8 record.
void usb_hidevent_callback(void* /*unused*/, uint32_t deviceCode, uint32_t event, const uint8_t* data,
                           CloudInstance* instance) {
    if (!instance || !data)
        return;
    switch (event) {
    case 1:
    case 5:
        // The link hands these as a {bytes, length} record already.
        Vesp_MultiOnKeyOutput(instance, deviceCode, static_cast<int>(event), 8,
                              reinterpret_cast<const VespKeyOutputData*>(data));
        break;
    case 2: {
        // The record is 12 bytes and carries only the link's first byte, at offset 5; every other
        // byte is zero.
        uint8_t record[12] = {};
        record[5] = data[0];
        output(instance, deviceCode, 2, record, sizeof record);
        break;
    }
    case 7: {
        // The link's record: the two values and the address of the rest of the data,
        // passed on whole (an address does not fit in 32 bits here).
        TamselUsbHidRawOutput raw;
        std::memcpy(&raw, data, sizeof raw);
        // The layout is four zero bytes, then the second value and the first value (2 bytes each),
        // then sizeof raw.rest bytes of the address.
        uint8_t record[8 + sizeof raw.rest] = {};
        std::memcpy(record + 4, &raw.second, 2);
        std::memcpy(record + 6, &raw.first, 2);
        std::memcpy(record + 8, &raw.rest, sizeof raw.rest);
        output(instance, deviceCode, 7, record, sizeof record);
        break;
    }
    case 1001: {
        uint8_t record[8] = {};
        // Byte 0 marks a press when the link's third byte is nonzero, and that byte, widened to 32
        // bits, is also the code at offset 4, where usb_callback_key reads it. A zero byte
        // therefore arrives there as not pressed and is refused.
        record[0] = data[2] != 0;
        const uint32_t key = data[2];
        std::memcpy(record + 4, &key, sizeof key);
        usb_callback_key(instance, 8, sizeof record, record);
        break;
    }
    default: break;
    }
}

// Tracks the link heartbeat in instance->hidFailure. Event 4 clears the failure run and hides the
// failure dialog. Event 5 shows that dialog once failures have lasted usbTimeoutMs. Event 3 is
// only logged.
void usb_netstatus_callback(void* /*unused*/, uint32_t event, uint32_t failureTimeMs, CloudInstance* instance) {
    static const char* const fn = "usb_netstatus_callback";
    if (!instance)
        return;
    CloudHidFailureState& failure = instance->hidFailure;
    if (event == 3) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! usb_netstatus_callback usb net is disconnect\n", fn);
    } else if (event == 4) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! USB Heartbeat OK!\n", fn);
        // Clearing the start time means the next failure run is timed from its own first event.
        failure.firstFailureTime = 0;
        failure.secondWord = 0;
        if (Cloud_LoadShared(failure.dialogShown)) {
            Cloud_StoreShared(failure.dialogShown, 0);
            // When heartbeatDialogShown is set in the resource info, the dialog is left up,
            // although the shared flag is still cleared.
            if (!instance->stResourceInfo.heartbeatDialogShown) {
                Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Hide dialog!\n", fn);
                ui_hide_dialogs(instance);
            }
        }
    } else if (event == 5) {
        // While the dialog is up, further failures are ignored, so it is shown only once per
        // failure run.
        if (Cloud_LoadShared(failure.dialogShown))
            return;
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! USB Heartbeat Fail!\n", fn);
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! uHeartbeatFailTime =%d  hb_fail_time= %d\n", fn,
                  static_cast<int>(failure.firstFailureTime), static_cast<int>(failureTimeMs));
        if (failure.firstFailureTime == 0)
            failure.firstFailureTime = failureTimeMs;
        // This is an unsigned difference from the run's first failure. Example: first failure at
        // 1000 ms, now 4500 ms, usbTimeoutMs 3000: 3500 is not below 3000, so the session states
        // are checked.
        if (failureTimeMs - failure.firstFailureTime < instance->stConfigInfo.usbTimeoutMs)
            return;
        const int32_t av = Cloud_LoadShared(instance->stAvplayInfo.eAvplayStatus);
        const int32_t ars = instance->stArsInfo.link.requestState();
        const int32_t mouse = Cloud_LoadShared(instance->stMouseInfo.eMouseStatus);
        Cloud_Log(instance, CLOUD_LOG_INFO,
                  "%s()-->Info! cp->stAvplayInfo.eAvplayStatus = %d, cp->stArsInfo.eArsRequestStatus  = %d, "
                  "cp->stMouseInfo.eMouseStatus = %d\n",
                  fn, av, ars, mouse);
        // Only a session whose channels all run shows the link's failure.
        if (av == 2 && (mouse == 0 || mouse == 2) && ars == 3) {
            // The flag is set before the dialog is shown, so later failure events return early at
            // the check above until a heartbeat OK clears it.
            Cloud_StoreShared(failure.dialogShown, 1);
            ui_show_error(instance, kErrHidLink, CLOUD_STYLE_LINK_FAILURE, 0, ui_running_scene(instance));
        }
    }
}
