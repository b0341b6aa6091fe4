// What the ADTS and ADIF parsers share inside the readers' area: their contexts, the file
// access through the caller's reader operations, the ID3 tag detection at open and the tag
// copies of their options.
#ifndef M4AAC_INTERNAL_H
#define M4AAC_INTERNAL_H

#include "M4AAC_Parsers.h"

struct M4AAC_File {
    const M4OSA_FileReaderOps* ops;
    M4OSA_Context file;

    // Reads up to n bytes; got is what came. The reader's answer is returned (0x40000001
    // after a short read).
    M4OSA_ERR read(M4OSA_UInt8* buffer, M4OSA_UInt32 n, M4OSA_UInt32* got) const;
    M4OSA_ERR seek(M4OSA_FileSeekAccessMode mode, M4OSA_Int32 offset) const;
    M4OSA_ERR size(M4OSA_UInt32* bytes) const;
    M4OSA_ERR position(M4OSA_UInt32* at) const;
};

struct M4AAC_Id3 {
    M4OSA_Bool v1Present;
    M4OSA_Bool v2Present;
    // The tag's size minus its header, plus what was skipped between it and the audio.
    M4OSA_UInt32 v2Length;
};

struct M4ADTS_FrameHeader {
    M4OSA_UInt32 audioObjectType;
    M4OSA_UInt32 channelConfiguration;
    M4OSA_UInt32 samplingFrequencyIndex;
    M4OSA_UInt32 crcPresent;
    M4OSA_UInt32 originalCopy;
    M4OSA_UInt32 home;
    M4OSA_UInt32 privateBit;
    M4OSA_UInt32 copyrightIdBit;
    M4OSA_UInt32 copyrightIdStart;
    M4OSA_UInt32 frameLength;
    M4OSA_UInt32 bufferFullness;
    M4OSA_UInt8 rawDataBlocks;
    M4OSA_UInt8 crc[2];
};

struct M4ADTS_Context {
    M4OSA_UInt32 tag; // 0x41445453
    M4OSA_UInt32 contextSize;
    M4AAC_File io;
    M4_StreamDescription* streamHandler;
    M4OSA_UInt32 maxAuSize;
    M4OSA_UInt8* dataAddress;
    M4OSA_UInt32 dataCapacity;
    M4OSA_UInt32 state;
    M4AAC_BitstreamParams params;
    M4OSA_Double duration; // s
    M4OSA_UInt32 estimatedFrames;
    M4OSA_UInt32 bitrate;
    M4OSA_UInt32 headerLength;
    M4OSA_UInt32 frameCounter;
    M4OSA_UInt32 averageFrameSize;
    M4OSA_UInt32 lastBlocks;
    M4OSA_UInt8 parsedBlocks;
    M4OSA_UInt32 protectionAbsent;
    M4AAC_Id3 id3;
    M4OSA_UInt32 estimateBlockSize;
    M4OSA_UInt32 estimateBlockCount;
    M4OSA_Bool estimateMode;
};

struct M4ADIF_Context {
    M4OSA_UInt32 tag; // 0x41444946
    M4OSA_UInt32 contextSize;
    M4AAC_File io;
    M4_StreamDescription* streamHandler;
    M4OSA_UInt32 maxAuSize;
    M4OSA_UInt8* dataAddress;
    M4OSA_UInt32 state;
    M4AAC_BitstreamParams params;
    M4OSA_Double duration; // s
    M4OSA_UInt32 estimatedFrames;
    M4OSA_UInt32 bitrate;
    M4OSA_UInt32 headerLength;
    M4OSA_UInt32 unitIndex;
    M4AAC_Id3 id3;
};

// ID3v1 at the end (the file is left anywhere) and the ID3v2 tag at the start: its size T
// (0 without), the file left behind it.
M4OSA_ERR M4AAC_findTags(const M4AAC_File& io, M4AAC_Id3* id3, M4OSA_UInt32* tagSize);
// The answer to the tag options (0x410B0004 and 0x410B0005); the file is back where it was.
M4OSA_ERR M4AAC_copyTag(
    const M4AAC_File& io, const M4AAC_Id3& id3, bool v2, const char* label, M4AAC_TagCopy* out);
// The description filled from the bitstream parameters, and the parser's owned copy.
M4OSA_ERR M4AAC_describe(const M4AAC_BitstreamParams& params, M4_StreamDescription* out,
    M4_StreamDescription** copy, M4OSA_CoreID component);
void M4AAC_freeDescription(M4_StreamDescription* description);
// The data buffer of startReading: the maximum size rounded up to the next multiple of 4.
M4OSA_ERR M4AAC_startBuffer(
    M4OSA_UInt32 maxAuSize, M4OSA_UInt8** buffer, M4OSA_UInt32* capacity, M4OSA_CoreID component);

#endif
