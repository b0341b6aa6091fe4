// The simulated chip's answers to the measurement objects' programs other than binning and
// tracking: the BAT object, the bit-edge searches, power-save reacquisition and discrete
// tracking, the CW test, and the CCR search with its frequency stage. Each program is answered
// through the model's report queue.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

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
// The zoomed M1 program outside the GLONASS mode, by its words 1, 3 and 7.
constexpr uint32_t kM1Word1 = 0x0000002C;
constexpr uint32_t kM1ZoomWord3 = 0xC0585C0A;
constexpr uint32_t kM1Word7 = 0x4000000D;
// The normal (whole-code) M1 program outside the GLONASS mode, by its words 1 and 3.
constexpr uint32_t kM1NormalWord1 = 0x4000002C;
constexpr uint32_t kM1NormalWord3 = 0x40001E20;
// A CCR search gives up after this many blocks; a new program drops the rest.
constexpr uint32_t kCcrMaxBlocks = 60;
// The frequency stage of a CCR search: it correlates one coherent interval of the samples it
// captures (its power is reckoned against the noise of one coherent count of 2112 / delays
// samples), and the delays of its vector, the vector's noise floor and its peak.
constexpr uint32_t kFrequencySums = 1;
constexpr uint32_t kFrequencyDelays = 11;
constexpr double kFrequencyFloor = 100.0;
constexpr double kFrequencyPeak = 2000.0;

// The noise power of one sample of a frequency-stage sum of the coherent class (1, 2, 3-4, 5,
// 6-10, 11-20, 21-40, above 40 ms), as the engine's default front end reckons it.
double FrequencyNoisePower(uint32_t cohMs)
{
    static const double kNoise[8]
        = {295233.9, 119384.2, 58078.8, 98411.3, 38719.2, 22586.2, 29039.4, 45172.4};
    const int c = cohMs <= 1 ? 0
        : cohMs == 2         ? 1
        : cohMs <= 4         ? 2
        : cohMs == 5         ? 3
        : cohMs <= 10        ? 4
        : cohMs <= 20        ? 5
        : cohMs <= 40        ? 6
                             : 7;
    return kNoise[c];
}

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

// A magnitude in the chip's 16-bit form: 11-bit mantissa in bits 5-15, and in bits 0-4 the
// right shift that brings the mantissa, placed at bit 21, back to the value.
uint32_t Magnitude16(double v)
{
    int shift = 21;
    while (shift > 0 && v * std::ldexp(1.0, shift - 21) > 2047.0)
        --shift;
    const double mantissa = std::min(2047.0, std::floor(v * std::ldexp(1.0, shift - 21) + 0.5));
    return (static_cast<uint32_t>(mantissa) << 5) | static_cast<uint32_t>(shift);
}

// The 2-D search's grid cell of the true frequency and symbol edge, per block and in units of
// the cell's 16 / (symbols a block - 1), for a satellite's strength (dBm, -160 to -125 in steps
// of 2.5): the correlator's noise holds it near 2360 for weak signals. Beyond the table the end
// slopes hold.
constexpr int kGridPoints = 15;
constexpr double kGridPeak[kGridPoints] = {2363, 2520, 2785, 3221, 3904, 4920, 6357, 8331, 11002,
    14592, 19399, 25824, 34403, 45853, 61127};

double GridPeak(double dbm)
{
    const double x = (dbm + 160.0) / 2.5;
    const int i = std::clamp(static_cast<int>(std::floor(x)), 0, kGridPoints - 2);
    return std::max(0.0, kGridPeak[i] + (kGridPeak[i + 1] - kGridPeak[i]) * (x - i));
}

} // namespace

struct TpChipModel::ObjectPrograms {
    // What the last register program of a channel set up.
    struct Channel {
        bool cw = false;
        bool glonass = false;
        uint32_t step = 0; // CW step code: the coherent sum is step / 93 ms (73 on GLONASS)
        uint32_t carrierWord = 0;
        uint32_t sums = 0;    // noncoherent sums of one measurement
        bool bit1d = false;   // 1-D bit-edge search of a GPS satellite programmed
        bool bit2d = false;   // 2-D bit-edge search of a GPS satellite programmed
        uint32_t blockMs = 0; // block length of either
        uint32_t rows = 0;    // 2-D frequency rows
        double rowStepHz = 0.0;
        // Power-save reacquisition: a zoomed M1 program of a satellite, repeated every
        // `repeat` coherent intervals after its timed start.
        bool m1Zoom = false;
        int m1Sv = 0;
        uint32_t m1CohMs = 0;
        uint32_t m1Sums = 0;
        uint32_t repeat = 0;
        // The normal M1 form (the whole code at two samples a chip), and the carrier word of
        // either form.
        bool m1Normal = false;
        uint32_t m1Carrier = 0;
        // A CCR program (command 15) over the M1 program: coherent sums a block, and whether
        // the program carried its integration pattern (then a found satellite goes on into the
        // frequency stage).
        bool ccr = false;
        uint32_t ccrBlockSums = 0;
        bool ccrFrequencyStage = false;
        // The carrier NCO the channel runs at: the register program's word, then the updates.
        uint32_t carrierNow = 0;
    };
    Channel channels[kChannels];

    static void RunCwStep(TpChipModel& m, uint8_t channel, double startMs, uint64_t now);
    static void RunBitSearch(TpChipModel& m, uint8_t channel, double startMs, uint64_t now);
    static void RunM1Bursts(TpChipModel& m, uint8_t channel, double startMs, uint64_t now);
    static void RunCcr(TpChipModel& m, uint8_t channel, double startMs, uint64_t now);
    static void RunFrequencyStage(TpChipModel& m, uint8_t channel, double m1EndMs, uint64_t now);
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
    // The zoomed and the normal M1 forms (GPS, SBAS and QZSS; the GLONASS mode's word 3
    // carries no satellite).
    const bool zoomForm = w[1] == kM1Word1 && w[3] == kM1ZoomWord3;
    const bool normalForm = w[1] == kM1NormalWord1 && w[3] == kM1NormalWord3;
    if (w.size() == 8 && (zoomForm || normalForm) && w[7] == kM1Word7) {
        const bool altCode = ((w[0] >> 14) & 1) != 0;
        int sv = static_cast<int>((w[0] >> 24) & 0x3F);
        if (sv == 0)
            sv = static_cast<int>((w[2] >> 18) & 0x3F);
        // SBAS satellites come by their number less 119, QZSS ones less 173.
        if (altCode)
            sv += sv <= 19 ? 119 : 173;
        c.m1Zoom = zoomForm && sv != 0;
        c.m1Normal = normalForm && sv != 0;
        c.m1Sv = sv;
        c.m1Carrier = w[5];
        c.carrierNow = w[5];
        c.m1CohMs = ((w[2] >> 24) & 0xFF) + 1;
        c.m1Sums = (w[2] & (1u << 16)) != 0 ? 0 : (w[2] & 0xFFFF) + 1;
    }
}

void TpChipModel::OnObjectProgram(
    uint8_t channel, uint8_t id, const std::vector<uint32_t>& words, uint64_t now)
{
    if (channel >= kChannels || !m_objects)
        return;
    ObjectPrograms::Channel& c = m_objects->channels[channel];
    switch (id) {
    case 0:  // kill
    case 3:  // binning
    case 12: // tracking loops
    case 20:
        c.cw = false;
        c.bit1d = false;
        c.bit2d = false;
        c.m1Zoom = false;
        c.m1Normal = false;
        c.ccr = false;
        break;
    case 15: // CCR program over the M1 program: coherent sums a block in the entry word's
             // bits 0-15, the entry word being word 1 once the integration pattern came first
        c.cw = false;
        c.bit1d = false;
        c.bit2d = false;
        c.ccr = (c.m1Zoom || c.m1Normal) && !words.empty();
        c.ccrBlockSums = words.empty() ? 0 : words[words.size() >= 2 ? 1 : 0] & 0xFFFF;
        // With the integration pattern in word 0 the entry word's bits 24-26 hold 5.
        c.ccrFrequencyStage = words.size() >= 2 && ((words[1] >> 24) & 7) == 5;
        break;
    case 19: // repetition of the M1 program: its interval in coherent blocks in w0[0..15]
        c.repeat = words.empty() ? 0 : words[0] & 0xFFFF;
        break;
    case 16: // 2-D bit-edge program: block ms in w0[0..15], rows w0[16..20], mode w0[24..30]
             // (9: GPS), the row step in 2^-25 cycle a coherent ms in w1 (signed 25 bits)
        c.bit2d = words.size() >= 2 && ((words[0] >> 24) & 0x7F) == 9;
        c.blockMs = words.empty() ? 0 : words[0] & 0xFFFF;
        c.rows = words.empty() ? 0 : (words[0] >> 16) & 0x1F;
        c.rowStepHz = words.size() < 2
            ? 0.0
            : (static_cast<int32_t>(words[1] << 7) >> 7) * 1000.0 / 33554432.0;
        break;
    case 6: // 1-D bit-edge program: block ms in w0[16..31], symbol form in w0[0..4] (3: 20 ms)
        c.cw = false;
        c.bit2d = false;
        c.bit1d = !words.empty() && (words[0] & 0x1F) == 3;
        c.blockMs = words.empty() ? 0 : words[0] >> 16;
        break;
    case 29: { // timed start: chip ms and 2^-18 ms
        if (words.size() < 2)
            break;
        const double startMs = words[0] + (words[1] & 0x3FFFF) / 262144.0;
        if (c.cw)
            ObjectPrograms::RunCwStep(*this, channel, startMs, now);
        else if (c.ccr)
            ObjectPrograms::RunCcr(*this, channel, startMs, now);
        else if (c.m1Zoom && c.repeat != 0 && c.m1CohMs != 0 && c.m1Sums != 0)
            ObjectPrograms::RunM1Bursts(*this, channel, startMs, now);
        else if (c.bit1d || c.bit2d)
            ObjectPrograms::RunBitSearch(*this, channel, startMs, now);
        break;
    }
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

void TpChipModel::ObjectPrograms::RunBitSearch(
    TpChipModel& m, uint8_t channel, double startMs, uint64_t now)
{
    // The bit-edge searches: the channel correlates from its start on the programmed code and
    // carrier words and reports each block from the truth: the channel time of the replica's
    // code epoch ending the block and the mini correlation vector around the true code epoch
    // (seven delays, five samples a chip). The 1-D search adds the HSS frequency report (the
    // carrier's offset from the NCO in 2^-25 kHz, the block power against the one-millisecond
    // noise floor) and the energy of each millisecond's hypothesis of the symbol edge; the
    // 2-D search gets those energies for each of its frequency rows instead, one report a
    // row. The searches give up after 20 blocks or so: 20 are queued, a new program drops the
    // rest.
    constexpr int kBlocks = 20;
    constexpr double kEnergyFloor = 100000.0;
    const Channel& c = m.m_objects->channels[channel];
    const TrackChan& t = m.m_track[channel];
    if (!t.programmed || !t.gps || t.sbas || t.codeWord == 0 || c.blockMs == 0)
        return;
    const int prn = t.svId;
    const double hs = m.m_s.hsClockHz;
    const double tow = m.m_s.gpsTowS;
    const uint64_t trigTick
        = static_cast<uint64_t>(std::llround(std::max(0.0, startMs) * hs / 1000.0));
    const double trigS = trigTick / hs;
    const int64_t firstMs
        = std::llround((tow + trigS - m.Truth(prn, tow + trigS).pseudorangeS) * 1000.0);
    const double blockS
        = c.blockMs * (t.sampleHz / 1000.0) * 4294967296.0 / (static_cast<double>(t.codeWord) * hs);
    const uint8_t address = static_cast<uint8_t>(0x21 + channel);
    const auto dueAt = [&m, now](double chipS) {
        return std::max(now + 1, m.m_start + static_cast<uint64_t>(std::ceil(chipS * 1000.0)));
    };
    m.Queue(dueAt(trigS), channel, address, 0x06,
        {static_cast<uint32_t>(trigTick + 9), (7u << 24) | (1u << 28) | (1u << 19), 0, 0});
    const uint64_t carrierWord
        = static_cast<uint64_t>(std::llabs(static_cast<int32_t>(t.carrierWord)));
    for (int k = 1; k <= kBlocks; ++k) {
        const double endS = trigS + k * blockS;
        // Channel time: the first tick after the epoch, the part of a tick it lies before it in
        // 1/256, and the carrier NCO's cycles since the start in 1/256 (24 bits).
        uint64_t tick = static_cast<uint64_t>(std::floor(endS * hs)) + 1;
        int64_t sub = std::llround((static_cast<double>(tick) - endS * hs) * 256.0);
        if (sub >= 256) {
            --tick;
            sub = 0;
        }
        const uint64_t cycles = ((carrierWord * (tick - trigTick)) >> 24) & 0xFFFFFF;
        const int64_t epochMs = firstMs + static_cast<int64_t>(k) * c.blockMs;
        const double offsetSamples = (m.ArrivalChipS(prn, epochMs) - endS) * t.sampleHz;
        const TpChipSatTruth truth = m.Truth(prn, tow + endS);
        const double snr
            = truth.signalDbm > -199.0 ? std::pow(10.0, (truth.signalDbm + 140.0) / 10.0) : 0.0;
        const double offsetHz = (truth.doppler - m.NcoToDoppler(t.carrierWord, kL1Hz)) * kL1Hz;
        std::vector<uint32_t> mini(4, 0);
        for (int j = 0; j < 7; ++j) {
            const double tri = std::max(0.0, 1.0 - std::fabs(j - 3.0 - offsetSamples) / 5.0);
            mini[j / 2] |= Magnitude16(1000.0 * (1.0 + std::sqrt(snr) * 10.0 * tri))
                << (16 * (j % 2));
        }
        // A hypothesis d ms off the edge sums each 20-ms symbol across the edge; on a symbol
        // change (every other one) its amplitude shrinks to 1 - d / 10.
        const int edge = static_cast<int>((20 - epochMs % 20) % 20);
        const auto edgeShape = [edge](int h) {
            const int d = std::min((h - edge + 20) % 20, (edge - h + 20) % 20);
            const double a = 1.0 - d / 10.0;
            return (1.0 + a * a) / 2.0;
        };
        const uint64_t due = dueAt(endS);
        m.Queue(due, channel, address, 0x0C,
            {static_cast<uint32_t>(tick),
                static_cast<uint32_t>(sub) | static_cast<uint32_t>(cycles << 8)});
        if (c.bit2d) {
            m.Queue(due, channel, address, 0x01, mini);
            // Row code u = 0, 1, 2, ... holds the row 0, +1, -1, +2 ... steps from the NCO;
            // a row's cells lose the power of its frequency error over the 20-ms symbol.
            // A cell is a table value times (symbols a block - 1) / 16.
            const double units = (c.blockMs / 20 - 1) / 16.0;
            const double floor = (2.0 * kGridPeak[0] - kGridPeak[1]) * units;
            const double peak = std::max(floor, GridPeak(truth.signalDbm) * units);
            for (uint32_t u = 0; u < c.rows; ++u) {
                const int row
                    = (u & 1) != 0 ? static_cast<int>((u + 1) / 2) : -static_cast<int>(u / 2);
                const double x = kPi * (offsetHz - row * c.rowStepHz) * 0.020;
                const double loss = std::fabs(x) < 1e-9 ? 1.0 : std::pow(std::sin(x) / x, 2.0);
                std::vector<double> cells(20);
                double largest = 0.0;
                for (int h = 0; h < 20; ++h) {
                    cells[h] = floor + (peak - floor) * loss * edgeShape(h);
                    largest = std::max(largest, cells[h]);
                }
                // Bytes of value << (20 - a): the smallest shift that fits the row.
                int shift = 0;
                while (shift < 20 && largest / std::ldexp(1.0, shift) > 255.0)
                    ++shift;
                std::vector<uint32_t> words(6, 0);
                words[0] = u | (static_cast<uint32_t>(20 - shift) << 8) | (20u << 16);
                for (int h = 0; h < 20; ++h) {
                    const uint32_t b = static_cast<uint32_t>(
                        std::min(255.0, std::floor(cells[h] / std::ldexp(1.0, shift) + 0.5)));
                    words[1 + h / 4] |= b << (8 * (h % 4));
                }
                m.Queue(due, channel, address, 0x11, words);
            }
            continue;
        }
        const double noise = m.m_s.fineNoise * c.blockMs;
        const double p1 = noise * snr;
        uint32_t exponent = 0;
        while (exponent < 7 && std::ldexp(p1 + noise, -static_cast<int>(exponent)) > 4.0e9)
            ++exponent;
        std::vector<uint32_t> energy(20, 0);
        for (int h = 0; h < 20; ++h)
            energy[h] = static_cast<uint32_t>(
                std::min(4.0e9, kEnergyFloor * (1.0 + 20.0 * snr * edgeShape(h))));
        m.Queue(due, channel, address, 0x05,
            {static_cast<uint32_t>(static_cast<int32_t>(std::lround(offsetHz * 33554.432))),
                static_cast<uint32_t>(std::ldexp(p1, -static_cast<int>(exponent))),
                static_cast<uint32_t>(std::ldexp(p1 + noise, -static_cast<int>(exponent))),
                exponent});
        m.Queue(due, channel, address, 0x01, mini);
        m.Queue(due, channel, address, 0x02, energy);
    }
    char line[160];
    snprintf(line, sizeof line, "bit%s ch=%d sv=%d trigger_ms=%.6f first_epoch_ms=%lld",
        c.bit2d ? "2d" : "1d", channel, prn, trigS * 1000.0, static_cast<long long>(firstMs));
    m.Log(line);
}

void TpChipModel::ObjectPrograms::RunM1Bursts(
    TpChipModel& m, uint8_t channel, double startMs, uint64_t now)
{
    // Power-save reacquisition: the zoomed M1 program runs from its timed start and again
    // every interval, each burst opened by its zoomed trigger and closed by one code-zoom
    // stage of the program's sums (status 2) measured at the burst's dwell, the sums rounded
    // down to whole symbols (4 ms for SBAS, else 20 ms). 20 bursts are queued; a new program
    // or a kill drops the rest.
    constexpr int kBursts = 20;
    const Channel& c = m.m_objects->channels[channel];
    const double intervalMs = static_cast<double>(c.repeat) * c.m1CohMs;
    const uint32_t lengthMs = c.m1CohMs * c.m1Sums;
    const uint32_t symbolMs = c.m1Sv >= 120 && c.m1Sv <= 138 ? 4 : 20;
    const uint32_t dwellMs = std::max(symbolMs, lengthMs / symbolMs * symbolMs);
    const auto dueAt = [&m, now](double chipMs) {
        return std::max(now + 1, m.m_start + static_cast<uint64_t>(std::ceil(chipMs)));
    };
    std::string snrs;
    for (int k = 0; k < kBursts; ++k) {
        const double begin = std::max(0.0, startMs) + k * intervalMs;
        m.QueueZoomTrigger(channel, dueAt(begin));
        const uint32_t snr = m.QueueM1Stage(channel, c.m1Sv, dueAt(begin + lengthMs),
            dueAt(begin + dwellMs), 2, c.m1CohMs, c.m1Sums);
        if (k > 0)
            snrs += ',';
        snrs += std::to_string(snr);
    }
    char line[160];
    snprintf(line, sizeof line,
        "pm1 ch=%d sv=%d trigger_ms=%.3f interval_ms=%.0f coh_ms=%u sums=%u snr=", channel, c.m1Sv,
        startMs, intervalMs, c.m1CohMs, c.m1Sums);
    m.Log(line + snrs);
}

void TpChipModel::ObjectPrograms::RunCcr(
    TpChipModel& m, uint8_t channel, double startMs, uint64_t now)
{
    // A CCR search: the M1 program correlates from its timed start on the programmed carrier,
    // the zoomed form over its 550-sample window (five samples a chip) centred on the start,
    // the normal form over the whole code (two samples a chip). The start is the trigger
    // (0x2106, with the zoom bit of the form); every block of the program's coherent sums
    // reports the M1 statistic of the sums so far (0x210D, status 4, with the noise sums), the
    // correlation vector around the largest value (zoomed 14 values, 0x8723; normal 6, 0x8323)
    // and the register window with the carrier word, the largest value and its place and the
    // noncoherent count (0x890D). After the program's sums the chip reports the end of the
    // search (0x220B). A satellite whose code lies outside the zoom window, or whose carrier is
    // far from the NCO, gives noise only.
    const Channel& c = m.m_objects->channels[channel];
    if (c.m1CohMs == 0 || c.ccrBlockSums == 0 || m.m_s.sampleHz <= 0.0)
        return;
    const bool zoom = c.m1Zoom;
    const uint32_t total = c.m1Sums != 0 ? c.m1Sums : c.ccrBlockSums;
    const uint32_t blocks = std::min(kCcrMaxBlocks, (total + c.ccrBlockSums - 1) / c.ccrBlockSums);
    const double hs = m.m_s.hsClockHz;
    const double trigMs = std::max(0.0, startMs);
    const uint64_t trigTick = static_cast<uint64_t>(std::llround(trigMs * hs / 1000.0));
    const auto dueAt = [&m, now](double chipMs) {
        return std::max(now + 1, m.m_start + static_cast<uint64_t>(std::ceil(chipMs)));
    };
    const uint8_t chanAddress = static_cast<uint8_t>(0x21 + channel);
    const uint8_t blockAddress = static_cast<uint8_t>(0x01 + channel);
    // The chip dates its trigger count 9 ticks after the start.
    m.Queue(dueAt(trigMs), channel, chanAddress, 0x06,
        {static_cast<uint32_t>(trigTick + 9), zoom ? 1u << 19 : 0u, 0, 0});
    const double carrierHz = kL1Hz;
    const double samplesPerMs = zoom ? 5115.0 : 2046.0;
    const int values = zoom ? 14 : 6;
    const int centre = zoom ? 6 : 2;       // index of the largest value's place
    const double width = zoom ? 5.0 : 2.0; // samples a chip
    const int windowSamples = zoom ? 550 : 2112;
    std::string snrs;
    uint32_t lastSnr = 0;
    double lastEndMs = trigMs;
    for (uint32_t k = 1; k <= blocks; ++k) {
        const uint32_t sums = std::min(total, k * c.ccrBlockSums);
        const double endMs = trigMs + static_cast<double>(sums) * c.m1CohMs;
        const double midMs = (trigMs + endMs) / 2.0;
        const TpChipSatTruth truth = m.Truth(c.m1Sv, m.m_s.gpsTowS + midMs / 1000.0);
        const double ncoDoppler = m.NcoToDoppler(c.m1Carrier, carrierHz);
        // The code epoch's place from the replica's, which started on the trigger and runs
        // at the programmed Doppler: within half a millisecond either side of the zoom
        // window's centre, within the millisecond after it for the whole code.
        double delta
            = truth.codePhaseMs - (trigMs - std::floor(trigMs)) + ncoDoppler * (midMs - trigMs);
        delta -= std::floor(delta);
        if (zoom && delta >= 0.5)
            delta -= 1.0;
        const double samples = delta * samplesPerMs;
        const bool inWindow = !zoom || std::fabs(samples) < 270.0;
        const double dfHz = (truth.doppler - ncoDoppler) * carrierHz;
        const double x = kPi * dfHz * c.m1CohMs * 1e-3;
        const double loss = std::fabs(x) < 1e-9 ? 1.0 : std::pow(std::sin(x) / x, 2.0);
        const double cn0
            = truth.visible && inWindow ? std::pow(10.0, (truth.signalDbm + 174.0) / 10.0) : 0.0;
        const double snr
            = TpChipEnvelopeDeflection(cn0 * c.m1CohMs * 1e-3 * loss, static_cast<double>(sums));
        const uint32_t snrByte = static_cast<uint32_t>(std::min(255.0, std::floor(snr + 0.5)));
        // Values are envelope sums over the sums, scaled to keep the peak inside the 12-bit
        // values (a noise mean of at most 1000): their noise spread relative to the mean
        // shrinks with the root of the sums.
        const double relSpread = 0.522723200877 / std::sqrt(static_cast<double>(sums));
        const double mean = std::clamp(4000.0 / (1.0 + relSpread * snr), 64.0, 1000.0);
        const double spread = relSpread * mean;
        const double height = std::min(4095.0, mean + spread * snr);
        const double whole = std::floor(inWindow ? samples : 0.0);
        const double frac = (inWindow ? samples : 0.0) - whole;
        const uint32_t maxPos = static_cast<uint32_t>(static_cast<int64_t>(whole) + (zoom ? 275 : 0)
                                    + (zoom ? 0 : static_cast<int64_t>(samplesPerMs)))
            % (zoom ? 0x10000u : static_cast<uint32_t>(samplesPerMs));
        std::vector<uint32_t> cv((values + 1) / 2, 0);
        uint64_t mag = static_cast<uint64_t>((windowSamples - values) * mean);
        uint64_t pwr
            = static_cast<uint64_t>((windowSamples - values) * (mean * mean + spread * spread));
        uint32_t largest = 0;
        for (int i = 0; i < values; ++i) {
            const double tri = std::max(0.0, 1.0 - std::fabs(i - (centre + frac)) / width);
            const uint32_t v = static_cast<uint32_t>(std::lround(mean + (height - mean) * tri));
            cv[i / 2] |= (v & 0xFFF) << (i % 2 == 0 ? 0 : 16);
            largest = std::max(largest, v & 0xFFF);
            mag += v;
            pwr += static_cast<uint64_t>(v) * v;
        }
        const uint64_t due = dueAt(endMs);
        m.Queue(due, channel, chanAddress, 0x0D,
            {snrByte | (4u << 8), static_cast<uint32_t>(mag), static_cast<uint32_t>(pwr)});
        m.Queue(due, channel, blockAddress, 0x23, cv);
        m.Queue(due, channel, blockAddress, 0x0D,
            {c.m1Carrier, 0, 0, 0, maxPos | (largest << 16), (sums - 1) << 16, 0, 0, 0});
        if (k > 1)
            snrs += ',';
        snrs += std::to_string(snrByte);
        lastSnr = snrByte;
        lastEndMs = endMs;
        if (k == blocks)
            m.Queue(due + 1, channel, chanAddress, 0xFF, {0x0B});
    }
    const TpChipSatTruth start = m.Truth(c.m1Sv, m.m_s.gpsTowS + trigMs / 1000.0);
    char line[256];
    snprintf(line, sizeof line,
        "ccr ch=%d sv=%d %s trigger_ms=%.6f coh_ms=%u sums=%u block_sums=%u nco_ppb=%.1f "
        "truth_ppb=%.1f truth_code_ms=%.6f snr=",
        channel, c.m1Sv, zoom ? "zoom" : "normal", trigMs, c.m1CohMs, total, c.ccrBlockSums,
        m.NcoToDoppler(c.m1Carrier, carrierHz) * 1e9, start.doppler * 1e9, start.codePhaseMs);
    m.Log(line + snrs);
    if (c.ccrFrequencyStage && lastSnr > 6)
        RunFrequencyStage(m, channel, lastEndMs, now);
}

void TpChipModel::ObjectPrograms::RunFrequencyStage(
    TpChipModel& m, uint8_t channel, double m1EndMs, uint64_t now)
{
    // The frequency stage (M3) of a CCR program that carried its integration pattern and
    // whose last block found the satellite: it starts on the satellite's first code epoch a
    // millisecond after the M1 sums. Its trigger (0x2106) is dated on that epoch with the zoom
    // bit 19, the count of M3 delays in bits 24-27 and flag B in bit 28 (the vector's middle
    // value is the trigger's place). After kFrequencySums coherent sums come the M3 frequency
    // report (0x2105: the frequency left over against the channel's NCO in 2^-25 cycles a
    // coherent interval, the signal power and the signal-plus-noise power scaled down by the
    // exponent in word 3 bits 0-2) and the float vector of the delays (0x2101: five samples a
    // chip around the trigger's place, two values a word, the last word's high half unused).
    const Channel& c = m.m_objects->channels[channel];
    const double hs = m.m_s.hsClockHz;
    const auto dueAt = [&m, now](double chipMs) {
        return std::max(now + 1, m.m_start + static_cast<uint64_t>(std::ceil(chipMs)));
    };
    const uint8_t chanAddress = static_cast<uint8_t>(0x21 + channel);
    // The epoch comes at the chip millisecond's fraction that the code phase gives; one more
    // look at the truth there takes in the code's drift over that millisecond.
    const double baseMs = std::ceil(m1EndMs) + 1.0;
    double epochMs = baseMs + m.Truth(c.m1Sv, m.m_s.gpsTowS + baseMs / 1000.0).codePhaseMs;
    double drift = m.Truth(c.m1Sv, m.m_s.gpsTowS + epochMs / 1000.0).codePhaseMs
        - (epochMs - std::floor(epochMs));
    drift -= std::round(drift);
    epochMs += drift;
    const uint64_t trigTick = static_cast<uint64_t>(std::llround(epochMs * hs / 1000.0));
    const double trigMs = static_cast<double>(trigTick) * 1000.0 / hs;
    m.Queue(dueAt(trigMs), channel, chanAddress, 0x06,
        {static_cast<uint32_t>(trigTick + 9), (1u << 19) | (kFrequencyDelays << 24) | (1u << 28), 0,
            0});

    const double endMs = trigMs + static_cast<double>(kFrequencySums) * c.m1CohMs;
    const TpChipSatTruth mid = m.Truth(c.m1Sv, m.m_s.gpsTowS + (trigMs + endMs) / 2000.0);
    // Signal over noise of the stage's power sums: SS = 10 log10(ratio / coherent ms) - 140,
    // the noise being the sum of the delays' samples (2112 / delays) at the coherent class's
    // noise power.
    const uint32_t eram = 2112 / kFrequencyDelays;
    const double noise = FrequencyNoisePower(c.m1CohMs) * eram;
    const double ratio = mid.visible
        ? std::min(255.0, c.m1CohMs * std::pow(10.0, (mid.signalDbm + 140.0) / 10.0))
        : 0.0;
    const double p1 = ratio * noise;
    const double p2 = p1 + noise;
    uint32_t e = 0;
    while (e < 7 && p2 / std::ldexp(1.0, static_cast<int>(e)) >= 4294967295.0)
        ++e;
    const double unit = std::ldexp(1.0, static_cast<int>(e));
    Pending report{dueAt(endMs), channel, chanAddress, 0x05,
        {0, static_cast<uint32_t>(std::llround(p1 / unit)),
            static_cast<uint32_t>(std::llround(p2 / unit)), e}};
    report.frequencyStage = true;
    report.doppler = mid.doppler;
    report.cohMs = c.m1CohMs;
    m.m_pending.push_back(std::move(report));

    // The delays a fifth of a chip apart: the correlation triangle on the epoch's place.
    const double epochSamples = (epochMs - trigMs) * 5115.0;
    const double centre = (kFrequencyDelays - 1) / 2.0 + epochSamples;
    std::vector<uint32_t> cv((kFrequencyDelays + 1) / 2, 0);
    for (uint32_t i = 0; i < kFrequencyDelays; ++i) {
        const double tri = std::max(0.0, 1.0 - std::fabs(i - centre) / 5.0);
        const uint32_t v = Magnitude16(kFrequencyFloor + (kFrequencyPeak - kFrequencyFloor) * tri);
        cv[i / 2] |= v << (i % 2 == 0 ? 0 : 16);
    }
    m.Queue(dueAt(endMs), channel, chanAddress, 0x01, cv);

    char line[160];
    snprintf(line, sizeof line,
        "ccr-m3 ch=%d sv=%d trigger_ms=%.6f epoch_ms=%.9f truth_ppb=%.2f ratio=%.1f", channel,
        c.m1Sv, trigMs, epochMs, mid.doppler * 1e9, ratio);
    m.Log(line);
}

void TpChipModel::OnObjectCarrier(uint8_t channel, uint32_t carrierWord)
{
    if (channel >= kChannels || !m_objects)
        return;
    m_objects->channels[channel].carrierNow = carrierWord;
}

uint32_t TpChipModel::FrequencyStageWord(uint8_t channel, double doppler, uint32_t cohMs) const
{
    if (channel >= kChannels || !m_objects)
        return 0;
    const uint32_t nco = m_objects->channels[channel].carrierNow;
    const double leftHz = (doppler - NcoToDoppler(nco, kL1Hz)) * kL1Hz;
    return static_cast<uint32_t>(static_cast<int32_t>(
        std::llround(leftHz * static_cast<double>(cohMs) / 1000.0 * 33554432.0)));
}
