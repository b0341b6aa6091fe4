// The AMR file reader of the player framework (media type 2): the parser of AMR-NB and AMR-WB
// storage files (magic line, then frames of one header byte and the speech bits; 20 ms each)
// with its duration estimate and seek index, and the reader shell over it.
#ifndef M4READER_AMR_H
#define M4READER_AMR_H

#include "M4OSA_FileCommon.h"
#include "M4_MediaInterfaces.h"

#define M4ERR_AMR_INVALID_FRAME_TYPE ((M4OSA_ERR)0x814A0001)
#define M4ERR_AMR_NOT_AMR ((M4OSA_ERR)0x814A0002)
// The first frame is a no-data frame (type 15).
#define M4WAR_AMR_NO_DATA_FRAME ((M4OSA_ERR)0x40000001)
// A seek into an empty index entry, or the end of the file while stepping.
#define M4WAR_AMR_SEEK_OUT_OF_RANGE ((M4OSA_ERR)0x40000003)

enum : M4OSA_UInt32 {
    M4AMRR_kOptionID_EstimateBlockSize = 0xC14A0001,
    M4AMRR_kOptionID_EstimateBlockCount = 0xC14A0002,
};

// Parser states.
enum : M4OSA_UInt32 {
    M4AMRR_kStateCreated = 256,
    M4AMRR_kStateOpened = 257,
    M4AMRR_kStateReading = 512,
    M4AMRR_kStateAuHeld = 513,
    M4AMRR_kStateClosed = 768,
};

// Seek modes.
enum : M4OSA_UInt32 {
    M4AMRR_kSeekPrevious = 1,
    M4AMRR_kSeekNext = 2,
    M4AMRR_kSeekClosest = 3,
    M4AMRR_kSeekPreviousRap = 17,
    M4AMRR_kSeekNextRap = 18,
    M4AMRR_kSeekClosestRap = 19,
    M4AMRR_kSeekBeginning = 32,
};

// Frame size in bytes, header included, of a frame type of AMR-NB (wideBand 0) or AMR-WB; 0
// for an invalid type.
M4OSA_UInt32 M4AMRR_getAuSize(M4OSA_UInt32 frameType, M4OSA_Bool wideBand);
// Bit rate in bit/s of a frame type; 0 where the tables hold none.
M4OSA_UInt32 M4AMRR_getBitrate(M4OSA_UInt32 frameType, M4OSA_Bool wideBand);

[[nodiscard]] M4OSA_ERR M4AMRR_openRead(
    M4OSA_Context* context, M4OSA_Void* fileDescriptor, const M4OSA_FileReaderOps* ops);
[[nodiscard]] M4OSA_ERR M4AMRR_openFromOpenedRead(M4OSA_Context* context, M4OSA_Context file,
    const M4OSA_FileReaderOps* ops, M4OSA_Bool ownsFile);
[[nodiscard]] M4OSA_ERR M4AMRR_checkContent(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4AMRR_getNextStream(M4OSA_Context context, M4_StreamDescription* out);
[[nodiscard]] M4OSA_ERR M4AMRR_getDuration(M4OSA_Context context, M4OSA_UInt32* duration);
[[nodiscard]] M4OSA_ERR M4AMRR_startReading(M4OSA_Context context, M4OSA_UInt32* streamIds);
[[nodiscard]] M4OSA_ERR M4AMRR_nextAU(
    M4OSA_Context context, M4OSA_UInt32 streamId, M4_StreamAccessUnit* unit);
[[nodiscard]] M4OSA_ERR M4AMRR_freeAU(
    M4OSA_Context context, M4OSA_UInt32 streamId, M4_StreamAccessUnit* unit);
[[nodiscard]] M4OSA_ERR M4AMRR_seek(M4OSA_Context context, M4OSA_UInt32* streamIds,
    M4OSA_UInt32 time, M4OSA_UInt32 mode, M4OSA_UInt32* reached);
[[nodiscard]] M4OSA_ERR M4AMRR_closeRead(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4AMRR_getState(
    M4OSA_Context context, M4OSA_UInt32* state, M4OSA_UInt32 streamId);
[[nodiscard]] M4OSA_ERR M4AMRR_getVersion(M4_VersionInfo* version);
[[nodiscard]] M4OSA_ERR M4AMRR_getmaxAUsize(M4OSA_Context context, M4OSA_UInt32* size);
[[nodiscard]] M4OSA_ERR M4AMRR_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);

[[nodiscard]] M4OSA_ERR M4READER_AMR_create(M4OSA_Context* context);
[[nodiscard]] M4OSA_ERR M4READER_AMR_destroy(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4READER_AMR_open(M4OSA_Context context, M4OSA_Void* fileDescriptor);
[[nodiscard]] M4OSA_ERR M4READER_AMR_openFromOpened(M4OSA_Context context, M4OSA_Context file);
[[nodiscard]] M4OSA_ERR M4READER_AMR_close(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4READER_AMR_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4READER_AMR_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4READER_AMR_getNextStream(
    M4OSA_Context context, M4OSA_UInt32* mediaFamily, M4_StreamHandler** handler);
[[nodiscard]] M4OSA_ERR M4READER_AMR_fillAuStruct(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit);
[[nodiscard]] M4OSA_ERR M4READER_AMR_getNextAu(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit);
[[nodiscard]] M4OSA_ERR M4READER_AMR_jump(
    M4OSA_Context context, M4_StreamHandler* handler, M4OSA_Int32* time);
[[nodiscard]] M4OSA_ERR M4READER_AMR_reset(M4OSA_Context context, M4_StreamHandler* handler);

#endif
