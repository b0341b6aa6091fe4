// The filter's caches of satellite states and of atmospheric corrections: one update evaluates
// every measurement several times, and the corrections change slowly, so both are kept in
// fixed slots inside the filter object.
#include <cmath>

#include "TpLog.h"
#include "tppe_kf.h"

// A hit needs the satellite's slot to hold exactly the time t; a state of another millisecond is a
// miss, and on a miss out stays untouched.
bool TpPeKfSatPosCache::Find(
    uint16_t svId, uint32_t t, uint32_t refLms, bool firstEpoch, TpPeKfSatState* out)
{
    // The signed difference survives a wrap of the millisecond counter. The id test comes before
    // IsSet and slotOf, which are indexed by it.
    if (static_cast<int32_t>(t - refLms) > 2000 || firstEpoch || svId > 70 || !svSet.IsSet(svId))
        return false;
    const Slot& s = slots[slotOf[svId]];
    if (s.svId != svId || s.lms != t)
        return false;
    *out = s.state;
    ++hits;
    return true;
}

void TpPeKfSatPosCache::Store(uint16_t svId, uint32_t t, const TpPeKfSatState& state)
{
    if (svId > 70)
        return;
    int slot = -1;
    if (svSet.IsSet(svId)) {
        slot = slotOf[svId];
    } else {
        for (int i = 0; i < kSlots && slot < 0; ++i)
            if (!slotSet.IsSet(static_cast<uint32_t>(i)))
                slot = i;
        // With no free slot the one with the smallest lms gives way. Its satellite's bit has to
        // go, or svSet would still claim a state that the slot no longer holds.
        if (slot < 0) {
            slot = 0;
            for (int i = 1; i < kSlots; ++i)
                if (slots[i].lms < slots[slot].lms)
                    slot = i;
            svSet.Reset(slots[slot].svId);
        }
    }
    slots[slot].svId = svId;
    slots[slot].lms = t;
    slots[slot].state = state;
    slotSet.Set(static_cast<uint32_t>(slot));
    svSet.Set(svId);
    slotOf[svId] = static_cast<uint8_t>(slot);
    ++computed;
}

namespace {
// Adding a half and truncating rounds positive angles to the nearest degree: 44.6 gives
// trunc(45.1) = 45.
int16_t RoundDeg(double v) { return static_cast<int16_t>(std::trunc(v + 0.5)); }
} // namespace

uint16_t CachedAtmosDelays::NearMask(uint32_t t, const TpLla& at) const
{
    uint16_t mask = 0;
    for (int i = 0; i < kSlots; ++i) {
        if ((m_validity & (1u << i)) == 0)
            continue;
        const Slot& s = slots[i];
        const int32_t age = static_cast<int32_t>(t - s.lms);
        if ((age < 0 ? -age : age) <= 599999 && std::fabs(s.lat - at.lat) < 0.1
            && std::fabs(s.lon - at.lon) < 0.1 && std::fabs(s.hgt - at.hgt) < 1000.0)
            mask = static_cast<uint16_t>(mask | (1u << i));
    }
    return mask;
}

// The first near slot within 5 degrees of azimuth and 3 of elevation answers. Without one the
// default correction is returned, and GetAtmoCorrections looks at its kinds to decide what must be
// computed.
TpPeAtmoCorr CachedAtmosDelays::Lookup(uint32_t t, const TpLla& at, double az, double el)
{
    const int16_t a = RoundDeg(az);
    const int16_t e = RoundDeg(el);
    m_validity = NearMask(t, at);
    for (int i = 0; i < kSlots; ++i) {
        if ((m_validity & (1u << i)) == 0)
            continue;
        const Slot& s = slots[i];
        if (std::abs(a - s.az) <= 5 && std::abs(e - s.el) <= 3)
            return s.corr;
    }
    return TpPeAtmoCorr();
}

// A slot that is too old or too far from this position counts as free. When all 16 bits are set,
// the round-robin slot is released first, so the search below finds a place.
int CachedAtmosDelays::Store(
    uint32_t t, const TpLla& at, double az, double el, const TpPeAtmoCorr& corr)
{
    uint16_t mask = NearMask(t, at);
    if (mask == 0xFFFFu) {
        TP_LOG(143, "Cache full!\n");
        mask = static_cast<uint16_t>(mask & ~(1u << roundRobin));
        roundRobin = static_cast<uint8_t>((roundRobin + 1) % kSlots);
    }
    m_validity = mask;
    TP_LOG(143, "m_validity before = %08X\n", static_cast<unsigned>(m_validity));
    int slot = 0;
    while (slot < kSlots && (m_validity & (1u << slot)) != 0)
        ++slot;
    Slot& s = slots[slot];
    s.lms = t;
    s.lat = at.lat;
    s.lon = at.lon;
    s.hgt = at.hgt;
    s.az = RoundDeg(az);
    s.el = RoundDeg(el);
    s.corr = corr;
    m_validity = static_cast<uint16_t>(m_validity | (1u << slot));
    TP_LOG(143, "storing in slot %u\n", static_cast<unsigned>(slot));
    TP_LOG(143, "m_validity after = %08X\n", static_cast<unsigned>(m_validity));
    return slot;
}

// Clears one kind in all slots but keeps the slots themselves, so their other corrections can
// still be served.
void CachedAtmosDelays::InvalidateKind(uint32_t kind)
{
    for (Slot& s : slots)
        s.corr.kinds.Reset(kind);
}
