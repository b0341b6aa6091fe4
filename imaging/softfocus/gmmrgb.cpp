// Colour mixture model (see gmmrgb.h): random first labels from a multiply-with-carry generator
// with a fixed seed, at most ten k-means iterations, then one component per cluster of at least
// ten samples with its mean, inverse covariance and logarithmic terms.
#include "gmmrgb.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mmem.h"

namespace {

// The low half of the 64-bit product becomes the next value and the high half the next carry; the
// sum cannot overflow 64 bits. The fixed start makes every run draw the same sequence, beginning
// with 2740851741, so equal samples give equal models.
struct Mwc {
    uint32_t x = 0xFFFFFFFFu, c = 0xFFFFFFFFu;
    uint32_t next()
    {
        const uint64_t t = uint64_t(x) * 1554115554u + c;
        x = uint32_t(t);
        c = uint32_t(t >> 32);
        return x;
    }
};

// x + 0.5 truncated; saturating at the 32-bit limits as the phone's conversion does (a nearly
// constant cluster has an inverse covariance far beyond them).
MLong Round(double v)
{
    // 2.7 becomes 3 and -2.7 becomes -2, as the cut is toward zero. The negated comparison also
    // catches NaN, which the logarithm of a negative determinant yields, and maps it to INT32_MIN.
    const double r = v + 0.5;
    if (!(r > -2147483648.0))
        return INT32_MIN;
    if (r >= 2147483647.0)
        return INT32_MAX;
    return MLong(r);
}

// Called for every sample and centre: written out, since the sanitizer build inlines little.
[[gnu::always_inline]] inline int64_t Dist2(const MLong* a, const MByte* s)
{
    const int64_t d0 = a[0] - s[0], d1 = a[1] - s[1], d2 = a[2] - s[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

} // namespace

// Replaces the requested component count with the number of clusters kept, which may be 0.
// Components are written without gaps from index 0 into the member arrays, which need room for the
// requested count.
MRESULT CGmmRgb::KMeans2()
{
    const MLong K = m_lCompNum, N = m_lSampleNum;
    // One block holds 3 * N bytes of gathered samples, N label bytes and K counts. The counts
    // start at 4 * N, which keeps them aligned.
    auto* work = static_cast<MByte*>(MMemAlloc(m_hMem, 4 * (K + N) > 0 ? 4 * (K + N) : 4));
    if (work == nullptr)
        return MERR_NO_MEMORY;
    // Labels are single bytes, so a higher cluster count would not fit them.
    if (K < 1 || K > 255) {
        MMemFree(m_hMem, work);
        return MERR_INVALID_PARAM;
    }
    const MLong k = std::min(K, N);
    if (k <= 0) {
        m_lCompNum = 0;
        MMemFree(m_hMem, work);
        return MOK;
    }
    // Two sets of k centres with three 4-byte values each; cur and prev swap roles after every
    // iteration.
    auto* centres = static_cast<MLong*>(MMemAlloc(m_hMem, 24 * k));
    if (centres == nullptr) {
        MMemFree(m_hMem, work);
        return MERR_NO_MEMORY;
    }
    MByte* gathered = work;
    MByte* labels = work + 3 * size_t(N);
    auto* counts = reinterpret_cast<MLong*>(work + 4 * size_t(N));
    MLong* cur = centres;
    MLong* prev = centres + 3 * k;
    Mwc rng;
    for (MLong i = 0; i < N; ++i)
        labels[i] = MByte(rng.next() % uint32_t(k));
    for (int it = 0; it < 10; ++it) {
        std::vector<int64_t> sums(size_t(3 * k), 0);
        std::memset(counts, 0, size_t(K) * 4);
        for (MLong i = 0; i < N; ++i) {
            const MByte* s = m_pSamples + 3 * size_t(i);
            for (int c = 0; c < 3; ++c)
                sums[size_t(3 * labels[i] + c)] += s[c];
            ++counts[labels[i]];
        }
        int64_t shift = 0;
        for (MLong j = 0; j < k; ++j) {
            if (counts[j] > 0) {
                const float inv = 1.0f / float(counts[j]);
                for (int c = 0; c < 3; ++c)
                    cur[3 * j + c] = MLong(float(sums[size_t(3 * j + c)]) * inv + 0.5f);
            } else {
                // An empty cluster restarts at a random sample. The jump counts as movement, so it
                // normally delays the stop below.
                const MByte* s = m_pSamples + 3 * size_t(rng.next() % uint32_t(N));
                for (int c = 0; c < 3; ++c)
                    cur[3 * j + c] = s[c];
            }
            // The first iteration has no earlier centres, and prev is still unset memory then.
            if (it > 0) {
                int64_t d = 0;
                for (int c = 0; c < 3; ++c)
                    d += int64_t(cur[3 * j + c] - prev[3 * j + c])
                        * (cur[3 * j + c] - prev[3 * j + c]);
                shift = std::max(shift, d);
            }
        }
        for (MLong i = 0; i < N; ++i) {
            const MByte* s = m_pSamples + 3 * size_t(i);
            MLong best = 0;
            int64_t bestD = Dist2(cur, s);
            for (MLong j = 1; j < k; ++j) {
                const int64_t d = Dist2(cur + 3 * j, s);
                // The strict comparison leaves ties with the lowest cluster index.
                if (d < bestD) {
                    bestD = d;
                    best = j;
                }
            }
            labels[i] = MByte(best);
        }
        // Centres are whole numbers, so exact standstill can be tested. The labels were refreshed
        // just before and belong to the current centres.
        if (it > 0 && shift == 0)
            break;
        std::swap(cur, prev);
    }
    // The last assignment may have moved samples since the counts were taken.
    std::memset(counts, 0, size_t(K) * 4);
    for (MLong i = 0; i < N; ++i)
        ++counts[labels[i]];
    MLong kept = 0;
    for (MLong j = 0; j < k; ++j) {
        const MLong n = counts[j];
        if (n < 10)
            continue;
        MLong g = 0;
        for (MLong i = 0; i < N; ++i)
            if (labels[i] == j) {
                std::memcpy(gathered + 3 * size_t(g), m_pSamples + 3 * size_t(i), 3);
                ++g;
            }
        const float inv = 1.0f / float(n);
        int64_t sum[3] = {0, 0, 0};
        for (MLong i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                sum[c] += gathered[3 * size_t(i) + c];
        MLong mu[3];
        // The mean is truncated here, unlike the rounded k-means centres: a sum of 27 over 10
        // samples gives 2. The covariance is taken around this whole-number mean.
        for (int c = 0; c < 3; ++c)
            mu[c] = MLong(float(sum[c]) * inv);
        int64_t s00 = 0, s11 = 0, s22 = 0, s01 = 0, s02 = 0, s12 = 0;
        for (MLong i = 0; i < n; ++i) {
            const MLong d0 = gathered[3 * size_t(i)] - mu[0],
                        d1 = gathered[3 * size_t(i) + 1] - mu[1],
                        d2 = gathered[3 * size_t(i) + 2] - mu[2];
            s00 += d0 * d0;
            s11 += d1 * d1;
            s22 += d2 * d2;
            s01 += d0 * d1;
            s02 += d0 * d2;
            s12 += d1 * d2;
        }
        const float c00 = float(s00) * inv, c11 = float(s11) * inv, c22 = float(s22) * inv;
        const float c01 = float(s01) * inv, c02 = float(s02) * inv, c12 = float(s12) * inv;
        const float a = c11 * c22 - c12 * c12, b = c02 * c12 - c22 * c01,
                    gg = c01 * c12 - c11 * c02;
        const float det = c00 * a + c01 * b + c02 * gg;
        MLong* ic = m_plInvCov + 9 * kept;
        if (det != 0.0f) {
            // The inverse is the adjugate over the determinant, in units of 1/4096. Independent
            // channels of variance 16 have det 4096 and a = 256, so each diagonal entry is 256,
            // which is 4096 / 16.
            const float s = 4096.0f / det;
            const float e[9] = {a * s, (c12 * c02 - c01 * c22) * s, (c12 * c01 - c02 * c11) * s,
                b * s, (c00 * c22 - c02 * c02) * s, (c02 * c01 - c12 * c00) * s, gg * s,
                (c02 * c01 - c12 * c00) * s, (c00 * c11 - c01 * c01) * s};
            for (int q = 0; q < 9; ++q)
                ic[q] = Round(double(e[q]));
            m_plLogDet[kept] = Round(4096.0 * std::log(double(det)));
        } else {
            // A zero determinant has no inverse, as when all samples are equal. The identity in
            // the same scale stands in, with the logarithm of 0.0001.
            for (int q = 0; q < 9; ++q)
                ic[q] = (q % 4 == 0) ? 4096 : 0;
            m_plLogDet[kept] = Round(4096.0 * std::log(double(0.0001f)));
        }
        for (int c = 0; c < 3; ++c)
            m_plMean[3 * kept + c] = mu[c];
        // The weight is relative to all N samples, including those of dropped clusters, so the
        // kept weights may add up to less than 1.
        m_plLogWeight[kept] = Round(4096.0 * std::log(double(float(n) / float(N))));
        ++kept;
    }
    m_lCompNum = kept;
    MMemFree(m_hMem, centres);
    MMemFree(m_hMem, work);
    return MOK;
}

// Returns the smallest energy of any single component, not a sum over the mixture. Without
// components the start value remains and gives 262144.
MLong ksfGmmEnergy(const CGmmRgb& m, MLong b, MLong g, MLong r)
{
    // The terms are formed in 64 bits and saturated: a tight component far from the colour
    // would overflow 32 bits and turn into the best match.
    int64_t e = 1 << 30;
    for (MLong k = 0; k < m.m_lCompNum; ++k) {
        const MLong* mu = m.m_plMean + 3 * k;
        const MLong* ic = m.m_plInvCov + 9 * k;
        const int64_t d0 = b - mu[0], d1 = g - mu[1], d2 = r - mu[2];
        // The quadratic form row by row (of colours and means in 0..255 every partial sum stays
        // far inside 64 bits, so the order of the sums changes nothing).
        const int64_t q = d0 * (ic[0] * d0 + ic[1] * d1 + ic[2] * d2)
            + d1 * (ic[3] * d0 + ic[4] * d1 + ic[5] * d2)
            + d2 * (ic[6] * d0 + ic[7] * d1 + ic[8] * d2);
        // A colour 8 away in one channel, at variance 16 in each, has q = 16384. With log
        // determinant 34070 and log weight -5677 this is 25227 + 5677 = 30904, which the last line
        // rounds to 8.
        const int64_t ek = ((q + m.m_plLogDet[k]) >> 1) - m.m_plLogWeight[k];
        e = std::min(e, ek);
    }
    e = std::max<int64_t>(e, -(int64_t(1) << 30));
    return MLong((e + 2048) >> 12);
}
