// Names for the numbers the library reports, so that the host's log says what a
// code means instead of leaving the reader to look it up.
#pragma once

// The end code an error message carries ("0x00701626"); null for a code without a
// name here (another code of the streaming library or of the cloud).
const char* endCodeName(const char* text);
const char* playStatusName(int status);
const char* queueCodeName(int code);
