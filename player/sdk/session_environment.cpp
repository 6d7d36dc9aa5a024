// The session as the library makes it: the real streaming library, the library's
// logger, and the process-wide values the exports keep.
// Before Xlib (through the library object), whose macros clash with the service headers.
#include "queue_service.h"
#include "library_object.h"
#include "session_user.h"
#include "render_channel.h"
#include "window_renderer.h"

namespace nimbo::sdk {

namespace {
constexpr uint32_t kPlayFileTimer = 3;

// The library's window thread, as the picture presenters reach it.
media::WindowAccess windowAccess() {
    return {[](std::function<void()> task) { return library().windows.thread().postTask(std::move(task)); },
            [] { return library().windows.sdlWindow(); }, [] { return library().windows.thread().heldUp(); }};
}
} // namespace

std::unique_ptr<Session> makeCloudSession(const CloudApi& cloud) {
    SessionEnvironment env;
    env.cloud = &cloud;
    env.logger = &library().logger;
    env.processValues = [] {
        Library& lib = library();
        std::lock_guard lock(lib.valuesLock);
        return SessionProcessValues{lib.gdsAddress, lib.userId, lib.tenantId, lib.termType, lib.reportLevel.load()};
    };
    // The queue service's ping-sorted edge list: until it has one there is no edge
    // to choose and none to switch to.
    env.edgeCount = [] {
        auto& service = library().queueService;
        return service ? service->GetEdgeCount() : 0;
    };
    env.selectNextEdge = [](const std::vector<TriedEdge>& skip, int& edgeId) {
        auto& service = library().queueService;
        return service ? service->SelectNextEdge(skip, edgeId) : std::string();
    };
    env.reports = library().queueService.get();
    env.playParam = [] {
        const PlayParam& p = library().playParam;
        AvPlayIpParam param{};
        param.videoType = static_cast<uint32_t>(p.videoType);
        param.videoPid = p.videoPid;
        param.audioType = static_cast<uint32_t>(p.audioType);
        param.audioPid = p.audioPid;
        return param;
    };
    // Local playback runs on the window thread's timer 3, every 30 ms.
    env.startPlayTimer = [](std::function<void()> tick) {
        window::PlayerWindows& windows = library().windows;
        if (windows.ensureThread())
            windows.thread().setTimer(kPlayFileTimer, media::LocalPlayback::kTickMs, std::move(tick));
    };
    env.stopPlayTimer = [] { library().windows.thread().killTimer(kPlayFileTimer); };
    env.makePictureSink = [](media::StreamFigures* figures,
                             media::PictureShown onPresented) -> std::unique_ptr<media::PicturePresenter> {
        Library& lib = library();
        if (!lib.windows.renderWindow())
            return nullptr;
        return std::make_unique<media::WindowPictureRenderer>(windowAccess(), figures, &lib.logger,
                                                              std::move(onPresented));
    };
    env.makeRenderChannel = [](media::PictureShown onPresented) -> std::unique_ptr<media::PicturePresenter> {
        Library& lib = library();
        if (!lib.windows.renderWindow())
            return nullptr;
        return std::make_unique<media::SdlRenderChannel>(windowAccess(), &lib.logger, std::move(onPresented));
    };
    env.leftovers = &library().leftovers;
    env.softwareRoad = [] { return library().softwareDecode != 0; };
    env.makeAudioOutput = []() -> std::unique_ptr<media::AudioOutput> {
        if (!library().windows.renderWindow())
            return nullptr;
        return media::makeSdlAudioOutput(
            &library().logger, [](const std::function<void()>& task) { return library().windows.thread().call(task); },
            // The close is part of a stop: bounded, as the stop's other steps on the window thread.
            [](std::function<void()> task) {
                return library().windows.thread().callWithin(std::move(task), window::WindowThread::kStopStepWait) !=
                       window::WindowThread::Bounded::Dropped;
            });
    };
    env.postToWindow = [](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        library().windows.post(message, wParam, lParam);
    };
    env.inputCaptured = [] { return library().windowInput.capturingNow(); };
    env.takeResumeTick = [](uint32_t ms) { return library().windows.takeResumeTick(ms); };
    return std::make_unique<CUser>(std::move(env));
}

} // namespace nimbo::sdk
