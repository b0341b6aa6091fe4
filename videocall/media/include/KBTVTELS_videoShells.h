// The video codec shells of the media path over Debian's libavcodec: the encoder shell takes
// grabbed YUV 4:2:0 pictures and hands every coded access unit to the H.223 writer through its
// data interface; the decoder shell pulls received access units from the H.223 reader as it
// decodes up to a time and renders the last picture through the presenter's output filter.
// MPEG-4 (simple profile, its decoder configuration produced at creation) and H.263 baseline
// are the call's formats; H.264 (baseline, parameter sets in the stream) is offered by the same
// shells for the codec kit's other users.
#ifndef KBTVTELS_VIDEOSHELLS_H
#define KBTVTELS_VIDEOSHELLS_H

#include "M4VT_Glue.h"
#include "M4_MediaInterfaces.h"
#include "zjx/base/export.h"

// Formats of the creation parameters and stream types of the decoder's stream handler.
enum : M4OSA_UInt32 {
    KBTVTELS_VIDEO_MPEG4 = 0,
    KBTVTELS_VIDEO_H263 = 1,
    KBTVTELS_VIDEO_H264 = 2,
};

// Results.
#define M4MP4E_INVALID_ENCODING_FORMAT_ERROR ((M4OSA_ERR)0x81320002)
#define M4MP4E_CREATE_ENC_ERROR ((M4OSA_ERR)0x81320016)
#define M4MP4E_PROCESS_FRAME_ERROR ((M4OSA_ERR)0x8132001C)
#define M4DECODER_ERR_CONFIGURATION ((M4OSA_ERR)0x81220001)
#define M4DECODER_ERR_PICTURE_SIZE ((M4OSA_ERR)0x81220002)
// The call's decoder rendered nothing new.
#define KBTVTELS_WAR_DEC_NO_NEW_FRAME ((M4OSA_ERR)0x41220001)
#define M4WAR_DECODER_CORRUPT_FRAME ((M4OSA_ERR)0x40000009)
// The decoder cannot go on and must be made again.
#define M4WAR_DECODER_RESTART ((M4OSA_ERR)0x40000010)

// Options.
enum : M4OSA_UInt32 {
    KBTVTELS_kOptionID_EncFragmentBufferSize = 0xC1300001,
    KBTVTELS_kOptionID_EncFragmentMode = 0xC1300003,
    KBTVTELS_kOptionID_DecVersion = 0x41200001,
    KBTVTELS_kOptionID_DecPictureSize = 0x41200002,
    KBTVTELS_kOptionID_DecOutputFilter = 0x41200003,
    KBTVTELS_kOptionID_DecDeblocking = 0x41200004,
    KBTVTELS_kOptionID_DecEnhancedResilience = 0x81200006,
    KBTVTELS_kOptionID_DecIsVTApplication = 0x81200007,
    KBTVTELS_kOptionID_DecPostFilterSwitch = 0x81220003,
};

// The encoder's creation parameters.
struct KBTVTELS_M4MP4E_Params {
    M4OSA_UInt32 format;
    M4OSA_UInt32 width, height;
    M4OSA_UInt32 bitRate;
    M4OSA_UInt32 frameRate;     // selector 1-9: 5, 6, 7.5, 10, 25, 15, 30, 25, 30 per second
    M4OSA_UInt32 intraInterval; // MPEG-4: seconds; H.263 and H.264: frames (at most 150)
    M4OSA_UInt32 iFrameQuantiser;
};
// The decoder configuration the encoder produced (none for H.263 and H.264).
struct KBTVTELS_M4MP4E_Header {
    M4OSA_UInt8* pBuf;
    M4OSA_UInt32 Size;
};
typedef M4OSA_ERR (*M4VPP_apply_fct)(
    M4OSA_Context context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);

typedef M4OSA_ERR (*M4ENCODER_create_fct)(M4OSA_Context* instance, M4WRITER_DataInterface* writer,
    M4WRITER_AccessUnit* unit, const KBTVTELS_M4MP4E_Params* params,
    KBTVTELS_M4MP4E_Header** header, M4VPP_apply_fct preprocess, M4OSA_Context preprocessContext);
typedef M4OSA_ERR (*M4ENCODER_context_fct)(M4OSA_Context instance);
// Frame mode: 0 normal, 1 last (flush), 2 intra.
typedef M4OSA_ERR (*M4ENCODER_encode_fct)(
    M4OSA_Context instance, const M4VIFI_ImagePlane* picture, double cts, M4OSA_UInt32 mode);
typedef M4OSA_ERR (*M4ENCODER_option_fct)(
    M4OSA_Context instance, M4OSA_OptionID option, M4OSA_DataOption value);
typedef M4OSA_ERR (*M4ENCODER_fps_fct)(M4OSA_Context instance, M4OSA_UInt32* selector);

struct M4ENCODER_GlobalInterface {
    M4ENCODER_create_fct pFctCreate;
    M4ENCODER_context_fct pFctDestroy;
    M4ENCODER_context_fct pFctRegulBitRate;
    M4ENCODER_encode_fct pFctEncode;
    M4ENCODER_option_fct pFctSetOption;
    M4ENCODER_context_fct pFctGenerateIVOP;
    M4ENCODER_fps_fct pFctChangeEncoderFPS;
};

// The output filter the decoder renders through, with its context.
struct KBTVTELS_DecoderOutputFilter {
    M4VP_OutputFilter filter;
    M4OSA_Void* context;
};

// Allocate a table (freed with M4OSA_free) and report the encoder type (0 MPEG-4, 1 H.263) or
// the decoder type (0).
[[nodiscard]] M4OSA_ERR KBTVTELS_M4MP4E_MPEG4_getInterfaces(
    M4OSA_UInt32* type, M4ENCODER_GlobalInterface** table);
[[nodiscard]] M4OSA_ERR KBTVTELS_M4MP4E_H263_getInterfaces(
    M4OSA_UInt32* type, M4ENCODER_GlobalInterface** table);
[[nodiscard]] M4OSA_ERR KBTVTELS_M4DECODER_MPEG4_getInterface(
    M4OSA_UInt32* type, M4DECODER_VideoInterface** table);

// The output filter the decoder renders an H.263 picture of 88x72, 160x120 or 320x240 through
// (coded at 128x96, 176x144 or 352x288): the caller's filter given the picture's own size at
// the top left of the decoded frame. The instance is the decoder's.
[[nodiscard]] M4OSA_ERR KBTVTELS_M4VIFI_H263_xVGA(
    M4OSA_Void* instance, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);

// The decoder instance's tuning entries, exported by the library as the decoder options carry
// them: the post-filter level (0 off, 3 on; the deblocking option sets 3, the post-filter switch
// 3 or 0), the enhanced error resilience and the video-telephony behaviour of a call's decoder.
// The library's decoder deblocks and conceals damaged pictures on its own: each is accepted and
// noted on the instance (a null instance gives M4ERR_PARAMETER).
extern "C" {
ZJX_EXPORT M4OSA_ERR KBTVTELS_M4_MPEG4VI_SetPostFilter(M4OSA_Context instance, M4OSA_UInt8 level);
ZJX_EXPORT M4OSA_ERR KBTVTELS_M4_MPEG4VI_EnableEnhancedResilience(M4OSA_Context instance);
ZJX_EXPORT M4OSA_ERR KBTVTELS_M4_MPEG4VI_IsVTApplication(M4OSA_Context instance);
}

#endif
