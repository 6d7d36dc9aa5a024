#include "session_user.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/clock.h"
#include "stream_info.h"
#include "stream_recorder.h"
#include "vesp_cursor.h"

namespace nimbo::sdk {

namespace {

// The streaming library runs in plain mode unless the deployment sets NIMBO_ENCRYPT=1
// (it then needs the access server's key, NIMBO_ACCESS_PUBLIC_KEY).
const char* encryptionSetting() {
    const char* value = std::getenv("NIMBO_ENCRYPT");
    return value && std::string_view(value) == "1" ? "encrypt:1;" : "";
}

// The error code the host hears when the streaming library could not make its
// instance (the library's own code for a failed instance creation).
constexpr uint32_t kInitFailedCode = 0x00700001;
// The thread of the session could not be made: as a failed allocation.
constexpr const char* kNoThreadCode = "0x00701001";
// What the host shows when the software road cannot present the stream's pictures.
constexpr const char* kPictureRoadFailedText = "初始化DDraw失败，请确认DirectDraw加速是否已开启";

std::string codeText(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", code);
    return text;
}

// now > base + ms, on ticks that wrap.
bool passed(uint32_t now, uint32_t base, uint32_t ms) { return static_cast<int32_t>(now - (base + ms)) > 0; }

// The streaming library's exit callback carries no context: it reaches the
// current session through the porting layer's one session pointer.
int exitTrampoline(int code, uintptr_t argument) {
    if (auto* user = dynamic_cast<CUser*>(vesp::sessionHooks()))
        user->onCloudExit(code, reinterpret_cast<const char*>(argument));
    return 0;
}

} // namespace

CUser::CUser(SessionEnvironment environment)
    : env_(std::move(environment)), playback_(std::make_shared<media::PlaybackParts>(env_.logger)),
      figures_(playback_->figures), tsPlayer_(playback_->player), queuedTs_(playback_->queue),
      gate_(std::make_shared<SessionGate>()), decodeThreads_(playback_, env_.logger, env_.leftovers) {
    // The devices are plugged when the player knows the picture size (again after a
    // re-probe); the host hears of its first picture once one is on the screen.
    figures_.onConnectDevices = [this, gate = gate_] { gate->pass([this] { connectDevices(); }); };
    figures_.onDecoderSetUpFailed = [this, gate = gate_] { gate->pass([this] { pictureRoadFailed(); }); };
    auto presented = [this, gate = gate_](uint64_t pts) { gate->pass([this, pts] { picturePresented(pts); }); };
    media::DecoderFactory decoders = env_.decoders;
    if (!decoders.video && env_.makePictureSink) {
        decoders.video = [this, presented]() -> std::unique_ptr<media::VideoDecoder> {
            // The host hears of its first picture when one is on the screen.
            auto sink = env_.makePictureSink(&figures_, presented);
            if (!sink)
                return nullptr;
            std::unique_ptr<media::PicturePresenter> channel;
            if (env_.makeRenderChannel)
                channel = env_.makeRenderChannel(presented);
            return std::make_unique<media::RoadVideoDecoder>(std::move(sink), &figures_, env_.logger, env_.softwareRoad,
                                                             std::move(channel), &media::VaapiDevice::open,
                                                             env_.leftovers);
        };
    }
    if (!decoders.audio && env_.makeAudioOutput) {
        decoders.audio = [this](int audioCodec) -> std::unique_ptr<media::AudioDecoder> {
            auto output = env_.makeAudioOutput();
            if (!output)
                return nullptr;
            auto audio = std::make_unique<media::FfmpegAudioDecoder>(std::move(output), env_.logger);
            audio->open(audioCodec); // closed, it drops its frames
            return audio;
        };
    }
    tsPlayer_.setDecoderFactory(decoders);
    figures_.lastQueryTick = now();
}

StreamInfoInputs CUser::streamInfoInputs(double lossPercent) const {
    StreamInfoInputs in{transportKind_.load(), band_.load(),   encodeMs_.load(), netMs_.load(),
                        sendMs_.load(),        frames_.load(), lossPercent,      {}};
    std::lock_guard lock(textLock_);
    in.extension = extensionText_;
    return in;
}

std::array<std::string, 12> CUser::streamInfo() const { return takeStreamInfo(figures_, streamInfoInputs(0), now()); }

std::array<std::string, 19> CUser::streamPrivateInfo() const {
    return takeStreamPrivateInfo(figures_, streamInfoInputs(streamReceiveLossPercent()), now());
}

CUser::~CUser() {
    try {
        stop();
        // Whatever the session plugged after its last stop (a first frame that came
        // while it stopped) goes, and the library with it.
        if (env_.cloud) {
            disconnectDevices();
            if (env_.cloud->stop)
                env_.cloud->stop();
            if (env_.cloud->finalize)
                env_.cloud->finalize();
        }
    } catch (...) {
    }
    // A decode thread left over from the stop may still call back, or make a decoder
    // through the factory that reaches this session: neither happens from here on.
    gate_->close();
    tsPlayer_.setDecoderFactory({});
}

void CUser::log(int level, const char* format, ...) const {
    if (!env_.logger)
        return;
    va_list args;
    va_start(args, format);
    env_.logger->logv(level, format, args);
    va_end(args);
}

uint32_t CUser::now() const { return platform::tick32(); }

// Every move is made under stateLock_, so that one which carries an end code writes
// it and the state as one step: the session thread acts on a state as soon as it sees
// it (a stop is logged and reported at once), and must find that state's code with
// it, not the code of whatever came before. Moves on different threads are told to
// the observer in the order they happened.
bool CUser::transition(int from, int to, std::optional<int> code) {
    std::lock_guard lock(stateLock_);
    if (state_.load() != from)
        return false;
    if (code)
        endCode_ = *code;
    state_ = to;
    if (from != to && env_.stateObserver)
        env_.stateObserver(from, to);
    return true;
}

bool CUser::setCodeWhileRunning(int code) {
    std::lock_guard lock(stateLock_);
    if (state_.load() >= kStateStopping)
        return false;
    endCode_ = code;
    return true;
}

// Moves a state below `below` to `to`; a state at or above it stays.
void CUser::raiseTo(int to, int below) {
    int s = state_.load();
    while (s < below) {
        if (transition(s, to))
            return;
        s = state_.load();
    }
}

void CUser::setState(int state) {
    int s = state_.load();
    while (!transition(s, state))
        s = state_.load();
}

std::string CUser::deskText() const {
    std::lock_guard lock(textLock_);
    return deskText_;
}

std::string CUser::sessionIdText() const {
    std::lock_guard lock(textLock_);
    return sessionIdText_;
}

std::string CUser::zoneCode() const {
    std::lock_guard lock(textLock_);
    return url_.zoneCode;
}

std::string CUser::maskedStartUrl() const {
    std::lock_guard lock(textLock_);
    return MaskStartUrl(url_.startUrl);
}

int CUser::retryCount() const {
    std::lock_guard lock(textLock_);
    return url_.retryCount;
}

void CUser::freshRun() {
    // A start on a session that already ran ends that run first: each start is a
    // fresh attempt with a thread of its own.
    if (thread_.joinable())
        stop();
    stopAsked_ = false;
    hostTold_ = false;
    libraryExited_ = false;
    std::lock_guard lock(stopLock_);
    stopEvent_ = false;
}

bool CUser::start(const std::string& appId, std::vector<PlayURLParam> params) {
    freshRun();
    Session::start(appId, params);
    process_ = env_.processValues ? env_.processValues() : SessionProcessValues{};
    {
        std::lock_guard lock(textLock_);
        url_ = StartUrlState{};
        BuildStartUrl(url_, {process_.gdsAddress, process_.userId, process_.tenantId}, appId, params,
                      env_.selectNextEdge);
        edgeId_ = url_.edgeId;
    }
    armRun();
    setState(kStateStartRequested);
    vesp::setSessionHooks(this);
    try {
        running_ = true;
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        running_ = false;
        vesp::setSessionHooks(nullptr);
        log(kError, "session thread: %s", e.what());
        reportError(kNoThreadCode);
        return false;
    }
    return true;
}

void CUser::waitEnd() {
    stopAsked_ = true;
    {
        std::lock_guard lock(textLock_);
        lastRetryText_ = "true";
    }
    // A new attempt may begin while this waits (an edge switch already under way):
    // it is ended as well, so the wait always reaches the end.
    while (state_.load() != kStateEnded && running_.load()) {
        int s = state_.load();
        if (s < kStateStartFailed)
            transition(s, kStateStopping, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CUser::stop() {
    // Local playback feeds no more data into a session that ends.
    if (env_.stopPlayTimer)
        env_.stopPlayTimer();
    if (thread_.joinable()) {
        log(kInfo, "stop user begin, user_id=%s", process_.userId.c_str());
        waitEnd();
        {
            std::lock_guard lock(stopLock_);
            stopEvent_ = true;
        }
        stopSignal_.notify_all();
        thread_.join();
        log(kInfo, "remove user end, user_id=%s", process_.userId.c_str());
    }
    // The streaming library has ended with the thread: nothing reaches this object
    // through the porting layer any more.
    if (vesp::sessionHooks() == this)
        vesp::setSessionHooks(nullptr);
    if (env_.stopPlayTimer)
        env_.stopPlayTimer();
    decodeThreads_.stop();
    stopJoyStick();
    // A stopped session holds no sound device and no renderer.
    tsPlayer_.releaseDecoders();
}

void CUser::pause() {
    if (env_.cloud)
        env_.cloud->pause();
}

void CUser::resume() {
    if (env_.cloud)
        env_.cloud->resume();
}

void CUser::changeEncoder(unsigned fps, unsigned bitRate) {
    if (env_.cloud)
        env_.cloud->changeEncoderParameter(0, 0, fps, bitRate);
}

void CUser::changeClearity(int level) {
    // The bit rates are this fixed table by picture size. The SDK configuration's
    // quality table (CNimboQueueService::qualityTable) is read and kept, but it does not
    // decide them: the operation names its own table, and a service's table would make
    // the same level ask for different rates on different deployments.
    bitRate = ClearityBitRate(figures_.videoWidth.load(), figures_.videoHeight.load(), level);
    if (frameRate || bitRate)
        changeEncoder(frameRate, bitRate);
    log(kInfo, "改变编码码率参数，级别=%d，帧率=%d，码率=%d", level, frameRate, bitRate);
}

void CUser::armWatchdogs() {
    uint32_t t = now();
    lastDataTick_ = t;
    firstPictureWatchTick_ = t;
    lastDataTickForTimeout_ = t;
    noDataWatch_ = true;
    firstPicturePending_ = true;
}

void CUser::armRun() {
    armWatchdogs();
    firstPictureReportPending_ = true;
    stallFlag_ = false;
    endCode_ = 2;
    std::lock_guard lock(textLock_);
    lastRetryText_ = "false";
}

// The run's flags were armed before the thread began (armRun): local playback feeds
// data, and may show its first picture, before this thread runs at all.
void CUser::run() {
    startDecode();
    startJoyStick();
    reportsBegin();
    int seen = -1;
    for (;;) {
        {
            std::lock_guard lock(stopLock_);
            if (stopEvent_)
                break;
        }
        int s = state_.load();
        switch (s) {
        case kStateStartRequested: handleStart(); break;
        case kStateAvStarted:
            log(kInfo, "[登录成功]");
            transition(kStateAvStarted, kStatePlaying);
            break;
        case kStatePlaying:
            if (!firstPicturePending_ && firstPictureReportPending_.exchange(false)) {
                log(kInfo, "SendIframe status success");
                // A stopping message that came in the meantime keeps its code: the
                // attempt ends (or moves on) by it, not by this report's marker.
                setCodeWhileRunning(1);
                {
                    std::lock_guard lock(textLock_);
                    lastRetryText_ = "true";
                }
                if (auto cb = callbacks.onPlayStatus.load())
                    cb(7, nullptr);
                reportFirstPictureStatis();
                int marker = 1;
                endCode_.compare_exchange_strong(marker, 0);
                lastDataTick_ = now();
                reportsGaming();
            }
            reportPauseOrResume(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            break;
        case kStatePaused:
            reportPauseOrResume(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            break;
        case kStateStartFailed:
        case kStateStopping:
            log(kInfo, s == kStateStartFailed ? "[登录失败：0x%X]" : "[停止中：0x%X]",
                static_cast<unsigned>(endCode_.load()));
            // The game machine is told the devices are gone while the link still runs.
            if (s == kStateStopping)
                disconnectDevices();
            env_.cloud->stop();
            env_.cloud->finalize();
            if (s == kStateStopping)
                reportEndOfPlay();
            transition(s, kStateFinishing);
            break;
        case kStateFinishing: handleFinishing(); break;
        case kStateEnded: {
            std::unique_lock lock(stopLock_);
            stopSignal_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopEvent_; });
            continue;
        }
        default: // 1, 3, 9: waiting for someone else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            break;
        }
        int current = state_.load();
        if (current != seen) {
            log(kTrace, "Larkspin : status = %d, now = %d", current, static_cast<int>(now()));
            seen = current;
        }
        commonChecks();
        reportDelayChecks();
    }
    reportsEnd();
    setState(kStatePrepared);
    if (env_.stopPlayTimer)
        env_.stopPlayTimer();
    decodeThreads_.stop();
    tsPlayer_.releaseDecoders();
    stopJoyStick();
    running_ = false;
}

void CUser::handleStart() {
    std::string url;
    {
        std::lock_guard lock(textLock_);
        int edges = env_.edgeCount ? env_.edgeCount() : 0;
        if (static_cast<int>(url_.triedEdges.size()) >= edges)
            lastRetryText_ = "true";
        url = url_.startUrl;
    }
    endCode_ = 0;
    startFailed_ = false;
    log(kInfo, "login info is %s", MaskStartUrl(url).c_str());
    struct Check {
        bool failed;
        const char* text;
        const char* code;
    } checks[] = {
        {appId().empty(), "应用id是空", "0x00701007"},
        {process_.userId.empty(), "用户id是空", "0x00701008"},
        {process_.gdsAddress.empty(), "gds不能为空", "0x00701628"},
        {process_.termType != "0x22011002" && process_.termType != "0x22011003" && process_.termType != "0x22011004",
         nullptr, "0x33100012"},
    };
    for (const Check& c : checks) {
        if (c.failed) {
            if (c.text)
                log(kInfo, "%s", c.text);
            onCloudMessage("", c.code, "", "", "");
            return;
        }
    }
    char settings[128];
    std::snprintf(settings, sizeof settings, "termtype:%s;reportlevel:%d;%s", process_.termType.c_str(),
                  process_.reportLevel, encryptionSetting());
    if (env_.cloud->init() != 0) {
        startFailed_ = true;
        transition(kStateStartRequested, kStateStartFailed, kInitFailedCode);
        log(kInfo, "[登录失败], 初始化移植库!");
        return;
    }
    vesp::remoteCursor().clearCache();
    env_.cloud->registerStatisticalDataCallback(Vesp_ShowDelayStatistics);
    env_.cloud->debugSet(settings);
    log(kInfo, "DebugSet: %s", settings);
    env_.cloud->registerExitCallback(exitTrampoline);
    armWatchdogs();
    if (uint32_t code = env_.cloud->start(url.c_str()); code != 0) {
        env_.cloud->stop();
        env_.cloud->finalize();
        startFailed_ = true;
        transition(kStateStartRequested, kStateStartFailed, static_cast<int>(code));
        log(kInfo, "[登录失败], 启动移植库!");
        return;
    }
    transition(kStateStartRequested, kStateLibraryStarted);
}

void CUser::handleFinishing() {
    reportFinishing();
    int code = endCode_.load();
    if (code != 0) {
        std::string text = codeText(static_cast<uint32_t>(code));
        char upper[16];
        std::snprintf(upper, sizeof upper, "0x%08X", static_cast<unsigned>(code));
        log(kInfo, "AutoChangeEdge11 =%s", upper);
        int edges = env_.edgeCount ? env_.edgeCount() : 0;
        bool switchable;
        {
            std::lock_guard lock(textLock_);
            switchable = static_cast<int>(url_.triedEdges.size()) < edges;
        }
        // A failed library start is no fault of the edge: the host hears it at once.
        if (!stopAsked_ && !startFailed_ && !libraryExited_ && CanAutoChangeEdge(upper) && switchable) {
            log(kInfo, "AutoChangeEdge11");
            bool moved;
            {
                std::lock_guard lock(textLock_);
                moved = AutoChangeEdge(url_, {process_.gdsAddress, process_.userId, process_.tenantId},
                                       env_.selectNextEdge);
                if (moved)
                    edgeId_ = url_.edgeId;
            }
            if (moved && !stopAsked_ && transition(kStateFinishing, kStateStartRequested))
                return;
            // No untried edge after all: the attempt ends here.
        }
        // However the attempt ended, the host is told once, with the code.
        if (!stopAsked_ && !hostTold_)
            reportError(text);
    }
    log(kInfo, "[等待结束]");
    transition(kStateFinishing, kStateEnded);
}

void CUser::commonChecks() {
    uint32_t t = now();
    const SessionTimings& tm = env_.timings;
    if (noDataWatch_ && passed(t, lastDataTick_, tm.noDataMs)) {
        noDataWatch_ = false;
        onCloudMessage("", "0x00701626", "", "", "");
    }
    unsigned timeoutSec = noDataTimeoutSec.load();
    if (timeoutSec > 0 && !noDataWatch_ &&
        passed(t, lastDataTickForTimeout_, static_cast<uint32_t>(timeoutSec * tm.timeoutUnitMs)))
        onCloudMessage("", "0x00703022", "", "", "");
    if (firstPicturePending_ && passed(t, firstPictureWatchTick_, tm.firstPictureMs)) {
        firstPicturePending_ = false;
        onCloudMessage("", "0x00701627", "", "", "");
    }
}

void CUser::reportError(const std::string& code) {
    // A stopping message moves the state before it tells the host, so the session
    // thread's finishing step may come to this at the same time: one of them tells.
    if (hostTold_.exchange(true))
        return;
    if (auto cb = callbacks.onError.load())
        cb(nullptr, 1, code.c_str());
}

void CUser::info(const std::string& text) {
    log(kInfo, "%s", text.c_str());
    if (auto cb = callbacks.onInfo.load())
        cb(nullptr, 1, text.c_str());
}

void CUser::picturePresented(uint64_t pts) {
    // A good picture ends a decoder error that damaged frames left behind: the
    // feedback channel stops reporting it.
    tsPlayer_.pictureDecoded(pts);
    firstPictureFound();
}

void CUser::pictureRoadFailed() {
    // The software road's presentation could not be made for this stream: the user is
    // told in the words the player has always shown for it, as the message box did.
    if (!env_.softwareRoad || !env_.softwareRoad())
        return;
    log(kError, "%s", kPictureRoadFailedText);
    if (auto cb = callbacks.onError.load())
        cb(nullptr, 1, kPictureRoadFailedText);
}

void CUser::firstPictureFound() {
    if (firstPicturePending_.exchange(false)) {
        if (auto cb = callbacks.onFirstPicture.load())
            cb();
        firstPictureWatchTick_ = now();
    }
}

void CUser::startAvPlay(AvPlayIpParam* param) {
    if (param) {
        std::lock_guard lock(textLock_);
        streamParam_ = *param;
    }
    raiseTo(kStateAvStarted, kStateAvStarted);
    if (param)
        tsPlayer_.setStreamInfo(*param);
}

void CUser::startCablePlay(const VespCableParam& param, uint32_t programNumber) {
    {
        std::lock_guard lock(textLock_);
        cablePlay_ = {param, programNumber};
    }
    raiseTo(kStateAvStarted, kStateAvStarted);
}

CUser::CablePlay CUser::cablePlay() const {
    std::lock_guard lock(textLock_);
    return cablePlay_;
}

void CUser::onTsData(const unsigned char* data, unsigned length) {
    // Saved whatever the state, so a run can be recorded before it plays.
    media::StreamRecorder::instance().postTs(data, length);
    // Taken from the A/V start on: the start has handed the stream's PIDs to the player
    // already, while the session thread makes "A/V started" "playing" only at its next
    // pass. The stream's first run (its parameter sets and key frame) arrives in
    // between, and dropped, the picture would wait a whole key-frame interval.
    const int s = state_.load();
    if (s != kStatePlaying && s != kStateAvStarted)
        return;
    tsPlayer_.inputData(data, length);
    uint32_t t = now();
    noDataWatch_ = false;
    if (passed(t, lastDataTick_, 200))
        stallFlag_ = true;
    lastDataTick_ = t;
    lastDataTickForTimeout_ = t;
}

void CUser::streamSaveInit(bool saveTs, bool saveEs) { media::StreamRecorder::instance().init(saveTs, saveEs); }

void CUser::startPlayFile(const std::string& path) {
    freshRun();
    if (!playFile_.open(path))
        log(kError, "play file: cannot open %s", path.c_str());
    AvPlayIpParam param = env_.playParam ? env_.playParam() : AvPlayIpParam{};
    raiseTo(kStateAvStarted, kStateAvStarted);
    {
        std::lock_guard lock(textLock_);
        streamParam_ = param;
    }
    tsPlayer_.setStreamInfo(param);
    setState(kStatePlaying);
    tsPlayer_.setStreamInfo(param);
    startDecode();
    armRun();
    if (env_.startPlayTimer)
        env_.startPlayTimer([this] {
            playFile_.tick(
                [this](const uint8_t* data, size_t length) { onTsData(data, static_cast<unsigned>(length)); });
        });
    try {
        running_ = true;
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        running_ = false;
        log(kError, "session thread: %s", e.what());
    }
}

void CUser::setDelayStatistics(unsigned encode, unsigned send, unsigned net, unsigned band, unsigned frames,
                               const char* extension) {
    figures_.delayTotal += encode + send + net;
    {
        std::lock_guard lock(textLock_);
        extensionText_ = extension ? extension : "";
    }
    encodeMs_ = encode;
    sendMs_ = send;
    netMs_ = net;
    band_ = band;
    frames_ = frames;
    reportStatistics();
}

} // namespace nimbo::sdk
