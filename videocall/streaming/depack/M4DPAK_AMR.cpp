// The AMR and AMR-WB depacketizer: octet-aligned payloads (with frame CRCs and robust sorting)
// and bandwidth-efficient ones, one access unit per speech frame period holding one frame per
// channel in storage format (the header byte with frame type and quality bit, then the frame's
// bytes). Lost packets and time-stamp gaps become empty access units, so that the consumer sees
// one access unit per period; a time stamp that steps back drops as many. Interleaved payloads
// (octet-aligned) are gathered a group at a time and handed up in frame-block order.
#include "M4DEPACK_Common.h"

#include "M4OSA_Memory.h"

#include <cstring>

namespace {

constexpr M4OSA_CoreID kCore = 0x33;
constexpr M4OSA_UInt32 kNone = 0x80000000u;
constexpr M4OSA_ERR kRefused = 0x80330001u;
// Marks frame types that may not occur in a payload. It differs from 0, which is an allowed type
// that carries no speech bits.
constexpr M4OSA_UInt16 kNotAllowed = 0xFFFF;

constexpr M4OSA_UInt8 kHandedOut = 0x01, kNarrow = 0x02, kOctet = 0x04, kInterleaving = 0x08,
                      kCrc = 0x10, kRobust = 0x20;

// Speech bits per frame, indexed by the frame type of a ToC entry. A type 7 frame of AMR has 244
// bits, which open rounds up to 31 bytes.
const M4OSA_UInt16 kNarrowBits[16] = {95, 103, 118, 134, 148, 159, 204, 244, 39, kNotAllowed,
    kNotAllowed, kNotAllowed, kNotAllowed, kNotAllowed, kNotAllowed, 0};
const M4OSA_UInt16 kWideBits[16] = {132, 177, 253, 285, 317, 365, 397, 461, 477, 40, kNotAllowed,
    kNotAllowed, kNotAllowed, kNotAllowed, 0, 0};
// Number of leading bits of a frame that its CRC covers, again by frame type. The tables end with
// the last type that has data, so an index must be checked first.
const M4OSA_UInt8 kNarrowClassA[9] = {42, 49, 55, 58, 61, 75, 65, 81, 39};
const M4OSA_UInt8 kWideClassA[10] = {54, 64, 72, 72, 72, 72, 72, 72, 72, 40};

// One packet of an interleave group, read in place while the group is held.
struct Slot {
    M4RTPR_Packet packet;
    M4OSA_UInt32 usable;
    bool present;
    bool readable; // its ToC was read
    M4OSA_UInt32 tocPos;
    M4OSA_UInt32 dataPos;
    M4OSA_UInt32 entries;
    M4OSA_UInt32 nonEmpty;
    M4OSA_UInt32 crcIndex;
};

constexpr M4OSA_UInt32 kMaxSlots = 16;
// Packets held for one group at most (its own, duplicates and strays among them); a group
// that needs more is cut there.
constexpr M4OSA_UInt32 kMaxHeld = 48;

// The fields from held to drop describe the packet being read. With interleaving the same fields
// act as a working copy that is loaded from a slot for each unit and written back after it.
struct Context {
    M4OSA_UInt16 component;
    M4OSA_UInt32 state;
    M4OSA_UInt8 byteParameter;
    // The time stamp expected for the next unit. It grows by one frame period per unit handed up,
    // empty ones included, so its distance from a packet's time stamp shows a gap or an overlap.
    M4OSA_UInt32 refTs;
    M4OSA_UInt16 lastSeq;
    M4OSA_Int32 cts;
    // resumeCts is the time given by RTP-Info, kNone without one. resumeTime is what getOption
    // reports: the time at which the latest packet or group began, not the time of the next unit.
    M4OSA_UInt32 resumeCts;
    M4OSA_UInt32 resumeTime;
    M4OSA_UInt16 frameDuration;
    M4OSA_UInt32 ctsStep;
    M4DEPACK_InfoList rtpInfo;
    M4OSA_UInt8 flags;
    M4OSA_UInt8 channels;
    M4OSA_UInt16 bits[16];
    M4OSA_UInt8 bytes[16];
    M4OSA_UInt8 classA[16];
    M4OSA_UInt8* buffer;
    M4OSA_UInt32 frameRoom; // bytes per channel in the buffer
    DepackFragment fragments[8];
    // The packet in hand.
    M4DEPACK_Held held;
    bool needsPacket;
    bool parsed;
    M4OSA_UInt32 tocPos;  // byte (octet-aligned) or bit position of the next ToC entry
    M4OSA_UInt32 dataPos; // byte or bit position of the next frame's data
    M4OSA_UInt32 entries;
    M4OSA_UInt32 nonEmpty;
    M4OSA_UInt32 crcIndex; // the next frame's CRC among the non-empty ones
    M4OSA_UInt32 lost;     // frames lost before the packet's own
    M4OSA_UInt32 insert;   // empty access units for a time-stamp gap
    M4OSA_UInt32 drop;     // access units to drop for a time stamp that stepped back
    M4SDP_Handler* media;
    DepackStreamInfo* info;
    // Interleaving: the group being gathered or handed out, its packets held from the source.
    M4OSA_UInt32 tocStart; // 2 with interleaving (the ILL/ILP byte), else 1
    M4OSA_UInt8 maxIll;
    Slot slots[kMaxSlots];
    M4OSA_UInt32 heldCount; // packets taken since the last release, the spare one excluded
    bool haveSpare;         // a packet of the next group, taken last
    Slot spare;
    bool gathering;
    bool groupLoaded;
    bool synchronised;
    M4OSA_UInt8 ill;
    M4OSA_UInt32 groupTs; // time stamp of the group's first frame block
    M4OSA_UInt32 block;   // next frame block of the group
    M4OSA_UInt32 blocks;
};

Context* context_of(M4OSA_Context c) { return M4DEPACK_contextOf<Context>(c, kCore); }

// Up to 8 bits at a bit position of the payload, left-aligned in a byte.
M4OSA_ERR read_bits(const Context* c, M4OSA_UInt32 at, M4OSA_UInt32 count, M4OSA_UInt8* out)
{
    // The range is checked in bits against the usable payload, so callers may ask beyond the end
    // and get an error without a byte being read.
    if (at + count > c->held.usable * 8u) {
        return kRefused;
    }
    M4OSA_UInt32 v = 0;
    for (M4OSA_UInt32 i = 0; i < count; i++) {
        const M4OSA_UInt32 bit = at + i;
        // The result is shifted to the top of the byte. A 6-bit entry 001111 becomes 0x3C, which
        // has its flag, type and quality bits in the same places as an octet-aligned ToC byte, so
        // both forms can be tested with the same masks.
        v = (v << 1) | ((c->held.packet.payload[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    *out = static_cast<M4OSA_UInt8>(v << (8 - count));
    return M4NO_ERROR;
}

M4OSA_ERR release(Context* c) { return M4DEPACK_release(&c->held); }

M4OSA_ERR take(Context* c)
{
    const M4OSA_ERR err = M4DEPACK_take(&c->held);
    if (err == M4NO_ERROR) {
        // A new packet has a table of contents of its own, and nextAU reads it when this mark is
        // clear.
        c->parsed = false;
    }
    return err;
}

// Frames lost before the packet, or the empty units or drops a time-stamp jump asks for.
M4OSA_ERR count_lost(Context* c)
{
    // Two distances decide: n counts missing sequence numbers and d is how far the time stamp lies
    // from the expected one. Both are unsigned differences and so survive a wrap.
    const M4OSA_UInt16 n = static_cast<M4OSA_UInt16>(c->held.packet.sequence - c->lastSeq - 1);
    const M4OSA_UInt32 d = c->held.packet.timestamp - c->refTs;
    c->lost = 0;
    if (n == 0) {
        if (d < 0x7FFFFFFFu) {
            // No packet is missing, yet time moved on, as when the sender paused. In a mono AMR
            // stream d of 480 gives 3 empty units of 160 ticks. A jump of more than 80000 ticks is
            // not filled at all.
            c->insert = c->channels * (d / c->frameDuration);
            if (c->insert * c->frameDuration / c->channels > 80000u) {
                c->insert = 0;
            }
        } else {
            // d of half the range or more is a step back. With refTs 1600 and a time stamp of 1280
            // in mono AMR, 0 - d is 320 and two units are to be dropped.
            c->drop = c->channels * ((0u - d) / c->frameDuration);
            if (c->drop * c->frameDuration / c->channels > 80000u) {
                c->drop = 0;
            }
        }
        return M4NO_ERROR;
    }
    // Packets are missing but the time stamp lies behind the expected one, so the number of lost
    // frames cannot be told from it. The caller goes on without empty units.
    if (d >= 0x7FFFFFFFu) {
        return kRefused;
    }
    // The loss is measured in time, not in packets, as a packet may hold several frames. In mono
    // AMR with lastSeq 10 and refTs 1600, packet 12 at 1760 gives one lost frame.
    c->lost = c->channels * (d / c->frameDuration);
    return M4NO_ERROR;
}

void pause_search(Context* c)
{
    // When the packet reaches a queued resume point, refTs and cts are set from it. The jump is
    // intended then, so no empty units are made for it.
    if (M4DEPACK_reachQueued(&c->rtpInfo, c->held.packet, &c->lastSeq, &c->refTs, &c->cts)) {
        c->lost = 0;
    } else {
        (void)count_lost(c);
    }
}

// Reads the ToC of the packet just taken; false for a packet that cannot be used.
bool parse_toc(Context* c)
{
    c->parsed = true;
    c->entries = 0;
    c->nonEmpty = 0;
    c->crcIndex = 0;
    if ((c->flags & kOctet) != 0) {
        // length adds up what the entries promise: one ToC byte each, the speech bytes, and a CRC
        // byte for a frame with data. Checking it against the payload after each entry rejects a
        // packet that was cut short.
        M4OSA_UInt32 length = c->tocStart; // the CMR byte (and the ILL/ILP byte)
        M4OSA_UInt32 robustSize = 0;
        M4OSA_UInt32 at = c->tocStart;
        for (;;) {
            if (at >= c->held.usable) {
                return false;
            }
            const M4OSA_UInt8 toc = c->held.packet.payload[at];
            const M4OSA_UInt8 type = (toc >> 3) & 0x0F;
            if (c->bytes[type] == 0xFF) {
                return false;
            }
            const M4OSA_UInt32 bytes = c->bytes[type];
            length += bytes + 1 + ((c->flags & kCrc) != 0 && bytes > 0 ? 1 : 0);
            if (length > c->held.usable) {
                return false;
            }
            if (bytes > 0) {
                if ((c->flags & kRobust) != 0) {
                    // With robust sorting the bytes of the frames alternate, and build_unit finds
                    // them with one fixed stride. That works just for frames of equal size, so a
                    // mixture is refused.
                    if (c->nonEmpty > 0 && bytes != robustSize) {
                        return false;
                    }
                    robustSize = bytes;
                }
                c->nonEmpty++;
            }
            c->entries++;
            at++;
            if ((toc & 0x80) == 0) {
                break;
            }
        }
        // A unit takes one entry per channel, so a table that does not divide evenly cannot be
        // split into units.
        if (c->entries % c->channels != 0) {
            return false;
        }
        c->tocPos = c->tocStart;
        // The speech follows the ToC and, when present, the CRC bytes. Two mono AMR frames of type
        // 7 with CRC give a length of 1 + 2 * 33 = 67 and a data position of 1 + 2 + 2 = 5, and 5
        // + 62 ends exactly at 67.
        c->dataPos = c->tocStart + c->entries + ((c->flags & kCrc) != 0 ? c->nonEmpty : 0);
        return true;
    }
    // Bandwidth-efficient: 4 bits of CMR, 6-bit entries, then the speech bits.
    M4OSA_UInt32 bit = 4;
    // total counts the header bits, the entries and the speech. One AMR frame of type 7 needs 4 +
    // 6 + 244 = 254 bits, which fit in 32 bytes.
    M4OSA_UInt32 total = 4;
    for (;;) {
        M4OSA_UInt8 entry = 0;
        if (read_bits(c, bit, 6, &entry) != M4NO_ERROR) {
            return false;
        }
        const M4OSA_UInt8 type = (entry >> 3) & 0x0F;
        if (c->bits[type] == kNotAllowed) {
            return false;
        }
        total += 6 + c->bits[type];
        if (total > c->held.usable * 8u) {
            return false;
        }
        c->entries++;
        bit += 6;
        if ((entry & 0x80) == 0) {
            break;
        }
    }
    if (c->entries % c->channels != 0) {
        return false;
    }
    c->tocPos = 4;
    // After the loop bit stands just behind the last entry, where the speech of the first frame
    // begins without any padding; 10 for a single entry.
    c->dataPos = bit;
    return true;
}

// The frame CRC over the class-A bits.
M4OSA_UInt8 crc(const M4OSA_UInt8* speech, M4OSA_UInt32 classA)
{
    M4OSA_UInt8 value = 0;
    for (M4OSA_UInt32 i = 0; i < classA; i++) {
        const M4OSA_UInt8 bit = (speech[i / 8] >> (7 - i % 8)) & 1u;
        value = ((bit ^ (value & 1u)) != 0) ? static_cast<M4OSA_UInt8>((value >> 1) ^ 0xB8)
                                            : static_cast<M4OSA_UInt8>(value >> 1);
    }
    return value;
}

// A unit of size 0 with the lost flag stands for one frame period without speech. The time is set
// by nextAU, and no state of the packet in hand is changed.
void empty_unit(Context* c, DepackAU* au)
{
    au->data = c->buffer;
    au->size = 0;
    au->flags = M4DEPACK_kLost | M4DEPACK_kRandomAccess;
    if (au->fragmentCount > 0 && au->fragments != nullptr && au->fragments[0] != nullptr) {
        *au->fragments[0] = DepackFragment{nullptr, 0, M4DEPACK_kFragmentLost};
    }
}

// Called when nothing more is to be read from the packet. It stays held until freeAU, while
// lastSeq already points to it, so the gap before the next packet is counted from here.
void exhausted(Context* c)
{
    c->needsPacket = true;
    c->lastSeq = c->held.packet.sequence;
}

// One frame block (a frame per channel) from the packet.
M4OSA_ERR build_unit(Context* c, DepackAU* au)
{
    au->data = c->buffer;
    au->size = 0;
    au->flags = M4DEPACK_kRandomAccess;
    const bool octet = (c->flags & kOctet) != 0;
    const bool wide = (c->flags & kNarrow) == 0;
    M4OSA_UInt32 advance = 0;
    bool last = false;
    // One frame per channel is appended. Each takes at most frameRoom bytes and the buffer holds
    // channels times that, so no size check is needed on the output.
    for (M4OSA_UInt32 k = 0; k < c->channels; k++) {
        M4OSA_UInt8 toc = 0;
        if (octet) {
            if (c->tocPos + k >= c->held.usable) {
                return kRefused;
            }
            toc = c->held.packet.payload[c->tocPos + k];
        } else if (read_bits(c, c->tocPos + 6 * k, 6, &toc) != M4NO_ERROR) {
            return kRefused;
        }
        const M4OSA_UInt8 type = (toc >> 3) & 0x0F;
        if (c->bytes[type] == 0xFF) {
            au->size = 0;
            au->flags |= M4DEPACK_kLost;
            return M4NO_ERROR;
        }
        const M4OSA_UInt32 bytes = c->bytes[type];
        M4OSA_UInt8* out = c->buffer + au->size;
        // Keeps the frame type and the quality bit and clears the flag that says another entry
        // follows: 0xBC becomes 0x3C.
        out[0] = static_cast<M4OSA_UInt8>(toc & 0x7C);
        if (octet) {
            // With robust sorting the first bytes of all frames come first, then all second bytes.
            // For two mono frames with data at 5, the first frame is read from 5, 7, 9 and the
            // second, after dataPos has moved by one, from 6, 8, 10. A single frame lies in one
            // piece and takes the plain path.
            if ((c->flags & kRobust) != 0 && c->nonEmpty >= 2) {
                for (M4OSA_UInt32 j = 0; j < bytes; j++) {
                    const M4OSA_UInt32 at = c->dataPos + k + j * c->nonEmpty;
                    if (at >= c->held.usable) {
                        return kRefused;
                    }
                    out[1 + j] = c->held.packet.payload[at];
                }
            } else {
                if (c->dataPos + advance + bytes > c->held.usable) {
                    return kRefused;
                }
                std::memcpy(out + 1, c->held.packet.payload + c->dataPos + advance, bytes);
                advance += bytes;
            }
        } else {
            const M4OSA_UInt32 speech = c->bits[type];
            // The speech may start in the middle of a byte and is read in pieces of 8 bits. Of 244
            // bits the last piece has 4, and read_bits leaves the low half of that byte zero, so
            // the output is padded as storage format needs it.
            for (M4OSA_UInt32 j = 0; j * 8 < speech; j++) {
                const M4OSA_UInt32 n = speech - j * 8 < 8 ? speech - j * 8 : 8;
                if (read_bits(c, c->dataPos + advance + j * 8, n, &out[1 + j]) != M4NO_ERROR) {
                    return kRefused;
                }
            }
            advance += speech;
        }
        // A clear quality bit means the sender already knew the frame to be damaged. Type 14 of
        // AMR-WB marks lost speech. The bytes are handed up all the same, and the consumer decides
        // by the flag.
        bool damaged = (toc & 0x04) == 0 || (wide && type == 14);
        if ((c->flags & kCrc) != 0 && bytes > 0) {
            // CRC bytes exist just for frames with data, so crcIndex counts those and not the ToC
            // entries. It runs on through the whole packet, from one unit to the next.
            const M4OSA_UInt32 at = c->tocStart + c->entries + c->crcIndex;
            c->crcIndex++;
            const M4OSA_UInt8 stored = at < c->held.usable ? c->held.packet.payload[at] : 0;
            // A stored value of 0 is taken as no CRC and is not compared.
            if (stored != 0 && type < 10
                && stored != crc(out + 1, wide ? kWideClassA[type] : kNarrowClassA[type])) {
                damaged = true;
            }
        }
        if (damaged) {
            au->flags |= M4DEPACK_kLost;
        }
        if (k < au->fragmentCount && au->fragments != nullptr && au->fragments[k] != nullptr) {
            *au->fragments[k] = DepackFragment{
                out, bytes + 1, damaged ? M4DEPACK_kFragmentDamaged : M4DEPACK_kFragmentPresent};
        }
        au->size += bytes + 1;
        last = (toc & 0x80) == 0;
    }
    // The entry of the last channel tells whether another frame block follows. If so, the
    // positions move on and the packet serves the next unit too.
    if (last) {
        exhausted(c);
    } else if (octet) {
        c->dataPos += (c->flags & kRobust) != 0 && c->nonEmpty >= 2 ? c->channels : advance;
        c->tocPos += c->channels;
    } else {
        c->dataPos += advance;
        c->tocPos += 6u * c->channels;
    }
    return M4NO_ERROR;
}

// Interleaving. A packet of a group carries ILL (the group's last index) and ILP (its own) and
// the frame blocks ILP, ILP + ILL + 1, ... of the group; its time stamp is that of its first
// block, so the group's start is its time stamp less ILP frame periods. Packets are taken (and
// held) until every index is there or a packet of a later group comes, which is kept for the
// next; duplicates and packets of earlier groups are held with the group and released with it.

M4OSA_ERR release_held(Context* c) { return M4DEPACK_releaseOldest(c->held.source, &c->heldCount); }

// The next packet as a slot; a payload without its ILL/ILP byte gives false.
M4OSA_ERR take_slot(Context* c, Slot* s, bool* usable)
{
    // The spare was taken from the source during the previous group and not counted there. It
    // joins heldCount now, which has to match the packets that release_held gives back.
    if (c->haveSpare) {
        *s = c->spare;
        c->haveSpare = false;
        c->heldCount++;
    } else {
        if (c->held.source.next == nullptr) {
            return M4ERR_STATE;
        }
        M4RTPR_Packet p{};
        // Packets are drawn from the source directly and not through take, since a group needs
        // several of them at once while held has room for one.
        const M4OSA_ERR err = c->held.source.next(c->held.source.context, &p);
        if (err != M4NO_ERROR) {
            return err;
        }
        c->heldCount++;
        *s = Slot{};
        s->packet = p;
        s->usable = M4DEPACK_usable(p);
    }
    // The unnumbered test below splits the second byte into ILL, the high half, and ILP, the low
    // half. 0x32 is index 2 of a group whose last index is 3. ILP may not exceed ILL, which also
    // keeps it within the 16 slots.
    s->present = true;
    *usable = s->usable >= 2 && (s->packet.payload[1] >> 4) <= c->maxIll
        && (s->packet.payload[1] & 0x0F) <= (s->packet.payload[1] >> 4);
    return M4NO_ERROR;
}

M4OSA_UInt32 group_start(const Context* c, const Slot& s)
{
    // Every packet of a group gives the same result: index 2 with time stamp 4800 and a period of
    // 160 belongs to the group that starts at 4480.
    return s.packet.timestamp - (s.packet.payload[1] & 0x0Fu) * c->frameDuration;
}

// Reads a slot's ToC through the one-packet reader.
void read_slot(Context* c, Slot* s)
{
    // held is lent to parse_toc here. Ownership stays with the source and is tracked by heldCount,
    // so this copy must not be released through held.
    c->held.packet = s->packet;
    c->held.usable = s->usable;
    s->readable = parse_toc(c) && c->entries > 0;
    s->tocPos = c->tocPos;
    s->dataPos = c->dataPos;
    s->entries = c->entries;
    s->nonEmpty = c->nonEmpty;
    s->crcIndex = 0;
}

// Gathers the group (resumed after 0x40000001) and sets its time base.
M4OSA_ERR load_group(Context* c)
{
    for (;;) {
        // A group half gathered when the source ran dry is still in the slots; gathering then
        // leads past the search for a first packet.
        if (!c->gathering) {
            Slot s{};
            bool usable = false;
            const M4OSA_ERR err = take_slot(c, &s, &usable);
            if (err != M4NO_ERROR) {
                return err;
            }
            if (!c->synchronised && c->resumeCts != kNone
                && M4DEPACK_before(s.packet.sequence, c->rtpInfo.seq[0])) {
                // Before the resume point: nothing older is held, so it goes at once.
                if (c->heldCount == 1) {
                    c->heldCount = 0;
                    const M4OSA_ERR freed = c->held.source.free(c->held.source.context);
                    if (freed != M4NO_ERROR) {
                        return freed;
                    }
                }
                continue;
            }
            if (!usable) {
                // Unusable packets stay counted among the held ones until there are 48 of them,
                // and then they are given back together.
                if (c->heldCount >= kMaxHeld) {
                    const M4OSA_ERR freed = release_held(c);
                    if (freed != M4NO_ERROR) {
                        return freed;
                    }
                }
                continue;
            }
            // Slots of the previous group would otherwise pass for packets of this one, as present
            // is what decides when the group is complete.
            for (Slot& slot : c->slots) {
                slot = Slot{};
            }
            c->ill = static_cast<M4OSA_UInt8>(s.packet.payload[1] >> 4);
            c->groupTs = group_start(c, s);
            c->slots[s.packet.payload[1] & 0x0F] = s;
            c->gathering = true;
        }
        bool complete = true;
        // The group is complete when indices 0 to ILL are filled. With ILL 0 the first packet is
        // enough.
        for (M4OSA_UInt32 i = 0; i <= c->ill; i++) {
            complete = complete && c->slots[i].present;
        }
        if (complete || c->heldCount >= kMaxHeld) {
            break;
        }
        Slot s{};
        bool usable = false;
        const M4OSA_ERR err = take_slot(c, &s, &usable);
        if (err != M4NO_ERROR) {
            return err;
        }
        if (!usable) {
            continue;
        }
        const M4OSA_UInt8 ilp = s.packet.payload[1] & 0x0F;
        const M4OSA_Int32 d = M4DEPACK_tsDifference(c->groupTs, group_start(c, s));
        // A later start, or the same start with another ILL, means that a new group has begun and
        // the missing packets are given up. With a group at 0, ILL 1 and index 1 missing, a packet
        // at 640 with index 0 gives d = 640 and becomes the spare. It leaves heldCount so that it
        // survives the release of this group.
        if (d > 0 || (d == 0 && (s.packet.payload[1] >> 4) != c->ill)) {
            c->spare = s; // the next group's first packet
            c->haveSpare = true;
            c->heldCount--;
            break;
        }
        // The first packet of an index wins. A duplicate, or a packet of an earlier group with d
        // below 0, is passed over but stays counted for the release.
        if (d == 0 && !c->slots[ilp].present) {
            c->slots[ilp] = s;
        }
    }
    c->gathering = false;
    M4OSA_UInt32 perPacket = 0;
    M4OSA_UInt16 firstSeq = 0;
    bool haveSeq = false;
    for (M4OSA_UInt32 i = 0; i <= c->ill; i++) {
        Slot& s = c->slots[i];
        if (!s.present) {
            continue;
        }
        read_slot(c, &s);
        // The longest readable packet sets the length of the group; a shorter one leaves empty
        // units at its missing places.
        if (s.readable && s.entries / c->channels > perPacket) {
            perPacket = s.entries / c->channels;
        }
        // Packets may arrive in any order, so the lowest sequence number is searched for. Together
        // with groupTs it stands for the group when a queued resume point is looked up.
        if (!haveSeq || M4DEPACK_before(s.packet.sequence, firstSeq)) {
            firstSeq = s.packet.sequence;
            haveSeq = true;
        }
    }
    // With ILL 1 and two frame blocks per packet the group has 4 units. If no packet could be
    // read, it still counts as one block per index, so its time passes in empty units.
    c->blocks = (c->ill + 1u) * (perPacket > 0 ? perPacket : 1u);
    c->block = 0;
    c->groupLoaded = true;
    c->insert = c->drop = 0;
    M4RTPR_Packet first{};
    first.timestamp = c->groupTs;
    first.sequence = firstSeq;
    M4OSA_Int32 cts = 0;
    M4OSA_UInt16 lastSeq = 0;
    M4OSA_UInt32 refTs = 0;
    if (!c->synchronised) {
        c->synchronised = true;
        // The first group defines the time base: 0 without a resume point, otherwise the resume
        // time plus the distance of the group's start from the announced time stamp.
        c->cts = c->resumeCts == kNone
            ? 0
            : static_cast<M4OSA_Int32>(c->resumeCts + (c->groupTs - c->rtpInfo.ts[0]));
        c->refTs = c->groupTs;
    } else if (M4DEPACK_reachQueued(&c->rtpInfo, first, &lastSeq, &refTs, &cts)) {
        c->cts = cts;
        c->refTs = refTs;
    } else {
        // Frame periods missing between the groups become empty units; an overlap is dropped.
        const M4OSA_Int32 d = M4DEPACK_tsDifference(c->refTs, c->groupTs);
        const M4OSA_UInt32 periods = static_cast<M4OSA_UInt32>(d < 0 ? -d : d) / c->frameDuration;
        // refTs is where the last group ended. If that was 640 in an AMR stream, a group at 960
        // gets two empty units in front, and one at 320 starts with block 2 because its first two
        // were already covered. Jumps above 80000 ticks are not adjusted.
        if (periods * c->frameDuration <= 80000u) {
            if (d > 0) {
                c->insert = periods;
            } else {
                c->block = periods < c->blocks ? periods : c->blocks;
            }
        }
    }
    c->resumeTime = static_cast<M4OSA_UInt32>(c->cts);
    return M4NO_ERROR;
}

M4OSA_ERR interleaved_unit(Context* c, DepackAU* au)
{
    if (!c->groupLoaded) {
        const M4OSA_ERR err = load_group(c);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    if (c->insert > 0) {
        c->insert--;
        empty_unit(c, au);
        return M4NO_ERROR;
    }
    if (c->block >= c->blocks) {
        // A group whose overlap covered it: nothing of it is handed up.
        empty_unit(c, au);
        return M4NO_ERROR;
    }
    // Neighbouring blocks lie in different packets. With ILL 3, block 6 is in slot 6 % 4 = 2, as
    // its frame block 6 / 4 = 1.
    Slot& s = c->slots[c->block % (c->ill + 1u)];
    const M4OSA_UInt32 index = c->block / (c->ill + 1u);
    c->block++;
    if (!s.present || !s.readable || index >= s.entries / c->channels) {
        empty_unit(c, au);
        return M4NO_ERROR;
    }
    c->held.packet = s.packet;
    c->held.usable = s.usable;
    c->tocPos = s.tocPos;
    c->dataPos = s.dataPos;
    c->entries = s.entries;
    c->nonEmpty = s.nonEmpty;
    c->crcIndex = s.crcIndex;
    if (build_unit(c, au) != M4NO_ERROR) {
        s.readable = false; // shorter than its ToC: the rest of it is lost
        empty_unit(c, au);
        return M4NO_ERROR;
    }
    // The positions are saved so that this packet continues at its next frame block when its turn
    // comes again, ILL + 1 units later.
    s.tocPos = c->tocPos;
    s.dataPos = c->dataPos;
    s.crcIndex = c->crcIndex;
    return M4NO_ERROR;
}

// After a unit: once the group's last block went, its packets are given back.
M4OSA_ERR interleaved_free(Context* c)
{
    // While units of the group are still to come, their data is read from the held packets, so
    // nothing may be released before the last block was handed up.
    if (!c->groupLoaded || c->insert > 0 || c->block < c->blocks) {
        return M4NO_ERROR;
    }
    c->groupLoaded = false;
    return release_held(c);
}

// A new resume point: the group and the spare packet go back to the source.
M4OSA_ERR interleaved_reset(Context* c)
{
    c->groupLoaded = false;
    c->gathering = false;
    // Clearing synchronised makes load_group take its time base from the new resume point and skip
    // packets from before it.
    c->synchronised = false;
    return M4DEPACK_releaseWithSpare(c->held.source, &c->heldCount, &c->haveSpare);
}

} // namespace

// Reads the payload format from fmtp and the codec, clock rate and channels from rtpmap. Unlike
// fmtp, the rtpmap is required, because the frame tables and the period depend on it.
M4OSA_ERR M4DPAK_AMRopen(M4OSA_Context* out, M4SDP_Handler* media, DepackStreamInfo* info)
{
    Context* c = nullptr;
    const M4OSA_ERR made
        = M4DEPACK_newContext(out, media, info, kCore, "M4DPAK_AMRopen: pM4DPAK_AMRContext", &c);
    if (made != M4NO_ERROR) {
        return made;
    }
    c->component = kCore;
    c->byteParameter = 1;
    c->channels = 1;
    c->media = media;
    c->info = info;
    info->dsi = nullptr;
    info->dsiSize = 0;
    auto fail = [&](M4OSA_ERR err) {
        M4OSA_free(info->dsi);
        info->dsi = nullptr;
        info->dsiSize = 0;
        M4OSA_free(c->buffer);
        M4OSA_free(c);
        return err;
    };
    M4SDP_Record* r = nullptr;
    M4OSA_UInt32 octet = 0, crcs = 0, robust = 0, interleaving = 0;
    if (media->getAttribute(&media->context, M4SDP_kFmtp, nullptr, 0, &r) == M4NO_ERROR
        && r != nullptr && r->value != nullptr) {
        const auto* fmtp = static_cast<const M4SDP_Fmtp*>(
            static_cast<const M4SDP_AttributeRecord*>(r->value)->value);
        bool seen[4] = {};
        for (M4OSA_UInt32 i = 0; fmtp != nullptr && i < fmtp->count; i++) {
            const char* raw = reinterpret_cast<const char*>(fmtp->parameters[i].name);
            if (raw == nullptr) {
                continue;
            }
            char name[32];
            M4DEPACK_lowerName(raw, name);
            static const char* const kNames[]
                = {"octet-align", "crc", "robust-sorting", "interleaving"};
            M4OSA_UInt32* values[] = {&octet, &crcs, &robust, &interleaving};
            for (int k = 0; k < 4; k++) {
                // kNames and values run in parallel, so k picks the variable that receives the
                // number. The first occurrence of a name counts.
                if (std::strcmp(name, kNames[k]) != 0 || seen[k]) {
                    continue;
                }
                seen[k] = true;
                const M4OSA_Char* v = fmtp->parameters[i].value;
                // octet-align may stand without a value and then means 1. For the other three a
                // missing value is an error.
                if (v == nullptr && k == 0) {
                    octet = 1;
                    continue;
                }
                M4OSA_UInt32 number = 0;
                bool ok = v != nullptr && *v != '\0';
                for (const M4OSA_Char* p = v; ok && *p != '\0'; p++) {
                    ok = *p >= '0' && *p <= '9'
                        && (number = number * 10u + M4OSA_UInt32(*p - '0')) <= 255;
                }
                if (!ok) {
                    return fail(M4ERR_PARAMETER);
                }
                *values[k] = number;
            }
        }
    }
    if (media->getAttribute(&media->context, M4SDP_kRtpmap, nullptr, 0, &r) != M4NO_ERROR
        || r == nullptr || r->value == nullptr) {
        return fail(M4WAR_SDP_NOT_FOUND);
    }
    const auto* rtpmap = static_cast<const M4SDP_Rtpmap*>(
        static_cast<const M4SDP_AttributeRecord*>(r->value)->value);
    if (rtpmap == nullptr || rtpmap->encoding == nullptr) {
        return fail(kRefused);
    }
    info->clockRate = rtpmap->clockRate;
    if (rtpmap->parameters > 1) {
        // Limited before the cast to 8 bits: 257 would otherwise wrap to 1 and pass for mono,
        // whereas 255 is refused below.
        c->channels = static_cast<M4OSA_UInt8>(rtpmap->parameters > 255 ? 255 : rtpmap->parameters);
    }
    const char* encoding = reinterpret_cast<const char*>(rtpmap->encoding);
    if (std::strcmp(encoding, "AMR") == 0 && rtpmap->clockRate == 8000) {
        c->flags |= kNarrow;
        info->streamType = 0x103;
        // 160 ticks at 8000 and 320 at 16000 are both 20 milliseconds, the period of one speech
        // frame.
        c->frameDuration = 160;
    } else if (std::strcmp(encoding, "AMR-WB") == 0 && rtpmap->clockRate == 16000) {
        info->streamType = 0x104;
        c->frameDuration = 320;
    } else {
        return fail(kRefused);
    }
    c->flags |= octet != 0 ? kOctet : 0;
    c->flags |= interleaving != 0 ? kInterleaving : 0;
    c->flags |= crcs != 0 ? kCrc : 0;
    c->flags |= robust != 0 ? kRobust : 0;
    // CRC, robust sorting and interleaving exist just in octet-aligned payloads, so they are
    // refused unless octet-align was given as well. ILL has four bits, hence the limit of 15.
    if (((c->flags & (kCrc | kRobust | kInterleaving)) != 0 && (c->flags & kOctet) == 0)
        || c->channels >= 7 || interleaving > 15) {
        return fail(kRefused);
    }
    c->tocStart = 1;
    if ((c->flags & kInterleaving) != 0) {
        c->tocStart = 2;
        c->maxIll = static_cast<M4OSA_UInt8>(interleaving);
    }
    const bool narrow = (c->flags & kNarrow) != 0;
    for (int t = 0; t < 16; t++) {
        c->bits[t] = narrow ? kNarrowBits[t] : kWideBits[t];
        // 0xFF cannot be mistaken for a size, as the largest frame, 477 bits, has 60 bytes. An
        // allowed type without speech gets 0.
        c->bytes[t]
            = c->bits[t] == kNotAllowed ? 0xFF : static_cast<M4OSA_UInt8>((c->bits[t] + 7) / 8);
        c->classA[t] = t < (narrow ? 9 : 10) ? (narrow ? kNarrowClassA[t] : kWideClassA[t]) : 0;
    }
    info->profile = 0xFF;
    info->duration = kNone;
    info->bitRate = -1;
    info->spare = -1;
    static const M4OSA_UInt8 kNarrowDsi[9] = {0x55, 0x4E, 0x4B, 0x57, 0, 0x81, 0xFF, 0, 1};
    static const M4OSA_UInt8 kWideDsi[9] = {0x55, 0x4E, 0x4B, 0x57, 0, 0x83, 0xFF, 0, 1};
    info->dsi = static_cast<M4OSA_UInt8*>(M4OSA_malloc(9, kCore, M4DEPACK_label("M4DPAK_AMR DSI")));
    // The header byte plus the largest frame: 1 + 31 for AMR and 1 + 60 for AMR-WB.
    c->frameRoom = narrow ? 32 : 61;
    c->buffer = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(c->channels * c->frameRoom, kCore, M4DEPACK_label("M4DPAK_AMR AU")));
    if (info->dsi == nullptr || c->buffer == nullptr) {
        return fail(M4ERR_ALLOC);
    }
    std::memcpy(info->dsi, narrow ? kNarrowDsi : kWideDsi, 9);
    info->dsiSize = 9;
    c->ctsStep = c->frameDuration;
    c->resumeCts = kNone;
    c->resumeTime = kNone;
    // kNone makes the first nextAU synchronise on the packet it takes; with interleaving the
    // synchronised mark does this job.
    c->cts = static_cast<M4OSA_Int32>(kNone);
    c->needsPacket = true;
    c->state = M4DEPACK_kOpened;
    *out = c;
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_AMRstart(M4OSA_Context context, M4RTPR_PacketSource* source)
{
    Context* c = context_of(context);
    if (c == nullptr || source == nullptr) {
        return M4ERR_PARAMETER;
    }
    c->held.source = *source;
    c->cts = static_cast<M4OSA_Int32>(kNone);
    c->flags &= static_cast<M4OSA_UInt8>(~kHandedOut);
    c->state = M4DEPACK_kStarted;
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_AMRgetState(M4OSA_Context context, M4OSA_UInt32* state)
{
    return M4DEPACK_getState(context_of(context), state);
}

M4OSA_ERR M4DPAK_AMRsetOption(M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value)
{
    Context* c = context_of(context);
    const M4OSA_ERR checked = M4DEPACK_checkOption(c, id);
    if (checked != M4NO_ERROR) {
        return checked;
    }
    switch (id) {
    case M4DPAK_AMR_kOptionRtpInfo: {
        bool resumed = false;
        const M4OSA_ERR err = M4DEPACK_resumePoint(c, value, kRefused, &resumed);
        // When the information did not lead to an immediate resume, the packet in hand and the
        // units still owed are left as they are.
        if (err != M4NO_ERROR || !resumed) {
            return err;
        }
        c->resumeTime = c->resumeCts;
        c->insert = c->drop = 0;
        c->flags &= static_cast<M4OSA_UInt8>(~kHandedOut);
        if ((c->flags & kInterleaving) != 0) {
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

M4OSA_ERR M4DPAK_AMRgetOption(M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value)
{
    return M4DEPACK_getOption(context_of(context), id, value, &Context::resumeTime);
}

M4OSA_ERR M4DPAK_AMRnextAU(M4OSA_Context context, DepackAU* au)
{
    Context* c = context_of(context);
    if (c == nullptr || au == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Kept aside because fragmentCount is overwritten with the number of fragments in use, and the
    // size of the caller's table is still needed at the end.
    const M4OSA_UInt8 capacity = au->fragmentCount;
    if ((c->flags & kInterleaving) != 0) {
        au->info = c->info;
        au->fragmentCount = capacity > c->channels ? c->channels : capacity;
        const M4OSA_ERR err = interleaved_unit(c, au);
        if (err != M4NO_ERROR) {
            return err;
        }
        au->secondTime = au->cts = c->cts;
        c->flags |= kHandedOut;
        // An empty unit moves both times like a real one, which gives the consumer one unit per
        // period and keeps refTs at the expected time stamp.
        c->refTs += c->frameDuration;
        c->cts += static_cast<M4OSA_Int32>(c->ctsStep);
        // A table that is too small is reported after the unit was built and the time moved on.
        // The data is valid and the next call gives the following unit, not this one again.
        return capacity != 0 && capacity < c->channels ? M4ERR_DEPACK_FRAGMENT_TABLE : M4NO_ERROR;
    }
    for (;;) {
        au->info = c->info;
        au->fragmentCount = capacity > c->channels ? c->channels : capacity;
        M4OSA_ERR err = M4NO_ERROR;
        if (c->cts == static_cast<M4OSA_Int32>(kNone)) {
            for (;;) {
                // On an error cts is still kNone, so the next call synchronises anew.
                err = take(c);
                if (err != M4NO_ERROR) {
                    return err;
                }
                if (c->resumeCts != kNone && (c->rtpInfo.flags[0] & M4RTSP_kSlotSeqSeen) != 0
                    && M4DEPACK_before(c->held.packet.sequence, c->rtpInfo.seq[0])) {
                    err = release(c);
                    if (err != M4NO_ERROR) {
                        return err;
                    }
                    continue;
                }
                break;
            }
            // Time starts at 0, or at the resume time plus the packet's distance from the
            // announced time stamp. Packets missing before this one are not counted as lost.
            c->cts = c->resumeCts == kNone ? 0
                                           : static_cast<M4OSA_Int32>(c->resumeCts
                                               + (c->held.packet.timestamp - c->rtpInfo.ts[0]));
            c->resumeTime = static_cast<M4OSA_UInt32>(c->cts);
            c->refTs = c->held.packet.timestamp;
            c->needsPacket = false;
            c->lost = c->insert = c->drop = 0;
        } else if (c->needsPacket) {
            err = take(c);
            if (err != M4NO_ERROR) {
                return err;
            }
            c->needsPacket = false;
            // A queued resume point may explain a jump in sequence or time, so it is looked up
            // before the jump is turned into empty units.
            if (c->rtpInfo.queued > 0) {
                pause_search(c);
            } else if (count_lost(c) != M4NO_ERROR) {
                c->lost = 0;
            }
            c->resumeTime = static_cast<M4OSA_UInt32>(c->cts);
        }
        au->secondTime = au->cts = c->cts;
        // The order matters: the empty units lie in time before the packet's own frames, so they
        // go first while the packet waits unread.
        if (c->insert > 0) {
            empty_unit(c, au);
            c->insert--;
        } else if (c->lost > 0) {
            empty_unit(c, au);
            c->lost = c->lost > c->channels ? c->lost - c->channels : 0;
        } else if (!c->parsed && !parse_toc(c)) {
            // A packet that cannot be read stands for a lost frame block.
            exhausted(c);
            empty_unit(c, au);
        } else {
            err = build_unit(c, au);
            // The packet is shorter than it promised. It is marked as used up, so the next call
            // goes on with another one instead of failing on it again.
            if (err != M4NO_ERROR) {
                exhausted(c);
                return err;
            }
        }
        c->flags |= kHandedOut;
        // The unit was built so that the reading positions moved past it, and now it is discarded.
        // refTs and cts stay where they are: with refTs 1600 and single-frame packets at 1280 and
        // 1440, both are dropped and the one at 1600 is handed up.
        if (c->drop > 0) {
            c->drop--;
            err = M4DPAK_AMRfreeAU(c);
            if (err != M4NO_ERROR) {
                return err;
            }
            continue;
        }
        c->refTs += c->frameDuration;
        c->cts += static_cast<M4OSA_Int32>(c->ctsStep);
        return capacity != 0 && capacity < c->channels ? M4ERR_DEPACK_FRAGMENT_TABLE : M4NO_ERROR;
    }
}

M4OSA_ERR M4DPAK_AMRfreeAU(M4OSA_Context context)
{
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    c->flags &= static_cast<M4OSA_UInt8>(~kHandedOut);
    if ((c->flags & kInterleaving) != 0) {
        return interleaved_free(c);
    }
    // The packet goes back once its last frame block was handed up. Until then needsPacket is
    // false, and calling this after each unit releases nothing.
    if (c->needsPacket && c->lost == 0 && c->insert == 0) {
        return release(c);
    }
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_AMRclose(M4OSA_Context context)
{
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    c->state = M4DEPACK_kClosed;
    // info must still exist, as its dsi was allocated by open and is freed here.
    if (c->info != nullptr) {
        M4OSA_free(c->info->dsi);
        c->info->dsi = nullptr;
        c->info->dsiSize = 0;
    }
    M4OSA_free(c->buffer);
    c->component = 0;
    M4OSA_free(c);
    return M4NO_ERROR;
}
