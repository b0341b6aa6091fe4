// The RTSP client session of the streaming client: one presentation on one control connection.
// Requests go out from the caller's thread; answers and the server's own requests are read on
// the reception thread by the control socket's read function, which hands each answer to the
// handler registered for its CSeq and answers the server's requests. DESCRIBE, SETUP, PLAY and
// PAUSE are asynchronous: the first call sends and gives M4WAR_RTSP_SENT, a call after the
// progress value moved collects the outcome.
#ifndef M4RTSP_SESSION_H
#define M4RTSP_SESSION_H

#include "M4RTSP_Context.h"

#define M4WAR_RTSP_SENT ((M4OSA_ERR)0x40130002)
#define M4WAR_RTSP_HANDLED ((M4OSA_ERR)0x40000005)
#define M4ERR_RTSP_BAD_URL ((M4OSA_ERR)0x80130001)
#define M4ERR_RTSP_ABORTED ((M4OSA_ERR)0x80130006)
#define M4ERR_RTSP_CONNECT_ABORTED ((M4OSA_ERR)0x80130008)
#define M4ERR_RTSP_NO_SOCKET ((M4OSA_ERR)0x80710002)
#define M4ERR_BAD_OPTION_ID ((M4OSA_ERR)0x80000007)
#define M4ERR_NOT_IMPLEMENTED ((M4OSA_ERR)0x8000000A)
// A wait function result that asks to be called again.
#define M4WAR_RTSP_WAIT_AGAIN ((M4OSA_ERR)0x40130001)
// An asynchronous request whose answer did not come within the request time-out.
#define M4ERR_RTSP_TIME_OUT ((M4OSA_ERR)0x80130009)
// The request time-out's default, milliseconds.
#define M4RTSP_kDefaultRequestTimeoutMs 30000u

#define M4RTSP_kTag 19u

// Connection states.
#define M4RTSP_kCreated 0u
#define M4RTSP_kOpened 256u
#define M4RTSP_kConnected 512u
#define M4RTSP_kDescribed 768u
#define M4RTSP_kClosed 1024u

// Read options.
#define M4RTSP_kOptionSocketHandler 0x40130005u
#define M4RTSP_kOptionLastError 0x4013000Bu
#define M4RTSP_kOptionRtpInfo 0x4013000Cu
#define M4RTSP_kOptionServer 0x40130010u
#define M4RTSP_kOptionRtpInfoAbsent 0x40130015u
#define M4RTSP_kOptionUrl 0x40130017u
#define M4RTSP_kOptionProgress 0x4013001Cu
#define M4RTSP_kOptionAggregateUrl 0x4013001Du
#define M4RTSP_kOptionSwitchRtpInfo 0x40130022u
#define M4RTSP_kOptionSessionName 0x40130026u
#define M4RTSP_kOptionProtocol 0xC0130001u
#define M4RTSP_kOption4096 0xC0130002u
#define M4RTSP_kOptionRequestCapacity 0xC0130003u
#define M4RTSP_kOptionReceptionCapacity 0xC0130004u
#define M4RTSP_kOptionUnused9 0xC0130009u
#define M4RTSP_kOptionClientPort 0xC013000Au
// Write options.
#define M4RTSP_kOptionThreadFunctions 0x80130006u
#define M4RTSP_kOptionGetParameterCallback 0x80130007u
#define M4RTSP_kOptionRedirectCallback 0x80130008u
#define M4RTSP_kOptionLocalAddress 0x8013000Du
#define M4RTSP_kOptionUserAgent 0x8013000Eu
#define M4RTSP_kOptionTcpInterleaved 0x8013000Fu
#define M4RTSP_kOptionSpareCallback 0x80130011u
#define M4RTSP_kOptionBandwidth 0x80130012u
#define M4RTSP_kOptionLinkChar 0x80130013u
#define M4RTSP_kOptionSetRtpInfo 0x80130014u
#define M4RTSP_kOptionWapProfile 0x80130016u
#define M4RTSP_kOptionUserAgentProfile 0x80130018u
#define M4RTSP_kOptionWapProfileDiff 0x80130019u
#define M4RTSP_kOptionAlternativeUrl 0x8013001Au
#define M4RTSP_kOptionRtpInfoCapacity 0x8013001Bu
#define M4RTSP_kOptionSwitchEntry 0x8013001Eu
#define M4RTSP_kOptionDescribed 0x8013001Fu
#define M4RTSP_kOptionReplaceStream 0x80130020u
#define M4RTSP_kOptionRebuildUrls 0x80130021u
#define M4RTSP_kOptionAbortConnect 0x80130023u
#define M4RTSP_kOptionRtcpInterval 0x80130024u
#define M4RTSP_kOptionAdaptation 0x80130025u
// How long an asynchronous request waits for its answer (32-bit milliseconds, above 0).
#define M4RTSP_kOptionRequestTimeout 0x80130027u
// A sink for the data frames of an interleaved channel (M4RTSP_InterleavedSink; a null deliver
// function takes the channel's sink away). At most M4RTSP_kInterleavedSinks channels.
#define M4RTSP_kOptionInterleavedSink 0x80130028u

// Option values made of several words.
struct M4RTSP_CallbackOption {
    M4OSA_Void* callback;
    M4OSA_Void* userData;
};
struct M4RTSP_RtpInfoQuery {
    M4SDP_Handler* key;
    M4NET_RTPinfo* info; // out; for the look-up by number its seq holds the number asked
};
struct M4RTSP_StreamPair {
    M4SDP_Handler* oldKey;
    M4SDP_Handler* newKey;
};
struct M4RTSP_LastError {
    M4OSA_UInt32 status;
    const M4OSA_Char* reason;
};
struct M4RTSP_LinkChar {
    M4OSA_Int32 gbw;
    M4OSA_Int32 mbw;
    M4OSA_Int32 mtd;
};

[[nodiscard]] M4OSA_ERR M4RTSP_open(
    M4RTSP_Context** session, const M4OSA_Char* text, const M4STACK_NetFunctions* net);
[[nodiscard]] M4OSA_ERR M4RTSP_close(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR M4RTSP_prepareConnect(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR M4RTSP_connect(M4RTSP_Context* session, M4OSA_UInt32 timeoutMs);
[[nodiscard]] M4OSA_ERR M4RTSP_describe(M4RTSP_Context* session, M4OSA_Char** sdp);
[[nodiscard]] M4OSA_ERR M4RTSP_setSDPhandlerSession(
    M4RTSP_Context* session, M4SDP_Handler* sessionHandler);
[[nodiscard]] M4OSA_ERR M4RTSP_setup(
    M4RTSP_Context* session, M4SDP_Handler* mediaHandler, M4RTSP_Transport* transport);
[[nodiscard]] M4OSA_ERR M4RTSP_play(M4RTSP_Context* session, M4OSA_Void* ignored,
    M4OSA_UInt32 range[2], M4OSA_UInt32* rtcpIntervalMs);
[[nodiscard]] M4OSA_ERR M4RTSP_pause(
    M4RTSP_Context* session, M4OSA_Void* ignored, M4OSA_UInt32* positionMs);
[[nodiscard]] M4OSA_ERR M4RTSP_optionsKeepAlive(M4RTSP_Context* session, M4OSA_Void* ignored);
[[nodiscard]] M4OSA_ERR M4RTSP_teardown(M4RTSP_Context* session, M4OSA_Void* ignored);
[[nodiscard]] M4OSA_ERR M4RTSP_getParameterPVArt(
    M4RTSP_Context* session, M4OSA_Void* ignored, M4OSA_Void** picture, M4OSA_UInt32* size);
[[nodiscard]] M4OSA_ERR M4RTSP_getParameter(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR M4RTSP_setParameter(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR M4RTSP_getState(
    M4RTSP_Context* session, M4OSA_Void* ignored, M4OSA_UInt32* state);
[[nodiscard]] M4OSA_ERR M4RTSP_getOption(
    M4RTSP_Context* session, M4OSA_UInt32 id, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4RTSP_setOption(
    M4RTSP_Context* session, M4OSA_UInt32 id, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4RTSP_abort(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR M4RTSP_getRTPInfoForSeqNumber(
    M4RTSP_Context* session, M4RTSP_RtpInfoQuery* query);

// The control connection (reception thread and senders).
[[nodiscard]] M4OSA_ERR M4RTSP_ReadRTSPmessage(M4OSA_Context session);
[[nodiscard]] M4OSA_ERR M4RTSP_SendRTSPmessage(M4RTSP_Context* session, const M4OSA_Char* text);
[[nodiscard]] M4OSA_ERR M4RTSP_ReceiveRTSPmessage(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR M4RTSP_SendAndReceiveRTSPmessage(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR M4RTSP_ReplyToRedirectRequest(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR M4RTSP_ReplyToGetParameterRequest(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR M4RTSP_ReplyToSetParameterRequest(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR M4RTSP_ReplyToEndOfStreamRequest(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR M4RTSP_ReplyToOptionsRequest(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR ResolveRedirectUrl(M4OSA_Char** url, const M4OSA_Char* target);

// Session lock and reception buffer helpers shared by the session's parts.
void M4RTSP_Lock(M4RTSP_Context* session);
void M4RTSP_Unlock(M4RTSP_Context* session);
// Marks the reception buffer free and empty (called with the lock held).
void M4RTSP_ReleaseReception(M4RTSP_Context* session);
// The handler entry registered for a CSeq, or null.
M4RTSP_CommandHandler* M4RTSP_FindHandler(M4RTSP_Context* session, M4OSA_UInt16 cseq);

// The session lock and the synchronous-answer semaphore over the OS layer (a recursive mutex,
// a counting semaphore with the given wait time-out).
[[nodiscard]] M4OSA_ERR M4STACK_threadRtspThreadFunctionsOpen(
    M4STACK_RtspThreadFunctions* functions, M4OSA_Int32 waitTimeoutMs);
[[nodiscard]] M4OSA_ERR M4STACK_threadRtspThreadFunctionsClose(
    M4STACK_RtspThreadFunctions* functions);
// The synchro wait time-out of the thread functions, in milliseconds.
[[nodiscard]] M4OSA_ERR M4STACK_threadRtspSetTimeout(
    M4STACK_RtspThreadFunctions* functions, M4OSA_Int32 ms);
[[nodiscard]] M4OSA_ERR M4STACK_threadRtspGetTimeout(
    M4STACK_RtspThreadFunctions* functions, M4OSA_Int32* ms);

#endif
