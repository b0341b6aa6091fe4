// The reference track in the fixes: the built-in road segments as the track a solution is
// matched to, the feed of the dead-reckoning object with the matched point and heading after
// each fix, and the re-position check that snaps the first fixes after a tunnel or a gap onto
// the road.
#include <cmath>

#include "TpLog.h"
#include "tppe_kf.h"
#include "tppe_roadseg.h"

namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kRadToDeg = 57.29577951308232;

// A heading turned by half a turn when it points against the direction of travel (the
// difference strictly between a quarter and three quarters of a turn).
double AlongTravel(double heading, double diff)
{
    const double a = diff < 0.0 ? diff + 2.0 * kPi : diff;
    if (a > kPi / 2.0 && a < 3.0 * kPi / 2.0) {
        heading += kPi;
        if (heading > 2.0 * kPi)
            heading -= 2.0 * kPi;
    }
    return heading;
}

bool InDeg(double d, double from, double to, bool toIncluded)
{
    return d >= from && (toIncluded ? d <= to : d < to);
}

} // namespace

void TpPeTrackFeedUncertainties(
    int32_t kind, double lat, double headingDeg, double* first, double* second, double* g)
{
    // The first uncertainty is the one across a north-south road (east), the second across an
    // east-west one (north).
    *first = 10.0;
    *second = 10.0;
    *g = 10.0;
    const double deg = headingDeg;
    if (kind == 2 && lat > 37.20297 && lat < 37.2047) {
        *first = 1.0;
        *second = 30.0;
        *g = 1.0;
    } else if (kind == 3) {
        *first = 30.0;
        *second = 1.0;
    } else if (InDeg(deg, 0.0, 15.0, false) || InDeg(deg, 345.0, 360.0, true)
        || InDeg(deg, 150.0, 205.0, true)) {
        *second = 30.0;
    } else if (InDeg(deg, 75.0, 105.0, false) || InDeg(deg, 260.0, 290.0, true)) {
        *first = 30.0;
    }
}

bool TpPeKF::MatchReferenceTrack(
    double lat, double lon, double heading, bool headingValid, TrackMatch* out) const
{
    const TpPeRoadSegmentTable& table = TpPeRoadSegments();
    bool near = false;
    const int32_t index = table.Find(lat, lon, heading, headingValid, &near);
    const TpPeRoadSegmentRecord* record = table.GetRecord(index);
    if (record == nullptr)
        return false;
    TpPeRoadSegmentData d;
    TpPeDecodeRoadSegment(*record, &d);
    TpPeRoadSegment seg;
    seg.Build(d);
    TpLla snapped;
    if (!seg.Snap(TpLla{lat, lon, 0.0}, &snapped))
        return false;
    out->lat = snapped.lat;
    out->lon = snapped.lon;
    out->heading = seg.heading;
    out->segment = index;
    // The table knows straight segments only: every match carries the segment's heading.
    out->kind = 1;
    return true;
}

void TpPeKF::FeedDrWithTrack(const TpPeKfSolution& s)
{
    if (s.valid != 0 && s.posErr <= 50.0)
        ++trackGoodFixes_;
    if (st_.fixCount - reinitCount_ <= 3 || st_.fixCount <= 5 || trackGoodFixes_ < 2)
        return;
    if (tally_.pr <= 2)
        return;
    const bool motion = s.speedValid != 0 && s.trackValid != 0;
    TrackMatch m;
    if (!MatchReferenceTrack(s.lat, s.lon, s.track, motion, &m))
        return;
    // Back onto the segment before the last one: no match.
    if (m.segment != trackSegLast_ && m.segment == trackSegBefore_)
        return;
    if (m.segment != trackSegLast_) {
        trackSegBefore_ = trackSegLast_;
        trackSegLast_ = m.segment;
    }
    const bool withHeading = m.kind != 4 && m.kind != 5;
    double diff = -1000.0;
    double heading = m.heading;
    if (motion && withHeading) {
        diff = TpPeSfAngleDiff(m.heading, s.track);
        heading = AlongTravel(m.heading, diff);
    }
    const double deg = heading * kRadToDeg;
    double first = 10.0, second = 10.0, g = 10.0;
    TpPeTrackFeedUncertainties(m.kind, m.lat, deg, &first, &second, &g);
    TP_LOG(103, "<PosManagerKF> track match seg %d [%.6f %.6f] hdg %.1f deg unc %.0f/%.0f m\n",
        static_cast<int>(m.segment), m.lat, m.lon, deg, first, second);
    SendDrLocation(m.lat, m.lon, first, second, st_.epochLms);
    extSelfFed_ = 1;
    if (diff <= -999.0 || g <= 1.0 || std::fabs(TpPeSfAngleDiff(s.track, heading)) > kPi / 4.0)
        return;
    SendDrHeading(deg, 10.0f);
}

bool TpPeKF::CheckReposition(uint32_t lms)
{
    const bool afterTunnel = tunnelHold_ >= 1 && tunnelHold_ <= 6;
    const bool afterGap
        = st_.fixCount > 0 && lastFixLms_ != 0 && static_cast<int32_t>(lms - lastFixLms_) > 2000;
    if (!afterTunnel && !afterGap)
        return false;
    const double ea = ComputeEA(true);
    TP_LOG(103, "<PosManagerKF> re-position check, filter error %.1f m\n", ea);
    if (ea > 75.0)
        return false;
    const double vn = st_.x.v[1];
    const double ve = st_.x.v[3];
    const bool moving = std::hypot(vn, ve) > 0.5;
    double track = std::atan2(ve, vn);
    if (track < 0.0)
        track += 2.0 * kPi;
    TrackMatch m;
    if (!MatchReferenceTrack(st_.ref.lat, st_.ref.lon, track, moving, &m))
        return false;
    TP_LOG(103, "<PosManagerKF> re-position onto seg %d [%.6f %.6f]\n", static_cast<int>(m.segment),
        m.lat, m.lon);
    FeedDrWithFix(m.lat, m.lon, m.heading);
    ++repositions_;
    return true;
}

void TpPeKF::ExtLocAtEpoch(double* lat, double* lon) const
{
    const TpPeDr::Location& loc = dr_.GetLocation();
    *lat = loc.lat;
    *lon = loc.lon;
    const TpPeKfSolution& s = st_.sol;
    const int32_t age = static_cast<int32_t>(st_.epochLms - loc.lms);
    if (extSelfFed_ == 0 || loc.lms <= 500 || age <= 0 || age >= 2011 || s.velValid == 0)
        return;
    const double dt = age * 0.001;
    *lat += s.velNorth * dt / 6378137.0 * kRadToDeg;
    *lon += s.velEast * dt / (6378137.0 * std::cos(*lat / kRadToDeg)) * kRadToDeg;
}
