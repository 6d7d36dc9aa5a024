// The A/V channel's side of address translation. The translation service itself is
// not part of this build, so no exchange can succeed: the channel retries until its
// translation time-out and then gives up, as it does when the service never answers.
#include "corvane/avplay_translation.h"

#include "corvane/cloud_log.h"

int AvPlay_TranslateOnce(CloudInstance* instance, VespSocket*, const VespAddress*, uint16_t, uint32_t,
                         VespAddress*) {
  Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! Address translation not available\n", "AvPlay_Napt_Once");
  return 1;
}

int AvPlay_TranslationKeepAlive(CloudInstance*, VespSocket*, const VespAddress*) { return 1; }
