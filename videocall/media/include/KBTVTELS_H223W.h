// The H.223 writer: encoded access units into the transmit pools, through the player
// framework's writer tables. Video units are encoded straight into pool space when there is
// room; the first video unit after opening carries the MPEG-4 decoder configuration in front.
#ifndef KBTVTELS_H223W_H
#define KBTVTELS_H223W_H

#include "M4_MediaInterfaces.h"

#define KBTVTELS_H223W_WRITER_TYPE 7
#define M4WRITER_H223_ERR_UNSUPPORTED_STREAM_TYPE ((M4OSA_ERR)0x90170001)
#define KBTVTELS_H223W_ERR_AUDIO_PRODUCTION ((M4OSA_ERR)0x90170002)
#define KBTVTELS_H223W_ERR_CLOSE ((M4OSA_ERR)0x90170003)
// Stream ids after addStream.
#define KBTVTELS_H223W_AUDIO_STREAM 1
#define KBTVTELS_H223W_VIDEO_STREAM 2

enum : M4OSA_UInt32 {
    M4WRITER_kVideoEncoderFPS = 0x90170001,
    KBTVTELS_kOptionID_ProdReqFailedorNot = 0x90170002, // cleared by the read
    KBTVTELS_kOptionID_RequestIntraFrame = 0x90170003,
    KBTVTELS_kOptionID_WriterClock = 0x90170004,
};

[[nodiscard]] M4OSA_ERR KBTVTELS_H223W_getInterfaces(
    M4OSA_UInt32* writerType, M4WRITER_GlobalInterface** global, M4WRITER_DataInterface** data);

// The buffer manager comes in the file-writer slot; the other arguments are not read.
[[nodiscard]] M4OSA_ERR KBTVTELS_H223W_openWrite(M4OSA_Context* context, M4OSA_Void* unused,
    M4OSA_Context buffMgr, M4OSA_Void* temporary, M4OSA_Void* readerOps);
[[nodiscard]] M4OSA_ERR KBTVTELS_H223W_addStream(
    M4OSA_Context context, M4WRITER_StreamDescription* stream);
[[nodiscard]] M4OSA_ERR KBTVTELS_H223W_startWriting(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR KBTVTELS_H223W_closeWrite(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR KBTVTELS_H223W_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR KBTVTELS_H223W_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
// Room for one unit: its data reference and, as its size, the room available.
[[nodiscard]] M4OSA_ERR KBTVTELS_H223W_startAU(
    M4OSA_Context context, M4OSA_UInt32 streamID, M4WRITER_AccessUnit* unit);
// Commits the unit as filled (its size set by the encoder).
[[nodiscard]] M4OSA_ERR KBTVTELS_H223W_processAU(
    M4OSA_Context context, M4OSA_UInt32 streamID, M4WRITER_AccessUnit* unit);

#endif
