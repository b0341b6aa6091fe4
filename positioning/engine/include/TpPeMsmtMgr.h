// The position engine's store of measurements: the current and previous measurement sets,
// measured and usable satellites, each usable satellite's current Doppler (kept ten minutes
// after loss), a three-second hold-over of GPS measurements, the signal environment estimate
// and the initial Dopplers that the NV image carries from one engine run to the next.
#pragma once

#include <cstdint>

#include "TpMeas.h"
#include "TpUtlSet.h"

class TpPeTimeManager;
class TpUtlSlogCodec;
class TpUtlSlogOutput;
struct TpPeOscModel;

constexpr int TP_PE_MSMT_SV_COUNT = 70;

// Per-satellite record of the engine (filter and state machine bookkeeping).
struct TpPeSvRecord {
    double values[6];
    uint32_t word = 0;
    int32_t index1 = -1;
    int32_t index2 = -1;
    TpUtlSet set;
    uint8_t flag = 0;
    int16_t elevationDeg = 0; // from the filter's last update (whole degrees, truncated)
    uint32_t value32 = 0;

    TpPeSvRecord() { Clear(); }
    // Uncertainty (fourth value) 1000.0, every other field 0, the indices -1.
    void Clear();
    void Assign(const TpPeSvRecord& other);
};

struct TpPeDopplerEntry {
    uint16_t svId = 0;
    double doppler = 0.0; // fraction of the carrier
    uint32_t timeLms = 0; // chip time of the set it came from
};

class TpPeMsmtMgr {
public:
    static constexpr uint32_t kDopplerKeepMs = 600000;
    static constexpr double kHoldMaxMs = 3000.0;
    static constexpr float kHoldMinLevel = -153.0f;
    static constexpr uint32_t kRecordInitialDopplers = 44;
    static constexpr uint32_t kRecordSignalEnv = 48;
    static constexpr uint32_t kInitialDopplerMaxLms = 20000;

    TpPeMsmtMgr(TpPeTimeManager* timeManager, const TpPeOscModel* oscModel);

    void Reset();
    // Takes a new measurement set: see the module comment.
    void CurrentDoppler(const TpMeas& meas, uint32_t maxCount);

    TpPeSvRecord& GetSvRecord(uint16_t svId);
    // The satellite's measurement from the current set, or its hold-over record when allowed.
    // Null (after an assertion) when it has neither.
    const TpMeasSv* GetMeas(uint16_t svId, bool allowHeld) const;
    const TpMeasSv* GetHeldMeas(uint16_t svId) const;
    double GetCurrentDoppler(uint16_t svId) const;
    double GetCorrectedDoppler(uint16_t svId) const;
    uint32_t GetTimeLms() const { return current_.timeLms; }
    void ResetSvRecords();

    void WriteInitialDopplers(TpUtlSlogOutput* sink) const;
    // Reads a record of type 44 positioned after its header.
    void ReadInitialDopplers(TpUtlSlogCodec& record);
    void InvalidateInitialDopplers();
    // The time manager's verdict on the sleep the initial Dopplers were carried over (valid
    // exactly when it lasted under 100 s).
    void SetInitialDopplersValid(bool valid);
    void WriteSignalEnv(TpUtlSlogOutput* sink) const;
    void ReadSignalEnv(TpUtlSlogCodec& record);

    // Readers.
    const TpMeas& GetCurrentMeas() const { return current_; }
    // The current set for the request bag's write-back of the smoothed received times.
    TpMeas& CurrentMeasForUpdate() { return current_; }
    const TpMeas& GetPreviousMeas() const { return previous_; }
    const TpUtlSet& GetMeasuredSet() const { return measured_; }
    const TpUtlSet& GetUsableSet() const { return usable_; }
    const TpUtlSet& GetHeldSet() const { return held_; }
    const TpUtlSet& GetCurrentDopplerSet() const { return dopplerSet_; }
    [[nodiscard]] bool HasCurrentDoppler(uint16_t svId) const;
    // Position of a satellite in the current set (0xFF when it is not usable in it).
    uint8_t GetIndex(uint16_t svId) const;
    double GetHeldAge(uint16_t svId) const { return heldAge_[svId - 1]; }
    float GetSignalEnvAverage() const { return signalEnvAverage_; }
    float GetSignalEnvCurrent() const { return signalEnvCurrent_; }
    // The initial Dopplers may aid the search: the time manager found them valid, the NV image
    // brought their record in this run, and the current set is from the chip's first 20 s.
    [[nodiscard]] bool AreInitialDopplersValid() const
    {
        return initialDopplersValid_ != 0 && initialDopplersRead_ != 0
            && current_.timeLms < kInitialDopplerMaxLms;
    }
    uint8_t GetInitialDopplerCount() const { return initialDopplerCount_; }
    const TpPeDopplerEntry& GetInitialDoppler(int i) const { return initialDopplers_[i]; }
    const TpUtlSet& GetInitialDopplerSet() const { return initialDopplerSet_; }
    TpPeTimeManager* GetTimeManager() const { return timeManager_; }
    // The valid-time byte: the set's time is trusted (the filter clears it when the time error
    // of an update cannot be formed).
    uint8_t GetValidTime() const { return flag_; }
    void SetValidTime(uint8_t valid) { flag_ = valid; }

private:
    [[nodiscard]] static bool IsValidId(uint16_t svId)
    {
        return svId >= 1 && svId <= TP_PE_MSMT_SV_COUNT;
    }
    void UpdateSignalEnv(float* levels, int count);
    void UpdateHoldOver();
    static void Propagate(TpMeasSv& sv, double dtMs);

    TpMeas current_;
    TpMeas previous_;
    TpUtlSet measured_;
    TpUtlSet usable_;
    uint8_t index_[TP_PE_MSMT_SV_COUNT];
    // Hold-over part.
    TpMeasSv heldMeas_[TP_PE_MSMT_SV_COUNT];
    TpUtlSet held_;
    TpMeas lastHoldMeas_;
    double heldAge_[TP_PE_MSMT_SV_COUNT];
    TpUtlSet prevUsable_;
    uint32_t copiedWords_[3];
    TpPeTimeManager* timeManager_;
    const TpPeOscModel* oscModel_;
    TpPeSvRecord svRecords_[TP_PE_MSMT_SV_COUNT];
    uint8_t flag_ = 0;
    TpUtlSet initialSet_;
    uint8_t initialDopplerCount_ = 0;
    TpPeDopplerEntry initialDopplers_[TP_PE_MSMT_SV_COUNT];
    TpUtlSet initialDopplerSet_;
    uint8_t initialDopplersValid_ = 0;
    uint8_t initialDopplersRead_ = 0; // a record of them came with the NV image
    TpPeDopplerEntry currentDopplers_[TP_PE_MSMT_SV_COUNT];
    TpUtlSet dopplerSet_;
    float signalEnvAverage_ = 0.0f;
    float signalEnvCurrent_ = 0.0f;
};
