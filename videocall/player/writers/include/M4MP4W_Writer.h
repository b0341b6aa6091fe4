// The MP4 writer core behind the 3GP writer tables: one chunk buffer and the sample tables of
// each track in memory, media data written chunk by chunk, the movie box written at close.
// Stream id 1 is the audio track, 2 the video track.
#ifndef M4MP4W_WRITER_H
#define M4MP4W_WRITER_H

#include "M4OSA_FileCommon.h"
#include "M4_MediaInterfaces.h"

// Core states (context and tracks).
enum : M4OSA_UInt32 {
    M4MP4W_opened = 0x100,
    M4MP4W_ready = 0x200,
    M4MP4W_writing = 0x300,
    M4MP4W_writing_startAU = 0x301,
    M4MP4W_closed = 0x400,
};

// Core option ids.
enum : M4OSA_UInt32 {
    // The 3GP shell translates its own option ids to these. It has none for maxChunkInter and
    // interleave, so these two are out of reach through the writer tables.
    M4MP4W_maxChunkSize = 0xC102,
    M4MP4W_maxChunkInter = 0xC103,
    M4MP4W_maxAUsize = 0xC106,
    M4MP4W_videoSize = 0xC114,
    M4MP4W_maxFileSize = 0xC152,
    M4MP4W_embeddedVersion = 0xC153,
    M4MP4W_interleave = 0xC154,
    M4MP4W_embeddedString = 0xC155,
    M4MP4W_integrationTag = 0xC156,
    M4MP4W_setVideoEndTime = 0xC157,
    M4MP4W_setFtypBox = 0xC158,
    M4MP4W_DSI = 0xC159,
};

// The top two bits tell the kinds apart: 0x80000004 >> 30 is 2, an error, while the two below give
// 1, a warning.
#define M4MP4W_ERR_SECOND_TRACK ((M4OSA_ERR)0x80000004)
#define M4WAR_MP4W_OVERSIZE ((M4OSA_ERR)0x40020001)
#define M4WAR_MP4W_NOT_EVALUABLE ((M4OSA_ERR)0x40020002)

// Value of the buffer options (embedded string, integration tag).
struct M4MP4W_memAddr {
    // The shell gives 16 for the embedded string and the text's length, ending zero left out, for
    // the integration tag.
    M4OSA_UInt32 size;
    M4OSA_UInt8* addr;
};
// Value of the video-size option.
struct M4MP4W_VideoSize {
    M4OSA_UInt32 streamID;
    // Height stands before width, so a 176 x 144 video track is {2, 144, 176}.
    M4OSA_UInt16 height;
    M4OSA_UInt16 width;
};

struct M4MP4W_TrackData {
    M4OSA_UInt32 state;
    M4OSA_UInt32 streamType;
    M4OSA_UInt32 timescale;
    M4OSA_UInt32 constantSampleSize;
    M4OSA_UInt32 sttsEntries;
    M4OSA_UInt32 lastCTS;
    M4OSA_UInt32 sampleCount;
    M4OSA_UInt8* chunkBuffer;
    M4OSA_UInt32* chunkSizeTable;
    M4OSA_UInt32* chunkOffsetTable;
    M4OSA_UInt32* chunkSampleCountTable;
    M4OSA_UInt32* chunkStartTimeTable;
    M4OSA_UInt32 currentChunk;
    M4OSA_UInt32 currentChunkBytes;
    M4OSA_UInt32 maxSampleDelta;  // audio
    M4OSA_UInt32 syncSampleCount; // video
    // Width stands first here, the reverse of M4MP4W_VideoSize, so the two must be copied by name
    // and not by position.
    M4OSA_UInt16 width, height;   // video
    M4OSA_UInt32 maxChunkSize;
    M4OSA_UInt32 maxAUSize;
    M4OSA_UInt32 chunkTableGuard;
    M4OSA_UInt32* sizeTable;
    // A run of equal steps takes one pair: three samples of 40 ticks and then two of 20 are (3,
    // 40), (2, 20), so the counts add up to the number of samples, 5.
    M4OSA_UInt32* timeTable; // pairs: count, delta
    M4OSA_UInt32* syncTable; // video
    M4OSA_UInt32 sizeBlocks, timeBlocks, syncBlocks;
    M4OSA_Int32 maxBitrate, avgBitrate;
    M4OSA_UInt8* dsi;
    // Eight bits, so dsi can be described up to 255 bytes.
    M4OSA_UInt8 dsiSize;
};
// Both names stand for one type, so the compiler does not notice an audio track passed where a
// video track is meant.
typedef M4MP4W_TrackData M4MP4W_AudioTrackData;
typedef M4MP4W_TrackData M4MP4W_VideoTrackData;

struct M4MP4W_Context {
    M4OSA_UInt32 state;
    const M4OSA_Char* url;
    M4OSA_UInt32 duration;
    M4OSA_UInt32 estimatedSize;
    M4MP4W_AudioTrackData* audioTrack;
    M4OSA_UInt8 hasAudio;
    M4MP4W_VideoTrackData* videoTrack;
    M4OSA_UInt8 hasVideo;
    M4OSA_UInt32 maxChunkSize;
    M4OSA_UInt32 maxAUSize;
    M4OSA_UInt32 maxFileSize;
    M4OSA_UInt32 maxChunkDuration;
    const M4OSA_FileWriterOps* fileWriter;
    M4OSA_UInt32 version;
    M4OSA_UInt8 interleaved;
    M4OSA_UInt32 interleavePeriod;
    M4OSA_UInt32 audioTimeLimit;
    M4OSA_Context fileContext;
    // This and the other sizes are 32-bit, so positions end at 4294967295 bytes.
    M4OSA_UInt32 writeOffset;
    M4OSA_UInt8* embeddedString;
    M4OSA_UInt8* integrationTag;
    M4OSA_UInt32 videoEndTime;
    // ftypBrands has room for ten brands, so ftypBrandCount must not exceed 10.
    M4OSA_UInt32 ftypMajorBrand, ftypMinorVersion, ftypBrandCount, ftypBrands[10];
};

[[nodiscard]] M4OSA_ERR M4MP4W_openWrite(
    M4OSA_Context* context, const M4OSA_Char* url, const M4OSA_FileWriterOps* fileWriter);
// The shell calls this with streamID set to 1 or 2 and decoderSpecificInfo pointing to plain
// header bytes, not to a stream info record.
[[nodiscard]] M4OSA_ERR M4MP4W_addStream(M4OSA_Context context, M4_StreamDescription* stream);
[[nodiscard]] M4OSA_ERR M4MP4W_startWriting(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4MP4W_startAU(
    M4OSA_Context context, M4OSA_UInt32 streamId, M4_StreamAccessUnit* unit);
[[nodiscard]] M4OSA_ERR M4MP4W_processAU(
    M4OSA_Context context, M4OSA_UInt32 streamId, M4_StreamAccessUnit* unit);
[[nodiscard]] M4OSA_ERR M4MP4W_closeWrite(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4MP4W_setOption(
    M4OSA_Context context, M4OSA_UInt32 option, M4OSA_DataOption value);
// Unlike setOption, this takes the address of the pointer to the result.
[[nodiscard]] M4OSA_ERR M4MP4W_getOption(
    M4OSA_Context context, M4OSA_UInt32 option, M4OSA_DataOption* value);
[[nodiscard]] M4OSA_ERR M4MP4W_getState(
    M4OSA_Context context, M4OSA_UInt32* state, M4OSA_UInt32 streamId);
[[nodiscard]] M4OSA_ERR M4MP4W_getCurrentFileSize(M4OSA_Context context, M4OSA_UInt32* size);
[[nodiscard]] M4OSA_ERR M4MP4W_getVersion(
    M4OSA_UInt8* major, M4OSA_UInt8* minor, M4OSA_UInt8* revision);
[[nodiscard]] M4OSA_ERR M4MP4W_freeContext(M4OSA_Context context);
void M4MP4W_initializeAllocationParameters();

// The 3GP writer shell over the core (its tables from M4WRITER_3GP_getInterfaces).
[[nodiscard]] M4OSA_ERR M4WRITER_3GP_openWrite(M4OSA_Context* context, M4OSA_Void* output,
    M4OSA_Void* writerOps, M4OSA_Void* temporary, M4OSA_Void* readerOps);
// The shell's signatures have to match the function pointer types in M4WRITER_GlobalInterface and
// M4WRITER_DataInterface, because M4WRITER_3GP_getInterfaces stores these functions there.
[[nodiscard]] M4OSA_ERR M4WRITER_3GP_addStream(
    M4OSA_Context context, M4WRITER_StreamDescription* stream);
[[nodiscard]] M4OSA_ERR M4WRITER_3GP_startWriting(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4WRITER_3GP_closeWrite(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4WRITER_3GP_startAU(
    M4OSA_Context context, M4OSA_UInt32 streamID, M4WRITER_AccessUnit* unit);
[[nodiscard]] M4OSA_ERR M4WRITER_3GP_processAU(
    M4OSA_Context context, M4OSA_UInt32 streamID, M4WRITER_AccessUnit* unit);
[[nodiscard]] M4OSA_ERR M4WRITER_3GP_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
[[nodiscard]] M4OSA_ERR M4WRITER_3GP_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
// The caller states the old size itself, so it has to keep count of what it allocated.
void* M4MP4W_realloc(void* block, M4OSA_UInt32 oldSize, M4OSA_UInt32 newSize);
void M4MP4W_table32ToBE(M4OSA_UInt32* table, M4OSA_UInt32 count);
void M4MP4W_convertInt32BE(M4OSA_UInt32* entry);

#endif
