// The one-line JSON by which the library tells the player front what to show.
#pragma once

#include <cstdint>

struct CloudInstance;

constexpr uint32_t CLOUD_NOTIFY_SIZE = 4096;
constexpr uint16_t CLOUD_SCENE_OSD_KEY = 0x5001;

// Writes {"scene_code":"0x%04X","content_code":..,"prompt_code":..,"action":..,"ext_info":.. }
// into out (CLOUD_NOTIFY_SIZE bytes). ext_info is ext only for action "Show"; scene
// 0x5001 carries the instance's prompt code instead. Values are JSON-escaped and
// shortened at a whole character when the text would not fit. 0, or 1 without out.
// The same text with every value written as given: the vendor-data and terminal-command
// notices carry their hex in ext_info with an empty action.
int Cloud_BuildNotifyJson(uint16_t scene, const char* content, const char* prompt, const char* action, const char* ext,
                          char* out);

int Make_Json_Message(CloudInstance* instance, uint16_t scene, const char* content, const char* prompt,
                      const char* action, const char* ext, char* out);
