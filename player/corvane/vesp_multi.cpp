#include "corvane/vesp_multi.h"

#include "vesp.h"

// The instance is ignored; the text goes to Vesp_Notify and its result is returned.
int Vesp_MultiNotify(CloudInstance* /*instance*/, const char* json) { return Vesp_Notify(json); }
