// The 3GP/MP4 file parser's open: the box walk, the box handlers that build the stream records
// and their sample tables, the metadata queries and the closing. Sample delivery, positioning
// and movie fragments are in M43GPR_Access.cpp.
#include "M43GPR_internal.h"

#include <cstring>
#include <utility>

namespace m43gpr {

// Containers nest no deeper than this: a file of nested boxes cannot exhaust the stack.
constexpr M4OSA_UInt32 kMaxDepth = 24;

// Reads go through this group of wrappers so that readCount grows by the bytes asked for.
// parseRecursive takes the difference in readCount around a handler to learn how much of a box's
// payload was consumed, so a direct c->io read inside a handler would make it skip too much.
M4OSA_UInt32 u8(M43GPR_Context c)
{
    c->readCount += 1;
    return c->io.getByte(c->ioContext);
}
M4OSA_UInt32 u16(M43GPR_Context c)
{
    c->readCount += 2;
    return c->io.getBE16(c->ioContext);
}
M4OSA_UInt32 u32(M43GPR_Context c)
{
    c->readCount += 4;
    return c->io.getBE32(c->ioContext);
}
M4OSA_UInt32 u64(M43GPR_Context c)
{
    c->readCount += 8;
    return c->io.getBE64(c->ioContext);
}
// Little-endian read, used for box and handler types so that the value compares equal to
// M43GPR_fourcc constants. Sizes and counts are big-endian and use u32.
M4OSA_UInt32 le32(M43GPR_Context c)
{
    c->readCount += 4;
    return c->io.getLE32(c->ioContext);
}
void skip(M43GPR_Context c, M4OSA_UInt32 n)
{
    // The I/O skip takes a signed 32-bit distance, so a long skip is cut into steps of at most
    // 0x40000000. For n = 0xFFFFFFFF that gives three full steps and a last one of 0x3FFFFFFF.
    while (n > 0) {
        M4OSA_UInt32 step = n > 0x40000000u ? 0x40000000u : n;
        c->io.skip(c->ioContext, M4OSA_Int32(step));
        c->readCount += step;
        n -= step;
    }
}
M4OSA_Int32 bytes(M43GPR_Context c, void* out, M4OSA_UInt32 n)
{
    c->readCount += n;
    return c->io.getNBytes(c->ioContext, out, n);
}
// Moves the read position without touching readCount, which counts bytes consumed and is no file
// offset. A seek inside a box handler would therefore upset the accounting in parseRecursive.
void seek(M43GPR_Context c, M4OSA_UInt32 position)
{
    c->io.seekFromBeginning(c->ioContext, position);
}

// Turns the sticky readError into a result. Zero means no failure; a nonzero code that is not of
// error severity becomes M4ERR_3GPR_READ, so callers can test for nonzero alone. The reads
// themselves do not stop on failure, which is why handlers end with this check.
M4OSA_ERR readFailure(M43GPR_Context c)
{
    if (c->readError == 0) {
        return 0;
    }
    return M4OSA_ERR_IS_ERROR(c->readError) ? c->readError : M4ERR_3GPR_READ;
}

// Hands out zeroed memory, which the callers rely on: a new stream record starts with null table
// pointers and zero counts. A size of 0 still gets one byte, so an empty table has a non-null
// block and differs from a table that was not present.
void* allocate(M43GPR_Context c, M4OSA_UInt32 size, const char* label)
{
    void* p = c->io.allocate(c->ioContext, size == 0 ? 1 : size, label);
    if (p != nullptr) {
        std::memset(p, 0, size == 0 ? 1 : size);
    }
    return p;
}
void release(M43GPR_Context c, void* p)
{
    if (p != nullptr) {
        c->io.release(c->ioContext, p);
    }
}

// Words stored per entry. STSC holds first chunk and samples per chunk, STTS holds count and
// delta; the other tables hold a single value. Index arithmetic on entries has to multiply by
// this.
M4OSA_UInt32 entryWords(int table) { return table == TABLE_STSC || table == TABLE_STTS ? 2 : 1; }

// Makes room for need entries, keeping the ones already there. The count is left alone, so the
// caller sets it after filling the block. On failure the old block stays in place and valid.
M4OSA_ERR ensureCapacity(M43GPR_Context c, M43GPR_StreamCtxt* s, int table, M4OSA_UInt32 need,
    const char* label, bool exact)
{
    M43GPR_SampleTable& t = s->tables[table];
    if (t.entries != nullptr && t.capacity >= need) {
        return 0;
    }
    // Checked before the size multiplication below, so that a huge count from the file ends as an
    // allocation error and not as an enormous request.
    if (need > kMaxTableEntries) {
        return M4ERR_ALLOC;
    }
    M4OSA_UInt32 capacity = need;
    // Appending grows by doubling or by 50 entries, whichever is more, to keep the copying rare.
    // Starting from an empty table, the capacities run 1, 51, 102, 204. The box parsers pass
    // exact, since they know the final count.
    if (!exact && t.entries != nullptr) {
        M4OSA_UInt32 grown = t.capacity * 2 > t.capacity + 50 ? t.capacity * 2 : t.capacity + 50;
        capacity = grown > need ? grown : need;
        // The cap cannot fall below need, which was compared with the same limit above.
        if (capacity > kMaxTableEntries) {
            capacity = kMaxTableEntries;
        }
    }
    const M4OSA_UInt32 words = entryWords(table);
    auto* block = static_cast<M4OSA_UInt32*>(allocate(c, capacity * words * 4, label));
    if (block == nullptr) {
        return M4ERR_ALLOC;
    }
    if (t.entries != nullptr) {
        std::memcpy(block, t.entries, t.count * words * 4);
        release(c, t.entries);
    }
    t.entries = block;
    t.capacity = capacity;
    return 0;
}

// Adds one entry at the end of a table. For tables with one word per entry, b is ignored.
M4OSA_ERR append(M43GPR_Context c, M43GPR_StreamCtxt* s, int table, M4OSA_UInt32 a, M4OSA_UInt32 b,
    const char* label)
{
    M43GPR_SampleTable& t = s->tables[table];
    M4OSA_ERR err = ensureCapacity(c, s, table, t.count + 1, label, false);
    if (err != 0) {
        return err;
    }
    const M4OSA_UInt32 words = entryWords(table);
    t.entries[t.count * words] = a;
    if (words == 2) {
        t.entries[t.count * words + 1] = b;
    }
    t.count++;
    return 0;
}

// Reads an entry by its place in the loaded block, without applying firstIndex. b may be null; for
// a table with one word per entry it receives 0.
M4OSA_ERR lookup(
    const M43GPR_StreamCtxt* s, int table, M4OSA_UInt32 index, M4OSA_UInt32* a, M4OSA_UInt32* b)
{
    const M43GPR_SampleTable& t = s->tables[table];
    if (t.entries == nullptr || index >= t.count) {
        return M4ERR_PARAMETER;
    }
    const M4OSA_UInt32 words = entryWords(table);
    *a = t.entries[index * words];
    if (b != nullptr) {
        *b = words == 2 ? t.entries[index * words + 1] : 0;
    }
    return 0;
}

M4OSA_UInt32 toU32(double v)
{
    // Written as a negated comparison so that NaN ends here as well as zero and negatives.
    // Together with the upper clamp this keeps the cast in range, because converting an
    // out-of-range double to an integer is undefined.
    if (!(v > 0.0)) {
        return 0;
    }
    return v >= 4294967295.0 ? 0xFFFFFFFFu : M4OSA_UInt32(v);
}

// Computes in double because units times 1000 soon exceeds 32 bits. The fraction is dropped:
// 450000 units at a scale of 90000 give 5000 ms, and 1 unit gives 0. A scale of 0 yields 0 in
// place of a division by zero.
M4OSA_UInt32 unitsToMs(M4OSA_UInt32 units, M4OSA_UInt32 timeScale)
{
    if (timeScale == 0) {
        return 0;
    }
    return toU32(double(units) * 1000.0 / double(timeScale));
}

// Rounds to the nearest unit, unlike unitsToMs. At a scale of 44100, 9 ms are 396.9 units and
// become 397, where plain truncation would give 396.
M4OSA_UInt32 msToUnits(M4OSA_UInt32 ms, M4OSA_UInt32 timeScale)
{
    return toU32(double(ms) * (double(timeScale) / 1000.0) + 0.5);
}

// Finds the largest sample size among the loaded entries. Starting from constantSize covers tracks
// whose stsz box gives one size for all samples and so leaves the table empty.
M4OSA_UInt32 maxTableSize(const M43GPR_StreamCtxt* s)
{
    M4OSA_UInt32 max = s->constantSize;
    const M43GPR_SampleTable& t = s->tables[TABLE_STSZ];
    for (M4OSA_UInt32 i = 0; t.entries != nullptr && i < t.count; i++) {
        max = t.entries[i] > max ? t.entries[i] : max;
    }
    return max;
}

namespace {

M4OSA_UInt32 streamTypeOf(M4OSA_UInt32 entry)
{
    switch (entry) {
    case M43GPR_fourcc("s263"):
        return M43GPR_kH263;
    case M43GPR_fourcc("mp4v"):
        return M43GPR_kMpeg4Video;
    case M43GPR_fourcc("avc1"):
        return M43GPR_kH264;
    case M43GPR_fourcc("samr"):
        return M43GPR_kAmrNarrowBand;
    case M43GPR_fourcc("sawb"):
        return M43GPR_kAmrWideBand;
    case M43GPR_fourcc("mp4a"):
        return M43GPR_kMpeg4Audio;
    case M43GPR_fourcc("sevc"):
        return M43GPR_kEvrc;
    default:
        return M43GPR_kUnknown;
    }
}

// A stream can be played only with chunk offsets, sample times and the chunk map. The size table
// is not asked for, because a constant sample size may stand in for it.
bool usable(const M43GPR_StreamCtxt* s)
{
    return s->tables[TABLE_STCO].entries != nullptr && s->tables[TABLE_STTS].entries != nullptr
        && s->tables[TABLE_STSC].entries != nullptr;
}

// Releases what the stream owns: access unit buffer, tables, decoder config and the list of
// segments, then the record itself. The caller has to clear its slot in c->streams.
void freeStream(M43GPR_Context c, M43GPR_StreamCtxt* s)
{
    release(c, s->auBuffer);
    for (auto& t : s->tables) {
        release(c, t.entries);
    }
    release(c, s->decoderConfig);
    for (M43GPR_TrafProperties* seg = s->firstSegment; seg != nullptr;) {
        // The link has to be read before the segment holding it is released.
        M43GPR_TrafProperties* next = seg->next;
        release(c, seg);
        seg = next;
    }
    release(c, s);
}

// Records the stream types in the asset fields. Tracks lacking tables are passed over, and when
// several usable tracks fall in the same range the last one wins.
void setStreamTypes(M43GPR_Context c)
{
    for (M4OSA_UInt32 i = 0; i < c->streamCount; i++) {
        const M43GPR_StreamCtxt* s = c->streams[i];
        if (!usable(s)) {
            continue;
        }
        M4OSA_UInt32 type = streamTypeOf(s->sampleEntryType);
        if (type >= 1 && type <= 3) {
            c->assets.videoStreamType = type;
        } else if (type >= 10 && type <= 12) {
            c->assets.audioStreamType = type;
        }
    }
}

// Stores a payload as the current stream's decoder config, owned by the stream. The new block is
// allocated before the old one is released, so an allocation failure keeps the earlier config. The
// result of the read is dropped here; callers follow up with readFailure.
M4OSA_ERR takeConfig(M43GPR_Context c, M4OSA_UInt32 size, const char* label)
{
    M43GPR_StreamCtxt* s = c->current;
    if (s == nullptr) {
        skip(c, size);
        return 0;
    }
    auto* data = static_cast<M4OSA_UInt8*>(allocate(c, size, label));
    if (data == nullptr) {
        return M4ERR_ALLOC;
    }
    (void)bytes(c, data, size);
    release(c, s->decoderConfig);
    s->decoderConfig = data;
    s->decoderConfigSize = size;
    return 0;
}

// The entries of a table must lie inside its box: a count that promises more is a lying box.
bool entriesFit(
    M4OSA_UInt32 count, M4OSA_UInt32 entryBytes, M4OSA_Int64 payload, M4OSA_UInt32 header)
{
    // The product is taken in 64 bits: a count of 0x40000000 with 4-byte entries would wrap to 0
    // in 32 bits and pass. Testing payload against header first keeps the subtraction from going
    // negative. An stco payload of 24 with its 8-byte header admits at most 4 entries.
    return payload >= header && uint64_t(count) * entryBytes <= uint64_t(payload - header);
}

M4OSA_ERR tableReadResult(M43GPR_Context c) { return readFailure(c); }

// Loads one sample table box into the current stream. A fast open keeps only the leading entry or
// two, yet the full count is still checked against the box; the bytes left unread are skipped by
// parseRecursive. Blocks are allocated before they are filled, and the count is set last.
M4OSA_ERR parseTable(M43GPR_Context c, M4OSA_UInt32 type, M4OSA_Int64 payload)
{
    M43GPR_StreamCtxt* s = c->current;
    if (s == nullptr) {
        return 0;
    }
    const bool fast = c->fastOpen != 0;
    M4OSA_ERR err = 0;
    switch (type) {
    // The chunk offset table stores 32-bit words, so a track with 64-bit offsets is refused with a
    // code of its own.
    case M43GPR_fourcc("co64"):
        return M4ERR_3GPR_CO64;
    case M43GPR_fourcc("stco"): {
        skip(c, 4);
        M4OSA_UInt32 count = u32(c);
        if (!entriesFit(count, 4, payload, 8)) {
            return M4ERR_3GPR_BAD_BOX_SIZE;
        }
        M4OSA_UInt32 keep = fast && count > 1 ? 1 : count;
        if ((err = ensureCapacity(c, s, TABLE_STCO, keep, "sc->TABLE_STCO", true)) != 0) {
            return err;
        }
        for (M4OSA_UInt32 i = 0; i < keep; i++) {
            s->tables[TABLE_STCO].entries[i] = u32(c);
        }
        s->tables[TABLE_STCO].count = keep;
        s->tables[TABLE_STCO].firstIndex = 0;
        // The segment takes a copy of the first chunk offset. parseStbl has cleared this field
        // before the walk, so the order there matters.
        if (keep > 0 && s->currentSegment != nullptr && c->loadMode != 4) {
            s->currentSegment->firstChunkOffset = s->tables[TABLE_STCO].entries[0];
        }
        return tableReadResult(c);
    }
    case M43GPR_fourcc("stsc"): {
        skip(c, 4);
        M4OSA_UInt32 count = u32(c);
        if (!entriesFit(count, 12, payload, 8)) {
            return M4ERR_3GPR_BAD_BOX_SIZE;
        }
        if (count == 0 && c->loadMode != 4) {
            // Without samples in the movie box the track lives on only in fragments: whether it
            // is dropped is known once the movie box has been walked.
            s->emptyStsc = 1;
        }
        M4OSA_UInt32 keep = fast && count > 1 ? 1 : count;
        if ((err = ensureCapacity(c, s, TABLE_STSC, keep, "sc->TABLE_STSC", true)) != 0) {
            return err;
        }
        for (M4OSA_UInt32 i = 0; i < keep; i++) {
            // Chunk numbers count from 1 in the file and from 0 in the table, so a run starting at
            // chunk 1 is stored as 0. The third field of each 12-byte entry is read to stay in
            // step and then dropped.
            s->tables[TABLE_STSC].entries[2 * i] = u32(c) - 1;
            s->tables[TABLE_STSC].entries[2 * i + 1] = u32(c);
            (void)u32(c);
        }
        s->tables[TABLE_STSC].count = keep;
        s->tables[TABLE_STSC].firstIndex = 0;
        return tableReadResult(c);
    }
    case M43GPR_fourcc("stsz"): {
        skip(c, 4);
        M4OSA_UInt32 constant = u32(c);
        M4OSA_UInt32 count = u32(c);
        s->constantSize = constant;
        s->fieldWidth = 32;
        // declaredSampleCount keeps the number given by the file, while sampleCount covers just
        // the entries kept. With 500 samples in a fast open they are 500 and 1.
        s->declaredSampleCount = count;
        M4OSA_UInt32 keep = fast && count > 1 ? 1 : count;
        s->sampleCount = keep;
        if (s->currentSegment != nullptr && c->loadMode != 4) {
            s->currentSegment->sampleCount = keep;
        }
        // A nonzero constant size means the box carries no list. The table count is zeroed so that
        // maxTableSize relies on constantSize.
        if (constant != 0) {
            s->tables[TABLE_STSZ].count = 0;
            return tableReadResult(c);
        }
        if (!entriesFit(count, 4, payload, 12)) {
            return M4ERR_3GPR_BAD_BOX_SIZE;
        }
        if ((err = ensureCapacity(c, s, TABLE_STSZ, keep, "sc->TABLE_STSZ", true)) != 0) {
            return err;
        }
        for (M4OSA_UInt32 i = 0; i < keep; i++) {
            s->tables[TABLE_STSZ].entries[i] = u32(c);
        }
        s->tables[TABLE_STSZ].count = keep;
        s->tables[TABLE_STSZ].firstIndex = 0;
        s->recomputeSize = 1;
        return tableReadResult(c);
    }
    case M43GPR_fourcc("stz2"): {
        skip(c, 4);
        // Only the low byte of this word is the entry width in bits.
        M4OSA_UInt32 width = u32(c) & 0xFF;
        M4OSA_UInt32 count = u32(c);
        s->constantSize = 0;
        s->declaredSampleCount = count;
        if (width != 4 && width != 8 && width != 16) {
            return M4WAR_3GPR_STZ2_WIDTH;
        }
        s->fieldWidth = width;
        // Entries may be half a byte wide, so the bit total is rounded up to whole bytes: 5
        // entries of 4 bits are 20 bits and need 3 bytes.
        if (payload < 12 || (uint64_t(count) * width + 7) / 8 > uint64_t(payload - 12)) {
            return M4ERR_3GPR_BAD_BOX_SIZE;
        }
        // Two entries are kept in a fast open, since at a width of 4 they share one byte.
        M4OSA_UInt32 keep = fast && count > 2 ? 2 : count;
        if ((err = ensureCapacity(c, s, TABLE_STSZ, keep, "sc->TABLE_STSZ", true)) != 0) {
            return err;
        }
        M4OSA_UInt32* e = s->tables[TABLE_STSZ].entries;
        for (M4OSA_UInt32 i = 0; i < keep;) {
            // The high half of the byte comes first. With an odd count the low half of the last
            // byte is padding and is not stored: a byte of 0x5A gives 5 and then 10, or just 5 at
            // the end.
            if (width == 4) {
                M4OSA_UInt32 b = u8(c);
                e[i++] = b >> 4;
                if (i < keep) {
                    e[i++] = b & 0x0F;
                }
            } else {
                e[i++] = width == 8 ? u8(c) : u16(c);
            }
        }
        s->tables[TABLE_STSZ].count = keep;
        s->tables[TABLE_STSZ].firstIndex = 0;
        s->sampleCount = keep;
        if (s->currentSegment != nullptr && c->loadMode != 4) {
            s->currentSegment->sampleCount = keep;
        }
        s->recomputeSize = 1;
        return tableReadResult(c);
    }
    case M43GPR_fourcc("stts"): {
        skip(c, 4);
        M4OSA_UInt32 count = u32(c);
        if (!entriesFit(count, 8, payload, 8)) {
            return M4ERR_3GPR_BAD_BOX_SIZE;
        }
        M4OSA_UInt32 keep = fast && count > 1 ? 1 : count;
        // One entry more than the file holds, for the leading entry written below.
        if ((err = ensureCapacity(c, s, TABLE_STTS, keep + 1, "sc->TABLE_STTS", true)) != 0) {
            return err;
        }
        M4OSA_UInt32* e = s->tables[TABLE_STTS].entries;
        // The table opens with an entry of its own, one sample with a delta of 0, and the file's
        // entries follow from index 1. It adds nothing to a sum of count times delta, but code
        // that walks the table has to expect it.
        e[0] = 1;
        e[1] = 0;
        for (M4OSA_UInt32 i = 1; i <= keep; i++) {
            e[2 * i] = u32(c);
            M4OSA_UInt32 delta = u32(c);
            // A delta with its top bit set is replaced by that of the file's first entry, held in
            // e[3]. Deltas of 3000 and 0xFFFFFFF0 are stored as 3000 and 3000, so one bad value
            // cannot add days to the duration.
            e[2 * i + 1] = M4OSA_Int32(delta) < 0 ? e[3] : delta;
        }
        s->tables[TABLE_STTS].count = keep + 1;
        s->tables[TABLE_STTS].firstIndex = 0;
        return tableReadResult(c);
    }
    case M43GPR_fourcc("stss"): {
        skip(c, 4);
        M4OSA_UInt32 count = u32(c);
        if (!entriesFit(count, 4, payload, 8)) {
            return M4ERR_3GPR_BAD_BOX_SIZE;
        }
        s->tables[TABLE_STSS].count = 0;
        if (count == 0) {
            return tableReadResult(c);
        }
        M4OSA_UInt32 keep = fast && count > 1 ? 1 : count;
        if ((err = ensureCapacity(c, s, TABLE_STSS, keep, "sc->TABLE_STSS", true)) != 0) {
            return err;
        }
        for (M4OSA_UInt32 i = 0; i < keep; i++) {
            // Sync sample numbers also count from 1 in the file and are stored from 0.
            s->tables[TABLE_STSS].entries[i] = u32(c) - 1;
        }
        s->tables[TABLE_STSS].count = keep;
        s->tables[TABLE_STSS].firstIndex = 0;
        return tableReadResult(c);
    }
    default:
        return 0;
    }
}

// Creates a stream record and walks the track with it as c->current, which is where the nested
// handlers write. Returning 0 without reading, as for an extra track, is enough to have it
// skipped, because parseRecursive steps over the unread payload.
M4OSA_ERR parseTrak(M43GPR_Context c, M4OSA_UInt32 position, M4OSA_Int64 payload)
{
    if (c->loadMode != 0 || c->streamCount >= M43GPR_MAX_STREAMS) {
        // A track beyond the table's ten streams is skipped whole.
        c->extraTrakSkipped = c->streamCount >= M43GPR_MAX_STREAMS ? 1 : c->extraTrakSkipped;
        return 0;
    }
    auto* s = static_cast<M43GPR_StreamCtxt*>(
        allocate(c, sizeof(M43GPR_StreamCtxt), "trak M43GPR_StreamCtxt"));
    if (s == nullptr) {
        return M4ERR_ALLOC;
    }
    auto* seg = static_cast<M43GPR_TrafProperties*>(
        allocate(c, sizeof(M43GPR_TrafProperties), "trak M43GPR_TrafProperties"));
    if (seg == nullptr) {
        release(c, s);
        return M4ERR_ALLOC;
    }
    for (auto& t : s->tables) {
        // A firstIndex of -1 marks a table as not loaded; parseTable sets it to 0. parseStbl uses
        // this to detect missing tables.
        t.firstIndex = -1;
    }
    s->lastSequence = -1;
    s->firstSegment = s->lastSegment = s->currentSegment = seg;
    seg->hasSyncSamples = 1;
    // The record enters the list before its content is parsed. If the walk fails, M43GPR_close
    // then finds it there and frees it.
    c->streams[c->streamCount++] = s;
    c->current = s;
    const M4OSA_UInt32 start = c->readCount;
    M4OSA_ERR r = parseRecursive(c, M43GPR_fourcc("trak"), position, payload);
    // A discarded track is no failure of the file. The record is removed again, the unread rest of
    // the trak payload is skipped, and 0 lets the walk go on with the next track. The slot freed
    // here is reused by that track.
    if (r == M4ERR_3GPR_DISCARD_TRACK) {
        freeStream(c, s);
        c->streams[--c->streamCount] = nullptr;
        c->current = nullptr;
        M4OSA_UInt32 used = c->readCount - start;
        if (uint64_t(payload) > used) {
            skip(c, M4OSA_UInt32(payload - used));
        }
        return 0;
    }
    return r;
}

// Decides by the handler type whether the track is kept. The discard code passes up through the
// nested walks, ending each of them, until parseTrak catches it.
M4OSA_ERR parseHdlr(M43GPR_Context c, M4OSA_Int64 payload)
{
    skip(c, 4);
    M4OSA_UInt32 predefined = le32(c);
    M4OSA_UInt32 handler = le32(c);
    if (payload > 12) {
        skip(c, M4OSA_UInt32(payload - 12));
    }
    if (M4OSA_ERR e = readFailure(c); e != 0) {
        return e;
    }
    // Handler boxes that announce some other component type say nothing about the kind of media,
    // so they leave the track alone.
    if (predefined != M43GPR_fourcc("mhlr") && predefined != 0) {
        return 0;
    }
    switch (handler) {
    case M43GPR_fourcc("vide"):
    case M43GPR_fourcc("odsm"):
        return c->discardVideo ? M4ERR_3GPR_DISCARD_TRACK : 0;
    case M43GPR_fourcc("soun"):
    // Hint tracks share the audio switch, as odsm tracks share the video one. Handler types not
    // listed here drop the track.
    case M43GPR_fourcc("hint"):
        return c->discardAudio ? M4ERR_3GPR_DISCARD_TRACK : 0;
    default:
        return M4ERR_3GPR_DISCARD_TRACK;
    }
}

M4OSA_ERR parseStbl(M43GPR_Context c, M4OSA_UInt32 position, M4OSA_Int64 payload)
{
    M43GPR_StreamCtxt* s = c->current;
    // The first segment stands for the samples described in the movie box itself. It is reset
    // before the walk because the stco, stsz and stz2 handlers fill in its offset and sample count
    // during it.
    if (s != nullptr && c->loadMode != 4) {
        M43GPR_TrafProperties* seg = s->firstSegment;
        seg->payloadPosition = position;
        seg->payloadSize = M4OSA_UInt32(payload);
        seg->startTime = 0;
        seg->firstChunkOffset = 0;
        seg->sampleCount = 0;
        seg->hasSyncSamples = 1;
        seg->sequenceNumber = 0;
    }
    M4OSA_ERR r = parseRecursive(c, M43GPR_fourcc("stbl"), position, payload);
    // Applied from the second stream on. A first track without these tables stays in the list, and
    // M43GPR_getNextStream then reports it as unusable. A table with zero entries counts as
    // present, since its block is allocated and its firstIndex is 0.
    if (r == 0 && s != nullptr && c->streamCount >= 2) {
        auto missing
            = [&](int t) { return s->tables[t].entries == nullptr && s->tables[t].firstIndex < 0; };
        if (missing(TABLE_STCO) || missing(TABLE_STSC)) {
            return M4ERR_3GPR_MISSING_TABLES;
        }
    }
    return r;
}

// Reads one text field of a udta child whose 8-byte header has been consumed; size still includes
// that header. Each path consumes exactly size - 8 bytes to stay in step with the next child. The
// first field of a kind wins, later ones are skipped, and a failed allocation leaves the field
// empty without failing the open.
void readAssetString(M43GPR_Context c, M43GPR_AssetString& field, M4OSA_UInt32 size, bool album)
{
    if (size <= 8) {
        return;
    }
    if (field.data != nullptr) {
        skip(c, size - 8);
        return;
    }
    auto* data = static_cast<M4OSA_UInt8*>(allocate(c, size - 8, "udta Field"));
    if (data == nullptr) {
        skip(c, size - 8);
        return;
    }
    field.data = data;
    if (size > 16) {
        // Six bytes come before the text: 4 of version and flags and 2 of language. The next two
        // may be a byte order mark. A size of 24 thus holds 10 bytes of text, or a mark and 8
        // bytes, which make four 16-bit units.
        skip(c, 6);
        M4OSA_UInt8 mark[2];
        (void)bytes(c, mark, 2);
        if ((mark[0] == 0xFE && mark[1] == 0xFF) || (mark[0] == 0xFF && mark[1] == 0xFE)) {
            field.unicode = 1;
            (void)bytes(c, data, size - 16);
            field.length = size - 16;
            // A mark of FE FF means big-endian text. Its byte pairs are swapped, so 16-bit text is
            // stored little-endian whichever mark the file had.
            if (mark[0] == 0xFE) {
                for (M4OSA_UInt32 i = 0; i + 1 < field.length; i += 2) {
                    std::swap(data[i], data[i + 1]);
                }
            }
        } else {
            data[0] = mark[0];
            data[1] = mark[1];
            (void)bytes(c, data + 2, size - 16);
            // The mark bytes turned out to be text and are put back in front. The zeroed block is
            // 6 bytes longer than the text, so a zero follows even when the file has no
            // terminator.
            field.length = size - 14;
            field.unicode = 0;
        }
    } else if (size >= 15) {
        skip(c, 6);
        (void)bytes(c, data, size - 14);
        field.length = size - 14;
        field.unicode = 0;
    } else {
        // Too short to hold any text: the field becomes an empty string whose length of 1 counts
        // its terminator.
        data[0] = 0;
        field.length = 1;
        skip(c, size - 8);
    }
    // An album title may be followed by a track number. It is taken only when exactly one byte is
    // left after the terminator: for 'A', 'B', 'C', 0, 7 the length is 5, the terminator is at
    // index 3, and 7 is the number. For 16-bit text the terminator is two zero bytes.
    if (album) {
        const M4OSA_UInt32 unit = field.unicode ? 2 : 1;
        for (M4OSA_UInt32 i = 0; i + unit <= field.length; i += unit) {
            if (data[i] == 0 && (unit == 1 || data[i + 1] == 0)) {
                if (field.length - (i + unit) == 1) {
                    c->assets.albumTrackNumber = data[i + unit];
                }
                break;
            }
        }
    }
}

// Walks the children itself, without parseRecursive, so that bad sizes in this optional data end
// the list and not the open. Only a read failure is passed on.
M4OSA_ERR parseUdta(M43GPR_Context c, M4OSA_Int64 payload)
{
    M4OSA_Int64 left = payload;
    while (left >= 8 && readFailure(c) == 0) {
        M4OSA_UInt32 size = u32(c);
        M4OSA_UInt32 type = le32(c);
        if (size < 8 || size > left) {
            // A child that lies about its size ends the list; the rest is skipped.
            skip(c, M4OSA_UInt32(left - 8));
            left = 0;
            break;
        }
        // Taken off before the child is read, so each case below has to consume exactly size - 8
        // bytes, including when an allocation fails.
        left -= size;
        M43GPR_AssetFields& a = c->assets;
        switch (type) {
        case M43GPR_fourcc("titl"):
            readAssetString(c, a.title, size, false);
            break;
        case M43GPR_fourcc("dscp"):
            readAssetString(c, a.description, size, false);
            break;
        case M43GPR_fourcc("cprt"):
            readAssetString(c, a.copyright, size, false);
            break;
        case M43GPR_fourcc("perf"):
            readAssetString(c, a.performer, size, false);
            break;
        case M43GPR_fourcc("auth"):
            readAssetString(c, a.author, size, false);
            break;
        case M43GPR_fourcc("gnre"):
            readAssetString(c, a.genre, size, false);
            break;
        case M43GPR_fourcc("albm"):
            readAssetString(c, a.album, size, true);
            break;
        case M43GPR_fourcc("yrrc"):
            // 14 is the 8-byte header, 4 bytes of version and flags and the 2-byte year. Shorter
            // boxes and repeated ones are skipped.
            if (a.recordingYear.data == nullptr && size >= 14) {
                skip(c, 4);
                M4OSA_UInt32 year = u16(c);
                auto* text = static_cast<M4OSA_UInt8*>(allocate(c, 5, "udta Field: Rec Year"));
                if (text != nullptr) {
                    // The year in decimal, cut to its first four characters.
                    char digits[8];
                    int n = 0;
                    // Digits come out lowest first, so the copy below runs backwards. 2004 is
                    // collected as 4, 0, 0, 2 and stored as "2004"; 12345 is cut to "1234". The
                    // test on n lets a year of 0 produce one digit.
                    for (M4OSA_UInt32 v = year; n == 0 || v > 0; v /= 10) {
                        digits[n++] = char('0' + v % 10);
                    }
                    int keep = n < 4 ? n : 4;
                    for (int i = 0; i < keep; i++) {
                        text[i] = M4OSA_UInt8(digits[n - 1 - i]);
                    }
                    text[keep] = 0;
                    a.recordingYear.data = text;
                    a.recordingYear.length = 5;
                }
                skip(c, size - 14);
            } else {
                skip(c, size - 8);
            }
            break;
        default:
            skip(c, size - 8);
            break;
        }
    }
    if (left > 0) {
        skip(c, M4OSA_UInt32(left));
    }
    setStreamTypes(c);
    return readFailure(c);
}

// Consumes the fixed part of a sample entry, notes its type and then walks the boxes behind it,
// such as the decoder config. The fixed length must match the bytes read here, since the position
// and payload for the nested walk are derived from it.
M4OSA_ERR parseSampleEntry(
    M43GPR_Context c, M4OSA_UInt32 type, M4OSA_UInt32 position, M4OSA_Int64 payload)
{
    M43GPR_StreamCtxt* s = c->current;
    M4OSA_UInt32 fixed = 0;
    switch (type) {
    case M43GPR_fourcc("mp4v"):
    case M43GPR_fourcc("avc1"): {
        fixed = 78;
        if (payload < fixed) {
            return M4ERR_3GPR_BAD_BOX_SIZE;
        }
        // The skips and reads add up to the 78 fixed bytes: 24, two 2-byte dimensions and 50.
        // These dimensions replace the ones taken from the track header.
        skip(c, 24);
        M4OSA_UInt32 w = u16(c), h = u16(c);
        skip(c, 50);
        if (s != nullptr) {
            s->sampleEntryType = type;
            s->width = w;
            s->height = h;
        }
        break;
    }
    case M43GPR_fourcc("s263"): {
        fixed = 78;
        if (payload < fixed) {
            return M4ERR_3GPR_BAD_BOX_SIZE;
        }
        skip(c, 24);
        M4OSA_UInt32 w = u16(c), h = u16(c);
        skip(c, 4);
        M4OSA_UInt32 vres = u32(c);
        skip(c, 42);
        if (s != nullptr) {
            s->sampleEntryType = type;
            s->width = w;
            s->height = h;
            // The top bit of the resolution word selects its meaning here: when set, the other 31
            // bits are taken as the average bit rate, otherwise the rate is 0. 0x8000FA00 gives
            // 64000.
            s->avgBitRate = (vres & 0x80000000u) != 0 ? vres & 0x7FFFFFFFu : 0;
        }
        break;
    }
    case M43GPR_fourcc("mp4s"):
        fixed = 8;
        if (payload < fixed) {
            return M4ERR_3GPR_BAD_BOX_SIZE;
        }
        skip(c, 8);
        if (s != nullptr) {
            s->sampleEntryType = type;
        }
        break;
    case M43GPR_fourcc("tx3g"):
        if (s != nullptr) {
            s->sampleEntryType = type;
        }
        return 0;
    default: // mp4a, samr, sawb, sevc
        fixed = 28;
        if (payload < fixed) {
            return M4ERR_3GPR_BAD_BOX_SIZE;
        }
        skip(c, 28);
        if (s != nullptr) {
            s->sampleEntryType = type;
        }
        break;
    }
    return parseRecursive(c, type, position + fixed, payload - fixed);
}

// The first 7 bytes are the decoder config. An optional bitr box may follow, and its first word is
// the average rate. Bytes 7 to 14 hold that box's header, hence payload - 15 for what remains
// after it. A payload under 7 bytes is ignored.
M4OSA_ERR parseD263(M43GPR_Context c, M4OSA_Int64 payload)
{
    if (payload < 7) {
        return 0;
    }
    if (M4OSA_ERR e = takeConfig(c, 7, "d263 decoder config"); e != 0) {
        return e;
    }
    if (payload - 7 >= 8) {
        M4OSA_UInt32 size = u32(c);
        M4OSA_UInt32 type = le32(c);
        if (type == M43GPR_fourcc("bitr") && size >= 16 && payload - 15 >= 8 && c->current) {
            c->current->avgBitRate = u32(c);
        }
    }
    return readFailure(c);
}

M4OSA_ERR parseMoov(M43GPR_Context c, M4OSA_UInt32 position, M4OSA_Int64 payload)
{
    // A limit of 0 means no limit. It is tested before the walk, so nothing has been allocated for
    // an oversized movie box.
    if (c->maxMoovSize != 0 && c->maxMoovSize < payload) {
        return M4ERR_3GPR_MOOV_TOO_LARGE;
    }
    M4OSA_ERR r = parseRecursive(c, M43GPR_fourcc("moov"), position, payload);
    if (r != 0) {
        return r;
    }
    c->moovFound = 1;
    // Clears the target of the nested handlers, so that boxes met later in the file cannot write
    // into the last track.
    c->current = nullptr;
    if (!c->fragmented) {
        // Outside fragmented files a track without samples is dropped.
        for (M4OSA_UInt32 i = 0; i < c->streamCount;) {
            if (c->streams[i]->emptyStsc) {
                freeStream(c, c->streams[i]);
                for (M4OSA_UInt32 j = i + 1; j < c->streamCount; j++) {
                    c->streams[j - 1] = c->streams[j];
                }
                c->streams[--c->streamCount] = nullptr;
            } else {
                // The index moves on only when nothing was removed, because the removal shifts the
                // next stream into slot i.
                i++;
            }
        }
    }
    // A result of 1 ends the walk without being an error: the media data came first and the movie
    // box is now known, so there is nothing more to look for in the open. In other files the walk
    // goes on.
    return c->mdatSeen && (c->fragmented || c->progressive) ? 1 : 0;
}

// The parent a structural box must sit in; 0 for the file level, 1 when any parent will do.
// A box found elsewhere is skipped: a damaged file cannot start a track inside a sample table
// or a movie fragment inside a track fragment.
M4OSA_UInt32 requiredParent(M4OSA_UInt32 type)
{
    switch (type) {
    case M43GPR_fourcc("moov"):
    case M43GPR_fourcc("moof"):
        return 0;
    case M43GPR_fourcc("trak"):
    case M43GPR_fourcc("mvex"):
        return M43GPR_fourcc("moov");
    case M43GPR_fourcc("trex"):
        return M43GPR_fourcc("mvex");
    case M43GPR_fourcc("mfhd"):
    case M43GPR_fourcc("traf"):
        return M43GPR_fourcc("moof");
    case M43GPR_fourcc("tfhd"):
    case M43GPR_fourcc("trun"):
        return M43GPR_fourcc("traf");
    case M43GPR_fourcc("stbl"):
        return M43GPR_fourcc("minf");
    case M43GPR_fourcc("stsd"):
    case M43GPR_fourcc("stts"):
    case M43GPR_fourcc("stsc"):
    case M43GPR_fourcc("stsz"):
    case M43GPR_fourcc("stz2"):
    case M43GPR_fourcc("stco"):
    case M43GPR_fourcc("co64"):
    case M43GPR_fourcc("stss"):
        return M43GPR_fourcc("stbl");
    default:
        return 1;
    }
}

// The handler of a box type; false when the type is skipped.
bool handle(M43GPR_Context c, M4OSA_UInt32 parent, M4OSA_UInt32 type, M4OSA_UInt32 position,
    M4OSA_Int64 payload, M4OSA_ERR* result)
{
    // Contract with parseRecursive: a handler returning false must not have read anything, as the
    // whole payload is then skipped. One returning true may read less than the payload, but not
    // more.
    M4OSA_ERR& r = *result;
    r = 0;
    if (M4OSA_UInt32 need = requiredParent(type); need != 1 && need != parent) {
        return false;
    }
    switch (type) {
    case M43GPR_fourcc("ftyp"): {
        if (payload < 8) {
            r = M4ERR_3GPR_BAD_BOX_SIZE;
            return true;
        }
        c->ftyp.majorBrand = u32(c);
        c->ftyp.minorVersion = u32(c);
        M4OSA_UInt32 count = M4OSA_UInt32((payload - 8) / 4);
        // The array holds ten brands. A payload of 56 lists 12, of which 10 are kept and the rest
        // skipped.
        c->ftyp.compatibleBrandCount = count > 10 ? 10 : count;
        for (M4OSA_UInt32 i = 0; i < c->ftyp.compatibleBrandCount; i++) {
            c->ftyp.compatibleBrands[i] = u32(c);
        }
        r = readFailure(c);
        return true;
    }
    case M43GPR_fourcc("moov"):
        if (c->loadMode != 0) {
            return false; // read once, at the open
        }
        r = parseMoov(c, position, payload);
        return true;
    case M43GPR_fourcc("mdat"):
        if (payload == 0) {
            return true;
        }
        if (c->loadMode != 0) {
            return false; // a fragment search steps over the media data
        }
        // What happens next depends on the mode. A progressive open stops here and needs the movie
        // box to have come first; a fragmented file stops too. Otherwise the data is stepped over,
        // since the movie box may still follow.
        c->mdatSeen = 1;
        if (c->progressive) {
            r = c->moovFound ? 1 : M4ERR_3GPR_MDAT_BEFORE_MOOV;
        } else if (c->fragmented && c->loadMode == 0) {
            r = 1;
        } else {
            return false;
        }
        return true;
    case M43GPR_fourcc("mvhd"): {
        M4OSA_UInt32 version = u8(c);
        skip(c, 3);
        // Version 0 has 32-bit times and durations, other versions 64-bit ones, which shifts the
        // fields behind them. The creation time is stored for version 0 only.
        if (version == 0) {
            c->creationTime = u32(c);
            skip(c, 4);
            c->movieTimeScale = u32(c);
            skip(c, 4);
        } else {
            skip(c, 16);
            c->movieTimeScale = u32(c);
            skip(c, 8);
        }
        skip(c, 80);
        r = readFailure(c);
        return true;
    }
    case M43GPR_fourcc("trak"):
        r = parseTrak(c, position, payload);
        return true;
    case M43GPR_fourcc("tkhd"): {
        M4OSA_UInt32 version = u8(c);
        skip(c, 3);
        M4OSA_UInt32 id = 0, duration = 0;
        if (version == 0) {
            skip(c, 8);
            id = u32(c);
            skip(c, 4);
            duration = u32(c);
        } else {
            skip(c, 16);
            id = u32(c);
            skip(c, 4);
            duration = u64(c);
        }
        skip(c, 52);
        // Width and height are 16.16 fixed point, so the shift keeps the whole pixels: 0x01400000
        // is 320.
        M4OSA_UInt32 w = u32(c) >> 16, h = u32(c) >> 16;
        if (M43GPR_StreamCtxt* s = c->current; s != nullptr && c->loadMode == 0) {
            s->trackId = id;
            s->width = w;
            s->height = h;
            // A fast open loads only the first stts entry and cannot sum up the duration, so it is
            // taken from the track header. That works only if mvhd, which supplies the scale, came
            // before the track.
            if (c->fastOpen && c->movieTimeScale != 0) {
                s->duration = toU32(double(duration) * 1000.0 / c->movieTimeScale);
            }
        }
        r = readFailure(c);
        return true;
    }
    case M43GPR_fourcc("mdia"):
    case M43GPR_fourcc("minf"):
    case M43GPR_fourcc("dinf"):
    case M43GPR_fourcc("edts"):
    case M43GPR_fourcc("tref"):
    case M43GPR_fourcc("rmra"):
    case M43GPR_fourcc("cprt"):
    case M43GPR_fourcc("sdhd"):
    case M43GPR_fourcc("stsh"):
    case M43GPR_fourcc("odhd"):
    case M43GPR_fourcc("crhd"):
    case M43GPR_fourcc("stdp"):
        r = parseRecursive(c, type, position, payload);
        return true;
    case M43GPR_fourcc("mdhd"): {
        M4OSA_UInt32 version = u8(c);
        skip(c, 3);
        M4OSA_UInt32 scale = 0;
        if (version == 0) {
            skip(c, 8);
            scale = u32(c);
            skip(c, 4);
        } else {
            skip(c, 16);
            scale = u32(c);
            skip(c, 8);
        }
        skip(c, 4);
        if (c->current != nullptr && c->loadMode == 0) {
            c->current->timeScale = scale;
        }
        r = readFailure(c);
        return true;
    }
    case M43GPR_fourcc("hdlr"):
        r = parseHdlr(c, payload);
        return true;
    case M43GPR_fourcc("stbl"):
        r = parseStbl(c, position, payload);
        return true;
    case M43GPR_fourcc("stsd"): {
        if (c->loadMode == 4 || payload < 16) {
            return false;
        }
        // Skips version, flags and the entry count, then peeks at the size of the first entry.
        // Only that entry is walked; further ones are left to the skip in parseRecursive.
        skip(c, 8);
        M4OSA_UInt32 entrySize = u32(c);
        // Steps back over the peeked size so that the nested walk reads a full box header. The
        // skip helper cannot go backwards, so readCount has to be lowered by hand; otherwise the
        // accounting would be 4 bytes too high.
        c->io.skip(c->ioContext, -4);
        c->readCount -= 4;
        if (entrySize > payload - 8) {
            r = M4ERR_3GPR_BAD_BOX_SIZE;
            return true;
        }
        r = parseRecursive(c, type, position + 8, entrySize);
        return true;
    }
    case M43GPR_fourcc("mp4v"):
    case M43GPR_fourcc("avc1"):
    case M43GPR_fourcc("s263"):
    case M43GPR_fourcc("mp4a"):
    case M43GPR_fourcc("samr"):
    case M43GPR_fourcc("sawb"):
    case M43GPR_fourcc("sevc"):
    case M43GPR_fourcc("mp4s"):
    case M43GPR_fourcc("tx3g"):
        r = parseSampleEntry(c, type, position, payload);
        return true;
    case M43GPR_fourcc("esds"):
    case M43GPR_fourcc("avcC"):
    case M43GPR_fourcc("damr"):
    case M43GPR_fourcc("devc"):
        // The payload is kept raw, so for esds the config includes the box's version and flags.
        r = takeConfig(c, M4OSA_UInt32(payload), "esds decoder config");
        if (r == 0) {
            r = readFailure(c);
        }
        return true;
    case M43GPR_fourcc("d263"):
        r = parseD263(c, payload);
        return true;
    case M43GPR_fourcc("btrt"):
        skip(c, 8);
        if (M4OSA_UInt32 rate = u32(c); c->current != nullptr) {
            c->current->avgBitRate = rate;
        }
        r = readFailure(c);
        return true;
    case M43GPR_fourcc("stts"):
    case M43GPR_fourcc("stsc"):
    case M43GPR_fourcc("stsz"):
    case M43GPR_fourcc("stz2"):
    case M43GPR_fourcc("stco"):
    case M43GPR_fourcc("co64"):
    case M43GPR_fourcc("stss"):
        r = parseTable(c, type, payload);
        return true;
    case M43GPR_fourcc("udta"):
        r = parseUdta(c, payload);
        return true;
    case M43GPR_fourcc("mvex"):
        // This box marks the file as fragmented. It may come after the tracks, which is why
        // parseMoov waits until the end of its walk to drop the empty ones.
        c->fragmented = 1;
        r = parseRecursive(c, type, position, payload);
        return true;
    case M43GPR_fourcc("mehd"): {
        M4OSA_UInt32 version = u8(c);
        skip(c, 3);
        M4OSA_UInt32 scale = c->movieTimeScale;
        if (version == 0) {
            M4OSA_UInt32 d = u32(c);
            c->fragmentDuration = scale == 0 ? 0 : toU32(double(d) * 1000.0 / scale);
        } else {
            M4OSA_UInt32 d = u64(c);
            c->fragmentDuration = scale == 0 ? 0 : d * 1000u / scale;
        }
        r = readFailure(c);
        return true;
    }
    case M43GPR_fourcc("trex"):
    case M43GPR_fourcc("moof"):
    case M43GPR_fourcc("mfhd"):
    case M43GPR_fourcc("traf"):
    case M43GPR_fourcc("tfhd"):
    case M43GPR_fourcc("trun"):
        r = parseFragmentBox(c, type, position, payload);
        return true;
    case M43GPR_fourcc("mfra"):
        return false;
    default:
        return false;
    }
}

// Clears the results of an earlier open but keeps the caller's settings: fast open, the discard
// switches and the moov limit. Stream and text pointers are zeroed, not released, so a context
// that was opened before has to go through M43GPR_close first.
void resetContextForOpen(M43GPR_Context c)
{
    c->moovFound = c->mdatSeen = c->fragmented = 0;
    c->movieTimeScale = c->creationTime = 0;
    std::memset(c->streams, 0, sizeof(c->streams));
    c->streamCount = 0;
    c->current = nullptr;
    std::memset(&c->assets, 0, sizeof(c->assets));
    std::memset(&c->ftyp, 0, sizeof(c->ftyp));
    c->readError = 0;
    c->fragmentDuration = 0;
    c->streamCursor = 0;
    // -1 stands for no positioned stream, as 0 is a valid stream index.
    c->positionedStream = -1;
    c->parseEnd = 0;
    c->loadMode = 0;
    c->depth = 0;
    c->firstMoofSeen = 0;
    c->firstMoofPosition = 0;
    c->extraTrakSkipped = 0;
    c->trafHeaderSeen = 0;
}

} // namespace

// Walks the boxes inside one parent and hands each to handle(), which calls back here for
// containers. The walk ends at the parent's size, at the end of the file or on a nonzero result,
// which travels up through all levels. position is the file offset of the payload, and a negative
// size stands for an unknown length.
M4OSA_ERR parseRecursive(
    M43GPR_Context c, M4OSA_UInt32 parentType, M4OSA_UInt32 position, M4OSA_Int64 size)
{
    const bool unbounded = size < 0;
    if (unbounded) {
        size = 0x7FFFFFFF;
    }
    if (c->depth >= kMaxDepth) {
        return M4ERR_3GPR_BAD_BOX_SIZE;
    }
    // Every return from here on has to lower depth again, including the early ones after a read
    // failure.
    c->depth++;
    const bool fileLevel = position == 0;
    M4OSA_Int64 consumed = 0;
    M4OSA_ERR result = 0;
    bool first = true;
    while (((unbounded && first) || consumed < size) && c->io.isEndOfFile(c->ioContext) == 0
        && result == 0) {
        first = false;
        if (size >= 1 && size <= 7) {
            result = M4ERR_3GPR_BAD_BOX_SIZE;
            break;
        }
        // A few stray bytes at the end of the file, or a header that has not fully arrived in a
        // progressive open, end the walk without an error.
        if ((c->progressive || fileLevel) && size - consumed < 8) {
            break;
        }
        // Offset of the box header, taken before position moves on to the payload.
        c->boxStart = position;
        M4OSA_UInt32 boxSize = u32(c);
        M4OSA_UInt32 type = le32(c);
        if (M4OSA_ERR e = readFailure(c); e != 0) {
            c->depth--;
            return e;
        }
        consumed += 8;
        position += 8;
        M4OSA_Int64 payload = boxSize;
        // A size of 1 announces a 64-bit size after the type. Its 8 bytes come off here and the
        // plain header's 8 bytes below: a 64-bit size of 100 leaves a payload of 84.
        if (boxSize == 1) {
            payload = M4OSA_Int64(u64(c)) - 8;
            consumed += 8;
            position += 8;
        } else if (boxSize == 0) {
            // A size of 0 means the box runs to the end of its parent. The 8 added here is taken
            // off again below, leaving size - consumed.
            payload = (size - consumed) + 8;
        }
        if (payload > 0) {
            // Declared sizes of 2 to 7 turn negative here and are refused below: 5 gives -3. A
            // size of 8 is a box with an empty payload.
            payload -= 8;
        }
        const M4OSA_UInt32 before = c->readCount;
        bool handled = false;
        if (payload < 0) {
            result = M4ERR_3GPR_BAD_BOX_SIZE;
            break;
        }
        // Media data and padding are exempt, because they may run past the bytes the caller asked
        // to parse. Tracks and tables may not.
        if (payload > size - consumed && type != M43GPR_fourcc("mdat")
            && type != M43GPR_fourcc("free") && type != M43GPR_fourcc("skip")) {
            // A box that claims more than its parent holds is damaged.
            result = M4ERR_3GPR_BAD_BOX_SIZE;
            break;
        }
        handled = handle(c, parentType, type, position, payload, &result);
        // Brings the stream to the end of the box whatever the handler read. An unhandled box is
        // skipped whole, a partly read one by the rest, and one that read past its payload is
        // refused. After a nonzero result nothing is skipped, as the loop is about to end.
        M4OSA_UInt32 used = c->readCount - before;
        if (!handled) {
            skip(c, M4OSA_UInt32(payload));
        } else if (result == 0 && used > payload) {
            result = M4ERR_3GPR_BAD_BOX_SIZE;
        } else if (result == 0 && used < payload) {
            skip(c, M4OSA_UInt32(payload - used));
        }
        consumed += payload;
        position += M4OSA_UInt32(payload);
        if (M4OSA_ERR e = readFailure(c); e != 0) {
            c->depth--;
            return e;
        }
    }
    // Each level writes this on its way out, so the outermost walk leaves the final value: the
    // offset behind the last box it went through.
    if (c->fragmented) {
        c->parseEnd = position;
    }
    c->depth--;
    return result;
}

void freeStreams(M43GPR_Context c)
{
    for (M4OSA_UInt32 i = 0; i < c->streamCount; i++) {
        freeStream(c, c->streams[i]);
        c->streams[i] = nullptr;
    }
    c->streamCount = 0;
    c->current = nullptr;
}

M4OSA_ERR checkStream(M43GPR_Context c, M4OSA_UInt32 stream)
{
    // The null test comes first, since the second test reads the context. Stream numbers run from
    // 0 to streamCount - 1.
    return c == nullptr ? M4ERR_PARAMETER : stream >= c->streamCount ? M4ERR_3GPR_BAD_STREAM : 0;
}

} // namespace m43gpr

using namespace m43gpr;

M4OSA_ERR M43GPR_getVersionInfo(M4OSA_UInt32 version[3])
{
    version[0] = 4;
    version[1] = 0;
    version[2] = 11;
    return 0;
}

// The I/O functions are copied, so the caller's structure need not outlive the call. The context
// block is allocated with a null I/O context because the real one arrives with M43GPR_open. On
// failure *context is null.
M4OSA_ERR M43GPR_init(M43GPR_Context* context, const M43GPR_IoFunctions* io)
{
    *context = nullptr;
    auto* c = static_cast<M43GPR_InternalCtxt*>(
        io->allocate(nullptr, sizeof(M43GPR_InternalCtxt), "M43GPR_InternalCtxt"));
    if (c == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memset(c, 0, sizeof(*c));
    c->io = *io;
    c->positionedStream = -1;
    *context = c;
    return 0;
}

// Like the discard switches and the size limit below, this has to be set before M43GPR_open, which
// acts on it while walking the file.
M4OSA_ERR M43GPR_setFastOpenMode(M43GPR_Context c, M4OSA_Bool on)
{
    c->fastOpen = on;
    return 0;
}
M4OSA_ERR M43GPR_discardAudio(M43GPR_Context c, M4OSA_Bool on)
{
    c->discardAudio = on;
    return 0;
}
M4OSA_ERR M43GPR_discardVideo(M43GPR_Context c, M4OSA_Bool on)
{
    c->discardVideo = on;
    return 0;
}
M4OSA_ERR M43GPR_setMaxMoovSize(M43GPR_Context c, M4OSA_Int32 size)
{
    c->maxMoovSize = size;
    return 0;
}

// Walks the boxes, settles how fragments are handled, then gives each stream its buffer and puts
// it at its first sample. Once the walk has started, a failure goes through M43GPR_close, so
// streams and strings are released; the context itself stays for the caller to free with
// M43GPR_cleanUp.
M4OSA_ERR M43GPR_open(
    M43GPR_Context c, M4OSA_Int32 bytesToParse, M4OSA_Context io, M4OSA_Bool progressive)
{
    c->bytesToParse = bytesToParse;
    c->ioContext = io;
    c->progressive = progressive;
    resetContextForOpen(c);
    M4OSA_ERR r = parseRecursive(c, 0, 0, bytesToParse);
    // Damage found after both the movie box and media data were seen does not prevent playing, so
    // it is treated like the normal early stop, 1.
    if (r == M4ERR_3GPR_BAD_BOX_SIZE && c->mdatSeen && c->moovFound) {
        r = 1;
    }
    if (r != 1 && r != 0) {
        M4OSA_Bool moov = c->moovFound;
        (void)M43GPR_close(c);
        if (M4OSA_ERR_IS_ERROR(r) || moov) {
            return r;
        }
        return r;
    }
    if (!c->moovFound) {
        (void)M43GPR_close(c);
        return progressive ? M4ERR_3GPR_MDAT_BEFORE_MOOV : M4ERR_3GPR_NO_MOOV;
    }
    // A fast open does not follow fragments. The streams take the duration from the movie's
    // fragment header, and clearing the flag makes later queries use the ordinary tables.
    if (c->fastOpen && c->fragmented) {
        for (M4OSA_UInt32 i = 0; i < c->streamCount; i++) {
            c->streams[i]->duration = c->fragmentDuration;
        }
        c->fragmented = 0;
    }
    if (c->fragmented) {
        // Every stream looks for its fragments from the first movie fragment on.
        M4OSA_UInt32 from = c->firstMoofSeen ? c->firstMoofPosition : c->parseEnd;
        for (M4OSA_UInt32 i = 0; i < c->streamCount; i++) {
            c->streams[i]->nextSearchPosition = from;
        }
    }
    if (M4OSA_ERR e = readFailure(c); e != 0) {
        (void)M43GPR_close(c);
        return e;
    }
    for (M4OSA_UInt32 i = 0; i < c->streamCount; i++) {
        M43GPR_StreamCtxt* s = c->streams[i];
        s->maxAuSize = maxTableSize(s);
        // The limit is tested before the allocation, so one absurd size in a table cannot demand a
        // giant buffer.
        if (s->maxAuSize > M43GPR_MAX_AU_SIZE) {
            (void)M43GPR_close(c);
            return M4ERR_ALLOC;
        }
        s->auBuffer = static_cast<M4OSA_UInt8*>(allocate(c, s->maxAuSize, "pAuBuffer"));
        if (s->auBuffer == nullptr) {
            (void)M43GPR_close(c);
            return M4ERR_ALLOC;
        }
        s->auBufferSize = s->maxAuSize;
        // The maximum has just been taken from the tables, so the request raised by the stsz and
        // stz2 handlers is settled.
        s->recomputeSize = 0;
        if (M4OSA_ERR e = M43GPR_resetToBeginning(c, i); e != 0) {
            (void)M43GPR_close(c);
            return e;
        }
    }
    c->loadMode = 0;
    return 0;
}

// Hands out the streams one per call. The cursor also moves past an unusable stream, so after that
// warning the caller can simply call again; type and stream are not written then. The config
// remains owned by the context and is valid until the close.
M4OSA_ERR M43GPR_getNextStream(M43GPR_Context c, M43GPR_StreamType* type, M4OSA_UInt8** config,
    M4OSA_UInt32* configSize, M4OSA_UInt32* stream)
{
    if (c->streamCursor >= c->streamCount) {
        return M4WAR_NO_MORE_STREAM;
    }
    M4OSA_UInt32 index = c->streamCursor++;
    const M43GPR_StreamCtxt* s = c->streams[index];
    if (!usable(s)) {
        *config = nullptr;
        *configSize = 0;
        return M4WAR_3GPR_UNUSABLE_STREAM;
    }
    *type = M43GPR_StreamType(streamTypeOf(s->sampleEntryType));
    *config = s->decoderConfig;
    *configSize = s->decoderConfigSize;
    *stream = index;
    return 0;
}

// Returns the duration in milliseconds and caches it in the stream, where 0 means not known yet.
M4OSA_ERR M43GPR_getStreamDuration(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32* ms)
{
    if (M4OSA_ERR e = checkStream(c, stream); e != 0) {
        return e;
    }
    M43GPR_StreamCtxt* s = c->streams[stream];
    if (c->fragmented) {
        if (c->fragmentDuration != 0) {
            *ms = c->fragmentDuration;
            return 0;
        }
        // Without a fragment duration in the file the stream is measured to its last fragment.
        if (s->duration == 0) {
            M4OSA_UInt32 end = 0;
            if (M4OSA_ERR e = fragmentedEndTime(c, stream, &end); e != 0) {
                return e;
            }
            s->duration = unitsToMs(end, s->timeScale);
        }
        *ms = s->duration;
        return 0;
    }
    // Sums count times delta in 64 bits over the time table. 300 samples of 3000 units at a scale
    // of 90000 are 900000 units, or 10000 ms. After a fast open the value from the track header is
    // normally present already and the cut table is not used.
    if (s->duration == 0) {
        uint64_t units = 0;
        const M43GPR_SampleTable& t = s->tables[TABLE_STTS];
        for (M4OSA_UInt32 i = 0; t.entries != nullptr && i < t.count; i++) {
            units += uint64_t(t.entries[2 * i]) * t.entries[2 * i + 1];
        }
        s->duration = s->timeScale == 0 ? 0 : toU32(double(units) * 1000.0 / double(s->timeScale));
    }
    *ms = s->duration;
    return 0;
}

M4OSA_ERR M43GPR_getTotalDuration(M43GPR_Context c, M4OSA_UInt32* ms)
{
    if (c->fragmentDuration != 0) {
        *ms = c->fragmentDuration;
        return 0;
    }
    M4OSA_UInt32 longest = 0;
    for (M4OSA_UInt32 i = 0; i < c->streamCount; i++) {
        M4OSA_UInt32 d = 0;
        if (M4OSA_ERR e = M43GPR_getStreamDuration(c, i, &d); e != 0) {
            return e;
        }
        longest = d > longest ? d : longest;
    }
    // The result is cached only for files that are not fragmented. In a fragmented one
    // M43GPR_getStreamDuration returns fragmentDuration for any stream, so caching here would give
    // every stream the longest duration.
    if (!c->fragmented) {
        c->fragmentDuration = longest;
    }
    *ms = longest;
    return 0;
}

M4OSA_ERR M43GPR_getmaxAUsize(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32* size)
{
    if (M4OSA_ERR e = checkStream(c, stream); e != 0) {
        *size = 0;
        return e;
    }
    *size = c->streams[stream]->maxAuSize;
    return 0;
}

M4OSA_ERR M43GPR_getNumberOfSamples(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32* count)
{
    if (M4OSA_ERR e = checkStream(c, stream); e != 0) {
        return e;
    }
    if (!c->fragmented) {
        *count = c->streams[stream]->sampleCount;
        return 0;
    }
    return fragmentedSampleCount(c, stream, count);
}

M4OSA_ERR M43GPR_getVideoFrameSize(
    M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32* width, M4OSA_UInt32* height)
{
    if (M4OSA_ERR e = checkStream(c, stream); e != 0) {
        return e;
    }
    *width = c->streams[stream]->width;
    *height = c->streams[stream]->height;
    return 0;
}

M4OSA_ERR M43GPR_getAvgBitRate(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32* bitRate)
{
    if (M4OSA_ERR e = checkStream(c, stream); e != 0) {
        return e;
    }
    *bitRate = c->streams[stream]->avgBitRate;
    return 0;
}

M4OSA_ERR M43GPR_computeAverageFrameRate(M43GPR_Context c, M4OSA_UInt32 stream, float* rate)
{
    if (M4OSA_ERR e = checkStream(c, stream); e != 0) {
        return e;
    }
    M43GPR_StreamCtxt* s = c->streams[stream];
    M4OSA_UInt32 ms = 0;
    if (c->fragmented) {
        // Dropping the cached value makes the duration be measured again, unless the file states a
        // fragment duration.
        s->duration = 0;
        (void)M43GPR_getStreamDuration(c, stream, &ms); // 0 on failure gives a rate of 0
    } else if (M4OSA_ERR e = M43GPR_getStreamDuration(c, stream, &ms); e != 0) {
        return e;
    }
    float seconds = float(ms) / 1000.0f;
    *rate = seconds == 0.0f ? 0.0f : float(s->declaredSampleCount) / seconds;
    return 0;
}

M4OSA_ERR M43GPR_getCreationTime(M43GPR_Context c, M4OSA_UInt32* time)
{
    *time = c->creationTime;
    return 0;
}

// length is the buffer's capacity on entry and the number of bytes copied on return. Longer text
// is cut to fit, and no terminator is added.
M4OSA_ERR M43GPR_getCopyRight(M43GPR_Context c, M4OSA_UInt8* buffer, M4OSA_UInt32* length)
{
    if (c->copyright == nullptr || c->copyrightLength == 0) {
        *length = 0;
        return M4WAR_3GPR_NOTHING;
    }
    M4OSA_UInt32 n = *length < c->copyrightLength ? *length : c->copyrightLength;
    std::memcpy(buffer, c->copyright, n);
    *length = n;
    return 0;
}

// The pointer handed out refers to the context's own fields and holds until the close. It is set
// even when the result says there is nothing; stream types alone do not count as content.
M4OSA_ERR M43GPR_getAssetFields(M43GPR_Context c, M43GPR_AssetFields** fields)
{
    setStreamTypes(c);
    *fields = &c->assets;
    const M43GPR_AssetFields& a = c->assets;
    const M43GPR_AssetString* all[] = {&a.title, &a.description, &a.copyright, &a.performer,
        &a.author, &a.genre, &a.album, &a.recordingYear};
    for (const M43GPR_AssetString* s : all) {
        if (s->length != 0) {
            return 0;
        }
    }
    return a.albumTrackNumber != 0 ? 0 : M4WAR_3GPR_NOTHING;
}

M4OSA_ERR M43GPR_getFtypBox(M43GPR_Context c, M43GPR_FtypBox* ftyp)
{
    // A major brand of 0 stands for no ftyp box having been read, and *ftyp is then left
    // unwritten.
    if (c->ftyp.majorBrand == 0) {
        return M4WAR_3GPR_NOTHING;
    }
    *ftyp = c->ftyp;
    return 0;
}

// Replaces a time scale that is not a standard audio rate by the rate at the given index. A scale
// of 1000 with index 4 becomes 44100, while a scale of 48000 is kept whatever the index. Indexes
// of 13 and above are ignored and return 0.
M4OSA_ERR M43GPR_updateAudioTimeScale(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32 index)
{
    static const M4OSA_UInt32 rates[13]
        = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    if (M4OSA_ERR e = checkStream(c, stream); e != 0) {
        return e;
    }
    if (index >= 13) {
        return 0;
    }
    M43GPR_StreamCtxt* s = c->streams[stream];
    for (M4OSA_UInt32 r : rates) {
        if (s->timeScale == r) {
            return 0;
        }
    }
    s->timeScale = rates[index];
    return 0;
}

// Lets the I/O side report a failed read. The code stays set until it is overwritten or the next
// open clears it, and the parser picks it up at its next readFailure check.
M4OSA_ERR M43GPR_setReadError(M43GPR_Context c, M4OSA_ERR error)
{
    c->readError = error;
    return 0;
}

// Releases what an open built up but keeps the context, its I/O functions and its settings, so it
// can be opened again. Pointers are cleared as they are released, so a second close finds nothing
// left to free.
M4OSA_ERR M43GPR_close(M43GPR_Context c)
{
    freeStreams(c);
    release(c, c->copyright);
    c->copyright = nullptr;
    c->copyrightLength = 0;
    M43GPR_AssetString* all[]
        = {&c->assets.title, &c->assets.description, &c->assets.copyright, &c->assets.performer,
            &c->assets.author, &c->assets.genre, &c->assets.album, &c->assets.recordingYear};
    for (M43GPR_AssetString* s : all) {
        release(c, s->data);
        *s = M43GPR_AssetString{};
    }
    c->assets.albumTrackNumber = 0;
    return 0;
}

// Frees only the context block. M43GPR_close has to come first, because the streams and strings
// can be reached only through the context.
M4OSA_ERR M43GPR_cleanUp(M43GPR_Context c)
{
    if (c != nullptr) {
        c->io.release(c->ioContext, c);
    }
    return 0;
}
