// GLONASS time from the navigation strings, tau_GPS filter, state record.
#include "TpPeGlnTimeMgr.h"

#include <cmath>

#include "TpLog.h"
#include "TpMeas.h"
#include "TpPeMsmtMgr.h"
#include "TpPeTimeManager.h"
#include "TpUtlBitBuffer.h"
#include "TpUtlSlogCodec.h"

namespace {

// Builds GLONASS time from single navigation strings. SetString first saves the raw string by
// channel and updates satellite health and the tau filter, then matches the string against a
// measurement to place it on the local millisecond count, and only then takes time of day, day and
// year from it. Flag bits per item record how far each is confirmed, and a midnight passing
// between strings moves the shared lms_/todMs_ anchor and the day together. Once the three items
// and a valid tau exist, TryApply hands them to the time manager. Write and Read carry the state
// as a record whose field order they must share.
constexpr const char* kModule = "tppe_glntimemgr";
// Subtracted from a string's local count before it becomes lms_, so that lms_ pairs with the
// moment the satellite sent the time tag, not with its arrival.
constexpr uint32_t kTransitMs = 73;
constexpr uint32_t kOneSatUncUs = 12000;
constexpr uint32_t kDayMs = 86400000;

// Bits counted from the string's first (idle) bit as position 0.
uint32_t Bits(const uint32_t* w, int first, int width) { return TpUtlGetBitsMsb(w, first, width); }

// The top bit is a sign and the rest a plain magnitude, not two's complement. With width 4, binary
// 1011 gives magnitude 3 and a set sign, so -3 * lsb.
double SignMagnitude(uint32_t v, int width, double lsb)
{
    const double mag = static_cast<double>(v & ((1u << (width - 1)) - 1u)) * lsb;
    return (v >> (width - 1)) != 0 ? -mag : mag;
}

// One step is 2^-30 s, about 0.93 ns, and the 21 magnitude bits reach just under 2^-9 s, about
// 1.95 ms.
double TauGpsOf(const uint32_t* str5)
{
    return SignMagnitude(Bits(str5, 54, 22), 22, std::ldexp(1.0, -30));
}

// Adds hours, minutes and a half-minute bit. 13 h, 7 min and a set bit give 46800000 + 420000 +
// 30000 = 47250000 ms.
uint32_t TodOf(const uint32_t* str1)
{
    return Bits(str1, 9, 5) * 3600000u + Bits(str1, 14, 6) * 60000u + Bits(str1, 20, 1) * 30000u;
}

// Matches the %lu format on platforms where uint32_t is not unsigned long.
unsigned long UL(uint32_t v) { return static_cast<unsigned long>(v); }

} // namespace

TpPeGlnTimeMgr::TpPeGlnTimeMgr(TpPeMsmtMgr* msmt, TpPeTimeManager* time) : msmt_(msmt), time_(time)
{ }

// Bits are only added here; within this code Read alone clears them. The six items are numbered 0
// to 5, and another index asserts and changes nothing.
void TpPeGlnTimeMgr::SetFlag(int item, uint8_t bit)
{
    if (item < 0 || item > 5) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    flags_[item] = static_cast<uint8_t>(flags_[item] | (1u << bit));
}

bool TpPeGlnTimeMgr::TestFlag(int item, uint8_t bit) const
{
    if (item < 0 || item > 5) {
        TpLog::AssertFailed(kModule, __LINE__);
        return false;
    }
    return (flags_[item] & (1u << bit)) != 0;
}

// Any single bit makes an item present, so presence alone does not mean that it was confirmed
// twice.
bool TpPeGlnTimeMgr::IsPresent(int item) const
{
    if (item < 0 || item > 5) {
        TpLog::AssertFailed(kModule, __LINE__);
        return false;
    }
    return flags_[item] != 0;
}

void TpPeGlnTimeMgr::SetTimeParams(
    uint8_t n4, uint16_t dayNumber, uint32_t tauC, uint32_t tauGps, int16_t leap)
{
    paramDay_ = dayNumber;
    // n4 counts four-year periods, and the result is the first year of the period: n4 = 8 gives
    // 1992 + 32 = 2024.
    paramYear_ = 1992u + 4u * n4;
    // Zero means not given and keeps the earlier value. The cast reads the word as two's
    // complement, unlike the sign-magnitude field of string 5: 0xFFFFFFFF is one step below zero.
    if (tauC != 0)
        tauC_ = static_cast<int32_t>(tauC) * std::ldexp(1.0, -31);
    if (tauGps != 0) {
        tauGps_ = static_cast<int32_t>(tauGps) * std::ldexp(1.0, -30);
        tauValid_ = true;
        if (time_ != nullptr)
            time_->SetGlnsCorrection(tauGps_);
    }
    SetFlag(kParams, kBitParams);
    leapNotice_ = leap;
    SetFlag(kLeap, kBitParams);
}

// Filters the broadcast tau in seconds, with tauCount_ from 0 to 3 as its confidence. The first
// value is averaged with the time manager's correction if the two lie within 30 ns, which makes it
// valid at once; otherwise it stands alone with count 0 and needs an agreeing value to become
// valid.
void TpPeGlnTimeMgr::TauGps(double b)
{
    const bool wasValid = tauValid_;
    const bool haveCorrection = time_ != nullptr && time_->State().correctionSet != 0;
    const double m = haveCorrection ? time_->State().glnsCorrection : 0.0;
    if (tauInitial_) {
        if (haveCorrection && std::fabs(m - b) * 1e9 <= 30.0) {
            tauFiltered_ = (b + m) / 2;
            tauCount_ = 1;
        } else {
            tauFiltered_ = b;
            tauCount_ = 0;
        }
        if (haveCorrection)
            TP_LOG(135,
                "TauGps: Init: cTGv:%d  brdcstTG:%.1fns  tmTG:%.1fns  delta:%.1fns  avgTG:%.1fns",
                static_cast<int>(tauCount_), b * 1e9, m * 1e9, (b - m) * 1e9, tauFiltered_ * 1e9);
        else
            TP_LOG(135,
                "TauGps: Init: cTGv:%d  brdcstTG:%.1fns  tmTG:<n/a>  delta:<n/a>  avgTG:%.1fns",
                static_cast<int>(tauCount_), b * 1e9, tauFiltered_ * 1e9);
        tauInitial_ = false;
    } else if (std::fabs(b - tauFiltered_) * 1e9 > 30.0) {
        // An outlier lowers the confidence but leaves the filter value alone until the count is 0.
        // From a count of 3, the third outlier in a row replaces the value, and tau is then
        // invalid until a later value agrees with it.
        if (tauCount_ > 0)
            --tauCount_;
        if (tauCount_ == 0)
            tauFiltered_ = b;
    } else {
        // A filtered 10 ns and a new 20 ns give 7 + 6 = 13 ns.
        tauFiltered_ = 0.7 * tauFiltered_ + 0.3 * b;
        if (tauCount_ < 3)
            ++tauCount_;
    }
    tauValid_ = tauCount_ != 0;
    // Compares with the value last handed over, not the previous filter value, so slow drift adds
    // up until it is passed on. After handing over 10 ns, 14 ns stays here and 16 ns goes out.
    if (tauValid_ && (!wasValid || std::fabs(tauFiltered_ - tauHanded_) * 1e9 >= 5.0)) {
        tauHanded_ = tauFiltered_;
        if (time_ != nullptr)
            time_->SetGlnsCorrection(tauFiltered_);
        TP_LOG(135, "TauGps Updated to:%.1fns", tauFiltered_ * 1e9);
    }
    TP_LOG(135, "TauGps: Set:  cTGv:%d  brdcstTG:%.1fns  avgTG:%.1fns  delta:%.1fns  tmTG:%.1fns",
        static_cast<int>(tauCount_), b * 1e9, tauFiltered_ * 1e9, (b - tauFiltered_) * 1e9,
        m * 1e9);
}

// One flag bit per item is enough; confirmation by a second string is not awaited. Without a valid
// tau or a time manager nothing is handed over.
void TpPeGlnTimeMgr::TryApply()
{
    if (IsPresent(kTod) && IsPresent(kDay) && IsPresent(kYear) && tauValid_ && time_ != nullptr) {
        bool applied = false;
        time_->InitializeWithGlnsTime(
            lms_, todMs_, static_cast<uint16_t>(day_), year_, uncUs_, tauFiltered_, &applied);
        applied_ = true;
    }
}

// The first time of day becomes the anchor: lms_ and todMs_ describe the same instant and must
// change together. Later strings leave the anchor alone and only test it, by comparing the time
// elapsed on the local count with the time elapsed by the tags.
void TpPeGlnTimeMgr::TakeTod(uint32_t strLms, uint32_t tagMs, int svId, bool saved)
{
    if (saved)
        TP_LOG(111, "Get Glns tod from saved string1 SvId %d,StrLms %lu", svId, UL(strLms));
    if (IsNotPresent(kTod)) {
        lms_ = strLms - kTransitMs;
        todMs_ = tagMs;
        uncUs_ = kOneSatUncUs;
        SetFlag(kTod, kBitOneSat);
        TP_LOG(111, "added TPPE_GLN_TIME_OF_DAY from 1sat");
        return;
    }
    // A string at most 2000 ms after the anchor, or before it, tests nothing. The signed
    // difference stays right when the 32-bit count wraps.
    if (static_cast<int32_t>(strLms - kTransitMs - lms_) <= 2000)
        return;
    const uint32_t elapsedLms = strLms - kTransitMs - lms_;
    // Adding a day before the remainder carries the difference over midnight: from 86390000 to
    // 20000 gives 30000 ms, not a negative number.
    const uint32_t elapsedTod = (tagMs + kDayMs - todMs_) % kDayMs;
    const int64_t miss = static_cast<int64_t>(elapsedLms) - static_cast<int64_t>(elapsedTod);
    // Up to 100000 ms either way counts as agreement. A larger miss marks error_ and keeps the
    // anchor.
    if (miss <= 100000 && miss >= -100000) {
        if (!TestFlag(kTod, kBitOneSat)) {
            SetFlag(kTod, kBitOneSat);
        } else {
            SetFlag(kTod, kBitTwoSat);
            TP_LOG(111, "added TPPE_GLN_TIME_OF_DAY from 2sat");
        }
    } else {
        error_ = 1;
    }
}

// Moves the anchor to this string when its tag is smaller than todMs_, which means a midnight lies
// between them. This holds only if the string is later than the anchor by less than a day, which
// both callers check first. With todMs_ 86390000 on day 200, a tag of 20000 gives day 201.
void TpPeGlnTimeMgr::PassMidnight(uint32_t strLms, uint32_t tagMs)
{
    if (tagMs >= todMs_)
        return;
    lms_ = strLms - kTransitMs;
    todMs_ = tagMs;
    uncUs_ = kOneSatUncUs;
    if (IsPresent(kDay)) {
        ++day_;
        // Four years hold 4 * 365 + 1 = 1461 days. After the last one the day restarts at 1 and
        // year_, the first year of the period, moves on by 4.
        if (day_ > 1461) {
            day_ = 1;
            if (IsPresent(kYear))
                year_ += 4;
        }
    }
}

// Stores the first value and lets later equal ones raise the flags. A differing value never
// replaces the stored one. The name serves the log only.
void TpPeGlnTimeMgr::TakeItem(int item, uint32_t value, uint32_t* stored, const char* name)
{
    if (IsNotPresent(item)) {
        *stored = value;
        SetFlag(item, kBitOneSat);
        TP_LOG(111, "added %s from 1sat", name);
    } else if (value == *stored) {
        if (!TestFlag(item, kBitOneSat))
            SetFlag(item, kBitOneSat);
        else {
            SetFlag(item, kBitTwoSat);
            TP_LOG(111, "added %s from 2sat", name);
        }
    } else {
        // Satellites disagree; a time already handed over must be rebuilt.
        error_ = 1;
        if (applied_ && time_ != nullptr)
            time_->NeedReset(0, 0, time_->GetCurrentLms());
    }
}

void TpPeGlnTimeMgr::TakeDay(uint16_t day) { TakeItem(kDay, day, &day_, "TPPE_GLN_DAY_OF_4YEAR"); }

void TpPeGlnTimeMgr::TakeYear(uint32_t year) { TakeItem(kYear, year, &year_, "TPPE_GLN_YEAR"); }

// Uses strings 5 and 4 that were saved before they could be evaluated. Each needs a healthy
// satellite, a known time of day and an item not yet confirmed twice, and must not have been saved
// before notOlderThan.
void TpPeGlnTimeMgr::EvaluateStored(int c, bool four, bool five, uint32_t notOlderThan)
{
    Channel& ch = ch_[c];
    const int svId = c + 52;
    if (five && ch.stored5) {
        // The age is a signed difference so that it survives a wrap of the count: lms5 = 5 against
        // 0xFFFFFFF0 is 21 ms later and passes.
        if (ch.healthy && static_cast<int32_t>(ch.lms5 - notOlderThan) >= 0 && IsPresent(kTod)
            && !TestFlag(kYear, kBitTwoSat)) {
            const uint32_t n4 = Bits(ch.str5, 49, 5);
            TP_LOG(111, "Get Glns 4 year period from saved string5 SvId %d,StrLms %lu", svId,
                UL(ch.lms5));
            if (n4 >= 1 && n4 <= 31)
                TakeYear(1992u + 4u * n4);
        }
        // Cleared even if the string was rejected, so a saved string is evaluated at most once.
        ch.stored5 = false;
    }
    if (four && ch.stored4) {
        if (ch.healthy && static_cast<int32_t>(ch.lms4 - notOlderThan) >= 0 && IsPresent(kTod)
            && !TestFlag(kDay, kBitTwoSat)) {
            const uint32_t nt = Bits(ch.str4, 59, 11);
            TP_LOG(111, "Get Glns day of 4 year from saved string4 SvId %d,StrLms %lu", svId,
                UL(ch.lms4));
            // The 11-bit field can hold up to 2047, so values past the 1461 days of the period
            // must be kept out.
            if (nt >= 1 && nt <= 1461)
                TakeDay(static_cast<uint16_t>(nt));
        }
        ch.stored4 = false;
    }
}

// Early returns below skip the time items but not the saving, health and tau work of step 1.
// Satellites 52 to 65 map to channels 0 to 13, and others are ignored.
void TpPeGlnTimeMgr::SetString(const String& s)
{
    if (s.svId < 52 || s.svId > 65)
        return;
    const int c = s.svId - 52;
    Channel& ch = ch_[c];
    const uint32_t cur = time_ != nullptr ? time_->GetCurrentLms() : 0;
    // Step 1: what every string gives, whatever the time.
    switch (s.number) {
    case 1:
        for (int i = 0; i < 3; ++i)
            ch.str1[i] = s.words[i];
        ch.lms1 = cur;
        ch.stored1 = true;
        TP_LOG(111, "Save string1 SvId %d,CurLms %lu", static_cast<int>(s.svId), UL(cur));
        break;
    case 2:
    case 3:
        // Of the three bits in string 2 only the top one marks the satellite unhealthy: 3 (011)
        // passes, 4 (100) does not. String 3 carries a single bit.
        ch.healthy = s.number == 2 ? (Bits(s.words, 5, 3) & 4u) == 0 : Bits(s.words, 20, 1) == 0;
        // A string 5 that came before the satellite was known healthy gives its tau now. tauTaken
        // keeps one string from entering the filter twice.
        if (ch.healthy && ch.stored5 && !ch.tauTaken) {
            TauGps(TauGpsOf(ch.str5));
            ch.tauTaken = true;
        }
        break;
    case 4:
        for (int i = 0; i < 3; ++i)
            ch.str4[i] = s.words[i];
        ch.lms4 = cur;
        ch.stored4 = true;
        TP_LOG(111, "Save string4 SvId %d,CurLms %lu", static_cast<int>(s.svId), UL(cur));
        break;
    case 5:
        for (int i = 0; i < 3; ++i)
            ch.str5[i] = s.words[i];
        ch.lms5 = cur;
        ch.stored5 = true;
        // Each new string 5 may feed the filter once, here if the satellite is healthy, or later
        // when string 2 or 3 says so.
        ch.tauTaken = false;
        TP_LOG(111, "Save string5 SvId %d,CurLms %lu", static_cast<int>(s.svId), UL(cur));
        if (ch.healthy) {
            TauGps(TauGpsOf(s.words));
            ch.tauTaken = true;
        }
        break;
    default:
        break;
    }
    // Step 2: a known slot and a measurement with its time decoded.
    if (links_->SlotOfChannel(s.fcn, cur) == 0) {
        TP_LOG(111, "glntime %d", 229);
        return;
    }
    const TpMeasSv* meas = msmt_ != nullptr ? msmt_->GetMeas(s.svId, false) : nullptr;
    // A measurement without decoded time cannot place the string, so it stops here.
    if (meas == nullptr || meas->rstBiasErr >= TP_MEAS_RST_BIAS_ERR_NONE) {
        TP_LOG(111, "glntime %d", 249);
        return;
    }
    // Step 3: the string against the measurement, by time of day and by the chip's count.
    const uint32_t measLms = msmt_->GetTimeLms();
    // Rounding can yield a full 86400000; the remainder taken for deltaData brings that back into
    // the day.
    const auto measTod
        = static_cast<uint32_t>(std::llround(std::fmod(meas->rstBias * 1000.0, kDayMs)));
    // Each difference taken the short way round (a day of times of day, 65536 of counts).
    int64_t deltaData = (static_cast<int64_t>(measTod) - s.tagMs % kDayMs) % kDayMs;
    // A measurement at 1000 and a tag of 86399000 differ by -86398000, which becomes 2000 ms: the
    // string is just before midnight and the measurement just after.
    if (deltaData > kDayMs / 2)
        deltaData -= kDayMs;
    else if (deltaData < -static_cast<int64_t>(kDayMs / 2))
        deltaData += kDayMs;
    // Only the low 16 bits of the count are compared, and the cast to int16_t picks the short way:
    // 100 - 65436 = -65336 becomes 200. Strings more than about 32 s from the measurement cannot
    // be placed this way.
    const int64_t deltaMeas = static_cast<int16_t>(static_cast<uint16_t>(measLms) - s.counter);
    TP_LOG(111, "glntime sv %d:[data %lu %lu] [meas %lu %lu] [delta %ld %ld] ",
        static_cast<int>(s.svId), UL(s.tagMs), UL(s.counter), UL(measTod), UL(measLms & 0xFFFFu),
        static_cast<long>(deltaData), static_cast<long>(deltaMeas));
    // Both differences must point the same way in time. Zero fits either sign, but -1 against 1 is
    // rejected even though they are only 2 ms apart.
    if ((deltaData < 0) != (deltaMeas < 0) && (deltaData != 0 && deltaMeas != 0)) {
        TP_LOG(111, "glntime %d", 285);
        TP_LOG(111, "glntime %lu %lu %lu %lu", UL(s.tagMs), UL(s.counter), UL(measTod),
            UL(measLms & 0xFFFFu));
        return;
    }
    // The chip's count and the satellite's clock may part by the rounding of each.
    if (deltaData > deltaMeas + 2 || deltaMeas > deltaData + 2) {
        TP_LOG(111, "glntime %d", 295);
        return;
    }
    // Widens the string's 16-bit counter to the full local count by stepping back from the
    // measurement. With measLms 65636 and counter 65436, deltaMeas is 200 and strLms is 65436.
    const uint32_t strLms = measLms - static_cast<uint32_t>(static_cast<int32_t>(deltaMeas));
    // Hands over a time that was already complete before this string can alter any item; the call
    // after the switch covers what this string adds.
    TryApply();
    // Step 5: the time items.
    switch (s.number) {
    case 1:
        if (!TestFlag(kTod, kBitTwoSat)) {
            // The time encoded in the string must equal the tag it came with, or the string is not
            // used.
            if (TodOf(s.words) != s.tagMs) {
                TP_LOG(111, "glntime %d", 388);
                break;
            }
            TP_LOG(111, "Get Glns tod from current string1 SvId %d,CurLms %lu,StrLms %lu",
                static_cast<int>(s.svId), UL(cur), UL(strLms));
            // Time of day goes first because EvaluateStored accepts nothing without it.
            TakeTod(strLms, s.tagMs, s.svId, false);
            ch.stored1 = false;
            // Replaces the arrival count from step 1 with the matched one, which strings 2 and 3
            // later use as the age limit for saved strings.
            ch.lms1 = strLms;
            EvaluateStored(c, true, true, strLms);
        }
        break;
    case 2:
    case 3:
        // While there is no time of day, a saved string 1 can supply it as soon as its satellite
        // is known healthy, anchored at its arrival count.
        if (IsNotPresent(kTod) && ch.stored1 && ch.healthy) {
            TakeTod(ch.lms1, TodOf(ch.str1), s.svId, true);
            ch.stored1 = false;
        }
        EvaluateStored(c, true, true, ch.lms1);
        break;
    case 4:
        if (IsPresent(kTod) && !TestFlag(kDay, kBitTwoSat)
            && static_cast<int32_t>(strLms - lms_) > 0) {
            TP_LOG(111, "Get Glns day of 4 year from current string4 SvId %d,CurLms %lu,StrLms %lu",
                static_cast<int>(s.svId), UL(cur), UL(strLms));
            const uint32_t nt = Bits(s.words, 59, 11);
            if (nt < 1 || nt > 1461) {
                TP_LOG(111, "glntime %d", 461);
                break;
            }
            // PassMidnight can account for one midnight only, so a string a day or more after the
            // anchor is refused. The unsigned comparison is valid because the test above proved
            // the difference positive.
            if (strLms - lms_ >= kDayMs) {
                TP_LOG(111, "glntime %d", 469);
                break;
            }
            // Must precede TakeDay: after a midnight the new day would otherwise differ from the
            // stored one and count as a disagreement.
            PassMidnight(strLms, s.tagMs);
            TakeDay(static_cast<uint16_t>(nt));
            ch.stored4 = false;
            EvaluateStored(c, false, true, strLms);
        }
        break;
    case 5:
        // The year waits for the day as well, so that PassMidnight can carry a rollover through
        // both before the years are compared.
        if (IsPresent(kDay) && IsPresent(kTod) && !TestFlag(kYear, kBitTwoSat)
            && static_cast<int32_t>(strLms - lms_) > 0) {
            TP_LOG(111, "Get Glns 4 year period from current string5 SvId %d,CurLms %lu,StrLms %lu",
                static_cast<int>(s.svId), UL(cur), UL(strLms));
            const uint32_t n4 = Bits(s.words, 49, 5);
            if (n4 < 1 || n4 > 31) {
                TP_LOG(111, "glntime %d", 557);
                break;
            }
            if (strLms - lms_ >= kDayMs) {
                TP_LOG(111, "glntime %d", 565);
                break;
            }
            PassMidnight(strLms, s.tagMs);
            TakeYear(1992u + 4u * n4);
            if (IsPresent(kYear) && !TestFlag(kParams, kBitTwoSat)) {
                const uint32_t na = Bits(s.words, 5, 11);
                if (na < 1 || na > 1461)
                    TP_LOG(111, "glntime %d", 625);
            }
            ch.stored5 = false;
            EvaluateStored(c, true, false, strLms);
        }
        break;
    case 14:
        // The leap-second notice only in the superframe's fifth frame.
        if (s.tagMs % 150000u / 30000u == 4) {
            // A superframe is 150 s of five 30 s frames. A tag of 270000 leaves 120000, which is
            // frame index 4, the fifth.
            const auto kp = static_cast<int16_t>(Bits(s.words, 26, 2));
            if (TestFlag(kLeap, kBitOneSat)) {
                SetFlag(kLeap, kBitTwoSat);
            } else {
                leapNotice_ = kp;
                SetFlag(kLeap, kBitOneSat);
                TP_LOG(111, "string 14, correction=%d", static_cast<int>(kp));
            }
        }
        break;
    default:
        // Once a string is matched, only numbers 1 to 5 and 14 are expected here.
        TpLog::AssertFailed(kModule, __LINE__);
        break;
    }
    TryApply();
    TP_LOG(111, "glntime %d [%x %x %x] [%lu %lu %lu %lu (%lu)] [%g %g %lu %lu]",
        static_cast<int>(error_), flags_[0], flags_[1], flags_[2], UL(lms_), UL(todMs_), UL(day_),
        UL(year_), UL(uncUs_), tauC_, tauGps_, UL(paramDay_), UL(paramYear_));
}

// reach-kept: an operation its Part lists; no part of this system calls it
TpTimeStamp TpPeGlnTimeMgr::TimeAtLms(
    uint32_t lms, int32_t* msRemainder, uint32_t* uncertaintyUs) const
{
    // The calendar takes whole seconds; the milliseconds of todMs_ are added to the offset below.
    const TpGlnsCalendarTime cal(
        static_cast<int32_t>(year_), static_cast<uint16_t>(day_), todMs_ / 1000u);
    TpTimeStamp t = TpTimeStamp::FromGlnsCalendar(cal, &leap_);
    // Milliseconds from the assembled time to lms, rounded to the nearer second.
    const int64_t ms = static_cast<int64_t>(static_cast<int32_t>(lms - lms_)) + todMs_ % 1000u;
    // Halves round upward for both signs, so the remainder stays within -500 to 499: 1600 gives 2
    // s and -400, -1500 gives -1 s and -500.
    const int64_t seconds = ms >= 0 ? (ms + 500) / 1000 : -((-ms + 499) / 1000);
    t = t + TpTimeSpan::FromSeconds(static_cast<int32_t>(seconds));
    if (msRemainder != nullptr)
        *msRemainder = static_cast<int32_t>(ms - seconds * 1000);
    if (uncertaintyUs != nullptr)
        *uncertaintyUs = uncUs_;
    return t;
}

// Any change to the fields or their order must be mirrored in Read, with a new kNvVersion so that
// older records are refused.
void TpPeGlnTimeMgr::Write(TpUtlSlogOutput* sink) const
{
    if (!TpUtlSlogCodec::IsWanted(sink))
        return;
    TpUtlSlogCodec rec;
    rec.StartRecord(kNvType, kNvVersion);
    for (uint8_t f : flags_)
        rec.PutU8(f);
    rec.PutU8(static_cast<uint8_t>(lms_ & 0xFFu));
    rec.PutU32(lms_);
    rec.PutU32(todMs_);
    rec.PutU32(day_);
    rec.PutU32(year_);
    rec.PutU32(uncUs_);
    rec.PutDouble(tauFiltered_);
    rec.PutS16(leapNotice_);
    rec.WriteRecord(sink);
}

bool TpPeGlnTimeMgr::Read(TpUtlSlogCodec& record)
{
    if (record.Type() != kNvType || record.SubType() != kNvVersion)
        return false;
    // Skips the six item flags and the low byte of lms_ that Write puts after them.
    for (int i = 0; i < 7; ++i)
        (void)record.GetU8();
    const uint32_t lms = record.GetU32();
    const uint32_t tod = record.GetU32();
    const uint32_t day = record.GetU32();
    const uint32_t year = record.GetU32();
    const uint32_t unc = record.GetU32();
    (void)record.GetDouble();
    const int16_t leap = record.GetS16();
    // Nothing is stored before this check, so a record that fails it leaves the current state
    // untouched.
    if (!record.CheckEnd(__LINE__))
        return false;
    // A restored time counts as not present until strings confirm it.
    for (uint8_t& f : flags_)
        f = 0;
    lms_ = lms;
    todMs_ = tod;
    day_ = day;
    year_ = year;
    uncUs_ = unc;
    leapNotice_ = leap;
    return true;
}
