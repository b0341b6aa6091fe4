// The streaming stack's contexts, shared by its session part and its options.
#ifndef M4STACK_INTERNAL_H
#define M4STACK_INTERNAL_H

#include "M4STACK_Stack.h"

// The RTP reader's lock record of one stream: its buffer and statistics mutexes.
struct M4STACK_RtpLockFunctions {
    M4RTPR_Locks locks;
};

struct M4STACK_StreamContext {
    M4OSA_UInt32 state;
    M4OSA_UInt32 previousState;
    M4OSA_UInt32 number;
    M4SDP_Handler* mediaHandler;
    M4SDP_Handler* sessionHandler;
    M4RTPR_Context* reader;
    M4STACK_RtpLockFunctions lockFunctions;
    M4STACK_SocketHandler* rtpHandler;
    M4STACK_SocketHandler* rtcpHandler;
    M4OSA_Bool interleavedSink; // the RTSP session hands the reader its channel's frames
    M4OSA_UInt8 interleavedChannel;
    M4OSA_UInt8 interleavedRtcpChannel;
    DepackStreamInfo description;
    M4OSA_Int32 bandwidth;
    Depacketizer depacketizer;
    M4OSA_UInt32 endLimit;
    M4OSA_UInt32 adaptation;
    M4OSA_UInt32 rtpBufferSize;
    M4OSA_UInt16 clientPortHint;
    M4OSA_UInt32 socketBufferSize;
    M4OSA_UInt8 setupFailed;
    M4OSA_UInt8 setupSent;  // its SETUP went out and its answer was not taken yet
    double durationSeconds; // the duration the stream was opened with (0.0 unknown)
};

// A buffer notification option given for a stream (a notice record or an arm flag, whose byte
// is kept in the record's first word), handed to every RTP reader the stream opens: the
// records may come before the description named the stream or before its set-up.
struct M4STACK_StreamNotice {
    M4OSA_UInt32 index; // 1-based stream index; 0 for a free entry
    M4OSA_UInt32 rtpId;
    M4RTPR_BufferNotice notice;
};
#define M4STACK_kStreamNotices 32u

struct M4STACK_Context {
    M4OSA_UInt32 tag;
    M4OSA_UInt32 mode;
    M4OSA_UInt32 state;
    M4RTSP_Context* rtsp;
    M4STACK_RtspThreadFunctions threadFunctions;
    M4STACK_SocketHandler* rtspHandler;
    M4SDP_Context* sdp;
    M4SDP_Handler* sessionHandler;
    M4OSA_UInt32 streamCount;
    M4OSA_UInt32 mediaCount;
    M4STACK_StreamContext** streams;
    M4STACK_Reception reception;
    M4OSA_UInt32 connectionTimeOut;
    M4OSA_UInt32 pausePosition;
    M4OSA_Context dvbh;
    M4OSA_UInt32 adaptation;
    M4OSA_UInt32 playResult;
    M4OSA_UInt8 pauseDenied;
    M4OSA_UInt8 pictureByGetParameter;
    M4OSA_UInt32 serverKind;
    // The switch to a new description of the running session.
    const M4OSA_Char* newText;
    M4SDP_Context* newSdp;
    M4OSA_UInt32 newStreamCount;
    M4OSA_UInt32 previousStreamCount;
    M4SDP_ParseResult newParse;
    M4SDP_Handler* newSessionHandler;
    bool switchPending;
    double duration;
    M4OSA_UInt8 switchPositionPending;
    M4OSA_UInt32 switchPosition[2];
    M4OSA_UInt8 abort;
    M4OSA_UInt32 setupParameter;
    M4OSA_UInt8 startDummyRtp;
    bool sessionChosen; // the session handler was handed to the RTSP session
    bool connected;     // the control connection was made (and not torn down since)
    bool receptionOpen;
    bool receptionRunning;
    M4STACK_StreamNotice notices[M4STACK_kStreamNotices];
};

// Keeps a stream's notification option (the latest of each kind) and hands it to the stream's
// reader when it has one; M4ERR_ALLOC when no entry is left.
M4OSA_ERR M4STACK_keepStreamNotice(M4STACK_Context* stack, M4OSA_UInt32 index, M4OSA_UInt32 rtpId,
    const M4RTPR_BufferNotice& notice);

// The stream of a 1-based index, or null.
M4STACK_StreamContext* M4STACK_stream(M4STACK_Context* stack, M4OSA_UInt32 index);

#endif
