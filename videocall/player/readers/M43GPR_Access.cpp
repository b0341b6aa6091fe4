// The 3GP/MP4 file parser's sample access: samples delivered in decoding order, streams placed
// by time and random-access point, the playable time at a byte offset, and the movie fragments
// whose sample tables are loaded one segment at a time as reading and positioning reach them.
#include "M43GPR_internal.h"

#include <cstring>

namespace m43gpr {
namespace {

// Walks a stream's sample tables to read, place and time its samples. A stream holds the tables of
// one segment at a time: the movie box's tables are the first segment, and each track fragment
// taken joins a linked list behind it. searchFragment drives the box parser, whose parseTfhd and
// parseTrun rebuild the tables; loadSegment does the same for a segment already listed. The
// streams share one file position, and positionedStream names the stream it suits, or is -1.
// segmentEndTime must be set before a search, because a new segment starts there. Queries save the
// position and restore it.
struct SavedPosition {
    M4OSA_UInt32 currentChunk, stscEntry, sampleInChunk, currentSample, sttsEntry, sttsIndex,
        stssCursor, decodingTime, chunkOffset;
    M4OSA_Bool timePlaced;
    M43GPR_TrafProperties* segment;
};

// The initialisers are matched by position, so they must keep the member order of SavedPosition.
// segmentEndTime, the search position and the segment list are not saved: fragments found by a
// query stay listed and need no second search.
SavedPosition save(const M43GPR_StreamCtxt* s)
{
    return SavedPosition{s->currentChunk, s->stscEntry, s->sampleInChunk, s->currentSample,
        s->sttsEntry, s->sttsIndex, s->stssCursor, s->decodingTime, s->chunkOffset, s->timePlaced,
        s->currentSegment};
}

M4OSA_ERR loadSegment(M43GPR_Context c, M43GPR_StreamCtxt* s, M43GPR_TrafProperties* seg);

// Reloads the saved segment only if another has been loaded since, and writes the fields back even
// when that load fails, returning its result. The file position may have moved, so
// positionedStream becomes -1 and the next read seeks.
M4OSA_ERR restore(M43GPR_Context c, M43GPR_StreamCtxt* s, const SavedPosition& p)
{
    M4OSA_ERR err = 0;
    if (s->currentSegment != p.segment) {
        err = loadSegment(c, s, p.segment);
    }
    s->currentChunk = p.currentChunk;
    s->stscEntry = p.stscEntry;
    s->sampleInChunk = p.sampleInChunk;
    s->currentSample = p.currentSample;
    s->sttsEntry = p.sttsEntry;
    s->sttsIndex = p.sttsIndex;
    s->stssCursor = p.stssCursor;
    s->decodingTime = p.decodingTime;
    s->chunkOffset = p.chunkOffset;
    s->timePlaced = p.timePlaced;
    c->positionedStream = -1;
    return err;
}

// Sample times in the tables count from the segment's own start; adding this gives the time in the
// stream. Without fragments it is 0.
M4OSA_UInt32 segmentStart(const M43GPR_Context c, const M43GPR_StreamCtxt* s)
{
    return c->fragmented && s->currentSegment != nullptr ? s->currentSegment->startTime : 0;
}

// A segment without sync samples holds the single entry 0xFFFFFFFF in its sync table.
void finishTraf(M43GPR_Context c, M43GPR_StreamCtxt* s, M43GPR_TrafProperties* seg)
{
    M43GPR_SampleTable& ss = s->tables[TABLE_STSS];
    // An empty sync table makes M43GPR_getNextAu report every sample as a random-access point, so
    // a fragment with samples but no sync sample needs the marker entry to say the opposite.
    // hasSyncSamples keeps the answer in the segment, which lets M43GPR_getPrevRapTime pass over
    // it without loading its tables.
    if (ss.count == 0 && s->sampleCount > 0
        && append(c, s, TABLE_STSS, 0xFFFFFFFFu, 0, "trun stss") == 0) {
        seg->hasSyncSamples = 0;
    } else if (ss.count > 0 && ss.entries[0] != 0xFFFFFFFFu) {
        seg->hasSyncSamples = 1;
    }
}

// The largest size only grows from segment to segment, so a buffer made with an earlier maxAuSize
// still fits smaller fragments. When the limit is exceeded recomputeSize stays set, and the next
// read is refused as well.
M4OSA_ERR recomputeMaxSize(M43GPR_StreamCtxt* s)
{
    M4OSA_UInt32 m = maxTableSize(s);
    if (m > M43GPR_MAX_AU_SIZE) {
        // Fragments are held to the same largest access unit as the movie box's tables.
        return M4ERR_ALLOC;
    }
    s->maxAuSize = m > s->maxAuSize ? m : s->maxAuSize;
    s->recomputeSize = 0;
    return 0;
}

// Rebuilds the tables of a listed segment from its box: stbl for the first segment, a traf payload
// for the others. Mode 4 makes parseTfhd reset the tables without linking a new segment. Sample
// position and decoding time are not touched, so the caller has to set or restore them.
M4OSA_ERR loadSegment(M43GPR_Context c, M43GPR_StreamCtxt* s, M43GPR_TrafProperties* seg)
{
    seek(c, seg->payloadPosition);
    c->positionedStream = -1;
    c->current = s;
    s->currentSegment = seg;
    c->readError = 0;
    M4OSA_ERR r = 0;
    if (seg == s->firstSegment) {
        for (auto& t : s->tables) {
            t.firstIndex = -1;
        }
        c->loadMode = 4;
        r = parseRecursive(c, M43GPR_fourcc("stbl"), seg->payloadPosition, seg->payloadSize);
    } else {
        for (auto& t : s->tables) {
            t.firstIndex = 0;
        }
        c->loadMode = 4;
        // The parse enters at the payload of the traf, so the traf case of parseFragmentBox does
        // not run. Its two jobs are done here instead: clearing this flag, without which parseTfhd
        // would refuse the header as a second one, and calling finishTraf.
        c->trafHeaderSeen = 0;
        r = parseRecursive(c, M43GPR_fourcc("traf"), seg->payloadPosition, seg->payloadSize);
        if (r == 0) {
            finishTraf(c, s, seg);
        }
    }
    s->recomputeSize = 1;
    return r;
}

// Looks for the stream's next fragment from its search position; *found tells whether one came.
M4OSA_ERR searchFragment(M43GPR_Context c, M43GPR_StreamCtxt* s, bool* found)
{
    *found = false;
    c->trafsToSkip = 0;
    // A pending resume means the last search met a further traf of this stream in the movie
    // fragment it was in. This search goes back to that moof and passes over the trafs already
    // taken.
    if (s->resumePending) {
        s->resumePending = 0;
        s->nextSearchPosition = s->resumePosition;
        c->trafsToSkip = s->trafsTaken;
    }
    if (c->bytesToParse < 0 || s->nextSearchPosition >= M4OSA_UInt32(c->bytesToParse)) {
        return 0;
    }
    seek(c, s->nextSearchPosition);
    c->loadMode = 1;
    c->positionedStream = -1;
    c->current = s;
    c->readError = 0;
    c->parseEnd = 0;
    for (auto& t : s->tables) {
        t.firstIndex = 0;
    }
    M4OSA_ERR r = parseRecursive(c, 0, 0, M4OSA_Int64(c->bytesToParse) - s->nextSearchPosition);
    c->trafsToSkip = 0;
    // With a resume pending the position is left alone, because the next call replaces it with
    // resumePosition.
    if (!s->resumePending) {
        s->nextSearchPosition += c->parseEnd;
    }
    // 1 is a stop signal and not a failure: the moof case returns it once a track fragment has
    // been taken. A loadMode still at 1 means that the parse ended without taking one.
    if (r != 0 && r != 1) {
        return r;
    }
    *found = c->loadMode != 1;
    if (*found) {
        s->recomputeSize = 1;
    }
    return 0;
}

// The delta of the sample at stts position (entry, index), moving over a finished entry.
M4OSA_ERR deltaAt(
    const M43GPR_StreamCtxt* s, M4OSA_UInt32* entry, M4OSA_UInt32* index, M4OSA_UInt32* delta)
{
    // A delta is the time from the sample before to this one. With entries (1, 0) and (3, 100),
    // position (0, 1) has used up the first entry and moves to (1, 0) with delta 100. The position
    // is changed even if the second lookup fails, so callers that only want to peek pass copies.
    M4OSA_UInt32 count = 0;
    if (M4OSA_ERR e = lookup(s, TABLE_STTS, *entry, &count, delta); e != 0) {
        return e;
    }
    if (*index >= count) {
        (*entry)++;
        *index = 0;
        return lookup(s, TABLE_STTS, *entry, &count, delta);
    }
    return 0;
}

// Decoding time of sample k of the loaded segment, in media units from the segment's start.
M4OSA_ERR timeOfSample(const M43GPR_StreamCtxt* s, M4OSA_UInt32 k, M4OSA_UInt32* units)
{
    // Sample k needs k + 1 deltas, its own included; 64 bits keep the largest k from wrapping to
    // 0. With entries (1, 0) and (3, 100), sample 2 takes one delta of 0 and two of 100, so 200.
    uint64_t remaining = uint64_t(k) + 1;
    M4OSA_UInt32 sum = 0;
    const M43GPR_SampleTable& t = s->tables[TABLE_STTS];
    for (M4OSA_UInt32 e = 0; t.entries != nullptr && e < t.count && remaining > 0; e++) {
        uint64_t n = t.entries[2 * e] < remaining ? t.entries[2 * e] : remaining;
        sum += M4OSA_UInt32(n * t.entries[2 * e + 1]);
        remaining -= n;
    }
    // The table describes fewer samples than asked for, so there is no time to give.
    if (remaining > 0) {
        return M4ERR_PARAMETER;
    }
    *units = sum;
    return 0;
}

// Places the stream on the last sample whose decoding time is at or before t (media units).
M4OSA_ERR placeAt(M43GPR_Context c, M43GPR_StreamCtxt* s, M4OSA_UInt32 t)
{
    if (c->fragmented) {
        // The walk starts at the current segment unless that begins after t. It stops at the first
        // segment starting at or after t and takes that one on an exact match, otherwise the one
        // before. With starts 0, 1000 and 2000, t = 1500 takes the segment at 1000; t = 5000 runs
        // off the list and takes the last.
        M43GPR_TrafProperties* seg
            = s->currentSegment->startTime > t ? s->firstSegment : s->currentSegment;
        while (seg != nullptr && seg->startTime < t) {
            seg = seg->next;
        }
        M43GPR_TrafProperties* take = seg == nullptr          ? s->lastSegment
            : seg->startTime == t || seg->previous == nullptr ? seg
                                                              : seg->previous;
        if (take != s->currentSegment) {
            if (M4OSA_ERR e = loadSegment(c, s, take); e != 0) {
                return e;
            }
        }
    }
    M4OSA_UInt32 running = segmentStart(c, s);
    for (;;) {
        // e and i run ahead of the sample being tested, while lastE, lastI and lastTime stay with
        // the last sample at or before t. They are stored on success, so the stream points at the
        // delta of the sample it is placed on.
        M4OSA_UInt32 e = 0, i = 0, lastE = 0, lastI = 0, lastTime = running;
        bool placed = false;
        for (M4OSA_UInt32 p = 0; p < s->sampleCount; p++) {
            M4OSA_UInt32 delta = 0;
            if (M4OSA_ERR err = deltaAt(s, &e, &i, &delta); err != 0) {
                return err;
            }
            M4OSA_UInt32 time = running + delta;
            // The first sample past t ends the scan. With deltas 0, 100, 100 and t = 150, sample 2
            // falls at 200, so sample 1 at 100 is taken. If sample 0 is already later than t there
            // is nothing before it here, and the stream is placed on it with its own time.
            if (time > t) {
                if (p == 0) {
                    lastE = e;
                    lastI = i;
                    lastTime = time;
                }
                s->currentSample = p == 0 ? 0 : p - 1;
                placed = true;
                break;
            }
            running = time;
            lastE = e;
            lastI = i;
            lastTime = time;
            i++;
        }
        // The delta after the last sample is that sample's duration. It is read through copies,
        // since deltaAt moves the position. Three samples at 0, 100 and 200 with a further delta
        // of 100 end at 300, so t = 250 still belongs to the last one. Without a further delta the
        // duration counts as 0.
        M4OSA_UInt32 e2 = lastE, i2 = s->sampleCount == 0 ? 0 : lastI + 1, endDelta = 0;
        if (deltaAt(s, &e2, &i2, &endDelta) != 0) {
            endDelta = 0;
        }
        const M4OSA_UInt32 end = s->sampleCount == 0 ? running : running + endDelta;
        if (!placed && s->sampleCount > 0 && end > t) {
            // The time falls inside the last sample: the stream is placed on it.
            s->currentSample = s->sampleCount - 1;
            placed = true;
        }
        if (placed) {
            s->sttsEntry = lastE;
            s->sttsIndex = lastI;
            s->decodingTime = lastTime;
            s->stssCursor = 0;
            return 0;
        }
        if (c->fragmented) {
            // Set before the search, which gives a new segment this time as its start.
            s->segmentEndTime = end;
            bool found = false;
            if (s->currentSegment->next != nullptr) {
                if (M4OSA_ERR err = loadSegment(c, s, s->currentSegment->next); err != 0) {
                    return err;
                }
                found = true;
            } else if (M4OSA_ERR err = searchFragment(c, s, &found); err != 0) {
                return err;
            }
            if (found) {
                if (M4OSA_ERR err = recomputeMaxSize(s); err != 0) {
                    return err;
                }
                // The scan starts afresh in the new segment. Empty fragments are passed over the
                // same way, because no sample in them can end the scan.
                running = s->currentSegment->startTime;
                continue;
            }
        }
        // After the last sample.
        s->currentSample = s->sampleCount;
        s->sttsEntry = lastE;
        s->sttsIndex = lastI;
        s->decodingTime = lastTime;
        s->stssCursor = 0;
        return 0;
    }
}

// decodingTime is not reset here; the caller has to set it to the start of the segment.
void clearPosition(M43GPR_StreamCtxt* s)
{
    s->currentSample = s->sttsEntry = s->sttsIndex = s->stscEntry = 0;
    s->chunkOffset = s->sampleInChunk = s->stssCursor = 0;
    M4OSA_UInt32 first = 0, spc = 0;
    s->currentChunk = lookup(s, TABLE_STSC, 0, &first, &spc) == 0 ? first : 0;
}

// The chunk, the sample inside it and the byte offset of the current sample.
M4OSA_ERR locateChunk(M43GPR_StreamCtxt* s)
{
    const M43GPR_SampleTable& sc = s->tables[TABLE_STSC];
    uint64_t before = 0;
    bool found = false;
    for (M4OSA_UInt32 k = 0; k < sc.count; k++) {
        M4OSA_UInt32 first = sc.entries[2 * k], spc = sc.entries[2 * k + 1];
        M4OSA_UInt32 next
            = k + 1 < sc.count ? sc.entries[2 * (k + 1)] : s->tables[TABLE_STCO].count;
        uint64_t chunks = next > first ? next - first : 0;
        uint64_t hold = chunks * spc;
        // Each entry covers the chunks up to the next entry's first chunk. With entries (0, 10)
        // and (2, 5) and four chunks, the first covers 20 samples, so sample 23 lies in the second
        // with q = 3: chunk 2, three samples in. Testing spc first prevents a division by zero.
        if (spc != 0 && before + hold > s->currentSample) {
            uint64_t q = s->currentSample - before;
            s->stscEntry = k;
            s->currentChunk = first + M4OSA_UInt32(q / spc);
            s->sampleInChunk = M4OSA_UInt32(q % spc);
            found = true;
            break;
        }
        before += hold;
    }
    // The position is after the last sample, or the entries cover fewer samples than there are.
    // The stream gets the first chunk of the last entry, so no sizes are added up below.
    if (!found) {
        s->stscEntry = 0;
        s->sampleInChunk = 0;
        s->currentChunk = sc.count > 0 ? sc.entries[2 * (sc.count - 1)] : 0;
    }
    if (s->constantSize != 0) {
        s->chunkOffset = s->sampleInChunk * s->constantSize;
        return 0;
    }
    if (s->recomputeSize) {
        if (M4OSA_ERR e = recomputeMaxSize(s); e != 0) {
            return e;
        }
    }
    M4OSA_UInt32 offset = 0;
    // Samples lie back to back in a chunk, so the offset is the sum of the sizes before this one.
    // Sample 23, three into its chunk, adds the sizes of samples 20, 21 and 22.
    for (M4OSA_UInt32 j = s->currentSample - s->sampleInChunk; j < s->currentSample; j++) {
        M4OSA_UInt32 size = 0;
        if (M4OSA_ERR e = lookup(s, TABLE_STSZ, j, &size, nullptr); e != 0) {
            return e;
        }
        offset += size;
    }
    s->chunkOffset = offset;
    return 0;
}

// Rounding up keeps the result from lying before the exact time: 1001 units at 30000 per second
// are 33.37 ms and give 34. The largest value is returned as it is, because adding 1 would wrap it
// to 0.
M4OSA_UInt32 roundedUpMs(M4OSA_UInt32 units, M4OSA_UInt32 timeScale)
{
    if (timeScale == 0) {
        return 0;
    }
    double q = double(units) * 1000.0 / double(timeScale);
    M4OSA_UInt32 r = toU32(q);
    if (r == 0xFFFFFFFFu) {
        return r;
    }
    return double(r) < q ? r + 1 : r;
}

// Playable time of the loaded segment at a byte offset, or *more when the offset lies beyond
// the segment's last chunk in a fragmented file.
M4OSA_ERR timeAtOffset(M43GPR_Context c, M43GPR_StreamCtxt* s, M4OSA_UInt32 offset,
    M4OSA_UInt32* units, bool* more, bool* before)
{
    *more = false;
    *before = false;
    const M43GPR_SampleTable& co = s->tables[TABLE_STCO];
    M4OSA_UInt32 k = 0;
    // Chunk offsets are taken to be ascending. k ends as the number of chunks starting at or
    // before the offset, so chunk k - 1 is the one to look in.
    while (k < co.count && co.entries[k] <= offset) {
        k++;
    }
    // units is not written in this case; the caller has to choose the answer.
    if (co.count == 0 || k == 0) {
        *before = true;
        return 0;
    }
    // The offset may lie inside the last chunk or far behind it, which these tables cannot tell
    // apart. The time is still worked out, so that the caller can fall back on it if the next
    // fragment starts later.
    if (k == co.count && c->fragmented) {
        *more = true;
    }
    M4OSA_UInt32 chunk = k - 1;
    const M43GPR_SampleTable& sc = s->tables[TABLE_STSC];
    uint64_t firstSample = 0;
    M4OSA_UInt32 spc = 0;
    for (M4OSA_UInt32 e = 0; e < sc.count; e++) {
        M4OSA_UInt32 first = sc.entries[2 * e];
        M4OSA_UInt32 next = e + 1 < sc.count ? sc.entries[2 * (e + 1)] : co.count;
        // Adds up the samples of the chunks before this one. With entries (0, 10) and (2, 5),
        // chunk 3 gets 2 * 10 from the first entry and 1 * 5 from the second, so its first sample
        // is 25.
        if (chunk < next || e + 1 == sc.count) {
            firstSample += uint64_t(chunk >= first ? chunk - first : 0) * sc.entries[2 * e + 1];
            spc = sc.entries[2 * e + 1];
            break;
        }
        firstSample += uint64_t(next > first ? next - first : 0) * sc.entries[2 * e + 1];
    }
    if (spc == 0) {
        return M4ERR_3GPR_EMPTY_CHUNK;
    }
    const M4OSA_UInt32 chunkStart = co.entries[chunk];
    uint64_t sample = firstSample;
    if (s->constantSize != 0) {
        uint64_t end = uint64_t(chunkStart) + uint64_t(spc) * s->constantSize;
        // Clamped to the chunk's last sample. With five samples of 100 bytes from 1000, offset
        // 1250 gives index 2, while 1500 gives 5 and is brought back to 4.
        uint64_t inside = (offset - chunkStart) / s->constantSize;
        sample = end < offset ? firstSample + spc - 1
                              : firstSample + (inside < spc ? inside : spc - 1);
    } else {
        uint64_t pos = chunkStart;
        for (M4OSA_UInt32 j = 0; j < spc; j++) {
            M4OSA_UInt32 size = 0;
            if (M4OSA_ERR e = lookup(s, TABLE_STSZ, M4OSA_UInt32(firstSample + j), &size, nullptr);
                e != 0) {
                return e;
            }
            // The last sample that starts at or before the offset is kept, so an offset inside a
            // sample counts as that sample.
            if (pos > offset) {
                break;
            }
            sample = firstSample + j;
            pos += size;
        }
    }
    // The chunk entries may describe more samples than the segment has.
    if (sample >= s->sampleCount && s->sampleCount > 0) {
        sample = s->sampleCount - 1;
    }
    M4OSA_UInt32 t = 0;
    if (M4OSA_ERR e = timeOfSample(s, M4OSA_UInt32(sample), &t); e != 0) {
        return e;
    }
    *units = segmentStart(c, s) + t;
    return 0;
}

M4OSA_ERR parseTfhd(M43GPR_Context c, M4OSA_Int64 payload)
{
    M43GPR_StreamCtxt* s = c->current;
    M4OSA_UInt32 vf = u32(c);
    M4OSA_UInt32 id = u32(c);
    (void)payload;
    // A header of another track turns mode 2 into 3, so that the runs after it are not added to
    // this stream: parseTrun accepts runs in mode 2 only.
    if (s == nullptr || id != s->trackId || c->loadMode == 0) {
        if (c->loadMode == 2) {
            c->loadMode = 3;
        }
        return readFailure(c);
    }
    if (c->loadMode != 4 && !c->trafHeaderSeen) {
        // Counts the stream's own trafs in this moof. With two of them, the first search takes
        // ordinal 0, meets ordinal 1 and stores trafsTaken = 1. The next search starts at the same
        // moof, passes over ordinal 0, whose runs are ignored because loadMode stays 1, and takes
        // ordinal 1.
        const M4OSA_UInt32 ordinal = c->trafOrdinal++;
        if (ordinal < c->trafsToSkip) {
            return readFailure(c); // an earlier search made it a segment
        }
        if (c->loadMode == 2 || c->loadMode == 3) {
            // A further track fragment of the stream in this movie fragment, after the one
            // this search took: it is a segment of its own, with its own tables and its start
            // at the end of the one before, so the next search takes it from here.
            s->resumePending = 1;
            s->resumePosition = s->nextSearchPosition + c->moofStart;
            s->trafsTaken = ordinal;
            return 1;
        }
    }
    if (c->trafHeaderSeen) {
        // One header per track fragment: a second one would start another segment over the same
        // bytes, and one more at every reload of this fragment.
        return M4ERR_3GPR_FRAGMENT_FEATURE;
    }
    c->trafHeaderSeen = 1;
    if (c->loadMode == 1 || c->loadMode == 4) {
        for (auto& t : s->tables) {
            t.count = 0;
        }
        s->constantSize = 0;
        s->sampleCount = 0;
        // The first entry is one sample with delta 0, which puts the first sample on the segment's
        // start. Three samples lasting 100 give (1, 0) and (3, 100): times 0, 100 and 200, with
        // one delta left over that leads to the end at 300.
        if (M4OSA_ERR e = append(c, s, TABLE_STTS, 1, 0, "trun stts"); e != 0) {
            return e;
        }
        if (M4OSA_ERR e = ensureCapacity(c, s, TABLE_STSS, 1, "trun stss", false); e != 0) {
            return e;
        }
    }
    // A reload keeps the segment it was called for; only a search links a new one, at the end of
    // the list. Box position and size are kept so that loadSegment can parse it again.
    if (c->loadMode != 4) {
        auto* seg = static_cast<M43GPR_TrafProperties*>(
            allocate(c, sizeof(M43GPR_TrafProperties), "tfhd M43GPR_TrafProperties"));
        if (seg == nullptr) {
            return M4ERR_ALLOC;
        }
        seg->previous = s->lastSegment;
        s->lastSegment->next = seg;
        s->lastSegment = seg;
        s->currentSegment = seg;
        seg->payloadPosition = c->trafPosition;
        seg->payloadSize = c->trafSize;
        seg->startTime = s->segmentEndTime;
        seg->sequenceNumber = M4OSA_UInt32(s->lastSequence);
    }
    c->loadMode = 2;
    // Chunk offsets are built from this base, so a header that does not carry one is refused.
    if ((vf & 0x000001) == 0) {
        s->baseDataOffset = 0;
        return M4ERR_3GPR_FRAGMENT_FEATURE;
    }
    s->baseDataOffset = u64(c);
    // The optional fields follow one another in this order, and each is there only if its flag is
    // set, so the reads must not be swapped. A missing field takes the track's default from trex.
    // In the flags word, bit 0x00010000 marks a sample that is not a sync sample, hence the
    // comparison with 0.
    s->tfhdDescription = (vf & 0x000002) != 0 ? u32(c) : s->trexDescription;
    s->tfhdDuration = (vf & 0x000008) != 0 ? u32(c) : s->trexDuration;
    s->tfhdSize = (vf & 0x000010) != 0 ? u32(c) : s->trexSize;
    s->tfhdSync = (vf & 0x000020) != 0 ? (u32(c) & 0x00010000u) == 0 : s->trexSync;
    if (((vf >> 24) & 1) != 0) {
        return M4ERR_3GPR_FRAGMENT_FEATURE;
    }
    return readFailure(c);
}

M4OSA_ERR parseTrun(M43GPR_Context c, M4OSA_Int64 payload)
{
    M43GPR_StreamCtxt* s = c->current;
    if (c->loadMode != 2 || s == nullptr) {
        return 0;
    }
    M4OSA_UInt32 flags = u32(c) & 0xFFFFFF;
    M4OSA_UInt32 count = u32(c);
    const M4OSA_UInt32 perSample = ((flags & 0x100) ? 4 : 0) + ((flags & 0x200) ? 4 : 0)
        + ((flags & 0x400) ? 4 : 0) + ((flags & 0x800) ? 4 : 0);
    const M4OSA_UInt32 header = 8 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
    // Checks that the records fit in the box before anything is read or appended. Flags 0x301 give
    // 8 bytes per sample and a 12-byte header, so 10 samples need a payload of 92. The product is
    // taken in 64 bits so that a large count cannot wrap.
    if (payload < header || uint64_t(count) * perSample > uint64_t(payload - header)) {
        return M4ERR_3GPR_BAD_BOX_SIZE;
    }
    // With no per-sample fields the check above does not limit count, so the table limit has to.
    if (uint64_t(count) + s->sampleCount > kMaxTableEntries) {
        return M4ERR_ALLOC;
    }
    M4OSA_ERR e = 0;
    M43GPR_SampleTable& sc = s->tables[TABLE_STSC];
    // Each run is one chunk. A new entry is needed only when the number of samples changes: runs
    // of 10, 10 and 5 give (0, 10) and (2, 5). This must come before the chunk offset is appended,
    // because the table's count is the index the new chunk will get.
    if (sc.count == 0 || sc.entries[2 * (sc.count - 1) + 1] != count) {
        if ((e = append(c, s, TABLE_STSC, s->tables[TABLE_STCO].count, count, "trun stsc")) != 0) {
            return e;
        }
    }
    if ((flags & 0x1) == 0) {
        return M4ERR_3GPR_FRAGMENT_FEATURE;
    }
    M4OSA_UInt32 dataOffset = u32(c);
    if ((e = append(c, s, TABLE_STCO, dataOffset + s->baseDataOffset, 0, "trun stco")) != 0) {
        return e;
    }
    bool firstFlagsGiven = (flags & 0x4) != 0;
    M4OSA_UInt32 firstFlags = firstFlagsGiven ? u32(c) : 0;
    M43GPR_SampleTable& ts = s->tables[TABLE_STTS];
    // All samples of the run share the default duration, so one entry covers them, or the last
    // entry grows if it has the same delta.
    if ((flags & 0x100) == 0 && count > 0) {
        if (ts.count == 0 || ts.entries[2 * (ts.count - 1) + 1] != s->tfhdDuration) {
            if ((e = append(c, s, TABLE_STTS, count, s->tfhdDuration, "trun stts")) != 0) {
                return e;
            }
        } else {
            ts.entries[2 * (ts.count - 1)] += count;
        }
    }
    // Taken before sampleCount grows: it tells how many samples earlier runs left and is the
    // number of this run's first sample.
    const M4OSA_UInt32 existing = s->sampleCount;
    if ((flags & 0x200) == 0) {
        // Earlier runs have filled a size table, so the default size is written out once per
        // sample to keep the table in step with the sample numbers. Room is reserved first, which
        // is why the results of the appends are dropped.
        if (s->constantSize == 0 && existing > 0) {
            if ((e = ensureCapacity(
                     c, s, TABLE_STSZ, s->tables[TABLE_STSZ].count + count, "trun stsz", true))
                != 0) {
                return e;
            }
            for (M4OSA_UInt32 i = 0; i < count; i++) {
                (void)append(c, s, TABLE_STSZ, s->tfhdSize, 0, "trun stsz");
            }
        } else {
            s->constantSize = s->tfhdSize;
        }
    } else if (s->constantSize != 0 && existing > 0) {
        // Earlier runs shared one size, but this run brings its own. The shared size is written
        // out first: after 10 samples of 320 bytes, ten entries of 320 go in and this run's sizes
        // start at index 10. constantSize is then cleared, because a nonzero value would hide the
        // table from readers.
        if ((e = ensureCapacity(c, s, TABLE_STSZ, existing + count, "trun stsz", true)) != 0) {
            return e;
        }
        for (M4OSA_UInt32 i = 0; i < existing; i++) {
            (void)append(c, s, TABLE_STSZ, s->constantSize, 0, "trun stsz");
        }
        s->constantSize = 0;
    } else {
        s->constantSize = 0;
    }
    s->sampleCount += count;
    if (s->currentSegment != nullptr && c->loadMode != 4) {
        s->currentSegment->sampleCount = s->sampleCount;
    }
    // Sync samples: each sample's own flags, the first sample's flags, or the defaults.
    for (M4OSA_UInt32 i = 0; i < count; i++) {
        // A record holds duration, size, flags and composition offset in this order, each only if
        // its flag is set. The reads have to follow it, or the later fields are taken from the
        // wrong bytes.
        if (flags & 0x100) {
            M4OSA_UInt32 d = u32(c);
            if (ts.count > 0 && ts.entries[2 * (ts.count - 1) + 1] == d) {
                ts.entries[2 * (ts.count - 1)]++;
            } else if ((e = append(c, s, TABLE_STTS, 1, d, "trun stts")) != 0) {
                return e;
            }
        }
        if (flags & 0x200) {
            if ((e = append(c, s, TABLE_STSZ, u32(c), 0, "trun stsz")) != 0) {
                return e;
            }
        }
        bool sync = s->tfhdSync;
        if (flags & 0x400) {
            sync = (u32(c) & 0x00010000u) == 0;
        } else if (i == 0 && firstFlagsGiven) {
            sync = (firstFlags & 0x00010000u) == 0;
        }
        if (sync) {
            if ((e = append(c, s, TABLE_STSS, existing + i, 0, "trun stss")) != 0) {
                return e;
            }
        }
        // Composition offsets are not supported, so a run that has them is refused at its first
        // sample.
        if (flags & 0x800) {
            (void)u32(c);
            return M4ERR_3GPR_FRAGMENT_FEATURE;
        }
        if (M4OSA_ERR r = readFailure(c); r != 0) {
            return r;
        }
    }
    if (s->sampleCount == count) {
        // The table grows exactly to its size table when the first run has no sizes.
    }
    return readFailure(c);
}

} // namespace

M4OSA_ERR parseFragmentBox(
    M43GPR_Context c, M4OSA_UInt32 type, M4OSA_UInt32 position, M4OSA_Int64 payload)
{
    switch (type) {
    case M43GPR_fourcc("trex"): {
        skip(c, 4);
        M4OSA_UInt32 id = u32(c);
        M43GPR_StreamCtxt* s = nullptr;
        for (M4OSA_UInt32 i = 0; i < c->streamCount; i++) {
            if (c->streams[i]->trackId == id) {
                s = c->streams[i];
            }
        }
        if (s == nullptr) {
            // A default for an unknown track is an error unless audio or video is being discarded,
            // as the track may then have been left out on purpose.
            if (!c->discardAudio && !c->discardVideo) {
                return M4ERR_3GPR_TREX_TRACK;
            }
            return readFailure(c);
        }
        s->trexDescription = u32(c);
        s->trexDuration = u32(c);
        s->trexSize = u32(c);
        s->trexSync = (u32(c) & 0x00010000u) == 0;
        return readFailure(c);
    }
    case M43GPR_fourcc("moof"): {
        if (c->loadMode == 0) {
            // The open ends at the first movie fragment: each stream looks for its own
            // fragments from here.
            c->firstMoofSeen = 1;
            c->firstMoofPosition = c->boxStart;
            return 1;
        }
        c->moofStart = c->boxStart;
        c->trafOrdinal = 0;
        M4OSA_ERR r = parseRecursive(c, type, position, payload);
        c->trafsToSkip = 0; // only the movie fragment a search resumes in was partly taken
        if (r != 0) {
            return r;
        }
        // Searching goes on to the next box while no track fragment has been taken; 1 ends the
        // parse once one has.
        return c->loadMode == 1 ? 0 : 1;
    }
    case M43GPR_fourcc("mfhd"): {
        skip(c, 4);
        M4OSA_UInt32 number = u32(c);
        M43GPR_StreamCtxt* s = c->current;
        // A movie fragment walked again for its further track fragments was counted before.
        if (s != nullptr && c->loadMode != 4 && c->trafsToSkip == 0) {
            // The first number seen by the stream may have any value, and later ones must follow
            // without a gap: after 5, 6 is accepted and 7 gives M4ERR_3GPR_SEQUENCE. Reloads do
            // not count, since they go back over fragments already numbered.
            if (s->lastSequence < 0) {
                s->lastSequence = number;
            } else {
                s->lastSequence++;
                if (M4OSA_UInt32(s->lastSequence) != number) {
                    return M4ERR_3GPR_SEQUENCE;
                }
            }
        }
        return readFailure(c);
    }
    case M43GPR_fourcc("traf"): {
        M43GPR_StreamCtxt* s = c->current;
        if (s == nullptr) {
            return 0;
        }
        // position counts from where the search began, so the search position is added to get a
        // place in the file that loadSegment can seek to later.
        c->trafPosition = s->nextSearchPosition + position;
        c->trafSize = M4OSA_UInt32(payload);
        c->trafHeaderSeen = 0;
        M43GPR_TrafProperties* before = s->currentSegment;
        M4OSA_ERR r = parseRecursive(c, type, position, payload);
        // A changed currentSegment shows that the tfhd inside made a new segment. Its first chunk
        // offset and sample count are noted now, so that later queries can choose or count
        // segments without loading them.
        if (r == 0 && s->currentSegment != before) {
            M43GPR_TrafProperties* seg = s->currentSegment;
            M4OSA_UInt32 first = 0;
            if (lookup(s, TABLE_STCO, 0, &first, nullptr) == 0) {
                seg->firstChunkOffset = first;
            }
            seg->sampleCount = s->sampleCount;
            finishTraf(c, s, seg);
        }
        return r;
    }
    case M43GPR_fourcc("tfhd"):
        return parseTfhd(c, payload);
    case M43GPR_fourcc("trun"):
        return parseTrun(c, payload);
    default:
        return 0;
    }
}

M4OSA_ERR fragmentedSampleCount(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32* count)
{
    M43GPR_StreamCtxt* s = c->streams[stream];
    SavedPosition saved = save(s);
    // No sample lies beyond the largest time, so the placement runs through the remaining
    // fragments and lists them all. The counts can then be summed from the list.
    M4OSA_ERR r = placeAt(c, s, 0xFFFFFFFFu);
    if (r != 0 && r != M4WAR_NO_MORE_AU) {
        (void)restore(c, s, saved); // the placement's failure is the answer
        return r;
    }
    M4OSA_UInt32 total = 0;
    for (const M43GPR_TrafProperties* seg = s->firstSegment; seg != nullptr; seg = seg->next) {
        total += seg->sampleCount;
    }
    *count = total;
    return restore(c, s, saved);
}

M4OSA_ERR fragmentedEndTime(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32* units)
{
    M43GPR_StreamCtxt* s = c->streams[stream];
    SavedPosition saved = save(s);
    M4OSA_ERR r = placeAt(c, s, 0xFFFFFFFFu);
    if (r != 0) {
        (void)restore(c, s, saved); // the placement's failure is the answer
        return r;
    }
    *units = s->segmentEndTime;
    return restore(c, s, saved);
}

} // namespace m43gpr

using namespace m43gpr;

M4OSA_ERR M43GPR_resetToBeginning(M43GPR_Context c, M4OSA_UInt32 stream)
{
    if (M4OSA_ERR e = checkStream(c, stream); e != 0) {
        return e;
    }
    M43GPR_StreamCtxt* s = c->streams[stream];
    if (c->fragmented && s->currentSegment != s->firstSegment) {
        // The first segment's tables come back with it.
        if (M4OSA_ERR e = loadSegment(c, s, s->firstSegment); e != 0) {
            return e;
        }
    }
    M4OSA_UInt32 first = 0, spc = 0;
    M4OSA_ERR e = lookup(s, TABLE_STSC, 0, &first, &spc);
    // A fragmented file may have no samples in its movie box; an empty chunk table is then no
    // error, and reading goes on to the first fragment.
    if (e != 0 && !(c->fragmented && s->tables[TABLE_STSC].count == 0)) {
        return e;
    }
    s->decodingTime = 0;
    clearPosition(s);
    s->currentSegment = s->firstSegment;
    c->positionedStream = -1;
    // The next read has to add the first sample's delta to the time 0 set above.
    s->timePlaced = 0;
    c->readError = 0;
    return 0;
}

M4OSA_ERR M43GPR_getNextAu(M43GPR_Context c, M43GPR_AccessUnit* au)
{
    if (M4OSA_ERR e = checkStream(c, au->stream); e != 0) {
        return e;
    }
    M43GPR_StreamCtxt* s = c->streams[au->stream];
    M4OSA_ERR e = 0;
    // A loop, because a fragment may hold no samples and the next one must then be tried.
    while (s->currentSample >= s->sampleCount) {
        if (!c->fragmented) {
            // The last duration is added once, so that the reported time is the end of the stream.
            // Moving currentSample one past sampleCount keeps repeated calls from adding it again.
            if (s->currentSample == s->sampleCount) {
                const M43GPR_SampleTable& t = s->tables[TABLE_STTS];
                if (t.count > 0) {
                    s->decodingTime += t.entries[2 * (t.count - 1) + 1];
                }
                s->currentSample++;
            }
            au->time = M4OSA_Int32(unitsToMs(s->decodingTime, s->timeScale));
            return M4WAR_NO_MORE_AU;
        }
        M4OSA_UInt32 endMs = unitsToMs(s->decodingTime, s->timeScale);
        if (c->fragmentDuration != 0 && c->fragmentDuration < endMs) {
            endMs = c->fragmentDuration;
        }
        // One past sampleCount marks an end already reported, so a repeated call neither adds the
        // last duration nor searches again.
        if (s->currentSample > s->sampleCount) {
            au->time = M4OSA_Int32(endMs);
            return M4WAR_NO_MORE_AU;
        }
        // The end of the segment is worked out with copies of the delta position. It must be
        // stored in segmentEndTime before searchFragment runs, because the new segment takes its
        // start time from there.
        M4OSA_UInt32 entry = s->sttsEntry, index = s->sttsIndex, delta = 0;
        if (s->sampleCount > 0 && deltaAt(s, &entry, &index, &delta) == 0) {
            s->decodingTime += delta;
        }
        s->segmentEndTime = s->decodingTime;
        bool found = false;
        if (s->currentSegment->next != nullptr) {
            if ((e = loadSegment(c, s, s->currentSegment->next)) != 0) {
                return e;
            }
            s->decodingTime = s->currentSegment->startTime;
            found = true;
        } else if ((e = searchFragment(c, s, &found)) != 0) {
            return e;
        }
        if (!found) {
            endMs = unitsToMs(s->decodingTime, s->timeScale);
            if (c->fragmentDuration != 0 && c->fragmentDuration < endMs) {
                endMs = c->fragmentDuration;
            }
            s->currentSample = s->sampleCount + 1;
            au->time = M4OSA_Int32(endMs);
            return M4WAR_NO_MORE_AU;
        }
        clearPosition(s);
        s->timePlaced = 0;
        s->recomputeSize = 1;
    }
    M4OSA_UInt32 size = s->constantSize;
    if (size == 0 && (e = lookup(s, TABLE_STSZ, s->currentSample, &size, nullptr)) != 0) {
        return e;
    }
    if (s->recomputeSize && (e = recomputeMaxSize(s)) != 0) {
        return e;
    }
    if (size > s->maxAuSize) {
        return M4ERR_ALLOC;
    }
    // The buffer is made for the largest sample rather than this one, which saves allocations
    // later. Its old contents are not kept, and the stream owns it: au->data points into it and
    // holds this sample only until the stream's next read.
    if (s->auBufferSize < size) {
        release(c, s->auBuffer);
        s->auBuffer = static_cast<M4OSA_UInt8*>(allocate(c, s->maxAuSize, "pAuBuffer realloc"));
        s->auBufferSize = s->auBuffer == nullptr ? 0 : s->maxAuSize;
        if (s->auBuffer == nullptr) {
            return M4ERR_ALLOC;
        }
    }
    // With no sync table the sample counts as a random-access point. Otherwise the cursor moves to
    // the first entry not below the current sample, and only an equal entry counts. With entries 0
    // and 30, sample 5 stops at 30 and gets 0. The marker 0xFFFFFFFF never equals a sample, so its
    // whole segment gets 0.
    M4OSA_Bool rap = 1;
    const M43GPR_SampleTable& ss = s->tables[TABLE_STSS];
    if (ss.count > 0) {
        while (s->stssCursor < ss.count && ss.entries[s->stssCursor] < s->currentSample) {
            s->stssCursor++;
        }
        if (s->stssCursor < ss.count && ss.entries[s->stssCursor] == s->currentSample) {
            rap = 1;
        } else {
            rap = 0;
            M4OSA_UInt32 read = ss.entries[s->stssCursor < ss.count ? s->stssCursor : ss.count - 1];
            if (read != 0xFFFFFFFFu && s->stssCursor > 0) {
                s->stssCursor--;
            }
        }
    }
    M4OSA_UInt32 first = 0, spc = 0;
    if ((e = lookup(s, TABLE_STSC, s->stscEntry, &first, &spc)) != 0) {
        return e;
    }
    if (spc == 0) {
        return M4ERR_3GPR_EMPTY_CHUNK;
    }
    // The chunk is used up. The next one may lie elsewhere in the file, so positionedStream is
    // cleared to force a seek, and the chunk entry moves on once the next entry's first chunk is
    // reached.
    if (s->sampleInChunk >= spc) {
        s->currentChunk++;
        s->chunkOffset = 0;
        s->sampleInChunk = 0;
        c->positionedStream = -1;
        M4OSA_UInt32 nextFirst = 0, nextSpc = 0;
        if (lookup(s, TABLE_STSC, s->stscEntry + 1, &nextFirst, &nextSpc) == 0
            && s->currentChunk >= nextFirst) {
            s->stscEntry++;
        }
    }
    // After M43GPR_jumpToTime decodingTime is already the time of this sample, and adding its
    // delta would make it one sample late. The delta is counted as used in both cases by the
    // increment below.
    if (!s->timePlaced) {
        M4OSA_UInt32 delta = 0;
        if ((e = deltaAt(s, &s->sttsEntry, &s->sttsIndex, &delta)) != 0) {
            return e;
        }
        s->decodingTime += delta;
    }
    s->sttsIndex++;
    // Samples of a chunk follow one another, so a stream read on its own needs no seek between
    // them. Reading another stream or moving to a new chunk makes one necessary.
    if (c->positionedStream != M4OSA_Int32(au->stream)) {
        M4OSA_UInt32 chunk = 0;
        if ((e = lookup(s, TABLE_STCO, s->currentChunk, &chunk, nullptr)) != 0) {
            return e;
        }
        seek(c, chunk + s->chunkOffset);
        c->positionedStream = M4OSA_Int32(au->stream);
    }
    M4OSA_Int32 got = c->io.getNBytes(c->ioContext, s->auBuffer, size);
    s->chunkOffset += size;
    if (c->readError != 0 || got == -1 || M4OSA_UInt32(got) != size) {
        au->data = nullptr;
        au->size = 0;
        au->maxSize = 0;
        c->positionedStream = -1;
        return c->readError != 0 ? readFailure(c) : M4ERR_3GPR_READ;
    }
    au->data = s->auBuffer;
    au->size = size;
    au->maxSize = s->maxAuSize;
    au->time = M4OSA_Int32(unitsToMs(s->decodingTime, s->timeScale));
    au->randomAccess = rap;
    // The position moves on only after a complete read. timePlaced is cleared, as it holds for one
    // sample only.
    s->currentSample++;
    s->sampleInChunk++;
    s->timePlaced = 0;
    return 0;
}

M4OSA_ERR M43GPR_jumpToTime(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_Int32* time)
{
    if (M4OSA_ERR e = checkStream(c, stream); e != 0) {
        return e;
    }
    M43GPR_StreamCtxt* s = c->streams[stream];
    // A negative time counts as 0.
    M4OSA_UInt32 units = msToUnits(*time < 0 ? 0 : M4OSA_UInt32(*time), s->timeScale);
    if (M4OSA_ERR e = placeAt(c, s, units); e != 0) {
        return e;
    }
    *time = M4OSA_Int32(unitsToMs(s->decodingTime, s->timeScale));
    // Needs the currentSample that placeAt has just set. Sync samples play no part in the
    // placement; the time passed in is replaced by that of the sample found.
    if (M4OSA_ERR e = locateChunk(s); e != 0) {
        return e;
    }
    c->positionedStream = -1;
    // Tells the next read that decodingTime needs no delta. Asked for 150 units with samples every
    // 100, the stream is placed at 100, and the next read reports 100 and not 200.
    s->timePlaced = 1;
    c->readError = 0;
    return 0;
}

M4OSA_ERR M43GPR_getPrevRapTime(M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_Int32* time)
{
    if (M4OSA_ERR e = checkStream(c, stream); e != 0) {
        return e;
    }
    M43GPR_StreamCtxt* s = c->streams[stream];
    if (c->fragmented && s->tables[TABLE_STSS].entries == nullptr) {
        return M4WAR_3GPR_NOTHING;
    }
    SavedPosition saved = save(s);
    M4OSA_UInt32 units = msToUnits(*time < 0 ? 0 : M4OSA_UInt32(*time), s->timeScale);
    if (M4OSA_ERR e = placeAt(c, s, units); e != 0) {
        (void)restore(c, s, saved); // the placement's failure is the answer
        return e;
    }
    *time = M4OSA_Int32(unitsToMs(s->decodingTime, s->timeScale));
    const M43GPR_SampleTable* ss = &s->tables[TABLE_STSS];
    // Without a sync table there is nothing to look up: the time already holds that of the sample
    // found, and the warning goes with it.
    if (ss->count == 0) {
        M4OSA_ERR e = restore(c, s, saved);
        return e != 0 ? e : M4WAR_3GPR_NOTHING;
    }
    M4OSA_UInt32 sync = 0;
    if (ss->entries[0] == 0xFFFFFFFFu) {
        // No sync sample in this segment: the last one of the nearest segment before it.
        M43GPR_TrafProperties* seg = s->currentSegment->previous;
        while (seg != nullptr && !seg->hasSyncSamples && seg->previous != nullptr) {
            seg = seg->previous;
        }
        if (seg == nullptr) {
            M4OSA_ERR e = restore(c, s, saved);
            return e != 0 ? e : M4WAR_3GPR_NOTHING;
        }
        // This replaces the tables and currentSegment, so the sample number and segment start used
        // below belong to the earlier segment.
        if (M4OSA_ERR e = loadSegment(c, s, seg); e != 0) {
            (void)restore(c, s, saved); // the load's failure is the answer
            return e;
        }
        ss = &s->tables[TABLE_STSS];
        // The movie box's segment may have no sync table at all; its samples are then
        // random-access points and the last one is the nearest.
        if (ss->count == 0 && s->sampleCount > 0) {
            sync = s->sampleCount - 1;
        } else if (ss->count == 0 || ss->entries[ss->count - 1] == 0xFFFFFFFFu) {
            M4OSA_ERR e = restore(c, s, saved);
            return e != 0 ? e : M4WAR_3GPR_NOTHING;
        } else {
            sync = ss->entries[ss->count - 1];
        }
    } else {
        M4OSA_UInt32 cursor = 0;
        // Finds the first entry not below the current sample. With entries 0, 30 and 60, sample 45
        // stops at 60 and takes 30, sample 60 takes its own entry, and sample 70 runs off the end
        // and takes 60.
        while (cursor < ss->count
            && M4OSA_Int32(ss->entries[cursor]) < M4OSA_Int32(s->currentSample)) {
            cursor++;
        }
        if (cursor == ss->count) {
            sync = ss->entries[ss->count - 1];
        } else if (ss->entries[cursor] > s->currentSample) {
            if (cursor == 0) {
                (void)restore(c, s, saved); // the first sync sample comes later
                return M4ERR_PARAMETER;
            }
            sync = ss->entries[cursor - 1];
        } else {
            sync = ss->entries[cursor];
        }
    }
    M4OSA_UInt32 t = 0;
    // Must come before the restore, which may bring back another segment's tables.
    if (M4OSA_ERR e = timeOfSample(s, sync, &t); e != 0) {
        (void)restore(c, s, saved); // the lookup's failure is the answer
        return e;
    }
    *time = M4OSA_Int32(roundedUpMs(segmentStart(c, s) + t, s->timeScale));
    return restore(c, s, saved);
}

M4OSA_ERR M43GPR_computeMaxCtsBeforeOffset(
    M43GPR_Context c, M4OSA_UInt32 stream, M4OSA_UInt32 offset, M4OSA_UInt32* time)
{
    if (M4OSA_ERR e = checkStream(c, stream); e != 0) {
        return e;
    }
    M43GPR_StreamCtxt* s = c->streams[stream];
    SavedPosition saved = save(s);
    if (c->fragmented) {
        // Chooses by first chunk offset as placeAt does by start time: with first chunks at 1000
        // and 9000, offset 8000 takes the segment at 1000.
        M43GPR_TrafProperties* seg
            = s->currentSegment->firstChunkOffset > offset ? s->firstSegment : s->currentSegment;
        while (seg != nullptr && seg->firstChunkOffset < offset) {
            seg = seg->next;
        }
        M43GPR_TrafProperties* take = seg == nullptr                      ? s->lastSegment
            : seg->firstChunkOffset == offset || seg->previous == nullptr ? seg
                                                                          : seg->previous;
        if (take != s->currentSegment) {
            if (M4OSA_ERR e = loadSegment(c, s, take); e != 0) {
                (void)restore(c, s, saved); // the load's failure is the answer
                return e;
            }
        }
    }
    // Between two fragments the offset may fall before the later one's first chunk: the answer
    // is then the earlier one's last sample, whichever way the search came.
    M4OSA_UInt32 units = 0, candidate = 0;
    // The two flags keep the search from going back and forth between neighbours. With chunks of
    // one fragment before offset 8000 and of the next from 9000, a forward step keeps the first
    // one's time as candidate and returns it when the next begins too late; a backward step ends
    // at the earlier fragment even though more is set.
    bool movedBack = false, movedForward = false;
    for (;;) {
        bool more = false, before = false;
        if (M4OSA_ERR e = timeAtOffset(c, s, offset, &units, &more, &before); e != 0) {
            (void)restore(c, s, saved); // the lookup's failure is the answer
            return e;
        }
        if (before) {
            if (movedForward) {
                units = candidate;
                break;
            }
            // Before the first chunk of the stream nothing is playable, so the time is 0.
            if (!c->fragmented || s->currentSegment->previous == nullptr) {
                units = 0;
                break;
            }
            if (M4OSA_ERR e = loadSegment(c, s, s->currentSegment->previous); e != 0) {
                (void)restore(c, s, saved); // the load's failure is the answer
                return e;
            }
            movedBack = true;
            continue;
        }
        if (!more || movedBack) {
            break;
        }
        candidate = units;
        movedForward = true;
        bool found = false;
        if (s->currentSegment->next != nullptr) {
            if (M4OSA_ERR e = loadSegment(c, s, s->currentSegment->next); e != 0) {
                (void)restore(c, s, saved); // the load's failure is the answer
                return e;
            }
            found = true;
        } else {
            // The next fragment starts where this segment's last sample ends.
            M4OSA_UInt32 last = 0, e = 0, i = 0, delta = 0;
            if (s->sampleCount > 0 && timeOfSample(s, s->sampleCount - 1, &last) == 0) {
                e = 0;
                i = 0;
                // Runs the delta position over all samples, so that the next delta is the last
                // sample's duration. With entries (1, 0) and (3, 100) and three samples, last is
                // 200 and delta 100, so the segment ends 300 after its start.
                for (M4OSA_UInt32 p = 0; p < s->sampleCount && deltaAt(s, &e, &i, &delta) == 0;
                     p++, i++) { }
                if (deltaAt(s, &e, &i, &delta) != 0) {
                    delta = 0;
                }
            }
            s->segmentEndTime = segmentStart(c, s) + last + delta;
            if (M4OSA_ERR err = searchFragment(c, s, &found); err != 0) {
                (void)restore(c, s, saved); // the search's failure is the answer
                return err;
            }
        }
        if (!found) {
            break; // the offset lies after the last fragment: its last sample's time
        }
    }
    *time = unitsToMs(units, s->timeScale);
    return restore(c, s, saved);
}

M4OSA_ERR M43GPR_getTrackAndMaxCtsAtOffset(
    M43GPR_Context c, M4OSA_UInt32* stream, M4OSA_UInt32 offset, M4OSA_UInt32* time)
{
    *time = 0;
    bool any = false;
    M4OSA_UInt32 best = 0, bestDistance = 0;
    for (M4OSA_UInt32 i = 0; i < c->streamCount; i++) {
        const M43GPR_StreamCtxt* s = c->streams[i];
        // Only streams with these sample entry types are candidates; others are passed over.
        switch (s->sampleEntryType) {
        case M43GPR_fourcc("s263"):
        case M43GPR_fourcc("mp4v"):
        case M43GPR_fourcc("avc1"):
        case M43GPR_fourcc("samr"):
        case M43GPR_fourcc("sawb"):
        case M43GPR_fourcc("mp4a"):
            break;
        default:
            continue;
        }
        const M43GPR_SampleTable& co = s->tables[TABLE_STCO];
        bool has = false;
        M4OSA_UInt32 last = 0;
        // Looks at the chunks of the segment now loaded, and relies on ascending offsets to stop
        // at the first one behind the offset.
        for (M4OSA_UInt32 k = 0; k < co.count && co.entries[k] <= offset; k++) {
            last = co.entries[k];
            has = true;
        }
        // The stream whose chunk starts closest before the offset wins. At offset 5000, chunks at
        // 4200 and 4700 are 800 and 300 away, so the second is taken. On a tie the earlier stream
        // stays.
        if (has && (!any || offset - last < bestDistance)) {
            any = true;
            best = i;
            bestDistance = offset - last;
        }
    }
    // The offset lies before the chunks of all candidates: the time is 0 and stream keeps the
    // caller's value.
    if (!any) {
        return 0;
    }
    *stream = best;
    return M43GPR_computeMaxCtsBeforeOffset(c, best, offset, time);
}
