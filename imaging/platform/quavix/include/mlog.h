// Log files of the imaging platform base: a file stream behind a 16384-byte buffer, written
// out when the buffer fills, on flush, on a change of configuration and on close. Only what a
// caller hands over is written; the library's own engines never log.
#pragma once

#include "mstream.h"
#include "quavix_types.h"

#define MLOG_BUFFER_SIZE 16384
// A message is formatted only with at least this much room; a fuller buffer is flushed first.
#define MLOG_MESSAGE_ROOM 1025

// A log: one heap allocation of this record followed by its buffer.
typedef struct __tag_log_stream {
    MDWord dwMask; // message classes that are written
    MBool bLogEnable;
    MBool bBufferable; // 0: every call writes through
    HMSTREAM hLog;     // the file
    MByte* pBuf;       // MLOG_BUFFER_SIZE bytes right after the record
    MLong lOffset;     // bytes in the buffer
    MBool bError;      // a write came short; buffered data is dropped from then on
} MSTREAMLOG;

typedef struct __tag_log_config {
    MDWord dwConfigSize; // 16 when filled by MLogGetConfig; not checked by MLogSetConfig
    MBool bLogEnable;
    MBool bBufferable;
    MDWord dwMask;
} MLOGCONFIG;
static_assert(sizeof(MLOGCONFIG) == 16, "log configuration is four 32-bit words");

// Every call taking hLog uses the platform context's default log when hLog is 0, and does
// nothing when there is none.
QUAVIX_API void MLogOpenS(const MChar* szLogFile, MHandle* phLog); // appends
QUAVIX_API void MLogOpenWithModeS(const MChar* szLogFile, MHandle* phLog, MWord wMode);
QUAVIX_API void MLogS(MHandle hLog, MDWord dwMask, const MChar* szFormat, ...)
    __attribute__((format(printf, 3, 4)));
QUAVIX_API void MLogDump(MHandle hLog, MDWord dwMask, const void* pData, MLong lBufLen);
QUAVIX_API void MLogFlush(MHandle hLog);
QUAVIX_API void MLogGetConfig(MHandle hLog, MLOGCONFIG* pConfig);
QUAVIX_API void MLogSetConfig(MHandle hLog, const MLOGCONFIG* pConfig);
QUAVIX_API void MLogClose(MHandle hLog);
