#pragma once
#include "platform/system_facts.h"

#include <QString>

namespace nimbo {

// The machine's sub-key for per-machine values: processor level, revision, active
// processor mask, count and type in decimal, run together, spaces removed.
QString deviceFingerprint(const platform::ProcessorInfo& info);
QString deviceFingerprint();

} // namespace nimbo
