#pragma once
// CUser: the session that carries one cloud game from Nimbo_start to Nimbo_stop. Its
// own thread runs the state machine that checks the start, drives the streaming
// library through a CloudApi table, watches for missing data and a missing first
// picture, and ends the attempt or moves it to another edge. The streaming library
// reaches it through the porting layer's session hooks while it is current.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cloud_table.h"
#include "input/gamepad_thread.h"
#include "cpplib/logger.h"
#include "report_texts.h"
#include "decode_threads.h"
#include "local_playback.h"
#include "session.h"
#include "stream_figures.h"
#include "ts_player.h"
#include "audio_decoder.h"
#include "video_decoder_road.h"
#include "start_url.h"
#include "stream_info.h"
#include "vesp_session.h"

namespace nimbo::sdk {

// Watchdog times. Tests shorten them; the player uses the defaults.
struct SessionTimings {
    uint32_t noDataMs = 45000;       // no stream data at all after the start
    uint32_t firstPictureMs = 45000; // no decodable picture after the start
    uint32_t timeoutUnitMs = 1000;   // one second of the host's no-data time-out
};

// The process-wide values a start is made of, taken when the session starts.
struct SessionProcessValues {
    std::string gdsAddress;
    std::string userId;
    std::string tenantId;
    std::string termType;
    int reportLevel = 9;
};

// Everything the session needs from outside; each member may be left empty.
struct SessionEnvironment {
    const CloudApi* cloud = nullptr;
    cpplib::apptool::ILogger* logger = nullptr;
    std::function<SessionProcessValues()> processValues;
    // Number of edges of the ping-sorted edge list, and the pick of the next one.
    std::function<int()> edgeCount;
    EdgeSelector selectNextEdge;
    SessionTimings timings;
    // Sees every change of the session state (old, new), on whichever thread made it.
    std::function<void(int, int)> stateObserver;
    // Where the delay and statistics reports go; none are made without it.
    SessionReportSink* reports = nullptr;
    // Local playback: the stream description it was given, and the window thread's
    // 30 ms timer that drives it (started with its procedure, killed so that the
    // procedure neither runs nor will run again).
    std::function<AvPlayIpParam()> playParam;
    std::function<void(std::function<void()>)> startPlayTimer;
    std::function<void()> stopPlayTimer;
    // Makes the player's decoders; left empty, the session makes its video decoder
    // over the picture sink below once there is a window to play into.
    media::DecoderFactory decoders;
    // The renderer of decoded pictures (null while there is no window); it calls the
    // given function after each picture it showed.
    std::function<std::unique_ptr<media::PicturePresenter>(media::StreamFigures*, media::PictureShown)> makePictureSink;
    // The hardware road's presentation on the window (null while there is no window);
    // it calls the given function after each picture it showed.
    std::function<std::unique_ptr<media::PicturePresenter>(media::PictureShown)> makeRenderChannel;
    // The audio device (null while there is no window to play for).
    std::function<std::unique_ptr<media::AudioOutput>()> makeAudioOutput;
    // Where a stop leaves the decode threads that did not finish their steps within
    // its wait; without it a stop waits for them to the end.
    media::LeftoverThreads* leftovers = nullptr;
    // The process-wide software-decoding flag.
    std::function<bool()> softwareRoad;
    // Posts a private message to the player's window (the input-method box, the
    // resume click).
    std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)> postToWindow;
    // For the gamepad thread: whether the player takes input now, and the screen-resume
    // tick, cleared and true once it is older than the given ms. Without the first the
    // session runs no gamepad thread.
    std::function<bool()> inputCaptured;
    std::function<bool(uint32_t ms)> takeResumeTick;
};

// Calls from the playback parts into the session. A decode thread that a stop left to
// finish its step may make one after the session is gone: calls pass only while the
// gate is open, and closing it waits for the calls under way (calls from different
// threads do not wait for each other).
class SessionGate {
public:
    template <typename Call>
    void pass(Call&& call) {
        std::shared_lock guard(lock_);
        if (open_)
            call();
    }
    void close() {
        std::unique_lock guard(lock_);
        open_ = false;
    }

private:
    std::shared_mutex lock_;
    bool open_ = true;
};

// Receive loss of the stream's SRT connection in percent, over its life; 0 without
// one. SRT's interval counters are cleared by the reading.
double streamReceiveLossPercent();

// 0 when an edge switch is not allowed after this end code (case as given).
int CanAutoChangeEdge(const std::string& code);

class CUser : public Session, public VespSessionHooks {
public:
    explicit CUser(SessionEnvironment environment);
    ~CUser() override;
    CUser(const CUser&) = delete;
    CUser& operator=(const CUser&) = delete;

    // Session
    int state() const override { return state_.load(); }
    void setState(int state) override;
    bool moveState(int from, int to) override { return transition(from, to); }
    bool start(const std::string& appId, std::vector<PlayURLParam> params) override;
    void stop() override; // StopCurrentUser's part of the work
    void pause() override;
    void resume() override;
    void changeEncoder(unsigned fps, unsigned bitRate) override;
    // The encoder's bit rate for a quality level at the picture's size.
    void changeClearity(int level) override;
    void streamSaveInit(bool saveTs, bool saveEs) override;
    // Local playback of a transport-stream file: the session plays from the start.
    void startPlayFile(const std::string& path) override;
    std::string deskText() const override;
    int edgeId() const override { return edgeId_.load(); }
    // Counts since the previous query, which starts them over.
    std::array<std::string, 12> streamInfo() const override;
    std::array<std::string, 19> streamPrivateInfo() const override;

    // VespSessionHooks
    void startAvPlay(AvPlayIpParam* param) override;
    void startCablePlay(const VespCableParam& param, uint32_t programNumber) override;
    void onTsData(const unsigned char* data, unsigned length) override;
    void setTransportKind(int kind) override { transportKind_ = kind; }
    void setDelayStatistics(unsigned encode, unsigned send, unsigned net, unsigned band, unsigned frames,
                            const char* extension) override;
    void onCloudMessage(const std::string& scene, const std::string& content, const std::string& prompt,
                        const std::string& action, const std::string& extra) override;
    void onLiveResult(const uint8_t* data, uint16_t length) override;
    void onInputMethodRequest(const uint8_t* data, uint16_t length) override;
    void onRumble(uint32_t device, const uint8_t* data, uint16_t length) override;

    // The streaming library's exit: the session stops and the host hears the flag.
    void onCloudExit(int flag, const char* backUrl);
    // A picture is on the screen: the host hears of the first one once per start.
    void firstPictureFound();
    // Each picture the session's renderers showed.
    void picturePresented(uint64_t pts);
    // The player could not set the video decoder up for the stream's size.
    void pictureRoadFailed();
    // Plugs the keyboard, both mice, the pads and the three channels, in that order;
    // run each time the TS player knows the picture size (after each A/V start, and
    // again after a re-probe).
    void connectDevices();
    // Unplugs them all again, in the same order, before the library stops.
    void disconnectDevices();
    bool devicesPlugged() const override { return devicesConnected_.load(); }
    void sendMouseReport(const input::MouseChannelReport& report) override;
    void sendImeText(const std::string& utf8) override;
    void sendLiveCommand(const std::string& url) override;
    void holdForReprobe() override;

    // The gamepad thread, from the start of the session's loop to its end.
    void startJoyStick();
    void stopJoyStick();
    // The last state sent for the pad in `slot`; neutral once the devices are plugged.
    input::GamepadState padState(int slot) const;

    // What a cable terminal's A/V start gave: the tuning and the program number.
    struct CablePlay {
        VespCableParam param{};
        uint32_t programNumber = 0;
    };
    CablePlay cablePlay() const;

    int endCode() const { return endCode_.load(); }
    std::string sessionIdText() const;
    std::string zoneCode() const;
    // The start URL with its secrets masked: the only form that is logged or reported.
    std::string maskedStartUrl() const;
    int retryCount() const;
    int transportKind() const { return transportKind_.load(); }
    media::TsPlayer& tsPlayer() { return tsPlayer_; }
    const media::StreamFigures& streamFigures() const { return figures_; }
    // The feeder, video and audio threads; one set however often it is asked for.
    bool startDecode() { return decodeThreads_.start(); }
    size_t decodeThreadCount() const { return decodeThreads_.threadCount(); }

    // The session's figures as its reports carry them.
    SessionStatisFacts statisFacts();
    SessionDelayFacts delayFacts();
    // What the stream-information texts are made of besides the player's figures.
    StreamInfoInputs streamInfoInputs(double lossPercent) const;

private:
    void run();
    void freshRun();
    // The flags of a run (watchdogs, first picture, end code), set before any data
    // can flow into it.
    void armRun();
    void handleStart();
    void handleFinishing();
    void commonChecks();
    // Data ticks to now; the no-data and first-picture watchdogs armed.
    void armWatchdogs();
    void stopPath(const std::string& code);
    void deliverPayment(const std::string& extra);
    void reportError(const std::string& code);
    void info(const std::string& text);
    // Moves the state from `from` to `to`, with the end code of that move when one is
    // given; false when another thread moved it first.
    bool transition(int from, int to, std::optional<int> code = std::nullopt);
    // Writes the end code unless the session is stopping already: the move to stopping
    // fixed the code the attempt ends with.
    bool setCodeWhileRunning(int code);
    void raiseTo(int to, int below);
    void waitEnd();
    uint32_t now() const;
    void log(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    int onKey(uint32_t type, uint32_t length, const uint8_t* data);
    // One pad's record of the gamepad thread's pass, while the devices are plugged.
    void sendPad(int slot, const input::GamepadState& state);
    // Sends one report on a channel; false when it is too long for one report.
    bool sendChannelReport(uint32_t handle, std::span<const uint8_t> report);

    // Reports at the session's steps (session_reports.cpp).
    void reportsBegin();
    void reportFirstPictureStatis();
    void reportsGaming();
    void reportPauseOrResume(bool paused);
    void reportEndOfPlay();
    void reportFinishing();
    void reportDelayChecks();
    void reportsEnd();
    void makeStatis();
    void makeDelay(const char* phase);
    // A delay text for a statistics callback while reports run (any thread).
    void reportStatistics();

    SessionEnvironment env_;
    SessionProcessValues process_;

    std::atomic<int> state_{kStatePrepared};
    std::atomic<int> endCode_{0};
    std::atomic<int> edgeId_{-1};
    std::atomic<int> transportKind_{1};

    std::atomic<uint32_t> lastDataTick_{0};
    std::atomic<uint32_t> firstPictureWatchTick_{0};
    std::atomic<uint32_t> lastDataTickForTimeout_{0};
    std::atomic<bool> noDataWatch_{true};
    std::atomic<bool> firstPicturePending_{true};
    std::atomic<bool> firstPictureReportPending_{true};
    std::atomic<bool> stallFlag_{false};

    std::atomic<bool> stopAsked_{false}; // a stop was asked for: no new attempt
    std::atomic<bool> hostTold_{false};  // the host has heard how the attempt ended
    std::atomic<bool> startFailed_{false};
    std::atomic<bool> libraryExited_{false}; // the library's exit callback ended the attempt
    std::mutex stateLock_;                   // state moves, their end codes and their report to the observer
    std::atomic<bool> running_{false};
    std::atomic<bool> devicesConnected_{false}; // m_bJoyStickConnected
    mutable std::mutex padStateLock_;
    std::array<input::GamepadState, input::kPadSlots> padState_{};

    // Serialises the handling of messages, which arrive on several threads.
    std::recursive_mutex messageLock_;
    // Guards the texts and the start state below.
    mutable std::mutex textLock_;
    std::string deskText_;
    std::string sessionIdText_;
    StartUrlState url_;
    std::string lastRetryText_ = "false";
    AvPlayIpParam streamParam_{};
    CablePlay cablePlay_;

    std::atomic<unsigned> encodeMs_{0}, sendMs_{0}, netMs_{0}, band_{0}, frames_{0};

    // Report state: texts under textLock_, the rest of the session thread's own.
    std::string phaseText_ = "start";
    std::string startStateText_ = "start";
    bool firstAttempt_ = true;
    // Read by the statistics callback's thread, which makes delay texts as well.
    std::atomic<bool> reportsActive_{false};
    uint32_t lastReportTick_ = 0;
    std::atomic<uint32_t> lastDelayTick_{0};
    std::string extensionText_; // guarded by textLock_
    // Playback, shared with the decode threads: one that a stop left to finish its
    // step keeps the player and the figures until that step is done. What they call
    // back into this session passes the gate, which the session closes as it goes.
    std::shared_ptr<media::PlaybackParts> playback_;
    media::StreamFigures& figures_;
    media::TsPlayer& tsPlayer_;
    media::TsBufferQueue& queuedTs_;
    std::shared_ptr<SessionGate> gate_;
    media::DecodeThreads decodeThreads_;
    media::LocalPlayback playFile_;

    // Guards the gamepad thread's pointer; it goes before everything it uses.
    std::mutex padLock_;
    std::unique_ptr<input::GamepadThread> joyStickThread_;

    std::mutex stopLock_;
    std::condition_variable stopSignal_;
    bool stopEvent_ = false;
    std::thread thread_;
};

// The session Nimbo_prepare makes by default: the real streaming library (or the
// table given) with the library's own logger and process-wide values.
std::unique_ptr<Session> makeCloudSession(const CloudApi& cloud = corvaneCloudApi());

} // namespace nimbo::sdk
