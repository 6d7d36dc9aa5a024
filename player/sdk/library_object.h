#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NimboPlayerSDK.h"
#include "cpplib/logger.h"
#include "leftover_threads.h"
#include "platform/network_adapters.h"
#include "player_windows.h"
#include "remote_cursor_window.h"
#include "session.h"
#include "window_input.h"

namespace nimbo::sdk {

class CNimboQueueService;
struct QueueServiceEnvironment;

// What the host machine is, read once at load for the reports and the adapter rules.
struct MachineFacts {
    std::string cpuName;
    std::string osVersionText;
    std::string adapterDescription;
    std::vector<platform::NetworkAdapter> adapters;
    std::string currentMac;
    bool usingWifi = false;
};

// The stream description that local file playback is given.
struct PlayParam {
    int videoType = 0;
    uint16_t videoPid = 0;
    int audioType = 0;
    uint16_t audioPid = 0;
};

// Everything the exported functions share: the one process-wide object of the
// library, made when the library is loaded and taken down when it is unloaded.
// Members are built in declaration order and go in reverse, so the logger outlives
// everything that logs.
class Library {
public:
    static constexpr int kDefaultLogLevel = 3;
    static constexpr int kDefaultReportLevel = 9;
    static constexpr const char* kSdkVersion = "1.4.2.1302";

    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    cpplib::apptool::Logger logger;
    // The client of the operator's web services; its thread starts at initNimboSDK
    // and ends before the logger goes. Tests may put one of their own in its place.
    std::unique_ptr<CNimboQueueService> queueService;
    // Held by prepare, stop and release for their whole work. These wait for the
    // window thread, so nothing that runs on the window thread may take it.
    std::recursive_mutex sessionLock;
    window::PlayerWindows windows{&logger};
    // The porting layer's remote cursor on the window thread; bound by prepare.
    window::RemoteCursorWindow cursorWindow{windows, vesp::remoteCursor(), &logger};
    // Keyboard, mouse and text input of the render window, for the current session.
    window::WindowInput windowInput{windows, cursorWindow, &logger};
    // Decode threads that stops left to finish a long step on their own. Release and
    // unload wait for them: the library's code must not go under a running thread.
    media::LeftoverThreads leftovers;

    std::atomic<bool> sdkInitialised{false};
    std::atomic<bool> sessionStarted{false};
    std::atomic<int> softwareDecode{0};
    std::atomic<int> logLevel{kDefaultLogLevel};
    std::atomic<int> reportLevel{kDefaultReportLevel};
    std::atomic<NimboQueueCallback> queueCallback{nullptr};

    // Host threads write these through the exports; the host does not call those
    // concurrently with each other. The queue-service and session threads read
    // termType, tenantId, gdsAddress, userId, facts.adapterDescription and whether a
    // session exists while the exports rewrite them: those writes, and the reads of
    // other threads, hold valuesLock.
    mutable std::mutex valuesLock;
    std::string logFolder;
    std::string termType;
    std::string tenantId;
    std::string gdsAddress;
    std::string userId;
    MachineFacts facts;
    PlayParam playParam;

    // The one session object; null when none. Replaced under valuesLock.
    std::unique_ptr<Session> session;

    // Starts file logging under `folder` at the current level, beginning with the
    // version line; the porting layer's prints follow the two levels.
    void startLogging(const std::string& folder);
    // Stops the current session, waiting for its thread, and deletes it.
    void stopCurrentSession();
    // What the queue service needs of the library: its log, settings and values.
    QueueServiceEnvironment queueServiceEnvironment();
    // Makes `next` the session (the current one must be stopped already).
    void setSession(std::unique_ptr<Session> next);
    // A host's unload runs the library's teardown while the loader's lock is held,
    // and the teardown waits for the library's threads. A session's threads, and
    // SDL's sound threads under a session's device, may themselves wait for that lock
    // (they load libraries), so such an unload could never end. While a session or a
    // sound device exists, the library therefore holds a reference to itself: the
    // host's unload then leaves it loaded, and the host's stop or release lets the
    // reference go once nothing of the kind is left.
    // The current session starts playing: held until it is stopped or replaced.
    void holdWhilePlaying();
    // On the host's thread only, in one of its calls.
    void letGoWhenIdle();

private:
    bool srtStarted_ = false;
    std::atomic<bool> playing_{false};
    std::mutex pinLock_;
    void* pin_ = nullptr; // guarded by pinLock_
};

Library& library();

} // namespace nimbo::sdk
