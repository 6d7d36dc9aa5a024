#pragma once
// How the porting layer's text reaches the player's log, and the two
// process-wide levels that setLogLevel gives it.

namespace vesp {

// Logger levels.
enum LogLevel { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// The player's logger installs itself here; until then the text is dropped.
using LogSink = void (*)(int level, const char* text);
void setLogSink(LogSink sink);

// logLevel: level of the streaming library's prints; reportLevel 9 silences them.
void setLevels(int logLevel, int reportLevel);
int logLevel();
int reportLevel();

// The layer's own lines, at the level each names.
void log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace vesp
