// The streaming stack: the object behind the player framework's network reader. The reader
// fills a table of thirteen entry points with these functions and drives one streaming session
// through it: open a presentation by URL, describe it, set up each stream, play, pause, pull
// access units per stream, stop and close. The stack owns the RTSP session, the description,
// one stream context per usable media (RTP reader with its RTCP side and depacketizer) and the
// reception thread with its socket reactor.
#ifndef M4STACK_STACK_H
#define M4STACK_STACK_H

#include "M4DEPACK_Depacketizer.h"
#include "M4RTSP_Session.h"
#include "M4SDP_Parser.h"
#include "zjx/base/export.h"
#include "M4STACK_Reception.h"

#define M4STACK_kComponent 0xE1

// Stack modes.
#define M4STACK_kModeRtsp 256u
#define M4STACK_kModeRtspInterleaved 512u
#define M4STACK_kModeDvbh 1536u
// Stack states.
#define M4STACK_kStateOpened 256u
#define M4STACK_kStateDescribed 512u
#define M4STACK_kStateFreed 768u
// Stream states.
#define M4STACK_kStreamOpened 513u
#define M4STACK_kStreamSetUp 514u
#define M4STACK_kStreamPlaying 515u

#define M4ERR_STACK_BAD_INDEX ((M4OSA_ERR)0x80000006)
#define M4ERR_STACK_OTHER_SESSION ((M4OSA_ERR)0x80E10001)
#define M4ERR_STACK_NO_ASSET ((M4OSA_ERR)0x80E10002)
#define M4ERR_STACK_BAD_DESCRIPTION ((M4OSA_ERR)0x80310006)
#define M4ERR_STACK_CONTEXT ((M4OSA_ERR)0x80000004)
#define M4ERR_STACK_CREATION ((M4OSA_ERR)0x80000005)
#define M4WAR_STACK_TIME_OUT ((M4OSA_ERR)0x40000005)
// The end of a stream: its next unit lies at or past the stream's end limit.
#define M4WAR_STACK_END_OF_STREAM ((M4OSA_ERR)0x40E10001)

struct M4STACK_Context;

typedef M4OSA_ERR (*M4STACK_OpenFct)(M4OSA_Context readerContext, const M4OSA_Char* text,
    const M4STACK_NetFunctions* net, M4OSA_UInt32 mode);
typedef M4OSA_ERR (*M4STACK_DescribeFct)(M4STACK_Context* stack, M4OSA_UInt32* streamCount);
typedef M4OSA_ERR (*M4STACK_GetStreamFct)(
    M4STACK_Context* stack, M4OSA_UInt32 index, DepackStreamInfo** description);
typedef M4OSA_ERR (*M4STACK_IndexFct)(M4STACK_Context* stack, M4OSA_UInt32 index);
typedef M4OSA_ERR (*M4STACK_PlayFct)(
    M4STACK_Context* stack, M4OSA_UInt32 index, M4OSA_UInt32* range);
typedef M4OSA_ERR (*M4STACK_NextAUFct)(M4STACK_Context* stack, M4OSA_UInt32 index, DepackAU* au);
typedef M4OSA_ERR (*M4STACK_CloseFct)(M4STACK_Context* stack);
typedef M4OSA_ERR (*M4STACK_OptionFct)(M4STACK_Context* stack, M4OSA_UInt32 id, M4OSA_Void* value);
typedef M4OSA_ERR (*M4STACK_GetStateFct)(
    M4STACK_Context* stack, M4OSA_UInt32 index, M4OSA_UInt32* state);

// The table the network reader fills, in this order.
struct M4STACK_Functions {
    M4STACK_OpenFct open;
    M4STACK_DescribeFct describe;
    M4STACK_GetStreamFct getStream;
    M4STACK_IndexFct setup;
    M4STACK_PlayFct play;
    M4STACK_IndexFct pause;
    M4STACK_NextAUFct nextAU;
    M4STACK_IndexFct freeAU;
    M4STACK_IndexFct stop;
    M4STACK_CloseFct close;
    M4STACK_OptionFct getOption;
    M4STACK_OptionFct setOption;
    M4STACK_GetStateFct getState;
};

// Creates the stack and stores it in the first word of readerContext; when that word already
// holds a stack, text is a new description of the running session, to switch to.
[[nodiscard]] M4OSA_ERR M4STACK_open(M4OSA_Context readerContext, const M4OSA_Char* text,
    const M4STACK_NetFunctions* net, M4OSA_UInt32 mode);
[[nodiscard]] M4OSA_ERR M4STACK_describe(M4STACK_Context* stack, M4OSA_UInt32* streamCount);
[[nodiscard]] M4OSA_ERR M4STACK_getStream(
    M4STACK_Context* stack, M4OSA_UInt32 index, DepackStreamInfo** description);
[[nodiscard]] M4OSA_ERR M4STACK_setup(M4STACK_Context* stack, M4OSA_UInt32 index);
// range: start and end in milliseconds (M4RTSP_kNoTime: not set), written back; may be null.
[[nodiscard]] M4OSA_ERR M4STACK_play(
    M4STACK_Context* stack, M4OSA_UInt32 index, M4OSA_UInt32* range);
[[nodiscard]] M4OSA_ERR M4STACK_pause(M4STACK_Context* stack, M4OSA_UInt32 index);
[[nodiscard]] M4OSA_ERR M4STACK_nextAU(M4STACK_Context* stack, M4OSA_UInt32 index, DepackAU* au);
[[nodiscard]] M4OSA_ERR M4STACK_freeAU(M4STACK_Context* stack, M4OSA_UInt32 index);
[[nodiscard]] M4OSA_ERR M4STACK_stop(M4STACK_Context* stack, M4OSA_UInt32 index);
[[nodiscard]] M4OSA_ERR M4STACK_close(M4STACK_Context* stack);
[[nodiscard]] M4OSA_ERR M4STACK_getOption(
    M4STACK_Context* stack, M4OSA_UInt32 id, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4STACK_setOption(
    M4STACK_Context* stack, M4OSA_UInt32 id, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4STACK_getState(
    M4STACK_Context* stack, M4OSA_UInt32 index, M4OSA_UInt32* state);

// The table with every entry filled.
void M4STACK_getFunctions(M4STACK_Functions* functions);

// Session queries, exported by the library (with the 3GPP asset information below).
// record: the 1-based stream index, then the three words of an RTP-Info.
extern "C" [[nodiscard]] ZJX_EXPORT M4OSA_ERR M4STACK_getRTPInfoForSeqNumber(
    M4STACK_Context* stack, M4OSA_UInt32* record);
extern "C" [[nodiscard]] ZJX_EXPORT M4OSA_ERR M4STACK_getRTPInfoForSwitch(
    M4STACK_Context* stack, M4OSA_UInt32* record);
// The picture of a GET_PARAMETER: the record's two words get its address and size.
struct M4STACK_Picture {
    M4OSA_Void* data;
    M4OSA_UInt32 size;
};
extern "C" [[nodiscard]] ZJX_EXPORT M4OSA_ERR M4STACK_internalGetPVart(
    M4STACK_Context* stack, M4STACK_Picture* record, M4OSA_UInt32* size);

// 3GPP asset information: one entry per run of records with the same scope (the media kind of
// the media that holds them, -1 at session level) and asset kind (1 title, 2 description,
// 3 copyright, 4 performer, 5 author, 6 genre, 7 rating, 8 classification, 9 keywords,
// 10 location, 11 album, 12 recording year, 0 other). The caller owns the entry array and each
// entry's text array (M4OSA_free); the texts stay the description's.
struct M4STACK_AssetEntry {
    M4OSA_Int32 scope;
    M4OSA_Int32 kind;
    M4OSA_UInt32 count;
    const M4OSA_Char** texts;
};
struct M4STACK_AssetInfo {
    M4OSA_UInt32 count;
    M4STACK_AssetEntry* entries;
};
extern "C" [[nodiscard]] ZJX_EXPORT M4OSA_ERR M4STACK_get3GppAssetFromSdp(
    M4STACK_Context* stack, M4STACK_AssetInfo* result);

#endif
