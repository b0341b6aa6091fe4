// What the request state machine reaches in the engine parts of the navigation and assistance
// subsystems: the Kalman filter, the assistance-data managers, the oscillator model, the range
// aid generator and the CNTIN manager. The position engine instance implements it over its
// managers; every operation has a "nothing there" default, so a missing part stays silent.
#pragma once

#include <cstdint>

#include "TpAsstRecords.h"
#include "TpEngineRecords.h"
#include "TpUtlSet.h"

class TpPeMsmtMgr;
struct TpMeSatAidSet;
struct TpPePredBits;
class TpPeReqBag;
struct TpPe_FixStatus;
struct TpPeFixLinkStats;
struct TpPeRqdAsst;

class TpReqSmLinks {
public:
    virtual ~TpReqSmLinks() = default;

    // Kalman filter: computes the fix of a measurement set into the engine fix status (the
    // request state machine then hands it to the handlers, TpPeReqBag::SetFixStatus); the bag
    // gives the filter the requests' elapsed time.
    virtual void KfSetMsmt(TpPeReqBag& /*bag*/, TpPeMsmtMgr* /*msmt*/, TpPe_FixStatus* /*fix*/) { }
    // True when the filter wants the engine rebuilt.
    [[nodiscard]] virtual bool KfCheckAfterMsmt() { return false; }
    virtual void KfInitialize() { }
    virtual void KfSetRequestParams(
        int32_t /*accuracyM*/, uint16_t /*timeLeftS*/, uint8_t /*rareFix*/)
    { }
    // The power mode the chip was switched to (0 full power, 1 power save), for the filter.
    virtual void KfSetPowerMode(uint32_t /*mode*/) { }
    // Chip millisecond of the filter's last fix.
    virtual uint32_t KfGetLastFixLms() { return 0; }
    // The chip link's counters the next fix statuses carry.
    virtual void SetLinkStats(const TpPeFixLinkStats& /*stats*/) { }

    // Assistance managers.
    virtual void SetAsstEph(const TpAsstEph& /*eph*/) { }
    virtual void SetAsstAlm(const TpAsstAlm& /*alm*/) { }
    virtual void SetAsstIono(const TpAsstIono& /*iono*/) { }
    virtual void SetAsstUtc(const TpAsstUtc& /*utc*/) { }
    virtual void SetAsstAcq(const TpAsstAcq& /*acq*/) { }
    // Assisted position (source 1 own fix, 2 assistance).
    virtual void SetAsstPos(double /*latitude*/, double /*longitude*/, double /*altitude*/,
        double /*accuracy*/, double /*accuracy2*/, int /*source*/)
    { }
    // Age (s) of the assisted position; false when none.
    [[nodiscard]] virtual bool GetAsstPosAge(uint32_t* /*ageS*/) { return false; }
    // The assisted position as latitude and longitude (degrees) and altitude (m); false when
    // there is none.
    [[nodiscard]] virtual bool GetAsstPosLla(
        double* /*latitude*/, double* /*longitude*/, double* /*altitude*/)
    {
        return false;
    }
    // Far start drops a remembered position the receiver has moved away from.
    virtual void InvalidateAsstPos() { }
    // GPS satellites below the horizon of a position at chip millisecond lms, nearest first,
    // spread over the compass: the count written to list (at most max) and set.
    virtual uint32_t GetBelowHorizonSvs(uint32_t /*lms*/, double /*latitude*/, double /*longitude*/,
        double /*altitude*/, TpUtlSet* set, uint16_t* /*list*/, uint32_t /*max*/)
    {
        set->ClearAll();
        return 0;
    }
    // Bit aiding: the words each satellite with a bit-aid record will send from timeMs (GPS time
    // of week) on; at most capacity records, their number in *count.
    virtual void BuildBitAid(
        uint32_t /*timeMs*/, TpPePredBits* /*out*/, int /*capacity*/, int* count)
    {
        *count = 0;
    }
    // The assistance need record (null when the managers cannot tell).
    virtual const TpPeRqdAsst* GetRequiredAsst() { return nullptr; }
    // Logs a need record with the tags of where it went (a query: "REQ" or "!req"; the
    // platform's engine-data callback: "CB" or "!cb").
    virtual void LogAidRequest(const char* /*req*/, const char* /*cb*/, const TpPeRqdAsst& /*need*/)
    { }

    // What a GPS data query hands out, in the assistance records' scaling (false: not known).
    // Ephemeris of GPS index 0..31 as the ephemeris manager would give it as assistance.
    [[nodiscard]] virtual bool GpsDataEph(uint8_t /*index*/, TpAsstEph* /*out*/) { return false; }
    // Almanac of a system (0 GPS number 1..32, 2 GLONASS slot 1..24, 3 QZSS 1..5).
    [[nodiscard]] virtual bool GpsDataAlm(int32_t /*kind*/, uint8_t /*number*/, TpAsstAlm* /*out*/)
    {
        return false;
    }
    // The assisted position; false while the assisted-position manager holds none.
    [[nodiscard]] virtual bool GpsDataPos(TpAsstPos* /*out*/) { return false; }
    [[nodiscard]] virtual bool GpsDataIono(TpAsstIono* /*out*/) { return false; }
    [[nodiscard]] virtual bool GpsDataUtc(TpAsstUtc* /*out*/) { return false; }
    // The SBAS satellite table entry of engine id 33..51.
    [[nodiscard]] virtual bool GpsDataSbas(uint16_t /*svId*/, TpAsstSbasSat* /*out*/)
    {
        return false;
    }

    // Oscillator model: offset and uncertainty (fractions of the nominal frequency), stamp.
    virtual void GetOscOff(double* offset, double* uncertainty, uint32_t* stamp)
    {
        *offset = 0.0;
        *uncertainty = 2e-6;
        *stamp = 0;
    }
    virtual void SetOscOff(double /*offset*/, double /*uncertainty*/) { }

    // Range aid generator.
    virtual void RangeAidReset() { }
    virtual void RangeAidSetForceNormal(bool /*on*/) { }
    // Ages, propagates and refreshes the aids for the chip time (the satellites looked at are
    // added to the hint); true when aids exist.
    [[nodiscard]] virtual bool RangeAidRecompute(uint32_t /*lms*/, TpUtlSet* /*hint*/)
    {
        return false;
    }
    [[nodiscard]] virtual bool RangeAidHasAids() { return false; }
    // The aid set with its system-time reference; null when there is no generator.
    virtual const TpMeSatAidSet* RangeAidSet() { return nullptr; }
    // The satellites with an ephemeris of the GPS, GLONASS, SBAS and QZSS managers, in the four
    // sets by source the status dump labels 'B', 'A', 'L' and 'C' (all empty: none known).
    virtual void GetEphSetsBySource(TpUtlSet* /*sets*/[4]) { }
    // Whether the range aid generator finds a satellite visible at a chip millisecond from its
    // ephemerides (source set {1}).
    [[nodiscard]] virtual bool RangeAidIsSvVisible(uint16_t /*svId*/, uint32_t /*lms*/)
    {
        return false;
    }
    // The wide aid of a factory-test satellite (items: the test's items value).
    virtual void RangeAidAddFactoryTestAid(uint16_t /*svId*/, int32_t /*items*/) { }

    // Kalman filter's tracked satellites (empty when none).
    virtual void KfGetTrackedSet(TpUtlSet* /*out*/) { }

    // Almanac search order: the satellites of the enabled systems (GPS, GLONASS) to look for
    // first, best first. Answers the count written (at most max); 0 keeps the previous order.
    // Without an almanac planner the order is simply 1..32 (with GPS).
    virtual uint32_t GetHighestElevSvs(const TpUtlSet& /*tracked*/, uint16_t* ids, uint32_t max,
        bool gps = true, bool /*glonass*/ = false)
    {
        uint32_t n = 0;
        for (uint16_t id = 1; gps && id <= 32 && n < max; ++id)
            ids[n++] = id;
        return n;
    }

    // The SBAS manager: the engine ids (33..51) of its satellite table (the count written, at
    // most max), and what it holds for one satellite (false when it has nothing at all).
    struct SbasState {
        bool hasEph = false;   // a valid GEO ephemeris
        uint8_t ura = 15;      // its accuracy index
        int32_t timeLeftS = 0; // its seconds of use left
        uint32_t msgCount = 0; // messages decoded
        uint32_t type0Lms = 0; // chip ms of its last "do not use" message (0: none)
    };
    virtual uint32_t GetSbasSvIds(uint16_t* /*ids*/, uint32_t /*max*/) { return 0; }
    [[nodiscard]] virtual bool GetSbasState(uint16_t /*svId*/, SbasState* /*out*/) { return false; }

    // CNTIN manager.
    virtual void CntinStart() { }

    // What the measurement request handlers read. The navigation-bit time keeper of GPS
    // satellites (1..32): whether its time of week is valid, the subframe count and chip
    // millisecond of its match (false when it has no slot), and the tie of an epoch count to a
    // set's chip millisecond.
    [[nodiscard]] virtual bool LtsIsTowValid(uint8_t /*sv*/) { return false; }
    [[nodiscard]] virtual bool LtsGetMatch(
        uint8_t /*sv*/, uint32_t* /*subframes*/, uint32_t* /*lms*/)
    {
        return false;
    }
    virtual void LtsLms(uint8_t /*sv*/, uint32_t /*refLms*/, uint32_t /*epochCount*/) { }
    // Whether the satellite (engine id) has an ephemeris its manager finds usable at lms.
    [[nodiscard]] virtual bool IsEphUsable(uint16_t /*svId*/, uint32_t /*lms*/) { return false; }
    // The assistance state word (3: the ephemerides are not to be relied on).
    [[nodiscard]] virtual uint32_t GetAsstState() { return 0; }
    // Rebuilds the range aids for the chip time from the assistance data; true when aids exist.
    [[nodiscard]] virtual bool RangeAidRestart(uint32_t /*lms*/) { return false; }
    // The filter's estimated position error (m) and horizontal dilution of precision.
    virtual void KfGetErrorEstimate(double* estError, double* hdop)
    {
        *estError = 0.0;
        *hdop = 99.0;
    }
};
