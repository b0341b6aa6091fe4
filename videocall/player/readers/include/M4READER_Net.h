// The network reader of the player framework: a streamed session played as if it were a file.
// It adapts the streaming stack to the reader tables (media type 4): the session description
// becomes stream handlers with the decoder configurations the shells expect, set-up, play,
// pause and repositioning go through the stack's pending-call convention, access units come
// through with their times in milliseconds, and lost AMR and AAC frames are replaced.
#ifndef M4READER_NET_H
#define M4READER_NET_H

#include "M4_MediaInterfaces.h"

#define M4ERR_READER_NET_BAD_SESSION_KIND ((M4OSA_ERR)0x81040001)
#define M4ERR_READER_NET_EMERGENCY_STOP ((M4OSA_ERR)0x81040002)
#define M4WAR_READER_NET_REDIRECT ((M4OSA_ERR)0x40000007)

// Options of the network reader (component 0x104) and the common ones it takes.
enum : M4OSA_UInt32 {
    M4READER_NET_kOptionBufferStatus = 0x41040002,
    // (stream id, time in ms): the stream goes on from that time (its silence measure restarts).
    M4READER_NET_kOptionStreamResumed = 0x41040032,
    M4READER_NET_kOptionBufferingTarget = 0x81040001,
    M4READER_NET_kOptionBufferFull = 0x8104000D,
    M4READER_NET_kOptionBufferEmpty = 0x8104000F,
    M4READER_NET_kOptionBufferLow = 0x8104001A,
    M4READER_NET_kOptionBufferHigh = 0x8104001C,
    M4READER_NET_kOptionRedirect = 0x81040020,
    M4READER_NET_kOptionRtspTimeOut = 0x81040021,
    M4READER_NET_kOptionDisconnect = 0x81040022,
    M4READER_NET_kOptionSecondTimeOut = 0x81040023,
    M4READER_NET_kOptionSetupValue = 0x81040024,
    M4READER_NET_kOptionClientPort = 0x81040025,
    M4READER_NET_kOptionSessionKind = 0x81040029,
    M4READER_NET_kOptionSendReports = 0x8104002A,
    M4READER_NET_kOptionKeepLow = 0x8104002B,
    M4READER_NET_kOptionKeepHigh = 0x8104002C,
    M4READER_NET_kOptionSecondSetupValue = 0x81040030,
    M4READER_NET_kOptionKeepAlive = 0x81040035,
    M4READER_NET_kOptionStreamPriority = 0x41040036,
    M4READER_NET_kOptionLive = 0x81040037,
    M4READER_NET_kOptionLinkValue = 0x81040038,
    M4READER_NET_kOptionProxy = 0x8104003A,
    M4READER_NET_kOptionSwitchSession = 0x8104003B,
    M4READER_NET_kOptionStreamIndexBack = 0x8104003C,
    M4READER_NET_kOptionStackBuffering = 0x81040042,
    M4READER_NET_kOptionLastError = 0x81040044,
};

// The player's callback records: (function, context).
// The redirection: the new URL and, when the server named one, the range (two words).
typedef M4OSA_ERR (*M4READER_NET_RedirectFct)(
    M4OSA_Context context, const M4OSA_Char* url, M4OSA_UInt32* range);
typedef M4OSA_ERR (*M4READER_NET_DisconnectFct)(
    M4OSA_Context context, M4OSA_UInt32 a, M4OSA_UInt32 b, M4OSA_UInt32 c);
struct M4READER_NET_Callback {
    M4OSA_Void* function;
    M4OSA_Context context;
};

// The buffer status record of option 0x41040002 is the interfaces' M4READER_NetBufferStatus.
using M4READER_NET_BufferStatus = M4READER_NetBufferStatus;

// The session metadata of option 0x41000012: the description's 3GPP asset instances (scope,
// kind, text count, texts; the caller frees each text list and the array), a word 7, the
// picture fetched with GET_PARAMETER (its size, then its address) and two zero words.
struct M4STACK_AssetEntry;
struct M4READER_NET_Metadata {
    M4OSA_UInt32 count;
    M4STACK_AssetEntry* instances;
    M4OSA_UInt32 seven;
    M4OSA_UInt32 pictureSize;
    M4OSA_Void* picture;
    M4OSA_UInt32 zero[2];
};

[[nodiscard]] M4OSA_ERR M4READER_NET_getInterfaces(M4READER_MediaType* mediaType,
    M4READER_GlobalInterface** global, M4READER_DataInterface** data);

[[nodiscard]] M4OSA_ERR M4READER_NET_create(M4OSA_Context* context);
[[nodiscard]] M4OSA_ERR M4READER_NET_destroy(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4READER_NET_open(M4OSA_Context context, M4OSA_Void* locator);
[[nodiscard]] M4OSA_ERR M4READER_NET_close(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4READER_NET_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4READER_NET_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4READER_NET_getNextStreamHandler(
    M4OSA_Context context, M4OSA_UInt32* kind, M4_StreamHandler** handler);
[[nodiscard]] M4OSA_ERR M4READER_NET_fillAuStruct(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit);
[[nodiscard]] M4OSA_ERR M4READER_NET_start(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4READER_NET_stop(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4READER_NET_jump(
    M4OSA_Context context, M4_StreamHandler* handler, M4OSA_Int32* time);
[[nodiscard]] M4OSA_ERR M4READER_NET_reset(M4OSA_Context context, M4_StreamHandler* handler);
[[nodiscard]] M4OSA_ERR M4READER_NET_getNextAu(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit);

// The AVC configuration record the reader gives an H.264 handler, as the AVC decoder shell
// reads it: one block holding the record, the two entries and then the SPS and PPS bytes.
struct M4READER_NET_ParameterSet {
    M4OSA_UInt16 length;
    M4OSA_UInt8* bytes;
};
struct M4READER_NET_AvcRecord {
    M4OSA_UInt8 zero;
    M4OSA_UInt8 spsCount;
    M4OSA_UInt8 ppsCount;
    M4READER_NET_ParameterSet* sps;
    M4READER_NET_ParameterSet* pps;
    M4READER_NET_ParameterSet spsEntry;
    M4READER_NET_ParameterSet ppsEntry;
};

// The decoder configurations the reader builds, for its tests: the AVC record from the stack's
// parameter sets (16-bit length, SPS, 16-bit length, PPS) and the AudioSpecificConfig from an
// LATM StreamMuxConfig (out: n - 1 bytes).
[[nodiscard]] M4OSA_ERR M4READER_NET_AnalyseAvcDsi(
    M4_StreamHandler* handler, const M4OSA_UInt8* bytes, M4OSA_UInt32 size);
void M4READER_NET_LatmToAudioSpecificConfig(
    const M4OSA_UInt8* config, M4OSA_UInt32 size, M4OSA_UInt8* out);

#endif
