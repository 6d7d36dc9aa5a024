// The A/V channel's side of address translation: one request and answer on the
// channel's own UDP socket, and the keep-alive that holds the mapping open.
#include "corvane/avplay/avplay_translation.h"

#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_log.h"
#include "corvane/nat/translation.h"

int AvPlay_TranslateOnce(CloudInstance* instance, VespSocket* socket, const VespAddress* server,
                         uint16_t agreementId, uint32_t waitMs, VespAddress* translated) {
  uint8_t frame[TRANSFER_REQUEST_SIZE + 64];
  const uint32_t length = Transfer_MakeNaptRequest(instance, instance->access.sessionId, TRANSFER_SERVICE_AV, 1,
                                                   agreementId, frame, sizeof frame);
  if (length == 0 || Transfer_Send(socket, server, frame, length) != 0) {
    Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! Translation request not sent\n", "AvPlay_Napt_Once");
    return 1;
  }
  // Only the server asked may answer; the answer moves peer to the translated address.
  VespAddress peer = *server;
  if (Transfer_Receive(instance, socket, &peer, waitMs) != 0) return 1;
  *translated = peer;
  return 0;
}

int AvPlay_TranslationKeepAlive(CloudInstance* instance, VespSocket* socket, const VespAddress* peer) {
  return Transfer_SendHeartbeat(instance, socket, peer);
}
