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

// Fills the expected TLM and HOW pair for each subframe that starts after timeMs, the first at
// index 0. An argument beyond its field (message 0x4000 or more, flags 4 or more, alert or
// anti-spoof 2 or more) counts as unknown: its bits drop out of the mask instead of failing the
// build. Returns true only when all four are known, which Search uses to pick its confirmation
// threshold.
bool ctXps::BuildXP(
    uint32_t timeMs, uint16_t tlmMessage, uint8_t tlmFlags, uint8_t alert, uint8_t antiSpoof)
{
    timeMs_ = timeMs;
    matchMaskCount_ = 0;
    matchBitCount_ = 0;
    const bool messageKnown = tlmMessage < 0x4000;
    const bool flagsKnown = tlmFlags < 4;
    const bool alertKnown = alert < 2;
    const bool antiSpoofKnown = antiSpoof < 2;
    const bool allKnown = messageKnown && flagsKnown && alertKnown && antiSpoofKnown;

    // TLM: preamble, message, reserved bits; the word before it (word 10) ends in 00.
    const uint32_t tlmData = 0x8Bu << 22 | (tlmMessage & 0x3FFFu) << 8 | (tlmFlags & 3u) << 6;
    // Zeros are right for the previous D29 and D30 because word 10 is built to end in 00.
    const uint32_t tlm = tlmData | TpPeBitAidMgr::Parity(tlmData, 0, 0);
    uint32_t tlmMask = 0xFFFFFFFFu;
    if (!messageKnown)
        tlmMask &= 0xFFC000FFu;
    if (!flagsKnown)
        tlmMask &= ~0xFFu;
    // With all four values known, 58 bit transitions are compared per candidate (29 in each word);
    // with none known but the count in the week, 25 remain: 7 from the preamble, 16 from the count
    // and 2 from the subframe number.
    if (!allKnown)
        tlmMask &= ~0x3Fu;
    const uint32_t d29 = (tlm >> 1) & 1u, d30 = tlm & 1u;

    // The next boundary, even when timeMs lies exactly on one: 12000 gives 3, the subframe
    // starting at 18 s. Search relies on this by passing a time one subframe early.
    uint32_t first = timeMs / 6000u + 1u;
    if (first >= kSubframesPerWeek)
        first -= kSubframesPerWeek;
    for (int k = 0; k < kSubframes; ++k) {
        uint32_t count = first + static_cast<uint32_t>(k);
        // Wraps only when the first count was in the week. A time more than a week too large
        // leaves the counts out of range, and inWeek then masks the count and subframe number.
        if (first < kSubframesPerWeek && count >= kSubframesPerWeek)
            count -= kSubframesPerWeek;
        subframeNum_[k] = count;
        const bool inWeek = count < kSubframesPerWeek;
        // The HOW carries the count of the following subframe, so the one starting at count 3
        // sends 4, and the last of the week sends 0.
        const uint32_t next = count + 1u >= kSubframesPerWeek ? 0u : count + 1u;
        const uint32_t id = inWeek ? LtsMgr::SubframeIdFromTow(next) : 0u;
        uint32_t how
            = (inWeek ? next : 0u) << 13 | (alert & 1u) << 12 | (antiSpoof & 1u) << 11 | id << 8;
        // Bits 23 and 24 carry no information: they make the word end in 00.
        for (uint32_t t = 0; t < 4; ++t) {
            // One of the four values always fits: bit 6 (d24) enters both D29 and D30, while bit 7
            // (d23) enters D30 alone, so the first settles D29 and the second then settles D30.
            const uint32_t c = (how & ~0xC0u) | t << 6;
            if ((TpPeBitAidMgr::Parity(c, d29, d30) & 3u) == 0) {
                how = c;
                break;
            }
        }
        const uint32_t parity = TpPeBitAidMgr::Parity(how, d29, d30);
        // Parity is taken over the data before inversion. A previous D30 of 1 flips the 24 data
        // bits as sent but not the six parity bits, so swapping these two steps would give a wrong
        // word.
        how = (d30 ? how ^ 0x3FFFFFC0u : how) | parity;
        uint32_t howMask = 0x3FFFFFFFu;
        // Clears the 17 count bits (29 to 13) and the three subframe number bits (10 to 8), since
        // both derive from the count.
        if (!inWeek)
            howMask &= ~0x3FFFE700u;
        if (!alertKnown)
            howMask &= ~(1u << 12);
        if (!antiSpoofKnown)
            howMask &= ~((1u << 11) | 0x3Fu);
        // The two free bits and the first four parity bits follow from every other bit of the
        // TLM and HOW: unknown as soon as one of those is.
        if (!allKnown || !inWeek)
            howMask &= ~0xFCu;

        // Left-aligns the 30 bits, first sent bit at bit 31. Search packs received bits the same
        // way; the two must stay in step.
        estBit_[k][0] = tlm << 2;
        estBit_[k][1] = how << 2;
        estMsk_[k][0] = tlmMask << 2;
        estMsk_[k][1] = howMask << 2;
        ToDifferential(estBit_[k], estDpBit_[k]);
        ToDifferentialMask(estMsk_[k], estDpMsk_[k]);
        TP_LOG(7,
            "<ctXps::BuildXP><EstBit(%08x,%08x):EstMsk(%08x,%08x)><EstDpBit%i(%08x,%08x):EstDpMsk%"
            "i("
            "%08x,%08x)>\n",
            estBit_[k][0], estBit_[k][1], estMsk_[k][0], estMsk_[k][1], k, estDpBit_[k][0],
            estDpBit_[k][1], k, estDpMsk_[k][0], estDpMsk_[k][1]);
    }
    return allKnown;
}

// Replaces each bit by its XOR with the bit sent after it, over both words as one 64-bit value. An
// inverted stream gives the same result, so the correlation needs no knowledge of the carrier
// polarity, nor of the HOW inversion when the TLM parity is unknown.
void ctXps::ToDifferential(const uint32_t* bits, uint32_t* out)
{
    const uint64_t v = static_cast<uint64_t>(bits[0]) << 32 | bits[1];
    const uint64_t d = (v ^ (v << 1)) & ~uint64_t{1};
    out[0] = static_cast<uint32_t>(d >> 32);
    out[1] = static_cast<uint32_t>(d);
}

// A transition is known only if both of its bits are. The two empty padding bits at the end of the
// first word therefore drop the transition from TLM to HOW, leaving 29 usable ones per fully known
// word.
void ctXps::ToDifferentialMask(const uint32_t* mask, uint32_t* out)
{
    const uint64_t m = static_cast<uint64_t>(mask[0]) << 32 | mask[1];
    const uint64_t d = m & (m << 1) & ~uint64_t{1};
    out[0] = static_cast<uint32_t>(d >> 32);
    out[1] = static_cast<uint32_t>(d);
}

// Returns the share of expected transitions that agree, 0 to 1, for one candidate. A bad index or
// null pointer gives 0, which no threshold accepts. Inputs are plain left-aligned bits and masks;
// the differential form is made here.
float ctXps::Xorr(int index, const uint32_t* received, const uint32_t* receivedMask)
{
    if (index < 0 || index >= kSubframes || received == nullptr || receivedMask == nullptr)
        return 0.0f;
    uint32_t bits[2], mask[2];
    ToDifferential(received, bits);
    ToDifferentialMask(receivedMask, mask);
    int estimated = 0, both = 0, agree = 0;
    for (int w = 0; w < 2; ++w) {
        // This is a subset of the expected mask, so a total below the expected one means that at
        // least one needed bit was a gap in reception.
        const uint32_t known = mask[w] & estDpMsk_[index][w];
        estimated += __builtin_popcount(estDpMsk_[index][w]);
        both += __builtin_popcount(known);
        agree += __builtin_popcount(~(bits[w] ^ estDpBit_[index][w]) & known);
    }
    matchMaskCount_ = static_cast<uint16_t>(both);
    matchBitCount_ = static_cast<uint16_t>(agree);
    TP_LOG(79, "<ctXps::Xorr>[ucEstMskCnt=%i][ucMatchMskCnt=%i][ucMatchBitCnt=%i]\n", estimated,
        both, agree);
    // Every expected bit must have been received; an empty pattern matches nothing.
    if (both < estimated || both == 0)
        return 0.0f;
    return static_cast<float>(agree) / static_cast<float>(both);
}

uint32_t ctXps::GetSubframeNum(int index) const
{
    return index >= 0 && index < kSubframes ? subframeNum_[index] : 0xFFFFFFFFu;
}

// Returns the index of the candidate starting at this count, or -1, which tells Search that the
// patterns must be rebuilt.
int ctXps::FindCandidate(uint32_t count) const
{
    for (int c = 0; c < kSubframes; ++c)
        if (subframeNum_[c] == count)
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

// Numbers outside 1 to 32 are ignored without a report. A second call for the same satellite
// replaces its record.
void TpPeBitAidMgr::SetBitAid(uint8_t sv, const LtsBitAid& aid)
{
    if (sv >= 1 && sv <= 32) {
        aids_[sv - 1] = aid;
        has_[sv - 1] = true;
    }
}

// reach-kept: bit-aid assistance input; no client here delivers navigation bits
int TpPeBitAidMgr::SetBitAid(int count, const TpPeBitAidEntry* entries)
{
    // Checked before the table is cleared, so a rejected call keeps the old records. A count of 0
    // is accepted, with or without a pointer, and empties the table.
    if (entries == nullptr && count > 0) {
        TpLog::AssertFailed("tppe_bitaidmgr", __LINE__);
        return 0;
    }
    // The list replaces the whole table: a satellite missing from it loses its record.
    for (int i = 0; i < 32; ++i) {
        aids_[i] = LtsBitAid();
        has_[i] = false;
    }
    for (int i = 0; i < count; ++i) {
        const TpPeBitAidEntry& e = entries[i];
        // Entries are indexed from 0 while records are looked up from 1, so index 31 becomes
        // satellite 32. An index out of range skips that entry alone.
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

// Returns D25 to D30 in bits 5 to 0 for data held in bits 29 to 6. The data must be in its form
// before inversion; the caller applies the flip for a previous D30 of 1. With zero data, d29 = 0
// and d30 = 1, only D26, D28 and D29 are set, giving 0x16.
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

// Returns the data bits of one word, not inverted and with the parity bits zero, or kUnknownWord
// when its source is absent or out of range. BuildBitAid adds parity and polarity, because these
// depend on the word before. towCount is the value sent in the HOW, that is, the count of the next
// subframe.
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
        // Starts as unknown so that a source reporting success without writing the word still
        // yields an unknown one.
        uint32_t d = kUnknownWord;
        int ok = 0;
        if (subFrame >= 1 && subFrame <= 3) {
            ok = eph_ != nullptr ? eph_->GetSubframeBits(sv, &d, subFrame, wordNum) : 0;
        } else if (subFrame == 5
            || (subFrame == 4
                && ((page >= 2 && page <= 5) || (page >= 7 && page <= 10) || page == 25))) {
            ok = alm_ != nullptr ? alm_->GetAlmPageBits(&d, page, subFrame, wordNum) : 0;
        } else if (subFrame == 4 && page == 18) {
            // Words 3 to 5 come from the ionosphere source and 6 to 9 from the UTC source. Word 10
            // has none here and stays unknown.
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

// Predicts kWords consecutive words for each satellite with a record, starting at the word in
// progress at timeMs. Count is zeroed before the other checks, so missing time or a null output
// yields an empty result. Satellites beyond the capacity are left out, highest numbers first.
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
    // A word lasts 600 ms (30 bits of 20 ms), so this rounds down to its start: 18700 becomes
    // 18600.
    const uint32_t start = timeMs - timeMs % 600u;
    for (uint8_t sv = 1; sv <= 32 && *count < capacity; ++sv) {
        if (!HasRecord(sv))
            continue;
        // The position in the message follows from the time alone. At 18600 ms the HOW count is 4,
        // the subframe 4, the page 1 and the word 2.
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
        // True while the previous word is complete with its parity, so that its last two bits can
        // be used for the next one.
        bool chain = false;
        uint32_t prev = 0; // the previous word as sent: its bits 1 and 0 are D29*, D30*
        for (int i = 0; i < TpPePredBits::kWords; ++i) {
            uint32_t d = GetWord(sv, tow, page, subFrame, wordNum);
            uint32_t w = 0;
            if (d & kUnknownWord) {
                // An unknown word hides its D29 and D30, so the following words carry no parity
                // until word 1 or 3 restarts the chain.
                chain = false;
                w = d | kNoParity;
            } else if (wordNum == 1 || wordNum == 3) {
                // Words 10 and 2 end in 00, so the words after them need nothing from their
                // predecessor, even if that one is unknown.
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
                // The inversion touches only the sent word; parity is computed from d, which still
                // holds the plain data with its two solved bits.
                w = (d30 ? d ^ 0x3FFFFFC0u : d) | Parity(d, d29, d30);
            } else {
                // The data is known but the previous D30 is not, so neither parity nor polarity
                // can be settled; kNoParity marks this for the reader of the word.
                w = d | kNoParity;
            }
            r.words[i] = w;
            // Must hold the word as sent, with its parity, and not the plain data d.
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

// Without a shared aid manager the object uses its own, so aids_ is never null and later code uses
// it unchecked. A manager passed in must outlive this object.
LtsMgr::LtsMgr(TpPeTimeManager* time, TpPeBitAidMgr* aids)
    : time_(time), aids_(aids != nullptr ? aids : &ownAids_)
{ }

// Takes the count as sent in a HOW, which is one ahead of the subframe carrying it. Count 4 gives
// 3 % 5 + 1 = 4; count 0 belongs to the last subframe of the week, 100799, and gives 5.
uint32_t LtsMgr::SubframeIdFromTow(uint32_t count)
{
    const uint32_t c = count <= 1 ? count + 100799u : count - 1u;
    return c % 5u + 1u;
}

// Drops bits, search position and matches but keeps the satellite and its time reference, so new
// bits can be searched without another Lms call.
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

// Finds the slot of a satellite. Unless readOnly is set, it makes one if needed, evicting another
// satellite when all slots are taken. Lms is the caller that creates; Bit and IsTowValid only
// read, so bits arriving before the first Lms are discarded.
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
            // The signed difference finds the oldest reference even when the counter has wrapped:
            // 0xFFFFFF00 counts as older than 0x100.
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

// Ties a local millisecond time to an epoch count. Search uses the pair to convert bit epochs to
// local time; stored bits and matches stay untouched.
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

// Appends count received bits, packed from bit 31 of words[0] down, the first at epochCount, then
// searches the new positions. Missing bits are stored as masked zeros so that a buffer index
// always stands for 20 epochs.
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
    // lastEpoch is where the next bit is expected. An earlier epoch means that the input went
    // back, so the old bits and matches no longer line up and are dropped.
    if (s->count > 0 && static_cast<int32_t>(epochCount - s->lastEpoch) < 0) {
        TP_LOG(79,
            "<LtsMgr::Bit::Reset>[ucSvId=%i][ulEpCnt=%i][aulBitWrd[0..1]=%08x,%08x][usNumBits=%i]"
            "\n",
            sv, static_cast<int>(epochCount), words[0], count > 32 ? words[1] : 0u, count);
        Clear(*s);
    }
    // Keeps lastEpoch = firstEpoch + 20 * count. When the buffer is full the oldest bit goes and
    // firstEpoch moves up by one bit; without that step Search would date all remaining bits
    // wrongly.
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
        // Rounds to the nearest whole bit: a lag of 29 gives one missing bit, a lag of 9 none. The
        // check above bounds this loop below kBits.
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

// Tries every unexamined bit position as the start of a TLM. The approximate time limits the
// comparison to the subframe boundary nearest that position. Returning early leaves examined
// alone, so the waiting bits are still searched once time and reference are known, if not pushed
// out by then.
void LtsMgr::Search(Slot& s)
{
    if (time_ == nullptr || !time_->IsTimeKnown() || !s.refKnown)
        return;
    // Positions shifted out of the full buffer can no longer be tested; without this the
    // subtraction below would wrap to a huge index.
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
        // Unsigned arithmetic also handles epochs before the reference, since the wrapped
        // difference adds back correctly.
        const uint32_t lms = s.refLms + (epoch - s.refEpoch);
        TpGpsTime g;
        time_->LmsToGpsTime(lms, &g, true);
        // Rounds to the nearest 6 s boundary: 20999 ms gives 3 and 21000 gives 4. The last 3 s of
        // the week round up to 100800, which becomes 0.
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
            // Built from within the subframe before, so that the first one starts at tow.
            const uint8_t sv = s.sv;
            // Adding the week length first avoids an underflow at count 0: it gives 100799, from
            // which BuildXP wraps back to 0. The lookup after the build thus finds tow at index 0.
            const uint32_t before
                = (tow + ctXps::kSubframesPerWeek - 1u) % ctXps::kSubframesPerWeek;
            // Despite their names, the first two getters supply the TLM message and its reserved
            // bits. With every value known the pattern is longer, so a lower score confirms alone:
            // 47 of 58 transitions, against 23 of 25 when none is known.
            dblChk = xps.BuildXP(before * 6000u, aids_->GetSf1Word3Bits(sv), aids_->GetIodcMsb(sv),
                         aids_->GetAlertFlag(sv), aids_->GetAntiSpoofFlag(sv))
                ? 0.8f
                : 0.89f;
            built = true;
            candidate = xps.FindCandidate(tow);
        }
        // The TLM and HOW that would start here, as a pair of words with their mask.
        uint32_t rx[2] = {}, rxMask[2] = {};
        for (int i = 0; i < 60; ++i) {
            const int shift = 31 - i % 30;
            rx[i / 30] |= static_cast<uint32_t>(s.bits[p + i] & 1u) << shift;
            rxMask[i / 30] |= static_cast<uint32_t>(s.mask[p + i] & 1u) << shift;
        }
        const float score = xps.Xorr(candidate, rx, rxMask);
        TP_LOG(79,
            "<ctXps::Xorr><Rat=%f,Idx=%i><SrcBit(%08x,%08x):SrcMsk(%08x,%08x)><EstDpBit0(%08x,%08x)"
            ">"
            "<EstDpBit1(%08x,%08x)><EstDpMsk(%08x,%08x)>\n",
            static_cast<double>(score), candidate, rx[0], rx[1], rxMask[0], rxMask[1],
            xps.EstDpBits(0)[0], xps.EstDpBits(0)[1], xps.EstDpBits(1)[0], xps.EstDpBits(1)[1],
            xps.EstDpMask(candidate)[0], xps.EstDpMask(candidate)[1]);
        if (!(score > 0.71f))
            continue;
        // The same offset enters each match time, so it cancels when two matches are compared.
        const uint32_t matchLms = lms + 40u;
        if (s.matchCount == 0) {
            s.matchCount = 1;
            // A strong first match is enough alone; a score between 0.71 and dblChk is held until
            // a second match agrees.
            s.towValid = score > dblChk;
            s.matchLms = matchLms;
            s.matchEpoch = epoch;
            s.matchTow = tow;
            s.score = score;
            TP_LOG(7, "<LtsMgr%i::Match#%i> (DblChk=%c) (Tow=%i) (Lms=%i)\n", s.sv, 1,
                s.towValid ? 'T' : 'F', static_cast<int>(tow), static_cast<int>(matchLms));
            continue;
        }
        // Genuine matches lie whole subframes apart, so a difference of 12001 ms leaves 1 and
        // agrees. The stored match is kept as the anchor, and later ones are compared with it.
        const int32_t d = static_cast<int32_t>(matchLms - s.matchLms) % 6000;
        if (d >= -1 && d <= 1) {
            ++s.matchCount;
            s.towValid = 1;
            TP_LOG(7, "<LtsMgr%i::Match#%i> (Tow=%i,%i) (Lms=%i,%i)\n", s.sv, s.matchCount,
                static_cast<int>(s.matchTow), static_cast<int>(tow), static_cast<int>(s.matchLms),
                static_cast<int>(matchLms));
        } else if (score > s.score) {
            // A better score at another alignment replaces the stored match. Validity is judged
            // afresh, so a TOW accepted earlier can become unconfirmed again.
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
    // The first position not yet tested: with 100 bits the loop ends at 36 and this points to 37.
    // Resuming there keeps one position from being counted as two agreeing matches.
    s.examined = s.firstEpoch + (s.count - 63u) * 20u;
}

// Patterns are built anew in each Search, so the values take effect with the next bits; stored
// matches are not rescored.
void LtsMgr::SetBitAid(uint8_t sv, const LtsBitAid& aid) { aids_->SetBitAid(sv, aid); }

bool LtsMgr::IsTowValid(uint8_t sv)
{
    // The limit is just under 3 s, half a subframe. With a larger time error the rounding in
    // Search could pick a neighbouring boundary, so a match is not reported even if stored.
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
