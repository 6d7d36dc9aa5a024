// Levelled log of the library, printed through the porting layer.
#pragma once

#include <cstdint>

struct CloudInstance;

// Log levels: a message is printed when its level reaches the instance's report level.
enum CloudLogLevel : int32_t {
    CLOUD_LOG_DUMP = 0, // field dumps and traces
    CLOUD_LOG_DEBUG = 1,
    CLOUD_LOG_INFO = 2,
    CLOUD_LOG_WARNING = 3,
    CLOUD_LOG_ERROR = 4,
};

constexpr int32_t CLOUD_DEFAULT_REPORT_LEVEL = CLOUD_LOG_INFO;
// Size of the text one log call can format; longer texts are cut.
constexpr uint32_t CLOUD_LOG_BUFFER_SIZE = 33792;

// Formats and prints when instance is given and level >= its report level.
void Cloud_Log(CloudInstance* instance, int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Prints unconditionally as "(<ms tick>) Corvane1.4: <text>".
void Cloud_Print(CloudInstance* instance, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The line printed whatever the report level when an argument check fails.
void Cloud_AssertLine(const char* function, int line);

// True when a message of this level would be printed.
bool Cloud_LogEnabled(const CloudInstance* instance, int32_t level);
