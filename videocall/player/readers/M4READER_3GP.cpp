// The 3GP reader shell: the reader tables over the 3GP/MP4 parser, its I/O functions over a
// file of the OS abstraction, and the stream handlers built from the parser's streams.
#include "M4READER_3GP.h"

#include "M4MDP_MetaData.h"

#include "M4OSA_Memory.h"
#include "M4_BitStreamParser.h"

#include "zjx/base/byte_order.h"

#include <cstring>

namespace {

// Adapts the 3GP/MP4 parser to the generic reader tables. The parser reads through I/O callbacks
// whose handle is the reader context, and they reach the file through a function table set as an
// option, so create, set that option, then open is the order. Each call for the next stream builds
// one handler, kept in a slot of the shared stream record until close; the call that finds no more
// streams picks the main audio and video stream. Access units, jumps and resets go to the parser
// by stream number. Close must come before destroy.
constexpr M4OSA_CoreID kComponent = 259;
constexpr M4OSA_CoreID kParserMemory = 3;
// Stored in m_structSize of the basic part of a handler. Like the 60, 56 and 48 used further down
// it is a literal and not a sizeof, so it does not follow a change of the struct.
constexpr M4OSA_UInt32 kHandlerWord = 40;

// AMR bit rates (bit/s) by codec mode 0 to 8.
constexpr M4OSA_Int32 kAmrNbRates[9] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200, 0};
constexpr M4OSA_Int32 kAmrWbRates[9]
    = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850};
constexpr M4OSA_Int32 kEvrcBitRate = 9200;

// The same context pointer is cast to the reader here and to the stream record in streams(). This
// works only while m_streams is the first member of M4READER_3GP_Context.
M4READER_3GP_Context* reader(M4OSA_Context c) { return static_cast<M4READER_3GP_Context*>(c); }
M4READER_Com3GP_Streams* streams(M4OSA_Context c)
{
    return static_cast<M4READER_Com3GP_Streams*>(c);
}

// ---- I/O functions over the file-reading table ----------------------------------------------

void readFailed(M4READER_3GP_Context* r, M4OSA_ERR e)
{
    // The I/O callbacks return plain values with no room for an error, so the error is left in the
    // parser instead. The pointer is tested because the reader context starts out without a
    // parser.
    if (r->m_streams.m_pParser != nullptr) {
        (void)M43GPR_setReadError(r->m_streams.m_pParser, e);
    }
}

// A short read counts as a failure even when the file table reports none: 2 bytes for a request of
// 4 record M4ERR_FILE_IO and return 2.
M4OSA_UInt32 readInto(M4OSA_Context io, void* buffer, M4OSA_UInt32 count)
{
    M4READER_3GP_Context* r = reader(io);
    if (r->m_pFileOps == nullptr || r->m_pFile == nullptr) {
        readFailed(r, M4ERR_FILE_IO);
        return 0;
    }
    M4OSA_UInt32 got = count;
    const M4OSA_ERR e
        = r->m_pFileOps->readData(r->m_pFile, static_cast<M4OSA_UInt8*>(buffer), &got);
    if (e != M4NO_ERROR || got != count) {
        readFailed(r, e != M4NO_ERROR ? e : M4ERR_FILE_IO);
    }
    return got;
}

// The position goes in and out: the file table gets its address, and what it leaves there is
// returned. Without a file the result is 0 and the error is recorded.
M4OSA_Int32 seekTo(M4OSA_Context io, M4OSA_FileSeekAccessMode mode, M4OSA_Int32 position)
{
    M4READER_3GP_Context* r = reader(io);
    if (r->m_pFileOps == nullptr || r->m_pFile == nullptr) {
        readFailed(r, M4ERR_FILE_IO);
        return 0;
    }
    const M4OSA_ERR e = r->m_pFileOps->seek(r->m_pFile, mode, &position);
    if (e != M4NO_ERROR) {
        readFailed(r, e);
    }
    return position;
}

template <int N, bool Big> M4OSA_UInt32 readInteger(M4OSA_Context io)
{
    // Zeroed first, so a failed read yields 0 and not stray stack bytes.
    M4OSA_UInt8 b[N] = {};
    (void)readInto(io, b, N);
    M4OSA_UInt32 v = 0;
    for (int i = 0; i < N; i++) {
        // The first index is the most significant byte of the result. The bytes 12 34 give 0x1234
        // when Big is set and 0x3412 otherwise.
        v |= M4OSA_UInt32(b[Big ? i : N - 1 - i]) << (8 * (N - 1 - i));
    }
    return v;
}

M4OSA_UInt8 M43GPR_get_byte(M4OSA_Context io)
{
    M4OSA_UInt8 b = 0;
    (void)readInto(io, &b, 1);
    return b;
}
void M43GPR_skip(M4OSA_Context io, M4OSA_Int32 count)
{
    (void)seekTo(io, M4OSA_kFileSeekCurrent, count);
}
M4OSA_Int32 M43GPR_isEof(M4OSA_Context io)
{
    M4READER_3GP_Context* r = reader(io);
    M4OSA_Bool eof = 0;
    // Without an open file, or when the query leaves the flag alone, the answer is "not at the
    // end".
    if (r->m_pFileOps != nullptr && r->m_pFile != nullptr) {
        (void)r->m_pFileOps->getOption(r->m_pFile, M4OSA_kFileReadIsEOF, &eof);
    }
    return eof;
}
void M43GPR_seek_beginning(M4OSA_Context io) { (void)seekTo(io, M4OSA_kFileSeekBeginning, 0); }
void M43GPR_seek_end(M4OSA_Context io) { (void)seekTo(io, M4OSA_kFileSeekEnd, 0); }
void M43GPR_seek_current(M4OSA_Context io, M4OSA_Int32 count)
{
    (void)seekTo(io, M4OSA_kFileSeekCurrent, count);
}
void M43GPR_seek_from_begining(M4OSA_Context io, M4OSA_UInt32 position)
{
    (void)seekTo(io, M4OSA_kFileSeekBeginning, M4OSA_Int32(position));
}
M4OSA_Int32 M43GPR_get_n_bytes(M4OSA_Context io, void* destination, M4OSA_UInt32 count)
{
    return M4OSA_Int32(readInto(io, destination, count));
}
M4OSA_UInt16 M43GPR_get_le16(M4OSA_Context io) { return M4OSA_UInt16(readInteger<2, false>(io)); }
M4OSA_UInt32 M43GPR_get_le32(M4OSA_Context io) { return readInteger<4, false>(io); }
M4OSA_UInt32 M43GPR_get_le64(M4OSA_Context io)
{
    // Only the lower 32 bits are returned. The second read is still needed, because it moves the
    // file past all 8 bytes.
    const M4OSA_UInt32 low = readInteger<4, false>(io);
    (void)readInteger<4, false>(io);
    return low;
}
M4OSA_UInt16 M43GPR_get_be16(M4OSA_Context io) { return M4OSA_UInt16(readInteger<2, true>(io)); }
M4OSA_UInt32 M43GPR_get_be32(M4OSA_Context io) { return readInteger<4, true>(io); }
M4OSA_UInt32 M43GPR_get_be64(M4OSA_Context io)
{
    (void)readInteger<4, true>(io);
    // Big-endian order puts the upper half first, so that one is read and dropped, and this second
    // read is the result.
    return readInteger<4, true>(io);
}
void* M43GPR_allocateMemory(M4OSA_Context, M4OSA_UInt32 size, const M4OSA_Char* label)
{
    // Counted under the parser's own memory id and not under the reader's.
    return M4OSA_malloc(size, kParserMemory, label);
}
void M43GPR_freeMemory(M4OSA_Context, void* block) { M4OSA_free(block); }

// Filled by position, so the order must match M43GPR_IoFunctions. Several entries share a
// signature, such as the four that return 32-bit and 64-bit values, and swapping those would
// compile without a message.
constexpr M43GPR_IoFunctions kLocalFileIo{M43GPR_get_byte, M43GPR_skip, M43GPR_isEof,
    M43GPR_seek_beginning, M43GPR_seek_end, M43GPR_seek_current, M43GPR_seek_from_begining,
    M43GPR_get_n_bytes, M43GPR_get_le16, M43GPR_get_le32, M43GPR_get_le64, M43GPR_get_be16,
    M43GPR_get_be32, M43GPR_get_be64, M43GPR_allocateMemory, M43GPR_freeMemory};

// ---- Stream handlers --------------------------------------------------------------------------

M4_StreamType mapType(M43GPR_StreamType t)
{
    // Types not listed become unknown, and the stream-handler builder refuses those with an error.
    switch (t) {
    case M43GPR_kH263:
        return M4DA_StreamTypeVideoH263;
    case M43GPR_kMpeg4Video:
        return M4DA_StreamTypeVideoMpeg4;
    case M43GPR_kH264:
        return M4DA_StreamTypeVideoMpeg4Avc;
    case M43GPR_kAmrNarrowBand:
        return M4DA_StreamTypeAudioAmrNarrowBand;
    case M43GPR_kAmrWideBand:
        return M4DA_StreamTypeAudioAmrWideBand;
    case M43GPR_kMpeg4Audio:
        return M4DA_StreamTypeAudioAac;
    case M43GPR_kEvrc:
        return M4DA_StreamTypeAudioEvrc;
    default:
        return M4DA_StreamTypeUnknown;
    }
}

bool isAudio(M4_StreamType t)
{
    // The builder treats every known type not listed here as video, so a new audio type must be
    // added both here and in mapType.
    return t == M4DA_StreamTypeAudioAmrNarrowBand || t == M4DA_StreamTypeAudioAmrWideBand
        || t == M4DA_StreamTypeAudioAac || t == M4DA_StreamTypeAudioEvrc;
}

// The allocated size must be at least the size copied. The surplus is zero-filled and not counted
// in the handler's size. The handler changes only on success.
M4OSA_ERR copyConfig(M4_StreamHandler* h, const M4OSA_UInt8* config, M4OSA_UInt32 size,
    M4OSA_UInt32 allocated, const char* label)
{
    auto* copy = static_cast<M4OSA_UInt8*>(M4OSA_malloc(allocated, kComponent, label));
    if (copy == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memset(copy, 0, allocated);
    std::memcpy(copy, config, size);
    h->m_pDecoderSpecificInfo = copy;
    h->m_decoderSpecificInfoSize = M4OSA_Int32(size);
    return M4NO_ERROR;
}

// Clears the pointer with the free, so a later clean-up of the same handler does not free the
// block twice.
void dropConfig(M4_StreamHandler* h)
{
    M4OSA_free(h->m_pDecoderSpecificInfo);
    h->m_pDecoderSpecificInfo = nullptr;
    h->m_decoderSpecificInfoSize = 0;
}

// The `damr` configuration: the rate of the highest mode in the mode set.
M4OSA_ERR amrConfig(M4_StreamHandler* h, const M4OSA_UInt8* config, M4OSA_UInt32 size, bool wide)
{
    const M4OSA_Int32* rates = wide ? kAmrWbRates : kAmrNbRates;
    // A stream without a configuration is accepted with the rate of mode 7: 12200 bit/s
    // narrow-band, 23050 wide-band.
    if (size == 0 || config == nullptr) {
        h->m_averageBitRate = rates[7];
        return M4NO_ERROR;
    }
    if (M4OSA_ERR e = copyConfig(h, config, size, size, "AMR DecoderSpecific"); e != M4NO_ERROR) {
        return e;
    }
    M4OSA_Context bits = nullptr;
    // The bit parser works on the handler's copy, so that copy must outlive it.
    if (M4_BitStreamParser_Init(&bits, h->m_pDecoderSpecificInfo, size) == nullptr) {
        dropConfig(h);
        return M4ERR_ALLOC;
    }
    M4OSA_ERR result = M4NO_ERROR;
    // Four vendor bytes and one version byte precede the 16-bit mode set. If they cannot be
    // skipped, the copied configuration stays with the handler and is released with it.
    if (M4_BitStreamParser_FlushBits(bits, 32) != M4NO_ERROR
        || M4_BitStreamParser_FlushBits(bits, 8) != M4NO_ERROR) {
        result = M4ERR_READER3GP_DECODER_CONFIG;
    } else {
        const M4OSA_UInt32 modeSet = M4_BitStreamParser_ShowBits(bits, 16);
        // A mode set without any of the nine modes keeps the default rate of mode 7.
        h->m_averageBitRate = rates[7];
        // Bit n of the mode set stands for mode n, so the search runs from the top. A set of
        // 0x0081 holds modes 7 and 0 and yields the rate of mode 7.
        for (int mode = 8; mode >= 0; mode--) {
            if (modeSet >> mode & 1u) {
                h->m_averageBitRate = rates[mode];
                break;
            }
        }
    }
    M4_BitStreamParser_CleanUp(bits);
    return result;
}

// Skips a number of bits of any size.
bool skipBits(M4OSA_Context bits, M4OSA_UInt32 n)
{
    // Splits the count into steps of at most 32 bits: 72 bits are skipped as 32, 32 and 8.
    while (n > 0) {
        const M4OSA_UInt32 step = n > 32 ? 32 : n;
        if (M4_BitStreamParser_FlushBits(bits, step) != M4NO_ERROR) {
            return false;
        }
        n -= step;
    }
    return true;
}

M4OSA_UInt32 takeBits(M4OSA_Context bits, M4OSA_UInt32 n, bool& ok)
{
    const M4OSA_UInt32 v = M4_BitStreamParser_ShowBits(bits, n);
    // Once ok is false it stays false and nothing more is skipped. A run of fields can therefore
    // be read first and checked once, but the values count only if ok is still true afterwards.
    ok = ok && M4_BitStreamParser_FlushBits(bits, n) == M4NO_ERROR;
    return v;
}

// The `esds` payload: the ES descriptor, the decoder configuration descriptor and the
// decoder-specific information, whose bytes become the handler's configuration.
M4OSA_ERR esdsConfig(M4READER_Com3GP_Streams* s, M4_StreamHandler* h, const M4OSA_UInt8* config,
    M4OSA_UInt32 size, bool aac)
{
    if (config == nullptr || size == 0) {
        return M4ERR_READER3GP_DECODER_CONFIG;
    }
    M4OSA_Context bits = nullptr;
    if (M4_BitStreamParser_Init(&bits, config, size) == nullptr) {
        return M4ERR_ALLOC;
    }
    M4OSA_ERR result = M4NO_ERROR;
    // The version and flags of the box come before the first descriptor.
    bool ok = skipBits(bits, 32);
    // Not a loop: the body runs once, and each break leads to the clean-up of the bit parser
    // below.
    do {
        // Tag 3 opens the ES descriptor, 4 the decoder configuration and 5 the specific
        // information. A different tag ends the walk with ok still true, so the function reports
        // success and the handler stays without a configuration.
        if (!ok || M4_BitStreamParser_ShowBits(bits, 8) != 3) {
            break;
        }
        ok = skipBits(bits, 8);
        (void)M4_MPEG4BitStreamParser_GetMpegLengthFromStream(bits);
        // Skips the stream's own id. The three flags read next tell which optional fields follow,
        // and each of those must be skipped for the next tag to line up.
        ok = ok && skipBits(bits, 16);
        const M4OSA_UInt32 dependence = takeBits(bits, 1, ok);
        const M4OSA_UInt32 url = takeBits(bits, 1, ok);
        const M4OSA_UInt32 ocr = takeBits(bits, 1, ok);
        ok = ok && skipBits(bits, 5);
        if (dependence != 0) {
            ok = ok && skipBits(bits, 16);
        }
        if (url != 0) {
            const M4OSA_UInt32 length = takeBits(bits, 8, ok);
            // The URL length is in bytes and can come to 255 * 8 = 2040 bits, more than one flush
            // takes, hence skipBits.
            ok = ok && skipBits(bits, length * 8);
        }
        if (ocr != 0) {
            ok = ok && skipBits(bits, 16);
        }
        if (!ok || M4_BitStreamParser_ShowBits(bits, 8) != 4) {
            break;
        }
        ok = skipBits(bits, 8);
        (void)M4_MPEG4BitStreamParser_GetMpegLengthFromStream(bits);
        // Object type, stream type, upstream flag, reserved bit, buffer size and maximum bit rate,
        // 72 bits in all. The average bit rate comes right after them.
        ok = ok && skipBits(bits, 8 + 6 + 1 + 1 + 24 + 32);
        const M4OSA_UInt32 averageBitRate = takeBits(bits, 32, ok);
        if (!ok || M4_BitStreamParser_ShowBits(bits, 8) != 5) {
            break;
        }
        ok = skipBits(bits, 8);
        const M4OSA_UInt32 length = M4_MPEG4BitStreamParser_GetMpegLengthFromStream(bits);
        const M4OSA_UInt8* at = M4_BitStreamParser_GetCurrentbitStreamPointer(bits);
        // The information must lie inside the payload.
        if (!ok || at > config + size || length > M4OSA_UInt32(config + size - at)) {
            ok = false;
            break;
        }
        // The copy gets 8 zero bytes behind the information, while the recorded size stays at the
        // true length.
        result = copyConfig(h, at, length, length + 8, "m_pDecoderSpecificInfo");
        if (result != M4NO_ERROR) {
            break;
        }
        h->m_averageBitRate = M4OSA_Int32(averageBitRate);
        if (aac) {
            bool read = true;
            // The bit parser still stands at the start of the information. For the bytes 12 10 the
            // first five bits give object type 2, AAC LC, and the next four give frequency index
            // 4. The index goes to the parser so that it can correct the time scale, and the
            // stream id must already be set in the handler for that.
            const M4OSA_UInt32 objectType = takeBits(bits, 5, read);
            if (read && objectType == 2) {
                const M4OSA_UInt32 index = takeBits(bits, 4, read);
                if (read) {
                    (void)M43GPR_updateAudioTimeScale(s->m_pParser, h->m_streamId, index);
                }
            }
        }
    } while (false);
    M4_BitStreamParser_CleanUp(bits);
    // An allocation error from the copy is kept and not replaced by the configuration error.
    if (!ok && result == M4NO_ERROR) {
        result = M4ERR_READER3GP_DECODER_CONFIG;
    }
    return result;
}

// The `avcC` payload: the H.264 decoder configuration record in one allocation.
M4OSA_ERR avcConfig(M4_StreamHandler* h, const M4OSA_UInt8* config, M4OSA_UInt32 size)
{
    if (config == nullptr || size == 0) {
        return M4ERR_READER3GP_DECODER_CONFIG;
    }
    if (size < 6) {
        return M4ERR_READER3GP_DECODER_CONFIG;
    }
    // The upper six bits are reserved and set, and the XOR cancels them: 0xFF gives 3 + 1 = 4
    // bytes per length field. A cleared reserved bit pushes the result above 4, and the function
    // then returns without an error and without a configuration.
    const M4OSA_UInt32 lengthSize = (config[4] ^ 0xFCu) + 1;
    if (lengthSize > 4) {
        return M4NO_ERROR;
    }
    // First pass: the counts and the bytes of every set.
    M4OSA_UInt32 pos = 5;
    M4OSA_UInt32 counts[2] = {0, 0}, bytes = 0;
    for (int kind = 0; kind < 2; kind++) {
        if (pos >= size) {
            return M4ERR_READER3GP_DECODER_CONFIG;
        }
        // The first count shares its byte with three reserved bits that are set, so 0xE1 means one
        // sequence parameter set. The count of picture parameter sets fills its whole byte.
        counts[kind] = kind == 0 ? (config[pos] ^ 0xE0u) : config[pos];
        pos++;
        for (M4OSA_UInt32 i = 0; i < counts[kind]; i++) {
            // pos does not exceed size at this point, so the subtraction cannot wrap. Both the
            // length field and the set itself are checked before pos moves over them.
            if (size - pos < 2) {
                return M4ERR_READER3GP_DECODER_CONFIG;
            }
            const M4OSA_UInt32 length = zjx::load_be16(config + pos);
            pos += 2;
            if (size - pos < length) {
                return M4ERR_READER3GP_DECODER_CONFIG;
            }
            pos += length;
            bytes += length;
        }
    }
    if (counts[0] > 255) {
        // The XOR left bits of the reserved field: more sets than the record can count.
        return M4ERR_READER3GP_DECODER_CONFIG;
    }
    // Record, entry arrays and set bytes share one block, so a single free in dropConfig releases
    // all of it. With sets of 20 and 4 bytes that is the record, two entries and 24 bytes.
    const M4OSA_UInt32 total = M4OSA_UInt32(sizeof(M4_AvcDecoderSpecificInfo)
        + (counts[0] + counts[1]) * sizeof(M4_ParameterSetEntry) + bytes);
    auto* block
        = static_cast<M4OSA_UInt8*>(M4OSA_malloc(total, kComponent, "MPEG-4 AVC DecoderSpecific"));
    if (block == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memset(block, 0, total);
    auto* record = reinterpret_cast<M4_AvcDecoderSpecificInfo*>(block);
    // The entries start right behind the record: the sequence sets first, then the picture sets.
    auto* entries = reinterpret_cast<M4_ParameterSetEntry*>(block + sizeof(*record));
    M4OSA_UInt8* data
        = block + sizeof(*record) + (counts[0] + counts[1]) * sizeof(M4_ParameterSetEntry);
    record->m_lengthSize = M4OSA_UInt8(lengthSize);
    record->m_numOfSequenceParameterSets = M4OSA_UInt8(counts[0]);
    record->m_numOfPictureParameterSets = M4OSA_UInt8(counts[1]);
    record->m_pSequenceParameterSets = counts[0] != 0 ? entries : nullptr;
    record->m_pPictureParameterSets = counts[1] != 0 ? entries + counts[0] : nullptr;
    // Second pass from byte 6: the sets behind the entry arrays, in file order.
    pos = 6;
    // Neither entry nor data is reset between the two kinds, so the picture sets land at entries +
    // counts[0], where the record points. There are no bounds checks here: this pass must walk
    // exactly the path the first one verified.
    M4_ParameterSetEntry* entry = entries;
    for (int kind = 0; kind < 2; kind++) {
        if (kind == 1) {
            // Steps over the count of the picture parameter sets, which stands between the two
            // groups.
            pos++;
        }
        for (M4OSA_UInt32 i = 0; i < counts[kind]; i++, entry++) {
            const M4OSA_UInt16 length = zjx::load_be16(config + pos);
            pos += 2;
            std::memcpy(data, config + pos, length);
            entry->m_length = length;
            // Points into the same block, so a bytewise copy of the block would still refer to the
            // original.
            entry->m_pParameterSetUnit = data;
            data += length;
            pos += length;
        }
    }
    h->m_pDecoderSpecificInfo = block;
    // The size covers the whole block with its structs, not just the bytes of the sets.
    h->m_decoderSpecificInfoSize = M4OSA_Int32(total);
    return M4NO_ERROR;
}

M4OSA_ERR aacUserData(M4_StreamHandler* h)
{
    auto* user = static_cast<M4READER_AudioSbrUserdata*>(
        M4OSA_malloc(sizeof(M4READER_AudioSbrUserdata), kComponent, "M4READER_AudioSbrUserdata"));
    if (user == nullptr) {
        return M4ERR_ALLOC;
    }
    *user = M4READER_AudioSbrUserdata{};
    user->m_pFirstAU = static_cast<M4_AccessUnit*>(
        M4OSA_malloc(sizeof(M4_AccessUnit), kComponent, "First AAC AU"));
    user->m_pAacDecoderUserConfig = static_cast<M4OSA_UInt32*>(
        M4OSA_malloc(3 * sizeof(M4OSA_UInt32), kComponent, "m_pAacDecoderUserConfig"));
    // Attached before the two inner allocations are checked. If one failed, the clean-up of the
    // handler still finds the record and frees what exists.
    h->m_pUserData = user;
    if (user->m_pFirstAU == nullptr || user->m_pAacDecoderUserConfig == nullptr) {
        return M4ERR_ALLOC;
    }
    *user->m_pFirstAU = M4_AccessUnit{};
    std::memset(user->m_pAacDecoderUserConfig, 0, 3 * sizeof(M4OSA_UInt32));
    return M4NO_ERROR;
}

// The 3GPP asset fields as the media data provider's record: texts pointing into the parser.
M4OSA_ERR assetRecord(M43GPR_Context p, M4MDP_MetaDataFields* out)
{
    // Overwrites the record without freeing what it held. The caller must not free the strings
    // filled in below, and they are usable only as long as the parser keeps them.
    std::memset(out, 0, sizeof(*out));
    M43GPR_AssetFields* assets = nullptr;
    const M4OSA_ERR e = M43GPR_getAssetFields(p, &assets);
    const M4OSA_UInt32 video = assets != nullptr ? assets->videoStreamType : 0;
    const M4OSA_UInt32 audio = assets != nullptr ? assets->audioStreamType : 0;
    // The stream types are filled in before the early returns, so the caller has them even when
    // the file carries no metadata.
    out->m_videoStreamType = video == M43GPR_kH263 ? M4DA_StreamTypeVideoH263
        : video == M43GPR_kMpeg4Video              ? M4DA_StreamTypeVideoMpeg4
        : video == M43GPR_kH264                    ? M4DA_StreamTypeVideoMpeg4Avc
                                                   : M4DA_StreamTypeUnknown;
    out->m_audioStreamType = audio == M43GPR_kAmrNarrowBand ? M4DA_StreamTypeAudioAmrNarrowBand
        : audio == M43GPR_kAmrWideBand                      ? M4DA_StreamTypeAudioAmrWideBand
        : audio == M43GPR_kMpeg4Audio                       ? M4DA_StreamTypeAudioAac
                                                            : M4DA_StreamTypeUnknown;
    if (e == M4WAR_3GPR_NOTHING || assets == nullptr) {
        return M4WAR_READER_NO_METADATA;
    }
    if (e != M4NO_ERROR) {
        return e;
    }
    const auto text = [](M4MDP_MetaDataString& to, const M43GPR_AssetString& from) {
        to.m_pString = from.data;
        to.m_length = from.length;
        // Just the encoding label differs: the bytes are neither converted nor copied.
        to.m_encoding = from.unicode ? M4MDP_kEncodingUtf16 : M4MDP_kEncodingUtf8;
    };
    text(out->m_pTitle, assets->title);
    text(out->m_pArtist, assets->performer);
    text(out->m_pAlbum, assets->album);
    text(out->m_pAuthor, assets->author);
    text(out->m_pGenre, assets->genre);
    text(out->m_pDescription, assets->description);
    text(out->m_pCopyright, assets->copyright);
    text(out->m_pYear, assets->recordingYear);
    out->m_trackNumber = assets->albumTrackNumber;
    return M4NO_ERROR;
}

} // namespace

// ---- The shared stream-handler builder --------------------------------------------------------

M4OSA_ERR M4READER_Com3GP_getNextStreamHandler(
    M4OSA_Context context, M4OSA_UInt32* mediaFamily, M4_StreamHandler** handler)
{
    // Builds one handler per call and is meant to be called until it returns M4WAR_NO_MORE_STREAM,
    // since the main streams are chosen only then.
    M4READER_Com3GP_Streams* s = streams(context);
    if (s == nullptr || s->m_pParser == nullptr || mediaFamily == nullptr || handler == nullptr) {
        return M4ERR_PARAMETER;
    }
    M43GPR_StreamType parserType = M43GPR_kUnknown;
    M4OSA_UInt8* config = nullptr;
    M4OSA_UInt32 configSize = 0, index = 0;
    const M4OSA_ERR next
        = M43GPR_getNextStream(s->m_pParser, &parserType, &config, &configSize, &index);
    if (next == M4WAR_3GPR_UNUSABLE_STREAM) {
        return M4ERR_READER_UNKNOWN_STREAM_TYPE;
    }
    if (next == M4WAR_NO_MORE_STREAM) {
        s->m_pAudioStream = nullptr;
        s->m_pVideoStream = nullptr;
        // Runs downwards, so the usable stream in the lowest slot is the one that stays. Until
        // this has run, the options for sample counts and H.263 properties find no stream.
        for (M4OSA_UInt32 i = M4READER_3GP_MAX_HANDLERS; i-- > 0;) {
            if (s->m_pAudioStreams[i] != nullptr
                && s->m_pAudioStreams[i]->m_basicProperties.m_bStreamIsOK) {
                s->m_pAudioStream = s->m_pAudioStreams[i];
            }
            if (s->m_pVideoStreams[i] != nullptr
                && s->m_pVideoStreams[i]->m_basicProperties.m_bStreamIsOK) {
                s->m_pVideoStream = s->m_pVideoStreams[i];
            }
        }
        return M4WAR_NO_MORE_STREAM;
    }
    if (next != M4NO_ERROR) {
        return next;
    }
    const M4_StreamType type = mapType(parserType);
    if (type == M4DA_StreamTypeUnknown) {
        return M4ERR_READER_UNKNOWN_STREAM_TYPE;
    }

    M4_StreamHandler* h = nullptr;
    if (isAudio(type)) {
        M4OSA_UInt32 slot = 0;
        while (slot < M4READER_3GP_MAX_HANDLERS && s->m_pAudioStreams[slot] != nullptr) {
            slot++;
        }
        if (slot == M4READER_3GP_MAX_HANDLERS) {
            // The parser has already moved to this stream, but no handler is made for it and the
            // outputs stay as they were.
            return M4WAR_TOO_MUCH_STREAMS;
        }
        auto* a = static_cast<M4_AudioStreamHandler*>(
            M4OSA_malloc(sizeof(M4_AudioStreamHandler), kComponent, "M4_AudioStreamHandler"));
        if (a == nullptr) {
            return M4ERR_ALLOC;
        }
        *a = M4_AudioStreamHandler{};
        a->m_structSize = 60;
        // Registered before the configuration is read, so a handler that fails later is still
        // released on close.
        s->m_pAudioStreams[slot] = a;
        h = &a->m_basicProperties;
        *mediaFamily = M4READER_kMediaFamilyAudio;
    } else {
        M4OSA_UInt32 slot = 0;
        while (slot < M4READER_3GP_MAX_HANDLERS && s->m_pVideoStreams[slot] != nullptr) {
            slot++;
        }
        if (slot == M4READER_3GP_MAX_HANDLERS) {
            return M4WAR_TOO_MUCH_STREAMS;
        }
        auto* v = static_cast<M4_VideoStreamHandler*>(
            M4OSA_malloc(sizeof(M4_VideoStreamHandler), kComponent, "M4_VideoStreamHandler"));
        if (v == nullptr) {
            return M4ERR_ALLOC;
        }
        *v = M4_VideoStreamHandler{};
        v->m_structSize = 56;
        (void)M43GPR_getVideoFrameSize(s->m_pParser, index, &v->m_videoWidth, &v->m_videoHeight);
        (void)M43GPR_computeAverageFrameRate(s->m_pParser, index, &v->m_averageFrameRate);
        // The configurations of these two types yield no bit rate, so the parser supplies it. For
        // MPEG-4 video it comes from the descriptor read in esdsConfig.
        if (type == M4DA_StreamTypeVideoH263 || type == M4DA_StreamTypeVideoMpeg4Avc) {
            M4OSA_UInt32 rate = 0;
            (void)M43GPR_getAvgBitRate(s->m_pParser, index, &rate);
            v->m_basicProperties.m_averageBitRate = M4OSA_Int32(rate);
        }
        s->m_pVideoStreams[slot] = v;
        h = &v->m_basicProperties;
        *mediaFamily = M4READER_kMediaFamilyVideo;
    }
    *handler = h;
    // From here on the handler is both in its slot and in the caller's hands. The error returns
    // below therefore do not free it, and the caller must not free it either.
    h->m_streamType = type;
    h->m_streamId = index;
    h->m_structSize = kHandlerWord;
    h->m_bStreamIsOK = 1;
    M4OSA_UInt32 duration = 0;
    // Must run before the configuration is fetched again below, because it may replace it.
    if (M4OSA_ERR e = M43GPR_getStreamDuration(s->m_pParser, index, &duration); e != M4NO_ERROR) {
        return e;
    }
    h->m_duration = M4OSA_Int32(duration);
    // Measuring a fragmented stream may load fragments and with them a new configuration: the
    // stream record holds the one to read now.
    config = s->m_pParser->streams[index]->decoderConfig;
    configSize = s->m_pParser->streams[index]->decoderConfigSize;

    M4OSA_ERR e = M4NO_ERROR;
    switch (type) {
    case M4DA_StreamTypeAudioAmrNarrowBand:
    case M4DA_StreamTypeAudioAmrWideBand:
        e = amrConfig(h, config, configSize, type == M4DA_StreamTypeAudioAmrWideBand);
        break;
    case M4DA_StreamTypeVideoH263:
        // Unlike AVC and MPEG-4, an H.263 stream without a configuration is accepted.
        if (config != nullptr && configSize != 0) {
            e = copyConfig(h, config, configSize, configSize, "H263 DecoderSpecific");
        }
        break;
    case M4DA_StreamTypeAudioEvrc:
        if (config != nullptr && configSize != 0) {
            e = copyConfig(h, config, configSize, configSize, "EVRC DecoderSpecific");
            h->m_averageBitRate = kEvrcBitRate;
        }
        break;
    case M4DA_StreamTypeVideoMpeg4Avc:
        e = avcConfig(h, config, configSize);
        break;
    default: // MPEG-4 video and AAC
        e = esdsConfig(s, h, config, configSize, type == M4DA_StreamTypeAudioAac);
        break;
    }
    if (e != M4NO_ERROR) {
        return e;
    }
    // M4READER_Com3GP_fillAuStruct copies this size into the access units, so it has to be known
    // before the first one is prepared.
    if (M4OSA_ERR m = M43GPR_getmaxAUsize(s->m_pParser, index, &h->m_maxAUSize); m != M4NO_ERROR) {
        return m;
    }
    if (type == M4DA_StreamTypeAudioAac) {
        // Comes last, so an AAC handler returned with success has its user data, and the caller
        // uses that without a test.
        return aacUserData(h);
    }
    return M4NO_ERROR;
}

M4OSA_ERR M4READER_Com3GP_fillAuStruct(
    M4OSA_Context, M4_StreamHandler* handler, M4_AccessUnit* unit)
{
    // Resets the whole unit and allocates no data buffer. The address is set later, when a unit is
    // read.
    if (handler == nullptr || unit == nullptr) {
        return M4ERR_PARAMETER;
    }
    *unit = M4_AccessUnit{};
    unit->m_streamID = handler->m_streamId;
    unit->m_maxsize = handler->m_maxAUSize;
    unit->m_structSize = 48;
    return M4NO_ERROR;
}

void M4READER_Com3GP_cleanUpHandler(M4_StreamHandler* handler)
{
    if (handler == nullptr) {
        return;
    }
    // The stream type tells what the user data is, so it must not change after the handler is
    // built. The first access unit's record is freed, but not the data its address refers to.
    if (handler->m_streamType == M4DA_StreamTypeAudioAac && handler->m_pUserData != nullptr) {
        auto* user = static_cast<M4READER_AudioSbrUserdata*>(handler->m_pUserData);
        M4OSA_free(user->m_pFirstAU);
        M4OSA_free(user->m_pAacDecoderUserConfig);
        M4OSA_free(user);
        handler->m_pUserData = nullptr;
    }
    dropConfig(handler);
    // The pointer is to the basic part, yet the block was allocated as the larger audio or video
    // handler. Freeing it this way requires m_basicProperties to be the first member of both.
    M4OSA_free(handler);
}

// ---- The reader --------------------------------------------------------------------------------

M4OSA_ERR M4READER_3GP_getInterfaces(
    M4READER_MediaType* mediaType, M4READER_GlobalInterface** global, M4READER_DataInterface** data)
{
    // Both tables are allocated here and belong to the caller afterwards; on failure it gets
    // neither. The start and stop entries are null, so they must be tested before a call.
    if (mediaType == nullptr || global == nullptr || data == nullptr) {
        return M4ERR_PARAMETER;
    }
    *global = static_cast<M4READER_GlobalInterface*>(
        M4OSA_malloc(sizeof(M4READER_GlobalInterface), kComponent, "M4READER_GlobalInterface"));
    if (*global == nullptr) {
        *data = nullptr;
        return M4ERR_ALLOC;
    }
    *data = static_cast<M4READER_DataInterface*>(
        M4OSA_malloc(sizeof(M4READER_DataInterface), kComponent, "M4READER_DataInterface"));
    if (*data == nullptr) {
        M4OSA_free(*global);
        *global = nullptr;
        return M4ERR_ALLOC;
    }
    **global = M4READER_GlobalInterface{.m_pFctCreate = M4READER_3GP_create,
        .m_pFctDestroy = M4READER_3GP_destroy,
        .m_pFctOpen = M4READER_3GP_open,
        .m_pFctOpenFromOpened = M4READER_3GP_openFromOpened,
        .m_pFctClose = M4READER_3GP_close,
        .m_pFctGetOption = M4READER_3GP_getOption,
        .m_pFctSetOption = M4READER_3GP_setOption,
        .m_pFctGetNextStreamHandler = M4READER_3GP_getNextStreamHandler,
        .m_pFctFillAuStruct = M4READER_3GP_fillAuStruct,
        .m_pFctStart = nullptr,
        .m_pFctStop = nullptr,
        .m_pFctJump = M4READER_3GP_jump,
        .m_pFctReset = M4READER_3GP_reset,
        .m_pFctGetPrevRapTime = M4READER_3GP_getPrevRapTime};
    **data = M4READER_DataInterface{M4READER_3GP_getNextAu, nullptr};
    *mediaType = M4READER_kMediaType3GPP;
    return M4NO_ERROR;
}

M4OSA_ERR M4READER_3GP_create(M4OSA_Context* context)
{
    if (context == nullptr) {
        return M4ERR_PARAMETER;
    }
    auto* r = static_cast<M4READER_3GP_Context*>(
        M4OSA_malloc(sizeof(M4READER_3GP_Context), kComponent, "M4READER_3GP_Context"));
    *context = r;
    if (r == nullptr) {
        return M4ERR_ALLOC;
    }
    *r = M4READER_3GP_Context{};
    // The parser gets just the callbacks here. The file table is still unset, and opening before
    // it is set returns M4ERR_STATE.
    const M4OSA_ERR e = M43GPR_init(&r->m_streams.m_pParser, &kLocalFileIo);
    if (e != M4NO_ERROR) {
        // Nothing is left for the caller to destroy.
        if (r->m_streams.m_pParser != nullptr) {
            (void)M43GPR_cleanUp(r->m_streams.m_pParser);
        }
        M4OSA_free(r);
        *context = nullptr;
    }
    return e;
}

M4OSA_ERR M4READER_3GP_destroy(M4OSA_Context context)
{
    M4READER_3GP_Context* r = reader(context);
    if (r == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Releases the parser and the context only. Stream handlers and a file opened by the reader
    // are released in M4READER_3GP_close, which has to run first.
    if (r->m_streams.m_pParser != nullptr) {
        (void)M43GPR_cleanUp(r->m_streams.m_pParser);
    }
    M4OSA_free(r);
    return M4NO_ERROR;
}

M4OSA_ERR M4READER_3GP_open(M4OSA_Context context, M4OSA_Void* path)
{
    M4READER_3GP_Context* r = reader(context);
    if (r == nullptr || path == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (r->m_pFileOps == nullptr) {
        return M4ERR_STATE;
    }
    M4OSA_Context file = nullptr;
    const M4OSA_ERR e
        = r->m_pFileOps->openRead(&file, static_cast<const M4OSA_Char*>(path), M4OSA_kFileRead);
    if (e != M4NO_ERROR) {
        return e;
    }
    // Set before the call below, so that a failure in there closes the file. A caller that passes
    // in its own open file leaves this at 0 and keeps the file.
    r->m_bOwnsFile = 1;
    return M4READER_3GP_openFromOpened(context, file);
}

M4OSA_ERR M4READER_3GP_openFromOpened(M4OSA_Context context, M4OSA_Context file)
{
    M4READER_3GP_Context* r = reader(context);
    if (r == nullptr || file == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (r->m_pFileOps == nullptr) {
        return M4ERR_STATE;
    }
    // Must be set before the parser opens: it reads through the callbacks right away, and those
    // report an error while there is no file.
    r->m_pFile = file;
    M4OSA_UInt32 size = 0;
    (void)r->m_pFileOps->getOption(file, M4OSA_kFileReadGetFileSize, &size);
    const M4OSA_ERR e = M43GPR_open(r->m_streams.m_pParser, M4OSA_Int32(size), r, 0);
    if (e != M4NO_ERROR) {
        if (r->m_bOwnsFile) {
            (void)r->m_pFileOps->closeRead(file);
            r->m_bOwnsFile = 0;
        }
        // With the pointer cleared, a later read records an error instead of using a closed file.
        r->m_pFile = nullptr;
    }
    return e;
}

M4OSA_ERR M4READER_3GP_close(M4OSA_Context context)
{
    M4READER_3GP_Context* r = reader(context);
    if (r == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Every handler given out becomes invalid here, and so do the access unit records attached to
    // AAC handlers.
    M4READER_Com3GP_freeHandlers(&r->m_streams);
    if (r->m_bOwnsFile && r->m_pFile != nullptr && r->m_pFileOps != nullptr) {
        (void)r->m_pFileOps->closeRead(r->m_pFile);
    }
    r->m_bOwnsFile = 0;
    r->m_pFile = nullptr;
    return M43GPR_close(r->m_streams.m_pParser);
}

M4OSA_ERR M4READER_3GP_getNextStreamHandler(
    M4OSA_Context context, M4OSA_UInt32* mediaFamily, M4_StreamHandler** handler)
{
    M4READER_3GP_Context* r = reader(context);
    M4_StreamHandler* h = nullptr;
    M4OSA_ERR e = M4READER_Com3GP_getNextStreamHandler(context, mediaFamily, &h);
    // The handler is passed on even when an error follows, since it already sits in its slot.
    if (handler != nullptr && h != nullptr) {
        *handler = h;
    }
    if (e != M4NO_ERROR || h == nullptr || h->m_streamType != M4DA_StreamTypeAudioAac) {
        return e;
    }
    // An AAC stream carries its first access unit for the decoder's creation.
    M4_AccessUnit* first = static_cast<M4READER_AudioSbrUserdata*>(h->m_pUserData)->m_pFirstAU;
    e = M4READER_Com3GP_fillAuStruct(context, h, first);
    if (e == M4NO_ERROR) {
        e = M4READER_3GP_getNextAu(r, h, first);
        if (e == M4NO_ERROR) {
            // Reading the first unit moved the stream on. Without the reset, playback would start
            // at the second unit.
            e = M43GPR_resetToBeginning(r->m_streams.m_pParser, h->m_streamId);
        }
    }
    return e;
}

M4OSA_ERR M4READER_3GP_fillAuStruct(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit)
{
    M4READER_3GP_Context* r = reader(context);
    if (r == nullptr || !M4READER_Com3GP_ownsHandler(&r->m_streams, handler)) {
        return M4ERR_PARAMETER;
    }
    return M4READER_Com3GP_fillAuStruct(context, handler, unit);
}

M4OSA_ERR M4READER_3GP_getNextAu(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit)
{
    M4READER_3GP_Context* r = reader(context);
    // The ownership check also refuses a null handler, so the handler can be used below without a
    // further test.
    if (r == nullptr || unit == nullptr || !M4READER_Com3GP_ownsHandler(&r->m_streams, handler)) {
        return M4ERR_PARAMETER;
    }
    return M4READER_Com3GP_readAu(&r->m_streams, handler, unit);
}

M4OSA_ERR M4READER_3GP_jump(M4OSA_Context context, M4_StreamHandler* handler, M4OSA_Int32* time)
{
    M4READER_3GP_Context* r = reader(context);
    if (r == nullptr || time == nullptr || !M4READER_Com3GP_ownsHandler(&r->m_streams, handler)) {
        return M4ERR_PARAMETER;
    }
    // The time is handed over by address, so the parser can also write to it.
    return M43GPR_jumpToTime(r->m_streams.m_pParser, handler->m_streamId, time);
}

M4OSA_ERR M4READER_3GP_reset(M4OSA_Context context, M4_StreamHandler* handler)
{
    M4READER_3GP_Context* r = reader(context);
    if (r == nullptr || !M4READER_Com3GP_ownsHandler(&r->m_streams, handler)) {
        return M4ERR_PARAMETER;
    }
    return M43GPR_resetToBeginning(r->m_streams.m_pParser, handler->m_streamId);
}

M4OSA_ERR M4READER_3GP_getPrevRapTime(
    M4OSA_Context context, M4_StreamHandler* handler, M4OSA_Int32* time)
{
    M4READER_3GP_Context* r = reader(context);
    if (r == nullptr || time == nullptr || !M4READER_Com3GP_ownsHandler(&r->m_streams, handler)) {
        return M4ERR_PARAMETER;
    }
    const M4OSA_ERR e = M43GPR_getPrevRapTime(r->m_streams.m_pParser, handler->m_streamId, time);
    // Turns the parser's general warning into the reader's own code; other results pass unchanged.
    return e == M4WAR_3GPR_NOTHING ? M4WAR_READER_NO_RAP_TABLE : e;
}

M4OSA_ERR M4READER_3GP_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4READER_3GP_Context* r = reader(context);
    // The option alone decides how the value pointer is cast, here and below. The caller must
    // supply an object of exactly that type, because nothing can check it.
    if (r == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    M43GPR_Context p = r->m_streams.m_pParser;
    switch (option) {
    case M4READER_kOptionID_Duration:
        return M43GPR_getTotalDuration(p, static_cast<M4OSA_UInt32*>(value));
    case M4READER_kOptionID_Version: {
        M4OSA_UInt32 v[3] = {};
        const M4OSA_ERR e = M43GPR_getVersionInfo(v);
        *static_cast<M4_VersionInfo*>(value) = M4_VersionInfo{v[0], v[1], v[2], 16};
        return e;
    }
    case M4READER_kOptionID_Copyright: {
        auto* b = static_cast<M4READER_Buffer*>(value);
        // The buffer's size member is handed over by address, so the parser can change it.
        return M43GPR_getCopyRight(p, b->m_pData, &b->m_uiBufferSize);
    }
    case M4READER_kOptionID_CreationTime: {
        M4OSA_UInt32 t = 0;
        const M4OSA_ERR e = M43GPR_getCreationTime(p, &t);
        *static_cast<M4OSA_UInt32*>(value) = t - M4READER_3GP_EPOCH_OFFSET;
        return e;
    }
    case M4READER_kOptionID_Bitrate:
        return M4READER_Com3GP_bitRate(p, r->m_pFileOps, r->m_pFile, value);
    case M4READER_kOptionID_AudioSampleCount:
    case M4READER_kOptionID_VideoSampleCount: {
        // Uses the main streams chosen at the end of the enumeration. When there is none, the
        // count is 0 and not an error.
        const M4_StreamHandler* h = option == M4READER_kOptionID_AudioSampleCount
            ? (r->m_streams.m_pAudioStream ? &r->m_streams.m_pAudioStream->m_basicProperties
                                           : nullptr)
            : (r->m_streams.m_pVideoStream ? &r->m_streams.m_pVideoStream->m_basicProperties
                                           : nullptr);
        *static_cast<M4OSA_UInt32*>(value) = 0;
        return h == nullptr
            ? M4NO_ERROR
            : M43GPR_getNumberOfSamples(p, h->m_streamId, static_cast<M4OSA_UInt32*>(value));
    }
    case M4READER_kOptionID_Metadata:
        return assetRecord(p, static_cast<M4MDP_MetaDataFields*>(value));
    case M4READER_kOptionID_FtypBox:
        return M43GPR_getFtypBox(p, static_cast<M43GPR_FtypBox*>(value));
    case M4READER_3GP_kOptionID_H263Properties:
        return M4READER_Com3GP_h263Properties(&r->m_streams, value);
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

M4OSA_ERR M4READER_3GP_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4READER_3GP_Context* r = reader(context);
    if (r == nullptr) {
        return M4ERR_PARAMETER;
    }
    M43GPR_Context p = r->m_streams.m_pParser;
    // A null value means that the flag is switched on.
    const auto flag
        = [value] { return value == nullptr ? M4OSA_Bool(1) : *static_cast<M4OSA_Bool*>(value); };
    switch (option) {
    case M4READER_kOptionID_FileReaderOps:
        // The table is kept by pointer and not copied, so it must outlive the reader. It is used
        // for opening, for each read and for closing.
        r->m_pFileOps = static_cast<const M4OSA_FileReaderOps*>(value);
        return M4NO_ERROR;
    case M4READER_kOptionID_MaxMetadataSize:
        return M43GPR_setMaxMoovSize(
            p, value == nullptr ? 0 : *static_cast<const M4OSA_Int32*>(value));
    case M4READER_3GP_kOptionID_FastOpenMode:
        return M43GPR_setFastOpenMode(p, flag());
    case M4READER_3GP_kOptionID_DiscardVideo:
        return M43GPR_discardVideo(p, flag());
    case M4READER_3GP_kOptionID_DiscardAudio:
        return M43GPR_discardAudio(p, flag());
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

// ---- What the readers over the parser share ----------------------------------------------------

bool M4READER_Com3GP_ownsHandler(const M4READER_Com3GP_Streams* s, const M4_StreamHandler* h)
{
    if (h == nullptr) {
        return false;
    }
    // Compares addresses and does not read through the handler, so a stale pointer is refused
    // without being touched, unless a new handler has the same address.
    for (M4OSA_UInt32 i = 0; i < M4READER_3GP_MAX_HANDLERS; i++) {
        if ((s->m_pAudioStreams[i] != nullptr && &s->m_pAudioStreams[i]->m_basicProperties == h)
            || (s->m_pVideoStreams[i] != nullptr
                && &s->m_pVideoStreams[i]->m_basicProperties == h)) {
            return true;
        }
    }
    return false;
}

void M4READER_Com3GP_freeHandlers(M4READER_Com3GP_Streams* s)
{
    for (M4OSA_UInt32 i = 0; i < M4READER_3GP_MAX_HANDLERS; i++) {
        if (s->m_pAudioStreams[i] != nullptr) {
            M4READER_Com3GP_cleanUpHandler(&s->m_pAudioStreams[i]->m_basicProperties);
            s->m_pAudioStreams[i] = nullptr;
        }
        if (s->m_pVideoStreams[i] != nullptr) {
            M4READER_Com3GP_cleanUpHandler(&s->m_pVideoStreams[i]->m_basicProperties);
            s->m_pVideoStreams[i] = nullptr;
        }
    }
    // These two only point at handlers from the slots, so they are cleared and not freed.
    s->m_pAudioStream = nullptr;
    s->m_pVideoStream = nullptr;
}

M4OSA_ERR M4READER_Com3GP_readAu(
    M4READER_Com3GP_Streams* s, M4_StreamHandler* handler, M4_AccessUnit* unit)
{
    M43GPR_AccessUnit au{};
    au.stream = handler->m_streamId;
    const M4OSA_ERR e = M43GPR_getNextAu(s->m_pParser, &au);
    if (e == M4NO_ERROR) {
        // The unit points at the parser's data and no copy is made.
        unit->m_dataAddress = au.data;
        unit->m_size = au.size;
        unit->m_maxsize = au.maxSize;
        // The parser gives a single time, which serves as both composition and decoding time.
        unit->m_CTS = unit->m_DTS = M4OSA_Double(au.time);
        unit->m_attribute = au.randomAccess ? M4SYS_kFragAttrOk : 0;
        return e;
    }
    // At the end of the stream the unit still receives a time, but its size is 0. After other
    // failures the old times stay in place.
    if (e == M4WAR_NO_MORE_AU) {
        unit->m_CTS = unit->m_DTS = M4OSA_Double(au.time);
    }
    unit->m_size = 0;
    return e;
}

M4OSA_ERR M4READER_Com3GP_h263Properties(const M4READER_Com3GP_Streams* s, M4OSA_DataOption value)
{
    const M4_VideoStreamHandler* v = s->m_pVideoStream;
    if (v == nullptr) {
        return M4ERR_READER3GP_NO_VIDEO_STREAM;
    }
    const M4_StreamHandler& h = v->m_basicProperties;
    // Byte 6 is read below, so at least 7 bytes are required.
    if (h.m_streamType != M4DA_StreamTypeVideoH263 || h.m_pDecoderSpecificInfo == nullptr
        || h.m_decoderSpecificInfoSize <= 6) {
        return M4ERR_READER3GP_NOT_H263;
    }
    // The value must have room for two bytes. The profile goes first, although the configuration
    // stores the level first.
    auto* out = static_cast<M4OSA_UInt8*>(value);
    out[0] = h.m_pDecoderSpecificInfo[6]; // profile
    out[1] = h.m_pDecoderSpecificInfo[5]; // level
    return M4NO_ERROR;
}

M4OSA_ERR M4READER_Com3GP_bitRate(
    M43GPR_Context p, const M4OSA_FileReaderOps* ops, M4OSA_Context file, M4OSA_DataOption value)
{
    M4OSA_UInt32 duration = 0, size = 0;
    if (M4OSA_ERR e = M43GPR_getTotalDuration(p, &duration); e != M4NO_ERROR) {
        return e;
    }
    // Without a duration there is no rate to compute. The value is left untouched and the call
    // still succeeds, so the caller should preset it.
    if (duration == 0) {
        return M4NO_ERROR;
    }
    if (ops != nullptr && file != nullptr) {
        (void)ops->getOption(file, M4OSA_kFileReadGetFileSize, &size);
    }
    *static_cast<M4OSA_UInt32*>(value) = M4OSA_UInt32(size * 8000.0 / duration);
    // The rate is that of the whole file, headers and all streams included. The factor 8000 joins
    // 8 bits per byte with 1000 ms per second: 1000000 bytes over 40000 ms give 200000 bit/s. The
    // product is a double because 8000000000 would not fit in 32 bits.
    return M4NO_ERROR;
}
