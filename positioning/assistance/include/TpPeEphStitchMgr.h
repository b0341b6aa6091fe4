// Ephemeris stitching for one GPS or QZSS satellite: words 3..10 of subframes 1..3 gathered from
// many noisy receptions into one confirmed set. Each on-air word is checked with the parity
// equations, its polarity resolved, and kept with a confirmation count; a differing word becomes
// a candidate that takes over once seen twice (at once when it decoded cleanly).
#pragma once

#include <cstdint>

#include "TpUtlSet.h"

class TpPeEphStitchMgr {
public:
    static constexpr uint32_t kRestartMs = 21600000u;

    explicit TpPeEphStitchMgr(uint32_t lms = 0) { Reset(lms); }

    void Reset(uint32_t lms);
    // One on-air word (30 bits; bit 30 set: doubtful, bit 31 set: ignored) at position 0..7.
    void AddWord(int subFrame, int position, uint32_t word);
    // Subframe 1..3 with its time of week (s) and words 3..10 as received on air; true when the
    // three subframes are complete, their issues agree and subframes 2 and 3 are verified.
    [[nodiscard]] bool SetSubframe(
        int subFrame, uint32_t towSec, const uint32_t* words3to10, uint32_t lms);

    // The kept entry of a word: data bits at 31..8, inferred previous bits at 7..6, own last
    // bits at 5..4, count at 3..0.
    uint32_t Kept(int subFrame, int position) const { return kept_[subFrame - 1][position]; }
    // The 24 data bits of a kept word.
    uint32_t Data(int subFrame, int position) const { return kept_[subFrame - 1][position] >> 8; }
    [[nodiscard]] bool IsComplete(int subFrame) const;
    uint8_t Status(int subFrame) const { return status_[subFrame - 1]; }
    uint32_t ResetLms() const { return resetLms_; }

    // XOR of all bits of a word.
    static uint32_t Parity(uint32_t word);
    // The previous word's (D29*, D30*) that make an on-air word's parity hold, as bits 1..0;
    // -1 when none does.
    [[nodiscard]] static int InferPrevBits(uint32_t word);

private:
    void UpdateStatus(int sf);
    void EvaluateIode();
    void WalkChain(int sf);
    static uint32_t Count(uint32_t e) { return e & 15u; }
    static uint32_t WithCount(uint32_t e, uint32_t c) { return (e & ~15u) | (c > 15 ? 15 : c); }

    uint32_t resetLms_ = 0;
    uint32_t kept_[3][8] = {};
    uint32_t cand_[3][8] = {};
    uint8_t status_[3] = {};
    uint8_t verified_ = 0;
    TpUtlSet received_;
    uint32_t frame_ = 0xFFFFFFFFu;
    int32_t iode_ = -1;
    bool iodeConsistent_ = false;
};
