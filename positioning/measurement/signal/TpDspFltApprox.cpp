// The tracking filter block's small filters: the low-signal track filter with its gain tables,
// correlator attenuation model, validity and kill decisions; the carrier-smoothed code filter;
// the multipath detector.
#include "TpDspFltApprox.h"

#include <cmath>

#include "TpDspBase.h"
#include "TpLog.h"
#include "TpMeMeasAidFilter.h"

namespace {

// Module name passed to the assertion handler, so a failed check can be traced to the low-signal
// track filter.
const char kModule[] = "tpdsp_fltapprox_lsstrk";
constexpr double kPi = 3.14159265358979323846;
constexpr double kC = 299792458.0;

// One gain row: threshold (dBm, "at or above"), K00, K01, K10, K11, K22, then v, D, u, C, w.
struct GainRow {
    // A row applies when the predicted level is at or above this threshold, so each table runs
    // from strong to weak.
    float at;
    // k00, k01, k10 and k11 turn the range and rate innovations into range and rate corrections;
    // k22 alone corrects the level.
    double k00, k01, k10, k11, k22;
    // Used only for the innovation statistic of the two-block mode, where v scales a quadratic
    // form built from the other four.
    float v, d, u, c, w;
};

// Threshold of the closing row in each table, low enough that any real level matches it.
constexpr float kLower = -1.0e9f;

// clang-format off
const GainRow kVlss[] = {
    {-157, 0.00168632, 0.00110551, 5.88462e-05, 0.000236607, 2.87409e-05, 1, 0, 0, 0, 0},
    {-159, 0.00958689, 0.00235278, 0.00011935, 0.00040116, 0.000203906, 1, 0, 0, 0, 0},
    {kLower, 0.0151828, 0.00371772, 0.000187903, 0.000513809, 0.000319428, 1, 0, 0, 0, 0},
};
const GainRow kDlss[] = {
    {-161.33f, 0.00690017, 0.000968519, 2.27603e-05, 0.000151877, 0.000159407, 1, 0, 0, 0, 0},
    {-162.66f, 0.00555251, 0.00135533, 3.15927e-05, 8.96436e-05, 0.000117512, 1, 0, 0, 0, 0},
    {kLower, 0.00879036, 0.00212038, 4.90197e-05, 0.000117935, 0.000185668, 1, 0, 0, 0, 0},
};
const GainRow kLss[] = {
    {-147, 0.00290315, 0.000249349, 2.40605e-05, 0.000934236, 0.000100359, 0.5f, 1.46935e-06f, 8.2994e-07f, -4.17495e-08f, 3.60746e-08f},
    {-148, 0.00332681, 0.000327983, 3.1266e-05, 0.00116733, 0.000114631, 0.6875f, 1.73223e-06f, 1.04572e-06f, -4.99419e-08f, 5.58724e-08f},
    {-149, 0.00382622, 0.000431833, 4.06486e-05, 0.00145429, 0.000130405, 0.6875f, 2.00703e-06f, 1.29815e-06f, -5.90251e-08f, 8.61385e-08f},
    {-150, 0.00442651, 0.000570194, 5.2989e-05, 0.00180435, 0.000147814, 0.785714f, 2.28557e-06f, 1.58652e-06f, -6.90412e-08f, 1.31831e-07f},
    {-151, 0.00516237, 0.000756614, 6.94289e-05, 0.00222593, 0.000167054, 0.6875f, 2.55928e-06f, 1.90752e-06f, -8.01032e-08f, 1.99579e-07f},
    {-152, 0.00607988, 0.00101092, 9.16413e-05, 0.00272498, 0.000188427, 0.814815f, 2.82023e-06f, 2.25514e-06f, -9.24096e-08f, 2.97554e-07f},
    {-153, 0.00723823, 0.00136171, 0.000122038, 0.00330263, 0.000212409, 0.758621f, 3.06202e-06f, 2.62082e-06f, -1.06215e-07f, 4.34642e-07f},
    {kLower, 0.00871124, 0.00184899, 0.000163981, 0.00395314, 0.000239736, 0.733333f, 3.28029e-06f, 2.99416e-06f, -1.21738e-07f, 6.18657e-07f},
};
// clang-format on

template <size_t N> const GainRow& Pick(const GainRow (&rows)[N], double m)
{
    // The first match wins, which is right only while thresholds descend. With kLss a level of
    // -150.5 fails -150 and takes the -151 row.
    for (const GainRow& r : rows)
        if (m >= r.at)
            return r;
    // Reached only if no comparison holds, as with a NaN level; it falls back to the
    // weakest-signal gains.
    return rows[N - 1];
}

// 2^(x * 0.664385618977472) by the integer part and a first-order fraction.
double LevelToPower(double level)
{
    // The factor is 0.2 * log2(10), so the result approximates 10^(level / 5). One unit of level
    // is therefore 2 dB, which is why levels are doubled wherever they are turned into dBm.
    const double x = level * 0.664385618977472;
    const double i = std::trunc(x);
    const double f = x - i;
    // The fraction is handled linearly and the integer part as an exponent. Level 5 gives x =
    // 3.322, so 8 * (1 + 0.322 * 0.693) = 9.79 against an exact 10. Truncation goes toward zero,
    // so a negative level has a negative fraction and still works: -5 gives about 0.097.
    return std::ldexp(1.0 + f * 0.6931467056274414, static_cast<int>(i));
}

} // namespace

// --- Low-signal track filter ---

TpDspLssTrk::TpDspLssTrk(TpDspBase* owner) : pOwner(owner) { CheckHook(0x4123); }

// Without an owner the filter behaves as for a non-GLONASS signal.
bool TpDspLssTrk::Glns() const { return pOwner != nullptr && pOwner->IsGlns(); }

double TpDspLssTrk::Wavelength() const
{
    // GLONASS satellites each have their own carrier, 562.5 kHz apart around 1602 MHz, so the
    // wavelength depends on the channel number.
    if (Glns())
        return kC / (1602e6 + pOwner->GetGlnsK() * 562.5e3);
    // The speed of light divided by the 1575.42 MHz L1 carrier, in metres.
    return 0.19029367;
}

// Derives all constants that depend on the coherent time and block count. It must run before
// Update, which reads the mode blocks, level references and scales. It also clears a pending level
// restart, so a Reset made earlier would lose its effect on the level.
void TpDspLssTrk::Configure(const TpDspLssTrkCfg& cfg)
{
    const float n0 = pOwner != nullptr ? pOwner->GetNoiseTableValue(cfg.coh, 0) / 16133.0f : 1.0f;
    const float n1 = pOwner != nullptr ? pOwner->GetNoiseTableValue(cfg.coh, 1) / 16133.0f : 1.0f;
    // The test keeps a zero table value from causing a division by zero; the ratio is then 0.
    fNoiseRatio = n1 != 0.0f ? n0 / n1 : 0.0f;
    iAidMode = 2;
    fNoiseLow = 5.0f;
    fNoiseHigh = 19.6f;
    ucCoh = cfg.coh;
    // Reference in dBm for the level state, where dBm = 2 * level + reference. With a coherent
    // time of 20 this one is -10 * log10(100) - 140 = -160 and the high-noise one about -165.9.
    fLvlRefLow = static_cast<float>(-10.0 * std::log10(cfg.coh * 5.0) - 140.0);
    fLvlRefHigh = static_cast<float>(-10.0 * std::log10(cfg.coh * 19.6) - 140.0);
    // Floors are stored in level units, so the dBm limit is shifted by the reference and halved.
    // With a reference of -160 the first is (-163.5 + 160) / 2 = -1.75. The order of the four
    // entries must match the index computed in LevelFloor.
    m_floors[0] = (-163.5f - fLvlRefLow) / 2;
    m_floors[1] = (-163.5f - fLvlRefHigh) / 2;
    m_floors[2] = (-166.5f - fLvlRefLow) / 2;
    m_floors[3] = (-166.5f - fLvlRefHigh) / 2;
    // Half the dB distance between the two references, about 2.97, since one level unit is 2 dB.
    fLvlStep = static_cast<float>(5.0 * std::log10(19.6 / 5.0));
    // Brings raw correlator powers to the scale of the modelled ones. A zero noise value gives a
    // zero scale instead of a division by zero.
    dPowerScale = n0 != 0.0f ? 19.6 / n0 * 0.007934048224136863 : 0.0;
    // Filter step in seconds: a coherent time of 20 ms with 80 blocks gives 1.6 s.
    dUpdateS = cfg.coh * cfg.blocks * 0.001;
    const double lambda = Wavelength();
    static const double kSide[3] = {30.0, 25.0, 10.0};
    for (int k = 0; k < 3; ++k) {
        ModeBlock& b = *pModeBlock[k];
        // The three entries combine 2, 4 and 8 coherent blocks; Update selects them by that
        // number.
        b.n = static_cast<uint8_t>(2 << k);
        // The side offsets are given in Hz and stored as a range rate. At L1, 30 Hz becomes about
        // 5.7 m/s.
        b.sideOffset = lambda * kSide[k];
        // A fifth of a code chip in metres: C/A chips are about 293 m long and GLONASS chips about
        // 587 m.
        b.codeSpacing = Glns() ? 117.3356 : 58.61045;
        // Tabulates the response of n summed 5 ms pieces to a frequency error, in 2 Hz steps up to
        // 100 Hz and scaled by 1000.
        for (int i = 0; i <= 50; ++i) {
            const double f = 2.0 * i, t = 0.005;
            // At zero frequency the quotient would be 0 / 0, so its limit n is written directly.
            // The largest entry, 8000, fits the 16-bit type.
            b.freq[i] = i == 0 ? static_cast<int16_t>(1000 * b.n)
                               : static_cast<int16_t>(std::lround(
                                   1000.0 * std::sin(b.n * kPi * f * t) / std::sin(kPi * f * t)));
        }
        // FreqAtten reads entry k + 1 even when k is 50, so one more entry is needed; its weight
        // is zero there.
        b.freq[51] = 0;
        // Shifting by k + 1 divides by n, which gives the number of combined blocks per update: 80
        // blocks become 40, 20 and 10.
        b.blocks = static_cast<uint16_t>(cfg.blocks >> (k + 1));
        b.noiseLow = fNoiseLow * b.n;
        b.noiseHigh = fNoiseHigh * b.n;
        b.noiseLowTotal = b.noiseLow * b.blocks;
        b.noiseHighTotal = b.noiseHigh * b.blocks;
        b.phase = cfg.coh * kPi * 0.001 / lambda;
        b.phaseN = b.n * b.phase;
    }
    usInvalidCnt = 0;
    ulUpdates = 1;
    bReinitLevel = 0;
}

// Begins a new track. The level stays a placeholder, and previous mode 1 makes the next Update
// replace it through InitLevel before any use.
void TpDspLssTrk::Init(const TpDspLssTrkStart& start)
{
    iPrevQuantity = start.quantity;
    m_otKalStateEstVec[0] = start.range;
    m_otKalStateEstVec[1] = start.rate;
    m_otKalStateEstVec[2] = -100000.0;
    iPrevMode = 1;
}

// Moves range and rate to new values but keeps the previous mode and quantity, so the track
// history goes on. The level is set again from the start strength in the next Update.
void TpDspLssTrk::Reset(const TpDspLssTrkStart& start)
{
    m_otKalStateEstVec[0] = start.range;
    m_otKalStateEstVec[1] = start.rate;
    bReinitLevel = 1;
}

void TpDspLssTrk::InitLevel(float ss, bool low)
{
    // At -154 dBm or below the given strength is not used and the level starts from -158.5.
    const float s = ss > -154.0f ? ss : -158.5f;
    // Inverse of 2 * level + reference: -150 dBm with a reference of -160 gives level 5.
    m_otKalStateEstVec[2] = (s - (low ? fLvlRefLow : fLvlRefHigh)) / 2;
}

float TpDspLssTrk::LevelFloor(bool low, bool wipeOff) const
{
    return m_floors[(wipeOff ? 2 : 0) + (low ? 0 : 1)];
}

double TpDspLssTrk::RangeAtten(double e, bool* clamped) const
{
    // Reciprocal of the chip length in metres, so the error is measured in chips.
    const double inv = Glns() ? 0.0017045126296579838 : 0.003412360791116953;
    // Triangular code correlation: at L1 an error of 100 m gives 1 - 0.341 = 0.659. Beyond one
    // chip the value would turn negative, so it is held at zero and the caller is told through
    // clamped.
    const double a = 1.0 - std::fabs(e) * inv;
    *clamped = a < 0.0;
    return a < 0.0 ? 0.0 : a;
}

double TpDspLssTrk::FreqAtten(const ModeBlock& block, double x)
{
    // Turns a range rate in m/s into table units, 256 per 2 Hz step. The response is symmetric, so
    // only the magnitude matters. A rate error of 1 m/s gives 672, which is about 5.25 Hz.
    const uint16_t j = static_cast<uint16_t>(std::abs(static_cast<int32_t>(x * 672.62213)));
    // 12800 is 50 steps of 256, the end of the table; beyond it the last value is held.
    if (j > 12800)
        return block.freq[50] / 256000.0;
    const int k = j / 256, r = j % 256;
    // Linear interpolation between neighbours. For 672, k is 2 and r is 160, so entry 3 weighs 160
    // and entry 2 weighs 96. Dividing by 256000 removes both the weights and the table's factor of
    // 1000.
    return (block.freq[k + 1] * r + block.freq[k] * (256 - r)) / 256000.0;
}

// One predict and correct step. It predicts the state, models the three correlator measurements
// for that prediction, corrects with tabulated gains, then judges the result, sets uncertainties,
// decides whether to end the track and proposes acquisition adjustments. The failure set is
// optional.
void TpDspLssTrk::Update(const LssTrkIn& in, LssTrkOut* out, TpUtlSet* fail)
{
    auto flag = [&](uint32_t bit) {
        if (fail != nullptr)
            fail->Set(bit);
    };
    const int32_t code = in.cohCode != nullptr ? *in.cohCode : 0;
    int mode = 0;
    const ModeBlock* block = nullptr;
    // The number of combined coherent blocks selects the mode. For any other number the mode stays
    // 0 and block stays null, so the block-dependent model terms below come out as zero.
    if (code == 2) {
        mode = 2, block = pModeBlock[0];
    } else if (code == 4) {
        mode = 3, block = pModeBlock[1];
    } else if (code == 8) {
        mode = 4, block = pModeBlock[2];
        // Combining eight blocks is expected only with data wipe-off.
        if (!in.wipeOff)
            TpLog::AssertFailed(kModule, 96);
    } else {
        TpLog::AssertFailed(kModule, 101);
    }
    // Quantity 1 selects the low noise figures and their level reference throughout this step.
    const bool low = in.acq != nullptr && in.acq->quantity == 1;
    // Must come before the prediction, since Init leaves only a placeholder in the level.
    if (iPrevMode == 1 || bReinitLevel) {
        InitLevel(in.startSs, low);
        bReinitLevel = 0;
    }
    if (in.acq != nullptr && in.acq->quantity != iPrevQuantity)
        m_otKalStateEstVec[2] += iPrevQuantity == 1 ? -fLvlStep : fLvlStep;
    const double accel = in.accel != nullptr ? *in.accel : 0.0;
    // Prediction.
    double pred[3] = {m_otKalStateEstVec[0] + dUpdateS * m_otKalStateEstVec[1],
        m_otKalStateEstVec[1] + accel * dUpdateS, m_otKalStateEstVec[2]};
    // The level has no dynamics; its predicted value is simply the last one.
    const double power = LevelToPower(pred[2]);
    const float ref = low ? fLvlRefLow : fLvlRefHigh;
    const double m = 2.0 * pred[2] + ref;
    // Gains come from the predicted level, so no covariance is propagated here.
    const GainRow& g = mode == 3 ? Pick(kVlss, m) : mode == 4 ? Pick(kDlss, m) : Pick(kLss, m);
    // Correlator model.
    const double acqRange = in.acq != nullptr ? in.acq->range : 0.0;
    const double acqRate = in.acq != nullptr ? in.acq->rate : 0.0;
    // Range error of the replica, which was placed at the acquisition range. The model asks what
    // the correlators should show if the prediction were true.
    const double e = pred[0] - acqRange;
    const double spacing = block != nullptr ? block->codeSpacing : 0.0;
    bool cp = false, ce = false, cl = false;
    const double ap = RangeAtten(e, &cp);
    // Early and late are one spacing to either side. At L1 with e = 10 m the early value is 0.834
    // and the late 0.766, so the difference of squares is 0.109; with e = 0 it vanishes. They run
    // out of the correlation triangle sooner than prompt: late above about +234 m, early below
    // about -234 m.
    const double ae = RangeAtten(e - spacing, &ce);
    const double al = RangeAtten(e + spacing, &cl);
    bool attenError = false;
    const char* attenText = "";
    // Each clamped correlator sets its own failure bit, while the text keeps the first one in the
    // order prompt, early, late.
    if (cp) {
        flag(TP_LSSFAIL_PROMPT_ATTEN);
        attenError = true;
        attenText = "PROMPT";
        TP_LOG(87, "LssTrkPromptRngAttenErr RngPred %f AcqRng %f\n ", pred[0], acqRange);
    }
    if (ce) {
        flag(TP_LSSFAIL_EARLY_ATTEN);
        if (!attenError)
            attenText = "EARLY";
        attenError = true;
        TP_LOG(87, "LssTrkEarlyRngAttenErr RngPred %f AcqRng %f\n ", pred[0], acqRange);
    }
    if (cl) {
        flag(TP_LSSFAIL_LATE_ATTEN);
        if (!attenError)
            attenText = "LATE";
        attenError = true;
        TP_LOG(87, "LssTrkLateRngAttenErr RngPred %f AcqRng %f\n", pred[0], acqRange);
    }
    // The same idea in frequency: the response is modelled at the rate error and at one side
    // offset above and below it.
    const double ge = pred[1] - acqRate;
    const double side = block != nullptr ? block->sideOffset : 0.0;
    const double bp = block != nullptr ? FreqAtten(*block, ge) : 0.0;
    const double blow = block != nullptr ? FreqAtten(*block, ge + side) : 0.0;
    const double bhigh = block != nullptr ? FreqAtten(*block, ge - side) : 0.0;
    const double n = (block != nullptr ? block->blocks : 0) * power;
    const double noise
        = block == nullptr ? 0.0 : (low ? block->noiseLowTotal : block->noiseHighTotal);
    // Noise enters only the prompt term, because it cancels in the two differences.
    const double expected[3] = {n * bp * bp * (ae * ae - al * al),
        n * ap * ap * (bhigh * bhigh - blow * blow), n * bp * bp * ap * ap + noise};
    // powers[0] is prompt, powers[1] pairs with the early-late difference and powers[2] with the
    // frequency difference. A null pointer counts as zero power.
    const double prompt = in.powers != nullptr ? in.powers[0] : 0.0;
    const double measured[3] = {(in.powers != nullptr ? in.powers[1] : 0.0) * dPowerScale,
        (in.powers != nullptr ? in.powers[2] : 0.0) * dPowerScale, prompt * dPowerScale};
    const double innov[3]
        = {measured[0] - expected[0], measured[1] - expected[1], measured[2] - expected[2]};
    // Kept so the size of the correction can be checked when the uncertainties are set.
    const double before[2] = {pred[0], pred[1]};
    m_otKalStateEstVec[0] = pred[0] + g.k00 * innov[0] + g.k01 * innov[1];
    m_otKalStateEstVec[1] = pred[1] + g.k10 * innov[0] + g.k11 * innov[1];
    m_otKalStateEstVec[2] = pred[2] + g.k22 * innov[2];
    // Stops a run of weak measurements from pulling the level down without limit. The floor
    // corresponds to -163.5 dBm, or -166.5 with wipe-off.
    const float floor = LevelFloor(low, in.wipeOff != 0);
    if (m_otKalStateEstVec[2] < floor)
        m_otKalStateEstVec[2] = floor;
    const double j = 2.0 * m_otKalStateEstVec[2] + ref;
    // Desired mode.
    int desired = 2;
    // Moves go one mode at a time, with borders at -154 and -161 dBm, so mode 2 cannot ask for
    // mode 4 directly. Entering mode 4 also needs wipe-off. A level exactly on a border keeps the
    // current mode.
    if (mode == 2)
        desired = j < -154 ? 3 : 2;
    else if (mode == 3)
        desired = j > -154 ? 2 : ((j < -161 && in.wipeOff) ? 4 : 3);
    else if (mode == 4)
        desired = j > -161 ? 3 : 4;
    // Validity.
    bool valid = true;
    int32_t reason = 0;
    float rangeRmse = 0.0f, rateRmse = 2.0f;
    bool forcedRmse = false;
    const TpMeMeasAidFilter* filter = pOwner != nullptr ? pOwner->GetAidFilter() : nullptr;
    // Once aiding has been seen, mode 0 stays in force until the next Configure, so a later loss
    // of aid is noticed below.
    if (filter != nullptr && !const_cast<TpMeMeasAidFilter*>(filter)->GetAidedSet().IsEmpty())
        iAidMode = 0;
    if (in.aidPresent) {
        // Three times the uncertainty, but at least 1e-7, which is about 30 m/s as a fractional
        // Doppler.
        const double s = std::fmax(3.0 * in.aidRangeUnc, 1e-7);
        if (s <= 1.2e-7) {
            // Dividing by minus the speed of light turns the range rate into a fractional Doppler,
            // positive when the range shrinks. The comparison is made only when the aid is tight
            // enough.
            const double d = m_otKalStateEstVec[1] / -kC - in.aidDop;
            if (std::fabs(d) > s)
                reason = 7, valid = false;
        } else if (j < -153) {
            reason = 4, valid = false;
        } else if (in.positionComputed) {
            reason = 5, valid = false;
        } else {
            // A reason without rejection: the result stays valid, so a nonzero reason does not by
            // itself mean invalid.
            reason = 6;
        }
    } else if (iAidMode == 0) {
        reason = 13, valid = false;
        flag(TP_LSSFAIL_NO_AID);
    }
    // Overrides whatever the aiding check found. Later checks may replace the reason again, but
    // none of them makes the result valid again.
    if (attenError)
        reason = 8, valid = false;
    double w = 0.0;
    bool toKill = false;
    if (mode == 2) {
        // On the first update after Init, a level already below -154 dBm is too weak to start in
        // this mode.
        if (iPrevMode == 1 && (desired == 3 || desired == 4)) {
            reason = 1, valid = false, forcedRmse = true, toKill = true;
        } else {
            // Quadratic form of the three innovations, with a cross term for range and rate. A
            // large value means the measurements disagree with the prediction. It stays 0 in the
            // weaker modes.
            w = g.v
                * (innov[2] * innov[2] * g.u + innov[1] * innov[1] * g.w + innov[0] * innov[0] * g.d
                    + 2.0 * innov[0] * innov[1] * g.c);
            if (w > 100000005.5)
                reason = 2, valid = false;
            // Compares the raw prompt power, before dPowerScale.
            if (prompt < dMinPrompt)
                reason = 3, valid = false, forcedRmse = true, toKill = true;
        }
    } else if (mode == 3 || mode == 4) {
        // Ten recent prompt powers are kept across changes between modes 3 and 4. On entry from
        // another mode each slot gets a tenth of the limit, so the test works from the first
        // update. With a limit of 1000 the slots hold 100, and one prompt of 40 lowers the sum to
        // 940, which fails.
        if (iPrevMode == 3 || iPrevMode == 4) {
            ucVlssIdx = static_cast<uint8_t>((ucVlssIdx + 1) % 10);
        } else {
            ucVlssIdx = 0;
            for (uint32_t& v : aulVlssBuf)
                v = ulVlssMinSum / 10;
        }
        // Negative powers would not survive the conversion to unsigned, and the upper bound keeps
        // ten entries within 31 bits.
        aulVlssBuf[ucVlssIdx]
            = static_cast<uint32_t>(std::fmin(std::fmax(prompt, 0.0), 214748364.0));
        uint64_t sum = 0;
        for (uint32_t v : aulVlssBuf)
            sum += v;
        if (sum < ulVlssMinSum)
            reason = 10, valid = false;
        if (mode == 4 && j < -166.5)
            reason = 12, valid = false, forcedRmse = true;
        // For GLONASS with unknown data bits the weakest accepted level rises to -154 dBm.
        const double vlssMin = (Glns() && !in.glnsDataKnown) ? -154.0 : -163.5;
        if (mode == 3 && j < vlssMin)
            reason = 11, valid = false, forcedRmse = true;
    }
    (void)toKill;
    // Uncertainties.
    if (valid && !forcedRmse) {
        const bool firstFix = pOwner != nullptr && pOwner->HasFirstFix();
        // Uncertainty grows as the signal weakens: at -150 dBm it is 10.5 m with a first fix and
        // 22.5 m without.
        rangeRmse = static_cast<float>(-1.55 * j - (firstFix ? 222.0 : 210.0));
        const bool big = w > 3.0 || std::fabs(m_otKalStateEstVec[0] - before[0]) > 6.5
            || std::fabs(m_otKalStateEstVec[1] - before[1]) > 2.0;
        // Before the first fix, a large correction or innovation widens both figures: 22.5 m
        // becomes 47.25 m.
        if (mode == 2 && big && !firstFix) {
            rangeRmse *= 2.1f;
            rateRmse = 4.2f;
        }
        if (rangeRmse < 4.0f)
            rangeRmse = 4.0f;
    } else {
        // Marks the result as unusable. Exactly 1000 still passes the limit check below, so an
        // invalid update does not end the track through that check.
        rangeRmse = 1000.0f;
        rateRmse = 1000.0f;
    }
    // Kill decision.
    int32_t kill = 0;
    // The kill checks run in order and a later one overwrites the reason of an earlier one. The
    // three after this one also set the desired mode to 5.
    if (attenError) {
        flag(TP_LSSFAIL_ATTEN);
        desired = desired == 3 ? 6 : 5;
        kill = 1;
    }
    // Only an unbroken run of invalid updates counts. It ends the track at the 26th, or at the 5th
    // for GLONASS with unknown data bits.
    if (valid) {
        usInvalidCnt = 0;
    } else if (++usInvalidCnt >= ((Glns() && !in.glnsDataKnown) ? 5 : 26)) {
        flag(TP_LSSFAIL_INVALID_RUN);
        usInvalidCnt = 0;
        kill = 2;
        desired = 5;
    }
    if (rangeRmse < 0.0f || rangeRmse > 1000.0f) {
        flag(TP_LSSFAIL_RMSE);
        kill = 4;
        desired = 5;
    }
    if (!in.aidPresent && iAidMode == 0) {
        flag(TP_LSSFAIL_NO_AID);
        kill = 5;
        desired = 5;
    }
    // Adjustments of the acquisition parameters.
    out->adjust = 0;
    out->rangeAdjDelays = 0.0f;
    out->rateAdj = 0.0f;
    // Moves the replica only for a valid result whose level lies above the limit of the desired
    // mode.
    if (valid && (((desired == 2 || desired == 3) && j > -163.5) || (desired == 4 && j > -166.5))) {
        // Metres to correlator spacings, with reversed sign: 1 / 58.61 at L1 and 1 / 117.34 for
        // GLONASS.
        const double perM = Glns() ? -0.008522562682628632 : -0.017061803489923477;
        // Combines the range drift expected over one step with a fifth of the accumulated range
        // error. A rate difference of 1 m/s over 1.6 s and an error of 10 m give 3.6 m, or -0.061
        // spacings.
        double adj = ((m_otKalStateEstVec[1] - acqRate) * dUpdateS
                         + (m_otKalStateEstVec[0] - in.accumAcqRange) * 0.2)
            * perM;
        // Limits one step to three quarters of a spacing, about 44 m at L1.
        adj = std::fmax(-0.75, std::fmin(0.75, adj));
        out->rangeAdjDelays = static_cast<float>(adj);
        out->rateAdj = static_cast<float>(accel * -3.0 - m_otKalStateEstVec[1]);
        out->adjust = 1;
    }
    out->range = m_otKalStateEstVec[0];
    out->rate = static_cast<float>(m_otKalStateEstVec[1]);
    out->ss = static_cast<float>(j);
    out->rangeRmse = rangeRmse;
    out->rateRmse = rateRmse;
    out->valid = valid ? 1 : 0;
    out->desiredMode = desired;
    out->invalidReason = reason;
    out->killReason = kill;
    ++ulUpdates;
    // Stored only at the end, because the checks above compare with the previous update.
    if (in.acq != nullptr)
        iPrevQuantity = in.acq->quantity;
    iPrevMode = mode;
    TP_LOG(87, "%sOut %i %i %.3f  Rng %.1f %.1f RngRt %.1f %.1f SgStr %2.1f Valid %c\n",
        mode == 2       ? "LssTrk"
            : mode == 3 ? "VLssTrk"
            : mode == 4 ? "DLssTrk"
                        : "Null",
        in.svId, in.channel, in.timeMs / 1000.0, out->range, out->rangeRmse, out->rate,
        out->rateRmse, out->ss, valid ? 'T' : 'F');
    TP_LOG(87, "%sAux4 %i %i %.3f InvalidMode %s KillMode %s\n", "LssTrk", in.svId, in.channel,
        in.timeMs / 1000.0, reason == 0 ? "Valid" : attenText, kill == 0 ? "No Kill" : "Kill");
}

// --- Carrier-smoothed code ---

TpDspCodeCarrTrk::TpDspCodeCarrTrk() { CheckHook(0x4124); }

// Starts from the raw code value, so the first smoothed result has no older history in it.
void TpDspCodeCarrTrk::Init(const TpDspCodeCarrIn& in)
{
    m_smoothed = in.code;
    m_carrierRef = in.carrierChange;
    for (auto& row : m_cov)
        for (double& v : row)
            v = 0.0;
    m_cov[0][0] = 20.0;
    m_cov[1][1] = in.unc * in.unc;
}

void TpDspCodeCarrTrk::Update(const TpDspCodeCarrIn& in, TpDspCodeCarrOut* out)
{
    // All three validity marks are needed; otherwise the output carries huge uncertainties and a
    // zero valid mark, and the smoothed value is left alone.
    if (in.valid[0] && in.valid[1] && in.valid[2]) {
        // The carrier moves the old value forward and the code then pulls it slightly. From 100
        // with a carrier change of 5, a code value of 107 and count 10, p is 105 and the result
        // 105.2.
        const double p = m_smoothed + in.carrierChange;
        // Starts as a running average and stops falling at 0.02 from count 50 on, so new code
        // values keep some weight.
        const double a = std::fmax(1.0 / m_count, 0.02);
        m_smoothed = p + a * (in.code - p);
        *out = {m_smoothed, in.rate, in.unc * 0.25, in.rateUnc, 1};
    } else {
        *out = {0.0, 0.0, 1000000.0, 1000000.0, 0};
    }
    ++m_count;
}

// --- Multipath detector ---

TpDspDetMultpth::TpDspDetMultpth() { CheckHook(0x4125); }

// Also clears the latch, without which a new detection could never raise the flag again. Zeroed
// samples pass the limits below, so an unfilled window does not cause a detection.
void TpDspDetMultpth::Reset()
{
    m_latched = 0;
    m_firstDetect = 0;
    m_count = 0;
    for (int i = 0; i < 4; ++i)
        m_a[i] = m_b[i] = 0.0f;
}

void TpDspDetMultpth::Update(const TpDspMultpthIn& in, TpDspMultpthOut* out)
{
    // The last four samples are kept in a ring.
    const uint32_t slot = m_count % 4;
    int32_t result = 0;
    // A strong signal gives result 1 without looking at the samples, and its slot is zeroed so
    // that it later counts as passing.
    if (in.ss > -126.5f) {
        m_a[slot] = m_b[slot] = 0.0f;
        result = 1;
    } else if (!in.valid || in.ss < -138.0f) {
        m_a[slot] = m_b[slot] = 0.0f;
        result = 0;
    } else {
        m_a[slot] = in.a;
        m_b[slot] = in.b;
        TP_LOG(87, "MultipathDetDbg(%i) ", static_cast<int>(m_count));
        int a4 = 0, b15 = 0, a30 = 0, b20 = 0;
        for (int i = 0; i < 4; ++i) {
            TP_LOG(87, "<%6.2f,%6.2e>", m_a[i], m_b[i]);
            a4 += m_a[i] <= 4.0f;
            b15 += m_b[i] <= 0.15f;
            a30 += m_a[i] <= 30.0f;
            b20 += m_b[i] <= 0.2f;
        }
        // All four samples must meet both limits. Result 1 is the strict pair, 2 the loose pair
        // and 3 neither, so a single bad sample affects the result until it leaves the ring.
        if (a4 > 3 && b15 > 3)
            result = 1;
        else if (a30 > 3 && b20 > 3)
            result = 2;
        else
            result = 3;
        TP_LOG(87, "<%i> \n", static_cast<int>(result));
    }
    ++m_count;
    // Only the first detection after a Reset is latched.
    if ((result == 2 || result == 3) && !m_latched) {
        m_latched = 1;
        m_firstDetect = m_count;
    }
    // The flag covers the detecting update and the next four: with the first detection at count 7
    // it is raised for counts 7 to 11, whatever the later results are.
    if (m_latched && m_count <= m_firstDetect + 4) {
        out->flag = 1;
        out->value = 100.0f;
    } else {
        out->flag = 0;
        out->value = 0.0f;
    }
    out->result = result;
}
