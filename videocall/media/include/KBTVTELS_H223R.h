// The H.223 reader: the media that the multiplexer demultiplexed into the receive pools, handed
// to the decoder drivers as streams and access units through the player framework's reader
// tables. It also finds a new MPEG-4 decoder configuration sent in-band, checks it and holds
// the unit that carried it until the subsystem has replaced its decoder.
#ifndef KBTVTELS_H223R_H
#define KBTVTELS_H223R_H

#include "M4_MediaInterfaces.h"

#define KBTVTELS_H223R_MEDIA_TYPE 15
#define KBTVTELS_H223R_ERR_DESTROY ((M4OSA_ERR)0x90160010)
// Largest video unit handed to the decoder, and largest in-band decoder configuration.
#define KBTVTELS_H223R_MAX_VIDEO_AU 20480
#define KBTVTELS_H223R_MAX_DSI 320

// Options (set options take the value itself, get options write through the value).
enum : M4OSA_UInt32 {
    KBTVTELS_kOptionID_BuffMgrContext = 0x41000003,
    KBTVTELS_kOptionID_DataAvailable = 0x50160001, // in: stream id, out: pending units
    KBTVTELS_kOptionID_VideoStreamType = 0x50160002,
    KBTVTELS_kOptionID_AudioStreamType = 0x50160003,
    KBTVTELS_kOptionID_VideoFrameRate = 0x50160004,
    KBTVTELS_kOptionID_AudioFrameInfo = 0x50160007,
    KBTVTELS_kOptionID_VideoFrameInfo = 0x50160008,
    KBTVTELS_kOptionID_IsAudioClock = 0x50160009,
    KBTVTELS_kOptionID_VideoResolution = 0x5016000A, // 0 QCIF, 2 SQCIF
    KBTVTELS_kOptionID_NewDSIFound = 0x5016000B,
    KBTVTELS_kOptionID_ResetDSIState = 0x5016000C,
    KBTVTELS_kOptionID_BufferWithDSI = 0x5016000D,
    KBTVTELS_kOptionID_ReaderClock = 0x5016000E,
    KBTVTELS_kOptionID_AudioDataAvailable = 0x5016000F, // in: time (ms), out: units due
    KBTVTELS_kOptionID_SetNewDSIFlag = 0x50160010,
    KBTVTELS_kOptionID_VideoDSIinfo = 0xD0160005,
    KBTVTELS_kOptionID_VideoDSIinfoSize = 0xD0160006,
};

// Allocates the two tables (the caller frees them with M4OSA_free) and reports media type 15.
[[nodiscard]] M4OSA_ERR KBTVTELS_H223R_getInterfaces(
    M4OSA_UInt32* mediaType, M4READER_GlobalInterface** global, M4READER_DataInterface** data);

[[nodiscard]] M4OSA_ERR KBTVTELS_H223R_create(M4OSA_Context* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_H223R_destroy(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR KBTVTELS_H223R_open(M4OSA_Context context, M4OSA_Void* source);
[[nodiscard]] M4OSA_ERR KBTVTELS_H223R_close(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR KBTVTELS_H223R_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR KBTVTELS_H223R_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
// Audio first, then video, then M4WAR_NO_MORE_STREAM.
[[nodiscard]] M4OSA_ERR KBTVTELS_H223R_getNextStreamHandler(
    M4OSA_Context context, M4OSA_UInt32* mediaFamily, M4_StreamHandler** handler);
[[nodiscard]] M4OSA_ERR KBTVTELS_H223R_fillAuStruct(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit);
// The next unit of the handler's stream: M4WAR_NO_DATA_YET without one (and once when a video
// unit brought a new decoder configuration: the same unit comes with the next call).
[[nodiscard]] M4OSA_ERR KBTVTELS_H223R_getNextAu(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit);
[[nodiscard]] M4OSA_ERR KBTVTELS_H223R_reset(M4OSA_Context context, M4_StreamHandler* handler);
// Whether the decoder takes the configuration (valid 1); always 0.
[[nodiscard]] M4OSA_ERR KBTVTELS_H223R_validateDCI(
    const M4OSA_UInt8* dsi, M4OSA_UInt32 size, M4OSA_Bool* valid);

#endif
