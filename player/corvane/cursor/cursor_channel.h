// The cursor channel: its own connection to the edge's cursor server, over which it
// applies for cursor drawing, follows the cursor's position and shape, reassembles
// cursor pictures and reports which pictures it holds. One "receive thread" runs the
// connect, apply and draw steps; the picture animation runs on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "corvane/core/channel_steps.h"
#include "corvane/core/mem_pool.h"
#include "corvane/cursor/cursor_animation.h"
#include "corvane/cursor/cursor_messages.h"
#include "corvane/cursor/picture_cache.h"
#include "vesp.h"

struct CloudInstance;

namespace cursorchan {

// uProtocol of the cursor resource.
enum CursorTransport : uint8_t { kCursorUdp = 1, kCursorUdpTranslated = 2, kCursorTcp = 3, kCursorSrt = 7 };

struct CursorChannelConfig {
    uint8_t uProtocol = kCursorUdp;
    VespAddress peer{}; // network order
    ClientKeys keys{};
    uint32_t cacheListMs = 10000; // the gateway's heartbeat interval: the cache list's period
    uint16_t agreementId = 0;     // of the cursor resource, for address translation
};

// Where the cursor goes; by default the porting layer's cursor calls.
struct CursorDisplay {
    std::function<void(const CursorFrame&)> show;
    std::function<void()> hide;
    std::function<void(int, int)> position;
    static CursorDisplay porting();
};

// The module's own pool: payload size and block count per class.
constexpr MemPoolClassSize kCursorPoolClasses[] = {{64, 256}, {128, 128}, {512, 64}, {1024, 32}, {131072, 16}};
constexpr int kErrCursorPool = 0x700001;
constexpr int kErrCursorThreads = 0x700010;

enum DrawState { kDrawStart = 1, kDrawing = 2, kDrawStopped = 3, kDrawFailed = 5 };

class CursorChannel : private ChannelSteps {
public:
    // reason 1: the connect failed for good; 3: the apply cannot be made.
    using ErrorCallback = std::function<void(int reason)>;
    CursorChannel(CloudInstance* instance, CursorDisplay display, ErrorCallback onError);
    ~CursorChannel();

    // Builds the module's pool and starts the receive and timer threads, which idle
    // until a channel is opened. 0, kErrCursorPool or kErrCursorThreads.
    int init();
    // The resource change: open (action 1) or close (action 2) the connection, start
    // (control 1) or stop (control 2) drawing. 0 or an error.
    int open(const CursorChannelConfig& config);
    void close();
    void startDrawing();
    void stopDrawing();
    // Ends both threads and forgets the pictures.
    void final();

    // What the channel holds, for the dialog code and the tests.
    uint16_t x() const { return x_.load(); }
    uint16_t y() const { return y_.load(); }
    bool visible() const { return show_.visible.load(); }
    int16_t currentId() const { return currentId_.load(); }
    int16_t shownId() const { return show_.shownId.load(); }
    std::vector<int16_t> cachedIds() const { return cache_.ids(); }
    int requestState() const { return link_.requestState(); }
    int connectState() const { return link_.connectState(); }

private:
    // The receive thread's rounds: connect, apply, draw.
    void lockChannel() override { control_.lock(); }
    void unlockChannel() override { control_.unlock(); }
    ChannelStep connectStep() override;
    ChannelStep applyStep() override;
    ChannelStep workStep() override;
    void clearStates() override;
    void reportGiveUp(ChannelStage stage) override;
    ChannelStep translateStep();
    ChannelStep connectStream();
    void drawStep();
    // The thread's waits end when it is to stop or open, close, start or stop waits for
    // the lock; those take it through lockFromOutside.
    ChannelYield yield() const { return {&stop_, &lockWaiters_}; }
    std::unique_lock<std::mutex> lockFromOutside();
    int openSocket();
    bool buildPool();
    void releasePool();
    bool sendFrame(const uint8_t* frame, uint32_t length);
    // Waits up to timeoutMs and appends what arrived to the receive area. 1 data, 0
    // nothing, -1 the connection broke.
    int receive(uint32_t timeoutMs);
    // The whole frames held in the receive area, in order: each read as a server message
    // and given to take (with its offset), which answers whether to go on; a broken one
    // goes to broken (with its offset) and drops all that is held. What was walked over
    // leaves the area.
    template <class Broken, class Take>
    void takeFrames(Broken broken, Take take);
    void handleApplyAnswers();
    void handleIndications();
    void handleStatus(const ServerMessage& m);
    void handlePictures(const ServerMessage& m);
    void switchPicture();
    void sendCacheList();
    void sendRepeat(int64_t nowMs);
    void storePosition(const ServerMessage& m);
    void showSystemOrCached(int16_t id);

    CloudInstance* instance_;
    CursorDisplay display_;
    ErrorCallback onError_;
    std::mutex control_; // the receive thread's passes against open/close/start/stop
    std::mutex position_;
    uint32_t stop_ = 0;        // read and written through Cloud_LoadShared/StoreShared
    uint32_t lockWaiters_ = 0; // outside threads waiting for control_
    std::thread thread_;

    CursorChannelConfig config_{};
    bool configured_ = false;
    ChannelLink link_{};
    int drawState_ = 0; // DrawState, under control_
    bool drawing_ = false;
    int64_t lastCacheList_ = 0;

    MemPool pool_{};
    uint8_t* area_ = nullptr; // kReceiveArea bytes from the pool
    size_t filled_ = 0;

    std::atomic<uint16_t> x_{0}, y_{0};
    std::atomic<int16_t> currentId_{0};
    cursorpic::PictureCache cache_;
    cursorpic::CursorShowState show_;
    cursorpic::CursorAnimation animation_;
    PictureAssembly assembly_;
};

} // namespace cursorchan
