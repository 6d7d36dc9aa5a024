/* NimboPlayerSDK: plays one cloud game inside a window of its host.
 *
 * Results. Every function that returns an int returns 0 on success or when it had
 * nothing to do, 1 for a missing window handle and 6 for bad or incomplete
 * parameters. A session's own failures never come back as a result: they reach the
 * host through its callbacks. No function lets an exception out.
 *
 * Call order. setLogLevel; initNimboSDK; the queue functions as needed; then for
 * each game: Nimbo_prepare, the callback setters, optionally Nimbo_StreamSaveInit
 * and Nimbo_setDisnetTimeout, Nimbo_start; during play the window, cursor, pause,
 * quality, query and live functions; Nimbo_stop. Nimbo_release before unloading.
 * Nimbo_prepare makes a new session object, and everything but the queue callback
 * belongs to that object: the callbacks and settings are given again after each
 * Nimbo_prepare. Functions that act on "the session" do nothing while there is none.
 *
 * Threads. The functions may be called from any host thread, one at a time:
 * Nimbo_prepare, Nimbo_playfile, Nimbo_stop and Nimbo_release exclude each other, the
 * others do not.
 * Callbacks run on the library's threads (each callback type below names its own)
 * or, where said, on the calling host thread before the function returns. A
 * callback must return quickly. From inside a callback the host may call the
 * callback setters and the query functions; anything else (above all Nimbo_prepare,
 * Nimbo_start, Nimbo_stop, Nimbo_release and Nimbo_playfile, which wait for the very
 * threads the callbacks run on) it hands to its own thread, as the sample host does.
 *
 * Texts. Every text the library hands to a callback is zero-terminated UTF-8, owned
 * by the library and valid only during the call: a host that keeps it copies it.
 * Texts the host passes in are UTF-8 (a null pointer reads as an empty text) and
 * stay the host's; the library copies what it keeps.
 *
 * Windows are X11 window ids (a Qt host passes QWidget::winId()). The library puts
 * a child window of its own inside the render window and handles it on a thread of
 * its own (the window thread) with its own X connection; the host keeps its own
 * event loop and must not use SDL video itself.
 */
#ifndef NIMBO_PLAYER_SDK_H
#define NIMBO_PLAYER_SDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NIMBO_API __attribute__((visibility("default")))

typedef unsigned long NimboWindow; /* an X11 window id */

/* The results of the functions that return an int (see Results above). */
#define NIMBO_RESULT_OK 0
#define NIMBO_RESULT_NO_WINDOW 1
#define NIMBO_RESULT_BAD_PARAMETERS 6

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

/* One edge server, as getEdgeList hands it out; the texts are zero-terminated. */
typedef struct EdgeInfoInterface {
    char name[128];
    char zoneCode[128];
    char pingAddr[128];
    int32_t edgeId;
    int32_t ping; /* ms; 3000 until the first ping pass, -1 when the edge could not be pinged */
} EdgeInfoInterface;

/* Error and info messages of the session (Nimbo_setMessageCallback); flag is always 1.
 *
 * Error: the session has ended and will not go on by itself: data is null and text
 * the end code as "0x%08x" in lower case, e.g. "0x00701626"; a host reads it with
 * strtoul(text, NULL, 16) and compares it with the NIMBO_END_ codes below, or shows
 * it as it is: it may also be another code of the streaming library when it could
 * not start, or a code of the cloud. A failure after which the session moves on to
 * another edge by itself is not reported; the host hears only of the end of the last
 * edge.
 * The error callback also gets "初始化DDraw失败，请确认DirectDraw加速是否已开启" when
 * software decoding cannot set up the picture for the stream; the session goes on.
 * Info: progress and information texts ("正在启动云服务，请稍后", "正在启动应用，请稍后",
 * "正在收取数据", "正在测速，请耐心等候!", ...); data is null, except for the text
 * "收到session id", whose data is the session id.
 * Both run on the session thread (the session's own checks and time-outs) or on a
 * thread of the streaming library (everything the cloud reports). */
#define NIMBO_END_NO_STREAM_DATA 0x00701626u      /* "0x00701626": no stream data for 45 s */
#define NIMBO_END_NO_FIRST_PICTURE 0x00701627u    /* "0x00701627": no picture 45 s after the start */
#define NIMBO_END_DISNET_TIMEOUT 0x00703022u      /* "0x00703022": the Nimbo_setDisnetTimeout time-out */
#define NIMBO_END_EMPTY_APP_ID 0x00701007u        /* "0x00701007": Nimbo_start without an app id */
#define NIMBO_END_EMPTY_USER_ID 0x00701008u       /* "0x00701008": Nimbo_start without a user id */
#define NIMBO_END_EMPTY_ACCESS_SERVER 0x00701628u /* "0x00701628": no access-server address */
#define NIMBO_END_BAD_TERM_TYPE 0x33100012u       /* "0x33100012": a terminal type the service does not take */
#define NIMBO_END_LOGGED_IN_ELSEWHERE 0x34319009u /* "0x34319009": the account logged in elsewhere */
/* "0x00701001": the session thread could not be made; this one comes on the host thread inside Nimbo_start */
#define NIMBO_END_NO_SESSION_THREAD 0x00701001u
#define NIMBO_END_LIBRARY_NOT_STARTED 0x00700001u /* "0x00700001": the streaming library could not start */
typedef void (*NimboMessageCallback)(const char* data, int flag, const char* text);
/* Once per start attempt (again after a move to another edge), when the first
 * picture of the stream is on the screen; on the window thread. */
typedef void (*NimboFirstPictureCallback)(void);
/* Play status: (7, null) once per session when the first picture is shown, on the
 * session thread; (6, null) when the same account logged in elsewhere (an error
 * "0x34319009" follows), on a thread of the streaming library; (flag, backUrl) when
 * the cloud ended the session, on a thread of the streaming library: flag 1, 4 or 5
 * leave through the exit-back URL, 2 through the menu-back URL, 3 the
 * application was stopped (backUrl null). After an exit the session ends: no error
 * message and no move to another edge follow. */
#define NIMBO_PLAY_EXIT_BACK 1          /* leave through the exit-back URL */
#define NIMBO_PLAY_MENU_BACK 2          /* leave through the menu-back URL */
#define NIMBO_PLAY_APP_STOPPED 3        /* the application was stopped; backUrl null */
#define NIMBO_PLAY_EXIT_BACK_FORCED 4   /* the cloud released the session by force; exit-back URL */
#define NIMBO_PLAY_EXIT_BACK_RELEASED 5 /* the cloud released the session; exit-back URL */
#define NIMBO_PLAY_LOGGED_IN_ELSEWHERE 6
#define NIMBO_PLAY_FIRST_PICTURE 7
typedef void (*NimboPlayStatusCallback)(int status, const char* backUrl);
/* A payment message of the cloud: its 16-bit channel and its data bytes, ended by a
 * zero byte (at most 4,095 bytes; data with a zero byte inside reads as shorter);
 * on a thread of the streaming library. Delivered also after the session stopped. */
typedef void (*NimboVirtualActionCallback)(int channel, const char* data);
/* Queue results; text is the service's JSON reply (at most 4,095 bytes) or null.
 * A reply that is no JSON gives the failure code of its request with a null text.
 * Codes 1 to 6 run on the host thread that called the queue function, before it
 * returns. */
/* 0: the SDK configuration has loaded: the reply with "ResultCode" 0 and
 * "Description" "SDK初始化完毕"; on the queue-service thread. */
#define NIMBO_QUEUE_CONFIG_LOADED 0
/* 1: apply failed; also any of the three requests that found the SDK not ready
 * ({"Description" : "SDK未初始化", "ResultCode" : 20027003}) or could not be made
 * (the request body with "ResultCode" 20027004 and "Description"
 * "云游戏开小差，请稍后重试"). */
#define NIMBO_QUEUE_APPLY_FAILED 1
#define NIMBO_QUEUE_APPLY_OK 2 /* "ResultCode" 0 */
#define NIMBO_QUEUE_QUERY_FAILED 3
#define NIMBO_QUEUE_QUERY_OK 4
#define NIMBO_QUEUE_CANCEL_FAILED 5
#define NIMBO_QUEUE_CANCEL_OK 6
typedef void (*NimboQueueCallback)(int code, const char* text);
/* Live-push result: (1, "直播开启成功") or (0, "直播开启失败") when the cloud
 * answers, on a thread of the streaming library; (0, "pushUrl is empty"),
 * (0, "error : streamDevice not init") or, for a URL too long for one report,
 * (0, "直播开启失败") at once on the host thread inside Nimbo_startStreamLive. */
typedef void (*NimboLiveResultCallback)(int ok, const char* text);

/* Set-up and logging */
/* Starts the log files under logDir + "/log/<year>/" (a null or empty logDir keeps the
 * folder of an earlier call, at first the current folder at load). Files are named by
 * the time they were begun; past 10 MiB a new one is begun, and only the newest 10
 * older files of the year are kept. logLevel is the threshold (0 trace, 1 debug,
 * 2 info, 3 warning, 4 error, 5 fatal); reportLevel is the streaming library's report
 * level, and 9 (the default) keeps its own prints out of the log. Returns 0. */
NIMBO_API int setLogLevel(int logLevel, int reportLevel, const char* logDir);
/* serviceBaseUrl: the operator's web services ("http://host:port" or "https://..."),
 * whose service addresses, SDK configuration and edge list the queue-service thread
 * then fetches (and pings the edges every two minutes); an empty URL starts no such
 * thread, and a second call with a URL starts no second one. termType: the terminal
 * type as hexadecimal text ("0x22011002", "0x22011003" or "0x22011004"; the library
 * makes it "0x22011003" when the graphics adapter is not one for H.265). tenantId:
 * the operator's tenant. An adapter that cannot decode in hardware turns software
 * decoding on (pictures at 1280x720) until the next initNimboSDK. Returns 6 when termType or tenantId is empty, else 0. */
NIMBO_API int initNimboSDK(const char* serviceBaseUrl, const char* termType, const char* tenantId);
/* Writes "DEMOLOG =<text>" to the log at level info when magic is 23130 (0x5A5A);
 * anything else writes nothing. Returns 0. */
NIMBO_API int Nimbo_writelog(const char* text, int magic);

/* Session life cycle */
/* Binds renderWnd (the window the video is drawn into and whose keyboard, mouse and
 * text input the player takes while the cursor is locked) and topWnd (the host's
 * top-level window; a class name containing "Q" marks a Qt host, which changes how
 * Nimbo_fullScreen works for the rest of the process). Ends and deletes any current
 * session, waiting for its threads, and makes a new one without callbacks. Returns 1
 * and changes nothing when either window is 0, else 0. */
NIMBO_API int Nimbo_prepare(NimboWindow renderWnd, NimboWindow topWnd);
/* Starts the prepared session on its own thread and returns at once: 6 without a
 * prepared session, else 0. gds: the access server "address:port", or empty for the
 * one the SDK configuration names. appId, userId: the game and the user. params:
 * count start parameters, copied (passed to the cloud as key=value pairs); the
 * library rewrites "Resolution" in the host's own array first: "3840x2160" becomes
 * "1920x1080" on an adapter outside the 4K list, and under software decoding every
 * value becomes "1280x720". The progress, the first picture and the end come through
 * the callbacks; a start that cannot go on ends with an error message. When the
 * session's thread cannot be made, the error "0x00701001" comes at once and the
 * session is deleted (prepare again). A session that the cloud ended (a forced
 * release, a stop message, an error) may be started again without a new
 * Nimbo_prepare, with the callbacks it has: the new start finds the picture afresh and
 * calls the first-picture callback again. Nimbo_stop deletes the session: a start
 * after it, without a new Nimbo_prepare, returns 6. */
NIMBO_API int Nimbo_start(const char* gds, const char* appId, const char* userId, PlayURLParam* params, int count);
/* Gives the cursor back (as Nimbo_unlockCursor). After a Nimbo_start: takes the
 * player's child window out of the host windows, ends the session, waiting for its
 * threads (so never from inside a callback), and deletes it. Without a start since
 * the last stop, a prepared session stays until the next Nimbo_prepare or
 * Nimbo_release. Returns 0. */
NIMBO_API int Nimbo_stop(void);
/* After a successful initNimboSDK: ends and deletes the current session, started or
 * only prepared, waiting for its threads (so never from inside a callback), and lets
 * the remote cursor's window go. Without a successful initNimboSDK since the last
 * release it does nothing. Call it before unloading the library: an unload while a
 * session plays (or while its sound device is still closing) leaves the library
 * loaded, session and all, until a Nimbo_stop or Nimbo_release through a handle
 * opened again. Returns 0. */
NIMBO_API int Nimbo_release(void);
/* Pauses the stream of a session that is playing, and resumes a paused one; other
 * states are left alone. Both return 0. */
NIMBO_API int Nimbo_pause(void);
NIMBO_API int Nimbo_resume(void);
/* The session ends with error "0x00703022" when, once data has flowed, none comes for
 * this many seconds; 0 (the default) and values above 65,536 switch it off. Set it
 * after Nimbo_prepare. Returns 0. */
NIMBO_API int Nimbo_setDisnetTimeout(unsigned seconds);
/* Plays a saved transport-stream file into renderWnd, without the cloud: videoType
 * 1 MPEG-2, 2 H.264, 3 H.265; audioType 1 MPEG audio, 2 MP3, 3 AAC; each with its
 * PID. Restarts the log at level trace, ends any current session and makes a new one
 * that plays the file; that session ends at the next Nimbo_prepare or Nimbo_playfile,
 * or at Nimbo_release after initNimboSDK (Nimbo_stop ends it only after a
 * Nimbo_start). Returns 0, also when the file cannot be opened (the log says so). */
NIMBO_API int Nimbo_playfile(const char* path, NimboWindow renderWnd, int videoType, uint16_t videoPid, int audioType,
                             uint16_t audioPid);

/* Callbacks and session queries. Every one returns 0. The setters store the callbacks
 * in the current session (a null pointer removes one); userValue is kept and passed
 * to no callback. The queue callback alone is process-wide and outlives sessions. */
NIMBO_API int Nimbo_setMessageCallback(int userValue, NimboMessageCallback onError, NimboMessageCallback onInfo,
                                       NimboFirstPictureCallback onFirstPicture);
NIMBO_API int Nimbo_setPlayStatusSyncInterface(NimboPlayStatusCallback callback);
NIMBO_API int Nimbo_setVirtualActionCallBack(NimboVirtualActionCallback callback);
NIMBO_API int Nimbo_setQueueCallBack(NimboQueueCallback callback);
/* out: NIMBO_DESK_IP_SIZE bytes. The desktop text the cloud sent with the session's
 * edge number ("<edge>-<desktop>"); empty until then; out is left as it is without
 * a session. */
NIMBO_API int Nimbo_getDeskIP(char* out);
/* *out: the session's edge number (from the start parameters or the chosen edge, then
 * as the cloud reports it); -1 while unknown; left as it is without a session. */
NIMBO_API int Nimbo_getZoneCode(int* out);
/* Every buffer: NIMBO_STREAM_INFO_TEXT_SIZE bytes, each given a decimal text unless
 * said otherwise. The figures count from the previous query of either function,
 * which starts them over: rates are per second over that time, averages (ms) over the
 * frames in it, "0" when there were none. codec: codec and transport ("H264 / TCP",
 * "H265 / UDP": UDP for an SRT stream, TCP otherwise); fps: frames received per
 * second; band, encodeMs, netMs, sendMs: the cloud's last figures; width, height: the
 * picture's size; assembleMs, decodeMs: the average time from a frame's first packet
 * to its queueing, and to decode it; delayMs: the cloud's encode, send and network
 * times added up since the last query; extension: the cloud's own text. Left as they
 * are without a session. */
NIMBO_API int Nimbo_getStreamInfo(char* codec, char* fps, char* band, char* width, char* height, char* encodeMs,
                                  char* netMs, char* assembleMs, char* sendMs, char* delayMs, char* decodeMs,
                                  char* extension);
/* As Nimbo_getStreamInfo, with more: receivedFps and decodedFps per second; frames:
 * the cloud's frame figure; delayMs with the player's own average assembly, decode,
 * queue-wait and render times added; queueWaitMs, decodeIntervalMs, renderMs:
 * averages; intervalDeviation: "%.03f/%d" of the average and the largest deviation
 * of the decode interval; lossPercent: "%.2f" of the stream's receive loss (an SRT
 * stream only, else "0.00"). */
NIMBO_API int Nimbo_getStreamPrivateInfo(char* codec, char* receivedFps, char* decodedFps, char* frames, char* band,
                                         char* width, char* height, char* encodeMs, char* netMs, char* assembleMs,
                                         char* sendMs, char* delayMs, char* decodeMs, char* queueWaitMs,
                                         char* decodeIntervalMs, char* intervalDeviation, char* renderMs,
                                         char* lossPercent, char* extension);
/* Asks the encoder for the bit rate of quality level 0 to 3 at the picture's size
 * (1280x720: 3000, 4000, 6000, 9000; 1920x1080: 5000, 7000, 10000, 15000;
 * 3840x2160: 15000, 20000, 30000, 45000; 0 for any other size or level),
 * with the frame rate last given to Nimbo_changeFrame; nothing is asked while both
 * are 0. Returns 0. */
NIMBO_API int Nimbo_change_Screen_Clearity(int level);
/* Asks the encoder for this frame rate, with the bit rate of the last quality level;
 * nothing is asked while both are 0. Returns 0. */
NIMBO_API int Nimbo_changeFrame(unsigned fps);
/* Asks the cloud to push the game live to pushUrl, once the session's devices are
 * plugged (when the stream's picture size is known); the result comes through
 * callback (see NimboLiveResultCallback; callback may be null). Returns 0. */
NIMBO_API int Nimbo_startStreamLive(const char* pushUrl, NimboLiveResultCallback callback);
/* Asks the cloud to stop the live push, while the devices are plugged. Returns 0. */
NIMBO_API int Nimbo_stopStreamLive(void);
/* With a session: saveTs != 0 saves the received transport stream
 * ("all_record.ts" and "0_record.ts"), saveEs != 0 the video elementary stream of the
 * hardware road ("all_record.es"), both in the process's current folder, begun anew
 * at each call; forceSoftware == 1 makes the next Nimbo_start decode in software.
 * Returns 0. */
NIMBO_API int Nimbo_StreamSaveInit(int saveTs, int saveEs, int forceSoftware);

/* Window and cursor. These work on the window thread and wait for it. */
/* Locks the cursor into the render window and takes its input: from now on, while the
 * render window has the keyboard focus, keys, mouse, typed text and the gamepads go
 * to the game. A second lock does nothing. Unlock gives the cursor and the input back
 * to the host; Nimbo_stop unlocks as well. */
NIMBO_API void Nimbo_lockCursor(void);
NIMBO_API void Nimbo_unlockCursor(void);
/* Lays the render window over the whole screen, and puts it back where it was. A Qt
 * host's render window (see Nimbo_prepare) is taken out of its parent and laid over
 * the screen without a frame; any other host's top window loses its caption and is
 * stretched with the render window over the screen. A locked cursor stays locked.
 * Nothing happens before a window is bound. The result carries no information.
 * The picture is always stretched to fill the render window, whatever its shape: a
 * host that wants the stream's shape keeps its render window at the stream's aspect
 * (Nimbo_getStreamInfo gives the picture's size), and in full screen the picture
 * fills the whole screen, in the screen's shape. */
NIMBO_API int Nimbo_fullScreen(void);
NIMBO_API int Nimbo_resumeScreen(void);
/* Follows a second host window: while the remote cursor lies inside it, the locked
 * pointer is let go to it. Returns 1 when home is followed from now on; 0 when it is
 * 0, no window, or already followed. */
NIMBO_API int Nimbo_setVirtualHome(NimboWindow home);

/* Queue and edges. Every one returns 0; results come through the queue callback. */
/* The edge list, sorted by ping time: *list is allocated with malloc and left to the
 * host, which frees it with free(); null and *count 0 while the list is empty (before
 * initNimboSDK has fetched it). */
NIMBO_API int getEdgeList(EdgeInfoInterface** list, int* count);
/* Applies for a place in the operator's queue for appId as userCode at userLevel;
 * extInfo: count extension values sent with it (under software decoding the library
 * first sets every "Resolution" value in the host's array to "1280x720"). Blocks for
 * the request; the queue callback gets code 1 or 2 before it returns. */
NIMBO_API int Nimbo_applyQueue(const char* appId, const char* userCode, int userLevel, PlayURLParam* extInfo,
                               int count);
/* Asks for, and gives up, the place the queue code names (with the user code of the
 * last apply); the queue callback gets code 3 or 4 (query), 5 or 6 (cancel), or 1 as
 * above, before they return. */
NIMBO_API int Nimbo_queryQueue(const char* queueCode);
NIMBO_API int Nimbo_cancelQueue(const char* queueCode);

#ifdef __cplusplus
}
#endif

#endif
