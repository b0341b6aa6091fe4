// Doppler navigation: a coarse position, clock bias, horizontal velocity and clock drift from one
// epoch's range rates and a few full pseudoranges, iterated from the earth's centre, so the
// filter can start without any prior position. Also the single weighted least-squares step that
// turns range rates into a north, east and down velocity and a clock drift (rr2Vel).
#include <cmath>
#include <cstdlib>

#include "TpLog.h"
#include "TpMeas.h"
#include "TpPeMsmtMgr.h"
#include "TpPeTimeManager.h"
#include "tppe_geobox.h"
#include "tppe_kf.h"

namespace {

// Starting a fix without a prior position runs from posManagerDN, which checks time uncertainty
// and measurement counts, packs at most eight measurements and puts them through DnSolve three
// times with tightening thresholds, adding an altitude entry between passes when pseudoranges are
// few. DnSolve linearises about the solution kept in dn_, pads the rows with pseudo-measurements
// so that seven unknowns can be solved, and adds the step to dn_. An acceptable result is copied
// to start_. rr2Vel is a separate path over four unknowns, but it shares the work areas H_, meas_,
// pred_ and var_ with DnSolve, so pseudo-rows must be appended after computeZRH has filled them.
constexpr double kPpbToMs = 0.299792458;
constexpr double kEarthRadius = 6367426.734;
constexpr int kDnListSize = 8;

void Assert(int line) { TpLog::AssertFailed("tppe_kfdnav", line); }

// W = diag(1/var); N = H' W H over the first `cols` columns, b = H' W (meas - pred).
void NormalEquations(const TpMatrix12& H, const TpVector12& meas, const TpVector12& pred,
    const TpVector12& var, int rows, int cols, TpMatrix12* N, double* b)
{
    // The sums below add into N and nothing else here clears it, so they count on its cells being
    // zero after this call.
    N->Resize(cols, cols);
    for (int a = 0; a < cols; ++a)
        b[a] = 0.0;
    for (int r = 0; r < rows; ++r) {
        // The negated test also skips a NaN variance, so a row without a usable weight contributes
        // nothing instead of spoiling the whole sum.
        if (!(var.v[r] > 0.0))
            continue;
        const double w = 1.0 / var.v[r];
        const double z = meas.v[r] - pred.v[r];
        for (int a = 0; a < cols; ++a) {
            const double ha = H.At(r, a) * w;
            b[a] += ha * z;
            for (int c = 0; c < cols; ++c)
                N->At(a, c) += ha * H.At(r, c);
        }
    }
}

} // namespace

// Puts dn_ back at the start point and stamps the attempt. posManagerDN calls it before the first
// pass and again after a failed one, so a failure leaves an errEst of 6000 km, which its final
// test refuses, and a solLms of zero, which marks that there is no solution to reuse.
void TpPeKF::DnReset()
{
    TpPeKfDnState& d = dn_;
    d.ecef = TpEcef{100.0, 0.0, 0.0};
    // The height matches the point above: 100 m from the centre along x is 6378137 - 100 = 6378037
    // m below the equatorial surface of the WGS84 ellipsoid.
    d.lla = TpLla{0.0, 0.0, -6378037.0};
    d.errEst = 6000000u;
    d.s.SetCount(7);
    d.s.v[6] = oscDriftPpb_ * kPpbToMs;
    d.driftVar = oscDriftVarPpb2_ * kPpbToMs * kPpbToMs;
    d.attemptLms = st_.epochLms;
    d.solLms = 0;
    d.prCount = 0;
    d.rrCount = 0;
}

// ---- pseudo-rows in the filter's work areas ----

namespace {
// Adds one empty row behind those in use and returns its index, leaving the caller to set the
// design entry. There is no bounds check here, so callers must make sure that fewer than 12 rows
// are in use. Measurement and prediction start equal, so an untouched row asks for a zero
// correction in its column.
int AppendRow(TpMatrix12& H, TpVector12& meas, TpVector12& pred, TpVector12& var, double variance)
{
    const int r = meas.count;
    if (H.rows <= r)
        H.rows = static_cast<int16_t>(r + 1);
    for (int c = 0; c < 12; ++c)
        H.At(r, c) = 0.0;
    meas.v[r] = 0.0;
    pred.v[r] = 0.0;
    var.v[r] = variance;
    meas.count = pred.count = var.count = static_cast<int16_t>(r + 1);
    return r;
}
} // namespace

void TpPeKF::DnAddClockRow()
{
    if (meas_.count >= 12) {
        Assert(908);
        return;
    }
    // The sigma is 12 ms of light travel, about 3600 km, the same 12 ms that posManagerDN accepts
    // as the largest time uncertainty. The row holds the clock step, not the clock itself, near
    // zero.
    const double s = 0.012 * TP_LIGHT;
    const int r = AppendRow(H_, meas_, pred_, var_, s * s);
    H_.At(r, 3) = 1.0;
}

void TpPeKF::DnAddZeroVelocityRows()
{
    // Two rows are added, so at most ten may be in use beforehand. With a variance of 1.0 they
    // hold the steps of both horizontal velocity states near zero with a sigma of 1 m/s.
    if (meas_.count > 10) {
        Assert(949);
        return;
    }
    int r = AppendRow(H_, meas_, pred_, var_, 1.0);
    H_.At(r, 4) = 1.0;
    r = AppendRow(H_, meas_, pred_, var_, 1.0);
    H_.At(r, 5) = 1.0;
}

void TpPeKF::DnAddDriftRow()
{
    if (meas_.count >= 12) {
        Assert(1015);
        return;
    }
    // Unlike the clock row, this one carries a real residual, the oscillator's drift minus the
    // current estimate. It therefore pulls the drift state itself towards the oscillator value,
    // however many iterations have already moved it.
    const int r = AppendRow(H_, meas_, pred_, var_, oscDriftVarPpb2_ * kPpbToMs * kPpbToMs);
    meas_.v[r] = oscDriftPpb_ * kPpbToMs;
    pred_.v[r] = dn_.s.v[6];
    H_.At(r, 6) = 1.0;
}

void TpPeKF::VelAddVerticalRow()
{
    if (meas_.count > 11)
        return;
    // The variance is 0.15 m/s squared. The zero residual keeps the down velocity close to the
    // value the caller came in with, which lets a few range rates settle the other unknowns.
    const int r = AppendRow(H_, meas_, pred_, var_, 0.0225);
    H_.At(r, 2) = 1.0;
}

void TpPeKF::VelAddDriftRow(double variance)
{
    if (meas_.count >= 12) {
        Assert(71);
        return;
    }
    const int r = AppendRow(H_, meas_, pred_, var_, variance);
    H_.At(r, 3) = 1.0;
}

// Closes the gaps left by the marked rows, keeping the rest in order. The write index never passes
// the read index, so copying in place cannot overwrite a row still to be read. Indices refer to
// the rows as they stand now, so a caller deleting twice must renumber the second set.
void TpPeKF::DnDeleteRows(const TpUtlSet& rows)
{
    if (!rows.Any())
        return;
    int out = 0;
    const int n = meas_.count;
    for (int r = 0; r < n; ++r) {
        if (rows.IsSet(static_cast<uint32_t>(r)))
            continue;
        if (out != r) {
            for (int c = 0; c < 12; ++c)
                H_.At(out, c) = H_.At(r, c);
            meas_.v[out] = meas_.v[r];
            pred_.v[out] = pred_.v[r];
            var_.v[out] = var_.v[r];
        }
        ++out;
    }
    for (int r = out; r < n; ++r) {
        for (int c = 0; c < 12; ++c)
            H_.At(r, c) = 0.0;
        meas_.v[r] = pred_.v[r] = var_.v[r] = 0.0;
    }
    meas_.count = pred_.count = var_.count = static_cast<int16_t>(out);
    // The matrix keeps at least one row even when the measurement count drops to zero.
    H_.rows = static_cast<int16_t>(out < 1 ? 1 : out);
}

// ---- the Doppler-navigation list and solve ----

int TpPeKF::DnPackMeasurements(TpPeKfMsmt* list, int capacity, int* prCount, int* rrCount)
{
    if (list == nullptr) {
        Assert(569);
        return 0;
    }
    if (capacity < 1) {
        Assert(570);
        return 0;
    }
    const int cap = capacity < kDnListSize ? capacity : kDnListSize;
    const int p = PackSkfMeas_FPR(list, cap < 5 ? cap : 5);
    int r = 0;
    if (p <= 4) {
        // The split leaves room for an altitude entry where posManagerDN may add one, and still
        // fills seven rows. With p pseudoranges of 0, 1, 2, 3 or 4, the limit is 6, 6, 4, 4 or 4
        // range rates. Two pseudoranges and four range rates, for example, make six rows, and the
        // clock row in DnSolve is the seventh. Five pseudoranges take no range rates.
        int limit = kDnListSize - (p > 1 ? p : 1);
        if (p != 4)
            --limit;
        if (p == 2)
            --limit;
        if (limit > cap - p)
            limit = cap - p;
        TpUtlSet none;
        if (limit > 0)
            r = PackSkfMeas_RR(list + p, limit, false, false, nullptr, 0, none);
    }
    *prCount = p;
    *rrCount = r;
    return p + r;
}

void TpPeKF::DnAddAltMeas(TpPeKfMsmt* list, int* count, int mode)
{
    if (list == nullptr) {
        Assert(627);
        return;
    }
    if (*count < 1) {
        Assert(628);
        return;
    }
    int k = -1;
    // An altitude entry already in the list is overwritten, so the call after the second pass
    // refines the entry made after the first instead of adding another one.
    for (int i = 0; i < *count && k < 0; ++i)
        if (list[i].kind == TP_KF_MSMT_ALT)
            k = i;
    if (k < 0) {
        if (*count >= kDnListSize)
            return;
        k = (*count)++;
    }
    TpPeKfMsmt& m = list[k];
    m = TpPeKfMsmt();
    m.value = 0.0;
    // Height zero with a 2 km sigma is the fallback, and it stays in force in mode 0 or when
    // neither source below has an altitude. Mode 1 looks up the height at dn_.lla, so it needs a
    // pass to have placed the solution first.
    m.sigma = 2000.0;
    m.kind = TP_KF_MSMT_ALT;
    m.time = st_.epochLms;
    m.enabled = m.usable = 1;
    if (mode == 1) {
        double alt = 0.0;
        double sigma = 0.0;
        TpPeTerrainAlt t;
        if (GetTerrainNear(&t, dn_.lla.lat, dn_.lla.lon, 160000u) != 0) {
            m.value = t.altitude;
            m.sigma = t.sigma;
        } else if (AltReferenceAt(dn_.lla.lat, dn_.lla.lon, &alt, &sigma)) {
            // No box near: the altitude assistance's reference, grown with the distance.
            m.value = alt;
            m.sigma = sigma;
        }
    }
}

// Sets the error estimate from the mix of measurements and records the epoch and counts by which
// posManagerDN recognises a solution it can reuse. For example, two pseudoranges, four range rates
// and an altitude make n = 7 and give 100 km, while an eighth entry lowers that to 10 km.
void TpPeKF::DnErrorEstimate(const TpPeKfMsmt* list, int n, double d2)
{
    if (list == nullptr) {
        Assert(1055);
        return;
    }
    int prs = 0;
    int rrs = 0;
    const TpPeKfMsmt* alt = nullptr;
    for (int i = 0; i < n; ++i) {
        prs += list[i].kind == TP_KF_MSMT_PR ? 1 : 0;
        rrs += list[i].kind == TP_KF_MSMT_RR ? 1 : 0;
        if (list[i].kind == TP_KF_MSMT_ALT)
            alt = &list[i];
    }
    dn_.solLms = st_.epochLms;
    dn_.prCount = static_cast<int8_t>(prs);
    dn_.rrCount = static_cast<int8_t>(rrs);
    uint32_t e;
    if (prs >= 4)
        e = 100u;
    else if (prs == 3)
        e = alt != nullptr ? static_cast<uint32_t>(alt->sigma) : 3000u;
    else
        e = n <= 7 ? 100000u : 10000u;
    // The last step is a floor for the estimate. After the final pass it is under 3 km, so it can
    // raise the 100 m of four pseudoranges but not the 10 km or 100 km cases.
    const double step = std::sqrt(d2);
    if (step > static_cast<double>(e))
        e = static_cast<uint32_t>(step);
    dn_.errEst = e;
}

// Replaces the whole start record, so no field of an earlier start survives. Source 4 is also what
// SolveStartPosition reports.
void TpPeKF::DnTakeStartPosition()
{
    start_ = TpPeKfStartPos();
    start_.lat = dn_.lla.lat;
    start_.lon = dn_.lla.lon;
    start_.hgt = dn_.lla.hgt;
    start_.sigma = static_cast<float>(dn_.errEst);
    start_.lms = dn_.solLms;
    start_.source = 4;
    // The solution was found at the receiver time set from the times of week.
    start_.timeErrMs = st_.dtsMs;
}

// Iterates at most ten times from the current dn_ and returns 1 once the squared position step
// falls below threshold. Failure can leave dn_ partly moved, which is why the caller resets it. A
// later pass continues from the position the previous one reached.
int TpPeKF::DnSolve(TpPeKfMsmt* list, int n, double threshold)
{
    if (list == nullptr) {
        Assert(717);
        return 0;
    }
    if (n < 1) {
        Assert(718);
        return 0;
    }
    if (n > kDnListSize) {
        Assert(719);
        return 0;
    }
    TpUtlSet prRows;
    TpUtlSet rrRows;
    for (int i = 0; i < n; ++i) {
        if (list[i].kind == TP_KF_MSMT_PR)
            prRows.Set(static_cast<uint32_t>(i));
        else if (list[i].kind == TP_KF_MSMT_RR)
            rrRows.Set(static_cast<uint32_t>(i));
    }
    const int p = static_cast<int>(prRows.Count());
    const int r = static_cast<int>(rrRows.Count());
    // Five pseudoranges are enough alone, because pseudo-rows then supply velocity and drift: 5 +
    // 2 + 1 makes eight rows for seven unknowns. Otherwise six entries are needed, and an altitude
    // entry counts as one.
    if (!(p > 4 || n > 5)) {
        TP_LOG(100, "<SKFNAV>WARNING! too few measurements!\n");
        return 0;
    }
    bool converged = false;
    double d2 = 0.0;
    bool rowsFailed = false;
    for (int iter = 0; iter < 10 && !converged; ++iter) {
        // The satellite states depend on the light time from the moving linearisation point.
        satCache_.svSet.ClearAll();
        satCache_.slotSet.ClearAll();
        TpPeKfZrhOpts o;
        o.calling = CALLING_FROMDN;
        if (computeZRH(dn_.s, list, n, 0, o, H_, meas_, pred_, var_, nullptr) != 0) {
            rowsFailed = true;
            break;
        }
        // A lone pseudorange is dropped and the clock row takes its place, so the row count stays
        // the same. With none or two, the clock row is an extra one, and from three upwards the
        // ranges carry the clock themselves.
        if (p == 1) {
            DnDeleteRows(prRows);
            DnAddClockRow();
        } else if (p == 0 || p == 2) {
            DnAddClockRow();
        }
        if (r <= 2) {
            // The range-rate rows sit after the pseudoranges that are left.
            TpUtlSet rows;
            // The packer puts pseudoranges first, so deleting a lone one at row 0 has moved every
            // range-rate row up by one. Without the shift, the deletion below would hit the wrong
            // rows.
            for (int i = 0; i < n; ++i)
                if (rrRows.IsSet(static_cast<uint32_t>(i)))
                    rows.Set(static_cast<uint32_t>(p == 1 ? i - 1 : i));
            DnDeleteRows(rows);
            DnAddZeroVelocityRows();
            DnAddDriftRow();
        } else if (r == 3 && meas_.count <= 11) {
            DnAddDriftRow();
        }
        TpMatrix12 N;
        double b[12];
        NormalEquations(H_, meas_, pred_, var_, meas_.count, 7, &N, b);
        double dx[12];
        if (N.CholeskySolve(b, dx) == 0) {
            TP_LOG(103, "<SKFNAV> Doppler nav failed, H''H not invertible.\n");
            return 0;
        }
        // The position step is added in earth-fixed coordinates and lla is derived again from the
        // sum, while clock, velocity and drift accumulate in s. The first three entries of s are
        // not touched here.
        dn_.ecef.x += dx[0];
        dn_.ecef.y += dx[1];
        dn_.ecef.z += dx[2];
        if (TpEcefToLla(dn_.ecef, dn_.lla) == 0 || !std::isfinite(dn_.lla.hgt)
            || std::fabs(dn_.lla.hgt) > kEarthRadius) {
            TP_LOG(103, "<SKFNAV> Doppler nav failed, solution diverged\n");
            return 0;
        }
        for (int k = 3; k <= 6; ++k)
            dn_.s.v[k] += dx[k];
        d2 = dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2];
        converged = threshold > d2;
        TP_LOG(103, "<SKFNAV> DN.lla = [%7.4f, %8.4f, %1.0f], speed %3.0fm/s, dxyz %5.0fkm\n",
            dn_.lla.lat, dn_.lla.lon, dn_.lla.hgt, std::hypot(dn_.s.v[4], dn_.s.v[5]),
            std::sqrt(d2) * 0.001);
    }
    if (!converged || rowsFailed) {
        TP_LOG(103, "<SKFNAV> D-nav did not converge. DN.lla = [%9.5f, %10.5f, %3.0f]\n",
            dn_.lla.lat, dn_.lla.lon, dn_.lla.hgt);
        return 0;
    }
    // The clamp touches lla alone. A further pass restarts from the unclamped ecef and computes
    // lla afresh, so the limit does not bias the iteration.
    if (dn_.lla.hgt > 18288.0)
        dn_.lla.hgt = 18288.0;
    if (dn_.lla.hgt < -1000.0)
        dn_.lla.hgt = -1000.0;
    DnErrorEstimate(list, n, d2);
    return 1;
}

int TpPeKF::posManagerDN()
{
    const uint32_t timeUnc = st_.timeUncUs != 0xFFFFFFFFu ? st_.timeUncUs : TimeUncUs();
    if (timeUnc > 12000u || msmt_ == nullptr)
        return 0;
    CountMeasurements(false);
    int F = 0;
    int R = 0;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!accepted_.IsSet(id))
            continue;
        const TpMeasSv* meas = msmt_->GetMeas(id, false);
        if (meas == nullptr)
            continue;
        if (!IsSbasSv(id) && meas->flags.IsSet(4) && meas->flags.IsSet(5)
            && (meas->flags.IsSet(2) || meas->flags.IsSet(3)))
            ++F;
        if (msmt_->GetSvRecord(id).set.IsSet(2))
            ++R;
    }
    // At least five range rates, or six measurements in all, are needed to go on: one pseudorange
    // with five range rates passes, two with three do not.
    if (R <= 4 && F + R <= 5) {
        TP_LOG(103, "<SKFNAV> DNAV return! NumFPR:%d NumRr:%d\n", F, R);
        return 0;
    }
    if (!IsTimeValid()) {
        TP_LOG(100, "<SKFNAV>WARNING! time not valid in posManagerDN!\n");
        return 0;
    }
    st_.vertRatio = static_cast<double>(0.067f);
    const uint32_t lms = st_.epochLms;
    // The unsigned difference stays right when the millisecond counter wraps. Zero means that no
    // attempt has been made.
    const bool recentAttempt = dn_.attemptLms != 0 && lms - dn_.attemptLms <= 2000u;
    const bool sameSolution
        = dn_.solLms != 0 && lms - dn_.solLms <= 60000u && dn_.prCount == F && dn_.rrCount == R;
    // When either condition holds, the solve is skipped and the last test below judges what dn_
    // still contains: an earlier solution can be used again, while a failed attempt is refused by
    // its reset errEst.
    if (!recentAttempt && !sameSolution) {
        dopplerStart_ = 1;
        st_.firstEpoch = 1;
        int nonSbas = 0;
        int total = 0;
        ExcludeSbasPr(&nonSbas, &total);
        // This return comes before DnReset, so it does not start the two-second wait between
        // attempts.
        if (nonSbas <= 2 && total <= 4) {
            TP_LOG(100, "<SKFNAV>WARNING! posManagerDN numFpr=%d numGoodBits=%d\n", F, nonSbas);
            return 0;
        }
        TpPeKfMsmt list[kDnListSize];
        int n = DnPackMeasurements(list, kDnListSize, &F, &R);
        TP_LOG(103, "<SKFNAV> Calling DNav with %d Fpr and %d RR\n", F, R);
        DnReset();
        struct Pass {
            double threshold;
            int altMode; // -1 none
        };
        // Thresholds are squared metres. The first is twice kEarthRadius squared, a step of about
        // 12735 km, so the jump from the centre can already satisfy it. The others are 30 km and 3
        // km, reached with the altitude entry refined in between.
        static const Pass kPasses[3] = {{162176492851431.62, 0}, {900000000.0, 1}, {9000000.0, -1}};
        for (const Pass& pass : kPasses) {
            if (n < 1 || DnSolve(list, n, pass.threshold) == 0) {
                DnReset();
                return 0;
            }
            if (pass.altMode >= 0 && F <= 3)
                DnAddAltMeas(list, &n, pass.altMode);
        }
        // The full pseudoranges' whole milliseconds hang on the first satellite's nominal
        // travel time; the clock bias found carries the difference. Its whole milliseconds go
        // back into theirs, so the filter starts with whole milliseconds that match the ranges
        // and the receiver time keeps its time error. Every satellite the packer gave whole
        // milliseconds moves, not only the five solved with: one left behind would enter the
        // filter's first update k milliseconds off and throw it far away.
        const int32_t k = static_cast<int32_t>(std::floor(dn_.s.v[3] / TP_LIGHT_MS));
        // With a bias of 2.3 ms, k is 2: each whole-millisecond count drops by 2 and 0.3 ms stays
        // in the clock. With -0.4 ms, floor gives -1 and leaves 0.6 ms, so the remainder is never
        // negative. Both sides must move together, or range and clock would disagree by k
        // milliseconds.
        if (k != 0 && std::abs(k) < 1000) {
            for (uint16_t id = 1; id <= kSvCount; ++id)
                if (fprSet_.IsSet(id))
                    msmt_->GetSvRecord(id).index1 -= k;
            dn_.s.v[3] -= k * TP_LIGHT_MS;
        }
    }
    // The limits are a 100 km error estimate and a horizontal speed of 500 m/s, compared as
    // squares.
    if (dn_.errEst <= 100000u && dn_.s.v[4] * dn_.s.v[4] + dn_.s.v[5] * dn_.s.v[5] < 250000.0) {
        DnTakeStartPosition();
        return 1;
    }
    return 0;
}

// ---- range-rate velocity ----

int TpPeKF::rr2Vel(TpPeKfMsmt* list, int n, bool vertical, int8_t limit, bool keepDrift,
    TpPeKfLsVel* v, int8_t* rowsOut)
{
    if (list == nullptr || v == nullptr) {
        Assert(170);
        return 0;
    }
    v->prior.SetCount(limit);
    v->post.SetCount(n);
    *rowsOut = static_cast<int8_t>(n);
    if (n <= 1) {
        TP_LOG(99, "<SKFNAV> Failure @ rr2Vel. <2 rr meas.\n");
        return 0;
    }
    if (n <= 4 || vertical)
        st_.x.v[6] = 0.0;
    TpVector12 s;
    s.SetCount(4);
    s.v[0] = v->vel[0];
    s.v[1] = v->vel[1];
    s.v[2] = v->vel[2];
    s.v[3] = keepDrift ? 0.0 : v->drift;
    TpPeKfZrhOpts o;
    o.calling = CALLING_FROMTS;
    if (computeZRH(s, list, n, 0, o, H_, meas_, pred_, var_, nullptr) != 0) {
        TP_LOG(103, "<SKFNAV> ComputeZRHFailure @ rr2vel.\n");
        return 0;
    }
    int rows = *rowsOut < meas_.count ? *rowsOut : meas_.count;
    TpVector12 e;
    e.SetCount(limit);
    for (int i = 0; i < rows; ++i)
        e.v[i] = meas_.v[i] - pred_.v[i];
    // A limit of zero keeps every row. Keys are residuals in steps of 0.0001 m/s, cut to whole
    // numbers, so 0.12345 m/s becomes 1234 and rows closer than one step can tie.
    if (limit > 0 && rows > limit) {
        // Keep the rows with the smallest prior residuals, smallest first (stable order).
        uint32_t key[12];
        int order[12];
        for (int i = 0; i < rows; ++i) {
            key[i] = static_cast<uint32_t>(std::fabs(e.v[i]) * 10000.0);
            order[i] = i;
        }
        SortResidualKeys(key, order, rows);
        TpMatrix12 H;
        // The rows are picked from copies because writing a chosen row into its new place could
        // destroy one that is still to be moved.
        H.Copy(H_);
        TpVector12 me = meas_, pr = pred_, va = var_, ee = e;
        for (int i = 0; i < limit; ++i) {
            const int src = order[i];
            for (int c = 0; c < 12; ++c)
                H_.At(i, c) = H.At(src, c);
            meas_.v[i] = me.v[src];
            pred_.v[i] = pr.v[src];
            var_.v[i] = va.v[src];
            e.v[i] = ee.v[src];
        }
        for (int i = limit; i < 12; ++i) {
            for (int c = 0; c < 12; ++c)
                H_.At(i, c) = 0.0;
            meas_.v[i] = pred_.v[i] = var_.v[i] = e.v[i] = 0.0;
        }
        rows = limit;
        *rowsOut = limit;
        meas_.count = pred_.count = var_.count = static_cast<int16_t>(limit);
        H_.rows = static_cast<int16_t>(limit);
    }
    // Two range rates plus the vertical and drift rows give four rows for four unknowns, the least
    // that can be solved. With keepDrift no rows are added, so the range rates must fix all four
    // columns alone, and the drift step is discarded.
    if (!keepDrift) {
        if (*rowsOut <= 4 || vertical)
            VelAddVerticalRow();
        if (meas_.count < 12)
            VelAddDriftRow(st_.P.At(5, 5));
    }
    TpMatrix12 N;
    double b[12];
    NormalEquations(H_, meas_, pred_, var_, meas_.count, 4, &N, b);
    TpMatrix12 F;
    // The untouched normal matrix is kept here, and each unit-vector solve below gets a fresh
    // copy. Solving against a unit vector yields one column of the inverse, whose diagonal entry
    // is that velocity's variance. The fallback of 400 is a sigma of 20 m/s.
    F.Copy(N);
    double dx[12];
    if (N.CholeskySolve(b, dx) == 0)
        return 0;
    v->vel[0] += dx[0];
    v->vel[1] += dx[1];
    v->vel[2] += dx[2];
    if (!keepDrift)
        v->drift += dx[3];
    v->prior = e;
    v->lms = list[0].time;
    const double e0[12] = {1.0, 0.0, 0.0, 0.0};
    const double e1[12] = {0.0, 1.0, 0.0, 0.0};
    double y[12];
    TpMatrix12 G;
    G.Copy(F);
    v->varNorth = G.CholeskySolve(e0, y) != 0 ? y[0] : 400.0;
    G.Copy(F);
    v->varEast = G.CholeskySolve(e1, y) != 0 ? y[1] : 400.0;
    s.v[0] = v->vel[0];
    s.v[1] = v->vel[1];
    s.v[2] = v->vel[2];
    s.v[3] = v->drift;
    // Evaluating again at the new velocity refills the work areas from the full list, so the
    // residuals in post cover rows that the limit left out. They are scaled by 100, so 0.25 m/s is
    // stored as 25, whereas prior stays unscaled and in sorted order.
    if (computeZRH(s, list, n, 0, o, H_, meas_, pred_, var_, nullptr) != 0) {
        TP_LOG(103, "<SKFNAV> ComputeZRHFailure a-posteriori @ rr2vel.\n");
        return 0;
    }
    for (int i = 0; i < n && i < meas_.count; ++i)
        v->post.v[i] = (meas_.v[i] - pred_.v[i]) * 100.0;
    return 1;
}

// Keys and order move together, so order[i] names the original row of the i-th smallest key. Keys
// {30, 10, 10} with order {0, 1, 2} end as {10, 10, 30} and {1, 2, 0}.
void TpPeKF::SortResidualKeys(uint32_t* key, int* order, int n)
{
    // Exchange sort that only swaps strictly larger keys forward: equal keys keep their order.
    for (int pass = 0; pass < n - 1; ++pass) {
        for (int i = 0; i + 1 < n - pass; ++i) {
            if (key[i] > key[i + 1]) {
                const uint32_t k = key[i];
                key[i] = key[i + 1];
                key[i + 1] = k;
                const int o = order[i];
                order[i] = order[i + 1];
                order[i + 1] = o;
            }
        }
    }
}
