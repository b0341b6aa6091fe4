// The MP4 writer core: sample tables kept in host order in memory and grown in large steps,
// media data written a whole chunk at a time, the movie box computed in advance and written
// in one pass at close, then the media data box's size patched.
#include "M4MP4W_Writer.h"

#include "M4OSA_Memory.h"

#include <algorithm>
#include <cstring>

namespace {

// Builds an MP4 file around a context and up to two tracks, audio with id 1 and video with id 2.
// The calls run in order: open, add streams, start writing, then for each access unit a startAU
// that lends room in the track's chunk buffer and a processAU that records what was put there, and
// at last close. Full chunks go to the file as they fill, while sizes, times, sync samples and
// chunk positions gather in tables that close turns into the movie box. The context's write offset
// follows the media bytes written for both tracks, and its running size estimate is what the file
// size limit is checked against.
constexpr M4OSA_CoreID kCore = 2;

// The table growth steps (bytes, except the chunk tables: entries), set at every open.
struct GrowthSteps {
    // Each step in bytes has to be a multiple of its table's entry size (4, or 8 for the time
    // tables), because growFor compares used bytes with whole blocks and would otherwise let an
    // entry straddle the end.
    M4OSA_UInt32 videoStts, videoStsz, videoStss, videoChunks;
    M4OSA_UInt32 audioStsz, audioStts, audioChunks;
};
// One instance serves all writers. A table's block count means something only together with the
// step it was allocated with, so these values must not change while a file is being written.
GrowthSteps gSteps;

bool isAudioType(M4OSA_UInt32 t) { return t == M4SYS_kAAC || t == M4SYS_kAMR || t == M4SYS_kEVRC; }
bool isVideoType(M4OSA_UInt32 t)
{
    return t == M4SYS_kMPEG_4 || t == M4SYS_kH263 || t == M4SYS_kH264;
}

const M4OSA_UInt8 kDefaultEmbeddedString[16]
    = {'D', 'H', 'V', 'S', 'W', ' ', 'C', 'A', 'M', 'C', 'O', 'R', 'D', 'E', 'R', ' '};
const M4OSA_UInt8 kDefaultIntegrationTag[60] = {};
const M4OSA_UInt8 kAmrDefaultDsi[9] = {'H', 'V', 'L', 'K', 0, 0x00, 0x80, 0, 1};
const M4OSA_UInt8 kEvrcDefaultDsi[6] = {'H', 'V', 'L', 'K', 0, 1};
const M4OSA_UInt8 kH263DefaultDsi[7] = {'H', 'V', 'L', 'K', 0, 10, 0};
// Written as both time fields of the movie, track and media headers, so the output does not depend
// on the clock.
constexpr M4OSA_UInt32 kFixedTime = 0xBBD09100;

M4MP4W_Context* ctx(M4OSA_Context c) { return static_cast<M4MP4W_Context*>(c); }

// Gives null for a track not added as well as for an unknown id, so callers need one test for
// both.
M4MP4W_TrackData* track(M4MP4W_Context* c, M4OSA_UInt32 id)
{
    if (id == 1) {
        return c->hasAudio ? c->audioTrack : nullptr;
    }
    if (id == 2) {
        return c->hasVideo ? c->videoTrack : nullptr;
    }
    return nullptr;
}

// Grows a table by one step when appending one more entry of entrySize bytes would not fit.
bool growFor(M4OSA_UInt32*& table, M4OSA_UInt32& blocks, M4OSA_UInt32 entries,
    M4OSA_UInt32 entrySize, M4OSA_UInt32 step)
{
    // Example with the video size table: the step is 18000 bytes, so one block holds 4500 entries
    // of 4 bytes. Entries 0 to 4499 pass here, and appending entry 4500 gives 18000 < 18000, which
    // is false, so a second block is added.
    if (entries * entrySize < blocks * step) {
        return true;
    }
    table = static_cast<M4OSA_UInt32*>(M4MP4W_realloc(table, blocks * step, (blocks + 1) * step));
    // The old block is already freed at this point, so the entries are lost and the caller's
    // pointer stays null. Later calls on the track test for that null.
    if (table == nullptr) {
        return false;
    }
    blocks++;
    return true;
}

// Works in double because units * 1000 would overflow 32 bits above 4294967 units. The fraction is
// dropped: 12345 units at 8000 per second give 1543 ms. The timescale must not be 0, which
// addStream ensures.
M4OSA_UInt32 msOf(M4OSA_UInt32 units, M4OSA_UInt32 timescale)
{
    return M4OSA_UInt32(double(units) * 1000.0 / double(timescale));
}

// Also takes a track that addStream abandoned half built: the record is zeroed before its tables
// are allocated, so what was not reached is null.
void freeTrack(M4MP4W_TrackData* t)
{
    if (t == nullptr) {
        return;
    }
    M4OSA_free(t->chunkBuffer);
    M4OSA_free(t->chunkSizeTable);
    M4OSA_free(t->chunkOffsetTable);
    M4OSA_free(t->chunkSampleCountTable);
    M4OSA_free(t->chunkStartTimeTable);
    M4OSA_free(t->sizeTable);
    M4OSA_free(t->timeTable);
    M4OSA_free(t->syncTable);
    M4OSA_free(t->dsi);
    M4OSA_free(t);
}

// ---- Writing through the caller's file operations -----------------------------------------

struct Out {
    M4MP4W_Context* c;
    M4OSA_ERR err = M4NO_ERROR;
    void block(const void* data, M4OSA_UInt32 n)
    {
        if (n != 0 && err == M4NO_ERROR) {
            err = c->fileWriter->writeData(
                c->fileContext, static_cast<const M4OSA_UInt8*>(data), n);
        }
    }
    // Keeps the low 8 bits alone, which lets be16, be24 and be32 pass shifted values without
    // masking them.
    void u8(M4OSA_UInt32 v)
    {
        const M4OSA_UInt8 b = M4OSA_UInt8(v);
        block(&b, 1);
    }
    void be16(M4OSA_UInt32 v)
    {
        u8(v >> 8);
        u8(v);
    }
    void be24(M4OSA_UInt32 v)
    {
        u8(v >> 16);
        be16(v);
    }
    void be32(M4OSA_UInt32 v)
    {
        be16(v >> 16);
        be16(v);
    }
    // The array of 5 is the four-character code with its ending zero, of which 4 bytes are
    // written. A code of another length does not compile.
    void type(const char (&t)[5]) { block(t, 4); }
    // The size counts these 8 header bytes too.
    void box(M4OSA_UInt32 size, const char (&t)[5])
    {
        be32(size);
        type(t);
    }
    void zeros(M4OSA_UInt32 n)
    {
        for (M4OSA_UInt32 i = 0; i < n; i++) {
            u8(0);
        }
    }
    void matrix()
    {
        const M4OSA_UInt32 m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
        for (M4OSA_UInt32 v : m) {
            be32(v);
        }
    }
    // Host-order entries written most significant byte first.
    void table(const M4OSA_UInt32* t, M4OSA_UInt32 n)
    {
        // The bytes go out as they lie in memory, so the entries must have been swapped by
        // M4MP4W_table32ToBE beforehand; closeWrite does so for the size, time and sync tables.
        // The chunk tables stay in host order and are written through be32 instead.
        if (n != 0) {
            block(t, n * 4);
        }
    }
};

// Writes the buffered chunk at the current file position but changes no counter: newChunk and
// finishChunks record the offset and move writeOffset on after success.
M4OSA_ERR writeChunk(M4MP4W_Context* c, M4MP4W_TrackData* t)
{
    if (t->currentChunkBytes != 0) {
        M4OSA_ERR e
            = c->fileWriter->writeData(c->fileContext, t->chunkBuffer, t->currentChunkBytes);
        if (e != M4NO_ERROR) {
            // Goes back to where the chunk began, so that a partial write does not shift what
            // follows. The bytes stay in the buffer, and finishChunks can try them again at close.
            M4OSA_Int32 pos = M4OSA_Int32(c->writeOffset);
            (void)c->fileWriter->seek(c->fileContext, M4OSA_kFileSeekBeginning, &pos);
            // Whatever error the file operations gave, the caller sees the warning that the file
            // is full.
            return M4WAR_MP4W_OVERSIZE;
        }
    }
    return M4NO_ERROR;
}

// Ends the current chunk and opens the next one. The order matters: the chunk is written first,
// its offset is taken before writeOffset moves past it, and the tables grow before the new chunk's
// entries are set.
M4OSA_ERR newChunk(M4MP4W_Context* c, M4MP4W_TrackData* t, bool audio)
{
    if (t == nullptr) {
        return M4NO_ERROR;
    }
    M4OSA_ERR e = writeChunk(c, t);
    if (e != M4NO_ERROR) {
        return e;
    }
    t->chunkOffsetTable[t->currentChunk] = c->writeOffset;
    c->writeOffset += t->currentChunkBytes;
    t->chunkSizeTable[t->currentChunk] = t->currentChunkBytes;
    t->currentChunk++;
    // A chunk costs 12 bytes in stsc and 4 in stco. Interleaved audio is left out because
    // processAU already includes this cost in the audio share it estimates with each video unit.
    if (!audio || !c->interleaved) {
        c->estimatedSize += 16;
    }
    const M4OSA_UInt32 step = audio ? gSteps.audioChunks : gSteps.videoChunks;
    // The tables start with one step of entries, so they must grow when the chunk index reaches a
    // multiple of the step. For video, reaching chunk 500 takes each table from 2000 to 4000 bytes
    // before index 500 is written.
    if (t->currentChunk > t->chunkTableGuard) {
        t->chunkTableGuard = t->currentChunk;
        if (t->chunkTableGuard % step == 0) {
            const M4OSA_UInt32 oldSize = t->chunkTableGuard * 4, newSize = oldSize + step * 4;
            M4OSA_UInt32** tables[4] = {&t->chunkSizeTable, &t->chunkOffsetTable,
                &t->chunkSampleCountTable, &t->chunkStartTimeTable};
            bool ok = true;
            // All four tables are tried even after one fails. Each failed one is left null, which
            // startAU, processAU and closeWrite look for.
            for (M4OSA_UInt32** table : tables) {
                *table = static_cast<M4OSA_UInt32*>(M4MP4W_realloc(*table, oldSize, newSize));
                ok = ok && *table != nullptr;
            }
            if (!ok) {
                return M4ERR_ALLOC;
            }
        }
    }
    t->currentChunkBytes = 0;
    t->chunkSampleCountTable[t->currentChunk] = 0;
    // Takes the time of the last unit stored, since the time of the new chunk's first unit is not
    // known yet. Chunk ages in startAU are measured from here.
    t->chunkStartTimeTable[t->currentChunk] = msOf(t->lastCTS, t->timescale);
    return M4NO_ERROR;
}

M4OSA_UInt32* allocTable(M4OSA_UInt32 bytes, const char* label)
{
    return static_cast<M4OSA_UInt32*>(
        M4OSA_malloc(bytes, kCore, reinterpret_cast<const M4OSA_Char*>(label)));
}

// Copies the configuration, so the caller's block is not needed afterwards. The size is kept in
// one byte, so callers must have limited it to 255 or less.
M4OSA_ERR copyDsi(M4MP4W_TrackData* t, const void* data, M4OSA_UInt32 size, const char* label)
{
    t->dsi = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(size, kCore, reinterpret_cast<const M4OSA_Char*>(label)));
    if (t->dsi == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memcpy(t->dsi, data, size);
    t->dsiSize = M4OSA_UInt8(size);
    return M4NO_ERROR;
}

// ---- The movie box ----------------------------------------------------------------------

struct TrackLayout {
    M4OSA_UInt32 chunks, stts, decoder, sampleEntry, stsd, stsz, stsc, stco, stss, stbl, minf, mdia,
        trak;
};

// Sizes of the damr, devc and esds boxes as writeTrak emits them: 8 + 9, 8 + 6, and 37 bytes
// around the configuration.
M4OSA_UInt32 audioDecoderSize(const M4MP4W_TrackData* t)
{
    switch (t->streamType) {
    case M4SYS_kAMR:
        return 17;
    case M4SYS_kEVRC:
        return 14;
    default:
        return 37 + t->dsiSize;
    }
}

// A d263 box takes 8 + 7 bytes, and 16 more when an average bitrate is known (not -1), because a
// bitr box is then nested in it.
M4OSA_UInt32 videoDecoderSize(const M4MP4W_TrackData* t)
{
    switch (t->streamType) {
    case M4SYS_kH263:
        return t->avgBitrate != -1 ? 31 : 15;
    case M4SYS_kMPEG_4:
        return 37 + t->dsiSize;
    default:
        return 15 + t->dsiSize;
    }
}

// Works out every box size before anything is written, since each box starts with its size. It
// must match writeTrak byte for byte: a field added there has to be added here. Example: an AMR
// track with one chunk, one time entry and a constant sample size has stts 24, stsd 69, stsz 20,
// stsc 28 and stco 20, so stbl 169, minf 229, mdia 302 and trak 402.
TrackLayout layout(const M4MP4W_TrackData* t, bool audio)
{
    TrackLayout l{};
    // currentChunk is an index, so finishChunks must have run first to drop a last chunk that
    // stayed empty.
    l.chunks = t->currentChunk + 1;
    // For audio, sttsEntries runs one ahead of the entries really in the table; for video it is
    // the exact count. The same difference shows wherever the time table is written or converted.
    l.stts = 16 + 8 * (audio ? t->sttsEntries - 1 : t->sttsEntries);
    l.decoder = audio ? audioDecoderSize(t) : videoDecoderSize(t);
    l.sampleEntry = (audio ? 36 : 86) + l.decoder;
    l.stsd = 16 + l.sampleEntry;
    // While all audio samples share one size, that size goes in the stsz header and no table
    // follows. Zero marks that sizes differ.
    const bool sizeTable = !audio || t->constantSampleSize == 0;
    l.stsz = 20 + (sizeTable ? 4 * t->sampleCount : 0);
    l.stsc = 16 + 12 * l.chunks;
    l.stco = 16 + 4 * l.chunks;
    l.stss = audio ? 0 : 16 + 4 * t->syncSampleCount;
    l.stbl = 8 + l.stts + l.stsd + l.stsz + l.stsc + l.stco + l.stss;
    l.minf = 8 + 36 + l.stbl + (audio ? 16 : 20);
    l.mdia = 8 + 32 + 33 + l.minf;
    l.trak = 8 + 92 + l.mdia;
    return l;
}

// Nested descriptors with one-byte lengths, each counting what follows it: with a 2-byte
// configuration the box is 39 bytes, the outer length 25, the inner one 17 and the configuration's
// own 2.
void writeEsds(Out& o, const M4MP4W_TrackData* t, bool audio)
{
    const M4OSA_UInt32 d = t->dsiSize;
    o.box(37 + d, "esds");
    o.be32(0);
    o.u8(0x03);
    o.u8(23 + d);
    o.be16(0);
    o.u8(0);
    o.u8(0x04);
    o.u8(15 + d);
    o.u8(audio ? 0x40 : 0x20);
    o.u8(audio ? 0x15 : 0x11);
    o.be24(M4OSA_UInt32(t->avgBitrate) * 5);
    o.be32(M4OSA_UInt32(t->maxBitrate));
    o.be32(M4OSA_UInt32(t->avgBitrate));
    o.u8(0x05);
    o.u8(d);
    o.block(t->dsi, d);
    o.u8(0x06);
    o.u8(0x01);
    o.u8(0x02);
}

void writeAvcC(Out& o, const M4MP4W_TrackData* t)
{
    o.box(15 + t->dsiSize, "avcC");
    o.u8(1);
    o.u8(0x42);
    o.u8(0x00);
    o.u8(0x0A);
    o.u8(0xFF);
    o.u8(0xE1);
    // The configuration: SPS length byte, a byte not read, the SPS, PPS length byte, a byte
    // not read, the PPS. Lengths running past the configuration are cut to what it holds.
    const M4OSA_UInt32 n = t->dsiSize;
    // Example: with 20 bytes of configuration and a first byte of 10, the SPS is bytes 2 to 11.
    // The PPS length is then read at byte 12 and cut to at most 20 - 12 - 2 = 6.
    M4OSA_UInt32 sps = n >= 2 ? std::min<M4OSA_UInt32>(t->dsi[0], n - 2) : 0;
    o.be16(sps);
    o.block(t->dsi + 2, sps);
    const M4OSA_UInt32 at = 2 + sps;
    M4OSA_UInt32 pps = n >= at + 2 ? std::min<M4OSA_UInt32>(t->dsi[at], n - at - 2) : 0;
    o.u8(1);
    o.be16(pps);
    o.block(t->dsi + at + 2, pps);
    // Whatever the box size announced beyond the parameter sets is zero filled.
    const M4OSA_UInt32 written = 11 + sps + pps;
    if (15 + n > 8 + written) {
        o.zeros(15 + n - 8 - written);
    }
}

// Writes one track box in a single pass, with sizes from layout. The duration comes in the track's
// own units: the media header takes it as it is, the track header in the movie's milliseconds.
void writeTrak(
    Out& o, M4MP4W_Context* c, const M4MP4W_TrackData* t, bool audio, M4OSA_UInt32 durationUnits)
{
    const TrackLayout l = layout(t, audio);
    const M4OSA_UInt32 durationMs = msOf(durationUnits, t->timescale);
    o.box(l.trak, "trak");
    o.box(92, "tkhd");
    o.be32(0x000001);
    o.be32(kFixedTime);
    o.be32(kFixedTime);
    o.be32(audio ? 1 : 2);
    o.be32(0);
    o.be32(durationMs);
    o.zeros(8);
    o.be16(0);
    o.be16(0);
    o.be16(0x0100);
    o.be16(0);
    o.matrix();
    // Width and height are stored as 16.16 fixed point, so 320 becomes 0x01400000. Audio has no
    // picture and writes 0.
    o.be32(audio ? 0 : M4OSA_UInt32(t->width) << 16);
    o.be32(audio ? 0 : M4OSA_UInt32(t->height) << 16);

    o.box(l.mdia, "mdia");
    o.box(32, "mdhd");
    o.be32(0);
    o.be32(kFixedTime);
    o.be32(kFixedTime);
    o.be32(t->timescale);
    o.be32(durationUnits);
    o.be16(0x55C4);
    o.be16(0);
    o.box(33, "hdlr");
    o.be32(0);
    o.be32(0);
    o.type(audio ? "soun" : "vide");
    o.zeros(13);

    o.box(l.minf, "minf");
    o.box(36, "dinf");
    o.box(28, "dref");
    o.be32(0);
    o.be32(1);
    o.box(12, "url ");
    o.be32(0x000001);

    o.box(l.stbl, "stbl");
    o.box(l.stts, "stts");
    o.be32(0);
    const M4OSA_UInt32 entries = audio ? t->sttsEntries - 1 : t->sttsEntries;
    o.be32(entries);
    o.table(t->timeTable, 2 * entries);

    o.box(l.stsd, "stsd");
    o.be32(0);
    o.be32(1);
    o.be32(l.sampleEntry);
    if (audio) {
        o.type(t->streamType == M4SYS_kAMR     ? "samr"
                : t->streamType == M4SYS_kEVRC ? "sevc"
                                               : "mp4a");
        o.zeros(6);
        o.be16(1);
        o.zeros(8);
        o.be16(2);
        o.be16(16);
        o.be16(0);
        o.be16(0);
        // The sample rate field is 16.16 fixed point too: 8000 is written as 0x1F400000.
        o.be32(t->timescale << 16);
        if (t->streamType == M4SYS_kAMR) {
            M4OSA_UInt8 dsi[9];
            std::memcpy(dsi, kAmrDefaultDsi, 9);
            // A configuration from the stream supplies its first four bytes and bytes 5 and 6; the
            // other bytes come from the default or from the line that sets the last one.
            if (t->dsiSize == 9) {
                std::memcpy(dsi, t->dsi, 4);
                dsi[5] = t->dsi[5];
                dsi[6] = t->dsi[6];
            }
            // The number of speech frames in the largest sample. A frame is 160 units (20 ms at
            // 8000 per second), so units arriving 1600 apart give 10.
            dsi[8] = M4OSA_UInt8(t->maxSampleDelta / 160);
            o.box(17, "damr");
            o.block(dsi, 9);
        } else if (t->streamType == M4SYS_kEVRC) {
            M4OSA_UInt8 dsi[6];
            std::memcpy(dsi, kEvrcDefaultDsi, 6);
            if (t->dsiSize == 6) {
                std::memcpy(dsi, t->dsi, 4);
            }
            dsi[5] = M4OSA_UInt8(t->maxSampleDelta / 160);
            o.box(14, "devc");
            o.block(dsi, 6);
        } else {
            writeEsds(o, t, true);
        }
    } else {
        o.type(t->streamType == M4SYS_kMPEG_4  ? "mp4v"
                : t->streamType == M4SYS_kH263 ? "s263"
                                               : "avc1");
        o.zeros(6);
        o.be16(1);
        o.zeros(8);
        o.zeros(8);
        o.be16(t->width);
        o.be16(t->height);
        o.be32(0x00480000);
        o.be32(0x00480000);
        o.be32(0);
        o.be16(1);
        o.zeros(32);
        o.be16(0x0018);
        o.be16(0xFFFF);
        if (t->streamType == M4SYS_kH263) {
            // Without a 7-byte configuration the default one stands in, so the box has its full
            // length either way.
            const M4OSA_UInt8* dsi = t->dsiSize == 7 ? t->dsi : kH263DefaultDsi;
            const bool bitr = t->avgBitrate != -1;
            o.box(bitr ? 31 : 15, "d263");
            o.block(dsi, 7);
            if (bitr) {
                o.box(16, "bitr");
                o.be32(M4OSA_UInt32(t->avgBitrate));
                o.be32(M4OSA_UInt32(t->maxBitrate));
            }
        } else if (t->streamType == M4SYS_kMPEG_4) {
            writeEsds(o, t, false);
        } else {
            writeAvcC(o, t);
        }
    }

    o.box(l.stsz, "stsz");
    o.be32(0);
    const bool sizeTable = !audio || t->constantSampleSize == 0;
    o.be32(sizeTable ? 0 : t->constantSampleSize);
    o.be32(t->sampleCount);
    if (sizeTable) {
        o.table(t->sizeTable, t->sampleCount);
    }
    o.box(l.stsc, "stsc");
    o.be32(0);
    o.be32(l.chunks);
    // One entry per chunk, even when neighbours hold equally many samples. The size in layout and
    // the 16 bytes per chunk in newChunk count on that.
    for (M4OSA_UInt32 i = 0; i < l.chunks; i++) {
        o.be32(i + 1);
        o.be32(t->chunkSampleCountTable[i]);
        o.be32(1);
    }
    o.box(l.stco, "stco");
    o.be32(0);
    o.be32(l.chunks);
    for (M4OSA_UInt32 i = 0; i < l.chunks; i++) {
        o.be32(t->chunkOffsetTable[i]);
    }
    if (!audio) {
        o.box(l.stss, "stss");
        o.be32(0);
        o.be32(t->syncSampleCount);
        o.table(t->syncTable, t->syncSampleCount);
        o.box(20, "vmhd");
        o.be32(0);
        o.zeros(8);
    } else {
        o.box(16, "smhd");
        o.be32(0);
        o.be32(0);
    }
    (void)c;
}

// Writes the last chunk of a track at close; drops an empty last chunk that is not the first.
M4OSA_ERR finishChunks(M4MP4W_Context* c, M4MP4W_TrackData* t)
{
    if (t->currentChunkBytes != 0) {
        M4OSA_ERR e = writeChunk(c, t);
        if (e != M4NO_ERROR) {
            return e;
        }
        t->chunkOffsetTable[t->currentChunk] = c->writeOffset;
        t->chunkSizeTable[t->currentChunk] = t->currentChunkBytes;
        c->writeOffset += t->currentChunkBytes;
    } else if (t->currentChunk > 0) {
        t->currentChunk--;
    } else {
        // Nothing was buffered and there is no earlier chunk, so chunk 0 is kept with size 0:
        // layout always counts at least one chunk.
        t->chunkOffsetTable[0] = c->writeOffset;
        t->chunkSizeTable[0] = 0;
    }
    return M4NO_ERROR;
}

// Bytes of one AMR frame in storage format, its header byte included: 12200 bits per second gives
// 244 bits in 20 ms, or 31 bytes, plus 1. Any other bitrate gives 0, which the caller must test
// before dividing.
M4OSA_UInt32 amrFrameSize(M4OSA_Int32 bitrate)
{
    switch (bitrate) {
    case 4750:
        return 13;
    case 5150:
        return 14;
    case 5900:
        return 16;
    case 6700:
        return 18;
    case 7400:
        return 20;
    case 7950:
        return 21;
    case 10200:
        return 27;
    case 12200:
        return 32;
    default:
        return 0;
    }
}

} // namespace

// ---- Helpers -----------------------------------------------------------------------------

void M4MP4W_initializeAllocationParameters()
{
    gSteps = GrowthSteps{20000, 18000, 5000, 500, 20000, 32000, 1000};
}

// Always moves to a new block, and frees the old one even when the allocation fails. Callers must
// therefore replace their pointer with the result, and pass the true old size, because that many
// bytes are read.
void* M4MP4W_realloc(void* block, M4OSA_UInt32 oldSize, M4OSA_UInt32 newSize)
{
    void* out = M4OSA_malloc(newSize, kCore, reinterpret_cast<const M4OSA_Char*>("realloc"));
    if (out != nullptr && block != nullptr) {
        std::memcpy(out, block, std::min(oldSize, newSize));
    }
    M4OSA_free(block);
    return out;
}

// Reads the value before overwriting its bytes, so it works in place and gives the same bytes on a
// machine of either byte order. Applied twice on a little-endian machine it would restore the host
// order, so each table must be converted once.
void M4MP4W_convertInt32BE(M4OSA_UInt32* entry)
{
    const M4OSA_UInt32 v = *entry;
    auto* b = reinterpret_cast<M4OSA_UInt8*>(entry);
    b[0] = M4OSA_UInt8(v >> 24);
    b[1] = M4OSA_UInt8(v >> 16);
    b[2] = M4OSA_UInt8(v >> 8);
    b[3] = M4OSA_UInt8(v);
}

void M4MP4W_table32ToBE(M4OSA_UInt32* table, M4OSA_UInt32 count)
{
    for (M4OSA_UInt32 i = 0; i < count; i++) {
        M4MP4W_convertInt32BE(table + i);
    }
}

// reach-kept: the writer's query in its interface; the 3GP shell does not need it
M4OSA_ERR M4MP4W_getVersion(M4OSA_UInt8* major, M4OSA_UInt8* minor, M4OSA_UInt8* revision)
{
    if (major == nullptr || minor == nullptr || revision == nullptr) {
        return M4ERR_PARAMETER;
    }
    *major = 3;
    *minor = 3;
    *revision = 0;
    return M4NO_ERROR;
}

// ---- Opening and streams ------------------------------------------------------------------

M4OSA_ERR M4MP4W_openWrite(
    M4OSA_Context* context, const M4OSA_Char* url, const M4OSA_FileWriterOps* fileWriter)
{
    if (context == nullptr || url == nullptr || fileWriter == nullptr) {
        return M4ERR_PARAMETER;
    }
    *context = nullptr;
    auto* c = static_cast<M4MP4W_Context*>(M4OSA_malloc(
        sizeof(M4MP4W_Context), kCore, reinterpret_cast<const M4OSA_Char*>("MP4 writer context")));
    if (c == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memset(c, 0, sizeof(*c));
    c->state = M4MP4W_opened;
    // Only the pointer is kept, and the file is not opened before startWriting, so the caller's
    // text must stay valid until then. The file operations below must last until the close.
    c->url = url;
    c->estimatedSize = 238;
    c->maxChunkSize = 100000;
    c->maxAUSize = 4096;
    c->fileWriter = fileWriter;
    // Where the first media byte will lie: after the 24-byte default ftyp box and the 8-byte mdat
    // header. Chunk offsets are counted from here; setFtypBox replaces the value.
    c->writeOffset = 32;
    M4MP4W_initializeAllocationParameters();
    *context = c;
    return M4NO_ERROR;
}

// Checks the whole description first, then builds the track and attaches it to the context last,
// so a refused or failed stream leaves no track behind.
M4OSA_ERR M4MP4W_addStream(M4OSA_Context context, M4_StreamDescription* s)
{
    M4MP4W_Context* c = ctx(context);
    if (c == nullptr || s == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->state != M4MP4W_opened && c->state != M4MP4W_ready) {
        return M4ERR_STATE;
    }
    c->state = M4MP4W_ready;
    const bool audio = isAudioType(s->streamType);
    if (!audio && !isVideoType(s->streamType)) {
        return M4ERR_PARAMETER;
    }
    // The id is fixed by the kind of stream, which is why track can look it up without a search.
    if (s->streamID != (audio ? 1u : 2u)) {
        return M4ERR_PARAMETER;
    }
    if (audio ? c->hasAudio : c->hasVideo) {
        return M4MP4W_ERR_SECOND_TRACK;
    }
    const M4OSA_UInt32 dsiSize = s->decoderSpecificInfoSize;
    const auto avg = M4OSA_Int32(s->averageBitrate), max = M4OSA_Int32(s->maxBitrate);
    // The checks of the stream type come before anything is allocated.
    switch (s->streamType) {
    case M4SYS_kAAC:
        // Above 232 bytes the one-byte descriptor lengths of the esds box would wrap.
        if (avg == -1 || max == -1 || (dsiSize & 0xFF) == 0 || dsiSize > 232
            || s->decoderSpecificInfo == nullptr) {
            return M4ERR_PARAMETER;
        }
        break;
    case M4SYS_kAMR:
    case M4SYS_kEVRC: {
        // These formats have a configuration of fixed length. It may be left out, and writeTrak
        // then uses the default bytes.
        const M4OSA_UInt32 want = s->streamType == M4SYS_kAMR ? 9 : 6;
        if (s->timeScale != 8000 || (dsiSize != 0 && dsiSize != want)
            || (dsiSize != 0 && s->decoderSpecificInfo == nullptr)) {
            return M4ERR_PARAMETER;
        }
        break;
    }
    case M4SYS_kMPEG_4:
        if (avg == -1 || dsiSize > 104 || (dsiSize != 0 && s->decoderSpecificInfo == nullptr)) {
            return M4ERR_PARAMETER;
        }
        break;
    case M4SYS_kH263:
        if ((dsiSize != 0 && dsiSize != 7) || (dsiSize != 0 && s->decoderSpecificInfo == nullptr)) {
            return M4ERR_PARAMETER;
        }
        break;
    default: // H.264
        if (dsiSize > 255 || (dsiSize != 0 && s->decoderSpecificInfo == nullptr)) {
            return M4ERR_PARAMETER;
        }
        break;
    }
    // Video times are in milliseconds throughout; closeWrite relies on this when it uses the end
    // time or the audio's length as video units.
    if (!audio && s->timeScale != 1000) {
        return M4ERR_PARAMETER;
    }
    if (audio && s->timeScale == 0) {
        return M4ERR_PARAMETER;
    }

    auto* t = static_cast<M4MP4W_TrackData*>(M4OSA_malloc(sizeof(M4MP4W_TrackData), kCore,
        reinterpret_cast<const M4OSA_Char*>(
            audio ? "M4MP4W_AudioTrackData" : "M4MP4W_VideoTrackData")));
    if (t == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memset(t, 0, sizeof(*t));
    t->state = M4MP4W_ready;
    t->streamType = s->streamType;
    t->timescale = s->timeScale;
    t->sttsEntries = 1;
    // Placeholder picture size, written to the file unless the videoSize option replaces it.
    t->width = 320;
    t->height = 240;
    // The context's limits are copied, so options given later for one stream change that track
    // alone.
    t->maxChunkSize = c->maxChunkSize;
    t->maxAUSize = c->maxAUSize;
    t->sizeBlocks = t->timeBlocks = t->syncBlocks = 1;
    t->avgBitrate = avg;
    t->maxBitrate = s->streamType == M4SYS_kMPEG_4 ? avg : max;
    bool ok = true;
    if (audio) {
        const M4OSA_UInt32 chunkBytes = gSteps.audioChunks * 4;
        // No audio size table is allocated here: as long as all samples have the same size none is
        // needed, and processAU makes it when the first different size arrives.
        t->chunkOffsetTable = allocTable(chunkBytes, "audioTrackPtr->chunkOffsetTable");
        t->timeTable = allocTable(gSteps.audioStts, "audioTrackPtr->TABLE_STTS");
        t->chunkSizeTable = allocTable(chunkBytes, "audioTrackPtr->chunkSizeTable");
        t->chunkSampleCountTable = allocTable(chunkBytes, "audioTrackPtr->chunkSampleNbTable");
        t->chunkStartTimeTable = allocTable(chunkBytes, "audioTrackPtr->chunkTimeMsTable");
        ok = t->chunkOffsetTable && t->timeTable && t->chunkSizeTable && t->chunkSampleCountTable
            && t->chunkStartTimeTable;
        // AMR and EVRC start at one frame of 160 units, so the frames-per-sample byte is at least
        // 1 even for a track with a single unit.
        t->maxSampleDelta = s->streamType == M4SYS_kAAC ? 0 : 160;
    } else {
        const M4OSA_UInt32 chunkBytes = gSteps.videoChunks * 4;
        t->chunkOffsetTable = allocTable(chunkBytes, "videoTrackPtr->chunkOffsetTable");
        t->chunkSizeTable = allocTable(chunkBytes, "videoTrackPtr->chunkSizeTable");
        t->chunkSampleCountTable = allocTable(chunkBytes, "videoTrackPtr->chunkSampleNbTable");
        t->chunkStartTimeTable = allocTable(chunkBytes, "videoTrackPtr->chunkTimeMsTable");
        t->timeTable = allocTable(gSteps.videoStts, "videoTrackPtr->TABLE_STTS");
        t->sizeTable = allocTable(gSteps.videoStsz, "videoTrackPtr->TABLE_STSZ");
        t->syncTable = allocTable(gSteps.videoStss, "videoTrackPtr->TABLE_STSS");
        ok = t->chunkOffsetTable && t->chunkSizeTable && t->chunkSampleCountTable
            && t->chunkStartTimeTable && t->timeTable && t->sizeTable && t->syncTable;
    }
    if (ok && dsiSize != 0) {
        ok = copyDsi(t, s->decoderSpecificInfo, dsiSize,
                 audio ? "audioTrackPtr->DSI" : "videoTrackPtr->DSI")
            == M4NO_ERROR;
    }
    if (!ok) {
        freeTrack(t);
        return M4ERR_ALLOC;
    }
    if (audio) {
        c->audioTrack = t;
        c->hasAudio = 1;
        c->estimatedSize += 402;
    } else {
        c->videoTrack = t;
        c->hasVideo = 1;
        c->estimatedSize += 462;
        if (t->streamType == M4SYS_kMPEG_4) {
            c->estimatedSize += 22 + dsiSize;
        }
    }
    return M4NO_ERROR;
}

// Allocates one chunk buffer per track, opens the file and writes the start of it. The state
// changes before anything can fail, so a failure here still has to be followed by closeWrite,
// which frees everything.
M4OSA_ERR M4MP4W_startWriting(M4OSA_Context context)
{
    M4MP4W_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->state != M4MP4W_ready) {
        return M4ERR_STATE;
    }
    if (c->interleaved && !(c->hasAudio && c->hasVideo)) {
        return M4MP4W_ERR_SECOND_TRACK;
    }
    c->state = M4MP4W_writing;
    for (int k = 0; k < 2; k++) {
        const bool audio = k == 0;
        M4MP4W_TrackData* t = track(c, audio ? 1 : 2);
        if (t == nullptr) {
            continue;
        }
        t->state = M4MP4W_writing;
        // The buffer is used again for every chunk. Its size must not change from here on, and
        // setOption refuses new chunk sizes once writing has started.
        t->chunkBuffer = static_cast<M4OSA_UInt8*>(M4OSA_malloc(t->maxChunkSize, kCore,
            reinterpret_cast<const M4OSA_Char*>(
                audio ? "audioTrackPtr->Chunk[0]" : "videoTrackPtr->Chunk[0]")));
        if (t->chunkBuffer == nullptr) {
            return M4ERR_ALLOC;
        }
        t->currentChunk = 0;
        t->currentChunkBytes = 0;
        t->chunkSampleCountTable[0] = 0;
        t->chunkStartTimeTable[0] = 0;
    }
    if (c->interleaved) {
        const M4MP4W_TrackData* a = c->audioTrack;
        // How many milliseconds of audio fill a chunk, with one unit of the largest size every 20
        // ms: chunks of 3200 bytes and units of 320 give 200 ms. A shorter chunk duration limit
        // takes its place.
        c->interleavePeriod = a->maxAUSize == 0 ? 0 : a->maxChunkSize * 20 / a->maxAUSize;
        if (c->maxChunkDuration != 0 && c->maxChunkDuration < c->interleavePeriod) {
            c->interleavePeriod = c->maxChunkDuration;
        }
    }
    M4OSA_ERR e
        = c->fileWriter->openWrite(&c->fileContext, c->url, M4OSA_kFileWrite | M4OSA_kFileCreate);
    if (e != M4NO_ERROR) {
        // Tells closeWrite that there is no open file to close.
        c->fileContext = nullptr;
        return e;
    }
    Out o{c};
    if (c->ftypMajorBrand == 0) {
        o.box(24, "ftyp");
        o.type("3gp7");
        o.be32(0x00000300);
        o.type("3gp7");
        o.type("isom");
    } else {
        o.box(16 + 4 * c->ftypBrandCount, "ftyp");
        o.be32(c->ftypMajorBrand);
        o.be32(c->ftypMinorVersion);
        for (M4OSA_UInt32 i = 0; i < c->ftypBrandCount; i++) {
            o.be32(c->ftypBrands[i]);
        }
    }
    // The size is not known yet. Close overwrites the 0 once all media data is in the file.
    o.box(0, "mdat");
    return o.err;
}

// ---- The access-unit cycle ----------------------------------------------------------------

M4OSA_ERR M4MP4W_startAU(M4OSA_Context context, M4OSA_UInt32 streamId, M4_StreamAccessUnit* unit)
{
    M4MP4W_Context* c = ctx(context);
    if (c == nullptr || unit == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->state != M4MP4W_writing) {
        return M4ERR_STATE;
    }
    if (streamId != 1 && streamId != 2) {
        return M4ERR_BAD_STREAM_ID;
    }
    M4MP4W_TrackData* t = track(c, streamId);
    if (t == nullptr) {
        return M4ERR_BAD_STREAM_ID;
    }
    if (t->state != M4MP4W_writing) {
        return M4ERR_STATE;
    }
    if (t->chunkStartTimeTable == nullptr || t->chunkSampleCountTable == nullptr
        || t->chunkSizeTable == nullptr || t->chunkOffsetTable == nullptr) {
        return M4ERR_ALLOC;
    }
    t->state = M4MP4W_writing_startAU;
    // Cannot wrap, because processAU refuses a unit that does not fit in what is left of the
    // chunk.
    const M4OSA_UInt32 free = t->maxChunkSize - t->currentChunkBytes;
    // Age runs from the chunk's recorded start to the last stored unit, not to the one about to
    // come, so a chunk can exceed the limit by one unit. With a limit of 1000 ms and a start of 0,
    // a stored unit at 1020 ms makes the next one open a new chunk.
    const double age = double(t->lastCTS) * 1000.0 / double(t->timescale)
        - double(t->chunkStartTimeTable[t->currentChunk]);
    const auto chunkAge = M4OSA_UInt32(age < 0 ? 0 : age);
    // The coming unit's size is unknown, so there must be room for the largest one: with
    // 100000-byte chunks and 4096-byte units a new chunk starts once more than 95904 bytes are
    // used. A duration limit of 0 means none.
    if (free < t->maxAUSize || (c->maxChunkDuration != 0 && chunkAge >= c->maxChunkDuration)) {
        M4OSA_ERR e = newChunk(c, t, streamId == 1);
        if (e != M4NO_ERROR) {
            return e;
        }
    }
    // H.264 data starts 4 bytes further on, so that processAU can put the length in front of it
    // without moving the data.
    unit->dataAddress
        = t->chunkBuffer + t->currentChunkBytes + (t->streamType == M4SYS_kH264 ? 4 : 0);
    unit->size = t->maxChunkSize - t->currentChunkBytes;
    return M4NO_ERROR;
}

// Records the unit written into the buffer lent by startAU. The size and time limits are tested
// before any table or counter is touched, so a unit turned away with the oversize warning leaves
// no trace in the file.
M4OSA_ERR M4MP4W_processAU(M4OSA_Context context, M4OSA_UInt32 streamId, M4_StreamAccessUnit* unit)
{
    M4MP4W_Context* c = ctx(context);
    if (c == nullptr || unit == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->state != M4MP4W_writing) {
        return M4ERR_STATE;
    }
    if (streamId != 1 && streamId != 2) {
        return M4ERR_BAD_STREAM_ID;
    }
    M4MP4W_TrackData* t = track(c, streamId);
    if (t == nullptr) {
        return M4ERR_BAD_STREAM_ID;
    }
    const bool audio = streamId == 1;
    const bool h264 = t->streamType == M4SYS_kH264;
    if (t->state != M4MP4W_writing_startAU) {
        return M4ERR_STATE;
    }
    // A table lost to a failed growth keeps refusing: the track's close fails in turn.
    if (t->chunkSampleCountTable == nullptr || t->chunkStartTimeTable == nullptr
        || t->chunkSizeTable == nullptr || t->chunkOffsetTable == nullptr || t->timeTable == nullptr
        || (!audio && (t->sizeTable == nullptr || t->syncTable == nullptr))
        || (audio && t->constantSampleSize == 0 && t->sampleCount != 0
            && t->sizeTable == nullptr)) {
        return M4ERR_ALLOC;
    }
    // An access unit larger than the room startAU gave would have run past the chunk buffer.
    if (unit->size > t->maxChunkSize - t->currentChunkBytes - (h264 ? 4 : 0)
        || unit->dataAddress != t->chunkBuffer + t->currentChunkBytes + (h264 ? 4 : 0)) {
        return M4ERR_PARAMETER;
    }
    // The sum is made in 64 bits so that it cannot wrap below the limit. Interleaved audio is not
    // tested, because its bytes are already estimated along with the video.
    if ((!audio || !c->interleaved) && c->maxFileSize != 0
        && uint64_t(c->estimatedSize) + unit->size + 32 + (h264 ? 4 : 0) > c->maxFileSize) {
        return M4WAR_MP4W_OVERSIZE;
    }
    // In interleaved files audio may not reach the time of the latest video unit: after video at
    // 66 ms, audio at 60 ms is taken and audio at 66 ms is refused. The limit starts at 0, so
    // video has to come first.
    if (audio && c->interleaved && c->audioTimeLimit <= msOf(unit->CTS, t->timescale)) {
        return M4WAR_MP4W_OVERSIZE;
    }
    M4OSA_UInt32 size = unit->size;
    // The start of the unit moves back over the 4 reserved bytes, which take the length, most
    // significant byte first: 300 bytes give 00 00 01 2C and a sample of 304. The caller's unit
    // describes the prefixed sample afterwards.
    if (h264) {
        unit->dataAddress -= 4;
        unit->dataAddress[0] = M4OSA_UInt8(size >> 24);
        unit->dataAddress[1] = M4OSA_UInt8(size >> 16);
        unit->dataAddress[2] = M4OSA_UInt8(size >> 8);
        unit->dataAddress[3] = M4OSA_UInt8(size);
        size += 4;
        unit->size = size;
    }
    const bool countAudio = !audio || !c->interleaved;
    // Distance from the previous unit of this track. For the first unit it means nothing, and
    // neither branch below stores it then.
    const M4OSA_UInt32 delta = unit->CTS - t->lastCTS;

    // Sample sizes.
    if (!audio) {
        if (!growFor(t->sizeTable, t->sizeBlocks, t->sampleCount, 4, gSteps.videoStsz)) {
            return M4ERR_ALLOC;
        }
        t->sizeTable[t->sampleCount] = size;
        c->estimatedSize += 4;
    } else if (t->sampleCount == 0) {
        t->constantSampleSize = size;
    } else if (t->constantSampleSize != 0) {
        if (size != t->constantSampleSize) {
            // Enough blocks for all earlier samples plus the new one: after 5000 equal samples,
            // 20000 / 20000 + 1 gives 2 blocks. The earlier entries are then filled in with the
            // size they shared.
            const M4OSA_UInt32 blocks = t->sampleCount * 4 / gSteps.audioStsz + 1;
            t->sizeTable = allocTable(blocks * gSteps.audioStsz, "audioTrackPtr->TABLE_STSZ");
            if (t->sizeTable == nullptr) {
                return M4ERR_ALLOC;
            }
            t->sizeBlocks = blocks;
            for (M4OSA_UInt32 i = 0; i < t->sampleCount; i++) {
                t->sizeTable[i] = t->constantSampleSize;
            }
            if (!growFor(t->sizeTable, t->sizeBlocks, t->sampleCount, 4, gSteps.audioStsz)) {
                return M4ERR_ALLOC;
            }
            t->sizeTable[t->sampleCount] = size;
            // From now on 0 sends each further sample to the table branch and makes layout and
            // writeTrak put out the table.
            t->constantSampleSize = 0;
            if (countAudio) {
                c->estimatedSize += 4 * t->sampleCount;
            }
        }
    } else {
        if (!growFor(t->sizeTable, t->sizeBlocks, t->sampleCount, 4, gSteps.audioStsz)) {
            return M4ERR_ALLOC;
        }
        t->sizeTable[t->sampleCount] = size;
        if (countAudio) {
            c->estimatedSize += 4;
        }
    }

    // Time to sample.
    M4OSA_UInt32* stts = t->timeTable;
    if (audio) {
        if (t->sampleCount != 0) {
            t->maxSampleDelta = std::max(t->maxSampleDelta, delta);
        }
        if (t->sampleCount == 0) {
            stts[0] = 1;
            stts[1] = 0;
            t->sttsEntries = 1;
            c->estimatedSize += 8;
        } else if (t->sampleCount == 1) {
            // The second unit gives the first real distance and is counted with the first one.
            // Units at 0, 160, 320 and 640 give the entries (3, 160) and (1, 320); closeWrite
            // shifts the counts to make them durations.
            stts[0] = 2;
            stts[1] = delta;
            t->sttsEntries = 2;
            c->estimatedSize += 8;
        } else if (delta == stts[2 * (t->sttsEntries - 2) + 1]) {
            stts[2 * (t->sttsEntries - 2)]++;
        } else {
            if (!growFor(t->timeTable, t->timeBlocks, t->sttsEntries, 8, gSteps.audioStts)) {
                return M4ERR_ALLOC;
            }
            // Growing may have moved the table, so the pointer is read again.
            stts = t->timeTable;
            stts[2 * (t->sttsEntries - 1)] = 1;
            stts[2 * (t->sttsEntries - 1) + 1] = delta;
            t->sttsEntries++;
            c->estimatedSize += 8;
        }
    } else {
        if (t->sampleCount == 0) {
            stts[0] = 1;
            stts[1] = 0;
            t->sttsEntries = 1;
            c->estimatedSize += 8;
        } else if (t->sampleCount == 1) {
            // Video counts each unit when its successor arrives, so during writing the counts add
            // up to one less than the number of samples. Units at 0, 66 and 133 give (1, 66) and
            // (1, 67); the last unit's duration is added at close.
            stts[1] = delta;
        } else if (delta == stts[2 * (t->sttsEntries - 1) + 1]) {
            stts[2 * (t->sttsEntries - 1)]++;
        } else {
            if (!growFor(t->timeTable, t->timeBlocks, t->sttsEntries + 1, 8, gSteps.videoStts)) {
                return M4ERR_ALLOC;
            }
            stts = t->timeTable;
            stts[2 * t->sttsEntries] = 1;
            stts[2 * t->sttsEntries + 1] = delta;
            t->sttsEntries++;
            c->estimatedSize += 8;
        }
    }

    t->state = M4MP4W_writing;
    t->currentChunkBytes += size;
    t->sampleCount++;
    t->chunkSampleCountTable[t->currentChunk]++;
    if (!audio && unit->attribute == M4SYS_kFragAttrOk) {
        if (!growFor(t->syncTable, t->syncBlocks, t->syncSampleCount, 4, gSteps.videoStss)) {
            return M4ERR_ALLOC;
        }
        // Sample numbers in the sync table start at 1, hence the entry is made after sampleCount
        // went up: a sync unit that comes first is stored as 1.
        t->syncTable[t->syncSampleCount++] = t->sampleCount;
        c->estimatedSize += 4;
    }
    const M4OSA_UInt32 previousCTS = t->lastCTS;
    t->lastCTS = unit->CTS;
    if (countAudio) {
        c->estimatedSize += size;
    }
    if (!audio && c->interleaved) {
        // Lets audio follow up to this video unit's time.
        c->audioTimeLimit = msOf(unit->CTS, t->timescale);
        if (c->interleavePeriod == 0) {
            // The unit is already stored when this warning is returned; what is missing is the
            // estimate of the audio's size, so the unit must not be given again.
            return M4WAR_MP4W_NOT_EVALUABLE;
        }
        // Expected audio bytes per millisecond: a unit of the largest size every 20 ms, plus 16
        // bytes of chunk tables per interleave period. Units of 320 bytes and a period of 200 ms
        // give 16 + 0.08.
        const double rate = c->audioTrack->maxAUSize * 0.05 + 16.0 / c->interleavePeriod;
        const auto share = [&](M4OSA_UInt32 units) {
            return M4OSA_UInt32(double(msOf(units, t->timescale)) * rate);
        };
        // Swaps the share up to the previous video unit for the share up to this one. Both are
        // rounded the same way, so exactly what was added before is taken out, and no rounding
        // errors build up.
        c->estimatedSize
            = c->estimatedSize - share(t->sampleCount > 1 ? previousCTS : 0) + share(unit->CTS);
    }
    return M4NO_ERROR;
}

// ---- Closing ------------------------------------------------------------------------------

M4OSA_ERR M4MP4W_closeWrite(M4OSA_Context context)
{
    M4MP4W_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    const bool wasWriting = c->state == M4MP4W_writing;
    // Set before anything can fail, because freeContext refuses a context in any other state.
    c->state = M4MP4W_closed;
    M4MP4W_TrackData* a = track(c, 1);
    M4MP4W_TrackData* v = track(c, 2);
    const bool withAudio = a != nullptr && a->sampleCount > 0;
    const bool withVideo = v != nullptr && v->sampleCount > 0;
    M4OSA_ERR err = M4NO_ERROR;
    M4OSA_UInt32 videoUnits = 0, audioUnits = 0;

    if (wasWriting && (withAudio || withVideo)) {
        if (withVideo) {
            if (!v->chunkSizeTable || !v->chunkOffsetTable || !v->chunkSampleCountTable
                || !v->chunkStartTimeTable || !v->timeTable || !v->sizeTable || !v->syncTable) {
                err = M4ERR_ALLOC;
                goto cleanUp;
            }
            v->state = M4MP4W_closed;
            // The video's last chunk goes out before the audio's; each takes its offset from the
            // shared write offset at that moment.
            err = finishChunks(c, v);
            if (err != M4NO_ERROR) {
                goto cleanUp;
            }
            M4OSA_UInt32* stts = v->timeTable;
            if (c->videoEndTime != 0) {
                // The last picture is shown until the given end time: with units at 0, 66 and 133
                // and an end of 200, the entry (1, 67) is appended.
                const M4OSA_UInt32 last = c->videoEndTime - v->lastCTS;
                if (v->sampleCount >= 2) {
                    if (!growFor(
                            v->timeTable, v->timeBlocks, v->sttsEntries + 1, 8, gSteps.videoStts)) {
                        err = M4ERR_ALLOC;
                        goto cleanUp;
                    }
                    stts = v->timeTable;
                    stts[2 * v->sttsEntries] = 1;
                    stts[2 * v->sttsEntries + 1] = last;
                    v->sttsEntries++;
                } else {
                    stts[1] = last;
                }
                videoUnits = c->videoEndTime;
            } else if (v->sampleCount >= 2) {
                // Without an end time the last unit lasts as long as the one before it, so
                // counting it in the last entry is enough.
                stts[2 * (v->sttsEntries - 1)]++;
                videoUnits = v->lastCTS + stts[2 * (v->sttsEntries - 1) + 1];
            } else {
                // A single picture has no distance to go by. It lasts as long as the audio up to
                // its last unit, or 66 ms when there is no audio track.
                stts[1] = c->audioTrack != nullptr
                    ? msOf(c->audioTrack->lastCTS, c->audioTrack->timescale)
                    : 66;
                videoUnits = stts[1];
            }
            // Swapped in place, so no entry may be read as a number after this. The durations
            // above have to be settled first.
            M4MP4W_table32ToBE(v->sizeTable, v->sampleCount);
            M4MP4W_table32ToBE(v->timeTable, 2 * v->sttsEntries);
            M4MP4W_table32ToBE(v->syncTable, v->syncSampleCount);
        }
        if (withAudio) {
            if (!a->chunkSizeTable || !a->chunkOffsetTable || !a->chunkSampleCountTable
                || !a->chunkStartTimeTable || !a->timeTable
                || (a->constantSampleSize == 0 && !a->sizeTable)) {
                err = M4ERR_ALLOC;
                goto cleanUp;
            }
            a->state = M4MP4W_closed;
            // Added up before finishChunks, which may step currentChunk back and would then leave
            // a chunk out of the sum.
            M4OSA_UInt32 bytes = a->currentChunkBytes;
            for (M4OSA_UInt32 i = 0; i < a->currentChunk; i++) {
                bytes += a->chunkSizeTable[i];
            }
            err = finishChunks(c, a);
            if (err != M4NO_ERROR) {
                goto cleanUp;
            }
            if (a->sttsEntries > 1) {
                audioUnits = a->lastCTS + a->timeTable[2 * (a->sttsEntries - 2) + 1];
            } else if (a->streamType == M4SYS_kAMR && a->lastCTS == 0) {
                // One stored unit at time 0 may hold many frames, so the length comes from the
                // byte count: at 12200 bits per second, 320 bytes are 10 frames of 160 units, or
                // 200 ms.
                const M4OSA_UInt32 frame = amrFrameSize(a->avgBitrate);
                audioUnits = frame == 0 ? 0 : a->maxSampleDelta * (bytes / frame);
            } else {
                audioUnits = a->lastCTS;
            }
            if (a->sttsEntries > 2) {
                // Each unit was counted with its distance from the one before it (the first
                // with the second's): a unit lasts until the next one, the last as long as the
                // one before it, so that a unit after a gap keeps its time.
                a->timeTable[0]--;
                a->timeTable[2 * (a->sttsEntries - 2)]++;
            }
            if (a->constantSampleSize == 0) {
                M4MP4W_table32ToBE(a->sizeTable, a->sampleCount);
            }
            M4MP4W_table32ToBE(a->timeTable, 2 * (a->sttsEntries - 1));
        }
        {
            const M4OSA_UInt32 audioMs = withAudio ? msOf(audioUnits, a->timescale) : 0;
            const M4OSA_UInt32 videoMs = withVideo ? msOf(videoUnits, v->timescale) : 0;
            c->duration = std::max(audioMs, videoMs);
            M4OSA_UInt32 fileSize = 0;
            // Read after the last chunks and before the movie box, so it marks the end of the
            // media data.
            err = c->fileWriter->getOption(c->fileContext, M4OSA_kFileWriteGetFileSize, &fileSize);
            if (err != M4NO_ERROR) {
                goto cleanUp;
            }
            // The moov header and the movie header box; the tracks that hold samples add their own
            // sizes. A track without samples is left out here and below alike.
            M4OSA_UInt32 moov = 8 + 108;
            if (withAudio) {
                moov += layout(a, true).trak;
            }
            if (withVideo) {
                moov += layout(v, false).trak;
            }
            Out o{c};
            o.box(moov, "moov");
            o.box(108, "mvhd");
            o.be32(0);
            o.be32(kFixedTime);
            o.be32(kFixedTime);
            // The movie's timescale is 1000, which makes its duration and the track headers'
            // durations milliseconds.
            o.be32(1000);
            o.be32(c->duration);
            o.be32(0x00010000);
            o.be16(0x0100);
            o.zeros(10);
            o.matrix();
            o.zeros(24);
            // The next free track id, after 1 for audio and 2 for video.
            o.be32(3);
            if (withAudio) {
                writeTrak(o, c, a, true, audioUnits);
            }
            if (withVideo) {
                writeTrak(o, c, v, false, videoUnits);
            }
            // The signature.
            o.box(94, "skip");
            o.block(c->embeddedString ? c->embeddedString : kDefaultEmbeddedString, 16);
            const M4OSA_UInt32 ver = c->version;
            // The version number as three digits with points between them: 123 is written as
            // 1.2.3.
            const M4OSA_UInt8 version[6] = {' ', M4OSA_UInt8('0' + ver / 100), '.',
                M4OSA_UInt8('0' + (ver % 100) / 10), '.', M4OSA_UInt8('0' + ver % 10)};
            o.block(version, 6);
            o.block(" -- ", 4);
            o.block(c->integrationTag ? c->integrationTag : kDefaultIntegrationTag, 60);
            err = o.err;
            if (err != M4NO_ERROR) {
                goto cleanUp;
            }
            const M4OSA_UInt32 ftyp = c->ftypMajorBrand == 0 ? 24 : 16 + 4 * c->ftypBrandCount;
            // The mdat box begins right after ftyp, and its size field comes first. With a 24-byte
            // ftyp and 1000 media bytes the file stood at 1032, so 1008 is written: the data plus
            // its 8-byte header.
            M4OSA_Int32 pos = M4OSA_Int32(ftyp);
            err = c->fileWriter->seek(c->fileContext, M4OSA_kFileSeekBeginning, &pos);
            if (err == M4NO_ERROR) {
                o.be32(fileSize - ftyp);
                err = o.err;
            }
        }
    }

cleanUp:
    M4OSA_ERR closeErr = M4NO_ERROR;
    if (c->fileContext != nullptr) {
        closeErr = c->fileWriter->closeWrite(c->fileContext);
        c->fileContext = nullptr;
    }
    M4OSA_free(c->embeddedString);
    // Cleared because freeContext frees both strings as well.
    c->embeddedString = nullptr;
    M4OSA_free(c->integrationTag);
    c->integrationTag = nullptr;
    const M4OSA_ERR freeErr = M4MP4W_freeContext(c);
    // The first failure while finishing wins over one from closing the file, and that one over one
    // from freeing.
    if (err != M4NO_ERROR) {
        return err;
    }
    return closeErr != M4NO_ERROR ? closeErr : freeErr;
}

// closeWrite is what sets the closed state, so calling this on a context still in use is refused
// rather than freeing it early.
M4OSA_ERR M4MP4W_freeContext(M4OSA_Context context)
{
    M4MP4W_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->state != M4MP4W_closed) {
        return M4ERR_STATE;
    }
    freeTrack(c->audioTrack);
    freeTrack(c->videoTrack);
    M4OSA_free(c->embeddedString);
    M4OSA_free(c->integrationTag);
    M4OSA_free(c);
    return M4NO_ERROR;
}

// ---- Options and queries ------------------------------------------------------------------

M4OSA_ERR M4MP4W_setOption(M4OSA_Context context, M4OSA_UInt32 option, M4OSA_DataOption value)
{
    M4MP4W_Context* c = ctx(context);
    if (c == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The end time and a late video configuration are read when the movie box is written, so they
    // may come during writing. The ftyp box must be set before any stream is added, because it
    // resets the size estimate to which each stream adds its part. All other options end when
    // writing starts.
    if (option == M4MP4W_setVideoEndTime || option == M4MP4W_DSI) {
        if (c->state == M4MP4W_closed) {
            return M4ERR_STATE;
        }
    } else if (option == M4MP4W_setFtypBox) {
        if (c->state != M4MP4W_opened) {
            return M4ERR_STATE;
        }
    } else if (c->state != M4MP4W_opened && c->state != M4MP4W_ready) {
        return M4ERR_STATE;
    }
    // The value's real type depends on the option. This view is used just by the cases that take a
    // stream id and a value; the others cast again.
    auto* ov = static_cast<M4WRITER_OptionValue*>(value);
    switch (option) {
    case M4MP4W_maxChunkSize:
    case M4MP4W_maxAUsize: {
        const bool chunk = option == M4MP4W_maxChunkSize;
        // Stream 0 stands for the whole file: the value goes to the tracks already added and
        // becomes the default for those added later.
        if (ov->streamID == 0) {
            (chunk ? c->maxChunkSize : c->maxAUSize) = ov->value;
            for (M4MP4W_TrackData* t : {track(c, 1), track(c, 2)}) {
                if (t != nullptr) {
                    (chunk ? t->maxChunkSize : t->maxAUSize) = ov->value;
                }
            }
            return M4NO_ERROR;
        }
        M4MP4W_TrackData* t = track(c, ov->streamID);
        if (t == nullptr) {
            return M4ERR_BAD_STREAM_ID;
        }
        (chunk ? t->maxChunkSize : t->maxAUSize) = ov->value;
        return M4NO_ERROR;
    }
    case M4MP4W_maxChunkInter:
        if (ov->streamID != 0) {
            return M4ERR_BAD_STREAM_ID;
        }
        c->maxChunkDuration = ov->value;
        return M4NO_ERROR;
    case M4MP4W_videoSize: {
        auto* vs = static_cast<M4MP4W_VideoSize*>(value);
        M4MP4W_TrackData* t = vs->streamID == 2 ? track(c, 2) : nullptr;
        if (t == nullptr) {
            return M4ERR_BAD_STREAM_ID;
        }
        t->height = vs->height;
        t->width = vs->width;
        return M4NO_ERROR;
    }
    case M4MP4W_maxFileSize:
        c->maxFileSize = *static_cast<M4OSA_UInt32*>(value);
        return M4NO_ERROR;
    case M4MP4W_embeddedVersion:
        if (ov->streamID != 0) {
            return M4ERR_BAD_STREAM_ID;
        }
        c->version = ov->value;
        return M4NO_ERROR;
    case M4MP4W_interleave:
        // Interleaving ties the audio to the video's times, so both tracks must have been added
        // before it can be set.
        if (!(c->hasAudio && c->hasVideo)) {
            return M4ERR_STATE;
        }
        c->interleaved = M4OSA_UInt8(ov->value);
        return M4NO_ERROR;
    case M4MP4W_embeddedString:
    case M4MP4W_integrationTag: {
        auto* m = static_cast<M4MP4W_memAddr*>(value);
        const bool tag = option == M4MP4W_integrationTag;
        const M4OSA_UInt32 n = tag ? 60 : 16;
        // The embedded string must bring all 16 bytes, while a tag may be shorter or empty. Longer
        // values are cut to 16 or 60 bytes.
        if ((!tag && m->size < 16) || (m->size != 0 && m->addr == nullptr)) {
            return M4ERR_PARAMETER;
        }
        M4OSA_UInt8*& block = tag ? c->integrationTag : c->embeddedString;
        if (block == nullptr) {
            block = static_cast<M4OSA_UInt8*>(M4OSA_malloc(n, kCore,
                reinterpret_cast<const M4OSA_Char*>(tag ? "integrationTag" : "embeddedString")));
            if (block == nullptr) {
                return M4ERR_ALLOC;
            }
        }
        // A short tag is laid over the default one, so nothing remains of a longer tag set
        // earlier.
        if (m->size < n) {
            std::memcpy(block, kDefaultIntegrationTag, n);
        }
        std::memcpy(block, m->addr, std::min(m->size, n));
        return M4NO_ERROR;
    }
    case M4MP4W_setVideoEndTime:
        c->videoEndTime = *static_cast<M4OSA_UInt32*>(value);
        return M4NO_ERROR;
    case M4MP4W_setFtypBox: {
        auto* f = static_cast<M4WRITER_FtypBox*>(value);
        // A major brand of 0 is what startWriting and closeWrite take to mean the default box, so
        // it cannot be a real value here.
        if (f->major_brand == 0 || f->nbCompatibleBrands > 10) {
            return M4ERR_PARAMETER;
        }
        c->ftypMajorBrand = f->major_brand;
        c->ftypMinorVersion = f->minor_version;
        c->ftypBrandCount = f->nbCompatibleBrands;
        std::memcpy(c->ftypBrands, f->compatible_brands, sizeof(c->ftypBrands));
        // The ftyp box of 16 + 4 bytes per brand plus the 8-byte mdat header: 3 brands put the
        // first media byte at 36.
        c->writeOffset = 24 + 4 * f->nbCompatibleBrands;
        c->estimatedSize = 234 + 4 * f->nbCompatibleBrands;
        return M4NO_ERROR;
    }
    case M4MP4W_DSI: {
        auto* d = static_cast<M4WRITER_DSIOption*>(value);
        if (d->streamID == 1) {
            return M4ERR_NOT_SETTABLE;
        }
        M4MP4W_TrackData* t = d->streamID == 2 ? track(c, 2) : nullptr;
        if (t == nullptr) {
            return M4ERR_BAD_STREAM_ID;
        }
        // A configuration can be supplied once, and not at all if the stream was added with one.
        if (t->dsi != nullptr) {
            return M4ERR_STATE;
        }
        if (d->size == 0 || d->pDSI == nullptr) {
            return M4ERR_PARAMETER;
        }
        // The same length limits as in addStream, since the bytes end up in the same boxes.
        if (t->streamType == M4SYS_kMPEG_4) {
            if (d->size > 104) {
                return M4ERR_PARAMETER;
            }
        } else if (t->streamType == M4SYS_kH263) {
            if (d->size != 7) {
                return M4ERR_PARAMETER;
            }
        } else if (d->size > 255) {
            return M4ERR_PARAMETER;
        }
        M4OSA_ERR e = copyDsi(t, d->pDSI, d->size, "videoTrackPtr->DSI");
        if (e == M4NO_ERROR && t->streamType == M4SYS_kMPEG_4) {
            c->estimatedSize += d->size;
        }
        return e;
    }
    case 0xC101:
    case 0xC104:
    case 0xC105:
    case 0xC111:
    case 0xC112:
    case 0xC113:
    case 0xC121:
    case 0xC131:
    case 0xC132:
        return M4ERR_NOT_SETTABLE;
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

M4OSA_ERR M4MP4W_getOption(M4OSA_Context context, M4OSA_UInt32 option, M4OSA_DataOption* value)
{
    M4MP4W_Context* c = ctx(context);
    // Unlike setOption, this takes a pointer to the pointer: the answer is written into the
    // caller's storage behind it, which also has to carry the stream id on entry for the options
    // that use one.
    if (c == nullptr || value == nullptr || *value == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->state != M4MP4W_opened && c->state != M4MP4W_ready) {
        return M4ERR_STATE;
    }
    auto* ov = static_cast<M4WRITER_OptionValue*>(*value);
    switch (option) {
    case M4MP4W_maxChunkSize:
    case M4MP4W_maxAUsize: {
        const bool chunk = option == M4MP4W_maxChunkSize;
        if (ov->streamID == 0) {
            ov->value = chunk ? c->maxChunkSize : c->maxAUSize;
            return M4NO_ERROR;
        }
        M4MP4W_TrackData* t = track(c, ov->streamID);
        if (t == nullptr) {
            return M4ERR_BAD_STREAM_ID;
        }
        ov->value = chunk ? t->maxChunkSize : t->maxAUSize;
        return M4NO_ERROR;
    }
    case M4MP4W_maxChunkInter:
        if (ov->streamID != 0) {
            return M4ERR_BAD_STREAM_ID;
        }
        ov->value = c->maxChunkDuration;
        return M4NO_ERROR;
    case M4MP4W_videoSize: {
        auto* vs = static_cast<M4MP4W_VideoSize*>(*value);
        M4MP4W_TrackData* t = vs->streamID == 2 ? track(c, 2) : nullptr;
        if (t == nullptr) {
            return M4ERR_BAD_STREAM_ID;
        }
        vs->height = t->height;
        vs->width = t->width;
        return M4NO_ERROR;
    }
    case M4MP4W_embeddedVersion:
        if (ov->streamID != 0) {
            return M4ERR_BAD_STREAM_ID;
        }
        ov->value = c->version;
        return M4NO_ERROR;
    case M4MP4W_interleave:
        ov->value = c->interleaved;
        return M4NO_ERROR;
    case M4MP4W_embeddedString:
    case M4MP4W_integrationTag: {
        auto* m = static_cast<M4MP4W_memAddr*>(*value);
        const bool tag = option == M4MP4W_integrationTag;
        const M4OSA_UInt32 n = tag ? 60 : 16;
        // On entry the size is the room the caller offers, which must hold the whole text; on
        // return it is the length written. Before anything is set, the default text is given.
        if (m->size < n || m->addr == nullptr) {
            return M4ERR_PARAMETER;
        }
        const M4OSA_UInt8* src = tag
            ? (c->integrationTag ? c->integrationTag : kDefaultIntegrationTag)
            : (c->embeddedString ? c->embeddedString : kDefaultEmbeddedString);
        std::memcpy(m->addr, src, n);
        m->size = n;
        return M4NO_ERROR;
    }
    case 0xC101:
    case 0xC104:
    case 0xC105:
    case 0xC111:
    case 0xC112:
    case 0xC113:
    case 0xC121:
    case 0xC131:
    case 0xC132:
        return M4ERR_NOT_SETTABLE;
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

// reach-kept: the writer's query in its interface; the 3GP shell does not need it
M4OSA_ERR M4MP4W_getState(M4OSA_Context context, M4OSA_UInt32* state, M4OSA_UInt32 streamId)
{
    M4MP4W_Context* c = ctx(context);
    if (c == nullptr || state == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Stream 0 asks for the writer's own state, 1 and 2 for a track's, which also tells whether a
    // unit is waiting between startAU and processAU.
    if (streamId == 0) {
        *state = c->state;
        return M4NO_ERROR;
    }
    M4MP4W_TrackData* t = track(c, streamId);
    if (t == nullptr) {
        return M4ERR_BAD_STREAM_ID;
    }
    *state = t->state;
    return M4NO_ERROR;
}

M4OSA_ERR M4MP4W_getCurrentFileSize(M4OSA_Context context, M4OSA_UInt32* size)
{
    M4MP4W_Context* c = ctx(context);
    if (c == nullptr || size == nullptr) {
        return M4ERR_PARAMETER;
    }
    *size = c->estimatedSize;
    return M4NO_ERROR;
}
