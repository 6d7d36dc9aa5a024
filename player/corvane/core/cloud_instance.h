// The record of one session: its settings and status, the work queue, memory pool
// and receive thread it runs on, and one part per concern (access exchange, edge
// session, A/V stream, feedback and cursor channels, HID link, dialogs, on-screen
// display), each kept by the module named for it.
#pragma once

#include <atomic>
#include <cstdint>

#include "corvane/core/cloud_callbacks.h"
#include "corvane/avplay/avplay_info.h"
#include "corvane/edge/edge_state.h"
#include "corvane/core/mem_pool.h"
#include "corvane/edge/net_test_context.h"
#include "corvane/core/shared_field.h"
#include "vesp.h"

struct VC_WorkQueue;
struct CloudInstance;
struct CloudReceiveThread;
struct TamselUSBHIDContext;

// eCloudStatus. 8 is never set.
enum CloudStatus : int32_t {
    CLOUD_STATUS_CREATED = 1, // or being finalised
    CLOUD_STATUS_IDLE = 2,
    CLOUD_STATUS_STARTED = 3,
    CLOUD_STATUS_ACCESS = 4, // access request under way
    CLOUD_STATUS_STOPPING = 5,
    CLOUD_STATUS_FAILED = 6,
    CLOUD_STATUS_LOGGED_IN = 7,
    CLOUD_STATUS_RUNNING = 9,
    CLOUD_STATUS_RUNNING_USER2 = 10,
    CLOUD_STATUS_PAUSED = 11,
};

// eEncoderStatus.
enum CloudEncoderStatus : int32_t {
    CLOUD_ENCODER_NONE = 0,
    CLOUD_ENCODER_STOP_REQUESTED = 2,
    CLOUD_ENCODER_RESUME_REQUESTED = 3,
};

// What the instance calls to reach the front's two callbacks; the single-instance API
// registers its trampolines here.
typedef int (*CloudExitNotify)(CloudInstance* instance, int code, uintptr_t argument);
typedef int (*CloudStatisticsNotify)(CloudInstance* instance, unsigned encode, unsigned send, unsigned net,
                                     unsigned band, unsigned frames, char* text);

// One of the two dialogs the player front may show at a time.
struct CloudDialogSlot {
    uint32_t shown;
    uint16_t scene;
    uint32_t content;
};

// What the dialog layer and the progress notice keep in the instance.
struct CloudDialogState {
    CloudDialogSlot button; // dialogs with one or two buttons
    CloudDialogSlot plain;  // dialogs without a button
    uint8_t buttonCount;    // of the last dialog shown
    uint32_t errorDialogGuard;
    uint32_t progressValue;
    uint32_t progressMax;
    uint32_t progressCalls;
};

struct CloudConfigInfo {
    int32_t reportLevel;         // CloudLogLevel threshold, default 2
    uint32_t terminalType;       // default 0x22010001
    uint32_t receiveTimeoutMs;   // default 10,000
    uint32_t avSocketBufferSize; // default 0x100000
    uint32_t challengeFlag;
    uint32_t portalIdFlag;
    int32_t eCloudStatus;   // CloudStatus
    int32_t eEncoderStatus; // CloudEncoderStatus
    VC_WorkQueue* workQueue;
    MemPool memPool;
    CloudReceiveThread* receiveThread;
    TamselUSBHIDContext* hidContext;
    uint32_t hidLinkStarted;
    uint32_t usbTimeoutMs; // default 5,000
};

// The edge session's resources.
struct CloudResourceInfo {
    uint32_t portalId;
    uint32_t edgeClosed; // the edge session has ended
    uint32_t responseWaitState;
    uint32_t userStatus; // starts at 3
    uint32_t returningToPortal;
    uint32_t heartbeatDialogShown; // the edge heartbeat's own failure dialog is up
};

struct ArsChannel;
struct CloudArsInfo {
    // The feedback channel's connection and apply; the HID link's events read its
    // request state.
    ChannelLink link;
    ArsChannel* channel; // the feedback channel's record, from ARS_Init to ars_final
};

namespace cursorchan {
class CursorChannel;
}

struct CloudMouseInfo {
    int32_t eMouseStatus;
    // The cursor channel, from LocalMouse_Init to LocalMouse_Final.
    cursorchan::CursorChannel* channel;
};

// On-screen display: never initialised on this platform, so the video size stays at
// the defaults the start writes.
struct CloudOsdInfo {
    uint32_t menuFlag;
    uint32_t exitByte;
    uint32_t initialised;
    // Key routing: the last gamepad-stick dialog key (ms), and what the last keyboard
    // record and each pad's last record held, so a held key is one press.
    uint32_t lastStickKeyMs;
    uint8_t stickKeySent;
    uint8_t lastKeyUsage;
    uint8_t padButtons[8];
    // The dialog pointer; moved only while the remote cursor is active.
    uint32_t cursorActive;
    uint8_t pointerButtons;
    uint8_t pointerWheel;
    uint16_t pointerX;
    uint16_t pointerY;
    void (*dialogClose)(CloudInstance* instance, uint32_t reason);
};

// The encoder parameter request the feedback channel sends.
struct CloudEncoderRequest {
    uint32_t values[4];
    uint8_t pending;
};

// The HID link's failure dialog.
struct CloudHidFailureState {
    uint32_t dialogShown;
    uint32_t firstFailureTime;
    uint32_t secondWord;
};

// Room for an exit-back or menu-back URL and its terminating zero.
constexpr uint32_t CLOUD_BACK_URL_SIZE = 3072;

// Room for a UserID and its terminating zero.
constexpr uint32_t CLOUD_USER_ID_SIZE = 128;
// Room for the "ServiceGroupID=%s" text and its terminating zero.
constexpr uint32_t CLOUD_USER_INFO_EX_SIZE = 544;
// Longest certificate the access server may hand out.
constexpr uint32_t CLOUD_CERT_SIZE = 16384;

struct CenterInfo;

// What the start URL and the access exchange leave in the instance for the steps
// after it: the edge session logs in with the certificate, the session id and the
// chosen edge's test figures.
struct CloudAccessInfo {
    char userId[CLOUD_USER_ID_SIZE];
    char userInfoEx[CLOUD_USER_INFO_EX_SIZE];
    uint32_t hasUserInfoEx;
    uint32_t expiredDate; // always 0
    uint8_t certData[CLOUD_CERT_SIZE];
    uint32_t certLen;
    // Results of the network test over the access server's test servers (Vesp_Malloc).
    NtsAccessServer* netTestResults;
    uint32_t netTestCount;
    uint32_t hasNetTestResults;
    uint8_t sessionId[8];
    uint32_t hasSessionId;
    // The chosen edge gateway (network order) and the figures of its test.
    VespAddress edgeAddress;
    uint16_t edgeFigures[4]; // bandwidth, loss, rtt, jitter
    uint32_t hasEdgeFigures;
    // Set by a stop; every wait of the exchange polls it.
    uint32_t stopFlag;
    // The parsed start until its work item takes it; a stop that finds it here frees
    // it (the work item was dropped). Exchanged atomically.
    CenterInfo* pendingStart;
    // Encrypted mode: the terminal's key pair as its blob of hex texts
    // (TERMINAL_KEY_BLOB_SIZE), the access server's public modulus and key id from the
    // service configuration, and the counter of the last access request.
    uint8_t terminalKey[2048];
    uint8_t serverModulus[128];
    uint8_t serverKeyId[4];
    uint32_t accessCounter;
};

struct CloudInstance {
    CloudConfigInfo stConfigInfo;
    // Access server, as the start URL names it.
    VespAddress serverAddress;
    uint32_t clientTypeFlag;
    // Response-wait sequence of the edge session; delayed work copies it when made,
    // so a stale time-out can recognise itself.
    uint32_t responseWaitSequence;
    // Prompt code of the dialog layer; scene 0x5001 notifications carry it.
    uint16_t promptCode;
    // Start URL's "PortalType=dportal".
    uint32_t portalFlag;
    CloudAccessInfo access;
    CloudExitNotify exitNotify;
    CloudStatisticsNotify statisticsNotify;
    char exitBackUrl[CLOUD_BACK_URL_SIZE];
    char menuBackUrl[CLOUD_BACK_URL_SIZE];
    uint32_t encryptFlag;
    CloudDialogState dialog;
    // Stops the feedback channel, the edge session, the cursor channel and the HID link
    // before a one-button dialog that ends the session; set by the instance's creation.
    void (*stopChannelsForDialog)(CloudInstance* instance);
    CloudResourceInfo stResourceInfo;
    CloudOsdInfo osd;
    // Size of the video in pixels (1280 x 720 while the on-screen display is not set up).
    uint32_t videoWidth;
    uint32_t videoHeight;
    CloudAvplayInfo stAvplayInfo;
    // Binary semaphore the A/V and feedback channels share for their statistics.
    VespHandle reportSemaphore;
    CloudArsInfo stArsInfo;
    CloudMouseInfo stMouseInfo;
    CloudEncoderRequest encoderRequest;
    uint32_t arsInitialised;
    CloudHidFailureState hidFailure;
    CloudEdgeState edge;
    NtsContext nts;
};

// The status is written by host threads and the session's threads alike; each read
// and write is one atomic word.
inline int32_t Cloud_GetStatus(const CloudInstance* instance) {
    return std::atomic_ref<const int32_t>(instance->stConfigInfo.eCloudStatus).load();
}
inline void Cloud_SetStatus(CloudInstance* instance, int32_t status) {
    std::atomic_ref<int32_t>(instance->stConfigInfo.eCloudStatus).store(status);
}
