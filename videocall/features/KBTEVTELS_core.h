// The feature engine core's context, shared by the requests and the run loop.
#ifndef KBTEVTELS_CORE_H
#define KBTEVTELS_CORE_H

#include "KBTEVTELS_api.h"
#include "KBTEVTELS_managers.h"

// The trace module drops a line whose level is above the one set for its module. That level is 0
// after KBTEVTELS_dbg_init, so a level 1 line appears only once KBTEVTELS_dbg_setTraceLevel has
// raised it. The arguments are evaluated even for a dropped line, so they must have no side
// effects.
#define EVT_TRACE(level, ...)                                                                      \
    KBTEVTELS_dbg_traceFunction(__LINE__, __FILE__, KBTEVTELS_CORE_ID, level, __VA_ARGS__)

// Commands of the external and internal FIFOs.
enum : M4OSA_UInt32 {
    // The values run on from 1, so a command inserted in the middle renumbers those after it.
    kOpenCamera = 1,
    kStartCamera,
    kStopCamera,
    kCloseCamera,
    kOpenAvatar,
    kStartAvatar,
    kStopAvatar,
    kCloseAvatar,
    kOpenAVFile,
    kStartAVFile,
    kStopAVFile,
    kCloseAVFile,
    kStopRecord,
    kFullReset,
    kAvatarTick,
    kClipTick,
};
// Commands of the callback FIFO.
enum : M4OSA_UInt32 {
    // The numbering starts again at 1, so a value has a meaning only together with its FIFO: 5 is
    // kVpsOpened here but kOpenAvatar in the external and internal ones.
    kVgOpened = 1,
    kVgPowerOn,
    kVgPowerOff,
    kVgClosed,
    kVpsOpened,
    kVpsStart,
    kVpsStop,
    kVpsClose,
};

struct KBTEVTELS_Context {
    M4OSA_Int32 state, previousState;
    M4OSA_Int32 cameraState, avatarState, avFileState, recordState;
    M4OSA_Context cameraGrabber, microphoneGrabber;
    KBTEVTELS_vbridge_Context* vbridge;
    KBTEVTELS_abridge_Context* abridge;
    KBTEVTELS_splmgr_Context* splmgr;
    KBTEVTELS_vpsmgr_Context* vpsmgr;
    // After a stop that returns KBTEVTELS_IO_PENDING, the recorder needs further process passes to
    // write the queued frames and the late audio; closing before that loses them.
    KBTEVTELS_filerecordmgr_Context* recorder;
    KBTEVTELS_ClockFct systemClock;
    KBTEVTELS_SleepFct sleep;
    KBTEVTELS_ClockFct audioClock;
    KBTEVTELS_CommandFifo callbackFifo, dataFifo, externalFifo, internalFifo;
    M4OSA_Bool cameraGrabberSet, microphoneGrabberSet;
    const M4OSA_Char* avatarPath;
    M4OSA_UInt32 avatarType;
    M4OSA_UInt32 avFileType;
    const M4OSA_Char* avFilePath;
    KBTEVTELS_CallBackContext *cameraPending, *avatarPending, *avFilePending, *recordPending;
    M4OSA_UInt32 cameraProgress;
    KBTEVTELS_CallBackContext* cameraFrameRecord;
    M4VIFI_ImagePlane avatarPlanes[3];
    M4OSA_UInt32 clipProgress;
    M4OSA_UInt32 clipAudioMode;
    M4OSA_Bool resetDone[4]; // camera, still image, video file, recording
    M4OSA_ERR lastError;
    M4OSA_Bool stopAllPending, closeAllPending, fullReset;
    KBTEVTELS_CallBackContext *stopAllRecord, *closeAllRecord;
    KBTEVTELS_CallBackContext *avFileResetRecord, *avatarResetRecord, *recordResetRecord;
    // The recorder's process returns KBTEVTELS_WAR_MAX_FILE_SIZE only from the pass that meets the
    // limit; later passes write nothing and return no error.
    KBTEVTELS_CallBackContext *maxSizeRecord, *cameraErrorRecord, *avatarErrorRecord,
        *avFileErrorRecord, *recordErrorRecord;
};

// Indexes into resetDone, not the component numbers of KBTEVTELS_internalReset: the last two are
// swapped, as the video file is component 3 but index 2, and the recording component 2 but index
// 3.
enum { kResetCamera = 0, kResetAvatar = 1, kResetAVFile = 2, kResetRecord = 3 };

void KBTEVTELS_setEngineState(KBTEVTELS_Context* c, M4OSA_Int32 state);
M4OSA_ERR KBTEVTELS_internalStopAll(KBTEVTELS_Context* c, KBTEVTELS_CallBackContext* completion);
M4OSA_ERR KBTEVTELS_internalCloseAll(KBTEVTELS_Context* c, KBTEVTELS_CallBackContext* completion);
// Component 0 camera, 1 still image, 2 recording, 3 video file, 5 all.
M4OSA_ERR KBTEVTELS_internalReset(
    KBTEVTELS_Context* c, M4OSA_Int32 component, KBTEVTELS_CallBackContext* completion);
M4OSA_ERR KBTEVTELS_internalResetComponents(KBTEVTELS_Context* c);
M4OSA_ERR KBTEVTELS_internalOpenVG(KBTEVTELS_Context* c);
M4OSA_ERR KBTEVTELS_internalCloseVG(KBTEVTELS_Context* c);
M4OSA_ERR KBTEVTELS_internalStartVG(KBTEVTELS_Context* c);
M4OSA_ERR KBTEVTELS_internalStopVG(KBTEVTELS_Context* c);
// The recording's synchronous close: the manager closed, the maximum-size record dropped.
M4OSA_ERR KBTEVTELS_internalCloseRecord(KBTEVTELS_Context* c);
// Frees a record and clears the pointer that held it.
void KBTEVTELS_dropRecord(KBTEVTELS_CallBackContext** record);

#endif
