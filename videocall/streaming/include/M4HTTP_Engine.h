// The HTTP download engines of the streaming client (component 0x147): one downloads a whole
// file with one GET into a local file that grows while the player reads it; the progressive one
// asks a progressive-download server for the presentation's description and then takes the file
// as multipart byte ranges, written at their own offsets, with a map of the ranges present.
// Both work on a thread of their own and report to their owner through two callbacks.
#ifndef M4HTTP_ENGINE_H
#define M4HTTP_ENGINE_H

#include "M4OSA_FileCommon.h"
#include "M4OSA_Types.h"
#include "M4STACK_Net.h"

#define M4HTTP_kComponent 0x147

#define M4ERR_HTTP_BAD_ANSWER ((M4OSA_ERR)0x81470001)
#define M4ERR_HTTP_BAD_URL ((M4OSA_ERR)0x81470002)
// The thread's step answers this once it is done, which ends the thread object's loop.
#define M4WAR_HTTP_THREAD_DONE ((M4OSA_ERR)0x81470003)
// A multipart header is not complete yet: wait for more data.
#define M4WAR_HTTP_PART_INCOMPLETE ((M4OSA_ERR)0x81470004)
// The URL was replaced by a redirection: connect again.
#define M4WAR_HTTP_REDIRECTED ((M4OSA_ERR)0x41470001)

// The owner hands the engines the file tables they write and read the local file through
// (M4OSA_FileWriterOps, M4OSA_FileReaderOps): the writer's open mode 11 creates the file for
// writing and reading, its option 0x40620003 gives the reader context of the same file, and of
// the reader's operations only close is called.

// Owner callbacks: callback(result, context).
typedef void (*M4HTTP_Callback)(M4OSA_ERR result, M4OSA_Context context);
// Progress of the progressive engine: callback(openedContext, offset of the last byte written).
typedef void (*M4PVHTTP_ProgressCallback)(M4OSA_Context context, M4OSA_UInt32 lastByteOffset);

struct M4HTTP_Engine;

[[nodiscard]] M4OSA_ERR M4HTTP_httpEngineCreate(M4HTTP_Engine** engine,
    const M4OSA_FileReaderOps* reader, const M4OSA_FileWriterOps* writer,
    const M4STACK_NetFunctions* net);
[[nodiscard]] M4OSA_ERR M4HTTP_httpEngineDestroy(M4HTTP_Engine* engine);
// Starts the download thread and returns at once.
[[nodiscard]] M4OSA_ERR M4HTTP_httpEngineOpen(M4HTTP_Engine* engine, const M4OSA_Char* url,
    const M4OSA_Char* localFileName, M4HTTP_Callback opened, M4OSA_Context openedContext,
    M4HTTP_Callback downloaded, M4OSA_Context downloadedContext);
[[nodiscard]] M4OSA_ERR M4HTTP_httpEngineClose(M4HTTP_Engine* engine);
[[nodiscard]] M4OSA_ERR M4HTTP_httpEngineGetHttpFile(M4HTTP_Engine* engine, M4OSA_Context* file);
[[nodiscard]] M4OSA_ERR M4HTTP_httpEngineGetHttpFileSize(M4HTTP_Engine* engine, M4OSA_UInt32* size);
[[nodiscard]] M4OSA_ERR M4HTTP_httpEngineGetHttpDownloadedSize(
    M4HTTP_Engine* engine, M4OSA_UInt32* size);
[[nodiscard]] M4OSA_ERR M4HTTP_httpEngineSetConnectionTimeOut(M4HTTP_Engine* e, M4OSA_UInt32 ms);
[[nodiscard]] M4OSA_ERR M4HTTP_httpEngineGetConnectionTimeOut(M4HTTP_Engine* e, M4OSA_UInt32* ms);
[[nodiscard]] M4OSA_ERR M4HTTP_httpEngineSetReceptionTimeOut(M4HTTP_Engine* e, M4OSA_UInt32 ms);
[[nodiscard]] M4OSA_ERR M4HTTP_httpEngineGetReceptionTimeOut(M4HTTP_Engine* e, M4OSA_UInt32* ms);
[[nodiscard]] M4OSA_ERR M4HTTP_httpEngineSetReceptionBufferSize(
    M4HTTP_Engine* e, M4OSA_UInt32 bytes);
[[nodiscard]] M4OSA_ERR M4HTTP_httpEngineGetReceptionBufferSize(
    M4HTTP_Engine* e, M4OSA_UInt32* bytes);
// The texts are kept by pointer and must outlive the engine's use of them.
[[nodiscard]] M4OSA_ERR M4HTTP_httpEngineSetUserAgent(M4HTTP_Engine* e, const M4OSA_Char* text);
[[nodiscard]] M4OSA_ERR M4HTTP_httpEngineSetUserAgentProfile(
    M4HTTP_Engine* e, const M4OSA_Char* text);
// A copy the caller frees with M4OSA_free.
[[nodiscard]] M4OSA_ERR M4HTTP_httpEngineGetUserAgent(M4HTTP_Engine* e, M4OSA_Char** text);
[[nodiscard]] M4OSA_ERR M4HTTP_httpEngineSetThreadPriority(M4HTTP_Engine* e, M4OSA_UInt32 level);
// Every running reception loop of the simple engine ends at its next turn.
M4OSA_Void M4HTTP_stopAll();

// Header scanning of both engines: finds the pattern from *cursor; found is 1 and the cursor
// moved just after (or to) the pattern, or found is 0 and the answer 0 when it is absent.
[[nodiscard]] M4OSA_ERR M4HTTP_HttpParserGetTokenAfterPattern(
    M4OSA_Char** cursor, const M4OSA_Char* pattern, M4OSA_Bool* found);
[[nodiscard]] M4OSA_ERR M4HTTP_HttpParserGetTokenFromPattern(
    M4OSA_Char** cursor, const M4OSA_Char* pattern, M4OSA_Bool* found);

// The request record of a progressive download: the URL, twelve bytes not used here, four
// inline texts, the user text and the application-specific text.
struct M4PVHTTP_RequestInformation {
    const M4OSA_Char* url;
    M4OSA_UInt8 reserved[12];
    M4OSA_Char authentication[37];
    M4OSA_Char expiration[21];
    M4OSA_Char filler[17];
    M4OSA_Char signature[41];
    const M4OSA_Char* user;
    const M4OSA_Char* applicationSpecific;
};

struct M4PVHTTP_Engine;

[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineCreate(M4PVHTTP_Engine** engine,
    const M4OSA_FileReaderOps* reader, const M4OSA_FileWriterOps* writer,
    const M4STACK_NetFunctions* net);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineDestroy(M4PVHTTP_Engine* engine);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineOpen(M4PVHTTP_Engine* engine,
    const M4PVHTTP_RequestInformation* request, const M4OSA_Char* localFileName,
    M4HTTP_Callback opened, M4OSA_Context openedContext, M4HTTP_Callback downloaded,
    M4OSA_Context downloadedContext, M4PVHTTP_ProgressCallback progress);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineClose(M4PVHTTP_Engine* engine);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineGetHttpFile(M4PVHTTP_Engine* e, M4OSA_Context* file);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineGetHttpFullFileSize(
    M4PVHTTP_Engine* e, M4OSA_UInt32* size);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineGetHttpCurrentFileSize(
    M4PVHTTP_Engine* e, M4OSA_UInt32* size);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineGetImageAvailableFlag(
    M4PVHTTP_Engine* e, M4OSA_UInt8* flag);
// 1 when the whole range lies inside one block of the map, else 0.
M4OSA_Bool M4PVHTTP_httpEngineDataAvailable(
    M4PVHTTP_Engine* e, M4OSA_UInt32 position, M4OSA_UInt32 length);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineSetConnectionTimeOut(
    M4PVHTTP_Engine* e, M4OSA_UInt32 ms);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineGetConnectionTimeOut(
    M4PVHTTP_Engine* e, M4OSA_UInt32* ms);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineSetReceptionTimeOut(M4PVHTTP_Engine* e, M4OSA_UInt32 ms);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineGetReceptionTimeOut(
    M4PVHTTP_Engine* e, M4OSA_UInt32* ms);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineSetReceptionBufferSize(
    M4PVHTTP_Engine* e, M4OSA_UInt32 bytes);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineGetReceptionBufferSize(
    M4PVHTTP_Engine* e, M4OSA_UInt32* bytes);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineSetUserAgent(M4PVHTTP_Engine* e, const M4OSA_Char* text);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineSetDeviceInfo(
    M4PVHTTP_Engine* e, const M4OSA_Char* text);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineGetUserAgent(M4PVHTTP_Engine* e, M4OSA_Char** text);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineGetDeviceInfo(M4PVHTTP_Engine* e, M4OSA_Char** text);
[[nodiscard]] M4OSA_ERR M4PVHTTP_httpEngineSetThreadPriority(M4PVHTTP_Engine* e, M4OSA_Int32 level);

#endif
