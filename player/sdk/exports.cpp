// The library's exported functions. Each runs on whatever host thread calls it and
// lets no exception out: one would cross into the host and end it. A function that
// failed that way answers 6 where it has a failure code, else 0 as for "nothing done".
// Before Xlib (through the library object), whose macros clash with the service headers.
#include "queue_service.h"
#include <cstdlib>
#include <cstring>

#include "NimboPlayerSDK.h"
#include "adapter_models.h"
#include "library_object.h"
#include "service_settings.h"
#include "start_url.h"

using namespace cpplib::apptool;
using nimbo::sdk::library;
using nimbo::sdk::Library;
using nimbo::sdk::Session;

namespace {

// Runs work and returns its result. On an exception it returns fallback, whose type is work's
// return type (for example 6 in initNimboSDK). A std::exception is logged under the function's
// name, and the logging is wrapped too, so a failing log cannot escape either. Any other exception
// is swallowed without a log.
template <typename Work>
auto guarded(decltype(std::declval<Work>()()) fallback, const char* name, Work work) noexcept {
    try {
        return work();
    } catch (const std::exception& e) {
        try {
            LogError(&library().logger, "%s: %s", name, e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    return fallback;
}

// Adapts a void work to guarded by returning 0 after it runs; that 0, like the fallback 0, is
// discarded.
template <typename Work>
void guardedVoid(const char* name, Work work) noexcept {
    guarded(0, name, [&] {
        work();
        return 0;
    });
}

// A null pointer becomes an empty string, so no std::string is ever built from null.
std::string text(const char* s) { return s ? s : ""; }

// Copies a text into a host buffer of the documented size, always terminated.
void copyOut(char* out, size_t size, const std::string& value) {
    if (!out || !size)
        return;
    // For example, a 16-byte buffer and a 20-character value copy 15 characters and write the
    // terminator at out[15]. A null buffer or zero size writes nothing.
    size_t n = std::min(value.size(), size - 1);
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
}

// The comparison is bounded by the key array's size, so a key that fills the array without a
// terminator still compares.
bool keyIs(const PlayURLParam& p, const char* key) { return std::strncmp(p.key, key, sizeof p.key) == 0; }

void setValue(PlayURLParam& p, const char* value) {
    // strncpy leaves the result unterminated when the value fills the space. The last byte is
    // forced to a terminator, and longer values are cut.
    std::strncpy(p.value, value, sizeof p.value - 1);
    p.value[sizeof p.value - 1] = '\0';
}

// Raw pointer to the current session, null when none. It is read without valuesLock.
Session* session() { return library().session.get(); }

} // namespace

extern "C" {

NIMBO_API int setLogLevel(int logLevel, int reportLevel, const char* logDir) {
    // Always answers 0, even on an exception. A null or empty logDir keeps the previous folder,
    // which is the working directory at load. Logging restarts under folder + "/log" each time.
    return guarded(0, __func__, [&] {
        Library& lib = library();
        lib.logLevel = logLevel;
        lib.reportLevel = reportLevel;
        if (logDir && *logDir)
            lib.logFolder = logDir;
        lib.startLogging(lib.logFolder + "/log");
        return 0;
    });
}

NIMBO_API int initNimboSDK(const char* serviceBaseUrl, const char* termType, const char* tenantId) {
    // The fallback 6 is the same code this function gives for missing parameters.
    return guarded(6, __func__, [&] {
        Library& lib = library();
        // Cleared first so that any failure below leaves it false. Nimbo_release then skips its
        // cleanup.
        lib.sdkInitialised = false;
        const std::string term = text(termType), tenant = text(tenantId);
        {
            // The queue-service and session threads read these strings, so the writes hold
            // valuesLock.
            std::lock_guard lock(lib.valuesLock);
            lib.termType = term;
            lib.tenantId = tenant;
        }
        // Reset on each call; it returns to 1 only if the adapter rules ask for software decoding.
        lib.softwareDecode = 0;
        LogInfo(&lib.logger, "initNimboSDK enter");
        // Both values are required. Note that they are already stored when this returns 6.
        if (term.empty() || tenant.empty()) {
            LogError(&lib.logger, "初始化参数错误");
            return 6;
        }
        // No display adapter keeps the description there was (empty at first).
        std::string adapter = nimbo::sdk::adapterDescription(nimbo::sdk::serviceSettingsFromEnvironment());
        {
            std::lock_guard lock(lib.valuesLock);
            if (!adapter.empty())
                lib.facts.adapterDescription = adapter;
            adapter = lib.facts.adapterDescription;
        }
        // The rules may rewrite the terminal type, and their result replaces the stored one.
        auto rules = nimbo::sdk::applyAdapterRules(
            adapter, term, [&lib](int level, const std::string& t) { lib.logger.log(level, t); });
        {
            std::lock_guard lock(lib.valuesLock);
            lib.termType = rules.termType;
        }
        if (rules.softwareDecode)
            lib.softwareDecode = 1;
        // A second call finds the service started and starts nothing.
        if (lib.queueService)
            lib.queueService->Start(text(serviceBaseUrl), tenant);
        LogInfo(&lib.logger, "initNimboSDK leave");
        lib.sdkInitialised = true;
        return 0;
    });
}

NIMBO_API int Nimbo_writelog(const char* message, int magic) {
    return guarded(0, __func__, [&] {
        // Only this exact magic value logs the message; any other value is ignored and still
        // answers 0.
        if (magic == 23130)
            LogInfo(&library().logger, "DEMOLOG =%s", text(message).c_str());
        return 0;
    });
}

NIMBO_API int Nimbo_prepare(NimboWindow renderWnd, NimboWindow topWnd) {
    return guarded(0, __func__, [&] {
        // Both windows are required; otherwise it answers 1 and nothing changes.
        if (!renderWnd || !topWnd)
            return 1;
        Library& lib = library();
        // Prepare, stop, release and playfile all hold this lock, so one cannot replace the
        // session while another is working on it.
        std::lock_guard lock(lib.sessionLock);
        lib.windows.bind(renderWnd, topWnd);
        lib.cursorWindow.bind();
        // The old session is stopped before the new one is set, as setSession requires.
        lib.stopCurrentSession();
        lib.setSession(nimbo::sdk::makeSession());
        LogTrace(&lib.logger, "Nimbo_prepare");
        return 0;
    });
}

NIMBO_API int Nimbo_start(const char* gds, const char* appId, const char* userId, PlayURLParam* params, int count) {
    return guarded(6, __func__, [&] {
        Library& lib = library();
        // Cleared first; Nimbo_stop does its session teardown only while this is set.
        lib.sessionStarted = false;
        std::string access = text(gds);
        // Empty: the access server the service configuration names, once it is known.
        if (access.empty() && lib.queueService)
            access = lib.queueService->defaultGdsAddress();
        std::string adapter;
        {
            std::lock_guard lock(lib.valuesLock);
            lib.userId = text(userId);
            lib.gdsAddress = access;
            adapter = lib.facts.adapterDescription;
        }
        Session* s = session();
        // Without a session from Nimbo_prepare, it answers 6 and starts nothing.
        if (!s) {
            LogError(&lib.logger, "流化启动参数不完整");
            return 6;
        }
        if (s->forceSoftware) {
            LogInfo(&lib.logger, "配置文件设置解码为CPU软解");
            // A forceSoftware set by Nimbo_StreamSaveInit takes effect here, and stays set for
            // later calls.
            lib.softwareDecode = 1;
        }
        // screenSize answers 0 by 0 when the window thread cannot start.
        auto [width, height] = lib.windows.screenSize();
        nimbo::sdk::StartParamInputs inputs{adapter, lib.softwareDecode != 0, width, height};
        std::vector<PlayURLParam> list = nimbo::sdk::PrepareStartParams(
            params, count, inputs, [&lib](int level, const std::string& t) { lib.logger.log(level, t); });
        // The library pins itself before the session's threads exist. A failed start drops the
        // session and lets the pin go again.
        lib.holdWhilePlaying();
        if (!s->start(text(appId), std::move(list))) {
            lib.setSession(nullptr);
            lib.letGoWhenIdle();
        }
        lib.sessionStarted = true;
        // The remote cursor begins as the system arrow of the cursor window.
        vesp::remoteCursor().setCurrent(lib.cursorWindow.systemCursor(VespCursorArrow));
        return 0;
    });
}

NIMBO_API int Nimbo_stop(void) {
    return guarded(0, __func__, [&] {
        Library& lib = library();
        // The cursor is unlocked and the resume tick cleared on every call, whether or not a
        // session was started.
        lib.windows.unlockCursor();
        lib.windows.clearResumeTick();
        // Windows are given back and the session stopped only after a Nimbo_start.
        if (lib.sessionStarted) {
            std::lock_guard lock(lib.sessionLock);
            lib.windows.restore();
            LogInfo(&lib.logger, "Nimbo_stop");
            lib.stopCurrentSession();
            lib.sessionStarted = false;
        }
        // Called on every stop, so a pin left by a started or failed session is dropped once
        // nothing plays.
        lib.letGoWhenIdle();
        return 0;
    });
}

NIMBO_API int Nimbo_release(void) {
    return guarded(0, __func__, [&] {
        Library& lib = library();
        lib.windows.clearResumeTick();
        // Without a successful init there is nothing to release: a prepared session
        // keeps its cursor window.
        if (lib.sdkInitialised) {
            std::lock_guard lock(lib.sessionLock);
            lib.cursorWindow.unbind();
            LogInfo(&lib.logger, "Nimbo_release");
            lib.stopCurrentSession();
            lib.sdkInitialised = false;
        }
        // A host unloads the library after this: no thread of its may still run,
        // and a sound device's close that the stop did not wait for is given its time.
        lib.leftovers.waitAll();
        // An empty task queued behind the window thread's pending work, waited for at most
        // kStopStepWait.
        lib.windows.thread().callWithin([] {}, nimbo::window::WindowThread::kStopStepWait);
        lib.letGoWhenIdle();
        return 0;
    });
}

NIMBO_API int Nimbo_pause(void) {
    return guarded(0, __func__, [&] {
        Session* s = session();
        // Pause acts only from playing, and resume only from paused. Any other state is left alone
        // and still answers 0.
        if (s && s->state() == nimbo::sdk::kStatePlaying) {
            s->pause();
            LogInfo(&library().logger, "PausePlay enter\n");
            // A stop that came meanwhile is kept.
            s->moveState(nimbo::sdk::kStatePlaying, nimbo::sdk::kStatePaused);
        }
        return 0;
    });
}

NIMBO_API int Nimbo_resume(void) {
    return guarded(0, __func__, [&] {
        Session* s = session();
        if (s && s->state() == nimbo::sdk::kStatePaused) {
            s->resume();
            LogInfo(&library().logger, "ResumePlay enter\n");
            s->moveState(nimbo::sdk::kStatePaused, nimbo::sdk::kStatePlaying);
        }
        return 0;
    });
}

NIMBO_API int Nimbo_setDisnetTimeout(unsigned seconds) {
    return guarded(0, __func__, [&] {
        if (Session* s = session())
            s->noDataTimeoutSec = seconds > 65536 ? 0 : seconds;
        return 0;
    });
}

NIMBO_API int Nimbo_playfile(const char* path, NimboWindow renderWnd, int videoType, uint16_t videoPid, int audioType,
                             uint16_t audioPid) {
    return guarded(0, __func__, [&] {
        Library& lib = library();
        // It replaces the session as Nimbo_prepare does: the two must not interleave,
        // whichever host threads call them.
        std::lock_guard lock(lib.sessionLock);
        // File playback forces trace logging and the default report level, and restarts logging
        // into the current folder.
        lib.logLevel = kTrace;
        lib.reportLevel = Library::kDefaultReportLevel;
        lib.startLogging(lib.logFolder + "/log");
        lib.playParam = {videoType, videoPid, audioType, audioPid};
        // The local player draws into the window; it is bound when it is not yet.
        if (renderWnd && lib.windows.renderWindow() != renderWnd)
            lib.windows.bind(renderWnd, renderWnd);
        // Same order as Nimbo_prepare: stop the old session, then install a fresh one, then pin
        // the library before playing.
        lib.stopCurrentSession();
        lib.setSession(nimbo::sdk::makeSession());
        lib.holdWhilePlaying();
        lib.session->startPlayFile(text(path));
        return 0;
    });
}

NIMBO_API int Nimbo_setMessageCallback(int userValue, NimboMessageCallback onError, NimboMessageCallback onInfo,
                                       NimboFirstPictureCallback onFirstPicture) {
    return guarded(0, __func__, [&] {
        // The callbacks live on the session. Calls made while no session exists change nothing.
        if (Session* s = session()) {
            s->callbacks.userValue = userValue;
            s->callbacks.onError = onError;
            s->callbacks.onInfo = onInfo;
            s->callbacks.onFirstPicture = onFirstPicture;
        }
        return 0;
    });
}

NIMBO_API int Nimbo_setPlayStatusSyncInterface(NimboPlayStatusCallback callback) {
    return guarded(0, __func__, [&] {
        if (Session* s = session())
            s->callbacks.onPlayStatus = callback;
        return 0;
    });
}

NIMBO_API int Nimbo_setVirtualActionCallBack(NimboVirtualActionCallback callback) {
    return guarded(0, __func__, [&] {
        if (Session* s = session())
            s->callbacks.onVirtualAction = callback;
        return 0;
    });
}

NIMBO_API int Nimbo_setQueueCallBack(NimboQueueCallback callback) {
    return guarded(0, __func__, [&] {
        // Stored on the library object, not the session, so it survives session replacement.
        library().queueCallback = callback;
        return 0;
    });
}

NIMBO_API int Nimbo_getDeskIP(char* out) {
    return guarded(0, __func__, [&] {
        // out must hold NIMBO_DESK_IP_SIZE bytes. Without a session, it is left untouched.
        if (Session* s = session())
            copyOut(out, NIMBO_DESK_IP_SIZE, s->deskText());
        return 0;
    });
}

NIMBO_API int Nimbo_getZoneCode(int* out) {
    return guarded(0, __func__, [&] {
        Session* s = session();
        // Without a session or an out pointer, nothing is written.
        if (s && out)
            *out = s->edgeId();
        return 0;
    });
}

NIMBO_API int Nimbo_getStreamInfo(char* codec, char* fps, char* band, char* width, char* height, char* encodeMs,
                                  char* netMs, char* assembleMs, char* sendMs, char* delayMs, char* decodeMs,
                                  char* extension) {
    return guarded(0, __func__, [&] {
        Session* s = session();
        if (!s)
            return 0;
        // The outs are filled in the order of the session's values. A null out is skipped by
        // copyOut.
        char* outs[] = {codec, fps,        band,   width,   height,   encodeMs,
                        netMs, assembleMs, sendMs, delayMs, decodeMs, extension};
        auto values = s->streamInfo();
        for (size_t i = 0; i < values.size(); ++i)
            copyOut(outs[i], NIMBO_STREAM_INFO_TEXT_SIZE, values[i]);
        return 0;
    });
}

NIMBO_API int Nimbo_getStreamPrivateInfo(char* codec, char* receivedFps, char* decodedFps, char* frames, char* band,
                                         char* width, char* height, char* encodeMs, char* netMs, char* assembleMs,
                                         char* sendMs, char* delayMs, char* decodeMs, char* queueWaitMs,
                                         char* decodeIntervalMs, char* intervalDeviation, char* renderMs,
                                         char* lossPercent, char* extension) {
    return guarded(0, __func__, [&] {
        Session* s = session();
        if (!s)
            return 0;
        char* outs[] = {
            codec,    receivedFps, decodedFps, frames,  band,     width,       height,           encodeMs,
            netMs,    assembleMs,  sendMs,     delayMs, decodeMs, queueWaitMs, decodeIntervalMs, intervalDeviation,
            renderMs, lossPercent, extension};
        auto values = s->streamPrivateInfo();
        for (size_t i = 0; i < values.size(); ++i)
            copyOut(outs[i], NIMBO_STREAM_INFO_TEXT_SIZE, values[i]);
        return 0;
    });
}

NIMBO_API int Nimbo_change_Screen_Clearity(int level) {
    return guarded(0, __func__, [&] {
        if (Session* s = session())
            s->changeClearity(level);
        return 0;
    });
}

NIMBO_API int Nimbo_changeFrame(unsigned fps) {
    return guarded(0, __func__, [&] {
        Session* s = session();
        if (!s)
            return 0;
        // The frame rate is stored even when the encoder is left alone. Only when both the rate
        // and the bit rate are 0 is no encoder change sent.
        s->frameRate = fps;
        if (fps || s->bitRate)
            s->changeEncoder(fps, s->bitRate);
        LogInfo(&library().logger, "改变编码帧率参数，帧率=%d，帧率=%d，码率=%d", fps, fps, s->bitRate);
        return 0;
    });
}

NIMBO_API int Nimbo_startStreamLive(const char* pushUrl, NimboLiveResultCallback callback) {
    return guarded(0, __func__, [&] {
        Session* s = session();
        // A live push needs plugged devices and a non-empty address. Otherwise the callback, if
        // any, gets 0 and a reason text.
        bool plugged = s && s->devicesPlugged();
        LogInfo(&library().logger, "Nimbo_startStreamLive m_pUser=%d,m_bJoyStickConnected=%d",
                static_cast<int>(reinterpret_cast<uintptr_t>(s)), plugged ? 1 : 0);
        if (!plugged) {
            if (callback)
                callback(0, "error : streamDevice not init");
        } else if (text(pushUrl).empty()) {
            if (callback)
                callback(0, "pushUrl is empty");
        } else {
            // The result callback is stored on the session before the command is sent.
            s->callbacks.onLiveResult = callback;
            s->sendLiveCommand(pushUrl);
        }
        return 0;
    });
}

NIMBO_API int Nimbo_stopStreamLive(void) {
    return guarded(0, __func__, [&] {
        LogInfo(&library().logger, "Nimbo_stopStreamLive enter");
        Session* s = session();
        if (s && s->devicesPlugged())
            s->sendLiveCommand("");
        return 0;
    });
}

NIMBO_API int Nimbo_StreamSaveInit(int saveTs, int saveEs, int forceSoftware) {
    return guarded(0, __func__, [&] {
        LogInfo(&library().logger, "Nimbo_StreamSaveInit enter");
        if (Session* s = session()) {
            s->streamSaveInit(saveTs != 0, saveEs != 0);
            // Only exactly 1 forces software decoding; Nimbo_start reads it.
            s->forceSoftware = forceSoftware == 1;
        }
        return 0;
    });
}

NIMBO_API void Nimbo_lockCursor(void) {
    guardedVoid(__func__, [] { library().windows.lockCursor(); });
}

NIMBO_API void Nimbo_unlockCursor(void) {
    guardedVoid(__func__, [] { library().windows.unlockCursor(); });
}

NIMBO_API int Nimbo_fullScreen(void) {
    return guarded(0, __func__, [] {
        library().windows.fullScreen();
        return 0;
    });
}

NIMBO_API int Nimbo_resumeScreen(void) {
    return guarded(0, __func__, [] {
        library().windows.resumeScreen();
        return 0;
    });
}

NIMBO_API int Nimbo_setVirtualHome(NimboWindow home) {
    // Passes on setVirtualHome's answer: 1 once the home window is followed, and 0 for a null,
    // unchanged or vanished window.
    return guarded(0, __func__, [&] { return library().windows.setVirtualHome(home); });
}

NIMBO_API int getEdgeList(EdgeInfoInterface** list, int* count) {
    return guarded(0, __func__, [&] {
        // The outputs are cleared first, so without a queue service the caller gets null and 0.
        if (list)
            *list = nullptr;
        if (count)
            *count = 0;
        if (library().queueService)
            library().queueService->CopyEdgeList(list, count);
        return 0;
    });
}

NIMBO_API int Nimbo_applyQueue(const char* appId, const char* userCode, int userLevel, PlayURLParam* extInfo,
                               int count) {
    return guarded(0, __func__, [&] {
        Library& lib = library();
        // With software decoding, every Resolution entry in the caller's own array is rewritten to
        // 1280x720 before it is passed on.
        if (lib.softwareDecode) {
            for (int i = 0; extInfo && i < count; ++i) {
                if (keyIs(extInfo[i], "Resolution")) {
                    LogInfo(&lib.logger, "CPU软解 applyQueue 1280x720");
                    setValue(extInfo[i], "1280x720");
                }
            }
        }
        if (lib.queueService)
            lib.queueService->ApplyQueue(text(appId), text(userCode), userLevel, extInfo, extInfo ? count : 0);
        return 0;
    });
}

NIMBO_API int Nimbo_queryQueue(const char* queueCode) {
    return guarded(0, __func__, [&] {
        // Without a queue service, nothing happens. A null code is sent as empty text.
        if (library().queueService)
            library().queueService->QueryQueue(text(queueCode));
        return 0;
    });
}

NIMBO_API int Nimbo_cancelQueue(const char* queueCode) {
    return guarded(0, __func__, [&] {
        // Same as the query: no service, no call; a null code becomes empty text.
        if (library().queueService)
            library().queueService->CancelQueue(text(queueCode));
        return 0;
    });
}

} // extern "C"
