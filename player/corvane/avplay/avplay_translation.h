// What the A/V channel asks of the address-translation service (transport 2) beyond
// the translation itself (channel_steps.h): the keep-alive that holds it open.
#pragma once

#include <cstdint>

#include "vesp.h"

struct CloudInstance;

// Sends the translation keep-alive to peer. 0 sent.
int AvPlay_TranslationKeepAlive(CloudInstance* instance, VespSocket* socket, const VespAddress* peer);
