// What the A/V channel asks of the address-translation service (transport 2): the
// translated address of its A/V server, and the keep-alive that holds it open.
#pragma once

#include <cstdint>

#include "vesp.h"

struct CloudInstance;

// One translation exchange on the channel's UDP socket: sends the request for the
// server with the agreement id to server and waits up to waitMs for the answer.
// 0 with *translated set; otherwise the request failed or got no good answer in time.
int AvPlay_TranslateOnce(CloudInstance* instance, VespSocket* socket, const VespAddress* server,
                         uint16_t agreementId, uint32_t waitMs, VespAddress* translated);
// Sends the translation keep-alive to peer. 0 sent.
int AvPlay_TranslationKeepAlive(CloudInstance* instance, VespSocket* socket, const VespAddress* peer);
