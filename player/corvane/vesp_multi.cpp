#include "corvane/vesp_multi.h"

#include "corvane/porting.h"

int Vesp_MultiNotify(CloudInstance* /*instance*/, const char* json) { return Vesp_Notify(json); }
