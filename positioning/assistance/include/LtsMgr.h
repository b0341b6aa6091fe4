// Time-of-week recovery from raw navigation bits: the newest bits of up to 12 GPS satellites are
// kept with their chip epoch counts; at each bit position the TLM and HOW words that a subframe
// starting at the nearest 6-second boundary would carry are correlated with the received bits.
// A good match fixes the time of week of the bit stream; a second consistent one confirms it.
#pragma once

#include <cstdint>

#include "TpMeAidRecords.h"

class AlmMgr;
class TpPeEphMgr;
class TpPeIonoMgr;
class TpPeTimeManager;
class TpPeUtcMgr;

// What a satellite's last decoded TLM and HOW words tell about the next ones: the TLM message
// (14 bits; 0x4000 = unknown), the TLM's two reserved bits (4 = unknown), the HOW's alert and
// anti-spoof flags (2 = unknown).
struct LtsBitAid {
    uint16_t tlmMessage = 0x4000;
    uint8_t tlmFlags = 4;
    uint8_t alert = 2;
    uint8_t antiSpoof = 2;
    [[nodiscard]] bool FullyKnown() const
    {
        return tlmMessage < 0x4000 && tlmFlags < 4 && alert < 2 && antiSpoof < 2;
    }
};

// One satellite's bit-aid entry as assistance gives it (the data of a GPS TOW assist).
struct TpPeBitAidEntry {
    uint8_t svIndex = 0; // 0..31; others are ignored
    uint16_t tlmMessage = 0x4000;
    uint8_t antiSpoof = 2;
    uint8_t alert = 2;
    uint8_t tlmReserved = 4;
};

// The bit-aid values of the GPS satellites (1..32), from assistance or from their last decoded
// TLM and HOW words: the 14 TLM message bits (0x4000 = unknown), the TLM's two reserved bits (4 =
// unknown), the alert and anti-spoof flags (2 = unknown). With its sources bound it predicts the
// words the satellites will send next, with parity, for bit aiding.
class TpPeBitAidMgr {
public:
    static constexpr uint32_t kUnknownWord = 0x80000000u;
    static constexpr uint32_t kNoParity = 0x40000000u;

    // The stored navigation data the predicted words come from; any may be null.
    void Bind(const TpPeTimeManager* time, TpPeEphMgr* eph, const AlmMgr* alm,
        const TpPeIonoMgr* iono, const TpPeUtcMgr* utc);

    // Others than 1..32 are ignored.
    void SetBitAid(uint8_t sv, const LtsBitAid& aid);
    // Assistance: forgets every record, then keeps each entry whose satellite index is 0..31.
    // Returns 1 (0 for a null input, an assertion).
    int SetBitAid(int count, const TpPeBitAidEntry* entries);
    LtsBitAid GetBitAid(uint8_t sv) const;
    [[nodiscard]] bool HasRecord(uint8_t sv) const { return sv >= 1 && sv <= 32 && has_[sv - 1]; }
    uint16_t GetSf1Word3Bits(uint8_t sv) const { return GetBitAid(sv).tlmMessage; }
    uint8_t GetIodcMsb(uint8_t sv) const { return GetBitAid(sv).tlmFlags; }
    // 2 (4 for the reserved bits, 0x4000 for the message) when the satellite has no record.
    uint8_t GetAlertFlag(uint8_t sv) const { return GetBitAid(sv).alert; }
    uint8_t GetAntiSpoofFlag(uint8_t sv) const { return GetBitAid(sv).antiSpoof; }
    uint8_t GetTlmReservedBits(uint8_t sv) const { return GetBitAid(sv).tlmFlags; }
    uint16_t GetTlmMessage(uint8_t sv) const { return GetBitAid(sv).tlmMessage; }

    // Data word (bits 29..6, parity bits 0) number 1..10 of a subframe (1..5) with a HOW
    // time-of-week count and page (1..25, subframes 4 and 5); kUnknownWord when not known.
    uint32_t GetWord(uint8_t sv, uint32_t towCount, int page, int subFrame, int wordNum) const;
    // One record per satellite with a bit-aid record, from the word that contains timeMs (GPS
    // time of week) on; nothing unless the GPS time is set and its uncertainty known. At most
    // capacity records; their number goes to *count.
    void BuildBitAid(uint32_t timeMs, TpPePredBits* out, int capacity, int* count) const;

    // The parity bits (5..0) of data bits 29..6 after a word ending in d29, d30.
    static uint32_t Parity(uint32_t data, uint32_t d29, uint32_t d30);

private:
    LtsBitAid aids_[32];
    bool has_[32] = {};
    const TpPeTimeManager* time_ = nullptr;
    TpPeEphMgr* eph_ = nullptr;
    const AlmMgr* alm_ = nullptr;
    const TpPeIonoMgr* iono_ = nullptr;
    const TpPeUtcMgr* utc_ = nullptr;
};

// The expected TLM and HOW words of the three subframes that follow a time, with masks of the
// bits whose values are known, and the same patterns in differential form (each bit the
// exclusive-or of two neighbouring transmitted bits), which is blind to the polarity of the
// received stream. A pair of words is TLM then HOW, each word's 30 bits in bits 31..2 (bit 31
// sent first).
class ctXps {
public:
    static constexpr int kSubframes = 3;
    static constexpr uint32_t kSubframesPerWeek = 100800;

    // Builds the patterns of the three subframes after timeMs (GPS time of week). tlmMessage:
    // 14 bits, 0x4000 = unknown; tlmFlags: the TLM's two reserved bits, 4 = unknown; alert and
    // antiSpoof: bit 0, 2 = unknown. True when every value was known.
    [[nodiscard]] bool BuildXP(
        uint32_t timeMs, uint16_t tlmMessage, uint8_t tlmFlags, uint8_t alert, uint8_t antiSpoof);
    // Time-of-week count (6-s units) of subframe 0..2; 0xFFFFFFFF before a build or for another
    // index.
    uint32_t GetSubframeNum(int index) const;
    // Share 0..1 of the known differential bits of subframe `index` that the received pair of
    // words (same layout, with its mask) matches; 0 unless every known bit was received.
    float Xorr(int index, const uint32_t* received, const uint32_t* receivedMask);
    // Of the last Xorr: known differential bits in both patterns, and those that agreed.
    [[nodiscard]] uint16_t MatchMaskCount() const { return matchMaskCount_; }
    [[nodiscard]] uint16_t MatchBitCount() const { return matchBitCount_; }
    [[nodiscard]] uint32_t TimeMs() const { return timeMs_; }
    // The subframe that starts at count, -1 when none does.
    [[nodiscard]] int FindCandidate(uint32_t count) const;

    const uint32_t* EstBits(int index) const { return estBit_[Clamp(index)]; }
    const uint32_t* EstMask(int index) const { return estMsk_[Clamp(index)]; }
    const uint32_t* EstDpBits(int index) const { return estDpBit_[Clamp(index)]; }
    const uint32_t* EstDpMask(int index) const { return estDpMsk_[Clamp(index)]; }

    // A pair of words in differential form: bit i is bit i xor bit i - 1 across the pair (bit 0
    // of the first word with bit 31 of the second); bit 0 of the second word is 0.
    static void ToDifferential(const uint32_t* bits, uint32_t* out);
    // The matching mask: a bit is known only where both of its neighbours are.
    static void ToDifferentialMask(const uint32_t* mask, uint32_t* out);

private:
    static int Clamp(int index) { return index >= 0 && index < kSubframes ? index : 0; }

    uint32_t timeMs_ = 0;         // the time the patterns were built for
    uint16_t matchMaskCount_ = 0; // both cleared by each build
    uint16_t matchBitCount_ = 0;
    uint32_t estBit_[kSubframes][2] = {};
    uint32_t estMsk_[kSubframes][2] = {};
    uint32_t subframeNum_[kSubframes] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    uint32_t estDpBit_[kSubframes][2] = {};
    uint32_t estDpMsk_[kSubframes][2] = {};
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

    // aids: the engine's bit-aid manager; without one the manager keeps its own.
    explicit LtsMgr(TpPeTimeManager* time, TpPeBitAidMgr* aids = nullptr);

    // Slot of a GPS satellite (1..32); a read-only lookup makes none.
    Slot* Lookup(uint8_t sv, bool readOnly);
    void Lms(uint8_t sv, uint32_t refLms, uint32_t epochCount);
    // count bits, most significant first in each 32-bit word, the first at epochCount.
    void Bit(uint8_t sv, uint16_t count, const uint32_t* words, uint32_t epochCount);
    [[nodiscard]] bool IsTowValid(uint8_t sv);
    // Bit aid of a GPS satellite (1..32; others are ignored), from its decoded TLM and HOW.
    void SetBitAid(uint8_t sv, const LtsBitAid& aid);
    static uint32_t SubframeIdFromTow(uint32_t count);

private:
    void Search(Slot& s);
    void Clear(Slot& s);

    TpPeTimeManager* time_;
    Slot slots_[kSlots];
    TpPeBitAidMgr ownAids_;
    TpPeBitAidMgr* aids_;
};
