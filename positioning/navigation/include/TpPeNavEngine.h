// The navigation parts of one position engine: the assistance container with its ephemeris
// managers, the satellite-position service over it, the navigation filter, the range aid
// generator that tells the measurement engine where to search each satellite (from the assisted
// position, the time and the almanac or ephemerides, or from the network's acquisition
// assistance) and the fix status holder that turns the filter's position record into the
// engine's fix status. Built when the
// engine is created (through the maker installed with TpNavInstall) and kept for its life; the
// request state machine reaches it through TpReqSmLinks.
#pragma once

#include <cstdint>
#include <memory>

#include "TpNvMem.h"
#include "TpPeGlnTimeMgr.h"
#include "TpPeAsstMgr.h"
#include "TpPe_FixStatus.h"
#include "TpReqSmLinks.h"

class TpPeKF;
class TpPeKfSatPosLink;
class TpPeRangeAidGen;
class TpPeTimeManager;
class TpPeCallbacks;
class TpPeRtiMgr;
class TpPeSvhm;
struct TpMeGpsSubframeBlock;
struct TpMeGpsBitsBlock;
struct TpMeGlonassStringBlock;
struct TpMeSbasBlock;
struct TpMeas;
class LtsMgr;

class TpPeNavEngine : public TpReqSmLinks,
                      public TpNvMemOwners,
                      private TpPeFixStatusEnv,
                      private TpPeAsstLinks,
                      private TpPeGlnTimeLinks {
public:
    explicit TpPeNavEngine(TpPeTimeManager* time);
    ~TpPeNavEngine() override;
    TpPeNavEngine(const TpPeNavEngine&) = delete;
    TpPeNavEngine& operator=(const TpPeNavEngine&) = delete;

    // TpReqSmLinks.
    void KfSetMsmt(TpPeReqBag& bag, TpPeMsmtMgr* msmt, TpPe_FixStatus* fix) override;
    void KfInitialize() override;
    void KfSetRequestParams(int32_t accuracyM, uint16_t timeLeftS, uint8_t rareFix) override;
    void KfSetPowerMode(uint32_t mode) override;
    uint32_t KfGetLastFixLms() override;
    void SetLinkStats(const TpPeFixLinkStats& stats) override;
    void SetAsstEph(const TpAsstEph& eph) override;
    void SetAsstIono(const TpAsstIono& iono) override;
    void SetAsstAlm(const TpAsstAlm& alm) override;
    void SetAsstUtc(const TpAsstUtc& utc) override;
    const TpPeRqdAsst* GetRequiredAsst() override;
    void LogAidRequest(const char* req, const char* cb, const TpPeRqdAsst& need) override;
    [[nodiscard]] bool GpsDataEph(uint8_t index, TpAsstEph* out) override;
    [[nodiscard]] bool GpsDataAlm(int32_t kind, uint8_t number, TpAsstAlm* out) override;
    [[nodiscard]] bool GpsDataPos(TpAsstPos* out) override;
    [[nodiscard]] bool GpsDataIono(TpAsstIono* out) override;
    [[nodiscard]] bool GpsDataUtc(TpAsstUtc* out) override;
    [[nodiscard]] bool GpsDataSbas(uint16_t svId, TpAsstSbasSat* out) override;
    void BuildBitAid(uint32_t timeMs, TpPePredBits* out, int capacity, int* count) override;
    void GetOscOff(double* offset, double* uncertainty, uint32_t* stamp) override;
    void SetOscOff(double offset, double uncertainty) override;
    void SetAsstPos(double latitude, double longitude, double altitude, double accuracy,
        double accuracy2, int source) override;
    [[nodiscard]] bool GetAsstPosAge(uint32_t* ageS) override;
    [[nodiscard]] bool GetAsstPosLla(
        double* latitude, double* longitude, double* altitude) override;
    void InvalidateAsstPos() override;
    uint32_t GetBelowHorizonSvs(uint32_t lms, double latitude, double longitude, double altitude,
        TpUtlSet* set, uint16_t* list, uint32_t max) override;
    void SetAsstAcq(const TpAsstAcq& acq) override;
    void KfGetTrackedSet(TpUtlSet* out) override;
    // The almanac manager's search order (the satellites highest in the sky first).
    uint32_t GetHighestElevSvs(
        const TpUtlSet& tracked, uint16_t* ids, uint32_t max, bool gps, bool glonass) override;
    // The SBAS manager's table and what it holds for one satellite.
    uint32_t GetSbasSvIds(uint16_t* ids, uint32_t max) override;
    [[nodiscard]] bool GetSbasState(uint16_t svId, SbasState* out) override;
    void RangeAidReset() override;
    void RangeAidSetForceNormal(bool on) override;
    [[nodiscard]] bool RangeAidRecompute(uint32_t lms, TpUtlSet* hint) override;
    [[nodiscard]] bool RangeAidHasAids() override;
    const TpMeSatAidSet* RangeAidSet() override;
    // The satellites with an ephemeris of the GPS, GLONASS, SBAS and QZSS managers by source:
    // broadcast, assisted, extended-ephemeris file, and the extended-ephemeris source.
    void GetEphSetsBySource(TpUtlSet* sets[4]) override;
    // The generator's visibility from the ephemerides alone (source set {1}).
    [[nodiscard]] bool RangeAidIsSvVisible(uint16_t svId, uint32_t lms) override;
    void RangeAidAddFactoryTestAid(uint16_t svId, int32_t items) override;
    // What the measurement request handlers read: the navigation-bit time keeper, the
    // ephemeris managers' checks, the range aids rebuilt and the filter's error estimate.
    [[nodiscard]] bool LtsIsTowValid(uint8_t sv) override;
    [[nodiscard]] bool LtsGetMatch(uint8_t sv, uint32_t* subframes, uint32_t* lms) override;
    void LtsLms(uint8_t sv, uint32_t refLms, uint32_t epochCount) override;
    [[nodiscard]] bool IsEphUsable(uint16_t svId, uint32_t lms) override;
    [[nodiscard]] bool RangeAidRestart(uint32_t lms) override;
    void KfGetErrorEstimate(double* estError, double* hdop) override;

    // TpNvMemOwners: the records of the assistance managers.
    void Write(uint32_t type, TpUtlSlogOutput* output) override;
    void Read(TpUtlSlogCodec& record, bool writing) override;
    [[nodiscard]] bool ReadRefPos(TpUtlSlogCodec& record, uint8_t flag, int32_t value, double* lat,
        double* lon, double* alt) override;
    void ClearAfterIntegrityError() override;
    void FillMissingAlmanacs() override;
    // The oscillator model's record: read with the platform's values, then validated.
    double GetOscUncertaintyPpb() override;
    void ApplyOsc(TpUtlSlogCodec& record, int32_t forcedOffset, int32_t forcedSecond) override;
    void ForceOscUncertainty(uint32_t ppb) override;
    void ResetOsc() override;

    // A decoded GPS or QZSS subframe: the container's navigation message parser routes it to
    // the ephemeris (with stitching), ionosphere, UTC and almanac managers.
    void SetSubframe(const TpMeGpsSubframeBlock& block);
    // Real-time integrity data from the platform (covered, then bad masks per constellation).
    void SetRti(const TpAsstRti& rti);
    // The platform callbacks the RTI holder asks for data through (null: no requests sent).
    void SetCallbacks(TpPeCallbacks* callbacks);
    void SetSettings(TpSettings* settings) { settings_ = settings; }
    // Raw data bits of a GPS satellite (first bit most significant, timed by the chip's
    // millisecond count) for the time-of-week recovery.
    void SetGpsBits(const TpMeGpsBitsBlock& block);
    // Reference milliseconds of a measurement set: each GPS record with a valid epoch count
    // ties that satellite's epoch count to the set's chip millisecond.
    void SetMeasRefs(const TpMeas& meas);
    // A decoded SBAS message taken at chip millisecond lms, for the SBAS manager.
    void SetSbasMessage(const TpMeSbasBlock& block, uint32_t lms);
    // A checked GLONASS string: the almanac manager takes every one (day and period, almanacs),
    // the slot status manager strings 2..4, the GLONASS ephemeris manager strings 1..4.
    void SetGlonassString(const TpMeGlonassStringBlock& block);
    // The engine's GLONASS time manager asks these parts for the channels' slots (unbound
    // again when the parts go).
    void BindGlnTime(TpPeGlnTimeMgr* glnTime);
    LtsMgr& Lts() { return *lts_; }
    TpPeSvhm& Health() { return *svhm_; }
    TpPeRtiMgr& Rti() { return *rti_; }

    TpPeKF& Kf() { return *kf_; }
    TpPeKfSatPosLink& Orbits() { return *link_; }
    TpPeRangeAidGen& RangeAids() { return *ranges_; }
    const TpPe_FixStatus& LastFix() const { return holder_.Fix(); }

private:
    // TpPeFixStatusEnv.
    [[nodiscard]] bool GetGpsTime(uint32_t lms, TpGpsTime* out) override;
    [[nodiscard]] bool GpsToUtc(const TpGpsTime& gps, TpPeUtcTime* out) override;
    // The range aids' elevation, azimuth and state (their source) of the satellites in the sky.
    [[nodiscard]] bool GetSvAid(uint16_t svId, TpPeSvAid* out) override;
    [[nodiscard]] int GetSvAids(TpPeSvAid* out, int max) override;
    // Ephemeris state of a GPS or QZSS satellite at a GPS time (its source kind 1..3 when its
    // ephemeris is usable then, else 0) and of a GLONASS channel (1 when its broadcast
    // ephemeris serves that time).
    [[nodiscard]] int32_t GetEphState(uint16_t svId, const TpGpsTime& t) override;
    [[nodiscard]] int32_t GetGlonassEphState(uint16_t svId, const TpGpsTime& t) override;
    // The time manager's source bits, a GLONASS frequency channel's slot (the engine's
    // channel-to-slot table, else the almanac's first slot of the frequency),
    // the SBAS manager's mode of a satellite (the source of its GEO ephemeris while that has
    // time left, else 0) and the extended-ephemeris source's data of a satellite.
    uint32_t GetTimeSourceBits() override;
    [[nodiscard]] int GetGlonassSlotForFcn(int fcn) override;
    [[nodiscard]] int32_t GetSbasSatMode(int number) override;
    [[nodiscard]] bool HasExtendedEph(uint16_t svId, const TpGpsTime& t) override;
    // The oscillator model's offset and uncertainty (fractions) and the filter's clock drift
    // (m/s), its altitude-hold flag, and the settings' least-squares permission.
    double GetOscOffset() override;
    double GetOscOffsetUnc() override;
    double GetClockDrift() override;
    [[nodiscard]] bool IsAltitudeHold() override;
    [[nodiscard]] bool AllowLeastSquares() override;
    // TpPeAsstLinks: a deleted ephemeris takes its range aid along (rebuilt from the almanac).
    void DeleteRangeAid(uint16_t svId) override;
    [[nodiscard]] bool HasRangeAids() override;
    void RecomputeRangeAids(uint32_t lms) override;
    // Decoded health of a GPS or QZSS ephemeris reaches the health monitor.
    void ReportHealth(uint16_t svId, bool good) override;
    // The settings' PQY error test setting (seeded with the chip millisecond of its first use).
    TpPqyErrorSetting GetPqyErrorSetting() override;

    // The chip millisecond of a GPS time; false while the time manager knows no time.
    [[nodiscard]] bool LmsOf(const TpGpsTime& t, uint32_t* lms) const;

    TpPeTimeManager* time_;
    TpSettings* settings_ = nullptr;
    std::unique_ptr<TpPeKfSatPosLink> link_;
    std::unique_ptr<TpPeKF> kf_;
    std::unique_ptr<TpPeRangeAidGen> ranges_;
    TpPe_FixStatusHolder holder_;
    std::unique_ptr<TpPeSvhm> svhm_;
    std::unique_ptr<TpPeRtiMgr> rti_;
    std::unique_ptr<LtsMgr> lts_;
    // The filter's GLONASS inter-channel biases, kept in the container's bias manager.
    class IcbStore;
    std::unique_ptr<IcbStore> icbStore_;
    uint32_t lastLms_ = 0;
    TpPeGlnTimeMgr* glnTime_ = nullptr;
    // TpPeGlnTimeLinks: the slot status manager's mapping.
    uint8_t SlotOfChannel(int32_t k, uint32_t lms) override;
};

// Installs the maker that gives every position engine created from now on its navigation parts.
void TpNavInstall();
