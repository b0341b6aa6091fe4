// The filter's aiding list: after each valid fix the travel time, Doppler, their sigmas and the
// direction of every satellite the solution can see are predicted and handed to the range aid
// generator, which steers the chip's searches and tracking. Each aided satellite keeps a small
// verification state: its aid is trusted once a measurement agrees with it, falls back when the
// orbit source or the ephemeris changes or a measurement disagrees, and goes bad after two
// minutes without a confirming measurement.
#include <cmath>

#include "TpLog.h"
#include "TpMeas.h"
#include "TpPeAsstMgr.h"
#include "TpPeMsmtMgr.h"
#include "TpPeRangeAidGen.h"
#include "tppe_kf.h"

namespace {

// One metre per second over the speed of light, in parts per billion (1e9 / 299792458), so a 3 m/s
// sigma becomes about 10 ppb.
constexpr double kPpbPerMps = 3.33564095198152;
constexpr uint32_t kBadAfterMs = 120000;

char StateLetter(int32_t s)
{
    switch (s) {
    case TpPeKfAid::kUnverified:
        return 'U';
    case TpPeKfAid::kVerified:
        return 'V';
    case TpPeKfAid::kBad:
        return 'B';
    default:
        return 'X';
    }
}

} // namespace

void TpPeKfAid::Item::Reset()
{
    state = kFree;
    entry = TpPeSvTableEntry();
    source = 4;
    m_ulLastMsmtLms = 0;
    // Zero marks an item that has no prediction yet; CompareMsmtWithPrevAid then returns with
    // compareOk at 0.
    entryLms = 0;
    // With -1 the issue counts as unknown, and KfSatAid skips the ephemeris comparison until both
    // the old and the new value are known.
    issue1 = -1;
    issue2 = -1;
    compareOk = 0;
}

int TpPeKfAid::AddToList(uint16_t svId)
{
    if (count >= kItems) {
        TP_LOG(3, "TpPeKfAid::AddToList(%hu) no room %u > %d\n", svId, static_cast<unsigned>(count),
            kItems);
        return 0;
    }
    // Set only after the room check, so the member set and the first count items always name the
    // same satellites.
    members.Set(svId);
    Item& it = items[count];
    it.Reset();
    it.state = kUnverified;
    // The id is kept in eight bits and Find compares against this copy, so an id above 255 would
    // never be found again.
    it.entry.svId = static_cast<uint8_t>(svId);
    ++count;
    return 1;
}

int TpPeKfAid::Find(uint16_t svId) const
{
    for (int i = 0; i < count; ++i)
        if (items[i].entry.svId == svId)
            return i;
    return -1;
}

void TpPeKfAid::Remove(uint16_t svId)
{
    const int i = Find(svId);
    if (i < 0 || !members.IsSet(svId)) {
        TpLog::AssertFailed("tppe_kfaid", 219);
        return;
    }
    members.Reset(svId);
    --count;
    // The last item fills the hole: with five items, removing index 1 moves item 4 there and
    // clears slot 4. List order is not kept, so an index or Item reference taken before the call
    // must not be used after it.
    if (i != count)
        items[i] = items[count];
    items[count].Reset();
}

// Fills the item's entry from the satellite state and the predicted receiver position. The result
// tells whether the travel time sigma was replaced by the coarse value.
bool TpPeKF::ComputeAid(TpPeKfAid::Item& item, const TpPeKfPrediction& p, const TpPeKfSatState& sat,
    double velNorth, double velEast, double hSigma, double vSigma, double dopSigmaPpb)
{
    if (item.state == TpPeKfAid::kFree)
        TpLog::AssertFailed("tppe_kfaid", 358);
    TpPeSvTableEntry& e = item.entry;
    // The stamp comes from the measurement manager's clock because CompareMsmtWithPrevAid asserts
    // that it equals the stamp of the measurement record.
    item.entryLms = msmt_ != nullptr ? msmt_->GetTimeLms() : st_.epochLms;
    const double d[3] = {sat.pos[0] - p.ecef.x, sat.pos[1] - p.ecef.y, sat.pos[2] - p.ecef.z};
    double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(rho > 0.0))
        rho = 1.0;
    const double u[3] = {d[0] / rho, d[1] / rho, d[2] / rho};
    TpMatrix R;
    TpGeoRotation(R, p.lla.lat, p.lla.lon);
    double un[3];
    // Turns the line of sight into the local frame: un[0] is north, un[1] east and un[2] down. A
    // satellite with un[2] = -0.5 therefore stands at 30 degrees elevation.
    for (int i = 0; i < 3; ++i)
        un[i] = R.At(i + 1, 1) * u[0] + R.At(i + 1, 2) * u[1] + R.At(i + 1, 3) * u[2];
    const double el = std::asin(-un[2]) * TP_RAD2DEG;
    double az = std::atan2(un[1], un[0]) * TP_RAD2DEG;
    if (az < 0.0)
        az += 360.0;
    // Receiver velocity along the local line of sight, satellite velocity along the earth one.
    const double vRcv = velNorth * un[0] + velEast * un[1];
    const double vSat = sat.vel[0] * u[0] + sat.vel[1] * u[1] + sat.vel[2] * u[2];
    // A fraction, positive while the range shrinks: a satellite receding at 300 m/s from a
    // receiver at rest gives about -1e-6, or -1000 ppb, before its clock drift is added.
    e.doppler = -((vSat - vRcv) - TP_LIGHT * sat.clkDrift) / TP_LIGHT;
    e.dopplerUnc = dopSigmaPpb * 1e-9;
    // Only the satellite clock is taken out here. The receiver clock bias is added later, when the
    // aid is compared with a measurement.
    e.travelTimeS = (rho - TP_LIGHT * sat.clkBias) / TP_LIGHT;
    const double elRad = el / TP_RAD2DEG;
    // Near the horizon the horizontal sigma dominates, overhead the vertical one.
    e.travelTimeUncS = (std::cos(elRad) * hSigma + std::sin(elRad) * vSigma) / TP_LIGHT;
    bool replaced = false;
    // The limit is about 200 m of range. A 250 m sigma gives 8.3e-7 s and is handed out as a full
    // millisecond instead.
    if (e.travelTimeUncS > 6.67e-7) {
        e.travelTimeUncS = 0.001;
        replaced = true;
    }
    e.azimuth = az;
    e.elevation = el;
    return replaced;
}

// The aid compared is the one ComputeAid has just written in the same kfAiding pass, so ComputeAid
// must run first.
void TpPeKF::CompareMsmtWithPrevAid(TpPeKfAid::Item& item, const TpMeasSv& meas, double rxDrift,
    const TpPeSvRecord& rec, double clockBiasMs)
{
    item.compareOk = 0;
    if (item.entryLms == 0)
        return;
    if (item.entryLms != rec.word)
        TpLog::AssertFailed("tppe_kfaid", 315);
    const TpPeSvTableEntry& e = item.entry;
    const double aidPpb = (e.doppler - rxDrift) * 1e9;
    const double measPpb = meas.dop * 1e9;
    const double d = std::fabs(aidPpb - measPpb);
    const double aidMs = e.travelTimeS * 1000.0 + clockBiasMs;
    // The measurement holds only the part within a millisecond, so whole milliseconds are dropped:
    // 75.25 ms plus a bias of 0.5 ms leaves 0.75. Using floor keeps the result in 0..1 for a
    // negative sum too.
    const double frac = aidMs - std::floor(aidMs);
    const double measMs = rec.values[0];
    double t = std::fabs(frac - measMs);
    // Across the millisecond boundary the two sit at either end of it.
    if (t > 0.5)
        t = 1.0 - t;
    // Both limits are inclusive: 50 ppb, and 0.0005 ms, which is about 150 m. An aid at 0.9999
    // against a measurement at 0.0001 differs by 0.0002 after the wrap and passes.
    item.compareOk = (d <= 50.0 && t <= 0.0005) ? 1 : 0;
    const int id = e.svId;
    TP_LOG(167,
        "CompareMsmtWithPrevAid:  SvId:%02d DopplerPpb: Aid %.4f (%.4f) Meas %.4f (%.4f) %f\n", id,
        aidPpb, e.dopplerUnc * 1e9, measPpb, meas.dopErr * 1e9, d);
    TP_LOG(167, "CompareMsmtWithPrevAid: SvId:%02d PRms: Aid %.9f Meas %.9f\n", id, frac, measMs);
    TP_LOG(167, "CompareMsmtWithPrevAid: SvId:%02d %f %f %s\n", id, d, t,
        item.compareOk != 0 ? "OK" : "BAD");
}

void TpPeKF::KfSatAid(TpPeKfAid::Item& item, uint32_t lms, int32_t source, bool measured,
    int32_t issue1, int32_t issue2)
{
    const int id = item.entry.svId;
    TP_LOG(167, "KfSatAid:  SvId:%02d  State:%c", id, StateLetter(item.state));
    bool ephChanged = false;
    if (issue1 != -1 && item.issue1 != -1) {
        // For GLONASS an issue1 of 1 itself signals the change, with no look at the stored value.
        // SBAS satellites never report one; the others compare both numbers.
        if (IsGlonassSv(id))
            ephChanged = issue1 == 1;
        else if (!IsSbasSv(id))
            ephChanged = issue1 != item.issue1 || issue2 != item.issue2;
    }
    switch (item.state) {
    case TpPeKfAid::kVerified:
        // An epoch without a measurement leaves compareOk at its last result, so a missed
        // measurement alone does not demote a verified satellite.
        if (source != item.source || ephChanged || item.compareOk == 0)
            item.state = TpPeKfAid::kUnverified;
        break;
    case TpPeKfAid::kBad:
        if (measured && item.compareOk != 0)
            item.state = TpPeKfAid::kVerified;
        break;
    case TpPeKfAid::kUnverified:
        if (measured && item.compareOk != 0) {
            item.state = TpPeKfAid::kVerified;
        } else {
            // Unsigned subtraction keeps the age right when the millisecond counter wraps.
            const uint32_t since = lms - item.m_ulLastMsmtLms;
            TP_LOG(167, " m_ulLastMsmtLms %lu ulTimeStampLms %lu ulTimeSinceLastMsmtLms %lu ",
                static_cast<unsigned long>(item.m_ulLastMsmtLms), static_cast<unsigned long>(lms),
                static_cast<unsigned long>(since));
            if (since > kBadAfterMs)
                item.state = TpPeKfAid::kBad;
        }
        break;
    default:
        break;
    }
    // Updated after the switch, so the age tested above runs from an earlier measured epoch. A
    // measurement that disagrees also restarts it.
    if (measured)
        item.m_ulLastMsmtLms = lms;
    item.source = source;
    item.issue1 = issue1;
    item.issue2 = issue2;
    TP_LOG(167, " %c\n", StateLetter(item.state));
}

void TpPeKF::kfAiding(TpPeSvTable* out)
{
    const TpPeKfSolution& s = st_.sol;
    TpPeKfAid& list = aid_;
    TpPeSvTable& table = list.table;
    table = TpPeSvTable();
    table.lms = s.fixLms;
    const bool tunnel = lastFixLms_ != 0 && static_cast<int32_t>(st_.epochLms - lastFixLms_) >= 0
        && st_.epochLms - lastFixLms_ <= 119999u && inTunnel_ != 0 && s.speed > 13.8;
    // Between 50 m and 400 m the previous choice stands: an error growing from 40 m to 200 m keeps
    // aiding on, while one falling from 500 m to 200 m leaves it off.
    if (s.posErr <= 50.0 || tunnel)
        list.enabled = 1;
    else if (s.posErr > 400.0)
        list.enabled = 0;
    int written = 0;
    // A drift sigma above 10 ppb, about 3 m/s, stops the whole pass; the list and its states then
    // stay as they were.
    if (list.enabled != 0 && !(s.driftSigma / TP_LIGHT > static_cast<double>(1e-8f))) {
        const double vn = s.speed * std::cos(s.track);
        const double ve = s.speed * std::sin(s.track);
        // speedVar is already a variance and is not squared. A drift sigma of 2 m/s with a
        // variance of 4 gives 9.4 ppb, which the floor lifts to 10.
        double dopPpb = std::sqrt(s.driftSigma * s.driftSigma + s.speedVar) * kPpbPerMps;
        if (dopPpb < 10.0)
            dopPpb = 10.0;
        const double p66 = st_.P.At(6, 6);
        double vSigma = std::sqrt(p66 > 0.0 ? p66 : 0.0);
        double hSigma = s.posErr;
        if (tunnel) {
            vSigma = vSigma < 50.0 ? vSigma : 50.0;
            hSigma = hSigma < 100.0 ? hSigma : 100.0;
            // Set after the floor of 10 ppb, which would otherwise raise it again.
            dopPpb = 1.0;
        }
        TpPeKfPrediction p;
        p.lla = TpLla{s.lat, s.lon, s.hgt};
        TpLlaToEcef(p.ecef, p.lla);
        p.clockBias = st_.clkAcc;
        p.timeErr = s.timeErrMs / 1000.0;
        const uint32_t t = s.fixLms - static_cast<uint32_t>(s.timeErrMs);
        const double rxDrift = s.drift / TP_LIGHT;
        const double clockBiasMs = st_.clkAcc / TP_LIGHT * 1000.0;
        // Ids are taken in ascending order, so once the table is full the higher ones are neither
        // predicted nor moved between states in this pass.
        for (uint16_t id = 1; id <= kSvCount && written < TpPeSvTable::kEntries; ++id) {
            TpPeKfSatState sat;
            const bool inList = list.members.IsSet(id);
            if (GetSatPosAtTransmit(id, t, p, &sat, true) != 0) {
                if (inList)
                    list.Remove(id);
                continue;
            }
            if (!inList) {
                int32_t gnss = 0;
                uint8_t number = 0;
                // The health monitor and the ephemeris check agree the orbit may be used.
                const bool healthy = HasUsableOrbit(id, s.fixLms);
                // AddToList stands last so that a satellite failing the other tests never takes a
                // slot.
                if (!TpSvIdToGnss(id, &gnss, &number) || !healthy || list.AddToList(id) == 0)
                    continue;
            }
            TpPeKfAid::Item& item = list.items[list.Find(id)];
            (void)ComputeAid(item, p, sat, vn, ve, hSigma, vSigma, dopPpb);
            if (item.entry.elevation < -0.5) {
                list.Remove(id);
                continue;
            }
            const TpPeSvTableEntry& e = item.entry;
            // The state is still that of the previous pass, since KfSatAid runs further down: a
            // satellite turning bad now is still handed out once. A bad one is predicted and
            // compared all the same, which lets it recover.
            if (item.state != TpPeKfAid::kBad) {
                table.entry[written++] = e;
                TP_LOG(167,
                    "KfAiding SvId:%02d  PR_milliSec:%.6f (%.6f)  DoppPpb:%+.6f (%.6f)  Az:%.1f  "
                    "El:%.1f\n",
                    static_cast<int>(id), e.travelTimeS * 1000.0, e.travelTimeUncS * 1000.0,
                    e.doppler * 1e9, e.dopplerUnc * 1e9, e.azimuth, e.elevation);
            }
            int32_t issue1 = -1;
            int32_t issue2 = -1;
            (void)GetEphIssue(id, s.fixLms, &issue1, &issue2);
            // Measured in this epoch: its measurement was taken into the working record of this
            // set. One reported without a usable pseudorange keeps the record of an earlier epoch;
            // it is neither compared with its aid nor counted as measured.
            const bool measured = msmt_ != nullptr && msmt_->GetMeasuredSet().IsSet(id)
                && msmt_->GetSvRecord(id).word == msmt_->GetTimeLms();
            const TpMeasSv* meas = measured ? msmt_->GetMeas(id, false) : nullptr;
            if (meas != nullptr)
                CompareMsmtWithPrevAid(item, *meas, rxDrift, msmt_->GetSvRecord(id), clockBiasMs);
            KfSatAid(item, s.fixLms, sat.source, meas != nullptr, issue1, issue2);
        }
    }
    if (written > 0) {
        const bool moving = s.speed > static_cast<double>(13.34f);
        TP_LOG(103,
            "<SKFNAVAID> KfAidingRrOsc: NbSats:%d  RrOscPpb:%+.0f (%.0f)ppb  Dyn:%s  "
            "Spd:%.0fkph\n",
            written, s.drift * kPpbPerMps, s.driftSigma * kPpbPerMps, moving ? "MOVING" : "STATIC",
            s.velValid != 0 ? s.speed * 3.6 : 0.0);
        table.count = static_cast<uint8_t>(written);
        // The generator is called only when at least one entry was written; an empty pass sends it
        // nothing.
        if (rangeAids_ != nullptr)
            rangeAids_->KfUpdate(s.fixLms, table.entry, written, s.drift / TP_LIGHT,
                s.driftSigma / TP_LIGHT, moving, static_cast<int>(st_.rrUsed.Count()));
    } else {
        TP_LOG(99, "<SKFNAV> Err in kfAiding, kfAid not updt.\n");
    }
    // Copied on the failed path as well, so the caller gets a table with this fix's time but no
    // new entries.
    if (out != nullptr)
        *out = table;
}
