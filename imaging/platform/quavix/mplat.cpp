// Platform context of the imaging platform base and the services this build leaves empty.
// Nothing in the library sets the context up, so in practice there is none: the default log
// and the trace printer stay silent and callers get the stub answers.
#include "mplat.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "mmem.h"

MCONTEXT* g_pContext = nullptr;

namespace {

constexpr MDWord kDebugTableType = 1;
constexpr MDWord kTraceBufferSize = 256;

} // namespace

MRESULT MPlatInitialize(LPMPLATCONFIG pPlatConfig)
{
    if (pPlatConfig == nullptr)
        return MERR_INVALID_PARAM;
    // A second initialisation replaces the context; the old one is closed first so that its
    // log's buffered messages reach the file.
    if (g_pContext != nullptr)
        (void)MPlatUninitialize(); // reports only whether a context existed
    auto context = static_cast<MCONTEXT*>(MMemAlloc(nullptr, sizeof(MCONTEXT)));
    if (context == nullptr) {
        (void)MPlatUninitialize(); // reports only whether a context existed
        return MERR_NO_MEMORY;
    }
    memset(context, 0, sizeof(MCONTEXT));
    (void)MSTATIC_MSetContext(context);
    context->dwTraceMask = pPlatConfig->dwTraceMask;
    context->hMutex = MMutexCreate();
    context->hDebugMutex = MMutexCreate();

    if (pPlatConfig->pDebugFile != nullptr) {
        MHandle debug = nullptr;
        MSTATIC_MDebugStreamOpenS(pPlatConfig->pDebugFile, &debug);
        context->pStreamDebug = static_cast<MSTREAMLOG*>(debug);
        if (context->pStreamDebug == nullptr) {
            (void)MPlatUninitialize(); // reports only whether a context existed
            return MERR_UNKNOWN;
        }
        context->pStreamDebug->dwMask = pPlatConfig->dwDebugMask;
        context->pFunList = MSTATIC_MTableNewOneNode(kDebugTableType, 0);
        context->pFileList = MSTATIC_MTableNewOneNode(kDebugTableType, 0);
        context->pStringList = MSTATIC_MTableNewOneNode(kDebugTableType, 8192);
        if (context->pFunList == nullptr || context->pFileList == nullptr
            || context->pStringList == nullptr) {
            (void)MPlatUninitialize(); // reports only whether a context existed
            return MERR_UNKNOWN;
        }
    }

    if (pPlatConfig->pLogFile != nullptr) {
        MHandle log = nullptr;
        MLogOpenS(pPlatConfig->pLogFile, &log);
        context->pStream = static_cast<MSTREAMLOG*>(log);
        if (context->pStream == nullptr) {
            (void)MPlatUninitialize(); // reports only whether a context existed
            return MERR_UNKNOWN;
        }
        context->pStream->dwMask = pPlatConfig->dwLogMask;
    }
    return MOK;
}

MRESULT MPlatUninitialize(void)
{
    MCONTEXT* context = g_pContext;
    if (context == nullptr)
        return MERR_UNKNOWN;
    MLogClose(nullptr);
    context->pStream = nullptr;
    if (context->pStreamDebug != nullptr) {
        MSTATIC_MDebugStreamClose(context->pStreamDebug);
        // The debug close is a stub; the stream is a log underneath and is closed here so that
        // neither its file nor its memory outlives the context.
        MLogClose(context->pStreamDebug);
        MSTATIC_MTableReMoveAll(kDebugTableType, context->pFunList);
        MSTATIC_MTableReMoveAll(kDebugTableType, context->pFileList);
        MSTATIC_MTableReMoveAll(kDebugTableType, context->pStringList);
        context->pStreamDebug = nullptr;
        context->pFunList = nullptr;
        context->pFileList = nullptr;
        context->pStringList = nullptr;
    }
    if (context->hMutex != nullptr)
        (void)MMutexDestroy(context->hMutex);
    if (context->hDebugMutex != nullptr)
        (void)MMutexDestroy(context->hDebugMutex);
    MMemFree(nullptr, context);
    (void)MSTATIC_MSetContext(nullptr);
    (void)MSTATIC_MContextDestroy();
    return MOK;
}

MCONTEXT* MSTATIC_MGetContext(void) { return g_pContext; }

MRESULT MSTATIC_MSetContext(MCONTEXT* pContext)
{
    g_pContext = pContext;
    return MOK;
}

MRESULT MSTATIC_MContextDestroy(void) { return MOK; }

MRESULT MGetAppMemInfo(MAPPMEMINFO*) { return MERR_UNSUPPORTED; }

void MTraceS(MDWord dwMask, const MChar* szFormat, ...)
{
    MCONTEXT* context = g_pContext;
    if (context == nullptr || szFormat == nullptr || (dwMask & context->dwTraceMask) == 0)
        return;
    char text[kTraceBufferSize];
    va_list args;
    va_start(args, szFormat);
    int length = vsnprintf(text, sizeof text, szFormat, args);
    va_end(args);
    if (length < 0)
        return;
    // The formatted text is printed as it stands; a '%' in it is not read as a format again.
    fputs(text, stdout);
}

void MSTATIC_MDebugStreamOpenS(const MChar* szLogFile, MHandle* phLog)
{
    MLogOpenWithModeS(szLogFile, phLog, MSTREAM_MODE_WRITE);
}

void MSTATIC_MDebugStreamClose(MSTREAMLOG*) { }

MTABLELIST* MSTATIC_MTableNewOneNode(MDWord, MDWord) { return nullptr; }

void MSTATIC_MTableReMoveAll(MDWord, MTABLELIST*) { }

MLong MGetRandomNumber(void)
{
    srand48(static_cast<long>(time(nullptr)));
    return static_cast<MLong>(lrand48());
}

MHandle MMutexCreate(void) { return nullptr; }
MRESULT MMutexDestroy(MHandle) { return MOK; }
MRESULT MMutexLock(MHandle) { return MOK; }
MRESULT MMutexUnlock(MHandle) { return MOK; }
MHandle MEventCreate(MBool) { return nullptr; }
MRESULT MEventDestroy(MHandle) { return MOK; }
MRESULT MEventSignal(MHandle) { return MOK; }
MRESULT MEventReset(MHandle) { return MOK; }
MRESULT MEventWait(MHandle, MDWord) { return MOK; }
MDWord MGetCurTimeStamp(void) { return 0; }
