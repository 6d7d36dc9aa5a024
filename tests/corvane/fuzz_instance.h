// The instance the fuzz bodies read with: field dumps on, so their formatting runs
// over the hostile bytes too.
#pragma once

#include "corvane/core/cloud_instance.h"

namespace corvanetest {

inline CloudInstance* fuzzDumpingInstance() {
    static CloudInstance instance = [] {
        CloudInstance i{};
        i.stConfigInfo.reportLevel = 0;
        return i;
    }();
    return &instance;
}

} // namespace corvanetest
