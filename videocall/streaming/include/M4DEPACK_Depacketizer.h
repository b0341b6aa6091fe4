// The depacketizers of the streaming client: one per RTP stream, chosen by the encoding name of
// the stream's rtpmap attribute, opened over its media description, fed by the RTP reader's
// packet source and asked for access units with their composition times in clock ticks. The
// stack keeps a Depacketizer slot per stream and calls it through the dispatch functions.
#ifndef M4DEPACK_DEPACKETIZER_H
#define M4DEPACK_DEPACKETIZER_H

#include "M4RTPR_Reader.h"
#include "M4RTSP_Context.h"
#include "M4SDP_Parser.h"
#include "zjx/base/export.h"

#define M4ERR_DEPACK_NOT_IMPLEMENTED ((M4OSA_ERR)0x8000000A)
#define M4ERR_DEPACK_BAD_OPTION ((M4OSA_ERR)0x80000007)
#define M4ERR_DEPACK_WRITE_ONLY ((M4OSA_ERR)0x80000008)
#define M4ERR_DEPACK_READ_ONLY ((M4OSA_ERR)0x80000009)
#define M4ERR_DEPACK_FRAGMENT_TABLE ((M4OSA_ERR)0x80B30004)

// Depacketizer kinds.
enum DepackKind : M4OSA_UInt32 {
    DepackKindNone = 0,
    DepackKind3016 = 1, // MPEG-4 visual
    DepackKindH263 = 2,
    DepackKindSimple = 3, // generic access units
    DepackKindAmr = 4,
    DepackKindLatm = 5,
    DepackKindH264 = 6,
    DepackKindH263_1998 = 7,
};

// States of every depacketizer context.
#define M4DEPACK_kOpened 256u
#define M4DEPACK_kStarted 512u
#define M4DEPACK_kClosed 768u

// Access-unit flags.
#define M4DEPACK_kLost 0x01u
#define M4DEPACK_kOutOfOrder 0x02u
#define M4DEPACK_kRandomAccess 0x04u

// The encoding names of the kinds, in the order they are tested; exported by the library.
extern "C" {
extern ZJX_EXPORT const M4OSA_Char string_3016[];
extern ZJX_EXPORT const M4OSA_Char string_SIMPLE[];
extern ZJX_EXPORT const M4OSA_Char string_h263[];
extern ZJX_EXPORT const M4OSA_Char string_h264[];
extern ZJX_EXPORT const M4OSA_Char string_h263_1998[];
extern ZJX_EXPORT const M4OSA_Char string_AMR_WB[];
extern ZJX_EXPORT const M4OSA_Char string_AMR[];
extern ZJX_EXPORT const M4OSA_Char string_LATM[];
} // extern "C"

// What open learns of the stream.
struct DepackStreamInfo {
    M4OSA_UInt32 streamId;
    M4OSA_UInt32 streamType; // 0x101 AAC .. 0x204 H.264, 0x700 generic
    M4OSA_UInt8 profile;
    M4OSA_UInt32 dsiSize;
    M4OSA_UInt8* dsi; // decoder configuration, freed by the stack when the stream closes
    M4OSA_UInt32 clockRate;
    M4OSA_UInt32 duration; // clock ticks, 0x80000000 unknown
    M4OSA_Int32 bitRate;   // -1 unknown
    M4OSA_Int32 spare;
};

#define M4DEPACK_kFragmentPresent 1u
#define M4DEPACK_kFragmentDamaged 2u
#define M4DEPACK_kFragmentLost 3u

struct DepackFragment {
    M4OSA_UInt8* data;
    M4OSA_UInt32 size;
    M4OSA_UInt32 status;
};

// One access unit handed up; its data stay valid until freeAU.
struct DepackAU {
    DepackStreamInfo* info;
    M4OSA_UInt8* data;
    M4OSA_UInt32 size;
    M4OSA_Int32 cts; // clock ticks from the resume point
    M4OSA_Int32 secondTime;
    M4OSA_UInt8 flags;
    M4OSA_UInt8 fragmentCount; // in: the table's capacity; out: the packets used
    DepackFragment** fragments;
};

typedef M4OSA_ERR (*DepackOpenFct)(
    M4OSA_Context* context, M4SDP_Handler* media, DepackStreamInfo* info);
typedef M4OSA_ERR (*DepackStartFct)(M4OSA_Context context, M4RTPR_PacketSource* source);
typedef M4OSA_ERR (*DepackNextAUFct)(M4OSA_Context context, DepackAU* au);
typedef M4OSA_ERR (*DepackContextFct)(M4OSA_Context context);

struct DepacketizerFunctions {
    DepackOpenFct open;
    DepackStartFct start;
    DepackNextAUFct nextAU;
    DepackContextFct freeAU;
    DepackContextFct close;
};

extern const DepacketizerFunctions depackH264Functions;
extern const DepacketizerFunctions depackSimpleFunctions;
extern const DepacketizerFunctions depackAmrFunctions;
extern const DepacketizerFunctions depack3016Functions;
extern const DepacketizerFunctions depackH263Functions;
extern const DepacketizerFunctions depackLatmFunctions;
extern const DepacketizerFunctions depackNullFunctions;

// The stack's slot of one stream.
struct Depacketizer {
    M4OSA_Context context;
    DepackOpenFct open;
    DepackStartFct start;
    DepackNextAUFct nextAU;
    DepackContextFct freeAU;
    DepackContextFct close;
    M4OSA_UInt32 kind;
};

M4OSA_UInt32 M4STACK_getDepackType(const M4OSA_Char* encoding);
// The operations of a kind, or null for a kind without a depacketizer.
const DepacketizerFunctions* M4STACK_depacketizerGetFunctions(M4OSA_UInt32 kind);
[[nodiscard]] M4OSA_ERR M4STACK_depacketizerOpen(
    Depacketizer* slot, M4OSA_UInt32 kind, M4SDP_Handler* media, DepackStreamInfo* info);
[[nodiscard]] M4OSA_ERR M4STACK_depacketizerStart(Depacketizer* slot, M4RTPR_PacketSource* source);
[[nodiscard]] M4OSA_ERR M4STACK_depacketizerSetPacketHandler(
    Depacketizer* slot, M4RTPR_PacketSource* source);
[[nodiscard]] M4OSA_ERR M4STACK_depacketizerSetRtpInfo(Depacketizer* slot, M4NET_RTPinfo* info);
[[nodiscard]] M4OSA_ERR M4STACK_depacketizerGetState(Depacketizer* slot, M4OSA_UInt32* state);
[[nodiscard]] M4OSA_ERR M4STACK_depacketizerGetResumeTime(Depacketizer* slot, M4OSA_UInt32* ticks);
[[nodiscard]] M4OSA_ERR M4STACK_depacketizerGetFrameSize(Depacketizer* slot, M4OSA_UInt16 size[2]);
[[nodiscard]] M4OSA_ERR M4STACK_depacketizerNextAU(Depacketizer* slot, DepackAU* au);
[[nodiscard]] M4OSA_ERR M4STACK_depacketizerFreeAU(Depacketizer* slot);
[[nodiscard]] M4OSA_ERR M4STACK_depacketizerClose(Depacketizer* slot);

// The H.264 depacketizer (kind 6): one NAL unit per access unit.
#define M4DPAK_H264_kOptionRtpInfo 0x803C0001u
#define M4DPAK_H264_kOptionPacketSource 0x803C0002u
#define M4DPAK_H264_kOptionResumeTime 0x403C0003u
#define M4DPAK_H264_kOptionByte 0xC03C0004u

[[nodiscard]] M4OSA_ERR M4DPAK_H264open(
    M4OSA_Context* context, M4SDP_Handler* media, DepackStreamInfo* info);
[[nodiscard]] M4OSA_ERR M4DPAK_H264start(M4OSA_Context context, M4RTPR_PacketSource* source);
[[nodiscard]] M4OSA_ERR M4DPAK_H264nextAU(M4OSA_Context context, DepackAU* au);
[[nodiscard]] M4OSA_ERR M4DPAK_H264freeAU(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4DPAK_H264close(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4DPAK_H264setOption(
    M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4DPAK_H264getOption(
    M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4DPAK_H264getState(M4OSA_Context context, M4OSA_UInt32* state);

// The generic access-unit depacketizer (kind 3): MPEG-4 audio in the AAC-hbr, AAC-lbr, CELP-vbr
// and CELP-cbr modes, one access unit per call.
#define M4DPAK_SIMPLE_kOptionRtpInfo 0x80370001u
#define M4DPAK_SIMPLE_kOptionPacketSource 0x80370002u
#define M4DPAK_SIMPLE_kOptionResumeTime 0x40370003u
#define M4DPAK_SIMPLE_kOptionByte 0xC0370004u

[[nodiscard]] M4OSA_ERR M4DPAK_SIMPLEopen(
    M4OSA_Context* context, M4SDP_Handler* media, DepackStreamInfo* info);
[[nodiscard]] M4OSA_ERR M4DPAK_SIMPLEstart(M4OSA_Context context, M4RTPR_PacketSource* source);
[[nodiscard]] M4OSA_ERR M4DPAK_SIMPLEnextAU(M4OSA_Context context, DepackAU* au);
[[nodiscard]] M4OSA_ERR M4DPAK_SIMPLEfreeAU(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4DPAK_SIMPLEclose(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4DPAK_SIMPLEsetOption(
    M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4DPAK_SIMPLEgetOption(
    M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4DPAK_SIMPLEgetState(M4OSA_Context context, M4OSA_UInt32* state);

// The AMR and AMR-WB depacketizer (kind 4): one frame block per access unit in storage format.
#define M4DPAK_AMR_kOptionRtpInfo 0x80330001u
#define M4DPAK_AMR_kOptionPacketSource 0x80330002u
#define M4DPAK_AMR_kOptionResumeTime 0x40330003u
#define M4DPAK_AMR_kOptionByte 0xC0330004u

[[nodiscard]] M4OSA_ERR M4DPAK_AMRopen(
    M4OSA_Context* context, M4SDP_Handler* media, DepackStreamInfo* info);
[[nodiscard]] M4OSA_ERR M4DPAK_AMRstart(M4OSA_Context context, M4RTPR_PacketSource* source);
[[nodiscard]] M4OSA_ERR M4DPAK_AMRnextAU(M4OSA_Context context, DepackAU* au);
[[nodiscard]] M4OSA_ERR M4DPAK_AMRfreeAU(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4DPAK_AMRclose(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4DPAK_AMRsetOption(
    M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4DPAK_AMRgetOption(
    M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4DPAK_AMRgetState(M4OSA_Context context, M4OSA_UInt32* state);

// The MPEG-4 visual depacketizer (kind 1): one frame per access unit.
#define M4DPAK_3016_kOptionRtpInfo 0x80390001u
#define M4DPAK_3016_kOptionPacketSource 0x80390002u
#define M4DPAK_3016_kOptionResumeTime 0x40390003u
#define M4DPAK_3016_kOptionByte 0xC0390004u

[[nodiscard]] M4OSA_ERR M4DPAK_3016open(
    M4OSA_Context* context, M4SDP_Handler* media, DepackStreamInfo* info);
[[nodiscard]] M4OSA_ERR M4DPAK_3016start(M4OSA_Context context, M4RTPR_PacketSource* source);
[[nodiscard]] M4OSA_ERR M4DPAK_3016nextAU(M4OSA_Context context, DepackAU* au);
[[nodiscard]] M4OSA_ERR M4DPAK_3016freeAU(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4DPAK_3016close(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4DPAK_3016setOption(
    M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4DPAK_3016getOption(
    M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4DPAK_3016getState(M4OSA_Context context, M4OSA_UInt32* state);

// The H.263 depacketizer (kinds 2 and 7): one picture per access unit; the MPEG-4 visual
// operations serve its contexts too.
#define M4DPAK_H263_kOptionRtpInfo 0x80350001u
#define M4DPAK_H263_kOptionPacketSource 0x80350002u
#define M4DPAK_H263_kOptionResumeTime 0x40350003u
#define M4DPAK_H263_kOptionByte 0xC0350004u
#define M4DPAK_H263_kOptionFrameSize 0x40350005u

[[nodiscard]] M4OSA_ERR M4DPAK_H263open(
    M4OSA_Context* context, M4SDP_Handler* media, DepackStreamInfo* info);

// The MP4A-LATM depacketizer (kind 5): one AAC frame (a sub-frame of an AudioMuxElement) per
// access unit. It holds the packets of one element at a time from its source.
#define M4DPAK_LATM_kOptionRtpInfo 0x803B0001u
#define M4DPAK_LATM_kOptionResumeTime 0x403B0002u
#define M4DPAK_LATM_kOptionPacketSource 0x803B0003u
#define M4DPAK_LATM_kOptionByte 0xC03B0004u

[[nodiscard]] M4OSA_ERR M4DPAK_LATMopen(
    M4OSA_Context* context, M4SDP_Handler* media, DepackStreamInfo* info);
[[nodiscard]] M4OSA_ERR M4DPAK_LATMstart(M4OSA_Context context, M4RTPR_PacketSource* source);
[[nodiscard]] M4OSA_ERR M4DPAK_LATMnextAU(M4OSA_Context context, DepackAU* au);
[[nodiscard]] M4OSA_ERR M4DPAK_LATMfreeAU(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4DPAK_LATMclose(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4DPAK_LATMsetOption(
    M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4DPAK_LATMgetOption(
    M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4DPAK_LATMgetState(M4OSA_Context context, M4OSA_UInt32* state);

#endif
