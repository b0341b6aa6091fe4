// The glyph recogniser: stroke recording from the processor's cursor output, feature
// extraction, the glyph library and its serialised form, and HMM matching.
#include "glyph_internal.h"
#include "qxr_log.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

GlyphData qxGlyphData;
uint8_t qxMinProbSet;

namespace {

enum { GROUP_DIRECTION, GROUP_RADIUS, GROUP_X, GROUP_Y };
constexpr int kMaxPoints = 512;

bool opened() { return QXGetState() >= QX_STATE_OPENED; }

double nearest(double v) { return v - std::floor(v) >= 0.5 ? std::ceil(v) : std::floor(v); }

void clear_features() { std::memset(qxGlyphData.features, 0, sizeof qxGlyphData.features); }

// Start and length of piece j when the stroke is cut into n pieces.
void piece_of(int j, int n, int* start, int* length)
{
    int count = qxGlyphData.count;
    *start = j * count / n;
    *length = (j + 1) * count / n - *start;
}

} // namespace

qxerror_t QXUpdateGlyph(void)
{
    float g[4] = {};
    int32_t control[12] = {};
    qxerror_t r = QXGetFloatArray(QX_ARRAY_GLYPH_RATES, g);
    if (r == QX_SUCCESS)
        r = QXGetControlData(control);
    if (r != QX_SUCCESS)
        return r;
    const double c2 = control[10], c3 = control[11];
    const double u = c3 * g[2] + c2 * g[0];
    const double v = c2 * g[2] - c3 * g[0];
    GlyphData& d = qxGlyphData;
    if (!d.recording)
        return QX_SUCCESS;
    if (std::fabs(u) > d.speed_thresh || std::fabs(v) > d.speed_thresh) {
        if (d.count < kMaxPoints - 1)
            ++d.count;
        d.strokeY[d.count] = d.strokeY[d.count - 1] - u;
        d.strokeX[d.count] = d.strokeX[d.count - 1] + v;
    }
    return QX_SUCCESS;
}

int QXEvalFeatures(int n)
{
    const GlyphData& d = qxGlyphData;
    int worst = 0;
    for (int i = 0; i < n; ++i) {
        int lo = i * d.count / n, hi = (i + 1) * d.count / n;
        for (const double* c : {d.strokeY, d.strokeX}) {
            bool prev_negative = false;
            int reversals = 0;
            for (int j = lo; j < hi; ++j) {
                bool negative = c[j + 1] - c[j] < 0;
                if (negative != prev_negative)
                    ++reversals;
                prev_negative = negative;
            }
            if (reversals > worst)
                worst = reversals;
        }
    }
    return worst;
}

qxerror_t QXCreateGlyph(const double* P0, const double* Q0, int m)
{
    if (m <= 0)
        return QX_ERROR_INVALID_PARAMETER;
    static double P[kMaxPoints], Q[kMaxPoints];
    if (m < 32) {
        int k = 0;
        for (int i = 0; i + 1 < m; ++i)
            for (int s = 0; s < 16; ++s) {
                P[k] = P0[i] + s * (P0[i + 1] - P0[i]) / 16;
                Q[k] = Q0[i] + s * (Q0[i + 1] - Q0[i]) / 16;
                ++k;
            }
        P[k] = P0[m - 1];
        Q[k] = Q0[m - 1];
        m = k + 1;
    } else {
        if (m > kMaxPoints)
            m = kMaxPoints;
        std::memcpy(P, P0, sizeof(double) * m);
        std::memcpy(Q, Q0, sizeof(double) * m);
    }
    int lo = m / 20, hi = 19 * m / 20;
    if (19 * m / 20 + 1 == m)
        hi = m;
    if (hi <= lo) {
        clear_features();
        return QXR_ERROR_NO_EXTENT;
    }
    double pmin = P[lo], pmax = P[lo], qmin = Q[lo], qmax = Q[lo];
    for (int i = lo; i < hi; ++i) {
        pmin = std::fmin(pmin, P[i]);
        pmax = std::fmax(pmax, P[i]);
        qmin = std::fmin(qmin, Q[i]);
        qmax = std::fmax(qmax, Q[i]);
    }
    double s = std::fmax(qmax - qmin, pmax - pmin);
    if (s == 0) {
        clear_features();
        return QXR_ERROR_NO_EXTENT;
    }
    for (int i = lo; i < hi; ++i) {
        P[i] *= 20 / s;
        Q[i] *= 20 / s;
    }
    double R = P[lo] * P[lo] + Q[lo] * Q[lo], minP = P[lo], minQ = Q[lo];
    for (int i = lo; i < hi; ++i) {
        R = std::fmax(R, P[i] * P[i] + Q[i] * Q[i]);
        minP = std::fmin(minP, P[i]);
        minQ = std::fmin(minQ, Q[i]);
    }
    if (R == 0) {
        clear_features();
        return QXR_ERROR_NO_EXTENT;
    }
    int16_t* f = qxGlyphData.features;
    for (int k = 0; k < 8; ++k) {
        int i = k < 7 ? k * (hi - lo) / 7 + lo : hi - 1;
        f[8 + k] = static_cast<int16_t>(nearest(7 * (P[i] * P[i] + Q[i] * Q[i]) / R));
        f[16 + k] = static_cast<int16_t>(nearest(7 * (Q[i] - minQ) / 20));
        f[24 + k] = static_cast<int16_t>(nearest(7 * (P[i] - minP) / 20));
    }
    static double angles[kMaxPoints];
    int count = 0;
    int anchor = lo;
    for (int j = lo + 1; j < hi; ++j) {
        double dp = P[j] - P[anchor], dq = Q[j] - Q[anchor];
        if (dp * dp + dq * dq > 1) {
            double a = std::atan2(dq, dp) * 57.2957795 + 180;
            if (a >= 360)
                a -= 360;
            angles[count++] = a;
            anchor = j;
        }
    }
    if (count == 1) {
        clear_features();
        return QX_ERROR;
    }
    for (int k = 0; k < 8; ++k)
        f[k] = 0;
    for (int g = 0; g + 1 < count; ++g)
        for (int l = 0; l < 8; ++l) {
            if ((8 * g + l) % (count - 1) != 0)
                continue;
            double v = angles[g] + (angles[g + 1] - angles[g]) / (l + 7);
            double dir = nearest(v / 45);
            if (dir > 7)
                dir -= 8;
            if (dir < 0)
                dir += 8;
            f[(8 * g + l) / (count - 1)] = static_cast<int16_t>(dir);
        }
    return QX_SUCCESS;
}

qxerror_t QXEvalGlyph(const int16_t observed[8], const int16_t templ[8], double* score)
{
    auto emit = [&](int s, int o) {
        int t = templ[s];
        if (o == t)
            return 0.66663889;
        if (o == (t + 1) % 8 || o == (t + 7) % 8)
            return 0.166659723;
        return 8.33298613e-06;
    };
    auto transition = [](int r, int s) {
        if (r <= 5) {
            if (s == r || s == r + 2)
                return 0.0385;
            return s == r + 1 ? 0.923 : 0.0;
        }
        if (r == 6)
            return s == 6 ? 0.0385 : (s == 7 ? 0.9615 : 0.0);
        return s == 7 ? 1.0 : 0.0;
    };
    double alpha[8] = {}, next[8];
    alpha[0] = emit(0, observed[0]);
    double log_sum = 0;
    for (int t = 0; t < 8; ++t) {
        if (t > 0) {
            for (int s = 0; s < 8; ++s) {
                double v = 0;
                for (int r = 0; r < 8; ++r)
                    v += alpha[r] * transition(r, s);
                next[s] = v * emit(s, observed[t]);
            }
            std::memcpy(alpha, next, sizeof alpha);
        }
        double sum = 0;
        for (double a : alpha)
            sum += a;
        if (!(sum > 0))
            return QX_ERROR;
        for (double& a : alpha)
            a /= sum;
        log_sum += std::log(1 / sum);
    }
    if (log_sum == 0)
        return QX_ERROR;
    *score = 1 / log_sum;
    return QX_SUCCESS;
}

extern "C" {

qxerror_t QXResetGlyphLibrary(void)
{
    qxGlyphData.entries = 0;
    return QX_SUCCESS;
}

qxerror_t QXAddGlyph(uint16_t id)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    GlyphData& d = qxGlyphData;
    int n = 1;
    while (n < d.count && QXEvalFeatures(n) >= 6)
        ++n;
    if (n + d.entries > 255)
        return QXR_ERROR_LIBRARY_FULL;
    d.pieces[d.entries] = static_cast<int16_t>(n);
    for (int j = 1; j < n; ++j)
        d.pieces[d.entries + j] = 0;
    qxerror_t status = QX_SUCCESS;
    for (int j = 0; j < n; ++j) {
        int c, len;
        piece_of(j, n, &c, &len);
        status = QXCreateGlyph(&d.strokeY[c], &d.strokeX[c], len);
        d.ids[d.entries] = static_cast<int16_t>(id);
        std::memcpy(d.library[d.entries], d.features, sizeof d.features);
        ++d.entries;
    }
    return status;
}

qxerror_t QXBestGlyph(uint16_t* id)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    if (!id)
        return QX_ERROR_INVALID_PARAMETER;
    GlyphData& d = qxGlyphData;
    const double floors[4] = {0.05, 0.035, 0.05, 0.025};
    double best = 0;
    int best_entry = -1;
    for (int i = 0; i < d.entries; ++i) {
        int n = d.pieces[i];
        if (n <= 0 || i + n > d.entries)
            continue;
        double total = 0;
        int weak = 0;
        const double limit = n < 3 ? 0.2 : 0.1;
        for (int j = 0; j < n; ++j) {
            int c, len;
            piece_of(j, n, &c, &len);
            (void)QXCreateGlyph(&d.strokeY[c], &d.strokeX[c], len);
            double piece = 0;
            for (int g = 0; g < 4; ++g) {
                double score = 0;
                qxerror_t r = QXEvalGlyph(&d.features[8 * g], &d.library[i + j][8 * g], &score);
                if (r != QX_SUCCESS)
                    return QXR_LOG_RESULT(nullptr, r), r;
                if (score < floors[g])
                    score = 0;
                d.scores[i + j][g] = score;
                piece += g == GROUP_DIRECTION ? 3 * score : score;
            }
            if (piece < limit)
                ++weak;
            total += piece;
        }
        if (weak > n / 4.0)
            total = 0;
        double average = total / n;
        if (n > 3)
            average *= 1.75;
        if (average > best) {
            best = average;
            best_entry = i;
        }
    }
    d.best_score = best;
    if (best_entry < 0) {
        // Nothing in the library looks like the stroke at all.
        d.best_entry = 0;
        *id = 0;
        return QX_ERROR;
    }
    d.best_entry = static_cast<uint16_t>(best_entry);
    if (qxMinProbSet && !(best > d.prob_thresh)) {
        d.best_entry = 0;
        *id = 0;
        return QX_ERROR;
    }
    *id = static_cast<uint16_t>(d.ids[best_entry]);
    return QX_SUCCESS;
}

qxerror_t QXSetGlyphSpeedThresh(uint16_t threshold)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    qxGlyphData.speed_thresh = threshold;
    return QX_SUCCESS;
}

qxerror_t QXSetGlyphProbThresh(uint16_t p)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    qxGlyphData.prob_thresh = (p > 256 ? 256 : p) / 256.0;
    qxMinProbSet = 1;
    return QX_SUCCESS;
}

qxerror_t QXStartGlyph(void)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    qxGlyphData.recording = 1;
    return QX_SUCCESS;
}

qxerror_t QXStopGlyph(void)
{
    if (QXGetState() != QX_STATE_STARTED)
        return QX_ERROR_SM_TRANSITION;
    qxGlyphData.recording = 0;
    return QX_SUCCESS;
}

qxerror_t QXGetGlyph(int index, int32_t* first, int32_t* second)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    if (index < 0 || index >= kMaxPoints || !first || !second)
        return QX_ERROR_INVALID_PARAMETER;
    *first = static_cast<int32_t>(qxGlyphData.strokeY[index]);
    *second = static_cast<int32_t>(qxGlyphData.strokeX[index]);
    return QX_SUCCESS;
}

qxerror_t QXGetGlyphLength(int16_t* length)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    if (!length)
        return QX_ERROR_INVALID_PARAMETER;
    *length = static_cast<int16_t>(qxGlyphData.count);
    return QX_SUCCESS;
}

qxerror_t QXClearGlyph(void)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    qxGlyphData.count = 0;
    return QX_SUCCESS;
}

qxerror_t QXLoadGlyphs(const uint8_t* b, uint16_t length)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    if (!b || length < 2)
        return QX_ERROR_INVALID_PARAMETER;
    int declared = b[0] * 256 + b[1];
    int entries = declared / 35;
    if (entries > 255 || 2 + 35 * entries > length)
        return QX_ERROR_INVALID_PARAMETER;
    GlyphData& d = qxGlyphData;
    for (int k = 0; k < entries; ++k) {
        const uint8_t* e = b + 2 + 35 * k;
        d.ids[k] = static_cast<int16_t>(e[0] << 8 | e[1]);
        d.pieces[k] = e[2];
        for (int i = 0; i < 32; ++i)
            d.library[k][i] = e[3 + i];
    }
    d.entries = static_cast<uint16_t>(entries);
    return QX_SUCCESS;
}

qxerror_t QXStoreGlyphs(uint8_t* out, int16_t* length)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    if (!out || !length)
        return QX_ERROR_INVALID_PARAMETER;
    const GlyphData& d = qxGlyphData;
    int at = 2;
    for (int k = 0; k < d.entries; ++k) {
        uint16_t id = static_cast<uint16_t>(d.ids[k]);
        out[at++] = static_cast<uint8_t>(id >> 8);
        out[at++] = static_cast<uint8_t>(id);
        out[at++] = static_cast<uint8_t>(d.pieces[k]);
        for (int i = 0; i < 32; ++i)
            out[at++] = static_cast<uint8_t>(d.library[k][i]);
    }
    out[0] = static_cast<uint8_t>((at - 2) >> 8);
    out[1] = static_cast<uint8_t>(at - 2);
    *length = static_cast<int16_t>(at);
    return QX_SUCCESS;
}

qxerror_t QXGetLibraryLength(int16_t* length)
{
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    if (!length)
        return QX_ERROR_INVALID_PARAMETER;
    *length = static_cast<int16_t>(35 * qxGlyphData.entries + 2);
    return QX_SUCCESS;
}

qxerror_t QXEnableGlyph(void)
{
    if (QXGetState() != QX_STATE_OPENED)
        return QX_ERROR_SM_TRANSITION;
    qxerror_t r = RegisterHighRateProcess(QXUpdateGlyph);
    if (r != QX_SUCCESS)
        return r;
    QXR_RETURN_IF_ERROR(nullptr, FIFOSendControlData(QX_ALL_AXES, 512));
    return r;
}

qxerror_t QXDisableGlyph(void)
{
    if (QXGetState() != QX_STATE_STARTED)
        return QX_ERROR_SM_TRANSITION;
    qxerror_t r = UnRegisterHighRateProcess(QXUpdateGlyph);
    QXR_RETURN_IF_ERROR(nullptr, FIFOSendControlData(QX_ALL_AXES, 0));
    return r;
}

} // extern "C"
