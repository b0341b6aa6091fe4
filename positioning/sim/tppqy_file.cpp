// Extended-ephemeris files for tests (see tppqy_file.h).
#include "tppqy_file.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "zjx/base/digest.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

uint32_t Scaled(double value, int exponent)
{
    return static_cast<uint32_t>(static_cast<int64_t>(std::llround(std::ldexp(value, exponent))));
}

uint32_t Semicircles(double radians) { return Scaled(std::remainder(radians, 2 * kPi) / kPi, 31); }

void Append(TpPqyBytes& out, const TpPqyBytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

TpPqyBytes TimedBody(
    uint32_t layout, const std::vector<TpPqyTimedBlock>& blocks, const TpPqyBytes& subHeader)
{
    (void)layout;
    TpPqyBytes body = subHeader;
    uint32_t offset = static_cast<uint32_t>(subHeader.size() + 8 * blocks.size());
    for (const TpPqyTimedBlock& b : blocks) {
        Append(body, TpPqyLe32(b.timeS));
        Append(body, TpPqyLe32(offset));
        offset += static_cast<uint32_t>(4 + b.data.size());
    }
    for (const TpPqyTimedBlock& b : blocks) {
        Append(body, TpPqyLe32(static_cast<uint32_t>(b.data.size())));
        Append(body, b.data);
    }
    return body;
}

} // namespace

const std::array<uint8_t, 36> kTpPqyEphWidths = {6, 1, 2, 2, 4, 6, 10, 1, 23, 24, 24, 16, 8, 16, 8,
    16, 22, 16, 16, 32, 16, 32, 16, 32, 16, 1, 5, 16, 32, 16, 32, 16, 32, 24, 14, 10};
const std::array<uint8_t, 15> kTpPqySbasWidths
    = {6, 10, 16, 4, 30, 30, 25, 17, 17, 18, 10, 10, 10, 12, 8};

void TpPqyBits::Put(uint32_t value, unsigned bits)
{
    for (unsigned i = bits; i-- > 0;) {
        if (used_ == 32) {
            words_.push_back(0);
            used_ = 0;
        }
        words_.back() |= ((value >> i) & 1u) << (31 - used_);
        ++used_;
    }
}

void TpPqyBits::Align() { used_ = 32; }

TpPqyBytes TpPqyBits::Bytes(bool bigEndian) const
{
    TpPqyBytes out;
    for (uint32_t w : words_)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(w >> (bigEndian ? 24 - 8 * i : 8 * i)));
    return out;
}

uint8_t TpPqyDescriptor(bool present, bool additive, bool isSigned, unsigned width)
{
    return static_cast<uint8_t>((present ? 0x80 : 0) | (additive ? 0x40 : 0) | (isSigned ? 0x20 : 0)
        | (width > 0 ? (width - 1) & 0x1F : 0));
}

template <size_t N>
TpPqyBytes TpPqyFullBlock(const std::vector<std::array<uint32_t, N>>& records,
    const std::array<uint8_t, N>& widths, bool aligned, const std::vector<uint8_t>& descriptors)
{
    TpPqyBits bits;
    bits.Put(static_cast<uint32_t>(records.size() - 1), 5);
    bits.Align();
    for (const auto& r : records) {
        for (size_t f = 0; f < N; ++f)
            bits.Put(r[f], widths[f]);
        if (aligned)
            bits.Align();
    }
    if (!descriptors.empty()) {
        bits.Align();
        for (uint8_t d : descriptors)
            bits.Put(d, 8);
    }
    return bits.Bytes(false);
}

template <size_t N>
TpPqyBytes TpPqyDeltaBlock(
    const std::vector<std::array<uint32_t, N>>& deltas, const std::vector<uint8_t>& descriptors)
{
    TpPqyBits bits;
    bits.Put(static_cast<uint32_t>(deltas.size() - 1), 5);
    bits.Align();
    for (const auto& r : deltas)
        for (size_t f = 0; f < N && f < descriptors.size(); ++f)
            if ((descriptors[f] & 0x80) != 0)
                bits.Put(r[f], (descriptors[f] & 0x1Fu) + 1u);
    return bits.Bytes(false);
}

template TpPqyBytes TpPqyFullBlock<36>(const std::vector<TpPqyEphRecord>&,
    const std::array<uint8_t, 36>&, bool, const std::vector<uint8_t>&);
template TpPqyBytes TpPqyFullBlock<15>(const std::vector<TpPqySbasRecord>&,
    const std::array<uint8_t, 15>&, bool, const std::vector<uint8_t>&);
template TpPqyBytes TpPqyDeltaBlock<36>(
    const std::vector<TpPqyEphRecord>&, const std::vector<uint8_t>&);
template TpPqyBytes TpPqyDeltaBlock<15>(
    const std::vector<TpPqySbasRecord>&, const std::vector<uint8_t>&);

TpPqyBytes TpPqyLe32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
        static_cast<uint8_t>(v >> 24)};
}

TpPqyBytes TpPqyEphBody(uint32_t layout, const std::vector<TpPqyTimedBlock>& blocks)
{
    TpPqyBytes sub;
    for (uint32_t w : {layout, 0u, 0u, static_cast<uint32_t>(blocks.size())})
        Append(sub, TpPqyLe32(w));
    return TimedBody(layout, blocks, sub);
}

TpPqyBytes TpPqySbasBody(uint32_t layout, const std::vector<TpPqyTimedBlock>& blocks)
{
    TpPqyBytes sub = TpPqyLe32(layout);
    Append(sub, TpPqyLe32(static_cast<uint32_t>(blocks.size())));
    return TimedBody(layout, blocks, sub);
}

TpPqyBytes TpPqySection(uint32_t code, const TpPqyBytes& body)
{
    TpPqyBytes out = TpPqyLe32(code);
    Append(out, TpPqyLe32(static_cast<uint32_t>(body.size())));
    Append(out, body);
    return out;
}

TpPqyBytes TpPqyFile(const TpPqyBytes& sections, uint32_t word)
{
    TpPqyBytes out = TpPqyLe32(0x00DECAFFu);
    Append(out, TpPqyLe32(word));
    Append(out, TpPqyLe32(1));
    uint8_t md5[16] = {};
    (void)zjx::digest(zjx::DigestKind::Md5, sections, md5);
    out.insert(out.end(), md5, md5 + 16);
    Append(out, sections);
    return out;
}

TpPqyEphRecord TpPqyRecordOf(const TpChipLnavOrbit& o)
{
    TpPqyEphRecord r{};
    const uint32_t toe = static_cast<uint32_t>(std::llround(o.toeS / 16.0));
    r[0] = static_cast<uint32_t>(o.prn - 1);
    r[1] = 1; // derived from a prediction
    r[3] = 1; // C/A code on L2
    r[6] = o.iodc;
    r[13] = toe; // toc
    r[19] = Semicircles(o.m0Rad);
    r[21] = Scaled(o.e, 33);
    r[23] = Scaled(o.sqrtA, 19);
    r[24] = toe;
    r[28] = Semicircles(o.omega0Rad);
    r[30] = Semicircles(o.inclinationRad);
    r[32] = Semicircles(o.omegaRad);
    r[33] = Scaled(o.omegaDotRadS / kPi, 43);
    return r;
}

TpPqyBytes TpPqyGpsSection(const TpChipModel& model, const TpChipScenario& scenario,
    const std::vector<int>& prns, uint32_t firstS, uint32_t stepS, int blocks)
{
    const double weekStart = static_cast<double>(scenario.gpsWeek) * 604800.0;
    std::vector<TpPqyTimedBlock> timed;
    for (int b = 0; b < blocks; ++b) {
        TpPqyTimedBlock t;
        t.timeS = firstS + static_cast<uint32_t>(b) * stepS;
        std::vector<TpPqyEphRecord> records;
        for (int prn : prns) {
            // The data set sent in the two hours before the block's time has it as its toe.
            const TpChipLnavOrbit o = model.LnavOrbit(prn, t.timeS - weekStart - 3600.0);
            records.push_back(TpPqyRecordOf(o));
        }
        t.data = TpPqyFullBlock(records, kTpPqyEphWidths, true, {});
        timed.push_back(std::move(t));
    }
    return TpPqySection(0x00BBCC00u, TpPqyEphBody(1, timed));
}

namespace {

// The broadcast orbit model's constants and its evaluation (earth-fixed position at tk seconds
// from toe, toe a time of week).
constexpr double kGpsGm = 3.986005e14;
constexpr double kGpsEarthRate = 7.2921151467e-5;
constexpr int kFitTerms = 15;

// Fit parameters: sqrtA, e cos w, e sin w, M0 + w, i0, Omega0, delta n, Omega dot, IDOT, Cuc,
// Cus, Crc, Crs, Cic, Cis (radians, metres, seconds). The eccentricity pair keeps the fit well
// posed for the near-circular orbits.
using FitTerms = std::array<double, kFitTerms>;

struct Kepler {
    double sqrtA, e, m0, omega, i0, omega0, dn, omegaDot, idot, cuc, cus, crc, crs, cic, cis;
};

Kepler KeplerOf(const FitTerms& p)
{
    const double e = std::hypot(p[1], p[2]);
    const double w = e > 0.0 ? std::atan2(p[2], p[1]) : 0.0;
    return {p[0], e, p[3] - w, w, p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13],
        p[14]};
}

void Position(const Kepler& k, double toe, double tk, double out[3])
{
    const double a = k.sqrtA * k.sqrtA;
    const double n = std::sqrt(kGpsGm / (a * a * a)) + k.dn;
    const double m = k.m0 + n * tk;
    double ecc = m;
    for (int i = 0; i < 30; ++i) {
        const double next = m + k.e * std::sin(ecc);
        const bool done = std::fabs(next - ecc) < 1e-15;
        ecc = next;
        if (done)
            break;
    }
    const double nu = std::atan2(std::sqrt(1 - k.e * k.e) * std::sin(ecc), std::cos(ecc) - k.e);
    const double phi = nu + k.omega;
    const double s2 = std::sin(2 * phi), c2 = std::cos(2 * phi);
    const double u = phi + k.cus * s2 + k.cuc * c2;
    const double r = a * (1 - k.e * std::cos(ecc)) + k.crs * s2 + k.crc * c2;
    const double inc = k.i0 + k.cis * s2 + k.cic * c2 + k.idot * tk;
    const double node = k.omega0 + (k.omegaDot - kGpsEarthRate) * tk - kGpsEarthRate * toe;
    const double x = r * std::cos(u), y = r * std::sin(u);
    out[0] = x * std::cos(node) - y * std::cos(inc) * std::sin(node);
    out[1] = x * std::sin(node) + y * std::cos(inc) * std::cos(node);
    out[2] = y * std::sin(inc);
}

// Osculating elements of the earth-fixed state at toe, the start of the fit.
FitTerms Osculating(const double pos[3], const double vel[3], double toe)
{
    const double vi[3] = {vel[0] - kGpsEarthRate * pos[1], vel[1] + kGpsEarthRate * pos[0], vel[2]};
    const double h[3] = {pos[1] * vi[2] - pos[2] * vi[1], pos[2] * vi[0] - pos[0] * vi[2],
        pos[0] * vi[1] - pos[1] * vi[0]};
    const double hn = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    const double r = std::sqrt(pos[0] * pos[0] + pos[1] * pos[1] + pos[2] * pos[2]);
    const double v2 = vi[0] * vi[0] + vi[1] * vi[1] + vi[2] * vi[2];
    const double a = 1.0 / (2.0 / r - v2 / kGpsGm);
    const double inc = std::acos(h[2] / hn);
    const double node = std::atan2(h[0], -h[1]);
    // Argument of latitude: the angle from the node line in the orbit plane.
    const double nx = std::cos(node), ny = std::sin(node);
    const double u = std::atan2(pos[2] / std::sin(inc), pos[0] * nx + pos[1] * ny);
    FitTerms p{};
    p[0] = std::sqrt(a);
    p[1] = 1e-6;
    p[2] = 1e-6;
    p[3] = u;
    p[4] = inc;
    p[5] = node + kGpsEarthRate * toe;
    return p;
}

// Solves the n x n system a x = b in place (partial pivoting); false when singular.
bool Solve(std::vector<double>& a, std::vector<double>& b, int n)
{
    for (int c = 0; c < n; ++c) {
        int best = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[best * n + c]))
                best = r;
        if (a[best * n + c] == 0.0)
            return false;
        for (int j = 0; j < n; ++j)
            std::swap(a[c * n + j], a[best * n + j]);
        std::swap(b[c], b[best]);
        for (int r = c + 1; r < n; ++r) {
            const double f = a[r * n + c] / a[c * n + c];
            for (int j = c; j < n; ++j)
                a[r * n + j] -= f * a[c * n + j];
            b[r] -= f * b[c];
        }
    }
    for (int c = n - 1; c >= 0; --c) {
        double s = b[c];
        for (int j = c + 1; j < n; ++j)
            s -= a[c * n + j] * b[j];
        b[c] = s / a[c * n + c];
    }
    return true;
}

struct Sample {
    double tk;
    double pos[3];
};

// Gauss-Newton with numerical derivatives and a little damping, on columns scaled to unit
// norm.
FitTerms Fit(FitTerms p, const std::vector<Sample>& samples, double toe)
{
    const double steps[kFitTerms] = {1e-3, 1e-7, 1e-7, 1e-8, 1e-8, 1e-8, 1e-13, 1e-13, 1e-13, 1e-8,
        1e-8, 1e-2, 1e-2, 1e-8, 1e-8};
    const size_t rows = samples.size() * 3;
    for (int iteration = 0; iteration < 12; ++iteration) {
        std::vector<double> jac(rows * kFitTerms), res(rows), at(rows);
        const Kepler here = KeplerOf(p);
        for (size_t s = 0; s < samples.size(); ++s) {
            Position(here, toe, samples[s].tk, &at[s * 3]);
            for (int i = 0; i < 3; ++i)
                res[s * 3 + i] = samples[s].pos[i] - at[s * 3 + i];
        }
        for (int j = 0; j < kFitTerms; ++j) {
            FitTerms moved = p;
            moved[j] += steps[j];
            const Kepler there = KeplerOf(moved);
            for (size_t s = 0; s < samples.size(); ++s) {
                double a[3];
                Position(there, toe, samples[s].tk, a);
                for (int i = 0; i < 3; ++i)
                    jac[(s * 3 + i) * kFitTerms + j] = (a[i] - at[s * 3 + i]) / steps[j];
            }
        }
        double scale[kFitTerms];
        for (int j = 0; j < kFitTerms; ++j) {
            double sum = 0.0;
            for (size_t r = 0; r < rows; ++r)
                sum += jac[r * kFitTerms + j] * jac[r * kFitTerms + j];
            scale[j] = sum > 0.0 ? 1.0 / std::sqrt(sum) : 1.0;
        }
        std::vector<double> n(kFitTerms * kFitTerms, 0.0), g(kFitTerms, 0.0);
        for (size_t r = 0; r < rows; ++r)
            for (int i = 0; i < kFitTerms; ++i) {
                const double ji = jac[r * kFitTerms + i] * scale[i];
                g[i] += ji * res[r];
                for (int j = 0; j < kFitTerms; ++j)
                    n[i * kFitTerms + j] += ji * jac[r * kFitTerms + j] * scale[j];
            }
        for (int i = 0; i < kFitTerms; ++i)
            n[i * kFitTerms + i] += 1e-12;
        if (!Solve(n, g, kFitTerms))
            break;
        double largest = 0.0; // metres, the columns being of unit norm
        for (int j = 0; j < kFitTerms; ++j) {
            p[j] += g[j] * scale[j];
            largest = std::max(largest, std::fabs(g[j]));
        }
        if (largest < 1e-4)
            break;
    }
    return p;
}

// The record's orbit as the broadcast fields carry it.
Kepler KeplerOfRecord(const TpPqyEphRecord& r)
{
    auto s = [](uint32_t v, unsigned bits) {
        return bits >= 32
            ? static_cast<double>(static_cast<int32_t>(v))
            : static_cast<double>(static_cast<int32_t>(v << (32 - bits)) >> (32 - bits));
    };
    Kepler k{};
    k.sqrtA = std::ldexp(static_cast<double>(r[23]), -19);
    k.e = std::ldexp(static_cast<double>(r[21]), -33);
    k.m0 = std::ldexp(s(r[19], 32), -31) * kPi;
    k.omega = std::ldexp(s(r[32], 32), -31) * kPi;
    k.i0 = std::ldexp(s(r[30], 32), -31) * kPi;
    k.omega0 = std::ldexp(s(r[28], 32), -31) * kPi;
    k.dn = std::ldexp(s(r[18], 16), -43) * kPi;
    k.omegaDot = std::ldexp(s(r[33], 24), -43) * kPi;
    k.idot = std::ldexp(s(r[34], 14), -43) * kPi;
    k.cuc = std::ldexp(s(r[20], 16), -29);
    k.cus = std::ldexp(s(r[22], 16), -29);
    k.crc = std::ldexp(s(r[31], 16), -5);
    k.crs = std::ldexp(s(r[17], 16), -5);
    k.cic = std::ldexp(s(r[27], 16), -29);
    k.cis = std::ldexp(s(r[29], 16), -29);
    return k;
}

uint32_t Field(double value, int exponent, unsigned bits)
{
    const uint32_t v = Scaled(value, exponent);
    return bits >= 32 ? v : v & ((1u << bits) - 1u);
}

} // namespace

TpPqyEphRecord TpPqyGlonassRecord(
    const TpChipGlonassSky& sky, int k, uint32_t tS, double* maxErrorM)
{
    const double skyS = static_cast<double>(tS) - static_cast<double>(sky.gpsWeek) * 604800.0;
    const double toe = static_cast<double>(tS % 604800u);
    std::vector<Sample> samples;
    for (int m = -180; m <= 180; m += 15) {
        Sample s{};
        s.tk = m * 60.0;
        (void)TpChipGlonassState(sky, k, skyS + s.tk, s.pos, nullptr);
        samples.push_back(s);
    }
    double pos[3] = {}, vel[3] = {};
    (void)TpChipGlonassState(sky, k, skyS, pos, vel);
    const Kepler f = KeplerOf(Fit(Osculating(pos, vel, toe), samples, toe));

    TpPqyEphRecord r{};
    const uint32_t toe16 = static_cast<uint32_t>(std::llround(toe / 16.0));
    r[0] = static_cast<uint32_t>(TpChipGlonassSlotOf(k) - 1);
    r[1] = 1; // derived from a prediction
    r[13] = toe16;
    r[17] = Field(f.crs, 5, 16);
    r[18] = Field(f.dn / kPi, 43, 16);
    r[19] = Semicircles(f.m0);
    r[20] = Field(f.cuc, 29, 16);
    r[21] = Scaled(f.e, 33);
    r[22] = Field(f.cus, 29, 16);
    r[23] = Scaled(f.sqrtA, 19);
    r[24] = toe16;
    r[25] = 1; // fitted over more than four hours
    r[27] = Field(f.cic, 29, 16);
    r[28] = Semicircles(f.omega0);
    r[29] = Field(f.cis, 29, 16);
    r[30] = Semicircles(f.i0);
    r[31] = Field(f.crc, 5, 16);
    r[32] = Semicircles(f.omega);
    r[33] = Field(f.omegaDot / kPi, 43, 24);
    r[34] = Field(f.idot / kPi, 43, 14);
    if (maxErrorM != nullptr) {
        const Kepler q = KeplerOfRecord(r);
        double worst = 0.0;
        for (const Sample& s : samples) {
            double at[3];
            Position(q, toe, s.tk, at);
            worst
                = std::max(worst, std::hypot(at[0] - s.pos[0], at[1] - s.pos[1], at[2] - s.pos[2]));
        }
        *maxErrorM = worst;
    }
    return r;
}

TpPqyBytes TpPqyGlonassSection(
    const TpChipGlonassSky& sky, uint32_t firstS, uint32_t stepS, int blocks)
{
    std::vector<TpPqyTimedBlock> timed;
    for (int b = 0; b < blocks; ++b) {
        TpPqyTimedBlock t;
        t.timeS = firstS + static_cast<uint32_t>(b) * stepS;
        std::vector<TpPqyEphRecord> records;
        for (const TpChipGlonassSky::Satellite& sat : sky.satellites)
            records.push_back(TpPqyGlonassRecord(sky, sat.k, t.timeS));
        t.data = TpPqyFullBlock(records, kTpPqyEphWidths, true, {});
        timed.push_back(std::move(t));
    }
    return TpPqySection(0x00BBDD00u, TpPqyEphBody(1, timed));
}

TpPqyBytes TpPqyGlonassTimeSection(const TpPqyGlonassTime& t)
{
    TpPqyBits bits;
    bits.Put(t.n4, 5);
    bits.Put(t.nt, 11);
    bits.Put(static_cast<uint32_t>(t.tauGps), 22);
    bits.Put(static_cast<uint32_t>(t.kp), 2);
    if (t.withTauC)
        bits.Put(static_cast<uint32_t>(t.tauC), 32);
    TpPqyBytes body = bits.Bytes(true);
    body.resize(t.withTauC ? 9 : 5);
    return TpPqySection(0x11114444u, body);
}
