// The dialogs the player sees: every failure and progress step becomes a notify JSON
// that shows or hides one of two dialog slots.
#pragma once

#include <cstdint>

struct CloudInstance;

enum CloudDialogSlotId : uint32_t { CLOUD_DIALOG_BUTTON = 1, CLOUD_DIALOG_PLAIN = 2 };

// Prompt styles.
constexpr uint32_t CLOUD_STYLE_WAITING = 0x01010000;
constexpr uint32_t CLOUD_STYLE_CONNECTING = 0x01020000;
constexpr uint32_t CLOUD_STYLE_PROGRESS = 0x01070000;
constexpr uint32_t CLOUD_STYLE_FATAL = 0x03080100; // one button, ends the session
constexpr uint32_t CLOUD_STYLE_LINK_FAILURE = 0x04090000;
constexpr uint32_t CLOUD_STYLE_PORTAL = 0x01FF0100; // replaces style 0 in portal mode

// Pseudo-codes that show a plain dialog; the last also clears both slots.
constexpr uint32_t CLOUD_CODE_NOTICE = 0xFF01;
constexpr uint32_t CLOUD_CODE_RELEASED = 0xFF02;
constexpr uint32_t CLOUD_CODE_CLEAR = 0xFF03;

constexpr uint16_t CLOUD_SCENE_PROGRESS = 0x1003;

// out, when given, receives the JSON (CLOUD_NOTIFY_SIZE bytes).
void cloud_notify_showdialog(CloudInstance* instance, uint32_t style, uint32_t code, uint32_t extra, uint16_t scene,
                             char* out);
void cloud_notify_hidedialog(CloudInstance* instance, CloudDialogSlotId slot, uint32_t code, uint16_t scene, char* out);
// Hides what is shown and shows the new dialog; a one-button style first stops the
// session's channels.
void ui_show_error(CloudInstance* instance, uint32_t code, uint32_t style, uint32_t extra, uint16_t scene);
// Scene of an error dialog while a session runs: 0x3001 when the edge's user status is 2.
uint16_t ui_running_scene(const CloudInstance* instance);
// Hides the shown button dialog, then the shown plain dialog.
void ui_hide_dialogs(CloudInstance* instance);
// Whether a dialog with buttons is shown, read under the dialogs' lock.
int ui_button_dialog_shown(CloudInstance* instance);
// Hides the dialog with buttons when it is shown.
void ui_hide_button_dialog(CloudInstance* instance);
// Every other call advances the progress value and shows it.
void Center_NotifyProgress(CloudInstance* instance);
