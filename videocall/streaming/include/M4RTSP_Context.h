// The RTSP session record of the streaming client, the writers of every RTSP message the client
// sends (its requests and its answers to requests a server sends on its own) and the readers of
// the messages that arrive on the control connection. Each writer fills one of the session's
// fixed buffers with a complete message; sending is the caller's. The readers work in place on
// the received text (header names are lowercased) and fill the record and the caller's results.
#ifndef M4RTSP_CONTEXT_H
#define M4RTSP_CONTEXT_H

#include "M4SDP_Parser.h"
#include "zjx/base/export.h"

#include <cstdint>

#define M4ERR_RTSP_BAD_MESSAGE ((M4OSA_ERR)0x80130002)
#define M4ERR_RTSP_PAST_END ((M4OSA_ERR)0x80130003)
#define M4ERR_RTSP_NO_MEDIA_RECORD ((M4OSA_ERR)0x80130004)
#define M4ERR_RTSP_NO_CONNECTION_RECORD ((M4OSA_ERR)0x80130005)
#define M4ERR_RTSP_REDIRECTION ((M4OSA_ERR)0x80130007)
#define M4ERR_RTSP_MESSAGE_TOO_LONG ((M4OSA_ERR)0x80B40001)
#define M4ERR_RTSP_BAD_PROTOCOL ((M4OSA_ERR)0x8000000A)

// Given no time: a range bound or position that is absent.
#define M4RTSP_kNoTime 0x80000000u

#define M4RTSP_kBufferSize 2048u
#define M4RTSP_kReceptionSize 16384u
// Slot 0 and the first four streams; a SETUP past the table's end grows it by five slots.
#define M4RTSP_kInitialSlots 5u
#define M4RTSP_kSlotGrowth 5u
#define M4RTSP_kCommandHandlers 20u
#define M4RTSP_kSwitchEntries 3u
#define M4RTSP_kFirstClientPort 5550u

// Kind of the last message composed.
enum M4RTSP_MessageKind : M4OSA_UInt32 {
    M4RTSP_kNone = 0,
    M4RTSP_kDescribe = 1,
    M4RTSP_kSetup = 2,
    M4RTSP_kPlay = 3,
    M4RTSP_kPause = 4,
    M4RTSP_kTeardown = 5,
    M4RTSP_kRedirectAnswer = 6,
    M4RTSP_kGetParameterAnswer = 7,
    M4RTSP_kOptionsKeepAlive = 8,
    M4RTSP_kPictureGetParameter = 9,
};

// Class of the message read last.
#define M4RTSP_kClassSuccess 256u
#define M4RTSP_kClassError 512u
#define M4RTSP_kClassInformational 1024u
#define M4RTSP_kClassRedirection 1280u
#define M4RTSP_kClassRedirect 1536u
#define M4RTSP_kClassGetParameter 1792u
#define M4RTSP_kClassOptions 1793u
#define M4RTSP_kClassSetParameter 1794u
#define M4RTSP_kClassEndOfStream 1795u

// Flag byte of a stream's RTP-Info.
#define M4RTSP_kSlotSeqSeen 0x01u
#define M4RTSP_kSlotRtpTimeSeen 0x02u
#define M4RTSP_kSlotNptValid 0x04u
#define M4RTSP_kSlotSeqInHeader 0x10u
#define M4RTSP_kSlotRtpTimeInHeader 0x20u
#define M4RTSP_kSlotRangeRead 0x08u
#define M4RTSP_kSlotSeqRead 0x11u
#define M4RTSP_kSlotRtpTimeRead 0x22u
#define M4RTSP_kSlotNotFirstPlay 0x80u

// The RTP-Info of one stream: where its RTP numbering stands against the presentation time.
struct M4NET_RTPinfo {
    M4OSA_UInt32 rtpTime;
    M4OSA_UInt32 npt; // milliseconds, M4RTSP_kNoTime when none
    M4OSA_UInt16 seq;
    M4OSA_UInt8 flags; // M4RTSP_kSlot... bits
    M4OSA_UInt8 spare;
};
static_assert(sizeof(M4NET_RTPinfo) == 12, "an RTP-Info record is 12 bytes");

// State of slot 0 once the session is described.
#define M4RTSP_kSlotDescribed 769u
#define M4RTSP_kSlotReady 770u
#define M4RTSP_kSlotPlaying 771u

// One stream of the session; slot 0 is the aggregate.
struct M4RTSP_StreamSlot {
    M4OSA_Char* absoluteUrl;
    M4OSA_Char* sessionID; // slot 0 only
    M4SDP_Handler* sdpHandler;
    M4OSA_UInt32 rangeStart; // slot 0: saved range, milliseconds or M4RTSP_kNoTime
    M4OSA_UInt32 rangeEnd;
    const M4OSA_Char* controlPart; // null when the stream has none
    M4NET_RTPinfo rtpInfo;         // current, from the last RTP-Info header
    M4OSA_UInt32 state;            // slot 0 only
    M4NET_RTPinfo* rtpInfoTab;     // history of the PLAY answers' RTP-Info
    M4OSA_UInt32 rtpInfoCapacity;
    M4OSA_UInt16 rtpInfoWrite;
    M4NET_RTPinfo switchRtpInfo;
};

struct M4RTSP_SwitchEntry {
    const M4OSA_Char* oldUrl; // either may be null
    const M4OSA_Char* newUrl;
    M4OSA_UInt32 kind;
};

// Where the data frames of one interleaved channel go: each frame whole, its 4-byte header left
// out, on the reception thread under the session lock.
typedef M4OSA_Void (*M4RTSP_InterleavedFct)(
    M4OSA_Void* userData, const M4OSA_UInt8* data, M4OSA_UInt32 length);
struct M4RTSP_InterleavedSink {
    M4OSA_UInt8 channel;
    M4RTSP_InterleavedFct deliver; // null: the channel's frames are dropped
    M4OSA_Void* userData;
};
#define M4RTSP_kInterleavedSinks 16u // an RTP and an RTCP channel for each of 8 streams

struct M4RTSP_Context;
// Reads the answer whose CSeq was just read and records its outcome in its handler entry.
typedef M4OSA_ERR (*M4RTSP_AnswerFct)(M4RTSP_Context* session);

// A request sent and the reader of its answer; a null callback marks a free entry.
struct M4RTSP_CommandHandler {
    M4OSA_UInt16 cseq;
    M4RTSP_AnswerFct callback;
    M4OSA_Void* data; // the outcome's room, freed with the entry
    M4SDP_Handler* key;
    M4OSA_ERR result;
    int64_t deadlineMs; // protocol time (zjx::now_ms) by which the answer must be in
};

typedef M4OSA_ERR (*M4STACK_RtspLockFct)(M4OSA_Context mutex);
typedef M4OSA_ERR (*M4STACK_RtspSynchroFct)(M4OSA_Context synchro);

// The session's lock and the semaphore on which a caller waits for a synchronous answer.
struct M4STACK_RtspThreadFunctions {
    M4OSA_Context synchro;
    M4OSA_Context mutex; // recursive
    M4STACK_RtspLockFct lock;
    M4STACK_RtspLockFct unlock;
    M4STACK_RtspSynchroFct wait; // 0 when posted, M4WAR_NET_TIME_OUT after its time-out
    M4STACK_RtspSynchroFct post;
};

typedef M4OSA_Void (*M4RTSP_GetParameterFct)(
    M4OSA_Void* userData, const M4OSA_Char* body, M4OSA_Char** answerBody);
typedef M4OSA_Void (*M4RTSP_RedirectFct)(
    M4OSA_Void* userData, const M4OSA_Char* url, M4OSA_UInt32* range);

// The transport of one stream as asked for in SETUP and granted in its answer.
struct M4RTSP_Transport {
    M4OSA_UInt8 serverRtpAddress[16];
    M4OSA_UInt8 serverRtcpAddress[16];
    M4OSA_UInt8 clientRtpAddress[16];
    M4OSA_UInt8 clientRtcpAddress[16];
    M4OSA_UInt16 serverRtpPort;
    M4OSA_UInt16 serverRtcpPort;
    M4OSA_UInt16 clientRtpPort; // in interleaved mode: the channels
    M4OSA_UInt16 clientRtcpPort;
    M4OSA_UInt32 ssrc;
    M4OSA_UInt32 ttl;
    M4OSA_UInt8 multicast;
    M4OSA_UInt8 serverRtpFlag;
    M4OSA_UInt8 serverRtcpFlag;
    M4OSA_UInt8 spare;
    M4OSA_UInt32 adaptationBufferSize; // bytes
    M4OSA_UInt32 reserved[4];
};
static_assert(sizeof(M4RTSP_Transport) == 104, "the transport record is 104 bytes");

struct M4RTSP_Context {
    M4OSA_UInt32 protocol; // always 1
    M4OSA_Char* url;       // aggregate URL
    // slotCapacity slots, each at one address for the session's life (the readers and the
    // callers hold slots and their RTP-Info by address): growing the table moves only the
    // pointers. The first five are the record's own.
    M4RTSP_StreamSlot** slots;
    M4OSA_UInt32 slotCapacity;
    M4OSA_UInt32 slotsInUse; // slot 0 included
    M4OSA_UInt16 cseq;
    M4OSA_UInt32 serverRequestCSeq;

    const M4OSA_Char* userAgent;
    const M4OSA_Char* userAgentProfile; // null when not set
    const M4OSA_Char* wapProfile;       // "not set..." when not set
    const M4OSA_Char* wapProfileDiff;
    M4OSA_Int32 bandwidth;
    M4OSA_Int32 gbw;
    M4OSA_Int32 mbw;
    M4OSA_Int32 mtd;

    const M4RTSP_SwitchEntry* switchEntries; // the session's own table once opened
    M4OSA_UInt32 switchCount;

    M4OSA_Bool tcpInterleaved;
    M4OSA_Bool defaultInterleavedPair;
    M4OSA_Bool firstPlay;
    M4OSA_Bool switchSupported;
    M4OSA_Bool adaptationEnabled;
    M4OSA_Bool adaptationOn;
    M4OSA_UInt32 adaptationBufferDuration; // milliseconds
    M4OSA_UInt32 adaptationTargetTime;

    M4OSA_UInt16 nextClientRtpPort;
    M4OSA_UInt8 interleavedRtpChannel; // last granted
    M4OSA_UInt8 interleavedRtcpChannel;

    M4OSA_UInt32 redirectRangeStart;
    M4OSA_UInt32 redirectRangeEnd;

    // Reading. Texts read are owned by the record (M4OSA_malloc) and freed by M4RTSP_FreeTexts.
    M4OSA_Char* reception;       // received text, ended by a NUL byte
    M4OSA_UInt32 receivedLength; // bytes received, a binary body after the NUL included
    M4OSA_Char* nextMessage;     // after the empty line that ended a header block
    M4OSA_UInt32 messageClass;
    M4OSA_UInt32 errorStatus;
    M4OSA_Char reasonPhrase[256];
    M4OSA_UInt16 answerCSeq;
    M4OSA_Char* contentBase;
    M4OSA_Char* contentLocation;
    M4OSA_Char* server;
    M4OSA_Char* sdpText;
    M4OSA_Char* redirectLocation;
    M4OSA_Char* getParameterBody;
    M4OSA_UInt8* picture;
    M4OSA_Bool rtpInfoAbsent;
    M4OSA_Bool setupAnswered;
    M4OSA_UInt8 serverAddress[16];
    const M4STACK_NetFunctions* net; // host resolution for Transport addresses

    M4OSA_UInt32 lastComposed; // M4RTSP_MessageKind
    M4OSA_Char request[M4RTSP_kBufferSize];
    M4OSA_Char answer[M4RTSP_kBufferSize];

    // The client session (its open, requests and answer handling), over the fields above.
    M4OSA_UInt16 tag;
    M4OSA_UInt32 connectionState;
    M4OSA_UInt32 value4096;
    M4OSA_UInt32 requestCapacity;
    M4OSA_UInt32 receptionCapacity;
    M4OSA_Char* receptionBase; // capacity plus one byte for the closing NUL
    M4OSA_Bool receptionFree;
    M4OSA_UInt32 interleavedSkip; // bytes of an interleaved data frame still to come
    M4RTSP_InterleavedSink interleavedSinks[M4RTSP_kInterleavedSinks];
    M4OSA_UInt8* frame;     // the frame being gathered for its sink (65535 bytes), or null
    M4OSA_UInt32 frameFill; // bytes of it gathered
    M4OSA_Int32 frameSink;  // the sink it goes to, -1 when the frame is dropped
    M4STACK_SocketHandler control;
    M4STACK_NetAddress serverNet;
    M4STACK_NetAddress localAddress; // the port: the next client RTP port
    M4STACK_NetFunctions netFunctions;
    M4STACK_RtspThreadFunctions threads;
    M4RTSP_GetParameterFct getParameterCallback;
    M4OSA_Void* getParameterUserData;
    M4OSA_Void* spareCallback[2];
    M4RTSP_RedirectFct redirectCallback;
    M4OSA_Void* redirectUserData;
    M4OSA_Bool abortRequested;
    M4OSA_Bool connectionLost;
    M4OSA_Bool syncWait;
    M4OSA_Bool teardownSent;
    M4OSA_Bool optionsAsync;
    M4OSA_Bool abortConnect;
    const M4OSA_Char* alternativeUrl;
    M4RTSP_CommandHandler handlers[M4RTSP_kCommandHandlers];
    M4OSA_UInt32 progress;
    M4RTSP_SwitchEntry switchTable[M4RTSP_kSwitchEntries];
    M4OSA_UInt32 defaultRtcpInterval;
    M4OSA_UInt32 requestTimeoutMs; // an asynchronous request's wait for its answer
    M4OSA_Char* sessionName;
    M4OSA_UInt32 rtpInfoCapacity;
    M4OSA_Char userAgentText[256];
    M4OSA_Char* userAgentProfileText;
    M4OSA_Char wapProfileText[256];
    M4OSA_Char wapProfileDiffText[256];
    M4RTSP_StreamSlot* initialSlotTable[M4RTSP_kInitialSlots];
    M4RTSP_StreamSlot initialSlots[M4RTSP_kInitialSlots];
};

// A record with the defaults of a new session: protocol 1, first PLAY pending, no time saved,
// client ports from M4RTSP_kFirstClientPort, profiles "not set".
void M4RTSP_InitContext(M4RTSP_Context* session, const M4OSA_Char* userAgent);

[[nodiscard]] M4OSA_ERR M4RTSP_ComposeDescribeMessage(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR M4RTSP_ComposeSetupMessage(
    M4RTSP_Context* session, M4RTSP_Transport* transport);
[[nodiscard]] M4OSA_ERR M4RTSP_ComposePlayMessage(M4RTSP_Context* session, M4OSA_UInt32 range[2]);
[[nodiscard]] M4OSA_ERR M4RTSP_ComposePauseMessage(M4RTSP_Context* session, M4OSA_UInt32 position);
[[nodiscard]] M4OSA_ERR M4RTSP_ComposeTeardownMessage(M4RTSP_Context* session, M4OSA_Void* ignored);
[[nodiscard]] M4OSA_ERR M4RTSP_ComposeOptionsKeepAliveMessage(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR M4RTSP_ComposeGetParameterPVArtMessage(
    M4RTSP_Context* session, M4OSA_Void* ignored);
[[nodiscard]] M4OSA_ERR M4RTSP_ComposeRedirectResponse(
    M4RTSP_Context* session, M4OSA_Bool sessionHeader);
[[nodiscard]] M4OSA_ERR M4RTSP_ComposeGetParameterResponse(
    M4RTSP_Context* session, const M4OSA_Char* body);
[[nodiscard]] M4OSA_ERR M4RTSP_ComposeSetParameterResponse(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR M4RTSP_ComposeOptionsResponse(M4RTSP_Context* session);

// Ends every asynchronous request still waiting for its answer with the error, as its answer
// reader would have ended it (outcome, progress value, slot of a SETUP given back). Taken under
// the session lock.
void M4RTSP_FailPendingRequests(M4RTSP_Context* session, M4OSA_ERR error);

// Frees the texts read into the record (and the aggregate URL and session identifier when a
// reader replaced them) and nulls them.
void M4RTSP_FreeTexts(M4RTSP_Context* session);

// Header readers: the position moves past the line read.
[[nodiscard]] M4OSA_ERR DecomposeStatusLine(M4RTSP_Context* session, M4OSA_Char** position);
[[nodiscard]] M4OSA_ERR DecomposeRequestLine(M4RTSP_Context* session, M4OSA_Char** position);
[[nodiscard]] M4OSA_ERR MiniParsingResponse(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR MiniParsingRequest(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR DecomposeTransport(
    M4RTSP_Context* session, M4OSA_Char** position, M4RTSP_Transport* transport);
[[nodiscard]] M4OSA_ERR DecomposeRTPinfo(
    M4RTSP_Context* session, M4OSA_Char** position, M4OSA_Char* end);
[[nodiscard]] M4OSA_ERR DecomposeRange(M4RTSP_Context* session, M4OSA_Char** position,
    M4OSA_UInt32* start, M4OSA_UInt32* stop, M4OSA_Char* end, M4OSA_Bool clear);
// Month name of 1 to 12 ("Jan", "Feb", "March", "Apr", "May", "June", "Jul", "Aug", "Sept",
// "Oct", "Nov", "Dec"); other numbers give M4ERR_PARAMETER. Exported by the library.
extern "C" [[nodiscard]] ZJX_EXPORT M4OSA_ERR IntToMonth(
    M4OSA_UInt32 month, const M4OSA_Char** name);

// Message readers over the text at the reception pointer.
[[nodiscard]] M4OSA_ERR M4RTSP_DecomposeDescribeMessage(M4RTSP_Context* session, M4OSA_Char** sdp);
[[nodiscard]] M4OSA_ERR M4RTSP_DecomposeSetupMessage(
    M4RTSP_Context* session, M4RTSP_Transport* transport);
[[nodiscard]] M4OSA_ERR M4RTSP_DecomposePlayMessage(
    M4RTSP_Context* session, M4OSA_UInt32 range[2], M4OSA_UInt32* rtcpInterval);
[[nodiscard]] M4OSA_ERR M4RTSP_DecomposePauseMessage(
    M4RTSP_Context* session, M4OSA_UInt32* position);
[[nodiscard]] M4OSA_ERR M4RTSP_DecomposeTeardownMessage(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR M4RTSP_DecomposeOptionsKeepAliveResponse(M4RTSP_Context* session);
[[nodiscard]] M4OSA_ERR M4RTSP_DecomposeGetParameterPVArtMessage(
    M4RTSP_Context* session, M4OSA_UInt8** picture, M4OSA_UInt32* size);
[[nodiscard]] M4OSA_ERR M4RTSP_DecomposeRedirectRequest(
    M4RTSP_Context* session, M4OSA_Bool* sessionHeader);
[[nodiscard]] M4OSA_ERR M4RTSP_DecomposeGetParameterRequest(
    M4RTSP_Context* session, M4OSA_Char** body);
[[nodiscard]] M4OSA_ERR M4RTSP_DecomposeOptionsRequest(M4RTSP_Context* session);

#endif
