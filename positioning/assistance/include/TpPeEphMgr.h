// The GPS and QZSS ephemeris manager: one instance per constellation keeps each satellite's
// ephemeris packed, takes it from navigation subframes, network assistance and extended
// ephemeris, decides which source wins, checks a new broadcast ephemeris against the one it
// replaces, persists the records (NV record 27) and answers the satellite-position service.
// The orbit arithmetic (fit intervals, Kepler, positions, continuity) is in TpPeEphOrbit.cpp.
#pragma once

#include <cstdint>

#include "TpAsstRecords.h"
#include "TpPeEphRecord.h"
#include "TpPeEphStitchMgr.h"
#include "TpSettings.h"
#include "TpUtlSet.h"

class TpPeTimeManager;
class TpUtlSlogCodec;
class TpUtlSlogOutput;

// What the ephemeris manager asks of the managers around it. The assistance container
// implements it over its members; the defaults stand for "nothing linked".
class TpPeEphLinks {
public:
    virtual ~TpPeEphLinks() = default;
    // The quality assurance's PQY error test setting (cleared: none).
    virtual TpPqyErrorSetting GetPqyErrorSetting() { return {}; }
    // Extended-ephemeris (PQY) bad list.
    [[nodiscard]] virtual bool IsPqyBad(int32_t /*gnss*/, uint8_t /*sv*/) { return false; }
    virtual void MarkPqyBad(int32_t /*gnss*/, uint8_t /*sv*/) { }
    virtual void ClearPqyBad(int32_t /*gnss*/, uint8_t /*sv*/) { }
    // Satellite health monitor (engine satellite id).
    virtual void ReportHealth(uint16_t /*svId*/, bool /*good*/) { }
    // Range aid generator: forget the satellite's aid.
    virtual void DeleteRangeAid(uint16_t /*svId*/) { }
    // Almanac manager: an almanac derived from a verified ephemeris.
    virtual void SetAlmFromEph(const TpPeEphRecord& /*eph*/) { }
    // Assisted position in earth-centred metres; false when none is held.
    [[nodiscard]] virtual bool GetAsstPosEcef(double* /*xyz*/) { return false; }
    // Clock calibration: a new broadcast clock, and the calibration week of a satellite.
    virtual void SetBroadcastClock(int32_t /*gnss*/, uint8_t /*sv*/, double /*af0*/, double /*af1*/,
        int32_t /*toc*/, int32_t /*week*/)
    { }
    [[nodiscard]] virtual bool GetCalWeek(int32_t /*gnss*/, uint8_t /*sv*/, int32_t* /*week*/)
    {
        return false;
    }
    // Seconds since the reference time of the satellite's broadcast clock (-1: none).
    [[nodiscard]] virtual int32_t GetCalAgeSec(int32_t /*gnss*/, uint8_t /*sv*/) { return -1; }
};

// One decoded subframe of navigation data: engine satellite id, subframe 1..3, its time of
// week in seconds and words 3..10 as 30-bit words (24 data bits above 6 parity bits).
struct TpPeSubFrmMeas {
    uint16_t svId = 0;
    uint8_t subFrame = 0;
    uint32_t towSec = 0;
    uint32_t words[8] = {};
};

class TpPeEphMgr {
public:
    static constexpr int kMaxSv = 32;
    static constexpr int kPoolSize = 16;
    static constexpr uint32_t kUnhealthyKeepMs = 3600000u;

    // CheckEph results.
    enum : int {
        kUsable = 0,
        kBeyondFit = 1,
        kNoEph = 2,
        kNoTime = 3,
        kNoRecord = 4,
        kBadSv = 5,
        kUnhealthy = 6,
    };

    // gnss: 0 GPS or 3 QZSS; time: the engine's time manager; links may be null.
    TpPeEphMgr(int32_t gnss, TpPeTimeManager* time, TpPeEphLinks* links);

    [[nodiscard]] int32_t Gnss() const { return gnss_; }
    uint32_t HealthMask() const { return gnss_ == 3 ? 0x10u : 0x3Fu; }
    // Engine satellite id of an in-system number.
    uint16_t SvIdOf(uint8_t sv) const { return static_cast<uint16_t>(gnss_ == 3 ? sv + 65 : sv); }

    // --- sources ---
    // 1 stored, 0 refused.
    [[nodiscard]] int SetAsstEph(const TpAsstEph& eph, int32_t kind);
    // Subframes 1..3: words as decoded, or, with stitching on, as received on air (polarity
    // unresolved, bit 30 for a doubtful word).
    void SetDataSubFrmMeas(const TpPeSubFrmMeas& meas);
    // The settings' subframe-stitching feature.
    void SetStitching(bool on) { stitching_ = on; }

    // --- queries ---
    [[nodiscard]] int CheckEph(
        uint8_t sv, uint32_t lms, double* toeTime = nullptr, int32_t* kind = nullptr);
    [[nodiscard]] int GetEph(uint8_t sv, TpPeEphRecord* out, bool includeSuspected,
        const TpPeEphPacked* storage = nullptr);
    [[nodiscard]] int GetAsstEph(uint8_t sv, TpAsstEph* out, int32_t* kind = nullptr);
    // Clock time since toc and orbit time since toe in ms (fractions allowed), extra rotation
    // in s.
    [[nodiscard]] int GetSatPos(
        uint8_t sv, double clockMs, double orbitMs, double extraRotS, TpSatPos* out);
    [[nodiscard]] bool IsEphUsableAt(uint8_t sv, int32_t* kind, uint32_t lms);
    [[nodiscard]] bool HasLastingEph(uint8_t sv);
    [[nodiscard]] int GetSourceKind(uint8_t sv, int32_t* kind) const;
    TpUtlSet GetRecentUnhealthySet();
    // Union of the usable satellites by source (engine ids: QZSS shifted up by 65).
    TpUtlSet GetEphSetsBySource(TpUtlSet* bcast, TpUtlSet* asst, TpUtlSet* pqy);
    // Satellites whose NV copy (or PQY record) has its toe within half the fit interval plus
    // 300000 ms of chip count 0; seconds[sv - 1] = that count / 1000.
    [[nodiscard]] int GetUsableEphSet(TpUtlSet* set, int32_t* seconds);
    [[nodiscard]] int GetUsablePqyEphSet(TpUtlSet* set, int32_t* seconds, int32_t* calAge);
    [[nodiscard]] bool IsVisibleAt(
        uint8_t sv, uint32_t lms, const double* userXyz, const TpPeEphRecord* rec = nullptr);
    [[nodiscard]] bool IsVisibleFromAsstPos(
        uint8_t sv, uint32_t lms, bool dflt, const TpPeEphRecord* rec = nullptr);
    // Word (3..10) of subframe (1..3) rebuilt from a record of kind 1 or 2: data bits at 29..6.
    [[nodiscard]] int GetSubframeBits(uint8_t sv, uint32_t* word, int subFrame, int wordNum);

    // --- housekeeping ---
    void DeleteEph(uint8_t sv);
    void ResetVerified(uint8_t sv) { verified_.Reset(sv); }
    [[nodiscard]] bool TakeDroppedEphFlag()
    {
        const bool f = dropped_;
        dropped_ = false;
        return f;
    }
    void Clear();
    void DropPqyEph(uint8_t sv);

    // --- NV record 27 ---
    static constexpr uint32_t kNvType = 27;
    static constexpr uint32_t kNvVersion = 8;
    static constexpr uint32_t kDeletedType = 28;
    // Kinds: bit k set = source kind k written (null = {1, 2, 3}).
    void Serialize(bool force, const TpUtlSet* kinds, TpUtlSlogOutput* sink);
    void WriteNvRecord(uint8_t sv, TpUtlSlogOutput* sink, bool logIt);
    // Satellite number stored, or 0 when the record is refused.
    [[nodiscard]] int Deserialize(TpUtlSlogCodec& record, int mode);

    // --- orbit arithmetic (TpPeEphOrbit.cpp) ---
    uint32_t GetFitIntervalMs(int32_t kind, int32_t fitFlag, int32_t iodc) const;
    uint32_t GetFitIntervalSec(const TpPeEphRecord& r) const
    {
        return GetFitIntervalMs(r.sourceKind, r.fitFlag, r.iodc) / 1000u;
    }
    [[nodiscard]] bool IsInFitInterval(
        const TpPeEphRecord& r, int32_t diffMs, uint32_t marginMs) const;
    [[nodiscard]] int32_t GpsTimeDiffMs(
        uint32_t week, uint32_t modulus, uint32_t sow, uint32_t lms) const;
    [[nodiscard]] int32_t ToeDiffMs(const TpPeEphRecord& r, uint32_t lms) const;
    [[nodiscard]] int32_t TocDiffMs(const TpPeEphRecord& r, uint32_t lms) const;
    [[nodiscard]] static int Kepler(double m, double e, double* eccAnomaly);
    [[nodiscard]] int ComputeSatPos(
        const TpPeEphRecord& r, double clockMs, double orbitMs, double extraRotS, TpSatPos* out);
    static void PropagateRecord(TpPeEphRecord* r, int32_t seconds);
    void CheckContinuity(const TpPeEphRecord& oldRec, const TpPeEphRecord& newRec,
        uint32_t* seconds, bool* consistent) const;
    [[nodiscard]] int CompareEph(const TpPeEphRecord& a, const TpPeEphRecord& b);
    void CheckPqyAgainstBroadcast(const TpPeEphRecord& oldRec, const TpPeEphRecord& newRec);
    static int8_t EstimateElevation(
        double secondsSinceToe, const double* userXyz, const TpPeEphRecord& r);
    [[nodiscard]] static bool IsAboveHorizon(
        double secondsSinceToe, const double* userXyz, const TpPeEphRecord& r)
    {
        return EstimateElevation(secondsSinceToe, userXyz, r) >= 0;
    }

    // Read access for the container and tests.
    const TpUtlSet& ValidSet() const { return valid_; }
    const TpUtlSet& VerifiedSet() const { return verified_; }
    const TpPeEphPacked& Packed(uint8_t sv) const { return main_[sv - 1]; }
    const char* GnssText() const;

private:
    struct Subframes {
        uint8_t key = 0; // satellite number, 0 = free
        int32_t status[3] = {2, 2, 2};
        uint32_t lms = 0;
        uint32_t data[3][8] = {};
        uint32_t mask = 0;
    };

    [[nodiscard]] bool CheckSv(uint8_t sv) const;
    uint32_t Now() const;
    [[nodiscard]] bool TimeKnown() const;
    Subframes* FindOrCreateSubframes(uint8_t sv);
    TpPeEphStitchMgr* FindOrCreateStitcher(uint8_t sv);
    void PackSubframes(const Subframes& s, uint8_t sv, uint32_t towSec, TpPeEphPacked* out) const;
    void FillWeek(uint8_t sv, uint32_t lms, const TpPeEphRecord& r);

    int32_t gnss_;
    TpPeTimeManager* time_;
    TpPeEphLinks noLinks_;
    TpPeEphLinks* links_;
    TpPeEphPacked main_[kMaxSv];
    uint32_t unhealthyLms_[kMaxSv] = {};
    TpUtlSet valid_;
    TpUtlSet unhealthy_;
    TpUtlSet verified_;
    uint32_t visLms_ = 0xFFFFFFFFu;
    TpUtlSet visComputed_;
    TpUtlSet visible_;
    TpUtlSet nvRestored_;
    TpPeEphPacked nv_[kMaxSv];
    TpUtlSet pqySet_;
    TpUtlSet pqyErrorReported_; // satellites the PQY error test setting was reported for
    TpPeEphPacked pqy_[kMaxSv];
    Subframes pool_[kPoolSize];
    TpPeEphStitchMgr stitch_[kPoolSize];
    uint8_t stitchKey_[kPoolSize] = {};
    uint32_t stitchLms_[kPoolSize] = {};
    bool stitching_ = false;
    bool dropped_ = false;
};
