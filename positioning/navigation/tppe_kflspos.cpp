// Least-squares positions: one linearised step at the filter's reference position (the check of
// the filter), and the autonomous start position iterated from the earth's centre on full
// pseudoranges when the filter has no position to start from.
#include <cmath>

#include "TpLog.h"
#include "TpMeas.h"
#include "TpPeMsmtMgr.h"
#include "TpPeTimeManager.h"
#include "TpUtlMath.h"
#include "tppe_kf.h"

namespace {
// Three unweighted least-squares solutions share one pattern here: choose measurements, sum the
// normal equations, solve them by Cholesky. LsPos and LsVelocity take one step from a zero state
// through computeZRH and write to ls_, using local matrices so that the filter's work areas stay
// untouched. SolveStartPosition instead builds its own rows from transmit times and satellite
// states, and iterates from the earth's centre into the caller's record. The two selection methods
// at the end fill the lists for the first two solutions.
constexpr int64_t kWeekMs = 604800000;
}

// The return value says that a solution was computed, not that it is good: the caller must also
// look at ls_.valid. Fewer than four pseudoranges or a singular geometry return 0 after the old
// result has been cleared.
int TpPeKF::LsPos(const TpUtlSet& svs)
{
    ClearLsResult();
    ls_.lms = st_.epochLms;
    TpPeKfMsmt list[12];
    TpUtlSet selected;
    const int n = SelectLsPseudoranges(false, svs, list, &selected);
    if (n < 4)
        return 0;
    TpVector12 zero;
    zero.SetCount(8);
    TpPeKfZrhOpts o;
    TpMatrix12 H;
    TpVector12 me, pr, va;
    if (computeZRH(zero, list, n, 0, o, H, me, pr, va, nullptr) != 0) {
        TP_LOG(103, "<SKFNAV> ComputeZRHFailure at LsPos.\n");
        return 0;
    }
    // These pick the position and clock columns out of the eight-state design matrix. The order is
    // north, east, down and clock, as the use of x below shows, and the velocity states are left
    // out.
    static const int kCols[4] = {0, 2, 6, 4};
    TpMatrix12 N;
    N.Resize(4, 4);
    double b[12] = {};
    for (int r = 0; r < n; ++r) {
        const double z = me.v[r] - pr.v[r];
        for (int a = 0; a < 4; ++a) {
            b[a] += H.At(r, kCols[a]) * z;
            for (int c = 0; c < 4; ++c)
                N.At(a, c) += H.At(r, kCols[a]) * H.At(r, kCols[c]);
        }
    }
    double x[12];
    if (N.CholeskySolve(b, x) == 0) {
        TP_LOG(103, "<SKFNAV> Failure to solve Px = b in LsPos.\n");
        return 0;
    }
    TpLla out;
    TpGeoOffsetLla(out, st_.ref, TpNed{x[0], x[1], x[2]});
    // The presets act as a bad geometry: if they remained, the horizontal error would be 990 m and
    // the fix would be marked not valid. The limit of 400 m below corresponds to an hdop of 40.
    double hdop = 99.0, vdop = 99.0, pdop = 99.0;
    TpUtlSet used;
    for (int r = 0; r < n; ++r)
        used.Set(static_cast<uint32_t>(list[r].svId));
    ComputeDops(used, &hdop, &vdop, &pdop);
    ls_.lat = out.lat;
    ls_.lon = out.lon;
    ls_.hgt = static_cast<float>(out.hgt);
    ls_.clockBias = st_.clkAcc + x[3];
    ls_.hdop = static_cast<float>(hdop);
    ls_.vdop = static_cast<float>(vdop);
    ls_.posErr = static_cast<float>(10.0 * hdop);
    ls_.vertErr = static_cast<float>(10.0 * vdop);
    ls_.numSats = n;
    ls_.valid = ls_.posErr <= 400.0f ? 1 : 0;
    double sumSq = 0.0;
    for (int r = 0; r < n; ++r) {
        // The residual after the fit comes from the linear model, without evaluating the ranges
        // again. With exactly four satellites the fit is exact, so the rms is near zero and says
        // nothing about quality.
        double e = me.v[r] - pr.v[r];
        for (int a = 0; a < 4; ++a)
            e -= H.At(r, kCols[a]) * x[a];
        sumSq += e * e;
    }
    ls_.residRms = std::sqrt(sumSq / n);
    return 1;
}

int TpPeKF::LsVelocity(const TpUtlSet& svs)
{
    if (msmt_ == nullptr)
        return 0;
    TpPeKfMsmt list[8];
    const int n = SelectLsRangeRates(list, svs, 8);
    // The flags drop before the count is checked, so an epoch with too few range rates cannot
    // leave an earlier velocity marked as valid.
    ls_.trackValid = ls_.speedValid = ls_.vertValid = 0;
    if (n < 4)
        return 0;
    TpVector12 zero;
    zero.SetCount(4);
    TpPeKfZrhOpts o;
    o.calling = CALLING_FROMTS;
    TpMatrix12 H;
    TpVector12 me, pr, va;
    if (computeZRH(zero, list, n, 0, o, H, me, pr, va, nullptr) != 0)
        return 0;
    TpMatrix12 N;
    N.Resize(4, 4);
    double b[12] = {};
    for (int r = 0; r < n; ++r) {
        const double z = me.v[r] - pr.v[r];
        for (int a = 0; a < 4; ++a) {
            b[a] += H.At(r, a) * z;
            for (int c = 0; c < 4; ++c)
                N.At(a, c) += H.At(r, a) * H.At(r, c);
        }
    }
    TpMatrix12 F;
    F.Copy(N);
    double x[12];
    if (N.CholeskySolve(b, x) == 0 || !std::isfinite(x[0]) || !std::isfinite(x[1])
        || !std::isfinite(x[2]))
        return 0;
    // Horizontal speed sigma from the geometry and the worst range-rate sigma.
    double worst = 0.0;
    for (int r = 0; r < n; ++r)
        worst = list[r].sigma > worst ? list[r].sigma : worst;
    double e0[12] = {1.0, 0.0, 0.0, 0.0};
    double e1[12] = {0.0, 1.0, 0.0, 0.0};
    double c0[12];
    double c1[12];
    TpMatrix12 G;
    G.Copy(F);
    const bool ok0 = G.CholeskySolve(e0, c0) != 0;
    G.Copy(F);
    const bool ok1 = G.CholeskySolve(e1, c1) != 0;
    // The first two diagonal entries of the inverse are the north and east terms. The rows are
    // unweighted, so the sum is pure geometry and is scaled by the largest sigma in the list.
    const double hdop = ok0 && ok1 ? std::sqrt(c0[0] + c1[1]) : 99.0;
    ls_.speed = static_cast<float>(std::hypot(x[0], x[1]));
    ls_.speedSigma = static_cast<float>(hdop * worst);
    ls_.speedValid = 1;
    ls_.track = static_cast<float>(std::atan2(x[1], x[0]));
    if (ls_.track < 0.0f)
        ls_.track += 6.2831855f;
    // A direction counts only when the speed stands clear of its noise: with a geometry factor of
    // 1.5 and a worst sigma of 0.2 m/s, the speed must exceed 0.9 m/s.
    ls_.trackValid = ls_.speed > 3.0f * ls_.speedSigma ? 1 : 0;
    ls_.vertSpeed = static_cast<float>(-x[2]);
    ls_.vertValid = 1;
    ls_.drift = x[3];
    return 1;
}

// Solves position and clock, plus the time-tag error when time is uncertain by 12 ms or more,
// which raises the need from four satellites to five. The out record is written only on success.
int TpPeKF::SolveStartPosition(TpPeKfStartPos* out)
{
    if (msmt_ == nullptr || sat_ == nullptr || timeMgr_ == nullptr || !timeMgr_->IsTimeKnown())
        return 0;
    const uint32_t lms = msmt_->GetTimeLms();
    TpGpsTime g;
    timeMgr_->LmsToGpsTime(lms, &g, true);
    // With a coarse time the receiver time-tag error is a fifth unknown: the satellites move
    // while the time is wrong.
    const double uncMs = timeMgr_->GetUncertaintyUs() * 0.001;
    const bool withTime = timeMgr_->GetUncertaintyUs() >= 12000;
    const int allStates = withTime ? 5 : 4;
    // Seen from the earth's centre the time-tag error is invisible (orbit velocities are
    // square to the lines of sight): it joins once the position is near.
    int states = 4;
    struct Row {
        uint16_t id;
        double pr;
    } rows[kSvCount];
    int n = 0;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!accepted_.IsSet(id) || id > 32)
            continue;
        const TpMeasSv* meas = msmt_->GetMeas(id, false);
        if (meas == nullptr)
            continue;
        // Full pseudorange from the time of reception and the transmit time of week.
        double dMs = static_cast<double>(g.towMs) - meas->rstBias * 1000.0;
        // Brings the difference into half a week either side of zero. Received 20 ms into a week
        // and sent at 604799950 ms of the previous one, it is -604799930 ms and becomes 70 ms.
        while (dMs < -static_cast<double>(kWeekMs) / 2.0)
            dMs += static_cast<double>(kWeekMs);
        while (dMs > static_cast<double>(kWeekMs) / 2.0)
            dMs -= static_cast<double>(kWeekMs);
        // The window widens with the time uncertainty, as a wrong receiver time shifts every
        // transit time alike: 20 ms of uncertainty accepts 30 to 170 ms.
        if (dMs < 50.0 - uncMs || dMs > 150.0 + uncMs) // not a GPS transit time under this time
            continue;
        rows[n++] = Row{id, dMs * TP_LIGHT_MS};
    }
    if (n < allStates)
        return 0;
    double x[5] = {0.0, 0.0, 0.0, 0.0, 0.0}; // x, y, z (m), clock (m), time-tag error (s)
    for (int iter = 0; iter < 20; ++iter) {
        TpMatrix12 N;
        N.Resize(states, states);
        double b[12] = {};
        int used = 0;
        // The satellite lookup takes a whole-millisecond time and a fraction in seconds, so the
        // error is split: 12.3 ms becomes 12 ms off the time tag and 0.0003 s added to the light
        // time.
        const int32_t teMs = TpRound(x[4] * 1000.0);
        const double teFrac = x[4] - teMs * 0.001;
        for (int k = 0; k < n; ++k) {
            TpPeKfSatState s;
            double tau = 0.075;
            double rho = 0.0;
            double d[3] = {};
            bool ok = true;
            // Transmit time depends on the range and the range on transmit time, so three rounds
            // refine a first guess of 75 ms.
            for (int lt = 0; lt < 3; ++lt) {
                if (!sat_->GetSatState(
                        rows[k].id, lms - static_cast<uint32_t>(teMs), tau + teFrac, &s)) {
                    ok = false;
                    break;
                }
                for (int a = 0; a < 3; ++a)
                    d[a] = s.pos[a] - x[a];
                rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                tau = rho / TP_LIGHT;
            }
            if (!ok || !(rho > 0.0))
                continue;
            const double u[3] = {d[0] / rho, d[1] / rho, d[2] / rho};
            // The last entry follows from evaluating the satellite earlier by the time error: the
            // range then changes by minus its velocity along the line of sight.
            const double h[5] = {
                -u[0], -u[1], -u[2], 1.0, -(s.vel[0] * u[0] + s.vel[1] * u[1] + s.vel[2] * u[2])};
            const double z = rows[k].pr - (rho + x[3] - TP_LIGHT * s.clkBias);
            for (int a = 0; a < states; ++a) {
                b[a] += h[a] * z;
                for (int c = 0; c < states; ++c)
                    N.At(a, c) += h[a] * h[c];
            }
            ++used;
        }
        // Satellites without a state were skipped above, so the count is checked again before
        // solving.
        if (used < states)
            return 0;
        double dx[12];
        if (N.CholeskySolve(b, dx) == 0)
            return 0;
        for (int a = 0; a < states; ++a)
            x[a] += dx[a];
        if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2])
            || !std::isfinite(x[4]) || std::fabs(x[4]) > 600.0)
            return 0;
        const double step = std::sqrt(dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2]);
        // Under 10 km the position is near enough to bring in the fifth unknown. The iteration
        // goes round again first, so a result found without the time error is not accepted when
        // that error is to be solved.
        if (states < allStates && step < 10000.0) {
            states = allStates;
            continue;
        }
        if (states == allStates && step < 0.5) {
            TpLla lla;
            if (TpEcefToLla(TpEcef{x[0], x[1], x[2]}, lla) == 0)
                return 0;
            // The iteration can settle on a point that fits the ranges but is nowhere near the
            // ground, and this height test refuses it.
            if (lla.hgt < -1000.0 || lla.hgt > 100000.0)
                return 0;
            out->lat = lla.lat;
            out->lon = lla.lon;
            out->hgt = lla.hgt;
            out->sigma = 100.0f;
            out->source = 4;
            out->lms = lms;
            out->timeErrMs = TpRound(x[4] * 1000.0);
            TP_LOG(103, "<LSQNAV> start lla = %.6f, %.6f, %.1f dts %.6f numSats %d\n", lla.lat,
                lla.lon, lla.hgt, x[4], used);
            return 1;
        }
    }
    return 0;
}

// Takes satellites in rising id order up to 12, so list must have room for that many. With checked
// set, a satellite also needs a raimSv_ entry with a residual under 1000, and one without an entry
// is left out.
int TpPeKF::SelectLsPseudoranges(
    bool checked, const TpUtlSet& svs, TpPeKfMsmt* list, TpUtlSet* used)
{
    used->ClearAll();
    int n = 0;
    TP_LOG(103, "<LSQNAV> Use SvIds [ ");
    for (uint16_t id = 1; id <= kSvCount && n < 12; ++id) {
        if (!svs.IsSet(id))
            continue;
        if (checked) {
            bool small = false;
            for (int i = 0; i < raimCount_; ++i)
                if (raimSv_[i].svId == id && std::fabs(raimSv_[i].resid) < 1000.0)
                    small = true;
            if (!small)
                continue;
        }
        // A rejected satellite leaves its data in this slot, but n does not advance, so the next
        // candidate overwrites it.
        TpPeKfMsmt& m = list[n];
        if (!PackPr(&m, id, false) || m.intMs == -1)
            continue;
        used->Set(id);
        TP_LOG(103, "%d ", id);
        ++n;
    }
    TP_LOG(103, "]\n");
    return n;
}

// Picks the range rates with the smallest dopErr first, one search per round, so the limit cuts
// off the noisiest. Equal values go to the lower id, because the comparison is strict.
int TpPeKF::SelectLsRangeRates(TpPeKfMsmt* list, const TpUtlSet& svs, int limit)
{
    if (list == nullptr) {
        TpLog::AssertFailed("tppe_kflspos", 430);
        return 0;
    }
    if (msmt_ == nullptr)
        return 0;
    int n = 0;
    bool taken[kSvCount + 1] = {};
    while (n < limit) {
        int best = -1;
        double bestQuality = 0.0;
        for (uint16_t id = 1; id <= kSvCount; ++id) {
            if (!svs.IsSet(id) || taken[id] || !msmt_->GetSvRecord(id).set.IsSet(2))
                continue;
            const TpMeasSv* m = msmt_->GetMeas(id, false);
            if (m == nullptr || !std::isfinite(m->dop) || !std::isfinite(m->dopErr))
                continue;
            const double quality = m->dopErr * 1e9;
            if (best < 0 || quality < bestQuality) {
                best = id;
                bestQuality = quality;
            }
        }
        if (best < 0)
            break;
        // The mark is set before packing. If it depended on PackRr succeeding, a satellite that
        // fails to pack would be chosen again in every round and the loop would not end.
        taken[best] = true;
        if (PackRr(&list[n], static_cast<uint16_t>(best)))
            ++n;
    }
    return n;
}
