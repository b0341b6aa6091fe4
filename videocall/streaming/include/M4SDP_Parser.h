// The session description parser of the streaming client: a description read into typed
// records, grouped into session blocs and media descriptions, and handed out through handlers
// with three lookups. Everything lives in one arena freed when the description is closed.
#ifndef M4SDP_PARSER_H
#define M4SDP_PARSER_H

#include "M4STACK_Net.h"

#define M4WAR_SDP_LINES_DROPPED ((M4OSA_ERR)0x40310001)
#define M4WAR_SDP_NOT_FOUND ((M4OSA_ERR)0x40310004)
#define M4ERR_SDP_NO_MEDIA ((M4OSA_ERR)0x80310005)
#define M4ERR_SDP_EMPTY ((M4OSA_ERR)0x80310006)

// Record kinds, by line letter.
enum M4SDP_RecordKind : M4OSA_UInt32 {
    M4SDP_kVersion = 0,
    M4SDP_kSessionName = 2,
    M4SDP_kInformation = 3,
    M4SDP_kUri = 4,
    M4SDP_kConnection = 7,
    M4SDP_kTime = 9,
    M4SDP_kAttribute = 11,
    M4SDP_kMedia = 12,
    M4SDP_kOther = 13,
};

// Attribute kinds, by name.
enum M4SDP_AttributeKind : M4OSA_UInt32 {
    M4SDP_kCat = 0,
    M4SDP_kKeywds,
    M4SDP_kTool,
    M4SDP_kPtime,
    M4SDP_kRecvonly,
    M4SDP_kSendrecv,
    M4SDP_kSendonly,
    M4SDP_kOrient,
    M4SDP_kType,
    M4SDP_kCharset,
    M4SDP_kSdplang,
    M4SDP_kLang,
    M4SDP_kFramerate,
    M4SDP_kQuality,
    M4SDP_kFmtp,
    M4SDP_kRtpmap,
    M4SDP_kControl,
    M4SDP_kRange,
    M4SDP_kIsmaCompliance,
    M4SDP_kMpeg4Iod,
    M4SDP_kMpeg4Esid,
    M4SDP_k3gppAdaptationSupport,
    M4SDP_k3gppAssetInformation,
    M4SDP_kPauseDenied,
    M4SDP_kOtherAttribute,
};

// Media kinds.
#define M4SDP_kAudio 0u
#define M4SDP_kVideo 1u
#define M4SDP_kApplication 2u
#define M4SDP_kData 3u
#define M4SDP_kControlMedia 4u
#define M4SDP_kOtherMedia 6u

struct M4SDP_Record {
    M4OSA_UInt32 kind;
    M4OSA_UInt32 letter;    // for M4SDP_kOther
    const M4OSA_Char* line; // the trimmed line, from its letter
    M4OSA_Void* value;      // by kind, the records below (s=, i=, u=, other letters: the text)
};

struct M4SDP_MediaRecord {
    M4OSA_UInt32 kind;
    M4OSA_UInt16 port;
    M4OSA_UInt16 portsTimesTwo;
    M4OSA_UInt32 transport; // 0 RTP/AVP..., 1 udp; otherwise left at 0xFFFFFFFF
    M4OSA_UInt16 formatCount;
    const M4OSA_Char** formats;
};

struct M4SDP_ConnectionRecord {
    M4OSA_UInt8 address[16];
    M4OSA_UInt16 zero;
    M4OSA_UInt8 ipVersion; // 0 IP4, 1 IP6
    M4OSA_UInt8 spare;
    M4OSA_UInt8 ttl;
    M4OSA_UInt8 count;
};

struct M4SDP_TimeRecord {
    M4OSA_UInt32 start;
    M4OSA_UInt32 stop;
};

struct M4SDP_Rtpmap {
    const M4OSA_Char* payloadType;
    const M4OSA_Char* encoding;
    M4OSA_UInt32 clockRate;
    M4OSA_UInt32 parameters;
};

struct M4SDP_FmtpParameter {
    const M4OSA_Char* name;
    const M4OSA_Char* value; // null for a bare name
};

struct M4SDP_Fmtp {
    const M4OSA_Char* format;
    M4OSA_UInt32 count;
    M4SDP_FmtpParameter* parameters;
};

struct M4SDP_AttributeRecord {
    M4OSA_UInt32 kind;
    const M4OSA_Char* name; // only for M4SDP_kOtherAttribute
    M4OSA_Void* value;      // text, M4SDP_Rtpmap*, M4SDP_Fmtp*, or null for flags
};

struct M4SDP_HandlerContext {
    M4OSA_UInt32 tag;
    M4OSA_UInt32 count;
    M4SDP_Record** list;
};

typedef M4OSA_ERR (*M4SDP_GetRecordFct)(M4SDP_HandlerContext* context, M4OSA_UInt32 kind,
    M4OSA_UInt32 letter, M4OSA_UInt32 index, M4SDP_Record** record);
typedef M4OSA_ERR (*M4SDP_GetAttributeFct)(M4SDP_HandlerContext* context, M4OSA_UInt32 kind,
    const M4OSA_Char* name, M4OSA_UInt32 index, M4SDP_Record** record);
typedef M4OSA_ERR (*M4SDP_GetRecordByIndexFct)(
    M4SDP_HandlerContext* context, M4OSA_UInt32 position, M4SDP_Record** record);

struct M4SDP_Handler {
    M4SDP_HandlerContext context;
    M4OSA_UInt32 count;
    M4SDP_GetRecordFct getRecord;
    M4SDP_GetAttributeFct getAttribute;
    M4SDP_GetRecordByIndexFct getRecordByIndex;
};

struct M4SDP_ParseResult {
    M4OSA_UInt16 blocs;
    M4OSA_UInt16 audio;
    M4OSA_UInt16 video;
    M4OSA_UInt16 zero;
    M4OSA_UInt16 other;
    M4OSA_UInt16 audioFormats;
    M4OSA_UInt16 videoFormats;
    M4OSA_UInt16 zeroSum;
    M4OSA_UInt32 records;
    M4OSA_UInt8 pauseDenied;
};

struct M4SDP_AssetRecord {
    M4OSA_UInt32 bloc;
    M4OSA_Int32 mediaKind; // -1 at session level
    const M4OSA_Char* value;
};

struct M4SDP_Context;

[[nodiscard]] M4OSA_ERR M4SDP_open(
    M4SDP_Context** context, const M4OSA_Char* text, const M4STACK_NetFunctions* net);
[[nodiscard]] M4OSA_ERR M4SDP_parseIt(M4SDP_Context* context, M4SDP_ParseResult* result);
[[nodiscard]] M4OSA_ERR M4SDP_getSessionSDPhandler(
    M4SDP_Context* context, M4SDP_Handler** handler, M4OSA_UInt32 bloc);
[[nodiscard]] M4OSA_ERR M4SDP_getMediaSDPhandler(
    M4SDP_Context* context, M4OSA_UInt32 kind, M4OSA_UInt32 index, M4SDP_Handler** handler);
[[nodiscard]] M4OSA_ERR M4SDP_getNextMediaType(
    M4SDP_Context* context, M4OSA_UInt32* kind, M4OSA_UInt32 index);
[[nodiscard]] M4OSA_ERR M4SDP_getAssetInfo(
    M4SDP_Context* context, M4SDP_AssetRecord** assets, M4OSA_UInt32* count);
[[nodiscard]] M4OSA_ERR M4SDP_getState(M4SDP_Context* context, M4OSA_UInt32* state);
[[nodiscard]] M4OSA_ERR M4SDP_close(M4SDP_Context* context);

#endif
