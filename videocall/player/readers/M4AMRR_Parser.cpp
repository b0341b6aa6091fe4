// The AMR storage-file parser (component 330): the magic line, a duration and largest-frame
// estimate from runs of frames of one type in a few blocks, one frame per access unit, a seek
// index of 40 entries built on the first seek.
#include "M4READER_AMR.h"

#include "M4OSA_Memory.h"

#include <cstring>

namespace {

constexpr M4OSA_CoreID kComponent = 330;
// Written into a new context on open and cleared on close; ctx() turns away a handle whose tag
// field holds anything else.
constexpr M4OSA_UInt32 kTag = 0x414D5252;
constexpr M4OSA_UInt32 kIndexEntries = 40;
// The two stream types. checkContent picks one from the magic line and getNextStream passes it to
// the caller; a streamType of 0 in the context means that no magic line has matched yet.
constexpr M4OSA_UInt32 kNarrowBand = 259;
constexpr M4OSA_UInt32 kWideBand = 260;
// The largest frame of either variant: a frame the estimate never met still fits the buffer.
constexpr M4OSA_UInt32 kLargestFrame = 61;

// Bytes of a whole frame by frame type, header byte included, so the next frame starts exactly
// this far on. A 0 marks a type that readers refuse; type 15 is a lone header byte.
const M4OSA_UInt8 kNbSizes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 7, 6, 6, 0, 0, 0, 1};
const M4OSA_UInt8 kWbSizes[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 0, 0, 0, 0, 0, 1};
// Bits per second by frame type. The rate tables are shorter than the size tables, so getBitrate
// checks the type against their own lengths, 11 and 10.
const M4OSA_UInt32 kNbRates[11]
    = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200, 12200, 12200, 12200};
const M4OSA_UInt32 kWbRates[10]
    = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850, 12200};

// State behind the opaque handle. The file position is part of it: getNextStream, nextAU and seek
// each leave the file at the start of a frame on success, and the next call reads from there. The
// estimate in getNextStream fills largestFrame, startReading allocates the frame buffer, and the
// first seek builds the index from the estimated duration, so the calls depend on that order.
struct M4AMRR_Context {
    M4OSA_UInt32 tag;
    const M4OSA_FileReaderOps* ops;
    M4_StreamDescription* m_pStreamHandler;
    M4OSA_UInt32* m_pSeekIndex;
    // A multiple of 20, or 0 when the duration is below 800 ms; a seek then starts from entry 0
    // and walks frame by frame.
    M4OSA_UInt32 indexStep; // ms
    // Largest frame met by the duration estimate, not by a full read of the file. It sizes the
    // first read in nextAU, which copes with a value that is too small or too large.
    M4OSA_UInt32 largestFrame;
    M4OSA_UInt8* m_pdataAddress;
    M4OSA_UInt32 dataCapacity;
    M4OSA_UInt32 streamType;
    M4OSA_Context file;
    M4OSA_UInt32 state;
    // Non-zero when the parser has to close the file itself, either on close or when the content
    // is refused.
    M4OSA_Bool ownsFile;
    M4OSA_UInt32 structSize;
    M4OSA_UInt32 estimateBlockSize;
    M4OSA_UInt32 estimateBlockCount;
};

// Entry check used by the public calls that take a handle: a null handle or one without the tag
// gives null, which they report as M4ERR_PARAMETER.
M4AMRR_Context* ctx(M4OSA_Context c)
{
    M4AMRR_Context* a = static_cast<M4AMRR_Context*>(c);
    return a != nullptr && a->tag == kTag ? a : nullptr;
}

bool wide(const M4AMRR_Context* c) { return c->streamType == kWideBand; }
M4OSA_UInt32 headerLength(const M4AMRR_Context* c) { return wide(c) ? 9 : 6; }
// The type sits in bits 3 to 6, and the mask drops the top bit: 0x3C and 0xBC both give 7.
M4OSA_UInt32 frameType(M4OSA_UInt8 header) { return header >> 3 & 15u; }

// Reads up to n bytes at the current position. The count is set to 0 on an error, or if the
// operation reports more than was asked for, so callers can trust *got <= n as a bound on the
// buffer.
M4OSA_ERR readBytes(M4AMRR_Context* c, M4OSA_UInt8* buffer, M4OSA_UInt32 n, M4OSA_UInt32* got)
{
    *got = n;
    M4OSA_ERR e = c->ops->readData(c->file, buffer, got);
    if (M4OSA_ERR_IS_ERROR(e) || *got > n) {
        *got = 0;
    }
    return e;
}

M4OSA_ERR seekTo(M4AMRR_Context* c, M4OSA_FileSeekAccessMode mode, M4OSA_Int32 offset)
{
    M4OSA_Int32 at = offset;
    return c->ops->seek(c->file, mode, &at);
}

// The end-of-data warning passes as well, because a read that meets the end may still have
// delivered bytes; callers look at the count to tell the cases apart.
bool passes(M4OSA_ERR e) { return e == M4NO_ERROR || e == M4WAR_NO_MORE_AU; }

} // namespace

// Returns 0 both for a type outside the table and for a type without a frame, so callers need one
// test to refuse either.
M4OSA_UInt32 M4AMRR_getAuSize(M4OSA_UInt32 frameType, M4OSA_Bool wideBand)
{
    return frameType < 16 ? (wideBand ? kWbSizes : kNbSizes)[frameType] : 0;
}

M4OSA_UInt32 M4AMRR_getBitrate(M4OSA_UInt32 frameType, M4OSA_Bool wideBand)
{
    if (wideBand) {
        return frameType < 10 ? kWbRates[frameType] : 0;
    }
    return frameType < 11 ? kNbRates[frameType] : 0;
}

// Opens the file through the given operations and hands it to openFromOpenedRead with ownership
// set, which makes the parser responsible for closing it.
M4OSA_ERR M4AMRR_openRead(
    M4OSA_Context* context, M4OSA_Void* fileDescriptor, const M4OSA_FileReaderOps* ops)
{
    if (context == nullptr || ops == nullptr) {
        return M4ERR_PARAMETER;
    }
    *context = nullptr;
    M4OSA_Context file = nullptr;
    M4OSA_ERR e
        = ops->openRead(&file, static_cast<const M4OSA_Char*>(fileDescriptor), M4OSA_kFileRead);
    if (e != M4NO_ERROR) {
        return e;
    }
    return M4AMRR_openFromOpenedRead(context, file, ops, 1);
}

M4OSA_ERR M4AMRR_openFromOpenedRead(
    M4OSA_Context* context, M4OSA_Context file, const M4OSA_FileReaderOps* ops, M4OSA_Bool ownsFile)
{
    if (context == nullptr || ops == nullptr) {
        return M4ERR_PARAMETER;
    }
    *context = nullptr;
    M4AMRR_Context* c = static_cast<M4AMRR_Context*>(
        M4OSA_malloc(sizeof(M4AMRR_Context), kComponent, "pStreamContext"));
    if (c == nullptr) {
        return M4ERR_ALLOC;
    }
    // Zeroing matters beyond tidiness: the null pointers tell later calls that no stream, buffer
    // or index exists yet, and streamType 0 is how checkContent sees that nothing matched.
    std::memset(c, 0, sizeof(*c));
    c->tag = kTag;
    c->ops = ops;
    c->file = file;
    c->ownsFile = ownsFile;
    c->state = M4AMRR_kStateCreated;
    c->structSize = sizeof(*c);
    c->estimateBlockSize = 4096;
    c->estimateBlockCount = 8;
    // On refusal checkContent has already closed an owned file, so here the context alone is
    // released. A file that is not owned stays open with the caller.
    M4OSA_ERR e = M4AMRR_checkContent(c);
    if (e != M4NO_ERROR) {
        M4OSA_free(c);
        return e;
    }
    *context = c;
    return M4NO_ERROR;
}

// Tells the two variants apart by the magic line and leaves the file just past it, at offset 6 or
// 9, where getNextStream expects the first frame header. It must therefore start with the file at
// offset 0.
M4OSA_ERR M4AMRR_checkContent(M4OSA_Context context)
{
    M4AMRR_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_UInt8* token = static_cast<M4OSA_UInt8*>(M4OSA_malloc(12, kComponent, "M4_Token"));
    if (token == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memset(token, 0, 12);
    M4OSA_UInt32 got = 0;
    M4OSA_ERR e = readBytes(c, token, 6, &got);
    // The narrow-band line is 6 bytes, the wide-band one 9. The first 6 bytes settle the former;
    // for the latter their first 4 match, and the other 5 are read again from offset 4.
    if (!M4OSA_ERR_IS_ERROR(e) && got == 6 && std::memcmp(token, "#!AMR\n", 6) == 0) {
        c->streamType = kNarrowBand;
    } else if (!M4OSA_ERR_IS_ERROR(e) && got == 6 && std::memcmp(token, "#!AM", 4) == 0
        && seekTo(c, M4OSA_kFileSeekBeginning, 4) == M4NO_ERROR) {
        e = readBytes(c, token, 5, &got);
        if (!M4OSA_ERR_IS_ERROR(e) && got == 5 && std::memcmp(token, "R-WB\n", 5) == 0) {
            c->streamType = kWideBand;
        }
    }
    M4OSA_free(token);
    if (c->streamType != 0) {
        c->state = M4AMRR_kStateOpened;
        return M4NO_ERROR;
    }
    // Clearing the handle and the flag together keeps a file closed here from being closed a
    // second time.
    if (c->ownsFile) {
        (void)c->ops->closeRead(c->file); // the file is refused either way
        c->file = nullptr;
        c->ownsFile = 0;
    }
    return M4ERR_AMR_NOT_AMR;
}

// Samples blocks spread over the file, counts the frames in each, and scales the count to the full
// length at 20 ms a frame. It reads from the current position, which must be the first frame, and
// leaves the file wherever sampling ended, so the caller has to seek afterwards. It also raises
// largestFrame on the way.
M4OSA_ERR M4AMRR_getDuration(M4OSA_Context context, M4OSA_UInt32* duration)
{
    M4AMRR_Context* c = ctx(context);
    if (c == nullptr || duration == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_UInt32 fileSize = 0;
    M4OSA_ERR e = c->ops->getOption(c->file, M4OSA_kFileReadGetFileSize, &fileSize);
    if (e != M4NO_ERROR) {
        return e;
    }
    const M4OSA_UInt32 length = fileSize - 6;
    // So little data is taken as a single frame: there is no run to look for, and the length
    // itself bounds the frame size.
    if ((!wide(c) && length <= 32) || (wide(c) && length <= 61)) {
        *duration = 20;
        c->largestFrame = length;
        return M4NO_ERROR;
    }
    M4OSA_UInt32 B = c->estimateBlockSize;
    M4OSA_UInt32 N = c->estimateBlockCount;
    M4OSA_UInt32 S = 0;
    if (B == 0 || N == 0) {
        return M4ERR_PARAMETER;
    }
    // Data that fits one block is read whole, which makes the result a count rather than a
    // projection.
    if (length <= B) {
        N = 1;
        B = length;
        S = length;
    } else {
        // S is the distance between block starts. With 8 blocks of 4096, a length of 400000 gives
        // S = 50000 and gaps of 45904 bytes; a length of 20000 gives S = 2500, so B shrinks to
        // 2500 and the blocks lie end to end.
        S = length / N;
        if (S < B) {
            B = S;
        }
    }
    M4OSA_UInt8* buffer = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(B, kComponent, " amr buffer for average duration"));
    if (buffer == nullptr) {
        return M4ERR_ALLOC;
    }
    const bool wb = wide(c);
    uint64_t total = 0;
    for (M4OSA_UInt32 block = 0; block < N; block++) {
        M4OSA_UInt32 L = 0;
        e = readBytes(c, buffer, B, &L);
        if (M4OSA_ERR_IS_ERROR(e)) {
            M4OSA_free(buffer);
            return e;
        }
        // A block may begin in the middle of a frame, so each byte is tried in turn as a frame
        // header until a believable run starts there.
        for (M4OSA_UInt32 p = 0; p < L;) {
            const M4OSA_UInt32 t0 = frameType(buffer[p]);
            M4OSA_UInt32 t = t0;
            M4OSA_UInt32 count = 0;
            uint64_t a = 0;
            while (M4AMRR_getAuSize(t, wb) != 0) {
                count++;
                const M4OSA_UInt32 z = M4AMRR_getAuSize(t, wb);
                a += z;
                // The run has reached the end of the block. A frame cut off by that end is
                // counted, but its size does not raise largestFrame.
                if (p + a >= L) {
                    break;
                }
                t = frameType(buffer[p + a]);
                // The first three frames must share one type, since a random byte often looks like
                // a valid header. After that the type may change, as it does in a stream of
                // varying rate.
                if (count <= 2 && t != t0) {
                    break;
                }
                if (z > c->largestFrame) {
                    c->largestFrame = z;
                }
            }
            // Fewer than four chained frames count as chance: drop them and try the next byte. The
            // first run that is long enough is taken for the whole block.
            if (count < 4) {
                p++;
                continue;
            }
            total += count;
            break;
        }
        if (block + 1 < N && S > B) {
            e = seekTo(c, M4OSA_kFileSeekCurrent, M4OSA_Int32(S - B));
            if (e != M4NO_ERROR) {
                M4OSA_free(buffer);
                return e;
            }
        }
    }
    // Worked example: 4096 bytes of 32-byte frames fit one block and give 128 frames, so the
    // result is 20 * 128 * 4096 / 4096 = 2560 ms.
    M4OSA_free(buffer);
    *duration = 20 * M4OSA_UInt32(M4OSA_Double(total) * length / (M4OSA_Double(N) * B));
    return M4NO_ERROR;
}

// Describes the one stream of the file from its first frame header, then runs the duration
// estimate and returns to the first frame. Once a description is held, further calls report that
// there are no more streams.
M4OSA_ERR M4AMRR_getNextStream(M4OSA_Context context, M4_StreamDescription* out)
{
    M4AMRR_Context* c = ctx(context);
    if (c == nullptr || out == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->m_pStreamHandler != nullptr) {
        return M4WAR_NO_MORE_STREAM;
    }
    M4OSA_UInt8 header = 0;
    M4OSA_UInt32 got = 0;
    M4OSA_ERR e = readBytes(c, &header, 1, &got);
    if (!passes(e)) {
        return e;
    }
    if (got == 0) {
        return M4WAR_NO_MORE_AU;
    }
    const M4OSA_UInt32 type = frameType(header);
    if (type == 15) {
        return M4WAR_AMR_NO_DATA_FRAME;
    }
    if (M4AMRR_getAuSize(type, wide(c)) == 0) {
        return M4ERR_AMR_INVALID_FRAME_TYPE;
    }
    // Step back over the header byte, so that the estimate starts on a frame boundary.
    e = seekTo(c, M4OSA_kFileSeekCurrent, -1);
    if (e != M4NO_ERROR) {
        return e;
    }
    *out = M4_StreamDescription{};
    out->streamID = 1;
    out->streamType = c->streamType;
    out->profileLevel = 0xFF;
    out->timeScale = wide(c) ? 16000 : 8000;
    // Stands until the estimate below succeeds and replaces it in both the held copy and the
    // caller's.
    out->duration = 0x80000000u;
    out->averageBitrate = M4AMRR_getBitrate(type, wide(c));
    out->maxBitrate = wide(c) ? 23850 : 12200;
    c->m_pStreamHandler = static_cast<M4_StreamDescription*>(
        M4OSA_malloc(sizeof(M4_StreamDescription), kComponent, "pStreamContext->m_pStreamHandler"));
    if (c->m_pStreamHandler == nullptr) {
        return M4ERR_ALLOC;
    }
    *c->m_pStreamHandler = *out;
    e = M4AMRR_getDuration(c, &c->m_pStreamHandler->duration);
    if (e != M4NO_ERROR) {
        return e;
    }
    out->duration = c->m_pStreamHandler->duration;
    // The estimate has moved the file; nextAU needs it back on the first frame.
    return seekTo(c, M4OSA_kFileSeekBeginning, M4OSA_Int32(headerLength(c)));
}

// Checks the id list and allocates the frame buffer, which a later start reuses. Call it after
// getNextStream, whose estimate supplies largestFrame.
M4OSA_ERR M4AMRR_startReading(M4OSA_Context context, M4OSA_UInt32* streamIds)
{
    M4AMRR_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The list ends at a 0, and a null list is accepted. Id 1 is the sole stream.
    for (M4OSA_UInt32* id = streamIds; id != nullptr && *id != 0; id++) {
        if (*id != 1) {
            return M4ERR_BAD_STREAM_ID;
        }
    }
    if (c->m_pdataAddress == nullptr) {
        // Rounds up to a multiple of 4 above the size: 32 becomes 36 and 61 becomes 64. The
        // minimum of 64 below then applies to the smaller results.
        const M4OSA_UInt32 size = c->largestFrame - c->largestFrame % 4 + 4;
        // Room for the largest frame of the variant, whatever the estimate met.
        const M4OSA_UInt32 capacity = size < kLargestFrame + 3 ? kLargestFrame + 3 : size;
        c->m_pdataAddress = static_cast<M4OSA_UInt8*>(
            M4OSA_malloc(capacity, kComponent, "pStreamContext->m_pdataAddress"));
        if (c->m_pdataAddress == nullptr) {
            return M4ERR_ALLOC;
        }
        c->dataCapacity = capacity;
    }
    c->state = M4AMRR_kStateReading;
    return M4NO_ERROR;
}

// Reads one frame with a single read of the expected largest size, then seeks back over what
// belongs to the next frame. The unit points into the parser's own buffer, so its data lasts until
// the next call overwrites it.
M4OSA_ERR M4AMRR_nextAU(M4OSA_Context context, M4OSA_UInt32 streamId, M4_StreamAccessUnit* unit)
{
    M4AMRR_Context* c = ctx(context);
    if (c == nullptr || unit == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (streamId != 1) {
        return M4ERR_BAD_STREAM_ID;
    }
    if (c->m_pdataAddress == nullptr) {
        return M4ERR_STATE;
    }
    // A largest frame of 0 (no run of frames met by the estimate) still reads the header.
    const M4OSA_UInt32 want = c->largestFrame == 0 ? 1
        : c->largestFrame < c->dataCapacity        ? c->largestFrame
                                                   : c->dataCapacity;
    M4OSA_UInt32 got = 0;
    M4OSA_ERR e = readBytes(c, c->m_pdataAddress, want, &got);
    if (M4OSA_ERR_IS_ERROR(e)) {
        return e;
    }
    if (got == 0) {
        return passes(e) ? M4WAR_NO_MORE_AU : e;
    }
    const M4OSA_UInt8 header = c->m_pdataAddress[0];
    const M4OSA_UInt32 size = M4AMRR_getAuSize(frameType(header), wide(c));
    if (size == 0) {
        return M4ERR_AMR_INVALID_FRAME_TYPE;
    }
    if (size > got) {
        // A frame larger than the estimate's largest: the rest follows in a second read.
        M4OSA_UInt32 more = 0;
        // A first read that came up short means the data has ended, so asking again is pointless.
        // The second read fits, as the buffer holds at least 64 bytes and no frame exceeds 61.
        if (got == want) {
            e = readBytes(c, c->m_pdataAddress + got, size - got, &more);
            if (M4OSA_ERR_IS_ERROR(e)) {
                return e;
            }
        }
        got += more;
        if (size > got) {
            // The file ends inside the frame.
            return passes(e) ? M4WAR_NO_MORE_AU : e;
        }
    }
    // With a largest frame of 32 and a frame of 13 bytes, 19 bytes were read too far and the file
    // goes back by 19.
    if (got != size) {
        e = seekTo(c, M4OSA_kFileSeekCurrent, -M4OSA_Int32(got - size));
        if (e != M4NO_ERROR) {
            return e;
        }
    }
    unit->size = size;
    // Time advances from the value already in the unit, so the caller must pass the same unit each
    // time and set its CTS itself at the start and after a seek.
    unit->CTS = unit->CTS + 20;
    unit->DTS = unit->CTS;
    unit->attribute = 1;
    unit->stream = c->m_pStreamHandler;
    unit->dataAddress = c->m_pdataAddress;
    // The unit is already filled in and the file already past the frame when this warning is
    // returned.
    if ((header & 0x80) != 0) {
        return M4WAR_NO_MORE_AU;
    }
    c->state = M4AMRR_kStateAuHeld;
    return M4NO_ERROR;
}

// Marks the frame as given back; nothing is released, because the buffer belongs to the parser
// until close. Stream id 0 is accepted as well as 1.
M4OSA_ERR M4AMRR_freeAU(M4OSA_Context context, M4OSA_UInt32 streamId, M4_StreamAccessUnit*)
{
    M4AMRR_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (streamId > 1) {
        return M4ERR_BAD_STREAM_ID;
    }
    c->state = M4AMRR_kStateReading;
    return M4NO_ERROR;
}

namespace {

// The seek index: the byte offset of every index step's first frame.
M4OSA_ERR buildIndex(M4AMRR_Context* c)
{
    c->m_pSeekIndex = static_cast<M4OSA_UInt32*>(M4OSA_malloc(
        kIndexEntries * sizeof(M4OSA_UInt32), kComponent, "pStreamContext->m_pSeekIndex"));
    if (c->m_pSeekIndex == nullptr) {
        return M4ERR_ALLOC;
    }
    // 0 marks an entry the file never reached. It cannot be a real offset, as the first frame lies
    // at 6 or later.
    std::memset(c->m_pSeekIndex, 0, kIndexEntries * sizeof(M4OSA_UInt32));
    M4OSA_ERR e = seekTo(c, M4OSA_kFileSeekBeginning, M4OSA_Int32(headerLength(c)));
    if (e != M4NO_ERROR) {
        return e;
    }
    const M4OSA_UInt32 duration
        = c->m_pStreamHandler != nullptr ? c->m_pStreamHandler->duration : 0;
    // Rounded down to whole frames: 60000 ms gives 1500 ms and 75 frames an entry; 2560 ms gives
    // 64, cut to 60 ms and 3 frames. Without a stream description the step is 0, and the index is
    // not rebuilt later, so getNextStream must come before the first seek.
    c->indexStep = duration / kIndexEntries / 20 * 20;
    const M4OSA_UInt32 perEntry = c->indexStep / 20;
    c->m_pSeekIndex[0] = headerLength(c);
    M4OSA_UInt32 offset = c->m_pSeekIndex[0];
    M4OSA_UInt32 frames = 0;
    for (M4OSA_UInt32 i = 1; i < kIndexEntries;) {
        M4OSA_UInt8 header = 0;
        M4OSA_UInt32 got = 0;
        e = readBytes(c, &header, 1, &got);
        // Tested before the error code: a read that yields nothing ends the walk and keeps the
        // entries found so far.
        if (got == 0) {
            break;
        }
        if (!passes(e)) {
            return e;
        }
        const M4OSA_UInt32 type = frameType(header);
        const M4OSA_UInt32 size = M4AMRR_getAuSize(type, wide(c));
        if (size == 0) {
            return M4ERR_AMR_INVALID_FRAME_TYPE;
        }
        offset += size;
        // The header byte has been read already, so the rest of the frame is size - 1 bytes; a
        // one-byte frame needs no seek.
        if (size > 1) {
            e = seekTo(c, M4OSA_kFileSeekCurrent, M4OSA_Int32(size - 1));
            if (e != M4NO_ERROR) {
                return e;
            }
        }
        frames++;
        // Entry i is the offset after i * perEntry frames. With a step of 0 no entry is added, and
        // the test also avoids a division by zero.
        if (perEntry != 0 && frames % perEntry == 0) {
            c->m_pSeekIndex[i++] = offset;
        }
    }
    return M4NO_ERROR;
}

} // namespace

// Jumps to the index entry at or before the time, then walks frame headers up to the frame the
// mode asks for. *reached receives the time of that frame, which the caller needs to set the next
// unit's CTS.
M4OSA_ERR M4AMRR_seek(M4OSA_Context context, M4OSA_UInt32* /*streamIds*/, M4OSA_UInt32 time,
    M4OSA_UInt32 mode, M4OSA_UInt32* reached)
{
    M4AMRR_Context* c = ctx(context);
    if (c == nullptr || reached == nullptr) {
        return M4ERR_PARAMETER;
    }
    *reached = 0;
    if (c->m_pSeekIndex == nullptr) {
        M4OSA_ERR e = buildIndex(c);
        if (e != M4NO_ERROR) {
            // A half-built index must not stay: a non-null pointer would make the next seek use it
            // instead of building again.
            M4OSA_free(c->m_pSeekIndex);
            c->m_pSeekIndex = nullptr;
            return e;
        }
    }
    if (mode == M4AMRR_kSeekBeginning) {
        return seekTo(c, M4OSA_kFileSeekBeginning, M4OSA_Int32(headerLength(c)));
    }
    // With a step of 1500, time 4570 gives entry 3 and a remainder of 70. Times past the last
    // entry start from entry 39 and walk the remainder.
    M4OSA_UInt32 k = c->indexStep == 0 ? 0 : time / c->indexStep;
    if (k > kIndexEntries - 1) {
        k = kIndexEntries - 1;
    }
    const M4OSA_UInt32 r = time - k * c->indexStep;
    if (c->m_pSeekIndex[k] == 0) {
        return M4WAR_AMR_SEEK_OUT_OF_RANGE;
    }
    M4OSA_ERR e = seekTo(c, M4OSA_kFileSeekBeginning, M4OSA_Int32(c->m_pSeekIndex[k]));
    if (e != M4NO_ERROR) {
        return e;
    }
    // A time that falls exactly on an entry is its own answer in these modes.
    if (r == 0) {
        *reached = time;
        return M4NO_ERROR;
    }
    *reached = k * c->indexStep;
    // Frames to walk from the entry. For a remainder of 70, previous gives 3 and next gives 4; for
    // 60, itself a frame start, they give 2 and 4, strictly before and after. The default takes
    // the nearer frame, with a tie going forward: 70 gives 4, 65 gives 3.
    M4OSA_UInt32 n = 0;
    switch (mode) {
    case M4AMRR_kSeekPrevious:
    case M4AMRR_kSeekPreviousRap:
        n = r / 20 - (r % 20 == 0 ? 1 : 0);
        break;
    case M4AMRR_kSeekNext:
    case M4AMRR_kSeekNextRap:
        n = r / 20 + 1;
        break;
    default:
        n = r % 20 < 20 - r % 20 ? r / 20 : (r + 20) / 20;
        break;
    }
    for (M4OSA_UInt32 i = 0; i < n; i++) {
        M4OSA_UInt8 header = 0;
        M4OSA_UInt32 got = 0;
        e = readBytes(c, &header, 1, &got);
        // The data ended before the frame was reached: the file goes back to the first frame, so
        // reading can go on from the start.
        if (got == 0) {
            *reached = 0;
            (void)seekTo(c, M4OSA_kFileSeekBeginning, M4OSA_Int32(c->m_pSeekIndex[0])); // reported
            return M4WAR_AMR_SEEK_OUT_OF_RANGE;
        }
        if (!passes(e)) {
            return e;
        }
        *reached += 20;
        const M4OSA_UInt32 size = M4AMRR_getAuSize(frameType(header), wide(c));
        if (size == 0) {
            return M4ERR_AMR_INVALID_FRAME_TYPE;
        }
        if (size > 1) {
            e = seekTo(c, M4OSA_kFileSeekCurrent, M4OSA_Int32(size - 1));
            if (e != M4NO_ERROR) {
                return e;
            }
        }
    }
    return M4NO_ERROR;
}

// Releases what the other calls allocated and closes the file if it is owned. Units handed out by
// nextAU point into the freed buffer and the freed description, so they end here too.
M4OSA_ERR M4AMRR_closeRead(M4OSA_Context context)
{
    M4AMRR_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->ownsFile) {
        (void)c->ops->closeRead(c->file); // the parser is gone either way
    }
    c->state = M4AMRR_kStateClosed;
    M4OSA_free(c->m_pdataAddress);
    M4OSA_free(c->m_pStreamHandler);
    M4OSA_free(c->m_pSeekIndex);
    c->tag = 0;
    M4OSA_free(c);
    return M4NO_ERROR;
}

M4OSA_ERR M4AMRR_getState(M4OSA_Context context, M4OSA_UInt32* state, M4OSA_UInt32 streamId)
{
    M4AMRR_Context* c = ctx(context);
    if (c == nullptr || state == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (streamId > 1) {
        return M4ERR_BAD_STREAM_ID;
    }
    *state = c->state;
    return M4NO_ERROR;
}

M4OSA_ERR M4AMRR_getVersion(M4_VersionInfo* version)
{
    if (version == nullptr) {
        return M4ERR_PARAMETER;
    }
    *version = M4_VersionInfo{1, 12, 1, 16};
    return M4NO_ERROR;
}

// Gives the estimate's result, 0 until getNextStream has run. nextAU can return a larger frame
// than this.
M4OSA_ERR M4AMRR_getmaxAUsize(M4OSA_Context context, M4OSA_UInt32* size)
{
    M4AMRR_Context* c = ctx(context);
    if (c == nullptr || size == nullptr) {
        return M4ERR_PARAMETER;
    }
    *size = c->largestFrame;
    return M4NO_ERROR;
}

// Tunes the duration estimate, so it has to be called before getNextStream to have an effect
// there. The value must point to an M4OSA_UInt32; a zero is stored, and getDuration then refuses
// any file longer than one frame.
M4OSA_ERR M4AMRR_setOption(M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4AMRR_Context* c = ctx(context);
    if (c == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    case M4AMRR_kOptionID_EstimateBlockSize:
        c->estimateBlockSize = *static_cast<M4OSA_UInt32*>(value);
        return M4NO_ERROR;
    case M4AMRR_kOptionID_EstimateBlockCount:
        c->estimateBlockCount = *static_cast<M4OSA_UInt32*>(value);
        return M4NO_ERROR;
    default:
        return M4ERR_NOT_SETTABLE;
    }
}
