// Sequence and time-stamp arithmetic, the held packet and the audio families' RTP-Info list.
#include "M4DEPACK_Common.h"

#include <cstddef>

// Compares 16-bit sequence numbers and 32-bit time stamps across their wrap, and keeps RTP-Info
// records in order until their packets arrive. M4DEPACK_take and M4DEPACK_release are a pair
// joined by the holding flag. M4DEPACK_addRtpInfo fills a fixed list that M4DEPACK_reachQueued
// empties from the front, while M4DEPACK_InfoArrays is a growing list that must be opened before
// records are appended. All state lives in the structures the callers pass in, and nothing here
// locks them.
M4OSA_UInt32 M4DEPACK_ticks(M4OSA_UInt32 ms, M4OSA_UInt32 clock)
{
    // Splitting the clock into whole kHz and a remainder keeps the products smaller than ms *
    // clock: 20 ms at 44100 Hz is 20 * 44 + 2000 / 1000 = 882 ticks. The remainder's part rounds
    // down.
    return ms * (clock / 1000u) + (ms * (clock % 1000u)) / 1000u;
}

M4OSA_Int32 M4DEPACK_tsDifference(M4OSA_UInt32 base, M4OSA_UInt32 ts)
{
    // Unsigned subtraction carries over the wrap: base 0xFFFFFFF0 and ts 0x10 give 32, and the two
    // swapped give -32.
    const M4OSA_UInt32 forward = ts - base;
    if (forward < 0x7FFFFFFFu) {
        return static_cast<M4OSA_Int32>(forward);
    }
    return -static_cast<M4OSA_Int32>(base - ts);
}

bool M4DEPACK_before(M4OSA_UInt16 seq, M4OSA_UInt16 target)
{
    // Equal numbers give 0 and so are not before; 65535 comes before 2, as the distance wraps to
    // 3.
    const M4OSA_UInt16 d = static_cast<M4OSA_UInt16>(target - seq);
    return d >= 1 && d <= 0x7FFF;
}

bool M4DEPACK_reached(M4OSA_UInt16 cur, M4OSA_UInt16 p)
{
    // A cur that is not above p can only be ahead after a wrap: cur 2 with p 65535 gives 65534,
    // reached, while cur 98 with p 99 gives 2, not reached.
    if (cur <= p) {
        return static_cast<M4OSA_UInt16>(p - cur + 1) >= 0x8000;
    }
    return static_cast<M4OSA_UInt16>(cur - p - 1) < 0x7FFF;
}

M4OSA_ERR M4DEPACK_take(M4DEPACK_Held* h)
{
    if (h->source.next == nullptr) {
        return M4ERR_STATE;
    }
    const M4OSA_ERR err = h->source.next(h->source.context, &h->packet);
    if (err != M4NO_ERROR) {
        return err;
    }
    // Set only once next has succeeded, so a failed take does not make M4DEPACK_release free a
    // packet that never came.
    h->holding = true;
    h->usable = M4DEPACK_usable(h->packet);
    return M4NO_ERROR;
}

M4OSA_UInt32 M4DEPACK_usable(const M4RTPR_Packet& p)
{
    // 0x2000 is the RTP padding bit. The length test also keeps the read of the last byte below
    // inside the payload.
    if ((p.header & 0x2000u) == 0 || p.length == 0) {
        return p.length;
    }
    // The last byte counts the padding, itself included: length 20 ending in 4 leaves 16 bytes. A
    // count larger than the payload leaves 0.
    const M4OSA_UInt32 padding = p.payload[p.length - 1];
    return padding <= p.length ? p.length - padding : 0;
}

M4OSA_ERR M4DEPACK_releaseOldest(const M4RTPR_PacketSource& source, M4OSA_UInt32* count)
{
    M4OSA_ERR result = M4NO_ERROR;
    // A failing free does not stop the loop, so the count always comes down to 0.
    for (; *count > 0; (*count)--) {
        const M4OSA_ERR err = source.free != nullptr ? source.free(source.context) : M4NO_ERROR;
        result = result != M4NO_ERROR ? result : err;
    }
    return result;
}

M4OSA_ERR M4DEPACK_releaseWithSpare(
    const M4RTPR_PacketSource& source, M4OSA_UInt32* count, bool* haveSpare)
{
    // The spare is not part of the count until here. Clearing its flag keeps a second call from
    // releasing it again.
    if (*haveSpare) {
        *haveSpare = false;
        (*count)++;
    }
    return M4DEPACK_releaseOldest(source, count);
}

void M4DEPACK_lowerName(const char* raw, char (&name)[32])
{
    std::size_t n = 0;
    for (; raw[n] != '\0' && n < sizeof name - 1; n++) {
        name[n] = raw[n] >= 'A' && raw[n] <= 'Z' ? char(raw[n] + 32) : raw[n];
    }
    name[n] = '\0';
}

M4OSA_ERR M4DEPACK_release(M4DEPACK_Held* h)
{
    if (!h->holding) {
        return M4NO_ERROR;
    }
    // Cleared before the call to free, so a packet whose release fails is not released a second
    // time.
    h->holding = false;
    return h->source.free != nullptr ? h->source.free(h->source.context) : M4NO_ERROR;
}

M4OSA_ERR M4DEPACK_addRtpInfo(M4DEPACK_InfoList* l, const M4NET_RTPinfo* r, M4OSA_UInt32 clock,
    M4OSA_ERR refused, bool* immediate)
{
    *immediate = false;
    if (r == nullptr) {
        return M4ERR_PARAMETER;
    }
    if ((r->flags & M4RTSP_kSlotNotFirstPlay) == 0) {
        // Without a start time the record is still taken, with CTS 0; a start marked valid but
        // equal to M4DEPACK_kNone is refused.
        if ((r->flags & (M4RTSP_kSlotSeqSeen | M4RTSP_kSlotRtpTimeSeen))
                != (M4RTSP_kSlotSeqSeen | M4RTSP_kSlotRtpTimeSeen)
            || ((r->flags & M4RTSP_kSlotNptValid) != 0 && r->npt == M4DEPACK_kNone)) {
            return refused;
        }
        l->queued = 0;
        l->seq[0] = r->seq;
        l->ts[0] = r->rtpTime;
        l->flags[0] = r->flags;
        l->cts[0] = (r->flags & M4RTSP_kSlotNptValid) != 0 ? M4DEPACK_ticks(r->npt, clock) : 0;
        *immediate = true;
        return M4NO_ERROR;
    }
    const M4OSA_UInt8 needed = M4RTSP_kSlotSeqSeen | M4RTSP_kSlotRtpTimeSeen | M4RTSP_kSlotNptValid;
    if ((r->flags & needed) != needed || r->npt == M4DEPACK_kNone) {
        return refused;
    }
    // Comparing with the newest queued entry keeps the queue in sequence order, which
    // M4DEPACK_reachQueued needs because it tests entry 1 alone.
    if ((l->queued > 0 || (l->flags[0] & M4RTSP_kSlotNotFirstPlay) != 0)
        && !M4DEPACK_queuedAfter(l->queued > 0 ? l->seq[l->queued] : l->seq[0], r->seq)) {
        return refused;
    }
    // Entry 0 is reserved for the immediate record, so at most 15 can wait.
    if (l->queued + 1 >= 16) {
        return M4ERR_ALLOC;
    }
    l->queued++;
    l->seq[l->queued] = r->seq;
    l->ts[l->queued] = r->rtpTime;
    l->cts[l->queued] = M4DEPACK_ticks(r->npt, clock);
    l->flags[l->queued] = r->flags;
    return M4NO_ERROR;
}

bool M4DEPACK_reachQueued(M4DEPACK_InfoList* l, const M4RTPR_Packet& packet, M4OSA_UInt16* lastSeq,
    M4OSA_UInt32* refTs, M4OSA_Int32* cts)
{
    // The outputs are written only when entry 1 is reached. Its CTS is moved on by the packet's
    // distance from the entry's time stamp: CTS 8000 at stamp 1000 becomes 8160 for a packet
    // stamped 1160.
    if (l->queued == 0
        || !M4DEPACK_reached(packet.sequence, static_cast<M4OSA_UInt16>(l->seq[1] - 1))) {
        return false;
    }
    *lastSeq = static_cast<M4OSA_UInt16>(l->seq[1] - 1);
    *cts = static_cast<M4OSA_Int32>(l->cts[1] + (packet.timestamp - l->ts[1]));
    *refTs = packet.timestamp;
    // One entry goes per call, and entry 0 stays as it is.
    for (M4OSA_UInt32 i = 1; i < l->queued; i++) {
        l->seq[i] = l->seq[i + 1];
        l->ts[i] = l->ts[i + 1];
        l->cts[i] = l->cts[i + 1];
        l->flags[i] = l->flags[i + 1];
    }
    l->queued--;
    return true;
}

M4OSA_ERR M4DEPACK_setCommonOption(M4OSA_CoreID core, M4OSA_UInt32 id, const M4OSA_Void* value,
    M4DEPACK_Held* held, M4OSA_UInt8* byteParameter)
{
    const M4OSA_UInt32 base = static_cast<M4OSA_UInt32>(core) << 16;
    if (id == (0x80000002u | base)) {
        if (value == nullptr) {
            return M4ERR_PARAMETER;
        }
        held->source = *static_cast<const M4RTPR_PacketSource*>(value);
        return M4NO_ERROR;
    }
    if (id == (0xC0000004u | base)) {
        if (value == nullptr) {
            return M4ERR_PARAMETER;
        }
        *byteParameter = *static_cast<const M4OSA_UInt8*>(value);
        return *byteParameter == 0 ? M4ERR_DEPACK_NOT_IMPLEMENTED : M4NO_ERROR;
    }
    if (id == (0x40000003u | base)) {
        return M4ERR_DEPACK_READ_ONLY;
    }
    // The top bit of an id marks it writable and the next one readable; the core's number sits in
    // the 14 bits below them.
    return (id & 0x80000000u) != 0 ? M4ERR_DEPACK_NOT_IMPLEMENTED : M4ERR_DEPACK_READ_ONLY;
}

M4OSA_ERR M4DEPACK_getCommonOption(M4OSA_CoreID core, M4OSA_UInt32 id, M4OSA_Void* value,
    M4OSA_UInt8 byteParameter, M4OSA_UInt32 resumeTime)
{
    if (((id >> 16) & 0x3FFFu) != core) {
        return M4ERR_DEPACK_BAD_OPTION;
    }
    // Tested before value, so a write-only id gets this answer even with a null value.
    if ((id & 0x40000000u) == 0) {
        return M4ERR_DEPACK_WRITE_ONLY;
    }
    if (value == nullptr) {
        return M4ERR_PARAMETER;
    }
    const M4OSA_UInt32 base = static_cast<M4OSA_UInt32>(core) << 16;
    if (id == (0xC0000004u | base)) {
        *static_cast<M4OSA_UInt8*>(value) = byteParameter;
        return M4NO_ERROR;
    }
    if (id == (0x40000003u | base)) {
        *static_cast<M4OSA_UInt32*>(value) = resumeTime;
        return M4NO_ERROR;
    }
    return M4ERR_DEPACK_BAD_OPTION;
}

M4OSA_ERR M4DEPACK_openInfo(
    M4DEPACK_InfoArrays* l, M4OSA_UInt32 capacity, M4OSA_CoreID core, const char* label)
{
    const auto* text = reinterpret_cast<const M4OSA_Char*>(label);
    l->count = 0;
    l->capacity = capacity;
    l->seq = static_cast<M4OSA_UInt16*>(M4OSA_malloc(capacity * sizeof(M4OSA_UInt16), core, text));
    l->ts = static_cast<M4OSA_UInt32*>(M4OSA_malloc(capacity * sizeof(M4OSA_UInt32), core, text));
    l->cts = static_cast<M4OSA_UInt32*>(M4OSA_malloc(capacity * sizeof(M4OSA_UInt32), core, text));
    return l->seq == nullptr || l->ts == nullptr || l->cts == nullptr ? M4ERR_ALLOC : M4NO_ERROR;
}

M4OSA_ERR M4DEPACK_appendInfo(M4DEPACK_InfoArrays* l, M4OSA_UInt16 seq, M4OSA_UInt32 ts,
    M4OSA_UInt32 cts, M4OSA_UInt32 limit, M4OSA_CoreID core, const char* label)
{
    if (l->count == l->capacity) {
        if (l->capacity >= limit) {
            return M4ERR_ALLOC;
        }
        // Doubling stops at the limit: room for 24 with limit 40 grows to 40. The list must be
        // opened with room for at least 1, since doubling 0 adds none.
        const M4OSA_UInt32 grown = l->capacity * 2u > limit ? limit : l->capacity * 2u;
        M4DEPACK_InfoArrays bigger{};
        // The old arrays stay untouched until the new ones are complete, so a failed growth loses
        // no record.
        if (M4DEPACK_openInfo(&bigger, grown, core, label) != M4NO_ERROR) {
            M4DEPACK_closeInfo(&bigger);
            return M4ERR_ALLOC;
        }
        std::memcpy(bigger.seq, l->seq, l->count * sizeof *l->seq);
        std::memcpy(bigger.ts, l->ts, l->count * sizeof *l->ts);
        std::memcpy(bigger.cts, l->cts, l->count * sizeof *l->cts);
        bigger.count = l->count;
        M4DEPACK_closeInfo(l);
        *l = bigger;
    }
    l->seq[l->count] = seq;
    l->ts[l->count] = ts;
    l->cts[l->count] = cts;
    l->count++;
    return M4NO_ERROR;
}

void M4DEPACK_removeInfo(M4DEPACK_InfoArrays* l, M4OSA_UInt32 at, M4OSA_UInt32 n)
{
    if (at >= l->count) {
        return;
    }
    // Comparing with what is left, not adding at and n, keeps a huge n from overflowing.
    if (n >= l->count - at) {
        l->count = at;
        return;
    }
    const M4OSA_UInt32 rest = l->count - at - n;
    // The ranges can overlap, hence memmove. With 5 records, at 1 and n 2, records 3 and 4 move to
    // 1 and 2.
    std::memmove(l->seq + at, l->seq + at + n, rest * sizeof *l->seq);
    std::memmove(l->ts + at, l->ts + at + n, rest * sizeof *l->ts);
    std::memmove(l->cts + at, l->cts + at + n, rest * sizeof *l->cts);
    l->count -= n;
}

void M4DEPACK_closeInfo(M4DEPACK_InfoArrays* l)
{
    M4OSA_free(l->seq);
    M4OSA_free(l->ts);
    M4OSA_free(l->cts);
    l->seq = nullptr;
    l->ts = nullptr;
    l->cts = nullptr;
    l->capacity = l->count = 0;
}

bool M4DEPACK_queuedAfter(M4OSA_UInt16 previous, M4OSA_UInt16 seq)
{
    // Taking one off previous lets an equal number follow: after 100, 100 is accepted and 99
    // refused. After 65534, 3 is accepted across the wrap.
    const M4OSA_UInt16 last = static_cast<M4OSA_UInt16>(previous - 1);
    return !((last >= seq && last - seq < 0x7FFF) || (last < seq && seq - last > 0x7FFF));
}
