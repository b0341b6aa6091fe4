// The MPEG-4 visual and H.263 depacketizers: a frame is the payload of the consecutive packets of
// one RTP time stamp, the last with the marker bit (or ended by the next time stamp when that
// packet was lost). Each frame is gathered in a buffer of the context and handed up with a
// fragment table showing which of its packets arrived. Each packet is released once copied; a
// packet that begins the next frame stays held until that frame is read. H.263 packets carry a
// two-byte payload header (RFC 4629) whose picture start is restored in front of the data.
#include "M4DEPACK_Common.h"

#include "M4OSA_Memory.h"

#include "zjx/base/hex.h"

#include <cstring>

namespace {

// Error and option codes carry the core id in bits 16 to 23, so 0x39 shows up as 0x8039xxxx and
// 0x35 as 0x8035xxxx. The two formats share their functions but must answer with codes of their
// own id.
constexpr M4OSA_CoreID kCore = 0x39;
constexpr M4OSA_CoreID kH263Core = 0x35;
constexpr M4OSA_ERR kNoConfig = 0x80390001u;
constexpr M4OSA_ERR kRefused = 0x80390002u;
constexpr M4OSA_ERR kH263Refused = 0x80350001u;

// One context type serves both formats, and h263 picks the branch where they differ. The context
// owns buffer and sizes. media and info belong to the caller, yet info has to live until close,
// which frees the dsi hanging from it.
struct Context {
    M4OSA_UInt16 component;
    M4OSA_UInt32 state;
    bool h263;
    M4OSA_UInt16 width; // H.263: the picture size from the description, 0 when unknown
    M4OSA_UInt16 height;
    M4OSA_UInt32 resumeCts; // H.263: of the last immediate RTP-Info
    bool refusedHeld;       // H.263: a packet refused by its header waits for freeAU
    M4OSA_UInt8 byteParameter;
    // Time stamp and sequence number of the packet last taken into a frame. The next packet is
    // measured against them, so both must be moved on before copy gives the packet back.
    M4OSA_UInt32 refTs;
    M4OSA_UInt16 lastSeq;
    M4OSA_Int32 highest; // M4DEPACK_kNone: not synchronised
    // A running sum of time-stamp differences in clock ticks, not the RTP time itself, so a wrap
    // of the 32-bit time stamp does not show in it.
    M4OSA_Int32 cts;
    bool resumeGiven;
    M4DEPACK_InfoList rtpInfo;
    bool handedOut;
    bool pending;  // the held packet begins the next frame
    bool building; // a frame is being gathered
    M4OSA_UInt8* buffer;
    M4OSA_UInt32 bufferSize;
    M4OSA_Int32 frameCts;
    M4OSA_UInt8 frameFlags;
    M4OSA_UInt32 count; // packets of the frame, lost ones included
    // Entry i is the number of bytes packet i added to the buffer, 0 for a lost one. The offsets
    // of the fragments are not stored; nextAU gets them by summing these sizes.
    M4OSA_UInt32* sizes;
    M4OSA_UInt32 sizesCapacity;
    M4OSA_UInt32 assembled;
    M4DEPACK_Held held;
    M4SDP_Handler* media;
    DepackStreamInfo* info;
};

// Accepts a handle of either format, which lets one start, nextAU, freeAU and close serve both
// open functions. The callers here answer a null result with M4ERR_PARAMETER or pass it on to a
// common helper.
Context* context_of(M4OSA_Context c) { return M4DEPACK_contextOf<Context>(c, kCore, kH263Core); }

// Makes room for at least capacity entries and keeps a table that is already large enough. The old
// entries are not carried over when it grows, so it may run between frames but not while one is
// being gathered.
M4OSA_ERR prepare_sizes(Context* c, M4OSA_UInt32 capacity)
{
    // At least one entry is kept even for a caller without a fragment table, because loss_update
    // computes sizesCapacity - 1 and would wrap at 0.
    if (capacity < 1) {
        capacity = 1;
    }
    if (capacity <= c->sizesCapacity) {
        return M4NO_ERROR;
    }
    auto* sizes = static_cast<M4OSA_UInt32*>(M4OSA_malloc(
        capacity * sizeof(M4OSA_UInt32), kCore, M4DEPACK_label("M4DPAK_3016 fragments")));
    if (sizes == nullptr) {
        return M4ERR_ALLOC;
    }
    M4OSA_free(c->sizes);
    c->sizes = sizes;
    c->sizesCapacity = capacity;
    return M4NO_ERROR;
}

// Moves cts on by the distance between the held packet and refTs. It needs refTs to still belong
// to the packet before, and it must run once per new time stamp, or the step is counted twice.
void cts_update(Context* c)
{
    const M4OSA_UInt32 ts = c->held.packet.timestamp;
    if (c->h263) {
        // The unsigned subtraction carries over a wrap: refTs 0xFFFFFF00 and ts 0x00000100 give
        // 0x200, a step of 512. H.263 leaves highest and the out-of-order flag alone here.
        c->cts += static_cast<M4OSA_Int32>(ts - c->refTs);
        return;
    }
    // A step back of less than half the number range means the frame comes before the last one in
    // time. With refTs 9000 and ts 6000, back is 3000: the frame is flagged and cts falls by 3000,
    // while highest stays where it was.
    const M4OSA_UInt32 back = c->refTs - ts;
    if (ts != c->refTs && back < 0x7FFFFFFFu) {
        c->frameFlags |= M4DEPACK_kOutOfOrder;
    }
    c->cts += M4DEPACK_tsDifference(c->refTs, ts);
    if (c->highest == static_cast<M4OSA_Int32>(M4DEPACK_kNone) || c->cts > c->highest) {
        c->highest = c->cts;
    }
}

void loss_update(Context* c)
{
    // Counts the packets missing between lastSeq and the held one, in 16 bits so that the wrap
    // works: lastSeq 65534 and sequence 1 give 2, for 65535 and 0.
    const M4OSA_UInt16 n = static_cast<M4OSA_UInt16>(c->held.packet.sequence - c->lastSeq - 1);
    if (n != 0) {
        // Marked whether or not the fragment list has room for the lost packets (a caller
        // without a table has room for none).
        c->frameFlags |= M4DEPACK_kLost;
    }
    for (M4OSA_UInt32 i = 0; i < n; i++) {
        // When the table is full, count is set back by one so that the packet in hand, counted
        // next by the caller, gets the last entry. With 4 entries, count 2 and 5 lost packets,
        // entries 2 and 3 are zeroed, count returns to 3, and the packet then fills entry 3.
        if (c->count + 1 > c->sizesCapacity) {
            c->count = c->sizesCapacity - 1;
            break;
        }
        c->sizes[c->count++] = 0;
        c->frameFlags |= M4DEPACK_kLost;
    }
    // The frame has no data yet, so the loss lies at its front. Its time is set here from cts,
    // which the caller has already moved to this packet.
    if (n != 0 && c->assembled == 0) {
        c->frameCts = c->cts;
    }
}

// Copies the held packet's payload into the frame and releases the packet. An H.263 payload
// loses its header; with P set the two zero bytes of the picture start code are written back in
// front of the picture data (after any extra picture header, which is skipped).
M4OSA_ERR copy(Context* c, bool first)
{
    M4OSA_UInt32 n = c->held.usable;
    M4OSA_UInt32 from = 0;
    if (c->h263) {
        M4OSA_UInt8* p = c->held.packet.payload;
        if (n < 2 || (p[1] & 0x07u) != 0) {
            // A PEBIT this client cannot join: refused, the packet kept for freeAU.
            c->refTs = c->held.packet.timestamp;
            c->lastSeq = c->held.packet.sequence;
            c->refusedHeld = true;
            c->building = false;
            c->count = 0;
            c->assembled = 0;
            return kH263Refused;
        }
        const bool picture = (p[0] & 0x04u) != 0;
        // The length of the extra picture header is split over two bytes: its top bit is the low
        // bit of byte 0, the other five are the high bits of byte 1. Bytes 0x04 0x28 give 5, and
        // 0x05 0x08 give 33.
        const M4OSA_UInt32 plen = ((p[0] & 0x01u) << 5) | (p[1] >> 3);
        if (!picture) {
            from = 2;
            n -= 2;
        } else {
            // Both header bytes and the extra header must lie inside the payload, since the two
            // zero bytes are written at plen and plen + 1 below.
            if (2 + plen > n) {
                c->refusedHeld = true;
                c->building = false;
                c->count = 0;
                c->assembled = 0;
                return kH263Refused;
            }
            if (first && n > 4 && (p[4] & 0x02u) == 0) {
                c->frameFlags |= M4DEPACK_kRandomAccess; // an intra picture
            }
            // The zeros take the place of the last two bytes in front of the picture data, so no
            // room has to be made. With plen 0 and 100 bytes they overwrite the payload header and
            // all 100 are copied; with plen 5 the copy starts at byte 5 and takes 95. The packet's
            // own memory is changed by this.
            from = plen;
            n -= plen;
            p[from] = 0;
            p[from + 1] = 0;
        }
    }
    if (c->assembled + n > c->bufferSize) {
        M4OSA_UInt32 size = c->bufferSize;
        // The size doubles until the frame fits: 1900 bytes gathered and 1400 more need 3300, so
        // 2048 becomes 4096. The bound is tested before the doubling, which keeps the 32-bit size
        // from overflowing.
        while (size < c->assembled + n) {
            if (size > 0x3FFFFFFFu) {
                c->handedOut = true;
                return M4ERR_ALLOC;
            }
            size *= 2;
        }
        auto* b = static_cast<M4OSA_UInt8*>(
            M4OSA_malloc(size, kCore, M4DEPACK_label("M4DPAK_3016 frame")));
        if (b == nullptr) {
            c->handedOut = true;
            return M4ERR_ALLOC;
        }
        // Just the bytes gathered so far are moved. The old block is freed, so a pointer to it
        // from an access unit handed up earlier is no longer valid.
        std::memcpy(b, c->buffer, c->assembled);
        M4OSA_free(c->buffer);
        c->buffer = b;
        c->bufferSize = size;
    }
    if (c->assembled == 0) {
        c->frameCts = c->cts;
    }
    if (n > 0) {
        std::memcpy(c->buffer + c->assembled, c->held.packet.payload + from, n);
    }
    // The caller has already counted this packet, so its entry is count - 1. Beyond the end of the
    // table the bytes still join the frame and just the size goes unrecorded.
    if (c->count > 0 && c->count <= c->sizesCapacity) {
        c->sizes[c->count - 1] = n;
    }
    c->assembled += n;
    // The release comes last because the payload is read up to here. Its error reaches the caller
    // of nextAU, although the bytes are already in the frame.
    return M4DEPACK_release(&c->held);
}

// Looks for the start code 00 00 01 followed by B0 or B3 at the very beginning of the payload.
// nextAU asks this of a frame's first packet alone, and a frame that begins with another start
// code does not get the random-access flag from it.
bool starts_configuration(const Context* c)
{
    const M4OSA_UInt8* p = c->held.packet.payload;
    return c->held.usable >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1
        && (p[3] == 0xB0 || p[3] == 0xB3);
}

} // namespace

// Builds an MPEG-4 visual context from the session description. The fmtp line with a config
// parameter is required, as the decoder configuration in info->dsi comes from there, whereas
// rtpmap and profile-level-id may be absent.
M4OSA_ERR M4DPAK_3016open(M4OSA_Context* out, M4SDP_Handler* media, DepackStreamInfo* info)
{
    Context* c = nullptr;
    const M4OSA_ERR made
        = M4DEPACK_newContext(out, media, info, kCore, "M4DPAK_3016open: pM4DPAK_3016Context", &c);
    if (made != M4NO_ERROR) {
        return made;
    }
    c->component = kCore;
    c->byteParameter = 1;
    c->media = media;
    c->info = info;
    info->dsi = nullptr;
    info->dsiSize = 0;
    // Undoes everything done so far and passes the error through. info->dsi was cleared above, so
    // a pointer the caller had left in it is not freed here.
    auto fail = [&](M4OSA_ERR err) {
        M4OSA_free(info->dsi);
        info->dsi = nullptr;
        info->dsiSize = 0;
        M4OSA_free(c->buffer);
        M4OSA_free(c->sizes);
        M4OSA_free(c);
        return err;
    };
    c->buffer
        = static_cast<M4OSA_UInt8*>(M4OSA_malloc(2048, kCore, M4DEPACK_label("M4DPAK_3016 frame")));
    c->bufferSize = 2048;
    if (c->buffer == nullptr || prepare_sizes(c, 1) != M4NO_ERROR) {
        return fail(M4ERR_ALLOC);
    }
    M4SDP_Record* r = nullptr;
    if (media->getAttribute(&media->context, M4SDP_kFmtp, nullptr, 0, &r) != M4NO_ERROR
        || r == nullptr || r->value == nullptr) {
        return fail(kNoConfig);
    }
    const auto* fmtp = static_cast<const M4SDP_Fmtp*>(
        static_cast<const M4SDP_AttributeRecord*>(r->value)->value);
    // The value reported when the description has no profile-level-id.
    info->profile = 1;
    bool seenProfile = false, seenConfig = false;
    for (M4OSA_UInt32 i = 0; fmtp != nullptr && i < fmtp->count; i++) {
        const char* raw = reinterpret_cast<const char*>(fmtp->parameters[i].name);
        const char* value = reinterpret_cast<const char*>(fmtp->parameters[i].value);
        if (raw == nullptr) {
            continue;
        }
        char name[32];
        M4DEPACK_lowerName(raw, name);
        if (std::strcmp(name, "profile-level-id") == 0 && !seenProfile) {
            seenProfile = true;
            M4OSA_UInt32 v = 0;
            bool ok = value != nullptr && *value != '\0';
            for (const char* p = value; ok && *p != '\0'; p++) {
                // The limit is checked after each digit, so v cannot overflow however long the
                // text is. "245" passes through 2 and 24 to 245; "256", an empty value or a stray
                // character ends the open with M4ERR_PARAMETER.
                ok = *p >= '0' && *p <= '9' && (v = v * 10u + M4OSA_UInt32(*p - '0')) <= 255;
            }
            if (!ok) {
                return fail(M4ERR_PARAMETER);
            }
            info->profile = static_cast<M4OSA_UInt8>(v);
        } else if (std::strcmp(name, "config") == 0 && !seenConfig && value != nullptr) {
            // The first config with a value counts and later ones are ignored. One without a value
            // does not set the mark, so it ends in kNoConfig unless another follows.
            seenConfig = true;
            const size_t length = std::strlen(value);
            if (length % 2 != 0) {
                return fail(kRefused);
            }
            // Two hex digits make one byte: ten digits give a dsi of 5 bytes in a block of 6. The
            // extra byte keeps the request above zero for an empty config.
            info->dsi
                = static_cast<M4OSA_UInt8*>(M4OSA_malloc(static_cast<M4OSA_UInt32>(length / 2 + 1),
                    kCore, M4DEPACK_label("M4DPAK_3016 DSI")));
            if (info->dsi == nullptr) {
                return fail(M4ERR_ALLOC);
            }
            if (!zjx::hex_decode({value, length}, {info->dsi, length / 2})) {
                return fail(kRefused);
            }
            info->dsiSize = static_cast<M4OSA_UInt32>(length / 2);
        }
    }
    if (!seenConfig) {
        return fail(kNoConfig);
    }
    info->streamType = 0x201;
    info->clockRate = 90000;
    // An rtpmap may replace the default clock rate of 90000, but it has to name exactly MP4V-ES;
    // the comparison is case-sensitive, unlike that of the parameter names.
    if (media->getAttribute(&media->context, M4SDP_kRtpmap, nullptr, 0, &r) == M4NO_ERROR
        && r != nullptr && r->value != nullptr) {
        const auto* rtpmap = static_cast<const M4SDP_Rtpmap*>(
            static_cast<const M4SDP_AttributeRecord*>(r->value)->value);
        if (rtpmap == nullptr || rtpmap->encoding == nullptr
            || std::strcmp(reinterpret_cast<const char*>(rtpmap->encoding), "MP4V-ES") != 0) {
            return fail(kRefused);
        }
        info->clockRate = rtpmap->clockRate;
    }
    info->bitRate = -1;
    info->duration = M4DEPACK_kNone;
    info->spare = -1;
    c->cts = static_cast<M4OSA_Int32>(M4DEPACK_kNone);
    c->highest = static_cast<M4OSA_Int32>(M4DEPACK_kNone);
    c->state = M4DEPACK_kOpened;
    *out = c;
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_3016start(M4OSA_Context context, M4RTPR_PacketSource* source)
{
    Context* c = context_of(context);
    if (c == nullptr || source == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The source is copied, so the caller's struct may go afterwards, but whatever it points to
    // must stay valid. cts and the resume point are left alone, which lets RTP-Info be set before
    // start.
    c->held.source = *source;
    c->highest = static_cast<M4OSA_Int32>(M4DEPACK_kNone);
    c->handedOut = false;
    c->state = M4DEPACK_kStarted;
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_3016getState(M4OSA_Context context, M4OSA_UInt32* state)
{
    return M4DEPACK_getState(context_of(context), state);
}

M4OSA_ERR M4DPAK_3016setOption(M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value)
{
    Context* c = context_of(context);
    const M4OSA_ERR checked = M4DEPACK_checkOption(c, id);
    if (checked != M4NO_ERROR) {
        return checked;
    }
    // The ids of the family, from its component.
    const M4OSA_UInt32 base = static_cast<M4OSA_UInt32>(c->component) << 16;
    // With component 0x39 the id is 0x80390001, with 0x35 it is 0x80350001. An id built for one
    // format therefore does not match in a context of the other.
    const M4OSA_UInt32 rtpInfo = 0x80000001u | base;
    if (id == rtpInfo) {
        const auto* r = static_cast<const M4NET_RTPinfo*>(value);
        if (r == nullptr) {
            return M4ERR_PARAMETER;
        }
        // RTP-Info of a later play goes into a list and takes effect when nextAU meets the packet
        // it names. The frame being gathered and the held packet are not touched.
        if ((r->flags & M4RTSP_kSlotNotFirstPlay) != 0) {
            bool immediate = false;
            return M4DEPACK_addRtpInfo(
                &c->rtpInfo, r, c->info->clockRate, c->h263 ? kH263Refused : kRefused, &immediate);
        }
        // Immediate: a value whose flag is absent counts as 0.
        if ((r->flags & M4RTSP_kSlotNptValid) != 0 && r->npt == M4DEPACK_kNone) {
            return c->h263 ? kH263Refused : kRefused;
        }
        c->rtpInfo.queued = 0;
        c->rtpInfo.flags[0] = r->flags;
        // H.263 keeps its reference for a value that is absent; MPEG-4 visual takes 0.
        if (!c->h263 || (r->flags & M4RTSP_kSlotSeqSeen) != 0) {
            c->rtpInfo.seq[0] = (r->flags & M4RTSP_kSlotSeqSeen) != 0 ? r->seq : 0;
            // One below the resume number, so that the expected packet shows no gap. For 100,
            // lastSeq is 99: packet 100 then gives no loss and packet 102 gives two. For 0 it
            // wraps to 65535.
            c->lastSeq = static_cast<M4OSA_UInt16>(c->rtpInfo.seq[0] - 1);
        }
        if (!c->h263 || (r->flags & M4RTSP_kSlotRtpTimeSeen) != 0) {
            c->rtpInfo.ts[0] = (r->flags & M4RTSP_kSlotRtpTimeSeen) != 0 ? r->rtpTime : 0;
            c->refTs = c->rtpInfo.ts[0];
        }
        c->cts = static_cast<M4OSA_Int32>((r->flags & M4RTSP_kSlotNptValid) != 0
                ? M4DEPACK_ticks(r->npt, c->info->clockRate)
                : 0);
        c->resumeGiven = true;
        c->resumeCts = static_cast<M4OSA_UInt32>(c->cts);
        // This sends the next nextAU through synchronisation, where the new references are used.
        // The marks cleared below drop a half-gathered frame and a pending packet, which belong to
        // the time before the resume point.
        c->highest = static_cast<M4OSA_Int32>(M4DEPACK_kNone);
        c->handedOut = false;
        c->count = 0;
        c->building = false;
        c->pending = false;
        c->refusedHeld = false;
        return M4DEPACK_release(&c->held);
    }
    // The frame size of H.263 (number 5) is read only, as the common rule answers.
    return M4DEPACK_setCommonOption(c->component, id, value, &c->held, &c->byteParameter);
}

M4OSA_ERR M4DPAK_3016getOption(M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value)
{
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    const M4OSA_UInt32 base = static_cast<M4OSA_UInt32>(c->component) << 16;
    // The id is 0x40350005. value must point to two 16-bit numbers, width first; both are 0 when
    // the description gave no size.
    if (c->h263 && id == (0x40000005u | base)) {
        if (value == nullptr) {
            return M4ERR_PARAMETER;
        }
        auto* size = static_cast<M4OSA_UInt16*>(value);
        size[0] = c->width;
        size[1] = c->height;
        return M4NO_ERROR;
    }
    M4OSA_UInt32 t = static_cast<M4OSA_UInt32>(c->cts);
    if (c->h263 && c->cts == static_cast<M4OSA_Int32>(M4DEPACK_kNone)) {
        t = c->resumeGiven ? c->resumeCts : 0;
    }
    return M4DEPACK_getCommonOption(c->component, id, value, c->byteParameter, t);
}

// Gathers packets until a frame is complete and fills au. When the source has no packet its error
// is returned, and a frame already begun is kept in the context, so the caller simply calls again.
// au->fragmentCount is the size of the caller's table on entry and the packet count on success.
M4OSA_ERR M4DPAK_3016nextAU(M4OSA_Context context, DepackAU* au)
{
    Context* c = context_of(context);
    if (c == nullptr || au == nullptr) {
        return M4ERR_PARAMETER;
    }
    const M4OSA_UInt32 capacity = au->fragmentCount;
    M4OSA_ERR err = M4NO_ERROR;
    bool complete = false;
    bool marker = false;
    if (!c->building) {
        // Done just at the start of a frame, since growing the table would lose the sizes already
        // recorded.
        if (prepare_sizes(c, capacity) != M4NO_ERROR) {
            return M4ERR_ALLOC;
        }
        if (c->highest == static_cast<M4OSA_Int32>(M4DEPACK_kNone)) {
            // 1. Synchronisation on the first packet.
            c->frameFlags = 0;
            c->assembled = 0;
            c->count = 0;
            for (;;) {
                err = M4DEPACK_take(&c->held);
                if (err != M4NO_ERROR) {
                    return err;
                }
                const M4OSA_UInt8 f = c->rtpInfo.flags[0];
                // Packets sent before the resume point may still arrive. They are given back
                // unread, so that the first frame begins at or after the sequence number of
                // RTP-Info.
                if (c->resumeGiven && (f & M4RTSP_kSlotSeqSeen) != 0
                    && M4DEPACK_before(c->held.packet.sequence, c->rtpInfo.seq[0])) {
                    err = M4DEPACK_release(&c->held);
                    if (err != M4NO_ERROR) {
                        return err;
                    }
                    continue;
                }
                break;
            }
            if (!c->resumeGiven) {
                // Without RTP-Info there is nothing to measure against: the first packet defines
                // time 0 and no loss is counted before it.
                c->cts = 0;
                c->highest = 0;
            } else {
                const M4OSA_UInt8 f = c->rtpInfo.flags[0];
                // cts holds the resume time, and the packet's distance from the announced time
                // stamp is added. With rtpTime 1000, a first packet at 4000 and cts 180000, the
                // frame gets 183000. Without an announced time stamp the packet takes the resume
                // time itself.
                if ((f & M4RTSP_kSlotRtpTimeSeen) != 0) {
                    cts_update(c);
                } else {
                    c->highest = 0;
                }
                if ((f & M4RTSP_kSlotSeqSeen) != 0) {
                    loss_update(c);
                    c->highest = c->cts;
                }
            }
            if (c->highest == static_cast<M4OSA_Int32>(M4DEPACK_kNone)) {
                c->highest = c->cts; // synchronised (H.263 keeps no highest time of its own)
            }
            c->pending = false;
            c->count++;
        } else if (!c->pending) {
            // 2. A new frame.
            c->frameFlags = 0;
            c->assembled = 0;
            c->count = 0;
            err = M4DEPACK_take(&c->held);
            if (err != M4NO_ERROR) {
                return err;
            }
            // When the packet reaches a queued resume point, lastSeq, refTs and cts are set from
            // that point. cts_update is then passed over, as it would add a step to a time that is
            // already right.
            if (!M4DEPACK_reachQueued(
                    &c->rtpInfo, c->held.packet, &c->lastSeq, &c->refTs, &c->cts)) {
                cts_update(c);
            }
            loss_update(c);
            c->count++;
        } else {
            // 3. The packet that ended the previous frame begins this one.
            c->count = 1;
            // cts was moved to this packet when it ended the previous frame, so it is not moved
            // again. For H.263 a loss noted in the previous frame marks this one as well; MPEG-4
            // visual starts with no flags.
            c->frameFlags = c->h263 ? static_cast<M4OSA_UInt8>(c->frameFlags & M4DEPACK_kLost) : 0;
            c->assembled = 0;
            c->pending = false;
        }
        // 4. Its first packet.
        marker = (c->held.packet.header & 0x80u) != 0;
        complete = marker;
        if (!c->h263 && starts_configuration(c)) {
            c->frameFlags |= M4DEPACK_kRandomAccess;
        }
        c->refTs = c->held.packet.timestamp;
        c->lastSeq = c->held.packet.sequence;
        err = copy(c, true);
        if (err != M4NO_ERROR) {
            return err;
        }
        // Set after the first packet went in. If the source runs dry in the loop below, the next
        // call skips the steps above and goes on with this frame.
        c->building = true;
    }
    // 5. The rest of the frame.
    while (!complete) {
        err = M4DEPACK_take(&c->held);
        if (err != M4NO_ERROR) {
            return err; // the frame goes on at the next call
        }
        (void)M4DEPACK_reachQueued(&c->rtpInfo, c->held.packet, &c->lastSeq, &c->refTs, &c->cts);
        // The gap is charged to the frame being gathered before it is known which frame the packet
        // belongs to. With packets 10 and 11 at time 3000 and then 13 at 6000, the frame gets a
        // third entry of size 0 and the lost flag, and packet 13 is kept for the next one.
        loss_update(c);
        if (c->held.packet.timestamp == c->refTs) {
            c->count++;
            marker = (c->held.packet.header & 0x80u) != 0;
            complete = marker;
            c->lastSeq = c->held.packet.sequence;
            err = copy(c, false);
            if (err != M4NO_ERROR) {
                return err;
            }
        } else {
            // The marker packet was lost: this packet begins the next frame.
            complete = true;
            c->pending = true;
            const M4OSA_Int32 frameCts = c->frameCts;
            // cts has to move now, while refTs still belongs to the old frame. An out-of-order
            // mark made on the way concerns the next frame, so the flags of this one are put back.
            const M4OSA_UInt8 flags = c->frameFlags;
            cts_update(c);
            c->frameCts = frameCts;
            c->frameFlags = flags;
        }
    }
    // 6. The frame handed up.
    c->building = false;
    c->handedOut = true;
    au->info = c->info;
    // The data stays in the context's buffer. The next nextAU may overwrite or replace it and
    // close frees it, so the caller must be done with it by then.
    au->data = c->buffer;
    au->size = c->assembled;
    au->cts = c->frameCts;
    au->secondTime = c->frameCts;
    // For an MPEG-4 frame whose marker arrived, the second time is the highest reached so far.
    // Frames at 0, 9000 and 3000 give the third a cts of 3000 and a second time of 9000, and it is
    // flagged as out of order.
    if (marker && !c->pending && !c->h263) {
        au->secondTime = c->highest;
        if (c->frameCts < c->highest) {
            c->frameFlags |= M4DEPACK_kOutOfOrder;
        }
    }
    au->flags = c->frameFlags;
    const M4OSA_UInt32 filled = capacity < c->count ? capacity : c->count;
    M4OSA_UInt32 offset = 0;
    for (M4OSA_UInt32 i = 0; i < filled && au->fragments != nullptr; i++) {
        // A frame may be finished by a call with a larger table than the one it was begun with, so
        // entries beyond the recorded sizes read as 0. The offset grows by the sizes: 500, 0 and
        // 300 give offset 0, a lost fragment and offset 500.
        const M4OSA_UInt32 size = i < c->sizesCapacity ? c->sizes[i] : 0;
        if (au->fragments[i] != nullptr) {
            *au->fragments[i] = DepackFragment{size > 0 ? c->buffer + offset : nullptr, size,
                size > 0 ? M4DEPACK_kFragmentPresent : M4DEPACK_kFragmentLost};
        }
        offset += size;
    }
    const M4OSA_UInt32 packets = c->count;
    c->assembled = 0;
    c->count = 0;
    // The frame was longer than the caller's table. Data, size, times and flags are already filled
    // in and the first fragments are set; the frame is not handed up again. A capacity of 0 means
    // no table was wanted and is no error.
    if (capacity != 0 && capacity < packets) {
        return M4ERR_DEPACK_FRAGMENT_TABLE;
    }
    au->fragmentCount = static_cast<M4OSA_UInt8>(packets > 255 ? 255 : packets);
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_3016freeAU(M4OSA_Context context)
{
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The frame's packets went as they were copied; a pending one stays for the next frame.
    c->handedOut = false;
    if (c->refusedHeld) {
        c->refusedHeld = false;
        return M4DEPACK_release(&c->held);
    }
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_3016close(M4OSA_Context context)
{
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The dsi is freed through info, so the caller must not have released that struct yet, nor use
    // its dsi afterwards.
    c->state = M4DEPACK_kClosed;
    if (c->info != nullptr) {
        M4OSA_free(c->info->dsi);
        c->info->dsi = nullptr;
        c->info->dsiSize = 0;
    }
    M4OSA_free(c->sizes);
    M4OSA_free(c->buffer);
    c->component = 0;
    M4OSA_free(c);
    return M4NO_ERROR;
}

namespace {

// Two decimal numbers joined by one character ("176-144"); false when either is 0 or missing.
bool size_pair(const char* text, M4OSA_UInt32* first, M4OSA_UInt32* second)
{
    M4OSA_UInt32 a = 0, b = 0;
    const char* p = text;
    if (p == nullptr || *p < '0' || *p > '9') {
        return false;
    }
    // Reading stops once the number has six digits, so it stays below 1000000 and cannot overflow;
    // the check against 0xFFFF at the end then rejects it.
    while (*p >= '0' && *p <= '9' && a < 100000) {
        a = a * 10u + M4OSA_UInt32(*p++ - '0');
    }
    // The end of the text must be caught before the separator is stepped over, or the next read
    // would lie behind the terminator. Which character separates the numbers does not matter, and
    // text after the second number is ignored.
    if (*p == '\0') {
        return false;
    }
    p++;
    if (*p < '0' || *p > '9') {
        return false;
    }
    while (*p >= '0' && *p <= '9' && b < 100000) {
        b = b * 10u + M4OSA_UInt32(*p++ - '0');
    }
    if (a == 0 || b == 0 || a > 0xFFFF || b > 0xFFFF) {
        return false;
    }
    *first = a;
    *second = b;
    return true;
}

} // namespace

// Builds an H.263 context for the shared functions. Nothing in the description is required: a
// missing size stays 0, level and profile have defaults and so has the clock rate, but a parameter
// that is present and malformed ends the open.
M4OSA_ERR M4DPAK_H263open(M4OSA_Context* out, M4SDP_Handler* media, DepackStreamInfo* info)
{
    Context* c = nullptr;
    const M4OSA_ERR made = M4DEPACK_newContext(
        out, media, info, kH263Core, "M4DPAK_H263open: pM4DPAK_H263Context", &c);
    if (made != M4NO_ERROR) {
        return made;
    }
    c->component = kH263Core;
    c->h263 = true;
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
        M4OSA_free(c->sizes);
        M4OSA_free(c);
        return err;
    };
    c->buffer = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(2048, kH263Core, M4DEPACK_label("M4DPAK_H263 frame")));
    c->bufferSize = 2048;
    if (c->buffer == nullptr || prepare_sizes(c, 1) != M4NO_ERROR) {
        return fail(M4ERR_ALLOC);
    }
    M4SDP_Record* r = nullptr;
    // The picture size: "a=framesize:<pt> <width>-<height>", the usual sizes also when turned.
    if (media->getAttribute(&media->context, M4SDP_kOtherAttribute,
            reinterpret_cast<const M4OSA_Char*>("framesize"), 0, &r)
            == M4NO_ERROR
        && r != nullptr && r->value != nullptr) {
        const char* value
            = static_cast<const char*>(static_cast<const M4SDP_AttributeRecord*>(r->value)->value);
        // The payload type stands in front of the first blank, so for "96 176-144" the numbers are
        // read from "176-144". A value that does not parse leaves the size unknown and is no
        // error.
        const char* blank = value != nullptr ? std::strchr(value, ' ') : nullptr;
        M4OSA_UInt32 w = 0, h = 0;
        if (blank != nullptr && size_pair(blank + 1, &w, &h)) {
            // The upright forms of three common sizes are stored lying: 144 by 176 becomes 176 by
            // 144. Other sizes are kept as written.
            if ((w == 144 && h == 176) || (w == 288 && h == 352) || (w == 96 && h == 128)) {
                const M4OSA_UInt32 t = w;
                w = h;
                h = t;
            }
            c->width = static_cast<M4OSA_UInt16>(w);
            c->height = static_cast<M4OSA_UInt16>(h);
        }
    }
    // Values used when the fmtp line is absent or does not name them.
    M4OSA_UInt8 level = 10, profile = 0;
    if (media->getAttribute(&media->context, M4SDP_kFmtp, nullptr, 0, &r) == M4NO_ERROR
        && r != nullptr && r->value != nullptr) {
        const auto* fmtp = static_cast<const M4SDP_Fmtp*>(
            static_cast<const M4SDP_AttributeRecord*>(r->value)->value);
        bool seen[3] = {};
        for (M4OSA_UInt32 i = 0; fmtp != nullptr && i < fmtp->count; i++) {
            const char* raw = reinterpret_cast<const char*>(fmtp->parameters[i].name);
            const char* value = reinterpret_cast<const char*>(fmtp->parameters[i].value);
            if (raw == nullptr) {
                continue;
            }
            char name[32];
            M4DEPACK_lowerName(raw, name);
            static const char* const kNames[] = {"framesize", "profile", "level"};
            for (int k = 0; k < 3; k++) {
                // The first occurrence of a name counts and repetitions are skipped. The position
                // in kNames decides the treatment: 0 is the size, 1 the profile, 2 the level.
                if (std::strcmp(name, kNames[k]) != 0 || seen[k]) {
                    continue;
                }
                seen[k] = true;
                if (k == 0) {
                    M4OSA_UInt32 w = 0, h = 0;
                    // The size attribute read above has precedence; this one is used when that
                    // gave no width, and it is not turned.
                    if (c->width == 0 && size_pair(value, &w, &h)) {
                        c->width = static_cast<M4OSA_UInt16>(w);
                        c->height = static_cast<M4OSA_UInt16>(h);
                    }
                    continue;
                }
                M4OSA_UInt32 v = 0;
                bool ok = value != nullptr && *value != '\0';
                for (const char* q = value; ok && *q != '\0'; q++) {
                    ok = *q >= '0' && *q <= '9' && (v = v * 10u + M4OSA_UInt32(*q - '0')) <= 255;
                }
                if (!ok) {
                    return fail(M4ERR_PARAMETER);
                }
                (k == 1 ? profile : level) = static_cast<M4OSA_UInt8>(v);
            }
        }
    }
    if (profile == 3) {
        return fail(kH263Refused);
    }
    info->clockRate = 90000;
    if (media->getAttribute(&media->context, M4SDP_kRtpmap, nullptr, 0, &r) == M4NO_ERROR
        && r != nullptr && r->value != nullptr) {
        const auto* rtpmap = static_cast<const M4SDP_Rtpmap*>(
            static_cast<const M4SDP_AttributeRecord*>(r->value)->value);
        const char* encoding
            = rtpmap != nullptr ? reinterpret_cast<const char*>(rtpmap->encoding) : nullptr;
        if (encoding == nullptr
            || (std::strcmp(encoding, "H263-2000") != 0
                && std::strcmp(encoding, "H263-1998") != 0)) {
            return fail(kH263Refused);
        }
        info->clockRate = rtpmap->clockRate;
    }
    static const M4OSA_UInt8 kVendor[5] = {0x55, 0x4E, 0x4B, 0x57, 0};
    // Seven bytes: the five fixed ones, then level, then profile. With the defaults the last two
    // are 10 and 0.
    info->dsi
        = static_cast<M4OSA_UInt8*>(M4OSA_malloc(7, kH263Core, M4DEPACK_label("M4DPAK_H263 DSI")));
    if (info->dsi == nullptr) {
        return fail(M4ERR_ALLOC);
    }
    std::memcpy(info->dsi, kVendor, 5);
    info->dsi[5] = level;
    info->dsi[6] = profile;
    info->dsiSize = 7;
    info->streamType = 0x203;
    info->profile = 0xFF;
    info->bitRate = -1;
    info->duration = M4DEPACK_kNone;
    info->spare = -1;
    c->cts = static_cast<M4OSA_Int32>(M4DEPACK_kNone);
    c->highest = static_cast<M4OSA_Int32>(M4DEPACK_kNone);
    c->state = M4DEPACK_kOpened;
    *out = c;
    return M4NO_ERROR;
}
