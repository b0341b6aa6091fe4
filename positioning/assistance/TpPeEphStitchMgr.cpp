// Ephemeris stitching: parity, polarity, confirmation counts, issue-of-data state and the
// polarity chain of a subframe.
#include "TpPeEphStitchMgr.h"

#include "TpLog.h"

namespace {

// Parity taps (IS-GPS-200 table 20-XIV): data bits d1..d24 are word bits 29..6.
constexpr uint32_t kTaps[6] = {
    0x3B1F3480u, // D25: d1 d2 d3 d5 d6 d10 d11 d12 d13 d14 d17 d18 d20 d23
    0x1D8F9A40u, // D26
    0x2EC7CD00u, // D27
    0x1763E680u, // D28
    0x2BB1F340u, // D29
    0x0B7A89C0u, // D30
};
// Says which of the previous word's last two bits, D29 or D30, enters each of the six parity
// equations, in the order of kTaps.
constexpr int kStar[6] = {29, 30, 29, 30, 30, 29};

// An entry holds 24 data bits in bits 31 to 8, four polarity bits in 7 to 4 and a sighting count
// in the low four, which is not compared. Polarity bits that are all inverted still match, since
// the same word may be received with the whole signal flipped.
bool SameWord(uint32_t a, uint32_t b)
{
    if ((a >> 8) != (b >> 8))
        return false;
    const uint32_t ha = (a >> 4) & 15u, hb = (b >> 4) & 15u;
    return ha == hb || ha == (hb ^ 15u);
}

} // namespace

// Folds the word onto itself so that bit 0 ends up as the XOR of all 32 bits.
uint32_t TpPeEphStitchMgr::Parity(uint32_t w)
{
    w ^= w >> 16;
    w ^= w >> 8;
    w ^= w >> 4;
    w ^= w >> 2;
    w ^= w >> 1;
    return w & 1u;
}

// The parity of a word depends on the last two bits of the word before it, so all four pairs are
// tried and the one satisfying the six equations is returned as D29 * 2 + D30. No match or more
// than one gives -1.
int TpPeEphStitchMgr::InferPrevBits(uint32_t word)
{
    int found = -1;
    for (int prev = 0; prev < 4; ++prev) {
        const uint32_t d29 = (prev >> 1) & 1u, d30 = prev & 1u;
        const uint32_t data = d30 ? (word ^ 0x3FFFFFC0u) : word;
        bool ok = true;
        for (int i = 0; i < 6 && ok; ++i) {
            const uint32_t p = Parity(data & kTaps[i]) ^ (kStar[i] == 29 ? d29 : d30);
            ok = p == ((word >> (5 - i)) & 1u);
        }
        if (ok) {
            if (found >= 0)
                return -1;
            found = prev;
        }
    }
    return found;
}

void TpPeEphStitchMgr::Reset(uint32_t lms)
{
    for (int s = 0; s < 3; ++s) {
        for (int p = 0; p < 8; ++p)
            kept_[s][p] = cand_[s][p] = 0;
        status_[s] = 0;
    }
    verified_ = 0;
    received_.ClearAll();
    // No towSec / 30 can reach this value, so the next subframe is sure to start a new frame.
    frame_ = 0xFFFFFFFFu;
    iode_ = -1;
    iodeConsistent_ = false;
    resetLms_ = lms;
}

// A bit is set once its word counts at least 2, which takes one clean sighting or two unclean
// ones.
void TpPeEphStitchMgr::UpdateStatus(int sf)
{
    uint8_t st = 0;
    for (int p = 0; p < 8; ++p) {
        if (Count(kept_[sf][p]) > 1)
            st = static_cast<uint8_t>(st | (1u << p));
    }
    status_[sf] = st;
}

void TpPeEphStitchMgr::AddWord(int subFrame, int position, uint32_t word)
{
    if (position < 0 || position > 7 || subFrame < 1 || subFrame > 3) {
        TpLog::AssertFailed("tppe_ephstitchmgr", __LINE__);
        return;
    }
    // Bit 31 rejects the word outright, while bit 30 only lowers its weight from 2 to 1. The low
    // 30 bits are the word as received.
    if (word & 0x80000000u)
        return;
    const bool clean = (word & 0x40000000u) == 0;
    const uint32_t w = word & 0x3FFFFFFFu;
    const int prev = InferPrevBits(w);
    if (prev < 0)
        return;
    // The upper two bits are the inferred end of the previous word and the lower two are this
    // word's own end; WalkChain later matches them between neighbours.
    uint32_t h = static_cast<uint32_t>(prev) << 2 | (w & 3u);
    // Position 0 is word 3, and the handover word before it always ends in 00. An inferred 11
    // therefore means inverted polarity and all four bits are flipped; 01 or 10 cannot be right,
    // and the word is dropped.
    if (position == 0) {
        if ((h >> 2) == 3u)
            h ^= 15u;
        if ((h >> 2) != 0u)
            return;
    } else if (position == 7) {
        // Word 10 itself ends in 00, so here its own two bits settle the polarity.
        if ((h & 3u) != 0u)
            h ^= 15u;
        if ((h & 3u) != 0u)
            return;
    }
    // The data bits as sent: complemented on air when the previous word ended in 1.
    const uint32_t data = ((prev & 1) ? (w ^ 0x3FFFFFC0u) : w) >> 6;
    const uint32_t entry = data << 8 | h << 4;
    const int sf = subFrame - 1;
    uint32_t& kept = kept_[sf][position];
    uint32_t& cand = cand_[sf][position];
    const uint32_t add = clean ? 2u : 1u;
    bool replaced = false;
    if (kept == 0) {
        // Any stored word has a count of at least 1, which is why zero can stand for an empty
        // slot.
        kept = WithCount(entry, add);
        replaced = true;
    } else if (SameWord(kept, entry)) {
        kept = WithCount(kept, Count(kept) + add);
    } else if (!clean) {
        // An unclean word that contradicts the kept one must be seen twice before it takes over;
        // the old word then becomes the candidate and can win its place back.
        if (cand == 0 || !SameWord(cand, entry))
            cand = WithCount(entry, 1);
        else
            cand = WithCount(cand, Count(cand) + 1);
        if (Count(cand) > 1) {
            const uint32_t old = kept;
            kept = cand;
            cand = old;
            replaced = true;
        }
    } else {
        // A clean word displaces the kept one at once.
        cand = kept;
        kept = WithCount(entry, 2);
        replaced = true;
    }
    // The polarity chain was proved with the old word, so it has to be walked again.
    if (replaced)
        verified_ = static_cast<uint8_t>(verified_ & ~(1u << sf));
    UpdateStatus(sf);
    received_.Set(static_cast<uint32_t>(subFrame * 16 + position));
}

bool TpPeEphStitchMgr::IsComplete(int subFrame) const
{
    // Subframe 1 can do without positions 1 to 3, words 4 to 6; the other two subframes need all
    // eight words.
    const uint8_t need = subFrame == 1 ? 0xF1u : 0xFFu;
    return (status_[subFrame - 1] & need) == need;
}

void TpPeEphStitchMgr::EvaluateIode()
{
    // The issue of data from the three words that carry it: subframe 1 word 8 (IODC low byte),
    // subframe 2 word 3 and subframe 3 word 10, each the first 8 data bits.
    const uint32_t entries[3] = {kept_[0][5], kept_[1][0], kept_[2][7]};
    // If the first pass drops a value that no longer fits, the second can adopt its successor in
    // the same call.
    for (int pass = 0; pass < 2; ++pass) {
        int32_t confirmed = -1;
        bool differs = false;
        for (uint32_t e : entries) {
            if (Count(e) <= 1)
                continue;
            const int32_t v = static_cast<int32_t>(e >> 24);
            if (confirmed < 0)
                confirmed = v;
            if (iode_ >= 0 && v != iode_)
                differs = true;
        }
        // With no confirmed word, two subframes that agree on the issue serve instead, even if
        // each was seen only once.
        if (confirmed < 0) {
            for (int i = 0; i < 3 && confirmed < 0; ++i) {
                for (int j = i + 1; j < 3; ++j) {
                    if (entries[i] != 0 && (entries[i] >> 24) == (entries[j] >> 24)
                        && Count(entries[i]) + Count(entries[j]) > 1)
                        confirmed = static_cast<int32_t>(entries[i] >> 24);
                }
            }
        }
        bool change = false;
        if (iode_ < 0 && confirmed >= 0) {
            iode_ = confirmed;
            change = true;
        } else if (differs) {
            iode_ = -1;
            change = true;
        }
        if (!change)
            return;
        for (int s = 0; s < 3; ++s) {
            for (int p = 0; p < 8; ++p) {
                if (received_.IsSet(static_cast<uint32_t>((s + 1) * 16 + p))
                    && Count(kept_[s][p]) > 1)
                    kept_[s][p] = WithCount(kept_[s][p], 1);
                if (Count(cand_[s][p]) > 1)
                    cand_[s][p] = WithCount(cand_[s][p], 1);
            }
            UpdateStatus(s);
        }
        received_.ClearAll();
        if (pass == 1)
            return;
    }
}

// Expects all eight words to be present, so callers check the status first.
void TpPeEphStitchMgr::WalkChain(int sf)
{
    if (verified_ & (1u << sf))
        return;
    for (int p = 7; p >= 1; --p) {
        const uint32_t inferred = (kept_[sf][p] >> 6) & 3u;
        const uint32_t own = (kept_[sf][p - 1] >> 4) & 3u;
        // Neighbours may have been stored with opposite polarity, so a full complement also
        // passes: inferred 01 fits 01 or 10, but not 00 or 11. On a break, the words from there to
        // the end fall back to one sighting and must be confirmed again.
        if (inferred != own && inferred != (own ^ 3u)) {
            for (int q = p; q < 8; ++q)
                kept_[sf][q] = WithCount(kept_[sf][q], 1);
            UpdateStatus(sf);
            return;
        }
    }
    if (((kept_[sf][0] >> 6) & 3u) != 0u) {
        for (int q = 0; q < 8; ++q)
            kept_[sf][q] = WithCount(kept_[sf][q], 1);
        UpdateStatus(sf);
        return;
    }
    verified_ = static_cast<uint8_t>(verified_ | (1u << sf));
}

bool TpPeEphStitchMgr::SetSubframe(
    int subFrame, uint32_t towSec, const uint32_t* words, uint32_t lms)
{
    if (subFrame < 1 || subFrame > 3 || words == nullptr) {
        TpLog::AssertFailed("tppe_ephstitchmgr", __LINE__);
        return false;
    }
    // Unsigned subtraction keeps the age right when the millisecond counter wraps.
    if (lms - resetLms_ > kRestartMs)
        Reset(lms);
    // A frame is five subframes of 6 s. A new one clears the consistency flag, so each frame has
    // to show the current issue of data again.
    const uint32_t frame = towSec / 30u;
    if (frame != frame_) {
        frame_ = frame;
        received_.ClearAll();
        iodeConsistent_ = false;
    }
    for (int p = 0; p < 8; ++p)
        AddWord(subFrame, p, words[p]);
    // Has to come before the chain walks and the final test, since it can lower counts and make a
    // subframe incomplete again.
    EvaluateIode();
    for (int sf = 2; sf <= 3; ++sf) {
        if (IsComplete(sf))
            WalkChain(sf - 1);
    }
    // The chain needs every neighbour, so subframe 1 is walked only when its optional words are
    // confirmed as well.
    if (IsComplete(1) && status_[0] == 0xFFu)
        WalkChain(0);
    const int iodPos[3] = {5, 0, 7};
    const uint32_t own = kept_[subFrame - 1][iodPos[subFrame - 1]];
    if (iode_ >= 0 && own != 0 && static_cast<int32_t>(own >> 24) == iode_)
        iodeConsistent_ = true;
    // Mask 6 asks for the chains of subframes 2 and 3 only, since subframe 1 may count as complete
    // with gaps that its chain could not bridge.
    return IsComplete(1) && IsComplete(2) && IsComplete(3) && iodeConsistent_
        && (verified_ & 6u) == 6u;
}
