// Before Xlib (through the library object), whose macros clash with the service headers.
#include "queue_service.h"
#include "library_object.h"

#include <dlfcn.h>
#include <srt/srt.h>
#include <unistd.h>

#include <algorithm>

extern "C" {
#include <libavutil/log.h>
}

#include "audio_decoder.h"
#include "input/gamepad_support.h"
#include "platform/system_facts.h"
#include "video_decoder_soft.h"
#include "vesp_log.h"

namespace nimbo::sdk {

using namespace cpplib::apptool;

namespace {

void discardSrtLog(void*, int, const char*, int, const char*, const char*) {}

// The porting layer's text goes to the player's log. Its print level comes from the
// host and may lie outside the logger's levels.
// Any library thread prints, and nothing may leave towards it.
void portingLogSink(int level, const char* text) noexcept {
    try {
        library().logger.log(std::clamp(level, int{kTrace}, int{kFatal}), std::string(text ? text : ""));
    } catch (...) {
    }
}

std::string currentFolder() {
    char path[4096];
    return getcwd(path, sizeof path) ? path : "";
}

MachineFacts readMachineFacts() {
    MachineFacts facts;
    facts.cpuName = platform::processorName();
    facts.cpuName = facts.cpuName.substr(0, facts.cpuName.find('@'));
    facts.osVersionText = platform::osVersionText();
    facts.adapters = platform::networkAdapters();
    if (auto current = platform::currentNetworkAdapter()) {
        facts.currentMac = platform::macText(current->mac);
        facts.usingWifi = current->type == platform::kAdapterWireless;
    }
    return facts;
}

} // namespace

Library::Library() {
    LogDebug(&logger, "%s", "SRT_Init");
    int srt = srt_startup();
    srtStarted_ = srt >= 0;
    if (srt == 0) {
        srt_setloglevel(7);
        srt_setloghandler(nullptr, discardSrtLog);
        LogDebug(&logger, "%s finish", "SRT_Init");
    }
    av_log_set_level(AV_LOG_QUIET);
    media::keepCodecLibrariesLoaded();
    logFolder = currentFolder();
    facts = readMachineFacts();
    vesp::setLogSink(portingLogSink);
    queueService = std::make_unique<CNimboQueueService>(queueServiceEnvironment());
}

Library::~Library() {
    // The session and every library thread end before the objects they use go; the
    // code they run goes with the library itself.
    try {
        std::lock_guard lock(sessionLock);
        stopCurrentSession();
    } catch (...) {
    }
    leftovers.waitAll();
    if (queueService)
        queueService->Stop();
    cursorWindow.close();
    windows.shutdown();
    // Here, on the unloading thread, once no gamepad thread is left and the window
    // thread has ended its SDL video (and left the game controllers to this end,
    // since it cannot unload libraries now).
    input::endGamepadSupport();
    vesp::setLogSink(nullptr);
    logger.setAsynchronous(false);
    if (srtStarted_)
        srt_cleanup();
}

void Library::startLogging(const std::string& folder) {
    logger.setFolder(folder);
    logger.setFileOutput(true);
    logger.setConsoleOutput(false);
    logger.setLevel(logLevel);
    vesp::setLevels(logLevel, reportLevel);
    logger.setAsynchronous(true);
    logger.log(kInfo, std::string("SDK Version: ") + kSdkVersion);
}

void Library::stopCurrentSession() {
    if (!session)
        return;
    windowInput.setSession(nullptr);
    session->stop();
    std::unique_ptr<Session> gone;
    std::lock_guard lock(valuesLock);
    gone = std::move(session);
    playing_ = false;
}

void Library::holdWhilePlaying() {
    playing_ = true;
    std::lock_guard lock(pinLock_);
    if (pin_)
        return;
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&library), &self) && self.dli_fname)
        pin_ = dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

void Library::letGoWhenIdle() {
    if (playing_ || media::sdlAudioDevicesAlive() > 0)
        return;
    void* pin = nullptr;
    {
        std::lock_guard lock(pinLock_);
        std::swap(pin, pin_);
    }
    // Only ever on the host's thread, inside one of its calls: the host's own
    // reference keeps the code this returns to.
    if (pin)
        dlclose(pin);
}

void Library::setSession(std::unique_ptr<Session> next) {
    playing_ = false;
    windowInput.setSession(nullptr);
    // The old session goes after the lock is released: its end may log and report.
    std::unique_ptr<Session> gone;
    {
        std::lock_guard lock(valuesLock);
        gone = std::move(session);
        session = std::move(next);
    }
    windowInput.setSession(session.get());
}

namespace {
Library instance;
}

Library& library() { return instance; }

} // namespace nimbo::sdk
