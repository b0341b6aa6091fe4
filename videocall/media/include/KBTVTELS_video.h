// The video encoder and decoder drivers of the media path. The encoder driver paces grabbed
// pictures against the target frame rate (at most one picture per target slot, early ones
// dropped) and encodes them through the encoder shell into the H.223 writer; before a call it
// produces the MPEG-4 decoder configuration with a temporary encoder. The decoder driver decodes
// received video up to the playout time once per media tick and renders the last picture.
#ifndef KBTVTELS_VIDEO_H
#define KBTVTELS_VIDEO_H

#include "KBTVTELS_videoShells.h"

#define KBTVTELS_VE_ERR_SLOT ((M4OSA_ERR)0x90140001)
#define KBTVTELS_VD_ERR_FORMAT ((M4OSA_ERR)0x90150001)
#define KBTVTELS_VD_ERR_SLOT ((M4OSA_ERR)0x90150002)
#define KBTVTELS_VD_WAR_CORRUPT ((M4OSA_ERR)0x50150001)
#define KBTVTELS_VD_WAR_RESTART ((M4OSA_ERR)0x50150002)

struct KBTVTELS_ve_UserParams {
    M4OSA_Context preProcessor;
    M4OSA_Context writerContext;
    M4WRITER_GlobalInterface* writerGlobal;
    M4WRITER_DataInterface* writerData;
    double unused;
    M4OSA_UInt32 format;     // 0 MPEG-4, 1 H.263
    M4OSA_UInt32 resolution; // 0 QCIF, 1 160x120, 2 SQCIF
    M4OSA_UInt32 bitRate;
    M4OSA_UInt32 frameRate; // tenths; written back with the rate taken
    M4OSA_UInt32 intraInterval;
    M4OSA_UInt32 iFrameQuantiser;
    M4_ClockFct clock;
    M4OSA_UInt8* dsi;
    M4OSA_UInt32 dsiSize;
};

struct KBTVTELS_vd_UserParams {
    M4_StreamHandler* streamHandler;
    M4OSA_Context readerContext;
    M4READER_GlobalInterface* readerGlobal;
    M4READER_DataInterface* readerData;
    double unused;
    KBTVTELS_DecoderOutputFilter* outputFilter; // null: pictures rendered as YUV planes
    M4OSA_UInt32 startTime;
    M4_ClockFct audioClock;
    M4_ClockFct systemClock;
    M4OSA_UInt8 deblocking;
};

struct KBTVTELS_ve_Context;
struct KBTVTELS_vd_Context;
typedef M4OSA_ERR (*KBTVTELS_MuteTimeFct)(M4OSA_Context mux, M4OSA_UInt32* muteTime);

[[nodiscard]] M4OSA_ERR KBTVTELS_ve_init(KBTVTELS_ve_Context** context);
[[nodiscard]] M4OSA_ERR KBTVTELS_ve_start(KBTVTELS_ve_Context* c, KBTVTELS_ve_UserParams* p);
// One grabbed picture (three YUV planes) taken at frameTime (ms).
[[nodiscard]] M4OSA_ERR KBTVTELS_ve_process(
    KBTVTELS_ve_Context* c, const M4VIFI_ImagePlane* picture, double frameTime);
[[nodiscard]] M4OSA_ERR KBTVTELS_ve_generateIVOP(KBTVTELS_ve_Context* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_ve_setVideoEncoderFPS(KBTVTELS_ve_Context* c, M4OSA_UInt32 tenths);
[[nodiscard]] M4OSA_ERR KBTVTELS_ve_stop(KBTVTELS_ve_Context* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_ve_cleanUp(KBTVTELS_ve_Context** context);
// The MPEG-4 decoder configuration of the settings (resolution code, bit rate, tenths), from a
// temporary encoder, into buffer (room for 96 bytes at least).
[[nodiscard]] M4OSA_ERR KBTVTELS_ve_createDestroyEncoderforDSI(KBTVTELS_ve_Context* c,
    M4OSA_UInt8* buffer, M4OSA_UInt32* size, M4OSA_UInt32 resolution, M4OSA_UInt32 bitRate,
    M4OSA_UInt32 tenths, const KBTVTELS_ve_UserParams* p);

[[nodiscard]] M4OSA_ERR KBTVTELS_vd_init(KBTVTELS_vd_Context** context);
[[nodiscard]] M4OSA_ERR KBTVTELS_vd_start(KBTVTELS_vd_Context* c, const KBTVTELS_vd_UserParams* p);
// Decodes up to the audio clock plus the mute time and, given planes, renders into them.
[[nodiscard]] M4OSA_ERR KBTVTELS_vd_process(KBTVTELS_vd_Context* c, M4VIFI_ImagePlane* out);
// The decoder shell instance decoding now (null before a start).
[[nodiscard]] M4OSA_ERR KBTVTELS_vd_getVDShellContext(KBTVTELS_vd_Context* c, M4OSA_Context* shell);
[[nodiscard]] M4OSA_ERR KBTVTELS_vd_registerGetMuteTimefunc(
    KBTVTELS_vd_Context* c, M4OSA_Context mux, KBTVTELS_MuteTimeFct fct);
[[nodiscard]] M4OSA_ERR KBTVTELS_vd_createNewVideoDecoder(
    KBTVTELS_vd_Context* c, M4_StreamHandler* handler);
[[nodiscard]] M4OSA_ERR KBTVTELS_vd_destroyOldVideoDecoder(KBTVTELS_vd_Context* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_vd_destroyNewVideoDecoder(KBTVTELS_vd_Context* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_vd_stop(KBTVTELS_vd_Context* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_vd_cleanUp(KBTVTELS_vd_Context** context);

#endif
