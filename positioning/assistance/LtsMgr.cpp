// Time-of-week recovery: bit buffers, expected TLM and HOW patterns and the correlation search.
#include "LtsMgr.h"

#include <cstring>

#include "AlmMgr.h"
#include "TpLog.h"
#include "TpPeEphMgr.h"
#include "TpPeIonoMgr.h"
#include "TpPeTimeManager.h"
#include "TpPeUtcMgr.h"

namespace {

// Data bits (1-based d1..d24, as sent) over which each of the six parity bits D25..D30 of a GPS
// navigation word is summed (the previous word's D29* or D30* joins each sum).
constexpr uint32_t kParityBits[6] = {
    // clang-format off
    (1u << 1) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 10) | (1u << 11)
        | (1u << 12) | (1u << 13) | (1u << 14) | (1u << 17) | (1u << 18) | (1u << 20) | (1u << 23),
    (1u << 2) | (1u << 3) | (1u << 4) | (1u << 6) | (1u << 7) | (1u << 11) | (1u << 12)
        | (1u << 13) | (1u << 14) | (1u << 15) | (1u << 18) | (1u << 19) | (1u << 21) | (1u << 24),
    (1u << 1) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 7) | (1u << 8) | (1u << 12)
        | (1u << 13) | (1u << 14) | (1u << 15) | (1u << 16) | (1u << 19) | (1u << 20) | (1u << 22),
    (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 8) | (1u << 9) | (1u << 13)
        | (1u << 14) | (1u << 15) | (1u << 16) | (1u << 17) | (1u << 20) | (1u << 21) | (1u << 23),
    (1u << 1) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 9) | (1u << 10)
        | (1u << 14) | (1u << 15) | (1u << 16) | (1u << 17) | (1u << 18) | (1u << 21) | (1u << 22)
        | (1u << 24),
    (1u << 3) | (1u << 5) | (1u << 6) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11)
        | (1u << 13) | (1u << 15) | (1u << 19) | (1u << 22) | (1u << 23) | (1u << 24),
    // clang-format on
};

} // namespace

bool LtsPatterns::Build(uint32_t count, const LtsBitAid& aid, uint8_t* bits, uint8_t* mask)
{
    std::memset(bits, 0, 64);
    std::memset(mask, 0, 64);
    // TLM: the preamble 10001011 in its first 8 bits.
    for (int i = 0; i < 8; ++i) {
        bits[i] = static_cast<uint8_t>((0x8Bu >> (7 - i)) & 1u);
        mask[i] = 1;
    }
    if (aid.tlmMessage < 0x4000) {
        for (int i = 0; i < 14; ++i) {
            bits[8 + i] = static_cast<uint8_t>((aid.tlmMessage >> (13 - i)) & 1u);
            mask[8 + i] = 1;
        }
    }
    if (aid.tlmFlags < 4) {
        bits[22] = static_cast<uint8_t>((aid.tlmFlags >> 1) & 1u);
        bits[23] = static_cast<uint8_t>(aid.tlmFlags & 1u);
        mask[22] = mask[23] = 1;
    }
    // The word before a TLM (word 10) ends in two zero parity bits, so the TLM goes out as it is
    // and its parity follows from its own data once all of them are known.
    if (aid.tlmMessage < 0x4000 && aid.tlmFlags < 4) {
        for (int p = 0; p < 6; ++p) {
            uint8_t sum = 0; // D29* = D30* = 0
            for (int d = 1; d <= 24; ++d)
                if (kParityBits[p] & (1u << d))
                    sum ^= bits[d - 1];
            bits[24 + p] = sum;
            mask[24 + p] = 1;
        }
    }
    // HOW: the count of the next subframe (17 bits), the alert and anti-spoof flags, the
    // subframe id (3 bits), two bits chosen for parity, six parity bits of which the last two
    // are 0.
    const uint32_t next = (count + 1) % 100800u;
    for (int i = 0; i < 17; ++i) {
        bits[30 + i] = static_cast<uint8_t>((next >> (16 - i)) & 1u);
        mask[30 + i] = 1;
    }
    if (aid.alert < 2) {
        bits[47] = static_cast<uint8_t>(aid.alert & 1u);
        mask[47] = 1;
    }
    if (aid.antiSpoof < 2) {
        bits[48] = static_cast<uint8_t>(aid.antiSpoof & 1u);
        mask[48] = 1;
    }
    const uint32_t id = LtsMgr::SubframeIdFromTow(next);
    for (int i = 0; i < 3; ++i) {
        bits[49 + i] = static_cast<uint8_t>((id >> (2 - i)) & 1u);
        mask[49 + i] = 1;
    }
    mask[58] = mask[59] = 1;
    return aid.FullyKnown();
}

float LtsPatterns::Xorr(
    const uint8_t* expected, const uint8_t* mask, const uint8_t* received, const uint8_t* rxMask)
{
    float best = 0.0f;
    for (int stream = 0; stream < 2; ++stream) {
        for (int how = 0; how < 2; ++how) {
            int used = 0, agree = 0;
            for (int i = 0; i < 64; ++i) {
                if (!mask[i] || !rxMask[i])
                    continue;
                uint8_t e = expected[i];
                if (how && i >= 30 && i < 54)
                    e ^= 1u; // HOW data sent complemented after a TLM ending in 1
                if (stream)
                    e ^= 1u;
                ++used;
                agree += e == received[i];
            }
            if (used > 0 && static_cast<float>(agree) / used > best)
                best = static_cast<float>(agree) / used;
        }
    }
    return best;
}

bool ctXps::BuildXP(
    uint32_t count, uint16_t sf1Word3Bits, uint8_t iodcMsb, uint8_t alert, uint8_t antiSpoof)
{
    LtsBitAid aid;
    aid.tlmMessage = sf1Word3Bits;
    aid.tlmFlags = iodcMsb;
    aid.alert = alert;
    aid.antiSpoof = antiSpoof;
    for (int c = 0; c < kCandidates; ++c) {
        count_[c] = (count + static_cast<uint32_t>(c)) % 100800u;
        fullyKnown_ = LtsPatterns::Build(count_[c], aid, bits_[c], mask_[c]);
    }
    return fullyKnown_;
}

float ctXps::Xorr(int candidate, const uint8_t* received, const uint8_t* receivedMask) const
{
    if (candidate < 0 || candidate >= kCandidates)
        return 0.0f;
    return LtsPatterns::Xorr(bits_[candidate], mask_[candidate], received, receivedMask);
}

uint32_t ctXps::GetSubframeNum(int candidate) const
{
    return candidate >= 0 && candidate < kCandidates ? count_[candidate] : 0xFFFFFFFFu;
}

int ctXps::FindCandidate(uint32_t count) const
{
    for (int c = 0; c < kCandidates; ++c)
        if (count_[c] == count)
            return c;
    return -1;
}

void TpPeBitAidMgr::Bind(const TpPeTimeManager* time, TpPeEphMgr* eph, const AlmMgr* alm,
    const TpPeIonoMgr* iono, const TpPeUtcMgr* utc)
{
    time_ = time;
    eph_ = eph;
    alm_ = alm;
    iono_ = iono;
    utc_ = utc;
}

void TpPeBitAidMgr::SetBitAid(uint8_t sv, const LtsBitAid& aid)
{
    if (sv >= 1 && sv <= 32) {
        aids_[sv - 1] = aid;
        has_[sv - 1] = true;
    }
}

int TpPeBitAidMgr::SetBitAid(int count, const TpPeBitAidEntry* entries)
{
    if (entries == nullptr && count > 0) {
        TpLog::AssertFailed("tppe_bitaidmgr", __LINE__);
        return 0;
    }
    for (int i = 0; i < 32; ++i) {
        aids_[i] = LtsBitAid();
        has_[i] = false;
    }
    for (int i = 0; i < count; ++i) {
        const TpPeBitAidEntry& e = entries[i];
        if (e.svIndex > 31)
            continue;
        LtsBitAid a;
        a.tlmMessage = e.tlmMessage;
        a.tlmFlags = e.tlmReserved;
        a.alert = e.alert;
        a.antiSpoof = e.antiSpoof;
        SetBitAid(static_cast<uint8_t>(e.svIndex + 1), a);
    }
    return 1;
}

LtsBitAid TpPeBitAidMgr::GetBitAid(uint8_t sv) const
{
    return HasRecord(sv) ? aids_[sv - 1] : LtsBitAid();
}

uint32_t TpPeBitAidMgr::Parity(uint32_t data, uint32_t d29, uint32_t d30)
{
    // Data bit dN (1..24) is word bit 30 - N; D25, D27 and D30 take the previous D29, the others
    // its D30.
    static constexpr uint8_t kStar[6] = {29, 30, 29, 30, 30, 29};
    uint32_t parity = 0;
    for (int p = 0; p < 6; ++p) {
        uint32_t sum = kStar[p] == 29 ? (d29 & 1u) : (d30 & 1u);
        for (int d = 1; d <= 24; ++d)
            if (kParityBits[p] & (1u << d))
                sum ^= (data >> (30 - d)) & 1u;
        parity |= sum << (5 - p);
    }
    return parity;
}

uint32_t TpPeBitAidMgr::GetWord(
    uint8_t sv, uint32_t towCount, int page, int subFrame, int wordNum) const
{
    uint32_t w = kUnknownWord;
    const LtsBitAid a = GetBitAid(sv);
    if (wordNum == 1) {
        // Unknown values in a record make the word unknown, never a word with stray bits.
        if (HasRecord(sv) && a.tlmMessage < 0x4000 && a.tlmFlags < 4)
            w = 0x22C00000u + (static_cast<uint32_t>(a.tlmMessage) << 8)
                + (static_cast<uint32_t>(a.tlmFlags) << 6);
    } else if (wordNum == 2) {
        if (HasRecord(sv) && a.alert < 2 && a.antiSpoof < 2 && towCount < 100800u && subFrame >= 1
            && subFrame <= 5)
            w = towCount << 13 | static_cast<uint32_t>(a.alert) << 12
                | static_cast<uint32_t>(a.antiSpoof) << 11 | static_cast<uint32_t>(subFrame) << 8;
    } else if (wordNum >= 3 && wordNum <= 10 && sv >= 1 && sv <= 32) {
        uint32_t d = kUnknownWord;
        int ok = 0;
        if (subFrame >= 1 && subFrame <= 3) {
            ok = eph_ != nullptr ? eph_->GetSubframeBits(sv, &d, subFrame, wordNum) : 0;
        } else if (subFrame == 5
            || (subFrame == 4
                && ((page >= 2 && page <= 5) || (page >= 7 && page <= 10) || page == 25))) {
            ok = alm_ != nullptr ? alm_->GetAlmPageBits(&d, page, subFrame, wordNum) : 0;
        } else if (subFrame == 4 && page == 18) {
            if (wordNum <= 5)
                ok = iono_ != nullptr && iono_->GetNavWords(&d, wordNum);
            else if (wordNum <= 9)
                ok = utc_ != nullptr && utc_->GetNavWords(&d, wordNum);
        }
        if (ok && (d & kUnknownWord) == 0)
            w = d & 0x3FFFFFC0u;
    }
    return w;
}

void TpPeBitAidMgr::BuildBitAid(uint32_t timeMs, TpPePredBits* out, int capacity, int* count) const
{
    if (count == nullptr) {
        TpLog::AssertFailed("tppe_bitaidmgr", __LINE__);
        return;
    }
    *count = 0;
    if (time_ == nullptr || time_->GetUncertaintyUs() == 0xFFFFFFFFu || !time_->State().gpsSet
        || out == nullptr)
        return;
    const uint32_t start = timeMs - timeMs % 600u;
    for (uint8_t sv = 1; sv <= 32 && *count < capacity; ++sv) {
        if (!HasRecord(sv))
            continue;
        uint32_t tow = (timeMs / 6000u + 1u) % 100800u;
        int subFrame = static_cast<int>(timeMs / 6000u % 5u) + 1;
        int page = static_cast<int>(timeMs / 30000u % 25u) + 1;
        int wordNum = static_cast<int>(timeMs / 600u % 10u) + 1;
        TpPePredBits& r = out[(*count)++];
        r.wordCount = TpPePredBits::kWords;
        r.svId = sv;
        r.set.ClearAll();
        r.startMs = start;
        TP_LOG(111, "BITAID: %02d %ld %d %d %d\n", sv, static_cast<long>(start), page, subFrame,
            wordNum);
        bool chain = false;
        uint32_t prev = 0; // the previous word as sent: its bits 1 and 0 are D29*, D30*
        for (int i = 0; i < TpPePredBits::kWords; ++i) {
            uint32_t d = GetWord(sv, tow, page, subFrame, wordNum);
            uint32_t w = 0;
            if (d & kUnknownWord) {
                chain = false;
                w = d | kNoParity;
            } else if (wordNum == 1 || wordNum == 3) {
                w = d | Parity(d, 0, 0);
                chain = true;
            } else if (chain) {
                const uint32_t d29 = (prev >> 1) & 1u, d30 = prev & 1u;
                if (wordNum == 2 || wordNum == 10) {
                    // Bits 23 and 24 carry no information: they make the word end in 00.
                    for (uint32_t t = 0; t < 4; ++t) {
                        const uint32_t c = (d & ~0xC0u) | t << 6;
                        if ((Parity(c, d29, d30) & 3u) == 0) {
                            d = c;
                            break;
                        }
                    }
                }
                w = (d30 ? d ^ 0x3FFFFFC0u : d) | Parity(d, d29, d30);
            } else {
                w = d | kNoParity;
            }
            r.words[i] = w;
            prev = w;
            if (++wordNum > 10) {
                wordNum = 1;
                tow = tow >= 100799u ? 0u : tow + 1u;
                if (++subFrame > 5) {
                    subFrame = 1;
                    if (++page > 25)
                        page = 1;
                }
            }
        }
        for (int half = 0; half < 2; ++half) {
            const uint32_t* w = r.words + half * 10;
            TP_LOG(111,
                "BITAID: %02d %ld %08lx %08lx %08lx %08lx %08lx %08lx %08lx %08lx %08lx %08lx\n",
                sv, static_cast<long>(start + half * 6000u), static_cast<unsigned long>(w[0]),
                static_cast<unsigned long>(w[1]), static_cast<unsigned long>(w[2]),
                static_cast<unsigned long>(w[3]), static_cast<unsigned long>(w[4]),
                static_cast<unsigned long>(w[5]), static_cast<unsigned long>(w[6]),
                static_cast<unsigned long>(w[7]), static_cast<unsigned long>(w[8]),
                static_cast<unsigned long>(w[9]));
        }
    }
}

LtsMgr::LtsMgr(TpPeTimeManager* time, TpPeBitAidMgr* aids)
    : time_(time), aids_(aids != nullptr ? aids : &ownAids_)
{ }

uint32_t LtsMgr::SubframeIdFromTow(uint32_t count)
{
    const uint32_t c = count <= 1 ? count + 100799u : count - 1u;
    return c % 5u + 1u;
}

void LtsMgr::Clear(Slot& s)
{
    const uint8_t sv = s.sv;
    const uint32_t refLms = s.refLms, refEpoch = s.refEpoch;
    const bool refKnown = s.refKnown;
    s = Slot();
    s.sv = sv;
    s.refLms = refLms;
    s.refEpoch = refEpoch;
    s.refKnown = refKnown;
}

LtsMgr::Slot* LtsMgr::Lookup(uint8_t sv, bool readOnly)
{
    if (sv < 1 || sv > 32) {
        TP_LOG(79, "<LtsSlots::Invalid SVID>[ucSvId=%i][Handle=%i]\n", sv, -1);
        return nullptr;
    }
    for (int i = 0; i < kSlots; ++i) {
        if (slots_[i].sv == sv) {
            TP_LOG(79, "<LtsSlots::Exist>[ucSvId=%i][Handle=%i]\n", sv, i);
            return &slots_[i];
        }
    }
    if (readOnly) {
        TP_LOG(79, "<LtsSlots::Failed>[ucSvId=%i][Handle=%i][ReadOnly=%c]\n", sv, -1, 'T');
        return nullptr;
    }
    int free = -1;
    for (int i = 0; i < kSlots && free < 0; ++i) {
        if (slots_[i].sv == 0)
            free = i;
    }
    if (free < 0) {
        free = 0;
        for (int i = 1; i < kSlots; ++i) {
            if (static_cast<int32_t>(slots_[i].refLms - slots_[free].refLms) < 0)
                free = i;
        }
        TP_LOG(79, "<LtsSlots::Remove>[ucSvId=%i][Handle=%i]\n", slots_[free].sv, free);
    }
    slots_[free] = Slot();
    slots_[free].sv = sv;
    TP_LOG(79, "<LtsSlots::New>[ucSvId=%i][Handle=%i]\n", sv, free);
    return &slots_[free];
}

void LtsMgr::Lms(uint8_t sv, uint32_t refLms, uint32_t epochCount)
{
    Slot* s = Lookup(sv, false);
    if (s == nullptr) {
        TP_LOG(79,
            "<LtsMgr::Lms "
            "INVALID>[ucSvId=%i][m_ulLastRefLms=%i][m_ulLastRefEpochCnt=%i][potLTS=0]\n",
            sv, static_cast<int>(refLms), static_cast<int>(epochCount));
        return;
    }
    s->refLms = refLms;
    s->refEpoch = epochCount;
    s->refKnown = true;
    TP_LOG(79, "<LtsMgr::Lms>[ucSvId=%i][m_ulLastRefLms=%i][m_ulLastRefEpochCnt=%i][potLTS=%i]\n",
        sv, static_cast<int>(refLms), static_cast<int>(epochCount), 1);
}

void LtsMgr::Bit(uint8_t sv, uint16_t count, const uint32_t* words, uint32_t epochCount)
{
    if (count == 0 || words == nullptr)
        return;
    Slot* s = Lookup(sv, true);
    if (s == nullptr) {
        TP_LOG(79,
            "<LtsMgr::Bit::INVALID "
            "HANDLE>[ucSvId=%i][ulEpCnt=%i][aulBitWrd[0..1]=%08x,%08x][usNumBits=%i]\n",
            sv, static_cast<int>(epochCount), words[0], count > 32 ? words[1] : 0u, count);
        return;
    }
    if (s->count > 0 && static_cast<int32_t>(epochCount - s->lastEpoch) < 0) {
        TP_LOG(79,
            "<LtsMgr::Bit::Reset>[ucSvId=%i][ulEpCnt=%i][aulBitWrd[0..1]=%08x,%08x][usNumBits=%i]"
            "\n",
            sv, static_cast<int>(epochCount), words[0], count > 32 ? words[1] : 0u, count);
        Clear(*s);
    }
    auto push = [&](uint8_t bit, uint8_t m) {
        if (s->count == kBits) {
            std::memmove(s->bits, s->bits + 1, kBits - 1);
            std::memmove(s->mask, s->mask + 1, kBits - 1);
            --s->count;
            s->firstEpoch += 20u;
        }
        s->bits[s->count] = bit;
        s->mask[s->count] = m;
        ++s->count;
        s->lastEpoch += 20u;
    };
    if (s->count == 0) {
        s->firstEpoch = epochCount;
        s->lastEpoch = epochCount;
        s->examined = epochCount;
    } else if ((epochCount - s->lastEpoch + 10u) / 20u >= static_cast<uint32_t>(kBits)) {
        // A gap longer than the buffer leaves nothing of the old bits: start again there.
        Clear(*s);
        s->firstEpoch = epochCount;
        s->lastEpoch = epochCount;
        s->examined = epochCount;
    } else {
        const uint32_t gap = (epochCount - s->lastEpoch + 10u) / 20u;
        TP_LOG(79, "<LtsMgr::StoreGap>[ucSvId=%i][m_ulBitBufEpCnt=%i][usNbGapBits=%i]\n", sv,
            static_cast<int>(s->firstEpoch), static_cast<int>(gap));
        for (uint32_t g = 0; g < gap; ++g)
            push(0, 0);
    }
    for (uint16_t i = 0; i < count; ++i)
        push(static_cast<uint8_t>((words[i / 32] >> (31 - i % 32)) & 1u), 1);
    TP_LOG(79, "<LtsMgr::StoreRx>[ucSvId=%i][m_ulBitBufEpCnt=%i][usNbRxBits=%i]\n", sv,
        static_cast<int>(s->firstEpoch), count);
    Search(*s);
}

void LtsMgr::Search(Slot& s)
{
    if (time_ == nullptr || !time_->IsTimeKnown() || !s.refKnown)
        return;
    if (static_cast<int32_t>(s.examined - s.firstEpoch) < 0)
        s.examined = s.firstEpoch;
    const uint32_t start = (s.examined - s.firstEpoch) / 20u;
    if (s.count < start + 65u)
        return;
    // The three subframes from the boundary nearest the first examined position; a match
    // counts as checked twice over at once when every bit-aid value was known.
    ctXps xps;
    bool built = false;
    float dblChk = 0.89f;
    for (uint32_t p = start; p + 64u <= s.count; ++p) {
        const uint32_t epoch = s.firstEpoch + p * 20u;
        const uint32_t lms = s.refLms + (epoch - s.refEpoch);
        TpGpsTime g;
        time_->LmsToGpsTime(lms, &g, true);
        const uint32_t tow = ((g.towMs + 3000u) / 6000u) % 100800u;
        TP_LOG(79,
            "<LtsMgr%i::Update>[TimeOfPosition=%i,%i][ulLmsTmAtPos=%i][otGpsTmAtPos.GetMs=%i]\n",
            s.sv, static_cast<int>(epoch), static_cast<int>(p), static_cast<int>(lms),
            static_cast<int>(g.towMs));
        int candidate = xps.FindCandidate(tow);
        if (candidate < 0) {
            if (built)
                TP_LOG(4, "<LtsMgr%i::Search> Reset search (ulNearestTow 0x%lx tow(0) 0x%lx)\n",
                    s.sv, static_cast<unsigned long>(tow),
                    static_cast<unsigned long>(xps.GetSubframeNum(0)));
            const uint8_t sv = s.sv;
            dblChk = xps.BuildXP(tow, aids_->GetSf1Word3Bits(sv), aids_->GetIodcMsb(sv),
                         aids_->GetAlertFlag(sv), aids_->GetAntiSpoofFlag(sv))
                ? 0.8f
                : 0.89f;
            built = true;
            candidate = 0;
        }
        const float score = xps.Xorr(candidate, s.bits + p, s.mask + p);
        if (!(score > 0.71f))
            continue;
        const uint32_t matchLms = lms + 40u;
        if (s.matchCount == 0) {
            s.matchCount = 1;
            s.towValid = score > dblChk;
            s.matchLms = matchLms;
            s.matchEpoch = epoch;
            s.matchTow = tow;
            s.score = score;
            TP_LOG(7, "<LtsMgr%i::Match#%i> (DblChk=%c) (Tow=%i) (Lms=%i)\n", s.sv, 1,
                s.towValid ? 'T' : 'F', static_cast<int>(tow), static_cast<int>(matchLms));
            continue;
        }
        const int32_t d = static_cast<int32_t>(matchLms - s.matchLms) % 6000;
        if (d >= -1 && d <= 1) {
            ++s.matchCount;
            s.towValid = 1;
            TP_LOG(7, "<LtsMgr%i::Match#%i> (Tow=%i,%i) (Lms=%i,%i)\n", s.sv, s.matchCount,
                static_cast<int>(s.matchTow), static_cast<int>(tow), static_cast<int>(s.matchLms),
                static_cast<int>(matchLms));
        } else if (score > s.score) {
            ++s.matchCount;
            s.towValid = score > dblChk;
            s.matchLms = matchLms;
            s.matchEpoch = epoch;
            s.matchTow = tow;
            s.score = score;
        } else {
            TP_LOG(7, "<LtsMgr%i::Match#REJECTED!> (Tow=%i) (Lms=%i)\n", s.sv,
                static_cast<int>(tow), static_cast<int>(matchLms));
        }
    }
    s.examined = s.firstEpoch + (s.count - 63u) * 20u;
}

void LtsMgr::SetBitAid(uint8_t sv, const LtsBitAid& aid) { aids_->SetBitAid(sv, aid); }

LtsBitAid LtsMgr::GetBitAid(uint8_t sv) const { return aids_->GetBitAid(sv); }

bool LtsMgr::IsTowValid(uint8_t sv)
{
    if (time_ == nullptr || !time_->IsTimeKnown() || time_->GetUncertaintyUs() > 2999999u)
        return false;
    Slot* s = Lookup(sv, true);
    if (s == nullptr || s->matchCount == 0)
        return false;
    TP_LOG(7,
        "<LtsSlots::IsTowValid>[ucSvId=%i][m_fEstMatchCnt=%f][TowValid=%c][EpCntRd=%i/"
        "%i][Handle=%i]\n",
        sv, static_cast<double>(s->matchCount), s->towValid ? 'T' : 'F',
        static_cast<int>(s->examined), static_cast<int>(s->lastEpoch), 0);
    return s->towValid != 0;
}
