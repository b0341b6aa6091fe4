// Time-of-week recovery from raw navigation bits: the newest bits of up to 12 GPS satellites are
// kept with their chip epoch counts; at each bit position the TLM and HOW words that a subframe
// starting at the nearest 6-second boundary would carry are correlated with the received bits.
// A good match fixes the time of week of the bit stream; a second consistent one confirms it.
#pragma once

#include <cstdint>

class TpPeTimeManager;

// What a satellite's last decoded TLM and HOW words tell about the next ones: the TLM message
// (14 bits; 0x4000 = unknown), the TLM's two reserved bits (4 = unknown), the HOW's alert and
// anti-spoof flags (2 = unknown).
struct LtsBitAid {
    uint16_t tlmMessage = 0x4000;
    uint8_t tlmFlags = 4;
    uint8_t alert = 2;
    uint8_t antiSpoof = 2;
    bool FullyKnown() const
    {
        return tlmMessage < 0x4000 && tlmFlags < 4 && alert < 2 && antiSpoof < 2;
    }
};

// The expected words of the subframes near a time: the preamble, the HOW's time-of-week count,
// subframe id and its two zero parity bits, and whatever the satellite's bit aid adds (the TLM
// message and reserved bits with the TLM's parity, the alert and anti-spoof bits); bits the
// receiver cannot know are masked out.
class LtsPatterns {
public:
    // Expected bits (64: TLM then HOW, first transmitted first) of the subframe that starts at
    // time-of-week count `count` (6-s units), with their mask. True when the bit aid was fully
    // known.
    static bool Build(uint32_t count, const LtsBitAid& aid, uint8_t* bits, uint8_t* mask);
    static void Build(uint32_t count, uint8_t* bits, uint8_t* mask)
    {
        (void)Build(count, LtsBitAid(), bits, mask);
    }
    // Share of masked bits that agree, under the best of the four polarities (whole stream
    // inverted or not, HOW data complemented by the TLM's last bit or not): 0..1.
    static float Xorr(const uint8_t* expected, const uint8_t* mask, const uint8_t* received,
        const uint8_t* receivedMask);
};

class LtsMgr {
public:
    static constexpr int kSlots = 12;
    static constexpr int kBits = 608;

    struct Slot {
        uint8_t sv = 0; // 0 = free
        uint8_t towValid = 0;
        uint8_t matchCount = 0;
        uint32_t matchLms = 0;
        uint32_t matchEpoch = 0;
        uint32_t matchTow = 0; // 6-s units
        float score = -3.4028235e38f;
        uint32_t firstEpoch = 0;
        uint32_t lastEpoch = 0; // epoch count just after the newest bit
        uint32_t examined = 0;  // epoch count up to which positions were searched
        uint16_t count = 0;
        uint8_t bits[kBits] = {};
        uint8_t mask[kBits] = {};
        uint32_t refLms = 0;
        uint32_t refEpoch = 0;
        bool refKnown = false;
    };

    explicit LtsMgr(TpPeTimeManager* time);

    // Slot of a GPS satellite (1..32); a read-only lookup makes none.
    Slot* Lookup(uint8_t sv, bool readOnly);
    void Lms(uint8_t sv, uint32_t refLms, uint32_t epochCount);
    // count bits, most significant first in each 32-bit word, the first at epochCount.
    void Bit(uint8_t sv, uint16_t count, const uint32_t* words, uint32_t epochCount);
    bool IsTowValid(uint8_t sv);
    // Bit aid of a GPS satellite (1..32; others are ignored), from its decoded TLM and HOW.
    void SetBitAid(uint8_t sv, const LtsBitAid& aid);
    LtsBitAid GetBitAid(uint8_t sv) const;
    static uint32_t SubframeIdFromTow(uint32_t count);

private:
    void Search(Slot& s);
    void Clear(Slot& s);

    TpPeTimeManager* time_;
    Slot slots_[kSlots];
    LtsBitAid aids_[32];
};
