// The simulated chip's tracking channels: the register and loop programs the engine sends, the
// timed start with its trigger, and one tracking report per report interval built from the
// satellite's truth (code epoch arrival, Doppler, strength) and the navigation data it sends.
//
// Time: the chip counts its high-speed clock (the scenario's, 16.368 MHz unless it says) from
// power-up; its NCOs step once per tick, and the engine's chip milliseconds are that count
// divided by the ticks per ms. A channel's replica starts its code epoch 0 at the
// trigger tick. The first block runs at the programmed code rate; after it the chip's loops
// keep the replica on the signal while they hold it (the offset between replica and signal
// stays, and from the third block the carrier NCO follows the signal's Doppler), else the
// replica runs on at the carrier word's Doppler and drifts off. The host's code and carrier
// corrections take effect at the second block boundary after they arrive.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tpchip_model.h"

namespace {

constexpr double kL1 = 1575.42e6;
constexpr double kSampleHz = 5115000.0; // correlator samples per second (5 per chip)
constexpr double kLockCn0 = 158.489;    // 22 dB-Hz: the loops hold the signal down to here
// Noise power of one 5-ms coherent block in a power-save burst's sums.
constexpr double kPmmBlockNoise = 387192.0;
constexpr int64_t kWeekMs = 604800000;
constexpr uint8_t kTaps = 7;

// High-speed tick just after a chip time and the part of a tick (1/256) back to it.
uint64_t EndTick(double s, double hsHz, uint32_t* subTick)
{
    const double x = s * hsHz;
    uint64_t tick = static_cast<uint64_t>(std::floor(x)) + 1;
    int64_t sub = std::llround((static_cast<double>(tick) - x) * 256.0);
    if (sub >= 256) {
        --tick;
        sub = 0;
    }
    *subTick = static_cast<uint32_t>(sub);
    return tick;
}

// 16-bit packed magnitude: 11-bit mantissa (bits 5-15) and a right shift (bits 0-4) applied to
// the mantissa placed at bit 21.
uint16_t PackMagnitude(double v)
{
    if (v < 1.0)
        return 0x003F;
    int shift = 31;
    while (shift > 0 && std::ldexp(v, shift - 21) > 2047.0)
        --shift;
    const double m = std::min(2047.0, std::floor(std::ldexp(v, shift - 21) + 0.5));
    return static_cast<uint16_t>((static_cast<uint32_t>(m) << 5) | static_cast<uint32_t>(shift));
}

// Correlation triangle of the code: 1 at the peak, 0 one chip (5 samples) away.
double Triangle(double samples) { return std::max(0.0, 1.0 - std::fabs(samples) / 5.0); }

} // namespace

double TpChipModel::Gauss()
{
    // Box-Muller over the standard engine, so a seed gives the same noise everywhere.
    const double u1 = (static_cast<double>(m_rng()) + 1.0) / 4294967296.0;
    const double u2 = static_cast<double>(m_rng()) / 4294967296.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979 * u2);
}

TpChipScenario::Orbit TpChipModel::BaseOrbit(int prn) const
{
    constexpr double kPi = 3.14159265358979323846;
    // The elements the satellite flies on: its orbit line, or the built-in sky's circular
    // orbit (six planes of four) in the same elements, referred to the scenario's week start.
    for (const TpChipScenario::Orbit& orbit : m_s.orbits)
        if (orbit.prn == prn)
            return orbit;
    TpChipScenario::Orbit base;
    const int plane = (prn - 1) / 4;
    const int slot = (prn - 1) % 4;
    base.prn = prn;
    base.week = m_s.gpsWeek;
    base.toaS = 0.0;
    base.sqrtA = std::sqrt(26559700.0);
    base.inclinationRad = 55.0 * kPi / 180.0;
    base.omega0Rad = plane * kPi / 3;
    base.m0Rad = slot * kPi / 2 + plane * kPi / 12;
    return base;
}

bool TpChipModel::InSky(int prn) const
{
    bool used = prn >= 1 && prn <= 24;
    if (!m_s.orbits.empty()) {
        used = false;
        for (const TpChipScenario::Orbit& o : m_s.orbits)
            used = used || o.prn == prn;
    }
    if (used && !m_s.almanacPrns.empty()) {
        used = false;
        for (int p : m_s.almanacPrns)
            used = used || p == prn;
    }
    return used;
}

TpChipLnavOrbit TpChipModel::LnavOrbit(int prn, double sentS) const
{
    // A satellite sends each data set for two hours, up to its reference time (a two-hour
    // mark), so the set is inside its four-hour fit interval from when it is first heard
    // until two hours after its last frame; the next set takes over at the mark. The same
    // orbit is then described from the new reference time: mean anomaly and node moved on.
    TpChipLnavOrbit o = OrbitAt(BaseOrbit(prn), (std::floor(sentS / 7200.0) + 1.0) * 7200.0);
    o.prn = prn;
    o.iodc = static_cast<uint16_t>(static_cast<int64_t>(o.toeS / 16.0) & 0xFF);
    return o;
}

TpChipLnavOrbit TpChipModel::OrbitAt(const TpChipScenario::Orbit& base, double toeFromWeek) const
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kMu = 3.986005e14;
    constexpr double kOmegaE = 7.2921151467e-5;
    constexpr double kWeekS = 604800.0;
    const double weeks = std::floor(toeFromWeek / kWeekS);
    TpChipLnavOrbit o;
    o.prn = base.prn;
    o.week = static_cast<uint32_t>(static_cast<int64_t>(m_s.gpsWeek) + static_cast<int64_t>(weeks));
    o.toeS = toeFromWeek - weeks * kWeekS;
    const double since
        = (static_cast<double>(m_s.gpsWeek) - base.week) * kWeekS + toeFromWeek - base.toaS;
    const double a = base.sqrtA * base.sqrtA;
    o.e = base.e;
    o.sqrtA = base.sqrtA;
    o.inclinationRad = base.inclinationRad;
    o.omegaRad = base.omegaRad;
    o.omegaDotRadS = base.omegaDotRadS;
    o.m0Rad = std::remainder(base.m0Rad + std::sqrt(kMu / (a * a * a)) * since, 2 * kPi);
    // The node's longitude at the week start of the new reference: the earth has turned a
    // whole number of weeks more between the two week starts.
    const double turned = (static_cast<double>(o.week) - base.week) * kWeekS;
    o.omega0Rad
        = std::remainder(base.omega0Rad + base.omegaDotRadS * since - kOmegaE * turned, 2 * kPi);
    return o;
}

const TpChipLnavAlmanac& TpChipModel::Almanac()
{
    if (m_almanacBuilt)
        return m_almanac;
    m_almanacBuilt = true;
    // One reference for the whole run: the first multiple of 4096 s from the scenario's start.
    const double toaFromWeek = std::ceil(m_s.gpsTowS / 4096.0) * 4096.0;
    for (int prn = 1; prn <= 32; ++prn) {
        if (!InSky(prn))
            continue;
        const TpChipLnavOrbit o = OrbitAt(BaseOrbit(prn), toaFromWeek);
        m_almanac.satellites[static_cast<size_t>(prn - 1)] = TpChipAlmanacOf(o);
        m_almanac.wna = static_cast<uint8_t>(o.week & 0xFF);
        m_almanac.toa = static_cast<uint8_t>(std::lround(o.toeS / 4096.0));
    }
    return m_almanac;
}

std::array<uint32_t, 10> TpChipModel::LnavSubframe(int prn, int64_t subframeOfWeek)
{
    const auto key = std::make_pair(prn, subframeOfWeek);
    auto it = m_subframes.find(key);
    if (it == m_subframes.end()) {
        const int64_t inWeek = ((subframeOfWeek % 100800) + 100800) % 100800;
        const TpChipLnavOrbit orbit = LnavOrbit(prn, static_cast<double>(subframeOfWeek) * 6.0);
        it = m_subframes.emplace(key, TpChipLnavSubframe(orbit, inWeek, &m_utc, &Almanac())).first;
    }
    return it->second;
}

double TpChipModel::ArrivalChipS(int prn, int64_t msIndex) const
{
    // Receiver time minus pseudorange is the transmit time: solve for the receive time.
    const double sent = msIndex / 1000.0 - m_s.gpsTowS;
    double t = sent + 0.075;
    for (int i = 0; i < 4; ++i)
        t = sent + Truth(prn, m_s.gpsTowS + t).pseudorangeS;
    return t;
}

void TpChipModel::FineStage(uint8_t channel, int svId, uint64_t after)
{
    // The channel restarts on the next code epoch of the found signal (trigger with seven
    // delays centred on the prompt), then reports its 420-ms fine stage: the mini correlation
    // vector, the energy vector, the fine frequency, the bit-edge histogram and the block
    // frequency with its power, and the end of the stage.
    const uint8_t chanAddress = static_cast<uint8_t>(0x21 + channel);
    const bool glonass = svId >= 52 && svId <= 65;
    const double carrierHz = glonass ? 1602e6 + 562.5e3 * (svId - 59) : kL1;
    const double sampleHz = glonass ? 2555000.0 : kSampleHz;
    const int bitMs = glonass ? 10 : (svId >= 120 ? 2 : 20);
    const double fromS = after > m_start ? (after - m_start) / 1000.0 : 0.0;
    const TpChipSatTruth before = TruthAtChipMs(svId, after > m_start ? after - m_start : 0);
    const int64_t epoch
        = static_cast<int64_t>(std::ceil((m_s.gpsTowS + fromS - before.pseudorangeS) * 1000.0));
    const double arrival = ArrivalChipS(svId, epoch);
    const uint64_t tick = static_cast<uint64_t>(std::floor(arrival * m_s.hsClockHz));
    const double residual = (arrival - tick / m_s.hsClockHz) * sampleHz;
    const uint64_t at = m_start + static_cast<uint64_t>(std::ceil(arrival * 1000.0));
    Queue(at, channel, chanAddress, 0x06,
        {static_cast<uint32_t>(tick + 9), (7u << 24) | (1u << 28) | (1u << 19), 0, 0});
    const TpChipSatTruth truth = Truth(svId, m_s.gpsTowS + arrival);
    const double snr
        = truth.signalDbm > -199.0 ? std::pow(10.0, (truth.signalDbm + 140.0) / 10.0) : 0.0;
    std::vector<uint32_t> mini;
    for (int j = 0; j < kTaps; ++j)
        mini.push_back(static_cast<uint32_t>(
            std::lround(1000.0 * (1.0 + std::sqrt(snr) * 10.0 * Triangle(j - 3.0 - residual)))));
    // Energy by millisecond phase of the data bit (20 ms; 10-ms symbols for GLONASS) and the bit-edge histogram: both peak at the
    // phase where the signal's bits start.
    const int edge = static_cast<int>((bitMs - epoch % bitMs) % bitMs);
    std::vector<uint32_t> energy(20, 1000), edges(20, 0);
    energy[edge] = static_cast<uint32_t>(std::min(4e9, 1000.0 * (1.0 + snr)));
    edges[edge] = 20;
    const uint64_t done = at + 420;
    Queue(done, channel, chanAddress, 0x00, mini);
    Queue(done, channel, chanAddress, 0x02, energy);
    // The stage runs on the carrier word the second zoom stage reported, 50 ms before `after`.
    const TpChipSatTruth zoom
        = TruthAtChipMs(svId, after > m_start + 50 ? after - m_start - 50 : 0);
    const double dopplerWordHz
        = (truth.doppler - NcoToDoppler(DopplerToNco(zoom.doppler, carrierHz), carrierHz))
        * carrierHz;
    const uint32_t fine
        = static_cast<uint32_t>(static_cast<int32_t>(std::lround(dopplerWordHz * 33554.432)));
    Queue(done, channel, chanAddress, 0x03, {fine});
    Queue(done, channel, chanAddress, 0x04, edges);
    // Block power against the noise of 420 one-millisecond blocks; the ratio of the two sums
    // is the signal-to-noise ratio.
    const double noise = m_s.fineNoise * 420.0;
    const double p1 = noise * snr;
    uint32_t exponent = 0;
    while (exponent < 7 && std::ldexp(p1 + noise, -static_cast<int>(exponent)) > 4.0e9)
        ++exponent;
    Queue(done, channel, chanAddress, 0x05,
        {fine, static_cast<uint32_t>(std::ldexp(p1, -static_cast<int>(exponent))),
            static_cast<uint32_t>(std::ldexp(p1 + noise, -static_cast<int>(exponent))), exponent});
    Queue(done + 1, channel, chanAddress, 0xFF, {0x0B});
    if (channel < 18)
        m_found[channel] = {svId, epoch, residual, DopplerToNco(zoom.doppler, carrierHz)};
}

void TpChipModel::RunHss(uint8_t channel, const std::vector<uint32_t>& words, uint64_t now)
{
    if (channel >= 18 || words.size() < 2 || m_found[channel].svId < 120)
        return;
    const Found& f = m_found[channel];
    const uint32_t w0 = words[0];
    // w0: delays less 1 in bits 0-3, the start offset in bits 4-15, a mode in bits 16-17
    // (0 here; the CW test's runs use others) and the run's blocks less 1 in bits 18-29.
    if (((w0 >> 16) & 3) != 0)
        return;
    const bool later = ((w0 >> 4) & 0xFFF) != 0;
    // A new program after the search's end report: its answers count from 0 again.
    m_txSeq[channel + 1] = 0;
    const uint32_t blocks = ((w0 >> 18) & 0xFFF) + 1;
    const uint8_t chanAddress = static_cast<uint8_t>(0x21 + channel);
    const uint64_t done = now + blocks + 1;
    const double atS = done > m_start ? (done - m_start) / 1000.0 : 0.0;
    const TpChipSatTruth truth = Truth(f.svId, m_s.gpsTowS + atS);
    const double snr
        = truth.signalDbm > -199.0 ? std::pow(10.0, (truth.signalDbm + 140.0) / 10.0) : 0.0;
    // The 2-ms sums hold whole symbols when the run starts on a symbol edge (an even transmit
    // millisecond); shifted by one millisecond, half of them straddle a symbol change and
    // cancel, losing half the power.
    const bool onEdge = ((f.epochMs + (later ? 1 : 0)) & 1) == 0;
    const double power = onEdge ? snr : snr / 2.0;
    std::vector<uint32_t> mini(4, 0);
    for (int j = 0; j < kTaps; ++j) {
        const double v
            = 1000.0 * (1.0 + std::sqrt(power) * 10.0 * Triangle(j - 3.0 - f.residualSamples));
        mini[j / 2] |= static_cast<uint32_t>(PackMagnitude(v)) << (j % 2 == 0 ? 0 : 16);
    }
    Queue(done, channel, chanAddress, 0x01, mini);
    const double carrierHz = 1575.42e6;
    const double offsetHz = (truth.doppler - NcoToDoppler(f.carrierWord, carrierHz)) * carrierHz;
    const uint32_t freq
        = static_cast<uint32_t>(static_cast<int32_t>(std::lround(offsetHz * 33554.432)));
    const double noise = m_s.fineNoise * (blocks - 1);
    const double p1 = noise * power;
    uint32_t exponent = 0;
    while (exponent < 7 && std::ldexp(p1 + noise, -static_cast<int>(exponent)) > 4.0e9)
        ++exponent;
    Queue(done, channel, chanAddress, 0x05,
        {freq, static_cast<uint32_t>(std::ldexp(p1, -static_cast<int>(exponent))),
            static_cast<uint32_t>(std::ldexp(p1 + noise, -static_cast<int>(exponent))), exponent});
    char line[160];
    snprintf(line, sizeof line, "hss ch=%d sv=%d later=%d on_edge=%d ss=%.1f", channel, f.svId,
        later ? 1 : 0, onEdge ? 1 : 0, truth.signalDbm);
    Log(line);
}

void TpChipModel::OnTrackRegister(uint8_t channel, const std::vector<uint32_t>& w)
{
    if (channel >= 18)
        return;
    const uint32_t form = (w[9] >> 24) & 0xF;
    if (form != 5 && form != 6)
        return;
    StopTrack(channel);
    TrackChan& t = m_track[channel];
    const bool glonass = ((w[0] >> 30) & 1) != 0;
    const bool altCode = ((w[0] >> 14) & 1) != 0;
    int sv = static_cast<int>((w[0] >> 24) & 0x3F);
    if (sv == 0)
        sv = static_cast<int>((w[2] >> 18) & 0x3F);
    // SBAS satellites are programmed by their number less 119 with the alternative code.
    t.sbas = !glonass && altCode && sv >= 1 && sv <= 19;
    if (t.sbas)
        sv += 119;
    t.programmed = true;
    t.svId = sv;
    t.gps = !glonass && ((!altCode && sv >= 1 && sv <= 32) || t.sbas);
    // GLONASS mode: 511 chips per ms at five samples a chip; the frequency number follows.
    t.glonass = glonass;
    t.wipeOff = false;
    t.carrierHz = kL1;
    t.sampleHz = glonass ? 2555000.0 : kSampleHz;
    if (glonass)
        t.svId = 0;
    t.carrierWord = w[5];
    t.codeWord = w[6];
    t.cohMs = ((w[2] >> 24) & 0xFF) + 1;
    // Noncoherent sums of the program (a power-save burst's length in coherent blocks).
    t.burstBlocks = (w[2] & (1u << 16)) != 0 ? 0 : (w[2] & 0xFFFF) + 1;
    t.pmm = false;
    t.bat = false;
}

void TpChipModel::OnTrackCommand(uint8_t channel, uint8_t id, const std::vector<uint32_t>& w)
{
    if (channel >= 18 || w.empty())
        return;
    TrackChan& t = m_track[channel];
    switch (id) {
    case 0: // end of the channel's program
    case 3: // a binning program
        t.programmed = false;
        t.loop = false;
        break;
    case 12: // loop program: blocks per report w0[16..27], per symbol w0[0..4]
        t.pmm = false;
        t.loop = true;
        t.blocksPerReport = (w[0] >> 16) & 0xFFF;
        t.blocksPerSymbol = w[0] & 0x1F;
        t.bat = false;
        // The coherent pattern in w3: the first byte from the top with bit 7 set gives the
        // blocks in its low 7 bits (the lowest byte counts as marked).
        t.cohPattern = 1;
        if (w.size() > 3)
            for (int b = 3; b >= 0; --b) {
                const uint32_t byte = ((w[3] | 0x80u) >> (8 * b)) & 0xFF;
                if ((byte & 0x80) != 0) {
                    t.cohPattern = std::max<uint32_t>(1, byte & 0x7F);
                    break;
                }
            }
        break;
    case 29: // timed start; mode 2 in w1[29..31] starts a loop program as block tracking
        t.bat = w.size() >= 2 && ((w[1] >> 29) & 7) == 2 && t.loop;
        break;
    case 51: // block tracking's code correction: samples, 16.16 in w0[0..23], w0[24..31] = 1
        if (!t.running || !t.bat || ((w[0] >> 24) & 0xFF) != 1)
            break;
        t.corrections.push_back(
            {t.blocks + 2, false, (static_cast<int32_t>(w[0] << 8) >> 8) / 65536.0, 0});
        break;
    case 52: // block tracking's carrier word in w0 when w1[7] is set
        if (!t.bat || w.size() < 2 || ((w[1] >> 7) & 1) == 0 || w[0] == 0)
            break;
        if (t.running)
            t.corrections.push_back({t.blocks + 2, true, 0.0, w[0]});
        else
            t.carrierWord = w[0];
        break;
    case 10: { // code correction in samples, 16.16 in w0[0..23]
        if (!t.running)
            break;
        const int32_t raw = static_cast<int32_t>(w[0] << 8) >> 8;
        t.corrections.push_back({t.blocks + 2, false, raw / 65536.0, 0});
        break;
    }
    case 11: // carrier word (a zero word only clears the channel's loop state)
        if (w[0] == 0)
            break;
        if (t.running)
            t.corrections.push_back({t.blocks + 2, true, 0.0, w[0]});
        else
            t.carrierWord = w[0];
        break;
    case 20: // power-save block program: the burst interval in coherent blocks in w0[0..15]
        t.pmm = (w[0] & 0xFFFF) != 0;
        t.pmmBlocks = w[0] & 0xFFFF;
        break;
    case 25: { // power-save code command: a replica epoch moves to t (w1 ms, w0[8..25]
               // 2^-18 ms), the satellite in w0[0..5]; the next repetitions start there
        if (!t.running || !t.pmm || w.size() < 2)
            break;
        const double at = (w[1] + ((w[0] >> 8) & 0x3FFFF) / 262144.0) / 1000.0;
        const double epoch = PmmReplicaEpoch(t, at);
        t.pmmShiftTicks += std::llround((at - epoch) * m_s.hsClockHz);
        break;
    }
    case 55: { // GLONASS frequency number in w0[0..7] (signed)
        const int k = static_cast<int8_t>(w[0] & 0xFF);
        if (!t.glonass || k < -7 || k > 6)
            break;
        t.svId = 59 + k;
        t.gps = true;
        t.carrierHz = 1602e6 + 562.5e3 * k;
        t.wipeOff = ((w[0] >> 16) & 1) != 0;
        break;
    }
    default:
        break;
    }
}

void TpChipModel::EndTrackProgram(uint8_t channel)
{
    if (channel >= 18)
        return;
    StopTrack(channel);
    m_track[channel].programmed = false;
    m_track[channel].loop = false;
}

void TpChipModel::StopTrack(uint8_t channel)
{
    if (channel >= 18)
        return;
    TrackChan& t = m_track[channel];
    if (t.running)
        Log("track ch=" + std::to_string(channel) + " sv=" + std::to_string(t.svId)
            + " stopped after " + std::to_string(t.blocks) + " reports");
    t.running = false;
    t.corrections.clear();
}

void TpChipModel::StartTrack(uint8_t channel, double trigMs, uint64_t now)
{
    if (channel >= 18)
        return;
    TrackChan& t = m_track[channel];
    const bool pmm = t.pmm && t.pmmBlocks != 0 && t.burstBlocks != 0;
    if (!t.programmed || (!pmm && (!t.loop || t.blocksPerReport == 0)) || t.codeWord == 0) {
        Log("track ch=" + std::to_string(channel) + " start without a program");
        return;
    }
    t.running = true;
    t.blocks = 0;
    t.pmmShiftTicks = 0;
    t.corrections.clear();
    t.trigTick = static_cast<uint64_t>(std::llround(trigMs * (m_s.hsClockHz / 1000.0)));
    t.trigS = static_cast<double>(t.trigTick) / m_s.hsClockHz;
    m_trackStarts.push_back(
        {channel, t.svId, t.trigS, static_cast<double>(now - m_start) / 1000.0});
    t.locked = true;
    t.pllPhase = 0;
    t.fllPhase = 0;
    t.lastBit = 0;
    // The replica's epoch 0 stands for the transmit millisecond arriving nearest to it.
    const double pr = t.gps ? Truth(t.svId, m_s.gpsTowS + t.trigS).pseudorangeS : 0.0;
    t.firstMs = std::llround((m_s.gpsTowS + t.trigS - pr) * 1000.0);
    t.offsetS = t.gps ? ArrivalChipS(t.svId, t.firstMs) - t.trigS : 0.0;
    t.endS = t.trigS;
    t.lastTick = t.trigTick;
    NextBlock(t);
    if (t.pmm) { // the first burst ends its program's length after the trigger
        t.endS = t.trigS + t.burstBlocks * t.cohMs / 1000.0;
        t.pmmStartTick = t.trigTick;
        t.pmmTrigSent = true;
    }
    // The carrier count starts where the first report reads a whole 1/256 cycle, so the
    // engine's first comparison of the count with the programmed word is exact.
    uint32_t sub = 0;
    const uint64_t first = EndTick(t.endS, m_s.hsClockHz, &sub);
    const uint64_t word = static_cast<uint64_t>(std::llabs(static_cast<int32_t>(t.carrierWord)));
    t.cycles = (0x1000000ull - ((word * (first - t.trigTick)) & 0xFFFFFF)) & 0xFFFFFF;
    const uint64_t due
        = std::max(now + 1, m_start + static_cast<uint64_t>(std::ceil(t.trigS * 1000.0)));
    t.trigDue = due;
    // Trigger: the tick (plus the chip's fixed 9), seven delays centred on the prompt, zoom.
    Queue(due, channel, static_cast<uint8_t>(0x21 + channel), 0x06,
        {static_cast<uint32_t>(t.trigTick + 9), (7u << 24) | (1u << 28) | (1u << 19), 0, 0});
    const TpChipSatTruth truth = Truth(t.svId, m_s.gpsTowS + t.trigS);
    char line[200];
    snprintf(line, sizeof line,
        "track ch=%d sv=%d trigger_ms=%.6f code_offset_ns=%.1f truth_ppb=%.1f nco_ppb=%.1f "
        "ss=%.1f",
        channel, t.svId, t.trigS * 1000.0, t.offsetS * 1e9, truth.doppler * 1e9,
        NcoToDoppler(t.carrierWord, t.carrierHz) * 1e9, truth.signalDbm);
    Log(line);
}

void TpChipModel::NextBlock(TrackChan& t)
{
    const uint32_t reportMs = t.blocksPerReport * t.cohMs;
    const int64_t endMs = t.firstMs + static_cast<int64_t>(t.blocks + 1) * reportMs;
    const double arrival = t.gps ? ArrivalChipS(t.svId, endMs) : 0.0;
    if (t.blocks == 0) {
        // The first block counts its samples at the programmed code rate.
        const double samples = reportMs * (t.sampleHz / 1000.0);
        t.endS
            = t.trigS + samples * 4294967296.0 / (static_cast<double>(t.codeWord) * m_s.hsClockHz);
        t.offsetS = t.gps ? arrival - t.endS : 0.0;
    } else if (t.locked && t.gps) {
        t.endS = arrival - t.offsetS;
    } else {
        t.endS += reportMs / 1000.0 / (1.0 + NcoToDoppler(t.carrierWord, t.carrierHz));
        t.offsetS = t.gps ? arrival - t.endS : 0.0;
    }
}

std::vector<uint32_t> TpChipModel::TrackReportWords(uint8_t channel, TrackChan& t)
{
    const uint32_t cohMs = t.cohMs;
    const uint32_t blocks = t.blocksPerReport;
    const uint32_t reportMs = blocks * cohMs;
    const uint32_t symbolMs = t.blocksPerSymbol != 0 ? t.blocksPerSymbol * cohMs : cohMs;
    const uint32_t symbols = std::min<uint32_t>(512, reportMs / symbolMs);
    const uint32_t words = (symbols + 31) / 32;
    const int64_t startMs = t.firstMs + static_cast<int64_t>(t.blocks) * reportMs;

    const TpChipSatTruth truth = t.gps ? Truth(t.svId, m_s.gpsTowS + t.endS) : TpChipSatTruth();
    const double cn0
        = truth.signalDbm > -199.0 ? std::pow(10.0, (truth.signalDbm + 174.0) / 10.0) : 0.0;
    const double offsetSamples = t.offsetS * t.sampleHz;
    const double gain = Triangle(offsetSamples);
    const double cn0Seen = cn0 * gain * gain;
    const bool locked = cn0Seen >= kLockCn0;
    const double snrCoh = cn0Seen * cohMs / 1000.0;
    const double pi = 3.14159265358979;

    // Frequency left between the carrier word and the signal, per coherent block, and the
    // loops' phase over the report in 1/512 cycle.
    const double dfHz
        = t.gps ? (truth.doppler - NcoToDoppler(t.carrierWord, t.carrierHz)) * t.carrierHz : 0.0;
    double hss;
    if (locked) {
        const double sigma = 1.0 / (2.0 * pi * std::sqrt(2.0 * snrCoh * blocks));
        hss = dfHz * cohMs / 1000.0 + sigma * Gauss();
        t.pllPhase = static_cast<uint16_t>(
            t.pllPhase + std::llround(dfHz * reportMs / 1000.0 * 512.0 + 2.0 * Gauss()));
        t.fllPhase = static_cast<uint16_t>(
            t.fllPhase + std::llround(dfHz * reportMs / 1000.0 * 512.0 + 2.0 * Gauss()));
    } else {
        hss = 0.25 * Gauss();
        t.pllPhase = static_cast<uint16_t>(m_rng());
        t.fllPhase = static_cast<uint16_t>(m_rng());
    }
    const int32_t hssRaw
        = static_cast<int32_t>(std::clamp(std::llround(hss * 65536.0), -32767LL, 32767LL));

    // Block power: the noise of every coherent block plus the signal's. The scenario's noise
    // is that of the 5-ms blocks of GPS and GLONASS tracking; SBAS tracks on 2-ms blocks,
    // whose coherent sums hold 2/5 of it.
    // Block tracking sums its pattern's coherent blocks first (the 20-ms symbol in whole
    // patterns) on its own millisecond noise.
    const double blockNoise = t.sbas ? m_s.trackNoise * cohMs / 5.0 : m_s.trackNoise;
    const uint32_t pattern = t.bat ? std::max<uint32_t>(1, t.cohPattern) : 1;
    const double snrSum = snrCoh * pattern;
    const double sums = std::max(1.0, static_cast<double>(blocks) / pattern);
    double magnitude = t.bat
        ? m_s.batNoise * reportMs
            * (1.0 + snrSum + Gauss() * std::sqrt((1.0 + 2.0 * snrSum) / sums))
        : blockNoise * blocks * (1.0 + snrCoh + Gauss() * std::sqrt((1.0 + 2.0 * snrCoh) / blocks));
    magnitude = std::max(1.0, magnitude);
    int exponent = static_cast<int>(std::floor(std::log2(magnitude))) - 7;
    exponent = std::clamp(exponent, -7, 31);
    const uint32_t powerScale = static_cast<uint32_t>(std::clamp(exponent, 0, 7));
    const uint32_t blockExp = static_cast<uint32_t>(static_cast<int>(powerScale) + 24 - exponent);
    const uint32_t raw
        = static_cast<uint32_t>(std::clamp(std::ldexp(magnitude, -exponent), 0.0, 255.0));

    // Correlation vectors (5-ms and 20-ms coherent sums, averaged over the report): the
    // triangle around the signal's code epoch over the noise floor.
    auto vector = [&](double snr, double sums, std::vector<uint32_t>* out) {
        uint16_t packed[kTaps];
        for (uint8_t j = 0; j < kTaps; ++j) {
            const double tri = Triangle((j - 3.0) - offsetSamples);
            const double v
                = 1000.0 * (1.2533 + std::sqrt(2.0 * snr) * tri + 0.65 / std::sqrt(sums) * Gauss());
            packed[j] = PackMagnitude(std::max(0.0, v));
        }
        for (uint8_t j = 0; j < kTaps; j += 2)
            out->push_back(
                packed[j] | (j + 1 < kTaps ? static_cast<uint32_t>(packed[j + 1]) << 16 : 0u));
    };

    // Data symbols: the satellite's bits over each symbol's milliseconds, with noise; a
    // symbol below one noise spread is flagged weak.
    auto bitAt = [&](int64_t ms) {
        if (t.sbas) {
            // The chip complements the inverted G2 symbol (the second of each pair) back, so
            // the data symbols are the convolutional code's own.
            const int64_t symbol = ms >= 0 ? ms / 2 : (ms - 1) / 2;
            return TpChipSbasSymbol(t.svId, symbol, SbasGrid()) ^ static_cast<int>(symbol & 1);
        }
        if (t.glonass) {
            // With wipe-off the chip adds the meander back out (each string has an even
            // number of symbols, so the meander is the symbol number's parity).
            const int64_t symbol = ms >= 0 ? ms / 10 : (ms - 9) / 10;
            const int meander = t.wipeOff ? static_cast<int>(symbol & 1) : 0;
            return TpChipGlonassSymbol(m_glonassSky, t.svId - 59, symbol) ^ meander;
        }
        const int64_t inWeek = ((ms % kWeekMs) + kWeekMs) % kWeekMs;
        const int64_t subframe = (ms - inWeek) / 6000 + inWeek / 6000;
        const std::array<uint32_t, 10> sf = LnavSubframe(t.svId, subframe);
        const int bit = static_cast<int>(inWeek % 6000) / 20;
        return static_cast<int>((sf[bit / 30] >> (29 - bit % 30)) & 1u);
    };
    const double perMs = std::sqrt(2.0 * cn0Seen * 0.001);
    std::vector<uint32_t> pbt(words, 0), pmg(words, 0), fbt(words, 0), fmg(words, 0);
    uint32_t weakCount = 0;
    const double phase = locked ? 1.0 : std::cos(2.0 * pi * (m_rng() / 4294967296.0));
    for (uint32_t j = 0; j < symbols; ++j) {
        double sum = 0.0;
        if (t.gps && perMs > 0.0)
            for (uint32_t m = 0; m < symbolMs; ++m)
                sum += bitAt(startMs + j * symbolMs + m) != 0 ? -1.0 : 1.0;
        const double z = perMs * phase * sum + std::sqrt(static_cast<double>(symbolMs)) * Gauss();
        int bit = z < 0.0 ? 1 : 0;
        if (m_s.pllInverted)
            bit ^= 1;
        const bool weak = std::fabs(z) < std::sqrt(static_cast<double>(symbolMs));
        weakCount += weak ? 1 : 0;
        const int diff = bit ^ t.lastBit;
        t.lastBit = bit;
        // Whole words carry their first symbol in bit 31; the last, partial word is
        // right-aligned.
        const uint32_t word = j / 32;
        const uint32_t inWord = (word + 1) * 32 <= symbols ? 32 : symbols % 32;
        const uint32_t mask = 1u << (inWord - 1 - j % 32);
        if (bit != 0)
            pbt[word] |= mask;
        if (diff != 0)
            fbt[word] |= mask;
        if (weak) {
            pmg[word] |= mask;
            fmg[word] |= mask;
        }
    }

    // Timing: the tick after the block's end and the way back to it, and the carrier count.
    uint32_t subTick = 0;
    const uint64_t tick = EndTick(t.endS, m_s.hsClockHz, &subTick);
    const uint64_t word = static_cast<uint64_t>(std::llabs(static_cast<int32_t>(t.carrierWord)));
    t.cycles = (t.cycles + word * (tick - t.lastTick)) & 0xFFFFFFFFFFFFull;
    t.lastTick = tick;
    const uint32_t count = static_cast<uint32_t>(t.cycles >> 24) & 0xFFFFFF;

    const uint32_t low = std::min<uint32_t>(127, weakCount);
    std::vector<uint32_t> out;
    out.push_back(static_cast<uint32_t>(tick));
    out.push_back(subTick | (count << 8));
    // SBAS reports carry the phase-loop symbols alone (a second of them fills 16 words).
    const uint32_t streams = t.sbas ? 0x1u : 0xFu;
    out.push_back((streams << 28) | (powerScale << 24) | (3u << 21) | ((blockExp & 0x1F) << 16)
        | (static_cast<uint32_t>(hssRaw) & 0xFFFF));
    out.push_back((1u << 31) | (low << 24) | (low << 16) | ((raw & 0xFF) << 8));
    out.push_back(t.pllPhase | (static_cast<uint32_t>(t.fllPhase) << 16));
    vector(snrCoh, blocks, &out);
    vector(snrCoh * 4.0, std::max(1.0, blocks / 4.0), &out);
    for (const std::vector<uint32_t>* bits : {&pbt, &pmg, &fbt, &fmg})
        if (bits == &pbt || !t.sbas)
            out.insert(out.end(), bits->begin(), bits->end());
    // Block tracking: the report's number in its block of five (1..5) in bits 0-2, and bit 4
    // on the first report after the start, where the phase counters began.
    if (t.bat)
        out.push_back((t.blocks % 5 + 1) | (t.blocks == 0 ? 1u << 4 : 0u));

    TrackReport r;
    r.channel = channel;
    r.svId = t.svId;
    r.block = t.blocks + 1;
    r.endS = t.endS;
    r.codeOffsetS = t.offsetS;
    r.signalDbm = truth.signalDbm;
    r.locked = locked;
    r.firstMs = startMs;
    r.symbols = symbols;
    r.bat = t.bat;
    m_trackReports.push_back(r);
    t.locked = locked;
    return out;
}

void TpChipModel::TrackTick(uint64_t now, std::vector<uint8_t>* out)
{
    for (uint8_t ch = 0; ch < 18; ++ch) {
        TrackChan& t = m_track[ch];
        if (t.running && t.pmm) {
            PmmTick(ch, t, now, out);
            continue;
        }
        // A start timed in the past reports its blocks at once, but after its trigger.
        while (t.running && now >= t.trigDue
            && now >= m_start + static_cast<uint64_t>(std::ceil(t.endS * 1000.0)) + 1) {
            Reply(static_cast<uint8_t>(0x21 + ch), 0x0E, TrackReportWords(ch, t), out);
            ++t.blocks;
            // Corrections due at this boundary move the replica or change the carrier word.
            bool hostWord = false;
            for (size_t i = 0; i < t.corrections.size();) {
                const TrackChan::Correction c = t.corrections[i];
                if (c.atBlock > t.blocks) {
                    ++i;
                    continue;
                }
                if (c.carrier) {
                    t.carrierWord = c.word;
                    hostWord = true;
                } else {
                    // A negative correction delays the replica.
                    t.offsetS += c.codeSamples / t.sampleHz;
                    t.endS -= c.codeSamples / t.sampleHz;
                }
                t.corrections.erase(t.corrections.begin() + static_cast<std::ptrdiff_t>(i));
            }
            const double blockStartS = t.endS;
            NextBlock(t);
            // The chip closes its carrier loop itself: while it holds the signal, the NCO runs
            // on the signal's Doppler (here at the middle of the coming block), so the carrier
            // count carries the Doppler's motion and the block frequency keeps only what is
            // left. The first two blocks run on the programmed word, which the engine checks
            // against the count of the second; a host's carrier word runs for the block after
            // it takes effect before the loop pulls the NCO back onto the signal.
            if (t.locked && t.gps && t.blocks >= 2 && !hostWord && m_s.sampleHz > 0.0) {
                const double midS = (blockStartS + t.endS) / 2.0;
                t.carrierWord
                    = DopplerToNco(Truth(t.svId, m_s.gpsTowS + midS).doppler, t.carrierHz);
            }
        }
    }
}

uint64_t TpChipModel::PmmStartTick(const TrackChan& t, uint32_t burst) const
{
    // The code NCO keeps running between repetitions: each starts an interval after the
    // previous one, at the replica's code epoch there (the first start moved by the code
    // commands since).
    const double hs = m_s.hsClockHz;
    const double periodS
        = (t.sampleHz / 1000.0) * 4294967296.0 / (static_cast<double>(t.codeWord) * hs);
    const double anchorS = (static_cast<double>(t.trigTick) + t.pmmShiftTicks) / hs;
    const double nominalS
        = static_cast<double>(t.trigTick) / hs + burst * (t.pmmBlocks * t.cohMs / 1000.0);
    const double startS = anchorS + std::round((nominalS - anchorS) / periodS) * periodS;
    return static_cast<uint64_t>(std::llround(startS * hs));
}

double TpChipModel::PmmReplicaEpoch(const TrackChan& t, double chipS) const
{
    // The burst's replica runs on the programmed code word from its start, one code period a
    // millisecond of transmit time.
    const double periodS
        = (t.sampleHz / 1000.0) * 4294967296.0 / (static_cast<double>(t.codeWord) * m_s.hsClockHz);
    const double startS = static_cast<double>(t.pmmStartTick) / m_s.hsClockHz;
    return startS + std::round((chipS - startS) / periodS) * periodS;
}

void TpChipModel::PmmBurst(uint8_t channel, TrackChan& t, std::vector<uint8_t>* out)
{
    // At the burst's end: the M1 window with the carrier word the channel ran on and the
    // correlation peak, the frequency report (the carrier's offset from the word in 2^-25 kHz
    // per coherent block, the burst's power against the noise of its blocks) and the float
    // mini correlation vector around the true code epoch (seven delays, five samples a chip).
    const TpChipSatTruth truth = t.gps ? Truth(t.svId, m_s.gpsTowS + t.endS) : TpChipSatTruth();
    const double replica = PmmReplicaEpoch(t, t.endS);
    const int64_t ms = t.gps
        ? std::llround(
            (m_s.gpsTowS + replica - Truth(t.svId, m_s.gpsTowS + replica).pseudorangeS) * 1000.0)
        : 0;
    const double offsetSamples = t.gps ? (ArrivalChipS(t.svId, ms) - replica) * t.sampleHz : 99.0;
    const double gain = Triangle(offsetSamples);
    const double snr = truth.signalDbm > -199.0
        ? std::pow(10.0, (truth.signalDbm + 140.0) / 10.0) * gain * gain
        : 0.0;
    const double offsetHz
        = t.gps ? (truth.doppler - NcoToDoppler(t.carrierWord, t.carrierHz)) * t.carrierHz : 0.0;
    const uint32_t blocks = t.burstBlocks != 0 ? t.burstBlocks : 1;
    const double noise = kPmmBlockNoise * blocks;
    const double p1 = noise * t.cohMs * snr;
    uint32_t exponent = 0;
    while (exponent < 7 && std::ldexp(p1 + noise, -static_cast<int>(exponent)) > 4.0e9)
        ++exponent;
    const uint32_t height = static_cast<uint32_t>(std::min(4000.0, 100.0 + 30.0 * std::sqrt(snr)));
    Reply(static_cast<uint8_t>(0x01 + channel), 0x0D,
        {t.carrierWord, 0, 0, 0, 275u | (height << 16), (blocks - 1) << 16, 0, 0, 0}, out);
    Reply(static_cast<uint8_t>(0x21 + channel), 0x05,
        {static_cast<uint32_t>(
             static_cast<int32_t>(std::lround(offsetHz * t.cohMs / 1000.0 * 33554432.0))),
            static_cast<uint32_t>(std::ldexp(p1, -static_cast<int>(exponent))),
            static_cast<uint32_t>(std::ldexp(p1 + noise, -static_cast<int>(exponent))), exponent},
        out);
    std::vector<uint32_t> mini(4, 0);
    for (int j = 0; j < 7; ++j) {
        const double v = 1000.0 * (1.0 + std::sqrt(snr) * 10.0 * Triangle(j - 3.0 - offsetSamples));
        mini[j / 2] |= static_cast<uint32_t>(PackMagnitude(v)) << (j % 2 == 0 ? 0 : 16);
    }
    Reply(static_cast<uint8_t>(0x21 + channel), 0x01, mini, out);
    if (t.blocks < 6 || t.blocks % 60 == 0) {
        char line[200];
        snprintf(line, sizeof line,
            "pmm ch=%d sv=%d burst=%u end_ms=%.3f code_offset_samples=%.3f df_hz=%.1f ss=%.1f",
            channel, t.svId, t.blocks, t.endS * 1000.0, offsetSamples, offsetHz, truth.signalDbm);
        Log(line);
    }
}

void TpChipModel::PmmTick(uint8_t ch, TrackChan& t, uint64_t now, std::vector<uint8_t>* out)
{
    // Each repetition opens with its trigger at its start tick (plus the fixed 9), placed
    // where the code commands received until then put the replica, and reports at its end;
    // between the end and the next start the channel sleeps.
    while (now >= t.trigDue) {
        if (!t.pmmTrigSent) {
            t.pmmStartTick = PmmStartTick(t, t.blocks);
            Reply(static_cast<uint8_t>(0x21 + ch), 0x06,
                {static_cast<uint32_t>(t.pmmStartTick + 9), (7u << 24) | (1u << 28) | (1u << 19), 0,
                    0},
                out);
            t.pmmTrigSent = true;
        }
        if (now < m_start + static_cast<uint64_t>(std::ceil(t.endS * 1000.0)) + 1)
            return;
        PmmBurst(ch, t, out);
        ++t.blocks;
        t.pmmTrigSent = false;
        const double startS = static_cast<double>(PmmStartTick(t, t.blocks)) / m_s.hsClockHz;
        t.trigDue = m_start + static_cast<uint64_t>(std::ceil(startS * 1000.0));
        t.endS = startS + t.burstBlocks * t.cohMs / 1000.0;
    }
}

int64_t TpChipModel::NextTrackMs(uint64_t now) const
{
    int64_t next = -1;
    for (const TrackChan& t : m_track) {
        if (!t.running)
            continue;
        const uint64_t end = m_start + static_cast<uint64_t>(std::ceil(t.endS * 1000.0)) + 1;
        const uint64_t due = t.pmm && !t.pmmTrigSent ? t.trigDue : std::max(t.trigDue, end);
        const int64_t in = due > now ? static_cast<int64_t>(due - now) : 0;
        if (next < 0 || in < next)
            next = in;
    }
    return next;
}
