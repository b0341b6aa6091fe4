// The latest satellite aid set the position engine computed for the measurement engine, and
// what it predicts for a satellite at a given chip time: the satellite's record carried from
// the set's time stamp to that time. Read by the search windows, the measurement Kalman filter
// and the clock-rate monitor.
#pragma once

#include <cstdint>

#include "TpMeAidRecords.h"
#include "TpUtlPatchBase.h"
#include "TpUtlSet.h"

class TpUtlSlogOutput;

// Aid flag bits of a satellite's record.
enum : uint32_t {
    TP_SATAID_USABLE_A = 1, // with TP_SATAID_USABLE_B: usable for windows and the filter
    TP_SATAID_USABLE_B = 4,
    TP_SATAID_DOP_RATE = 5, // Doppler rate valid
};

class TpMeSatAidMgr : public TpUtlPatchBase {
public:
    TpMeSatAidMgr();

    // Takes a new set whole (the satellites with both usable flags become the aided set) and
    // writes its compact record when wanted.
    virtual void SetSatAidSet(const TpMeSatAidSet& set, TpUtlSlogOutput* output = nullptr);
    // GPS (or GLONASS) system time at chip time lms; the set's uncertainty, not propagated.
    virtual double GetAidSysTm(uint32_t lms, double* uncertainty, bool glonass) const;
    // The satellite's record carried to chip time lms (ms), or null without one. The record is
    // overwritten by the next call.
    virtual const TpMeSatAid* GetSatAid(uint16_t svId, double lms);
    // The stored record of the satellite (first match), or null.
    virtual const TpMeSatAid* FindSatAid(uint16_t svId) const;
    virtual const TpUtlSet& GetAidedSet() const { return m_aided; }
    // The stored set as it was given.
    const TpMeSatAidSet& GetSatAidSet() const { return m_set; }

private:
    TpMeSatAidSet m_set;
    TpMeSatAid m_work;
    TpUtlSet m_aided;
};
