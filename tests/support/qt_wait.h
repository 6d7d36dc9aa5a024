// testsupport::waitUntil for tests of the Qt programs: this thread's event loop runs
// between the polls, since what such a test waits for (a signal, a process's end, a
// widget's change) is often work queued on this very thread.
#pragma once
#include <QTest>

#include <chrono>
#include <functional>

#include "support/time_bounds.h"

namespace testsupport {

inline bool waitUntilWithEvents(const std::function<bool()>& condition, std::chrono::milliseconds bound = waitBound()) {
    return waitUntil(
        [&] {
            if (condition())
                return true;
            QTest::qWait(20);
            return condition();
        },
        bound);
}

} // namespace testsupport
