// The numeric tools every signal-processing object shares: the correlation-peak triangle fit
// and its quality metrics, the least-squares triangle fit, the early-late peak detector, the
// fixed-point logarithms and decibel conversions, the 16-bit packed magnitude, the bit
// contrast and interpolation. None of them keeps state.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "TpDspBase.h"
#include "TpLog.h"
#include "TpUtlMath.h"

namespace {

const char kModule[] = "tpdsp_base";

struct Point {
    float x;
    float y;
};

// Least-squares sums of an edge list (sums start at 1e-10).
struct EdgeFit {
    float mx = 0.0f;
    float my = 0.0f;
    float sxy = 1e-10f;
    float sxx = 1e-10f;
};

EdgeFit FitEdge(const Point* p, uint32_t n, bool falling)
{
    EdgeFit f;
    if (n == 0)
        return f;
    float sx = 0.0f;
    float sy = 0.0f;
    for (uint32_t k = 0; k < n; ++k) {
        sx += p[k].x;
        sy += p[k].y;
    }
    f.mx = sx / n;
    f.my = sy / n;
    for (uint32_t k = 0; k < n; ++k) {
        f.sxy += (p[k].x - f.mx) * (p[k].y - f.my);
        f.sxx += (p[k].x - f.mx) * (p[k].x - f.mx);
    }
    if (falling)
        f.sxy = -f.sxy;
    return f;
}

const uint8_t kLog2Table[32] = {0, 11, 22, 33, 44, 54, 63, 73, 82, 92, 100, 109, 118, 126, 134, 142,
    150, 157, 165, 172, 179, 186, 193, 200, 207, 213, 220, 226, 232, 238, 244, 250};

const int8_t kTemplate10[10] = {0, 1, 2, 3, 4, 5, 4, 3, 2, 1};
const int8_t kTemplate20[20]
    = {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0, -1, -2, -3, -4};

} // namespace

uint32_t TpDspBase::PeakFit(
    const uint32_t* v, uint32_t n, uint32_t halfWidth, float* pos, float* peak, float* slope)
{
    *pos = static_cast<float>(n) / 2.0f;
    if (peak != nullptr)
        *peak = 0.0f;
    if (slope != nullptr)
        *slope = 0.0f;
    if (n == 0)
        return TP_PEAKFIT_EDGE;
    uint32_t i = 0;
    uint32_t m = v[0];
    for (uint32_t k = 1; k < n; ++k) {
        if (v[k] > v[i])
            i = k;
        m = std::min(m, v[k]);
    }
    const float maxValue = static_cast<float>(v[i]);
    if (i == 0 || i == n - 1) {
        *pos = static_cast<float>(i);
        return TP_PEAKFIT_EDGE;
    }
    // The peak sample belongs to the rising edge when its right neighbour is the larger one.
    const uint32_t e = v[i + 1] <= v[i - 1] ? 0 : 1;
    Point left[32];
    Point right[32];
    uint32_t nl = 0;
    uint32_t nr = 0;
    if (e == 1)
        left[nl++] = {static_cast<float>(i), maxValue};
    else
        right[nr++] = {static_cast<float>(i), maxValue};
    for (int64_t j = static_cast<int64_t>(i) - 1;
         j >= static_cast<int64_t>(i) - static_cast<int64_t>(halfWidth) + e && j >= 0 && nl < 32;
         --j) {
        if (v[j] > v[j + 1] + v[j + 1] / 100)
            break;
        left[nl++] = {static_cast<float>(j), static_cast<float>(v[j])};
    }
    const uint32_t rightRoom = (n - 1 - i) + (1 - e);
    for (uint32_t j = i + 1; j <= i + halfWidth - 1 + e && j < n && nr < rightRoom && nr < 32;
         ++j) {
        if (v[j] > v[j - 1] + v[j - 1] / 100)
            break;
        right[nr++] = {static_cast<float>(j), static_cast<float>(v[j])};
    }
    if (nl == 0 || nr == 0) {
        *pos = static_cast<float>(i);
        return TP_PEAKFIT_NO_POINTS;
    }
    // Median of the successive drops along both edges.
    float drops[64];
    uint32_t nd = 0;
    for (uint32_t k = 1; k < nl; ++k)
        drops[nd++] = left[k - 1].y - left[k].y;
    for (uint32_t k = 1; k < nr; ++k)
        drops[nd++] = right[k - 1].y - right[k].y;
    std::sort(drops, drops + nd);
    float med = 0.0f;
    if (nd > 0) {
        const uint32_t at = std::min<uint32_t>((nd + 1) / 2, nd - 1);
        med = drops[at] * 0.8f;
    }
    const float threshold
        = std::max(0.3f * (maxValue - static_cast<float>(m)) / static_cast<float>(halfWidth), med);
    // Trim each list: at the peak end while the drop is small, at the far end below the median.
    auto trim = [&](Point* p, uint32_t& count) -> Point* {
        uint32_t skip = 0;
        while (skip + 1 < count && p[skip].y - p[skip + 1].y < threshold)
            ++skip;
        Point* kept = p + skip;
        uint32_t left_n = count - skip;
        while (left_n > 1 && kept[left_n - 2].y - kept[left_n - 1].y < med)
            --left_n;
        count = left_n;
        return kept;
    };
    Point* l = trim(left, nl);
    Point* r = trim(right, nr);
    EdgeFit fl = FitEdge(l, nl, false);
    EdgeFit fr = FitEdge(r, nr, true);
    if (fl.sxx == 1e-10f && fr.sxx == 1e-10f) {
        *pos = static_cast<float>(i);
        return TP_PEAKFIT_DEGENERATE;
    }
    float a;
    if (nl == 1) {
        a = fr.sxy / fr.sxx;
    } else if (nr == 1) {
        a = fl.sxy / fl.sxx;
    } else {
        const float al = fl.sxy / fl.sxx;
        const float ar = fr.sxy / fr.sxx;
        const float lo = std::min(al, ar);
        const float hi = std::max(al, ar);
        if ((lo == 0.0f || hi / lo > 1.7f) && nl != 2) {
            // The falling line becomes the single point at the peak.
            const Point single = e == 1
                ? Point{static_cast<float>(i + 1), static_cast<float>(v[i + 1])}
                : Point{static_cast<float>(i), maxValue};
            fr = EdgeFit();
            fr.mx = single.x;
            fr.my = single.y;
            fr.sxy = 0.0f;
            fr.sxx = 0.0f;
        }
        a = (fl.sxy + fr.sxy) / (fl.sxx + fr.sxx);
    }
    if (a == 0.0f || !std::isfinite(a)) {
        *pos = static_cast<float>(i);
        return TP_PEAKFIT_BAD_SLOPE;
    }
    const float p = (fr.my + a * fr.mx - (fl.my - a * fl.mx)) / (2.0f * a);
    if (!(p >= 0.0f) || p > static_cast<float>(n)) {
        *pos = static_cast<float>(i);
        return TP_PEAKFIT_BAD_SLOPE;
    }
    *pos = p;
    if (peak != nullptr)
        *peak = a * (p - fl.mx) + fl.my;
    if (slope != nullptr)
        *slope = a;
    return TP_PEAKFIT_OK;
}

float TpDspBase::QuellansMetric(const uint32_t* v, uint32_t n, float pos, float, float slope)
{
    if (n == 0)
        return 1.0f;
    const int lo = std::max(0, static_cast<int>(pos - 2.0f + 0.5f));
    const int hi = std::min(static_cast<int>(pos + 2.0f + 0.5f), static_cast<int>(n) - 1);
    float sum = 0.0f;
    int terms = 0;
    for (int k = lo + 1; k <= hi && static_cast<float>(k) <= pos; ++k) {
        sum += std::fabs(slope - (static_cast<float>(v[k]) - static_cast<float>(v[k - 1])));
        ++terms;
    }
    int first = static_cast<int>(std::floor(pos)) + 1;
    if (first < 0)
        first = 0;
    for (int k = first; k <= hi - 1; ++k) {
        sum += std::fabs(slope - (static_cast<float>(v[k]) - static_cast<float>(v[k + 1])));
        ++terms;
    }
    if (n == 7 && TpLog::IsEnabled(87)) {
        if (lo > 0 && v[lo] < v[lo - 1])
            TpLog::Printf(87, "NonMonotonic rising corrvec edge %i  ", lo);
        else if (hi < static_cast<int>(n) - 1 && v[hi] < v[hi + 1])
            TpLog::Printf(87, "NonMonotonic falling cor vec edge %i  ", hi);
    }
    if (terms == 0 || slope <= 0.0f)
        return 1.0f;
    return sum / (slope * static_cast<float>(terms));
}

float TpDspBase::TavriskMetric(const uint32_t* v, uint32_t n, float pos, float peak, float slope)
{
    if (n > 14) {
        TpLog::AssertFailed(kModule, __LINE__);
        n = 14;
    }
    if (n == 0)
        return 0.0f;
    uint32_t mn = v[0];
    for (uint32_t k = 1; k < n; ++k)
        mn = std::min(mn, v[k]);
    const float p2 = peak - static_cast<float>(mn);
    float num = 0.0f;
    float den = 1e-10f;
    for (uint32_t k = 0; k < n; ++k) {
        const float d = std::fabs(static_cast<float>(k) - pos);
        const float w = d < 0.5f ? 0.5f : 1.0f;
        const float model = p2 - d * slope;
        den += w * std::fabs(model);
        num += w * std::fabs(static_cast<float>(v[k] - mn) - model);
    }
    return num / den;
}

float TpDspBase::LeastSquaresTriangleFit(const uint32_t* v, uint32_t n, float* pos)
{
    if (n > 13) {
        TpLog::AssertFailed(kModule, __LINE__);
        n = 13;
    }
    *pos = 0.0f;
    if (n == 0)
        return 0.0f;
    float mean = 0.0f;
    for (uint32_t k = 0; k < n; ++k)
        mean += static_cast<float>(v[k]);
    mean /= static_cast<float>(n);
    float z[13];
    for (uint32_t k = 0; k < n; ++k)
        z[k] = static_cast<float>(v[k]) - mean;
    float bestScore = -1.0f;
    float bestC = 0.0f;
    float bestGain = 0.0f;
    float bestT[13] = {};
    for (int step = 0;; ++step) {
        const float c = 1.0f + 0.1f * static_cast<float>(step);
        if (!(c < static_cast<float>(n) - 1.0f))
            break;
        float t[13];
        float tm = 0.0f;
        for (uint32_t k = 0; k < n; ++k) {
            t[k] = std::max(0.0f, 1.0f - std::fabs(static_cast<float>(k) - c) / 5.0f);
            tm += t[k];
        }
        tm /= static_cast<float>(n);
        float num = 0.0f;
        float den = 1e-10f;
        for (uint32_t k = 0; k < n; ++k) {
            t[k] -= tm;
            num += t[k] * z[k];
            den += t[k] * t[k];
        }
        if (num > 0.0f && num * num / den > bestScore) {
            bestScore = num * num / den;
            bestC = c;
            bestGain = num / den;
            std::copy(t, t + n, bestT);
        }
    }
    if (bestScore < 0.0f)
        return 1.0f;
    *pos = bestC;
    float err = 0.0f;
    float norm = 1e-10f;
    for (uint32_t k = 0; k < n; ++k) {
        const float d = std::fabs(static_cast<float>(k) - bestC);
        const float w = (d < 0.5f || d > 2.5f) ? 0.5f : 1.0f;
        const float r = z[k] - bestGain * bestT[k];
        err += w * r * r;
        norm += w * z[k] * z[k];
    }
    return err / norm;
}

uint32_t TpDspBase::ElPkDetect(const uint32_t* v, uint32_t n, uint32_t k, float* pos)
{
    if (n == 0) {
        *pos = 0.0f;
        return 2;
    }
    uint32_t i = 0;
    for (uint32_t x = 1; x < n; ++x)
        if (v[x] > v[i])
            i = x;
    if (i == 0 || i == n - 1) {
        *pos = static_cast<float>(i);
        return 2;
    }
    uint32_t j = i == 0 ? 1 : 0;
    for (uint32_t x = 0; x < n; ++x)
        if (x != i && v[x] > v[j])
            j = x;
    const uint32_t c = (j > 0 && j < i) ? j : i;
    const int64_t l = v[c - 1];
    const int64_t r = c + 1 < n ? v[c + 1] : 0;
    const int64_t num = (l - r) * (static_cast<int64_t>(k) - 1);
    *pos = l + r == 0 ? static_cast<float>(c)
                      : static_cast<float>(c) - static_cast<float>(num) / static_cast<float>(l + r);
    return 1;
}

uint32_t TpDspBase::NormalizeClz(uint32_t* v)
{
    if (*v == 0)
        return 32;
    uint32_t n = 0;
    while ((*v & 0x80000000u) == 0) {
        *v <<= 1;
        ++n;
    }
    return n;
}

int32_t TpDspBase::Log2Q8(uint32_t v)
{
    if (v == 0)
        return -4096;
    uint32_t u = v;
    const uint32_t n = NormalizeClz(&u);
    return static_cast<int32_t>((31 - n) * 256) + kLog2Table[(u & 0x7FFFFFFFu) >> 26];
}

int32_t TpDspBase::DbQ8(uint32_t v)
{
    const int32_t t = static_cast<int16_t>(static_cast<uint16_t>(Log2Q8(v) - 2048));
    return (t * 197283) >> 16;
}

float TpDspBase::RatioToDbm(uint32_t a, uint32_t b)
{
    const uint32_t q = b == 0 ? 0 : a / b;
    const int32_t t = static_cast<int16_t>(static_cast<uint16_t>(Log2Q8(q) - 6144));
    return static_cast<float>(static_cast<double>(t) * 197283.0 / 16777216.0 - 140.0);
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
float TpDspBase::RatioToDbm16(uint32_t a, uint32_t b)
{
    const uint32_t q = b == 0 ? 0 : static_cast<uint32_t>((static_cast<uint64_t>(a) << 16) / b);
    const int32_t t = static_cast<int16_t>(static_cast<uint16_t>(Log2Q8(q) - 6144));
    return static_cast<float>(((t * 197283) >> 16) - 35840) / 256.0f;
}

float TpDspBase::SnrToDbm(float r, uint32_t b)
{
    r = std::clamp(r, 0.0f, 255.99f);
    uint32_t v = static_cast<uint32_t>(static_cast<double>(r) * 16777216.0 + 0.5);
    if (v == 0)
        v = 1;
    return RatioToDbm(v, b);
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
double TpDspBase::RatioToDbmD(double a, double b) { return 10.0 * std::log10(a / b) - 140.0; }

float TpDspBase::RatioToDbmF(float a, float b) { return 10.0f * std::log10(a / b) - 140.0f; }

uint16_t TpDspBase::PackFloat16(uint32_t v)
{
    uint32_t u = v;
    const uint32_t n = NormalizeClz(&u);
    return static_cast<uint16_t>((n & 0x1F) | ((u >> 16) & 0xFFE0));
}

float TpDspBase::Frac(double x) { return static_cast<float>(x - std::floor(x)); }

uint32_t TpDspBase::FracToU32(double x)
{
    // The float fraction can round up to 1.0; the phone's conversion then saturates.
    return TpDoubleToU32(static_cast<double>(Frac(x)) * 4294967296.0);
}

float TpDspBase::FastSqrt(float x)
{
    if (!(x * 65536.0f >= 1.0f)) // negative, tiny or not a number
        return 0.0f;
    // The conversion saturates as the ARM's does (large noise sums reach it).
    const uint32_t s = TpDoubleToU32(x * 65536.0f);
    uint32_t bits = 0;
    for (uint32_t t = s; t != 0; t >>= 1)
        ++bits;
    uint32_t r = 1u << ((bits + 1) / 2); // a power of two at or above the root
    for (int k = 0; k < 3; ++k)
        r = (r + s / r) / 2;
    return static_cast<float>(r) / 256.0f;
}

float TpDspBase::ComputeBitContrast(const float* v, uint32_t n) const
{
    if (n == 2)
        return 0.0f;
    if (n != 10 && n != 20) {
        TpLog::AssertFailed(kModule, __LINE__);
        n = 20;
    }
    const int8_t* tmpl = n == 10 ? kTemplate10 : kTemplate20;
    const float d = n == 10 ? 85.0f : 170.0f;
    float sum = 0.0f;
    float m1 = -FLT_MAX;
    float m2 = -FLT_MAX;
    uint32_t im = 0;
    for (uint32_t k = 0; k < n; ++k) {
        sum += v[k];
        if (v[k] > m1) {
            m2 = m1;
            m1 = v[k];
            im = k;
        } else if (v[k] > m2) {
            m2 = v[k];
        }
    }
    const float mean = std::max(0.0f, sum / static_cast<float>(n));
    float r[20];
    for (uint32_t k = 0; k < n; ++k)
        r[k] = v[(k + im + n / 2) % n];
    float a = 0.0f;
    for (uint32_t k = 0; k < n; ++k)
        a += static_cast<float>(tmpl[k]) * (r[k] - mean);
    a = std::max(0.0f, a / d);
    float res = 0.0f;
    for (uint32_t k = 0; k < n; ++k) {
        const float e = r[k] - (a * static_cast<float>(tmpl[k]) + mean);
        res += e * e;
    }
    if (res == 0.0f || m1 == 0.0f)
        return 0.0f;
    return std::min(std::min(a, m1 - m2) / std::sqrt(res / static_cast<float>(n)),
        7.0f * a * static_cast<float>(n) / m1);
}

float TpDspBase::Interpolate(float x, const float* xs, const float* ys, uint32_t n, bool root)
{
    if (n < 2) {
        TpLog::AssertFailed(kModule, __LINE__);
        return n == 1 ? ys[0] : 0.0f;
    }
    uint32_t i = 0;
    if (x > xs[0]) {
        i = n - 2;
        if (x < xs[n - 1])
            while (i > 0 && xs[i] > x)
                --i;
    }
    float t = (x - xs[i]) / (xs[i + 1] - xs[i]);
    if (root && t >= 0.0f && t <= 1.0f)
        t = std::sqrt(t);
    return (1.0f - t) * ys[i] + t * ys[i + 1];
}

float TpDspBase::DumpCorrVecs(
    const uint32_t* v, uint32_t n, float pos, float peak, float slope) const
{
    const bool glns = m_bGlns != 0;
    const double edge = glns ? 0.15191891809573044 : 0.30413513348714727;
    const double a = glns ? 0.9848081 : 0.9695865;
    const double b = glns ? std::pow(1.9569471624266145e-6, 2) / 5.817950991905303e-12
                          : std::pow(9.775171065493646e-7, 2) / 2.906131922642824e-12;
    float total = 0.0f;
    for (uint32_t k = 0; k < n && k < 9; ++k) {
        const double d = std::fabs(static_cast<double>(k) - pos);
        const double model = d < edge ? peak * (a + b * d * d) : peak - d * slope;
        const float diff = static_cast<float>(model - static_cast<double>(v[k]));
        total += diff * diff;
    }
    return total;
}
