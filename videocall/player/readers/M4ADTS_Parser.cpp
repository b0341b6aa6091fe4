// The ADTS parser (component 335): frame search and header decoding, a sampled estimate of
// duration and bit rate over a few blocks spread across the file, one frame per access unit
// and seeking by the average frame size.
#include "M4AAC_internal.h"

#include "M4OSA_Memory.h"

#include <cstring>

namespace {

// Turns a raw ADTS byte stream into access units through a table of plain functions that share one
// context. Opening finds the first frame and fixes the audio parameters from its header.
// Describing the stream then samples the file for duration and average frame size and rewinds, so
// it has to come before a seek to a non-zero time. After that each read decodes a header at the
// current file position, checks the one behind it and copies the payload out. The file position,
// the header length and the frame counter carry over from call to call and have to move together.
constexpr M4OSA_CoreID kComponent = 335;
constexpr M4OSA_UInt32 kTag = 0x41445453;
constexpr M4OSA_UInt32 kSearchBuffer = 16384;
// Counts shifts, not windows: the first window is tried before any shift, so up to 10241 positions
// are tested.
constexpr M4OSA_UInt32 kMaxShifts = 10240;
// The 13-bit frame length bounds a frame: the data buffer holds any of them.
constexpr M4OSA_UInt32 kMaxAuSize = 8192;

// Gate for the entry points that take a context: a null pointer or a context whose tag differs
// comes back as null, which they answer with M4ERR_PARAMETER.
M4ADTS_Context* ctx(M4OSA_Context c)
{
    M4ADTS_Context* a = static_cast<M4ADTS_Context*>(c);
    return a != nullptr && a->tag == kTag ? a : nullptr;
}

// Decodes the header at the window (7 bytes, 9 in estimate mode). Outside estimate mode the
// CRC and block positions that follow a protected header are read from the file.
M4OSA_ERR M4ADTS_parsADTSHeader(M4ADTS_Context* c, const M4OSA_UInt8* w, M4ADTS_FrameHeader* h)
{
    // The sync word is twelve set bits, so the second byte only has to be 0xF0 or above. Its low
    // four bits hold the version, the layer and the protection flag.
    if (w[0] != 0xFF || w[1] < 0xF0) {
        return M4ERR_ADTS_NO_SYNC;
    }
    // The two layer bits are zero in ADTS. This error differs from M4ERR_ADTS_NO_SYNC, so
    // searchHeader stops here instead of shifting on.
    if ((w[1] & 0x06) != 0) {
        return M4ERR_ADTS_BAD_LAYER;
    }
    if (w[2] >> 6 != 1) {
        return M4ERR_ADTS_NOT_LOW_COMPLEXITY;
    }
    *h = M4ADTS_FrameHeader{};
    // The header stores the object type minus one. The check above lets only 1 through, so this is
    // 2, the constant M4ADTS_openRead puts in the parameters.
    h->audioObjectType = (w[2] >> 6) + 1u;
    h->samplingFrequencyIndex = w[2] >> 2 & 0xFu;
    h->privateBit = w[2] >> 1 & 1u;
    // The three bits straddle two bytes: w[2] = 0x50 and w[3] = 0x80 give 0 << 2 | 2, which is
    // configuration 2.
    h->channelConfiguration = (w[2] & 1u) << 2 | w[3] >> 6;
    h->originalCopy = w[3] >> 5 & 1u;
    h->home = w[3] >> 4 & 1u;
    h->copyrightIdBit = w[3] >> 3 & 1u;
    h->copyrightIdStart = w[3] >> 2 & 1u;
    // Thirteen bits over three bytes, counting header and payload together. With w[3] = 0x80, w[4]
    // = 0x2E and w[5] = 0x7F the parts are 0, 368 and 3, a frame of 371 bytes.
    h->frameLength = (w[3] & 3u) << 11 | M4OSA_UInt32(w[4]) << 3 | w[5] >> 5;
    h->bufferFullness = (w[5] & 0x1Fu) << 6 | w[6] >> 2;
    // The field holds the number of blocks minus one, so the result runs from 1 to 4.
    h->rawDataBlocks = M4OSA_UInt8((w[6] & 3u) + 1);
    const M4OSA_UInt32 protectionAbsent = w[1] & 1u;
    h->crcPresent = protectionAbsent == 0;
    // A frame shorter than its own header cannot be stepped over: no frame starts here.
    if (h->frameLength < 7) {
        return M4ERR_ADTS_NO_SYNC;
    }
    if (protectionAbsent == 0) {
        // In estimate mode the window lies in a memory buffer, so the two bytes come from there
        // and the file position stays put. This is why the estimate asks for 9 bytes per header.
        if (c->estimateMode) {
            h->crc[0] = w[7];
            h->crc[1] = w[8];
        } else {
            // Two bytes for each block, at most 2 * 4 = 8. The read leaves the file at the first
            // payload byte.
            M4OSA_UInt8 crc[8];
            M4OSA_UInt32 got = 0;
            M4OSA_ERR e = c->io.read(crc, 2u * h->rawDataBlocks, &got);
            if (M4OSA_ERR_IS_ERROR(e)) {
                return e;
            }
            // Written only for a protected header, so callers put 7 back before they decode. One
            // block gives 9, four blocks give 15.
            c->headerLength = 7 + 2u * h->rawDataBlocks;
        }
    }
    // Reached only when the whole header decoded. M4ADTS_getOption hands out these two values.
    c->protectionAbsent = protectionAbsent;
    c->parsedBlocks = h->rawDataBlocks;
    return M4NO_ERROR;
}

// Reads the 7-byte window after an ID3v2 tag or an ID3v1 tag met where a frame is expected.
// false when the window could not be filled.
bool skipTags(M4ADTS_Context* c, M4OSA_UInt8* w)
{
    M4OSA_UInt32 got = 0;
    M4OSA_Int32 skip = 0;
    if (c->id3.v2Present && std::memcmp(w, "ID3", 3) == 0) {
        // The window already took 7 bytes of the tag, and v2Length leaves out its 10-byte header:
        // v2Length + 10 - 7 bytes remain.
        skip = M4OSA_Int32(c->id3.v2Length + 3);
    } else if (std::memcmp(w, "TAG", 3) == 0) {
        // An ID3v1 tag is 128 bytes long and 7 of them are already in the window.
        skip = 121;
    } else {
        return true;
    }
    if (c->io.seek(M4OSA_kFileSeekCurrent, skip) != M4NO_ERROR) {
        return false;
    }
    M4OSA_ERR e = c->io.read(w, 7, &got);
    return !M4OSA_ERR_IS_ERROR(e) && got == 7;
}

// Shifts the window one byte at a time until a header decodes; M4ERR_ADTS_NO_SYNC after the
// limit, M4WAR_NO_MORE_AU when the file ends first.
M4OSA_ERR searchHeader(M4ADTS_Context* c, M4OSA_UInt8* w, M4ADTS_FrameHeader* h)
{
    for (M4OSA_UInt32 shifts = 0;; shifts++) {
        M4OSA_ERR e = M4ADTS_parsADTSHeader(c, w, h);
        // Only a missing sync keeps the search going; success and the other errors end it. The
        // decoder reports a missing sync before it touches the CRC bytes, so the file still stands
        // right behind the window and the next byte read is the one that belongs in it.
        if (e != M4ERR_ADTS_NO_SYNC) {
            return e;
        }
        if (shifts == kMaxShifts) {
            return M4ERR_ADTS_NO_SYNC;
        }
        M4OSA_UInt8 next = 0;
        M4OSA_UInt32 got = 0;
        e = c->io.read(&next, 1, &got);
        if (M4OSA_ERR_IS_ERROR(e)) {
            return e;
        }
        if (got == 0) {
            return M4WAR_NO_MORE_AU;
        }
        std::memmove(w, w + 1, 6);
        w[6] = next;
    }
}

M4OSA_ERR M4ADTS_openRead(M4OSA_Context* out, M4OSA_Context file, const M4OSA_FileReaderOps* ops)
{
    if (out == nullptr || ops == nullptr) {
        return M4ERR_PARAMETER;
    }
    *out = nullptr;
    M4ADTS_Context* c = static_cast<M4ADTS_Context*>(
        M4OSA_malloc(sizeof(M4ADTS_Context), kComponent, "pStreamContext"));
    if (c == nullptr) {
        return M4ERR_ALLOC;
    }
    // Both allocations come before any file access, so a failure here has just the context to give
    // back. The search buffer lives only until the first frame is found or given up.
    M4OSA_UInt8* search
        = static_cast<M4OSA_UInt8*>(M4OSA_malloc(kSearchBuffer, kComponent, "ADTSHeader"));
    if (search == nullptr) {
        M4OSA_free(c);
        return M4ERR_ALLOC;
    }
    std::memset(c, 0, sizeof(*c));
    c->tag = kTag;
    c->contextSize = sizeof(*c);
    c->io = M4AAC_File{ops, file};
    c->state = M4AAC_kStateCreated;
    c->headerLength = 7;
    c->estimateBlockSize = 4096;
    c->estimateBlockCount = 8;
    c->maxAuSize = kMaxAuSize;

    M4OSA_UInt32 tagSize = 0;
    M4OSA_ERR e = M4AAC_findTags(c->io, &c->id3, &tagSize);
    M4OSA_UInt32 got = 0;
    if (e == M4NO_ERROR && tagSize != 0) {
        // Peeks at the two bytes behind the tag and steps back by the number actually read, so the
        // later reads start at the same place.
        M4OSA_UInt8 two[2] = {};
        e = c->io.read(two, 2, &got);
        if (!M4OSA_ERR_IS_ERROR(e)) {
            e = got == 0 ? M4NO_ERROR : c->io.seek(M4OSA_kFileSeekCurrent, -M4OSA_Int32(got));
        }
        // A sync right behind the tag needs no scan. Otherwise the bytes in between are treated as
        // padding and searched.
        if (e == M4NO_ERROR && !(got == 2 && two[0] == 0xFF && two[1] >= 0xF0)) {
            M4OSA_UInt32 fileSize = 0;
            e = c->io.size(&fileSize);
            // A tag that claims more than the file holds leaves no frame to find.
            if (e == M4NO_ERROR && tagSize >= fileSize) {
                e = M4ERR_ADTS_NO_SYNC;
            }
            if (e == M4NO_ERROR) {
                // Limits the scan to what the file holds: a tag of 5000 bytes in a file of 20000
                // leaves 15000 to read, not 16384.
                const M4OSA_UInt32 n
                    = tagSize + kSearchBuffer < fileSize ? kSearchBuffer : fileSize - tagSize;
                e = c->io.read(search, n, &got);
                if (!M4OSA_ERR_IS_ERROR(e)) {
                    e = M4ERR_ADTS_NO_SYNC;
                    for (M4OSA_UInt32 i = 0; i + 4 < got; i++) {
                        if (search[i] == 0xFF && search[i + 1] >= 0xF0) {
                            // The padding is counted as part of the tag, so the start computed in
                            // M4ADTS_getDuration and the jump in skipTags both land on the first
                            // frame.
                            c->id3.v2Length += i;
                            e = c->io.seek(M4OSA_kFileSeekBeginning, M4OSA_Int32(tagSize + i));
                            break;
                        }
                    }
                }
            }
        }
    }
    M4ADTS_FrameHeader h{};
    if (e == M4NO_ERROR) {
        M4OSA_UInt8 w[9] = {}; // a header window, 9 bytes as the estimate reads them
        e = c->io.read(w, 7, &got);
        if (!M4OSA_ERR_IS_ERROR(e)) {
            e = got == 7 ? searchHeader(c, w, &h) : M4ERR_ADTS_NO_SYNC;
            // Running out of file is a normal end while reading, but on opening it means that
            // there is no ADTS audio, so it becomes an error.
            if (e == M4WAR_NO_MORE_AU) {
                e = M4ERR_ADTS_NO_SYNC;
            }
        }
    }
    M4OSA_free(search);
    if (e != M4NO_ERROR) {
        M4OSA_free(c);
        return e;
    }
    // The parameters come from the first header alone. Later headers do not change them, and all
    // times are computed from this rate.
    c->params.m_samplingFrequency = MP4AUDIO_SampleRate[h.samplingFrequencyIndex];
    c->params.m_audioObjectType = 2;
    c->params.m_channelConfiguration = h.channelConfiguration;
    c->params.m_frameLengthIndex = 0;
    AudioConfig2PCE(h.channelConfiguration, &c->params.m_programConfig);
    // Decoding a protected first header may have raised the length.
    c->headerLength = 7;
    c->state = M4AAC_kStateOpened;
    *out = c;
    return M4NO_ERROR;
}

// Frees the payload buffer too, so the data address in the last access unit is dead after this
// call.
M4OSA_ERR M4ADTS_closeRead(M4OSA_Context context)
{
    M4ADTS_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    c->state = M4AAC_kStateClosed;
    M4OSA_free(c->dataAddress);
    M4AAC_freeDescription(c->streamHandler);
    c->tag = 0;
    M4OSA_free(c);
    return M4NO_ERROR;
}

// The duration and bit rate from at most N blocks of B bytes spread over the audio.
M4OSA_ERR M4ADTS_getDuration(M4ADTS_Context* c)
{
    M4OSA_UInt32 fileSize = 0;
    M4OSA_ERR e = c->io.size(&fileSize);
    if (e != M4NO_ERROR) {
        return e;
    }
    const M4OSA_UInt32 start = c->id3.v2Present ? c->id3.v2Length + 10 : 0;
    // Signed 64-bit arithmetic, so tags that claim more than the file holds give a negative size
    // and are refused below instead of wrapping.
    const int64_t audio = int64_t(fileSize) - start - (c->id3.v1Present ? 128 : 0);
    if (audio <= 0) {
        return M4ERR_PARAMETER;
    }
    const M4OSA_UInt32 S = M4OSA_UInt32(audio);
    M4OSA_UInt32 B = c->estimateBlockSize;
    M4OSA_UInt32 N = c->estimateBlockCount;
    M4OSA_UInt32 stride = 0;
    if (B == 0 || N == 0) {
        return M4ERR_PARAMETER;
    }
    // Audio no longer than one block is read whole. Otherwise the blocks start S / N bytes apart,
    // and B shrinks to that distance so they never overlap: S = 20000 with 8 blocks of 4096 gives
    // a stride of 2500 and eight adjoining blocks of 2500.
    if (S <= B) {
        N = 1;
        B = S;
        stride = S;
    } else {
        stride = S / N;
        if (stride < B) {
            B = stride;
        }
    }
    // Happens when fewer bytes than blocks are present, as with S = 5, B = 4 and N = 8, where the
    // stride rounds down to 0.
    if (B == 0) {
        return M4ERR_PARAMETER;
    }
    M4OSA_UInt8* buffer = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(B, kComponent, " AAC-ADTS buffer for duration computation"));
    if (buffer == nullptr) {
        return M4ERR_ALLOC;
    }
    e = c->io.seek(M4OSA_kFileSeekBeginning, M4OSA_Int32(start));
    uint64_t counted = 0;
    for (M4OSA_UInt32 block = 0; block < N && e == M4NO_ERROR; block++) {
        M4OSA_UInt32 n = 0;
        e = c->io.read(buffer, B, &n);
        if (M4OSA_ERR_IS_ERROR(e)) {
            break;
        }
        e = M4NO_ERROR;
        // A block usually starts in the middle of a frame, so each offset is tried as a frame
        // start.
        for (M4OSA_UInt32 p = 0; p + 9 <= n; p++) {
            M4ADTS_FrameHeader h{};
            if (M4ADTS_parsADTSHeader(c, buffer + p, &h) != M4NO_ERROR) {
                continue;
            }
            M4OSA_UInt32 blocks = h.rawDataBlocks;
            M4OSA_UInt32 chain = 1;
            // Follows the frame lengths from header to header. A length is at least 7 once
            // decoded, so q always advances.
            for (uint64_t q = uint64_t(p) + h.frameLength; q + 9 <= n; q += h.frameLength) {
                if (M4ADTS_parsADTSHeader(c, buffer + q, &h) != M4NO_ERROR) {
                    break;
                }
                blocks += h.rawDataBlocks;
                chain++;
            }
            // Payload bytes can look like a header by chance. A start counts only if a second
            // header sits exactly one frame length further on; otherwise the scan tries the next
            // offset.
            if (chain >= 2) {
                counted += blocks;
                break;
            }
        }
        // The read has already moved B bytes, so only the rest of the stride is skipped, and
        // nothing after the last block.
        if (block + 1 < N && stride > B) {
            e = c->io.seek(M4OSA_kFileSeekCurrent, M4OSA_Int32(stride - B));
        }
    }
    M4OSA_free(buffer);
    if (e != M4NO_ERROR) {
        return e;
    }
    // Scales the blocks counted in the sample up to the whole audio. With 80 counted, S = 1000000
    // and 8 blocks of 4096, E is 80 * 1000000 / 32768, about 2441.4.
    const M4OSA_Double E = counted == 0 ? 0.0 : M4OSA_Double(counted) * S / (M4OSA_Double(B) * N);
    M4OSA_UInt32 samples = 0;
    e = M4AAC_samplesPerFrame(c->params.m_frameLengthIndex, &samples);
    if (e != M4NO_ERROR || c->params.m_samplingFrequency == 0) {
        return M4ERR_PARAMETER;
    }
    // In seconds. At 1024 samples per frame and 44100 Hz, the 2441.4 frames last 56.689 s, and the
    // bit rate is 8000000 / 56.689, about 141120.
    c->duration = M4OSA_Double(samples) / c->params.m_samplingFrequency * E;
    if (c->duration != 0.0) {
        c->bitrate = M4OSA_UInt32(M4OSA_Double(S) * 8 / c->duration);
    }
    c->estimatedFrames = M4OSA_UInt32(E);
    if (counted == 0) {
        return M4ERR_PARAMETER;
    }
    // Bytes per raw data block rather than per frame, the same unit as frameCounter: 32768 / 80
    // gives 409. M4ADTS_seek multiplies by it.
    c->averageFrameSize = M4OSA_UInt32(uint64_t(B) * N / counted);
    return M4NO_ERROR;
}

// There is one stream, so a call after the handler exists answers M4WAR_NO_MORE_STREAM. The
// estimate moves the file, hence the rewind to byte 0; a leading tag is then stepped over by the
// first M4ADTS_nextAU.
M4OSA_ERR M4ADTS_getNextStream(M4OSA_Context context, M4_StreamDescription* out)
{
    M4ADTS_Context* c = ctx(context);
    if (c == nullptr || out == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->streamHandler != nullptr) {
        return M4WAR_NO_MORE_STREAM;
    }
    c->estimateMode = 1;
    M4OSA_ERR e = M4AAC_describe(c->params, out, &c->streamHandler, kComponent);
    if (e == M4NO_ERROR) {
        e = M4ADTS_getDuration(c);
    }
    if (e == M4NO_ERROR) {
        e = c->io.seek(M4OSA_kFileSeekBeginning, 0);
    }
    // Cleared before the error check, so that a failed estimate does not leave later decoding
    // without its CRC reads.
    c->estimateMode = 0;
    if (e != M4NO_ERROR) {
        return e;
    }
    // Seconds become milliseconds. The copy kept in the handler is the limit M4ADTS_seek compares
    // the requested time with.
    out->duration = M4OSA_UInt32(c->duration * 1000);
    out->averageBitrate = c->bitrate;
    out->maxBitrate = c->bitrate;
    c->streamHandler->duration = out->duration;
    c->streamHandler->averageBitrate = c->bitrate;
    c->streamHandler->maxBitrate = c->bitrate;
    return M4NO_ERROR;
}

M4OSA_ERR M4ADTS_getState(M4OSA_Context context, M4OSA_UInt32* state, M4OSA_UInt32 streamId)
{
    M4ADTS_Context* c = ctx(context);
    if (c == nullptr || state == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (streamId > 1) {
        return M4ERR_BAD_STREAM_ID;
    }
    *state = c->state;
    return M4NO_ERROR;
}

// The option decides the type behind value: 32-bit for the size and the protection flag, a single
// byte for the block count, M4AAC_TagCopy for the tags. The caller's storage has to match.
M4OSA_ERR M4ADTS_getOption(M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4ADTS_Context* c = ctx(context);
    if (c == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    case M4AAC_kOptionID_MaxAuSize:
        *static_cast<M4OSA_UInt32*>(value) = c->maxAuSize;
        return M4NO_ERROR;
    case M4AAC_kOptionID_ProtectionAbsent:
        *static_cast<M4OSA_UInt32*>(value) = c->protectionAbsent;
        return M4NO_ERROR;
    case M4AAC_kOptionID_RawDataBlocks:
        *static_cast<M4OSA_UInt8*>(value) = c->parsedBlocks;
        return M4NO_ERROR;
    case M4AAC_kOptionID_Id3v1:
        return M4AAC_copyTag(
            c->io, c->id3, false, "ID3v1 tag in ADTS", static_cast<M4AAC_TagCopy*>(value));
    case M4AAC_kOptionID_Id3v2:
        return M4AAC_copyTag(
            c->io, c->id3, true, "ID3v2 tag in ADTS", static_cast<M4AAC_TagCopy*>(value));
    default:
        return M4ERR_AAC_NOT_SERVED;
    }
}

// Both values are read only by the estimate in M4ADTS_getNextStream, so they have to be set before
// it. A zero is accepted here but makes the estimate fail.
M4OSA_ERR M4ADTS_setOption(M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4ADTS_Context* c = ctx(context);
    if (c == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    case M4ADTS_kOptionID_EstimateBlockSize:
        c->estimateBlockSize = *static_cast<M4OSA_UInt32*>(value);
        return M4NO_ERROR;
    case M4ADTS_kOptionID_EstimateBlockCount:
        c->estimateBlockCount = *static_cast<M4OSA_UInt32*>(value);
        return M4NO_ERROR;
    default:
        return M4ERR_AAC_NOT_SERVED;
    }
}

M4OSA_ERR M4ADTS_seek(M4OSA_Context context, M4OSA_UInt32* /*streamIds*/, M4OSA_UInt32 time,
    M4OSA_UInt32 /*mode*/, M4OSA_UInt32* reached)
{
    M4ADTS_Context* c = ctx(context);
    if (c == nullptr || reached == nullptr) {
        return M4ERR_PARAMETER;
    }
    *reached = 0;
    const M4OSA_UInt32 duration = c->streamHandler != nullptr ? c->streamHandler->duration : 0;
    // Before the stream is described the duration counts as 0, so a non-zero time ends here. The
    // file and the counters go back to the start together.
    if (time > duration) {
        (void)c->io.seek(M4OSA_kFileSeekBeginning, 0); // the answer says where the file is
        c->frameCounter = 0;
        c->lastBlocks = 0;
        return M4WAR_AAC_SEEK_BEYOND_END;
    }
    if (time == 0) {
        M4OSA_ERR e = c->io.seek(M4OSA_kFileSeekBeginning, 0);
        if (e == M4NO_ERROR) {
            c->frameCounter = 0;
            c->lastBlocks = 0;
        }
        return e;
    }
    M4OSA_UInt32 samples = 0;
    if (M4AAC_samplesPerFrame(c->params.m_frameLengthIndex, &samples) != M4NO_ERROR
        || c->params.m_samplingFrequency == 0) {
        return M4ERR_PARAMETER;
    }
    // Length of one frame in milliseconds: 1024 samples at 44100 Hz last about 23.22.
    const M4OSA_Double f = M4OSA_Double(samples) / c->params.m_samplingFrequency * 1000;
    // Distance from the start of the last unit read, negative when going back. With frameCounter
    // 101, lastBlocks 1 and time 1000, d is about -1322, which the cast cuts toward zero to -56
    // frames; at an average of 371 bytes the file moves back 20776 bytes.
    const M4OSA_Double d = M4OSA_Double(time) - M4OSA_Double(c->frameCounter - c->lastBlocks) * f;
    const M4OSA_Int32 frames = M4OSA_Int32(d / f);
    M4OSA_ERR e
        = c->io.seek(M4OSA_kFileSeekCurrent, M4OSA_Int32(int64_t(frames) * c->averageFrameSize));
    if (e != M4NO_ERROR) {
        return e;
    }
    c->headerLength = 7;
    M4OSA_UInt8 w[9] = {}; // a header window, 9 bytes as the estimate reads them
    M4OSA_UInt32 got = 0;
    e = c->io.read(w, 7, &got);
    if (M4OSA_ERR_IS_ERROR(e) || got < 7) {
        return M4WAR_AAC_SEEK_BEYOND_END;
    }
    M4ADTS_FrameHeader h{};
    // The jump rests on an average and usually lands inside a frame. Unlike searchHeader, this
    // loop shifts past each kind of decoding error and has no limit but the end of the file.
    while (M4ADTS_parsADTSHeader(c, w, &h) != M4NO_ERROR) {
        M4OSA_UInt8 next = 0;
        e = c->io.read(&next, 1, &got);
        if (M4OSA_ERR_IS_ERROR(e)) {
            return e;
        }
        if (got == 0) {
            // No frame starts behind the landing point.
            return M4WAR_AAC_SEEK_BEYOND_END;
        }
        std::memmove(w, w + 1, 6);
        w[6] = next;
    }
    // Gives back the header, CRC bytes included, so that M4ADTS_nextAU reads the frame from its
    // first byte.
    e = c->io.seek(M4OSA_kFileSeekCurrent, -M4OSA_Int32(c->headerLength));
    if (e != M4NO_ERROR) {
        return e;
    }
    // Moves the counter by the same number of frames as the file, because the next unit's time is
    // derived from it. No unit has been read since the jump, so lastBlocks is 0.
    c->frameCounter += M4OSA_UInt32(frames);
    c->lastBlocks = 0;
    *reached = time;
    return M4NO_ERROR;
}

// Returns one whole frame without its header. The counters change only after the payload is read,
// so a failure before that does not advance the time. The unit points into the parser's own
// buffer, which the next call overwrites.
M4OSA_ERR M4ADTS_nextAU(M4OSA_Context context, M4OSA_UInt32 streamId, M4_StreamAccessUnit* unit,
    M4OSA_UInt32 /*leftover*/)
{
    M4ADTS_Context* c = ctx(context);
    if (c == nullptr || unit == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (streamId != 1) {
        return M4ERR_BAD_STREAM_ID;
    }
    c->headerLength = 7;
    M4OSA_UInt8 w[9] = {}; // a header window, 9 bytes as the estimate reads them
    M4OSA_UInt32 got = 0;
    M4OSA_ERR e = c->io.read(w, 7, &got);
    if (got < 7) {
        return M4OSA_ERR_IS_ERROR(e) && e != M4WAR_NO_MORE_AU ? e : M4WAR_NO_MORE_AU;
    }
    if (!skipTags(c, w)) {
        return M4WAR_NO_MORE_AU;
    }
    M4ADTS_FrameHeader h{};
    e = searchHeader(c, w, &h);
    if (e != M4NO_ERROR) {
        return e;
    }
    // Keeps the unsigned subtraction below from wrapping: an 8-byte frame with a 9-byte protected
    // header would give a huge payload size.
    if (h.frameLength < c->headerLength) {
        return M4ERR_ADTS_NO_SYNC;
    }
    const M4OSA_UInt32 b = h.frameLength - c->headerLength;
    const M4OSA_UInt32 blocks = h.rawDataBlocks;
    const M4OSA_UInt32 headerLength = c->headerLength;

    // Look ahead: the next frame's header must be valid unless the file ends first.
    M4OSA_UInt32 back = 0;
    // The look-ahead may also pass a tag or CRC bytes, so the way back is kept as an absolute
    // position.
    e = c->io.position(&back);
    if (e != M4NO_ERROR) {
        return e;
    }
    if (c->io.seek(M4OSA_kFileSeekCurrent, M4OSA_Int32(b)) == M4NO_ERROR) {
        M4OSA_UInt8 next[9] = {};
        e = c->io.read(next, 7, &got);
        // A short read or a tag that runs to the end of the file means this is the last frame,
        // which is accepted without a successor.
        if (!M4OSA_ERR_IS_ERROR(e) && got == 7 && skipTags(c, next)) {
            M4ADTS_FrameHeader ahead{};
            e = M4ADTS_parsADTSHeader(c, next, &ahead);
            if (M4OSA_ERR_IS_ERROR(e)) {
                (void)c->io.seek(M4OSA_kFileSeekBeginning, M4OSA_Int32(back)); // failing anyway
                c->headerLength = headerLength;
                return e;
            }
        }
    }
    // Decoding the next header may have replaced the length with its own, so this frame's value is
    // put back.
    c->headerLength = headerLength;
    e = c->io.seek(M4OSA_kFileSeekBeginning, M4OSA_Int32(back));
    if (e != M4NO_ERROR) {
        return e;
    }
    // Grows only when the payload does not fit. The new buffer is obtained before the old one is
    // freed, so a failed allocation leaves the old one in place. An empty payload still gets 4
    // bytes.
    if (c->dataAddress == nullptr || c->dataCapacity < b) {
        M4OSA_UInt8* buffer = static_cast<M4OSA_UInt8*>(
            M4OSA_malloc(b == 0 ? 4 : b, kComponent, "pStreamContext->m_pDataAddress"));
        if (buffer == nullptr) {
            return M4ERR_ALLOC;
        }
        M4OSA_free(c->dataAddress);
        c->dataAddress = buffer;
        c->dataCapacity = b == 0 ? 4 : b;
    }
    e = c->io.read(c->dataAddress, b, &got);
    if (got < b) {
        return M4OSA_ERR_IS_ERROR(e) ? e : M4WAR_NO_MORE_AU;
    }
    M4OSA_UInt32 samples = 0;
    if (M4AAC_samplesPerFrame(c->params.m_frameLengthIndex, &samples) != M4NO_ERROR
        || c->params.m_samplingFrequency == 0) {
        return M4ERR_PARAMETER;
    }
    c->frameCounter += blocks;
    c->lastBlocks = blocks;
    // Index of the first block in this frame, as the counter already includes the whole frame.
    const M4OSA_UInt32 frame = c->frameCounter - blocks;
    // The product needs 64 bits: with 1024 samples it passes the 32-bit range from frame 4195 on.
    // Frame 100 at 44100 Hz gives 102400000 / 44100, cut to 2321 ms.
    const M4OSA_UInt32 time
        = M4OSA_UInt32(uint64_t(frame) * samples * 1000 / c->params.m_samplingFrequency);
    unit->stream = c->streamHandler;
    unit->dataAddress = c->dataAddress;
    unit->size = b;
    unit->CTS = time;
    unit->DTS = time;
    unit->attribute = 1;
    c->state = M4AAC_kStateAuHeld;
    return M4NO_ERROR;
}

// Releases no memory, only the held state; the buffer stays for the next unit. Stream id 0 is
// accepted here as well as 1, while M4ADTS_nextAU takes only 1.
M4OSA_ERR M4ADTS_freeAU(M4OSA_Context context, M4OSA_UInt32 streamId)
{
    M4ADTS_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (streamId > 1) {
        return M4ERR_BAD_STREAM_ID;
    }
    c->state = M4AAC_kStateReading;
    return M4NO_ERROR;
}

M4OSA_ERR M4ADTS_startReading(M4OSA_Context context, M4OSA_UInt32* streamIds)
{
    M4ADTS_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The list ends with a 0 and may be null. Ids are checked before the buffer is set up, so a
    // bad one changes nothing.
    for (M4OSA_UInt32* id = streamIds; id != nullptr && *id != 0; id++) {
        if (*id != 1) {
            return M4ERR_BAD_STREAM_ID;
        }
    }
    M4OSA_ERR e = M4AAC_startBuffer(c->maxAuSize, &c->dataAddress, &c->dataCapacity, kComponent);
    if (e != M4NO_ERROR) {
        return e;
    }
    c->state = M4AAC_kStateReading;
    return M4NO_ERROR;
}

// Answers from the program configuration built at opening, so it works before any frame is read.
M4OSA_ERR M4ADTS_getNbOfChannels(M4OSA_Context context, M4OSA_UInt32* channels)
{
    M4ADTS_Context* c = ctx(context);
    if (c == nullptr || channels == nullptr) {
        return M4ERR_PARAMETER;
    }
    *channels = c->params.m_programConfig.m_nbListed;
    return M4NO_ERROR;
}

M4OSA_ERR M4ADTS_getPcmFrLength(M4OSA_Context context, M4OSA_UInt32* samples)
{
    M4ADTS_Context* c = ctx(context);
    if (c == nullptr || samples == nullptr) {
        return M4ERR_PARAMETER;
    }
    return M4AAC_samplesPerFrame(c->params.m_frameLengthIndex, samples);
}

M4OSA_ERR M4ADTS_getVersion(M4_VersionInfo* version)
{
    if (version == nullptr) {
        return M4ERR_PARAMETER;
    }
    *version = M4_VersionInfo{1, 3, 1, 16};
    return M4NO_ERROR;
}

} // namespace

// The table is filled by position, so the order here has to follow the fields of
// M4AAC_ParserInterface.
M4OSA_ERR M4ADTS_getInterface(M4AAC_ParserInterface* t)
{
    if (t == nullptr) {
        return M4ERR_PARAMETER;
    }
    *t = M4AAC_ParserInterface{M4ADTS_openRead, M4ADTS_closeRead, M4ADTS_getNextStream,
        M4ADTS_getState, M4ADTS_getOption, M4ADTS_setOption, M4ADTS_seek, M4ADTS_nextAU,
        M4ADTS_freeAU, M4ADTS_startReading, M4ADTS_getNbOfChannels, M4ADTS_getPcmFrLength,
        M4ADTS_getVersion};
    return M4NO_ERROR;
}
