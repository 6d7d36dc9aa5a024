// The record of one session. Only the parts the shared services read live here so
// far; the session modules add theirs beside them.
#pragma once

#include <cstdint>

#include "corvane/mem_pool.h"

struct VC_WorkQueue;
struct CloudInstance;

// One of the two dialogs the player front may show at a time.
struct CloudDialogSlot {
  uint32_t shown;
  uint16_t scene;
  uint32_t content;
};

// What the dialog layer and the progress notice keep in the instance.
struct CloudDialogState {
  CloudDialogSlot button;  // dialogs with one or two buttons
  CloudDialogSlot plain;   // dialogs without a button
  uint8_t buttonCount;     // of the last dialog shown
  uint32_t errorDialogGuard;
  uint32_t progressValue;
  uint32_t progressMax;
  uint32_t progressCalls;
};

struct CloudConfigInfo {
  int32_t reportLevel;            // CloudLogLevel threshold, default 2
  uint32_t terminalType;          // default 0x22010001
  uint32_t receiveTimeoutMs;      // default 10,000
  uint32_t avSocketBufferSize;    // default 0x100000
  uint32_t challengeFlag;
  uint32_t portalIdFlag;
  int32_t eCloudStatus;
  int32_t eEncoderStatus;
  VC_WorkQueue* workQueue;
  MemPool memPool;
};

struct CloudInstance {
  CloudConfigInfo stConfigInfo;
  // Response-wait sequence of the edge session; delayed work copies it when made,
  // so a stale time-out can recognise itself.
  uint32_t responseWaitSequence;
  // Prompt code of the dialog layer; scene 0x5001 notifications carry it.
  uint16_t promptCode;
  // Start URL's "PortalType=dportal".
  uint32_t portalFlag;
  CloudDialogState dialog;
  // Stops the feedback channel, the edge session, the cursor channel and the HID link
  // before a one-button dialog that ends the session; set by the instance's creation.
  void (*stopChannelsForDialog)(CloudInstance* instance);
  // Size of the video in pixels (1280 x 720 while the on-screen display is not set up).
  uint32_t videoWidth;
  uint32_t videoHeight;
};
