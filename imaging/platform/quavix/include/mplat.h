// Platform context of the imaging platform base: an optional process-wide record with a
// default log and a trace mask, the trace printer, pseudo-random numbers, and the operating-
// system services this build leaves empty (locks, events, time stamp, memory statistics).
#pragma once

#include "mlog.h"
#include "quavix_types.h"

// What a caller asks of the platform context; dwConfigSize and dwFlag are not read.
typedef struct __tag_plat_config {
    MDWord dwConfigSize;
    MDWord dwFlag;
    MDWord dwDebugMask;
    const MChar* pDebugFile; // debug file path, or 0
    MDWord dwLogMask;
    const MChar* pLogFile; // default log path, or 0
    MDWord dwTraceMask;
} MPLATCONFIG, *LPMPLATCONFIG;

// Debug table node; declared for the interface, never created in this library.
typedef struct __tag_table_list {
    MDWord dwNodeSize;
    MDWord dwCount;
    MChar* pName[256];
    MDWord dwOffset;
    struct __tag_table_list* pNext;
} MTABLELIST;

typedef struct __tag__appmeminfo {
    MDWord dwMemUsed;
    MDWord dwPeakMemSize;
} MAPPMEMINFO;

typedef struct __tag_context {
    MHandle hMutex; // lock handles; the locks are stubs, so both stay 0
    MHandle hDebugMutex;
    MDWord dwTraceMask;
    MSTREAMLOG* pStream;      // default log, or 0
    MSTREAMLOG* pStreamDebug; // debug stream, or 0
    MTABLELIST* pFunList;     // debug tables: always 0 here
    MTABLELIST* pFileList;
    MTABLELIST* pStringList;
    MDWord dwTotalMemSize; // never updated
    MDWord dwPeakMemSize;
} MCONTEXT;

// The current context, 0 when there is none.
extern "C" MCONTEXT* g_pContext;

// 0 on success, 1 when a log or the debug facility cannot be set up (a debug file always
// fails, since no debug table can be made), 4 without memory, 2 without a configuration.
QUAVIX_STATUS_API MRESULT MPlatInitialize(LPMPLATCONFIG pPlatConfig);
QUAVIX_STATUS_API MRESULT MPlatUninitialize(void); // 1 when there is no context
QUAVIX_API MCONTEXT* MSTATIC_MGetContext(void);
QUAVIX_STATUS_API MRESULT MSTATIC_MSetContext(MCONTEXT* pContext);
QUAVIX_STATUS_API MRESULT MSTATIC_MContextDestroy(void);
QUAVIX_STATUS_API MRESULT MGetAppMemInfo(MAPPMEMINFO* pMemInfo); // MERR_UNSUPPORTED

// Prints a message of at most 255 characters to standard output when a context exists and
// dwMask shares a bit with its trace mask.
QUAVIX_API void MTraceS(MDWord dwMask, const MChar* szFormat, ...)
    __attribute__((format(printf, 2, 3)));

// Debug stream and tables: the stream opens like a log but truncating; the rest are stubs.
QUAVIX_API void MSTATIC_MDebugStreamOpenS(const MChar* szLogFile, MHandle* phLog);
QUAVIX_API void MSTATIC_MDebugStreamClose(MSTREAMLOG* pStream);
QUAVIX_API MTABLELIST* MSTATIC_MTableNewOneNode(MDWord dwTableType, MDWord dwNameBufSize);
QUAVIX_API void MSTATIC_MTableReMoveAll(MDWord dwTableType, MTABLELIST* pHeader);

// Reseeded from the current second on every call: calls within one second return the same
// non-negative 31-bit number.
QUAVIX_API MLong MGetRandomNumber(void);

// Operating-system services left empty in this build: every one returns 0.
QUAVIX_API MHandle MMutexCreate(void);
QUAVIX_STATUS_API MRESULT MMutexDestroy(MHandle hMutex);
QUAVIX_STATUS_API MRESULT MMutexLock(MHandle hMutex);
QUAVIX_STATUS_API MRESULT MMutexUnlock(MHandle hMutex);
QUAVIX_API MHandle MEventCreate(MBool bManualReset);
QUAVIX_STATUS_API MRESULT MEventDestroy(MHandle hEvent);
QUAVIX_STATUS_API MRESULT MEventSignal(MHandle hEvent);
QUAVIX_STATUS_API MRESULT MEventReset(MHandle hEvent);
QUAVIX_STATUS_API MRESULT MEventWait(MHandle hEvent, MDWord dwTimeOut);
QUAVIX_API MDWord MGetCurTimeStamp(void);
