/*
 * Fills the function-pointer table with the streaming library's real entry points. The table is
 * built once, on the first call, and the same instance is returned for the rest of the process.
 */
#include "cloud_table.h"

#include "corvane/core/cloud_api.h"

namespace nimbo::sdk {

const CloudApi& corvaneCloudApi() {
    static const CloudApi api{
        Cloud_Init,
        Cloud_RegisterStatisticalDataCallback,
        Cloud_DebugSet,
        Cloud_RegisterExitCallback,
        Cloud_Start,
        Cloud_Stop,
        Cloud_Final,
        Cloud_Pause,
        Cloud_Resume,
        Cloud_ChangEncoderParameter,
        Cloud_OnKey,
        Cloud_DeviceConnect,
        Cloud_DeviceDisconnect,
    };
    return api;
}

} // namespace nimbo::sdk
