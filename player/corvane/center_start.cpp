// Start of the access exchange: the exchange runs as work on the instance's queue.
#include "corvane/cloud_instance.h"
#include "corvane/cloud_log.h"
#include "corvane/dialog.h"
#include "corvane/session_modules.h"
#include "corvane/work_queue.h"

namespace {

constexpr uint16_t kSceneAccess = 0x1002;
constexpr uint32_t kErrCreateWork = 0x701014;
// The exchange with the access server cannot run yet; the start fails with this code.
constexpr uint32_t kErrAccessUnavailable = 0x7010FF;

// A failed start: status 6 unless a stop is under way, and the error dialog of the
// access phase unless the portal shows its own.
void failStart(CloudInstance* instance, uint32_t code, uint32_t style) {
  if (Cloud_GetStatus(instance) != CLOUD_STATUS_STOPPING) Cloud_SetStatus(instance, CLOUD_STATUS_FAILED);
  if (!instance->portalFlag) ui_show_error(instance, code, style, 0, kSceneAccess);
}

void CenterStartCallback(CloudWork* work) {
  auto* instance = static_cast<CloudInstance*>(work->data);
  VC_FreeWork(work);
  Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Access exchange is not built yet\n", "CenterStartCallback");
  failStart(instance, kErrAccessUnavailable, CLOUD_STYLE_FATAL);
}

}  // namespace

void Center_Start(CloudInstance* instance, const char* /*url*/) {
  instance->promptCode = kSceneAccess;
  if (CreateWork(instance, instance->stConfigInfo.workQueue, instance, CenterStartCallback, nullptr) != 0)
    failStart(instance, kErrCreateWork, CLOUD_STYLE_FATAL);
}
