// The measurement request's report builder: the quality selection of the satellites that go
// into a measured report (score, ordering, at most eight good ones before the weak ones are
// cut), the code-phase and RMS-error encodings, the report itself and its compact record.
#pragma once

#include <cstdint>

#include "TpPeMeasReport.h"

class TpPeMsmtMgr;
class TpUtlSet;
class TpUtlSlogOutput;
struct TpMeasSv;

class TpPeRqHdlrMeas {
public:
    static constexpr int kQaCandidates = 36;
    static constexpr double kL1Hz = 1575420000.0;

    struct QaCandidate {
        uint16_t svId = 0;
        double score = 0.0;
    };

    // Lower is better; -1 for a record without code lock.
    static double MeasQaScore(const TpMeasSv& sv);
    // Ascending score: 1, 0, -1 for greater, equal, smaller.
    static int CompareQa(const void* a, const void* b);
    // The satellites of the current and held sets that pass the quality selection.
    static TpUtlSet& MeasQa(TpUtlSet& out, const TpPeMsmtMgr& msmt);

    // Whole and fractional chips of a fraction f of a code millisecond.
    static void FracMsToChips(double f, uint32_t* whole, uint32_t* frac);
    // Pseudorange RMS error index of a value in metres.
    static uint32_t RmsIndex(double metres);

    // Fills the report from the current measurements; raw asks for measured entries.
    void GetMeas(const TpPeMsmtMgr& msmt, TpPeMeasReport* report, bool raw) const;
    // Range aids are not a source in this build (the predicted report needs the handler's
    // position and the range aid generator): the report is measured or empty.
    bool UseRangeAids() const { return false; }
    // Compact record type 14 when compact records are wanted.
    static void LogReport(const TpPeMeasReport& report, TpUtlSlogOutput* output = nullptr);

    // Handler state the report reads.
    bool m_bPosValid = false;
    uint32_t m_ulTimeUncMs = 0xFFFFFFFFu;
    uint32_t m_ulTimeGpsTowMs = 0;
    uint32_t m_ulTimeAsicLms = 0;
    bool m_bCtime = false;     // coarse time was given
    uint32_t m_ulCn0Count = 0; // entries of the C/N0 table
    uint32_t m_ulPsf = 0;      // feature word; bit 11 allows early measurements
};
