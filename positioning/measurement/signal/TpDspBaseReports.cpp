// The report side of a signal-processing object: the chip's M1 SNR reports, statistics
// windows, mini and zoom correlation vectors, energy vectors and the M3 frequency report; the
// M1 SNR estimators and the M1 measurement reports that become signal measurements; the noise
// model and the conversions to signal strength.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "TpDspBase.h"
#include "TpLog.h"
#include "TpMeAidParams.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSrchObjServices.h"
#include "TpUtlMath.h"

namespace {

const char kModule[] = "tpdsp_base";

// Default noise table: two values per coherent class 1, 2, 3-4, 5, 6-10, 11-20, 21-40, >40.
const float kNoiseDefault[8][2]
    = {{295233.9f, 295233.9f}, {119384.2f, 119384.2f}, {238768.4f, 58078.8f}, {387192.0f, 98411.3f},
        {151650.2f, 38719.2f}, {77438.4f, 22586.2f}, {96798.0f, 29039.4f}, {132290.6f, 45172.4f}};
// Clock-mode table: classes 1, 2, 3-5, 6 and above.
const float kNoiseClk[4][2]
    = {{258128.0f, 258128.0f}, {80665.0f, 80665.0f}, {316206.8f, 80665.0f}, {0.0f, 0.0f}};

int NoiseClass(uint8_t coh)
{
    if (coh <= 1)
        return 0;
    if (coh == 2)
        return 1;
    if (coh <= 4)
        return 2;
    if (coh == 5)
        return 3;
    if (coh <= 10)
        return 4;
    if (coh <= 20)
        return 5;
    if (coh <= 40)
        return 6;
    return 7;
}

// Signal strength table of SnrToSigStr: [coherent class][total-time class][SNR class].
const uint8_t kSigStr[6][6][7]
    = {{{145, 140, 138, 135, 131, 128, 124}, {148, 144, 142, 139, 136, 133, 129},
           {151, 147, 145, 142, 139, 136, 133}, {153, 149, 147, 144, 142, 139, 136},
           {158, 153, 151, 148, 145, 143, 140}, {160, 155, 152, 150, 147, 144, 142}},
        {{146, 142, 139, 136, 132, 128, 124}, {150, 146, 143, 140, 137, 134, 130},
            {153, 149, 146, 143, 141, 138, 134}, {155, 151, 148, 146, 143, 140, 137},
            {159, 155, 152, 149, 147, 144, 142}, {161, 156, 154, 151, 148, 146, 143}},
        {{147, 143, 140, 136, 133, 129, 124}, {150, 146, 144, 141, 138, 134, 130},
            {154, 149, 147, 144, 141, 138, 135}, {156, 151, 149, 146, 144, 141, 138},
            {160, 155, 153, 150, 148, 145, 142}, {162, 157, 154, 152, 149, 147, 144}},
        {{148, 143, 140, 137, 133, 129, 124}, {152, 147, 145, 142, 138, 135, 131},
            {155, 151, 148, 145, 142, 139, 135}, {157, 153, 150, 147, 145, 142, 138},
            {161, 157, 154, 151, 149, 146, 143}, {162, 158, 155, 153, 150, 148, 145}},
        {{149, 145, 141, 138, 134, 129, 125}, {153, 149, 146, 143, 139, 135, 131},
            {156, 152, 149, 146, 143, 140, 136}, {158, 154, 152, 149, 146, 143, 139},
            {162, 158, 155, 153, 150, 148, 144}, {164, 160, 157, 154, 152, 149, 146}},
        {{151, 146, 142, 138, 134, 129, 125}, {155, 150, 147, 144, 140, 136, 131},
            {158, 153, 151, 148, 144, 141, 137}, {160, 156, 153, 150, 147, 144, 140},
            {164, 159, 157, 154, 152, 149, 146}, {165, 161, 158, 156, 153, 151, 148}}};
const int kCohStarts[6] = {1, 2, 3, 5, 10, 20};
const int kTotalStarts[6] = {100, 500, 2000, 5000, 30000, 60000};
const int kSnrStarts[7] = {7, 15, 20, 25, 30, 35, 40};

template <int N> int ClassOf(const int (&starts)[N], double x)
{
    int c = 0;
    for (int k = 1; k < N; ++k)
        if (x >= starts[k])
            c = k;
    return c;
}

template <typename T> uint32_t FirstLargest(const T* v, uint32_t n, uint32_t* index)
{
    uint32_t best = 0;
    *index = 0;
    for (uint32_t k = 0; k < n; ++k)
        if (k == 0 || v[k] > best) {
            best = v[k];
            *index = k;
        }
    return best;
}

// Appends the values, each printed with fmt ("%i " or "%lu "), to the text at its end; the text
// stops short of the buffer's end.
template <typename T> void AppendValues(char* text, size_t size, const char* fmt, const T* v, int n)
{
    size_t at = std::strlen(text);
    for (int k = 0; k < n && at + 1 < size; ++k) {
        const int w = std::snprintf(text + at, size - at, fmt, static_cast<long long>(v[k]));
        if (w < 0)
            break;
        at = std::min(size - 1, at + static_cast<size_t>(w));
    }
}

} // namespace

// --- Noise model ---

float TpDspBase::NoiseTableDefault(uint8_t coh, int index)
{
    return kNoiseDefault[NoiseClass(coh)][index & 1];
}

float TpDspBase::NoiseTableClk(uint8_t coh, int index)
{
    const int c = coh <= 1 ? 0 : coh == 2 ? 1 : coh <= 5 ? 2 : 3;
    return kNoiseClk[c][index & 1];
}

float TpDspBase::GetNoiseTableValue(uint8_t coh, int index) const
{
    const TpMeAsicCfg* cfg = Cfg();
    const uint32_t fe = cfg != nullptr ? cfg->m_ulFrontEnd : 0;
    const int c = NoiseClass(coh);
    const int x = index & 1;
    float first = 0.0f; // class 1 value (both indexes)
    float fiveA = 0.0f; // class 5 values
    float fiveB = 0.0f;
    switch (fe) {
    case 12:
        first = 248448.2f, fiveA = 316206.8f, fiveB = 77438.4f;
        break;
    case 13:
    case 14:
        first = 222635.4f, fiveA = 266194.5f, fiveB = 69371.9f;
        break;
    case 17:
        first = 248448.2f, fiveA = 275874.3f, fiveB = 70985.2f;
        break;
    case 16:
        first = 248448.2f, fiveA = 330726.5f, fiveB = 74211.8f;
        break;
    case 5:
    case 6:
    case 18:
    case 19:
    case 20:
        if (m_bGlns)
            first = 190369.4f, fiveA = 240381.7f, fiveB = 61305.4f;
        else
            first = 237155.1f, fiveA = 308140.3f, fiveB = 75825.1f;
        break;
    default:
        if (cfg != nullptr && cfg->m_bNoiseOption != 0) {
            first = 248448.2f, fiveA = 316206.8f, fiveB = 77438.4f;
        } else if (cfg != nullptr
            && (cfg->m_ulClockMode == 1 || cfg->m_ulClockMode == 2 || cfg->m_ulClockMode == 4)) {
            return NoiseTableClk(coh, index);
        } else {
            return NoiseTableDefault(coh, index);
        }
        break;
    }
    if (c == 0)
        return first;
    if (c == 3)
        return x == 0 ? fiveA : fiveB;
    return NoiseTableDefault(coh, index);
}

void TpDspBase::InitNoiseConstants()
{
    const float k[4] = {101612.59f, 279434.66f, 6350.787f, 279434.66f};
    const float scale = std::sqrt(GetNoiseTableValue(1, 1)) / std::sqrt(NoiseTableDefault(1, 1));
    for (int i = 0; i < 4; ++i)
        m_afNoiseK[i] = k[i] * scale;
}

float TpDspBase::ScaledNoise(float a, uint8_t coh, float n, int index) const
{
    return a * GetNoiseTableValue(coh, index) * n * n;
}

float TpDspBase::CompensateNoisePwrForBlanking(float p) const
{
    const TpMeAsicCfg* cfg = Cfg();
    float r = cfg != nullptr ? static_cast<float>(cfg->GetBlankingRatio()) : 0.0f;
    r = std::min(r, 0.99f);
    const float out = p * (1.0f - r);
    TP_LOG(143,
        "%sCompensateNoisePwrForBlanking: fUnadjustedNoisePwr = %f fBlankingRatio = %.6f "
        "fNoisePowerScale = %.6f fAdjustedNoisePwr = %f",
        "TpDspBase::", p, r, 1.0f - r, out);
    return out;
}

float TpDspBase::GetM3Snr(
    float g, uint8_t coh, uint16_t samples, uint8_t copCoh, int index, bool compensate) const
{
    const float noise = GetNoiseTableValue(coh, index) * static_cast<float>(copCoh * samples);
    const float adjusted = compensate ? CompensateNoisePwrForBlanking(noise) : noise;
    const float unadjusted = noise > 0.0f ? g / noise : 0.0f;
    const float result = adjusted > 0.0f ? g / adjusted : 0.0f;
    if (TpLog::IsEnabled(143)) {
        TpLog::Printf(143, "GetM3Snr:");
        TpLog::Printf(143, "fNoisePwr = %f (from table)", noise);
        TpLog::Printf(143, "fAdjustedNoisePwr = %f (compensated for blanking)", adjusted);
        TpLog::Printf(143, "usNumEramSamps = %hu ucCopCoh = %u", samples, copCoh);
        if (g != 0.0f) {
            TpLog::Printf(143, "fMag = %f = %f", g, 10.0 * std::log10(g));
            TpLog::Printf(
                143, "M3SnrUnadjusted = %f = %f ", unadjusted, 10.0 * std::log10(unadjusted));
            TpLog::Printf(143, "M3SnrAdjusted = %f = %f", result, 10.0 * std::log10(result));
        } else {
            TpLog::Printf(143, "fMag = %f = -Inf", g);
            TpLog::Printf(143, "M3SnrUnadjusted = %f = -Inf ", unadjusted);
            TpLog::Printf(143, "M3SnrAdjusted = %f = -Inf", result);
        }
    }
    return result;
}

float TpDspBase::SnrToSigStr(uint8_t coh, uint16_t nonCoh, uint8_t snr) const
{
    int s = 15;
    if (snr > 5)
        s = (DbQ8(static_cast<uint32_t>(snr) * 256u) * 512 + 32768) >> 16;
    const int cc = ClassOf(kCohStarts, coh);
    const double total = static_cast<double>(coh) * nonCoh;
    const int tc = total < kTotalStarts[0] ? 0 : ClassOf(kTotalStarts, total);
    const int sc = s < kSnrStarts[0] ? 0 : ClassOf(kSnrStarts, s);
    double ft = 0.0;
    if (tc < 5 && total > kTotalStarts[tc])
        ft = (total - kTotalStarts[tc]) / (kTotalStarts[tc + 1] - kTotalStarts[tc]);
    double fs = 0.0;
    if (sc < 6 && s > kSnrStarts[sc])
        fs = static_cast<double>(s - kSnrStarts[sc]) / (kSnrStarts[sc + 1] - kSnrStarts[sc]);
    const int tc2 = tc < 5 ? tc + 1 : tc;
    const int sc2 = sc < 6 ? sc + 1 : sc;
    const double v00 = kSigStr[cc][tc][sc];
    const double v01 = kSigStr[cc][tc][sc2];
    const double v10 = kSigStr[cc][tc2][sc];
    const double v11 = kSigStr[cc][tc2][sc2];
    const double v = (1 - ft) * ((1 - fs) * v00 + fs * v01) + ft * ((1 - fs) * v10 + fs * v11);
    return static_cast<float>(-1.0 - v);
}

float TpDspBase::DbmToPower(float dbm, float factor)
{
    return static_cast<float>(std::pow(10.0, (dbm + 140.0) / 10.0)) * factor;
}

// reach-kept: one of the DSP base's operations; no DSP object here reads its M1 statistics as a
// signal strength (they report from the M1 SNR and the M3 magnitude instead)
float TpDspBase::M1StatToSigStr(float g, uint8_t coh, uint32_t u, uint32_t n, bool flag) const
{
    if (n == 0)
        return 0.0f;
    const float r = static_cast<float>(u) / static_cast<float>(n);
    const float tbl[8] = {258128.0f, 258128.0f, 80665.0f, 80665.0f, 316206.8f, 80665.0f, 0, 0};
    int at = (coh / 5) * 2 + (flag ? 0 : 1);
    at = std::clamp(at, 0, 7);
    const float tv = tbl[at];
    const float mu = std::sqrt(static_cast<float>(n) * 3.14159265f * tv / 4.0f);
    const float sd = std::sqrt(static_cast<float>(n) * 0.8584073464102069f * tv / 4.0f * r);
    float z = sd > 0.0f ? (g - 1.09f * mu * r) / (1.09f * sd) : 0.0f;
    z = std::clamp(z, 0.0f, 255.0f);
    const float y
        = static_cast<float>(DbQ8(static_cast<uint32_t>(z * 256.0f * z / (r > 0 ? r : 1.0f))))
        / 256.0f;
    return static_cast<float>(std::pow(10.0,
        (-0.36692205 + 0.7073698 * y - 0.0014039236 * y * y + 0.0001420147 * y * y * y) / 10.0));
}

// --- Reports of the chip ---

uint8_t TpDspBase::ProcessSNR(const TpMeRspPckt& rsp)
{
    ClearAwait10();
    const uint32_t w0 = rsp.GetWord(0);
    m_ulPwrSum = rsp.GetWord(2);
    m_ulMagSum = rsp.GetWord(1);
    m_usAgc = static_cast<uint16_t>(w0 >> 16);
    const bool invalid = m_ulPwrSum == 0xFFFFFFFFu;
    if (invalid) {
        TP_LOG(6, "INFO(sv=%d,ch=%d): SNPSS", m_ucSvId, m_scChan);
        m_ucM1Snr = 1;
    } else {
        m_ucM1Snr = static_cast<uint8_t>(w0 & 0xFF);
    }
    TP_LOG(95,
        "%sProcessSNR(M1) channel0 %u, Prn %u, Snr %u MagSum=%lu  PwrSum=%lu Agc=%hu Stat=%s",
        "TpDspBase::", static_cast<unsigned>(m_scChan), m_ucPrn, m_ucM1Snr,
        static_cast<unsigned long>(m_ulMagSum), static_cast<unsigned long>(m_ulPwrSum), m_usAgc,
        invalid ? "INVALID" : "OK");
    return static_cast<uint8_t>((w0 >> 8) & 0xFF);
}

void TpDspBase::ProcessM1Stat(const TpMeRspPckt& rsp)
{
    ClearAwait11();
    uint32_t w = 0;
    m_bWin13Ok = rsp.GetWindowWord(13, &w) ? 1 : 0;
    if (m_bWin13Ok)
        m_ulCarrierInc = w;
    m_bWin17Ok = rsp.GetWindowWord(17, &w) ? 1 : 0;
    if (m_bWin17Ok) {
        m_usMaxPos = static_cast<uint16_t>(w & 0xFFFF);
        m_usMaxVal = static_cast<uint16_t>(w >> 16);
    }
    m_bWin18Ok = rsp.GetWindowWord(18, &w) ? 1 : 0;
    if (m_bWin18Ok)
        m_usNcStat = static_cast<uint16_t>((w >> 16) + 1);
}

void TpDspBase::Egy0MiniCvNormal(const TpMeRspPckt& rsp)
{
    m_otPeakFitValidResult = TP_PEAKFIT_NONE;
    m_bZoomCv = 0;
    ClearAwait1();
    std::fill(m_ausMcv, m_ausMcv + 6, 0);
    const uint16_t n = rsp.GetCorrVec12(6, m_ausMcv);
    m_ulMcvMax = FirstLargest(m_ausMcv, n, &m_ulMcvMaxIdx);
    // A flat-topped peak (near neighbours on both sides, or two on one side) is no peak.
    if (m_ucM1Snr > 5 && n > 0) {
        uint32_t lastMax = m_ulMcvMaxIdx;
        for (uint32_t k = 0; k < n; ++k)
            if (m_ausMcv[k] == m_ulMcvMax)
                lastMax = k;
        const uint32_t candidates[2] = {m_ulMcvMaxIdx, lastMax};
        for (uint32_t i : candidates) {
            if (i == 0 || i == static_cast<uint32_t>(n) - 1)
                continue;
            const float p = m_ausMcv[i];
            const float t = 0.1f * p;
            auto near = [&](int j) {
                return j >= 0 && j < n && std::fabs(p - static_cast<float>(m_ausMcv[j])) < t;
            };
            const int ii = static_cast<int>(i);
            const bool leftNear = near(ii - 1) || (ii > 1 && near(ii - 2));
            const bool rightNear
                = near(ii + 1) || (ii < 4 && (near(ii + 2) || (ii != 3 && near(ii + 3))));
            const bool right2
                = near(ii + 1) && ii < 4 && (near(ii + 2) || (ii != 3 && near(ii + 3)));
            const bool left2
                = near(ii - 1) && ii > 1 && (near(ii - 2) || (ii != 2 && near(ii - 3)));
            if ((leftNear && rightNear) || right2 || left2)
                m_ucM1Snr = 1;
        }
    }
    uint32_t values[6];
    for (int k = 0; k < 6; ++k)
        values[k] = m_ausMcv[k];
    float peak = 0.0f;
    m_otPeakFitValidResult = PeakFit(values, 6, 2, &m_fPkPos, &peak, nullptr);
    if (TpLog::IsEnabled(95)) {
        char text[256];
        std::snprintf(text, sizeof text,
            "<%sEgy0MiniCvNormal><CHN%d><PRN%d><SNR%i><PkEst=%f><Pkfit=%f> [",
            "TpDspBase::", m_scChan, m_ucPrn, m_ucM1Snr, peak, m_fPkPos);
        AppendValues(text, sizeof text - 3, "%lld ", m_ausMcv, n);
        std::strcat(text, "];");
        TpLog::Printf(95, "%s", text);
    }
}

void TpDspBase::Egy0MiniCvZoom(const TpMeRspPckt& rsp)
{
    m_otPeakFitValidResult = TP_PEAKFIT_NONE;
    m_bZoomCv = 1;
    ClearAwait1();
    uint32_t values[14] = {};
    const uint16_t n = rsp.GetCorrVec12Wide(14, values);
    for (int k = 0; k < 14; ++k)
        m_ausZoomCv[k] = static_cast<uint16_t>(values[k]);
    m_usZoomCvLen = n;
    m_ulZoomMax = FirstLargest(values, n, &m_ulZoomMaxIdx);
    m_fFitErr = 1000.0f;
    float peak = 0.0f;
    float slope = 0.0f;
    m_otPeakFitValidResult = PeakFit(values, n, 5, &m_fPkPos, &peak, &slope);
    if (m_otPeakFitValidResult == TP_PEAKFIT_OK)
        m_fFitErr = QuellansMetric(values, n, m_fPkPos, peak, slope);
    if (HasFirstFix() && m_fFitErr >= 0.2f)
        m_bBadFit = 1;
    LogZoomVector(peak, values, n);
}

void TpDspBase::LogZoomVector(float peak, const uint32_t* values, int n) const
{
    if (!TpLog::IsEnabled(95))
        return;
    char text[2048];
    std::snprintf(text, sizeof text,
        "<%sEgy0MiniCvZoom><CHN%d><PRN%d><SNR%i><PkEst=%f><Pkfit=%f><errM=%f> [",
        "TpDspBase::", m_scChan, m_ucPrn, m_ucM1Snr, peak, m_fPkPos, m_fFitErr * 1000.0f);
    AppendValues(text, sizeof text - 3, "%lld ", values, n);
    std::strcat(text, "];");
    TpLog::Printf(95, "%s", text);
}

void TpDspBase::ProcessFullZoomCv(const TpMeRspPckt& rsp)
{
    TP_LOG(143, "Received full zoom corrvec, PRN %d chan0 %d", m_ucPrn, m_scChan);
    m_otPeakFitValidResult = TP_PEAKFIT_NONE;
    m_bZoomCv = 1;
    ClearAwait1();
    uint32_t all[250] = {};
    rsp.GetCorrVec12Wide(250, all);
    uint32_t values[14];
    for (int k = 0; k < 14; ++k) {
        values[k] = all[118 + k];
        m_ausZoomCv[k] = static_cast<uint16_t>(values[k]);
    }
    m_usZoomCvLen = 14;
    m_ulZoomMax = FirstLargest(values, 14, &m_ulZoomMaxIdx);
    m_fFitErr = 1000.0f;
    float peak = 0.0f;
    float slope = 0.0f;
    m_otPeakFitValidResult = PeakFit(values, 14, 5, &m_fPkPos, &peak, &slope);
    if (m_otPeakFitValidResult == TP_PEAKFIT_OK)
        m_fFitErr = QuellansMetric(values, 14, m_fPkPos, peak, slope);
    if (HasFirstFix() && m_fFitErr >= 0.2f)
        m_bBadFit = 1;
    LogZoomVector(peak, all + 118, 250 - 118);
}

void TpDspBase::ProcessEgy0MiniCv(const TpMeRspPckt& rsp)
{
    ClearAwait3();
    uint32_t values[64] = {};
    const uint16_t n = rsp.CopyWords(values, 64);
    m_ucM3Dlys = static_cast<uint8_t>(n);
    m_otPeakFitValidResult = PeakFit(values, n, 5, &m_fPkPos, nullptr, nullptr);
    if (TpLog::IsEnabled(95)) {
        char text[1024];
        std::snprintf(text, sizeof text, "<ProcessEgy0MiniCv M3Dlys:%d", m_ucM3Dlys);
        AppendValues(text, sizeof text - 24, "%lld ", values, n);
        std::snprintf(text + std::strlen(text), 24, "]  PeakFit=%.2f", m_fPkPos);
        TpLog::Printf(95, "%s", text);
    }
}

uint32_t TpDspBase::ProcessEgy0MiniCvFloat(const TpMeRspPckt& rsp, float* modelError)
{
    ClearAwait4();
    uint32_t values[600] = {};
    const uint8_t n = rsp.GetWordCount() <= 300 ? rsp.GetCorrVec16(values) : 0;
    m_ucM3Dlys = n;
    float peak = 0.0f;
    float slope = 0.0f;
    const uint32_t result = PeakFit(values, n, 5, &m_fPkPos, &peak, &slope);
    m_otPeakFitValidResult = result;
    m_fFitErr = 1000.0f;
    if (result == TP_PEAKFIT_OK) {
        m_fFitErr = QuellansMetric(values, n, m_fPkPos, peak, slope);
        if (modelError != nullptr)
            *modelError = DumpCorrVecs(values, n, m_fPkPos, peak, slope);
    }
    if (TpLog::IsEnabled(95)) {
        char text[4096];
        std::snprintf(text, sizeof text, "<ProcessEgy0MiniCvFloat M3Dlys:%d", m_ucM3Dlys);
        AppendValues(text, sizeof text - 24, "%lld ", values, n);
        std::snprintf(text + std::strlen(text), 24, "]  PeakFit=%.2f", m_fPkPos);
        TpLog::Printf(95, "%s", text);
    }
    return result;
}

TpMeCorrPeak TpDspBase::ProcessEnergyVector(const TpMeRspPckt& rsp)
{
    ClearAwait6();
    TpMeCorrPeak peak;
    peak.FromRsp(rsp);
    return peak;
}

void TpDspBase::ProcessHssFreq(const TpMeRspPckt& rsp)
{
    ClearAwait2();
    const TpMeAsicCfg* cfg = Cfg();
    rsp.GetM3Snr(&m_otM3Snr, cfg != nullptr ? cfg->m_lIDP : 1);
    const double rate = static_cast<int32_t>(m_otM3Snr.scale) * std::pow(2.0, -25) * 1000.0
        / CarrierHz() * 299792458.0;
    TP_LOG(95, "%sProcessHssFreq(M3Snr) channel0 %d, Prn %d, Snr %f Cop RangeRate=%f",
        "TpDspBase::", m_scChan, m_ucPrn, m_otM3Snr.ratio, rate);
}

// --- M1 SNR estimators ---

// The steps of an M1 SNR estimate, logged as the estimators go (level 143).
void TpDspBase::LogSnrSteps(const char* name, const TpDspSnrSteps& st) const
{
    if (!TpLog::IsEnabled(143))
        return;
    TpLog::Printf(143,
        "%s(sv=%d,ch=%d): ulPeakSum %lu ulPeakRemovalSum %lu ulPeakRemovalSqrdSum %lu", name,
        m_ucSvId, m_scChan, static_cast<unsigned long>(st.peakSum),
        static_cast<unsigned long>(st.removed), static_cast<unsigned long>(st.removedSq));
    TpLog::Printf(143, "%s(sv=%d,ch=%d): packet MagSum %lu PwrSum %lu", name, m_ucSvId, m_scChan,
        static_cast<unsigned long>(m_ulMagSum), static_cast<unsigned long>(m_ulPwrSum));
    TpLog::Printf(143, "%s(sv=%d,ch=%d): peakRemoved MagSum %lu PwrSum %lu", name, m_ucSvId,
        m_scChan, static_cast<unsigned long>(st.mag), static_cast<unsigned long>(st.pwr));
    TpLog::Printf(143, "%s(sv=%d,ch=%d): normalized MagSum %lu PwrSum %lu", name, m_ucSvId,
        m_scChan, static_cast<unsigned long>(st.mean), static_cast<unsigned long>(st.meanSq));
}

void TpDspBase::LogSnrEstimate(
    const char* name, double var, uint32_t stdev, int64_t s, uint32_t e) const
{
    if (!TpLog::IsEnabled(143))
        return;
    TpLog::Printf(143, "%s(sv=%d,ch=%d): var %lu stdev %f", name, m_ucSvId, m_scChan,
        static_cast<unsigned long>(var), stdev / 256.0);
    TpLog::Printf(143, "%s(sv=%d,ch=%d): pkSum minus noise %ld", name, m_ucSvId, m_scChan,
        static_cast<long>(s));
    TpLog::Printf(143, "%s(sv=%d,ch=%d): ulSnrEst %f", name, m_ucSvId, m_scChan, e / 256.0);
}

uint8_t TpDspBase::CalculateMode1SnrNorm(bool* negVar, uint32_t* meanOut, uint32_t* meanSqOut)
{
    *negVar = false;
    const uint16_t* v = m_ausMcv;
    int c = v[3] > v[2] ? 3 : 2;
    bool movedDown = false;
    if (v[c - 1] > v[c + 1]) {
        --c;
        movedDown = true;
    }
    uint32_t peakSum = 0;
    for (int k = c - 1; k <= c + 2; ++k)
        peakSum += v[k];
    peakSum = (peakSum + 1) >> 1;
    const uint32_t count0 = m_bGlns ? 1036 : 2112;
    const int edge = m_bGlns ? 14 : 66;
    uint64_t mag = m_ulMagSum;
    uint64_t pwr = m_ulPwrSum;
    uint32_t count = count0;
    uint32_t removed = 0;
    uint64_t removedSq = 0;
    for (int k = c - 1; k <= c + 2; ++k) {
        const int times = (static_cast<int>(m_usMaxPos) + (movedDown ? -1 : 0)) < edge ? 2 : 1;
        for (int t = 0; t < times; ++t) {
            removed += v[k];
            removedSq += static_cast<uint64_t>(v[k]) * v[k];
            --count;
        }
    }
    mag = mag > removed ? mag - removed : 0;
    pwr = pwr > removedSq ? pwr - removedSq : 0;
    const uint32_t mean = static_cast<uint32_t>(mag / count);
    const uint32_t meanSq = static_cast<uint32_t>(pwr / count);
    LogSnrSteps("CalculateMode1SnrNorm",
        TpDspSnrSteps{peakSum, removed, removedSq, mag, pwr, mean, meanSq});
    if (static_cast<uint64_t>(mean) * mean > meanSq) {
        *negVar = true;
        *meanOut = mean;
        *meanSqOut = meanSq;
        return 0;
    }
    const double var = static_cast<double>(meanSq) - static_cast<double>(mean) * mean;
    // The fixed-point conversions saturate as the phone's do.
    const uint32_t stdev = TpDoubleToU32(std::sqrt(var * 65536.0) + 0.5);
    const int64_t s = static_cast<int64_t>(peakSum) - 2 * static_cast<int64_t>(mean);
    uint32_t e = stdev == 0
        ? 0
        : TpDoubleToU32(static_cast<double>(std::max<int64_t>(s, 0)) * 65536.0 / stdev + 0.5);
    const double denom = static_cast<double>(mean) + m_usAgc;
    const uint32_t q = denom > 0
        ? TpDoubleToU32((static_cast<double>(static_cast<uint64_t>(stdev) << 8) / denom)
            * std::sqrt(static_cast<double>(m_usNcStat)))
        : 0;
    if (m_ulPwrSum == 0xFFFFFFFFu)
        e = 1;
    const uint32_t ncstat = (e + 128) >> 8;
    LogSnrEstimate("CalculateMode1SnrNorm", var, stdev, s, e);
    TP_LOG(143,
        "CalculateMode1SnrNorm(sv=%d,ch=%d): ulMagSum %lu ulStdDev %.2f Std2MeanRatio %.2f "
        "ulSnrEst %lu  NCStat %hu",
        m_ucSvId, m_scChan, static_cast<unsigned long>(mag), stdev / 256.0, q / 65536.0,
        static_cast<unsigned long>(e), static_cast<unsigned short>(ncstat));
    if (q >= 0xC290 && !m_bGlns && ncstat <= 11) {
        TP_LOG(4,
            "Xcor Detected(sv=%d,ch=%d): ulMagSum %lu ulStdDev %.2f Std2MeanRatio %.2f ulSnrEst "
            "%lu  NCStat %hu",
            m_ucSvId, m_scChan, static_cast<unsigned long>(mag), stdev / 256.0, q / 65536.0,
            static_cast<unsigned long>(e), static_cast<unsigned short>(ncstat));
        return 1;
    }
    return static_cast<uint8_t>(std::min<uint32_t>(ncstat, 255));
}

uint8_t TpDspBase::CalculateMode1SnrZoom(bool* negVar, uint32_t* meanOut, uint32_t* meanSqOut)
{
    *negVar = false;
    const uint16_t* v = m_ausZoomCv;
    int c = v[7] > v[6] ? 7 : 6;
    if (v[c + 1] < v[c - 1])
        --c;
    uint32_t sum4 = 0;
    for (int k = c - 1; k <= c + 2; ++k)
        sum4 += v[k];
    const uint32_t peakSum = static_cast<uint32_t>(sum4 / 3.2 + 0.5);
    uint64_t removed = 0;
    uint64_t removedSq = 0;
    for (int k = c - 3; k <= c + 4; ++k) {
        if (k < 0 || k >= 14)
            continue;
        removed += v[k];
        removedSq += static_cast<uint64_t>(v[k]) * v[k];
    }
    const uint32_t count = m_bGlns ? 910 - 8 : 550 - 8;
    const double mag = m_ulMagSum > removed ? static_cast<double>(m_ulMagSum - removed) : 0.0;
    const double pwr = m_ulPwrSum > removedSq ? static_cast<double>(m_ulPwrSum - removedSq) : 0.0;
    const uint32_t mean = static_cast<uint32_t>(mag / count + 0.5);
    const uint32_t meanSq = static_cast<uint32_t>(pwr / count + 0.5);
    LogSnrSteps("CalculateMode1SnrZoom",
        TpDspSnrSteps{peakSum, static_cast<uint32_t>(removed), removedSq,
            static_cast<uint64_t>(mag), static_cast<uint64_t>(pwr), mean, meanSq});
    if (static_cast<uint64_t>(mean) * mean > meanSq) {
        *negVar = true;
        *meanOut = mean;
        *meanSqOut = meanSq;
        return 0;
    }
    const double var = static_cast<double>(meanSq) - static_cast<double>(mean) * mean;
    // The fixed-point conversions saturate as the phone's do.
    const uint32_t stdev = TpDoubleToU32(std::sqrt(var * 65536.0) + 0.5);
    const int64_t s = static_cast<int64_t>(peakSum) - mean - mean / 4;
    uint32_t e = stdev == 0
        ? 0
        : TpDoubleToU32(static_cast<double>(std::max<int64_t>(s, 0)) * 65536.0 / stdev + 0.5);
    const double denom = static_cast<double>(mean) + m_usAgc;
    const uint32_t q = denom > 0
        ? TpDoubleToU32((static_cast<double>(static_cast<uint64_t>(stdev) << 8) / denom)
            * std::sqrt(static_cast<double>(m_usNcStat)))
        : 0;
    if (m_ulPwrSum == 0xFFFFFFFFu)
        e = 1;
    const uint32_t ncstat = (e + 128) >> 8;
    LogSnrEstimate("CalculateMode1SnrZoom", var, stdev, s, e);
    TP_LOG(143,
        "CalculateMode1SnrZoom(sv=%d,ch=%d): ulMagSum %lu ulStdDev %f \tStd2MeanRatio = %f ...    "
        "ulSnrEst %f  NCStat = %d",
        m_ucSvId, m_scChan, static_cast<unsigned long>(mag), stdev / 256.0, q / 65536.0, e / 256.0,
        static_cast<int>(ncstat));
    if (q >= 0xE667 && !m_bGlns && ncstat <= 11) {
        TP_LOG(95,
            "Xcor Detected(sv=%d,ch=%d): ulMagSum %lu ulStdDev %.2f Std2MeanRatio %.2f "
            "ulSnrEst %lu  NCStat %hu",
            m_ucSvId, m_scChan, static_cast<unsigned long>(mag), stdev / 256.0, q / 65536.0,
            static_cast<unsigned long>(e), static_cast<unsigned short>(ncstat));
        return 1;
    }
    return static_cast<uint8_t>(std::min<uint32_t>(ncstat, 255));
}

// --- M1 measurement reports ---

void TpDspBase::AskAidOfReport()
{
    if (m_pAidFilter == nullptr || m_pSrchObj == nullptr)
        return;
    // The satellite's aid at the search object's target time, with no signal asked for: the
    // aid filter brings the satellite's window up to that time; the report keeps its own
    // measured values, so the answer itself is not needed here.
    TpMeAidParams aid;
    (void)m_pAidFilter->GetMeAcqWindow(
        m_ucSvId, &aid, static_cast<double>(m_pSrchObj->GetTargetTimeLms()), TpUtlSet());
}

void TpDspBase::LogReportTimes(double measTime, double halfDwell) const
{
    TP_LOG(95,
        "otRs.dTimeStampLs=%.10f m_dTimeStampSecs=%.10f dTimeAdjustment4Start2MidPointSec=%.10f "
        "dTimeAdjustment4Mid2EndPointSec=%.10f",
        measTime, m_dTimeStampSecs, halfDwell, halfDwell);
}

void TpDspBase::ReportM1Normal(bool bitTimingTrusted)
{
    if (!(m_bWin13Ok && m_bWin17Ok && m_bWin18Ok))
        TpLog::AssertFailed(kModule, __LINE__);
    TpMeSigMeas meas;
    meas.Init(255);
    meas.svId = m_ucSvId;
    meas.groupFlag = m_ucGroup;
    meas.channel = static_cast<uint8_t>(m_scChan);
    if (m_ulAlgo == 14 && m_bAidOwner)
        m_bAidOwner = 0;
    meas.acqMode = 6;
    meas.acqSnr = static_cast<float>(m_ucM1Snr);
    const float ss = SnrToSigStr(m_ucCoh, m_usNcStat, m_ucM1Snr);
    meas.ss = ss;
    meas.flags.Set(TP_SIGMEAS_SS);
    if (m_pAidFilter != nullptr && m_pAidFilter->IsVlssEnabled() && ss < -138.0f && m_ulAlgo == 18)
        return;
    const TpMeAsicCfg* cfg = Cfg();
    const double perHz = cfg != nullptr && cfg->m_dCountsPerHz != 0.0 ? cfg->m_dCountsPerHz : 1.0;
    const float ifPart
        = static_cast<float>(NominalIfHz() - static_cast<int32_t>(m_ulCarrierInc) / perHz);
    const int32_t sign = cfg != nullptr ? cfg->m_lIF * cfg->m_lIDP : 1;
    meas.dop = static_cast<double>(ifPart) * sign / CarrierHz();
    meas.dopUnc = (m_ulAlgo == 11 ? 9.0e-7 : 3.0e-7) / (m_ucCoh != 0 ? m_ucCoh : 1);
    if (m_ulAlgo == 14)
        meas.dopUnc = std::max(meas.dopUnc, 2e-8);
    meas.flags.Set(TP_SIGMEAS_DOP);
    const uint32_t q = m_bSbas ? 4 : 20;
    const double t = std::floor(static_cast<double>(m_ucCoh) * m_usNcStat / q) * q * 0.0005;
    const double rate = GetSampleRate();
    meas.codePeak = static_cast<float>((m_usMaxPos + (m_fPkPos - 2.0)) / rate);
    meas.codePeakUnc = static_cast<float>(3.3333e-7 + t * meas.dopUnc / 5.0);
    meas.flags.Set(TP_SIGMEAS_PEAK);
    AskAidOfReport();
    if (bitTimingTrusted)
        meas.flags.Set(TP_SIGMEAS_BITTIME);
    const double halfDwell = t * (1.0 - meas.dop);
    meas.measTime = m_dTimeStampSecs + halfDwell + halfDwell;
    meas.flags.Set(TP_SIGMEAS_TIME);
    TP_LOG(95, "%sReportM1Normal channel0 %d, Prn %d, Coh=%d, NcStat=%d, snr=%d, SS=%.1fdBm",
        "TpDspBase::", m_scChan, m_ucPrn, m_ucCoh, m_usNcStat, m_ucM1Snr, ss);
    LogReportTimes(meas.measTime, halfDwell);
    meas.flags.Set(TP_SIGMEAS_OUT);
    if (m_ucM1Snr < 7)
        meas.flags.Set(TP_SIGMEAS_CHECK);
    SetDspMeas(meas);
    if (!m_bHeldMeas)
        ReportEnergyFound(255);
}

void TpDspBase::ReportM1Zoom(bool bitTimingTrusted, bool multipath)
{
    if (!(m_bWin13Ok && m_bWin17Ok && m_bWin18Ok))
        TpLog::AssertFailed(kModule, __LINE__);
    TpMeSigMeas meas;
    meas.Init(255);
    meas.svId = m_ucSvId;
    meas.groupFlag = m_ucGroup;
    meas.channel = static_cast<uint8_t>(m_scChan);
    meas.acqMode = m_ulAlgo == 9 ? 2 : 6;
    meas.acqSnr = static_cast<float>(m_ucM1Snr);
    meas.acqRatio = m_fFitErr;
    const float ss = SnrToSigStr(m_ucCoh, m_usNcStat, m_ucM1Snr);
    meas.ss = ss;
    meas.flags.Set(TP_SIGMEAS_SS);
    if (m_pAidFilter != nullptr && m_pAidFilter->IsVlssEnabled() && ss < -138.0f && m_ulAlgo == 18)
        return;
    const TpMeAsicCfg* cfg = Cfg();
    const double perHz = cfg != nullptr && cfg->m_dCountsPerHz != 0.0 ? cfg->m_dCountsPerHz : 1.0;
    const float ifPart
        = static_cast<float>(NominalIfHz() - static_cast<int32_t>(m_ulCarrierInc) / perHz);
    const int32_t sign = cfg != nullptr ? cfg->m_lIF * cfg->m_lIDP : 1;
    meas.dop = static_cast<double>(ifPart) * sign / CarrierHz();
    meas.dopUnc = (m_ulAlgo == 11 ? 9.0e-7 : 3.0e-7) / (m_ucCoh != 0 ? m_ucCoh : 1);
    meas.flags.Set(TP_SIGMEAS_DOP);
    const uint32_t q = m_bSbas ? 4 : 20;
    const double t = std::floor(static_cast<double>(m_ucCoh) * m_usNcStat / q) * q * 0.0005;
    const double rate = GetSampleRate();
    const int centre = m_bGlns ? 455 : 275;
    meas.codePeak = static_cast<float>((m_usMaxPos - centre + (m_fPkPos - 6.0)) / rate);
    double unc = 1e-7 / (m_ucM1Snr != 0 ? m_ucM1Snr : 1);
    if (ss > -140.0f && multipath) {
        unc = 6.7e-7;
        meas.refWord = 3;
    }
    if (ss < -142.0f)
        unc *= 7.0;
    meas.codePeakUnc = static_cast<float>(unc + 2.0 * t * meas.dopUnc);
    meas.flags.Set(TP_SIGMEAS_PEAK);
    AskAidOfReport();
    if (bitTimingTrusted)
        meas.flags.Set(TP_SIGMEAS_BITTIME);
    const double halfDwell = t * (1.0 - meas.dop);
    meas.measTime = m_dTimeStampSecs + halfDwell + halfDwell;
    meas.flags.Set(TP_SIGMEAS_TIME);
    TP_LOG(95,
        "%sReportM1Zoom channel0 %d, Prn %d, Coh=%d, NcStat=%d, snr=%d, SS=%.1fdBm, MulDet:%s",
        "TpDspBase::", m_scChan, m_ucPrn, m_ucCoh, m_usNcStat, m_ucM1Snr, ss,
        multipath ? "T" : "F");
    LogReportTimes(meas.measTime, halfDwell);
    meas.flags.Set(TP_SIGMEAS_OUT);
    if (m_ucM1Snr < 7)
        meas.flags.Set(TP_SIGMEAS_CHECK);
    SetDspMeas(meas);
    if (!m_bAidOwner && !m_bHeldMeas)
        m_bZoomReported = 1;
    if (!m_bHeldMeas)
        ReportEnergyFound(255);
}
