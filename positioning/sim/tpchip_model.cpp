// The simulated measurement chip's model: frame checks, the start-up answers, the heartbeat,
// the boot-phase messages and the built-in almanac.
#include "tpchip_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "zjx/base/byte_order.h"
#include "TpLeapSeconds.h"

namespace {

std::string Hex(uint32_t v)
{
    char text[16];
    snprintf(text, sizeof text, "%08x", v);
    return text;
}

// The WGS-84 ellipsoid: semi-major axis (m) and first eccentricity squared.
constexpr double kWgsA = 6378137.0;
constexpr double kWgsE2 = 6.69437999014e-3;

// The chip's 32-bit confirmation word and 16-bit write tag.
constexpr uint32_t kConfirm = 0x5A5AC3C3;
constexpr uint16_t kWriteTag = 0xC0DE;

// The front end's two-level samples keep 2/pi of the signal's power (1.96 dB).
constexpr double kTwoLevelKeep = 0.636619772367581;

// The zoom stages' statistic of a correlation peak, as a linear ratio: the rise of the sum of n
// envelopes (magnitudes of coherent sums whose signal-to-noise power ratio is p, before the
// front end's loss) above the noise-only sum, in units of the noise-only sum's spread. Envelope
// of signal and complex noise of unit power: mean sqrt(pi)/2 L(-p) with L the Laguerre function
// of order 1/2; noise alone: mean sqrt(pi)/2, spread sqrt(1 - pi/4).
} // namespace

double TpChipEnvelopeDeflection(double p, double n)
{
    p *= kTwoLevelKeep;
    const double rayleighMean = 0.886226925452758;
    const double rayleighSpread = 0.463251375483567;
    double mean;
    if (p <= 0.0) {
        mean = rayleighMean;
    } else if (p > 400.0) {
        mean = std::sqrt(p) * (1.0 + 1.0 / (4.0 * p));
    } else {
        const double h = p / 2.0;
        mean = rayleighMean * std::exp(-h)
            * ((1.0 + p) * std::cyl_bessel_i(0.0, h) + p * std::cyl_bessel_i(1.0, h));
    }
    return std::sqrt(n) * (mean - rayleighMean) / rayleighSpread;
}

uint8_t TpChipModel::Crc8(const uint8_t* bytes, size_t n)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x4D : crc << 1);
    }
    return crc;
}

std::vector<uint8_t> TpChipModel::Frame(
    uint8_t addressByte, uint8_t id, uint8_t seq, const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> f
        = {0xFE, static_cast<uint8_t>(words.size() - 1), 0xFD, addressByte, id, seq};
    for (uint32_t w : words)
        for (int s = 0; s < 32; s += 8)
            f.push_back(static_cast<uint8_t>(w >> s));
    f.push_back(Crc8(f.data(), f.size()));
    f.push_back(0xFC);
    return f;
}

bool TpChipReadScenario(const std::string& text, TpChipScenario* s, std::string* error)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream in(line);
        std::string key;
        if (!(in >> key))
            continue;
        std::string a, b;
        in >> a >> b;
        auto u32 = [](const std::string& v) {
            return static_cast<uint32_t>(strtoul(v.c_str(), nullptr, 0));
        };
        auto yes = [](const std::string& v) { return v == "yes" || v == "on" || v == "valid"; };
        bool ok = !a.empty();
        if (key == "chip")
            s->bootPhase = a == "boot", ok = a == "boot" || a == "packet";
        else if (key == "revision")
            s->revision = u32(a);
        else if (key == "rom")
            s->hasRom = a != "none", s->romChecksum = a != "none" ? u32(a) : 0;
        else if (key == "ecpu_version")
            s->ecpuVersion = u32(a);
        else if (key == "changelist")
            s->changelist = u32(a);
        else if (key == "rtc")
            s->rtcOn = yes(a);
        else if (key == "nvram")
            s->nvramValid = yes(a);
        else if (key == "heartbeat_unit_ms")
            s->heartbeatUnitMs = u32(a);
        else if (key == "silent")
            s->silent = yes(a);
        else if (key == "syncin_pulse")
            s->syncinPulseMs = u32(a);
        else if (key == "boot_config")
            s->bootWord30 = static_cast<uint16_t>(u32(a)), s->bootWord32 = u32(b), ok = !b.empty();
        else if (key == "rtc_start")
            s->rtcStartS = atof(a.c_str());
        else if (key == "receiver") {
            std::string c;
            in >> c;
            s->latDeg = atof(a.c_str());
            s->lonDeg = atof(b.c_str());
            s->altM = atof(c.c_str());
            ok = !c.empty();
        } else if (key == "clock")
            s->clockBiasNs = atof(a.c_str()), s->clockDriftPpb = atof(b.c_str()), ok = !b.empty();
        else if (key == "cntin")
            s->cntinHz = atof(a.c_str()), s->refOscHz = atof(b.c_str()),
            ok = !b.empty() && s->cntinHz > 0.0 && s->refOscHz > 0.0;
        else if (key == "time")
            s->gpsWeek = u32(a), s->gpsTowS = atof(b.c_str()), ok = !b.empty();
        else if (key == "leap")
            s->leapSeconds = atoi(a.c_str()),
            ok = !a.empty() && a.size() <= 3
                && a.find_first_not_of("0123456789") == std::string::npos && s->leapSeconds <= 127;
        else if (key == "satellites") {
            // a and b hold the first two already.
            s->almanacPrns.clear();
            s->almanacPrns.push_back(atoi(a.c_str()));
            if (!b.empty())
                s->almanacPrns.push_back(atoi(b.c_str()));
            for (std::string more; in >> more;)
                s->almanacPrns.push_back(atoi(more.c_str()));
        } else if (key == "orbit") {
            // orbit PRN WEEK TOA E I OMEGADOT SQRTA OMEGA0 OMEGA M0
            TpChipScenario::Orbit o;
            o.prn = atoi(a.c_str());
            o.week = u32(b);
            ok = static_cast<bool>(in >> o.toaS >> o.e >> o.inclinationRad >> o.omegaDotRadS
                     >> o.sqrtA >> o.omega0Rad >> o.omegaRad >> o.m0Rad)
                && o.prn >= 1 && o.prn <= 32 && o.sqrtA > 0.0;
            if (ok)
                s->orbits.push_back(o);
        } else if (key == "rf")
            s->sampleHz = atof(a.c_str()), s->ifHz = atof(b.c_str()), ok = !b.empty();
        else if (key == "smart_binning")
            s->smartBinning = yes(a);
        else if (key == "signal")
            s->signalDbm.emplace_back(atoi(a.c_str()), atof(b.c_str())), ok = !b.empty();
        else if (key == "fade" || key == "block" || key == "drop") {
            // fade PRN START END LOSS_DB | block PRN START END | drop PRN START
            TpChipScenario::Fade f;
            f.prn = atoi(a.c_str());
            f.startS = atof(b.c_str());
            f.endS = HUGE_VAL;
            f.lossDb = HUGE_VAL;
            std::string end, loss;
            if (key != "drop")
                ok = static_cast<bool>(in >> end), f.endS = atof(end.c_str());
            if (key == "fade")
                ok = ok && static_cast<bool>(in >> loss), f.lossDb = atof(loss.c_str());
            ok = ok && !b.empty() && f.prn >= 1 && f.endS > f.startS && f.lossDb >= 0.0;
            if (ok)
                s->fades.push_back(f);
        } else if (key == "path") {
            // path TOW X Y Z VX VY VZ
            TpChipScenario::PathPoint point;
            point.towS = atof(a.c_str());
            point.pos[0] = atof(b.c_str());
            ok = !b.empty()
                && static_cast<bool>(in >> point.pos[1] >> point.pos[2] >> point.vel[0]
                    >> point.vel[1] >> point.vel[2])
                && (s->path.empty() || point.towS > s->path.back().towS);
            if (ok)
                s->path.push_back(point);
        } else if (key == "tunnel") {
            const double start = atof(a.c_str()), end = atof(b.c_str());
            ok = !b.empty() && end > start;
            if (ok)
                s->tunnels.emplace_back(start, end);
        } else if (key == "seed")
            s->seed = u32(a);
        else if (key == "sbas") {
            const int prn = atoi(a.c_str());
            ok = !b.empty() && prn >= 120 && prn <= 138;
            if (ok)
                s->sbas.emplace_back(prn, atof(b.c_str()));
        } else if (key == "glonass") {
            // glonass K NODE_LON_DEG ARG_LAT_DEG
            TpChipScenario::Glonass g;
            g.k = atoi(a.c_str());
            g.nodeLonDeg = atof(b.c_str());
            ok = static_cast<bool>(in >> g.argLatDeg) && g.k >= -7 && g.k <= 6;
            if (ok)
                s->glonass.push_back(g);
        } else if (key == "iono") {
            // iono A0 A1 A2 A3 B0 B1 B2 B3 (broadcast integers, -128..127)
            int v[8] = {atoi(a.c_str()), atoi(b.c_str())};
            ok = !b.empty();
            for (int i = 2; i < 8 && ok; ++i)
                ok = static_cast<bool>(in >> v[i]);
            for (int i = 0; i < 8 && ok; ++i)
                ok = v[i] >= -128 && v[i] <= 127;
            for (int i = 0; ok && i < 4; ++i) {
                s->ionoAlpha[static_cast<size_t>(i)] = static_cast<int8_t>(v[i]);
                s->ionoBeta[static_cast<size_t>(i)] = static_cast<int8_t>(v[i + 4]);
            }
            s->ionoBroadcast = ok;
        } else if (key == "sbas_iono") {
            // sbas_iono VERTICAL_M [NORTH_M_PER_DEG EAST_M_PER_DEG [GIVEI]]
            s->ionosphere = true;
            s->iono.verticalM = atof(a.c_str());
            if (!b.empty()) {
                std::string east, givei;
                s->iono.northMPerDeg = atof(b.c_str());
                ok = static_cast<bool>(in >> east);
                s->iono.eastMPerDeg = atof(east.c_str());
                if (ok && in >> givei)
                    s->iono.givei = static_cast<uint8_t>(u32(givei));
            }
            ok = ok && s->iono.verticalM >= 0.0 && s->iono.givei <= 14;
        } else if (key == "utc") {
            // utc A1 A0 (broadcast integers: 24-bit A1, 32-bit A0)
            const long a1 = atol(a.c_str());
            const long long a0 = atoll(b.c_str());
            ok = !b.empty() && a1 >= -8388608 && a1 <= 8388607 && a0 >= INT32_MIN
                && a0 <= INT32_MAX;
            if (ok)
                s->utcA1 = static_cast<int32_t>(a1), s->utcA0 = static_cast<int32_t>(a0);
        } else if (key == "hs_clock")
            s->hsClockHz = atof(a.c_str()), ok = s->hsClockHz >= 1e6;
        else if (key == "fine_noise")
            s->fineNoise = atof(a.c_str()), ok = s->fineNoise > 0.0;
        else if (key == "track_noise")
            s->trackNoise = atof(a.c_str()), ok = s->trackNoise > 0.0;
        else if (key == "bat_noise")
            s->batNoise = atof(a.c_str()), ok = s->batNoise > 0.0;
        else if (key == "pll_inverted")
            s->pllInverted = yes(a);
        else if (key == "troposphere")
            s->troposphere = yes(a), ok = yes(a) || a == "no" || a == "off";
        else
            ok = false;
        if (!ok) {
            if (error != nullptr)
                *error = "line " + std::to_string(number) + ": cannot read \"" + line + "\"";
            return false;
        }
    }
    return true;
}

TpChipModel::TpChipModel(const TpChipScenario& scenario)
    : m_s(scenario), m_boot(scenario.bootPhase), m_rng(scenario.seed)
{
    m_glonassSky.gpsWeek = scenario.gpsWeek;
    m_glonassSky.startTowS = scenario.gpsTowS;
    m_glonassSky.satellites = scenario.glonass;
    // The world's GPS - UTC is that of the scenario's date (or its "leap" line), on the UTC
    // page and in the GLONASS strings' time alike.
    const int leap = scenario.leapSeconds >= 0
        ? scenario.leapSeconds
        : TpLeapSecondsAtGps(scenario.gpsWeek,
            scenario.gpsTowS > 0.0 ? static_cast<uint32_t>(scenario.gpsTowS) : 0u);
    m_glonassSky.leapSeconds = leap;
    m_utc.dtls = static_cast<int8_t>(leap);
    m_utc.dtlsf = static_cast<int8_t>(leap);
    // Page 18's UTC reference: the scenario's start, on the 4096-s grid of tot.
    m_utc.alpha = scenario.ionoAlpha;
    m_utc.beta = scenario.ionoBeta;
    m_utc.a1 = scenario.utcA1;
    m_utc.a0 = scenario.utcA0;
    m_utc.tot = static_cast<uint8_t>(static_cast<uint32_t>(scenario.gpsTowS / 4096.0) & 0xFF);
    m_utc.wnt = static_cast<uint8_t>(scenario.gpsWeek & 0xFF);
    // No leap second announced: the next one's week lies ahead with the same count.
    m_utc.wnlsf = static_cast<uint8_t>((scenario.gpsWeek + 10) & 0xFF);
    // The ionosphere is centred on the receiver's place.
    m_s.iono.centreLatDeg = scenario.latDeg;
    m_s.iono.centreLonDeg = scenario.lonDeg;
    if (m_s.ionosphere)
        m_sbasGrid = TpChipSbasGridOf(m_s.iono);
}

std::vector<std::string> TpChipModel::TakeRecord()
{
    std::vector<std::string> out;
    out.swap(m_record);
    return out;
}

uint8_t TpChipModel::SlotOf(uint8_t address) const
{
    address &= 0x3F;
    if (address == 0x38)
        return 0;
    if (address == 0x30)
        return m_altAddress ? 16 : 0;
    if (address == 0x3E)
        return m_altAddress ? 30 : 0;
    return address & 0x1F;
}

void TpChipModel::CheckSequence(uint8_t address, uint8_t seq)
{
    const uint8_t slot = SlotOf(address);
    if (seq != 0 && m_slotOpen[slot] && seq != m_expected[slot])
        ++m_counters.seqErrors;
    m_slotOpen[slot] = true;
    m_expected[slot] = static_cast<uint8_t>(seq + 1);
}

void TpChipModel::Reply(
    uint8_t address6, uint8_t id, const std::vector<uint32_t>& words, std::vector<uint8_t>* out)
{
    const uint8_t slot = SlotOf(address6);
    const std::vector<uint8_t> f
        = Frame(static_cast<uint8_t>(0x40 | address6), id, m_txSeq[slot]++, words);
    out->insert(out->end(), f.begin(), f.end());
}

void TpChipModel::Global(uint8_t id, const std::vector<uint32_t>& words, std::vector<uint8_t>* out)
{
    Reply(m_altAddress ? 0x3F : 0x2F, id, words, out);
}

std::vector<uint32_t> TpChipModel::Heartbeat(uint64_t now) const
{
    // w0 status, w1 chip ms, w2 and w4[16..23] the RTC in 1/4096 s, w3 and w4[0..15] wipe-off
    // buffer levels, w5 sub-millisecond ticks, w6 blanking count.
    const double rtc = m_s.rtcStartS + (now - m_start) / 1000.0;
    const uint64_t ticks = static_cast<uint64_t>(rtc * 4096.0);
    const uint32_t chipMs = static_cast<uint32_t>(now - m_start);
    return {0, chipMs, static_cast<uint32_t>(ticks >> 8), 0,
        static_cast<uint32_t>((ticks & 0xFF) << 16), 0, 0};
}

void TpChipModel::OnRequest(
    uint8_t address, uint8_t id, uint8_t words, uint64_t now, std::vector<uint8_t>* out)
{
    ++m_counters.requests;
    Log("rx request addr=0x" + Hex(address).substr(6) + " id=" + std::to_string(id)
        + " words=" + std::to_string(words));
    const uint8_t a = address & 0x3F;
    if (a == 0 && id == 0) {
        // The revision request also resets the chip's processor: no heartbeat until started,
        // and every answer sequence starts again at 0.
        m_heartbeatMs = 0;
        for (uint8_t& seq : m_txSeq)
            seq = 0;
        if (!m_started) {
            m_started = true;
            m_start = now;
        }
        m_altAddress = m_s.revision == 0x2016F1F1 || m_s.revision == 0x2017F1F1;
        Reply(0, 0, {m_s.revision}, out);
    } else if (a == 0 && id == 254) {
        Global(0xFE, {m_s.ecpuVersion}, out);
    } else if (a == 0 && id == 12) {
        // RTC status (bit 24: no RTC) and, while armed, the sync-in arm status (bit 0).
        Reply(0, 12, {(m_s.rtcOn ? 0u : (1u << 24)) | (m_syncinArmed ? 1u : 0u)}, out);
    } else if (a == 0 && id == 6) {
        Reply(0, 6, {20u << 16}, out);
    } else if (a == 0x38 && id == 46) {
        Reply(0x38, 46, {0x34, 0x01}, out);
    } else if (a == 0x38 || a == 0x30 || a == 0x3E) {
        std::vector<uint32_t> registers(words, 0);
        for (uint32_t i = 0; i < registers.size(); ++i)
            registers[i] = 0x1000u * id + i;
        if (!registers.empty())
            registers[0] = id == 15 || id == 33
                ? 0x12
                : (id == 10 || id == 13 ? (100u << 22) : registers[0]);
        Reply(a, id, registers, out);
    }
}

void TpChipModel::OnFrame(uint8_t address, uint8_t id, const std::vector<uint32_t>& words,
    uint64_t now, std::vector<uint8_t>* out)
{
    ++m_counters.frames;
    std::string line = "rx frame addr=0x" + Hex(address).substr(6) + " id=" + std::to_string(id)
        + " words=" + std::to_string(words.size());
    for (size_t i = 0; i < words.size() && i < 4; ++i)
        line += (i == 0 ? " [" : " ") + Hex(words[i]);
    if (!words.empty())
        line += words.size() > 4 ? " ...]" : "]";
    Log(line);
    const uint8_t a = address & 0x3F;
    const bool global = a == 0x2F || a == 0x3F;
    if (a >= 0x21 && a <= 0x32 && !global) {
        OnChannel(static_cast<uint8_t>(a - 0x21), id, words, now);
        return;
    }
    // A channel's carrier NCO kept on its aid (register block 5) while its program runs.
    if (a >= 0x01 && a <= 0x12 && id == 5 && !words.empty()) {
        OnObjectCarrier(static_cast<uint8_t>(a - 0x01), words[0]);
        return;
    }
    // A channel's register program (10 words) sets up its tracking correlators.
    if (a >= 0x01 && a <= 0x12 && id == 0 && words.size() >= 8) {
        OnObjectRegister(static_cast<uint8_t>(a - 0x01), words);
        if (words.size() >= 10)
            OnTrackRegister(static_cast<uint8_t>(a - 0x01), words);
        else
            // An M1 form takes the channel's registers: the tracking program it held is gone,
            // and the next timed start runs the new program, not the old loops.
            EndTrackProgram(static_cast<uint8_t>(a - 0x01));
        return;
    }
    if (!global)
        return; // register and block programs are taken without an answer
    const uint32_t w0 = words.empty() ? 0 : words[0];
    switch (id) {
    case 4: { // binning slot: w0[28..31] slot, w2 bins / coherent ms / sums a bin, w3 signed step
        if (words.size() < 5)
            break;
        BinSlot& b = m_binSlots[(w0 >> 28) & 0xF];
        b.bins = (words[2] >> 24) & 0xFF;
        b.cohMs = ((words[2] >> 16) & 0xFF) + 1;
        b.binSums = (words[2] & 0xFFFF) + 1;
        b.freqStep = words[3];
        b.threshold = (words[4] >> 28) & 0xF;
        break;
    }
    case 2: // heartbeat: w0[0..4] units of the period, w0[8..23] phase
        // Revisions B1 count the heartbeat in quarter seconds, the others in seconds.
        m_heartbeatMs = (w0 & 0x1F)
            * (m_s.heartbeatUnitMs != 0 ? m_s.heartbeatUnitMs
                    : (m_s.revision == 0x200E87F1 || m_s.revision == 0x200F87F1) ? 250
                                                                                 : 1000);
        m_nextHeartbeat = now + m_heartbeatMs;
        // With a phase (not 0xFFFF) the heartbeat moves onto it: the first chip millisecond
        // after now whose count is the phase within the period.
        if (m_heartbeatMs != 0 && ((w0 >> 8) & 0xFFFF) != 0xFFFF) {
            const uint64_t phase = ((w0 >> 8) & 0xFFFF) % m_heartbeatMs;
            const uint64_t chipMs = now - m_start;
            m_nextHeartbeat = m_start + chipMs - chipMs % m_heartbeatMs + phase;
            if (m_nextHeartbeat <= now)
                m_nextHeartbeat += m_heartbeatMs;
        }
        break;
    case 22:
        if (w0 != 0 && w0 != kConfirm)
            Log("bad confirmation word " + Hex(w0));
        break;
    case 23: { // patch bytes at offset w0[0..15]
        if ((w0 >> 16) != kWriteTag) {
            Log("bad write tag " + Hex(w0));
            break;
        }
        const uint32_t offset = w0 & 0xFFFF;
        const size_t bytes = (words.size() - 1) * 4;
        if (m_patch.size() < offset + bytes)
            m_patch.resize(offset + bytes);
        for (size_t i = 0; i < bytes; ++i)
            m_patch[offset + i] = static_cast<uint8_t>(words[1 + i / 4] >> (8 * (i % 4)));
        m_counters.patchBytes += static_cast<uint32_t>(bytes);
        break;
    }
    case 24: { // checksum request: ROM (w0 = 0) or the patch over w0[0..15] bytes
        if (!m_s.hasRom)
            break;
        if (w0 == 0) {
            Global(0x15, {m_s.romChecksum}, out);
            break;
        }
        uint32_t n = w0 & 0xFFFF;
        if (m_s.romChecksum == 0xD041CC64 && n > 0)
            --n; // this ROM counts the request's length with its terminator
        uint32_t sum = 0;
        for (uint32_t i = 0; i < n && i < m_patch.size(); ++i)
            sum += m_patch[i];
        const uint8_t crc = Crc8(m_patch.data(), n < m_patch.size() ? n : m_patch.size());
        Global(0x15, {(sum & 0xFFFFFF) | (static_cast<uint32_t>(crc) << 24)}, out);
        break;
    }
    case 27: // standby
        m_heartbeatMs = 0;
        Global(0x1D, {w0 == kConfirm ? 1u : 0u}, out);
        break;
    case 43: { // capture: 1 arms the sync-in input, 4 cancels it, else reference-time capture
        if (w0 == 1 || w0 == 4) {
            for (size_t i = m_pending.size(); i-- > 0;)
                if (m_pending[i].id == 12 && m_pending[i].address6 == 0)
                    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(i));
            m_syncinArmed = w0 == 1;
            if (m_syncinArmed && m_s.syncinPulseMs != 0) {
                // The capture (word 0: valid, sync-in) of the pulse's chip time and the RTC then;
                // the chip latches the pulse 2.5 sample clock periods late.
                const uint64_t at = now + m_s.syncinPulseMs;
                const double chipMs = static_cast<double>(at - m_start)
                    + (m_s.sampleHz > 0.0 ? 2.5 * 1000.0 / m_s.sampleHz : 0.0);
                const double rtc = m_s.rtcStartS + chipMs / 1000.0;
                // Not a channel's report (no channel restart drops it).
                Queue(at, 0xFF, 0, 12,
                    {3, static_cast<uint32_t>(chipMs),
                        static_cast<uint32_t>((chipMs - std::floor(chipMs)) * 4294967296.0),
                        static_cast<uint32_t>(rtc),
                        static_cast<uint32_t>((rtc - std::floor(rtc)) * 4294967296.0)});
            }
            break;
        }
        const double chipMs = static_cast<double>(now - m_start);
        const double rtc = m_s.rtcStartS + chipMs / 1000.0;
        Reply(0, 12,
            {1, static_cast<uint32_t>(chipMs), 0, static_cast<uint32_t>(rtc),
                static_cast<uint32_t>((rtc - std::floor(rtc)) * 4294967296.0)},
            out);
        break;
    }
    case 50: // processor features: with the CNTIN counter switched on (w0[12]), its acknowledgement
        if ((w0 & (1u << 12)) != 0)
            Global(0x1C, {1}, out);
        break;
    case 45: { // CNTIN count: the reference oscillator's cycles over w0 CNTIN cycles (0: one
               // second of them)
        const double gate = w0 != 0 ? static_cast<double>(w0) : m_s.cntinHz;
        const double cycles = m_s.refOscHz * (1.0 + m_s.clockDriftPpb * 1e-9) * gate / m_s.cntinHz;
        Reply(0, 9, {static_cast<uint32_t>(std::llround(cycles)), 0, 0}, out);
        break;
    }
    case 58: { // status: changelist and NVRAM words
        Global(0x1F, {m_s.changelist}, out);
        uint32_t nv[4] = {};
        if (m_s.nvramValid) {
            const uint32_t t = static_cast<uint32_t>((m_s.rtcStartS - 100.0) * 4096.0);
            nv[0] = 123456;
            nv[1] = 0;
            nv[2] = ((t & 0xFF) << 24) | (20u << 16) | 1u;
            nv[3] = t >> 8;
            uint8_t bytes[16];
            for (int i = 0; i < 16; ++i)
                bytes[i] = static_cast<uint8_t>(nv[i / 4] >> (8 * (i % 4)));
            nv[2] |= static_cast<uint32_t>(Crc8(bytes, sizeof bytes) ^ 0xED) << 8;
        }
        for (uint8_t i = 0; i < 4; ++i)
            Global(static_cast<uint8_t>(0x17 + i), {nv[i]}, out);
        break;
    }
    case 254:
        Global(0xFE, {m_s.ecpuVersion}, out);
        break;
    default:
        break;
    }
}

void TpChipModel::FeedPacket(uint8_t b, uint64_t now, std::vector<uint8_t>* out)
{
    std::vector<uint8_t>& f = m_frame;
    if (f.empty()) {
        if (b == 0xFE || b == 0xFF)
            f.push_back(b);
        else if (b != 0x80 && b != 0x00)
            ++m_counters.malformed;
        return;
    }
    f.push_back(b);
    const size_t n = f.size();
    if (n == 3 && b != 0xFD) {
        ++m_counters.malformed;
        f.clear();
        return;
    }
    if (f[0] == 0xFF) {
        if (n < 8)
            return;
        const bool good = f[7] == 0xFC && Crc8(f.data(), 6) == f[6];
        if (!good) {
            ++m_counters.crcErrors;
        } else {
            CheckSequence(f[3], f[5]);
            OnRequest(f[3], f[4], static_cast<uint8_t>(f[1] + 1), now, out);
        }
        f.clear();
        return;
    }
    if (n < 6)
        return;
    const size_t words = static_cast<size_t>(f[1]) + 1;
    // The wake-up block carries a header that is not a frame.
    if (n == 10 && f[1] == 0 && f[3] == 0 && f[4] == 0 && f[5] == 0x55 && f[6] == 0xAA
        && f[7] == 0x00 && f[8] == 0xFF && f[9] == 0xFC) {
        ++m_counters.wakeUps;
        Log("rx wake-up");
        f.clear();
        return;
    }
    if (n < 6 + 4 * words + 2)
        return;
    const bool good = f.back() == 0xFC && Crc8(f.data(), n - 2) == f[n - 2];
    if (!good) {
        ++m_counters.crcErrors;
        Log("rx bad frame");
        f.clear();
        return;
    }
    std::vector<uint32_t> payload(words);
    for (size_t i = 0; i < words; ++i)
        payload[i] = zjx::load_le32(f.data() + 6 + 4 * i);
    const uint8_t address = f[3];
    const uint8_t id = f[4];
    CheckSequence(address, f[5]);
    f.clear();
    OnFrame(address, id, payload, now, out);
}

void TpChipModel::SendMeif(
    uint16_t type, const std::vector<uint8_t>& body, std::vector<uint8_t>* out)
{
    std::vector<uint8_t> m = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8),
        static_cast<uint8_t>(body.size() + 6), static_cast<uint8_t>((body.size() + 6) >> 8),
        ++m_chipSerial, m_meifSerial};
    m.insert(m.end(), body.begin(), body.end());
    uint16_t sum = 0;
    for (uint8_t v : m)
        sum = static_cast<uint16_t>(sum + v);
    m.push_back(static_cast<uint8_t>(sum));
    m.push_back(static_cast<uint8_t>(sum >> 8));
    out->push_back(0xA5);
    out->push_back(0x93);
    for (uint8_t v : m) {
        out->push_back(v);
        if (v == 0xA5)
            out->push_back(v);
    }
    out->push_back(0xA5);
    out->push_back(0x68);
}

void TpChipModel::Announce(std::vector<uint8_t>* out)
{
    // Message bodies start at message byte 6: the state report's words 6 and 8, the
    // configuration values' words 6, 8, 10, 30 and 32.
    std::vector<uint8_t> state = {0, 0, 1, 0};
    SendMeif(4, state, out);
    std::vector<uint8_t> config(32, 0);
    config[0] = 1;
    config[2] = 1;
    config[4] = 64;
    config[24] = static_cast<uint8_t>(m_s.bootWord30);
    config[25] = static_cast<uint8_t>(m_s.bootWord30 >> 8);
    for (int i = 0; i < 4; ++i)
        config[26 + i] = static_cast<uint8_t>(m_s.bootWord32 >> (8 * i));
    SendMeif(8, config, out);
}

void TpChipModel::OnMeif(
    uint16_t type, uint8_t serial, const std::vector<uint8_t>& payload, std::vector<uint8_t>* out)
{
    ++m_counters.meifMessages;
    Log("rx meif type=0x" + Hex(type).substr(4) + " serial=" + std::to_string(serial)
        + " bytes=" + std::to_string(payload.size()));
    if (serial != static_cast<uint8_t>(m_meifSerial + 1)) {
        SendMeif(1, {0, serial}, out); // unexpected serial
        return;
    }
    m_meifSerial = serial;
    if (type == 3) {
        SendMeif(0, {}, out);
        Announce(out);
        return;
    }
    if (type == 16)
        ++m_patchRecords;
    SendMeif(0, {}, out);
}

void TpChipModel::FeedBoot(uint8_t b, uint64_t now, std::vector<uint8_t>* out)
{
    if (!m_started) {
        m_started = true;
        m_start = now;
    }
    // After a patch, the first packet-protocol byte switches the chip to packet mode.
    if (m_meifState == 0 && (b == 0xFE || b == 0xFF) && m_patchRecords > 0) {
        m_boot = false;
        Log("switched to packet mode");
        FeedPacket(b, now, out);
        return;
    }
    std::vector<uint8_t>& m = m_meif;
    switch (m_meifState) {
    case 0:
        if (b == 0xA5)
            m_meifState = 1;
        else if (b == 0x80 && !m_announced) {
            m_announced = true;
            Announce(out);
        }
        break;
    case 1:
        m_meifState = b == 0x93 ? 2 : 0;
        m.clear();
        break;
    case 2: // six raw header bytes
        m.push_back(b);
        if (m.size() == 6)
            m_meifState = 3;
        break;
    case 3: // payload and checksum with doubled 0xA5, then A5 68
        if (b == 0xA5) {
            m_meifState = 4;
            break;
        }
        m.push_back(b);
        break;
    case 4:
        if (b == 0xA5) {
            m.push_back(b);
            m_meifState = 3;
            break;
        }
        m_meifState = 0;
        if (b == 0x68 && m.size() >= 8) {
            const uint16_t length = zjx::load_le16(m.data() + 2);
            uint16_t sum = 0;
            for (size_t i = 0; i + 2 < m.size(); ++i)
                sum = static_cast<uint16_t>(sum + m[i]);
            if (length + 2u == m.size() && sum == zjx::load_le16(m.data() + m.size() - 2)) {
                OnMeif(zjx::load_le16(m.data()), m[4],
                    std::vector<uint8_t>(m.begin() + 6, m.end() - 2), out);
                break;
            }
        }
        ++m_counters.malformed;
        SendMeif(1, {2, 0}, out);
        break;
    default:
        m_meifState = 0;
        break;
    }
}

void TpChipModel::Feed(
    const uint8_t* bytes, size_t count, uint64_t nowMs, std::vector<uint8_t>* out)
{
    if (m_s.silent)
        return;
    for (size_t i = 0; i < count; ++i) {
        if (m_boot)
            FeedBoot(bytes[i], nowMs, out);
        else
            FeedPacket(bytes[i], nowMs, out);
    }
}

int64_t TpChipModel::Tick(uint64_t nowMs, std::vector<uint8_t>* out)
{
    if (m_s.silent)
        return -1;
    EmitDue(nowMs, out);
    TrackTick(nowMs, out);
    int64_t next = NextTrackMs(nowMs);
    if (m_heartbeatMs != 0) {
        // The chip sends each heartbeat at its time; one this program emits late still
        // carries the chip time it was due at.
        while (nowMs >= m_nextHeartbeat) {
            Global(0x0B, Heartbeat(m_nextHeartbeat), out);
            ++m_counters.heartbeats;
            m_nextHeartbeat += m_heartbeatMs;
        }
        const int64_t in = static_cast<int64_t>(m_nextHeartbeat - nowMs);
        if (next < 0 || in < next)
            next = in;
    }
    for (const Pending& p : m_pending) {
        const int64_t in = p.due > nowMs ? static_cast<int64_t>(p.due - nowMs) : 0;
        if (next < 0 || in < next)
            next = in;
    }
    return next;
}

void TpChipModel::Queue(
    uint64_t due, uint8_t channel, uint8_t address6, uint8_t id, std::vector<uint32_t> words)
{
    m_pending.push_back({due, channel, address6, id, std::move(words)});
}

void TpChipModel::EmitDue(uint64_t now, std::vector<uint8_t>* out)
{
    // In order of their time; reports of one channel keep the order they were queued in.
    for (;;) {
        size_t pick = m_pending.size();
        for (size_t i = 0; i < m_pending.size(); ++i)
            if (m_pending[i].due <= now
                && (pick == m_pending.size() || m_pending[i].due < m_pending[pick].due))
                pick = i;
        if (pick == m_pending.size())
            return;
        Pending p = std::move(m_pending[pick]);
        m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(pick));
        if (p.frequencyStage && !p.words.empty())
            p.words[0] = FrequencyStageWord(p.channel, p.doppler, p.cohMs);
        Reply(p.address6, p.id, p.words, out);
        if (p.address6 == 0 && p.id == 12 && p.words.size() == 5 && (p.words[0] & 2) != 0)
            Log("tx sync-in capture");
        // The link drops a killed channel's frames from the kill's confirmation until their
        // count starts again at 0, which it does from here on, whatever the next program is.
        if (p.id == 0xFF && p.words.size() == 1 && (p.words[0] == 0x05 || p.words[0] == 0x0B))
            m_txSeq[SlotOf(p.address6)] = 0;
    }
}

void TpChipModel::OnChannel(
    uint8_t channel, uint8_t id, const std::vector<uint32_t>& words, uint64_t now)
{
    // Every channel program restarts the channel: what it still had to report is dropped and
    // its answers count their sequence numbers from 0 again.
    const bool restart = id == 0 || id == 3 || id == 6 || id == 12 || id == 15 || id == 20;
    if (restart) {
        for (size_t i = m_pending.size(); i-- > 0;)
            if (m_pending[i].channel == channel)
                m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(i));
        m_txSeq[channel + 1] = 0;
        StopTrack(channel);
        if (channel < 18)
            m_found[channel] = Found();
    }
    OnTrackCommand(channel, id, words);
    OnObjectProgram(channel, id, words, now);
    if (id == 0) // the kill is confirmed in one word
        Queue(now + 1, channel, static_cast<uint8_t>(0x21 + channel), 0xFF, {0x05});
    if (id == 3)
        RunBinning(channel, words, now);
    if (id == 5)
        RunHss(channel, words, now);
    if (id == 29 && words.size() >= 2) // timed start: chip ms and 2^-18 ms
        StartTrack(channel, words[0] + (words[1] & 0x3FFFF) / 262144.0, now);
}

namespace {
// An NCO word counts modulo 2^32: a carrier below the local oscillator gives a negative count
// that wraps, as the chip's 32-bit accumulator does.
uint32_t NcoWord(double counts)
{
    return static_cast<uint32_t>(static_cast<int64_t>(std::floor(counts + 0.5)));
}
} // namespace

double TpChipModel::NcoToDoppler(uint32_t word, double carrierHz) const
{
    constexpr double kL1 = 1575.42e6;
    if (m_s.sampleHz <= 0.0)
        return 0.0;
    // The engine's plan: counts per Hz from the sample clock, its NCO scale word rounding
    // folded into the IF, the zero-Doppler word rounded to the nearest count. The local
    // oscillator sits at the GPS IF above L1; another carrier's IF is its distance from it.
    const double k = 4294967296.0 / m_s.sampleHz;
    const double scale = std::floor(k * 1e7 + 0.5);
    const double e = scale / (k * 1e7) - 1.0;
    const double ifHz = m_s.ifHz + kL1 - carrierHz - carrierHz * e;
    const uint32_t zero = NcoWord(ifHz * k);
    const int32_t delta = static_cast<int32_t>(zero - word);
    return delta / (k * carrierHz);
}

uint32_t TpChipModel::DopplerToNco(double doppler, double carrierHz) const
{
    constexpr double kL1 = 1575.42e6;
    if (m_s.sampleHz <= 0.0)
        return 0;
    const double k = 4294967296.0 / m_s.sampleHz;
    const double scale = std::floor(k * 1e7 + 0.5);
    const double e = scale / (k * 1e7) - 1.0;
    const double ifHz = m_s.ifHz + kL1 - carrierHz - carrierHz * e;
    const uint32_t zero = NcoWord(ifHz * k);
    return zero - static_cast<uint32_t>(static_cast<int32_t>(std::lround(doppler * k * carrierHz)));
}

void TpChipModel::RunBinning(uint8_t channel, const std::vector<uint32_t>& words, uint64_t now)
{
    if (words.size() < 2)
        return;
    const uint32_t w1 = words[1];
    // GLONASS programs carry the frequency number (signed, bits 8-15) in place of the satellite.
    // SBAS satellites come as their PRN less 119 (1..19) with the system flag, QZSS satellites
    // as their PRN less 173 (20..24) with it.
    const bool glonass = ((w1 >> 2) & 1) != 0;
    const int field = static_cast<int>((w1 >> 16) & 0x3F);
    const bool alt = !glonass && ((w1 >> 23) & 1) != 0;
    const bool sbas = alt && field >= 1 && field <= 19;
    const bool qzss = alt && field >= 20 && field <= 24;
    const int svId = glonass ? 59 + static_cast<int8_t>((w1 >> 8) & 0xFF)
                             : (sbas ? field + 119 : (qzss ? field + 173 : field));
    const double carrierHz = glonass ? 1602e6 + 562.5e3 * (svId - 59) : 1575.42e6;
    const double samplesPerMs = glonass ? 1022.0 : 2046.0; // two per chip
    const uint32_t binClass = (w1 >> 28) & 0xF;
    const uint32_t start = (w1 >> 24) & 0xF;
    const BinSlot& slot = m_binSlots[binClass];
    BinRun run{channel, svId, static_cast<int>(binClass), static_cast<int>(start),
        static_cast<int>(slot.bins), -1, 0, false};
    const uint8_t chanAddress = static_cast<uint8_t>(0x21 + channel);
    const uint8_t blockAddress = static_cast<uint8_t>(0x01 + channel);
    const uint64_t t0 = now > m_start ? now - m_start : 0;
    if (slot.bins == 0 || slot.cohMs == 0) {
        Queue(now + 1, channel, chanAddress, 0xFF, {0x04}); // no program for that slot
        m_binRuns.push_back(run);
        Log("search ch=" + std::to_string(channel) + " sv=" + std::to_string(svId)
            + " class=" + std::to_string(binClass) + " unprogrammed");
        return;
    }
    // Every bin of the program integrates over the same dwell, side by side: binSums coherent
    // sums of cohMs each (125 of 2 ms for the engine's FastBin5000 slot, 250 ms; 1000 of 2 ms for
    // SlowBin5000), so every bin's result is there at the dwell's end, and the reports go out
    // together then.
    const uint64_t dwellMs = static_cast<uint64_t>(slot.binSums) * slot.cohMs;
    const double nonCoherent = slot.binSums;
    const TpChipSatTruth truth = TruthAtChipMs(svId, t0);
    // Without the engine's radio plan the carrier words mean nothing: every bin is noise.
    const double cn0 = truth.visible && m_s.sampleHz > 0.0
        ? std::pow(10.0, (truth.signalDbm + 174.0) / 10.0)
        : 0.0;
    const double tCoh = slot.cohMs * 1e-3;
    const uint64_t due = now + dwellMs;
    const uint32_t chipMs = static_cast<uint32_t>(due - m_start);
    run.startMs = t0;
    run.endMs = due - m_start;
    // A smart-binning report's code peak (half chips) is where the signal's code epoch lies at
    // the chip time it carries, the dwell's end.
    const uint32_t peak = static_cast<uint32_t>(std::floor(
                              TruthAtChipMs(svId, due - m_start).codePhaseMs * samplesPerMs + 0.5))
        % static_cast<uint32_t>(samplesPerMs);
    for (uint32_t i = start; i < slot.bins; ++i) {
        const int32_t step = static_cast<int32_t>(((i + 1) / 2) * ((i & 1) != 0 ? 1 : -1));
        const int64_t offset
            = static_cast<int64_t>(static_cast<int32_t>(slot.freqStep)) * step / 256;
        const uint32_t nco = static_cast<uint32_t>(static_cast<int64_t>(words[0]) + offset);
        const double dfHz = (truth.doppler - NcoToDoppler(nco, carrierHz)) * carrierHz;
        // Coherent loss of the frequency error, then the detection statistic of the
        // non-coherent sum in units of its noise spread.
        const double x = 3.14159265358979 * dfHz * tCoh;
        const double loss = std::fabs(x) < 1e-9 ? 1.0 : std::pow(std::sin(x) / x, 2.0);
        // The bins sum the powers of the coherent sums: the statistic is the rise of that sum
        // in units of its noise spread, with the 2/pi of the signal's power the two-level front
        // end keeps. The chip reports it as a linear ratio (the engine's SNR estimates and its
        // strength table take it so: 20 log10 of it in dB).
        const double snr = std::sqrt(nonCoherent) * cn0 * tCoh * loss * kTwoLevelKeep;
        const uint32_t snrByte = static_cast<uint32_t>(std::min(255.0, std::floor(snr + 0.5)));
        if (m_s.smartBinning)
            Queue(due, channel, chanAddress, 0x1E, {(i << 8) | snrByte, chipMs, peak});
        else
            Queue(due, channel, chanAddress, 0x10, {(i << 8) | snrByte});
        if (static_cast<int>(snrByte) > run.bestSnr) {
            run.bestSnr = static_cast<int>(snrByte);
            run.bestBin = static_cast<int>(i);
        }
    }
    // End of the bins, then a trigger when the best bin passed the slot's threshold, else the
    // channel's no-energy report, all with the bins' reports.
    Queue(due, channel, blockAddress, 0x23, {0, 0, 0});
    run.found = run.bestSnr >= static_cast<int>(slot.threshold) && run.bestSnr > 0;
    if (run.found) {
        // The trigger (zoomed), then the two code-zoom stages around the sub-coherent one: each
        // stage reports its SNR with the noise sums, the zoomed correlation vector around the
        // peak and the register window with the carrier word and the peak position. Each
        // stage measures the satellite as it is at the stage's own time, over its own
        // integration: 1-ms coherent sums, 50 of them.
        QueueZoomTrigger(channel, due);
        QueueM1Stage(channel, svId, due + 50, due + 50, 0, 1, 50);
        QueueZoomTrigger(channel, due + 100);
        QueueZoomTrigger(channel, due + 150);
        QueueM1Stage(channel, svId, due + 200, due + 200, 1, 1, 50);
        FineStage(channel, svId, due + 250);
    } else {
        Queue(due, channel, chanAddress, 0xFF, {0x04});
    }
    m_binRuns.push_back(run);
    // The record line of the search: what was programmed, what the chip reports and when, and
    // the satellite's truth at the program's start (Doppler in ppb, code phase in ms).
    char line[256];
    snprintf(line, sizeof line,
        "search ch=%d sv=%d class=%d bins=%d found=%d best=%d snr=%d start_ms=%llu "
        "end_ms=%llu centre_ppb=%.1f step_ppb=%.1f truth_ppb=%.1f truth_code_ms=%.6f el=%.1f",
        channel, svId, run.binClass, run.bins, run.found ? 1 : 0, run.bestBin, run.bestSnr,
        static_cast<unsigned long long>(t0), static_cast<unsigned long long>(due - m_start),
        NcoToDoppler(words[0], carrierHz) * 1e9,
        static_cast<int32_t>(slot.freqStep) / 256.0 / (4294967296.0 / m_s.sampleHz * carrierHz)
            * 1e9,
        truth.doppler * 1e9, truth.codePhaseMs, truth.elevationDeg);
    Log(line);
}

void TpChipModel::QueueZoomTrigger(uint8_t channel, uint64_t at)
{
    const uint32_t hsCount
        = static_cast<uint32_t>(static_cast<uint64_t>((at - m_start) * (m_s.hsClockHz / 1000.0)));
    Queue(at, channel, static_cast<uint8_t>(0x21 + channel), 0x06, {hsCount, 1u << 19, 0, 0});
}

uint32_t TpChipModel::QueueM1Stage(uint8_t channel, int svId, uint64_t at, uint64_t truthAt,
    uint32_t status, uint32_t cohMs, uint32_t sums)
{
    const bool glonass = svId >= 52 && svId <= 65;
    const double carrierHz = glonass ? 1602e6 + 562.5e3 * (svId - 59) : 1575.42e6;
    const double zoomPerMs = glonass ? 2555.0 : 5115.0; // five per chip
    const double mean = 100.0, spread = 30.0;
    const TpChipSatTruth now = TruthAtChipMs(svId, truthAt > m_start ? truthAt - m_start : 0);
    const double zoomSnr = now.visible && m_s.sampleHz > 0.0
        ? TpChipEnvelopeDeflection(std::pow(10.0, (now.signalDbm + 174.0) / 10.0) * cohMs * 1e-3,
            static_cast<double>(sums))
        : 0.0;
    const uint32_t snrByte = static_cast<uint32_t>(std::min(255.0, std::floor(zoomSnr + 0.5)));
    const double height = std::min(4000.0, mean + spread * zoomSnr);
    const double samples = now.codePhaseMs * zoomPerMs;
    const double whole = std::floor(samples);
    const double frac = samples - whole;
    const uint32_t maxPos = static_cast<uint32_t>(whole) + 275;
    std::vector<uint32_t> zoom(7, 0);
    uint64_t mag = static_cast<uint64_t>((550 - 14) * mean);
    uint64_t pwr = static_cast<uint64_t>((550 - 14) * (mean * mean + spread * spread));
    for (int k = 0; k < 14; ++k) {
        const double tri = std::max(0.0, 1.0 - std::fabs(k - (6.0 + frac)) / 5.0);
        const uint32_t v = static_cast<uint32_t>(std::lround(mean + (height - mean) * tri));
        zoom[k / 2] |= (v & 0xFFF) << (k % 2 == 0 ? 0 : 16);
        mag += v;
        pwr += static_cast<uint64_t>(v) * v;
    }
    const uint8_t chanAddress = static_cast<uint8_t>(0x21 + channel);
    const uint8_t blockAddress = static_cast<uint8_t>(0x01 + channel);
    Queue(at, channel, chanAddress, 0x0D,
        {snrByte | (status << 8), static_cast<uint32_t>(mag), static_cast<uint32_t>(pwr)});
    Queue(at, channel, blockAddress, 0x23, zoom);
    Queue(at, channel, blockAddress, 0x0D,
        {DopplerToNco(now.doppler, carrierHz), 0, 0, 0,
            maxPos | (static_cast<uint32_t>(height) << 16), (sums - 1) << 16, 0, 0, 0});
    return snrByte;
}

TpChipSatTruth TpChipModel::TruthAtChipMs(int prn, uint64_t chipMs) const
{
    return Truth(prn, m_s.gpsTowS + chipMs / 1000.0);
}

std::vector<TpChipSatView> TpChipModel::VisibleSatellites(double towS) const
{
    std::vector<TpChipSatView> views;
    for (int prn = 1; prn <= LastPrn(); ++prn) {
        const TpChipSatTruth t = Truth(prn, towS);
        if (!t.visible)
            continue;
        double azimuth = 0.0;
        Geometry(prn, towS, nullptr, &azimuth, nullptr, nullptr);
        views.push_back({prn, t.elevationDeg, azimuth, t.doppler * 1575.42e6});
    }
    return views;
}

void TpChipModel::ReceiverAt(double towS, double xyz[3]) const
{
    const std::vector<TpChipScenario::PathPoint>& path = m_s.path;
    if (path.empty()) {
        constexpr double kPi = 3.14159265358979323846;
        const double lat = m_s.latDeg * kPi / 180.0;
        const double lon = m_s.lonDeg * kPi / 180.0;
        const double n = kWgsA / std::sqrt(1 - kWgsE2 * std::sin(lat) * std::sin(lat));
        xyz[0] = (n + m_s.altM) * std::cos(lat) * std::cos(lon);
        xyz[1] = (n + m_s.altM) * std::cos(lat) * std::sin(lon);
        xyz[2] = (n * (1 - kWgsE2) + m_s.altM) * std::sin(lat);
        return;
    }
    if (towS <= path.front().towS || towS >= path.back().towS) {
        const TpChipScenario::PathPoint& end
            = towS <= path.front().towS ? path.front() : path.back();
        for (int i = 0; i < 3; ++i)
            xyz[i] = end.pos[i];
        return;
    }
    const auto after = std::upper_bound(path.begin(), path.end(), towS,
        [](double t, const TpChipScenario::PathPoint& p) { return t < p.towS; });
    const TpChipScenario::PathPoint& p1 = *after;
    const TpChipScenario::PathPoint& p0 = *(after - 1);
    // Cubic Hermite between the two points.
    const double h = p1.towS - p0.towS;
    const double u = (towS - p0.towS) / h;
    const double h00 = 2 * u * u * u - 3 * u * u + 1, h10 = u * u * u - 2 * u * u + u;
    const double h01 = -2 * u * u * u + 3 * u * u, h11 = u * u * u - u * u;
    for (int i = 0; i < 3; ++i)
        xyz[i] = h00 * p0.pos[i] + h10 * h * p0.vel[i] + h01 * p1.pos[i] + h11 * h * p1.vel[i];
}

void TpChipModel::SatPosition(int prn, double towS, double xyz[3]) const
{
    Geometry(prn, towS, nullptr, nullptr, nullptr, nullptr, xyz);
}

void TpChipModel::Geometry(int prn, double towS, double* elevation, double* azimuth, double* range,
    double* rate, double* satAt, LookAround* around) const
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kMu = 3.986005e14;
    constexpr double kOmegaE = 7.2921151467e-5;
    constexpr double kA = 26559700.0;
    constexpr double kIncl = 55.0 * kPi / 180.0;
    const double lat = m_s.latDeg * kPi / 180.0;
    const double lon = m_s.lonDeg * kPi / 180.0;
    double rx[3];
    ReceiverAt(towS, rx);
    const TpChipScenario::Orbit* orbit = nullptr;
    for (const TpChipScenario::Orbit& o : m_s.orbits)
        if (o.prn == prn)
            orbit = &o;
    // Circular orbits: six planes of four satellites, in the earth-fixed frame.
    auto circular = [&](double t, double* out) {
        const int plane = (prn - 1) / 4;
        const int slot = (prn - 1) % 4;
        const double n = std::sqrt(kMu / (kA * kA * kA));
        const double u = slot * kPi / 2 + plane * kPi / 12 + n * t;
        const double raan = plane * kPi / 3 - kOmegaE * t;
        const double x = kA * std::cos(u), y = kA * std::sin(u);
        out[0] = x * std::cos(raan) - y * std::cos(kIncl) * std::sin(raan);
        out[1] = x * std::sin(raan) + y * std::cos(kIncl) * std::cos(raan);
        out[2] = y * std::sin(kIncl);
    };
    // Keplerian orbit from almanac elements, earth-fixed (the interface document's algorithm).
    auto kepler = [&](double t, double* out) {
        const double tk
            = (static_cast<double>(m_s.gpsWeek) - orbit->week) * 604800.0 + t - orbit->toaS;
        const double a = orbit->sqrtA * orbit->sqrtA;
        const double mk = orbit->m0Rad + std::sqrt(kMu / (a * a * a)) * tk;
        double ek = mk;
        for (int i = 0; i < 30; ++i)
            ek = mk + orbit->e * std::sin(ek);
        const double nu = std::atan2(
            std::sqrt(1.0 - orbit->e * orbit->e) * std::sin(ek), std::cos(ek) - orbit->e);
        const double phi = nu + orbit->omegaRad;
        const double r = a * (1.0 - orbit->e * std::cos(ek));
        const double x = r * std::cos(phi), y = r * std::sin(phi);
        const double raan
            = orbit->omega0Rad + (orbit->omegaDotRadS - kOmegaE) * tk - kOmegaE * orbit->toaS;
        const double incl = orbit->inclinationRad;
        out[0] = x * std::cos(raan) - y * std::cos(incl) * std::sin(raan);
        out[1] = x * std::sin(raan) + y * std::cos(incl) * std::cos(raan);
        out[2] = y * std::sin(incl);
    };
    const double* sbasLon = nullptr;
    for (const auto& sbas : m_s.sbas)
        if (sbas.first == prn)
            sbasLon = &sbas.second;
    const TpChipScenario::Glonass* glonass = nullptr;
    for (const TpChipScenario::Glonass& g : m_s.glonass)
        if (59 + g.k == prn)
            glonass = &g;
    // GLONASS: from the circular orbit given at the scenario's start on, the equations of
    // motion of the GLONASS interface document (the orbit its ephemeris strings describe).
    auto glonassOrbit = [&](double t, double* out) {
        (void)TpChipGlonassState(m_glonassSky, glonass->k, t, out, nullptr);
    };
    auto position = [&](double t, double* out) {
        if (glonass != nullptr)
            glonassOrbit(t, out);
        else if (sbasLon != nullptr) {
            // Geostationary: fixed over the equator at its longitude.
            constexpr double kGeo = 42164170.0;
            out[0] = kGeo * std::cos(*sbasLon * kPi / 180.0);
            out[1] = kGeo * std::sin(*sbasLon * kPi / 180.0);
            out[2] = 0.0;
        } else if (orbit != nullptr)
            kepler(t, out);
        else
            circular(t, out);
    };
    if (satAt != nullptr) {
        position(towS, satAt);
        return;
    }
    // The range is from the satellite where it was when it sent the signal now received (its
    // transit time solved by iteration) to the receiver, in the earth-fixed frame of the
    // reception: the earth turns under the signal while it travels.
    constexpr double kC = 299792458.0;
    auto received = [&](double t, double* at) {
        double rxAt[3];
        ReceiverAt(t, rxAt);
        double transit = 0.075, r = 0.0;
        for (int i = 0; i < 3; ++i) {
            double sent[3];
            position(t - transit, sent);
            const double turn = kOmegaE * transit;
            at[0] = std::cos(turn) * sent[0] + std::sin(turn) * sent[1];
            at[1] = -std::sin(turn) * sent[0] + std::cos(turn) * sent[1];
            at[2] = sent[2];
            r = std::sqrt((at[0] - rxAt[0]) * (at[0] - rxAt[0])
                + (at[1] - rxAt[1]) * (at[1] - rxAt[1]) + (at[2] - rxAt[2]) * (at[2] - rxAt[2]));
            transit = r / kC;
        }
        return r;
    };
    // Elevation and azimuth (degrees) of a satellite place from a receiver place, in the local
    // frame of the scenario's receiver line.
    auto look = [&](const double* sat, const double* from, double* el, double* az) {
        const double d[3] = {sat[0] - from[0], sat[1] - from[1], sat[2] - from[2]};
        const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double e = -std::sin(lon) * d[0] + std::cos(lon) * d[1];
        const double nn = -std::sin(lat) * std::cos(lon) * d[0]
            - std::sin(lat) * std::sin(lon) * d[1] + std::cos(lat) * d[2];
        const double u = std::cos(lat) * std::cos(lon) * d[0] + std::cos(lat) * std::sin(lon) * d[1]
            + std::sin(lat) * d[2];
        if (el != nullptr)
            *el = std::asin(u / dist) * 180.0 / kPi;
        if (az != nullptr) {
            *az = std::atan2(e, nn) * 180.0 / kPi;
            if (*az < 0)
                *az += 360.0;
        }
    };
    double p[3], p0[3], p1[3];
    const double r = received(towS, p);
    look(p, rx, elevation, azimuth);
    if (range != nullptr)
        *range = r;
    if (rate != nullptr)
        *rate = received(towS + 0.5, p1) - received(towS - 0.5, p0);
    if (rate != nullptr && around != nullptr) {
        double rx0[3], rx1[3];
        ReceiverAt(towS - 0.5, rx0);
        ReceiverAt(towS + 0.5, rx1);
        look(p0, rx0, &around->elevationDeg[0], &around->azimuthDeg[0]);
        look(p1, rx1, &around->elevationDeg[1], &around->azimuthDeg[1]);
    }
}

void TpChipModel::AtmosphereM(int prn, double towS, double elevationDeg, double azimuthDeg,
    double* tropoM, double* ionoM) const
{
    *tropoM = 0.0;
    *ionoM = 0.0;
    if (!m_s.troposphere && !m_s.ionosphere && !m_s.ionoBroadcast)
        return;
    // The receiver's latitude and height above the ellipsoid where it is then.
    double rx[3];
    ReceiverAt(towS, rx);
    const double p = std::sqrt(rx[0] * rx[0] + rx[1] * rx[1]);
    double latRad = std::atan2(rx[2], p * (1.0 - kWgsE2));
    double height = 0.0;
    for (int i = 0; i < 5; ++i) {
        const double n = kWgsA / std::sqrt(1.0 - kWgsE2 * std::sin(latRad) * std::sin(latRad));
        height = p / std::cos(latRad) - n;
        latRad = std::atan2(rx[2], p * (1.0 - kWgsE2 * n / (n + height)));
    }
    const double latDeg = latRad * 180.0 / 3.14159265358979323846;
    const double lonDeg = std::atan2(rx[1], rx[0]) * 180.0 / 3.14159265358979323846;
    if (m_s.troposphere)
        *tropoM = TpChipTropoDelayM(latDeg, height, elevationDeg);
    if (m_s.ionosphere && elevationDeg > 0.0)
        *ionoM = TpChipSlantDelayM(m_s.iono, m_s.latDeg, m_s.lonDeg, elevationDeg, azimuthDeg);
    else if (m_s.ionoBroadcast)
        *ionoM = TpChipBroadcastIonoDelayM(
            m_s.ionoAlpha, m_s.ionoBeta, latDeg, lonDeg, elevationDeg, azimuthDeg, towS);
    if (prn >= 52 && prn <= 65) {
        const double ratio = 1575.42e6 / (1602e6 + (prn - 59) * 562500.0);
        *ionoM *= ratio * ratio;
    }
}

int TpChipModel::LastPrn() const
{
    if (m_s.orbits.empty())
        return 24;
    int last = 0;
    for (const TpChipScenario::Orbit& o : m_s.orbits)
        last = o.prn > last ? o.prn : last;
    return last;
}

TpChipSatTruth TpChipModel::Truth(int prn, double towS) const
{
    constexpr double kC = 299792458.0;
    TpChipSatTruth t;
    t.prn = prn;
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
    for (const auto& sbas : m_s.sbas)
        used = used || sbas.first == prn;
    for (const TpChipScenario::Glonass& g : m_s.glonass)
        used = used || 59 + g.k == prn;
    if (!used)
        return t;
    double range = 0.0, rate = 0.0;
    LookAround around;
    Geometry(prn, towS, &t.elevationDeg, &t.azimuthDeg, &range, &rate, nullptr, &around);
    const double azimuth = t.azimuthDeg;
    t.visible = t.elevationDeg >= 5.0;
    // The atmosphere: the troposphere delays code and carrier alike, the ionosphere delays the
    // code and advances the carrier by as much; the Doppler follows the carrier's path.
    AtmosphereM(prn, towS, t.elevationDeg, azimuth, &t.tropoM, &t.ionoM);
    double tropo[2], iono[2];
    for (int i = 0; i < 2; ++i)
        AtmosphereM(prn, towS + (i == 0 ? -0.5 : 0.5), around.elevationDeg[i], around.azimuthDeg[i],
            &tropo[i], &iono[i]);
    rate += (tropo[1] - iono[1]) - (tropo[0] - iono[0]);
    // The receiver clock runs fast by its drift: signals look lower in frequency and the bias
    // grows with time.
    const double elapsed = towS - m_s.gpsTowS;
    const double bias = m_s.clockBiasNs * 1e-9 + m_s.clockDriftPpb * 1e-9 * elapsed;
    t.doppler = -rate / kC - m_s.clockDriftPpb * 1e-9;
    t.pseudorangeS = range / kC + bias;
    // The receiver's GLONASS path through the front end is shorter than its GPS path: GLONASS
    // ranges come out 9.58 m short of GPS ones on the same clock (the filter takes it off).
    if (prn >= 52 && prn <= 65)
        t.pseudorangeS -= kTpChipGlonassPathM / kC;
    t.pseudorangeS += (t.tropoM + t.ionoM) / kC;
    const double ms = t.pseudorangeS * 1000.0;
    t.codePhaseMs = ms - std::floor(ms);
    t.signalDbm = -125.0 - 12.0 * (90.0 - t.elevationDeg) / 85.0;
    for (const auto& [p, dbm] : m_s.signalDbm)
        if (p == prn)
            t.signalDbm = dbm;
    for (const TpChipScenario::Fade& f : m_s.fades)
        if (f.prn == prn && elapsed >= f.startS && elapsed < f.endS)
            t.signalDbm -= std::isinf(f.lossDb) ? 1000.0 : f.lossDb;
    for (const auto& [start, end] : m_s.tunnels)
        if (elapsed >= start && elapsed < end)
            t.signalDbm -= 1000.0;
    if (!t.visible || t.signalDbm < -200.0)
        t.signalDbm = -200.0;
    return t;
}
