// Storage and compact record of the correlation vectors a tracking object keeps.
#include "TpDspCorrStore.h"

#include <cstring>

#include "TpDspBase.h"
#include "TpLog.h"
#include "TpUtlSlogCodec.h"

namespace {
// Holds packed correlation vectors and their fit figures in slots chosen by kind (1 or 2) and
// index (0 to 5). StoreVector fills a slot and sets its bit in m_ulMask, the StoreFit methods add
// the figures, and Log writes the marked slots as one compact record. The first vector after a
// clear fixes the length for all that follow.
const char kModule[] = "tpdsp_base";
}

TpDspCorrStore::TpDspCorrStore(uint8_t svId, uint8_t chan) : m_ucSvId(svId), m_ucChan(chan)
{
    if (svId < 1 || svId > 70)
        TpLog::AssertFailed(kModule, __LINE__);
    if (chan > 23)
        TpLog::AssertFailed(kModule, __LINE__);
    ClearAll();
}

// Leaves the vector data in place: with the mask at zero no slot is read, and StoreVector
// overwrites what it needs. ClearAll also zeroes the data.
void TpDspCorrStore::Clear()
{
    m_ulMask = 0;
    m_usLen = 0;
    m_bReady = 0;
    for (int e = 0; e < kEntries; ++e) {
        m_afFitErr[e] = -1000.0f;
        m_afPos[e] = 0.0f;
        m_afPeak[e] = 0.0f;
        m_afSlope[e] = 0.0f;
    }
}

void TpDspCorrStore::ClearAll()
{
    std::memset(m_aausCv, 0, sizeof m_aausCv);
    Clear();
}

uint32_t TpDspCorrStore::BitOf(uint32_t kind, uint32_t index)
{
    // Kind 1 takes the even bits and kind 2 the odd ones: kind 2 with index 3 gives bit 7. A kind
    // of 0 with index 0 wraps to a huge shift and is caught below.
    const uint32_t shift = kind - 1 + 2 * index;
    if (shift > 31) {
        TpLog::AssertFailed(kModule, __LINE__);
        return 0;
    }
    return 1u << shift;
}

// Tests every rule without stopping at the first failure, so each violation is asserted. A filled
// slot is refused, not overwritten.
bool TpDspCorrStore::Check(uint16_t length, uint32_t kind, uint32_t index) const
{
    bool ok = true;
    if (length == 0 || length > kMaxLen)
        ok = false, TpLog::AssertFailed(kModule, __LINE__);
    if (kind != 1 && kind != 2)
        ok = false, TpLog::AssertFailed(kModule, __LINE__);
    if (index > 5)
        ok = false, TpLog::AssertFailed(kModule, __LINE__);
    // Asked only while the arguments are valid, since kind and index select the bit.
    if (ok && IsSet(kind, index))
        ok = false, TpLog::AssertFailed(kModule, __LINE__);
    if (m_ulMask != 0 && m_usLen == 0)
        ok = false, TpLog::AssertFailed(kModule, __LINE__);
    if (m_ulMask != 0 && length != m_usLen)
        ok = false, TpLog::AssertFailed(kModule, __LINE__);
    return ok;
}

void TpDspCorrStore::StoreVector(
    const uint32_t* values, uint16_t length, uint32_t kind, uint32_t index)
{
    if (!Check(length, kind, index))
        return;
    if (m_ulMask == 0)
        m_usLen = length;
    m_ulMask |= BitOf(kind, index);
    const int e = SlotOf(kind, index);
    for (uint16_t i = 0; i < length; ++i)
        m_aausCv[e][i] = TpDspBase::PackFloat16(values[i]);
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
void TpDspCorrStore::StoreFit(
    float errX1000, float pos, float peak, float slope, uint32_t kind, uint32_t index)
{
    // Index 0 belongs to StoreFit0. Neither method sets a mask bit, so figures are logged only if
    // a vector was stored in the same slot.
    if ((kind != 1 && kind != 2) || index < 1 || index > 5) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    const int e = SlotOf(kind, index);
    m_afFitErr[e] = errX1000;
    m_afPos[e] = pos;
    m_afPeak[e] = peak;
    m_afSlope[e] = slope;
}

void TpDspCorrStore::StoreFit0(float errX1000, float pos, float peak, float slope, uint32_t kind)
{
    if (kind != 1 && kind != 2) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    const int e = SlotOf(kind, 0);
    m_afFitErr[e] = errX1000;
    m_afPos[e] = pos;
    m_afPeak[e] = peak;
    m_afSlope[e] = slope;
}

void TpDspCorrStore::Log(TpUtlSlogOutput* output) const
{
    if (!TpUtlSlogCodec::IsWanted(output) || m_usLen == 0 || m_ulMask == 0)
        return;
    if (m_usLen > kMaxLen || !m_bReady) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    TpUtlSlogCodec record;
    record.StartRecord(2, 4);
    record.PutU8(m_ucSvId);
    record.PutU8(m_ucChan);
    record.PutWord(m_ulTag);
    record.PutWord(m_ulMask);
    record.PutU16(m_usLen);
    const float* arrays[4] = {m_afFitErr, m_afPos, m_afPeak, m_afSlope};
    // Written array by array: with slots 0 and 2 filled, both fit errors come first, then both
    // positions. The slot number doubles as the bit number, so SlotOf and BitOf must agree.
    for (const float* a : arrays)
        for (int e = 0; e < kEntries; ++e)
            if (m_ulMask & (1u << e)) {
                uint32_t bits;
                // Copies the bit pattern, so the float is recorded exactly and not converted to an
                // integer.
                std::memcpy(&bits, &a[e], sizeof bits);
                record.PutU32(bits);
            }
    for (int e = 0; e < kEntries; ++e)
        if (m_ulMask & (1u << e))
            for (uint16_t i = 0; i < m_usLen; ++i)
                record.PutU16(m_aausCv[e][i]);
    record.WriteRecord(output);
}
