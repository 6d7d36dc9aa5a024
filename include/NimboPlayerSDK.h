/* NimboPlayerSDK: plays one cloud game inside a window of its host.
 *
 * Every function returns 0 on success or when it had nothing to do, 1 for a missing
 * window handle and 6 for bad or incomplete parameters; failures of later steps
 * reach the host through its callbacks. Texts handed to callbacks are owned by the
 * library and valid only during the call.
 *
 * Windows are X11 window ids (a Qt host passes QWidget::winId()). The library puts
 * a child window of its own inside the render window and handles it on a thread of
 * its own with its own X connection; the host keeps its own event loop and must not
 * use SDL video itself.
 */
#ifndef NIMBO_PLAYER_SDK_H
#define NIMBO_PLAYER_SDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NIMBO_API __attribute__((visibility("default")))

typedef unsigned long NimboWindow; /* an X11 window id */

/* Messages a host posts to the player through its render window (the window given
 * to Nimbo_prepare or Nimbo_playfile): an X ClientMessage event on that window whose
 * message_type is the atom named NIMBO_PLAYER_MESSAGE_ATOM, format 32, with
 * data.l[0] the message number, data.l[1] and data.l[2] its two values, sent with the
 * event mask StructureNotifyMask, which the player selects on the window:
 *
 *   XClientMessageEvent m = {0};
 *   m.type = ClientMessage;
 *   m.window = renderWnd;
 *   m.message_type = XInternAtom(display, NIMBO_PLAYER_MESSAGE_ATOM, False);
 *   m.format = 32;
 *   m.data.l[0] = NIMBO_MSG_HOLD_VIDEO;
 *   XSendEvent(display, renderWnd, False, StructureNotifyMask, (XEvent*)&m);
 *   XFlush(display);
 *
 * The player handles it on its window thread, in order with its own messages.
 * NIMBO_MSG_HOLD_VIDEO (values 0, 0): hold video decoding and find the picture size
 * again from the next picture that carries its parameter sets; the video decoder is
 * then set up again at that size. A host sends it when the stream's picture size
 * changes (a stream that grows is otherwise not shown on the hardware road). Other
 * message numbers are ignored, as are messages while no window is bound. */
#define NIMBO_PLAYER_MESSAGE_ATOM "NIMBO_PLAYER_MESSAGE"
#define NIMBO_MSG_HOLD_VIDEO 1124

/* Sizes of the buffers the host hands to the query functions; the library never
 * writes more, the terminating zero included. */
#define NIMBO_DESK_IP_SIZE 256
#define NIMBO_STREAM_INFO_TEXT_SIZE 256

/* One start parameter; the host's array is copied at Nimbo_start. */
typedef struct PlayURLParam {
    char key[128];    /* zero-terminated */
    char value[4096]; /* zero-terminated */
} PlayURLParam;

/* One edge server, as getEdgeList hands it out. */
typedef struct EdgeInfoInterface {
    char name[128];
    char zoneCode[128];
    char pingAddr[128];
    int32_t edgeId;
    int32_t ping; /* ms; 3000 until the first ping pass, -1 when the edge could not be pinged */
} EdgeInfoInterface;

typedef void (*NimboMessageCallback)(const char* data, int flag, const char* text);
typedef void (*NimboFirstPictureCallback)(void);
typedef void (*NimboPlayStatusCallback)(int status, const char* backUrl);
typedef void (*NimboVirtualActionCallback)(int channel, const char* data);
typedef void (*NimboQueueCallback)(int code, const char* text);
typedef void (*NimboLiveResultCallback)(int ok, const char* text);

/* Set-up and logging */
NIMBO_API int setLogLevel(int logLevel, int reportLevel, const char* logDir);
NIMBO_API int initNimboSDK(const char* serviceBaseUrl, const char* termType, const char* tenantId);
NIMBO_API int Nimbo_writelog(const char* text, int magic);

/* Session life cycle */
NIMBO_API int Nimbo_prepare(NimboWindow renderWnd, NimboWindow topWnd);
NIMBO_API int Nimbo_start(const char* gds, const char* appId, const char* userId, PlayURLParam* params, int count);
NIMBO_API int Nimbo_stop(void);
NIMBO_API int Nimbo_release(void);
NIMBO_API int Nimbo_pause(void);
NIMBO_API int Nimbo_resume(void);
NIMBO_API int Nimbo_setDisnetTimeout(unsigned seconds);
NIMBO_API int Nimbo_playfile(const char* path, NimboWindow renderWnd, int videoType, uint16_t videoPid, int audioType,
                             uint16_t audioPid);

/* Callbacks and session queries */
NIMBO_API int Nimbo_setMessageCallback(int userValue, NimboMessageCallback onError, NimboMessageCallback onInfo,
                                       NimboFirstPictureCallback onFirstPicture);
NIMBO_API int Nimbo_setPlayStatusSyncInterface(NimboPlayStatusCallback callback);
NIMBO_API int Nimbo_setVirtualActionCallBack(NimboVirtualActionCallback callback);
NIMBO_API int Nimbo_setQueueCallBack(NimboQueueCallback callback);
/* out: NIMBO_DESK_IP_SIZE bytes */
NIMBO_API int Nimbo_getDeskIP(char* out);
NIMBO_API int Nimbo_getZoneCode(int* out);
/* every buffer: NIMBO_STREAM_INFO_TEXT_SIZE bytes */
NIMBO_API int Nimbo_getStreamInfo(char* codec, char* fps, char* band, char* width, char* height, char* encodeMs,
                                  char* netMs, char* assembleMs, char* sendMs, char* delayMs, char* decodeMs,
                                  char* extension);
NIMBO_API int Nimbo_getStreamPrivateInfo(char* codec, char* receivedFps, char* decodedFps, char* frames, char* band,
                                         char* width, char* height, char* encodeMs, char* netMs, char* assembleMs,
                                         char* sendMs, char* delayMs, char* decodeMs, char* queueWaitMs,
                                         char* decodeIntervalMs, char* intervalDeviation, char* renderMs,
                                         char* lossPercent, char* extension);
NIMBO_API int Nimbo_change_Screen_Clearity(int level);
NIMBO_API int Nimbo_changeFrame(unsigned fps);
NIMBO_API int Nimbo_startStreamLive(const char* pushUrl, NimboLiveResultCallback callback);
NIMBO_API int Nimbo_stopStreamLive(void);
NIMBO_API int Nimbo_StreamSaveInit(int saveTs, int saveEs, int forceSoftware);

/* Window and cursor */
NIMBO_API void Nimbo_lockCursor(void);
NIMBO_API void Nimbo_unlockCursor(void);
NIMBO_API int Nimbo_fullScreen(void);
NIMBO_API int Nimbo_resumeScreen(void);
NIMBO_API int Nimbo_setVirtualHome(NimboWindow home);

/* Queue and edges */
/* *list is allocated with malloc and left to the host, which frees it with free(). */
NIMBO_API int getEdgeList(EdgeInfoInterface** list, int* count);
NIMBO_API int Nimbo_applyQueue(const char* appId, const char* userCode, int userLevel, PlayURLParam* extInfo,
                               int count);
NIMBO_API int Nimbo_queryQueue(const char* queueCode);
NIMBO_API int Nimbo_cancelQueue(const char* queueCode);

#ifdef __cplusplus
}
#endif

#endif
