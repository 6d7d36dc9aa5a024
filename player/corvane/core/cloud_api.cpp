// The process-wide instance and the front's two callbacks live here, and only here.
#include "corvane/core/cloud_api.h"
#include "corvane/core/cloud_instance.h"

#include <atomic>

#include "corvane/core/cloud_log.h"
#include "corvane/core/cloud_multi.h"
#include "corvane/core/cloud_settings.h"

namespace {

// Atomic, because the front's calls and the instance's callbacks may run on different threads and
// read these without a lock.
std::atomic<CloudInstance*> globalInstance{nullptr};
std::atomic<CloudExitCallback> exitCallback{nullptr};
std::atomic<CloudStatisticalDataCallback> statisticsCallback{nullptr};

void entry(const char* fn) { Vesp_Print("Corvane1.4:%s()-->Entry!\n", fn); }
void leave(const char* fn) { Vesp_Print("Corvane1.4:%s()-->Leave!\n", fn); }

// The instance, or null after the "Cloud uninit" error line.
CloudInstance* current(const char* fn) {
    // The load is taken once, so the caller goes on with the instance it saw even if Cloud_Final
    // clears the global meanwhile.
    CloudInstance* instance = globalInstance.load();
    if (!instance)
        Vesp_Print("Corvane1.4:%s()-->Error! %s\n", fn, "Cloud uninit\n");
    return instance;
}

} // namespace

CloudInstance* Cloud_GlobalInstance(void) { return globalInstance.load(); }

int Cloud_Init(void) {
    static const char* const fn = "Cloud_Init";
    entry(fn);
    // A second Cloud_Init keeps the existing instance and still reports success.
    if (globalInstance.load()) {
        Vesp_Print("Corvane1.4:%s()-->Error! %s\n", fn, "Instance handle exists!\n");
        leave(fn);
        return 0;
    }
    CloudInstance* instance = nullptr;
    // Both a non-zero result and a null instance count as failure; the global then stays null, so
    // later calls only log "Cloud uninit".
    if (Cloud_MultiInit(&instance) != 0 || !instance) {
        Vesp_Print("Corvane1.4:%s()-->Error! %s\n", fn, "Create instance handle error!\n");
        leave(fn);
        return 1;
    }
    globalInstance = instance;
    leave(fn);
    return 0;
}

int Cloud_Final(void) {
    static const char* const fn = "Cloud_Final";
    entry(fn);
    CloudInstance* instance = current(fn);
    if (instance) {
        // Only an instance whose status is past CREATED is finalised, but the global is cleared in
        // either case.
        if (Cloud_GetStatus(instance) > CLOUD_STATUS_CREATED)
            Cloud_MultiFinal(instance);
        globalInstance = nullptr;
    }
    leave(fn);
    return 0;
}

uint32_t Cloud_Start(const char* startUrl) {
    entry("Cloud_Start");
    CloudInstance* instance = current("Cloud_Start");
    // Without an instance, Cloud_Start and Cloud_DebugSet return 1, while the others return 0.
    return instance ? Cloud_MultiStart(instance, startUrl) : 1;
}

int Cloud_Stop(void) {
    entry("Cloud_Stop");
    CloudInstance* instance = current("Cloud_Stop");
    return instance ? Cloud_MultiStop(instance) : 0;
}

int Cloud_Pause(void) {
    entry("Cloud_Pause");
    CloudInstance* instance = current("Cloud_Pause");
    return instance ? Cloud_MultiPause(instance) : 0;
}

int Cloud_Resume(void) {
    entry("Cloud_Resume");
    CloudInstance* instance = current("Cloud_Resume");
    return instance ? Cloud_MultiResume(instance) : 0;
}

int Cloud_DebugSet(const char* settings) {
    entry("Cloud_DebugSet");
    CloudInstance* instance = current("Cloud_DebugSet");
    return instance ? Cloud_MultiDebugSet(instance, settings) : 1;
}

int Cloud_ChangEncoderParameter(uint32_t a, uint32_t b, uint32_t frameRate, uint32_t bitRate) {
    entry("Cloud_ChangEncoderParameter");
    CloudInstance* instance = current("Cloud_ChangEncoderParameter");
    return instance ? Cloud_MultiChangEncoderParameter(instance, a, b, frameRate, bitRate) : 0;
}

int Cloud_OnKey(uint32_t uType, uint32_t uLen, const uint8_t* puKeyData) {
    // Input arrives many times a second: no entry line.
    CloudInstance* instance = globalInstance.load();
    return instance ? Cloud_MultiOnKey(instance, uType, uLen, puKeyData) : 0;
}

void Cloud_DeviceConnect(uint32_t type, CustomHidDevice* device) {
    entry("Cloud_DeviceConnect");
    if (CloudInstance* instance = current("Cloud_DeviceConnect"))
        Cloud_MultiDeviceConnect(instance, type, device);
    leave("Cloud_DeviceConnect");
}

void Cloud_DeviceDisconnect(uint32_t type, CustomHidDevice* device) {
    entry("Cloud_DeviceDisconnect");
    if (CloudInstance* instance = current("Cloud_DeviceDisconnect"))
        Cloud_MultiDeviceDisconnect(instance, type, device);
    leave("Cloud_DeviceDisconnect");
}

void Cloud_RegisterExitCallback(CloudExitCallback fn) {
    entry("Cloud_RegisterExitCallback");
    if (CloudInstance* instance = current("Cloud_RegisterExitCallback")) {
        // The front's callback is stored before the trampoline is handed to the instance. With no
        // instance nothing is stored, so a callback registered before Cloud_Init is dropped.
        exitCallback = fn;
        Cloud_MultiRegisterExitCallback(instance, vesp_multi_cloud_exit_notify);
    }
    leave("Cloud_RegisterExitCallback");
}

void Cloud_RegisterStatisticalDataCallback(CloudStatisticalDataCallback fn) {
    entry("Cloud_RegisterStatisticalDataCallback");
    if (CloudInstance* instance = current("Cloud_RegisterStatisticalDataCallback")) {
        statisticsCallback = fn;
        Cloud_MultiRegisterStatisticalDataCallback(instance, vesp_multi_get_Statisticaldata_func);
    }
    leave("Cloud_RegisterStatisticalDataCallback");
}

// Calls from any instance other than the current global one are ignored with 0, as is a call made
// before a callback is registered.
int vesp_multi_cloud_exit_notify(CloudInstance* instance, int code, uintptr_t argument) {
    if (!instance || instance != globalInstance.load())
        return 0;
    CloudExitCallback fn = exitCallback.load();
    if (!fn) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "Exit callback is not registered \n");
        return 0;
    }
    return fn(code, argument);
}

// Like the exit trampoline, but the instance is passed on to the front's callback together with
// the figures and the text.
int vesp_multi_get_Statisticaldata_func(CloudInstance* instance, unsigned encode, unsigned send, unsigned net,
                                        unsigned band, unsigned frames, char* text) {
    if (!instance || instance != globalInstance.load())
        return 0;
    CloudStatisticalDataCallback fn = statisticsCallback.load();
    if (!fn) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "Exit DelayData callback is not registered \n");
        return 0;
    }
    return fn(instance, encode, send, net, band, frames, text);
}
