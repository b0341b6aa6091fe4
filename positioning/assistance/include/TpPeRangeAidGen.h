// The range aid generator: for up to 36 satellites, where the measurement engine should search
// (signal travel-time term, Doppler, Doppler rate, their uncertainties, azimuth, elevation), tied
// to one system-time reference. Aids come from satellite positions and the assisted position,
// from network acquisition assistance, from the Kalman filter and for the factory test; they age
// and are propagated between calls, and one satellite is refreshed per call in turn.
#pragma once

#include <cstdint>

#include "TpMeAidRecords.h"
#include "TpUtlSet.h"

class TpPeAsstMgr;
class TpPeSatPos;
class TpPeTimeManager;

// Aid kinds.
enum : uint32_t {
    TP_RAID_EPH = 1,
    TP_RAID_KEEP = 2, // acquisition assistance, factory test: kept on partial removal
    TP_RAID_PQY = 3,
    TP_RAID_ALM = 4,
    TP_RAID_OTHER = 5,
};

// One satellite of network acquisition assistance (16-bit fields, satellite id 0-based).
struct TpPeAcqAsstSv {
    uint16_t svId = 0;
    int16_t doppler0 = 0;
    int16_t doppler1 = 0;
    uint16_t dopplerUncCode = 0;
    uint16_t codePhase = 0;
    uint16_t intCodePhase = 0;
    uint16_t gpsBitNumber = 0;
    uint16_t windowCode = 0;
    uint16_t azimuthCode = 0;
    uint16_t elevationCode = 0;
    uint16_t additionalDoppler = 0;
    uint16_t azElFlag = 0;
};

struct TpPeAcqAsst {
    uint16_t count = 0;
    uint32_t towMs = 0;
    TpPeAcqAsstSv sv[32];
};

// One satellite of the filter's aiding table: Doppler as a fraction of the carrier (negative
// range rate over c) and its sigma, the signal travel time (range over c less the satellite
// clock, s) and its sigma, azimuth and elevation (degrees).
struct TpPeSvTableEntry {
    double doppler = 0, dopplerUnc = 0;
    double travelTimeS = 0, travelTimeUncS = 0;
    uint8_t svId = 0;
    double azimuth = 0, elevation = 0;
};

// The filter's aiding table: the entries made from one solution (chip millisecond lms).
struct TpPeSvTable {
    static constexpr int kEntries = 36;
    uint8_t count = 0;
    uint32_t lms = 0;
    TpPeSvTableEntry entry[kEntries];
};

// A satellite's range aid: the measurement engine's aid record.
using TpPeRangeAid = TpMeSatAid;

// The system-time reference every aid is tied to: GPS time of week (s) and its uncertainty
// (s), GLONASS time of day (s) and its uncertainty (s), and the chip millisecond it belongs to.
// The defaults are the reference of an empty list.
struct TpPeGlbSysTime {
    double towS = 0.0;
    double towUncS = 604800.0;
    double glnsTodS = 0.0;
    double glnsUncS = 86400.0;
    uint32_t timeTagLms = 0;
};

class TpPeRangeAidGen {
public:
    TpPeRangeAidGen(TpPeTimeManager* time, TpPeSatPos* satPos, TpPeAsstMgr* asst);

    TpMeSatAid* GetSvAid(uint16_t svId);
    TpMeSatAid* AddSvAid(uint16_t svId);
    void RemoveSvAid(uint16_t svId);
    void RemoveAids(bool all);
    [[nodiscard]] bool HasAids() const;
    [[nodiscard]] bool CountGpsAids() const;
    const TpMeSatAidSet& AidSet() const { return set_; }
    // Every entry free and the reference of an empty list.
    void InitAidList();
    // The satellites' aids in list order: the first one in use (cursor set for NextIter), then
    // the next; null past the last.
    TpPeRangeAid* BeginIter(int* cursor);
    TpPeRangeAid* NextIter(int* cursor);
    void GetGlbSysTime(TpPeGlbSysTime* out) const;
    void SetGlbSysTime(const TpPeGlbSysTime& t);

    void Reset(bool all);
    [[nodiscard]] bool Restart(uint32_t lms, bool full);
    // Ages, propagates and refreshes the aids for the chip time; returns whether aids exist.
    [[nodiscard]] bool Recompute(uint32_t lms, TpUtlSet* hint);
    // The filter's aids for its tracked satellites: each entry with a plausible Doppler replaces
    // the satellite's aid; with more than two satellites the filter's oscillator terms (drift
    // and its sigma as fractions) are kept, and a moving receiver raises the user dynamics.
    void KfUpdate(uint32_t lms, const TpPeSvTableEntry* list, int count, double oscOffset = 0.0,
        double oscUnc = 0.0, bool moving = false, int satCount = 0);
    // The oscillator terms of the last filter update with more than two satellites; false when
    // there is none.
    [[nodiscard]] bool GetKfOsc(double* offset, double* unc) const;
    // Satellites the last filter update refreshed.
    const TpUtlSet& KfUpdatedSet() const { return kfUpdated_; }
    void SetAsstAcq(const TpPeAcqAsst& acq);
    void AddFactoryTestAid(uint16_t svId, int mode);
    void RefreshSvAid(int32_t gnss, uint8_t number);
    [[nodiscard]] bool AddSvAidFromSatPos(uint16_t svId, uint32_t lms, const TpUtlSet& sources);
    [[nodiscard]] bool IsSvVisible(uint16_t svId, uint32_t lms, const TpUtlSet& sources);
    [[nodiscard]] int32_t GetSvElevation(uint16_t svId, uint32_t lms, const TpUtlSet& sources);
    void SetWokeFromSleep() { woke_ = true; }
    void SetForceNormal(bool on) { forceNormal_ = on; }

private:
    [[nodiscard]] bool Rebuild(uint16_t svId, uint32_t lms);
    [[nodiscard]] bool HasFreeEntry() const;

    TpPeTimeManager* time_;
    TpPeSatPos* satPos_;
    TpPeAsstMgr* asst_;
    TpMeSatAidSet set_;
    TpUtlSet known_;
    TpUtlSet kfUpdated_;
    uint32_t kfAidLms_ = 0;
    double kfOscOffset_ = 0.0;
    double kfOscUnc_ = 0.0;
    bool kfOscValid_ = false;
    uint32_t almStart_[71] = {};
    uint32_t precisionUs_ = 0xFFFFFFFFu;
    uint16_t roundRobin_ = 1;
    bool forceNormal_ = false;
    bool woke_ = false;
    // Rough almanac elevation (degrees) of a satellite seen from user (earth-centred); false
    // without a healthy almanac.
    [[nodiscard]] bool AlmElevation(
        int32_t gnss, uint8_t n, uint32_t lms, const double* user, int32_t* elevation);
    // The higher almanac elevation of the one or two slots a GLONASS channel may carry.
    [[nodiscard]] int32_t GlonassAlmElevation(uint16_t svId, uint32_t lms, const double* user);
};
