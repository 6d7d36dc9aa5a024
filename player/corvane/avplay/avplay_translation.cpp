// The A/V channel's side of address translation: the keep-alive that holds the mapping
// open while the stream plays.
#include "corvane/avplay/avplay_translation.h"

#include "corvane/nat/translation.h"

int AvPlay_TranslationKeepAlive(CloudInstance* instance, VespSocket* socket, const VespAddress* peer) {
  return Transfer_SendHeartbeat(instance, socket, peer);
}
