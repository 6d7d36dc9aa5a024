/*
 * Turns errors, notices and progress steps into JSON notifications that show or hide one of two
 * slots in the instance's dialog state, a slot with buttons and a plain slot. ui_show_error is the
 * usual way in: it may first stop the channels, then hides whatever is shown and calls
 * cloud_notify_showdialog, which fills the JSON with Make_Json_Message and passes it to
 * Vesp_MultiNotify. The hide helpers send one hide notice per shown slot. The show, hide and ui_
 * helpers that touch the slots hold one recursive lock, so the player hears them in the order the
 * slot states change.
 */
#include "corvane/core/dialog.h"

#include <cstdio>
#include <mutex>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/notify_json.h"
#include "corvane/core/shared_field.h"
#include "corvane/core/vesp_multi.h"

namespace {

// The slots are written by the work queue's thread (errors, progress, the edge's
// notices) and by the thread that stops the session (hiding both): one lock keeps a
// show and a hide from crossing. Recursive, since showing hides first; the notify
// runs under it so that the player hears shows and hides in the order of the slots.
std::recursive_mutex& dialogLock() {
    static std::recursive_mutex lock;
    return lock;
}

bool isPseudoCode(uint32_t code) { return code >= CLOUD_CODE_NOTICE && code <= CLOUD_CODE_CLEAR; }

// The three styles that show two buttons without an error code.
bool isTwoButtonNotice(uint32_t style) { return style == 0x01040302 || style == 0x01050302 || style == 0x01060302; }

// Bytes 0 and 1 (the low 16 bits) each mark one button.
uint8_t buttonsOf(uint32_t style) { return static_cast<uint8_t>(((style & 0xFF) != 0) + (((style >> 8) & 0xFF) != 0)); }

void notify(CloudInstance* instance, const char* function, char* json) {
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Notify Message:%s\n", function, json);
    Vesp_MultiNotify(instance, json);
}

} // namespace

void cloud_notify_showdialog(CloudInstance* instance, uint32_t style, uint32_t code, uint32_t extra, uint16_t scene,
                             char* out) {
    if (!instance) {
        Cloud_AssertLine("cloud_notify_showdialog", __LINE__);
        return;
    }
    char local[CLOUD_NOTIFY_SIZE];
    // Callers that pass null still get a complete notify; the JSON just lives in this stack
    // buffer.
    char* json = out ? out : local;
    std::lock_guard guard(dialogLock());
    CloudDialogState& d = instance->dialog;
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! uPromptCode:%#x", "cloud_notify_showdialog", style);
    char prompt[16], content[16];
    std::snprintf(prompt, sizeof prompt, "0x%08X", style);

    CloudDialogSlot* slot;
    uint8_t buttons;
    if (code == 0) {
        // With no code, a progress dialog shows extra plus 0xFE00 (extra 3 gives 0xFE03); any
        // other dialog shows byte 2 of the style, so CLOUD_STYLE_CONNECTING 0x01020000 shows 0x02.
        uint32_t value = scene == CLOUD_SCENE_PROGRESS ? extra + 0xFE00 : (style >> 16) & 0xFF;
        std::snprintf(content, sizeof content, "0x%08X", value);
        buttons = isTwoButtonNotice(style) ? 2 : 0;
        slot = buttons ? &d.button : &d.plain;
        slot->content = value;
        Make_Json_Message(instance, scene, content, prompt, "Show", buttons ? "Two" : "Zero", json);
    } else {
        // buttonsOf never exceeds 2, which keeps the kExt index in range.
        buttons = isPseudoCode(code) ? 0 : buttonsOf(style);
        std::snprintf(content, sizeof content, "0x%08X", code);
        static const char* const kExt[] = {"Zero", "One", "Two"};
        slot = buttons ? &d.button : &d.plain;
        // The clear code leaves the stored content alone; the slots are wiped once its notify has
        // been sent.
        if (code != CLOUD_CODE_CLEAR)
            slot->content = code;
        Make_Json_Message(instance, scene, content, prompt, "Show", kExt[buttons], json);
    }
    if (code != CLOUD_CODE_CLEAR)
        d.buttonCount = buttons;
    notify(instance, "cloud_notify_showdialog", json);
    // The clear notice still reaches the player first; afterwards neither slot counts as shown, so
    // later hides report "already hide".
    if (code == CLOUD_CODE_CLEAR) {
        d.button = {};
        d.plain = {};
        d.buttonCount = 0;
        return;
    }
    // shown and scene tell the hide helpers which slot to hide and with which scene.
    slot->shown = 1;
    slot->scene = scene;
}

void cloud_notify_hidedialog(CloudInstance* instance, CloudDialogSlotId slotId, uint32_t code, uint16_t scene,
                             char* out) {
    if (!instance) {
        Cloud_AssertLine("cloud_notify_hidedialog", __LINE__);
        return;
    }
    char local[CLOUD_NOTIFY_SIZE];
    char* json = out ? out : local;
    std::lock_guard guard(dialogLock());
    CloudDialogState& d = instance->dialog;
    char content[16];
    std::snprintf(content, sizeof content, "0x%08X", code);
    // With nothing shown, the JSON is still written to out, but it is only logged and never sent.
    if (!d.button.shown && !d.plain.shown) {
        Make_Json_Message(instance, scene, content, "", "Hide", "", json);
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Notify Message already hide:%s\n",
                  "cloud_notify_hidedialog", json);
        return;
    }
    // Any id other than CLOUD_DIALOG_BUTTON hides the plain slot.
    CloudDialogSlot& slot = slotId == CLOUD_DIALOG_BUTTON ? d.button : d.plain;
    slot.shown = 0;
    slot.scene = 0;
    if (slotId == CLOUD_DIALOG_BUTTON)
        d.buttonCount = 0;
    Make_Json_Message(instance, scene, content, "", "Hide", "", json);
    notify(instance, "cloud_notify_hidedialog", json);
}

void ui_show_error(CloudInstance* instance, uint32_t code, uint32_t style, uint32_t extra, uint16_t scene) {
    if (!instance) {
        Cloud_AssertLine("ui_show_error", __LINE__);
        return;
    }
    if (style == 0 && instance->portalFlag)
        style = CLOUD_STYLE_PORTAL;
    // A style whose byte 0 is clear and byte 1 is set means a single button; CLOUD_STYLE_FATAL and
    // CLOUD_STYLE_PORTAL both qualify, so the channel-stop callback runs before the dialog shows.
    if ((style & 0xFF) == 0 && ((style >> 8) & 0xFF) != 0 && !isPseudoCode(style)) {
        Cloud_Log(instance, CLOUD_LOG_INFO,
                  "%s()-->Info! Dialog With One button, Stop EGW HeartBeat uPromptStyle = %#x\n", "ui_show_error",
                  style);
        if (instance->stopChannelsForDialog)
            instance->stopChannelsForDialog(instance);
    }
    if (code)
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! ui_show_error: uErrorCode = 0x%08x \n", "ui_show_error",
                  code);
    // The lock is taken only after the channel-stop callback has returned, so that callback runs
    // outside the lock.
    std::lock_guard guard(dialogLock());
    CloudDialogState& d = instance->dialog;
    if (d.button.shown) {
        cloud_notify_hidedialog(instance, CLOUD_DIALOG_BUTTON, d.button.content, d.button.scene, nullptr);
        d.button.shown = 0;
    }
    // The plain dialog stays up while the button slot's last content is 0x702001; content keeps
    // that value even after the button slot is hidden.
    if (d.plain.shown && d.button.content != 0x702001) {
        cloud_notify_hidedialog(instance, CLOUD_DIALOG_PLAIN, d.plain.content, d.plain.scene, nullptr);
        d.plain.shown = 0;
    }
    cloud_notify_showdialog(instance, style, code, extra, scene, nullptr);
}

uint16_t ui_running_scene(const CloudInstance* instance) {
    // A null instance gives 0x2001.
    return instance && instance->stResourceInfo.userStatus == 2 ? 0x3001 : 0x2001;
}

void ui_hide_dialogs(CloudInstance* instance) {
    if (!instance)
        return;
    std::lock_guard guard(dialogLock());
    CloudDialogState& d = instance->dialog;
    if (d.button.shown) {
        cloud_notify_hidedialog(instance, CLOUD_DIALOG_BUTTON, d.button.content, d.button.scene, nullptr);
        d.button.shown = 0;
    }
    if (d.plain.shown) {
        cloud_notify_hidedialog(instance, CLOUD_DIALOG_PLAIN, d.plain.content, d.plain.scene, nullptr);
        d.plain.shown = 0;
    }
    // An exit key sent while a dialog was up routes input to the dialogs; with none
    // left, input goes back to the game.
    Cloud_StoreShared(instance->osd.exitByte, 0);
}

int ui_button_dialog_shown(CloudInstance* instance) {
    // The lock makes the flag read wait for a show or hide already under way on another thread.
    std::lock_guard guard(dialogLock());
    return instance->dialog.button.shown ? 1 : 0;
}

void ui_hide_button_dialog(CloudInstance* instance) {
    std::lock_guard guard(dialogLock());
    CloudDialogState& d = instance->dialog;
    if (!d.button.shown)
        return;
    cloud_notify_hidedialog(instance, CLOUD_DIALOG_BUTTON, d.button.content, d.button.scene, nullptr);
    d.button.shown = 0;
}

void Center_NotifyProgress(CloudInstance* instance) {
    if (!instance)
        return;
    CloudDialogState& d = instance->dialog;
    // Only every other call moves the bar: the network test calls twice per step.
    if (d.progressCalls++ % 2 != 0)
        return;
    // The value stops one below progressMax: with a maximum of 10 it climbs 1, 2, … 9 and then
    // repeats 9.
    if (d.progressValue + 1 < d.progressMax)
        ++d.progressValue;
    // Code 0 with the progress scene makes the dialog show progressValue plus 0xFE00.
    ui_show_error(instance, 0, CLOUD_STYLE_PROGRESS, d.progressValue, CLOUD_SCENE_PROGRESS);
}
