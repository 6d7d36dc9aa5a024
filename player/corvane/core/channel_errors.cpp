// What the instance does when a channel reports that it failed or works again.
#include "corvane/core/channel_errors.h"

#include "corvane/avplay/avplay_thread.h"
#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/dialog.h"
#include "corvane/cursor/local_mouse.h"
#include "corvane/edge/edge_session.h"
#include "corvane/feedback/ars_channel.h"
#include "corvane/usbhid/tamsel_usbhid.h"

namespace {

// A failed channel ends the session with one error dialog per instance.
void channelFailed(CloudInstance* instance, const char* fn, uint32_t code) {
    // Set before the edge check, so once a failure has been handled or logged as already exited,
    // later failures of any channel return here and show nothing more.
    if (instance->dialog.errorDialogGuard)
        return;
    instance->dialog.errorDialogGuard = 1;
    if (instance->stResourceInfo.edgeClosed) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! already exit!\n", fn);
        return;
    }
    CloudConfigInfo& config = instance->stConfigInfo;
    // The other channels are stopped before the dialog appears. The HID link is stopped only if
    // the config records that it started.
    if (config.hidLinkStarted)
        TamselUSBHID_Stop(config.hidContext);
    Edge_Logout(instance);
    ARS_Stop(instance);
    AvPlay_Stop(instance, 1);
    LocalMouse_Stop(instance);
    // The dialog uses the fatal style and the scene the session is running in at that moment.
    ui_show_error(instance, code, CLOUD_STYLE_FATAL, 0, ui_running_scene(instance));
}

// The feedback and cursor channels only log their recovery.
void quietChannelError(CloudInstance* instance, const char* fn, uint32_t code, uint8_t flag) {
    if (!instance)
        return;
    // A recovery is only logged, as an empty Enter/Leave pair under the caller's name.
    if (flag) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Enter!\n", fn);
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Leave!\n", fn);
        return;
    }
    channelFailed(instance, fn, code);
}

} // namespace

void avplay_error_callback(CloudInstance* instance, uint32_t /*unused*/, uint8_t flag) {
    if (!instance)
        return;
    // When the A/V channel works again, the shown dialogs are hidden, but not while osd.menuFlag
    // is set.
    if (flag) {
        if (!instance->osd.menuFlag)
            ui_hide_dialogs(instance);
        return;
    }
    channelFailed(instance, "avplay_error_callback", CLOUD_ERR_AV_CHANNEL);
}

void ars_error_callback(CloudInstance* instance, uint32_t /*unused*/, uint8_t flag) {
    quietChannelError(instance, "ars_error_callback", CLOUD_ERR_FEEDBACK_CHANNEL, flag);
}

void mouse_error_callback(CloudInstance* instance, uint32_t /*unused*/, uint8_t flag) {
    quietChannelError(instance, "mouse_error_callback", CLOUD_ERR_CURSOR_CHANNEL, flag);
}
