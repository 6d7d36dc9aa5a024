// The access exchange: on one TCP connection to the access server, the challenge
// (when a password is given), the certificate request and the access request, then
// the hand-over of the session id, certificate and edge list to the network test and
// the edge session. It runs as one work item on the instance's queue.
#pragma once

#include <cstdint>

struct CloudInstance;

// Parses the start URL and queues the exchange on the work queue.
void Center_Start(CloudInstance* instance, const char* url);
// Ends the exchange's waits (and a running network test) quietly.
void Center_StopNetTest(CloudInstance* instance);
// Shows the update picture a response names; 0 while the on-screen menu is closed.
int Center_ShowUpdataPic(CloudInstance* instance, const char* url);

// Encrypted mode: checks a reply's cipher part and deciphers its body in place (the
// challenge's by its CRC MAC, the certificate's and access's by the session key
// wrapped for this terminal in instance->access.terminalKey). A certificate or access
// reply with no wrapped key but a matching CRC MAC is opened as it is, with *plain
// set to 1: its body may only be taken as a refusal with the server's code. 0, or
// the exchange's error code for msgId (1 challenge, 2 certificate, 3 access).
uint32_t Center_OpenEncryptedReply(CloudInstance* instance, uint16_t msgId, const uint8_t* cipher, uint32_t cipherLen,
                                   uint8_t* body, uint32_t bodyLen, uint32_t* plain);
