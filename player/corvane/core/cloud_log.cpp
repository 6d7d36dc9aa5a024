/*
 * Prints the library's log lines through the porting layer's print, with the millisecond tick and
 * the library's tag in front. Cloud_Log filters by the instance's report level and hands its
 * finished text to Cloud_Print, which formats it again into a per-thread buffer. Cloud_AssertLine
 * prints whatever the level.
 */
#include "corvane/core/cloud_log.h"

#include <cstdarg>
#include <cstdio>

#include "corvane/core/cloud_instance.h"
#include "vesp.h"

namespace {

// Each thread formats into its own buffer, so log lines of concurrent threads
// never mix.
thread_local char printBuffer[CLOUD_LOG_BUFFER_SIZE];

} // namespace

bool Cloud_LogEnabled(const CloudInstance* instance, int32_t level) {
    // A null instance turns logging off, so messages made before an instance exists are dropped.
    // With the default level 2, levels 0 and 1 are not printed.
    return instance && level >= instance->stConfigInfo.reportLevel;
}

void Cloud_Log(CloudInstance* instance, int32_t level, const char* format, ...) {
    if (!Cloud_LogEnabled(instance, level))
        return;
    char text[CLOUD_LOG_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The text is passed as the argument of "%s", so a % inside it is not read as a second format.
    Cloud_Print(instance, "%s", text);
}

void Cloud_Print(CloudInstance* /*instance*/, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(printBuffer, sizeof printBuffer, format, args);
    va_end(args);
    Vesp_Print("(%d) Corvane1.4: %s", static_cast<int>(Vesp_GetTime()), printBuffer);
}

void Cloud_AssertLine(const char* function, int line) {
    Vesp_Print("Corvane1.4:Assert error!%s() line:%d\n", function, line);
}
