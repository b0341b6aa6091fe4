// GLONASS system time from the navigation strings: time of day (string 1), day of the four-year
// period (string 4), the period and the GLONASS-to-GPS offset tau_GPS (string 5), the
// leap-second notice (string 14 of frame 5), health from strings 2 and 3. Each item is taken
// from one satellite and confirmed by a second; tau_GPS is filtered and handed to the GPS time
// manager, which is initialised from the assembled time once time of day, day and period are
// known.
#pragma once

#include <cstdint>

#include "TpTimeStamp.h"

class TpPeMsmtMgr;
class TpPeTimeManager;
class TpUtlSlogCodec;
class TpUtlSlogOutput;

// What the time manager asks of the assistance side (bound at start-up; the default knows no
// slot, so no string gives a time, while tau_GPS is still taken).
class TpPeGlnTimeLinks {
public:
    virtual ~TpPeGlnTimeLinks() = default;
    // The orbital slot channel k carries now, 0 when it maps to none (or to more than one).
    virtual uint8_t SlotOfChannel(int32_t /*k*/, uint32_t /*lms*/) { return 0; }
};

// The GLONASS time parameters of an extended-ephemeris file: the four-year period N4, the day
// number, tau_c (2^-31 s) and tau_GPS (2^-30 s) as 32-bit counts, the leap-second notice.
struct TpPeGlnsTimeParams {
    uint8_t n4 = 0;
    uint16_t dayNumber = 0;
    uint32_t tauC = 0;
    uint32_t tauGps = 0;
    int16_t leap = 0;
};

class TpPeGlnTimeMgr {
public:
    enum : int { kTod = 0, kDay = 1, kYear = 2, kReserved = 3, kParams = 4, kLeap = 5 };
    enum : uint8_t { kBitParams = 1, kBitOneSat = 2, kBitTwoSat = 3 };
    static constexpr uint32_t kNvType = 26;
    static constexpr uint32_t kNvVersion = 1;

    // One decoded string: the satellite, its channel, the string number, the chip's count and
    // the time of day (ms) at the string's start, and the 96 string bits (idle bit first, in
    // the top bit of words[0]).
    struct String {
        uint16_t svId = 0;
        int8_t fcn = 0;
        uint8_t number = 0;
        uint32_t tagMs = 0;
        uint16_t counter = 0;
        uint32_t words[3] = {};
    };

    TpPeGlnTimeMgr(TpPeMsmtMgr* msmt, TpPeTimeManager* time);
    void SetLinks(TpPeGlnTimeLinks* links) { links_ = links != nullptr ? links : &noLinks_; }

    void SetString(const String& s);
    void SetTimeParams(
        uint8_t n4, uint16_t dayNumber, uint32_t tauC, uint32_t tauGps, int16_t leap);
    void SetFlag(int item, uint8_t bit);
    [[nodiscard]] bool TestFlag(int item, uint8_t bit) const;
    [[nodiscard]] bool IsPresent(int item) const;
    [[nodiscard]] bool IsNotPresent(int item) const { return !IsPresent(item); }
    // The assembled time at chip time lms; msRemainder in -500..500, the uncertainty in us.
    TpTimeStamp TimeAtLms(uint32_t lms, int32_t* msRemainder, uint32_t* uncertaintyUs) const;
    void TauGps(double broadcastS);
    void Write(TpUtlSlogOutput* sink) const;
    [[nodiscard]] bool Read(TpUtlSlogCodec& record);

    // For the engine and tests.
    [[nodiscard]] bool Error() const { return error_ != 0; }
    uint32_t Lms() const { return lms_; }
    uint32_t TodMs() const { return todMs_; }
    uint16_t Day() const { return static_cast<uint16_t>(day_); }
    uint32_t Year() const { return year_; }
    uint32_t UncertaintyUs() const { return uncUs_; }
    [[nodiscard]] bool TauGpsValid() const { return tauValid_; }
    double FilteredTauGps() const { return tauFiltered_; }
    int8_t TauConfidence() const { return tauCount_; }
    int16_t LeapNotice() const { return leapNotice_; }
    [[nodiscard]] bool Applied() const { return applied_; }
    // The time parameters last set: day number, year of the four-year period, tau_c and
    // tau_GPS in seconds.
    uint16_t ParamDay() const { return paramDay_; }
    uint32_t ParamYear() const { return paramYear_; }
    double ParamTauC() const { return tauC_; }
    double ParamTauGps() const { return tauGps_; }

private:
    struct Channel {
        uint32_t str1[3] = {}, str4[3] = {}, str5[3] = {};
        uint32_t lms1 = 0, lms4 = 0, lms5 = 0;
        bool stored1 = false, stored4 = false, stored5 = false;
        bool tauTaken = false;
        bool healthy = false;
    };
    void TryApply();
    void TakeTod(uint32_t strLms, uint32_t tagMs, int svId, bool saved);
    // An item from one satellite, confirmed by a second, or an inconsistency.
    void TakeItem(int item, uint32_t value, uint32_t* stored, const char* name);
    void TakeDay(uint16_t day);
    void TakeYear(uint32_t year);
    void PassMidnight(uint32_t strLms, uint32_t tagMs);
    void EvaluateStored(int c, bool four, bool five, uint32_t notOlderThan);

    TpPeMsmtMgr* msmt_;
    TpPeTimeManager* time_;
    TpPeGlnTimeLinks noLinks_;
    TpPeGlnTimeLinks* links_ = &noLinks_;
    TpLeapSecModel leap_;
    uint8_t error_ = 0;
    uint8_t flags_[6] = {};
    uint32_t lms_ = 0;
    uint32_t todMs_ = 0;
    uint32_t day_ = 0;
    uint32_t year_ = 0;
    uint32_t uncUs_ = 0xFFFFFFFFu;
    uint16_t paramDay_ = 0;
    uint32_t paramYear_ = 0;
    double tauC_ = 0.0;
    double tauGps_ = 0.0;
    int16_t leapNotice_ = 0;
    bool applied_ = false;
    bool tauValid_ = false;
    bool tauInitial_ = true;
    double tauFiltered_ = 0.0;
    double tauHanded_ = 0.0;
    int8_t tauCount_ = 0;
    Channel ch_[14];
};
