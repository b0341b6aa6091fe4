// What the depacketizer families share: sequence-number and time-stamp arithmetic, the one
// packet a depacketizer holds from its packet source, and the RTP-Info records of the audio
// families (the immediate one and those queued for a later packet).
#ifndef M4DEPACK_COMMON_H
#define M4DEPACK_COMMON_H

#include "M4DEPACK_Depacketizer.h"
#include "M4OSA_Memory.h"

#include <cstring>

#define M4DEPACK_kNone 0x80000000u

// Milliseconds to clock ticks in 32-bit arithmetic.
M4OSA_UInt32 M4DEPACK_ticks(M4OSA_UInt32 ms, M4OSA_UInt32 clock);
// The signed distance from base to ts, the shorter way round.
M4OSA_Int32 M4DEPACK_tsDifference(M4OSA_UInt32 base, M4OSA_UInt32 ts);
// Whether seq comes before target (within half the 16-bit range).
bool M4DEPACK_before(M4OSA_UInt16 seq, M4OSA_UInt16 target);
// Whether the packet numbered cur has reached the entry whose stored number is p (its seq - 1).
bool M4DEPACK_reached(M4OSA_UInt16 cur, M4OSA_UInt16 p);

// The packet taken from the source and not yet released, with its payload length less padding.
struct M4DEPACK_Held {
    M4RTPR_PacketSource source;
    M4RTPR_Packet packet;
    bool holding;
    M4OSA_UInt32 usable;
};
[[nodiscard]] M4OSA_ERR M4DEPACK_take(M4DEPACK_Held* held);
[[nodiscard]] M4OSA_ERR M4DEPACK_release(M4DEPACK_Held* held);
// The payload bytes before the RTP padding.
M4OSA_UInt32 M4DEPACK_usable(const M4RTPR_Packet& packet);
// The families that hold several packets (an element, an interleave group) give back the count
// oldest ones through the source; count is 0 afterwards, the first failure is returned.
[[nodiscard]] M4OSA_ERR M4DEPACK_releaseOldest(
    const M4RTPR_PacketSource& source, M4OSA_UInt32* count);
// The same with a packet kept for the next group (the newest held) given back too.
[[nodiscard]] M4OSA_ERR M4DEPACK_releaseWithSpare(
    const M4RTPR_PacketSource& source, M4OSA_UInt32* count, bool* haveSpare);

// A family's context from the handle the stack holds: null unless it is a context of the given
// core (or of the second core some families share their code with).
template <typename Context>
Context* M4DEPACK_contextOf(M4OSA_Context handle, M4OSA_CoreID core, M4OSA_CoreID other = 0)
{
    auto* c = static_cast<Context*>(handle);
    return c != nullptr && (c->component == core || (other != 0 && c->component == other))
        ? c
        : nullptr;
}

// An allocation label as the memory layer takes it.
inline const M4OSA_Char* M4DEPACK_label(const char* text)
{
    return reinterpret_cast<const M4OSA_Char*>(text);
}

// Open's first steps in every family: the arguments checked, *out cleared and a zeroed context
// allocated under the family's core and label.
template <typename Context>
[[nodiscard]] M4OSA_ERR M4DEPACK_newContext(M4OSA_Context* out, const M4SDP_Handler* media,
    const DepackStreamInfo* info, M4OSA_CoreID core, const char* label, Context** context)
{
    if (out == nullptr || media == nullptr || info == nullptr) {
        return M4ERR_PARAMETER;
    }
    *out = nullptr;
    auto* c = static_cast<Context*>(
        M4OSA_malloc(sizeof(Context), core, reinterpret_cast<const M4OSA_Char*>(label)));
    if (c == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    *context = c;
    return M4NO_ERROR;
}

// The state word every family keeps in its context's state field.
template <typename Context>
[[nodiscard]] M4OSA_ERR M4DEPACK_getState(const Context* c, M4OSA_UInt32* state)
{
    if (c == nullptr || state == nullptr) {
        return M4ERR_PARAMETER;
    }
    *state = c->state;
    return M4NO_ERROR;
}

// Whether an option id is numbered within the family's core.
inline bool M4DEPACK_ownOption(M4OSA_CoreID core, M4OSA_UInt32 id)
{
    return ((id >> 16) & 0x3FFFu) == core;
}

// The start of every family's setOption: a context of the family (its component is its core)
// and an option numbered within that core.
template <typename Context>
[[nodiscard]] M4OSA_ERR M4DEPACK_checkOption(const Context* c, M4OSA_UInt32 id)
{
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    return M4DEPACK_ownOption(c->component, id) ? M4NO_ERROR : M4ERR_DEPACK_BAD_OPTION;
}

// An fmtp parameter name lowered into name (at most 31 characters kept).
void M4DEPACK_lowerName(const char* raw, char (&name)[32]);

// Entry 0: the immediate RTP-Info; entries 1..queued: those that wait for their packet.
struct M4DEPACK_InfoList {
    M4OSA_UInt16 seq[16];
    M4OSA_UInt32 ts[16];
    M4OSA_UInt32 cts[16];
    M4OSA_UInt8 flags[16];
    M4OSA_UInt32 queued;
};
// Takes a record: an immediate one (rtptime and seq needed) replaces the list and sets
// *immediate; a queued one (time, seq and start needed, after the last queued) is appended.
// refused is the family's code for a record it cannot take.
[[nodiscard]] M4OSA_ERR M4DEPACK_addRtpInfo(M4DEPACK_InfoList* list, const M4NET_RTPinfo* info,
    M4OSA_UInt32 clock, M4OSA_ERR refused, bool* immediate);
// An RTP-Info record given to a family that keeps an info list (the generic and AMR kinds).
// An immediate one is a new resume point, *resumed set: the time base stands at its packet
// (last sequence number and reference time stamp), the resume CTS is its start and the next
// access unit synchronises again (CTS unknown, nothing lost).
template <typename Context>
[[nodiscard]] M4OSA_ERR M4DEPACK_resumePoint(
    Context* c, const M4OSA_Void* value, M4OSA_ERR refused, bool* resumed)
{
    bool immediate = false;
    *resumed = false;
    const M4OSA_ERR err = M4DEPACK_addRtpInfo(&c->rtpInfo, static_cast<const M4NET_RTPinfo*>(value),
        c->info->clockRate, refused, &immediate);
    if (err != M4NO_ERROR || !immediate) {
        return err;
    }
    c->refTs = c->rtpInfo.ts[0];
    c->lastSeq = static_cast<M4OSA_UInt16>(c->rtpInfo.seq[0] - 1);
    c->resumeCts = c->rtpInfo.cts[0];
    c->cts = static_cast<M4OSA_Int32>(M4DEPACK_kNone);
    c->lost = 0;
    *resumed = true;
    return M4NO_ERROR;
}
// When the packet reaches the first queued entry, the time base moves to it (last sequence
// number, reference time stamp = the packet's, CTS from the entry's start) and the entry goes.
bool M4DEPACK_reachQueued(M4DEPACK_InfoList* list, const M4RTPR_Packet& packet,
    M4OSA_UInt16* lastSeq, M4OSA_UInt32* refTs, M4OSA_Int32* cts);

// The options every family has, numbered within its core: the packet source (2, write), the
// resume time (3, read) and the byte parameter (4, read and write; 0 is not supported). Set:
// the source and the byte parameter are taken, the resume time is read only, any other option is
// not implemented when writable and read only otherwise. Get (after the family's own options):
// the option must be the family's, readable and have somewhere to go; the byte parameter and the
// resume time answer from the values given, any other option is refused.
[[nodiscard]] M4OSA_ERR M4DEPACK_setCommonOption(M4OSA_CoreID core, M4OSA_UInt32 id,
    const M4OSA_Void* value, M4DEPACK_Held* held, M4OSA_UInt8* byteParameter);
[[nodiscard]] M4OSA_ERR M4DEPACK_getCommonOption(M4OSA_CoreID core, M4OSA_UInt32 id,
    M4OSA_Void* value, M4OSA_UInt8 byteParameter, M4OSA_UInt32 resumeTime);
// getOption of a family whose readable options are the common ones, its resume time in the
// given field of its context.
template <typename Context, typename Field>
[[nodiscard]] M4OSA_ERR M4DEPACK_getOption(
    const Context* c, M4OSA_UInt32 id, M4OSA_Void* value, Field Context::*resumeTime)
{
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    return M4DEPACK_getCommonOption(
        c->component, id, value, c->byteParameter, static_cast<M4OSA_UInt32>(c->*resumeTime));
}

// The RTP-Info list of the families that queue any number of records (H.264, LATM): sequence
// numbers, RTP time stamps and start times side by side, grown by doubling.
struct M4DEPACK_InfoArrays {
    M4OSA_UInt16* seq;
    M4OSA_UInt32* ts;
    M4OSA_UInt32* cts;
    M4OSA_UInt32 capacity;
    M4OSA_UInt32 count;
};
// Allocates the three arrays with room for capacity records (M4ERR_ALLOC when any fails; what
// was allocated is freed by M4DEPACK_closeInfo).
[[nodiscard]] M4OSA_ERR M4DEPACK_openInfo(
    M4DEPACK_InfoArrays* list, M4OSA_UInt32 capacity, M4OSA_CoreID core, const char* label);
// Appends a record, doubling the room when it is full: the room never exceeds limit, and a full
// list whose room is limit refuses the record with M4ERR_ALLOC.
[[nodiscard]] M4OSA_ERR M4DEPACK_appendInfo(M4DEPACK_InfoArrays* list, M4OSA_UInt16 seq,
    M4OSA_UInt32 ts, M4OSA_UInt32 cts, M4OSA_UInt32 limit, M4OSA_CoreID core, const char* label);
// Removes n records from index at on (those after move down).
void M4DEPACK_removeInfo(M4DEPACK_InfoArrays* list, M4OSA_UInt32 at, M4OSA_UInt32 n);
void M4DEPACK_closeInfo(M4DEPACK_InfoArrays* list);
// Whether a queued record for seq may follow one for previous: seq must not come before it.
bool M4DEPACK_queuedAfter(M4OSA_UInt16 previous, M4OSA_UInt16 seq);

#endif
