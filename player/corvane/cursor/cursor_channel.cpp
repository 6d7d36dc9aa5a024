/*
 * Runs one cursor channel over a socket: init builds a pool holding a receive area, then starts
 * the animation and a thread that runs the ChannelSteps steps over link_. The connect step opens
 * the transport, the apply step sends an apply frame and waits for an accepting answer, and the
 * work step calls drawStep. drawStep handles status and picture frames, assembles pictures into
 * the cache and asks again for lost packets. Received bytes pile up in area_ up to filled_, and
 * takeFrames consumes whole frames from the front. Outside calls take control_ through
 * lockFromOutside, and position and shown id change under position_.
 */
#include "corvane/cursor/cursor_channel.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "corvane/core/cloud_log.h"
#include "corvane/nat/translation.h"

namespace cursorchan {
namespace {

// TCP and SRT: 500 ms waits, 2.5 s per attempt, two attempts more on the same socket
// before it is opened afresh.
constexpr StreamConnectPlan kConnectPlan{500, 2500, 2};
// The translation plan's wait and time-out: 200 ms per wait, and 10 s before it gives up.
constexpr uint32_t kTranslateTimeoutMs = 10000;
constexpr uint32_t kTranslateWaitMs = 200;
// A UDP apply is sent again on every pass for up to 10 s; a TCP apply waits this long for its
// answer before it is sent again. SRT waits only kSrtApplyTimeoutMs.
constexpr int64_t kApplyWindowMs = 10000;
constexpr int64_t kSrtApplyTimeoutMs = 2000;
// A picture's lost packets are asked for no sooner than 500 ms after the picture began or after
// the last repeat request.
constexpr int64_t kRepeatIntervalMs = 500;

// Clamps a peer coordinate to kPositionMax, so out-of-range positions are never passed to the
// display.
uint16_t limited(uint16_t v) { return std::min(v, kPositionMax); }

} // namespace

// Routes the three display actions to the platform's Vesp mouse calls.
CursorDisplay CursorDisplay::porting() {
    return {[](const CursorFrame& f) { Vesp_ShowMouse(&f); }, [] { Vesp_HideMouse(); },
            [](int x, int y) { Vesp_ShowMousePosition(x, y); }};
}

CursorChannel::CursorChannel(CloudInstance* instance, CursorDisplay display, ErrorCallback onError)
    // Waiting for an assignment, a start or a control, the thread looks again every 10 ms.
    : ChannelSteps(link_, {ChannelStep::idle(10), ChannelStep::idle(10)}), instance_(instance),
      display_(std::move(display)), onError_(std::move(onError)),
      animation_(cache_, show_, [this](const CursorFrame& f) {
          // Each frame is shown after a hide, as everywhere else in the channel.
          display_.hide();
          display_.show(f);
      }) {}

CursorChannel::~CursorChannel() { final(); }

bool CursorChannel::buildPool() {
    // One class for each entry of kCursorPoolClasses. Once made turns false, the short-circuit
    // skips later adds, but every class is still logged.
    pool_ = MemPool_Create(std::size(kCursorPoolClasses));
    bool made = pool_.classes != nullptr;
    for (const MemPoolClassSize& c : kCursorPoolClasses) {
        made = made && MemPool_AddClass(&pool_, c.payload, c.blocks) == 1;
        char size[32];
        std::snprintf(size, sizeof size, "%u*%u", c.payload, c.blocks);
        Cloud_Log(instance_, CLOUD_LOG_DEBUG, "Malloc memory, size: %-10s = %uKB.\n", size,
                  static_cast<unsigned>(uint64_t{c.payload} * c.blocks / 1024));
    }
    made = made && MemPool_Build(&pool_) == 1;
    // The receive area of kReceiveArea bytes is taken only from a pool that was fully built.
    area_ = made ? static_cast<uint8_t*>(MemPool_Malloc(pool_, kReceiveArea, "mouse receive area")) : nullptr;
    return area_ != nullptr;
}

void CursorChannel::releasePool() {
    // A null class table means no pool was built, or it has already been released; the call then
    // does nothing.
    if (!pool_.classes)
        return;
    Cloud_Log(instance_, CLOUD_LOG_INFO, "Delete VCT_MEM Start\n");
    if (area_)
        MemPool_Free(pool_, area_, "mouse receive area");
    area_ = nullptr;
    filled_ = 0;
    MemPool_Destroy(&pool_);
    MemPool_Delete(pool_);
    // Reset, so a later init builds a new pool and a later release returns at once.
    pool_ = MemPool{};
    Cloud_Log(instance_, CLOUD_LOG_INFO, "Delete VCT_MEM End\n");
}

int CursorChannel::init() {
    // A running thread means init already succeeded; it returns 0 without building anything.
    if (thread_.joinable())
        return 0;
    // An area that is still held from an earlier init is reused. A failed build releases whatever
    // part of the pool was made.
    if (!area_ && !buildPool()) {
        releasePool();
        return kErrCursorPool;
    }
    // Cleared before the thread starts, so a stop flag left by final cannot end the new thread at
    // once.
    Cloud_StoreShared(stop_, 0);
    if (!animation_.start())
        return kErrCursorThreads;
    thread_ = std::thread([this] { runThread(yield()); });
    return 0;
}

void CursorChannel::final() {
    // The order matters: the animation stops and the channel thread is joined before the socket
    // closes and the pool goes, because the thread reads into area_.
    cache_.clear();
    animation_.stop();
    Cloud_StoreShared(stop_, 1);
    if (thread_.joinable()) {
        Cloud_Log(instance_, CLOUD_LOG_INFO, "Delete pThreadHandle Start\n");
        thread_.join();
        Cloud_Log(instance_, CLOUD_LOG_INFO, "Delete pThreadHandle End\n");
    }
    // Taken so that no outside call uses link_ while the socket is closed.
    std::lock_guard guard(control_);
    if (link_.socket) {
        Cloud_Log(instance_, CLOUD_LOG_INFO, "Close Socket Start\n");
        link_.closeSocket();
        Cloud_Log(instance_, CLOUD_LOG_INFO, "Close Socket End\n");
    }
    releasePool();
}

int CursorChannel::openSocket() {
    // Bytes kept from the old socket cannot belong to the new one, so the area is emptied.
    filled_ = 0;
    if (!link_.assign(config_.uProtocol, config_.peer)) {
        Cloud_Log(instance_, CLOUD_LOG_ERROR, "app_av_open error type\n");
        return 1;
    }
    if (link_.openSocket() != 0) {
        Cloud_Log(instance_, CLOUD_LOG_ERROR, "Open Socket Error\n");
        return 1;
    }
    return 0;
}

std::unique_lock<std::mutex> CursorChannel::lockFromOutside() {
    // The lock is taken through Channel_LockFromOutside with lockWaiters_. The returned lock
    // adopts it and releases control_ when the caller's scope ends.
    Channel_LockFromOutside(lockWaiters_, [this] { control_.lock(); });
    return std::unique_lock<std::mutex>(control_, std::adopt_lock);
}

int CursorChannel::open(const CursorChannelConfig& config) {
    const auto guard = lockFromOutside();
    // Kept even when the open fails, so startDrawing can open again when link_ asks for a reopen.
    config_ = config;
    configured_ = true;
    // A socket that cannot be opened (a transport the channel cannot speak among them)
    // leaves the channel idle; the resource change reports the failure.
    const int r = openSocket();
    if (r != 0) {
        Cloud_Log(instance_, CLOUD_LOG_ERROR, "Error, %s %d\n", __func__, __LINE__);
        link_.startFailed();
    }
    return r;
}

void CursorChannel::close() {
    const auto guard = lockFromOutside();
    link_.closeByEdge();
}

void CursorChannel::startDrawing() {
    const auto guard = lockFromOutside();
    if (Cloud_LoadShared(link_.reopen) && configured_)
        openSocket();
    link_.applyOn();
    drawing_ = true;
    // Any state other than 0, stopped or failed lets drawStep handle frames.
    drawState_ = kDrawStart;
    Cloud_Log(instance_, CLOUD_LOG_INFO, "begin to draw mouse\n");
}

void CursorChannel::stopDrawing() {
    const auto guard = lockFromOutside();
    // A stop without a start does nothing, so applyOff and the log happen once per drawing.
    if (!drawing_)
        return;
    drawing_ = false;
    link_.stop();
    link_.applyOff();
    drawState_ = kDrawStopped;
    Cloud_Log(instance_, CLOUD_LOG_INFO, "stop to draw mouse\n");
}

// State 0 makes drawStep return at once.
void CursorChannel::clearStates() { drawState_ = 0; }

// Reason 1: the connect failed for good; 3: the apply cannot be made.
void CursorChannel::reportGiveUp(ChannelStage stage) {
    if (onError_)
        onError_(stage == ChannelStage::Connect ? 1 : 3);
}

ChannelStep CursorChannel::workStep() {
    // The work step never ends: drawStep runs about every 10 ms.
    drawStep();
    return ChannelStep::idle(10);
}

ChannelStep CursorChannel::translateStep() {
    if (link_.nat.state == TRANSFER_TO_TRANSLATE)
        Cloud_Log(instance_, CLOUD_LOG_INFO, "Mouse Napt Start %d\n", __LINE__);
    const TransferPlan plan{
        TRANSFER_SERVICE_CURSOR, 1, config_.agreementId, kTranslateWaitMs, kTranslateTimeoutMs, nullptr, nullptr};
    // The peer becomes the translated address.
    const TransferStep step = Transfer_NaptOnce(instance_, link_.socket, &link_.nat, &plan, yield());
    // A time-out ends the steps with the connect failed, a translation goes on, and any other
    // result tries again after 20 ms.
    switch (step) {
    case TRANSFER_STEP_TIMED_OUT:
        Cloud_Log(instance_, CLOUD_LOG_ERROR, "Mouse Napt TimeOut %d\n", __LINE__);
        link_.setConnect(CHANNEL_CONNECT_FAILED);
        return ChannelStep::end();
    case TRANSFER_STEP_TRANSLATED:
        Cloud_Log(instance_, CLOUD_LOG_INFO, "Mouse UDP Napt Success\n");
        link_.setConnect(CHANNEL_CONNECTED);
        return ChannelStep::go();
    default: Cloud_Log(instance_, CLOUD_LOG_ERROR, "NAPT FAILURE\n"); return ChannelStep::idle(20);
    }
}

// Its own order: an attempt's age is judged before the wait, and each attempt begun
// again on the same socket gets the whole time-out.
ChannelStep CursorChannel::connectStream() {
    Cloud_Log(instance_, CLOUD_LOG_DEBUG,
              config_.uProtocol == kCursorSrt ? "Mouse RUDP Connect\n" : "Mouse TCP Connect\n");
    // A fresh connect is begun only in the to-connect state; otherwise the running attempt is aged
    // by kConnectPlan.
    if (link_.connectState() == CHANNEL_TO_CONNECT) {
        Cloud_Log(instance_, CLOUD_LOG_INFO, "Mouse Connect Start222, Port = %d\n", ntohs(link_.nat.peer.port));
        // A refusal (the socket's first attempt may still be under way) is aged like any
        // attempt: beginning it again at once would spin on the same socket for ever.
        if (link_.startConnect() != 0) {
            Cloud_Log(instance_, CLOUD_LOG_ERROR, "Mouse Connect ERROR\n");
            return ChannelStep::idle(10);
        }
    } else {
        uint32_t elapsed = 0;
        switch (link_.connectAged(kConnectPlan, &elapsed)) {
        case StreamConnect::Retry:
            Cloud_Log(instance_, CLOUD_LOG_INFO, "Mouse Connect Reconnect222\n");
            // The start time is zeroed, so the attempt begun again on the same socket is timed
            // from its own start.
            link_.connectStart = 0;
            return ChannelStep::idle(200);
        case StreamConnect::Reopen:
            Cloud_Log(instance_, CLOUD_LOG_INFO, "Mouse Connect Reconnect Timeout222\n");
            // Past the plan's attempts, the socket is opened afresh and the connect starts over.
            openSocket();
            return ChannelStep::idle(10);
        default: break;
        }
    }
    // Waits up to 500 ms for the connect to complete, and looks again after 1 ms when it has not.
    if (!link_.connectMade(yield(), kConnectPlan.waitMs))
        return ChannelStep::idle(1);
    Cloud_Log(instance_, CLOUD_LOG_INFO, "Mouse Connect OK\n");
    return ChannelStep::go();
}

ChannelStep CursorChannel::connectStep() {
    // Until open has made a socket there is nothing to connect; it looks again in 10 ms.
    if (!link_.socket)
        return ChannelStep::idle(10);
    switch (config_.uProtocol) {
    case kCursorUdp:
        Cloud_Log(instance_, CLOUD_LOG_INFO, "Mouse UDP Connect OK\n");
        link_.setConnect(CHANNEL_CONNECTED);
        return ChannelStep::go();
    case kCursorUdpTranslated: return translateStep();
    case kCursorTcp:
    case kCursorSrt: return connectStream();
    // An unknown transport never connects; the step keeps waiting in 200 ms steps.
    default: Cloud_Log(instance_, CLOUD_LOG_ERROR, "IP Error uProtocol\n"); return ChannelStep::idle(200);
    }
}

bool CursorChannel::sendFrame(const uint8_t* frame, uint32_t length) {
    if (!link_.socket || length == 0)
        return false;
    uint32_t sent = 0;
    if (config_.uProtocol == kCursorUdp || config_.uProtocol == kCursorUdpTranslated)
        return Vesp_SocketSendTo(link_.socket, &link_.nat.peer, frame, length, &sent) == 0;
    // On a stream, a short send also counts as a failure: the socket is opened afresh, which
    // empties the receive area, and the apply starts over with retry 0.
    if (Vesp_SocketSend(link_.socket, frame, length, &sent) == 0 && sent == length)
        return true;
    Cloud_Log(instance_, CLOUD_LOG_ERROR, "Send mouse apply tcp error\n");
    openSocket();
    link_.setRequest(CHANNEL_TO_APPLY);
    link_.retry = 0;
    return false;
}

int CursorChannel::receive(uint32_t timeoutMs) {
    // Returns 0 when nothing was taken, 1 when bytes were added after filled_, and -1 when the
    // stream is broken.
    if (!link_.socket || Channel_WaitReady(yield(), link_.socket, false, timeoutMs) != 0)
        return 0;
    uint8_t* free = area_ + filled_;
    const uint32_t room = static_cast<uint32_t>(kReceiveArea - filled_);
    uint32_t got = 0;
    if (config_.uProtocol == kCursorUdp || config_.uProtocol == kCursorUdpTranslated) {
        // Datagrams count only from the channel's peer; each one holds whole frames.
        uint8_t datagram[kReceiveArea];
        VespAddress from{};
        if (Vesp_SocketReceiveFrom(link_.socket, &from, datagram, sizeof datagram, &got) != 0)
            return 0;
        if (from.address != link_.nat.peer.address || from.port != link_.nat.peer.port)
            return 0;
        // A datagram that does not fit in the free room is dropped whole, so a frame is never cut.
        if (got > room)
            return 0;
        std::memcpy(free, datagram, got);
    } else {
        if (room == 0) {
            filled_ = 0; // nothing in a full area can ever complete
            return 0;
        }
        // A read of 0 bytes means the peer closed the stream, so it is treated like a read error.
        if (Vesp_SocketRecv(link_.socket, free, room, &got) != 0 || got == 0) {
            Cloud_Log(instance_, CLOUD_LOG_ERROR, "%s ReConnect\n", config_.uProtocol == kCursorSrt ? "RUDP" : "TCP");
            return -1;
        }
    }
    filled_ += got;
    return 1;
}

ChannelStep CursorChannel::applyStep() {
    const ChannelRequestState state = link_.requestState();
    // Without an open call, or with a zero peer address, the apply fails and the steps end.
    if (!configured_ || config_.peer.address == 0) {
        Cloud_Log(instance_, CLOUD_LOG_ERROR, "NO Mouse Address Desc\n");
        link_.setRequest(CHANNEL_REQUEST_FAILED);
        return ChannelStep::end();
    }
    const bool udp = config_.uProtocol == kCursorUdp || config_.uProtocol == kCursorUdpTranslated;
    const bool srt = config_.uProtocol == kCursorSrt;
    if (!udp && !srt && config_.uProtocol != kCursorTcp) {
        Cloud_Log(instance_, CLOUD_LOG_ERROR, "ERROR uProtocol %s, %d\n", __func__, __LINE__);
        return ChannelStep::end();
    }
    const int64_t now = Vesp_GetTime();
    uint8_t frame[128];
    const uint32_t length = makeApply(instance_, config_.keys, frame, sizeof frame);
    // On the first pass the start time is set and a stream apply is sent once; UDP applies are
    // sent on every pass below.
    if (state == CHANNEL_TO_APPLY) {
        Cloud_Log(instance_, CLOUD_LOG_INFO,
                  udp ? "Mouse UDP/Napt Send Request Start\n"
                      : (srt ? "Mouse RUDP Send Request Start\n" : "Mouse TCP Send Request Start\n"));
        link_.applyStart = now;
        link_.setRequest(CHANNEL_APPLY_WAITING);
        if (!udp && !sendFrame(frame, length))
            return ChannelStep::idle(10);
    }
    if (udp) {
        if (now - link_.applyStart >= kApplyWindowMs) {
            Cloud_Log(instance_, CLOUD_LOG_ERROR, "Mouse UDP/Napt Send Request Timeout %d\n", __LINE__);
            link_.setRequest(CHANNEL_TO_APPLY);
            return ChannelStep::idle(10);
        }
        sendFrame(frame, length);
    } else if (now - link_.applyStart >= (srt ? kSrtApplyTimeoutMs : kApplyWindowMs)) {
        if (srt && link_.retry >= 5) {
            Cloud_Log(instance_, CLOUD_LOG_ERROR, "Mouse RUDP Request Timeout close socket\n");
            openSocket();
            link_.setRequest(CHANNEL_TO_APPLY);
            link_.retry = 0;
            return ChannelStep::idle(10);
        }
        if (srt)
            ++link_.retry;
        Cloud_Log(instance_, CLOUD_LOG_ERROR, srt ? "Mouse RUDP Request Timeout try again\n" : "Mouse TCP Timeout %d\n",
                  __LINE__);
        link_.setRequest(CHANNEL_TO_APPLY);
        return ChannelStep::idle(10);
    }
    // Waits at most 20 ms for an answer.
    const int r = receive(20);
    if (r < 0) {
        openSocket();
        link_.setRequest(CHANNEL_TO_APPLY);
        link_.retry = 0;
        return ChannelStep::idle(10);
    }
    if (r == 0)
        return ChannelStep::idle(10);
    handleApplyAnswers();
    // The step goes on only when handleApplyAnswers granted the request.
    return link_.requestState() == CHANNEL_GRANTED ? ChannelStep::go() : ChannelStep::idle(10);
}

void CursorChannel::storePosition(const ServerMessage& m) {
    if (m.positions.empty())
        return;
    // Of several positions in one message, only the last is kept.
    x_ = limited(m.positions.back().first);
    y_ = limited(m.positions.back().second);
}

template <class Broken, class Take>
void CursorChannel::takeFrames(Broken broken, Take take) {
    size_t at = 0;
    while (at < filled_) {
        size_t length = 0;
        const FrameCheck check = checkFrame(area_ + at, filled_ - at, &length);
        if (check == FrameCheck::Incomplete)
            break;
        if (check == FrameCheck::Invalid) {
            // Nothing after a broken frame can be found again: the area starts afresh.
            broken(at);
            at = filled_;
            break;
        }
        ServerMessage m;
        const bool read = readServerMessage(instance_, area_ + at, length, &m);
        const bool goOn = !read || take(m, at);
        at += length;
        if (!goOn)
            break;
    }
    // A send that failed while a frame was handled opened the socket afresh, which
    // emptied the area: nothing held is left to keep.
    at = std::min(at, filled_);
    std::memmove(area_, area_ + at, filled_ - at);
    filled_ -= at;
}

void CursorChannel::handleApplyAnswers() {
    const ServerMessage* answer = nullptr;
    // The message lives only inside takeFrames, so the accepting answer is copied out.
    ServerMessage last;
    takeFrames(
        [&](size_t at) {
            Cloud_Log(instance_, CLOUD_LOG_ERROR, "mouse_packet_execute Error 222 , buffsize = %zu, read = %zu\n",
                      filled_, at);
        },
        [&](const ServerMessage& m, size_t at) {
            if (m.msgId != kMsgApplyAnswer) {
                Cloud_Log(instance_, CLOUD_LOG_DEBUG, "Mouse DrawResponse != CLOUD_OK, buffsize = %zu, read = %zu\n",
                          filled_, at);
                handlePictures(m);
                return true;
            }
            // Every answer's positions are shown, even those of answers that do not accept.
            for (auto [px, py] : m.positions) {
                Cloud_Log(instance_, CLOUD_LOG_DEBUG, "MOUSE222 get pos x=%d  y=%d\n", px, py);
                display_.position(limited(px), limited(py));
            }
            // Only an answer with ReturnCode 0 accepts the channel.
            if (m.returnCode != 0)
                return true;
            Cloud_Log(instance_, CLOUD_LOG_INFO, "Mouse Apply Success\n");
            last = m;
            answer = &last;
            // Stops at the first accepting answer; frames after it stay in the area for drawStep.
            return false;
        });
    if (!answer)
        return;
    std::lock_guard guard(position_);
    x_ = answer->positions.empty() ? 0 : limited(answer->positions.back().first);
    y_ = answer->positions.empty() ? 0 : limited(answer->positions.back().second);
    if (answer->hasCursor) {
        show_.visible = true;
        const auto id = static_cast<int16_t>(answer->cursorId);
        currentId_ = id;
        // Ids 1 to 15 are shown at once. Other ids wait for switchPicture to show them once their
        // picture is assembled.
        if (id >= 1 && id <= 15) {
            Cloud_Log(instance_, CLOUD_LOG_INFO, "Show mouse %s %d\n", __func__, id);
            showSystemOrCached(id);
        }
    } else {
        show_.visible = false;
        Cloud_Log(instance_, CLOUD_LOG_INFO, "Hide mouse %s, %d\n", __func__, __LINE__);
        display_.hide();
    }
    // Granted once the answer's position and cursor are taken: whoever sees the grant
    // sees them.
    link_.setRequest(CHANNEL_GRANTED);
}

void CursorChannel::showSystemOrCached(int16_t id) {
    // Ids 1 to 15 are drawn by the display from the id alone; no cache frames are needed.
    if (id >= 1 && id <= 15) {
        show_.shownId = id;
        Cloud_Log(instance_, CLOUD_LOG_INFO, "Show Mouse %s %d\n", __func__, id);
        CursorFrame f{};
        f.id = id;
        display_.hide();
        display_.show(f);
        return;
    }
    cursorpic::ShownFrame shown;
    // Moved to the front, the picture whose frames the animation steps through.
    cache_.moveToFirst(id);
    // When the picture is not complete yet, the shown id stays as it was.
    if (!cache_.frameData(id, 0, shown)) {
        Cloud_Log(instance_, CLOUD_LOG_INFO, "New Mouse not complete\n");
        return;
    }
    show_.shownId = id;
    // The animation starts the new picture at frame 0 from now.
    animation_.restart(Vesp_GetTime());
    Cloud_Log(instance_, CLOUD_LOG_INFO, "Show Mouse %s %d\n", __func__, id);
    display_.hide();
    display_.show(shown.frame);
}

void CursorChannel::handleStatus(const ServerMessage& m) {
    {
        std::lock_guard guard(position_);
        for (auto [px, py] : m.positions) {
            Cloud_Log(instance_, CLOUD_LOG_DEBUG, "MOUSE get pos x=%d  y=%d\n", px, py);
            display_.position(limited(px), limited(py));
        }
        storePosition(m);
        if (m.hasCursor) {
            show_.visible = true;
            const auto id = static_cast<int16_t>(m.cursorId);
            // A repeated id does not redraw. An id that is not cached is still recorded, so
            // switchPicture shows it when it arrives.
            if (id != currentId_) {
                currentId_ = id;
                if ((id >= 1 && id <= 15) || cache_.find(id))
                    showSystemOrCached(id);
            }
        } else {
            show_.visible = false;
            currentId_ = 0;
            Cloud_Log(instance_, CLOUD_LOG_INFO, "Hide Mouse222 %s, %d\n", __func__, __LINE__);
            display_.hide();
        }
    }
    // Sent after every status, outside position_.
    sendCacheList();
}

void CursorChannel::handlePictures(const ServerMessage& m) {
    const int64_t now = Vesp_GetTime();
    for (const PicturePacket& p : m.pictures) {
        if (assembly_.add(p, now) == PictureAssembly::Result::Refused)
            Cloud_Log(instance_, CLOUD_LOG_ERROR, "%s()-->Error! picture packet refused\n", __func__);
    }
}

void CursorChannel::handleIndications() {
    takeFrames([&](size_t) { Cloud_Log(instance_, CLOUD_LOG_ERROR, "Mouse Pkt Error\n"); },
               [&](const ServerMessage& m, size_t) {
                   if (m.msgId == kMsgStatus) {
                       handleStatus(m);
                   } else {
                       Cloud_Log(instance_, CLOUD_LOG_INFO, "Mouse Indicate Error\n");
                       handlePictures(m);
                   }
                   return true;
               });
}

void CursorChannel::sendCacheList() {
    uint8_t frame[128];
    sendFrame(frame, makeCacheList(instance_, config_.keys, cache_.ids(), frame, sizeof frame));
    lastCacheList_ = Vesp_GetTime();
}

void CursorChannel::sendRepeat(int64_t nowMs) {
    Cloud_Log(instance_, CLOUD_LOG_INFO, "Send apply mouse Repeat\n");
    uint8_t frame[400];
    sendFrame(frame, makeRepeat(instance_, config_.keys, assembly_.id(), assembly_.missing(), frame, sizeof frame));
    assembly_.setLastRepeat(nowMs);
}

void CursorChannel::switchPicture() {
    // A picture that cannot be parsed is not cached, but the assembly is still cleared.
    auto picture =
        cursorpic::parsePictureData(static_cast<int16_t>(assembly_.id()), assembly_.data(), assembly_.size());
    if (picture)
        cache_.add(picture);
    {
        std::lock_guard guard(position_);
        const auto id = static_cast<int16_t>(assembly_.id());
        if (picture && id == currentId_ && show_.visible) {
            showSystemOrCached(id);
        } else {
            // Otherwise the shown picture is put back at the front, where the animation steps it.
            cache_.moveToFirst(show_.shownId);
        }
    }
    // Tells the peer what the cache now holds.
    sendCacheList();
    assembly_.clear();
}

void CursorChannel::drawStep() {
    const int state = drawState_;
    if (state == 0 || state == kDrawStopped || state == kDrawFailed)
        return;
    drawState_ = kDrawing;
    // Frames left in the area by the apply step or an earlier pass are handled before new bytes
    // are read.
    handleIndications();
    // A reachability result of 0 means the SRT link is broken; the channel opens afresh and
    // applies again.
    if (config_.uProtocol == kCursorSrt && Vesp_isSckReachable(link_.socket) == 0) {
        Cloud_Log(instance_, CLOUD_LOG_ERROR, "Vesp_isSckReachable srt connect is broken\n");
        openSocket();
        link_.setRequest(CHANNEL_TO_APPLY);
        drawState_ = kDrawStart;
        link_.retry = 0;
        return;
    }
    const int r = receive(20);
    if (r < 0) {
        openSocket();
        link_.setRequest(CHANNEL_TO_APPLY);
        drawState_ = kDrawStart;
        link_.retry = 0;
        return;
    }
    if (r > 0) {
        handleIndications();
        const int64_t now = Vesp_GetTime();
        // A complete picture is switched in. Otherwise, after 500 ms, the missing packets are
        // asked for again.
        if (assembly_.complete()) {
            switchPicture();
        } else if (assembly_.size() != 0 &&
                   now - std::max(assembly_.startTime(), assembly_.lastRepeat()) >= kRepeatIntervalMs) {
            sendRepeat(now);
        }
    } else if (assembly_.size() != 0 && !assembly_.complete() &&
               Vesp_GetTime() - std::max(assembly_.startTime(), assembly_.lastRepeat()) >= kRepeatIntervalMs) {
        // Lost packets are asked for again even when nothing else arrives.
        sendRepeat(Vesp_GetTime());
    }
    const bool udp = config_.uProtocol == kCursorUdp || config_.uProtocol == kCursorUdpTranslated;
    // UDP sends the cache list again once more than cacheListMs has passed since the last one:
    // with 1000, every pass after 1001 ms sends it.
    if (udp && Vesp_GetTime() - lastCacheList_ > int64_t{config_.cacheListMs})
        sendCacheList();
}

} // namespace cursorchan
