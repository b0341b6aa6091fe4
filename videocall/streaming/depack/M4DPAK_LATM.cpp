// The MP4A-LATM depacketizer: AAC carried as LATM AudioMuxElements, the StreamMuxConfig given out
// of band in the description. The packets of one element (up to the one with the marker bit) are
// kept in a list and read in place; each sub-frame of the element, after its PayloadLengthInfo,
// is one access unit. Lost or damaged elements become empty access units, one per sub-frame
// the time stamps say is missing, so that the consumer sees every frame period.
#include "M4DEPACK_Common.h"

#include "M4OSA_Memory.h"

#include "zjx/base/hex.h"

#include <cstring>

namespace {

constexpr M4OSA_CoreID kCore = 0x3B;
// Serves as "no value yet": lastCts and ctsBase hold it until a first time is known, and an
// RTP-Info whose npt equals it is refused. Read as signed it is the lowest 32-bit number.
constexpr M4OSA_UInt32 kNone = 0x80000000u;
constexpr M4OSA_ERR kNotAudio = 0x803B0001u;
constexpr M4OSA_ERR kNotLatm = 0x803B0002u;
constexpr M4OSA_ERR kRefused = 0x803B0003u;
constexpr M4OSA_ERR kBadVersion = 0x803B0005u;
constexpr M4OSA_ERR kNotSameFraming = 0x803B0006u;
constexpr M4OSA_ERR kPrograms = 0x403B0007u;
constexpr M4OSA_ERR kLayers = 0x403B0008u;
constexpr M4OSA_ERR kObjectType = 0x403B0009u;
constexpr M4OSA_ERR kFrequency = 0x403B0010u;
constexpr M4OSA_ERR kEndOfElement = 0x403B0012u;
constexpr M4OSA_ERR kLoss = 0x403B0014u;
// Answers both misuses of the hand-out cycle: asking for a unit while one is still out, and
// freeing when none is out.
constexpr M4OSA_ERR kHandedOut = 0x80000002u;
// Time stamps within this many ticks of the expected one count as on time, so small rounding in a
// sender's clock reports no loss.
constexpr M4OSA_UInt32 kTolerance = 32;
// An element of more packets than this is taken as damaged (a peer never sending the marker
// cannot make the list grow without end).
constexpr M4OSA_UInt32 kMaxPackets = 64;
// Lost units are reported for a gap of at most this many ticks; past it (a time stamp jump) the
// times move on without them, as the AMR family does.
constexpr M4OSA_UInt32 kMaxLostTicks = 80000;

// Indexed by the 4-bit frequency index of the configuration; parse_config refuses an index above
// 12 before it reads here.
const M4OSA_UInt32 kFrequencies[13]
    = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// One packet of the element being gathered, read in place until the list is released.
struct Entry {
    M4OSA_UInt32 timestamp;
    // With sequence 0x1234 and header 0x80E0 this holds 0x123480E0: seq_of gives back 0x1234, and
    // marked finds bit 0x80 set.
    M4OSA_UInt32 seqHeader; // sequence number in the high half, the header bits in the low
    M4OSA_UInt32 length;
    M4OSA_UInt8* payload;
};

M4OSA_UInt16 seq_of(const Entry& e) { return static_cast<M4OSA_UInt16>(e.seqHeader >> 16); }
bool marked(const Entry& e) { return (e.seqHeader & 0x80u) != 0; }
// Rebuilds just the packet fields that M4DEPACK_usable is given here, so the walk and the
// consistency check agree on how many payload bytes count. Sequence and time stamp stay zero in
// the copy.
M4OSA_UInt32 usable(const Entry& e)
{
    M4RTPR_Packet p{};
    p.header = static_cast<M4OSA_UInt16>(e.seqHeader);
    p.length = e.length;
    p.payload = e.payload;
    return M4DEPACK_usable(p);
}

// The state of one open stream. The list, the unit buffer, the RTP-Info arrays and info->dsi are
// freed at close; media and info are borrowed, and info must still be alive then.
struct Context {
    M4OSA_UInt16 component;
    M4OSA_UInt32 state;
    // True while the next unit needs a newly gathered element; false while the walk still has
    // sub-frames of the current one to give.
    bool needElement;
    M4OSA_UInt8 byteParameter;
    M4SDP_Handler* media;
    M4RTPR_PacketSource source;
    DepackStreamInfo* info;
    M4OSA_UInt32 clock;
    M4OSA_UInt32 frameLength;
    // Clock ticks per sample, 1 or 2. One frame lasts frameLength * ratio ticks.
    M4OSA_UInt32 ratio;
    M4OSA_UInt32 subFrames; // per element
    M4OSA_UInt32 ctsStep;
    // Time of the unit handed out last, empty ones included. The next sub-frame or empty unit is
    // placed one ctsStep after it.
    M4OSA_Int32 lastCts;
    // Forms a pair with tsBase: a packet stamped ts plays at ctsBase + (ts - tsBase). Change both
    // together, or every later time shifts.
    M4OSA_UInt32 ctsBase;
    M4OSA_UInt32 tsBase;
    bool firstUnit;
    // Set while a later RTP-Info waits in infoList for the packets it announces to arrive.
    bool pausePending;
    M4OSA_UInt32 seekMode; // 0 nominal, 1 seek asked, 2 seeking
    // RTP-Info: entry 0 the resume point while seeking, the others queued.
    M4DEPACK_InfoArrays infoList;
    // The access unit handed out.
    M4OSA_UInt8* buffer;
    M4OSA_UInt32 bufferSize;
    M4OSA_UInt32 unitLength;
    M4OSA_UInt32 handed;     // sub-frames (empty ones included) since the element was gathered
    M4OSA_UInt32 handedReal; // sub-frames of the element itself
    bool firstOfElement;
    // Empty units still owed. They go out before anything else, so whoever sets this decides what
    // the consumer sees next.
    M4OSA_UInt32 lost;
    // A complete, checked element waits in the list while the losses before it are handed out.
    bool elementKept;
    M4OSA_UInt32 output; // 0 none, 1 an access unit, 2 an empty one
    // The element's packets and the walk over their payloads.
    Entry* list;
    M4OSA_UInt32 count;
    M4OSA_UInt32 capacity;
    // The walk position is an entry index plus a byte offset in that entry's usable payload, so
    // lengths and sub-frames may cross packet borders.
    M4OSA_UInt32 walkEntry;
    M4OSA_UInt32 walkOffset;
    // Sequence numbers of the lists.
    M4OSA_UInt16 previousLast;
    bool havePrevious;
};

Context* context_of(M4OSA_Context c) { return M4DEPACK_contextOf<Context>(c, kCore); }

// Bits most significant first over the configuration bytes.
struct Bits {
    const M4OSA_UInt8* data;
    M4OSA_UInt32 size;
    M4OSA_UInt32 at = 0;
    bool read(M4OSA_UInt32 n, M4OSA_UInt32* v)
    {
        // A read past the end fails before a bit is consumed, leaving both the position and the
        // output as they were.
        if (at + n > size * 8u) {
            return false;
        }
        *v = 0;
        for (M4OSA_UInt32 i = 0; i < n; i++, at++) {
            *v = (*v << 1) | ((data[at / 8] >> (7 - at % 8)) & 1u);
        }
        return true;
    }
};

// The StreamMuxConfig of one program, one layer and all streams in the same time framing.
M4OSA_ERR parse_config(Context* c, const M4OSA_UInt8* data, M4OSA_UInt32 size)
{
    Bits b{data, size};
    M4OSA_UInt32 v = 0;
    if (!b.read(1, &v)) {
        return M4ERR_PARAMETER;
    }
    if (v != 0) {
        return kBadVersion;
    }
    if (!b.read(1, &v)) {
        return M4ERR_PARAMETER;
    }
    if (v != 1) {
        return kNotSameFraming;
    }
    if (!b.read(6, &v)) {
        return M4ERR_PARAMETER;
    }
    // The field holds the count less one, so subFrames lies between 1 and 64 and is never zero.
    c->subFrames = v + 1;
    if (!b.read(4, &v)) {
        return M4ERR_PARAMETER;
    }
    if (v != 0) {
        return kPrograms;
    }
    if (!b.read(3, &v)) {
        return M4ERR_PARAMETER;
    }
    if (v != 0) {
        return kLayers;
    }
    if (!b.read(5, &v)) {
        return M4ERR_PARAMETER;
    }
    if ((v < 1 || v > 6) && v != 29) {
        return kObjectType;
    }
    if (!b.read(4, &v)) {
        return M4ERR_PARAMETER;
    }
    if (v > 12) {
        return kFrequency;
    }
    const M4OSA_UInt32 frequency = kFrequencies[v];
    // The channel configuration is read just to step past it; the second read replaces it with the
    // frame length flag.
    if (!b.read(4, &v) || !b.read(1, &v)) {
        return M4ERR_PARAMETER;
    }
    c->frameLength = v != 0 ? 960 : 1024;
    // With a 44100 clock and a 22050 sampling frequency the ratio is 2, and a 1024-sample frame
    // spans 2048 ticks. Any other relation counts as 1.
    c->ratio = c->clock == 2 * frequency ? 2 : 1;
    return M4NO_ERROR;
}

// Accepts digits alone: an empty text, a sign or a space fails, and then *value is left untouched.
bool decimal(const M4OSA_Char* text, M4OSA_UInt32* value)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    M4OSA_UInt32 v = 0;
    for (const M4OSA_Char* p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        v = v * 10u + static_cast<M4OSA_UInt32>(*p - '0');
    }
    *value = v;
    return true;
}

// Gives the held packets back to the source. The entry array itself stays allocated for the next
// element, but payload pointers copied from it must not be used any more.
M4OSA_ERR release_list(Context* c) { return M4DEPACK_releaseOldest(c->source, &c->count); }

// Grows the array by one entry when it is full and keeps it at that size, so allocation stops once
// the largest element has been seen. If memory runs out, the old list is still whole.
M4OSA_ERR append(Context* c, const M4RTPR_Packet& p)
{
    if (c->count == c->capacity) {
        auto* grown = static_cast<Entry*>(M4OSA_malloc(
            (c->capacity + 1) * sizeof(Entry), kCore, M4DEPACK_label("M4DPAK_LATM packet list")));
        if (grown == nullptr) {
            return M4ERR_ALLOC;
        }
        if (c->count > 0) {
            std::memcpy(grown, c->list, c->count * sizeof(Entry));
        }
        M4OSA_free(c->list);
        c->list = grown;
        c->capacity++;
    }
    c->list[c->count++] = Entry{
        p.timestamp, (static_cast<M4OSA_UInt32>(p.sequence) << 16) | p.header, p.length, p.payload};
    return M4NO_ERROR;
}

// Takes the next packet into the list; a packet the list cannot take is released at once.
M4OSA_ERR take(Context* c, M4RTPR_Packet* p)
{
    // No source has been given yet, neither by start nor by option.
    if (c->source.next == nullptr) {
        return M4ERR_STATE;
    }
    return c->source.next(c->source.context, p);
}

void restart_walk(Context* c)
{
    c->walkEntry = 0;
    c->walkOffset = 0;
}

bool walk_byte(Context* c, M4OSA_UInt8* byte)
{
    // A loop and not a single test, because packets without usable bytes may follow one another.
    while (c->walkEntry < c->count && c->walkOffset >= usable(c->list[c->walkEntry])) {
        c->walkEntry++;
        c->walkOffset = 0;
    }
    if (c->walkEntry >= c->count) {
        return false;
    }
    *byte = c->list[c->walkEntry].payload[c->walkOffset++];
    return true;
}

// A PayloadLengthInfo: bytes of 255 add up until a smaller one ends it.
bool walk_length(Context* c, M4OSA_UInt32* length)
{
    *length = 0;
    M4OSA_UInt8 b = 0;
    do {
        if (!walk_byte(c, &b)) {
            return false;
        }
        *length += b;
    } while (b == 255);
    return true;
}

// Moves n bytes on, copying them when into is given. With 200 bytes left in a packet and n = 300,
// it takes 200 there and 100 from the next. A length of 0 succeeds without touching into, which
// may then be null.
bool walk_skip(Context* c, M4OSA_UInt32 n, M4OSA_UInt8* into)
{
    while (n > 0) {
        // After this loop the current entry has at least one unread byte, so chunk is above zero
        // and the outer loop makes progress.
        while (c->walkEntry < c->count && c->walkOffset >= usable(c->list[c->walkEntry])) {
            c->walkEntry++;
            c->walkOffset = 0;
        }
        if (c->walkEntry >= c->count) {
            return false;
        }
        const Entry& e = c->list[c->walkEntry];
        M4OSA_UInt32 chunk = usable(e) - c->walkOffset;
        chunk = chunk < n ? chunk : n;
        if (into != nullptr) {
            std::memcpy(into, e.payload + c->walkOffset, chunk);
            into += chunk;
        }
        c->walkOffset += chunk;
        n -= chunk;
    }
    return true;
}

// Whether the list is one element: one time stamp (unless that is not asked) and exactly the
// expected sub-frames filling its data.
bool consistent(Context* c, bool sameTime)
{
    for (M4OSA_UInt32 i = 1; sameTime && i < c->count; i++) {
        if (c->list[i].timestamp != c->list[0].timestamp) {
            return false;
        }
    }
    restart_walk(c);
    bool ok = true;
    for (M4OSA_UInt32 k = 0; ok && k < c->subFrames; k++) {
        M4OSA_UInt32 length = 0;
        ok = walk_length(c, &length) && walk_skip(c, length, nullptr);
    }
    M4OSA_UInt8 extra = 0;
    // A single byte left over also fails the element: the lengths then do not describe the data.
    ok = ok && !walk_byte(c, &extra);
    restart_walk(c);
    return ok;
}

// Access units lost up to the list's last packet, from where the time stamps stand.
M4OSA_UInt32 lost_units(const Context* c, M4OSA_UInt32 ts, M4OSA_UInt32 extra)
{
    const M4OSA_UInt32 period = c->frameLength * c->ratio;
    const M4OSA_UInt32 expected = c->tsBase + period * c->handed;
    const M4OSA_Int32 d = M4DEPACK_tsDifference(expected, ts);
    if ((d >= 0 ? d : -d) <= static_cast<M4OSA_Int32>(kTolerance)) {
        return extra;
    }
    // A stamp from the past or a very large jump says nothing usable about missing frames, so just
    // the caller's own count is reported.
    if (d < 0 || static_cast<M4OSA_UInt32>(d) > kMaxLostTicks) {
        return extra;
    }
    // The period is 960 or 1024 times 1 or 2, so the division is by a nonzero number.
    return static_cast<M4OSA_UInt32>(d) / period + extra;
}

void element_ready(Context* c)
{
    c->needElement = false;
    c->handed = 0;
    c->handedReal = 0;
    c->firstOfElement = true;
    restart_walk(c);
}

// Packets up to the marker; a sequence gap ends the list gathered so far with kLoss (the
// packet after the gap begins the next list).
M4OSA_ERR gather_to_marker(Context* c)
{
    while (c->count == 0 || !marked(c->list[c->count - 1])) {
        M4RTPR_Packet p{};
        M4OSA_ERR err = take(c, &p);
        if (err != M4NO_ERROR) {
            return err;
        }
        if (c->count > 0
            && p.sequence != static_cast<M4OSA_UInt16>(seq_of(c->list[c->count - 1]) + 1)) {
            // Counted before the release, because it needs the last stamp of the list being
            // dropped.
            c->lost = lost_units(c, c->list[c->count - 1].timestamp, c->subFrames);
            // The packet just taken is the newest held: the older ones go first.
            err = release_list(c);
            if (err != M4NO_ERROR) {
                return err;
            }
            err = append(c, p);
            return err != M4NO_ERROR ? err : kLoss;
        }
        // With 63 packets held, the next one in sequence ends the element, even if it has the
        // marker. It is appended first so that the release gives it back with the others.
        if (c->count + 1 >= kMaxPackets) {
            c->lost = lost_units(c, p.timestamp, c->subFrames);
            err = append(c, p);
            const M4OSA_ERR released = release_list(c);
            return err != M4NO_ERROR ? err : released != M4NO_ERROR ? released : kLoss;
        }
        err = append(c, p);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    return M4NO_ERROR;
}

// The first queued RTP-Info: entry 0 is the resume point until the seek is done.
M4OSA_UInt32 first_queued(const Context* c) { return c->seekMode != 0 ? 1 : 0; }

// Whether the first packet of the list reaches the first queued RTP-Info.
bool reaches_queued(const Context* c)
{
    const M4OSA_UInt32 q = first_queued(c);
    // The subtraction is done in 16 bits: an announced sequence number of 0 is compared through
    // 65535.
    return c->pausePending && c->infoList.count > q && c->count > 0
        && M4DEPACK_reached(seq_of(c->list[0]), static_cast<M4OSA_UInt16>(c->infoList.seq[q] - 1));
}

void drop_info(Context* c, M4OSA_UInt32 at) { M4DEPACK_removeInfo(&c->infoList, at, 1); }

// Success has two meanings. Either element_ready has run and needElement is false, or lost is
// above zero with elementKept set; then nextAU hands out the empty units and comes back here for
// the same list.
M4OSA_ERR gather_nominal(Context* c)
{
    // This element was checked before its losses were reported, so it goes straight to being read
    // and its losses are not counted again.
    if (c->elementKept) {
        c->elementKept = false;
        element_ready(c);
        return M4NO_ERROR;
    }
    for (;;) {
        M4OSA_ERR err = gather_to_marker(c);
        if (err != M4NO_ERROR) {
            return err;
        }
        const Entry& last = c->list[c->count - 1];
        if (!consistent(c, true)) {
            c->lost = lost_units(c, last.timestamp, c->subFrames);
            err = release_list(c);
            return err != M4NO_ERROR ? err : kLoss;
        }
        if (reaches_queued(c)) {
            // A list from before the point a queued RTP-Info announces is not played.
            if (M4DEPACK_tsDifference(c->infoList.ts[first_queued(c)], c->list[0].timestamp) < 0) {
                // Dropped without empty units: these frames lie before the announced point and are
                // no loss.
                err = release_list(c);
                if (err != M4NO_ERROR) {
                    return err;
                }
                continue;
            }
            // The entry's own packet lost: the frame periods up to where the entry puts this
            // element are reported lost first.
            const M4OSA_UInt32 q = first_queued(c);
            if (M4DEPACK_before(c->infoList.seq[q], seq_of(c->list[0]))) {
                // Take an entry with sequence 100, ts 8000 and cts 50000, and a list starting at
                // sequence 102 with ts 10048: target is 52048. If the last unit was at 48976 and
                // the step is 1024, from is 50000, and 2048 / 1024 gives 2 empty units before the
                // element.
                const M4OSA_Int32 target = static_cast<M4OSA_Int32>(c->infoList.cts[q]
                    + static_cast<M4OSA_UInt32>(
                        M4DEPACK_tsDifference(c->infoList.ts[q], c->list[0].timestamp)));
                const M4OSA_Int32 from = c->lastCts + static_cast<M4OSA_Int32>(c->ctsStep);
                if (target > from && static_cast<M4OSA_UInt32>(target - from) <= kMaxLostTicks) {
                    c->lost = static_cast<M4OSA_UInt32>(target - from) / c->ctsStep;
                    // A gap of less than one step rounds to 0, and the element is then played
                    // without delay.
                    c->elementKept = c->lost > 0;
                    if (c->elementKept) {
                        return M4NO_ERROR;
                    }
                }
            }
            element_ready(c);
            return M4NO_ERROR;
        }
        // Packets lost between two elements leave no gap inside a list, so the first number is
        // compared with the last one of the element before. The stamps decide how many units that
        // cost; if they show none, play simply goes on.
        if (c->havePrevious && !c->firstUnit
            && seq_of(c->list[0]) != static_cast<M4OSA_UInt16>(c->previousLast + 1)) {
            c->lost = lost_units(c, last.timestamp, 0);
            if (c->lost > 0) {
                c->elementKept = true;
                return M4NO_ERROR;
            }
        }
        element_ready(c);
        return M4NO_ERROR;
    }
}

// First drops packets from before the resume point, then looks for a whole element. An error from
// the source leaves seekMode as it is, so the next call continues in the same phase.
M4OSA_ERR gather_seek(Context* c)
{
    if (c->seekMode == 1) {
        for (;;) {
            M4RTPR_Packet p{};
            M4OSA_ERR err = take(c, &p);
            if (err != M4NO_ERROR) {
                return err;
            }
            // Late packets from before the jump are given back one by one; the list is still
            // empty, so the packet just taken is the one freed.
            if (M4DEPACK_before(p.sequence, c->infoList.seq[0])) {
                err = c->source.free(c->source.context);
                if (err != M4NO_ERROR) {
                    return err;
                }
                continue;
            }
            err = append(c, p);
            if (err != M4NO_ERROR) {
                return err;
            }
            break;
        }
        // The entry's times become the base. Clearing firstUnit keeps unit_cts from starting the
        // times at 0 again.
        c->ctsBase = c->infoList.cts[0];
        c->tsBase = c->infoList.ts[0];
        c->lastCts = static_cast<M4OSA_Int32>(c->ctsBase);
        c->firstUnit = false;
        c->seekMode = 2;
    }
    for (;;) {
        M4OSA_ERR err = gather_to_marker(c);
        if (err == kLoss) {
            // Losses while seeking are not shown to the consumer; left in place, this count would
            // come out as empty units ahead of the resumed sound.
            c->lost = 0;
            continue;
        }
        if (err != M4NO_ERROR) {
            return err;
        }
        // While another RTP-Info is queued, the packets of one element may carry different time
        // stamps and still be accepted.
        if (!consistent(c, !c->pausePending)) {
            err = release_list(c);
            if (err != M4NO_ERROR) {
                return err;
            }
            continue;
        }
        // Both steps belong together: with seekMode 0, first_queued points to entry 0, which must
        // no longer be the used resume point.
        c->seekMode = 0;
        drop_info(c, 0);
        element_ready(c);
        return M4NO_ERROR;
    }
}

// Placed one step after the last unit, or at 0 if nothing has been handed out yet. The ctsBase and
// tsBase pair stays where it is; the raised handed count tells lost_units that this period is
// covered.
void empty_unit(Context* c, DepackAU* au)
{
    const M4OSA_Int32 cts = c->firstUnit && c->lastCts == static_cast<M4OSA_Int32>(kNone)
        ? 0
        : c->lastCts + static_cast<M4OSA_Int32>(c->ctsStep);
    c->lastCts = cts;
    au->data = nullptr;
    au->size = 0;
    au->flags = M4DEPACK_kLost | M4DEPACK_kRandomAccess;
    au->fragmentCount = 0;
    au->cts = au->secondTime = cts;
    c->handed++;
    c->output = 2;
}

// Time stamps are used for the first sub-frame of an element; the others follow at one step each.
// With ctsBase 5000, tsBase 20000 and a first stamp of 21024, the unit plays at 6024.
M4OSA_Int32 unit_cts(Context* c)
{
    if (!c->firstOfElement) {
        c->lastCts += static_cast<M4OSA_Int32>(c->ctsStep);
        return c->lastCts;
    }
    c->firstOfElement = false;
    const Entry& first = c->list[0];
    const Entry& last = c->list[c->count - 1];
    if (c->firstUnit) {
        c->firstUnit = false;
        c->tsBase = last.timestamp;
        c->lastCts = 0;
        c->ctsBase = 0;
        return 0;
    }
    // The gather step merely looked at the queued entry; here it is used up and becomes the new
    // base. pausePending stays set as long as more entries wait.
    if (reaches_queued(c)) {
        const M4OSA_UInt32 q = first_queued(c);
        c->tsBase = c->infoList.ts[q];
        c->ctsBase = c->infoList.cts[q];
        drop_info(c, q);
        c->pausePending = c->infoList.count > q;
    }
    const M4OSA_Int32 cts = static_cast<M4OSA_Int32>(
        c->ctsBase + static_cast<M4OSA_UInt32>(M4DEPACK_tsDifference(c->tsBase, first.timestamp)));
    c->lastCts = cts;
    // Moving the base to each element keeps the differences short, so the wrap of the 32-bit time
    // stamp does no harm.
    c->ctsBase = static_cast<M4OSA_UInt32>(cts);
    c->tsBase = last.timestamp;
    return cts;
}

} // namespace

// Checks the description, decodes the configuration and prepares the times. Fields not set here,
// such as list, count, buffer, lost and output, rely on starting at zero from M4DEPACK_newContext.
M4OSA_ERR M4DPAK_LATMopen(M4OSA_Context* out, M4SDP_Handler* media, DepackStreamInfo* info)
{
    Context* c = nullptr;
    const M4OSA_ERR made
        = M4DEPACK_newContext(out, media, info, kCore, "M4DPAK_LATMopen: LATMcontext", &c);
    if (made != M4NO_ERROR) {
        return made;
    }
    c->component = kCore;
    c->byteParameter = 1;
    c->media = media;
    c->info = info;
    // Cleared before the first possible failure, since fail frees whatever info->dsi holds.
    info->dsi = nullptr;
    info->dsiSize = 0;
    auto fail = [&](M4OSA_ERR err) {
        M4OSA_free(info->dsi);
        info->dsi = nullptr;
        info->dsiSize = 0;
        M4DEPACK_closeInfo(&c->infoList);
        M4OSA_free(c);
        return err;
    };
    M4SDP_Record* r = nullptr;
    if (media->getRecord(&media->context, M4SDP_kMedia, 0, 0, &r) != M4NO_ERROR || r == nullptr
        || r->value == nullptr
        || static_cast<const M4SDP_MediaRecord*>(r->value)->kind != M4SDP_kAudio) {
        return fail(kNotAudio);
    }
    r = nullptr;
    if (media->getAttribute(&media->context, M4SDP_kRtpmap, nullptr, 0, &r) != M4NO_ERROR
        || r == nullptr || r->value == nullptr) {
        return fail(kNotLatm);
    }
    const auto* rtpmap = static_cast<const M4SDP_Rtpmap*>(
        static_cast<const M4SDP_AttributeRecord*>(r->value)->value);
    if (rtpmap == nullptr || rtpmap->encoding == nullptr
        || std::strcmp(reinterpret_cast<const char*>(rtpmap->encoding), "MP4A-LATM") != 0) {
        return fail(kNotLatm);
    }
    info->streamType = 0x101;
    c->clock = info->clockRate = rtpmap->clockRate;
    r = nullptr;
    if (media->getAttribute(&media->context, M4SDP_kFmtp, nullptr, 0, &r) != M4NO_ERROR
        || r == nullptr || r->value == nullptr) {
        return fail(kRefused);
    }
    const auto* fmtp = static_cast<const M4SDP_Fmtp*>(
        static_cast<const M4SDP_AttributeRecord*>(r->value)->value);
    info->profile = 30;
    info->bitRate = -1;
    // Becomes true once cpresent=0 has been read. A missing parameter is refused like any other
    // value, because this code needs the configuration from the description.
    bool cpresent = false;
    const char* config = nullptr;
    // Parameters may come in any order, and a repeated one replaces the earlier value. Unknown
    // names are passed over.
    for (M4OSA_UInt32 i = 0; fmtp != nullptr && i < fmtp->count; i++) {
        const char* raw = reinterpret_cast<const char*>(fmtp->parameters[i].name);
        const M4OSA_Char* value = fmtp->parameters[i].value;
        if (raw == nullptr) {
            continue;
        }
        char name[32];
        M4DEPACK_lowerName(raw, name);
        M4OSA_UInt32 v = 0;
        if (std::strcmp(name, "profile-level-id") == 0) {
            info->profile = decimal(value, &v) ? static_cast<M4OSA_UInt8>(v) : 30;
        } else if (std::strcmp(name, "bitrate") == 0) {
            info->bitRate = decimal(value, &v) ? static_cast<M4OSA_Int32>(v) : -1;
        } else if (std::strcmp(name, "cpresent") == 0) {
            if (!decimal(value, &v) || v != 0) {
                return fail(kRefused);
            }
            cpresent = true;
        } else if (std::strcmp(name, "config") == 0) {
            config = reinterpret_cast<const char*>(value);
        }
    }
    if (!cpresent || config == nullptr || config[0] == '\0') {
        return fail(kRefused);
    }
    const size_t digits = std::strlen(config);
    // An odd number of digits is rounded up and the last low half stays 0: "12345" becomes 12 34
    // 50.
    const M4OSA_UInt32 size = static_cast<M4OSA_UInt32>((digits + 1) / 2);
    info->dsi
        = static_cast<M4OSA_UInt8*>(M4OSA_malloc(size, kCore, M4DEPACK_label("M4DPAK_LATM DSI")));
    if (info->dsi == nullptr) {
        return fail(M4ERR_ALLOC);
    }
    // The digits are combined into the bytes with OR, so the bytes must start at zero.
    std::memset(info->dsi, 0, size);
    for (size_t k = 0; k < digits; k++) {
        const int d = zjx::hex_value(config[k]);
        if (d < 0) {
            return fail(kRefused);
        }
        info->dsi[k / 2] |= static_cast<M4OSA_UInt8>(k % 2 == 0 ? d << 4 : d);
    }
    info->dsiSize = size;
    // Runs after clock is set, and its detailed error codes are all reported as kRefused.
    // info->dsi keeps the whole StreamMuxConfig, not just the audio part.
    if (parse_config(c, info->dsi, size) != M4NO_ERROR) {
        return fail(kRefused);
    }
    // A packet time must be one frame's: in milliseconds at the clock rate (or as clock ticks).
    r = nullptr;
    M4OSA_UInt32 ptime = 0;
    // Integer division rounds down: 1024 samples at 44100 give 23, so a packet time of 23 is
    // accepted. A missing or non-decimal packet time is no reason to refuse.
    if (media->getAttribute(&media->context, M4SDP_kPtime, nullptr, 0, &r) == M4NO_ERROR
        && r != nullptr && r->value != nullptr
        && decimal(static_cast<const M4OSA_Char*>(
                       static_cast<const M4SDP_AttributeRecord*>(r->value)->value),
            &ptime)
        && ptime != c->clock * c->frameLength
        && (c->clock == 0 || ptime != c->frameLength * c->ratio * 1000u / c->clock)) {
        return fail(kRefused);
    }
    info->duration = kNone;
    info->spare = -1;
    // A frame lasts its samples in clock ticks: twice as many when the clock runs at twice the
    // sampling frequency.
    c->ctsStep = c->frameLength * c->ratio;
    // Until a first element or a resume point sets it, the resume time option reads back as kNone.
    c->ctsBase = kNone;
    c->lastCts = static_cast<M4OSA_Int32>(kNone);
    c->firstUnit = true;
    if (M4DEPACK_openInfo(&c->infoList, 1, kCore, "M4DPAK_LATM RTP-Info") != M4NO_ERROR) {
        return fail(M4ERR_ALLOC);
    }
    c->state = M4DEPACK_kOpened;
    c->needElement = true;
    *out = c;
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_LATMstart(M4OSA_Context context, M4RTPR_PacketSource* source)
{
    Context* c = context_of(context);
    if (c == nullptr || source == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The structure is copied, so the caller's own one need not outlive this call.
    c->source = *source;
    c->state = M4DEPACK_kStarted;
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_LATMgetState(M4OSA_Context context, M4OSA_UInt32* state)
{
    return M4DEPACK_getState(context_of(context), state);
}

M4OSA_ERR M4DPAK_LATMsetOption(M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value)
{
    Context* c = context_of(context);
    const M4OSA_ERR checked = M4DEPACK_checkOption(c, id);
    if (checked != M4NO_ERROR) {
        return checked;
    }
    switch (id) {
    case M4DPAK_LATM_kOptionRtpInfo: {
        const auto* r = static_cast<const M4NET_RTPinfo*>(value);
        const M4OSA_UInt8 needed
            = M4RTSP_kSlotSeqSeen | M4RTSP_kSlotRtpTimeSeen | M4RTSP_kSlotNptValid;
        // Sequence number, RTP time and play time are all needed: the first finds the packet, and
        // the other two tie its stamp to a time.
        if (r == nullptr || (r->flags & needed) != needed || r->npt == kNone) {
            return M4ERR_PARAMETER;
        }
        if ((r->flags & M4RTSP_kSlotNotFirstPlay) != 0) {
            // Queued entries must rise in sequence, because just the first of them is compared
            // with arriving packets.
            if (c->infoList.count > 0
                && !M4DEPACK_before(c->infoList.seq[c->infoList.count - 1], r->seq)) {
                return M4ERR_PARAMETER;
            }
            c->pausePending = true;
        } else {
            // A new resume point: what was gathered is given back to the source.
            c->infoList.count = 0;
            c->pausePending = false;
            // The entries are emptied before the new one is appended, so that it lands at index 0,
            // where gather_seek looks for the resume point.
            const M4OSA_ERR err = release_list(c);
            if (err != M4NO_ERROR) {
                return err;
            }
            c->lost = 0;
            c->handed = c->handedReal = 0;
            // A unit still out is forgotten here: the next one can be asked for at once, and
            // freeing the old one now returns kHandedOut.
            c->output = 0;
            c->elementKept = false;
            c->needElement = true;
            c->seekMode = 1;
        }
        // Room from 1 record, doubled up to 0x7FFF.
        return M4DEPACK_appendInfo(&c->infoList, r->seq, r->rtpTime,
            M4DEPACK_ticks(r->npt, c->clock), 0x7FFF, kCore, "M4DPAK_LATM RTP-Info");
    }
    case M4DPAK_LATM_kOptionPacketSource:
        if (value == nullptr) {
            return M4ERR_PARAMETER;
        }
        c->source = *static_cast<const M4RTPR_PacketSource*>(value);
        return M4NO_ERROR;
    case M4DPAK_LATM_kOptionByte:
        if (value == nullptr) {
            return M4ERR_PARAMETER;
        }
        c->byteParameter = *static_cast<const M4OSA_UInt8*>(value);
        return M4NO_ERROR;
    default:
        return M4ERR_DEPACK_BAD_OPTION;
    }
}

M4OSA_ERR M4DPAK_LATMgetOption(M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value)
{
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (id) {
    case M4DPAK_LATM_kOptionRtpInfo:
    case M4DPAK_LATM_kOptionPacketSource:
        return M4ERR_DEPACK_WRITE_ONLY;
    case M4DPAK_LATM_kOptionResumeTime:
        if (value == nullptr) {
            return M4ERR_PARAMETER;
        }
        *static_cast<M4OSA_UInt32*>(value) = c->ctsBase;
        return M4NO_ERROR;
    case M4DPAK_LATM_kOptionByte:
        if (value == nullptr) {
            return M4ERR_PARAMETER;
        }
        *static_cast<M4OSA_UInt8*>(value) = c->byteParameter;
        return M4NO_ERROR;
    default:
        return M4ERR_DEPACK_BAD_OPTION;
    }
}

// Loops until there is a unit to give: owed empty units first, then a new element if one is
// needed, then the next sub-frame. Each unit must be freed before the next call, as all units
// share one buffer. Errors from the source pass through, and gathering continues on a later call.
M4OSA_ERR M4DPAK_LATMnextAU(M4OSA_Context context, DepackAU* au)
{
    Context* c = context_of(context);
    if (c == nullptr || au == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->output != 0) {
        return kHandedOut;
    }
    au->info = c->info;
    for (;;) {
        if (c->lost > 0) {
            c->lost--;
            empty_unit(c, au);
            return M4NO_ERROR;
        }
        if (c->needElement) {
            const M4OSA_ERR err = c->seekMode != 0 ? gather_seek(c) : gather_nominal(c);
            if (err == kLoss) {
                // A reported loss yields at least one empty unit, so the consumer notices it.
                if (c->lost == 0) {
                    c->lost = 1;
                }
                continue;
            }
            if (err != M4NO_ERROR) {
                return err;
            }
            continue; // kept element: its losses first
        }
        M4OSA_UInt32 length = 0;
        if (!walk_length(c, &length)) {
            // Checked when gathered: cannot happen but for a list cut short.
            c->needElement = true;
            const M4OSA_ERR err = release_list(c);
            if (err != M4NO_ERROR) {
                return err;
            }
            empty_unit(c, au);
            return M4NO_ERROR;
        }
        // The old content is not copied: the unit that used it has already been given back. A
        // length of 0 needs no buffer at all.
        if (length > c->bufferSize) {
            auto* grown = static_cast<M4OSA_UInt8*>(
                M4OSA_malloc(length, kCore, M4DEPACK_label("M4DPAK_LATM access unit")));
            if (grown == nullptr) {
                return M4ERR_ALLOC;
            }
            M4OSA_free(c->buffer);
            c->buffer = grown;
            c->bufferSize = length;
        }
        if (!walk_skip(c, length, c->buffer)) {
            return kEndOfElement;
        }
        c->unitLength = length;
        au->data = length > 0 ? c->buffer : nullptr;
        au->size = length;
        au->flags = M4DEPACK_kRandomAccess;
        au->fragmentCount = 0;
        // Called after the copy has succeeded, because it moves the time base and may use up a
        // queued RTP-Info.
        au->cts = au->secondTime = unit_cts(c);
        c->handed++;
        c->handedReal++;
        c->output = 1;
        return M4NO_ERROR;
    }
}

M4OSA_ERR M4DPAK_LATMfreeAU(M4OSA_Context context)
{
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->output == 0) {
        return kHandedOut;
    }
    // Matters when empty units precede a kept element: handedReal still has the full count of the
    // element before, and without this test freeing an empty unit would release the kept packets
    // unplayed.
    const bool real = c->output == 1;
    c->output = 0;
    if (real && c->handedReal >= c->subFrames && c->count > 0) {
        // Read before the release, which gives up the list; gather_nominal compares the next
        // element with it.
        c->previousLast = seq_of(c->list[c->count - 1]);
        c->havePrevious = true;
        c->needElement = true;
        return release_list(c);
    }
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_LATMclose(M4OSA_Context context)
{
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->info != nullptr) {
        M4OSA_free(c->info->dsi);
        c->info->dsi = nullptr;
        c->info->dsiSize = 0;
    }
    M4OSA_free(c->buffer);
    M4OSA_free(c->list);
    M4DEPACK_closeInfo(&c->infoList);
    c->component = 0;
    M4OSA_free(c);
    return M4NO_ERROR;
}
