// The progressive-download readers: a 3GP or MP4 file played while it is still arriving over
// HTTP, through the 3GP/MP4 parser whose I/O functions wait, in 5 ms steps up to a time-out, for
// bytes that are not there yet. M4READER_3GP_EXTHTTP (media type 8) reads through a file-reading
// table whose reads answer M4WAR_NO_DATA_YET for missing data; M4READER_3GPHTTP (5) creates an
// M4HTTP download engine and reads the local file it writes; M4READER_PVHTTP (6) does the same
// over an M4PVHTTP engine, which also tells which byte ranges of the file are present.
#ifndef M4READER_HTTP_H
#define M4READER_HTTP_H

#include "M4HTTP_Engine.h"
#include "M4READER_3GP.h"
#include "M4TOOL_Tools.h"

#include <atomic>
#include <mutex>

// Options of the progressive-download readers (component 0x105).
enum : M4OSA_UInt32 {
    M4READER_HTTP_kOptionID_PlayableTime = 0x41050000,     // M4READER_HTTP_PlayableTime
    M4READER_HTTP_kOptionID_Downloaded = 0x41050001,       // byte
    M4READER_HTTP_kOptionID_H263Properties = 0x41050003,   // two bytes: profile, level
    M4READER_HTTP_kOptionID_PictureAvailable = 0x4105000C, // byte
    M4READER_HTTP_kOptionID_ClockContext = 0x81050000,
    M4READER_HTTP_kOptionID_ClockFunction = 0x81050001, // M4TOOL_TimeFct, ms
    M4READER_HTTP_kOptionID_OpenParameter = 0x81050002,
    M4READER_HTTP_kOptionID_ConnectionTimeOut = 0x81050003, // 32-bit ms
    M4READER_HTTP_kOptionID_TimeOut = 0x81050004,           // 32-bit ms
    M4READER_HTTP_kOptionID_BufferSize = 0x81050005,        // 32-bit bytes
    M4READER_HTTP_kOptionID_LateMoov = 0x81050006,          // M4READER_HTTP_LateMoov
    M4READER_HTTP_kOptionID_UserAgent = 0x81050007,
    M4READER_HTTP_kOptionID_FullSize = 0x81050008, // get: 32-bit bytes
    M4READER_HTTP_kOptionID_DeviceInfo = 0x81050009,
    // get: the current size; set (M4READER_3GP_EXTHTTP): the full file size.
    M4READER_HTTP_kOptionID_CurrentSize = 0x8105000A,
    M4READER_HTTP_kOptionID_ThreadPriority = 0x8105000B, // 32-bit, -1 = the engine's default
    M4READER_HTTP_kOptionID_UserAgentProfile = 0x8105000D,
};

// The value of the playable-time option: the stream and where its time (ms) goes.
struct M4READER_HTTP_PlayableTime {
    M4_StreamHandler* m_pHandler;
    M4OSA_UInt32* m_pTime;
};

// Called with (0, context) when the file's movie box follows its media data: nothing can be
// played before the whole file is present. A non-zero answer ends the open with it.
typedef M4OSA_ERR (*M4READER_HTTP_LateMoovFct)(M4OSA_UInt32 value, M4OSA_Context context);
struct M4READER_HTTP_LateMoov {
    M4READER_HTTP_LateMoovFct m_pFct;
    M4OSA_Context m_pContext;
};

// The answer of a table read for bytes that have not arrived yet (with a partial count).
#define M4WAR_READER_HTTP_NO_DATA_YET ((M4OSA_ERR)0x40000001)

struct M4READER_3GP_EXTHTTP_Context {
    M4READER_Com3GP_Streams m_streams;
    const M4OSA_FileReaderOps* m_pFileOps;
    M4OSA_Context m_pFile;
    M4OSA_UInt32 m_waitTimeOut;
    M4TOOL_Timer* m_pTimer;
    M4OSA_Context m_pClockContext;
    M4TOOL_TimeFct m_pClock;
    M4OSA_UInt32 m_fullSize;
    M4READER_HTTP_LateMoov m_lateMoov;
};

// The fields both engine-driven readers share, in their order; the engine's notifications write
// the error word, the flags, the playable times and (progressive engine) the file handle.
template <typename Engine> struct M4READER_HTTP_EngineContext {
    M4READER_Com3GP_Streams m_streams;
    Engine* m_pEngine;
    std::atomic<M4OSA_ERR> m_error;
    std::atomic<M4OSA_UInt8> m_opened;
    std::atomic<M4OSA_UInt8> m_downloaded;
    M4OSA_Void* m_pOpenParameter;
    M4OSA_Context m_pFile;
    M4OSA_UInt32 m_connectionTimeOut;
    M4OSA_UInt32 m_receptionTimeOut;
    M4OSA_UInt32 m_bufferSize;
    M4TOOL_Timer* m_pTimer;
    M4OSA_Context m_pClockContext;
    M4TOOL_TimeFct m_pClock;
    M4READER_HTTP_LateMoov m_lateMoov;
    std::atomic<M4OSA_UInt32> m_audioPlayableTime; // progressive engine only
    std::atomic<M4OSA_UInt32> m_videoPlayableTime;
    const M4OSA_FileReaderOps* m_pFileOps;
    const M4OSA_FileWriterOps* m_pWriterOps;
    const M4STACK_NetFunctions* m_pNet;
    const M4OSA_Char* m_pUserAgent;
    M4OSA_Int32 m_threadPriority;
    const M4OSA_Char* m_pUserAgentProfile; // simple engine
    const M4OSA_Char* m_pDeviceInfo;       // progressive engine
    // Keeps the progressive engine's data-written notification and the player's reads from
    // using the parser at once; the notification leaves its offset here when the parser is busy.
    std::recursive_mutex m_parserLock;
    std::atomic<M4OSA_UInt32> m_lastWritten;
};
typedef M4READER_HTTP_EngineContext<M4HTTP_Engine> M4READER_3GPHTTP_Context;
typedef M4READER_HTTP_EngineContext<M4PVHTTP_Engine> M4READER_PVHTTP_Context;

#define M4READER_HTTP_DECLARE(P)                                                                   \
    [[nodiscard]] M4OSA_ERR P##_create(M4OSA_Context* context);                                    \
    [[nodiscard]] M4OSA_ERR P##_destroy(M4OSA_Context context);                                    \
    [[nodiscard]] M4OSA_ERR P##_open(M4OSA_Context context, M4OSA_Void* url);                      \
    [[nodiscard]] M4OSA_ERR P##_close(M4OSA_Context context);                                      \
    [[nodiscard]] M4OSA_ERR P##_getOption(                                                         \
        M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);                     \
    [[nodiscard]] M4OSA_ERR P##_setOption(                                                         \
        M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);                     \
    [[nodiscard]] M4OSA_ERR P##_getNextStreamHandler(                                              \
        M4OSA_Context context, M4OSA_UInt32* mediaFamily, M4_StreamHandler** handler);             \
    [[nodiscard]] M4OSA_ERR P##_fillAuStruct(                                                      \
        M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit);                    \
    [[nodiscard]] M4OSA_ERR P##_getNextAu(                                                         \
        M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit);                    \
    [[nodiscard]] M4OSA_ERR P##_jump(                                                              \
        M4OSA_Context context, M4_StreamHandler* handler, M4OSA_Int32* time);                      \
    [[nodiscard]] M4OSA_ERR P##_reset(M4OSA_Context context, M4_StreamHandler* handler);           \
    [[nodiscard]] M4OSA_ERR P##_getPrevRapTime(                                                    \
        M4OSA_Context context, M4_StreamHandler* handler, M4OSA_Int32* time);                      \
    [[nodiscard]] M4OSA_ERR P##_getInterfaces(M4READER_MediaType* mediaType,                       \
        M4READER_GlobalInterface** global, M4READER_DataInterface** data);

// The URL of M4READER_3GP_EXTHTTP_open goes to the table's open; that of M4READER_3GPHTTP_open
// to the engine's open, with the open parameter as the local file name; for M4READER_PVHTTP_open
// it is the engine's request record (M4PVHTTP_RequestInformation), handed over unchanged.
M4READER_HTTP_DECLARE(M4READER_3GP_EXTHTTP)
M4READER_HTTP_DECLARE(M4READER_3GPHTTP)
M4READER_HTTP_DECLARE(M4READER_PVHTTP)

// The engines' notifications.
void M4READER_HttpEngineOpenedCallBack(M4OSA_ERR result, M4OSA_Context context);
void M4READER_HttpEngineFileDownloadedCallBack(M4OSA_ERR result, M4OSA_Context context);
void M4READER_PvHttpEngineOpenedCallBack(M4OSA_ERR result, M4OSA_Context context);
void M4READER_PvHttpEngineFileDownloadedCallBack(M4OSA_ERR result, M4OSA_Context context);
void M4READER_PvHttpEngineDataWrittenCallback(M4OSA_Context context, M4OSA_UInt32 offset);

#endif
