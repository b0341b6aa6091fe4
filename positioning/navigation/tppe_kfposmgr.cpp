// Position manager of the navigation object: the fix cycle entered once per measurement set,
// the preparation of per-satellite working records (code phase, whole milliseconds, carrier
// smoothing), the epoch update with fault isolation, and the fix report that becomes the engine's fix status.
#include <cmath>
#include <initializer_list>

#include "TpLog.h"
#include "TpMeas.h"
#include "TpMeasEng.h"
#include "TpNvMem.h"
#include "TpPeEphRecord.h"
#include "TpPeMsmtMgr.h"
#include "TpPeReqBag.h"
#include "TpPeTimeManager.h"
#include "TpPe_FixStatus.h"
#include "TpSettings.h"
#include "TpUtlMath.h"
#include "TpUtlSlogCodec.h"
#include "tppe_geobox.h"
#include "tppe_kf.h"
#include "tppe_kfrti.h"

namespace {

bool Finite(double v) { return std::isfinite(v); }

// How far a satellite's pseudorange time may move between its epochs with its whole
// milliseconds carried over: half a data bit, far above what range rate and clock drift
// (microseconds a second) add up to in the minutes a satellite may go unmeasured.
constexpr double kCarryWholeMs = 10.0;

} // namespace

void TpPeKfPosition::Init() { *this = TpPeKfPosition(); }

void TpPeKF::SetRequestParams(uint8_t rareFixMode)
{
    rareFix_ = rareFixMode;
    TP_LOG(6, "SetRequestParams: RareFixMode %s\n", rareFixMode != 0 ? "true" : "false");
}

void TpPeKF::LogRequestParams(
    uint16_t first, uint16_t second, uint8_t rareFixMode, TpUtlSlogOutput* out)
{
    if (!TpUtlSlogCodec::IsWanted(out))
        return;
    TpUtlSlogCodec record;
    record.StartRecord(24, 2);
    record.PutU16(first);
    record.PutU16(second);
    record.PutU16(rareFixMode);
    record.WriteRecord(out);
}

void TpPeKF::SetInitPos(
    double lat, double lon, double hgt, float accuracy, int32_t source, uint32_t lms)
{
    if (!Finite(lat) || !Finite(lon) || !Finite(hgt) || lat < -90.0 || lat > 90.0 || lon < -180.0
        || lon > 180.0)
        return;
    initPos_.lat = lat;
    initPos_.lon = lon;
    initPos_.hgt = hgt;
    initPos_.sigma = accuracy;
    initPos_.source = source;
    initPos_.lms = lms;
    ++initPosCount_;
    givenInitPos_ = initPos_;
    startMode_ = source;
    status_.Set(9);
}

void TpPeKF::Restart()
{
    const TpPeKfSolution& g = st_.lastGood;
    status_.Reset(3);
    status_.Reset(9);
    startMode_ = 0;
    tightConverge_ = 0;
    if (g.valid != 0)
        SetInitPos(g.lat, g.lon, g.hgt, static_cast<float>(g.posErr > 50.0 ? g.posErr : 50.0), 1,
            g.fixLms);
    TP_LOG(103, "<SKFNAV> Clear Init Pos! Initialize KF\n");
}

bool TpPeKF::GetAsstPosLla(double* lat, double* lon, double* alt, uint32_t* ageS)
{
    if (st_.lastGood.valid == 0)
        return false;
    *lat = st_.lastGood.lat;
    *lon = st_.lastGood.lon;
    *alt = st_.lastGood.hgt;
    *ageS = (st_.epochLms - st_.lastGood.fixLms) / 1000u;
    return true;
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
void TpPeKF::SetFeatureFlags(uint8_t flagA, uint8_t flagB)
{
    resetFlagA_ = flagA;
    resetFlagB_ = flagB;
}

void TpPeKF::GetResetSvSet(TpUtlSet* out)
{
    out->ClearAll();
    const uint32_t now = st_.epochLms;
    if (resetEvents_ > 4 && now - lastResetLms_ > 60000u) {
        out->Or(resetTimed_);
        resetTimed_.ClearAll();
        resetEvents_ = 0;
        lastResetLms_ = now;
    }
    out->Or(resetImmediate_);
    resetImmediate_.ClearAll();
    if (IsResetActive() && resetFlagB_ == 0) {
        for (uint16_t id = 1; id <= kSvCount; ++id)
            if (!allowed_.IsSet(id))
                out->Set(id);
    }
}

void TpPeKF::TakePendingSvSet(TpUtlSet* out)
{
    *out = resetPending_;
    resetPending_.ClearAll();
}

void TpPeKF::UpdateResetLatch()
{
    const TpPeKfSolution& s = st_.sol;
    if (resetLatch_ == 0) {
        if (tightConverge_ != 0 && s.valid != 0 && s.posErr < 50.0 && raimAlarm_ == 0
            && s.speed < 44.400001525878906 && s.hgt < 3028.0)
            resetLatch_ = 1;
    } else if (static_cast<int32_t>(st_.epochLms - lastFixLms_) > 60000) {
        resetLatch_ = 0;
    }
}

void TpPeKF::GetTrackedSet(TpUtlSet* out) const
{
    out->ClearAll();
    if (st_.sol.valid == 0)
        return;
    out->Or(st_.sol.prUsed);
    out->Or(st_.sol.rrUsed);
}

bool TpPeKF::HasUsableOrbit(uint16_t svId, uint32_t lms, bool noteSource)
{
    if (sat_ == nullptr)
        return false;
    if (health_ != nullptr) {
        const int i = TpPeSvhm::IndexOfSvId(svId);
        if (i >= 0
            && !health_->IsHealthy(
                i < 32 ? 0 : (i < 51 ? 1 : 3), i < 32 ? i + 1 : (i < 51 ? i - 31 : i - 74)))
            return false;
    }
    const uint32_t ahead = (svId <= 32 || svId >= 66) ? 300000u : 0u;
    int32_t kind = 0;
    if (sat_->CheckEphKind(svId, lms + ahead, &kind) != 0)
        return false;
    if (noteSource && kind == TP_EPH_SRC_PQY)
        pqyDerived_.Set(svId);
    return true;
}

void TpPeKF::SmoothPseudorange(uint16_t svId, const TpMeasSv& meas, uint32_t lms)
{
    SvWork& w = sv_[svId - 1];
    const double raw = w.subMs * TP_LIGHT_MS;
    double sigmaC = meas.rstBiasErr * TP_LIGHT;
    if (!(sigmaC > 0.0) || sigmaC > 1000.0)
        sigmaC = 10.0;
    const bool carrierOk = meas.flags.IsSet(8) && !meas.flags.IsSet(6) && w.hasSmooth != 0
        && lms - w.lastLms <= 1000 && static_cast<int32_t>(meas.epochCount) >= w.lastLock;
    auto restart = [&]() {
        w.smoothed = raw;
        w.smoothSigma = sigmaC;
        w.lastCph = meas.cph;
        w.lastLms = lms;
        w.lastLock = static_cast<int32_t>(meas.epochCount);
        w.hasSmooth = meas.flags.IsSet(8) ? 1 : 0;
    };
    if (!carrierOk) {
        restart();
        return;
    }
    double dPhi = meas.cph - w.lastCph;
    if (dPhi > 262144.0)
        dPhi -= 524288.0;
    else if (dPhi < -262144.0)
        dPhi += 524288.0;
    double dtMs = static_cast<double>(lms - w.lastLms);
    if (dtMs < 1.0)
        dtMs = 1.0;
    const double predicted = -meas.dop * TP_LIGHT_MS * dtMs;
    const bool slip = std::fabs((dPhi - predicted) / (dtMs * 0.001)) * 3.33564095198152 > 3.0;
    if (slip) {
        TP_LOG(103, "RmvDr(SvId%d), cphM:%e, dopPpu:%e\n", svId, meas.cph, meas.dop);
        restart();
        return;
    }
    double ss2 = w.smoothSigma * w.smoothSigma;
    if (ss2 < 0.00012)
        ss2 = 0.00012;
    double wgt = sigmaC * sigmaC / (sigmaC * sigmaC + ss2);
    if (wgt > 0.99)
        wgt = 0.99;
    double prop = w.smoothed + dPhi;
    double rawUse = raw;
    if (std::fabs(prop - rawUse) > 150000.0) {
        prop = std::fmod(prop, TP_LIGHT_MS);
        rawUse = std::fmod(rawUse, TP_LIGHT_MS);
    }
    double s = wgt * prop + (1.0 - wgt) * rawUse;
    if (s < 0.0 || s > TP_LIGHT_MS) {
        s = std::fmod(s, TP_LIGHT_MS);
        if (s < 0.0)
            s += TP_LIGHT_MS;
    }
    w.smoothed = s;
    w.lastCph = meas.cph;
    w.lastLms = lms;
    w.lastLock = static_cast<int32_t>(meas.epochCount);
    w.smoothSigma = std::sqrt(wgt * wgt * ss2 + (1.0 - wgt) * (1.0 - wgt) * sigmaC * sigmaC);
    double r = raw - s;
    if (r > TP_LIGHT_MS / 2.0)
        r -= TP_LIGHT_MS;
    else if (r < -TP_LIGHT_MS / 2.0)
        r += TP_LIGHT_MS;
    if (std::fabs(r) > 30.0)
        restart();
}

void TpPeKF::RecallSyncState(
    const TpMeasSv& meas, uint32_t lms, uint8_t* bitSync, uint8_t* halfSync)
{
    *bitSync = meas.flags.IsSet(3) ? 1 : 0;
    *halfSync = meas.flags.IsSet(2) ? 1 : 0;
    int found = -1;
    for (int i = 0; i < kSyncEntries; ++i)
        if (sync_[i].svId == meas.svId) {
            found = i;
            break;
        }
    if (*bitSync != 0 || *halfSync != 0) {
        int slot = found;
        if (slot < 0) {
            slot = 0;
            for (int i = 1; i < kSyncEntries; ++i)
                if (sync_[i].lms < sync_[slot].lms)
                    slot = i;
        }
        sync_[slot]
            = SyncEntry{static_cast<uint8_t>(meas.svId), lms, meas.rstBias, *bitSync, *halfSync};
        return;
    }
    if (found < 0 || lms - sync_[found].lms > 179999u)
        return;
    // The code phase predicted from the entry: whole milliseconds of transmit time apart, less
    // what the Doppler moved it since.
    const SyncEntry& e = sync_[found];
    const double elapsedMs = static_cast<double>(lms - e.lms);
    const double dtx = (e.tx - meas.rstBias) * 1000.0;
    const double phase = (dtx - std::round(dtx)) + meas.dop * elapsedMs;
    if (std::fabs(phase) < 0.25) {
        *bitSync = e.bitSync;
        *halfSync = e.halfSync;
    }
}

bool TpPeKF::ElevationFromInitPos(uint16_t svId, uint32_t lms, double* elDeg)
{
    if (sat_ == nullptr)
        return false;
    TpPeKfSatState s;
    if (!sat_->GetSatState(svId, lms - static_cast<uint32_t>(st_.dtsMs), 0.075, &s))
        return false;
    TpEcef r;
    TpLlaToEcef(r, TpLla{initPos_.lat, initPos_.lon, initPos_.hgt});
    const double d[3] = {s.pos[0] - r.x, s.pos[1] - r.y, s.pos[2] - r.z};
    const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(rho > 0.0))
        return false;
    TpMatrix R;
    TpGeoRotation(R, initPos_.lat, initPos_.lon);
    const double down = (R.At(3, 1) * d[0] + R.At(3, 2) * d[1] + R.At(3, 3) * d[2]) / rho;
    *elDeg = std::asin(-down) * TP_RAD2DEG;
    return Finite(*elDeg);
}

// reach-kept: test hook: the tests read a satellite's bit position
int32_t TpPeKF::GetBitPosition(uint16_t svId) const
{
    return svId >= 1 && svId <= kSvCount ? bitPos_[svId - 1] : -1;
}

void TpPeKF::PrepareMeasurements()
{
    if (msmt_ == nullptr)
        return;
    uint32_t lms = msmt_->GetTimeLms();
    if (lms == 0 && bag_ != nullptr)
        lms = bag_->GetReqElapsedTimeMs();
    measured_ = msmt_->GetMeasuredSet();
    usable_.ClearAll();
    accepted_.ClearAll();
    pqyDerived_.ClearAll();
    belowHorizon_ = 0;
    const bool checkInitPos
        = st_.fixCount == 0 && (startMode_ == 1 || startMode_ == 3) && status_.IsSet(9);
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        msmt_->GetSvRecord(id).set.ClearAll();
        if (measured_.IsSet(id) && HasUsableOrbit(id, lms, true))
            usable_.Set(id);
    }
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!measured_.IsSet(id))
            continue;
        const TpMeasSv* meas = msmt_->GetMeas(id, false);
        if (meas == nullptr || !meas->flags.IsSet(1) || !usable_.IsSet(id))
            continue;
        if (!Finite(meas->rstBias) || !Finite(meas->ss) || meas->rstBias < 0.0
            || meas->rstBias > 604800.0)
            continue;
        accepted_.Set(id);
        double el = 0.0;
        if (checkInitPos && ElevationFromInitPos(id, lms, &el) && static_cast<int>(el) <= -3)
            ++belowHorizon_;
        TpPeSvRecord& rec = msmt_->GetSvRecord(id);
        rec.set.Set(1);
        if (meas->flags.IsSet(4) && Finite(meas->dop) && Finite(meas->dopErr)
            && meas->dopErr < 1e-6)
            rec.set.Set(2);
        // Code phase: the pseudorange time (chip millisecond minus transmit time).
        SvWork& w = sv_[id - 1];
        const double t = static_cast<double>(lms) - meas->rstBias * 1000.0;
        const double whole = std::floor(t);
        // The resolved whole milliseconds carry over only while the pseudorange time stays where
        // the range can take it (a few ms even over minutes). A transmit time without its time
        // of week holds only the code time since some code epoch, and one of a new week or a
        // re-read time of week moves by whole bits or more: resolve them again.
        if (w.offsetValid != 0 && std::fabs(whole - w.floorT) > kCarryWholeMs)
            w.offsetValid = 0;
        w.floorT = whole;
        w.subMs = t - whole;
        rec.values[0] = w.subMs;
        rec.word = lms;
        rec.index1 = w.offsetValid != 0 ? static_cast<int32_t>(whole) + w.intOffset : -1;
        // Position within the data bit: 20 ms bits, 10 ms half bits on GLONASS without bit
        // sync.
        uint8_t bitSync = 0;
        uint8_t halfSync = 0;
        RecallSyncState(*meas, lms, &bitSync, &halfSync);
        int32_t bitPos = -1;
        if (bitSync != 0 || halfSync != 0) {
            const bool glonass = id >= 52 && id <= 65;
            const double period = (glonass && bitSync == 0) ? 10.0 : 20.0;
            const double r = std::fmod(t, period);
            bitPos = static_cast<int32_t>(std::floor(r < 0.0 ? r + period : r));
        }
        rec.index2 = bitPos;
        bitPos_[id - 1] = bitPos;
        SmoothPseudorange(id, *meas, lms);
        rec.values[1] = w.smoothed;
        rec.values[3] = w.smoothSigma;
        w.lastMsmtLms = lms;
    }
    if (belowHorizon_ > 0) {
        // Satellites measured below the horizon of the configured position: it is wrong.
        TP_LOG(6, "<SKFNAV> wrong initial pos, discard initial pos!\n");
        status_.Reset(9);
        startMode_ = 0;
    }
    if (accepted_.Any())
        TP_LOG(103, "<SKFNAV> accepted %u satellites\n", static_cast<unsigned>(accepted_.Count()));
}

void TpPeKF::ComputeDops(const TpUtlSet& svs, double* hdop, double* vdop, double* pdop)
{
    *hdop = *vdop = *pdop = 99.0;
    TpMatrix12 A;
    A.Resize(4, 4);
    int n = 0;
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (!svs.IsSet(id))
            continue;
        const SvWork& w = sv_[id - 1];
        const double el = w.elevation * TP_DEG2RAD;
        const double az = w.azimuth * TP_DEG2RAD;
        const double g[4]
            = {-std::cos(el) * std::cos(az), -std::cos(el) * std::sin(az), std::sin(el), 1.0};
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                A.At(a, b) += g[a] * g[b];
        ++n;
    }
    if (n < 4)
        return;
    // Inverse by solving for each unit vector.
    double inv[4][4];
    for (int c = 0; c < 4; ++c) {
        TpMatrix12 work;
        work.Copy(A);
        double e[4] = {0.0, 0.0, 0.0, 0.0};
        e[c] = 1.0;
        double x[12];
        if (work.CholeskySolve(e, x) == 0)
            return;
        for (int r = 0; r < 4; ++r)
            inv[r][c] = x[r];
    }
    auto root = [](double v) {
        if (v < 0.0)
            v = 0.0;
        const double r = std::sqrt(v);
        return r > 99.0 ? 99.0 : r;
    };
    *hdop = root(inv[0][0] + inv[1][1]);
    *vdop = root(inv[2][2]);
    *pdop = root(inv[0][0] + inv[1][1] + inv[2][2]);
}

bool TpPeKF::AltReferenceAt(double lat, double lon, double* alt, double* sigma) const
{
    if (altRef_.valid == 0)
        return false;
    const double q
        = TpGeoHorizontalDistSq(TpLla{lat, lon, 0.0}, TpLla{altRef_.lat, altRef_.lon, 0.0});
    const double ref = altRef_.sigma;
    *sigma = 2000.0;
    if (q <= 1.6e9) {
        const double grown = std::sqrt(ref * ref + 0.004489 * q);
        const double floor = ref > 400.0 ? ref : 400.0;
        *sigma = grown < floor ? grown : floor;
    }
    *alt = altRef_.alt;
    return true;
}

bool TpPeKF::MakeAltMeas(double lat, double lon, TpPeKfMsmt* out) const
{
    double alt = 0.0;
    double sigma = 0.0;
    if (!AltReferenceAt(lat, lon, &alt, &sigma))
        return false;
    const double ref = altRef_.sigma;
    *out = TpPeKfMsmt();
    out->kind = TP_KF_MSMT_ALT;
    out->value = alt;
    out->sigma = sigma;
    out->time = st_.epochLms;
    out->enabled = out->usable = 1;
    TP_LOG(103, "<SKFNAV> Alt meas:%.0fm sigma:%.0fm  orgSigma:%.0f\n", out->value, sigma, ref);
    return true;
}

bool TpPeKF::DecideAltMeas(int p, TpPeKfMsmt* out)
{
    if (!status_.IsSet(3) || p <= 0)
        return false;
    const int k = IsTimeValid() && timeMgr_->GetUncertaintyUs() <= 12000 ? 1 : 0;
    if (p > 4 + (1 - k))
        return false;
    // Without a reference the height is known only from the terrain, if at all.
    bool made = MakeAltMeas(st_.ref.lat, st_.ref.lon, out);
    // After the first fix the terrain under the reference holds the height where its box is
    // tighter than the reference (not while the speed and track option is set explicitly, the
    // built-in data are ignored or the receiver flies).
    if (sfSkip_ != 1 && !IgnoreRomAlm() && flying_ == 0 && st_.fixCount > 0) {
        double alt = 0.0, sigma = 0.0; // sigma stays 0 when no terrain value is made
        if (TpPeAltAsst::MakeAltMeasurement(*this, &alt, &sigma) != 0 && sigma > 0.0
            && (!made || sigma < out->sigma)) {
            *out = TpPeKfMsmt();
            out->kind = TP_KF_MSMT_ALT;
            out->value = alt;
            out->sigma = sigma;
            out->time = st_.epochLms;
            out->enabled = out->usable = 1;
            made = true;
        }
    }
    return made;
}

bool TpPeKF::AddFirstFixAltMeas(int p)
{
    if (st_.fixCount != 0 || st_.converged == 0)
        return false;
    // The altitude the reference would give; without a reference the height is unknown.
    TpPeKfMsmt ref;
    const double current = MakeAltMeas(st_.ref.lat, st_.ref.lon, &ref) ? ref.sigma : 2000.0;
    const bool configured = cfgAltValid_ != 0;
    if (!((current > 200.0 && !IgnoreRomAlm()) || configured))
        return false;
    if (p > 3)
        CheckGeometry();
    double value = cfgAlt_;
    double sigma = cfgAltSigma_;
    if (!configured) {
        TpPeTerrainAlt t;
        if (GetTerrainNear(&t, st_.ref.lat, st_.ref.lon, 40000u) == 0
            || !(current > static_cast<double>(t.sigma)))
            return false;
        value = t.altitude;
        sigma = t.sigma;
    }
    firstFixAlt_ = TpPeKfMsmt();
    firstFixAlt_.kind = TP_KF_MSMT_ALT;
    firstFixAlt_.value = value;
    firstFixAlt_.sigma = sigma;
    firstFixAlt_.time = st_.epochLms;
    firstFixAlt_.enabled = firstFixAlt_.usable = 1;
    TP_LOG(103, "<SKFNAV> AL Meas(%d)  %1.0fm, sigma %1.0fm\n", configured ? 1 : 0, value, sigma);
    lastFirstFixAlt_ = firstFixAlt_;
    ApplyAllowedSet(allowed_);
    return true;
}

// reach-kept: test hook: the tests put an altitude reference where their case needs it
void TpPeKF::SetAltReference(double lat, double lon, double alt, float sigma)
{
    if (!Finite(lat) || !Finite(lon) || !Finite(alt) || !(sigma > 0.0f))
        return;
    altRef_.valid = 1;
    altRef_.lat = lat;
    altRef_.lon = lon;
    altRef_.alt = alt;
    altRef_.sigma = sigma;
    altRef_.sqrtVar = sigma;
}

void TpPeKF::RefreshAltAiding()
{
    const TpPeKfSolution& s = st_.sol;
    if (s.valid == 0 || altUsed_ != 0)
        return;
    const int n = s.prCount;
    const float V = static_cast<float>(st_.P.At(6, 6));
    // A copy is stale farther than 1000 m from the solution, or when its square-root variance
    // grown by 3 % of the distance exceeds 100 m.
    auto stale = [&](const AltRef& r, float* limit) {
        *limit = 0.0f;
        if (r.valid == 0)
            return true;
        const double q = TpGeoHorizontalDistSq(TpLla{s.lat, s.lon, 0.0}, TpLla{r.lat, r.lon, 0.0});
        *limit = r.sqrtVar * r.sqrtVar + 0.0009f * static_cast<float>(q);
        return q > 1000000.0 || *limit > 10000.0f;
    };
    float limit = 0.0f;
    const bool workingStale = stale(altRef_, &limit);
    if ((workingStale && n > 4 && V < 10000.0f) || (!workingStale && n > 6 && V < limit))
        TpPeAltAsst::StoreRam(*this, s.lat, s.lon, V, false);
    float storedLimit = 0.0f;
    if (flying_ == 0 && stale(altRefNv_, &storedLimit) && n > 4 && V < 2500.0f
        && altRef_.valid != 0)
        TpPeAltAsst::StoreNv(*this);
}

// reach-kept: test hook: the tests read the altitude store
TpPeKF::AltStore TpPeKF::GetAltStore(bool stored) const
{
    const AltRef& r = stored ? altRefNv_ : altRef_;
    AltStore out;
    out.valid = r.valid != 0;
    out.lat = r.lat;
    out.lon = r.lon;
    out.alt = r.alt;
    out.sigma = r.sigma;
    out.sqrtVar = r.sqrtVar;
    return out;
}

void TpPeKF::CheckLimits()
{
    if (!status_.IsSet(3))
        return;
    if (st_.sol.hgt > 18288.0 || st_.sol.hgt < -1000.0) {
        st_.sol.valid = 0;
        TP_LOG(103, "<SKFNAV> COCOM limit exceeded. Alt=%em No output & KF reset!\n", st_.sol.hgt);
        InitializeKf();
        return;
    }
    if (st_.sol.speed > 600.0) {
        st_.sol.valid = 0;
        speedLimit_ = 1;
        TP_LOG(103, "<SKFNAV> <SKFNAV> Speed limit exceeded. Speed=%1.0f m/s No output \n",
            st_.sol.speed);
    }
}

void TpPeKF::EpochUpdate()
{
    const uint32_t lms = msmt_->GetTimeLms();
    const double dt = st_.firstEpoch != 0 ? 0.0 : static_cast<int32_t>(lms - st_.epochLms) * 0.001;
    st_.dt = dt > 0.0 ? dt : 0.0;
    st_.epochLms = lms;
    AdaptDynamics();
    removed_.ClearAll();
    updateDone_ = 0;
    speedLimit_ = 0;
    useFlags_ = 0;
    extLocPacked_ = 0;
    extAltTaken_ = 0;
    locOnly_ = 0;
    // Dead reckoning's watchdogs, then the external aiding is held against the filter before
    // any of it may enter the update.
    CheckDrWatchdogs(lms);
    CheckExtAiding(lms);
    // A new broadcast ionosphere model: the cached broadcast delays are stale.
    if (sat_ != nullptr && sat_->TakeIonoChanged())
        atmoCache_.InvalidateKind(1);
    // A failed integrity test isolates the worst satellite and the update runs again from the
    // propagated state without every satellite isolated so far, as long as the round had six or
    // more pseudoranges (up to three satellites in an epoch). A failure that cannot be isolated
    // after the screening took ranges out runs again without the screening: faulty ranges
    // applied first make the good ones look bad, and what is left is too little to tell.
    // The ranges this epoch may use, and whether they are enough for an update at all.
    bool enough = ThinMeasurements();
    // Without a known time the ranges place nothing (the receiver time they hang on is
    // unknown): an external location carries the epoch alone, as in a location-only epoch.
    if (!IsTimeValid()) {
        HoldOutAllPr();
        HoldOutAllRr();
        enough = dr_.IsLocationValid() && !dr_.IsLocationUsed();
        locOnly_ = enough ? 1 : 0;
    }
    // Too few satellites: an active dead reckoning carries the last satellite solution on, and
    // its position alone updates the filter (the satellites of the epoch are held out).
    if (!enough && IsTimeValid() && CarryDrPosition(lms)) {
        HoldOutAllPr();
        HoldOutAllRr();
        locOnly_ = 1;
        enough = SevuLocMeasQA(lms) != 0 && dr_.IsLocationValid() && !dr_.IsLocationUsed();
        locOnly_ = enough ? 1 : 0;
    } else if (enough && IsTimeValid() && tally_.pr <= 5 && CarryDrPosition(lms)) {
        // Five or fewer ranges (an urban canyon: the few satellites above the roofs, each with
        // its reflection) are no solution to carry on: the carried position joins them in the
        // update as the epoch's external location, if it agrees with the filter.
        (void)SevuLocMeasQA(lms); // a location it rejects is released and the ranges stay alone
    }
    coasting_ = enough ? 0 : 1;
    const TpPeKfState saved = st_;
    fdiSaved_ = saved;
    fdiSavedValid_ = 1;
    fdiOut_.ClearAll();
    TpUtlSet isolated;
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        bool screenedOut = false;
        const int prs = RunSkfMgrPass(enough, &screenedOut);
        if (updateDone_ == 0)
            break;
        if (raimAlarm_ == 0 || prs < 6 || round == kRounds - 1)
            break;
        if (isolatedSv_ != 0 && isolated.Count() < 3) {
            // Isolation found a satellite: start again without it and the ones found before.
            isolated.Set(static_cast<uint32_t>(isolatedSv_));
        } else if (isolatedSv_ != 0 || !screenedOut) {
            break;
        } else {
            TP_LOG(103, "<SKFNAV> KFRAIM update again without screening\n");
        }
        st_ = saved;
        AdaptDynamics();
        removed_ = isolated;
        updateDone_ = 0;
    }
    if (updateDone_ != 0) {
        // Every update run again below leaves out the satellites isolated above.
        fdiOut_ = isolated;
        // Before the first fix a height from the configuration or the terrain holds it; the
        // update runs again with it (the clock bias's whole milliseconds move after it, below).
        if (st_.fixCount == 0 && AddFirstFixAltMeas(st_.prUsed.Count()))
            RerunSkfMgr(saved, fdiOut_);
        // What the isolation could not settle goes to fault detection, which may ask for one
        // more pass.
        for (int pass = 0; pass < 2 && FDI() == 1; ++pass) { }
        // Before the first fix the recent positions of the last hour, when they agree with the
        // solution, enter as an external location and the update runs again with them.
        if (st_.fixCount == 0 && ApplyRecentPosSet())
            RerunSkfMgr(saved, fdiOut_);
        // The first fixes after a tunnel or a gap, once the filter is tight, are matched to
        // the reference track: the matched position enters the update run again.
        if (CheckReposition(lms)) {
            ApplyAllowedSet(allowed_);
            RerunSkfMgr(saved, fdiOut_);
        }
    }
    firstFixAlt_ = TpPeKfMsmt();
    // The external location is used once, and so is the external altitude.
    if (extLocPacked_ != 0)
        dr_.MarkLocationUsed();
    if (extAltTaken_ != 0)
        dr_.Altitude().used = 1;
    // A solution the residual pass did not trust is checked as a whole before the screening
    // judges ranges again; many alarms in a row or a huge residual check the Dopplers too.
    if (updateDone_ != 0 && raimSvs_.Any()) {
        const bool alarms = raimAlarmCount_ >= 10 || raimLargest_ >= 150000.0;
        if (alarms)
            dopCheck_ = 1;
        if (screening_ == 0 || alarms)
            OnIntQaResult(intQAAnalysis());
    }
    if (updateDone_ != 0) {
        ghostLatch_ = 0;
        st_.firstEpoch = 0;
        FixClockBiasMs();
        // The error the fix reports, from the updated covariance and the residual level.
        ComputeEA(false);
    }
    // Solution snapshot (the one before it stays for the alignment).
    const TpPeKfSolution prevSol = st_.sol;
    TpPeKfSolution& s = st_.sol;
    s.lat = st_.ref.lat;
    s.lon = st_.ref.lon;
    s.hgt = st_.ref.hgt;
    s.velNorth = st_.x.v[1];
    s.velEast = st_.x.v[3];
    s.speed = std::sqrt(s.velNorth * s.velNorth + s.velEast * s.velEast);
    s.track = std::atan2(s.velEast, s.velNorth);
    if (s.track < 0.0)
        s.track += 6.28318530717958;
    s.varNorth = st_.P.At(0, 0);
    s.varEast = st_.P.At(2, 2);
    s.covNorthEast = st_.P.At(0, 2);
    const double vv = st_.P.At(1, 1) + st_.P.At(3, 3);
    s.speedVar = vv;
    s.trackVar = s.speed > 0.5 ? vv / (s.speed * s.speed) : 1000000.0;
    s.drift = st_.x.v[5];
    s.driftSigma = std::sqrt(st_.P.At(5, 5));
    s.clockBias = st_.clkAcc;
    s.fixLms = lms;
    s.timeErrMs = st_.dtsMs;
    s.prUsed = st_.prUsed;
    s.rrUsed = st_.rrUsed;
    s.prCount = st_.prUsed.Count();
    s.rrCount = st_.rrUsed.Count();
    s.posErr = estErr_;
    const bool finite = Finite(s.lat) && Finite(s.lon) && Finite(s.hgt) && Finite(s.speed)
        && Finite(s.varNorth) && Finite(s.varEast) && Finite(estErr_);
    UpdateSolutionFlags();
    s.valid = finite ? s.valid : 0;
    s.velValid = s.valid != 0 && s.rrCount >= 3 ? 1 : 0;
    s.speedValid = s.velValid;
    s.trackValid = s.velValid != 0 && s.speed > 0.5 ? 1 : 0;
    s.trackCos = std::cos(s.track);
    s.trackSin = std::sin(s.track);
    s.propLms = lms;
    s.fromEstimate = startMode_ == 1 ? 1 : 0;
    if (updateDone_ != 0)
        updateLms_ = lms;
    // The reported speed and track: the speed and track filter's, unless the option skips it.
    // Before it the dead reckoning's heading is carried by the gyro record of the second that
    // ended with this epoch, so that the track filter takes it in, and it is corrected against
    // the solution, at the epoch's own time (carried after the correction, the heading would
    // count that second's turn twice and keep the excess after every bend); then the dead
    // reckoning's calibration against the solution.
    if (updateDone_ != 0 && !SkipsSpeedTrackFilter() && finite) {
        if (dr_.GetMotion().gyroCalibrated != 0)
            dr_.PropagateHeading(DrSolution());
        tSFilter();
        AlignSolution(prevSol);
        dr_.Calibrate(DrSolution(), lms);
    }
    CheckLimits();
    UpdateDrFromSolution(lms);
    // A receiver time only from an update that had one to refine.
    if (updateDone_ != 0 && IsTimeValid())
        HandTimeToTimeManager();
}

void TpPeKF::HandTimeToTimeManager()
{
    if (timeMgr_ == nullptr || !status_.IsSet(3))
        return;
    const double p77 = st_.P.At(7, 7);
    const double p44 = st_.P.At(4, 4);
    const double dtsUncMs = std::sqrt(p77 > 0.0 ? p77 : 0.0) * 1000.0;
    const double bcUncMs = std::sqrt(p44 > 0.0 ? p44 : 0.0) / TP_LIGHT * 1000.0;
    TP_LOG(
        167, "KFPosMgrUncMs DTS %.9f BC %.9f Total %.9f\n", dtsUncMs, bcUncMs, dtsUncMs + bcUncMs);
    const double offsetMs = st_.dtsMs + st_.clkAcc / TP_LIGHT * 1000.0;
    // The whole milliseconds of the time-error sigma, halves rounded down.
    const double dtsWhole = std::ceil(dtsUncMs - 0.5);
    const double uncUs = 1000.0 * (dtsWhole + bcUncMs);
    if (Finite(offsetMs) && Finite(uncUs))
        timeMgr_->UpdateFromFix(offsetMs, uncUs);
}

void TpPeKF::FillPositionRecord(TpPeKfPosition* out, const TpPeKfSolution& s, int propagated)
{
    TpPeKfPosition& p = *out;
    p.Init();
    p.lms = st_.epochLms;
    if (!status_.IsSet(3) || s.valid == 0)
        return;
    const double pv = st_.P.At(6, 6);
    if (propagated != 0) {
        // A solution brought forward reports its grown error as it is, without the steps.
        p.valid = 1;
        p.propagated = 1;
        p.lat = s.lat;
        p.lon = s.lon;
        p.hgt = s.hgt;
        p.hAcc = s.posErr;
        p.vAcc = std::sqrt(pv > 0.0 ? pv : 0.0);
        p.velValid = s.velValid;
        p.speed = s.speed;
        p.heading = s.track;
        p.varNorth = s.varNorth;
        p.varEast = s.varEast;
        p.covNorthEast = s.covNorthEast;
        p.speedVar = s.speedVar;
        p.trackVar = s.trackVar;
        const double all[] = {p.lat, p.lon, p.hgt, p.hAcc, p.vAcc, p.speed, p.heading, p.varNorth,
            p.varEast, p.covNorthEast, p.speedVar, p.trackVar};
        for (double v : all)
            if (!Finite(v)) {
                p.Init();
                p.lms = st_.epochLms;
                return;
            }
        return;
    }
    p.valid = 1;
    p.velValid = s.velValid;
    p.lat = s.lat;
    p.lon = s.lon;
    p.hgt = s.hgt;
    p.hAcc = s.posErr;
    p.vAcc = std::sqrt(pv > 0.0 ? pv : 0.0);
    ComputeDops(s.prUsed, &p.hdop, &p.vdop, &p.pdop);
    // The reported accuracy never claims better than the geometry allows; an active dead
    // reckoning or a location-only epoch has its error from its own model instead.
    const double geometric = 5.0 * p.hdop < 200.0 ? 5.0 * p.hdop : 200.0;
    const bool ownModel = dr_.IsActive() || locOnly_ != 0;
    p.hErr = ownModel || p.hAcc > geometric ? p.hAcc : geometric;
    // A fix dead reckoning carries alone: the filter took each carried position as a new
    // measurement, but the error of the carry grows over the whole outage.
    const bool carried = locOnly_ != 0 && dr_.IsFed();
    if (carried && std::isfinite(drSol_.posErr) && drSol_.posErr > p.hErr)
        p.hErr = drSol_.posErr;
    p.hAcc = QuantizeAccuracy(p.hErr);
    ReportVelocity(p, s);
    // A calibrated dead reckoning's heading is the one reported; a fix it carried through an
    // outage reports the speed it was carried with.
    if (dr_.IsActive() && dr_.GetMotion().gyroCalibrated != 0) {
        double h = std::fmod(dr_.GetMotion().headingDeg, 360.0);
        if (h < 0.0)
            h += 360.0;
        if (std::isfinite(h)) {
            p.heading = h / TP_RAD2DEG;
            p.headingValid = 1;
        }
    }
    if (carried && std::isfinite(drSol_.speed)) {
        p.velValid = 1;
        p.speed = drSol_.speed;
    }
    p.varNorth = s.varNorth;
    p.varEast = s.varEast;
    p.covNorthEast = s.covNorthEast;
    p.speedVar = s.speedVar;
    p.trackVar = s.trackVar;
    p.accurate = s.accurate;
    p.raimAlarm = raimAlarm_;
    p.accWarning = accWarning_;
    p.altHold = altUsed_;
    p.used = s.prUsed;
    p.rrUsed = s.rrUsed;
    p.usedCount = s.prCount;
    p.positionSource = GetPosSource(false);
    p.confidence = GetConfidence();
    (void)GetSevuStatus(&p.sevu); // all zero while the aiding is not active
    // Nothing that is not a number leaves the filter.
    const double all[] = {p.lat, p.lon, p.hgt, p.hAcc, p.vAcc, p.hdop, p.vdop, p.pdop, p.speed,
        p.heading, p.varNorth, p.varEast, p.covNorthEast, p.speedVar, p.trackVar};
    for (double v : all)
        if (!Finite(v)) {
            p.Init();
            p.lms = st_.epochLms;
            return;
        }
}

double TpPeKF::QuantizeAccuracy(double accuracy)
{
    static const double kSteps[22] = {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 60, 70, 80, 90, 100,
        150, 200, 250, 300, 350, 400, 3000};
    // Midpoints between the steps.
    static const double kBands[22] = {7.5, 12.5, 17.5, 22.5, 27.5, 32.5, 37.5, 42.5, 47.5, 55.0,
        65.0, 75.0, 85.0, 95.0, 125.0, 175.0, 225.0, 275.0, 325.0, 375.0, 1700.0, 6500.0};
    if (!Finite(accuracy))
        return 9999.0;
    const double a = std::trunc(accuracy);
    double q = accuracy;
    if (a > 3000.0) {
        q = 10000.0;
    } else if (a > 400.0) {
        q = 3000.0;
    } else {
        for (int i = 0; i < 22; ++i)
            if (accuracy <= kBands[i]) {
                q = kSteps[i];
                break;
            }
    }
    if (accStep_ >= 0.0 && accStep_ < 10000.0 && accHold_ <= 2) {
        int k = -1;
        for (int i = 0; i < 22 && k < 0; ++i)
            if (accStep_ <= kBands[i])
                k = i;
        const double lo = k > 0 ? kBands[k - 1] : 0.0;
        const double hi = k >= 0 ? kBands[k] : 0.0;
        const double tenth = static_cast<double>(0.1f);
        if (accuracy >= lo - tenth * lo && accuracy <= hi + tenth * hi) {
            ++accHold_;
            return accStep_;
        }
    }
    accHold_ = 0;
    accStep_ = q;
    return q;
}

void TpPeKF::ReportVelocity(TpPeKfPosition& p, const TpPeKfSolution& s)
{
    // Slower than v is standing still for the dynamics model (fewer range rates, less trust).
    const int rr = s.rrCount;
    const bool mp = mpFlag_ != 0;
    double v = 0.277;
    if (dynModel_ == 0)
        v = mp ? 0.8 : 0.277;
    else if (dynModel_ == 1)
        v = mp ? 2.5 : (rr > 2 ? 1.0 : (rr == 2 ? 2.0 : 2.5));
    else if (dynModel_ == 2)
        v = (mp || rr <= 2) ? 2.5 : 2.0;
    const double speed = s.speed;
    bool confirmed = false;
    if (speed < v || s.velValid == 0) {
        p.headingValid = trackStored_;
        p.heading = trackStored_ != 0 ? trackHeading_ : 0.0;
    } else {
        confirmed = true;
        p.heading = s.track;
        p.headingValid = 1;
        trackHeading_ = s.track;
        if (trackStored_ == 0) {
            const bool next
                = trackLms_ != 0 && st_.epochLms - trackLms_ <= 1001u && updateDone_ != 0;
            trackCount_ = next ? static_cast<uint8_t>(trackCount_ + 1) : 1;
            if (trackCount_ >= 3) {
                trackStored_ = 1;
                TP_LOG(103, "<SKFNAV> Previous Track Stored %fdeg at %dLms\n", s.track * TP_RAD2DEG,
                    static_cast<int>(st_.epochLms));
            }
        }
        trackLms_ = st_.epochLms;
    }
    const double sigma = std::sqrt(s.speedVar > 0.0 ? s.speedVar : 0.0);
    const double limit = v > 0.5 * sigma ? v : 0.5 * sigma;
    if (speed < limit) {
        p.speed = 0.0;
        storedSpeed_ = 0.0;
    } else if (confirmed) {
        double rep = speed;
        if (st_.fixCount < 3 && sigma > 10.0 && rareFix_ == 0)
            rep = 0.3 * speed + 0.7 * storedSpeed_;
        p.speed = rep;
        storedSpeed_ = rep;
    } else {
        p.speed = storedSpeed_;
    }
    // A receiver standing still in the city or driving models keeps its position unless the
    // solution moves away by more than the accuracy (10 m at most), in height as well: a held
    // position whose height the solution has left (a first fix on coarse ranges, a receiver
    // rising on the spot) would keep that height for as long as the receiver stands. A
    // position held while the accuracy was wider is taken again when it tightens: the report
    // states the accuracy of the solution it carries, not of a better one.
    const TpLla here{p.lat, p.lon, p.hgt};
    bool keep = p.speed <= 0.001 && dynModel_ != 0 && staticValid_ != 0 && st_.fixCount > 0
        && p.hAcc >= staticAcc_;
    if (keep) {
        const double far = p.hAcc < 10.0 ? p.hAcc : 10.0;
        keep = TpGeoDistance(here, staticPos_) <= far;
    }
    if (keep) {
        p.lat = staticPos_.lat;
        p.lon = staticPos_.lon;
        p.hgt = staticPos_.hgt;
    } else {
        staticPos_ = here;
        staticAcc_ = p.hAcc;
        staticValid_ = 1;
    }
}

void TpPeKF::UpdateDynamics()
{
    const uint32_t lms = st_.epochLms;
    if (raimAlarm_ == 1 && updateDone_ != 0)
        mpCount_ = static_cast<uint8_t>(mpCount_ < 60 ? mpCount_ + 1 : 60);
    else if (mpCount_ > 0 && accepted_.Count() > 5)
        --mpCount_;
    if (mpFlag_ == 0 && mpCount_ > 29) {
        mpFlag_ = 1;
        TP_LOG(103, "<SKFNAV> mpath flag ON!\n");
    } else if (mpFlag_ != 0 && mpCount_ <= 19) {
        mpFlag_ = 0;
        TP_LOG(103, "<SKFNAV> mpath flag OFF!\n");
    }
    if (fastLms_ == 0)
        fastLms_ = movingLms_ = lms;
    static const char* const kNames[] = {"walking", "city", "driving"};
    const int32_t old = dynModel_;
    const uint32_t w = st_.fixCount > 59 ? 300000u : (mpFlag_ != 0 ? 50000u : 30000u);
    const double fast = static_cast<double>(19.4f);
    const double moving = static_cast<double>(6.67f);
    const TpPeKfSolution& s = st_.sol;
    if (raimAlarm_ == 1) {
        speedRing_[0] = speedRing_[1] = speedRing_[2] = 0.0;
    } else if (s.velValid != 0 && status_.IsSet(3)) {
        if (s.speed > fast)
            fastLms_ = lms;
        if (s.speed > moving)
            movingLms_ = lms;
        // A walker whose filter speed jumps past the city threshold is held to the
        // least-squares speed of the same epoch when that is lower.
        double ringSpeed = s.speed;
        const double lsSpeed = static_cast<double>(ls_.speed);
        if (dynModel_ == 0 && s.speed > moving && ls_.speedValid != 0 && ls_.lms == lms
            && lsSpeed < ringSpeed)
            ringSpeed = lsSpeed;
        speedRing_[speedIdx_] = ringSpeed;
        speedIdx_ = static_cast<uint8_t>((speedIdx_ + 1) % 3);
    }
    if (dynMode_ == 1) {
        dynModel_ = 0; // a configured pedestrian always walks
    } else if (st_.fixCount > 2 && lms - st_.initLms > 30000u) {
        auto all = [&](double limit) {
            return speedRing_[0] > limit && speedRing_[1] > limit && speedRing_[2] > limit;
        };
        // A configured vehicle is city unless driving; another configured mode keeps it.
        if (all(fast))
            dynModel_ = 2;
        else if (dynMode_ == 2)
            dynModel_ = 1;
        else if (dynMode_ == 0 && all(moving))
            dynModel_ = 1;
        else if (dynMode_ == 0 && dynModel_ != 0 && lms - movingLms_ > w)
            dynModel_ = 0;
        else if (dynMode_ == 0 && dynModel_ != 0 && lms - fastLms_ > 120000u)
            dynModel_ = 1;
    }
    if (dynModel_ != old && old >= 0 && old <= 2 && dynModel_ >= 0 && dynModel_ <= 2)
        TP_LOG(103, "<SKFNAV> Chg Dyn from %s to %s\n", kNames[old], kNames[dynModel_]);
    // The speed steers the measurement engine's searches (whole m/s, 16 bits).
    if (s.velValid != 0 && measEng_ != nullptr && std::isfinite(s.speed)) {
        const uint32_t hint = s.speed <= 0.0 ? 0u
            : s.speed >= 65535.0             ? 65535u
                                             : static_cast<uint32_t>(s.speed);
        measEng_->SetUserDynamicLimits(hint, st_.accelF);
    }
}

bool TpPeKF::IsLsqEnabled() const { return settings_ != nullptr && settings_->IsLsqEnabled(); }

void TpPeKF::CheckLsAgainstKf()
{
    if (!status_.IsSet(3))
        return; // not started: the start-up takes this epoch's measurements anyway
    const TpPeKfSolution& kf = st_.lastGood;
    // The time error's uncertainty of the last setting from the times of week; without one,
    // the filter's own (a time given finely by assistance needs no setting).
    const uint32_t timeUnc = towUncUs_ != 0xFFFFFFFFu ? towUncUs_ : st_.timeUncUs;
    bool reinit = kf.valid == 0 || timeUnc >= 12000u || LsPos(accepted_) != 1;
    double distance = 0.0;
    if (!reinit) {
        // The filter's position carried along its velocity to the least-squares epoch.
        const double dt = static_cast<double>(static_cast<int32_t>(ls_.lms - kf.fixLms)) * 1e-3;
        TpLla moved;
        TpGeoOffsetLla(moved, TpLla{kf.lat, kf.lon, kf.hgt},
            TpNed{kf.velValid != 0 ? kf.velNorth * dt : 0.0,
                kf.velValid != 0 ? kf.velEast * dt : 0.0, 0.0});
        distance = TpGeoHorizontalDistance(moved, TpLla{ls_.lat, ls_.lon, ls_.hgt});
        reinit = !(distance < 400.0);
    }
    if (!reinit) {
        TP_LOG(101,
            "<SKFNAV> bad eph. but LS position only differs from KF by %1.0fm, so no "
            "initialization needed.\n",
            distance);
        return;
    }
    TP_LOG(101, "<SKFNAV> bad eph. and LS position disagrees with KF by %1.0fm. Initialize KF.\n",
        distance);
    // Started again from this epoch's measurements, as after a clear request.
    status_.Reset(3);
    status_.Reset(9);
    startMode_ = 0;
    tightConverge_ = 0;
    epochsWithoutFix_ = 0;
}

bool TpPeKF::KFComputePosition()
{
    ClearLsResult();
    status_.Reset(4);
    const uint32_t lms = msmt_->GetTimeLms();
    const bool timeValid = IsTimeValid();
    // Without a known time only an external location can carry a solution: a usable one, or
    // one whose sample is at most 12 s old.
    if (!timeValid && !IsExtLocUsable() && !IsExtLocRecent(lms))
        return false;
    if (timeValid && status_.IsSet(15)) {
        status_.Reset(15);
        TpGpsTime g;
        timeMgr_->LmsToGpsTime(lms, &g, true);
        TP_LOG(5, "KFComputePosition::FIRSTTIME_TIMEVALID_FLAG curFct:%d  buildFct:%.0f\n",
            static_cast<int>(g.week * 604800u + static_cast<uint32_t>(TpRound(g.towMs * 0.001))),
            0.0);
    }
    if (timeValid && !status_.IsSet(3))
        ClassifyStartup();
    // The first epoch with a fourth pseudorange after a solution held on fewer (and the
    // altitude) opens the position and clock variances once.
    int prCount = 0;
    for (uint16_t id = 1; id <= kSvCount; ++id)
        prCount += accepted_.IsSet(id) && msmt_->GetSvRecord(id).set.IsSet(1) ? 1 : 0;
    if (highestPrCount_ <= 3 && prCount > 3) {
        highestPrCount_ = static_cast<uint8_t>(prCount);
        if (status_.IsSet(3)) {
            for (int i : {0, 2, 4, 6})
                st_.P.At(i, i) += 40000.0;
            TP_LOG(103, "<SKFNAV> Bumped kF.P x,y,x,bc because we've used the 4th eph 1st time.\n");
        }
    }
    // The whole-millisecond time error from the times of week, before the start and while the
    // running filter is unsure of it.
    if (!status_.IsSet(3))
        st_.epochLms = lms;
    UpdateTimeFromTow();
    // A satellite whose orbit went away (or was a bad decode) may have pulled the filter off.
    if (sat_ != nullptr && sat_->TakeEphDropped())
        CheckLsAgainstKf();
    // Start-up: from the configured position or from the measurements alone.
    if (!status_.IsSet(3)) {
        SelectStartMode();
        if (!status_.IsSet(3))
            return false;
    }
    UpdateTunnelState();
    EpochUpdate();
    // A least-squares position and velocity, once the time is known finely from the times of
    // week, of every allowed satellite: the ones this epoch's thinning held out come back for
    // it, so it checks the filter on more than the filter used.
    if (updateDone_ != 0 && IsLsqEnabled() && towUncUs_ < 12000u) {
        const TpUtlSet back = ApplyAllowedSet(allowed_);
        if (LsPos(back) == 1)
            LsVelocity(back);
    }
    UpdateTightConvergence();
    if (updateDone_ != 0)
        CheckClockCalGate();
    if (updateDone_ != 0)
        UpdateGlnsIcBias();
    UpdateResetLatch();
    UpdateDynamics();
    UpdateMotionFlags();
    status_.Set(4);
    // A filter that stopped producing fixes with enough satellites in view starts again from
    // the measurements (a clock jump or a wrong start leaves it unable to recover alone).
    if (st_.sol.valid != 0) {
        epochsWithoutFix_ = 0;
    } else if (speedLimit_ == 0 && coasting_ == 0 && accepted_.Count() >= 4
        && ++epochsWithoutFix_ >= 3) {
        TP_LOG(103, "<SKFNAV> Clear Init Pos! Initialize KF\n");
        status_.Reset(3);
        status_.Reset(9);
        startMode_ = 0;
        epochsWithoutFix_ = 0;
        tightConverge_ = 0;
    }
    return true;
}

bool TpPeKF::SelectStartMode()
{
    // A usable external location (one not waiting for verification) is the start position.
    if (dr_.IsLocationValid() && !dr_.IsLocationUsed() && !IsExtLocPreferred()) {
        SetPosFromDr();
        startMode_ = initPos_.source;
        status_.Set(9);
    }
    bool started = false;
    if ((startMode_ == 1 || startMode_ == 3) && status_.IsSet(9)) {
        TP_LOG(103, startMode_ == 1 ? "<SKFNAV> SKF_EST!!!\n" : "<SKFNAV> SKF_NVRAM!!!\n");
        start_ = initPos_;
        started = true;
    } else {
        TP_LOG(103, "<SKFNAV> SKF_AUTO!!!\n");
        if (posManagerDN() == 1) {
            started = true;
        } else {
            // Without a Doppler position (coarse time, too few ranges) the iterated least
            // squares on full pseudoranges, which also solves the time-tag error; its whole
            // milliseconds need no bit-boundary rounding.
            dopplerStart_ = 0;
            TpPeKfStartPos p;
            if (SolveStartPosition(&p) == 1) {
                start_ = p;
                started = true;
            }
        }
    }
    if (started)
        InitializeKf();
    return false;
}

void TpPeKF::ApplyFeatureSettings()
{
    if (status_.IsSet(17))
        return;
    if (nvMem_ != nullptr && (nvMem_->GetDataToIgnore() & 0x40u) != 0) {
        romAlmIgnored_ = 1;
        if (altRefSource_ == 2 && altRef_.sigma >= 50.0f) {
            TP_LOG(167, "Updating the altitude assistance sigma to 50. It was %.1f, source %i\n",
                static_cast<double>(altRef_.sigma), static_cast<int>(altRefSource_));
            altRef_.sigma = 50.0f;
        }
        TP_LOG(6, "KF set to IGNORE_ROM_ALM\n");
    } else {
        romAlmIgnored_ = 0;
        TP_LOG(6, "KF set to NOT IGNORE_ROM_ALM\n");
    }
    status_.Set(17);
}

void TpPeKF::SetMsmt(TpPeReqBag* bag, TpPeMsmtMgr* msmt)
{
    bag_ = bag;
    msmt_ = msmt;
    if (msmt_ == nullptr)
        return;
    ++epochCount_;
    TP_LOG(
        103, "<TpPeKF::SetMsmt> New measurement  LMS:%d\n", static_cast<int>(msmt_->GetTimeLms()));
    ApplyFeatureSettings();
    PrepareMeasurements();
    position_.Init();
    position_.lms = msmt_->GetTimeLms();
    if (!KFComputePosition()) {
        position_.lms = msmt_->GetTimeLms();
        return;
    }
    FinishEpoch();
    PrepareFixReport(&position_);
    // A good fix is compared with the start's data once, then joins the recent positions a
    // later start may fall back on.
    if (status_.IsSet(4) && position_.valid != 0) {
        firstFixSeen_ = 1;
        LogInitialDataAnalysis(position_);
        FeedDrWithTrack(st_.sol);
        AddFixToRecent(position_);
    }
    LogFixReport();
}

void TpPeKF::LogFixReport() const
{
    const TpPeKfPosition& p = position_;
    const double p77 = st_.P.At(7, 7);
    const double timeSigmaUs = std::sqrt(p77 > 0.0 ? p77 : 0.0) * 1000000.0;
    TP_LOG(102,
        "TP006 Lat=%f Lon=%f Alt=%.0f EstAcc=%.0f AltAcc=%.0f AccMask=%d dts=%ld(%ld:%ld) %s\n",
        p.lat, p.lon, p.hgt, p.hAcc, p.vAcc, 400, static_cast<long>(st_.dtsMs),
        static_cast<long>(lastTimeSigma_ * 1000.0),
        static_cast<long>(timeSigmaUs < 2e9 ? timeSigmaUs : 2e9),
        p.valid != 0 ? "Valid" : "Invalid");
    TP_LOG(103, "<SKFNAV> SatPosCache:%d SatPosWithFullPrCnt:%d SatPosWithoutFullPrCnt:%d\n",
        static_cast<int>(satCache_.hits), static_cast<int>(satCache_.computed), 0);
    TP_LOG(102, "************ FIX:%d, LMS:%ld ************\n", static_cast<int>(st_.fixCount),
        static_cast<long>(st_.epochLms));
}

void TpPeKF::FinishEpoch()
{
    TpPeKfSolution& s = st_.sol;
    if (!status_.IsSet(3) || s.valid == 0)
        return;
    kfAiding(&aidSnapshot_);
    SmoothOutputs();
    lastFixLms_ = st_.epochLms;
    lastFullFixLms_ = s.prCount >= 4 ? st_.epochLms : lastFullFixLms_;
    if (locOnly_ == 0)
        lastSatFixLms_ = st_.epochLms;
    if (st_.fixCount == 0)
        firstFixLms_ = st_.epochLms;
    ++st_.fixCount;
    if (s.accurate != 0)
        ++accurateFixes_;
    if (status_.IsSet(9)) {
        const TpLla a{s.lat, s.lon, s.hgt};
        const TpLla b{initPos_.lat, initPos_.lon, initPos_.hgt};
        if (s.fixLms - initPos_.lms > 600000u || TpGeoHorizontalDistSq(a, b) > 9000000.0
            || initPos_.sigma > 3000.0f) {
            TP_LOG(103,
                "<SKFNAV> config.initPos written to NVRAM. lla = [%9.5f, %10.5f, %1.0f], "
                "accy=%1.0f, lms=%d\n",
                s.lat, s.lon, s.hgt, std::sqrt(static_cast<double>(initPos_.sigma)),
                static_cast<int>(initPos_.lms));
            status_.Reset(9);
        }
    }
    SetPosFromFix();
    RefreshAltAiding();
    st_.lastGood = s;
    dynClass_ = (s.velValid != 0 && s.speed > static_cast<double>(13.34f)) ? 1 : 0;
}

void TpPeKF::FillFilterSolution(TpPeFilterSolution* out) const
{
    const TpPeKfPosition& p = position_;
    *out = TpPeFilterSolution();
    out->timeLms = p.lms;
    if (p.valid == 0) {
        out->noFixToReport = true;
        return;
    }
    out->positionValid = 1;
    out->speedValid = p.velValid;
    out->courseValid = p.headingValid;
    out->latitude = p.lat;
    out->longitude = p.lon;
    out->height = p.hgt;
    // Above the geoid; a negative altitude is reported only in the low-altitude areas.
    (void)altAsst_.MslAltitude(
        p.lat, p.lon, p.hgt, &out->geoidSeparation, &out->altitude, false); // cache state only
    out->dop[0] = p.hdop;
    out->dop[1] = p.vdop;
    out->dop[2] = p.pdop;
    out->accuracy[0] = p.hAcc;
    out->accuracy[1] = p.vAcc;
    out->accuracy[2] = 0.0;
    out->speed = p.velValid != 0 ? p.speed : 0.0;
    out->course = p.heading;
    out->solutionMode = 3;
    out->degraded1 = p.usedCount < 4;
    out->degraded2 = p.raimAlarm != 0;
    out->usedSet = p.used;
    out->usedCount = p.usedCount;
    out->varNorth = p.varNorth;
    out->varEast = p.varEast;
    out->varNorthEast = p.covNorthEast;
    out->courseVariance = p.trackVar < 100.0 ? p.trackVar : 100.0;
    out->speedVariance = p.speedVar;
    out->positionSource = p.positionSource;
    out->confidence = p.confidence;
    // Pseudorange and range-rate satellites by constellation.
    auto mark = [](uint32_t* masks, uint16_t id) {
        if (id <= 32)
            masks[0] |= 1u << (id - 1);
        else if (id <= 51)
            masks[1] |= 1u << (id - 33);
        else if (id <= 65)
            masks[2] |= 1u << (id - 52);
        else
            masks[3] |= 1u << (id - 66);
    };
    for (uint16_t id = 1; id <= kSvCount; ++id) {
        if (p.used.IsSet(id))
            mark(out->firstMasks, id);
        if (p.rrUsed.IsSet(id))
            mark(out->secondMasks, id);
    }
}
