// Filling of the fix status record: the time and satellite part from each measurement set
// (smoothed signal levels, masks, the sorted satellite list) and the position part from the
// navigation filter's solution (flags, masks, error ellipse, distance travelled).
#include "TpPe_FixStatus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "TpLog.h"
#include "TpPeMsmtMgr.h"

namespace {

constexpr double kRadToDeg = 57.29577951308238;
constexpr double kKnotsPerMs = 1.9438445;
// A tracked satellite is fine when its code-peak uncertainty (seconds) is below this.
constexpr double kFineVariance = 1.59e-08;
constexpr double kEarthRadius = 6371000.0;
constexpr int kLogFix = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_INFO); // priority 6
constexpr int kLogPosition = TpLogLevel(12, TP_LOG_INFO);           // level 102

TpPeFixStatusEnv g_defaultEnv;

void SetMaskBit(uint32_t* masks, uint8_t kind, uint8_t number)
{
    if (kind > TP_GNSS_QZSS) {
        TP_ASSERT(false);
        return;
    }
    if (number >= 1 && number <= 32)
        masks[kind] |= 1u << (number - 1);
}

double DistanceMetres(double lat1, double lon1, double lat2, double lon2)
{
    const double p1 = lat1 / kRadToDeg;
    const double p2 = lat2 / kRadToDeg;
    const double dn = (p2 - p1) * kEarthRadius;
    const double de = (lon2 - lon1) / kRadToDeg * kEarthRadius * std::cos((p1 + p2) / 2.0);
    return std::sqrt(dn * dn + de * de);
}

} // namespace

void TpPe_FixStatus::Clear(TpPe_FixStatus* record)
{
    if (record == nullptr)
        return;
    memset(static_cast<void*>(record), 0, sizeof *record);
    for (double& d : record->dop)
        d = 99.0;
    record->estAccuracy = 9999.0;
    record->accuracy2 = 9999.0;
    record->ellipseMajor = 9999.0;
    record->ellipseMinor = 9999.0;
    record->courseUncertainty = 180.0;
    record->gpsTime = TpGpsTime{};
    record->lsq.state = -1;
    record->lsq.state2 = -1;
}

void TpPe_FixStatus::SetSecondDateTime(const TpPeDateTime* stamp)
{
    if (stamp != nullptr)
        secondDateTime = *stamp;
}

void TpPe_FixStatus::SetAidingState(bool aided, bool confirmed)
{
    aidingState = !aided ? 0 : (confirmed ? 1 : 2);
}

void TpPe_FixStatus::SetLeastSquares(const TpPeLsqBlock& solution, bool reportsAllowed)
{
    lsq = solution;
    if (!reportsAllowed) {
        lsq.state = -1;
        lsq.state2 = -1;
    } else if (solution.value1 > 400.0f) {
        lsq.state = 0;
        lsq.state2 = 0;
    }
}

bool TpSvIdToGnss(uint16_t svId, TpPeFixStatusEnv* env, uint8_t* kind, uint8_t* number)
{
    if (svId >= 1 && svId <= 32) {
        *kind = TP_GNSS_GPS;
        *number = static_cast<uint8_t>(svId);
    } else if (svId >= 33 && svId <= 51) {
        *kind = TP_GNSS_SBAS;
        *number = static_cast<uint8_t>(svId - 32);
    } else if (svId >= 52 && svId <= 65) {
        *kind = TP_GNSS_GLONASS;
        const int slot = env != nullptr ? env->GetGlonassSlotForFcn(svId - 59) : 0;
        *number = (slot >= 1 && slot <= 24) ? static_cast<uint8_t>(slot) : 0;
    } else if (svId >= 66 && svId <= 70) {
        *kind = TP_GNSS_QZSS;
        *number = static_cast<uint8_t>(svId - 65);
    } else {
        return false;
    }
    return true;
}

TpPe_FixStatusHolder::TpPe_FixStatusHolder(TpPeFixStatusEnv* env)
    : env_(env != nullptr ? env : &g_defaultEnv), refTimeLms_(-1), distance_(0.0f)
{
    TpPe_FixStatus::Clear(&fix_);
    for (SvLevel& l : levels_)
        l = SvLevel{0.0f, 0};
    altitudeHold_ = env_->IsAltitudeHold();
}

bool TpPe_FixStatusHolder::UpdateSvLevel(
    uint16_t svId, float levelDbm, uint32_t timeLms, bool storeTime)
{
    if (svId < 1 || svId > TP_PE_MAX_SV_ID) {
        TP_ASSERT(false);
        return false;
    }
    SvLevel& slot = levels_[svId - 1];
    float result = levelDbm;
    if (!env_->UseRawLevels() && std::fabs(env_->GetClockDrift()) >= 0.001) {
        if (slot.timeLms != 0 && slot.timeLms < timeLms) {
            const float k = levelDbm > slot.level ? 1.0f : 0.1f;
            const float weight
                = std::min(1.0f, static_cast<float>(timeLms - slot.timeLms) * 0.001f * k);
            result = slot.level + (levelDbm - slot.level) * weight;
        }
    }
    slot.level = result;
    if (storeTime)
        slot.timeLms = timeLms;
    return result >= kPresentLevel ? true : storeTime;
}

// reach-kept: test hook: the tests read a satellite's level in the fix
int16_t TpPe_FixStatusHolder::GetSvLevel(uint16_t svId) const
{
    if (svId < 1 || svId > TP_PE_MAX_SV_ID) {
        TP_ASSERT(false);
        return 0;
    }
    const float level = levels_[svId - 1].level;
    TP_ASSERT(level != 0.0f);
    return static_cast<int16_t>(std::lround(level));
}

int32_t TpPe_FixStatusHolder::GetSvDataStatus(uint16_t svId, const TpGpsTime& time)
{
    uint8_t kind = 0;
    uint8_t number = 0;
    if (!TpSvIdToGnss(svId, env_, &kind, &number) || number == 0)
        return 0;
    int32_t state = 0;
    switch (kind) {
    case TP_GNSS_SBAS:
        return env_->GetSbasSatMode(number);
    case TP_GNSS_GLONASS:
        state = env_->GetGlonassEphState(svId, time);
        return (state == 1 || state == 2) ? 1 : (state == 3 ? 3 : 0);
    default:
        state = env_->GetEphState(svId, time);
        if (state == 0)
            return env_->HasExtendedEph(svId, time) ? 2 : 0;
        return (state == 1 || state == 2) ? 1 : (state == 3 ? 3 : 0);
    }
}

void TpPe_FixStatusHolder::AddSortItem(
    SortItem* items, int* count, uint16_t svId, bool present, const void* meas)
{
    SortItem& item = items[(*count)++];
    item.svId = svId;
    item.present = present;
    item.meas = meas;
    item.hasAid = env_->GetSvAid(svId, &item.aid);
    item.key = present ? 0x800u : 0u;
    if (item.hasAid) {
        item.key |= 0x200u | static_cast<uint8_t>(item.aid.elevation);
        if (item.aid.state != 4)
            item.key |= 0x400u;
    }
}

void TpPe_FixStatusHolder::RefreshTime()
{
    TpGpsTime gps;
    if (env_->GetGpsTime(fix_.measTimeLms, &gps)) {
        fix_.gpsTime = gps;
        TpPeUtcTime utc;
        if (env_->GpsToUtc(gps, &utc)) {
            fix_.utc = utc;
            fix_.utcUncertaintyUs = gps.uncertaintyUs;
        }
    }
}

void TpPe_FixStatusHolder::SetSIGMeasuement(const TpPeMsmtMgr& msmt)
{
    const TpMeas& meas = msmt.GetCurrentMeas();
    const uint32_t lms = meas.timeLms;
    for (int k = 0; k < 4; ++k) {
        fix_.trackedMask[k] = 0;
        fix_.fineMask[k] = 0;
    }
    for (int32_t& s : fix_.svDataStatus)
        s = 0;

    TpGpsTime now;
    const bool timeKnown = env_->GetGpsTime(lms, &now);

    SortItem items[TP_PE_FIX_MAX_SV];
    int count = 0;
    TpUtlSet inSet;
    const int n = meas.Count();
    for (int i = 0; i < n && count < TP_PE_FIX_MAX_SV; ++i) {
        const TpMeasSv& sv = meas.sv[i];
        uint8_t kind = 0;
        uint8_t number = 0;
        if (!TpSvIdToGnss(sv.svId, env_, &kind, &number))
            continue;
        inSet.Set(sv.svId);
        if (sv.IsUsable()) {
            SetMaskBit(fix_.trackedMask, kind, number);
            if (sv.rstBiasErr < kFineVariance)
                SetMaskBit(fix_.fineMask, kind, number);
            if (timeKnown)
                fix_.svDataStatus[sv.svId - 1] = GetSvDataStatus(sv.svId, now);
        }
        // A record without a strength (0 dBm: nothing was measured) counts as nothing heard.
        const float level = sv.ss < 0.0f ? sv.ss : -170.0f;
        const bool present = UpdateSvLevel(sv.svId, level, lms, sv.IsUsable());
        AddSortItem(items, &count, sv.svId, present, &sv);
    }

    TpPeSvAid aids[TP_PE_MAX_SV_ID];
    const int aidCount = env_->GetSvAids(aids, TP_PE_MAX_SV_ID);
    for (int i = 0; i < aidCount && count < TP_PE_FIX_MAX_SV; ++i) {
        const uint16_t id = aids[i].svId;
        uint8_t kind = 0;
        uint8_t number = 0;
        if (!TpSvIdToGnss(id, env_, &kind, &number) || number == 0 || inSet.IsSet(id))
            continue;
        if (!env_->IsSvSelected(id))
            continue;
        const bool present = UpdateSvLevel(id, -170.0f, lms, false);
        AddSortItem(items, &count, id, present, nullptr);
        SortItem& item = items[count - 1];
        item.key &= ~0x400u;
        const uint32_t stored = levels_[id - 1].timeLms;
        if (present && item.hasAid && item.aid.state != 4 && stored != 0 && lms - stored <= 2000) {
            item.key |= 0x400u;
        }
    }

    std::stable_sort(
        items, items + count, [](const SortItem& a, const SortItem& b) { return a.key > b.key; });

    const uint32_t bits = env_->GetTimeSourceBits();
    fix_.timeSource = (bits & 0x10) ? 5
        : (bits & 0x8)              ? 4
        : (bits & 0x4)              ? 2
        : (bits & 0x2)              ? 1
                                    : 0;
    TP_LOG(kLogFix, "FixStatus: TimeSource %d\n", fix_.timeSource);

    fix_.measTimeLms = lms;
    fix_.usedSvCount = 0;
    RefreshTime();
    const TpPeUtcTime& u = fix_.utc;
    TP_LOG(kLogFix,
        "--TpPe_FixStatus::SetSIGMeasuement Setting utc time to %d (yr) %d (mo) %d (dt) %d (hr) "
        "%d (mn) %d (sec) %d (ms) %d (us) %d (prec)\n",
        u.year, u.month, u.day, u.hour, u.minute, u.second, u.millisecond, u.microsecond,
        static_cast<int>(fix_.utcUncertaintyUs));

    for (int i = 0; i < count; ++i) {
        const SortItem& item = items[i];
        TpPeFixSv& e = fix_.sv[i];
        e = TpPeFixSv{};
        // An unknown id keeps the cleared kind and number.
        (void)TpSvIdToGnss(item.svId, env_, &e.constellation, &e.number);
        e.svId = item.svId;
        if (item.present) {
            e.signalPresent = 1;
            e.power = static_cast<int16_t>(std::lround(levels_[item.svId - 1].level - 4.0f));
            e.cn0 = static_cast<int16_t>(e.power + 174);
        }
        e.measPower = -200;
        if (item.meas != nullptr) {
            const TpMeasSv& sv = *static_cast<const TpMeasSv*>(item.meas);
            e.measPower = static_cast<int16_t>(std::lround(sv.ss - 4.0f));
            e.measPowerTenths = static_cast<int16_t>(std::lround((sv.ss - 4.0f) * 10.0f));
            e.measCn0Tenths = static_cast<int16_t>(e.measPowerTenths + 1740);
        }
        if (item.hasAid) {
            e.elevation = item.aid.elevation;
            e.azimuth = item.aid.azimuth;
        } else {
            e.elevation = 1;
            e.azimuth = 0;
            e.noPosition = 1;
        }
    }
    fix_.svCount = static_cast<int16_t>(count);
}

void TpPe_FixStatusHolder::SetPosition(const TpPeFilterSolution& sol)
{
    TpPe_FixStatus& f = fix_;
    f.positionValid = sol.positionValid;
    f.speedValid = sol.speedValid;
    f.courseValid = sol.courseValid;
    f.latitude = sol.latitude;
    f.longitude = sol.longitude;
    f.height = sol.height;
    f.altitude = sol.altitude;
    f.geoidSeparation = sol.geoidSeparation;
    for (int i = 0; i < 3; ++i)
        f.dop[i] = sol.dop[i];
    f.estAccuracy = sol.accuracy[0];
    f.accuracy2 = sol.accuracy[1];
    f.accuracy3 = sol.accuracy[2];
    f.filterValue1 = sol.filterValue1;
    f.filterValue2 = sol.filterValue2;
    f.filterFraction = sol.filterFraction;

    f.speedKnots = sol.speed * kKnotsPerMs;
    double course = std::fmod(sol.course * kRadToDeg, 360.0);
    if (course < 0.0)
        course += 360.0;
    f.courseDeg = course;

    f.fixFlags = sol.solutionMode & TP_FIX_FLAG_MODE_MASK;
    if (sol.accuracy[0] >= 50.0 || sol.degraded1 || sol.degraded2)
        f.fixFlags |= TP_FIX_FLAG_LOW_ACC;
    if (sol.noFixToReport)
        f.fixFlags |= TP_FIX_FLAG_NO_REPORT;

    // GLONASS words come from the filter's frequency-channel mask, mapped to slots.
    auto glonassWord = [this](uint32_t channelMask) {
        uint32_t word = 0;
        for (int c = 0; c < 14; ++c) {
            if (((channelMask >> c) & 1u) == 0)
                continue;
            const int slot = env_->GetGlonassSlotForFcn(52 + c - 59);
            if (slot >= 1 && slot <= 24)
                word |= 1u << (slot - 1);
        }
        return word;
    };
    for (int k = 0; k < 4; ++k) {
        f.filterMask1[k]
            = k == TP_GNSS_GLONASS ? glonassWord(sol.firstMasks[k]) : sol.firstMasks[k];
        f.filterMask2[k]
            = k == TP_GNSS_GLONASS ? glonassWord(sol.secondMasks[k]) : sol.secondMasks[k];
    }

    f.fixType = altitudeHold_ ? 2 : 3;
    for (uint32_t& m : f.usedMask)
        m = 0;
    if (f.positionValid != 0) {
        for (uint16_t id = 1; id <= TP_PE_MAX_SV_ID; ++id) {
            if (!sol.usedSet.IsSet(id))
                continue;
            uint8_t kind = 0;
            uint8_t number = 0;
            if (TpSvIdToGnss(id, env_, &kind, &number))
                SetMaskBit(f.usedMask, kind, number);
        }
    }
    f.usedSvCount = sol.usedCount;

    f.clockOffsetPpb = static_cast<int32_t>(std::floor(env_->GetOscOffset() * 1e9 + 0.5));
    f.clockOffsetUncPpb = static_cast<uint16_t>(std::floor(env_->GetOscOffsetUnc() * 1e9 + 0.5));

    RefreshTime();

    // Error ellipse from the north, east and cross variances.
    const double a = sol.varNorth;
    const double b = sol.varEast;
    const double c = sol.varNorthEast;
    if (a < 0.0001 && b < 0.0001) {
        f.ellipseMajor = f.estAccuracy / 1.414;
        f.ellipseMinor = f.estAccuracy / 1.414;
        f.ellipseOrientation = 0.0;
    } else {
        const double d = std::sqrt(((b - a) / 2.0) * ((b - a) / 2.0) + c * c);
        const double m = (a + b) / 2.0;
        const double major = std::sqrt(m + d);
        // With no cross term and the east variance the larger one (a circle included) the
        // quotient is 0/0; the axes then lie along north and east: angle 0.
        const double denominator = b - major * major;
        double orientation = denominator != 0.0 ? std::atan(c / denominator) * kRadToDeg : 0.0;
        if (orientation > 0.0)
            orientation = 90.0 - orientation;
        else if (orientation < 0.0)
            orientation = -(orientation + 90.0);
        const double k = std::sqrt(f.estAccuracy * f.estAccuracy / (a + b));
        f.ellipseMajor = major * k;
        f.ellipseMinor = m > d ? k * std::sqrt(m - d) : 0.0;
        f.ellipseOrientation = orientation;
    }

    f.courseUncertainty = std::sqrt(sol.courseVariance) * kRadToDeg;
    f.horizontalSpeed = sol.speed;
    f.speedUncertainty = std::sqrt(sol.speedVariance);
    f.filterFractionMicro = sol.filterFractionMicro;
    f.filterValue = sol.filterValue;
    f.combinedValue = static_cast<double>(sol.filterValue2) * 1000.0 + sol.filterValue1;
    f.combinedValueFloor = std::max(f.combinedValue, 0.001);
    f.positionSource = sol.positionSource;
    f.confidence = sol.confidence;
    f.aidSource = sol.aidSource;

    if (f.positionValid != 0) {
        if (refTimeLms_ < 0) {
            refTimeLms_ = sol.timeLms;
            refLatitude_ = sol.latitude;
            refLongitude_ = sol.longitude;
            refAltitude_ = sol.altitude;
            distance_ = 0.0f;
        } else {
            const double d
                = DistanceMetres(refLatitude_, refLongitude_, sol.latitude, sol.longitude);
            if (d > 10.0) {
                if (!sol.staticFix) {
                    distance_ += static_cast<float>(d);
                    f.distanceTravelled = distance_;
                }
                refTimeLms_ = sol.timeLms;
                refLatitude_ = sol.latitude;
                refLongitude_ = sol.longitude;
                refAltitude_ = sol.altitude;
            } else if (sol.speedValid != 0 && sol.speed > 0.1) {
                const float sum = distance_ + static_cast<float>(d);
                if (sum > f.distanceTravelled)
                    f.distanceTravelled = sum;
            }
        }
    }

    f.SetLeastSquares(sol.lsq, env_->AllowLeastSquares());

    TP_LOG(kLogPosition,
        "SetPosition: Lat=%f Lon=%f Alt=%.0f EstAcc=%.0f SevuPosSrc=0x%04x conf %d %s\n",
        f.latitude, f.longitude, f.altitude, f.estAccuracy, f.positionSource, f.confidence,
        f.positionValid != 0 ? "Valid" : "Invalid");
}
