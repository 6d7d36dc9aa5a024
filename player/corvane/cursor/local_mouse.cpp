// The instance's cursor-channel module: made after the edge login, driven by the
// edge's resource changes, parked by the instance's stop and ended at its final.
#include "corvane/cursor/local_mouse.h"

#include <cstring>
#include <new>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_errors.h"
#include "corvane/core/cloud_log.h"
#include "corvane/cursor/cursor_channel.h"
#include "corvane/edge/edge_session.h"

using cursorchan::CursorChannel;

namespace {

// Loads the instance's channel slot atomically, so a caller on another thread sees either the
// whole stored pointer or null. A null instance gives null.
CursorChannel* channelOf(CloudInstance* instance) {
    return instance ? std::atomic_ref<cursorchan::CursorChannel*>(instance->stMouseInfo.channel).load() : nullptr;
}

} // namespace

// Returns 1 when there is no instance. While a channel is stored, a second call only logs and
// returns 0, so no second channel is made.
int LocalMouse_Init(CloudInstance* instance, CloudChannelErrorCallback onError) {
    if (!instance)
        return 1;
    if (channelOf(instance)) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "LocalMouse is already init\n");
        return 0;
    }
    // The callback keeps the instance so it can be handed back with each report. The channel's int
    // reason becomes the error code, and the second value is always 0.
    auto* channel = new (std::nothrow)
        CursorChannel(instance, cursorchan::CursorDisplay::porting(), [instance, onError](int reason) {
            if (onError)
                onError(instance, static_cast<uint32_t>(reason), 0);
        });
    // A failed allocation is reported with the same code as a thread failure, so it logs the
    // thread message below.
    const int error = channel ? channel->init() : cursorchan::kErrCursorThreads;
    if (error != 0) {
        if (error == cursorchan::kErrCursorThreads)
            Cloud_Log(instance, CLOUD_LOG_ERROR, "Mouse Creat Thread ERROR\n");
        char text[CLOUD_ERR_TEXT_SIZE];
        Cloud_GetErr(static_cast<uint32_t>(error), text);
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Line:%d %s", __func__, __LINE__, text);
        // On any failure the channel is deleted (deleting null does nothing) and the slot stays
        // null, so Init can be called again.
        delete channel;
        return error;
    }
    // The channel is stored only after init succeeded, so channelOf never hands out a channel that
    // failed to initialise.
    std::atomic_ref<cursorchan::CursorChannel*>(instance->stMouseInfo.channel).store(channel);
    return 0;
}

// Returns 1 before Init. Each flag bit is acted on only when its record for the cursor service is
// present.
int LocalMouse_Start(CloudInstance* instance, uint32_t flags) {
    CursorChannel* channel = channelOf(instance);
    if (!channel)
        return 1;
    const CloudEdgeState& edge = instance->edge;
    const EdgeAddressRecord& address = edge.resources.address[EDGE_SERVICE_MOUSE];
    const EdgeControlRecord& control = edge.resources.control[EDGE_SERVICE_MOUSE];
    if ((flags & EDGE_FLAG_ADDRESS) && address.present) {
        // Address action 1 opens toward the given peer and action 2 closes; any other action does
        // nothing.
        if (address.action == 1) {
            cursorchan::CursorChannelConfig config;
            config.uProtocol = address.protocol;
            config.peer.address = address.ip;
            config.peer.port = address.port;
            std::memcpy(config.keys.sessionId, edge.sessionId, sizeof config.keys.sessionId);
            config.cacheListMs = Edge_HeartbeatIntervalMs(instance);
            config.agreementId = address.agreementId;
            // An open error returns at once, so a control record in the same call is skipped.
            if (const int error = channel->open(config); error != 0)
                return error;
        } else if (address.action == 2) {
            channel->close();
        }
    }
    if ((flags & EDGE_FLAG_CONTROL) && control.present) {
        // Control action 1 starts drawing and action 2 stops it.
        if (control.action == 1)
            channel->startDrawing();
        if (control.action == 2)
            channel->stopDrawing();
    }
    return 0;
}

// Stop only halts drawing; the channel stays stored for a later Start or Final.
void LocalMouse_Stop(CloudInstance* instance) {
    if (CursorChannel* channel = channelOf(instance))
        channel->stopDrawing();
}

void LocalMouse_Final(CloudInstance* instance) {
    CursorChannel* channel = channelOf(instance);
    if (!channel) {
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "LocalMouse_Final: not initialised\n");
        return;
    }
    Cloud_Log(instance, CLOUD_LOG_INFO, "MRT Final Start\n");
    // The slot is cleared before final and delete, so later channelOf calls get null rather than a
    // channel being torn down.
    std::atomic_ref<cursorchan::CursorChannel*>(instance->stMouseInfo.channel).store(nullptr);
    channel->final();
    delete channel;
    Cloud_Log(instance, CLOUD_LOG_INFO, "MRT Final End\n");
}
