// The GPS-to-UTC model: A0, A1, t_ot, WN_t, the leap seconds and the announced leap second, from
// subframe 4 page 18 of healthy GPS or QZSS satellites, from assistance and from NV record 35.
// Keeps the newest model, tells the time manager when it changes, and gives UTC time of day and
// the GPS-UTC offset at a GPS time.
#pragma once

#include <cstdint>

#include "TpAsstRecords.h"
#include "TpGpsTime.h"
#include "TpPeNavFrame.h"
#include "TpUtlSet.h"

class TpPeTimeManager;
class TpUtlSlogCodec;
class TpUtlSlogOutput;

struct TpPeUtcModel {
    double a0 = 0;
    double a1 = 0;
    int8_t dtls = 0;
    int32_t tot = 0; // s of week
    uint8_t wnt = 0;
    uint8_t wnlsf = 0;
    uint8_t dn = 0;
    int8_t dtlsf = 0;
    uint16_t refWeek = 0;
    int32_t refMs = -1;

    [[nodiscard]] bool SameTerms(const TpPeUtcModel& o) const
    {
        return a0 == o.a0 && a1 == o.a1 && dtls == o.dtls && tot == o.tot && wnt == o.wnt
            && wnlsf == o.wnlsf && dn == o.dn && dtlsf == o.dtlsf;
    }
};

class TpPeUtcMgr {
public:
    static constexpr uint32_t kNvType = 35;
    static constexpr uint32_t kNvVersion = 2;

    explicit TpPeUtcMgr(TpPeTimeManager* time);

    void Clear() { valid_ = false; }
    [[nodiscard]] bool IsValid() const { return valid_; }
    const TpPeUtcModel& Model() const { return model_; }

    [[nodiscard]] bool GetAsstUtc(TpAsstUtc* out) const;
    // gps: the reference time of the model, or null for the time manager's current GPS time.
    void SetAsstUtc(const TpAsstUtc& in, const TpGpsTime* gps = nullptr);
    void SetFrameMeas(const TpPeFrameMeas& frame);
    // GPS minus UTC in whole seconds; false without a model or 8 weeks after its reference.
    [[nodiscard]] bool GetUtcOffset(const TpGpsTime& gps, int32_t* seconds) const;
    // UTC time of day (s) at a GPS time of week (s) in a GPS week (IS-GPS-200 20.3.3.5.2.4).
    double UtcTimeOfDay(uint32_t gpsWeek, double towS) const;
    // Words 6..9 of subframe 4 page 18 (data at bits 29..6); false when not valid.
    [[nodiscard]] bool GetNavWords(uint32_t* word, int number) const;

    void Serialize(TpUtlSlogOutput* sink) const;
    void Deserialize(TpUtlSlogCodec* record);

private:
    // Reference time of a new model from the current GPS time; false when the week is
    // unknown and a valid model is kept.
    [[nodiscard]] bool StampNow(TpPeUtcModel* m) const;
    void Update(const TpPeUtcModel& m);
    void Notify() const;

    TpPeTimeManager* time_;
    TpPeUtcModel model_;
    bool valid_ = false;
    TpUtlSet healthy_;
};
