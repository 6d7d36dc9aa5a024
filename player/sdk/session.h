#pragma once
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "NimboPlayerSDK.h"
#include "input/input_records.h"

namespace nimbo::sdk {

// Session states, as the host and the streaming side see them.
enum SessionState : int {
    kStateStartRequested = 0,
    kStateLibraryStarted = 1,
    kStateAvStarted = 2,
    kStatePaused = 3,
    kStatePlaying = 4,
    kStateStartFailed = 5,
    kStateStopping = 6,
    kStateFinishing = 7,
    kStateEnded = 8,
    kStatePrepared = 9,
};

// Set by host threads, called on the session's and the streaming library's threads.
struct HostCallbacks {
    std::atomic<int> userValue{0};
    std::atomic<NimboMessageCallback> onError{nullptr};
    std::atomic<NimboMessageCallback> onInfo{nullptr};
    std::atomic<NimboFirstPictureCallback> onFirstPicture{nullptr};
    std::atomic<NimboPlayStatusCallback> onPlayStatus{nullptr};
    std::atomic<NimboVirtualActionCallback> onVirtualAction{nullptr};
    std::atomic<NimboLiveResultCallback> onLiveResult{nullptr};
};

// The one session object as the exported functions see it. A prepared session keeps
// what the host gives it (callbacks, settings); the session that talks to the cloud
// derives from it and overrides the operations, and is made through the factory
// below. Every operation here may be called on a host thread.
class Session {
public:
    virtual ~Session() = default;

    HostCallbacks callbacks;
    bool forceSoftware = false;
    std::atomic<unsigned> noDataTimeoutSec{0}; // 0 = off; read by the session thread
    unsigned frameRate = 0;
    unsigned bitRate = 0;

    virtual int state() const { return state_; }
    virtual void setState(int state) { state_ = state; }
    // Moves the state from `from` to `to` only if nothing else moved it first.
    virtual bool moveState(int from, int to) { return state_.compare_exchange_strong(from, to); }

    // Takes the start parameters and starts the session's thread; false when the
    // thread could not be made.
    virtual bool start(const std::string& appId, std::vector<PlayURLParam> params);
    // Ends the session's thread and waits for it; called before the object goes.
    virtual void stop() {}
    virtual void pause() {}
    virtual void resume() {}
    virtual void changeClearity(int) {}
    virtual void changeEncoder(unsigned, unsigned) {}
    virtual bool devicesPlugged() const { return false; }
    virtual void sendLiveCommand(const std::string&) {}
    // Reports on the "MOUSE" and "IM" channels, from the window thread.
    virtual void sendMouseReport(const input::MouseChannelReport&) {}
    virtual void sendImeText(const std::string&) {}
    virtual void streamSaveInit(bool, bool) {}
    // Window message 1124: hold the video and find the picture size again; the devices
    // are plugged again once it is known.
    virtual void holdForReprobe() {}
    virtual void startPlayFile(const std::string&) {}

    virtual std::string deskText() const { return {}; }
    virtual int edgeId() const { return -1; }
    virtual std::array<std::string, 12> streamInfo() const { return {}; }
    virtual std::array<std::string, 19> streamPrivateInfo() const { return {}; }

    // What the last start was given: the start's checks and the reports read them.
    const std::string& appId() const { return appId_; }
    const std::vector<PlayURLParam>& startParams() const { return startParams_; }

private:
    std::atomic<int> state_{kStatePrepared};
    std::string appId_;
    std::vector<PlayURLParam> startParams_;
};

using SessionFactory = std::unique_ptr<Session> (*)();
// Replaces how Nimbo_prepare makes its session; null goes back to the cloud session
// on the real streaming library.
void setSessionFactory(SessionFactory factory);
std::unique_ptr<Session> makeSession();

} // namespace nimbo::sdk
