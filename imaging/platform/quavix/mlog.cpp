// Log files of the imaging platform base. Messages and raw dumps collect in the log's buffer;
// the one flush step writes the buffer to the file and empties it, and after a short write the
// log stays silent for good, dropping whatever it is handed.
#include "mlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mmem.h"
#include "mplat.h"

namespace {

// The log a handle names: itself, or the context's default log for 0. The default log is
// used under the context's lock when one is set (the lock functions are stubs today).
class LogAccess {
public:
    explicit LogAccess(MHandle hLog)
    {
        if (hLog != nullptr) {
            log_ = static_cast<MSTREAMLOG*>(hLog);
            return;
        }
        MCONTEXT* context = MSTATIC_MGetContext();
        if (context == nullptr)
            return;
        log_ = context->pStream;
        if (log_ != nullptr && context->hMutex != nullptr) {
            mutex_ = context->hMutex;
            (void)MMutexLock(mutex_); // fails only for a null handle, excluded above
        }
    }
    ~LogAccess()
    {
        if (mutex_ != nullptr)
            (void)MMutexUnlock(mutex_);
    }
    LogAccess(const LogAccess&) = delete;
    LogAccess& operator=(const LogAccess&) = delete;

    MSTREAMLOG* log() const { return log_; }

private:
    MSTREAMLOG* log_ = nullptr;
    MHandle mutex_ = nullptr;
};

bool Enabled(const MSTREAMLOG* log, MDWord dwMask)
{
    return log->bLogEnable == MTrue && (dwMask & log->dwMask) != 0;
}

// Writes bytes through to the file; the stdio buffer is flushed too, so that what the log
// writes is in the file and a failing disk shows as an error here.
void WriteThrough(MSTREAMLOG* log, const void* data, MLong size)
{
    MLong written = MStreamWrite(log->hLog, const_cast<void*>(data), size);
    if (written != size || !MStreamFlush(log->hLog))
        log->bError = MTrue;
}

void Flush(MSTREAMLOG* log)
{
    if (log->lOffset > 0 && !log->bError)
        WriteThrough(log, log->pBuf, log->lOffset);
    log->lOffset = 0;
}

} // namespace

void MLogOpenWithModeS(const MChar* szLogFile, MHandle* phLog, MWord wMode)
{
    if (phLog == nullptr)
        return;
    *phLog = nullptr;
    if (szLogFile == nullptr)
        return;
    auto log = static_cast<MSTREAMLOG*>(MMemAlloc(nullptr, sizeof(MSTREAMLOG) + MLOG_BUFFER_SIZE));
    if (log == nullptr)
        return;
    memset(log, 0, sizeof(MSTREAMLOG) + MLOG_BUFFER_SIZE);
    log->pBuf = reinterpret_cast<MByte*>(log + 1);
    log->hLog = MStreamOpenFromFileS(szLogFile, wMode);
    if (log->hLog == nullptr) {
        MMemFree(nullptr, log);
        return;
    }
    log->bBufferable = MTrue;
    log->bLogEnable = MTrue;
    log->dwMask = 0xFFFFFFFFu;
    *phLog = log;
}

void MLogOpenS(const MChar* szLogFile, MHandle* phLog)
{
    MLogOpenWithModeS(szLogFile, phLog, MSTREAM_MODE_APPEND);
}

void MLogS(MHandle hLog, MDWord dwMask, const MChar* szFormat, ...)
{
    LogAccess access(hLog);
    MSTREAMLOG* log = access.log();
    if (log == nullptr || szFormat == nullptr || !Enabled(log, dwMask))
        return;
    if (log->lOffset > MLOG_BUFFER_SIZE - MLOG_MESSAGE_ROOM)
        Flush(log);
    MLong room = MLOG_BUFFER_SIZE - log->lOffset;
    va_list args;
    va_start(args, szFormat);
    int length = vsnprintf(reinterpret_cast<char*>(log->pBuf + log->lOffset),
        static_cast<size_t>(room), szFormat, args);
    va_end(args);
    // vsnprintf reports the length the whole message would have had; the buffer holds the cut.
    if (length > 0)
        log->lOffset += length < room ? length : room - 1;
    if (!log->bBufferable)
        Flush(log);
}

void MLogDump(MHandle hLog, MDWord dwMask, const void* pData, MLong lBufLen)
{
    LogAccess access(hLog);
    MSTREAMLOG* log = access.log();
    if (log == nullptr || pData == nullptr || lBufLen <= 0 || !Enabled(log, dwMask))
        return;
    if (lBufLen < MLOG_BUFFER_SIZE) {
        if (log->lOffset + lBufLen > MLOG_BUFFER_SIZE)
            Flush(log);
        memcpy(log->pBuf + log->lOffset, pData, static_cast<size_t>(lBufLen));
        log->lOffset += lBufLen;
    } else {
        Flush(log);
        if (!log->bError)
            WriteThrough(log, pData, lBufLen);
    }
    if (!log->bBufferable)
        Flush(log);
}

void MLogFlush(MHandle hLog)
{
    LogAccess access(hLog);
    if (access.log() != nullptr)
        Flush(access.log());
}

void MLogGetConfig(MHandle hLog, MLOGCONFIG* pConfig)
{
    LogAccess access(hLog);
    MSTREAMLOG* log = access.log();
    if (log == nullptr || pConfig == nullptr)
        return;
    pConfig->dwConfigSize = sizeof(MLOGCONFIG);
    pConfig->bLogEnable = log->bLogEnable;
    pConfig->bBufferable = log->bBufferable;
    pConfig->dwMask = log->dwMask;
}

void MLogSetConfig(MHandle hLog, const MLOGCONFIG* pConfig)
{
    LogAccess access(hLog);
    MSTREAMLOG* log = access.log();
    if (log == nullptr || pConfig == nullptr)
        return;
    Flush(log);
    log->bBufferable = pConfig->bBufferable;
    log->bLogEnable = pConfig->bLogEnable;
    log->dwMask = pConfig->dwMask;
}

void MLogClose(MHandle hLog)
{
    MSTREAMLOG* log;
    {
        LogAccess access(hLog);
        log = access.log();
        if (log == nullptr)
            return;
        Flush(log);
        (void)MStreamClose(log->hLog); // flushed above; nothing left to report
        if (hLog == nullptr)
            MSTATIC_MGetContext()->pStream = nullptr;
    }
    MMemFree(nullptr, log);
}
