// The access exchange: on one TCP connection to the access server, the challenge
// (when a password is given), the certificate request and the access request, then
// the hand-over of the session id, certificate and edge list to the network test and
// the edge session. It runs as one work item on the instance's queue.
#include "corvane/access/access_exchange.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "corvane/access/access_handover.h"
#include "corvane/access/center_codec.h"
#include "corvane/access/crypto_random.h"
#include "corvane/access/mac_password.h"
#include "corvane/access/message_crypto.h"
#include "corvane/access/start_url_parse.h"
#include "corvane/access/terminal_key.h"
#include "corvane/core/cipher_codec.h"
#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/cloud_multi.h"
#include "corvane/core/dialog.h"
#include "corvane/core/frame_codec.h"
#include "corvane/core/hex_text.h"
#include "corvane/core/notify_json.h"
#include "corvane/core/socket_connect.h"
#include "corvane/core/vesp_multi.h"
#include "corvane/core/work_queue.h"

namespace {

constexpr uint16_t kSceneAccess = 0x1002;
constexpr uint16_t kSceneStartApp = 0x1005;
constexpr uint32_t kErrMalloc = 0x701001;
constexpr uint32_t kErrCreateWork = 0x701014;
constexpr uint32_t kErrSocketOpen = 0x701020;
constexpr uint32_t kErrTerminalKey = 0x701021;
constexpr uint32_t kErrSaveCert = 0x701203;
constexpr uint32_t kErrLackEdgeInfo = 0x701303;
constexpr uint32_t kErrPatReceive = 0x701304;
constexpr uint32_t kErrPatTableId = 0x701305;
// Requests and responses are built and received in buffers of this size.
constexpr uint32_t kBufferSize = 0x4200;
constexpr uint32_t kAccessReadChunk = 4096;
constexpr uint32_t kSelectRoundMs = 200;
constexpr uint32_t kPatTimeoutMs = 10000;
constexpr uint32_t kConnectTimeoutMs = 10000;
constexpr uint32_t kPatBufferSize = 1024;
// The start's record and each working buffer take one block of the pool's 0x4200
// class, of which there are plenty, rather than one of the few larger blocks.
static_assert(sizeof(CenterInfo) <= kBufferSize);

constexpr uint32_t kErrPublicModulus = 0x701129;

// How a reply is opened in encrypted mode, per exchange: the codes and lines of a
// cipher part that cannot be read, a missing or wrong MAC (the challenge) or key block
// (the others), a key that cannot be unwrapped and a body that cannot be deciphered.
struct ReplyCodes {
    uint32_t errCipher, errMissing, errMac, errUnwrap, errDecrypt;
    const char* cipherLine;
    const char* missingLine;
    const char* decryptLine;
};

const ReplyCodes kChallengeReply = {0x701127,
                                    0x701128,
                                    0x701128,
                                    0,
                                    0,
                                    "%s()-->Info! Challenge Pares Cipher Error!\n",
                                    "%s()-->Error! Challenge Pares Cipher Error!\n",
                                    nullptr};
// A certificate reply without its key block fails like one whose MAC is wrong.
const ReplyCodes kGetCertReply = {0x701227,
                                  0x701228,
                                  0x701228,
                                  0x701229,
                                  0x701230,
                                  "%s()-->Info! GetCert Pares Cipher Error!\n",
                                  "%s()-->Error! Can't Find Public Enrypt Desc Or Mac Desc!\n",
                                  "%s()-->Error! GetCert ChaCha Decrypt Error!\n"};
const ReplyCodes kAccessReply = {0x701327,
                                 0x701331,
                                 0x701328,
                                 0x701329,
                                 0x701330,
                                 "%s()-->Info! Access Pares Cipher Error!\n",
                                 "%s()-->Error! Can't Find Public Enrypt Desc Or Mac Desc!\n",
                                 "%s()-->Error! Access ChaCha Enrypt Error!\n"};

// What differs between the three request/response exchanges: names and codes.
struct Step {
    const char* function;
    uint16_t msgId;
    uint32_t errSend, errSelect, errReceive, errPacket, errParse;
    const char* stopLine;
    const char* parseLine;
    uint32_t readChunk;
    int (*parse)(CloudInstance*, const uint8_t*, uint32_t, CenterResponse*);
    const ReplyCodes* reply;
};

const Step kChallenge = {"TerminalChallenge",
                         CENTER_MSG_CHALLENGE,
                         0x701125,
                         0x701124,
                         0x701126,
                         0x701101,
                         0x701102,
                         "%s()-->Info! Stop Challenge by Stop NetTest!\n",
                         "%s()-->Error! Parse challenge response message error\n",
                         kBufferSize,
                         Center_ParseChallengeResponseMsg,
                         &kChallengeReply};
const Step kGetCert = {"TerminalGetCert",
                       CENTER_MSG_GET_CERT,
                       0x701225,
                       0x701224,
                       0x701226,
                       0x701201,
                       0x701202,
                       "%s()-->Info! Stop GetCert by Stop NetTest!\n",
                       "%s()-->Error! Parse GetCert response message error\n",
                       kBufferSize,
                       Center_ParseGetCertResponseMsg,
                       &kGetCertReply};
const Step kAccess = {"TerminalAccessNew",
                      CENTER_MSG_ACCESS,
                      0x701325,
                      0x701324,
                      0x701326,
                      0x701301,
                      0x701302,
                      "%s()-->Info! Center Stop NetTest!\n",
                      "%s()-->Error! Parse access response message error\n",
                      kAccessReadChunk,
                      Center_ParseConnectResponseMsg,
                      &kAccessReply};

bool stopRequested(CloudInstance* instance) { return std::atomic_ref<uint32_t>(instance->access.stopFlag).load() != 0; }

void logElapsed(CloudInstance* instance, const char* what) {
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! test all time %s = %d\n", "CenterStartCallback", what,
              static_cast<int>(Vesp_GetTime() - Cloud_StartTick()));
}

MemPool poolOf(CloudInstance* instance) { return instance->stConfigInfo.memPool; }

// The block holds the password and the token: wiped before the pool hands it out again.
void releaseInfo(CloudInstance* instance, CenterInfo* info) {
    if (!info)
        return;
    explicit_bzero(info, sizeof(*info));
    MemPool_Free(poolOf(instance), info, "center info");
}

// The four working buffers of one exchange, from the instance's pool.
struct Buffers {
    uint8_t* body = nullptr;
    uint8_t* frame = nullptr;
    uint8_t* received = nullptr;
    uint8_t* responseCipher = nullptr;
    uint8_t* responseBody = nullptr;

    bool take(CloudInstance* instance) {
        for (uint8_t** b : {&body, &frame, &received, &responseCipher, &responseBody})
            *b = static_cast<uint8_t*>(MemPool_Malloc(poolOf(instance), kBufferSize, "center buffer"));
        return body && frame && received && responseCipher && responseBody;
    }
    void give(CloudInstance* instance) {
        for (uint8_t** b : {&body, &frame, &received, &responseCipher, &responseBody}) {
            if (*b)
                MemPool_Free(poolOf(instance), *b, "center buffer");
            *b = nullptr;
        }
    }
};

bool sendAll(VespSocket* socket, const uint8_t* data, uint32_t length) {
    while (length) {
        uint32_t sent = 0;
        if (Vesp_SocketSend(socket, data, length, &sent) != 0 || sent == 0 || sent > length)
            return false;
        data += sent;
        length -= sent;
    }
    return true;
}

// Waits for the socket to become readable in rounds of 200 ms, as many as the
// receive time-out allows. 0 readable, 1 none in time, 2 stop requested.
int waitReadable(CloudInstance* instance, const Step& step, VespSocket* socket) {
    const uint32_t rounds = instance->stConfigInfo.receiveTimeoutMs / kSelectRoundMs;
    for (uint32_t i = 0; i < rounds; ++i) {
        if (stopRequested(instance)) {
            Cloud_Log(instance, CLOUD_LOG_INFO, step.stopLine, step.function);
            return 2;
        }
        VespSocket* readable[1] = {socket};
        if (Vesp_SocketSelect(readable, 1, nullptr, 0, nullptr, 0, kSelectRoundMs) == 0 && readable[0] == socket)
            return 0;
    }
    if (stopRequested(instance)) {
        Cloud_Log(instance, CLOUD_LOG_INFO, step.stopLine, step.function);
        return 2;
    }
    Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Socket select error\n", step.function);
    return 1;
}

// Encrypted mode: the challenge reply must carry its CRC MAC; the certificate and
// access replies must carry a session key wrapped for this terminal, which then
// deciphers the body in place. A certificate or access reply without its wrapped key
// must carry a CRC MAC that matches its plain body; *plain is then set, and such a
// reply may only refuse (the caller sees to that): a server that could not wrap a key
// for us still says why, but the CRC anyone can forge never passes for success.
// 0 or the step's code.
uint32_t openReply(CloudInstance* instance, const Step& step, const uint8_t* cipher, uint32_t cipherLen, uint8_t* body,
                   uint32_t bodyLen, bool* plain) {
    const ReplyCodes& codes = *step.reply;
    const char* fn = step.function;
    *plain = false;
    CorvaneCipherFields fields{};
    if (Common_ParseCipherMsg(instance, &fields, cipher, cipherLen) != 0) {
        Cloud_Log(instance, CLOUD_LOG_INFO, codes.cipherLine, fn);
        return codes.errCipher;
    }
    if (step.msgId == CENTER_MSG_CHALLENGE) {
        if (!fields.hasMac) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, codes.missingLine, fn);
            return codes.errMissing;
        }
        if (Crypt_CheckMac(body, bodyLen, fields.mac) != 0) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, codes.missingLine, fn);
            return codes.errMac;
        }
        return 0;
    }
    if (!fields.hasKeyBlock) {
        if (!fields.hasMac) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, codes.missingLine, fn);
            return codes.errMissing;
        }
        if (Crypt_CheckMac(body, bodyLen, fields.mac) != 0) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Access Check Mac Error!\n", fn);
            return codes.errMac;
        }
        *plain = true;
        return 0;
    }
    uint8_t key[CRYPT_SESSION_KEY_SIZE];
    if (Crypt_RsaUnwrapKey(instance->access.terminalKey, &fields.keyBlock, key) != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Parse Public Enrypt Error!\n", fn);
        return codes.errUnwrap;
    }
    const int rc = Crypt_ChaChaDecrypt(key, 0, body, bodyLen);
    explicit_bzero(key, sizeof key);
    if (rc != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, codes.decryptLine, fn);
        return codes.errDecrypt;
    }
    return 0;
}

// One request and its response on the open connection. The body is in b.body; the
// cipher part is made from fields and the MsgID. 0 with *response filled (lists to be
// freed by the caller), 0 with *stopped set, or an error code; a response's non-zero
// ReturnCode is the result and its PromptStyle the dialog style.
uint32_t exchange(CloudInstance* instance, CenterInfo* info, const Step& step, Buffers& b, uint32_t bodyLen,
                  const CorvaneCipherFields& fields, CenterResponse* response, uint32_t* promptStyle, bool* stopped) {
    const char* fn = step.function;
    *stopped = false;
    uint8_t cipher[512];
    CorvaneWriter cw = Common_Writer(cipher, sizeof cipher);
    Common_MakeCipherMsg(instance, &fields, &cw);
    Common_Make_CipherMsgIDDescriptor(instance, step.msgId, &cw);
    // The frame carries the user's token and, after a challenge, the MacPassword: the
    // writer's dump leaves them out.
    const uint32_t frameLen = bodyLen && !cw.overflow
                                  ? Center_MakePkt(instance, cipher, cw.position, b.body, bodyLen, b.frame, kBufferSize)
                                  : 0;
    if (frameLen == 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Request does not fit its buffer\n", fn);
        return step.errSend;
    }
    if (!sendAll(info->socket, b.frame, frameLen)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Socket send error\n", fn);
        return step.errSend;
    }

    uint32_t held = 0;
    uint32_t cipherLen = 0, responseLen = 0;
    for (;;) {
        const int waited = waitReadable(instance, step, info->socket);
        if (waited == 2) {
            *stopped = true;
            return 0;
        }
        if (waited != 0)
            return step.errSelect;
        const uint32_t room = kBufferSize - held < step.readChunk ? kBufferSize - held : step.readChunk;
        uint32_t got = 0;
        if (Vesp_SocketRecv(info->socket, b.received + held, room, &got) != 0 || got == 0 || got > room) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Socket receive error\n", fn);
            return step.errReceive;
        }
        held += got;
        uint32_t incomplete = 0;
        if (Center_ParsePkt(instance, b.received, held, b.responseCipher, kBufferSize, &cipherLen, b.responseBody,
                            kBufferSize, &responseLen, &incomplete) == 0)
            break;
        // A frame that has filled the whole buffer can never complete.
        if (!incomplete || held == kBufferSize) {
            if (step.msgId == CENTER_MSG_ACCESS)
                Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Center_Parse_Msg pkt error %d\n", fn, 1);
            return step.errPacket;
        }
    }
    // Plain mode reads the body as it came; the response's cipher part is not used.
    bool plainReply = false;
    if (instance->encryptFlag) {
        const uint32_t code =
            openReply(instance, step, b.responseCipher, cipherLen, b.responseBody, responseLen, &plainReply);
        if (code != 0)
            return code;
    }
    if (step.parse(instance, b.responseBody, responseLen, response) != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, step.parseLine, fn);
        return step.errParse;
    }
    if (plainReply && response->returnCode == 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, step.reply->missingLine, fn);
        return step.reply->errMissing;
    }
    if (response->hasRedirectUrl && Center_ShowUpdataPic(instance, response->redirectUrl) != 0)
        Cloud_Log(instance, CLOUD_LOG_WARNING, "%s()-->Warning! Show Updata Pic error!\n", fn);
    if (response->returnCode != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! ReturnCode = 0x%08x, PromptStyle = 0x%08x\n", fn,
                  response->returnCode, response->promptStyle);
        *promptStyle = response->promptStyle;
        return response->returnCode;
    }
    return 0;
}

CorvaneCipherFields crcMac(const uint8_t* body, uint32_t length) {
    CorvaneCipherFields fields{};
    fields.hasMac = 1;
    Crypt_MakeMac(body, length, fields.mac);
    return fields;
}

// Encrypted mode's certificate request: a fresh session key, bound to the plain body
// by its check value, wrapped for the access server (tag 5); then the body is
// enciphered with it. 0 or 1.
int sealCertRequest(CloudInstance* instance, uint8_t* body, uint32_t bodyLen, CorvaneCipherFields* fields) {
    CryptAccessServerKey server;
    std::memcpy(server.modulus, instance->access.serverModulus, sizeof server.modulus);
    std::memcpy(server.keyId, instance->access.serverKeyId, sizeof server.keyId);
    uint8_t key[CRYPT_SESSION_KEY_SIZE];
    int rc = Crypt_Random(key, sizeof key);
    if (rc == 0)
        rc = Crypt_RsaWrapKey(&server, key, Crypt_KeyCheckValue(key, 0, body, bodyLen), &fields->keyBlock);
    if (rc == 0)
        rc = Crypt_ChaChaEncrypt(key, 0, body, bodyLen);
    explicit_bzero(key, sizeof key);
    fields->hasKeyBlock = rc == 0;
    return rc;
}

// The access request's cipher part. Plain mode: the CRC MAC. Encrypted mode: tag 6
// with a fresh counter and the check value of the key derived from the root key,
// and the body enciphered with that key; without a root key tag 6 carries zeros and
// the body stays plain. 0 or 1.
int sealAccessRequest(CloudInstance* instance, const CenterInfo* info, uint8_t* body, uint32_t bodyLen,
                      CorvaneCipherFields* fields) {
    if (!instance->encryptFlag) {
        *fields = crcMac(body, bodyLen);
        return 0;
    }
    *fields = CorvaneCipherFields{};
    fields->hasCounterCheck = 1;
    if (!info->hasRootKey)
        return 0;
    uint32_t counter = 0;
    if (Crypt_Random(reinterpret_cast<uint8_t*>(&counter), sizeof counter) != 0)
        return 1;
    instance->access.accessCounter = counter;
    uint8_t key[CRYPT_SESSION_KEY_SIZE];
    int rc = Crypt_AccessKey(info->rootKey, CORVANE_PROTOCOL_CENTER, counter, key);
    if (rc == 0) {
        fields->counterCheck.counter = counter;
        const uint32_t check = Crypt_KeyCheckValue(key, counter, body, bodyLen);
        Crypt_PutBe32(fields->counterCheck.check, check);
        rc = Crypt_ChaChaEncrypt(key, counter, body, bodyLen);
    }
    explicit_bzero(key, sizeof key);
    return rc;
}

uint32_t TerminalChallenge(CloudInstance* instance, CenterInfo* info, const CenterRequestParams* params, Buffers& b,
                           CenterChallenge* challenge, uint32_t* promptStyle) {
    instance->stConfigInfo.challengeFlag = 1;
    const uint32_t bodyLen = Center_MakeChallengeRequestMsg(instance, params, b.body, kBufferSize);
    CenterResponse response{};
    bool stopped;
    uint32_t code =
        exchange(instance, info, kChallenge, b, bodyLen, crcMac(b.body, bodyLen), &response, promptStyle, &stopped);
    if (code == 0 && !stopped)
        *challenge = response.challenge;
    Center_FreeMemory(instance, &response);
    return code;
}

uint32_t TerminalGetCert(CloudInstance* instance, CenterInfo* info, const CenterRequestParams* params, Buffers& b,
                         const CenterChallenge* challenge, uint32_t* promptStyle) {
    CenterRequestParams certParams = *params;
    uint8_t modulus[CRYPT_RSA_MODULUS_SIZE];
    if (instance->encryptFlag) {
        const uint32_t modulusLen = TerminalKey_PublicModulus(instance->access.terminalKey, modulus);
        if (modulusLen != CRYPT_RSA_MODULUS_SIZE) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Public N len error:%d\n", "TerminalGetCert",
                      static_cast<int>(modulusLen));
            return kErrPublicModulus;
        }
        certParams.publicKeyModulus = modulus;
    }
    const uint32_t bodyLen = Center_MakeGetCertRequestMsg(instance, &certParams, challenge, b.body, kBufferSize);
    CorvaneCipherFields fields{};
    if (challenge->present && bodyLen) {
        // After a challenge the password, not the CRC, vouches for the request.
        if (Crypt_HmacKey(info->userId, info->password, b.body, bodyLen, &fields.userMac) != 0) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Make MacPassword error\n", "TerminalGetCert");
            return kGetCert.errSend;
        }
        fields.hasUserMac = 1;
    } else {
        fields = crcMac(b.body, bodyLen);
    }
    if (instance->encryptFlag && bodyLen && sealCertRequest(instance, b.body, bodyLen, &fields) != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Make session key error\n", "TerminalGetCert");
        return kGetCert.errSend;
    }
    CenterResponse response{};
    response.cert = instance->access.certData;
    response.certCapacity = CLOUD_CERT_SIZE;
    bool stopped;
    uint32_t code = exchange(instance, info, kGetCert, b, bodyLen, fields, &response, promptStyle, &stopped);
    explicit_bzero(&fields.userMac, sizeof fields.userMac);
    if (code == 0 && !stopped) {
        instance->access.certLen = response.certLen;
        info->hasRootKey = response.hasRootKey;
        std::memcpy(info->rootKey, response.rootKey, sizeof info->rootKey);
    }
    Center_FreeMemory(instance, &response);
    return code;
}

// The transport-stream id of the broadcast's PAT, as decimal text: the service group
// of a cable terminal.
uint32_t GetServiceGroupIDByPat(CloudInstance* instance, char* out, uint32_t size) {
    uint8_t section[kPatBufferSize] = {};
    uint32_t received = 0;
    if (Vesp_MultiDemuxReceive(instance, 0, section, sizeof section, &received, kPatTimeoutMs) != 0 || received < 5 ||
        received > sizeof section)
        return kErrPatReceive;
    if (section[0] != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! PAT table id error0x%x!\n", "GetServiceGroupIDByPat",
                  section[0]);
        return kErrPatTableId;
    }
    std::snprintf(out, size, "%u", static_cast<unsigned>(section[3] << 8 | section[4]));
    return 0;
}

void keepSessionId(CloudInstance* instance, CenterInfo* info, const CenterResponse& response) {
    std::memcpy(instance->access.sessionId, response.sessionId, sizeof response.sessionId);
    instance->access.hasSessionId = 1;
    std::memcpy(info->sessionId, response.sessionId, sizeof response.sessionId);
    std::memcpy(info->agreementKey, response.agreementKey, sizeof response.agreementKey);
    info->hasSessionId = 1;
    char hex[17];
    Cloud_BinToHex(response.sessionId, sizeof response.sessionId, hex);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! sessionid = %s", "TerminalAccessNew", hex);
    char json[CLOUD_NOTIFY_SIZE];
    Make_Json_Message(instance, kSceneStartApp, "0x00001025", "", "Show", hex, json);
    Vesp_MultiNotify(instance, json);
}

void freeNetTestResults(CloudInstance* instance) {
    CloudAccessInfo& a = instance->access;
    if (a.netTestResults) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! free NTinfo_desc->pNTServiceData!\n", "Center_FreeMemory");
        Vesp_Free(a.netTestResults);
    }
    a.netTestResults = nullptr;
    a.netTestCount = 0;
    a.hasNetTestResults = 0;
}

uint32_t TerminalAccessNew(CloudInstance* instance, CenterInfo* info, Buffers& b, uint32_t* promptStyle) {
    static const char* const fn = "TerminalAccessNew";
    CloudAccessInfo& a = instance->access;
    freeNetTestResults(instance);
    instance->dialog.progressValue = 0;
    instance->dialog.progressMax = 0;
    instance->dialog.progressCalls = 0;
    // Only a start still under way moves on to 4: a stop that has already brought the
    // instance back to idle must not be undone from here.
    int32_t started = CLOUD_STATUS_STARTED;
    if (!std::atomic_ref<int32_t>(instance->stConfigInfo.eCloudStatus)
             .compare_exchange_strong(started, CLOUD_STATUS_ACCESS)) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Center Stop NetTest!\n", fn);
        return 0;
    }
    // The access request goes again after a service-group lookup or a network test;
    // each happens at most once, so a server that keeps asking cannot hold us here.
    bool lookedUp = false, tested = false;
    uint32_t code = 0;
    for (;;) {
        if (stopRequested(instance)) {
            Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Center Stop NetTest!\n", fn);
            break;
        }
        const uint32_t bodyLen = Center_MakeAccessRequestMsg(
            instance, a.certData, a.certLen, a.hasUserInfoEx ? a.userInfoEx : nullptr,
            a.hasNetTestResults ? a.netTestResults : nullptr, a.netTestCount, b.body, kBufferSize);
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Send Access Msg!\n", fn);
        CenterResponse response{};
        bool stopped;
        CorvaneCipherFields fields{};
        if (bodyLen && sealAccessRequest(instance, info, b.body, bodyLen, &fields) != 0) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Make access key error\n", fn);
            code = kAccess.errSend;
            break;
        }
        code = exchange(instance, info, kAccess, b, bodyLen, fields, &response, promptStyle, &stopped);
        if (code != 0 || stopped) {
            Center_FreeMemory(instance, &response);
            break;
        }
        if (response.hasSessionId)
            keepSessionId(instance, info, response);
        if (response.hasCableTuning && !lookedUp) {
            lookedUp = true;
            Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! get servicegroup id ,reconnect!\n", fn);
            char group[CENTER_SERVICE_GROUP_SIZE];
            code = GetServiceGroupIDByPat(instance, group, sizeof group);
            if (code != 0) {
                Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! GetServiceGroupIDByPat failed!\n", fn);
                Center_FreeMemory(instance, &response);
                break;
            }
            std::snprintf(a.userInfoEx, sizeof a.userInfoEx, "ServiceGroupID=%s", group);
            a.hasUserInfoEx = 1;
            Center_FreeMemory(instance, &response);
            continue;
        }
        if (response.netTestCount && !tested) {
            tested = true;
            Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! center net test!\n", fn);
            instance->promptCode = CLOUD_SCENE_PROGRESS;
            code = Center_RunNetTest(instance, &response, promptStyle);
            Center_FreeMemory(instance, &response);
            if (code != 0 || stopRequested(instance))
                break;
            continue;
        }
        if (!response.hasEdgeList) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Lack EdgeInfo!\n", fn);
            code = kErrLackEdgeInfo;
            Center_FreeMemory(instance, &response);
            break;
        }
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Select Edge!\n", fn);
        code = Center_SelectEdge(instance, &response, promptStyle);
        Center_FreeMemory(instance, &response);
        break;
    }
    freeNetTestResults(instance);
    return code;
}

// Challenge (with a password), certificate and access, each only while no stop came.
uint32_t runRequests(CloudInstance* instance, CenterInfo* info, const CenterRequestParams* params, Buffers& b,
                     uint32_t* promptStyle) {
    static const char* const fn = "CenterStartCallback";
    CloudAccessInfo& a = instance->access;
    CenterChallenge challenge{};
    uint32_t code;
    if (info->hasPassword || instance->encryptFlag) {
        if ((code = TerminalChallenge(instance, info, params, b, &challenge, promptStyle)) != 0) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Terminal challenge failed!\n", fn);
            return code;
        }
        if (stopRequested(instance))
            return 0;
        logElapsed(instance, "challenge");
    }
    if ((code = TerminalGetCert(instance, info, params, b, &challenge, promptStyle)) != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Terminal GetCert failed!\n", fn);
        return code;
    }
    if (stopRequested(instance))
        return 0;
    // Plain mode keeps the certificate; encrypted mode keeps its key pair instead.
    if (!instance->encryptFlag && Vesp_MultiFlashWrite(instance, a.certData, a.certLen) != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Vesp_MultiFlashWrite failed!\n", fn);
        return kErrSaveCert;
    }
    logElapsed(instance, "cert");
    if ((code = TerminalAccessNew(instance, info, b, promptStyle)) != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Terminal access failed!\n", fn);
        return code;
    }
    logElapsed(instance, "access");
    return 0;
}

// The access server's public key and key id, from the service configuration.
uint32_t accessServerKey(CloudInstance* instance) {
    static const char* const fn = "CenterStartCallback";
    CryptAccessServerKey server;
    switch (Crypt_LoadAccessServerKey(&server)) {
    case CRYPT_KEY_SETTING_OK:
        std::memcpy(instance->access.serverModulus, server.modulus, sizeof server.modulus);
        std::memcpy(instance->access.serverKeyId, server.keyId, sizeof server.keyId);
        return 0;
    case CRYPT_KEY_SETTING_MISSING:
        Cloud_Log(instance, CLOUD_LOG_ERROR,
                  "%s()-->Error! Encrypted mode needs the access server's public key: NIMBO_ACCESS_PUBLIC_KEY is "
                  "not set!\n",
                  fn);
        return kErrTerminalKey;
    default:
        Cloud_Log(instance, CLOUD_LOG_ERROR,
                  "%s()-->Error! NIMBO_ACCESS_PUBLIC_KEY must be the 256 hex digits of a 1024-bit modulus and "
                  "NIMBO_ACCESS_KEY_ID 8 hex digits!\n",
                  fn);
        return kErrTerminalKey;
    }
}

// The terminal's key pair: the stored one when a whole blob is stored, else a new one
// (stored again).
uint32_t terminalKey(CloudInstance* instance) {
    static const char* const fn = "CenterStartCallback";
    uint8_t* blob = instance->access.terminalKey;
    if (Vesp_MultiFlashRead(instance, blob, TERMINAL_KEY_BLOB_SIZE) == static_cast<int>(TERMINAL_KEY_BLOB_SIZE)) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Get RSA info from flash!\n", fn);
        return 0;
    }
    if (TerminalKey_Build(65537, blob) != 0) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Center Build Rsa Key Error!\n", fn);
        return kErrTerminalKey;
    }
    if (Vesp_MultiFlashWrite(instance, blob, TERMINAL_KEY_BLOB_SIZE) != 0) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Center Save Rsa Key Error!\n", fn);
        return kErrTerminalKey;
    }
    return 0;
}

// Everything between the connect and the hand-over. 0 when done or stopped.
uint32_t runExchange(CloudInstance* instance, CenterInfo* info, uint32_t* promptStyle) {
    static const char* const fn = "CenterStartCallback";
    uint32_t code = 0;
    // Without the access server's key nothing could be sent that it would read: the
    // keys are checked before the connection is made.
    if (instance->encryptFlag && (code = accessServerKey(instance)) != 0)
        return code;
    // The connect has its own fixed time-out; the receive time-out is for the answers.
    if (SocketOpen(instance, &info->socket, &info->server, VESP_TCP, kConnectTimeoutMs, 0) != 0)
        return kErrSocketOpen;
    CloudAccessInfo& a = instance->access;
    std::memset(a.certData, 0, sizeof a.certData);
    a.certLen = 0;
    if (instance->encryptFlag) {
        if ((code = terminalKey(instance)) != 0)
            return code;
    } else {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! No Encryption, Get Cert!\n", fn);
    }
    if (info->serviceGroupId[0]) {
        std::snprintf(a.userInfoEx, sizeof a.userInfoEx, "ServiceGroupID=%s", info->serviceGroupId);
        a.hasUserInfoEx = 1;
    }
    const CenterRequestParams params{instance->stConfigInfo.terminalType, info->query,
                                     a.hasUserInfoEx ? a.userInfoEx : nullptr};
    Buffers b;
    code = b.take(instance) ? runRequests(instance, info, &params, b, promptStyle) : kErrMalloc;
    b.give(instance);
    return code;
}

// A failed start: status 6 unless a stop is under way, and the error dialog of the
// access phase unless the portal shows its own.
void failStart(CloudInstance* instance, uint32_t code, uint32_t style) {
    if (Cloud_GetStatus(instance) != CLOUD_STATUS_STOPPING)
        Cloud_SetStatus(instance, CLOUD_STATUS_FAILED);
    if (!instance->portalFlag)
        ui_show_error(instance, code, style, 0, kSceneAccess);
}

void CenterStartCallback(CloudWork* work) {
    static const char* const fn = "CenterStartCallback";
    auto* instance = static_cast<CloudInstance*>(work->data);
    VC_FreeWork(work);
    // A stop may have released the start already; then there is nothing to do.
    CenterInfo* info = std::atomic_ref<CenterInfo*>(instance->access.pendingStart).exchange(nullptr);
    if (!info)
        return;
    instance->access.hasUserInfoEx = 0;
    instance->stConfigInfo.challengeFlag = 0;
    // A stop that came between the queueing and now has moved the status on.
    if (Cloud_GetStatus(instance) != CLOUD_STATUS_STARTED) {
        releaseInfo(instance, info);
        return;
    }
    ui_show_error(instance, 0, CLOUD_STYLE_WAITING, 0, kSceneAccess);
    logElapsed(instance, "center in");
    uint32_t style = CLOUD_STYLE_FATAL;
    const uint32_t code = runExchange(instance, info, &style);
    if (info->socket)
        Vesp_SocketClose(info->socket);
    info->socket = nullptr;
    releaseInfo(instance, info);
    // After a stop the exchange ends quietly, whatever the last step reported.
    if (code != 0 && !stopRequested(instance))
        failStart(instance, code, style);
    logElapsed(instance, "leave");
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Center Leave Time = %d\n", fn,
              static_cast<int>(Vesp_GetTime() - Cloud_StartTick()));
}

} // namespace

uint32_t Center_OpenEncryptedReply(CloudInstance* instance, uint16_t msgId, const uint8_t* cipher, uint32_t cipherLen,
                                   uint8_t* body, uint32_t bodyLen, uint32_t* plain) {
    const Step& step = msgId == CENTER_MSG_CHALLENGE ? kChallenge : msgId == CENTER_MSG_GET_CERT ? kGetCert : kAccess;
    bool isPlain = false;
    const uint32_t code = openReply(instance, step, cipher, cipherLen, body, bodyLen, &isPlain);
    if (plain)
        *plain = isPlain;
    return code;
}

void Center_Start(CloudInstance* instance, const char* url) {
    static const char* const fn = "Center_Start";
    instance->promptCode = kSceneAccess;
    auto* info = static_cast<CenterInfo*>(MemPool_Malloc(poolOf(instance), sizeof(CenterInfo), "center info"));
    if (!info) {
        failStart(instance, kErrMalloc, CLOUD_STYLE_FATAL);
        return;
    }
    std::memset(info, 0, sizeof(*info));
    info->instance = instance;
    uint32_t code = 0;
    if (ParseCloudInfo(instance, url, info, &code) != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Parse Cloud Info Error,errocde=0x%08x!\n", fn, code);
        releaseInfo(instance, info);
        failStart(instance, code, CLOUD_STYLE_FATAL);
        return;
    }
    // The stop word is cleared here, before the start is published, not by the work
    // item: a stop that comes at any time after this point stays seen.
    std::atomic_ref<uint32_t>(instance->access.stopFlag).store(0);
    auto pending = std::atomic_ref<CenterInfo*>(instance->access.pendingStart);
    releaseInfo(instance, pending.exchange(info));
    if (CreateWork(instance, instance->stConfigInfo.workQueue, instance, CenterStartCallback, nullptr) != 0) {
        releaseInfo(instance, pending.exchange(nullptr));
        failStart(instance, kErrCreateWork, CLOUD_STYLE_FATAL);
    }
}

void Center_StopNetTest(CloudInstance* instance) {
    std::atomic_ref<uint32_t>(instance->access.stopFlag).store(1);
    // A start whose work item has not run will not run now: its record goes back.
    releaseInfo(instance, std::atomic_ref<CenterInfo*>(instance->access.pendingStart).exchange(nullptr));
}

int Center_ShowUpdataPic(CloudInstance* instance, const char* url) {
    // The picture is shown only on the on-screen display's menu, which this platform
    // never opens, so no download is made for it.
    if (!instance->osd.menuFlag)
        return 0;
    if (!url || !url[0]) {
        Cloud_Log(instance, CLOUD_LOG_WARNING, "%s()-->Warning! Updata Pic URL is NULL!\n", "Center_ShowUpdataPic");
        return 1;
    }
    Cloud_Log(instance, CLOUD_LOG_WARNING, "%s()-->Warning! Updata Pic download error!\n", "Center_ShowUpdataPic");
    return 1;
}
