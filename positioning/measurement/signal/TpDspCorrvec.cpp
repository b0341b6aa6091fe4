// Correlation-vector histories and their evaluation.
#include "TpDspCorrvec.h"

#include <cmath>
#include <cstring>

#include "TpDspBase.h"
#include "TpLog.h"
#include "TpUtlMath.h"

namespace {
// Keeps a ring of correlation vectors, one per second, and judges their sum. Push accepts only
// consecutive seconds, so the history never spans a gap. Evaluate sums the newest entries, fits a
// peak and then uses a least squares triangle fit to confirm or reject it against limits that
// depend on signal strength and depth.
const char kModule[] = "tpmarloctrl/dsp/tpdsp_corrvec";
}

int TpDspNominalDepth(float ss)
{
    struct Band {
        float above;
        int depth;
    };
    static const Band kBands[] = {{-140.0f, 1}, {-147.0f, 2}, {-148.5f, 3}, {-150.0f, 4},
        {-153.0f, 8}, {-154.0f, 10}, {-155.0f, 12}, {-158.0f, 20}, {-159.0f, 24}};
    // The bands run from strong to weak and the first match wins. The comparison is strict, so
    // exactly -140 dBm gives 2; -159 dBm and below, and NaN, give 32.
    for (const Band& b : kBands)
        if (ss > b.above)
            return b.depth;
    return 32;
}

float TpDspLsThreshold(float ss, uint32_t depth)
{
    // The strength in whole dB as the phone converts it: NaN counts as 0, huge values saturate.
    const int32_t s = TpDoubleToS32(ss);
    if (s >= -124)
        return 0.135f;
    if (s >= -129)
        return 0.13f;
    if (s >= -134)
        return 0.125f;
    if (s >= -139)
        return 0.075f;
    // Below -139 dB, a sum of less than half the nominal depth gets the tightest limit. At -150
    // dBm the nominal depth is 8, so depth 3 gives 0.06 while depth 4 goes on to 0.15.
    if (depth < static_cast<uint32_t>(TpDspNominalDepth(ss)) / 2)
        return 0.06f;
    if (s >= -145)
        return 0.095f;
    if (s >= -147)
        return 0.121f;
    if (s >= -151)
        return 0.15f;
    if (s >= -154)
        return 0.175f;
    return 0.2f;
}

// Grades from 1 (least suspicious) to 3. At -126 dBm and above the triangle error is ignored and
// the grade stops at 2. At -130 dBm an error of 0.05 with a fit offset of 0.2 gives 2.
int TpDspMultipathIndicatorLs(float ss, float errLs, float fit)
{
    int result;
    if (ss >= -126.0f)
        result = std::fabs(fit) > 1.0f ? 2 : 1;
    else if (std::fabs(fit) > 1.5f || errLs > 0.08f)
        result = 3;
    else if (errLs > 0.04f || std::fabs(fit) > 1.0f)
        result = 2;
    else
        result = 1;
    TP_LOG(95, "SetMultipathIndicator: fHssSS=%.1f, fErrLS=%.3f, fFit=%.3f  Indicator = %d\n", ss,
        errLs, fit, result);
    return result;
}

TpDspCorrvec::TpDspCorrvec(uint32_t capacity, uint32_t taps) : m_capacity(capacity), m_taps(taps)
{
    if (capacity == 0 || capacity > kMaxCapacity) {
        TpLog::AssertFailed(kModule, 38);
        // After the assertion the size is clamped, so the ring and its loops stay within the
        // arrays.
        m_capacity = capacity == 0 ? 1 : kMaxCapacity;
    }
    if (taps == 0 || taps > kMaxTaps) {
        TpLog::AssertFailed(kModule, 41);
        m_taps = taps == 0 ? 1 : kMaxTaps;
    }
}

void TpDspCorrvec::Clear()
{
    m_wrapped = 0;
    m_write = 0;
    m_newest = 0;
    std::memset(m_entries, 0, sizeof m_entries);
    std::memset(m_sum, 0, sizeof m_sum);
    m_sumSecond = 0;
}

// Adds the vector of one second. If the newest is 100, another 100 is ignored, 101 is appended,
// and 99 or 103 clears the history and starts again.
void TpDspCorrvec::Push(const uint32_t* values, uint32_t n, uint32_t second)
{
    if (n > m_taps) {
        TpLog::AssertFailed(kModule, 92);
        n = m_taps;
    }
    if (Count() > 0) {
        const uint32_t newest = m_entries[m_newest].second;
        if (second == newest)
            return;
        if (second < newest || second > newest + 1)
            Clear(); // a gap breaks the history
    }
    Entry& e = m_entries[m_write];
    // Taps beyond n must read as zero, not as remains of the entry overwritten here.
    std::memset(e.values, 0, sizeof e.values);
    std::memcpy(e.values, values, n * sizeof(uint32_t));
    e.second = second;
    m_newest = m_write;
    if (++m_write >= m_capacity) {
        m_write = 0;
        m_wrapped = 1;
    }
}

// Adds up the newest entries and returns the internal buffer, which the next Sum or Clear
// overwrites.
const uint32_t* TpDspCorrvec::Sum(uint32_t depth)
{
    if (depth > m_capacity) {
        TpLog::AssertFailed(kModule, 137);
        depth = m_capacity;
    }
    std::memset(m_sum, 0, sizeof m_sum);
    if (depth > Count()) {
        TpLog::AssertFailed(kModule, 155);
        depth = Count();
    }
    uint32_t at = m_write;
    for (uint32_t k = 0; k < depth; ++k) {
        // Walks backwards from the next free entry: with capacity 4 and m_write 1, a depth of 3
        // visits 0, 3 and 2.
        at = at == 0 ? m_capacity - 1 : at - 1;
        for (uint32_t t = 0; t < m_taps; ++t)
            m_sum[t] += m_entries[at].values[t];
    }
    m_sumSecond = NewestSecond();
    return m_sum;
}

void TpDspCorrvec::CopySum(uint32_t* out) const
{
    std::memcpy(out, m_sum, m_taps * sizeof(uint32_t));
}

// Returns 0 while the history is shorter than the requested depth, otherwise 1. A return of 1 does
// not mean a good peak: validity is 1 for accepted and 2 for rejected.
int TpDspCorrvecEval::Evaluate(float ss, TpDspCvResult* r, uint32_t h, uint32_t* copy)
{
    // The depth is an input inside the result, so it has to survive the reset.
    const uint16_t depth = r->depth;
    *r = TpDspCvResult();
    r->depth = depth;
    if (m_history->Count() < depth)
        return 0;
    const uint32_t* sum = m_history->Sum(depth);
    const uint32_t taps = m_history->Taps();
    float pos = 3.0f, peak = 0.0f, slope = 1.0f;
    const uint32_t fit = TpDspBase::PeakFit(sum, taps, h, &pos, &peak, &slope);
    r->validity = fit == TP_PEAKFIT_OK ? 1 : 2;
    r->position = pos;
    r->peak = peak;
    r->slope = slope;
    // Copied before the validity test, so the caller gets the sum even when the fit failed.
    if (copy != nullptr)
        m_history->CopySum(copy);
    if (r->validity != 1)
        return 1;
    if (m_history->NewestSecond() != m_history->SumSecond())
        TpLog::AssertFailed(kModule, 95);
    r->metric = TpDspBase::QuellansMetric(sum, taps, pos, peak, slope);
    float lsIndex = 0.0f;
    r->lsError = TpDspBase::LeastSquaresTriangleFit(sum, taps < 7 ? taps : 7, &lsIndex);
    r->multipath = TpDspMultipathIndicatorLs(ss, r->lsError, pos - 3.0f);
    const float threshold = TpDspLsThreshold(ss, depth);
    // Two independent rejections: too large a triangle error, or a peak more than 0.5 taps from
    // the triangle's or more than 2.5 from the centre at 3. A peak at 5.6 is thus rejected.
    if (r->lsError > threshold) {
        r->validity = 2;
        TP_LOG(95,
            "LS Metric used to set CV as invalid: fErrLS = %f, threshold is %f, SS=%.2fdBm, "
            "depth=%d\n",
            r->lsError, threshold, ss, depth);
    } else if (std::fabs(pos - lsIndex) > 0.5f || std::fabs(pos - 3.0f) > 2.5f) {
        r->validity = 2;
        TP_LOG(95,
            "LS Metric Fit used to set CV as invalid: fIndexErr=%.2f, fFitWRTCenterOfCV=%.2f "
            "fLeastSquaresTriangleFitIndex=%.2f, SS=%.2fdBm, depth=%d\n",
            std::fabs(pos - lsIndex), pos - 3.0f, lsIndex, ss, depth);
    }
    return 1;
}
