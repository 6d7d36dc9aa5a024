/*
 * Captures each line the porting layer logs while an instance lives, through a static sink that
 * appends (level, text) pairs to one process-wide list under one mutex. Construction empties the
 * list, so a test sees only its own lines; destruction removes the sink and sets the levels to 3
 * and 9.
 */
#pragma once
// Catches what the porting layer writes to the player's log.
#include "vesp_log.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

class RecordingLog {
public:
    RecordingLog() {
        std::lock_guard guard(mutex());
        lines().clear();
        vesp::setLogSink(&RecordingLog::sink);
    }
    ~RecordingLog() {
        vesp::setLogSink(nullptr);
        vesp::setLevels(3, 9);
    }

    std::vector<std::pair<int, std::string>> all() const {
        std::lock_guard guard(mutex());
        return lines();
    }
    // Lines that begin with `prefix`.
    std::vector<std::pair<int, std::string>> startingWith(const std::string& prefix) const {
        std::vector<std::pair<int, std::string>> found;
        // all() copies the list under the lock, so filtering works on a snapshot; rfind at
        // position 0 matches only a leading prefix.
        for (auto& line : all())
            if (line.second.rfind(prefix, 0) == 0)
                found.push_back(line);
        return found;
    }

private:
    static void sink(int level, const char* text) {
        std::lock_guard guard(mutex());
        lines().emplace_back(level, text);
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<int, std::string>>& lines() {
        static std::vector<std::pair<int, std::string>> l;
        return l;
    }
};
