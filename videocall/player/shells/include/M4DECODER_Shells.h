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

// AMR narrow-band shell: one storage-format frame per step.
[[nodiscard]] M4OSA_ERR M4AD_DHV_AMRNB_create(
    M4OSA_Context* context, M4_AudioStreamHandler* handler, M4OSA_Void* userData);
[[nodiscard]] M4OSA_ERR M4AD_DHV_AMRNB_step(
    M4OSA_Context context, M4AD_Buffer* in, M4AD_Buffer* out, M4OSA_Bool jump);
[[nodiscard]] M4OSA_ERR M4AD_DHV_AMRNB_getVersion(M4OSA_Context context, M4_VersionInfo* version);
[[nodiscard]] M4OSA_ERR M4AD_DHV_AMRNB_destroy(M4OSA_Context context);

// Results.
#define M4ERR_AAC_NO_READER_RECORD ((M4OSA_ERR)0x81230002)
#define M4ERR_AMRNB_INIT ((M4OSA_ERR)0x81230004)
#define M4ERR_DECODER_AVC_OPTION ((M4OSA_ERR)0x80000004)

#endif
