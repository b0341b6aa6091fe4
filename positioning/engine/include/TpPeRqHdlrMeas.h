// The handler of raw-measurement requests and its report builder. Once per measurement set the
// handler keeps its own GPS time of week with its uncertainty (from the time manager, the
// satellites' frame-synchronised received times and their navigation-bit time), judges whether
// the set is good enough for the request's accuracy, and when the request is due builds the
// measurement report (measured from the quality-selected satellites, or predicted from the range
// aids when the position is good) and hands it to the request's measurement callback.
#pragma once

#include <cstdint>

#include "TpPeMeasReport.h"
#include "TpPeRqHdlr.h"
#include "TpUtlArray.h"

class TpPeMsmtMgr;
class TpPeTimeManager;
class TpReqSmLinks;
class TpUtlSet;
class TpUtlSlogOutput;
struct TpMeasSv;

class TpPeRqHdlrMeas : public TpPeRqHdlr {
public:
    static constexpr int kQaCandidates = 36;
    static constexpr double kL1Hz = 1575420000.0;
    static constexpr int kCn0Slots = 12;
    static constexpr uint32_t kCn0Keys = 70; // engine satellite ids 1..70

    struct QaCandidate {
        uint16_t svId = 0;
        double score = 0.0;
    };

    // parts.timeMgr gives the starting time; parts.links the navigation-bit time, ephemeris
    // checks, range aids and the filter's error estimate (null: the silent defaults);
    // parts.psf the feature word.
    TpPeRqHdlrMeas(TpRequest* request, uint32_t nowLms, uint16_t id, const TpPeRqHdlrParts& parts);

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

    // Fills the report from the current measurements (or the range aids); raw asks for
    // measured entries.
    void GetMeas(const TpPeMsmtMgr& msmt, TpPeMeasReport* report, bool raw);
    // Compact record type 14 when compact records are wanted.
    static void LogReport(const TpPeMeasReport& report, TpUtlSlogOutput* output = nullptr);

    // Handler operations.
    void SetFixStatus(const TpPe_FixStatus& fix) override;
    void SetMsmt(TpPeMsmtMgr& msmt) override { SetSIGMeasuement(msmt); }
    void SetMeasOption(uint8_t option) override { m_bPosValid = option != 0 ? 1 : 0; }

    // The measurement step of one set (own time, C/N0 table, report decision and report).
    void SetSIGMeasuement(TpPeMsmtMgr& msmt);
    // The own time of week from the set (the first part of the step).
    void SetTimeOfWeekMs(const TpPeMsmtMgr& msmt);
    void UpdateCn0Table(const TpPeMsmtMgr& msmt);
    [[nodiscard]] bool HasEnoughEph();
    [[nodiscard]] bool UseRangeAids();
    // C/N0 table entry of a satellite (dB-Hz - 4); false when it has none.
    [[nodiscard]] bool GetCn0(uint16_t svId, uint8_t* value) const;
    [[nodiscard]] uint32_t Cn0Count() const;
    // Whether the last step handed a report to the callback.
    [[nodiscard]] bool Reported() const { return reported_ != 0; }
    // The accuracy field of the last report (EAm).
    uint16_t LastAccuracy() const { return lastAccuracy_; }

    uint32_t m_ulTimeAsicLms = 0;
    uint32_t m_ulTimeGpsTowMs = 0;
    uint32_t m_ulTimeUncMs = 0xFFFFFFFFu;
    uint8_t bGVM = 0;
    uint8_t PerExp = 0;
    uint8_t m_bPosValid = 0;
    uint8_t m_ucMpd = 0;
    uint8_t m_ucMpdClear = 0;

protected:
    // The report's entries from the range aids (predicted) or the measurements.
    void AddPredictedEntries(TpPeMeasReport* report, double kick);
    void AddMeasuredEntries(
        const TpPeMsmtMgr& msmt, TpPeMeasReport* report, uint32_t w, double kick);

    TpPeTimeManager* time_;
    TpReqSmLinks* links_;
    uint32_t psf_;
    uint8_t reported_ = 0;
    uint16_t lastAccuracy_ = TpPeMeasReport::kNoAccuracy;
    uint8_t cn0Pool_[kCn0Slots] = {};
    uint8_t cn0Keys_[kCn0Keys] = {};
    uint8_t cn0Stack_[kCn0Slots] = {};
    TpUtlArray cn0_;
};

// "TP_REQ_MEAS_SINGLE_SHOT": done once its report went out, on its time-out or when stopped.
class TpPeRqHdlrMeasSingleShot : public TpPeRqHdlrMeas {
public:
    TpPeRqHdlrMeasSingleShot(
        TpRequest* request, uint32_t nowLms, uint16_t id, const TpPeRqHdlrParts& parts);
    void SetMsmt(TpPeMsmtMgr& msmt) override;
    void Cleanup() override;
    [[nodiscard]] bool IsDone() const override { return done_ != 0; }

private:
    uint8_t delivered_ = 0;
};

// "TP_REQ_MEAS_PERIODIC": a report each period (the first one second early), until stopped or
// its duration is over.
class TpPeRqHdlrMeasPeriodic : public TpPeRqHdlrMeas {
public:
    TpPeRqHdlrMeasPeriodic(
        TpRequest* request, uint32_t nowLms, uint16_t id, const TpPeRqHdlrParts& parts);
    void SetMsmt(TpPeMsmtMgr& msmt) override;
    void Cleanup() override;
    [[nodiscard]] bool IsDone() const override { return done_ != 0; }

private:
    uint8_t firstOutput_ = 1;
    uint32_t lastOutputLms_;
};
