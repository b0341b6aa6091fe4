// The H.264 depacketizer: single NAL unit packets, STAP-A aggregates and FU-A fragments, one
// NAL unit handed up per access unit. Single and aggregated units are handed up from the
// packet itself; fragments are gathered in a buffer of the context. The decoder configuration
// is the description's parameter sets, each behind its 16-bit big-endian length.
#include "M4DEPACK_Common.h"

#include "M4OSA_Memory.h"
#include "M4TOOL_Tools.h"

#include "zjx/base/byte_order.h"
#include "zjx/base/hex.h"

#include <cstring>

namespace {

// The module's number: it tags the allocations made here, and the 0x803C000x codes returned by
// open carry it in bits 16 to 23.
constexpr M4OSA_CoreID kCore = 0x3C;
// Stands for "no value": in ctsBase it means that no composition time has been set yet, and in the
// stream info that the duration is not known.
constexpr M4OSA_UInt32 kNone = 0x80000000u;

// classify() moves from kIdle or kFragmenting to one of the other states, in which a unit is
// ready; nextAU() takes packets only in those first two. nextAU() hands the unit out without
// leaving its state, and freeAU() is what moves on. For a run of fragments cut short by another
// packet, the broken unit goes out first and the packet waits its turn.
enum Assembly : M4OSA_UInt32 {
    kIdle = 1,
    kFragmenting = 2,
    kFragmentBroken = 3,
    kFragmentDone = 4,
    kSingle = 5,
    kAggregate = 6,
};

struct Context {
    M4OSA_UInt16 component;
    M4OSA_UInt32 state;
    M4OSA_UInt8 mode; // packetization mode
    bool handedOut;
    M4OSA_UInt32 assembly;
    // State that freeAU() adopts after a broken fragment unit. It differs from kIdle only while
    // the packet that interrupted the fragments is still held.
    M4OSA_UInt32 next;
    M4SDP_Handler* media;
    DepackStreamInfo* info;
    M4DEPACK_Held held;
    // RTP timestamp that pairs with ctsBase: a unit's composition time is ctsBase plus the
    // distance of its timestamp from here. Both must change together.
    M4OSA_UInt32 tsBase;
    // Sequence number of the last packet classified, compared only when a fragment continues a
    // unit.
    M4OSA_UInt16 lastSeq;
    M4OSA_UInt32 ctsBase;
    // Offset in the held aggregate of the next unit's 16-bit size field. It starts at 1, past the
    // aggregate's own header byte.
    M4OSA_UInt32 stapOffset;
    // Grows but does not shrink, and is reused from unit to unit. Data handed out for a fragmented
    // unit points into it, so the caller must finish with that data before freeAU().
    M4OSA_UInt8* fu;
    M4OSA_UInt32 fuLength;
    M4OSA_UInt32 fuCapacity;
    // Timestamp and sequence number of the packet that started the unit. They are kept apart
    // because that packet has been released by the time the unit is complete.
    M4OSA_UInt32 fuTs;
    M4OSA_UInt16 fuSeq;
    M4OSA_UInt8 byteParameter;
    // Set while RTP-Info records wait in the queue for a unit to reach their sequence number;
    // playback carries on meanwhile.
    bool pausePending;
    // Set when assembly was reset: packets before the first queued record are dropped, and that
    // record then supplies the new time base.
    bool resyncPending;
    M4DEPACK_InfoArrays rtpInfo;
};

Context* context_of(M4OSA_Context c) { return M4DEPACK_contextOf<Context>(c, kCore); }

constexpr char kInfoLabel[] = "M4DPAK_H264 RTP-Info";

M4OSA_ERR release(Context* c) { return M4DEPACK_release(&c->held); }

M4OSA_ERR take(Context* c) { return M4DEPACK_take(&c->held); }

// Appends n bytes to the fragment buffer, doubling it as needed.
M4OSA_ERR fu_append(Context* c, const M4OSA_UInt8* bytes, M4OSA_UInt32 n)
{
    if (c->fuLength + n > c->fuCapacity) {
        const M4OSA_UInt32 needed = c->fuLength + n;
        // Keeps the doubled capacity within 0x7FFFFFFE, so the multiplication below can't wrap.
        if (needed > 0x3FFFFFFFu) {
            return M4ERR_ALLOC;
        }
        // Twice the needed size, not twice the old one: a rebuilt header alone gets 2 bytes, and
        // adding 1398 bytes then needs 1399 and gets 2798. The old buffer is kept until the copy
        // is done, so a failed allocation leaves the gathered bytes intact.
        auto* fu = static_cast<M4OSA_UInt8*>(
            M4OSA_malloc(needed * 2, kCore, M4DEPACK_label("M4DPAK_H264 FU-A buffer")));
        if (fu == nullptr) {
            return M4ERR_ALLOC;
        }
        if (c->fuLength > 0) {
            std::memcpy(fu, c->fu, c->fuLength);
        }
        M4OSA_free(c->fu);
        c->fu = fu;
        c->fuCapacity = needed * 2;
    }
    if (n > 0) {
        std::memcpy(c->fu + c->fuLength, bytes, n);
    }
    c->fuLength += n;
    return M4NO_ERROR;
}

// An FU-A with its start bit opens the buffer: the NAL header rebuilt, the fragment after the
// two header bytes.
M4OSA_ERR fu_start(Context* c)
{
    const M4OSA_UInt8* p = c->held.packet.payload;
    // The top three bits come from the FU indicator, the type from the FU header: 0x7C and 0x85
    // give 0x60 | 0x05 = 0x65, an IDR slice.
    const M4OSA_UInt8 header = static_cast<M4OSA_UInt8>((p[0] & 0xE0u) | (p[1] & 0x1Fu));
    c->fuLength = 0;
    M4OSA_ERR err = fu_append(c, &header, 1);
    if (err == M4NO_ERROR) {
        err = fu_append(c, p + 2, c->held.usable - 2);
    }
    c->fuTs = c->held.packet.timestamp;
    c->fuSeq = c->held.packet.sequence;
    return err;
}

// Classifies the packet just taken (step 1b); the packet is released unless it stays for the
// unit it begins.
M4OSA_ERR classify(Context* c)
{
    const M4OSA_UInt8* p = c->held.packet.payload;
    const M4OSA_UInt16 seq = c->held.packet.sequence;
    const bool inFragment = c->assembly == kFragmenting;
    // An empty packet still counts in the sequence. With fragments in 10 and 12 and an empty
    // packet 11, the unit goes on unbroken.
    if (c->held.usable == 0) {
        c->lastSeq = seq;
        return release(c);
    }
    const M4OSA_UInt8 type = p[0] & 0x1Fu;
    M4OSA_ERR err = M4NO_ERROR;
    if (type >= 1 && type <= 23) {
        // Any other NAL unit during a fragment run means that the run lost its end. The packet
        // stays held, and next records what it becomes once the broken unit is freed.
        if (inFragment) {
            // Sets the forbidden_zero_bit of the rebuilt NAL header, which tells a decoder that
            // the unit is damaged.
            c->fu[0] |= 0x80u;
            c->assembly = kFragmentBroken;
            c->next = kSingle;
        } else {
            c->assembly = kSingle;
        }
    } else if (type == 24) {
        if (inFragment) {
            c->fu[0] |= 0x80u;
            c->assembly = kFragmentBroken;
            c->next = kAggregate;
        } else {
            c->assembly = kAggregate;
        }
        // Set even when a broken unit goes out first, since the aggregate is not classified again
        // when its turn comes.
        c->stapOffset = 1;
    } else if (type == 28 && c->held.usable >= 2) {
        // The length test above guarantees the FU header byte p[1]; fu_start() relies on it too,
        // also when freeAU() calls it later.
        const bool start = (p[1] & 0x80u) != 0;
        const bool end = (p[1] & 0x40u) != 0;
        if (!inFragment) {
            if (start) {
                err = fu_start(c);
                // The fragment has been copied, so its packet can go back at once. The release
                // result is reported only if the copy itself succeeded.
                const M4OSA_ERR freed = release(c);
                c->assembly = kFragmenting;
                if (end && err == M4NO_ERROR) {
                    c->assembly = kFragmentDone;
                }
                err = err != M4NO_ERROR ? err : freed;
            } else {
                // A middle or end fragment without its start is dropped, as there is no unit to
                // append it to.
                err = release(c);
            }
        } else if (start) {
            // The unit in progress lost its end; this packet begins the next one.
            c->fu[0] |= 0x80u;
            c->assembly = kFragmentBroken;
            c->next = kFragmenting;
        } else if (seq == static_cast<M4OSA_UInt16>(c->lastSeq + 1)) {
            err = fu_append(c, p + 2, c->held.usable - 2);
            const M4OSA_ERR freed = release(c);
            c->assembly = end ? kFragmentDone : kFragmenting;
            err = err != M4NO_ERROR ? err : freed;
        } else {
            // A gap: what came before it is handed up as damaged, and this fragment is dropped.
            // The unit's later fragments then arrive in kIdle and are dropped as well, having no
            // start.
            c->fu[0] |= 0x80u;
            err = release(c);
            c->assembly = kFragmentBroken;
        }
    } else {
        // The remaining types, and an FU-A too short for its header, are not unpacked. They still
        // end a run in progress, with next left at kIdle because nothing stays held.
        err = release(c);
        if (inFragment) {
            c->fu[0] |= 0x80u;
            c->assembly = kFragmentBroken;
        }
    }
    // Updated last, because the continuity test above needs the previous packet's number.
    c->lastSeq = seq;
    return err;
}

} // namespace

M4OSA_ERR M4DPAK_H264open(M4OSA_Context* out, M4SDP_Handler* media, DepackStreamInfo* info)
{
    Context* c = nullptr;
    const M4OSA_ERR made
        = M4DEPACK_newContext(out, media, info, kCore, "M4DPAK_H264open: p_Context", &c);
    if (made != M4NO_ERROR) {
        return made;
    }
    c->component = kCore;
    c->media = media;
    c->info = info;
    c->ctsBase = kNone;
    c->assembly = kIdle;
    c->next = kIdle;
    info->streamType = 0x204;
    info->duration = kNone;
    info->bitRate = -1;
    info->spare = -1;
    info->dsi = nullptr;
    info->dsiSize = 0;

    // Shared exit for the failures below: it undoes what open has built so far and clears the
    // description's pointer, so the caller isn't left with a dangling one.
    auto fail = [&](M4OSA_ERR err) {
        M4OSA_free(info->dsi);
        info->dsi = nullptr;
        info->dsiSize = 0;
        M4DEPACK_closeInfo(&c->rtpInfo);
        M4OSA_free(c);
        return err;
    };
    M4SDP_Record* r = nullptr;
    if (media->getRecord(&media->context, M4SDP_kMedia, 0, 0, &r) != M4NO_ERROR || r == nullptr
        || r->value == nullptr) {
        return fail(0x803C0001u);
    }
    const auto* m = static_cast<const M4SDP_MediaRecord*>(r->value);
    if (m->kind != M4SDP_kVideo || m->transport != 0) {
        return fail(0x803C0002u);
    }
    if (media->getAttribute(&media->context, M4SDP_kRtpmap, nullptr, 0, &r) != M4NO_ERROR
        || r == nullptr || r->value == nullptr) {
        return fail(0x803C0003u);
    }
    const auto* rtpmap = static_cast<const M4SDP_Rtpmap*>(
        static_cast<const M4SDP_AttributeRecord*>(r->value)->value);
    if (rtpmap == nullptr || rtpmap->encoding == nullptr
        || std::strcmp(reinterpret_cast<const char*>(rtpmap->encoding), "H264") != 0
        || rtpmap->clockRate != 90000) {
        return fail(0x803C0003u);
    }
    info->clockRate = 90000;
    if (media->getAttribute(&media->context, M4SDP_kFmtp, nullptr, 0, &r) != M4NO_ERROR
        || r == nullptr || r->value == nullptr) {
        return fail(0x803C0004u);
    }
    const auto* fmtp = static_cast<const M4SDP_Fmtp*>(
        static_cast<const M4SDP_AttributeRecord*>(r->value)->value);
    for (M4OSA_UInt32 i = 0; fmtp != nullptr && i < fmtp->count; i++) {
        const char* name = reinterpret_cast<const char*>(fmtp->parameters[i].name);
        const M4OSA_Char* value = fmtp->parameters[i].value;
        if (name == nullptr || value == nullptr) {
            continue;
        }
        if (std::strcmp(name, "profile-level-id") == 0) {
            M4OSA_UInt32 v = 0;
            for (const M4OSA_Char* q = value; *q != '\0'; q++) {
                const int digit = zjx::hex_value(static_cast<char>(*q));
                if (digit < 0) {
                    break;
                }
                // Saturates instead of wrapping, so an overlong value can't come out small before
                // the clamp to 255.
                v = v > 0xFFFFFFu ? 0xFFFFFFFFu : v * 16u + static_cast<M4OSA_UInt32>(digit);
            }
            info->profile = static_cast<M4OSA_UInt8>(v > 255 ? 255 : v);
        } else if (std::strcmp(name, "packetization-mode") == 0) {
            M4OSA_UInt32 v = 0;
            // Stopping once v reaches 10 rules out overflow without changing the outcome, as
            // anything above 1 is refused. A value with no leading digit counts as 0.
            for (const M4OSA_Char* q = value; *q >= '0' && *q <= '9' && v < 10; q++) {
                v = v * 10u + static_cast<M4OSA_UInt32>(*q - '0');
            }
            // Modes 0 and 1 send NAL units in decoding order; the interleaved mode 2 would need
            // reordering, which classify() doesn't do.
            if (v > 1) {
                return fail(M4ERR_DEPACK_NOT_IMPLEMENTED);
            }
            c->mode = static_cast<M4OSA_UInt8>(v);
        } else if (std::strcmp(name, "sprop-parameter-sets") == 0) {
            const char* text = reinterpret_cast<const char*>(value);
            const size_t length = std::strlen(text);
            size_t pieces = 1;
            for (size_t k = 0; k < length; k++) {
                pieces += text[k] == ',' ? 1 : 0;
            }
            // Three bytes per four characters, commas left out, plus four per piece for the 2-byte
            // length and rounding. Pieces of 8 and 4 characters: length 13, room 12 * 3 / 4 + 8 =
            // 17, while at most 6 + 3 + 4 = 13 are used.
            const size_t room = (length - pieces + 1) * 3 / 4 + 4 * pieces;
            // If the parameter appears twice, the later one replaces the earlier.
            M4OSA_free(info->dsi);
            info->dsiSize = 0;
            info->dsi = static_cast<M4OSA_UInt8*>(M4OSA_malloc(
                static_cast<M4OSA_UInt32>(room), kCore, M4DEPACK_label("M4DPAK_H264open: DSI")));
            if (info->dsi == nullptr) {
                return fail(M4ERR_ALLOC);
            }
            size_t at = 0;
            for (size_t start = 0; start <= length;) {
                size_t end = start;
                while (end < length && text[end] != ',') {
                    end++;
                }
                M4OSA_UInt8* decoded = nullptr;
                M4OSA_UInt32 size = 0;
                // An empty, undecodable or oversized piece is skipped and the others are kept, so
                // the result may have fewer sets than the text has pieces, or none. A 10-byte set
                // is stored as 00 0A and its ten bytes.
                if (end > start
                    && M4TOOL_base64Decode(reinterpret_cast<const M4OSA_Char*>(text + start),
                           static_cast<M4OSA_UInt32>(end - start), &decoded, &size)
                        == M4NO_ERROR
                    && size > 0 && size <= 0xFFFF && at + 2 + size <= room) {
                    info->dsi[at] = static_cast<M4OSA_UInt8>(size >> 8);
                    info->dsi[at + 1] = static_cast<M4OSA_UInt8>(size);
                    std::memcpy(info->dsi + at + 2, decoded, size);
                    at += 2 + size;
                }
                M4OSA_free(decoded);
                // Steps over the comma. For the last piece this gives length + 1, which ends the
                // loop.
                start = end + 1;
            }
            info->dsiSize = static_cast<M4OSA_UInt32>(at);
        }
    }
    if (M4DEPACK_openInfo(&c->rtpInfo, 5, kCore, kInfoLabel) != M4NO_ERROR) {
        return fail(M4ERR_ALLOC);
    }
    c->state = M4DEPACK_kOpened;
    *out = c;
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_H264start(M4OSA_Context context, M4RTPR_PacketSource* source)
{
    Context* c = context_of(context);
    if (c == nullptr || source == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The source structure is copied, and the packet source option can replace it later. Assembly
    // state is left as it is.
    c->held.source = *source;
    c->state = M4DEPACK_kStarted;
    return M4NO_ERROR;
}

M4OSA_ERR M4DPAK_H264getState(M4OSA_Context context, M4OSA_UInt32* state)
{
    return M4DEPACK_getState(context_of(context), state);
}

M4OSA_ERR M4DPAK_H264setOption(M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value)
{
    Context* c = context_of(context);
    const M4OSA_ERR checked = M4DEPACK_checkOption(c, id);
    if (checked != M4NO_ERROR) {
        return checked;
    }
    // The top bit of an option id marks it as writable.
    if ((id & 0x80000000u) == 0) {
        return M4ERR_DEPACK_READ_ONLY;
    }
    if (value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (id) {
    case M4DPAK_H264_kOptionRtpInfo: {
        const auto* info = static_cast<const M4NET_RTPinfo*>(value);
        const M4OSA_UInt8 needed
            = M4RTSP_kSlotSeqSeen | M4RTSP_kSlotRtpTimeSeen | M4RTSP_kSlotNptValid;
        // All three are needed: the sequence number says where the record applies, and the RTP
        // time and play time together form the time base.
        if ((info->flags & needed) != needed) {
            return M4ERR_PARAMETER;
        }
        if ((info->flags & M4RTSP_kSlotNotFirstPlay) != 0) {
            // Records must be queued in rising sequence order, because nextAU() stops its search
            // at the first one not yet reached.
            if (c->rtpInfo.count > 0
                && !M4DEPACK_queuedAfter(c->rtpInfo.seq[c->rtpInfo.count - 1], info->seq)) {
                return M4ERR_PARAMETER;
            }
            c->pausePending = true;
        } else {
            // A first play starts over: older records and any unit in progress are discarded
            // before the new record is queued, so it becomes entry 0, the one the resync reads.
            c->resyncPending = true;
            c->pausePending = false;
            c->rtpInfo.count = 0;
            c->assembly = kIdle;
            c->next = kIdle;
            c->stapOffset = 0;
            c->fuLength = 0;
            c->handedOut = false;
            // A packet still held (the rest of an aggregate, the start of the next unit) is
            // given back: assembly starts again from the next packet.
            const M4OSA_ERR freed = release(c);
            if (freed != M4NO_ERROR) {
                return freed;
            }
        }
        // Room from 5 records, doubled while at most 0x7FFF.
        return M4DEPACK_appendInfo(&c->rtpInfo, info->seq, info->rtpTime,
            M4DEPACK_ticks(info->npt, c->info->clockRate), 5u << 13, kCore, kInfoLabel);
    }
    case M4DPAK_H264_kOptionPacketSource:
        c->held.source = *static_cast<const M4RTPR_PacketSource*>(value);
        return M4NO_ERROR;
    case M4DPAK_H264_kOptionByte: {
        const M4OSA_UInt8 v = *static_cast<const M4OSA_UInt8*>(value);
        if (v != 0) {
            return M4ERR_DEPACK_NOT_IMPLEMENTED;
        }
        c->byteParameter = 0;
        return M4NO_ERROR;
    }
    default:
        return M4ERR_DEPACK_NOT_IMPLEMENTED;
    }
}

M4OSA_ERR M4DPAK_H264getOption(M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value)
{
    // The value reported is the composition time of the last unit or applied record, or kNone
    // before there is one.
    return M4DEPACK_getOption(context_of(context), id, value, &Context::ctsBase);
}

M4OSA_ERR M4DPAK_H264nextAU(M4OSA_Context context, DepackAU* au)
{
    Context* c = context_of(context);
    if (c == nullptr || au == nullptr) {
        return M4ERR_PARAMETER;
    }
    for (;;) {
        // 1. Packets until a unit is ready.
        while (c->assembly == kIdle || c->assembly == kFragmenting) {
            M4OSA_ERR err = take(c);
            // The assembly state is untouched here, so after a failed take a later call carries on
            // with the same fragment run.
            if (err != M4NO_ERROR) {
                return err;
            }
            if (c->resyncPending && c->rtpInfo.count > 0) {
                // With a record at 100, packets 98 and 99 are released unread, and the first
                // packet not before 100 ends the resync.
                if (M4DEPACK_before(c->held.packet.sequence, c->rtpInfo.seq[0])) {
                    err = release(c);
                    if (err != M4NO_ERROR) {
                        return err;
                    }
                    continue;
                }
                c->lastSeq = static_cast<M4OSA_UInt16>(c->rtpInfo.seq[0] - 1);
                c->tsBase = c->rtpInfo.ts[0];
                c->ctsBase = c->rtpInfo.cts[0];
                M4DEPACK_removeInfo(&c->rtpInfo, 0, 1);
                c->resyncPending = false;
            }
            err = classify(c);
            if (err != M4NO_ERROR) {
                return err;
            }
        }
        // Fewer than two bytes left can't hold a size field. This covers an aggregate of just its
        // header byte as well as a stray byte after the last unit; the loop then looks for another
        // packet.
        if (c->assembly == kAggregate && c->stapOffset + 2 > c->held.usable) {
            // Nothing (more) in the aggregate.
            const M4OSA_ERR err = release(c);
            c->stapOffset = 0;
            c->assembly = kIdle;
            if (err != M4NO_ERROR) {
                return err;
            }
            continue;
        }
        break;
    }
    const bool fragment = c->assembly == kFragmentBroken || c->assembly == kFragmentDone;
    // For a fragmented unit the held packet is either already released or belongs to the following
    // unit, so the values saved at its start are used.
    const M4OSA_UInt32 unitTs = fragment ? c->fuTs : c->held.packet.timestamp;
    const M4OSA_UInt16 unitSeq = fragment ? c->fuSeq : c->held.packet.sequence;

    // 2. A queued RTP-Info that this unit reaches.
    if (c->pausePending && c->rtpInfo.count > 0) {
        // Finds the last record reached and drops those before it as overtaken. With records at
        // 200 and 300, a unit at 250 uses the first and leaves one queued; a unit at 305 uses the
        // second and empties the queue.
        M4OSA_UInt32 hit = c->rtpInfo.count;
        for (M4OSA_UInt32 i = 0; i < c->rtpInfo.count; i++) {
            if (M4DEPACK_reached(unitSeq, static_cast<M4OSA_UInt16>(c->rtpInfo.seq[i] - 1))) {
                hit = i;
            } else {
                break;
            }
        }
        if (hit < c->rtpInfo.count) {
            c->lastSeq = static_cast<M4OSA_UInt16>(c->rtpInfo.seq[hit] - 1);
            c->tsBase = c->rtpInfo.ts[hit];
            c->ctsBase = c->rtpInfo.cts[hit];
            M4DEPACK_removeInfo(&c->rtpInfo, 0, hit + 1);
            c->pausePending = c->rtpInfo.count > 0;
        }
    }

    // 3. Its composition time.
    const M4OSA_Int32 cts = c->ctsBase == kNone
        ? 0
        : static_cast<M4OSA_Int32>(
            c->ctsBase + static_cast<M4OSA_UInt32>(M4DEPACK_tsDifference(c->tsBase, unitTs)));
    au->info = c->info;
    au->cts = cts;
    au->secondTime = cts;
    au->flags = 0;

    // 4. The unit by state.
    switch (c->assembly) {
    case kFragmentBroken:
        au->data = c->fu;
        au->size = c->fuLength;
        au->flags |= M4DEPACK_kLost;
        break;
    case kFragmentDone:
        au->data = c->fu;
        au->size = c->fuLength;
        break;
    case kSingle:
        au->data = c->held.packet.payload;
        au->size = c->held.usable;
        break;
    case kAggregate: {
        const M4OSA_UInt8* p = c->held.packet.payload + c->stapOffset;
        const M4OSA_UInt32 size = zjx::load_be16(p);
        au->data = c->held.packet.payload + c->stapOffset + 2;
        const M4OSA_UInt32 left = c->held.usable - c->stapOffset - 2;
        // The size field claims more than the packet holds. With usable 30, offset 1 and size 40,
        // the 27 bytes present go out marked as damaged, and the offset moves to 43, past the end,
        // so freeAU() releases the packet.
        if (size > left) {
            au->size = left;
            if (left > 0) {
                au->data[0] |= 0x80u;
            }
            au->flags |= M4DEPACK_kLost;
        } else {
            au->size = size;
        }
        c->stapOffset += size + 2;
        break;
    }
    default:
        return M4ERR_STATE;
    }
    // 5. Random access at an IDR slice.
    if (au->size > 0 && (au->data[0] & 0x1Fu) == 5) {
        au->flags |= M4DEPACK_kRandomAccess;
    }
    au->fragmentCount = 0;
    // 6. The unit becomes the base of the next.
    c->tsBase = unitTs;
    c->ctsBase = static_cast<M4OSA_UInt32>(cts);
    c->handedOut = true;
    return M4NO_ERROR;
}

// Ends the use of the unit from nextAU() and prepares the following one. Call it once per unit:
// the state it leaves may already be a ready unit, which a second call would discard unread.
M4OSA_ERR M4DPAK_H264freeAU(M4OSA_Context context)
{
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_ERR err = M4NO_ERROR;
    switch (c->assembly) {
    case kFragmentBroken:
    case kFragmentDone:
        c->fuLength = 0;
        c->assembly = c->next;
        if (c->next == kFragmenting && c->held.holding) {
            // The held packet begins the next unit (complete at once when it also ends it).
            err = fu_start(c);
            // Without this, a unit held in a single start-and-end fragment would wait in
            // kFragmenting for an end that has already come. The flag is read before the packet is
            // released.
            if ((c->held.packet.payload[1] & 0x40u) != 0 && err == M4NO_ERROR) {
                c->assembly = kFragmentDone;
            }
            const M4OSA_ERR freed = release(c);
            err = err != M4NO_ERROR ? err : freed;
        }
        c->next = kIdle;
        break;
    case kSingle:
        err = release(c);
        c->assembly = kIdle;
        break;
    case kAggregate:
        // While units remain the packet stays held, and the next nextAU() reads from stapOffset
        // without taking another. A single stray byte also keeps it held until nextAU() discards
        // it.
        if (c->stapOffset >= c->held.usable) {
            err = release(c);
            c->stapOffset = 0;
            c->assembly = kIdle;
        }
        break;
    default:
        break;
    }
    c->handedOut = false;
    return err;
}

M4OSA_ERR M4DPAK_H264close(M4OSA_Context context)
{
    Context* c = context_of(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // A packet still held goes with the packet source, which may be gone by now.
    c->state = M4DEPACK_kClosed;
    // The parameter sets were allocated by open, so they are freed here; the description structure
    // itself is left to the caller.
    if (c->info != nullptr) {
        M4OSA_free(c->info->dsi);
        c->info->dsi = nullptr;
        c->info->dsiSize = 0;
    }
    M4OSA_free(c->fu);
    M4DEPACK_closeInfo(&c->rtpInfo);
    c->component = 0;
    M4OSA_free(c);
    return M4NO_ERROR;
}
