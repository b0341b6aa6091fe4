// The simulated chip's answers to the measurement objects' programs other than binning and
// tracking: the BAT object, the bit-edge searches, power-save reacquisition and discrete
// tracking, and the CW test. Each program is answered through the model's report queue.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tpchip_model.h"

namespace {

constexpr double kL1Hz = 1575.42e6;
constexpr double kGlonassHz = 1602e6;
constexpr double kPi = 3.14159265358979323846;
constexpr int kChannels = 18;

// A CW program is told from the other register programs by its words 1 and 7; its step code
// rides in word 3 above a fixed pattern.
constexpr uint32_t kCwWord1 = 0x0030002C;
constexpr uint32_t kCwWord7 = 0x0030000D;
constexpr uint32_t kCwStepBase = 0x9FFFFF02;

// The level the chip reports at the short CW step for a tone of a given level at the antenna
// (dBm, as the factory measured the receive chain): weak tones come out about 16 dB low, and
// the chain compresses unevenly towards the strong end. Beyond the table the end slopes hold.
constexpr int kResponsePoints = 22;
constexpr double kResponseTrue[kResponsePoints]
    = {-126.0, -125.0, -124.0, -123.0, -122.0, -121.0, -120.0, -119.0, -118.0, -117.0, -116.0,
        -115.0, -114.0, -113.0, -112.0, -111.0, -110.0, -109.0, -108.0, -107.0, -106.0, -105.0};
constexpr double kResponseShortStep[kResponsePoints]
    = {-141.7, -140.6, -139.2, -137.8, -136.4, -135.1, -133.7, -132.2, -130.6, -129.1, -127.7,
        -126.6, -125.5, -124.6, -123.9, -123.5, -122.9, -122.2, -121.4, -120.3, -119.2, -118.3};

double ShortStepLevel(double dbm)
{
    int i = 1;
    while (i < kResponsePoints - 1 && kResponseTrue[i] < dbm)
        ++i;
    const double slope = (kResponseShortStep[i] - kResponseShortStep[i - 1])
        / (kResponseTrue[i] - kResponseTrue[i - 1]);
    return kResponseShortStep[i - 1] + slope * (dbm - kResponseTrue[i - 1]);
}

} // namespace

struct TpChipModel::ObjectPrograms {
    // What the last register program of a channel set up.
    struct Channel {
        bool cw = false;
        bool glonass = false;
        uint32_t step = 0; // CW step code: the coherent sum is step / 93 ms (73 on GLONASS)
        uint32_t carrierWord = 0;
        uint32_t sums = 0; // noncoherent sums of one measurement
    };
    Channel channels[kChannels];

    static void RunCwStep(TpChipModel& m, uint8_t channel, double startMs, uint64_t now);
};

void TpChipModel::OnObjectRegister(uint8_t channel, const std::vector<uint32_t>& w)
{
    if (channel >= kChannels || w.size() < 8)
        return;
    if (!m_objects)
        m_objects = std::make_shared<ObjectPrograms>();
    ObjectPrograms::Channel& c = m_objects->channels[channel];
    c = ObjectPrograms::Channel{};
    if (w.size() >= 10 && w[1] == kCwWord1 && w[7] == kCwWord7) {
        c.cw = true;
        c.glonass = ((w[0] >> 30) & 1) != 0;
        c.step = ((w[3] - kCwStepBase) >> 8) & 0xFF;
        c.carrierWord = w[5];
        c.sums = (w[2] & 0xFFFF) + 1;
    }
}

void TpChipModel::OnObjectProgram(
    uint8_t channel, uint8_t id, const std::vector<uint32_t>& words, uint64_t now)
{
    if (channel >= kChannels || !m_objects)
        return;
    ObjectPrograms::Channel& c = m_objects->channels[channel];
    switch (id) {
    case 0: // kill
    case 3: // binning
    case 6:
    case 12: // tracking loops
    case 15:
    case 20:
        c.cw = false;
        break;
    case 29: // timed start: chip ms and 2^-18 ms
        if (c.cw && words.size() >= 2)
            ObjectPrograms::RunCwStep(
                *this, channel, words[0] + (words[1] & 0x3FFFF) / 262144.0, now);
        break;
    default:
        break;
    }
}

void TpChipModel::ObjectPrograms::RunCwStep(
    TpChipModel& m, uint8_t channel, double startMs, uint64_t now)
{
    // One CW measurement: the channel's NCO sits at the programmed offset from the band's
    // carrier; the chip refines the frequency of what it hears within half the coherent
    // sum's bandwidth of it, sums 'sums' coherent blocks of step / full step ms, and reports
    // the acquisition register window, then the HSS frequency report: the frequency word in
    // units of (full step / step) x 1000 x 2^-25 Hz from the NCO, the tone's level against
    // the one-millisecond noise floor (word 1) and the total power on the absolute scale
    // (word 2), sharing the exponent in word 3.
    const ObjectPrograms::Channel& c = m.m_objects->channels[channel];
    if (c.step == 0 || c.sums == 0)
        return;
    const double fullStep = c.glonass ? 73.0 : 93.0;
    const double cohMs = c.step / fullStep;
    const double carrierHz = c.glonass ? kGlonassHz : kL1Hz;
    const double ncoHz = m.NcoToDoppler(c.carrierWord, carrierHz) * carrierHz;
    const double captureHz = 500.0 / cohMs;
    double toneMw = 0.0;
    double strongestMw = 0.0;
    double offsetHz = 0.0;
    for (const TpChipScenario::Tone& tone : m.m_s.tones) {
        if (tone.glonass != c.glonass)
            continue;
        double df = tone.offsetHz - ncoHz;
        const double gain = std::fabs(df) <= captureHz ? 1.0 : std::pow(captureHz / df, 2.0);
        const double mw = std::pow(10.0, tone.dbm / 10.0) * gain;
        toneMw += mw;
        if (mw > strongestMw) {
            // Beyond the capture range the frequency folds back into it.
            df -= 2.0 * captureHz * std::floor((df + captureHz) / (2.0 * captureHz));
            strongestMw = mw;
            offsetHz = df;
        }
    }
    const double noiseMw = std::pow(10.0, (-174.0 + 10.0 * std::log10(1000.0 / cohMs)) / 10.0);
    const double rho = toneMw / noiseMw;
    const double measuredMw = std::max(
        noiseMw * 1e-3, toneMw + noiseMw * m.Gauss() * std::sqrt((2.0 * rho + 1.0) / c.sums));
    const double sigmaHz
        = std::sqrt(2.0 / (c.sums * std::max(rho, 1e-3))) / (2.0 * kPi * cohMs * 1e-3);
    offsetHz += std::min(sigmaHz, captureHz) * m.Gauss();
    // At the full step the levels come out on the antenna's scale; at the short step the
    // tone's follows the chain's response, and the total power reads 1.5 dB high.
    const double dbm = 10.0 * std::log10(measuredMw);
    const double raw = c.step == fullStep ? dbm : ShortStepLevel(dbm);
    const double totalOffsetDb = c.step == fullStep ? 0.0 : 1.5;
    const double p1 = std::pow(10.0, (raw + 140.0) / 10.0) / 4.0 * m.m_s.fineNoise * c.sums;
    const double p2 = c.sums * cohMs * cohMs
        * std::pow(10.0, (10.0 * std::log10(measuredMw + noiseMw) + 190.0 + totalOffsetDb) / 10.0);
    uint32_t exponent = 0;
    while (exponent < 7 && std::ldexp(std::max(p1, p2), -static_cast<int>(exponent)) > 4.0e9)
        ++exponent;
    const auto mantissa = [exponent](double p) {
        return static_cast<uint32_t>(std::min(4.0e9, std::ldexp(p, -static_cast<int>(exponent))));
    };
    const double unitHz = fullStep / c.step * 1000.0 / 33554432.0;
    const uint32_t scale
        = static_cast<uint32_t>(static_cast<int32_t>(std::lround(offsetHz / unitHz)));
    // A channel killed before confirmed the kill, after which the link drops its reports until
    // their count starts again from 0: a new run does so.
    if (std::none_of(m.m_pending.begin(), m.m_pending.end(),
            [channel](const Pending& p) { return p.channel == channel; }))
        m.m_txSeq[channel + 1] = 0;
    const uint64_t start
        = std::max(now + 1, m.m_start + static_cast<uint64_t>(std::ceil(std::max(0.0, startMs))));
    const uint64_t end = start + static_cast<uint64_t>(std::ceil(c.sums * cohMs));
    m.Queue(end, channel, static_cast<uint8_t>(0x01 + channel), 0x0D, std::vector<uint32_t>(9, 0));
    m.Queue(end + 1, channel, static_cast<uint8_t>(0x21 + channel), 0x05,
        {scale, mantissa(p1), mantissa(p2), exponent});
    char line[160];
    snprintf(line, sizeof line, "cw ch=%d band=%s nco_hz=%.1f step=%u level_dbm=%.2f df_hz=%.2f",
        channel, c.glonass ? "glonass" : "gps", ncoHz, c.step, dbm, offsetHz);
    m.Log(line);
}
