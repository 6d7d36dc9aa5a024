// Edge-gateway session. Requests go out from work items on the instance's queue; the
// receive thread frames what comes back and queues it here.
#include "corvane/edge/edge_session.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "corvane/avplay/avplay_thread.h"
#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/channel_errors.h"
#include "corvane/core/cloud_multi.h"
#include "corvane/core/dialog.h"
#include "corvane/edge/edge_codec.h"
#include "corvane/feedback/ars_channel.h"
#include "corvane/core/frame_codec.h"
#include "corvane/core/hex_text.h"
#include "corvane/core/notify_json.h"
#include "corvane/cursor/local_mouse.h"
#include "corvane/usbhid/tamsel_usbhid.h"
#include "corvane/core/socket_connect.h"
#include "corvane/core/url_secrets.h"
#include "corvane/core/vesp_multi.h"
#include "corvane/core/work_queue.h"

namespace {

// Scene codes go with every dialog and notification this file raises: the edge scene covers
// connecting and login, the start-app scene covers starting the application, the two running
// scenes are picked by enterRunning from the user status, and the released and terminal-command
// scenes are used only by their indication handlers.
constexpr uint16_t kSceneEdge = 0x1004;
constexpr uint16_t kSceneStartApp = 0x1005;
constexpr uint16_t kSceneRunning = 0x2001;
constexpr uint16_t kSceneRunningUser2 = 0x3001;
constexpr uint16_t kSceneReleased = 0x4001;
constexpr uint16_t kSceneTerminalCmd = 0xF002;
// Fallbacks used when the matching field is 0: the start-app wait uses 25000 ms when
// edge.startAppTimeoutMs is 0, and a heartbeat unit of 1000 ms applies when edge.heartbeatUnitMs
// is 0. The connect time-out bounds only the first SocketOpen in Edge_Start.
constexpr uint32_t kConnectTimeoutMs = 10000;
constexpr uint32_t kDefaultStartAppTimeoutMs = 25000;
constexpr uint32_t kDefaultHeartbeatUnitMs = 1000;

// Codes passed to ui_show_error for failures detected here. The NotQueued codes mean a CreateWork
// or CreateDelayWork call failed, the Send codes mean sendRequest failed, and the Invalid codes
// mean a body did not parse.
constexpr uint32_t kErrLoginTimeout = 0x701502;
constexpr uint32_t kErrLoginInvalid = 0x701505;
constexpr uint32_t kErrLoginNotQueued = 0x701514;
constexpr uint32_t kErrTimeoutNotQueued = 0x701515;
constexpr uint32_t kErrConnect = 0x701520;
constexpr uint32_t kErrNoSocket = 0x701522;
constexpr uint32_t kErrLoginSend = 0x701525;
constexpr uint32_t kErrStartAppTimeout = 0x701603;
constexpr uint32_t kErrStartAppInvalid = 0x701606;
constexpr uint32_t kErrStartAppNotQueued = 0x701614;
constexpr uint32_t kErrHeartbeatNotQueued = 0x701615;
constexpr uint32_t kErrStartAppSend = 0x701625;
constexpr uint32_t kErrHeartbeatLost = 0x702002;
constexpr uint32_t kErrChangeInvalid = 0x702108;
constexpr uint32_t kErrChangeChannels = 0x702109;
constexpr uint32_t kErrSyncInvalid = 0x702207;

// States of instance->stResourceInfo.responseWaitState. A request sets kWaiting before it is sent.
// takeAnswer moves it to kAnswered. timeOut, or a failure to queue the time-out item, moves it to
// kTimedOut, after which answers are dropped.
constexpr uint32_t kWaiting = 0;
constexpr uint32_t kAnswered = 1;
constexpr uint32_t kTimedOut = 2;

// The ring's slots are filled by RT_GetFrame, so the edge frame bound must equal the receive
// thread's bound.
static_assert(EDGE_MAX_FRAME == RT_MAX_FRAME);

// These fields are read and written by the receive thread, the queue's worker and host threads
// that stop the session, so every access goes through atomic_ref with the default sequentially
// consistent order.
uint32_t load(const uint32_t& v) { return std::atomic_ref<const uint32_t>(v).load(); }
void store(uint32_t& v, uint32_t value) { std::atomic_ref<uint32_t>(v).store(value); }

CloudEdgeState& edgeOf(CloudInstance* instance) { return instance->edge; }
CloudReceiveThread* rtOf(CloudInstance* instance) { return instance->stConfigInfo.receiveThread; }

// True unless the instance runs a started session. A stop writes 5, then clears the
// queue's work and writes 2, and a release writes 1: edge work that comes after any of
// these belongs to a session that is over, and must not queue more work behind the
// clearing nor reach the receive thread that the release takes down.
bool stopping(const CloudInstance* instance) {
    // The status is read once, so a stop that starts just after this check is caught only by a
    // later check.
    const int32_t s = Cloud_GetStatus(instance);
    return s == CLOUD_STATUS_STOPPING || s == CLOUD_STATUS_CREATED || s == CLOUD_STATUS_IDLE;
}

// Public entry points call this first and return at once, without any side effect beyond the log
// line, when no started session is running.
bool refuseOutsideSession(CloudInstance* instance, const char* fn) {
    if (!stopping(instance))
        return false;
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! No session runs, status = %d\n", fn,
              static_cast<int>(Cloud_GetStatus(instance)));
    return true;
}

// A status change made for edge session generation: refused once that session is
// over (a stop or a newer edge session), so that a late handler cannot touch the
// status of the session that follows.
void setStatusFor(CloudInstance* instance, uint32_t generation, int32_t status) {
    // A compare-and-swap loop: when the exchange fails, now holds the fresh status, and both the
    // generation and the stop check run again before the next try. Example: a handler captured
    // generation 3, then Edge_Logout raised it to 4, so the next pass returns without writing.
    auto ref = std::atomic_ref<int32_t>(instance->stConfigInfo.eCloudStatus);
    int32_t now = ref.load();
    for (;;) {
        if (generation != load(instance->edge.generation))
            return;
        if (now == CLOUD_STATUS_STOPPING || now == CLOUD_STATUS_CREATED || now == CLOUD_STATUS_IDLE)
            return;
        if (ref.compare_exchange_weak(now, status))
            return;
    }
}
// Used on failures that end the session, such as a failed connect, send or login.
void setFailedFor(CloudInstance* instance, uint32_t generation) {
    setStatusFor(instance, generation, CLOUD_STATUS_FAILED);
}

uint32_t generationOf(CloudInstance* instance) { return load(instance->edge.generation); }

// Returns 1 without sending once the gateway has released the session (exited) or when the frame
// does not fit. Otherwise it returns what RT_SendById returns, so 0 means the frame went out.
int sendRequest(CloudInstance* instance, const uint8_t* body, uint32_t bodyLen) {
    if (load(instance->edge.exited))
        return 1;
    // Off the stack: the worker's is 64 KiB and a login frame alone takes a quarter of
    // it. A stop on a host thread logs out through here too, hence one per thread.
    thread_local uint8_t frame[EDGE_FRAME_SIZE];
    const uint32_t length = Edge_MakeRequestFrame(instance, &instance->edge, body, bodyLen, frame, sizeof frame);
    if (!length)
        return 1;
    return RT_SendById(rtOf(instance), EDGE_SOCKET_ID, frame, length);
}

uint16_t runningScene(CloudInstance* instance) { return ui_running_scene(instance); }

// An answer counts only while its wait has not timed out; it ends the wait.
bool takeAnswer(CloudInstance* instance, const char* fn) {
    // An answer that arrives after its time-out item fired is dropped, and the time-out handler's
    // dialog stands. The first answer that arrives in time marks the wait answered, so a later
    // time-out item finds kAnswered and does nothing.
    if (load(instance->stResourceInfo.responseWaitState) == kTimedOut) {
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! Receive status is timeout!\n", fn);
        return false;
    }
    store(instance->stResourceInfo.responseWaitState, kAnswered);
    return true;
}

// A time-out item: the instance when its wait is still open (same sequence, not
// answered, no stop), after which the wait counts as timed out; else null.
CloudInstance* timeOut(CloudWork* work) {
    // The sequence is copied before VC_FreeWork releases the item. The item is stale when
    // responseWaitSequence has moved on since it was queued. Example: an item carrying 5, checked
    // while the counter is 7, returns null.
    auto* instance = static_cast<CloudInstance*>(work->data);
    const uint32_t sequence = work->sequence;
    VC_FreeWork(work);
    if (stopping(instance) || sequence != instance->responseWaitSequence ||
        load(instance->stResourceInfo.responseWaitState) == kAnswered)
        return nullptr;
    store(instance->stResourceInfo.responseWaitState, kTimedOut);
    return instance;
}

// ---- login ------------------------------------------------------------------------

void login_timeout_work_func(CloudWork* work) {
    // Only reached when no login response was taken before the receive time-out. The dialog is
    // fatal, but the status is left as it is.
    CloudInstance* instance = timeOut(work);
    if (!instance)
        return;
    Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Login response time out\n", "login_timeout_work_func");
    ui_show_error(instance, kErrLoginTimeout, CLOUD_STYLE_FATAL, 0, kSceneEdge);
}

// Runs on the queue's worker. It builds the login body, opens a new response wait and sends the
// frame. After a successful send it queues a time-out item. Any failure marks this session failed
// and shows the matching code.
void login_work_func(CloudWork* work) {
    static const char* const fn = "login_work_func";
    auto* instance = static_cast<CloudInstance*>(work->data);
    VC_FreeWork(work);
    if (stopping(instance)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! CloudStatus_Logouted\n", fn);
        return;
    }
    CloudEdgeState& edge = edgeOf(instance);
    // Captured before anything is sent, so a failure marks only this edge session as failed and
    // never one that Edge_Start began later.
    const uint32_t generation = generationOf(instance);
    uint32_t code = 0;
    thread_local uint8_t body[EDGE_FRAME_SIZE]; // off the worker's stack; one per instance's worker
    const uint32_t bodyLen = Edge_MakeLoginRequestMsg(instance, &edge, body, sizeof body);
    // Raising the sequence first leaves any time-out item from an earlier request stale, because
    // timeOut compares sequences.
    ++instance->responseWaitSequence;
    store(instance->stResourceInfo.responseWaitState, kWaiting);
    // Edge_ProcessFrame hands login and start-app responses on only when their id matches this
    // field, so from here a start-app response is dropped.
    edge.awaitedMsgId = EDGE_MSG_LOGIN_RESPONSE;
    if (!RT_GetSocket(rtOf(instance), EDGE_SOCKET_ID)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Get socket error\n", fn);
        code = kErrNoSocket;
    } else if (sendRequest(instance, body, bodyLen) != 0) {
        code = kErrLoginSend;
    } else {
        ++instance->responseWaitSequence;
        if (CreateDelayWork(instance, instance->stConfigInfo.workQueue, instance, login_timeout_work_func,
                            instance->stConfigInfo.receiveTimeoutMs, 0) != 0) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Create delaywork error\n", fn);
            // No timer will end this wait, so it is closed by hand: a login response that still
            // arrives is then ignored by takeAnswer.
            store(instance->stResourceInfo.responseWaitState, kTimedOut);
            code = kErrTimeoutNotQueued;
        }
    }
    if (!code)
        return;
    setFailedFor(instance, generation);
    store(edge.sessionActive, 0);
    Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! login_work_func failed\n", fn);
    // No dialog while a stop is under way or in portal mode. The failed status and the cleared
    // sessionActive flag still apply.
    if (!stopping(instance) && !instance->portalFlag)
        ui_show_error(instance, code, CLOUD_STYLE_FATAL, 0, kSceneEdge);
}

// Handles a login response that was awaited. A body that does not parse, or a success code with no
// login record, counts as invalid. A non-zero return code shows the gateway's own code and style.
// Only a success goes on to log in and start the application.
void process_login_response(CloudInstance* instance, const uint8_t* body, uint32_t length, uint32_t generation) {
    static const char* const fn = "process_login_response";
    CloudEdgeState& edge = edgeOf(instance);
    if (!takeAnswer(instance, fn))
        return;
    CorvaneResponse lead{};
    EdgeLoginRecord record{};
    if (Edge_ParseLoginResponseMsg(instance, body, length, &lead, &record) ||
        (lead.returnCode == 0 && !record.present)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Edge parse login response failed\n", fn);
        setFailedFor(instance, generation);
        ui_show_error(instance, kErrLoginInvalid, CLOUD_STYLE_FATAL, 0, kSceneEdge);
        return;
    }
    if (lead.returnCode != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Login failed\n", fn);
        setFailedFor(instance, generation);
        ui_show_error(instance, lead.returnCode, lead.promptStyle, 0, kSceneEdge);
        return;
    }
    // The record is kept whole: Edge_HeartbeatSeconds later reads its interval, both for the
    // heartbeat period and for the HID link's time-out.
    edge.login = record;
    setStatusFor(instance, generation, CLOUD_STATUS_LOGGED_IN);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! LocalMouse_Init...\n", fn);
    LocalMouse_Init(instance, mouse_error_callback);
    ui_hide_dialogs(instance);
    cloud_notify_showdialog(instance, 0, CLOUD_CODE_NOTICE, 0, kSceneStartApp, nullptr);
    // Start-app type 0, or any non-zero portal id, records the portal id and raises portalIdFlag.
    if (record.startAppType == 0 || record.portalId != 0) {
        instance->stConfigInfo.portalIdFlag = 1;
        instance->stResourceInfo.portalId = record.portalId;
    }
    // The heartbeat is armed before the application is started, so a slow start-app reply still
    // keeps the link alive.
    heartbeat(instance);
    if (instance->portalFlag) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! D_PORTAL MODE!\n", fn);
        return;
    }
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Start APP Begin!\n", fn);
    // Type 1 starts record.appId; every other type starts the portal id. When that id is 0,
    // Edge_StartAppWithParams keeps the appIdToStart of an earlier start.
    Edge_StartAppWithParams(instance, record.startAppType == 1 ? record.appId : record.portalId, nullptr);
}

// ---- start of the application ------------------------------------------------------

void start_app_timeout_work_func(CloudWork* work) {
    // Clears sessionActive and shows the start-app time-out. Unlike a login time-out, it does not
    // set the failed status.
    CloudInstance* instance = timeOut(work);
    if (!instance)
        return;
    store(instance->edge.sessionActive, 0);
    ui_show_error(instance, kErrStartAppTimeout, CLOUD_STYLE_FATAL, 0, kSceneEdge);
}

// Sends the start-app request for edge.appIdToStart with edge.startParams, both stored by
// Edge_StartAppWithParams before it queued this item. It then waits on the same response-wait
// state as login.
void start_app_work_func(CloudWork* work) {
    static const char* const fn = "start_app_work_func";
    auto* instance = static_cast<CloudInstance*>(work->data);
    VC_FreeWork(work);
    if (stopping(instance))
        return;
    CloudEdgeState& edge = edgeOf(instance);
    thread_local uint8_t body[EDGE_FRAME_SIZE]; // off the worker's stack; one per instance's worker
    const uint32_t bodyLen =
        Edge_MakeStartAppRequestMsg(instance, edge.appIdToStart, edge.startParams, body, sizeof body);
    store(instance->stResourceInfo.responseWaitState, kWaiting);
    edge.awaitedMsgId = EDGE_MSG_START_APP_RESPONSE;
    Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! Send appstart, time:%ld\n", fn,
              static_cast<long>(Vesp_GetTime()));
    uint32_t code = 0;
    if (sendRequest(instance, body, bodyLen) != 0) {
        code = kErrStartAppSend;
    } else {
        ++instance->responseWaitSequence;
        // Example: a startAppTimeoutMs of 0 gives a 25000 ms wait, and 40000 gives 40000 ms.
        const uint32_t timeout = edge.startAppTimeoutMs ? edge.startAppTimeoutMs : kDefaultStartAppTimeoutMs;
        if (CreateDelayWork(instance, instance->stConfigInfo.workQueue, instance, start_app_timeout_work_func, timeout,
                            0) != 0) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Create delaywork error\n", fn);
            store(instance->stResourceInfo.responseWaitState, kTimedOut);
            code = kErrHeartbeatNotQueued;
        }
    }
    if (!code)
        return;
    store(edge.sessionActive, 0);
    if (!stopping(instance))
        ui_show_error(instance, code, CLOUD_STYLE_FATAL, 0, kSceneStartApp);
}

// Builds a "Show" notification under the start-app scene, with a code string as content and ext as
// its extra text, and sends it out through Vesp_MultiNotify.
void notifyShow(CloudInstance* instance, const char* content, const char* ext) {
    char json[CLOUD_NOTIFY_SIZE];
    Make_Json_Message(instance, kSceneStartApp, content, "", "Show", ext, json);
    Vesp_MultiNotify(instance, json);
}

// The running status and its prompt code, by the user status of the assignment.
void enterRunning(CloudInstance* instance, uint32_t generation) {
    // User status 2 selects the second running status and its scene, and any other value selects
    // the plain running ones. The status write goes through setStatusFor, so a session that has
    // already ended is left alone, but promptCode is written either way.
    const bool user2 = instance->stResourceInfo.userStatus == 2;
    setStatusFor(instance, generation, user2 ? CLOUD_STATUS_RUNNING_USER2 : CLOUD_STATUS_RUNNING);
    instance->promptCode = user2 ? kSceneRunningUser2 : kSceneRunning;
}

// The assignment is built up by the start-app answer and every change after it: a
// gateway often sends only what changes (one channel moved, one control), so a message
// replaces the parts it carries and leaves the rest as earlier ones set them. Only the
// flags, which tell the channels what this message brought, are the message's own.
void keepResources(CloudInstance* instance, const EdgeResources& parsed) {
    // Example: the start-app answer carries AV and mouse addresses, and a later change carries
    // only a new AV address. The kept mouse address stays, but the flags are replaced by the
    // change's, so resource_change acts only on the channels that message flagged.
    EdgeResources& kept = instance->edge.resources;
    if (parsed.hasUserStatus) {
        kept.userStatus = parsed.userStatus;
        kept.hasUserStatus = 1;
        instance->stResourceInfo.userStatus = parsed.userStatus;
    }
    // Addresses and controls are merged one service at a time, each kept unless the message has
    // its own present record.
    for (uint32_t service = EDGE_SERVICE_AV; service < EDGE_SERVICE_COUNT; ++service) {
        if (parsed.address[service].present)
            kept.address[service] = parsed.address[service];
        if (parsed.control[service].present)
            kept.control[service] = parsed.control[service];
    }
    // The stream's kind, cable tuning or an IP stream, is one part: a message naming
    // either names the kind whole, so a move from cable to IP (or back) drops the old
    // one, which the A/V player and the feedback's choice of reports would otherwise
    // go on preferring.
    if (parsed.hasCable || parsed.hasStreamType) {
        // All six fields are copied even when the message carries only one half. Example: a
        // message with a stream type and no cable tuning leaves hasCable at 0 and copies the
        // parsed frequency, symbol rate and modulation over the old ones.
        kept.frequency = parsed.frequency;
        kept.symbolRate = parsed.symbolRate;
        kept.modulation = parsed.modulation;
        kept.hasCable = parsed.hasCable;
        kept.streamType = parsed.streamType;
        kept.hasStreamType = parsed.hasStreamType;
    }
    if (parsed.hasProgram) {
        kept.videoType = parsed.videoType;
        kept.audioType = parsed.audioType;
        kept.progNum = parsed.progNum;
        kept.videoPid = parsed.videoPid;
        kept.audioPid = parsed.audioPid;
        kept.pcrPid = parsed.pcrPid;
        kept.hasProgram = 1;
    }
    if (parsed.hasDesktopId) {
        std::memcpy(kept.desktopId, parsed.desktopId, sizeof kept.desktopId);
        kept.hasDesktopId = 1;
    }
    if (parsed.hasSessionEx) {
        std::memcpy(kept.sessionEx, parsed.sessionEx, sizeof kept.sessionEx);
        kept.sessionExLen = parsed.sessionExLen;
        kept.hasSessionEx = 1;
    }
    // The flags are copied on every call, whether or not the message carries any other part.
    std::memcpy(kept.flags, parsed.flags, sizeof kept.flags);
}

// Handles an awaited start-app response. On success it merges the assignment and keeps a copy of
// the body. It then announces the desktop id, the extra session data and the HID address, starts
// the channels through resource_change, and only then enters the running status.
void process_start_app_response(CloudInstance* instance, const uint8_t* body, uint32_t length, uint32_t generation) {
    static const char* const fn = "process_start_app_response";
    CloudEdgeState& edge = edgeOf(instance);
    if (!takeAnswer(instance, fn))
        return;
    CorvaneResponse lead{};
    EdgeResources parsed{};
    uint32_t count = 0;
    if (Edge_ParseStartAppResponseMsg(instance, body, length, &lead, &parsed, &count)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Edge parse startapp response error\n", fn);
        // A body that does not parse ends the start. A non-zero return code further down shows the
        // gateway's code but leaves sessionActive and the kept resources as they were.
        store(edge.sessionActive, 0);
        ui_show_error(instance, kErrStartAppInvalid, CLOUD_STYLE_FATAL, 0, kSceneStartApp);
        return;
    }
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! start app AV flag = %d Address Action = %d\n", fn,
              parsed.flags[EDGE_SERVICE_AV], parsed.address[EDGE_SERVICE_AV].action);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! start app Mouse flag = %d Address Action = %d\n", fn,
              parsed.flags[EDGE_SERVICE_MOUSE], parsed.address[EDGE_SERVICE_MOUSE].action);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! start app Ars flag = %d Address Action = %d\n", fn,
              parsed.flags[EDGE_SERVICE_ARS], parsed.address[EDGE_SERVICE_ARS].action);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! start app AV Control Action = %d\n", fn,
              parsed.control[EDGE_SERVICE_AV].action);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! start app Mouse Control Action = %d\n", fn,
              parsed.control[EDGE_SERVICE_MOUSE].action);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! start app Ars Control Action = %d\n", fn,
              parsed.control[EDGE_SERVICE_ARS].action);
    if (lead.returnCode != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Startapp response returncode error\n", fn);
        ui_show_error(instance, lead.returnCode, lead.promptStyle, 0, kSceneStartApp);
        return;
    }
    keepResources(instance, parsed);
    // At most EDGE_BODY_SIZE bytes are kept: a 900-byte body with a 512-byte limit would keep its
    // first 512 bytes.
    edge.lastStartAppLen = length <= EDGE_BODY_SIZE ? length : EDGE_BODY_SIZE;
    std::memcpy(edge.lastStartAppBody, body, edge.lastStartAppLen);
    if (parsed.hasDesktopId) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! cp->stResourceInfo.stARSDesktopDesc.szID = %s", fn,
                  parsed.desktopId);
        notifyShow(instance, "0x00001024", parsed.desktopId);
    }
    if (parsed.hasSessionEx && parsed.sessionExLen > 0) {
        char hex[EDGE_SESSION_EX_SIZE * 2 + 1];
        Cloud_BinToHex(parsed.sessionEx, parsed.sessionExLen - 1, hex);
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! cp->stResourceInfo.stSessionEXInfoDesc.szSessionExInfo = %s",
                  fn, hex);
        Cloud_Log(instance, CLOUD_LOG_INFO,
                  "%s()-->Info! cp->stResourceInfo.stSessionEXInfoDesc.szSessionExInfo datasize1= %d", fn,
                  static_cast<int>(parsed.sessionExLen));
        notifyShow(instance, "0x00001027", hex);
    }
    const EdgeAddressRecord& hid = parsed.address[EDGE_SERVICE_HID];
    if (hid.present && hid.action == 1) {
        char ip[INET_ADDRSTRLEN] = "";
        in_addr a{};
        a.s_addr = hid.ip;
        inet_ntop(AF_INET, &a, ip, sizeof ip);
        char text[64];
        std::snprintf(text, sizeof text, "%s:%u", ip, static_cast<unsigned>(ntohs(hid.port)));
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! tmpipport = %s", fn, text);
        notifyShow(instance, "0x00001026", text);
    }
    // A present mouse address is enough to hide the cursor, whatever the mouse flags are.
    if (parsed.address[EDGE_SERVICE_MOUSE].present)
        Vesp_HideMouse();
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! start app ...\n", fn);
    // A channel that does not start fails the whole start with code 0, and the status never
    // reaches running.
    if (resource_change(instance) != 0) {
        store(edge.sessionActive, 0);
        ui_show_error(instance, 0, CLOUD_STYLE_FATAL, 0, kSceneStartApp);
        return;
    }
    enterRunning(instance, generation);
    // While the OSD menu is up, its dialogs are left alone and no clear notice is sent.
    if (!instance->osd.menuFlag) {
        ui_hide_dialogs(instance);
        cloud_notify_showdialog(instance, 0, CLOUD_CODE_CLEAR, 0, kSceneRunningUser2, nullptr);
    }
}

// ---- heartbeat ----------------------------------------------------------------------

void heartbeat_work_func(CloudWork* work);

// Re-queues the item that heartbeat() set up. After a session release has set exited, the chain
// stops and no further round runs.
void requeueHeartbeat(CloudInstance* instance) {
    CloudEdgeState& edge = edgeOf(instance);
    if (load(edge.exited))
        return;
    if (!VC_QueueDelayedWork(instance->stConfigInfo.workQueue, &edge.heartbeatWork, 1))
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Add heartbeat work error\n", "heartbeat_work_func");
}

// False once the edge session the heartbeat was armed for is over or a stop is under
// way; a stop on a host thread can come between any two steps of a round.
bool heartbeatWanted(CloudInstance* instance, const CloudWork* work) {
    // All four conditions are read fresh on each call, so the heartbeat round calls this again
    // after each step that can block.
    return work->sequence == generationOf(instance) && !load(instance->stResourceInfo.edgeClosed) &&
           !load(instance->edge.exited) && !stopping(instance);
}

// One round: it counts a miss, drops the socket once too many rounds have gone unanswered,
// reconnects when no socket is registered, sends a heartbeat and re-queues itself. Only
// process_heartbeat_response resets the count.
void heartbeat_work_func(CloudWork* work) {
    static const char* const fn = "heartbeat_work_func";
    auto* instance = static_cast<CloudInstance*>(work->data);
    CloudEdgeState& edge = edgeOf(instance);
    // A heartbeat armed for an edge session that is over.
    if (work->sequence != generationOf(instance))
        return;
    if (!heartbeatWanted(instance, work)) {
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! Heartbeat stopped\n", fn);
        return;
    }
    // fetch_add returns the old value, so missed counts this round too: the third unanswered round
    // gives 3.
    const uint32_t missed = std::atomic_ref<uint32_t>(edge.missedHeartbeats).fetch_add(1) + 1;
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Counter = %d\n", fn, static_cast<int>(missed));
    CloudReceiveThread* rt = rtOf(instance);
    // From the limit on, every round drops the socket, and the reconnect below then tries again.
    // The loss dialog and the cleared sessionActive flag come only on the round that reaches the
    // limit exactly, so the dialog appears once per loss.
    if (missed >= EDGE_HEARTBEAT_MISSES) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Send heart beat error1\n", fn);
        RT_RemoveById(instance, rt, EDGE_SOCKET_ID);
        if (missed == EDGE_HEARTBEAT_MISSES) {
            Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Send heart beat error2\n", fn);
            store(edge.sessionActive, 0);
            store(instance->stResourceInfo.heartbeatDialogShown, 1);
            // The heartbeat loss dialog is held back while the HID failure dialog is showing.
            if (!load(instance->hidFailure.dialogShown))
                ui_show_error(instance, kErrHeartbeatLost, CLOUD_STYLE_LINK_FAILURE, 0, runningScene(instance));
        }
    }
    // The status is read again because a stop on a host thread may have come in since
    // heartbeatWanted was checked.
    if (Cloud_GetStatus(instance) == CLOUD_STATUS_CREATED) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Corvane exit, heartbeat ends\n", fn);
        return;
    }
    if (!RT_GetSocket(rt, EDGE_SOCKET_ID) && heartbeatWanted(instance, work)) {
        VespSocket* socket = nullptr;
        // A failed reconnect does not end the chain: the next round tries again after the full
        // interval.
        if (SocketReConnect(instance, &socket, &edge.address, EDGE_RECONNECT_TIMEOUT_MS) != 0) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Edge Reconnect Error\n", fn);
            requeueHeartbeat(instance);
            return;
        }
        // The reconnect may have blocked for up to EDGE_RECONNECT_TIMEOUT_MS. A socket that opens
        // after the session has ended is closed instead of being registered with the receive
        // thread.
        if (!heartbeatWanted(instance, work)) {
            Vesp_SocketClose(socket);
            return;
        }
        if (RT_AddReceiveWork(instance, rt, socket, EDGE_SOCKET_ID, RT_KIND_STREAM, Edge_ReceiveCallback) != 0) {
            Vesp_SocketClose(socket);
            requeueHeartbeat(instance);
            return;
        }
        // Clearing the HID failure flag lets the heartbeat loss dialog above appear on a later
        // loss.
        if (Cloud_GetStatus(instance) > 8) {
            Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Send sync 1\n", fn);
            store(instance->hidFailure.dialogShown, 0);
        }
    }
    uint8_t body[16];
    const uint32_t bodyLen = Edge_MakeHeartbeatRequestMsg(instance, body, sizeof body);
    if (sendRequest(instance, body, bodyLen) == 0) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Send heart beat success\n", fn);
    } else {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Send heart beat error\n", fn);
        // Dropping the socket after a failed send makes the next round reconnect.
        RT_RemoveById(instance, rt, EDGE_SOCKET_ID);
    }
    // A round that sends, whether or not the send succeeds, queues the next one, so the period is
    // roughly the delay plus the round's own time.
    requeueHeartbeat(instance);
}

// Each confirmation resets the miss count. The loss dialog is hidden only when this file showed it
// and no HID failure dialog is up.
void process_heartbeat_response(CloudInstance* instance) {
    Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! Recv a heartbeat confirm\n", "process_heartbeat_response");
    if (load(instance->stResourceInfo.heartbeatDialogShown) && !load(instance->hidFailure.dialogShown))
        ui_hide_dialogs(instance);
    store(instance->stResourceInfo.heartbeatDialogShown, 0);
    store(instance->edge.missedHeartbeats, 0);
}

// ---- indications ----------------------------------------------------------------------

void applyChange(CloudInstance* instance, const char* what, uint32_t generation, uint32_t failCode) {
    // Shows a notice for a changed stream unless the OSD menu is up or the AV address is closing
    // (action 2). It then restarts the channels. On success it returns to the running status; on
    // failure it shows failCode.
    const EdgeResources& r = instance->edge.resources;
    if (!instance->osd.menuFlag) {
        ui_hide_dialogs(instance);
        if (r.flags[EDGE_SERVICE_AV] & EDGE_FLAG_STREAM) {
            if (r.address[EDGE_SERVICE_AV].present && r.address[EDGE_SERVICE_AV].action == 2)
                Cloud_Log(instance, CLOUD_LOG_INFO,
                          "%s()-->Info! source change av action is close, don't need to notify outside!\n", what);
            else
                cloud_notify_showdialog(instance, 0, CLOUD_CODE_NOTICE, 0, runningScene(instance), nullptr);
        }
    }
    if (resource_change(instance) == 0)
        enterRunning(instance, generation);
    else
        ui_show_error(instance, failCode, CLOUD_STYLE_FATAL, 0, runningScene(instance));
}

// The resource change indication and the resource sync response carry the same
// assignment; they differ in their codes and in what a refusal does.
void process_resources(CloudInstance* instance, const uint8_t* body, uint32_t length, uint32_t generation, bool sync) {
    const char* const fn = sync ? "process_resource_sync_response" : "process_resource_change_indicate";
    // Indications go through the same wait as responses: a change indication that arrives while
    // the last request's wait has timed out is dropped.
    if (!takeAnswer(instance, fn))
        return;
    CorvaneResponse lead{};
    EdgeResources parsed{};
    uint32_t count = 0;
    const int bad = sync ? Edge_ParseResourceSyncResponseMsg(instance, body, length, &lead, &parsed, &count)
                         : Edge_ParseResourceChangeIndicateMsg(instance, body, length, &lead, &parsed, &count);
    if (bad) {
        Cloud_Log(instance, CLOUD_LOG_ERROR,
                  sync ? "%s()-->Error! Egde parse resource sync response error\n"
                       : "%s()-->Error! Egde parse resource change indicate error\n",
                  fn);
        ui_show_error(instance, sync ? kErrSyncInvalid : kErrChangeInvalid, CLOUD_STYLE_FATAL, 0,
                      runningScene(instance));
        return;
    }
    Cloud_Log(instance, CLOUD_LOG_INFO,
              sync ? "%s()-->Info! resource sync AV flag = %d Address Action = %d\n"
                   : "%s()-->Info! source change AV flag = %d Address Action = %d\n",
              fn, parsed.flags[EDGE_SERVICE_AV], parsed.address[EDGE_SERVICE_AV].action);
    // A refused sync shows the gateway's code and keeps the old assignment.
    if (sync && lead.returnCode != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Resource sync failed\n", fn);
        ui_show_error(instance, lead.returnCode, lead.promptStyle, 0, runningScene(instance));
        return;
    }
    // In portal mode, a refused change, or one that carries no descriptors, stops the application
    // through dlg_close_callback with reason 4. Outside portal mode a change with a non-zero code
    // is still merged and applied.
    if (!sync && instance->portalFlag && (lead.returnCode != 0 || count == 0)) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Stop App!\n", fn);
        dlg_close_callback(instance, 4);
        return;
    }
    // A stream channel stopped since the last assignment applies and plays again.
    if (sync && std::atomic_ref<uint32_t>(instance->stAvplayInfo.stopped).load())
        parsed.flags[EDGE_SERVICE_AV] |= EDGE_FLAG_CONTROL | EDGE_FLAG_STREAM;
    // By this point the flags hold what this message brought, plus, for a sync, the forced AV
    // bits, and applyChange reads them from the kept copy.
    keepResources(instance, parsed);
    applyChange(instance, fn, generation, kErrChangeChannels);
}

// Handles the gateway's release of the session. It records the redirect URL, logs out and stops
// the receive thread. It then either shows a fatal error or closes the session's dialog with a
// reason picked from the return code.
void process_session_release_indicate(CloudInstance* instance, const uint8_t* body, uint32_t length) {
    static const char* const fn = "process_session_release_indicate";
    CloudEdgeState& edge = edgeOf(instance);
    // Set before the body is parsed, so even a release that does not parse stops sendRequest and
    // ends the heartbeat chain.
    store(edge.sessionActive, 0);
    store(edge.exited, 1);
    CorvaneResponse lead{};
    // Filled by the parser, which, as declared in the codec, needs EDGE_REDIRECT_URL_SIZE + 1
    // bytes. thread_local keeps that buffer off the worker's stack.
    thread_local char url[EDGE_REDIRECT_URL_SIZE + 1];
    if (Edge_ParseSessionReleaseIndicateMsg(instance, body, length, &lead, url)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Egde parse session release indicate error\n", fn);
        return;
    }
    if (url[0]) {
        // Cut to the room the instance has.
        const size_t n = strnlen(url, CLOUD_BACK_URL_SIZE - 1);
        std::memcpy(instance->exitBackUrl, url, n);
        instance->exitBackUrl[n] = 0;
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Change BackUrl: %s\n", fn,
                  Cloud_MaskedUrl(instance->exitBackUrl).c_str());
    }
    store(instance->stResourceInfo.edgeClosed, 1);
    // exited is already 1, so Edge_Logout only marks the session closed and raises the generation.
    // It sends no logout and leaves the socket to RT_Stop.
    Edge_Logout(instance);
    RT_Stop(instance);
    // A non-zero prompt style stops every channel, including the HID link when it was started, and
    // shows the gateway's code instead of the release dialog.
    if (lead.promptStyle != 0) {
        ARS_Stop(instance);
        AvPlay_Stop(instance, 1);
        LocalMouse_Stop(instance);
        if (load(instance->stConfigInfo.hidLinkStarted))
            TamselUSBHID_Stop(instance->stConfigInfo.hidContext);
        ui_show_error(instance, lead.returnCode, lead.promptStyle, 0, runningScene(instance));
        return;
    }
    if (instance->osd.menuFlag)
        return;
    ui_hide_dialogs(instance);
    instance->promptCode = kSceneReleased;
    cloud_notify_showdialog(instance, 0, CLOUD_CODE_RELEASED, 0, kSceneReleased, nullptr);
    // The A/V stop depends on the status values' order: only statuses numbered above FAILED stop
    // it here.
    if (Cloud_GetStatus(instance) > CLOUD_STATUS_FAILED)
        AvPlay_Stop(instance, 1);
    uint32_t reason;
    const char* line;
    // The return code picks the reason passed to dlg_close_callback and the log line, and any
    // other code gives reason 2.
    switch (lead.returnCode) {
    case 0x34319005:
        reason = 3;
        line = "%s()-->Info! DialogCloseCallBack: errorCode = %08x\n";
        break;
    case 0x34319012:
        reason = 6;
        line = "%s()-->Info! DialogCloseCallBack3: errorCode = %08x\n";
        break;
    case 0x34319015:
        reason = 5;
        line = "%s()-->Info! DialogCloseCallBack2: errorCode = %08x\n";
        break;
    default:
        reason = 2;
        line = "%s()-->Info! DialogCloseCallBack1: errorCode = %08x\n";
        break;
    }
    Cloud_Log(instance, CLOUD_LOG_INFO, line, fn, lead.returnCode);
    dlg_close_callback(instance, reason);
}

// Forwards a terminal command, as hex text, in a notification under the terminal-command scene. An
// empty command sends nothing.
void process_terminal_cmd_indicate(CloudInstance* instance, const uint8_t* body, uint32_t length) {
    static const char* const fn = "process_terminal_cmd_indicate";
    CorvaneResponse lead{};
    thread_local uint8_t cmd[EDGE_TERMINAL_CMD_SIZE];
    uint32_t cmdLen = 0;
    if (Edge_ParseTermianlCMDIndicateMsg(instance, body, length, &lead, cmd, &cmdLen)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Egde parse session release indicate error\n", fn);
        return;
    }
    if (!cmdLen)
        return;
    thread_local char hex[CLOUD_BIN_TO_HEX_OUT_SIZE];
    Cloud_BinToHex(cmd, cmdLen, hex);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Terminal CMD: %s\n", fn, hex);
    char json[CLOUD_NOTIFY_SIZE];
    Cloud_BuildNotifyJson(kSceneTerminalCmd, "", "", "", hex, json);
    Vesp_MultiNotify(instance, json);
}

// One queued item per frame; an item takes the oldest frame of the ring.
void process_response_work_func(CloudWork* work) {
    auto* instance = static_cast<CloudInstance*>(work->data);
    VC_FreeWork(work);
    EdgeFrameRing& ring = instance->edge.frames;
    const uint32_t tail = load(ring.tail);
    // The acquire pairs with the release store of head in Edge_ReceiveCallback, so the slot's
    // bytes, length and generation are all visible here.
    if (tail == std::atomic_ref<uint32_t>(ring.head).load(std::memory_order_acquire))
        return;
    const EdgeFrameSlot& slot = ring.slots[tail % EDGE_FRAME_SLOTS];
    Edge_ProcessFrame(instance, slot.frame, slot.length, slot.generation);
    // The release store frees the slot only after Edge_ProcessFrame has finished with it, and the
    // receive callback reads tail with acquire before it reuses the slot.
    std::atomic_ref<uint32_t>(ring.tail).store(tail + 1, std::memory_order_release);
}

} // namespace

// Callers outside this file can stamp or compare frames with this value in the same way the ring
// does.
uint32_t Edge_Generation(const CloudInstance* instance) { return load(instance->edge.generation); }

// Frames are dropped once a stop is under way, the session is closed, or the frame was received
// for an older session. Example: a frame stamped 4, processed after Edge_Logout raised the
// generation to 5, is ignored.
void Edge_ProcessFrame(CloudInstance* instance, const uint8_t* frame, uint32_t length, uint32_t generation) {
    static const char* const fn = "process_response_work_func";
    if (stopping(instance) || load(instance->stResourceInfo.edgeClosed) || generation != generationOf(instance))
        return;
    thread_local uint8_t body[EDGE_BODY_SIZE]; // off the worker's stack; one per instance's worker
    uint8_t cipher[512];
    uint32_t cipherLen = 0, bodyLen = 0;
    if (Edge_ParsePkt(instance, frame, length, cipher, sizeof cipher, &cipherLen, body, sizeof body, &bodyLen)) {
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! Edge parse packet error\n", fn);
        return;
    }
    CorvaneReader r = Common_Reader(body, bodyLen);
    CorvaneResponse lead{};
    // Only the lead descriptor is read here, to pick a handler, and each handler parses the whole
    // body again.
    if (Common_ParseLeadDescriptor(instance, &r, &lead)) {
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! Edge parse packet error\n", fn);
        return;
    }
    // Read once, so a request sent while this frame is dispatched cannot change which response
    // counts.
    const uint16_t awaited = instance->edge.awaitedMsgId;
    switch (lead.msgId) {
    case EDGE_MSG_RESOURCE_CHANGE:
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! resource change indicate\n", fn);
        process_resources(instance, body, bodyLen, generation, false);
        break;
    case EDGE_MSG_SESSION_RELEASE:
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! force kick out indicate\n", fn);
        process_session_release_indicate(instance, body, bodyLen);
        break;
    case EDGE_MSG_TERMINAL_CMD:
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Terminal CMD indicate\n", fn);
        process_terminal_cmd_indicate(instance, body, bodyLen);
        break;
    case EDGE_MSG_HEARTBEAT_RESPONSE:
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! heartbeat response indicate\n", fn);
        process_heartbeat_response(instance);
        break;
    case EDGE_MSG_LOGIN_RESPONSE:
    case EDGE_MSG_START_APP_RESPONSE:
        // A login or start-app response that is not the one awaited is dropped, such as a late
        // login reply after the start-app request has gone out.
        if (lead.msgId != awaited)
            break;
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! Receive appstart response, time:%ld\n", fn,
                  static_cast<long>(Vesp_GetTime()));
        if (lead.msgId == EDGE_MSG_LOGIN_RESPONSE)
            process_login_response(instance, body, bodyLen, generation);
        else
            process_start_app_response(instance, body, bodyLen, generation);
        break;
    case EDGE_MSG_RESOURCE_SYNC_RESPONSE:
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! resource sync indicate\n", fn);
        if (lead.msgId == awaited)
            process_resources(instance, body, bodyLen, generation, true);
        break;
    default:
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Unkown Msg ID = 0x%08x\n", fn,
                  static_cast<unsigned>(lead.msgId));
        break;
    }
}

// The producer side of the ring, running on the receive thread. It takes complete frames until
// none is left or the ring is full, and queues one work item per frame. A full ring leaves the
// remaining frames with the node for the next call.
void Edge_ReceiveCallback(CloudInstance* instance, CloudSocketNode* node, VespAddress*) {
    EdgeFrameRing& ring = instance->edge.frames;
    for (;;) {
        const uint32_t head = load(ring.head);
        // Unsigned subtraction keeps the count right across wrap. Example: with 8 slots, head 1
        // (after wrapping) and tail 0xFFFFFFFD give 4 frames queued, and head 10 with tail 2 gives
        // 8, which is full.
        if (head - std::atomic_ref<uint32_t>(ring.tail).load(std::memory_order_acquire) >= EDGE_FRAME_SLOTS) {
            Cloud_Log(instance, CLOUD_LOG_WARNING, "%s()-->Warning! Frame queue full\n", "Edge_ReceiveCallback");
            break;
        }
        EdgeFrameSlot& slot = ring.slots[head % EDGE_FRAME_SLOTS];
        if (!RT_GetFrame(node, slot.frame, &slot.length))
            break;
        // The frame is stamped with the generation current when it arrives, which
        // Edge_ProcessFrame checks later.
        slot.generation = generationOf(instance);
        std::atomic_ref<uint32_t>(ring.head).store(head + 1, std::memory_order_release);
        // The frame is already published, so a failed queue leaves it in the ring, and the next
        // item that does run takes it.
        if (CreateWork(instance, instance->stConfigInfo.workQueue, instance, process_response_work_func, nullptr) != 0)
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Queue frame error\n", "Edge_ReceiveCallback");
    }
    // A frame split over reads stays until its rest arrives; only bytes that can never
    // start a frame the thread takes are thrown away.
    if (RT_HeldIsUnusable(node)) {
        // Both counters are reset when RT_HeldIsUnusable reports that the held bytes can never
        // start a frame.
        node->held = 0;
        node->failures = 0;
    }
}

// Opens the gateway connection and registers it with the receive thread. Returns 1 when that
// worked. It returns 0 on a refusal, a failed connect or a failed registration, and the failures
// also set the failed status and show a dialog.
int Edge_Start(CloudInstance* instance) {
    static const char* const fn = "Edge_Start";
    if (refuseOutsideSession(instance, fn))
        return 0;
    CloudEdgeState& edge = edgeOf(instance);
    instance->promptCode = kSceneEdge;
    ui_show_error(instance, 0, CLOUD_STYLE_CONNECTING, 0, kSceneEdge);
    // Raising the generation makes every queued frame, heartbeat item and handler of the earlier
    // edge session stale.
    std::atomic_ref<uint32_t>(edge.generation).fetch_add(1);
    // No edge connection is registered now, so nothing produces frames: those that work
    // dropped by a stop left behind are discarded.
    std::atomic_ref<uint32_t>(edge.frames.tail).store(load(edge.frames.head));
    store(edge.missedHeartbeats, 0);
    store(instance->stResourceInfo.edgeClosed, 0);
    store(edge.exited, 0);
    store(edge.sessionActive, 0);
    // A new edge session is assigned afresh: nothing of an earlier one's assignment is
    // kept for its changes to build on.
    edge.resources = EdgeResources{};
    VespSocket* socket = nullptr;
    const uint32_t generation = generationOf(instance);
    // The connect can block for up to 10 s on the calling thread.
    if (SocketOpen(instance, &socket, &edge.address, VESP_TCP, kConnectTimeoutMs, 0) != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Edge start failed\n", fn);
        // The session cannot go on: its status says so, not only the dialog.
        setFailedFor(instance, generation);
        ui_show_error(instance, kErrConnect, CLOUD_STYLE_FATAL, 0, kSceneEdge);
        return 0;
    }
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Edge handle = %#x\n", fn,
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(socket)));
    // On failure the socket is closed here, since the receive thread did not take it.
    if (RT_AddReceiveWork(instance, rtOf(instance), socket, EDGE_SOCKET_ID, RT_KIND_STREAM, Edge_ReceiveCallback)) {
        Vesp_SocketClose(socket);
        setFailedFor(instance, generation);
        ui_show_error(instance, kErrConnect, CLOUD_STYLE_FATAL, 0, kSceneEdge);
        return 0;
    }
    return 1;
}

// Queues login_work_func. Only a failure to queue is handled here: it clears sessionActive and,
// outside portal mode, shows a fatal dialog.
void Edge_Login(CloudInstance* instance) {
    if (refuseOutsideSession(instance, "Edge_Login"))
        return;
    if (CreateWork(instance, instance->stConfigInfo.workQueue, instance, login_work_func, nullptr) == 0)
        return;
    store(instance->edge.sessionActive, 0);
    if (!instance->portalFlag)
        ui_show_error(instance, kErrLoginNotQueued, CLOUD_STYLE_FATAL, 0, kSceneEdge);
}

// Stores the application to start and its parameters, then queues start_app_work_func. Returns 0
// once the item is queued and 1 on a refusal or a queueing failure. sessionActive is raised before
// queueing and lowered again on a failure.
int Edge_StartAppWithParams(CloudInstance* instance, uint32_t appId, const char* params) {
    if (refuseOutsideSession(instance, "Edge_StartApp"))
        return 1;
    CloudEdgeState& edge = edgeOf(instance);
    store(edge.sessionActive, 1);
    instance->promptCode = kSceneStartApp;
    if (appId)
        edge.appIdToStart = appId;
    else
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Edge_StartApp Id = 0, Portal ID = %d\n", "Edge_StartApp",
                  static_cast<int>(instance->stResourceInfo.portalId));
    // A null params pointer is stored as an empty string, and longer text is cut to the size of
    // startParams.
    std::snprintf(edge.startParams, sizeof edge.startParams, "%s", params ? params : "");
    if (CreateWork(instance, instance->stConfigInfo.workQueue, instance, start_app_work_func, nullptr) == 0)
        return 0;
    store(edge.sessionActive, 0);
    ui_show_error(instance, kErrStartAppNotQueued, CLOUD_STYLE_FATAL, 0, kSceneStartApp);
    return 1;
}

// Starts the application with no extra parameters.
int Edge_StartApp(CloudInstance* instance, uint32_t appId) { return Edge_StartAppWithParams(instance, appId, nullptr); }

// Rebuilds the heartbeat item and queues it for its first round after one interval. Each round
// then queues the next through requeueHeartbeat. A failure to queue clears sessionActive and shows
// a link failure.
void heartbeat(CloudInstance* instance) {
    static const char* const fn = "heartbeat";
    if (refuseOutsideSession(instance, fn))
        return;
    CloudEdgeState& edge = edgeOf(instance);
    const uint32_t seconds = Edge_HeartbeatSeconds(instance);
    if (edge.login.interval == 0)
        Cloud_Log(instance, CLOUD_LOG_WARNING, "%s()-->Warning! Heartbeat interval 0, using %d s\n", fn,
                  static_cast<int>(seconds));
    CloudDelayedWork& work = edge.heartbeatWork;
    // The item may still wait on the delayed list from an earlier login, where the
    // queue's timer reads it: it comes off the queue before it is written again.
    VC_CancelWork(instance->stConfigInfo.workQueue, &work.work);
    // Cleared before any field is set, so nothing from the previous session's item survives. The
    // sequence is stamped with the current generation so that heartbeatWanted can spot the item
    // after a new session begins.
    std::memset(&work, 0, sizeof work);
    work.work.callback = heartbeat_work_func;
    work.work.data = instance;
    work.work.sequence = generationOf(instance);
    work.delayMs = Edge_HeartbeatIntervalMs(instance);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Egw set HeartBeart Time = %d\n", fn, static_cast<int>(seconds));
    if (VC_QueueDelayedWork(instance->stConfigInfo.workQueue, &work, 1))
        return;
    store(edge.sessionActive, 0);
    Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Start heart beat error\n", fn);
    ui_show_error(instance, kErrHeartbeatNotQueued, CLOUD_STYLE_LINK_FAILURE, 0, runningScene(instance));
}

// Example: 5,000,000 s at a 1000 ms unit gives 5,000,000,000 ms, which in 32 bits would wrap to
// 705,032,704. Here it is first clamped to EDGE_HEARTBEAT_DELAY_LIMIT_MS.
uint32_t Edge_HeartbeatDelayMs(uint32_t seconds, uint32_t unitMs) {
    // Computed wide: a gateway's huge interval must not wrap round to a short one.
    const uint64_t ms = static_cast<uint64_t>(seconds) * unitMs;
    return ms > EDGE_HEARTBEAT_DELAY_LIMIT_MS ? EDGE_HEARTBEAT_DELAY_LIMIT_MS : static_cast<uint32_t>(ms);
}

uint32_t Edge_HeartbeatSeconds(const CloudInstance* instance) {
    // An interval of 0 would make the periodic senders send without pause.
    const uint32_t seconds = instance->edge.login.interval;
    // Example: an interval of 0 gives EDGE_DEFAULT_HEARTBEAT_S, and an interval of 30 gives 30.
    return seconds ? seconds : EDGE_DEFAULT_HEARTBEAT_S;
}

uint32_t Edge_HeartbeatIntervalMs(const CloudInstance* instance) {
    const CloudEdgeState& edge = instance->edge;
    // The unit, like the interval, falls back when 0: an interval of 30 with unit 0 gives 30000
    // ms.
    const uint32_t unit = edge.heartbeatUnitMs ? edge.heartbeatUnitMs : kDefaultHeartbeatUnitMs;
    return Edge_HeartbeatDelayMs(Edge_HeartbeatSeconds(instance), unit);
}

// Restarts the HID link from the kept address. Returns 0 when the message did not flag an HID
// address, when the action is not 1 or when there is no HID context; otherwise it returns
// TamselUSBHID_Start's result. A running link is stopped before any new start.
int Edge_StartHidLink(CloudInstance* instance) {
    CloudEdgeState& edge = edgeOf(instance);
    // Only a message that carries the link's address touches the link: the record keeps
    // the address from earlier messages, and a change of another channel must not
    // restart it.
    const EdgeAddressRecord& hid = edge.resources.address[EDGE_SERVICE_HID];
    if (!(edge.resources.flags[EDGE_SERVICE_HID] & EDGE_FLAG_ADDRESS) || !hid.present)
        return 0;
    CloudConfigInfo& config = instance->stConfigInfo;
    if (load(config.hidLinkStarted)) {
        store(config.hidLinkStarted, 0);
        TamselUSBHID_Stop(config.hidContext);
    }
    if (hid.action != 1 || !config.hidContext)
        return 0;
    // Wide sum: a gateway's huge heartbeat interval must not wrap to a short time-out.
    const uint64_t timeout = static_cast<uint64_t>(Edge_HeartbeatSeconds(instance)) + 1;
    // The link's time-out is one second past the heartbeat interval: an interval of 30 s gives 31,
    // and the sum is clamped to UINT32_MAX.
    const uint32_t netExceptTimeoutS = timeout > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(timeout);
    const int result = TamselUSBHID_Start(config.hidContext, netExceptTimeoutS, 3, hid.protocol, hid.agreementId,
                                          edge.sessionId, hid.ip, hid.port, 0, nullptr);
    if (result == 0)
        store(config.hidLinkStarted, 1);
    return result;
}

// Starts the channels in a fixed order: A/V, then cursor, feedback and finally the HID link. A
// failure stops the channels started before it and returns that channel's result. An HID link
// failure is returned without stopping the others.
int resource_change(CloudInstance* instance) {
    static const char* const fn = "resource_change";
    CloudEdgeState& edge = edgeOf(instance);
    const EdgeResources& r = edge.resources;
    // Counted atomically: it also tells a watcher that the resources just kept are complete.
    std::atomic_ref<uint32_t>(edge.channelRequests).fetch_add(1);
    // AvPlay_Start is called even when the AV flags are 0, and the cursor and feedback channels
    // are started only when their flags are non-zero.
    if (const int result = AvPlay_Start(instance, r.flags[EDGE_SERVICE_AV])) {
        AvPlay_Stop(instance, 0);
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! AvPlay_Start ERROR\n", fn);
        return result;
    }
    // The cursor and feedback channels take their own shares of the assignment. One
    // that cannot start fails the change as the stream's does: left alone, it would
    // stay dead for the rest of the session without a word.
    if (r.flags[EDGE_SERVICE_MOUSE]) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! LocalMouse_Start111...\n", fn);
        if (const int result = LocalMouse_Start(instance, r.flags[EDGE_SERVICE_MOUSE])) {
            AvPlay_Stop(instance, 0);
            LocalMouse_Stop(instance);
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! LocalMouse_Start ERROR\n", fn);
            return result;
        }
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! LocalMouse_Start222...\n", fn);
    }
    if (r.flags[EDGE_SERVICE_ARS]) {
        if (const int result = ARS_Start(instance, r.flags[EDGE_SERVICE_ARS])) {
            AvPlay_Stop(instance, 0);
            LocalMouse_Stop(instance);
            ARS_Stop(instance);
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! ARS_Start ERROR\n", fn);
            return result;
        }
    }
    return Edge_StartHidLink(instance);
}

// Ends the edge session from the client side. It marks the session closed and raises the
// generation even when no socket is registered. The logout is sent only over a live socket the
// gateway has not released, and the socket is then removed whatever the send returned.
void Edge_Logout(CloudInstance* instance) {
    static const char* const fn = "Edge_Logout";
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Edge_Logout\n", fn);
    CloudEdgeState& edge = edgeOf(instance);
    store(instance->stResourceInfo.edgeClosed, 1);
    // Whatever this edge session still has queued is now stale.
    std::atomic_ref<uint32_t>(edge.generation).fetch_add(1);
    CloudReceiveThread* rt = rtOf(instance);
    if (!RT_GetSocket(rt, EDGE_SOCKET_ID)) {
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! No right socketnode\n", fn);
        return;
    }
    if (load(edge.exited))
        return;
    uint8_t body[16];
    const uint32_t bodyLen = Edge_MakeLogoutRequestMsg(instance, body, sizeof body);
    sendRequest(instance, body, bodyLen);
    RT_RemoveById(instance, rt, EDGE_SOCKET_ID);
}

// A null instance gives 0.
int Edge_HasExited(CloudInstance* instance) { return instance && load(instance->edge.exited) ? 1 : 0; }
