// The library's adaptor onto the porting layer: the instance first, then the porting call.
#pragma once

struct CloudInstance;

int Vesp_MultiNotify(CloudInstance* instance, const char* json);
