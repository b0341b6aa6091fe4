// The generic access-unit depacketizer for MPEG-4 audio streams in the AAC-hbr, AAC-lbr,
// CELP-vbr and CELP-cbr modes: AU headers read from each packet's header section (or units of a
// constant size), one access unit handed up per call with its composition time counted in frame
// durations from the synchronisation point, AAC-hbr units larger than a packet gathered over
// the following ones, and access units of lost packets replaced by empty ones. A packet whose
// later AU headers carry a non-zero AU-index-delta interleaves: the stream is then read a group
// of packets at a time, one packet in each slot of the group, and handed up in unit order; a
// packet that does not interleave (one access unit, or a fragment of one) brings the stream
// back to reading packet by packet.
#include "M4DEPACK_Common.h"

#include "M4OSA_Memory.h"

#include "zjx/base/byte_order.h"
#include "zjx/base/hex.h"

#include <cstring>

namespace {

constexpr M4OSA_CoreID kCore = 0x37;
constexpr M4OSA_UInt32 kNone = 0x80000000u;
constexpr M4OSA_ERR kRefused = 0x80370001u;

constexpr M4OSA_UInt32 kHbr = 0x0002, kLbr = 0x0004, kCelpVbr = 0x0008, kCelpCbr = 0x0010,
                       kGeneric = 0x0020, kInterleaved = 0x0040, kRandomAccess = 0x0080,
                       kAudio = 0x0100, kVideo = 0x0200, kApplication = 0x0400, kFields = 0x0800,
                       kAccepted = 0x1000, kHeaders = 0x2000, kGroupLoaded = 0x4000,
                       kParked = 0x8000;

constexpr M4OSA_UInt16 kUnread = 0xFFFF;
constexpr M4OSA_UInt32 kMaxHeld = 32; // packets held for one group, strays included

// One packet of an interleave group and how far it has been read. Its access units are read
// from its AU headers as they are handed up: slot k of a group of G holds the group's units
// k, k + G, k + 2G, ...
struct Slot {
    M4OSA_UInt16 headerLength; // bytes of the AU-header section; kUnread before it is read
    M4OSA_UInt16 headerPos;    // the next AU header
    M4OSA_Int32 dataPos;       // the next access unit's data; -1 = no packet in the slot
    M4OSA_UInt32 lost;         // access units to hand up empty (a lost packet's)
    M4OSA_UInt32 usable;       // payload bytes before the padding
    M4RTPR_Packet packet;
};

struct Context {
    M4OSA_UInt16 component;
    M4OSA_UInt32 state;
    M4OSA_UInt8 byteParameter;
    M4OSA_UInt32 refTs; // the time stamp the next access unit is expected to have
    M4OSA_UInt16 lastSeq;
    M4OSA_Int32 cts;
    M4OSA_UInt32 resumeCts;
    // RTP-Info: entry 0 is the immediate one, the others are queued.
    M4DEPACK_InfoList rtpInfo;
    M4OSA_UInt32 flags;
    M4OSA_UInt16 constantSize;
    M4OSA_UInt16 constantDuration;
    M4OSA_UInt16 maxDisplacement;
    M4OSA_UInt16 deinterleaveBufferSize;
    M4OSA_UInt8 sizeLength, indexLength, indexDeltaLength, ctsDeltaLength, dtsDeltaLength;
    M4OSA_UInt8 streamStateIndication, auxiliaryDataSizeLength;
    M4OSA_UInt32 frameDuration;
    // The packet in hand while the stream is read packet by packet.
    M4DEPACK_Held held;
    bool needsPacket;
    bool parsed;
    M4OSA_UInt32 headerBytes;
    M4OSA_UInt32 headerPos;
    M4OSA_UInt32 headerEnd; // after the last whole AU header
    M4OSA_UInt32 dataPos;
    M4OSA_UInt32 lost; // access units to report lost before the packet's own
    // The access unit handed up.
    M4OSA_UInt8* buffer;
    M4OSA_UInt32 bufferSize;
    M4SDP_Handler* media;
    DepackStreamInfo* info;
    // Interleaving: the slot arrays (G + 1 slots once a group of G packets was met, the last
    // one parking a packet of the next group), the packets held from the source for the group.
    Slot* slots;
    M4OSA_UInt32 slotCount;
    bool grouping;          // the stream is read by groups
    bool gathering;         // a group is being filled (resumed after 0x40000001)
    bool inStep;            // the next group's time stamp is known
    M4OSA_UInt32 heldCount; // taken since the last release, the parked packet excluded
    M4OSA_UInt32 groupSize; // packets (G)
    M4OSA_UInt32 perPacket; // access units per packet (those of the group's first)
    M4OSA_UInt32 groupTs;   // time stamp of the group's first access unit
    M4OSA_UInt32 nextGroupTs;
    M4OSA_UInt32 slotIndex; // the slot of the next access unit; past G when all are read
    M4OSA_UInt32 firstSlot; // the slot of the first packet taken, when it was not the first
    M4OSA_UInt32 insert;    // empty units for groups lost whole
    // A fragmented unit being gathered.
    bool fragging;
    M4OSA_UInt32 fragSize;
    M4OSA_UInt32 fragAssembled;
    M4OSA_UInt32 fragTs;
    M4OSA_UInt8 fragFlags;
    // Its packets (lost ones included) and what each gave, as far as a caller's table can hold.
    M4OSA_UInt32 fragPackets;
    M4OSA_UInt32 fragParts[255];
};
Context* context_of(M4OSA_Context c) { return M4DEPACK_contextOf<Context>(c, kCore); }

// A decimal value of at most limit; false when the text is no such number.
bool decimal(const M4OSA_Char* text, M4OSA_UInt32 limit, M4OSA_UInt32* value)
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
        if (v > limit) {
            return false;
        }
    }
    *value = v;
    return true;
}

M4OSA_ERR release(Context* c) { return M4DEPACK_release(&c->held); }

M4OSA_ERR take(Context* c)
{
    const M4OSA_ERR err = M4DEPACK_take(&c->held);
    if (err == M4NO_ERROR) {
        c->parsed = false;
    }
    return err;
}

M4OSA_ERR reserve(Context* c, M4OSA_UInt32 size)
{
    if (size <= c->bufferSize) {
        return M4NO_ERROR;
    }
    M4OSA_UInt32 grown = c->bufferSize == 0 ? 64 : c->bufferSize;
    while (grown < size) {
        if (grown > 0x3FFFFFFFu) {
            return M4ERR_ALLOC;
        }
        grown *= 2;
    }
    auto* b
        = static_cast<M4OSA_UInt8*>(M4OSA_malloc(grown, kCore, M4DEPACK_label("M4DPAK_SIMPLE AU")));
    if (b == nullptr) {
        return M4ERR_ALLOC;
    }
    M4OSA_free(c->buffer);
    c->buffer = b;
    c->bufferSize = grown;
    return M4NO_ERROR;
}

// Lost access units between the expected time stamp and the packet's.
M4OSA_ERR count_lost(Context* c)
{
    const M4OSA_UInt16 n = static_cast<M4OSA_UInt16>(c->held.packet.sequence - c->lastSeq - 1);
    c->lost = 0;
    if (n == 0) {
        return M4NO_ERROR;
    }
    const M4OSA_UInt32 d = c->held.packet.timestamp - c->refTs;
    if (d >= 0x7FFFFFFFu) {
        return kRefused;
    }
    c->lost = d / c->frameDuration;
    return M4NO_ERROR;
}

// A queued RTP-Info reached by the packet moves the time base to it.
void pause_search(Context* c)
{
    if (M4DEPACK_reachQueued(&c->rtpInfo, c->held.packet, &c->lastSeq, &c->refTs, &c->cts)) {
        c->lost = 0;
    } else {
        (void)count_lost(c);
    }
}

void empty_unit(Context* c, DepackAU* au)
{
    au->data = nullptr;
    au->size = 0;
    au->flags = M4DEPACK_kLost | M4DEPACK_kRandomAccess;
    if (au->fragmentCount > 0 && au->fragments != nullptr && au->fragments[0] != nullptr) {
        *au->fragments[0] = DepackFragment{nullptr, 0, M4DEPACK_kFragmentLost};
    }
    (void)c;
}

// A unit whole in its packet: the first entry of a caller's table of more than one (no count
// of packets is handed back for it).
void whole_entry(DepackAU* au)
{
    if (au->fragmentCount > 1 && au->fragments != nullptr && au->fragments[0] != nullptr) {
        *au->fragments[0] = DepackFragment{au->data, au->size, M4DEPACK_kFragmentPresent};
    }
}

// Reads the header section of the packet just taken.
M4OSA_ERR parse_headers(Context* c)
{
    c->parsed = true;
    if ((c->flags & kCelpCbr) != 0) {
        c->headerBytes = 0;
        c->headerPos = 0;
        c->dataPos = 0;
        return M4NO_ERROR;
    }
    if (c->held.usable < 2 || (c->flags & kAccepted) == 0) {
        return kRefused;
    }
    const M4OSA_UInt32 bits = zjx::load_be16(c->held.packet.payload);
    c->headerBytes = (bits + 7) / 8;
    if (c->headerBytes + 2 > c->held.usable) {
        return kRefused;
    }
    c->headerPos = 2;
    c->dataPos = c->headerBytes + 2;
    // Whole headers only: 16 bits each in AAC-hbr, 8 bits in the other modes.
    c->headerEnd = 2 + ((c->flags & kHbr) != 0 ? c->headerBytes / 2 * 2 : c->headerBytes);
    if (c->headerEnd == 2) {
        return kRefused;
    }
    return M4NO_ERROR;
}

void exhausted(Context* c)
{
    c->needsPacket = true;
    c->lastSeq = c->held.packet.sequence;
}

// Interleaving. Packet k of a group of G holds the group's access units k, k + G, k + 2G, ...
// (its AU-index-delta is G - 1) and its time stamp is that of its first unit, so that its slot
// in the group is its time less the group's start, in frame durations. Packets are taken (and
// held) until every slot is filled or a packet of a later group comes, which is parked in the
// spare slot G for the next group; a slot left empty stands for a lost packet, its units handed
// up empty. Duplicates and packets of earlier groups are held with the group and released with
// it.

M4OSA_ERR release_held(Context* c) { return M4DEPACK_releaseOldest(c->held.source, &c->heldCount); }

// Grows the slot arrays to count slots (those there kept).
M4OSA_ERR grow_slots(Context* c, M4OSA_UInt32 count)
{
    if (count <= c->slotCount) {
        return M4NO_ERROR;
    }
    auto* grown = static_cast<Slot*>(M4OSA_malloc(count * static_cast<M4OSA_UInt32>(sizeof(Slot)),
        kCore, M4DEPACK_label("M4DPAK_SIMPLE slots")));
    if (grown == nullptr) {
        return M4ERR_ALLOC;
    }
    for (M4OSA_UInt32 i = 0; i < count; i++) {
        grown[i] = i < c->slotCount ? c->slots[i] : Slot{kUnread, 2, -1, 0, 0, {}};
    }
    M4OSA_free(c->slots);
    c->slots = grown;
    c->slotCount = count;
    return M4NO_ERROR;
}

// Reads the AU-header section of a slot's packet; false for a packet that cannot be read.
bool read_section(const Context* c, Slot* s)
{
    s->usable = M4DEPACK_usable(s->packet);
    if (s->usable < 2) {
        return false;
    }
    const M4OSA_UInt8* p = s->packet.payload;
    const M4OSA_UInt32 bytes = (M4OSA_UInt32(zjx::load_be16(p)) + 7) / 8;
    if (bytes + 2 > s->usable || bytes == 0 || bytes > 0xFFFDu) {
        return false;
    }
    s->headerLength = static_cast<M4OSA_UInt16>((c->flags & kHbr) != 0 ? bytes / 2 * 2 : bytes);
    s->headerPos = 2;
    s->dataPos = static_cast<M4OSA_Int32>(bytes + 2);
    s->lost = 0;
    return s->headerLength > 0;
}

// The number of AU headers of a slot whose section was read.
M4OSA_UInt32 headers_of(const Context* c, const Slot& s)
{
    return (c->flags & kHbr) != 0 ? s.headerLength / 2u : s.headerLength;
}

// The AU-index-delta of the slot's second header (0 with one header).
M4OSA_UInt32 delta_of(const Context* c, const Slot& s)
{
    if (headers_of(c, s) < 2) {
        return 0;
    }
    const M4OSA_UInt8* h = s.packet.payload + 2;
    return (c->flags & kHbr) != 0 ? h[3] & 7u : h[1] & 3u;
}

// Whether the slot has nothing left to hand up.
bool spent(const Slot& s)
{
    return s.lost == 0 && (s.dataPos < 0 || s.headerPos >= 2u + s.headerLength);
}

// Takes the next packet into slot s: the parked one first, else one from the source.
M4OSA_ERR take_slot(Context* c, M4OSA_UInt32 s)
{
    const M4OSA_UInt32 spare = c->groupSize;
    if ((c->flags & kParked) != 0) {
        c->flags &= ~kParked;
        c->slots[s] = c->slots[spare];
        c->heldCount++;
        return M4NO_ERROR;
    }
    if (c->held.source.next == nullptr) {
        return M4ERR_STATE;
    }
    M4RTPR_Packet p{};
    const M4OSA_ERR err = c->held.source.next(c->held.source.context, &p);
    if (err != M4NO_ERROR) {
        return err;
    }
    c->heldCount++;
    c->slots[s] = Slot{kUnread, 2, -1, 0, 0, p};
    if (!read_section(c, &c->slots[s])) {
        c->slots[s].dataPos = -1; // damaged: as if lost
    }
    return M4NO_ERROR;
}

// Whether slot s holds a packet that interleaves with a step of G packets.
bool interleaves(const Context* c, M4OSA_UInt32 s)
{
    return c->slots[s].dataPos >= 0 && delta_of(c, c->slots[s]) + 1 == c->groupSize;
}

// Marks every empty slot of the group as a lost packet of perPacket units.
void mark_lost(Context* c)
{
    for (M4OSA_UInt32 i = 0; i < c->groupSize; i++) {
        Slot& s = c->slots[i];
        if (s.dataPos < 0) {
            s.headerLength = 0;
            s.headerPos = 2;
            s.lost = c->perPacket;
        }
    }
}

// A packet that does not interleave ends the reading by groups: it becomes the packet in hand,
// after the units lost between the last group and it.
M4OSA_ERR leave_groups(Context* c, const Slot& s)
{
    c->grouping = false;
    c->gathering = false;
    c->heldCount--;
    // What is still held from the group's time (damaged packets, strays) is older: it goes now.
    const M4OSA_ERR err = release_held(c);
    if (err != M4NO_ERROR) {
        return err;
    }
    c->held.packet = s.packet;
    c->held.holding = true;
    c->held.usable = M4DEPACK_usable(s.packet);
    c->parsed = false;
    c->needsPacket = false;
    c->lost = 0;
    const M4OSA_Int32 ahead = M4DEPACK_tsDifference(c->nextGroupTs, s.packet.timestamp);
    if (c->inStep && ahead > 0 && ahead <= 80000) {
        c->lost = static_cast<M4OSA_UInt32>(ahead) / c->frameDuration;
    }
    c->refTs = s.packet.timestamp - c->lost * c->frameDuration;
    c->lastSeq = static_cast<M4OSA_UInt16>(s.packet.sequence - 1);
    c->inStep = false;
    return M4NO_ERROR;
}

// Fills the group's slots (resumed after 0x40000001) from the packet in slot 0 on.
M4OSA_ERR load_group(Context* c, bool* left)
{
    const M4OSA_UInt32 d = c->frameDuration;
    *left = false;
    for (;;) {
        if (!c->gathering) {
            M4OSA_ERR err = take_slot(c, 0);
            if (err != M4NO_ERROR) {
                return err;
            }
            Slot first = c->slots[0];
            if (first.dataPos < 0) {
                // Damaged: held with the group, the next packet tried.
                if (c->heldCount >= kMaxHeld) {
                    err = release_held(c);
                    if (err != M4NO_ERROR) {
                        return err;
                    }
                }
                continue;
            }
            const M4OSA_UInt32 delta = delta_of(c, first);
            if (delta == 0) {
                *left = true;
                return leave_groups(c, first);
            }
            const M4OSA_UInt32 size = delta + 1;
            err = grow_slots(c, size + 1);
            if (err != M4NO_ERROR) {
                return err;
            }
            c->groupSize = size;
            c->perPacket = headers_of(c, first);
            c->firstSlot = 0;
            for (M4OSA_UInt32 i = 0; i <= size; i++) {
                c->slots[i] = Slot{kUnread, 2, -1, 0, 0, {}};
            }
            M4OSA_UInt32 place = 0;
            c->insert = 0;
            if (!c->inStep) {
                c->groupTs = first.packet.timestamp;
            } else {
                // Its place from where the next group was to begin; whole groups missed between
                // become empty units. A time stamp that jumps (more than 80000 ticks either
                // way) begins the groups again from this packet.
                const M4OSA_Int32 ahead
                    = M4DEPACK_tsDifference(c->nextGroupTs, first.packet.timestamp);
                const M4OSA_UInt32 span = c->groupSize * c->perPacket * d;
                M4OSA_UInt32 skipped = 0;
                if (ahead > 80000 || ahead < -80000) {
                    c->nextGroupTs = first.packet.timestamp;
                } else if (ahead > 0 && static_cast<M4OSA_UInt32>(ahead) >= c->groupSize * d) {
                    skipped = static_cast<M4OSA_UInt32>(ahead) / span;
                }
                c->groupTs = c->nextGroupTs + skipped * span;
                c->insert = skipped * c->groupSize * c->perPacket;
                const M4OSA_Int32 into = M4DEPACK_tsDifference(c->groupTs, first.packet.timestamp);
                if (into < 0 || static_cast<M4OSA_UInt32>(into) % d != 0
                    || static_cast<M4OSA_UInt32>(into) / d >= c->groupSize) {
                    continue; // not a packet of this interleaving: held with the group
                }
                place = static_cast<M4OSA_UInt32>(into) / d;
            }
            c->slots[place] = first;
            c->gathering = true;
        }
        bool complete = true;
        for (M4OSA_UInt32 i = 0; i < c->groupSize; i++) {
            complete = complete && c->slots[i].dataPos >= 0;
        }
        if (complete || c->heldCount >= kMaxHeld) {
            break;
        }
        const M4OSA_UInt32 spare = c->groupSize;
        const M4OSA_ERR err = take_slot(c, spare);
        if (err != M4NO_ERROR) {
            return err;
        }
        const Slot& s = c->slots[spare];
        const M4OSA_Int32 into = M4DEPACK_tsDifference(c->groupTs, s.packet.timestamp);
        const auto span = static_cast<M4OSA_Int32>(c->groupSize * c->perPacket * d);
        if (!c->inStep && into >= static_cast<M4OSA_Int32>(c->groupSize * d) && into <= span
            && interleaves(c, spare) && static_cast<M4OSA_UInt32>(span - into) % d == 0) {
            // The first group after a start: a packet past the group's packets begins the next
            // group, so those taken were the end of theirs (the start fell inside a group).
            const M4OSA_UInt32 shift = static_cast<M4OSA_UInt32>(span - into) / d;
            M4OSA_UInt32 end = 0;
            for (M4OSA_UInt32 i = 0; i < c->groupSize; i++) {
                end = c->slots[i].dataPos >= 0 ? i + 1 : end;
            }
            if (shift > 0 && end + shift <= c->groupSize) {
                for (M4OSA_UInt32 i = end; i-- > 0;) {
                    c->slots[i + shift] = c->slots[i];
                    c->slots[i] = Slot{kUnread, 2, -1, 0, 0, {}};
                }
                c->groupTs -= shift * d;
                c->firstSlot = shift;
            }
            c->flags |= kParked;
            c->heldCount--;
            break;
        }
        const bool later = into >= span;
        if (later || (s.dataPos >= 0 && !interleaves(c, spare) && into >= 0)) {
            // The next group's, or a packet that reads alone: parked for after this group.
            c->flags |= kParked;
            c->heldCount--;
            break;
        }
        if (!interleaves(c, spare) || into < 0 || static_cast<M4OSA_UInt32>(into) % d != 0
            || static_cast<M4OSA_UInt32>(into) / d >= c->groupSize
            || c->slots[static_cast<M4OSA_UInt32>(into) / d].dataPos >= 0) {
            continue; // damaged, early, off the grid or a duplicate
        }
        c->slots[static_cast<M4OSA_UInt32>(into) / d] = s;
    }
    mark_lost(c);
    // Before the first packet taken, the slots' first units are earlier than the start: not
    // handed up; their later units were lost.
    for (M4OSA_UInt32 i = 0; i < c->firstSlot; i++) {
        c->slots[i].lost = c->perPacket - 1;
    }
    c->gathering = false;
    c->flags |= kGroupLoaded;
    c->slotIndex = c->firstSlot;
    c->nextGroupTs = c->groupTs + c->groupSize * c->perPacket * d;
    c->inStep = true;
    return M4NO_ERROR;
}

M4OSA_ERR plain_unit(Context* c, DepackAU* au);

// Whether the packet in hand interleaves: a non-zero AU-index-delta in its second AU header.
bool starts_interleaving(const Context* c)
{
    Slot t{kUnread, 2, -1, 0, 0, c->held.packet};
    return (c->flags & kHeaders) != 0 && read_section(c, &t) && delta_of(c, t) != 0;
}

M4OSA_ERR interleaved_unit(Context* c, DepackAU* au)
{
    if ((c->flags & kGroupLoaded) == 0) {
        bool left = false;
        const M4OSA_ERR err = load_group(c, &left);
        if (err != M4NO_ERROR) {
            return err;
        }
        if (left) {
            return plain_unit(c, au);
        }
    }
    au->secondTime = au->cts = c->cts;
    c->cts += static_cast<M4OSA_Int32>(c->frameDuration);
    if (c->insert > 0) {
        c->insert--;
        empty_unit(c, au);
        au->fragmentCount = 0;
        return M4NO_ERROR;
    }
    const M4OSA_UInt32 g = c->groupSize;
    // The next slot with something left (a slot whose packet held fewer units is passed over).
    M4OSA_UInt32 k = c->slotIndex % g;
    for (M4OSA_UInt32 n = 0; n < g && spent(c->slots[k]); n++) {
        k = (k + 1) % g;
    }
    Slot& s = c->slots[k];
    if (s.lost > 0) {
        s.lost--;
        empty_unit(c, au);
    } else if (s.dataPos < 0 || s.headerPos >= 2u + s.headerLength) {
        empty_unit(c, au); // nothing left in the group (not reached: freeAU releases it first)
    } else {
        const bool hbr = (c->flags & kHbr) != 0;
        const M4OSA_UInt8* h = s.packet.payload + s.headerPos;
        const M4OSA_UInt32 size = hbr ? M4OSA_UInt32(zjx::load_be16(h)) >> 3 : h[0] >> 2u;
        s.headerPos = static_cast<M4OSA_UInt16>(s.headerPos + (hbr ? 2 : 1));
        const M4OSA_UInt32 at = static_cast<M4OSA_UInt32>(s.dataPos);
        if (at + size > s.usable) {
            // A unit past the packet's end: it and the rest of the packet are damaged.
            s.headerPos = static_cast<M4OSA_UInt16>(2u + s.headerLength);
            empty_unit(c, au);
        } else {
            if (reserve(c, size) != M4NO_ERROR) {
                return M4ERR_ALLOC;
            }
            if (size > 0) {
                std::memcpy(c->buffer, s.packet.payload + at, size);
            }
            s.dataPos = static_cast<M4OSA_Int32>(at + size);
            au->data = c->buffer;
            au->size = size;
            au->flags = M4DEPACK_kRandomAccess;
            whole_entry(au);
        }
    }
    au->fragmentCount = 0;
    bool all = true;
    for (M4OSA_UInt32 i = 0; i < g; i++) {
        all = all && spent(c->slots[i]);
    }
    c->slotIndex = all ? g + 1 : k + 1;
    return M4NO_ERROR;
}

M4OSA_ERR interleaved_free(Context* c)
{
    if ((c->flags & kGroupLoaded) == 0 || c->insert > 0 || c->slotIndex <= c->groupSize) {
        return M4NO_ERROR;
    }
    c->flags &= ~kGroupLoaded;
    c->slotIndex = 0;
    return release_held(c);
}

M4OSA_ERR interleaved_reset(Context* c)
{
    c->flags &= ~kGroupLoaded;
    c->grouping = false;
    c->gathering = false;
    c->inStep = false;
    c->insert = 0;
    bool parked = (c->flags & kParked) != 0;
    c->flags &= ~kParked;
    return M4DEPACK_releaseWithSpare(c->held.source, &c->heldCount, &parked);
}
} // namespace

M4OSA_ERR M4DPAK_SIMPLEopen(M4OSA_Context* out, M4SDP_Handler* media, DepackStreamInfo* info)
{
    Context* c = nullptr;
    const M4OSA_ERR made = M4DEPACK_newContext(
        out, media, info, kCore, "M4DPAK_SIMPLEopen: pM4DPAK_SIMPLEContext", &c);
    if (made != M4NO_ERROR) {
        return made;
    }
    c->component = kCore;
    c->byteParameter = 1;
    c->media = media;
    c->info = info;
    info->dsi = nullptr;
    info->dsiSize = 0;
    auto fail = [&](M4OSA_ERR err) {
        M4OSA_free(info->dsi);
        info->dsi = nullptr;
        info->dsiSize = 0;
        M4OSA_free(c->buffer);
        M4OSA_free(c->slots);
        M4OSA_free(c);
        return err;
    };
    if (grow_slots(c, 2) != M4NO_ERROR) {
        return fail(M4ERR_ALLOC);
    }
    M4SDP_Record* r = nullptr;
    if (media->getRecord(&media->context, M4SDP_kMedia, 0, 0, &r) != M4NO_ERROR || r == nullptr
        || r->value == nullptr) {
        return fail(kRefused);
    }
    const M4OSA_UInt32 kind = static_cast<const M4SDP_MediaRecord*>(r->value)->kind;
    if (kind == M4SDP_kAudio) {
        c->flags |= kAudio;
    } else if (kind == M4SDP_kVideo) {
        c->flags |= kVideo;
    } else if (kind == M4SDP_kApplication) {
        c->flags |= kApplication;
    } else {
        return fail(kRefused);
    }
    bool haveStreamType = false, haveProfile = false, haveConfig = false, haveMode = false;
    bool seen[19] = {};
    if (media->getAttribute(&media->context, M4SDP_kFmtp, nullptr, 0, &r) == M4NO_ERROR
        && r != nullptr && r->value != nullptr) {
        const auto* fmtp = static_cast<const M4SDP_Fmtp*>(
            static_cast<const M4SDP_AttributeRecord*>(r->value)->value);
        for (M4OSA_UInt32 i = 0; fmtp != nullptr && i < fmtp->count; i++) {
            const char* raw = reinterpret_cast<const char*>(fmtp->parameters[i].name);
            const M4OSA_Char* value = fmtp->parameters[i].value;
            if (raw == nullptr) {
                continue;
            }
            char name[32];
            M4DEPACK_lowerName(raw, name);
            static const char* const kNames[]
                = {"streamtype", "profile-level-id", "config", "mode", "objecttype", "constantsize",
                    "constantduration", "maxdisplacement", "de-interleavebuffersize", "sizelength",
                    "indexlength", "indexdeltalength", "ctsdeltalength", "dtsdeltalength",
                    "randomaccessindication", "streamstateindication", "auxiliarydatasizelength"};
            int which = -1;
            for (int k = 0; k < 17; k++) {
                if (std::strcmp(name, kNames[k]) == 0) {
                    which = k;
                }
            }
            if (which < 0 || seen[which]) {
                continue;
            }
            seen[which] = true;
            M4OSA_UInt32 v = 0;
            const bool wide = which >= 5 && which <= 8;
            if (which != 2 && which != 3 && !decimal(value, wide ? 65535u : 255u, &v)) {
                return fail(M4ERR_PARAMETER);
            }
            switch (which) {
            case 0:
                haveStreamType = true;
                break;
            case 1:
                haveProfile = true;
                info->profile = static_cast<M4OSA_UInt8>(v);
                break;
            case 2: {
                const char* hex = reinterpret_cast<const char*>(value);
                const size_t length = hex != nullptr ? std::strlen(hex) : 0;
                if (length % 2 != 0 || length == 0) {
                    return fail(kRefused);
                }
                info->dsi
                    = static_cast<M4OSA_UInt8*>(M4OSA_malloc(static_cast<M4OSA_UInt32>(length / 2),
                        kCore, M4DEPACK_label("M4DPAK_SIMPLE DSI")));
                if (info->dsi == nullptr) {
                    return fail(M4ERR_ALLOC);
                }
                if (!zjx::hex_decode({hex, length}, {info->dsi, length / 2})) {
                    return fail(kRefused);
                }
                info->dsiSize = static_cast<M4OSA_UInt32>(length / 2);
                haveConfig = true;
                break;
            }
            case 3: {
                const char* mode = reinterpret_cast<const char*>(value);
                if (mode == nullptr) {
                    break;
                }
                const struct {
                    const char* name;
                    M4OSA_UInt32 flag;
                    M4OSA_UInt32 type;
                } kModes[] = {{"CELP-cbr", kCelpCbr, 0x102}, {"CELP-vbr", kCelpVbr, 0x102},
                    {"generic", kGeneric, 0x700}, {"AAC-lbr", kLbr, 0x101},
                    {"AAC-hbr", kHbr, 0x101}};
                for (const auto& m : kModes) {
                    if (std::strcmp(mode, m.name) == 0) {
                        c->flags |= m.flag;
                        info->streamType
                            = m.flag == kGeneric && (c->flags & kVideo) != 0 ? 0x201 : m.type;
                        haveMode = true;
                    }
                }
                break;
            }
            case 5:
                c->constantSize = static_cast<M4OSA_UInt16>(v);
                break;
            case 6:
                c->constantDuration = static_cast<M4OSA_UInt16>(v);
                break;
            case 7:
                c->maxDisplacement = static_cast<M4OSA_UInt16>(v);
                break;
            case 8:
                c->deinterleaveBufferSize = static_cast<M4OSA_UInt16>(v);
                break;
            case 9:
                c->sizeLength = static_cast<M4OSA_UInt8>(v);
                break;
            case 10:
                c->indexLength = static_cast<M4OSA_UInt8>(v);
                break;
            case 11:
                c->indexDeltaLength = static_cast<M4OSA_UInt8>(v);
                break;
            case 12:
                c->ctsDeltaLength = static_cast<M4OSA_UInt8>(v);
                break;
            case 13:
                c->dtsDeltaLength = static_cast<M4OSA_UInt8>(v);
                break;
            case 14:
                if (v != 0) {
                    c->flags |= kRandomAccess;
                }
                break;
            case 15:
                c->streamStateIndication = static_cast<M4OSA_UInt8>(v);
                break;
            case 16:
                c->auxiliaryDataSizeLength = static_cast<M4OSA_UInt8>(v);
                break;
            default:
                break;
            }
        }
    }
    if (media->getAttribute(&media->context, M4SDP_kRtpmap, nullptr, 0, &r) != M4NO_ERROR
        || r == nullptr || r->value == nullptr) {
        return fail(M4WAR_SDP_NOT_FOUND);
    }
    const auto* rtpmap = static_cast<const M4SDP_Rtpmap*>(
        static_cast<const M4SDP_AttributeRecord*>(r->value)->value);
    if (rtpmap == nullptr || rtpmap->encoding == nullptr
        || std::strcmp(reinterpret_cast<const char*>(rtpmap->encoding), "mpeg4-generic") != 0) {
        return fail(kRefused);
    }
    info->clockRate = rtpmap->clockRate;

    // Acceptance.
    if (!haveStreamType || !haveProfile || !haveConfig || !haveMode) {
        return fail(kRefused);
    }
    if (c->constantSize != 0 && c->sizeLength != 0) {
        return fail(kRefused);
    }
    if (c->maxDisplacement != 0 || c->deinterleaveBufferSize != 0) {
        c->flags |= kInterleaved;
    }
    if (c->sizeLength != 0 || c->indexLength != 0 || c->indexDeltaLength != 0
        || c->ctsDeltaLength != 0 || c->dtsDeltaLength != 0 || c->streamStateIndication != 0
        || (c->flags & kRandomAccess) != 0) {
        c->flags |= kFields;
    }
    if ((c->flags & kCelpCbr) != 0) {
        if (c->constantSize == 0 || (c->flags & (kInterleaved | kFields)) != 0
            || c->auxiliaryDataSizeLength != 0) {
            return fail(kRefused);
        }
        c->flags |= kAccepted;
    } else if ((c->flags & (kHbr | kLbr | kCelpVbr)) != 0) {
        if (c->auxiliaryDataSizeLength != 0) {
            return fail(kRefused);
        }
        c->flags |= kHeaders;
        if ((c->flags & kInterleaved) != 0
            && (c->maxDisplacement == 0 || c->constantDuration == 0)) {
            return fail(kRefused);
        }
        const bool hbr = (c->flags & kHbr) != 0;
        if (c->sizeLength != (hbr ? 13 : 6) || c->indexLength != (hbr ? 3 : 2)
            || c->indexDeltaLength != (hbr ? 3 : 2)) {
            return fail(kRefused);
        }
        if (c->ctsDeltaLength == 0 && c->dtsDeltaLength == 0 && (c->flags & kRandomAccess) == 0
            && c->streamStateIndication == 0) {
            c->flags |= kAccepted;
        }
    }
    info->duration = kNone;
    info->bitRate = -1;
    info->spare = 0;
    if ((c->flags & kLbr) != 0 && c->constantSize > 63) {
        return fail(kRefused);
    }
    if ((c->flags & kGeneric) != 0 || (c->flags & kAccepted) == 0 || (c->flags & kAudio) == 0) {
        return fail(kRefused);
    }
    if (reserve(c,
            c->constantSize != 0         ? c->constantSize
                : (c->flags & kLbr) != 0 ? 63
                                         : 64)
        != M4NO_ERROR) {
        return fail(M4ERR_ALLOC);
    }
    // The decoder configuration's object type fits the mode.
    const M4OSA_UInt8* cfg = info->dsi;
    if (info->dsiSize < 2) {
        return fail(kRefused);
    }
    const M4OSA_UInt32 object = cfg[0] >> 3;
    const bool celp = (c->flags & (kCelpVbr | kCelpCbr)) != 0;
    if (celp ? object != 8
             : !(object == 1 || object == 2 || object == 3 || object == 4 || object == 5
                 || object == 6 || object == 29)) {
        return fail(kRefused);
    }
    if (c->constantDuration != 0) {
        c->frameDuration = c->constantDuration;
    } else if (!celp) {
        c->frameDuration = (cfg[1] & 0x04) != 0 ? 960 : 1024;
    } else {
        if (info->dsiSize < 3 || (cfg[1] & 0x04) == 0) {
            return fail(kRefused);
        }
        if ((cfg[1] & 0x02) == 0) {
            const M4OSA_UInt32 k = (cfg[2] >> 2) & 0x1F;
            if (info->clockRate == 8000) {
                c->frameDuration = k <= 2 ? 320
                    : (k <= 5 || k == 27) ? 240
                    : k <= 21             ? 160
                    : k <= 26             ? 80
                                          : 0;
            } else if (info->clockRate == 16000) {
                c->frameDuration = (k == 7 || k == 23) ? 0 : k <= 15 ? 320 : 160;
            }
        } else if (info->clockRate == 16000) {
            const M4OSA_UInt32 k = (cfg[2] >> 4) & 0x07;
            c->frameDuration = k == 1 ? 160 : k <= 3 ? 240 : 0;
        }
        if (c->frameDuration == 0) {
            return fail(kRefused);
        }
    }
    c->resumeCts = kNone;
    c->cts = static_cast<M4OSA_Int32>(kNone);
    c->needsPacket = true;
    c->state = M4DEPACK_kOpened;
    *out = c;
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_SIMPLEstart(M4OSA_Context context, M4RTPR_PacketSource* source)
{
    Context* c = context_of(context);
    if (c == nullptr || source == nullptr) {
        return M4ERR_PARAMETER;
    }
    c->held.source = *source;
    c->cts = static_cast<M4OSA_Int32>(kNone);
    c->state = M4DEPACK_kStarted;
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_SIMPLEgetState(M4OSA_Context context, M4OSA_UInt32* state)
{
    return M4DEPACK_getState(context_of(context), state);
}

M4OSA_ERR M4DPAK_SIMPLEsetOption(M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value)
{
    Context* c = context_of(context);
    const M4OSA_ERR checked = M4DEPACK_checkOption(c, id);
    if (checked != M4NO_ERROR) {
        return checked;
    }
    switch (id) {
    case M4DPAK_SIMPLE_kOptionRtpInfo: {
        bool resumed = false;
        const M4OSA_ERR err = M4DEPACK_resumePoint(c, value, kRefused, &resumed);
        if (err != M4NO_ERROR || !resumed) {
            return err;
        }
        // A unit half gathered is given up with its packets.
        c->fragging = false;
        if (c->grouping) {
            return interleaved_reset(c);
        }
        (void)release(c);
        c->needsPacket = true;
        return M4NO_ERROR;
    }
    default:
        return M4DEPACK_setCommonOption(kCore, id, value, &c->held, &c->byteParameter);
    }
}

M4OSA_ERR M4DPAK_SIMPLEgetOption(M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value)
{
    return M4DEPACK_getOption(context_of(context), id, value, &Context::resumeCts);
}

M4OSA_ERR M4DPAK_SIMPLEnextAU(M4OSA_Context context, DepackAU* au)
{
    Context* c = context_of(context);
    if (c == nullptr || au == nullptr) {
        return M4ERR_PARAMETER;
    }
    au->info = c->info;
    return c->grouping ? interleaved_unit(c, au) : plain_unit(c, au);
}

M4OSA_ERR M4DPAK_SIMPLEfreeAU(M4OSA_Context context)
{
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->grouping) {
        return interleaved_free(c);
    }
    // The packet goes once all its access units were handed up (and the lost ones before).
    if (c->needsPacket && c->lost == 0) {
        return release(c);
    }
    return M4NO_ERROR;
}

namespace {

// Counts a packet of the fragmented unit and the bytes it gave.
void add_part(Context* c, M4OSA_UInt32 bytes)
{
    if (c->fragPackets < sizeof c->fragParts / sizeof c->fragParts[0]) {
        c->fragParts[c->fragPackets] = bytes;
    }
    if (c->fragPackets < 0xFFFFFFFFu) {
        c->fragPackets++;
    }
}

// Carries on gathering a fragmented unit over the packets that follow, up to the one with the
// marker bit; a packet of another time stamp ends it damaged and begins the next unit. When the
// next packet is not there yet the source's code is returned and the gathering resumes at the
// next call.
M4OSA_ERR gather(Context* c, DepackAU* au)
{
    const M4OSA_UInt8 capacity = au->fragmentCount;
    const M4OSA_UInt32 from = c->headerBytes + 2;
    bool kept = false;
    while ((c->held.packet.header & 0x80u) == 0) {
        if (c->held.holding) {
            c->lastSeq = c->held.packet.sequence;
            const M4OSA_ERR err = release(c);
            if (err != M4NO_ERROR) {
                return err;
            }
        }
        const M4OSA_ERR err = take(c);
        if (err != M4NO_ERROR) {
            return err;
        }
        if (c->held.packet.timestamp != c->fragTs) {
            c->fragFlags |= M4DEPACK_kLost;
            kept = true;
            break;
        }
        const M4OSA_UInt16 missed
            = static_cast<M4OSA_UInt16>(c->held.packet.sequence - c->lastSeq - 1);
        if (missed != 0) {
            c->fragFlags |= M4DEPACK_kLost;
            for (M4OSA_UInt32 n = 0; n < missed; n++) {
                add_part(c, 0);
            }
        }
        if (from > c->held.usable) {
            c->fragFlags |= M4DEPACK_kLost;
            add_part(c, 0);
            continue;
        }
        const M4OSA_UInt32 part = c->held.usable - from;
        if (c->fragAssembled + part > c->fragSize) {
            c->fragging = false;
            exhausted(c);
            return kRefused;
        }
        std::memcpy(c->buffer + c->fragAssembled, c->held.packet.payload + from, part);
        c->fragAssembled += part;
        add_part(c, part);
    }
    c->fragging = false;
    if (c->fragAssembled < c->fragSize) {
        c->fragFlags |= M4DEPACK_kLost;
    }
    au->secondTime = au->cts = c->cts;
    au->data = c->buffer;
    au->size = c->fragAssembled;
    au->flags = c->fragFlags;
    c->refTs += c->frameDuration;
    c->cts += static_cast<M4OSA_Int32>(c->frameDuration);
    if (kept) {
        // The new packet begins the next access unit.
        c->lost = 0;
        c->parsed = false;
        c->needsPacket = false;
    } else {
        exhausted(c);
    }
    // The fragment table: each packet's part of the unit, a lost or unreadable one empty.
    const M4OSA_UInt32 filled = capacity < c->fragPackets ? capacity : c->fragPackets;
    M4OSA_UInt32 offset = 0;
    for (M4OSA_UInt32 i = 0; i < filled && au->fragments != nullptr; i++) {
        const M4OSA_UInt32 size = c->fragParts[i];
        if (au->fragments[i] != nullptr) {
            *au->fragments[i] = DepackFragment{size > 0 ? c->buffer + offset : nullptr, size,
                size > 0 ? M4DEPACK_kFragmentPresent : M4DEPACK_kFragmentLost};
        }
        offset += size;
    }
    au->fragmentCount = 0;
    if (capacity != 0) {
        if (capacity < c->fragPackets) {
            return M4ERR_DEPACK_FRAGMENT_TABLE;
        }
        au->fragmentCount = static_cast<M4OSA_UInt8>(c->fragPackets);
    }
    return M4NO_ERROR;
}

// One access unit of the packet in hand.
M4OSA_ERR plain_unit(Context* c, DepackAU* au)
{
    if (c->fragging) {
        return gather(c, au);
    }
    M4OSA_ERR err = M4NO_ERROR;
    if (c->cts == static_cast<M4OSA_Int32>(kNone)) {
        // Synchronisation on the first packet.
        for (;;) {
            err = take(c);
            if (err != M4NO_ERROR) {
                return err;
            }
            if (c->resumeCts != kNone
                && M4DEPACK_before(c->held.packet.sequence, c->rtpInfo.seq[0])) {
                err = release(c);
                if (err != M4NO_ERROR) {
                    return err;
                }
                continue;
            }
            break;
        }
        if (c->resumeCts == kNone) {
            c->cts = 0;
            c->resumeCts = 0;
        } else {
            c->cts = static_cast<M4OSA_Int32>(
                c->resumeCts + (c->held.packet.timestamp - c->rtpInfo.ts[0]));
        }
        c->refTs = c->held.packet.timestamp;
        c->lost = 0;
        c->needsPacket = false;
    } else if (c->needsPacket) {
        err = take(c);
        if (err != M4NO_ERROR) {
            return err;
        }
        c->needsPacket = false;
        if (c->rtpInfo.queued > 0) {
            pause_search(c);
        } else {
            err = count_lost(c);
            if (err != M4NO_ERROR) {
                c->lost = 0;
            }
        }
    }
    au->secondTime = au->cts = c->cts;
    if (c->lost > 0) {
        empty_unit(c, au);
        c->lost--;
    } else {
        if (!c->parsed) {
            err = parse_headers(c);
            if (err != M4NO_ERROR) {
                // A packet that cannot be read stands for one lost access unit.
                exhausted(c);
                empty_unit(c, au);
                goto end;
            }
            if (starts_interleaving(c)) {
                // From this packet on the stream is read by groups, the packet in hand first
                // (parked for the group, at the CTS it was given).
                c->flags |= kInterleaved | kParked;
                Slot& park = c->slots[c->groupSize];
                park = Slot{kUnread, 2, -1, 0, 0, c->held.packet};
                (void)read_section(c, &park);
                c->heldCount = 0;
                c->held.holding = false;
                c->grouping = true;
                c->inStep = false;
                return interleaved_unit(c, au);
            }
        }
        if ((c->flags & kCelpCbr) != 0) {
            if (c->dataPos + c->constantSize > c->held.usable) {
                exhausted(c);
                empty_unit(c, au);
                goto end;
            }
            std::memcpy(c->buffer, c->held.packet.payload + c->dataPos, c->constantSize);
            au->data = c->buffer;
            au->size = c->constantSize;
            au->flags = M4DEPACK_kRandomAccess;
            whole_entry(au);
            c->dataPos += c->constantSize;
            if (c->dataPos + c->constantSize > c->held.usable) {
                exhausted(c);
            }
        } else {
            const bool hbr = (c->flags & kHbr) != 0;
            const M4OSA_UInt8* h = c->held.packet.payload + c->headerPos;
            M4OSA_UInt32 size, index;
            if (hbr) {
                const M4OSA_UInt32 word = zjx::load_be16(h);
                size = word >> 3;
                index = word & 7u;
            } else {
                size = h[0] >> 2;
                index = h[0] & 3u;
            }
            // The first header's AU-index is the unit's serial number (0 in the modes of 6-bit
            // sizes); a later non-zero AU-index-delta interleaves, which a packet's second
            // header has already shown.
            if (index != 0 && (!hbr || c->headerPos != 2)) {
                exhausted(c);
                return kRefused;
            }
            const M4OSA_UInt32 left = c->held.usable - c->dataPos;
            c->headerPos += hbr ? 2 : 1;
            if (size <= left) {
                if (reserve(c, size) != M4NO_ERROR) {
                    return M4ERR_ALLOC;
                }
                if (size > 0) {
                    std::memcpy(c->buffer, c->held.packet.payload + c->dataPos, size);
                }
                au->data = c->buffer;
                au->size = size;
                au->flags = M4DEPACK_kRandomAccess;
                whole_entry(au);
                c->dataPos += size;
            } else if (!hbr) {
                exhausted(c);
                return kRefused;
            } else {
                // A fragmented unit: the rest follows in packets of the same time stamp.
                if (reserve(c, size) != M4NO_ERROR) {
                    return M4ERR_ALLOC;
                }
                std::memcpy(c->buffer, c->held.packet.payload + c->dataPos, left);
                c->fragSize = size;
                c->fragAssembled = left;
                c->fragPackets = 0;
                add_part(c, left);
                c->fragTs = c->held.packet.timestamp;
                c->fragFlags = M4DEPACK_kRandomAccess;
                c->fragging = true;
                return gather(c, au);
            }
            if (c->headerPos >= c->headerEnd) {
                exhausted(c);
            }
        }
    }
end:
    c->refTs += c->frameDuration;
    c->cts += static_cast<M4OSA_Int32>(c->frameDuration);
    au->fragmentCount = 0;
    return M4NO_ERROR;
}

} // namespace

M4OSA_ERR M4DPAK_SIMPLEclose(M4OSA_Context context)
{
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    c->state = M4DEPACK_kClosed;
    if (c->info != nullptr) {
        M4OSA_free(c->info->dsi);
        c->info->dsi = nullptr;
        c->info->dsiSize = 0;
    }
    M4OSA_free(c->buffer);
    M4OSA_free(c->slots);
    c->component = 0;
    M4OSA_free(c);
    return M4NO_ERROR;
}
