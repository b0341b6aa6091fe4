// The ASF file parser of the player framework (component 0x15C): the header walk with the file
// and stream properties, the header extension's aspect ratio, the content descriptions located
// for the media data provider, the data object and an optional simple index; then the data
// packets read per stream into payloads, and positions found by time. The ASF reader shell
// (media type 11) is its only user.
#ifndef M4ASFR_PARSER_H
#define M4ASFR_PARSER_H

#include "M4OSA_FileCommon.h"

#include <cstdint>
#include "M4_MediaInterfaces.h"

// The value splits into severity in the top two bits, component in the next fourteen and reason in
// the low sixteen: 0x815C0004 is severity 2 (error), component 0x15C, reason 4.
#define M4ERR_ASFR_PARSE ((M4OSA_ERR)0x815C0001)
#define M4ERR_ASFR_BAD_ITEM ((M4OSA_ERR)0x815C0002)
#define M4ERR_ASFR_OPEN ((M4OSA_ERR)0x815C0003)
#define M4ERR_ASFR_NOT_ASF ((M4OSA_ERR)0x815C0004)
#define M4ERR_ASFR_TIME_RANGE ((M4OSA_ERR)0x815C0005)
#define M4ERR_ASFR_END_OF_DATA ((M4OSA_ERR)0x815C0006)
#define M4ERR_ASFR_NO_DECODER_CONFIG ((M4OSA_ERR)0x815C0007)

struct M4ASFR_File {
    M4OSA_Context m_file;
    M4OSA_Void* m_descriptor;
    const M4OSA_FileReaderOps* m_ops;
    M4OSA_UInt8 m_alreadyOpen;
};

struct M4ASFR_ObjectLocation {
    M4OSA_UInt32 m_present;
    uint64_t m_size;
    // 32 bits here against 64 for the size, so only an object that starts below 4 GiB can be
    // located.
    M4OSA_UInt32 m_offset;
};

struct M4ASFR_CodecData {
    M4OSA_UInt8* m_data;
    M4OSA_UInt32 m_size;
};

struct M4ASFR_AudioStreamProperties {
    uint64_t m_timeOffset;
    M4OSA_UInt32 m_typeSpecificLength;
    M4OSA_UInt32 m_errorCorrectionLength;
    // In ASF the low seven bits of this word are the stream number and bit 15 marks encrypted
    // content, so 0x8002 means stream 2, encrypted.
    M4OSA_UInt16 m_flags;
    M4OSA_UInt16 m_formatTag;
    M4OSA_UInt16 m_channels;
    M4OSA_UInt32 m_samplesPerSec;
    M4OSA_UInt32 m_avgBytesPerSec;
    M4OSA_UInt16 m_blockAlign;
    M4OSA_UInt16 m_bitsPerSample;
    M4OSA_UInt16 m_codecDataSize;
    // The stored form of the seven fields from the format tag to the codec data size: 2 + 2 + 4 +
    // 4 + 2 + 2 + 2 = 18 bytes. The size must follow the stored layout, not sizeof a padded
    // struct.
    M4OSA_UInt8 m_raw[18]; // the WAVEFORMATEX bytes as stored
};

struct M4ASFR_VideoStreamProperties {
    uint64_t m_timeOffset;
    M4OSA_UInt32 m_typeSpecificLength;
    M4OSA_UInt32 m_errorCorrectionLength;
    M4OSA_UInt16 m_flags;
    M4OSA_UInt32 m_headerSize;
    M4OSA_UInt32 m_width;
    M4OSA_UInt32 m_height;
    M4OSA_UInt16 m_planes;
    M4OSA_UInt16 m_bitCount;
    M4OSA_UInt32 m_compression;
    M4OSA_UInt32 m_imageSize;
    M4OSA_UInt32 m_xPelsPerMeter;
    M4OSA_UInt32 m_yPelsPerMeter;
    M4OSA_UInt32 m_colorsUsed;
    M4OSA_UInt32 m_colorsImportant;
    // Covers the eleven fields from the header size to the important colors: nine of 4 bytes and
    // two of 2 bytes make 40.
    M4OSA_UInt8 m_raw[40]; // the BITMAPINFOHEADER bytes as stored
};

struct M4ASFR_HeaderObjects {
    M4OSA_UInt32 m_headerObjectCount;
    M4OSA_UInt8 m_fileId[16];
    uint64_t m_fileSize;
    uint64_t m_creationDate;
    uint64_t m_dataPacketsCount;
    // The units differ from the preroll's, which must be multiplied by 10,000 first: a stored
    // 630,000,000 with a preroll of 3,000 ms loses 30,000,000 and leaves 600,000,000, or 60 s.
    uint64_t m_playDuration; // 100 ns, preroll taken off
    uint64_t m_sendDuration;
    uint64_t m_preroll; // ms
    M4OSA_UInt32 m_flags;
    M4OSA_UInt32 m_minPacketSize;
    M4OSA_UInt32 m_maxPacketSize;
    M4OSA_UInt32 m_maxBitrate;
    M4ASFR_VideoStreamProperties* m_video;
    M4ASFR_AudioStreamProperties* m_audio;
    M4OSA_UInt8 m_dataFileId[16];
    uint64_t m_totalDataPackets;
    M4OSA_UInt16 m_dataReserved;
    uint64_t m_indexObjectSize;
    M4OSA_UInt8 m_indexFileId[16];
    // A simple index has one entry per interval, so with 10,000,000 (1 s) the time 4.5 s belongs
    // to entry 4, counted from 0.
    uint64_t m_indexInterval; // 100 ns
    M4OSA_UInt32 m_indexMaxPacketCount;
    M4OSA_UInt32 m_indexEntriesCount;
    M4OSA_UInt8 m_aspectXPresent;
    M4OSA_UInt8 m_aspectYPresent;
    M4OSA_UInt32 m_aspectX;
    M4OSA_UInt32 m_aspectY;
    M4ASFR_ObjectLocation m_contentDescription;
    M4ASFR_ObjectLocation m_extendedContentDescription;
};

// One stream's walk through the data packets.
struct M4ASFR_StreamInfo {
    // This field, the preroll and the packet size outlive a reset. A new member's place in the
    // struct therefore decides whether it survives one.
    M4OSA_UInt32 m_nextPacketOffset;
    // Payload times in ASF include the preroll: with 3,000 ms, a payload stamped 3,500 is due at
    // 500 ms.
    M4OSA_UInt32 m_preroll; // ms
    M4OSA_UInt32 m_packetSize;
    // Cleared by a reset from here on.
    M4OSA_UInt32 m_consumed;
    // Lies in the part a reset clears, so the number has to be set again after a reset before
    // payloads can be matched to the stream.
    M4OSA_UInt32 m_streamNumber;
    M4OSA_UInt32 m_inMultiple;
    M4OSA_UInt32 m_payloadIndex;
    M4OSA_UInt32 m_inCompressed;
    // A compressed payload packs several whole media objects, each behind a one-byte length, so a
    // place in a packet needs this second index beside the payload's.
    M4OSA_UInt32 m_subPayloadIndex;
    M4OSA_Int32 m_payloadRemaining;
    // packet header
    M4OSA_UInt8 m_multiplePayloads;
    // The length types are two-bit codes in ASF: 0 means the field is absent, 1 a byte, 2 a 16-bit
    // word and 3 a 32-bit word. Code 3 thus takes four bytes, not three.
    M4OSA_UInt8 m_sequenceType;
    M4OSA_UInt8 m_paddingLengthType;
    M4OSA_UInt8 m_packetLengthType;
    M4OSA_UInt8 m_errorCorrection;
    // This and the next three types share one byte, lowest bits first: 0x5D gives 1, 3, 1, 1, so a
    // one-byte replicated length, a four-byte offset, a one-byte object number and a one-byte
    // stream number.
    M4OSA_UInt8 m_replicatedLengthType;
    M4OSA_UInt8 m_offsetLengthType;
    M4OSA_UInt8 m_objectNumberLengthType;
    M4OSA_UInt8 m_streamNumberLengthType;
    M4OSA_UInt32 m_packetLength;
    // Padding fills the end of the packet and is no media data; a single payload, which has no
    // length of its own, ends where the padding begins.
    M4OSA_UInt32 m_paddingLength;
    M4OSA_UInt32 m_sendTime;
    M4OSA_UInt16 m_duration;
    // payload header
    M4OSA_UInt8 m_payloadStream;
    // Shares a byte with the stream number, as its top bit: 0x81 is a key frame of stream 1.
    M4OSA_UInt8 m_keyFrame;
    M4OSA_UInt32 m_mediaObjectNumber;
    // Places a fragment in its media object: an object of 5,000 bytes is complete once a payload
    // at offset 3,600 brings 1,400. In a compressed payload the same field carries the
    // presentation time instead.
    M4OSA_UInt32 m_offsetIntoObject;
    // The value 1 is special: it marks a compressed payload, where a single time delta byte
    // follows in place of the object size and presentation time.
    M4OSA_UInt32 m_replicatedLength;
    M4OSA_UInt32 m_presentationTime;
    M4OSA_UInt32 m_mediaObjectSize;
    // Spaces the objects of a compressed payload: from time 1,000 with a delta of 20, the third
    // object is at 1,040 ms.
    M4OSA_UInt32 m_timeDelta;
    // The count is the low six bits of a byte whose top two are the payload length type: 0x82
    // means two payloads with 16-bit lengths.
    M4OSA_UInt8 m_payloadCount;
    M4OSA_UInt8 m_payloadLengthType;
};

struct M4ASFR_AsfContext {
    M4ASFR_HeaderObjects* m_header;
    M4ASFR_CodecData* m_videoCodec;
    M4ASFR_CodecData* m_audioCodec;
    M4ASFR_File* m_file;
    // Video and audio payloads are interleaved in the same packets, so each stream keeps its own
    // walk and can stand at a different packet from the other.
    M4ASFR_StreamInfo* m_videoStream;
    M4ASFR_StreamInfo* m_audioStream;
    M4OSA_UInt32 m_indexIntervalMs;
    M4OSA_UInt32 m_indexOffset;
    M4OSA_UInt8 m_indexPresent;
    M4OSA_UInt32 m_firstPacketOffset;
};

struct M4ASFR_FileInfo {
    M4OSA_UInt16 m_version;
    M4OSA_UInt32 m_durationMs;
    M4OSA_UInt32 m_fileBitrate;
    M4OSA_UInt16 m_videoPresent;
    M4OSA_UInt16 m_videoStreamNumber;
    M4OSA_UInt16 m_videoType;
    M4OSA_UInt32 m_videoBitrate;
    M4OSA_UInt32 m_width;
    M4OSA_UInt32 m_height;
    M4OSA_UInt16 m_audioPresent;
    M4OSA_UInt16 m_audioStreamNumber;
    M4OSA_UInt16 m_audioFormatTag;
    M4OSA_UInt32 m_audioBitrate;
    M4OSA_UInt16 m_channels;
    M4OSA_UInt32 m_samplingRate;
    M4OSA_UInt16 m_blockAlign;
    M4OSA_UInt16 m_bitsPerSample;
    M4OSA_UInt16 m_streamCount;
    M4OSA_UInt16 m_nextStream;
};

struct M4ASFR_Payload {
    M4OSA_UInt8* m_data;
    M4OSA_UInt32 m_size;
    M4OSA_UInt32 m_time; // ms
};

struct M4ASFR_PacketCursor {
    M4OSA_UInt8* m_buffer;
    M4OSA_UInt32 m_packetSize;
    M4OSA_UInt32 m_consumed;
    M4OSA_UInt8 m_streamNumber;
};

struct M4ASFR_ParserContext {
    M4ASFR_AsfContext* m_asf;
    M4ASFR_File* m_file;
    M4OSA_Void* m_descriptor;
    M4ASFR_FileInfo m_info;
    M4ASFR_Payload m_last;
    M4ASFR_PacketCursor m_cursor;
    // Only a pointer to the caller's table fits here, so the table must stay valid for as long as
    // the context reads through it.
    const M4OSA_FileReaderOps* m_ops;
};

// File access over the caller's table.
M4ASFR_File* M4ASFR_fopen(M4OSA_Void* descriptor, const M4OSA_FileReaderOps* ops, M4OSA_UInt8 open);
M4OSA_UInt32 M4ASFR_fread(
    M4OSA_Void* buffer, M4OSA_UInt32 size, M4OSA_UInt32 count, M4ASFR_File* f);
// The signed 32-bit offset limits one seek from the beginning of the file to positions below 2
// GiB.
M4OSA_Int32 M4ASFR_fseek(M4ASFR_File* f, M4OSA_Int32 offset, M4OSA_Int32 origin);
M4OSA_Int32 M4ASFR_ftell(M4ASFR_File* f);
M4OSA_Int32 M4ASFR_fclose(M4ASFR_File* f);

// The call interface.
[[nodiscard]] M4OSA_ERR M4ASFR_init(M4ASFR_ParserContext** context);
M4OSA_ERR M4ASFR_parser_setFilereadFcts(M4ASFR_ParserContext* c, const M4OSA_FileReaderOps* ops);
M4OSA_ERR M4ASFR_parser_setFilename(M4ASFR_ParserContext* c, M4OSA_Void* descriptor);
// Takes neither a table nor a file, so both must already be in the context through
// M4ASFR_parser_setFilereadFcts and M4ASFR_parser_setFilename.
[[nodiscard]] M4OSA_ERR M4ASFR_parser_start(M4ASFR_ParserContext* c, M4OSA_UInt8 alreadyOpen);
[[nodiscard]] M4OSA_ERR M4ASFR_parser_getConfig(
    M4ASFR_ParserContext* c, M4OSA_UInt32 item, M4OSA_UInt32* value);
// Has no index argument: the place in the list of streams is kept in the context, and successive
// calls move through it.
[[nodiscard]] M4OSA_ERR M4ASFR_getNextStreamHandler(M4ASFR_ParserContext* c, M4OSA_UInt32* type,
    M4OSA_UInt8** config, M4OSA_UInt32* configSize, M4OSA_UInt32* streamNumber);
M4OSA_ERR M4ASFR_getVideoFrameSize(M4ASFR_ParserContext* c, M4OSA_UInt32* w, M4OSA_UInt32* h);
M4OSA_ERR M4ASFR_getVideoAvgBitRate(M4ASFR_ParserContext* c, M4OSA_UInt32* bitrate);
M4OSA_ERR M4ASFR_getStreamDuration(M4ASFR_ParserContext* c, M4OSA_UInt32* ms);
M4OSA_ERR M4ASFR_getVideoFrameRate(M4ASFR_ParserContext* c, M4OSA_Float* rate);
M4OSA_ERR M4ASFR_hasVideo(M4ASFR_ParserContext* c, M4OSA_UInt8* present, M4OSA_UInt8* number);
M4OSA_ERR M4ASFR_hasAudio(M4ASFR_ParserContext* c, M4OSA_UInt8* present, M4OSA_UInt8* number);
[[nodiscard]] M4OSA_ERR M4ASFR_parser_getContentDescriptionObject(
    M4ASFR_ParserContext* c, M4ASFR_CodecData* object);
[[nodiscard]] M4OSA_ERR M4ASFR_parser_getExtendedContentDescriptionObject(
    M4ASFR_ParserContext* c, M4ASFR_CodecData* object);
M4OSA_ERR M4ASFR_parser_getAudioTrackInfo(
    M4ASFR_ParserContext* c, M4OSA_UInt8* present, M4OSA_UInt16* formatTag);
M4OSA_ERR M4ASFR_parser_getVersion(M4OSA_UInt32* major, M4OSA_UInt32* minor, M4OSA_UInt32* rev);
M4OSA_ERR M4ASFR_parser_getCtxtSize(M4OSA_UInt32* size);
M4OSA_ERR M4ASFR_parser_closeFile(M4ASFR_ParserContext* c);
// The pointer is passed by value, so the caller's copy is not cleared and must not be used
// afterwards.
M4OSA_ERR M4ASFR_parser_freeCtxt(M4ASFR_ParserContext* c);

// Packets, payloads and seeking.
[[nodiscard]] M4OSA_ERR M4ASFR_parser_getNextPacket(
    M4ASFR_ParserContext* c, M4ASFR_PacketCursor* cursor);
[[nodiscard]] M4OSA_ERR M4ASFR_parser_getNextAudioPayload(
    M4ASFR_ParserContext* c, M4ASFR_PacketCursor* cursor, M4OSA_UInt8* out, M4OSA_UInt32* size);
[[nodiscard]] M4OSA_ERR M4ASFR_parser_getNextVideoPayload(
    M4ASFR_ParserContext* c, M4ASFR_PacketCursor* cursor, M4OSA_UInt8* out, M4OSA_UInt32* size);
// With no stream or cursor argument, this and M4ASFR_parser_getFrameSize can only answer from what
// the context holds; ask before reading a payload of the other stream.
M4OSA_ERR M4ASFR_parser_getFrameCTS(M4ASFR_ParserContext* c, M4OSA_UInt32* time);
M4OSA_ERR M4ASFR_parser_getFrameSize(M4ASFR_ParserContext* c, M4OSA_UInt32* size);
[[nodiscard]] M4OSA_ERR M4ASFR_parser_jump(M4ASFR_ParserContext* c, M4OSA_UInt8* packet,
    M4OSA_UInt32* consumed, M4OSA_UInt32 streamNumber, M4OSA_Int32* time);

// Between the header walk and the packet layer.
void M4ASFR_stream_reset(M4ASFR_StreamInfo* s);
void M4ASFR_stream_setup(M4ASFR_StreamInfo* s, M4OSA_UInt32 firstPacket, M4OSA_UInt32 number,
    M4OSA_UInt32 packetSize, M4OSA_UInt32 preroll);

#endif
