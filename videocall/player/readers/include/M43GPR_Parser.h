// The 3GP/MP4 file parser: opens ISO base media files through a table of I/O functions into
// stream records with their sample tables and metadata, delivers each stream's samples in
// decoding order, places streams by time and random-access point, and follows movie fragments.
#ifndef M43GPR_PARSER_H
#define M43GPR_PARSER_H

#include "M4OSA_Types.h"

// Results of the parser (component 3).
#define M4ERR_3GPR_NO_MOOV ((M4OSA_ERR)0x80030001)
#define M4ERR_3GPR_MDAT_BEFORE_MOOV ((M4OSA_ERR)0x80030002)
#define M4ERR_3GPR_CO64 ((M4OSA_ERR)0x80030003)
#define M4ERR_3GPR_BAD_BOX_SIZE ((M4OSA_ERR)0x80030004)
#define M4ERR_3GPR_MOOV_TOO_LARGE ((M4OSA_ERR)0x80030005)
#define M4ERR_3GPR_READ ((M4OSA_ERR)0x80030010)
#define M4ERR_3GPR_EMPTY_CHUNK ((M4OSA_ERR)0x80030011)
#define M4ERR_3GPR_BAD_STREAM ((M4OSA_ERR)0x80030020)
#define M4ERR_3GPR_TREX_TRACK ((M4OSA_ERR)0x80030030)
#define M4ERR_3GPR_SEQUENCE ((M4OSA_ERR)0x80030031)
#define M4ERR_3GPR_FRAGMENT_FEATURE ((M4OSA_ERR)0x80030032)
#define M4ERR_3GPR_DISCARD_TRACK ((M4OSA_ERR)0x80031000)
#define M4ERR_3GPR_MISSING_TABLES ((M4OSA_ERR)0x8000000B)
#define M4WAR_3GPR_UNUSABLE_STREAM ((M4OSA_ERR)0x40030001)
#define M4WAR_3GPR_NOTHING ((M4OSA_ERR)0x40030002)
#define M4WAR_3GPR_STZ2_WIDTH ((M4OSA_ERR)0x40030020)
#define M4WAR_NO_MORE_STREAM ((M4OSA_ERR)0x40000002)
#define M4WAR_NO_MORE_AU ((M4OSA_ERR)0x40000004)

// The largest access unit a stream may hold.
#define M43GPR_MAX_AU_SIZE 127999u
#define M43GPR_MAX_STREAMS 10u

// Four-character codes as the parser compares them: the little-endian value of the four bytes.
constexpr M4OSA_UInt32 M43GPR_fourcc(const char (&s)[5])
{
    return M4OSA_UInt32(uint8_t(s[0])) | M4OSA_UInt32(uint8_t(s[1])) << 8
        | M4OSA_UInt32(uint8_t(s[2])) << 16 | M4OSA_UInt32(uint8_t(s[3])) << 24;
}

// The I/O functions: every byte the parser reads comes through them. None fails: a failing read
// or seek stores its result in the parser context with M43GPR_setReadError.
struct M43GPR_IoFunctions {
    M4OSA_UInt8 (*getByte)(M4OSA_Context io);
    void (*skip)(M4OSA_Context io, M4OSA_Int32 count);
    M4OSA_Int32 (*isEndOfFile)(M4OSA_Context io);
    void (*seekToBeginning)(M4OSA_Context io);
    void (*seekToEnd)(M4OSA_Context io);
    void (*seekRelative)(M4OSA_Context io, M4OSA_Int32 count);
    void (*seekFromBeginning)(M4OSA_Context io, M4OSA_UInt32 position);
    M4OSA_Int32 (*getNBytes)(M4OSA_Context io, void* destination, M4OSA_UInt32 count);
    M4OSA_UInt16 (*getLE16)(M4OSA_Context io);
    M4OSA_UInt32 (*getLE32)(M4OSA_Context io);
    M4OSA_UInt32 (*getLE64)(M4OSA_Context io);
    M4OSA_UInt16 (*getBE16)(M4OSA_Context io);
    M4OSA_UInt32 (*getBE32)(M4OSA_Context io);
    M4OSA_UInt32 (*getBE64)(M4OSA_Context io);
    void* (*allocate)(M4OSA_Context io, M4OSA_UInt32 size, const M4OSA_Char* label);
    void (*release)(M4OSA_Context io, void* block);
};

enum M43GPR_StreamType : M4OSA_UInt32 {
    M43GPR_kUnknown = 0,
    M43GPR_kH263 = 1,
    M43GPR_kMpeg4Video = 2,
    M43GPR_kH264 = 3,
    M43GPR_kAmrNarrowBand = 10,
    M43GPR_kAmrWideBand = 11,
    M43GPR_kMpeg4Audio = 12,
    M43GPR_kEvrc = 13,
};

struct M43GPR_AssetString {
    M4OSA_UInt8* data;
    M4OSA_UInt32 length;
    M4OSA_UInt32 unicode; // 1: UTF-16 in host byte order
};

struct M43GPR_AssetFields {
    M43GPR_AssetString title, description, copyright, performer, author, genre, album,
        recordingYear;
    M4OSA_UInt8 albumTrackNumber;
    M4OSA_UInt32 videoStreamType;
    M4OSA_UInt32 audioStreamType;
};

struct M43GPR_FtypBox {
    M4OSA_UInt32 majorBrand;
    M4OSA_UInt32 minorVersion;
    M4OSA_UInt32 compatibleBrandCount;
    M4OSA_UInt32 compatibleBrands[10];
};

struct M43GPR_AccessUnit {
    M4OSA_UInt32 stream;
    M4OSA_UInt8* data;
    M4OSA_UInt32 size;
    M4OSA_UInt32 maxSize;
    M4OSA_Int32 time; // decoding time, ms
    M4OSA_Bool randomAccess;
};

// The in-memory sample tables of a stream.
enum { TABLE_STCO, TABLE_STSC, TABLE_STSZ, TABLE_STTS, TABLE_STSS, M43GPR_TABLE_COUNT };

struct M43GPR_SampleTable {
    M4OSA_UInt32* entries;  // two words per entry for TABLE_STSC and TABLE_STTS
    M4OSA_Int32 firstIndex; // index of the first entry held, -1 until loaded
    M4OSA_UInt32 count;     // entries in memory
    M4OSA_UInt32 capacity;  // entries the block holds
};

// One segment of a stream's sample tables: the movie box's table or one track fragment.
struct M43GPR_TrafProperties {
    M4OSA_UInt32 payloadPosition;
    M4OSA_UInt32 payloadSize;
    M4OSA_UInt32 startTime; // media units
    M4OSA_UInt32 firstChunkOffset;
    M4OSA_UInt32 sampleCount;
    M4OSA_Bool hasSyncSamples;
    M4OSA_UInt32 sequenceNumber;
    M43GPR_TrafProperties* previous;
    M43GPR_TrafProperties* next;
};

struct M43GPR_StreamCtxt {
    M4OSA_UInt32 trackId;
    M4OSA_UInt32 sampleEntryType;
    M4OSA_UInt32 width, height;
    M4OSA_UInt32 avgBitRate;
    M4OSA_UInt8* decoderConfig;
    M4OSA_UInt32 decoderConfigSize;
    M4OSA_UInt32 timeScale;
    M4OSA_UInt32 duration; // ms, 0 = not computed yet
    M4OSA_UInt32 maxAuSize;
    M4OSA_UInt32 declaredSampleCount;
    M4OSA_UInt32 sampleCount; // samples of the loaded segment
    M43GPR_SampleTable tables[M43GPR_TABLE_COUNT];
    M4OSA_UInt32 constantSize;
    M4OSA_UInt32 fieldWidth;
    M4OSA_Bool emptyStsc; // the movie box's sample-to-chunk table had no entry

    // Reading position.
    M4OSA_UInt32 currentChunk;
    M4OSA_UInt32 stscEntry;
    M4OSA_UInt32 sampleInChunk;
    M4OSA_UInt32 currentSample;
    M4OSA_UInt32 sttsEntry;
    M4OSA_UInt32 sttsIndex;
    M4OSA_UInt32 stssCursor;
    M4OSA_UInt32 decodingTime; // media units
    M4OSA_UInt32 chunkOffset;  // bytes inside the current chunk
    M4OSA_Bool timePlaced;
    M4OSA_Bool recomputeSize;

    M4OSA_UInt8* auBuffer;
    M4OSA_UInt32 auBufferSize;

    // Fragments.
    int64_t lastSequence; // -1 before the first
    M4OSA_UInt32 nextSearchPosition;
    // A movie fragment that holds further track fragments of this stream after the one found:
    // the next search walks it again from its start and passes over the first trafsTaken.
    M4OSA_Bool resumePending;
    M4OSA_UInt32 resumePosition;
    M4OSA_UInt32 trafsTaken;
    M4OSA_UInt32 segmentEndTime;
    M4OSA_UInt32 trexDescription, trexDuration, trexSize;
    M4OSA_Bool trexSync;
    M4OSA_UInt32 tfhdDescription, tfhdDuration, tfhdSize;
    M4OSA_Bool tfhdSync;
    M4OSA_UInt32 baseDataOffset;
    M43GPR_TrafProperties* firstSegment;
    M43GPR_TrafProperties* lastSegment;
    M43GPR_TrafProperties* currentSegment;
};

struct M43GPR_InternalCtxt {
    M43GPR_IoFunctions io;
    M4OSA_Context ioContext;
    M4OSA_Int32 bytesToParse;
    M4OSA_Bool progressive;
    M4OSA_Bool fastOpen;
    M4OSA_Bool discardAudio, discardVideo;
    M4OSA_ERR readError;
    M4OSA_Int32 maxMoovSize;
    M4OSA_Bool moovFound, mdatSeen, fragmented;
    M4OSA_UInt32 movieTimeScale;
    M4OSA_UInt32 creationTime;
    M43GPR_StreamCtxt* streams[M43GPR_MAX_STREAMS];
    M4OSA_UInt32 streamCount;
    M43GPR_StreamCtxt* current;
    M4OSA_UInt8* copyright;
    M4OSA_UInt32 copyrightLength;
    M4OSA_UInt32 streamCursor;
    M4OSA_Int32 positionedStream;
    M4OSA_UInt32 fragmentDuration; // ms
    M4OSA_UInt32 parseEnd;
    M4OSA_UInt32 loadMode;
    M4OSA_UInt32 trafPosition, trafSize;
    M43GPR_AssetFields assets;
    M43GPR_FtypBox ftyp;

    // Walk bookkeeping.
    M4OSA_UInt32 depth;    // nesting of the box walk
    M4OSA_UInt32 boxStart; // position of the header of the box being handled
    M4OSA_UInt32 firstMoofPosition;
    M4OSA_Bool firstMoofSeen;
    M4OSA_Bool extraTrakSkipped;
    M4OSA_Bool trafHeaderSeen; // the track fragment being read has had its stream's header
    M4OSA_UInt32 moofStart;    // position of the movie fragment being walked
    M4OSA_UInt32 trafOrdinal;  // the current stream's track fragments seen in it so far
    M4OSA_UInt32 trafsToSkip;  // of those, the ones an earlier search took
    M4OSA_UInt32 readCount;    // bytes the box handlers have consumed
};

typedef M43GPR_InternalCtxt* M43GPR_Context;

M4OSA_ERR M43GPR_getVersionInfo(M4OSA_UInt32 version[3]);
M4OSA_ERR M43GPR_init(M43GPR_Context* context, const M43GPR_IoFunctions* io);
M4OSA_ERR M43GPR_setFastOpenMode(M43GPR_Context c, M4OSA_Bool on);
M4OSA_ERR M43GPR_discardAudio(M43GPR_Context c, M4OSA_Bool on);
M4OSA_ERR M43GPR_discardVideo(M43GPR_Context c, M4OSA_Bool on);
M4OSA_ERR M43GPR_setMaxMoovSize(M43GPR_Context c, M4OSA_Int32 size);
M4OSA_ERR M43GPR_open(
    M43GPR_Context c, M4OSA_Int32 bytesToParse, M4OSA_Context io, M4OSA_Bool progressive);
M4OSA_ERR M43GPR_getNextStream(M43GPR_Context c, M43GPR_StreamType* type, M4OSA_UInt8** config,
    M4OSA_UInt32* configSize, M4OSA_UInt32* stream);
M4OSA_ERR M43GPR_resetToBeginning(M43GPR_Context c, M4OSA_UInt32 stream);
M4OSA_ERR M43GPR_getNextAu(M43GPR_Context c, M43GPR_AccessUnit* au);
M4OSA_ERR M43GPR_jumpToTime(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_Int32* time);
M4OSA_ERR M43GPR_getPrevRapTime(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_Int32* time);
M4OSA_ERR M43GPR_computeMaxCtsBeforeOffset(
    M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32 offset, M4OSA_UInt32* time);
M4OSA_ERR M43GPR_getTrackAndMaxCtsAtOffset(
    M43GPR_Context c, M4OSA_UInt32* stream, M4OSA_UInt32 offset, M4OSA_UInt32* time);
M4OSA_ERR M43GPR_getStreamDuration(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32* ms);
M4OSA_ERR M43GPR_getTotalDuration(M43GPR_Context c, M4OSA_UInt32* ms);
M4OSA_ERR M43GPR_getmaxAUsize(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32* size);
M4OSA_ERR M43GPR_getNumberOfSamples(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32* count);
M4OSA_ERR M43GPR_getVideoFrameSize(
    M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32* width, M4OSA_UInt32* height);
M4OSA_ERR M43GPR_getAvgBitRate(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32* bitRate);
M4OSA_ERR M43GPR_computeAverageFrameRate(M43GPR_Context c, M4OSA_UInt32 stream, float* rate);
M4OSA_ERR M43GPR_getCreationTime(M43GPR_Context c, M4OSA_UInt32* time);
M4OSA_ERR M43GPR_getCopyRight(M43GPR_Context c, M4OSA_UInt8* buffer, M4OSA_UInt32* length);
M4OSA_ERR M43GPR_getAssetFields(M43GPR_Context c, M43GPR_AssetFields** fields);
M4OSA_ERR M43GPR_getFtypBox(M43GPR_Context c, M43GPR_FtypBox* ftyp);
M4OSA_ERR M43GPR_updateAudioTimeScale(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32 index);
M4OSA_ERR M43GPR_setReadError(M43GPR_Context c, M4OSA_ERR error);
M4OSA_ERR M43GPR_close(M43GPR_Context c);
M4OSA_ERR M43GPR_cleanUp(M43GPR_Context c);

#endif
