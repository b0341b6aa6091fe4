// The DSP filter block's update: HSS and LSS regimes, code-carrier smoothing, multipath
// detection, and the Doppler and code peak written back with their uncertainties.
#include "TpMeDspFilter.h"

#include <cmath>

#include "TpDspBase.h"
#include "TpLog.h"
#include "TpUtlMath.h"

namespace {

// Turns one block of correlator results into signal strength, Doppler and code peak, and into
// corrections for the tracking loops. Init clears the per-channel state and Setup then supplies
// the block layout, so Setup has to come after Init. Update estimates strength and code
// uncertainty, then takes either the LSS tracker or, for HSS, the code-carrier smoother with the
// multipath detector. Both paths share m_dRangeAcc, the clock drift in metres, which is added to
// the code before filtering and taken off again afterwards. m_bFirstUpdate and m_bCcReset carry
// the start conditions from one block to the next.
const char kModule[] = "tpmarloctrl/dsp/DSPTrack/tpme_dspfilter";
constexpr double kC = 299792458.0;
constexpr double kTwoM32 = 1.0 / 4294967296.0;

} // namespace

void ClearCorrections(TpDspCorrections* record)
{
    for (double& v : record->values)
        v = 0.0;
    record->kinds.ClearAll();
}

TpMeDspFilter::TpMeDspFilter(TpDspBase* dsp, const TpDspSysParams* params,
    TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj)
    : m_otLssTrk(dsp),
      m_dsp(dsp),
      m_pSysParams(params),
      m_pAidFilter(aidFilter),
      m_pSrchObj(srchObj)
{
    CheckHook(0x4104);
    TP_LOG(119, "Size,m_otLssTrk,%ld\n", static_cast<long>(sizeof m_otLssTrk));
    TP_LOG(119, "Size,m_otCodeCarrTrk,%ld\n", static_cast<long>(sizeof m_otCodeCarrTrk));
    TP_LOG(119, "Size,m_otDetMultpth,%ld\n", static_cast<long>(sizeof m_otDetMultpth));
    // Satellite 255 and channel -1 stand in until a real Init; the coherent length and sample rate
    // stay 0 until Setup.
    Init(255, -1, 0.0);
}

// Without a DSP object the result is -8, just outside the GLONASS channel range of -7 to +6.
int8_t TpMeDspFilter::GlnsK() const { return m_dsp != nullptr ? m_dsp->GetGlnsK() : -8; }

double TpMeDspFilter::CarrierHz() const
{
    return (m_dsp != nullptr && m_dsp->IsGlns()) ? 1602e6 + GlnsK() * 562.5e3 : 1575.42e6;
}

// In metres per cycle. GLONASS depends on the frequency channel: K = 0 gives 299792458 /
// 1602000000 = 0.187136 m.
double TpMeDspFilter::Wavelength() const
{
    if (m_dsp != nullptr && m_dsp->IsGlns())
        return kC / (1602000000.0 + GlnsK() * 562500.0);
    return 0.19029367;
}

void TpMeDspFilter::Init(uint8_t svId, int8_t chan, double doppler)
{
    m_ucSvId = svId;
    m_scChan = chan;
    m_ucCoh = 0;
    m_usBlockMs = 0;
    m_ulSampleRate = 0;
    // Doppler is a fraction of the carrier, and an approaching satellite has a negative range
    // rate: 1e-6 becomes about -299.8 m/s.
    m_fRangeRate = static_cast<float>(doppler * -kC);
    m_ulTimeFrac = 0;
    m_dRangeAcc = 0.0;
    m_dCarrRange = 0.0;
    m_bFirstUpdate = 1;
    m_bCcReset = 1;
}

void TpMeDspFilter::Setup(
    bool zoom, uint8_t coh, uint8_t pullIn, uint16_t blockMs, uint32_t rate, uint32_t timeFrac)
{
    m_bZoom = zoom ? 1 : 0;
    m_ucCoh = coh;
    m_ucFreqHz = pullIn;
    m_usBlockMs = blockMs;
    m_ulSampleRate = rate;
    m_ulTimeFrac = timeFrac;
    // Has to come last, because ConfigureLss reads the fields stored above.
    Restart();
}

void TpMeDspFilter::Restart()
{
    ConfigureLss();
    m_otCodeCarrTrk.Restart();
}

void TpMeDspFilter::ConfigureLss()
{
    const bool glns = m_dsp != nullptr && m_dsp->IsGlns();
    TpDspLssTrkCfg cfg;
    cfg.rangeRateScale = static_cast<float>(Wavelength() * m_ucFreqHz);
    // Metres per code chip divided by the delays per chip. GPS gives 293.05225 / 2 = 146.5 m
    // normally and 293.05225 / 5 = 58.6 m with zoom.
    cfg.metresPerDelay = static_cast<float>((glns ? 586.678 : 293.05225) / (m_bZoom ? 5 : 2));
    cfg.coh = m_ucCoh;
    // Whole coherent intervals in a block: 100 ms with coh 20 gives 5, and a remainder is dropped.
    // A coherent length of 0 gives 0 blocks instead of a division by zero.
    cfg.blocks = static_cast<uint16_t>(m_ucCoh != 0 ? m_usBlockMs / m_ucCoh : 0);
    m_otLssTrk.Configure(cfg);
}

void TpMeDspFilter::InitLss(const TpDspLssTrkStart& start) { m_otLssTrk.Init(start); }

void TpMeDspFilter::ResetLss(TpDspLssTrkStart start, double timeFrac)
{
    m_ulTimeFrac = static_cast<uint32_t>(timeFrac * 4294967296.0);
    start.range = m_dRangeAcc;
    m_otLssTrk.Reset(start);
}

// Changes meas in place and also returns a copy of it. The order matters: strength and drift come
// first because both regimes use them, and the multipath result is needed before the uncertainties
// are written back.
TpMeSigMeas TpMeDspFilter::Update(
    TpMeSigMeas& meas, const TpDspFiltIn& in, TpDspFiltOut* out, bool wipeOff)
{
    const bool lss = in.flags.IsSet(TP_FILTIN_LSS);
    const bool peakFit = in.flags.IsSet(TP_FILTIN_PEAK_FIT);
    const double lambda = Wavelength();
    // thr0 gates the code peak and thr1 the Doppler in the HSS path; both fall back to -148 dBm
    // without system parameters.
    const float thr0 = m_pSysParams != nullptr ? m_pSysParams->v[0] : -148.0f;
    const float thr1 = m_pSysParams != nullptr ? m_pSysParams->v[1] : -148.0f;
    out->lssPeakValid = 0;
    meas.dop += 0.5 * in.aid.dopRate;
    TP_LOG(87, "TrkFrq(%i,%i,%9.6f) <RngRt=%20.10e,%20.10e>\n", m_ucSvId, m_scChan, in.timeStamp,
        meas.dop * -kC, static_cast<double>(m_fRangeRate));
    // Signal strength and code uncertainty.
    const float coh = m_ucCoh != 0 ? m_ucCoh : 1;
    float s = in.snr;
    // On the first LSS block the aided strength sets a floor for the measured ratio. An aided -140
    // with coh 20 gives 10^((0 + 13.01) / 10) = 20, so a measured 12 would be raised to 20.
    if (m_bFirstUpdate && lss)
        s = std::fmax(s,
            static_cast<float>(
                std::pow(10.0, (in.aid.ss + 140.0 + 10.0 * std::log10(coh)) / 10.0)));
    // Keeps the ratio positive, since the code uncertainty below divides by its square root.
    if (s <= 0.0f)
        s = 1e-6f;
    meas.ss = TpDspBase::RatioToDbmF(s, coh);
    // In seconds, shrinking with sample rate and signal strength: 2046000 samples/s and s = 4 give
    // 6.67e-8 s, about 20 m. The floor of 6.67e-9 s is 2 m.
    double codeUnc = m_ulSampleRate != 0 ? 0.2728 / (m_ulSampleRate * std::sqrt(s)) : 1.0;
    if (codeUnc < 6.671281903963041e-9)
        codeUnc = 6.671281903963041e-9;
    // Drift of the time stamps' millisecond fraction.
    const uint32_t f = TpDspBase::FracToU32(in.timeStamp * 1000.0);
    // The unsigned difference read as signed survives a millisecond rollover: going from 0.999 to
    // 0.001 ms counts as +0.002 ms, or about 600 m, not -0.998 ms. This holds while the change
    // between updates stays below half a millisecond.
    m_dRangeAcc += static_cast<int32_t>(f - m_ulTimeFrac) * kTwoM32 * kC * 0.001;
    m_ulTimeFrac = f;
    // Kept because the smoothed value may replace meas.codePeak before the code correction is
    // worked out.
    const double startCode = meas.codePeak;
    // Every HSS block seeds the LSS tracker again, so a later switch to LSS starts from the latest
    // code and Doppler. Once LSS is running, only its first update seeds it here.
    if (m_bFirstUpdate || !lss) {
        TpDspLssTrkStart start;
        start.quantity = in.bHL ? 0 : 1;
        if (m_bFirstUpdate && lss) {
            start.range = 0.0;
            start.rate = -in.acqFreqHz * lambda;
        } else {
            start.range = meas.codePeak * kC + m_dRangeAcc;
            start.rate = -meas.dop * CarrierHz() * lambda;
        }
        m_lssStart = start;
        InitLss(start);
    }
    TP_LOG(87,
        "HssTrkAlwaysOut(%i,%i,%9.6f) "
        "<Rng=%5.1f,%5.1f><RngRt=%5.3f,%5.3f><SgStr=%2.1f><PeakFitValid=%c> \n",
        m_ucSvId, m_scChan, in.timeStamp, meas.codePeak * kC, codeUnc * kC, meas.dop * -kC,
        meas.dopUnc * kC, meas.ss, peakFit ? 'T' : 'F');
    bool lssValid = false;
    if (lss) {
        const double scale = in.bHL ? m_otLssTrk.NoiseRatio() : 1.0;
        const double powers[3] = {static_cast<double>(in.lssPrompt) * scale,
            static_cast<double>(in.lssHighLow) * scale,
            static_cast<double>(in.lssLateEarly) * scale};
        const double accel = -299792448.0 * in.aid.dopRate;
        m_lssCode = in.lssCoh;
        // The saved start keeps its range, while the quantity and rate are refreshed from this
        // block.
        TpDspLssTrkStart acq = m_lssStart;
        acq.quantity = in.bHL ? 0 : 1;
        acq.rate = -in.acqFreqHz * lambda;
        LssTrkIn li;
        li.acq = &acq;
        li.powers = powers;
        li.accel = &accel;
        li.cohCode = &m_lssCode;
        li.startSs = meas.ss;
        li.wipeOff = wipeOff ? 1 : 0;
        li.svId = m_ucSvId;
        li.timeMs = TpDoubleToU32(in.timeStamp * 1000.0);
        li.channel = m_scChan;
        li.aidRangeUnc = in.aid.timeUnc;
        li.aidDop = in.aid.dop;
        li.accumAcqRange = m_dRangeAcc;
        li.aidPresent = in.flags.IsSet(TP_FILTIN_FORCED_WINDOW) ? 1 : 0;
        li.glnsDataKnown = wipeOff ? 1 : 0;
        m_otLssTrk.Update(li, &m_lssOut, out->failFlags);
        lssValid = m_lssOut.valid != 0;
        if (lssValid) {
            out->flags.Set(TP_FILTOUT_CODE);
            out->codeCorr = -m_lssOut.rangeAdjDelays;
            out->flags.Set(TP_FILTOUT_CARRIER);
            out->carrCorr = m_lssOut.rateAdj;
        }
        // Modes 5 and 6 use the same bandwidths as 2 and 3 but also ask for termination: mode 5
        // gives bwCode 2, loopBw 30 and the terminate flag.
        const int32_t m = m_lssOut.desiredMode;
        if (out->failFlags != nullptr && (m == 5 || m == 6))
            out->failFlags->Set(8);
        if (m == 5 || m == 6)
            out->flags.Set(TP_FILTOUT_TERMINATE);
        out->flags.Set(TP_FILTOUT_LSS);
        if (m == 2 || m == 5) {
            out->bwCode = 2;
            out->loopBw = 30.0f;
        } else if (m == 3 || m == 6) {
            out->bwCode = 4;
            out->loopBw = 25.0f;
        } else if (m == 4) {
            out->bwCode = 8;
            out->loopBw = 10.0f;
        } else {
            TpLog::AssertFailed(kModule, 430);
        }
    }
    const bool firstFix = m_dsp != nullptr && m_dsp->HasFirstFix();
    TP_LOG(
        87, "FirstFix(%i,%i,%9.6f) %c\n", m_ucSvId, m_scChan, in.timeStamp, firstFix ? 'T' : 'F');
    // HSS: carrier-smoothed code and multipath.
    TpDspCodeCarrOut cc;
    bool ccValid = false;
    bool useMp = false;
    if (!lss) {
        useMp = peakFit && meas.ss >= thr0;
        if (useMp && !firstFix) {
            // refWord still holds the multipath class that came in with meas. Before the first fix
            // the detector below does not run, so the class widens the uncertainty directly: 2
            // gives 25 m and 3 gives 50 m, both stored in seconds.
            if (meas.refWord == 2)
                codeUnc = 8.339102e-8;
            else if (meas.refWord == 3)
                codeUnc = 1.6678204e-7;
        }
        const double carrierRange = (in.carrierPhase - in.prevPllPhase) * lambda;
        TpDspCodeCarrIn ci;
        ci.code = meas.codePeak * kC + m_dRangeAcc;
        ci.unc = codeUnc * kC;
        ci.rate = -meas.dop * kC;
        ci.rateUnc = meas.dopUnc * kC;
        // Smoothing needs a strong block with a valid peak fit as its baseline. That block only
        // stores the code and carrier reference, so smoothed output can appear from the next block
        // at the earliest.
        if (m_bCcReset) {
            if (meas.ss >= thr0 && meas.ss >= thr1 && peakFit) {
                m_otCodeCarrTrk.Init(ci);
                m_otCodeCarrTrk.Restart();
                m_dCarrRange = carrierRange;
                m_bCcReset = 0;
                TP_LOG(87, "CodeCarrTrkReset(%i,%9.6f)\n ", m_ucSvId, in.timeStamp);
            }
        } else {
            // The smoother takes the change in carrier range since the previous block: 100 more
            // GPS cycles add about 19.03 m.
            ci.carrierChange = carrierRange - m_dCarrRange;
            m_dCarrRange = carrierRange;
            ci.valid[0] = meas.ss >= thr0 && peakFit;
            ci.valid[1] = meas.ss >= thr1;
            ci.valid[2] = in.pllLocked;
            m_otCodeCarrTrk.Update(ci, &cc);
            ccValid = cc.valid != 0;
            // An invalid result forces a new baseline at the next block that is strong enough.
            if (!ccValid)
                m_bCcReset = 1;
        }
        if (!useMp && !ccValid) {
            m_otDetMultpth.Reset();
            TP_LOG(87, "MultipathResetHss(%i,%9.6f) \n", m_ucSvId, in.timeStamp);
        }
    }
    if (firstFix) {
        TpDspMultpthIn mi{0.0f, in.quellans, meas.ss, static_cast<uint8_t>(useMp ? 1 : 0)};
        TpDspMultpthOut mo;
        m_otDetMultpth.Update(mi, &mo);
        meas.refWord = static_cast<uint32_t>(mo.result);
        // cc.unc is in metres but codeUnc is in seconds, hence the division in one branch only.
        if (mo.flag) {
            if (ccValid)
                cc.unc = mo.value;
            else
                codeUnc = mo.value / kC;
        }
    }
    // Doppler.
    if (lss) {
        meas.ss = m_lssOut.ss;
        meas.flags.Set(TP_SIGMEAS_SS);
        const bool glnsNoWipe = m_dsp != nullptr && m_dsp->IsGlns() && !wipeOff;
        // GLONASS without data wipe-off needs a stronger signal: -158 dBm passes for GPS but is
        // refused here.
        const float need = glnsNoWipe ? -154.0f : -163.5f;
        const bool ok = (in.flags.IsSet(TP_FILTIN_FORCED_WINDOW) || m_otLssTrk.AidMode() == 2)
            && lssValid && m_lssOut.ss > need;
        if (ok) {
            meas.dop = -m_lssOut.rate / kC;
            meas.dopUnc = m_lssOut.rateRmse / kC;
            meas.flags.Set(TP_SIGMEAS_DOP);
            m_fRangeRate = m_lssOut.rate;
            // Takes off the drift that was added to the range, so the peak is relative to the
            // current time stamp again.
            meas.codePeak = static_cast<float>((m_lssOut.range - m_dRangeAcc) / kC);
            meas.codePeakUnc = static_cast<float>(m_lssOut.rangeRmse / kC);
            meas.flags.Set(TP_SIGMEAS_PEAK);
            out->lssPeakValid = 1;
        } else {
            meas.flags.Reset(TP_SIGMEAS_PEAK);
        }
        out->flags.Set(TP_FILTOUT_CARRIER);
        out->carrCorr = static_cast<float>(3.0 * 299792448.0 * in.aid.dopRate - m_fRangeRate);
        // m_dCarrRange is not followed during LSS, so a return to HSS must start from a new
        // carrier baseline.
        m_bCcReset = 1;
    } else {
        if (meas.ss >= thr1) {
            // Smoothed values replace the raw ones only after the first fix; until then the
            // smoother runs without affecting the reported Doppler or code peak.
            if (firstFix && ccValid) {
                meas.dop = -cc.rate / kC;
                meas.dopUnc = cc.rateUnc / kC;
                m_bCcReset = 0;
            }
            meas.flags.Set(TP_SIGMEAS_DOP);
            m_fRangeRate = static_cast<float>(-meas.dop * CarrierHz() * lambda);
        } else {
            m_bCcReset = 1;
            meas.dopUnc = 1000000.0;
        }
        out->flags.Reset(TP_FILTOUT_CODE);
        out->codeCorr = 0.0f;
        if (meas.ss >= thr0) {
            if (peakFit) {
                if (firstFix && ccValid) {
                    meas.codePeak = static_cast<float>((cc.code - m_dRangeAcc) / kC);
                    meas.codePeakUnc = static_cast<float>(cc.unc / kC);
                    m_bCcReset = 0;
                } else {
                    meas.codePeakUnc = static_cast<float>(codeUnc);
                }
                meas.flags.Set(TP_SIGMEAS_PEAK);
                // The code loop is steered only when the class is 1, by the unsmoothed incoming
                // peak converted from seconds to samples.
                if (meas.refWord == 1) {
                    out->flags.Set(TP_FILTOUT_CODE);
                    out->codeCorr = static_cast<float>(startCode * m_ulSampleRate);
                }
            } else {
                // A strong signal without a peak fit reports neither code nor Doppler, even if the
                // Doppler flag was set just above.
                meas.flags.Reset(TP_SIGMEAS_PEAK);
                meas.flags.Reset(TP_SIGMEAS_DOP);
            }
        } else {
            meas.flags.Reset(TP_SIGMEAS_PEAK);
            m_bCcReset = 1;
            meas.codePeakUnc = 100000.0f;
        }
    }
    m_bFirstUpdate = 0;
    return meas;
}
