// Clock calibration of extended-ephemeris orbits: the broadcast clock terms of each GPS
// satellite (af0, af1, toc, week) as the navigation message gave them, which replace the
// predicted clock terms of an old prediction; kept as NV record 49.
#pragma once

#include <cstdint>

#include "TpUtlSet.h"

class TpPeTimeManager;
class TpSettings;
class TpUtlSlogCodec;
class TpUtlSlogOutput;
struct TpAsstEph;

struct TpPeClkCalRecord {
    int32_t af0 = 0;   // 2^-31 s
    int32_t af1 = 0;   // 2^-43 s/s
    uint32_t toc = 0;  // s of week
    uint16_t week = 0; // as broadcast (10 bits) or full
};

class TpPeClkCalMgr {
public:
    static constexpr uint32_t kNvType = 49;
    static constexpr uint32_t kNvVersion = 2;
    // The engine feature that lets broadcast clocks be kept for calibration.
    static constexpr uint32_t kFeature = 8;
    static constexpr uint32_t kMaxAgeS = 604800u;

    explicit TpPeClkCalMgr(const TpPeTimeManager* time);
    // Engine settings (null: the feature counts as on).
    void SetSettings(const TpSettings* settings) { settings_ = settings; }
    void Clear();

    // The clock terms of an accepted broadcast ephemeris (GPS satellites 1..32 only).
    void SetBroadcastClock(int32_t gnss, uint8_t sv, const TpPeClkCalRecord& record);
    // Replaces the clock terms of a prediction (satellite = the record's index + 1) when the
    // broadcast clock is not older than the prediction, under a week old, and the prediction
    // at least three days old. nowS: GPS seconds. True when replaced.
    [[nodiscard]] bool ApplyCalibration(
        int32_t gnss, TpAsstEph* eph, uint32_t nowS, uint32_t pqyAgeS);
    // The full GPS week of the satellite's calibration when it was applied (which 0) or is in
    // the set nothing fills (which 1); 0 when none.
    uint32_t GetCalWeek(int32_t gnss, uint8_t sv, int which) const;
    // Seconds from the record's reference time to nowS (-1: the time manager's time now); -1
    // without a record or a GPS time.
    [[nodiscard]] int32_t GetCalAgeSec(int32_t gnss, uint8_t sv, int64_t nowS = -1) const;
    const TpPeClkCalRecord* GetRecord(int32_t gnss, uint8_t sv) const;
    const TpPeClkCalRecord* GetValidRecord(int32_t gnss, uint8_t sv) const;

    void Serialize(TpUtlSlogOutput* sink) const;
    void WriteNvRecord(int32_t gnss, uint8_t sv, TpUtlSlogOutput* sink) const;
    // False for a record of another type, a later version or one not read exactly to its end.
    [[nodiscard]] bool Deserialize(TpUtlSlogCodec& record);

private:
    [[nodiscard]] static bool IsGps(int32_t gnss, uint8_t sv)
    {
        return gnss == 0 && sv >= 1 && sv <= 32;
    }
    // The record's full week: a broadcast 10-bit week taken nearest the current GPS week
    // (without one, below 1024 it is read as week + 1024).
    uint32_t FullWeek(uint16_t week, int64_t nowS) const;
    int64_t NowS() const;

    const TpPeTimeManager* time_;
    const TpSettings* settings_ = nullptr;
    TpPeClkCalRecord records_[32];
    TpUtlSet present_[4];
    TpUtlSet applied_[4];
    TpUtlSet other_[4];
};
