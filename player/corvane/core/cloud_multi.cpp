// Life cycle of one instance: creation, start, stop, pause and resume, and release.
#include "corvane/core/cloud_multi.h"

#include <atomic>
#include <cstring>

#include "corvane/core/cloud_errors.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/dialog.h"
#include "input/input_records.h"
#include "corvane/access/access_exchange.h"
#include "corvane/avplay/avplay_thread.h"
#include "corvane/core/hid_events.h"
#include "corvane/core/key_routing.h"
#include "corvane/core/receive_thread.h"
#include "corvane/cursor/local_mouse.h"
#include "corvane/edge/edge_session.h"
#include "corvane/edge/net_test_client.h"
#include "corvane/feedback/ars_channel.h"
#include "corvane/core/shared_field.h"
#include "corvane/core/url_secrets.h"
#include "corvane/core/url_text.h"
#include "corvane/core/work_queue.h"

namespace {

// Tick of the latest Cloud_MultiInit, read through Cloud_StartTick. It is atomic because any
// thread may read it while a new init writes it.
std::atomic<int64_t> startTick{0};

// Defaults a new instance starts with. 3 is the user status the edge session starts from, and 1280
// x 720 is the video size used while the on-screen display is not set up.
constexpr uint32_t kDefaultTerminalType = 0x22010001;
constexpr uint32_t kDefaultReceiveTimeoutMs = 10000;
constexpr uint32_t kDefaultAvSocketBuffer = 0x100000;
constexpr uint32_t kDefaultUsbTimeoutMs = 5000;
constexpr uint32_t kDefaultUserStatus = 3;
constexpr uint32_t kDefaultVideoWidth = 1280;
constexpr uint32_t kDefaultVideoHeight = 720;
// Scene of the waiting dialog shown at creation, and of a return to the portal.
constexpr uint16_t kSceneCreate = 0x1001;
constexpr uint16_t kSceneRunning = 0x2001;
constexpr uint16_t kSceneReleased = 0x4001;

// Stores 1 in a 16-bit word and reads its first byte; 0 there means the high byte comes first.
// Init refuses such platforms, so the byte copies later in this file, such as the handle record,
// assume little-endian order.
bool bigEndian() {
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

// The link's view of a plugged device: a vendor device (kind 1) is the device record
// the block points at, with its length; the others are {u32 handle, u32 0}.
struct LinkDevice {
    // The 32-bit handle goes in the first four bytes. The last four stay zero from the
    // value-initialisation in linkDeviceOf.
    uint8_t handleRecord[8];
    const uint8_t* record; // the vendor device's record, or null for handleRecord
    uint32_t length;
    const uint8_t* bytes() const { return record ? record : handleRecord; }
};
// For kind 1 the record pointer and length are passed on, with length 0 when the pointer is null.
// For any other kind the device value is cut to 32 bits and copied in: a handle of 0x1234 gives
// the bytes 34 12 00 00 00 00 00 00 and length 8.
LinkDevice linkDeviceOf(uint32_t kind, const CustomHidDevice& device) {
    LinkDevice out{};
    if (kind == 1) {
        out.record = reinterpret_cast<const uint8_t*>(device.device);
        out.length = out.record ? device.length : 0;
        return out;
    }
    const uint32_t handle = static_cast<uint32_t>(device.device);
    std::memcpy(out.handleRecord, &handle, sizeof handle);
    out.length = sizeof out.handleRecord;
    return out;
}

// Before a one-button dialog that ends the session: the feedback channel, the edge
// session, the cursor channel and, when started, the HID link stop.
void stopChannelsForDialog(CloudInstance* instance) {
    // Order: feedback channel, edge logout, cursor channel, and last the HID link, only when it
    // was started.
    ARS_Stop(instance);
    Edge_Logout(instance);
    LocalMouse_Stop(instance);
    if (instance->stConfigInfo.hidLinkStarted)
        TamselUSBHID_Stop(instance->stConfigInfo.hidContext);
}

// Releases everything the instance holds, in the order of a final, and the instance.
// A half-built instance goes the same way: the queue, HID context, pool and semaphore
// are released only when made, and each module's final accepts a module never set up.
void release(CloudInstance* instance) {
    static const char* const fn = "Cloud_MultiFinal";
    CloudConfigInfo& config = instance->stConfigInfo;
    // The receive thread queues work and the worker's edge steps use the receive
    // thread's lock and sockets: first the receive thread stops (no more work comes),
    // then the work queue ends with its worker, and only then is the receive thread's
    // record freed, when no thread can reach it any more.
    RT_Stop(instance);
    if (config.workQueue) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Delete work queue Start!\n", fn);
        VC_DestroyWorkQueue(config.workQueue);
        config.workQueue = nullptr;
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Delete work queue End!\n", fn);
    }
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Delete receive thread!\n", fn);
    RT_Final(instance);
    if (config.hidContext) {
        // A started link refuses to be destroyed: its threads would outlive the context.
        if (config.hidLinkStarted) {
            config.hidLinkStarted = 0;
            TamselUSBHID_Stop(config.hidContext);
        }
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Destroy USBHID instance!\n", fn);
        TamselUSBHID_Destroy(config.hidContext);
        config.hidContext = nullptr;
    }
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Waiting for Avplay_Final...\n", fn);
    // These finals run after every thread that queues work has ended and before the pool and the
    // semaphore are released.
    AvPlay_Final(instance);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Avplay_Final success\n", fn);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Waiting for ars_final...\n", fn);
    ars_final(instance);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! ars_final success\n", fn);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Waiting for LocalMouse_Final...\n", fn);
    LocalMouse_Final(instance);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! LocalMouse_Final success\n", fn);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Waiting for UI_Final...\n", fn);
    UI_Final(instance);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! UI_Final success\n", fn);
    // A pool whose creation failed has null classes and is skipped. After destroy and delete the
    // field is zeroed.
    if (config.memPool.classes) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Delete memory pool!\n", fn);
        MemPool_Destroy(&config.memPool);
        MemPool_Delete(config.memPool);
        config.memPool = {};
    }
    if (instance->reportSemaphore) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Delete Ars report semaphore!\n", fn);
        // Takes the semaphore, made with count 1, before closing it, so the close waits while any
        // holder still has it.
        Vesp_WaitSemaphore(instance->reportSemaphore, VESP_WAIT_FOREVER);
        Vesp_CloseHandle(instance->reportSemaphore);
        instance->reportSemaphore = nullptr;
    }
    // The instance's memory is gone after this; callers must not use the pointer again.
    Vesp_Free(instance);
}

// A creation step failed: say which, release what was built.
uint32_t failInit(CloudInstance* instance, int line, uint32_t code) {
    // Logs the failing step's line and the code's text, frees the half-built instance and returns
    // the code unchanged. *out is never written on failure.
    char text[CLOUD_ERR_TEXT_SIZE];
    Cloud_GetErr(code, text);
    Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Line:%d %s", "Cloud_MultiInit", line, text);
    release(instance);
    return code;
}

} // namespace

// 0 before the first init, otherwise the tick of the latest init.
int64_t Cloud_StartTick() { return startTick.load(); }

// Builds a new instance and writes it to *out only when every step succeeded, leaving status IDLE
// and returning 0. Any failing step returns its error code after release has freed what was built.
uint32_t Cloud_MultiInit(CloudInstance** out) {
    static const char* const fn = "Cloud_MultiInit";
    if (!out) {
        Cloud_AssertLine(fn, __LINE__);
        return 1;
    }
    // Recorded before the endianness check, so even a refused init updates the start tick.
    startTick = Vesp_GetTime();
    if (bigEndian()) {
        Cloud_Print(nullptr, "%s()-->Error! Platform is big endian mode.\n", fn);
        return CLOUD_ERR_BIG_ENDIAN;
    }
    auto* instance = static_cast<CloudInstance*>(Vesp_Malloc(sizeof(CloudInstance)));
    if (!instance)
        return CLOUD_ERR_MALLOC;
    // Zeroing makes every handle and pointer null, which is how release tells made parts from
    // unmade ones after a failure.
    std::memset(instance, 0, sizeof(*instance));
    CloudConfigInfo& config = instance->stConfigInfo;
    // The status is CREATED for the whole build and becomes IDLE only at the end, so
    // Cloud_MultiStart refuses an instance still being built.
    Cloud_SetStatus(instance, CLOUD_STATUS_CREATED);
    config.reportLevel = CLOUD_DEFAULT_REPORT_LEVEL;
    config.terminalType = kDefaultTerminalType;
    config.receiveTimeoutMs = kDefaultReceiveTimeoutMs;
    config.avSocketBufferSize = kDefaultAvSocketBuffer;
    config.usbTimeoutMs = kDefaultUsbTimeoutMs;
    instance->stResourceInfo.userStatus = kDefaultUserStatus;
    instance->stopChannelsForDialog = stopChannelsForDialog;
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Create instance handle success!\n", fn);

    // Initial count 1, so only one holder at a time.
    if (Vesp_CreateSemaphore(&instance->reportSemaphore, 1) != 0) {
        instance->reportSemaphore = nullptr;
        return failInit(instance, __LINE__, CLOUD_ERR_SEMAPHORE);
    }
    // Size classes are added in turn, and the && stops adding after the first failure. A failure
    // in creation, in any class or in the build reports CLOUD_ERR_MALLOC.
    config.memPool = MemPool_Create(CLOUD_POOL_CAPACITY);
    bool poolMade = config.memPool.classes != nullptr;
    for (const MemPoolClassSize& c : CLOUD_POOL_CLASSES)
        poolMade = poolMade && MemPool_AddClass(&config.memPool, c.payload, c.blocks) == 1;
    if (!poolMade || MemPool_Build(&config.memPool) != 1)
        return failInit(instance, __LINE__, CLOUD_ERR_MALLOC);

    // The waiting dialog is up from creation, and the prompt code matches its scene.
    instance->promptCode = kSceneCreate;
    ui_show_error(instance, 0, CLOUD_STYLE_WAITING, 0, kSceneCreate);
    UI_SetParamters(instance, 0, dlg_close_callback);
    config.hidContext = Cloud_CreateUsbHidContext(usb_hidevent_callback, nullptr, usb_netstatus_callback, instance);
    if (!config.hidContext) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! UsbHid create error!\n", fn);
        // A failed HID context has no code of its own and returns 1.
        return failInit(instance, __LINE__, 1);
    }
    // The queue draws on the pool built above, so the pool must be made first.
    config.workQueue = VC_CreateWorkQueue("cor_vane", 2, 65536, config.memPool);
    if (!config.workQueue)
        return failInit(instance, __LINE__, CLOUD_ERR_WORK_QUEUE);
    if (RT_Init(instance, config.memPool) != 0)
        return failInit(instance, __LINE__, CLOUD_ERR_RECEIVE_THREAD);
    // ARS_Init runs only when AvPlay_Init returned 0. The non-zero result of either becomes the
    // init's own return code.
    int result = AvPlay_Init(instance, avplay_error_callback);
    if (result == 0)
        result = ARS_Init(instance, ars_error_callback);
    if (result != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! AvPlay init error\n", fn);
        return failInit(instance, __LINE__, static_cast<uint32_t>(result));
    }
    Cloud_SetStatus(instance, CLOUD_STATUS_IDLE);
    *out = instance;
    return 0;
}

int Cloud_MultiFinal(CloudInstance* instance) {
    if (!instance) {
        Cloud_AssertLine("Cloud_MultiFinal", __LINE__);
        return 1;
    }
    // CREATED here means the instance is still being built or is already being finalised. The call
    // then returns 0 without releasing.
    if (Cloud_GetStatus(instance) == CLOUD_STATUS_CREATED) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Lib Already Final\n", "Cloud_MultiFinal");
        return 0;
    }
    // The status is set to CREATED before the release, so a final that arrives while this one is
    // releasing returns early.
    Cloud_SetStatus(instance, CLOUD_STATUS_CREATED);
    release(instance);
    return 0;
}

void print_corvane_info(CloudInstance* instance) {
    static const char* const fn = "print_corvane_info";
    // A null instance prints terminal type 0.
    uint32_t terminalType = instance ? instance->stConfigInfo.terminalType : 0;
    Vesp_Print("%s()==========================================\n", fn);
    Vesp_Print("%s()+++ THIS IS A RELEASE VERSION CORVANE +++\n", fn);
    Vesp_Print("%s()= INTEGRATION VENDOR: %s\n", fn, "TamselCloud");
    Vesp_Print("%s()= SOFT VERSION: %s\n", fn, CLOUD_VERSION_TEXT);
    Vesp_Print("%s()= TERMINAL TYPE: 0x%x\n", fn, terminalType);
    Vesp_Print("%s()==========================================\n", fn);
}

uint32_t Cloud_MultiStart(CloudInstance* instance, const char* url) {
    static const char* const fn = "Cloud_MultiStart";
    // Returns 1 for a null instance or URL, and also for a URL of CLOUD_START_URL_LIMIT characters
    // or more. strnlen stops at the limit, so an unterminated text is not read past it.
    if (!instance || !url) {
        Cloud_AssertLine(fn, __LINE__);
        return 1;
    }
    if (strnlen(url, CLOUD_START_URL_LIMIT) >= CLOUD_START_URL_LIMIT) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! szCloudInfo is too long, max size is %d\n", fn,
                  static_cast<int>(CLOUD_START_URL_LIMIT));
        return 1;
    }
    // The URL carries the user's token and password: they are logged masked.
    char shown[CLOUD_START_URL_LIMIT];
    Cloud_MaskUrlSecrets(url, shown, sizeof shown);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Entry,URL = %s\n", fn, shown);
    print_corvane_info(instance);
    // The status test comes after the log, so a refused start is still logged with its masked URL.
    // Only IDLE is accepted; any other status returns CLOUD_ERR_NOT_IDLE.
    if (Cloud_GetStatus(instance) != CLOUD_STATUS_IDLE) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! CorVane status is error\n", fn);
        return CLOUD_ERR_NOT_IDLE;
    }
    Cloud_SetStatus(instance, CLOUD_STATUS_STARTED);
    if (!instance->osd.initialised) {
        instance->videoWidth = kDefaultVideoWidth;
        instance->videoHeight = kDefaultVideoHeight;
    }
    // The picture fills the centred 97 % of the window, in even sizes.
    const int width = static_cast<int>(instance->videoWidth * 97 / 100) & ~1;
    const int height = static_cast<int>(instance->videoHeight * 97 / 100) & ~1;
    // Example at 1280 x 720: width 1241 rounds down to 1240, and height 698 stays 698. The offsets
    // are 40/4*2 = 20 and 22/4*2 = 10; dividing by 4 and then multiplying by 2 keeps each offset
    // even.
    Vesp_SetVideoWindow((static_cast<int>(instance->videoWidth) - width) / 4 * 2,
                        (static_cast<int>(instance->videoHeight) - height) / 4 * 2, width, height);
    if (RT_Run(instance) != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Run receive thread error\n", fn);
        return CLOUD_ERR_RECEIVE_RUN;
    }
    // A stop that came while no network test ran left the test's own stop word set.
    Nts_ClearStop(&instance->nts);
    // A 0 return means only that the URL was handed to Center_Start; the session's outcome does
    // not come back through this return value.
    Center_Start(instance, url);
    Vesp_Print("Corvane1.4:call_usbacq_start not used!\n");
    return 0;
}

int Cloud_MultiStop(CloudInstance* instance) {
    if (!instance) {
        Cloud_AssertLine("Cloud_MultiStop", __LINE__);
        return 1;
    }
    // Only STARTED and the statuses above it, other than STOPPING, are stopped. CREATED, IDLE and
    // a stop already under way return 0 at once.
    const int32_t now = Cloud_GetStatus(instance);
    if (now < CLOUD_STATUS_STARTED || now == CLOUD_STATUS_STOPPING) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! No call cloud_start(), cloud_stop() exits. = %d\n",
                  "Cloud_MultiStop", now);
        return 0;
    }
    // Written first: the session's threads test it before they record a failure.
    Cloud_SetStatus(instance, CLOUD_STATUS_STOPPING);
    // The play thread reads both at any moment; its keep-alive clock is cleared by
    // AvPlay_Stop below, under the channel's lock, where that thread reads it.
    CloudAvplayInfo& av = instance->stAvplayInfo;
    av.link.setRequest(CHANNEL_REQUEST_STOPPED);
    Cloud_StoreShared(av.eAvplayStatus, AV_PLAY_STOPPED);
    CloudConfigInfo& config = instance->stConfigInfo;
    // The HID link is only marked disconnected here; its full stop waits until the channels below
    // have stopped.
    TamselUSBHID_MarkDisconnected(config.hidContext);
    Center_StopNetTest(instance);
    // A network test under way (the access list's or the edge choice's) ends at its
    // next look at the word, within one of its short waits.
    Nts_Stop(&instance->nts);
    Edge_Logout(instance);
    // Only a portal session finalises the cursor channel here; every session then stops it below.
    if (instance->portalFlag)
        LocalMouse_Final(instance);
    // Guarded, so a stop after a failed RT_Run does not stop a receive thread that never ran.
    if (RT_IsRunning(instance))
        RT_Stop(instance);
    ARS_Stop(instance);
    AvPlay_Stop(instance, 1);
    LocalMouse_Stop(instance);
    // The flag is cleared before the stop, as in release.
    if (config.hidLinkStarted) {
        config.hidLinkStarted = 0;
        TamselUSBHID_Stop(config.hidContext);
    }
    VC_DelayedAllWork(config.workQueue);
    // Back to IDLE, so the same instance can be started again. The dialogs are hidden after the
    // status changes.
    Cloud_SetStatus(instance, CLOUD_STATUS_IDLE);
    ui_hide_dialogs(instance);
    Vesp_Print("Corvane1.4:call_usbacq_stop not used!\n");
    return 0;
}

int Cloud_MultiPause(CloudInstance* instance) {
    if (!instance) {
        Cloud_AssertLine("Cloud_MultiPause", __LINE__);
        return 1;
    }
    // A pause only asks the encoder to stop, by writing the shared encoder word. The session
    // status is not changed here, and an instance already PAUSED is left alone.
    if (Cloud_GetStatus(instance) != CLOUD_STATUS_PAUSED)
        Cloud_StoreShared(instance->stConfigInfo.eEncoderStatus, CLOUD_ENCODER_STOP_REQUESTED);
    return 0;
}

int Cloud_MultiResume(CloudInstance* instance) {
    if (!instance) {
        Cloud_AssertLine("Cloud_MultiResume", __LINE__);
        return 1;
    }
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! cp->stConfigInfo.eCloudStatus. = %d\n", "Cloud_MultiResume",
              Cloud_GetStatus(instance));
    // Resume writes its request whatever the status.
    Cloud_StoreShared(instance->stConfigInfo.eEncoderStatus, CLOUD_ENCODER_RESUME_REQUESTED);
    return 0;
}

int Cloud_MultiChangEncoderParameter(CloudInstance* instance, uint32_t a, uint32_t b, uint32_t frameRate,
                                     uint32_t bitRate) {
    static const char* const fn = "Cloud_MultiChangEncoderParameter";
    if (!instance) {
        Cloud_AssertLine(fn, __LINE__);
        return 1;
    }
    const int32_t now = Cloud_GetStatus(instance);
    // Statuses up to 8 are refused, and PAUSED (11) is refused next, so only RUNNING (9) and
    // RUNNING_USER2 (10) get through.
    if (now <= 8) {
        Cloud_Log(instance, CLOUD_LOG_INFO,
                  "%s()-->Info! No call cloud_start(), Cloud_MultiChangEncoderParameter() exits. = %d\n", fn, now);
        return 1;
    }
    if (now == CLOUD_STATUS_PAUSED) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! encoder is pausing", fn);
        return 1;
    }
    if (!instance->arsInitialised) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! ars has not init", fn);
        return 1;
    }
    CloudEncoderRequest& request = instance->encoderRequest;
    request.values[0] = a;
    request.values[1] = b;
    request.values[2] = frameRate;
    request.values[3] = bitRate;
    // The pending flag is stored atomically after the four values, so a reader that sees it set
    // finds the values already written. A second call before the request is taken overwrites them.
    std::atomic_ref<uint8_t>(request.pending).store(1);
    return 0;
}

int Cloud_MultiOnKey(CloudInstance* instance, uint32_t type, uint32_t length, const uint8_t* data) {
    if (!instance) {
        Cloud_AssertLine("Cloud_MultiOnKey", __LINE__);
        return 1;
    }
    // A key without data, or one arriving with no HID context, is ignored with result 0.
    if (!data || !instance->stConfigInfo.hidContext)
        return 0;
    const int32_t now = Cloud_GetStatus(instance);
    // Before a start or during a stop, the call returns the current status itself (1, 2 or 5)
    // instead of 0.
    if (now < CLOUD_STATUS_STARTED || now == CLOUD_STATUS_STOPPING)
        return now;
    const int buttonShown = ui_button_dialog_shown(instance);
    const uint32_t exitByte = Cloud_LoadShared(instance->osd.exitByte);
    const uint32_t linkDialog = Cloud_LoadShared(instance->hidFailure.dialogShown);
    // Keys go to the dialog layer while a button dialog is up, the exit byte is 1, or the HID
    // link's failure dialog is shown. Otherwise they go to the HID link.
    if (buttonShown || exitByte == 1 || linkDialog) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! ui_onkey = %d %d\n", "Cloud_MultiOnKey", buttonShown,
                  static_cast<int>(exitByte));
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! ui_onkey1 = %d %d\n", "Cloud_MultiOnKey",
                  static_cast<int>(linkDialog), static_cast<int>(type));
        return ui_onkey(instance, type, length, data);
    }
    return usb_onkey(instance, type, length, data);
}

void Cloud_MultiDeviceConnect(CloudInstance* instance, uint32_t type, CustomHidDevice* device) {
    // A null instance, device or HID context is only reported; the caller gets no result.
    if (!instance || !device || !instance->stConfigInfo.hidContext) {
        Cloud_AssertLine("Cloud_MultiDeviceConnect", __LINE__);
        return;
    }
    const LinkDevice linkDevice = linkDeviceOf(type, *device);
    TamselUSBHID_DeviceConnect(instance->stConfigInfo.hidContext, type, linkDevice.bytes(), linkDevice.length);
}

void Cloud_MultiDeviceDisconnect(CloudInstance* instance, uint32_t type, CustomHidDevice* device) {
    if (!instance || !device || !instance->stConfigInfo.hidContext) {
        Cloud_AssertLine("Cloud_MultiDeviceDisconnect", __LINE__);
        return;
    }
    const LinkDevice linkDevice = linkDeviceOf(type, *device);
    TamselUSBHID_DeviceDisconnect(instance->stConfigInfo.hidContext, type, linkDevice.bytes(), linkDevice.length);
}

// A null callback is refused, so a registered callback cannot be cleared through here.
int Cloud_MultiRegisterExitCallback(CloudInstance* instance, CloudExitNotify fn) {
    if (!instance || !fn) {
        Cloud_AssertLine("Cloud_MultiRegisterExitCallback", __LINE__);
        return 1;
    }
    instance->exitNotify = fn;
    return 0;
}

int Cloud_MultiRegisterStatisticalDataCallback(CloudInstance* instance, CloudStatisticsNotify fn) {
    if (!instance || !fn) {
        Cloud_AssertLine("Cloud_MultiRegisterStatisticalDataCallback", __LINE__);
        return 1;
    }
    instance->statisticsNotify = fn;
    return 0;
}

int Cloud_MultiBackHome(CloudInstance* instance) {
    static const char* const fn = "Cloud_MultiBackHome";
    if (!instance) {
        Cloud_AssertLine(fn, __LINE__);
        return 1;
    }
    // Refused while CREATED or IDLE, and after the edge session has exited.
    if (Cloud_GetStatus(instance) <= CLOUD_STATUS_IDLE) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Corvane logged out\n", fn);
        return 1;
    }
    if (Edge_HasExited(instance)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Edge exit\n", fn);
        return 1;
    }
    // Only a portal-id session whose user status is 2 returns to the portal; any other case
    // returns 0 without doing anything. The notice is shown only when the menu is not up.
    if (instance->stConfigInfo.portalIdFlag && instance->stResourceInfo.userStatus == 2) {
        instance->stResourceInfo.returningToPortal = 1;
        if (!instance->osd.menuFlag) {
            ui_hide_dialogs(instance);
            cloud_notify_showdialog(instance, 0, CLOUD_CODE_NOTICE, 0, kSceneRunning, nullptr);
        }
        Edge_StartApp(instance, instance->stResourceInfo.portalId);
    }
    return 0;
}

TamselUSBHIDContext* Cloud_CreateUsbHidContext(UsbHidEventCallback onEvent, void* unused, UsbNetStatusCallback onStatus,
                                               CloudInstance* instance) {
    (void)unused;
    // The unused argument is dropped; the link is created with 0 and a null second callback.
    return TamselUSBHID_Create(0, onEvent, nullptr, onStatus, instance);
}

void dlg_close_callback(CloudInstance* instance, uint32_t reason) {
    static const char* const fn = "dlg_close_callback";
    if (!instance) {
        Cloud_AssertLine(fn, __LINE__);
        return;
    }
    // Reason 1 returns home. Reason 4 sends exit code 3 with argument 0, but only in a portal
    // session. Reasons 2, 3, 5 and 6 map below to codes 1, 2, 4 and 5, each with a back URL; any
    // other reason is ignored.
    if (reason == 1) {
        Cloud_MultiBackHome(instance);
        return;
    }
    if (reason == 4) {
        if (!instance->portalFlag)
            return;
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Stop App!\n", fn);
        if (instance->exitNotify)
            instance->exitNotify(instance, 3, 0);
        return;
    }
    int code;
    const char* url;
    const char* name;
    switch (reason) {
    case 2:
        code = 1;
        url = instance->exitBackUrl;
        name = "ExitBackURL";
        break;
    case 3:
        code = 2;
        url = instance->menuBackUrl;
        name = "MenuBackURL";
        break;
    case 5:
        code = 4;
        url = instance->exitBackUrl;
        name = "ExitBackURL1";
        break;
    case 6:
        code = 5;
        url = instance->exitBackUrl;
        name = "ExitBackURL2";
        break;
    default: return;
    }
    // A back URL may carry the user's token in its own query.
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! %s is %s\n", fn, name, Cloud_MaskedUrl(url).c_str());
    // The release dialog replaces the button dialog only when the menu is not up; the exit notice
    // is sent either way.
    if (!instance->osd.menuFlag) {
        ui_hide_button_dialog(instance);
        instance->promptCode = kSceneReleased;
        cloud_notify_showdialog(instance, 0, CLOUD_CODE_RELEASED, 0, kSceneReleased, nullptr);
    }
    if (instance->exitNotify)
        instance->exitNotify(instance, code, reinterpret_cast<uintptr_t>(url));
}
