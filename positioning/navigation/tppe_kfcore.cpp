// Kalman filter core: start of the filter from a start position, covariance re-initialisation,
// adaptation of the dynamics parameters, the time update with its process noise, the
// measurement models (computeZRH and its rows) and the sequential scalar update repeated
// around the corrected position until the corrections are small.
#include <cmath>
#include <initializer_list>

#include "TpLog.h"
#include "TpPeMsmtMgr.h"
#include "TpPeReqBag.h"
#include "TpPeTimeManager.h"
#include "TpUtlMath.h"
#include "tppe_kf.h"

namespace {

// One ppb of the speed of light in m/s, and its inverse below. The filter keeps the clock drift in
// m/s; the oscillator figures are in ppb.
constexpr double kPpbToMs = 0.299792458;
constexpr double kMsToPpb = 3.33564095198152;
// Start biases in metres, indexed by svId - 52. They come on top of the common offset of -9.58 m
// in ComputePrRow.
const double kIcBiasInit[14]
    = {2.75, 2.75, 2.3, 1.25, 0.35, -0.7, -1.45, -1.84, -1.9, -1.6, -1.1, -0.55, 0.35, -0.55};

// URA index to metres (the broadcast table).
double UraToMeters(int index)
{
    static const float kUra[16] = {2.4f, 3.4f, 4.85f, 6.85f, 9.65f, 13.65f, 24.0f, 48.0f, 96.0f,
        192.0f, 384.0f, 768.0f, 1536.0f, 3072.0f, 6144.0f, 6144.0f};
    // Out-of-range indices are clamped: negative ones count as the best class, those above 15 as
    // the worst.
    if (index < 0)
        return 2.4;
    return kUra[index > 15 ? 15 : index];
}

} // namespace

void TpPeKfSolution::Init() { *this = TpPeKfSolution(); }

// Leaves the filter without a start position but in a defined condition: all satellites allowed,
// no bit positions known (-1) and no signal strengths noted (-200). InitializeKf must still run
// before the first update.
TpPeKF::TpPeKF(TpPeTimeManager* timeMgr, TpPeKfSatLink* satLink) : timeMgr_(timeMgr), sat_(satLink)
{
    // The manager's start values and aiding enables.
    ResetState(nullptr);
    ClearRecentPos();
    InitKfState();
    st_.sol.Init();
    st_.lastGood.Init();
    for (uint16_t id = 1; id <= kSvCount; ++id)
        allowed_.Set(id);
    for (int16_t& s : st_.svSs)
        s = -200;
    for (int32_t& b : bitPos_)
        b = -1;
    status_.Set(15);
    position_.Init();
}

bool TpPeKF::IsTimeValid() const { return timeMgr_ != nullptr && timeMgr_->IsTimeKnown(); }

// Starts all eight states from start_: 0 and 1 north offset and velocity, 2 and 3 the same for
// east, 4 and 5 clock bias (m) and drift (m/s), 6 the down offset, 7 the time error in seconds.
// The offsets are relative to st_.ref, which takes the start position.
void TpPeKF::InitializeKf()
{
    const char* kind = start_.source == 3 ? "NVRAM pos "
        : start_.source == 4              ? "doppler-nav pos "
        : start_.source == 1              ? "recent pos "
                                          : "pos ";
    TP_LOG(103, "<SKFNAV> ... INITIALIZE KF (%s) with %s[%10.5f, %11.5f, %1.0fm]\n",
        "@(#) SKF ver.0001", kind, start_.lat, start_.lon, start_.hgt);
    st_.x.SetCount(8);
    st_.P.Resize(8, 8);
    st_.ref = TpLla{start_.lat, start_.lon, start_.hgt};
    st_.clkAcc = 0.0;
    for (int k = 0; k < 14; ++k) {
        st_.icBias[k] = kIcBiasInit[k];
        st_.icBiasVar[k] = 1e-9;
    }
    // The time error starts from a fine setting from the times of week when there is one, else
    // from the time manager; a start that solved its own time error keeps it.
    RefreshTimeUnc();
    if (start_.source == 4)
        st_.dtsMs = start_.timeErrMs;
    // A sigma of 60 s when the time is unknown. Otherwise the uncertainty in microseconds is
    // squared as seconds: 500000 us gives 0.25.
    double p77 = 3600.0;
    if (IsTimeValid() && st_.timeUncUs != 0xFFFFFFFFu) {
        const double u = static_cast<double>(st_.timeUncUs) * 1e-6;
        p77 = u * u;
    }
    // Oscillator terms: no calibrated drift known here; a wide drift variance.
    const double driftPpb = 0.0;
    const double driftVarPpb2 = 1000.0 * 1000.0;
    st_.x.v[5] = driftPpb * kPpbToMs;
    // 1000 ppb is about 300 m/s, so the variance is near 89900.
    const double p55 = driftVarPpb2 * kPpbToMs * kPpbToMs;
    TP_LOG(103, "<SKFNAV> ... bcDot: %1.0fppb, sigma: %1.0fppb\n", st_.x.v[5] * kMsToPpb,
        std::sqrt(p55) * kMsToPpb);
    const double v = 90000.0;
    TpMatrix12& P = st_.P;
    // Sigmas of 3 km for north and east, 300 m/s for the velocities and 150 km for the clock bias,
    // which is about half a light-millisecond. Height opens with 2 km, or with 100 m from a recent
    // position.
    P.At(0, 0) = 9000000.0;
    P.At(1, 1) = v;
    P.At(2, 2) = 9000000.0;
    P.At(3, 3) = v;
    P.At(4, 4) = 2.25e10;
    P.At(5, 5) = p55;
    P.At(6, 6) = start_.source == 1 ? 10000.0 : 4000000.0;
    P.At(7, 7) = p77;
    st_.initRef = st_.ref;
    st_.accel = rareFix_ != 0 ? static_cast<double>(0.01f) : static_cast<double>(0.1f);
    st_.accelF = static_cast<float>(st_.accel);
    st_.vertRatio = static_cast<double>(0.067f);
    st_.driftRate = 2.5;
    st_.dt = 0.0;
    st_.initLms = st_.epochLms;
    // On the first epoch SequentialSKF resolves the whole milliseconds of the pseudoranges up
    // front, the satellite cache is bypassed and AdaptDynamics merely arms itself.
    st_.firstEpoch = 1;
    st_.converged = 0;
    st_.prUsed.ClearAll();
    st_.rrUsed.ClearAll();
    for (int16_t& s : st_.svSs)
        s = -200;
    st_.fixCountAtInit = st_.fixCount;
    st_.latCount = 0;
    screening_ = 0;

    TpPeKfSolution& s = st_.sol;
    s.Init();
    s.fixLms = s.refLms = st_.epochLms;
    s.lat = start_.lat;
    s.lon = start_.lon;
    s.hgt = start_.hgt;
    s.iLat = st_.initRef.lat;
    s.iLon = st_.initRef.lon;
    s.iHgt = st_.initRef.hgt;
    // The start variance is shared equally by north and east, with a floor: a sigma of 100 m gives
    // 5000 each, one of 30 m gives 450 and is raised to 1000.
    const float sig2 = start_.sigma * start_.sigma / 2.0f;
    s.varNorth = s.varEast = sig2 > 1000.0f ? sig2 : 1000.0f;
    s.covNorthEast = P.At(0, 2);
    s.posErr = start_.sigma;
    s.fromStored = (start_.source == 1 || start_.source == 3) ? 1 : 0;
    s.trackVar = s.speedVar = 1000000.0;
    s.drift = st_.x.v[5];
    s.driftSigma = std::sqrt(p55);
    // The start also becomes the last good solution, so no solution from before the restart
    // remains there.
    st_.lastGood = s;
    // Whole milliseconds are resolved again against the new start.
    for (SvWork& w : sv_)
        w.offsetValid = 0;
    status_.Set(3);
    ClearLsResult();
}

// Opens position and velocity again without moving st_.ref. Clock drift and time error keep what
// they have learned, while the clock bias is widened by the same 3 km squared as the position,
// because an error in one shows up in the other.
void TpPeKF::ReinitPosVelCovariance()
{
    TP_LOG(103, "<SKFNAV> ... Re-initialize KF pos&spd covariance.\n");
    // The velocity opens wide only while the position manager's reset is active.
    const double v = IsResetActive() ? 90000.0 : 1.0;
    st_.x.v[1] = 0.0;
    st_.x.v[3] = 0.0;
    TpMatrix12& P = st_.P;
    // These three must be read before Resize, as the matrix is rebuilt from them.
    const double p44 = P.At(4, 4);
    const double p55 = P.At(5, 5);
    const double p77 = P.At(7, 7);
    P.Resize(8, 8);
    P.At(0, 0) = P.At(2, 2) = 9000000.0;
    P.At(1, 1) = P.At(3, 3) = v;
    P.At(4, 4) = p44 + 9000000.0;
    P.At(5, 5) = p55;
    P.At(6, 6) = 10000.0;
    // A time variance no older than a second is kept; after a longer gap it is raised to at least
    // 1 s squared.
    P.At(7, 7) = (st_.epochLms - updateLms_ <= 1000) ? p77 : (p77 > 1.0 ? p77 : 1.0);
    st_.accel = static_cast<double>(0.1f);
    st_.accelF = 0.1f;
    st_.vertRatio = static_cast<double>(0.067f);
    TpPeKfSolution& s = st_.sol;
    s.varNorth = s.varEast = 9000000.0;
    // The square root of twice 3000 squared, matching the two variances above.
    s.posErr = 4242.64068712;
    s.covNorthEast = 0.0;
    s.speed = 0.0;
    s.vertVel = 0.0;
    s.trackVar = s.speedVar = v;
    s.velValid = 0;
    st_.converged = 0;
    reinitCount_ = st_.fixCount;
}

// Derives the acceleration and the oscillator's drift rate that ComputeProcessNoise turns into
// noise. Two epochs pass before anything is estimated: the first sets status bit 1, the second
// stores speed and drift as the baseline. Differences against values from before a restart would
// otherwise look like dynamics.
void TpPeKF::AdaptDynamics()
{
    const double speed = std::sqrt(st_.x.v[1] * st_.x.v[1] + st_.x.v[3] * st_.x.v[3]);
    if (st_.firstEpoch != 0) {
        status_.Set(1);
        prevSpeed_ = 0.0;
        decelLms_ = 0;
        return;
    }
    if (status_.IsSet(1)) {
        prevSpeed_ = speed;
        prevDrift_ = st_.x.v[5];
        decelLms_ = 0;
        status_.Reset(1);
        return;
    }
    // The old values are taken here because the members are overwritten below, before the
    // differences are formed.
    const double lastSpeed = prevSpeed_;
    const double lastDrift = prevDrift_;
    if (rareFix_ != 0) {
        st_.accel = 0.01;
        return;
    }
    double upper = static_cast<double>(3.0f);
    prevSpeed_ = speed;
    prevDrift_ = st_.x.v[5];
    double lower = 0.1;
    const double dt = st_.dt;
    // Both estimates divide by dt, so very short steps are left out.
    if (dt > 0.1) {
        const double d = std::fabs(st_.x.v[5] - lastDrift) * kMsToPpb / dt;
        // The acceleration is learned while the summed velocity variance is below 25, a sigma of 5
        // m/s; otherwise speed differences would be mostly noise.
        if (st_.P.At(1, 1) + st_.P.At(3, 3) < 25.0) {
            double alpha;
            // The memory fades with exp(-0.7 dt); the constant is that value for the usual 1 s
            // step. Beyond 60 s the past has no weight. From an acceleration of 0, a rise from 10
            // to 12 m/s in 1 s gives 0.503 * 2 = 1.01 m/s2.
            if (dt > 60.0)
                alpha = 0.0;
            else if (std::fabs(dt - 1.0) < 0.001)
                alpha = 0.496585303791;
            else
                alpha = std::exp(-0.7 * dt);
            st_.accel = alpha * st_.accel + (1.0 - alpha) * (speed - lastSpeed) / dt;
            st_.accelF = static_cast<float>(st_.accel);
            lower = speed > 10.0 ? 0.5 : (speed > 3.0 ? 0.25 : 0.1);
        }
        // The weight of the new drift rate is 3 percent at 1 s and reaches its cap of a half at
        // about 15 s.
        const double beta = 0.0333 * dt < 0.5 ? 0.0333 * dt : 0.5;
        st_.driftRate = beta * d + (1.0 - beta) * st_.driftRate;
        if (st_.driftRate > 2.5)
            st_.driftRate = 2.5;
    }
    // Below about 1 km/h the floor drops to 0.01, overriding the speed steps above, so a standing
    // receiver gets little process noise.
    if (st_.sol.speed < 0.278)
        lower = 0.01;
    if (st_.accelF < -2.0f)
        decelLms_ = st_.epochLms;
    if (st_.epochLms - decelLms_ <= 4999 && st_.accelF < 0.0f)
        upper = 3.0;
    // Clamps the magnitude and keeps the sign. An acceleration of exactly 0 becomes -lower, which
    // does no harm to the noise terms, as they use squares.
    const double mag = std::fabs(st_.accel);
    const double sign = st_.accel > 0.0 ? 1.0 : -1.0;
    if (mag < lower)
        st_.accel = sign * lower;
    else if (mag > upper)
        st_.accel = sign * upper;
    st_.accelF = static_cast<float>(st_.accel);
}

// Fills q for PropagateCovariance: 0 position, 1 position with velocity, 2 velocity, 3 clock bias,
// 4 bias with drift, 5 drift, 6 height, 7 time error. North and east share the first three.
void TpPeKF::ComputeProcessNoise(double* q)
{
    // Steps are counted as at most 60 s, which bounds the terms growing with powers of T.
    double T = std::fabs(st_.dt);
    if (T > 60.0)
        T = 60.0;
    const double S = static_cast<double>(st_.epochLms - st_.initLms) * 0.001;
    const double v = std::sqrt(st_.x.v[1] * st_.x.v[1] + st_.x.v[3] * st_.x.v[3]);
    double s = st_.driftRate;
    // For the first 30 s after a start the drift may wander at 5 ppb per second; later at most
    // 2.5.
    if (S < 30.0)
        s = 5.0;
    double g = st_.vertRatio;
    // A walker or a city driver on known terrain keeps a tight height.
    if (T < 10.0 && (dynClass_ == 0 || dynClass_ == 1)) {
        TpPeTerrainAlt terrain;
        if (TpPeAltAsst::GetTerrainAltitude(*this, &terrain) != 0)
            g = 0.01;
    }
    if (rareFix_ != 0) {
        g = 0.01;
        s = 0.01;
    } else if (S >= 30.0) {
        s = s < 2.5 ? s : 2.5;
    }
    const double oscUncPpb = 1000.0;
    // The drift change is the rate times T, held to 1000 ppb: 2.5 ppb/s over 1 s gives 2.5 ppb, or
    // 0.75 m/s, and D = 0.56.
    double e = s * T < oscUncPpb ? s * T : oscUncPpb;
    const double D = (kPpbToMs * e) * (kPpbToMs * e);
    const double a = st_.accel;
    const double A = static_cast<double>(static_cast<float>(a * a));
    // The distance covered under the acceleration, squared and weighted by 250 / T. For a = 0.1
    // and T = 1 that is 0.05 m, 0.0025 and then 0.625 m2. The test on T avoids a division by zero.
    const double half = 0.5 * a * T * T;
    const double h = T > 0.0 ? (250.0 / T) * half * half : 0.0;
    q[0] = h;
    q[1] = 0.5 * A * T * T * T;
    q[2] = A * T * T;
    q[3] = D * T * T > 9.0 ? D * T * T : 9.0;
    q[4] = D * T;
    q[5] = D;
    // Height noise follows from the ground covered times the slope g: at 20 m/s for 1 s and g =
    // 0.067 it is about 1.8, which the floor lifts to 25.
    const double q6 = g * g * (v * v * T * T + h);
    q[6] = q6 > 25.0 ? q6 : 25.0;
    // The clock drift as a fraction of light speed, times T, is the time the receiver clock slips
    // in this step.
    const double q7 = T * st_.sol.drift / TP_LIGHT;
    q[7] = q7 * q7;
    // g is written back, so a slope once tightened to 0.01 stays in later epochs until
    // InitializeKf or ReinitPosVelCovariance sets 0.067 again.
    st_.vertRatio = g;
}

void TpPeKF::PropagateCovariance(TpMatrix12& P, const double* q, double dt)
{
    // Phi = I with (0,1), (2,3), (4,5) = dt: rows then columns.
    const int n = 8;
    // Works in place, since each pair changes row and column a and reads b. With a position
    // variance of 100, a velocity variance of 4 and dt = 1, the row step makes P(0,1) = 4 and the
    // column step makes P(0,0) = 104. The noise must be added afterwards, or it would be
    // propagated too.
    for (int pair = 0; pair < 3; ++pair) {
        const int a = pair * 2;
        const int b = a + 1;
        for (int j = 0; j < n; ++j)
            P.At(a, j) += dt * P.At(b, j);
        for (int i = 0; i < n; ++i)
            P.At(i, a) += dt * P.At(i, b);
    }
    P.At(0, 0) += q[0];
    P.At(0, 1) += q[1];
    P.At(1, 0) += q[1];
    P.At(1, 1) += q[2];
    P.At(2, 2) += q[0];
    P.At(2, 3) += q[1];
    P.At(3, 2) += q[1];
    P.At(3, 3) += q[2];
    P.At(4, 4) += q[3];
    P.At(4, 5) += q[4];
    P.At(5, 4) += q[4];
    P.At(5, 5) += q[5];
    P.At(6, 6) += q[6];
    P.At(7, 7) += q[7];
}

// Moves the states and the covariance ahead by dt. The floors below apply even for dt = 0, and the
// result tells whether the height variance had to be raised to its floor.
bool TpPeKF::TimeUpdate()
{
    const double dt = st_.dt;
    TpVector12& x = st_.x;
    TpMatrix12& P = st_.P;
    if (dt != 0.0) {
        x.v[0] += dt * x.v[1];
        x.v[2] += dt * x.v[3];
        x.v[4] += dt * x.v[5];
        // There is no vertical velocity state; the height moves with the solution's value, and the
        // variance pays for that with four times the speed variance.
        x.v[6] += dt * st_.sol.vertVel;
        P.At(6, 6) += 4.0 * dt * dt * st_.sol.speedVar;
        double q[8];
        ComputeProcessNoise(q);
        PropagateCovariance(P, q, dt);
    }
    // The minimum sigmas, 2 m for position and about 0.28 m/s for velocity, keep the gains open
    // after many updates.
    P.At(0, 0) = P.At(0, 0) > 4.0 ? P.At(0, 0) : 4.0;
    P.At(2, 2) = P.At(2, 2) > 4.0 ? P.At(2, 2) : 4.0;
    P.At(1, 1) = P.At(1, 1) > 0.077 ? P.At(1, 1) : 0.077;
    P.At(3, 3) = P.At(3, 3) > 0.077 ? P.At(3, 3) : 0.077;
    const double f = dynModel_ == 2 ? 25.0 : 1.0;
    if (P.At(6, 6) < f) {
        P.At(6, 6) = f;
        return true;
    }
    return false;
}

// ---- measurement models ----

bool TpPeKF::Prediction(const TpVector12& s, int calling, TpPeKfPrediction* p) const
{
    switch (calling) {
    case CALLING_FROMKF: {
        // The states are offsets from st_.ref, so the prediction is the reference shifted by them.
        // The time error joins the whole milliseconds in dtsMs with the seconds in state 7.
        TpGeoOffsetLla(p->lla, st_.ref, TpNed{s.v[0], s.v[2], s.v[6]});
        p->clockBias = st_.clkAcc + s.v[4];
        p->timeErr = st_.dtsMs * 0.001 + s.v[7];
        p->vel[0] = s.v[1];
        p->vel[1] = s.v[3];
        p->vel[2] = 0.0;
        p->drift = s.v[5];
        p->driftVar = st_.P.At(5, 5);
        break;
    }
    // Here the vector holds just three velocities and the drift; position, clock bias and time
    // come from the filter's reference.
    case CALLING_FROMTS:
        p->lla = st_.ref;
        p->clockBias = st_.clkAcc;
        p->timeErr = st_.dtsMs * 0.001;
        p->vel[0] = s.v[0];
        p->vel[1] = s.v[1];
        p->vel[2] = s.v[2];
        p->drift = s.v[3];
        p->driftVar = st_.P.At(5, 5);
        break;
    case CALLING_FROMDN:
        // Doppler navigation linearises at its own earth-centred position (near the earth's
        // centre at first).
        p->ecef = dn_.ecef;
        // This case returns early because its earth-centred position is already given; the others
        // still need the conversion after the switch.
        p->lla = dn_.lla;
        p->clockBias = s.v[3];
        p->timeErr = st_.dtsMs * 0.001;
        p->vel[0] = s.v[4];
        p->vel[1] = s.v[5];
        p->vel[2] = 0.0;
        p->drift = s.v[6];
        p->driftVar = dn_.driftVar;
        return true;
    default:
        TpLog::AssertFailed("tppe_kfcore", 2169);
        return false;
    }
    TpLlaToEcef(p->ecef, p->lla);
    return true;
}

// Returns 0 with the state, 1 when this satellite has to be skipped and 2 when its state cannot be
// had. SequentialSKF goes on after a 1 but abandons the whole update after a 2.
int TpPeKF::GetSatPosAtTransmit(
    uint16_t svId, uint32_t t, const TpPeKfPrediction& p, TpPeKfSatState* out, bool useAsst)
{
    if (sat_ == nullptr)
        return 1;
    if (useAsst) {
        const double user[3] = {p.ecef.x, p.ecef.y, p.ecef.z};
        if (!sat_->IsSvAboveHorizon(svId, t, user))
            return 1;
    }
    // The last fix time, moved by the predicted time error onto the same scale as t, because Find
    // compares the two.
    const uint32_t refLms = lastFixLms_ - static_cast<uint32_t>(TpRound(p.timeErr * 1000.0));
    if (satCache_.Find(svId, t, refLms, st_.firstEpoch != 0, out))
        return 0;
    // The sub-millisecond part of the time error shifts the transmission time; the whole
    // milliseconds are in t already.
    const double teFrac = p.timeErr - TpRound(p.timeErr * 1000.0) * 0.001;
    // Light time from the predicted receiver position: start from the nominal transit time.
    double tau = (svId >= 33 && svId <= 51) ? 0.125 : (svId >= 52 && svId <= 65 ? 0.073 : 0.077);
    // The transit time depends on where the satellite was at transmission, so it is iterated, at
    // most three times. A change below 1e-10 s moves a satellite at some 4 km/s by less than a
    // micrometre.
    for (int it = 0; it < 3; ++it) {
        if (!sat_->GetSatState(svId, t, tau + teFrac, out)) {
            TP_LOG(99, "<SKFNAV> GetSatPos(prn:%d) err at line %d. TimeLms(%d)!\n", svId, 3500,
                static_cast<int>(t));
            return 2;
        }
        const double dx = out->pos[0] - p.ecef.x;
        const double dy = out->pos[1] - p.ecef.y;
        const double dz = out->pos[2] - p.ecef.z;
        const double next = std::sqrt(dx * dx + dy * dy + dz * dz) / TP_LIGHT;
        if (std::fabs(next - tau) < 1e-10)
            break;
        tau = next;
    }
    // The key is t in whole milliseconds, so later rows and passes hit this entry although the
    // predicted position has shifted a little.
    satCache_.Store(svId, t, *out);
    return 0;
}

// The troposphere is computed anew at each call; the cache serves the ionosphere. An SBAS delay is
// preferred over the broadcast model, and without either the ionosphere counts as 0 and nothing is
// stored.
double TpPeKF::GetAtmoCorrections(uint32_t t, const TpPeKfPrediction& p, double az, double el)
{
    TpPeAtmoCorr c = atmoCache_.Lookup(t, p.lla, az, el);
    c.tropo = TpTropoDelay(el, p.lla.hgt);
    c.kinds.Set(3);
    // A missing ionosphere value is computed only while the refresh flag allows it; SequentialSKF
    // sets the flag again after its passes.
    if (!c.kinds.IsSet(1) && !c.kinds.IsSet(2) && (sat_ == nullptr || sat_->SbasIonoRefresh())) {
        float alpha[4];
        float beta[4];
        TpGpsTime g;
        double sbas = 0.0;
        if (sat_ != nullptr && sat_->GetSbasIonoDelay(az, el, &sbas)) {
            c.ionoSbas = static_cast<float>(sbas);
            c.kinds.Set(2);
            TP_LOG(103, "WAASDATA Got iono parameters[az %3f el %3f]: Dly:%2.2f\n", az, el,
                c.ionoSbas);
            atmoCache_.Store(t, p.lla, az, el, c);
        } else if (sat_ != nullptr && sat_->GetIono(alpha, beta) && timeMgr_ != nullptr
            && timeMgr_->LmsToGpsTime(t, &g, true) != 0xFFFFFFFFu) {
            c.ionoBroadcast
                = TpKlobucharDelay(g.week, g.towMs, p.lla.lat, p.lla.lon, az, el, alpha, beta);
            c.kinds.Set(1);
            TP_LOG(103, "MODEL Got iono parameters[az %3f el %3f]: DlyM:%2.2f\n", az, el,
                c.ionoBroadcast);
            atmoCache_.Store(t, p.lla, az, el, c);
        }
    }
    double iono = 0.0;
    if (c.kinds.IsSet(2))
        iono = c.ionoSbas;
    else if (c.kinds.IsSet(1))
        iono = c.ionoBroadcast;
    return iono + c.tropo;
}

// Fills row r for one pseudorange: geometry, prediction, design row and variance. A result of 2
// means a bad argument or no usable geometry. Its side effects are the satellite's elevation and
// azimuth in sv_ and, with rangeOnly, the resolved whole milliseconds.
int TpPeKF::ComputePrRow(TpPeKfMsmt& m, int r, const TpPeKfPrediction& p, int cols,
    const TpPeKfZrhOpts& opts, TpMatrix12& H, TpVector12& meas, TpVector12& pred, TpVector12& var,
    double* elevOut)
{
    if (r < 0 || r >= 12 || m.kind != TP_KF_MSMT_PR || cols > 12 || m.svId < 1 || m.svId > kSvCount)
        return 2;
    // The receive time corrected by the predicted time error in whole milliseconds;
    // GetSatPosAtTransmit handles the remaining fraction.
    const uint32_t t = st_.epochLms - static_cast<uint32_t>(TpRound(p.timeErr * 1000.0));
    TpPeKfSatState s;
    const int found = GetSatPosAtTransmit(static_cast<uint16_t>(m.svId), t, p, &s);
    if (found != 0)
        return found;
    const double d[3] = {s.pos[0] - p.ecef.x, s.pos[1] - p.ecef.y, s.pos[2] - p.ecef.z};
    const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(rho > 0.0))
        return 2;
    const double u[3] = {d[0] / rho, d[1] / rho, d[2] / rho};
    TpMatrix R;
    // Turns the line of sight into north, east, down; the matrix indices start at 1. Down is
    // negative towards a satellite in the sky, hence the minus sign in the elevation.
    TpGeoRotation(R, p.lla.lat, p.lla.lon);
    double un[3];
    for (int i = 0; i < 3; ++i)
        un[i] = R.At(i + 1, 1) * u[0] + R.At(i + 1, 2) * u[1] + R.At(i + 1, 3) * u[2];
    const double el = std::asin(-un[2]) * TP_RAD2DEG;
    double az = std::atan2(un[1], un[0]) * TP_RAD2DEG;
    if (az < 0.0)
        az += 360.0;
    // The effect of the time error on the range: a larger error means an earlier transmission. For
    // a satellite receding at 500 m/s, h is -500, so 0.01 s more shortens the predicted range by 5
    // m.
    const double h = -(s.vel[0] * u[0] + s.vel[1] * u[1] + s.vel[2] * u[2]);
    double predicted = rho + p.clockBias - TP_LIGHT * s.clkBias;
    if (IsGlonassSv(m.svId)) {
        const int k = m.svId - 59;
        predicted += -9.58 + st_.icBias[k + 7];
    }
    pred.v[r] = predicted;
    // The milliseconds are resolved before the atmosphere is added; its metres hardly matter
    // against a step of about 300 km.
    if (opts.rangeOnly != 0)
        ResolveIntegerMs(&m, 1, 0, r, opts, pred, false);
    // Callers that want just the milliseconds leave here, with H, meas, var and elevOut not
    // written by this row.
    if (opts.prOnly != 0)
        return 0;
    if (opts.calling != CALLING_FROMDN)
        pred.v[r] += GetAtmoCorrections(t, p, az, el);
    // The measured value is the part below one light-millisecond; the whole milliseconds complete
    // it to a full range.
    meas.v[r] = m.value + m.intMs * TP_LIGHT_MS;
    if (opts.calling == CALLING_FROMKF) {
        H.At(r, 0) = -un[0];
        H.At(r, 2) = -un[1];
        H.At(r, 4) = 1.0;
        H.At(r, 6) = -un[2];
        H.At(r, 7) = h;
    } else if (opts.calling == CALLING_FROMDN) {
        H.At(r, 0) = -u[0];
        H.At(r, 1) = -u[1];
        H.At(r, 2) = -u[2];
        H.At(r, 3) = 1.0;
    }
    double variance = m.sigma * m.sigma;
    if (opts.calling != CALLING_FROMDN) {
        // Once the filter has settled, low satellites are weighted down: 50 m of extra sigma below
        // 5 degrees, falling linearly to 0 at 10. At 7 degrees it is 50 - 20 = 30 m, so 900 is
        // added.
        if (st_.epochLms - st_.initLms > 60000 && st_.fixCount >= 3) {
            if (el < 5.0)
                variance += 2500.0;
            else if (el < 10.0)
                variance += (50.0 - 10.0 * (el - 5.0)) * (50.0 - 10.0 * (el - 5.0));
        }
        if ((m.svId <= 32 || m.svId >= 66) && sat_ != nullptr) {
            const float ura = static_cast<float>(
                UraToMeters(sat_->GetUraIndex(static_cast<uint16_t>(m.svId), st_.epochLms)));
            variance += static_cast<double>(ura * ura);
        }
        // An extra sigma of 1 km leaves SBAS ranges next to no weight beside ordinary ones.
        if (IsSbasSv(m.svId))
            variance += 1000.0 * 1000.0;
        if (IsGlonassSv(m.svId)) {
            float accuracy = 0.0f;
            if (sat_ != nullptr
                && sat_->GetGlonassAccuracy(static_cast<uint16_t>(m.svId), st_.epochLms, &accuracy))
                variance += static_cast<double>(accuracy * accuracy);
            // The uncertainty of the channel bias used in the prediction belongs to the
            // measurement's variance.
            variance += st_.icBiasVar[m.svId - 59 + 7];
        }
    }
    var.v[r] = variance;
    if (elevOut != nullptr)
        *elevOut = el;
    SvWork& w = sv_[m.svId - 1];
    w.elevation = el;
    w.azimuth = az;
    w.elevValid = 1;
    return 0;
}

// Uses the same geometry as the pseudorange row, but compares speeds along the line of sight. It
// has no atmosphere term and no whole milliseconds to resolve.
int TpPeKF::ComputeRangeRateRow(TpPeKfMsmt& m, int r, const TpPeKfPrediction& p, int cols,
    const TpPeKfZrhOpts& opts, TpMatrix12& H, TpVector12& meas, TpVector12& pred, TpVector12& var,
    double* elevOut)
{
    if (r < 0 || r >= 12 || m.kind != TP_KF_MSMT_RR || cols > 12 || m.svId < 1 || m.svId > kSvCount)
        return 2;
    const uint32_t t = st_.epochLms - static_cast<uint32_t>(TpRound(p.timeErr * 1000.0));
    TpPeKfSatState s;
    const int found = GetSatPosAtTransmit(static_cast<uint16_t>(m.svId), t, p, &s);
    if (found != 0)
        return found;
    const double d[3] = {s.pos[0] - p.ecef.x, s.pos[1] - p.ecef.y, s.pos[2] - p.ecef.z};
    const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(rho > 0.0))
        return 2;
    const double u[3] = {d[0] / rho, d[1] / rho, d[2] / rho};
    TpMatrix R;
    TpGeoRotation(R, p.lla.lat, p.lla.lon);
    double un[3];
    for (int i = 0; i < 3; ++i)
        un[i] = R.At(i + 1, 1) * u[0] + R.At(i + 1, 2) * u[1] + R.At(i + 1, 3) * u[2];
    const double el = std::asin(-un[2]) * TP_RAD2DEG;
    const double satPart = s.vel[0] * u[0] + s.vel[1] * u[1] + s.vel[2] * u[2];
    const double rcvPart = p.vel[0] * un[0] + p.vel[1] * un[1] + p.vel[2] * un[2];
    meas.v[r] = m.value;
    // The satellite's motion away minus the receiver's motion towards it, plus the receiver's
    // clock drift, minus the satellite's, all in m/s.
    pred.v[r] = satPart - rcvPart + p.drift - TP_LIGHT * s.clkDrift;
    double variance = m.sigma * m.sigma;
    // In this class a variance under 0.25 gets 0.25 added: a sigma of 0.1 gives 0.26, while one of
    // 0.5 or more is left as it is.
    if (dynClass_ == 2 && variance < 0.25)
        variance += 0.25;
    var.v[r] = variance;
    // For the filter the row touches velocities and drift alone; the weak dependence on position
    // is left out here and modelled only for Doppler navigation.
    if (opts.calling == CALLING_FROMKF) {
        H.At(r, 1) = -un[0];
        H.At(r, 3) = -un[1];
        H.At(r, 5) = 1.0;
    } else if (opts.calling == CALLING_FROMTS) {
        H.At(r, 0) = -un[0];
        H.At(r, 1) = -un[1];
        H.At(r, 2) = -un[2];
        H.At(r, 3) = 1.0;
    } else if (opts.calling == CALLING_FROMDN) {
        // The line of sight turns as the receiver moves: the range rate depends on the
        // position through the satellite velocity across it.
        for (int i = 0; i < 3; ++i)
            H.At(r, i) = -(s.vel[i] - satPart * u[i]) / rho;
        H.At(r, 4) = -un[0];
        H.At(r, 5) = -un[1];
        H.At(r, 6) = 1.0;
    }
    if (elevOut != nullptr)
        *elevOut = el;
    return 0;
}

int TpPeKF::ComputeTimeRow(TpPeKfMsmt& m, int r, const TpPeKfPrediction& p, int cols, TpMatrix12& H,
    TpVector12& meas, TpVector12& pred, TpVector12& var)
{
    if (r < 0 || r >= 12 || m.kind != TP_KF_MSMT_TIME || cols > 12)
        return 2;
    // The time error is observed directly, in seconds. Only the eight-state layout has a state for
    // it; in the others the design row gets no entry.
    meas.v[r] = m.value;
    pred.v[r] = p.timeErr;
    var.v[r] = m.sigma * m.sigma;
    if (cols == 8)
        H.At(r, 7) = 1.0;
    return 0;
}

int TpPeKF::ComputeAltitudeRow(TpPeKfMsmt& m, int r, const TpPeKfPrediction& p, int cols,
    int calling, TpMatrix12& H, TpVector12& meas, TpVector12& pred, TpVector12& var)
{
    if (r < 0 || r >= 12 || m.kind != TP_KF_MSMT_ALT || cols > 12)
        return 2;
    // State 6 points down, so the measurement is predicted height minus given altitude: 150 m
    // predicted against 120 m given asks for 30 m downwards. The prediction is therefore 0 and the
    // design element +1.
    meas.v[r] = p.lla.hgt - m.value;
    pred.v[r] = 0.0;
    var.v[r] = m.sigma * m.sigma;
    if (calling == CALLING_FROMKF) {
        H.At(r, 6) = 1.0;
    } else if (calling == CALLING_FROMDN) {
        TpMatrix R;
        TpGeoRotation(R, p.lla.lat, p.lla.lon);
        // The third row of the rotation is the down direction in earth-centred axes, the same sign
        // convention as above.
        for (int i = 0; i < 3; ++i)
            H.At(r, i) = R.At(3, i + 1);
    }
    return 0;
}

// The external location's latitude or longitude: the north (east) offset of the measured
// latitude (longitude), at the predicted longitude (latitude) and height, from the prediction.
// Only the filter's own states have position offsets to take it.
static int ExtLocRow(const TpPeKfMsmt& m, bool latitude, int r, const TpPeKfPrediction& p, int cols,
    int calling, TpMatrix12& H, TpVector12& meas, TpVector12& pred, TpVector12& var)
{
    const int32_t kind = latitude ? TP_KF_MSMT_LAT : TP_KF_MSMT_LON;
    if (r < 0 || r >= 12 || m.kind != kind || cols > 12)
        return 2;
    // Just the measured coordinate differs from the prediction, so the delta is a pure north or
    // east offset in metres.
    const TpLla point
        = latitude ? TpLla{m.value, p.lla.lon, p.lla.hgt} : TpLla{p.lla.lat, m.value, p.lla.hgt};
    TpNed d;
    TpGeoDelta(d, point, p.lla, false);
    meas.v[r] = latitude ? d.n : d.e;
    pred.v[r] = 0.0;
    var.v[r] = m.sigma * m.sigma;
    if (calling == CALLING_FROMKF) {
        H.At(r, latitude ? 0 : 2) = 1.0;
    } else {
        TP_LOG(99,
            latitude ? (calling == CALLING_FROMDN
                    ? "Assert: computeZRH was called with latitude measurement and "
                      "callingFunction == CALLING_FROMDN\n"
                    : "Assert: computeZRH was called with latitude measurement and "
                      "callingFunction == CALLING_FROMTS\n")
                     : (calling == CALLING_FROMDN
                             ? "Assert: computeZRH was called with longitude measurement and "
                               "callingFunction == CALLING_FROMDN\n"
                             : "Assert: computeZRH was called with longitude measurement and "
                               "callingFunction == CALLING_FROMTS\n"));
    }
    return 0;
}

int TpPeKF::ComputeLatitudeRow(TpPeKfMsmt& m, int r, const TpPeKfPrediction& p, int cols,
    int calling, TpMatrix12& H, TpVector12& meas, TpVector12& pred, TpVector12& var)
{
    return ExtLocRow(m, true, r, p, cols, calling, H, meas, pred, var);
}

int TpPeKF::ComputeLongitudeRow(TpPeKfMsmt& m, int r, const TpPeKfPrediction& p, int cols,
    int calling, TpMatrix12& H, TpVector12& meas, TpVector12& pred, TpVector12& var)
{
    return ExtLocRow(m, false, r, p, cols, calling, H, meas, pred, var);
}

// Chooses the whole milliseconds that bring the measured fraction nearest to the prediction, and
// stores them in the measurement and, relative to floorT, in sv_. For a prediction of 22500000 m
// and a fraction of 15565.65 m the result is 75.
void TpPeKF::ResolveIntegerMs(TpPeKfMsmt* list, int n, int i, int r, const TpPeKfZrhOpts& opts,
    const TpVector12& pred, bool glonass20Ms)
{
    TpPeKfMsmt& m = list[i];
    int ref = -1;
    if (n > 1) {
        // The first pseudorange of the list serves as reference. Its intMs must already be
        // resolved when others are derived from it.
        for (int k = 0; k < n; ++k)
            if (list[k].kind == TP_KF_MSMT_PR) {
                ref = k;
                break;
            }
        if (m.kind != TP_KF_MSMT_PR)
            return;
    }
    int32_t N;
    // A lone measurement, or the reference itself, is rounded against its own prediction. The
    // others use differences to the reference, in which an error of the common clock bias cancels.
    if (ref < 0 || ref == i || pred.count == 1)
        N = TpRound((pred.v[r] - m.value) / TP_LIGHT_MS);
    else
        N = list[ref].intMs
            + TpRound(((pred.v[r] - pred.v[ref]) + (list[ref].value - m.value)) / TP_LIGHT_MS);
    // With an earlier value at hand the count may differ from it just by whole steps of 20 ms, or
    // 10 for GLONASS unless glonass20Ms is set. N = 78 against 61 gives 17 / 20, rounded to 1, and
    // so 81.
    if (opts.bitRound != 0 && m.prevIntMs >= 0) {
        const int step = (IsGlonassSv(m.svId) && !glonass20Ms) ? 10 : 20;
        N = TpRound(static_cast<double>(N - m.prevIntMs) / step) * step + m.prevIntMs;
    }
    m.intMs = N;
    if (m.svId >= 1 && m.svId <= kSvCount) {
        SvWork& w = sv_[m.svId - 1];
        w.intOffset = N - static_cast<int32_t>(w.floorT);
        w.offsetValid = 1;
    }
}

// Predicts once from s and fills a row per measurement. With n equal to 1 the row is built from
// list[index], which lets the sequential update pass its whole list; otherwise index is ignored
// and up to 12 rows are filled. The first row that fails ends the call with its code.
int TpPeKF::computeZRH(const TpVector12& s, TpPeKfMsmt* list, int n, int index,
    const TpPeKfZrhOpts& opts, TpMatrix12& H, TpVector12& meas, TpVector12& pred, TpVector12& var,
    double* elevOut)
{
    TpPeKfPrediction p;
    if (!Prediction(s, opts.calling, &p))
        return 2;
    // Eight filter states, seven for Doppler navigation, or three velocities and the drift.
    const int cols = opts.calling == CALLING_FROMKF ? 8 : (opts.calling == CALLING_FROMDN ? 7 : 4);
    const int rows = n < 12 ? n : 12;
    meas.SetCount(rows);
    pred.SetCount(rows);
    var.SetCount(rows);
    // The row methods write just their nonzero elements, so they depend on the rest of H being
    // zero after this call.
    H.Resize(rows < 1 ? 1 : rows, cols);
    for (int r = 0; r < rows; ++r) {
        TpPeKfMsmt& m = n == 1 ? list[index] : list[r];
        int result = 0;
        switch (m.kind) {
        case TP_KF_MSMT_PR:
            result = ComputePrRow(m, r, p, cols, opts, H, meas, pred, var, elevOut);
            break;
        case TP_KF_MSMT_TIME:
            // With prOnly the kinds other than pseudoranges are passed over without an error.
            if (opts.prOnly == 0)
                result = ComputeTimeRow(m, r, p, cols, H, meas, pred, var);
            break;
        case TP_KF_MSMT_RR:
            if (opts.prOnly == 0)
                result = ComputeRangeRateRow(m, r, p, cols, opts, H, meas, pred, var, elevOut);
            break;
        case TP_KF_MSMT_ALT:
            if (opts.prOnly == 0)
                result = ComputeAltitudeRow(m, r, p, cols, opts.calling, H, meas, pred, var);
            break;
        case TP_KF_MSMT_LAT:
            if (opts.prOnly == 0)
                result = ComputeLatitudeRow(m, r, p, cols, opts.calling, H, meas, pred, var);
            break;
        case TP_KF_MSMT_LON:
            if (opts.prOnly == 0)
                result = ComputeLongitudeRow(m, r, p, cols, opts.calling, H, meas, pred, var);
            break;
        default:
            break;
        }
        if (result != 0)
            return result;
    }
    return 0;
}

// ---- sequential update ----

int TpPeKF::CountUsableRangeRates(const TpPeKfMsmt* list, int n) const
{
    if (list == nullptr) {
        TpLog::AssertFailed("tppe_kfcore", 3256);
        return 0;
    }
    int c = 0;
    for (int i = 0; i < n; ++i)
        if (list[i].kind == TP_KF_MSMT_RR && list[i].enabled != 0 && list[i].usable != 0)
            ++c;
    return c;
}

// The satellite's record in the measurement manager loses its range-rate marks (members 4
// and 5) once its range rates are out of the update.
void TpPeKF::ForgetRangeRateMarks(int16_t svId)
{
    if (svId < 1 || svId > kSvCount || msmt_ == nullptr)
        return;
    TpPeSvRecord& rec = msmt_->GetSvRecord(static_cast<uint16_t>(svId));
    rec.set.Reset(4);
    rec.set.Reset(5);
}

// Takes the satellite's range rates out for the remaining passes, but only if the solution's speed
// is at least 3 m/s; below that both the measurements and the marks stay.
void TpPeKF::DropRangeRateOfSv(TpPeKfMsmt* list, int n, int16_t svId)
{
    if (st_.sol.speed < 3.0)
        return;
    for (int i = 0; i < n; ++i)
        if (list[i].kind == TP_KF_MSMT_RR && list[i].svId == svId) {
            list[i].enabled = 0;
            list[i].usable = 0;
        }
    ForgetRangeRateMarks(svId);
}

void TpPeKF::NoteMsmtUsed(const TpPeKfMsmt& m)
{
    if (m.kind == TP_KF_MSMT_PR) {
        // The used sets are cleared at the start of each pass, so they describe the last one.
        // latCount is not, and therefore counts a latitude once per pass.
        if (!st_.prUsed.IsSet(static_cast<uint32_t>(m.svId))) {
            st_.prUsed.Set(static_cast<uint32_t>(m.svId));
            st_.svSs[m.svId - 1] = static_cast<int16_t>(TpRound(m.ss));
        }
    } else if (m.kind == TP_KF_MSMT_RR) {
        st_.rrUsed.Set(static_cast<uint32_t>(m.svId));
    } else if (m.kind == TP_KF_MSMT_LAT) {
        ++st_.latCount;
    }
}

void TpPeKF::NoteMsmtFailed(const TpPeKfMsmt& m)
{
    if (m.kind == TP_KF_MSMT_TIME) {
        // The time error could not be formed: the measurement set's time is not to be trusted.
        if (msmt_ != nullptr)
            msmt_->SetValidTime(0);
        return;
    }
    if (m.kind == TP_KF_MSMT_ALT) {
        // The stored altitude measurement stays out of this epoch's further passes and reruns.
        firstFixAlt_.enabled = 0;
        return;
    }
    // The mark of the failed kind is cleared in the satellite's record, 2 for a pseudorange and 5
    // for a range rate.
    if (m.svId >= 1 && m.svId <= kSvCount && msmt_ != nullptr) {
        TpPeSvRecord& rec = msmt_->GetSvRecord(static_cast<uint16_t>(m.svId));
        if (m.kind == TP_KF_MSMT_PR)
            rec.set.Reset(2);
        else if (m.kind == TP_KF_MSMT_RR)
            rec.set.Reset(5);
    }
}

// Screens range rates against the current velocity before the update. The fourth smallest residual
// sets the scale, so a few bad values cannot raise their own limit. Nothing is judged with fewer
// than five usable ones or while the speed variance exceeds 2.25.
void TpPeKF::CheckDopplerResiduals(TpPeKfMsmt* list, int n)
{
    if (list == nullptr || n < 1) {
        TpLog::AssertFailed("tppe_kfcore", list == nullptr ? 3144 : 3145);
        return;
    }
    if (st_.sol.speedVar > 2.25)
        return;
    if (CountUsableRangeRates(list, n) <= 4 || screening_ == 0 || st_.fixCount == 0)
        return;
    struct Entry {
        int32_t res;
        int16_t sv;
        int idx;
    } e[kMaxMsmt];
    int count = 0;
    TpVector12 s;
    // The short state vector for CALLING_FROMTS: horizontal velocity, no vertical motion, and the
    // drift.
    s.SetCount(4);
    s.v[0] = st_.x.v[1];
    s.v[1] = st_.x.v[3];
    s.v[2] = 0.0;
    s.v[3] = st_.x.v[5];
    TpPeKfZrhOpts o;
    o.calling = CALLING_FROMTS;
    TpMatrix12 h;
    TpVector12 me, pr, va;
    for (int i = 0; i < n; ++i) {
        TpPeKfMsmt& m = list[i];
        if (m.kind != TP_KF_MSMT_RR || m.enabled == 0 || m.usable == 0)
            continue;
        const int r = computeZRH(s, list, 1, i, o, h, me, pr, va, nullptr);
        if (r == 2)
            break;
        if (r != 0)
            continue;
        // Residuals become integers in tenths of a m/s, plus one so that none is 0: 0.35 m/s gives
        // 4.
        e[count++]
            = Entry{static_cast<int32_t>(std::fabs(me.v[0] - pr.v[0]) * 10.0 + 1.0), m.svId, i};
    }
    if (count < 5)
        return;
    for (int pass = 0; pass < count; ++pass) {
        bool swapped = false;
        for (int k = 0; k + 1 < count; ++k)
            if (e[k].res > e[k + 1].res) {
                const Entry t = e[k];
                e[k] = e[k + 1];
                e[k + 1] = t;
                swapped = true;
            }
        if (!swapped)
            break;
    }
    // A receiver known to move gently gets the tighter floor.
    const int32_t floor = lowDynamics_ != 0 ? 20 : 30;
    // Sorted residuals 2, 3, 4, 6, 9 and 45 give 4 * 6 = 24, raised to the floor of 30, so only
    // the 45 is dropped. With lowDynamics_ the limit would be 24.
    int32_t limit = 4 * e[3].res;
    if (limit < floor)
        limit = floor;
    for (int k = 0; k < count; ++k)
        if (e[k].res > limit) {
            list[e[k].idx].enabled = 0;
            list[e[k].idx].usable = 0;
            ForgetRangeRateMarks(e[k].sv);
            TP_LOG(103, "<SKFNAV>SvId(%d) Bad Dop resid:%ld time:%ldms lim:%ld\n", e[k].sv,
                static_cast<long>(e[k].res), static_cast<long>(list[e[k].idx].time),
                static_cast<long>(limit));
        }
}

// Runs the time update, then applies the measurements one by one, repeating the set around the
// corrected position until the steps are small. On success the result stands in st_ with converged
// set; on failure everything but the time update is rolled back. List order matters, since a
// GLONASS range rate needs its pseudorange applied before it.
void TpPeKF::SequentialSKF(TpPeKfMsmt* list, int n)
{
    st_.converged = 0;
    if (list == nullptr || n < 1) {
        TpLog::AssertFailed("tppe_kfcore", list == nullptr ? 2665 : 2666);
        return;
    }
    TimeUpdate();
    // Saved after the time update, so each pass and the rollback start from the propagated
    // covariance and not from that of the previous epoch.
    backup_.Copy(st_.P);
    const TpVector12 xSaved = st_.x;
    const TpLla refSaved = st_.ref;
    const double accSaved = st_.clkAcc;
    const int32_t dtsSaved = st_.dtsMs;
    st_.prUsed.ClearAll();
    st_.rrUsed.ClearAll();
    removed_.ClearAll();

    TpPeKfZrhOpts o;
    // computeZRH wants the pseudoranges side by side, so up to 12 are copied out, resolved, and
    // written back through idx. Any left over have intMs resolved in the loop below if it is still
    // -1.
    if (st_.firstEpoch != 0) {
        TpPeKfMsmt local[12];
        int idx[12];
        int c = 0;
        for (int i = 0; i < n && c < 12; ++i)
            if (list[i].kind == TP_KF_MSMT_PR) {
                idx[c] = i;
                local[c++] = list[i];
            }
        if (c > 0) {
            o.rangeOnly = 1;
            o.prOnly = 1;
            o.bitRound = dopplerStart_;
            computeZRH(st_.x, local, c, 0, o, H_, meas_, pred_, var_, nullptr);
            for (int k = 0; k < c; ++k)
                list[idx[k]] = local[k];
        }
    }
    // A horizontal sigma above 100 m forces a second pass, as the line-of-sight directions may
    // then change noticeably with the first correction.
    const int minPasses = st_.P.At(0, 0) + st_.P.At(2, 2) > 10000.0 ? 2 : 1;
    const int maxPasses = st_.fixCount == 0 ? 10 : 5;
    CheckDopplerResiduals(list, n);

    bool converged = false;
    bool failed = false;
    int failedSv = 0;
    double dxy2 = 0.0;
    double dv2 = 0.0;
    int pass = 0;
    while ((pass < minPasses || !converged) && pass < maxPasses) {
        // Each pass applies the same measurements again. Without restoring P they would be counted
        // as new information and the covariance would become far too small.
        if (pass > 0)
            st_.P.Copy(backup_);
        const double x0 = st_.x.v[0], x1 = st_.x.v[1], x2 = st_.x.v[2], x3 = st_.x.v[3];
        int prCount = 0;
        int rrCount = 0;
        st_.prUsed.ClearAll();
        st_.rrUsed.ClearAll();
        for (int i = 0; i < n; ++i) {
            TpPeKfMsmt& m = list[i];
            const bool kindOk = m.kind == TP_KF_MSMT_PR || m.kind == TP_KF_MSMT_TIME
                || m.kind == TP_KF_MSMT_RR || m.kind == TP_KF_MSMT_ALT || m.kind == TP_KF_MSMT_LAT
                || m.kind == TP_KF_MSMT_LON;
            if (!kindOk || m.enabled == 0)
                continue;
            TpPeKfZrhOpts mo;
            // An intMs of -1 stands for not yet resolved; this row then resolves it from its own
            // prediction.
            mo.rangeOnly = m.kind == TP_KF_MSMT_PR && m.intMs == -1 ? 1 : 0;
            double el = 0.0;
            const int r = computeZRH(st_.x, list, 1, i, mo, H_, meas_, pred_, var_, &el);
            if (r != 0) {
                NoteMsmtFailed(m);
                if (r == 1)
                    continue;
                failed = true;
                failedSv = m.svId;
                break;
            }
            if ((m.kind == TP_KF_MSMT_PR || m.kind == TP_KF_MSMT_RR) && msmt_ != nullptr
                && m.svId >= 1 && m.svId <= kSvCount)
                msmt_->GetSvRecord(static_cast<uint16_t>(m.svId)).elevationDeg
                    = static_cast<int16_t>(el);
            double res = meas_.v[0] - pred_.v[0];
            // One NaN in x or P would spread to all states, so the measurement is disabled for the
            // remaining passes as well.
            if (!std::isfinite(res) || !std::isfinite(var_.v[0])) {
                m.enabled = 0;
                continue;
            }
            // The residual goes in by address and the enabled flag is read straight after, so the
            // screening can act on both.
            if (m.kind == TP_KF_MSMT_PR)
                Polaroid(&res, m, prCount, rrCount);
            if (m.enabled == 0) {
                // A rejected pseudorange that was weak, or from GLONASS, takes the range rates of
                // its satellite with it.
                if (m.ss < -152.0 || IsGlonassSv(m.svId)) {
                    DropRangeRateOfSv(list, n, m.svId);
                    TP_LOG(103, "SeqSKF Rmv RR for rmvd PR %02d SS %.1f\n", m.svId, m.ss);
                }
                continue;
            }
            // A GLONASS range rate only goes with a pseudorange of its satellite in this pass.
            if (m.kind == TP_KF_MSMT_RR && IsGlonassSv(m.svId)
                && !st_.prUsed.IsSet(static_cast<uint32_t>(m.svId))) {
                DropRangeRateOfSv(list, n, m.svId);
                TP_LOG(103, "Glon RR w/o PR! %02d\n", m.svId);
                continue;
            }
            if (m.kind == TP_KF_MSMT_PR) {
                if (prCount >= 18)
                    continue;
                ++prCount;
            } else if (m.kind == TP_KF_MSMT_RR) {
                if (rrCount >= 18)
                    continue;
                ++rrCount;
            }
            NoteMsmtUsed(m);
            // Scalar update.
            double C[8];
            // C is P times the transposed design row, sInn the innovation variance and C / sInn
            // the gain. With a variance of 100, noise of 25 and a residual of 10, the gain is 0.8,
            // the state moves by 8 and the variance falls to 20.
            for (int a = 0; a < 8; ++a) {
                double sum = 0.0;
                for (int b = 0; b < 8; ++b)
                    sum += st_.P.At(a, b) * H_.At(0, b);
                C[a] = sum;
            }
            double sInn = var_.v[0];
            for (int b = 0; b < 8; ++b)
                sInn += H_.At(0, b) * C[b];
            // Also catches a NaN, for which the comparison is false, before anything is divided by
            // it.
            if (!(sInn > 0.0))
                continue;
            for (int a = 0; a < 8; ++a)
                st_.x.v[a] += C[a] / sInn * res;
            // Only the upper half is computed and then mirrored, which keeps P exactly symmetric.
            for (int a = 0; a < 8; ++a)
                for (int b = a; b < 8; ++b) {
                    st_.P.At(a, b) -= C[a] / sInn * C[b];
                    st_.P.At(b, a) = st_.P.At(a, b);
                }
        }
        if (failed)
            break;
        // The change made by this pass alone. It must be less than 100 m in position and 10 m/s in
        // velocity to count as converged.
        dxy2 = (st_.x.v[0] - x0) * (st_.x.v[0] - x0) + (st_.x.v[2] - x2) * (st_.x.v[2] - x2);
        dv2 = (st_.x.v[1] - x1) * (st_.x.v[1] - x1) + (st_.x.v[3] - x3) * (st_.x.v[3] - x3);
        converged = dxy2 < 10000.0 && dv2 < 100.0;
        // The corrections move into the reference, clock bias and time error, so that the next
        // pass is linearised there. A time error of 0.0123 s adds 12 to dtsMs.
        TpGeoOffsetLla(st_.ref, st_.ref, TpNed{st_.x.v[0], st_.x.v[2], st_.x.v[6]});
        st_.clkAcc += st_.x.v[4];
        st_.dtsMs += TpRound(st_.x.v[7] * 1000.0);
        TP_LOG(135, "<SKFNAV> SKF dtsMs:%d\n", static_cast<int>(st_.dtsMs));
        // These states are now contained in the reference values and would be applied twice if
        // kept. Velocity and drift have no such reference and stay in x.
        st_.x.v[0] = st_.x.v[2] = st_.x.v[4] = st_.x.v[6] = st_.x.v[7] = 0.0;
        ++pass;
    }
    // New ionosphere corrections may be computed again for the next update.
    if (sat_ != nullptr)
        sat_->SetSbasIonoRefresh();
    const bool finite = std::isfinite(st_.ref.lat) && std::isfinite(st_.ref.lon)
        && std::isfinite(st_.ref.hgt) && std::isfinite(st_.clkAcc) && std::isfinite(st_.x.v[1])
        && std::isfinite(st_.x.v[3]) && std::isfinite(st_.x.v[5]);
    // Even a converged result is refused when one of the values is not finite; it then falls
    // through to the rollback.
    if (converged && !failed && finite) {
        st_.converged = 1;
        return;
    }
    if (!converged && !failed) {
        TP_LOG(99,
            "<SKFNAV> SKF didnot converge to dxy<%2.0f, dv<%1.0f.Final dxy=%3.0fm, dv=%3.1fm/s "
            "lla=[%9.5f %10.5f %ld] dts=%5.3fs\n",
            100.0, 10.0, std::sqrt(dxy2), std::sqrt(dv2), st_.ref.lat, st_.ref.lon,
            static_cast<long>(TpRound(st_.ref.hgt)), st_.dtsMs * 0.001);
    }
    if (failed)
        TP_LOG(99, "<SKFNAV> SequentialSKF COmputeZRH failure, svId %d, dts=%5.3fs\n", failedSv,
            st_.dtsMs * 0.001);
    // Back to the state just after the time update, with empty used sets and converged still 0, so
    // the epoch counts as one without measurements.
    st_.P.Copy(backup_);
    st_.x = xSaved;
    st_.ref = refSaved;
    st_.clkAcc = accSaved;
    st_.dtsMs = dtsSaved;
    st_.prUsed.ClearAll();
    st_.rrUsed.ClearAll();
}
