// The generic access-unit depacketizer for MPEG-4 audio streams in the AAC-hbr, AAC-lbr,
// CELP-vbr and CELP-cbr modes: AU headers read from each packet's header section (or units of a
// constant size), one access unit handed up per call with its composition time counted in frame
// durations from the synchronisation point, AAC-hbr units larger than a packet gathered over
// the following ones, and access units of lost packets replaced by empty ones. Interleaved
// streams (signalled by maxdisplacement, or found at the first packet with a non-zero
// AU-index-delta) are gathered a group of packets at a time and handed up in unit order.
#include "M4DEPACK_Common.h"

#include "M4OSA_Memory.h"

#include <cstring>

namespace {

constexpr M4OSA_CoreID kCore = 0x37;
constexpr M4OSA_UInt32 kNone = 0x80000000u;
constexpr M4OSA_ERR kRefused = 0x80370001u;

constexpr M4OSA_UInt32 kHbr = 0x0002, kLbr = 0x0004, kCelpVbr = 0x0008, kCelpCbr = 0x0010,
                       kGeneric = 0x0020, kInterleaved = 0x0040, kRandomAccess = 0x0080,
                       kAudio = 0x0100, kVideo = 0x0200, kApplication = 0x0400, kFields = 0x0800,
                       kAccepted = 0x1000, kHeaders = 0x2000;

// Interleaving: one packet of a group, its access units located at parse.
constexpr M4OSA_UInt32 kMaxSlots = 8;  // a 3-bit AU-index-delta: groups of up to 8 packets
constexpr M4OSA_UInt32 kMaxUnits = 64; // access units read from one packet
constexpr M4OSA_UInt32 kMaxHeld = 32;  // packets held for one group, strays included

struct Slot {
    M4RTPR_Packet packet;
    M4OSA_UInt32 usable;
    bool present;
    M4OSA_UInt32 units;
    M4OSA_UInt32 delta; // AU-index-delta of its later headers (0 with one unit)
    M4OSA_UInt32 offset[kMaxUnits];
    M4OSA_UInt32 size[kMaxUnits];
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
    // The packet in hand.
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
    // Interleaving: the group being gathered or handed out, its packets held from the source.
    Slot slots[kMaxSlots];
    Slot spare; // a packet of the next group, taken last
    bool haveSpare;
    M4OSA_UInt32 heldCount; // taken since the last release, the spare excluded
    bool gathering;
    bool groupLoaded;
    bool synchronised;
    M4OSA_UInt32 groupSize; // packets (G)
    M4OSA_UInt32 perPacket; // access units per packet
    M4OSA_UInt32 groupTs;   // time stamp of the group's first access unit
    M4OSA_UInt32 nextGroupTs;
    M4OSA_UInt32 unit; // next access unit of the group
    M4OSA_UInt32 units;
    M4OSA_UInt32 insert; // empty units for groups lost whole
};

Context* context_of(M4OSA_Context c)
{
    auto* x = static_cast<Context*>(c);
    return x != nullptr && x->component == kCore ? x : nullptr;
}

const M4OSA_Char* label(const char* text) { return reinterpret_cast<const M4OSA_Char*>(text); }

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
    auto* b = static_cast<M4OSA_UInt8*>(M4OSA_malloc(grown, kCore, label("M4DPAK_SIMPLE AU")));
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
    const M4OSA_UInt32 bits
        = (M4OSA_UInt32(c->held.packet.payload[0]) << 8) | c->held.packet.payload[1];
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
// (its AU-index-delta is G - 1) and its time stamp is that of its first unit, so that its place
// in the group is its time less the group's start, in frame durations. Packets are taken (and
// held) until the group is whole or a packet of a later group comes, which is kept for the
// next group; duplicates and packets of earlier groups are held with the group and released
// with it.

M4OSA_ERR release_held(Context* c) { return M4DEPACK_releaseOldest(c->held.source, &c->heldCount); }

// Locates the packet's access units; false for a packet that cannot be read.
bool read_units(Context* c, Slot* s)
{
    s->units = 0;
    s->delta = 0;
    if (s->usable < 2) {
        return false;
    }
    const M4OSA_UInt8* p = s->packet.payload;
    const M4OSA_UInt32 bytes = ((M4OSA_UInt32(p[0]) << 8 | p[1]) + 7) / 8;
    if (bytes + 2 > s->usable) {
        return false;
    }
    const bool hbr = (c->flags & kHbr) != 0;
    const M4OSA_UInt32 headers = hbr ? bytes / 2 : bytes;
    M4OSA_UInt32 data = bytes + 2;
    for (M4OSA_UInt32 i = 0; i < headers && i < kMaxUnits; i++) {
        const M4OSA_UInt8* h = p + 2 + (hbr ? 2 * i : i);
        const M4OSA_UInt32 word = hbr ? (M4OSA_UInt32(h[0]) << 8 | h[1]) : h[0];
        const M4OSA_UInt32 size = hbr ? word >> 3 : word >> 2;
        const M4OSA_UInt32 index = hbr ? word & 7u : word & 3u;
        if (i == 1) {
            s->delta = index;
        } else if (i > 1 && index != s->delta) {
            return false; // one packet, one interleave step
        }
        if (data + size > s->usable) {
            return false; // no fragments in interleaved streams
        }
        s->offset[i] = data;
        s->size[i] = size;
        data += size;
        s->units++;
    }
    return s->units > 0;
}

M4OSA_ERR take_slot(Context* c, Slot* s)
{
    if (c->haveSpare) {
        *s = c->spare;
        c->haveSpare = false;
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
    s->packet = p;
    s->usable = M4DEPACK_usable(p);
    s->present = read_units(c, s);
    return M4NO_ERROR;
}

// Gathers the group (resumed after 0x40000001) and sets where its units stand in time.
M4OSA_ERR load_group(Context* c)
{
    const M4OSA_UInt32 d = c->frameDuration;
    for (;;) {
        if (!c->gathering) {
            Slot s{};
            const M4OSA_ERR err = take_slot(c, &s);
            if (err != M4NO_ERROR) {
                return err;
            }
            if (!c->synchronised && c->resumeCts != kNone
                && M4DEPACK_before(s.packet.sequence, c->rtpInfo.seq[0]) && c->heldCount == 1) {
                // Before the resume point: nothing older is held, so it goes at once.
                c->heldCount = 0;
                const M4OSA_ERR freed = c->held.source.free(c->held.source.context);
                if (freed != M4NO_ERROR) {
                    return freed;
                }
                continue;
            }
            if (!s.present) {
                if (c->heldCount >= kMaxHeld) {
                    const M4OSA_ERR freed = release_held(c);
                    if (freed != M4NO_ERROR) {
                        return freed;
                    }
                }
                continue;
            }
            for (Slot& slot : c->slots) {
                slot.present = false;
            }
            c->groupSize = s.delta + 1;
            c->perPacket = s.units;
            M4OSA_UInt32 place = 0;
            if (!c->synchronised) {
                c->groupTs = s.packet.timestamp;
            } else {
                // Its place from where the next group was to begin; whole groups missed between
                // become empty units. A time stamp that jumps (more than 80000 ticks either
                // way) begins the groups again from this packet.
                const M4OSA_Int32 ahead = M4DEPACK_tsDifference(c->nextGroupTs, s.packet.timestamp);
                const M4OSA_UInt32 span = c->groupSize * c->perPacket * d;
                M4OSA_UInt32 skipped = 0;
                if (ahead > 80000 || ahead < -80000) {
                    c->nextGroupTs = s.packet.timestamp;
                } else if (ahead > 0 && static_cast<M4OSA_UInt32>(ahead) >= c->groupSize * d) {
                    skipped = static_cast<M4OSA_UInt32>(ahead) / span;
                }
                c->groupTs = c->nextGroupTs + skipped * span;
                c->insert = skipped * c->groupSize * c->perPacket;
                const M4OSA_Int32 into = M4DEPACK_tsDifference(c->groupTs, s.packet.timestamp);
                if (into < 0 || static_cast<M4OSA_UInt32>(into) % d != 0
                    || static_cast<M4OSA_UInt32>(into) / d >= c->groupSize) {
                    continue; // not a packet of this interleaving: held with the group
                }
                place = static_cast<M4OSA_UInt32>(into) / d;
            }
            c->slots[place] = s;
            c->gathering = true;
        }
        bool complete = true;
        for (M4OSA_UInt32 i = 0; i < c->groupSize; i++) {
            complete = complete && c->slots[i].present;
        }
        if (complete || c->heldCount >= kMaxHeld) {
            break;
        }
        Slot s{};
        const M4OSA_ERR err = take_slot(c, &s);
        if (err != M4NO_ERROR) {
            return err;
        }
        const M4OSA_Int32 into = M4DEPACK_tsDifference(c->groupTs, s.packet.timestamp);
        if (into >= static_cast<M4OSA_Int32>(c->groupSize * c->perPacket * d)) {
            c->spare = s; // the next group's
            c->haveSpare = true;
            c->heldCount--;
            break;
        }
        if (!s.present || into < 0 || static_cast<M4OSA_UInt32>(into) % d != 0
            || static_cast<M4OSA_UInt32>(into) / d >= c->groupSize
            || c->slots[static_cast<M4OSA_UInt32>(into) / d].present) {
            continue; // damaged, early, off the grid or a duplicate
        }
        c->slots[static_cast<M4OSA_UInt32>(into) / d] = s;
    }
    c->gathering = false;
    c->groupLoaded = true;
    c->unit = 0;
    c->units = c->groupSize * c->perPacket;
    c->nextGroupTs = c->groupTs + c->units * d;
    if (!c->synchronised) {
        c->synchronised = true;
    }
    if (c->cts == static_cast<M4OSA_Int32>(kNone)) {
        c->cts = c->resumeCts == kNone
            ? 0
            : static_cast<M4OSA_Int32>(c->resumeCts + (c->groupTs - c->rtpInfo.ts[0]));
        if (c->resumeCts == kNone) {
            c->resumeCts = 0;
        }
    }
    return M4NO_ERROR;
}

// A packet whose second AU header carries a non-zero AU-index-delta interleaves.
bool starts_interleaving(const Context* c)
{
    if ((c->flags & kHeaders) == 0
        || c->headerEnd - c->headerPos < ((c->flags & kHbr) != 0 ? 4u : 2u)) {
        return false;
    }
    const M4OSA_UInt8* h = c->held.packet.payload + c->headerPos;
    return (c->flags & kHbr) != 0 ? (h[3] & 7u) != 0 : (h[1] & 3u) != 0;
}

M4OSA_ERR interleaved_unit(Context* c, DepackAU* au)
{
    if (!c->groupLoaded) {
        const M4OSA_ERR err = load_group(c);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    au->secondTime = au->cts = c->cts;
    au->fragmentCount = 0;
    c->cts += static_cast<M4OSA_Int32>(c->frameDuration);
    if (c->insert > 0) {
        c->insert--;
        empty_unit(c, au);
        return M4NO_ERROR;
    }
    const Slot& s = c->slots[c->unit % c->groupSize];
    const M4OSA_UInt32 index = c->unit / c->groupSize;
    c->unit++;
    if (!s.present || index >= s.units) {
        empty_unit(c, au);
        return M4NO_ERROR;
    }
    const M4OSA_UInt32 size = s.size[index];
    if (reserve(c, size) != M4NO_ERROR) {
        return M4ERR_ALLOC;
    }
    if (size > 0) {
        std::memcpy(c->buffer, s.packet.payload + s.offset[index], size);
    }
    au->data = c->buffer;
    au->size = size;
    au->flags = M4DEPACK_kRandomAccess;
    return M4NO_ERROR;
}

M4OSA_ERR interleaved_free(Context* c)
{
    if (!c->groupLoaded || c->insert > 0 || c->unit < c->units) {
        return M4NO_ERROR;
    }
    c->groupLoaded = false;
    return release_held(c);
}

M4OSA_ERR interleaved_reset(Context* c)
{
    c->groupLoaded = false;
    c->gathering = false;
    c->synchronised = false;
    c->insert = 0;
    return M4DEPACK_releaseWithSpare(c->held.source, &c->heldCount, &c->haveSpare);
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
        M4OSA_free(c);
        return err;
    };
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
                info->dsi = static_cast<M4OSA_UInt8*>(M4OSA_malloc(
                    static_cast<M4OSA_UInt32>(length / 2), kCore, label("M4DPAK_SIMPLE DSI")));
                if (info->dsi == nullptr) {
                    return fail(M4ERR_ALLOC);
                }
                for (size_t k = 0; k < length; k++) {
                    const char ch = hex[k];
                    const int digit = ch >= '0' && ch <= '9' ? ch - '0'
                        : ch >= 'a' && ch <= 'f'             ? ch - 'a' + 10
                        : ch >= 'A' && ch <= 'F'             ? ch - 'A' + 10
                                                             : -1;
                    if (digit < 0) {
                        return fail(kRefused);
                    }
                    if (k % 2 == 0) {
                        info->dsi[k / 2] = static_cast<M4OSA_UInt8>(digit << 4);
                    } else {
                        info->dsi[k / 2] |= static_cast<M4OSA_UInt8>(digit);
                    }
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
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (!M4DEPACK_ownOption(kCore, id)) {
        return M4ERR_DEPACK_BAD_OPTION;
    }
    switch (id) {
    case M4DPAK_SIMPLE_kOptionRtpInfo: {
        bool resumed = false;
        const M4OSA_ERR err = M4DEPACK_resumePoint(c, value, kRefused, &resumed);
        if (err != M4NO_ERROR || !resumed) {
            return err;
        }
        if ((c->flags & kInterleaved) != 0) {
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
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    return M4DEPACK_getCommonOption(kCore, id, value, c->byteParameter, c->resumeCts);
}

M4OSA_ERR M4DPAK_SIMPLEnextAU(M4OSA_Context context, DepackAU* au)
{
    Context* c = context_of(context);
    if (c == nullptr || au == nullptr) {
        return M4ERR_PARAMETER;
    }
    au->info = c->info;
    if ((c->flags & kInterleaved) != 0) {
        return interleaved_unit(c, au);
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
                // (at the CTS it was given).
                c->flags |= kInterleaved;
                c->spare = Slot{};
                c->spare.packet = c->held.packet;
                c->spare.usable = c->held.usable;
                c->spare.present = read_units(c, &c->spare);
                c->haveSpare = true;
                c->heldCount = 0;
                c->held.holding = false;
                c->synchronised = false;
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
            c->dataPos += c->constantSize;
            if (c->dataPos + c->constantSize > c->held.usable) {
                exhausted(c);
            }
        } else {
            const bool hbr = (c->flags & kHbr) != 0;
            const M4OSA_UInt8* h = c->held.packet.payload + c->headerPos;
            M4OSA_UInt32 size, index;
            if (hbr) {
                const M4OSA_UInt32 word = (M4OSA_UInt32(h[0]) << 8) | h[1];
                size = word >> 3;
                index = word & 7u;
            } else {
                size = h[0] >> 2;
                index = h[0] & 3u;
            }
            if (index != 0) {
                // An AU-index other than 0, or a delta: interleaving, which this client refuses.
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
                M4OSA_UInt32 assembled = left;
                const M4OSA_UInt32 ts = c->held.packet.timestamp;
                const M4OSA_UInt32 sectionBytes = c->headerBytes;
                au->flags = M4DEPACK_kRandomAccess;
                bool kept = false;
                while ((c->held.packet.header & 0x80u) == 0) {
                    c->lastSeq = c->held.packet.sequence;
                    err = release(c);
                    if (err != M4NO_ERROR) {
                        return err;
                    }
                    err = take(c);
                    if (err != M4NO_ERROR) {
                        // The rest is not there yet: what was assembled is handed up damaged.
                        c->needsPacket = true;
                        au->flags |= M4DEPACK_kLost;
                        break;
                    }
                    if (c->held.packet.timestamp != ts) {
                        au->flags |= M4DEPACK_kLost;
                        kept = true;
                        break;
                    }
                    if (static_cast<M4OSA_UInt16>(c->held.packet.sequence - c->lastSeq) != 1) {
                        au->flags |= M4DEPACK_kLost;
                    }
                    const M4OSA_UInt32 from = sectionBytes + 2;
                    if (from > c->held.usable) {
                        au->flags |= M4DEPACK_kLost;
                        continue;
                    }
                    const M4OSA_UInt32 part = c->held.usable - from;
                    if (assembled + part > size) {
                        exhausted(c);
                        return kRefused;
                    }
                    std::memcpy(c->buffer + assembled, c->held.packet.payload + from, part);
                    assembled += part;
                }
                if (assembled < size) {
                    au->flags |= M4DEPACK_kLost;
                }
                au->data = c->buffer;
                au->size = assembled;
                if (kept) {
                    // The new packet begins the next access unit.
                    c->lost = 0;
                    c->parsed = false;
                    c->needsPacket = false;
                    c->refTs += c->frameDuration;
                    c->cts += static_cast<M4OSA_Int32>(c->frameDuration);
                    au->fragmentCount = 0;
                    return M4NO_ERROR;
                }
                c->headerPos = c->headerEnd;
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

M4OSA_ERR M4DPAK_SIMPLEfreeAU(M4OSA_Context context)
{
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if ((c->flags & kInterleaved) != 0) {
        return interleaved_free(c);
    }
    // The packet goes once all its access units were handed up (and the lost ones before).
    if (c->needsPacket && c->lost == 0) {
        return release(c);
    }
    return M4NO_ERROR;
}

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
    c->component = 0;
    M4OSA_free(c);
    return M4NO_ERROR;
}
