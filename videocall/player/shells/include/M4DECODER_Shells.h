// The player framework's decoder shells over Debian's codec libraries: video (MPEG-4 Part 2 and
// H.263, H.264) through libavcodec, pulling access units from the reader and drawing the picture
// due through the presenter's output filter; audio (AAC through libavcodec, AMR narrow band
// through the AMR-NB library) from an access unit to 16-bit PCM. Each registers through the
// getInterface functions of M4_MediaInterfaces.h.
#ifndef M4DECODER_SHELLS_H
#define M4DECODER_SHELLS_H

#include "M4VT_Glue.h"
#include "M4_MediaInterfaces.h"

// MPEG-4 / H.263 shell.
[[nodiscard]] M4OSA_ERR M4DECODER_MPEG4_create(M4OSA_Context* context, M4_StreamHandler* handler,
    M4READER_DataInterface* reader, M4_AccessUnit* unit, M4OSA_Void* userData);
[[nodiscard]] M4OSA_ERR M4DECODER_MPEG4_destroy(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4DECODER_MPEG4_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4DECODER_MPEG4_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4DECODER_MPEG4_decode(
    M4OSA_Context context, M4OSA_Double* time, M4OSA_Bool jump);
[[nodiscard]] M4OSA_ERR M4DECODER_MPEG4_render(
    M4OSA_Context context, M4OSA_Double* time, M4VIFI_ImagePlane* out, M4OSA_Bool force);

// H.264 shell.
[[nodiscard]] M4OSA_ERR M4DECODER_VIAVC_create(M4OSA_Context* context, M4_StreamHandler* handler,
    M4READER_DataInterface* reader, M4_AccessUnit* unit, M4OSA_Void* userData);
[[nodiscard]] M4OSA_ERR M4DECODER_VIAVC_destroy(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4DECODER_VIAVC_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4DECODER_VIAVC_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4DECODER_VIAVC_decode(
    M4OSA_Context context, M4OSA_Double* time, M4OSA_Bool jump);
[[nodiscard]] M4OSA_ERR M4DECODER_VIAVC_render(
    M4OSA_Context context, M4OSA_Double* time, M4VIFI_ImagePlane* out, M4OSA_Bool force);

// Windows Media Video 7, 8 and 9 shell: the handler's configuration is a bitmap-information
// header with the codec's bytes behind it; the reader's units are pieces of frames, each
// carrying its whole frame's size in its maximum-size field. A FourCC other than WMV1, WMV2 or
// WMV3, or a configuration the library refuses, gives 0x81270002.
[[nodiscard]] M4OSA_ERR M4VIDEC_WMV_create(M4OSA_Context* context, M4_StreamHandler* handler,
    M4READER_DataInterface* reader, M4_AccessUnit* unit, M4OSA_Void* userData);
[[nodiscard]] M4OSA_ERR M4VIDEC_WMV_destroy(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4VIDEC_WMV_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4VIDEC_WMV_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4VIDEC_WMV_decode(
    M4OSA_Context context, M4OSA_Double* time, M4OSA_Bool jump);
[[nodiscard]] M4OSA_ERR M4VIDEC_WMV_render(
    M4OSA_Context context, M4OSA_Double* time, M4VIFI_ImagePlane* out, M4OSA_Bool force);

// Outside-decoder shell (user data: M4DECODER_EXTERNAL_UserDataType).
[[nodiscard]] M4OSA_ERR M4DECODER_EXTERNAL_create(M4OSA_Context* context, M4_StreamHandler* handler,
    M4READER_DataInterface* reader, M4_AccessUnit* unit, M4OSA_Void* userData);
[[nodiscard]] M4OSA_ERR M4DECODER_EXTERNAL_destroy(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4DECODER_EXTERNAL_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4DECODER_EXTERNAL_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4DECODER_EXTERNAL_decode(
    M4OSA_Context context, M4OSA_Double* time, M4OSA_Bool jump);
[[nodiscard]] M4OSA_ERR M4DECODER_EXTERNAL_render(
    M4OSA_Context context, M4OSA_Double* time, M4VIFI_ImagePlane* out, M4OSA_Bool force);
// The picture size and the summary of an MPEG-4 video decoder configuration, read up to its
// video object layer's fields and never past the size; everything 0 when it holds no layer.
// Always 0.
M4OSA_ERR M4DECODER_EXTERNAL_ParseVideoDSI(const M4OSA_UInt8* dsi, M4OSA_UInt32 size,
    M4DECODER_MPEG4_DecoderConfigInfo* info, M4DECODER_VideoSize* picture);

// The scaled-size output filter of the MPEG-4 shell: the handler-sized top-left part of the
// decoded frame through the application's filter.
[[nodiscard]] M4OSA_ERR M4VIFI_H263_xVGA(
    M4OSA_Void* context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);

// AAC shell.
[[nodiscard]] M4OSA_ERR M4AD_AAC_create(
    M4OSA_Context* context, M4_AudioStreamHandler* handler, M4OSA_Void* properties);
[[nodiscard]] M4OSA_ERR M4AD_AAC_start(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4AD_AAC_step(
    M4OSA_Context context, M4AD_Buffer* in, M4AD_Buffer* out, M4OSA_Bool jump);
[[nodiscard]] M4OSA_ERR M4AD_AAC_getVersion(M4OSA_Context context, M4_VersionInfo* version);
[[nodiscard]] M4OSA_ERR M4AD_AAC_destroy(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4AD_AAC_reset(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4AD_AAC_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4AD_AAC_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);

// Windows Media Audio 1 and 2 shell (the ASF reader's wave-format record as configuration;
// registered in audio decoder slot 6). Each step fills the whole output buffer once enough is
// decoded; see M4AD_WMA_step.
#define M4AD_kTypeWMA 6
[[nodiscard]] M4OSA_ERR M4AD_WMA_create(
    M4OSA_Context* context, M4_AudioStreamHandler* handler, M4OSA_Void* userData);
[[nodiscard]] M4OSA_ERR M4AD_WMA_start(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4AD_WMA_step(
    M4OSA_Context context, M4AD_Buffer* in, M4AD_Buffer* out, M4OSA_Bool jump);
[[nodiscard]] M4OSA_ERR M4AD_WMA_getVersion(M4OSA_Context context, M4_VersionInfo* version);
[[nodiscard]] M4OSA_ERR M4AD_WMA_destroy(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4AD_WMA_reset(M4OSA_Context context);

// AMR narrow-band shell: one storage-format frame per step.
[[nodiscard]] M4OSA_ERR M4AD_DHV_AMRNB_create(
    M4OSA_Context* context, M4_AudioStreamHandler* handler, M4OSA_Void* userData);
[[nodiscard]] M4OSA_ERR M4AD_DHV_AMRNB_step(
    M4OSA_Context context, M4AD_Buffer* in, M4AD_Buffer* out, M4OSA_Bool jump);
[[nodiscard]] M4OSA_ERR M4AD_DHV_AMRNB_getVersion(M4OSA_Context context, M4_VersionInfo* version);
[[nodiscard]] M4OSA_ERR M4AD_DHV_AMRNB_destroy(M4OSA_Context context);

// Stores the value through the pointer (the audio session word); 0x80000004 for a null pointer.
[[nodiscard]] M4OSA_ERR M4_SetaudioSession(M4OSA_UInt32* session, M4OSA_UInt32 value);

// Results.
#define M4ERR_AAC_NO_READER_RECORD ((M4OSA_ERR)0x81230002)
#define M4ERR_AMRNB_INIT ((M4OSA_ERR)0x81230004)
// An option the H.264 or Windows Media shell does not take.
#define M4ERR_DECODER_OPTION ((M4OSA_ERR)0x80000004)

#endif
