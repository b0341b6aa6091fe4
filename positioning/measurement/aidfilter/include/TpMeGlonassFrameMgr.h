// The GLONASS frame manager: finds the 2-second strings of one satellite's navigation message in
// the channel's 10-ms symbols (85 relative-coded data bits in meander, then the 30-symbol time
// mark), or in 20-ms data bits once the channel wipes the meander off, checks each string's
// Hamming code, hands good strings to the position engine and keeps the satellite's time of day
// from string 1. It also tells the channel which symbols to expect at a given time, so that the
// channel can wipe the meander and the time mark off its correlations.
#pragma once

#include <cstdint>

#include "TpMeAidRecords.h"
#include "TpUtlPatchBase.h"

class TpMePeLink;
struct TpMeDataBits;

// The expected symbols from a given time on, for the channel's wipe-off.
struct TpMeGlnsWipeOff {
    // 160 symbols of 10 ms, the first in the most significant bit of symbols[0].
    uint8_t symbols[20] = {};
    uint8_t timeMark = 0;     // 1: the time mark (and so the pattern) is known
    uint8_t phase = 0;        // the first symbol's place in the 200-symbol string
    uint8_t meanderPhase = 0; // 1 when the last frequency-locked block ended on a bit's first half
};

class TpMeGlonassFrameMgr : public TpUtlPatchBase {
public:
    static constexpr const char* kModule = "tpme_glonassframemgr";
    static constexpr int kHistory = 256;

    TpMeGlonassFrameMgr(uint8_t svId, TpMePeLink* sink);
    ~TpMeGlonassFrameMgr() override = default;
    TpMeGlonassFrameMgr(const TpMeGlonassFrameMgr&) = delete;
    TpMeGlonassFrameMgr& operator=(const TpMeGlonassFrameMgr&) = delete;

    virtual void Update(const TpMeDataBits& fll, const TpMeDataBits& pll);
    // The string-start epoch and the time of day (ms) there, and whether the time mark is known;
    // true when the time of day is valid.
    [[nodiscard]] virtual bool GetTodMeas(uint32_t* epoch, uint32_t* todMs, bool* timeMark) const;
    virtual void GetWipeOffPattern(uint32_t epoch, uint32_t symbol, TpMeGlnsWipeOff* out) const;
    virtual void Restart();
    [[nodiscard]] static bool CheckString(const uint32_t words[3]);
    [[nodiscard]] static bool SolveString(
        uint32_t words[3], const uint32_t erased[3], const uint32_t suspect[3]);

    uint16_t GetSvId() const { return m_svId; }
    [[nodiscard]] bool TimeMarkFound() const { return m_rec.timeMark != 0; }
    [[nodiscard]] bool TodValid() const { return m_rec.todValid != 0; }

private:
    struct History {
        uint16_t count;
        uint32_t endEpoch;
        uint8_t sym[kHistory]; // oldest first
        uint8_t weak[kHistory];
    };
    // A demodulator's history followed by the block when the block continues it.
    struct Symbols {
        int count;
        uint32_t endEpoch;
        uint8_t sym[kHistory + 100];
        uint8_t weak[kHistory + 100];
    };
    struct StringBuffer {
        uint32_t bits[4];
        uint32_t known[4];
        uint8_t quiet;
        uint8_t tooMany;
        uint8_t init;
        uint32_t sum;
        uint32_t strings;
        int32_t lastPos;
        uint8_t hasEnd;
        uint32_t lastEnd;
    };
    struct Record {
        History hist[2];
        uint8_t timeMark;
        uint8_t todValid;
        uint32_t stringStart;
        uint32_t todMs;
        uint32_t lastFllEnd;
        StringBuffer str[2];
    };

    void SearchSymbols(const TpMeDataBits& fll, const TpMeDataBits& pll);
    void Join(const TpMeDataBits& block, int count, const History& hist, Symbols* out) const;
    // The two candidate strings (84 bits) of the 200 symbols ending at index last.
    static void Candidates(const Symbols& s, int last, uint32_t out[2][3], uint32_t weak[2][3]);
    void SoftCombine(const uint32_t cand[4][3], const uint32_t weak[4][3], int count) const;
    void SearchWipedOff(const TpMeDataBits& fll, const TpMeDataBits& pll);
    void AppendSymbols(const TpMeDataBits& block, History& hist);
    // A string found in the bits of one demodulator (true when one is complete).
    [[nodiscard]] bool SearchStringBits(
        const TpMeDataBits& block, int demod, uint32_t string[3], uint32_t* delay);
    void HandOver(
        const uint32_t string85[3], uint32_t delay, const TpMeDataBits& block, bool symbols);

    uint8_t m_svId;
    TpMePeLink* m_sink;
    Record m_rec{};
};
