// GPS LNAV subframes of the simulated satellites: the words of each subframe packed from the
// orbit's broadcast integers and protected by the (32,26) parity of the interface document.
#include "tpchip_nav.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace {

constexpr double kPi = 3.1415926535898; // the value the interface document fixes

// Data bit n (1 = first transmitted) of a 24-bit field.
int DataBit(uint32_t data24, int n) { return static_cast<int>((data24 >> (24 - n)) & 1u); }

int Xor(uint32_t data24, std::initializer_list<int> bits)
{
    int v = 0;
    for (int b : bits)
        v ^= DataBit(data24, b);
    return v;
}

// Six parity bits D25..D30 of source data d1..d24 against D29* and D30* of the previous word.
uint32_t Parity(uint32_t d, int d29, int d30)
{
    const int p25 = d29 ^ Xor(d, {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23});
    const int p26 = d30 ^ Xor(d, {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24});
    const int p27 = d29 ^ Xor(d, {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22});
    const int p28 = d30 ^ Xor(d, {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23});
    const int p29 = d30 ^ Xor(d, {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24});
    const int p30 = d29 ^ Xor(d, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24});
    return static_cast<uint32_t>(p25 << 5 | p26 << 4 | p27 << 3 | p28 << 2 | p29 << 1 | p30);
}

// Packs fields most significant bit first into the 24 data bits of consecutive words.
class FieldWriter {
public:
    void Put(uint64_t value, int width)
    {
        for (int i = width - 1; i >= 0; --i) {
            const int word = m_bit / 24;
            if (word < 10 && ((value >> i) & 1u) != 0)
                m_words[word] |= 1u << (23 - m_bit % 24);
            ++m_bit;
        }
    }
    void PutSigned(int64_t value, int width)
    {
        Put(static_cast<uint64_t>(value) & ((uint64_t{1} << width) - 1), width);
    }
    // Fills the rest of the current word with the alternating pattern of dummy data.
    void Alternate(int bits)
    {
        for (int i = 0; i < bits; ++i)
            Put((i & 1) == 0 ? 1 : 0, 1);
    }
    void SkipTo(int word) { m_bit = word * 24; }
    const std::array<uint32_t, 10>& Words() const { return m_words; }

private:
    std::array<uint32_t, 10> m_words{};
    int m_bit = 0;
};

int64_t Scaled(double value, int exponent) { return std::llround(std::ldexp(value, exponent)); }

// An angle as the signed semicircles of a 32-bit field (half-circles past one wrap round).
int64_t Semicircles(double radians) { return Scaled(std::remainder(radians, 2 * kPi) / kPi, 31); }

} // namespace

uint32_t TpChipLnavWord(uint32_t data24, uint32_t previousWord, bool solve)
{
    const int d29 = static_cast<int>((previousWord >> 1) & 1u);
    const int d30 = static_cast<int>(previousWord & 1u);
    data24 &= 0xFFFFFF;
    if (solve) {
        for (uint32_t t = 0; t < 4; ++t) {
            const uint32_t d = (data24 & ~3u) | t;
            if ((Parity(d, d29, d30) & 3u) == 0) {
                data24 = d;
                break;
            }
        }
    }
    const uint32_t sent = d30 != 0 ? (~data24 & 0xFFFFFF) : data24;
    return (sent << 6) | Parity(data24, d29, d30);
}

TpChipLnavAlmanac::Satellite TpChipAlmanacOf(const TpChipLnavOrbit& o)
{
    TpChipLnavAlmanac::Satellite a;
    a.present = true;
    a.e = static_cast<uint16_t>(std::min<int64_t>(Scaled(o.e, 21), 0xFFFF));
    a.deltaI = static_cast<int16_t>(Scaled(o.inclinationRad / kPi - 0.3, 19));
    a.omegaDot = static_cast<int16_t>(Scaled(o.omegaDotRadS / kPi, 38));
    a.sqrtA = static_cast<uint32_t>(Scaled(o.sqrtA, 11)) & 0xFFFFFF;
    a.omega0 = static_cast<int32_t>(Scaled(std::remainder(o.omega0Rad, 2 * kPi) / kPi, 23));
    a.omega = static_cast<int32_t>(Scaled(std::remainder(o.omegaRad, 2 * kPi) / kPi, 23));
    a.m0 = static_cast<int32_t>(Scaled(std::remainder(o.m0Rad, 2 * kPi) / kPi, 23));
    return a;
}

std::array<uint32_t, 10> TpChipLnavSubframe(const TpChipLnavOrbit& o, int64_t subframeOfWeek,
    const TpChipLnavUtc* utc, const TpChipLnavAlmanac* almanac)
{
    const int64_t page = (subframeOfWeek / 5) % 25 + 1;
    const int id = static_cast<int>(subframeOfWeek % 5) + 1;
    const uint8_t iode = static_cast<uint8_t>(o.iodc & 0xFF);
    FieldWriter f;
    f.Put(0x8B, 8); // preamble
    f.Put(0, 14);   // TLM message
    f.Put(0, 2);    // integrity status, reserved
    f.Put(static_cast<uint64_t>((subframeOfWeek + 1) % 100800), 17);
    f.Put(0, 2); // alert, anti-spoofing
    f.Put(static_cast<uint64_t>(id), 3);
    f.Put(0, 2); // solved for parity
    const int64_t toe = std::llround(o.toeS / 16.0);
    switch (id) {
    case 1:
        f.Put(o.week % 1024, 10);
        f.Put(1, 2); // C/A code on L2
        f.Put(0, 4); // accuracy index
        f.Put(0, 6); // health
        f.Put(o.iodc >> 8, 2);
        f.Put(0, 24); // L2 P data flag, reserved
        f.Put(0, 24);
        f.Put(0, 24);
        f.Put(0, 16);
        f.Put(0, 8); // TGD
        f.Put(iode, 8);
        f.Put(static_cast<uint64_t>(toe), 16); // toc = toe
        f.Put(0, 8);                           // af2
        f.Put(0, 16);                          // af1
        f.Put(0, 22);                          // af0
        break;
    case 2: {
        const int64_t m0 = Semicircles(o.m0Rad);
        const int64_t sqrtA = Scaled(o.sqrtA, 19);
        const int64_t e = Scaled(o.e, 33);
        f.Put(iode, 8);
        f.Put(0, 16); // Crs
        f.Put(0, 16); // delta n
        f.PutSigned(m0 >> 24, 8);
        f.PutSigned(m0, 24);
        f.Put(0, 16); // Cuc
        f.PutSigned(e >> 24, 8);
        f.PutSigned(e, 24);
        f.Put(0, 16); // Cus
        f.PutSigned(sqrtA >> 24, 8);
        f.PutSigned(sqrtA, 24);
        f.Put(static_cast<uint64_t>(toe), 16);
        f.Put(0, 1); // fit interval flag
        f.Put(0, 5); // AODO
        break;
    }
    case 3: {
        const int64_t omega0 = Semicircles(o.omega0Rad);
        const int64_t i0 = Semicircles(o.inclinationRad);
        const int64_t omega = Semicircles(o.omegaRad);
        f.Put(0, 16); // Cic
        f.PutSigned(omega0 >> 24, 8);
        f.PutSigned(omega0, 24);
        f.Put(0, 16); // Cis
        f.PutSigned(i0 >> 24, 8);
        f.PutSigned(i0, 24);
        f.Put(0, 16); // Crc
        f.PutSigned(omega >> 24, 8);
        f.PutSigned(omega, 24);
        f.PutSigned(Scaled(o.omegaDotRadS / kPi, 43), 24);
        f.Put(iode, 8);
        f.Put(0, 14); // IDOT
        break;
    }
    case 4:
    case 5: {
        // The satellite whose almanac the page carries (0: none), and page 25 of subframe 5.
        int sv = 0;
        if (id == 5 && page <= 24)
            sv = static_cast<int>(page);
        else if (id == 4 && page >= 2 && page <= 10 && page != 6)
            sv = static_cast<int>(page < 6 ? page + 23 : page + 22);
        if (almanac != nullptr && sv != 0 && almanac->satellites[sv - 1].present) {
            const TpChipLnavAlmanac::Satellite& a = almanac->satellites[sv - 1];
            f.Put(1, 2);
            f.Put(static_cast<uint64_t>(sv), 6);
            f.Put(a.e, 16);
            f.Put(almanac->toa, 8);
            f.PutSigned(a.deltaI, 16);
            f.PutSigned(a.omegaDot, 16);
            f.Put(0, 8); // healthy
            f.Put(a.sqrtA, 24);
            f.PutSigned(a.omega0, 24);
            f.PutSigned(a.omega, 24);
            f.PutSigned(a.m0, 24);
            f.Put(0, 8);  // af0, high bits
            f.Put(0, 11); // af1
            f.Put(0, 3);  // af0, low bits
            break;
        }
        if (almanac != nullptr && id == 5 && page == 25) {
            f.Put(1, 2);
            f.Put(51, 6);
            f.Put(almanac->toa, 8);
            f.Put(almanac->wna, 8);
            // Six bits of health per satellite 1..24: 0 healthy, all ones not available.
            for (int n = 0; n < 24; ++n)
                f.Put(almanac->satellites[static_cast<size_t>(n)].present ? 0 : 0x3F, 6);
            break;
        }
        if (id == 4 && page == 18 && utc != nullptr) {
            f.Put(1, 2);  // data ID
            f.Put(56, 6); // SV ID of page 18
            for (const int8_t a : utc->alpha)
                f.PutSigned(a, 8);
            for (const int8_t b : utc->beta)
                f.PutSigned(b, 8);
            f.PutSigned(utc->a1, 24);
            f.PutSigned(utc->a0, 32);
            f.Put(utc->tot, 8);
            f.Put(utc->wnt, 8);
            f.PutSigned(utc->dtls, 8);
            f.Put(utc->wnlsf, 8);
            f.Put(utc->dn, 8);
            f.PutSigned(utc->dtlsf, 8);
            f.Put(0, 14); // reserved
            break;
        }
        // Other pages: data ID 1, the dummy satellite and alternating ones and zeros.
        f.Put(1, 2);
        f.Put(0, 6);
        f.Alternate(16 + 24 * 6 + 22);
        break;
    }
    default:
        break;
    }
    std::array<uint32_t, 10> words{};
    uint32_t previous = 0;
    for (int i = 0; i < 10; ++i) {
        words[i] = TpChipLnavWord(f.Words()[i], previous, i == 1 || i == 9);
        previous = words[i];
    }
    return words;
}

int TpChipLnavBit(const TpChipLnavOrbit& orbit, int64_t msOfWeek)
{
    const int64_t subframe = msOfWeek / 6000;
    const int bit = static_cast<int>(msOfWeek % 6000) / 20;
    const std::array<uint32_t, 10> words = TpChipLnavSubframe(orbit, subframe);
    return static_cast<int>((words[bit / 30] >> (29 - bit % 30)) & 1u);
}

namespace {

int BitOf(const std::array<uint8_t, 32>& bytes, int i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; }

void SetBit(std::array<uint8_t, 32>* bytes, int i, int v)
{
    if (v != 0)
        (*bytes)[i / 8] = static_cast<uint8_t>((*bytes)[i / 8] | (0x80 >> (i % 8)));
}

} // namespace

uint32_t TpChipCrc24q(const uint8_t* bits, size_t count)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t in = (bits[i / 8] >> (7 - i % 8)) & 1u;
        const uint32_t top = ((crc >> 23) & 1u) ^ in;
        crc = (crc << 1) & 0xFFFFFF;
        if (top != 0)
            crc ^= 0x864CFB;
    }
    return crc;
}

namespace {

// Writes fields most significant bit first from a message bit on.
class SbasWriter {
public:
    SbasWriter(std::array<uint8_t, 32>* m, int at) : m_m(m), m_at(at) { }
    void Put(uint32_t value, int width)
    {
        for (int i = width - 1; i >= 0; --i)
            SetBit(m_m, m_at++, static_cast<int>((value >> i) & 1u));
    }

private:
    std::array<uint8_t, 32>* m_m;
    int m_at;
};

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

} // namespace

std::array<uint8_t, 32> TpChipSbasMessage(int prn, int64_t second, const TpChipSbasGrid* grid)
{
    static const uint8_t kPreambles[3] = {0x53, 0x9A, 0xC6};
    std::array<uint8_t, 32> m{};
    if (grid != nullptr && !grid->cycle.empty()) {
        const int64_t n = static_cast<int64_t>(grid->cycle.size());
        m = grid->cycle[static_cast<size_t>(((second % n) + n) % n)];
        SbasWriter(&m, 0).Put(kPreambles[((second % 3) + 3) % 3], 8);
        SbasWriter(&m, 226).Put(TpChipCrc24q(m.data(), 226), 24);
        return m;
    }
    int at = 0;
    auto put = [&](uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i)
            SetBit(&m, at++, static_cast<int>((value >> i) & 1u));
    };
    put(kPreambles[((second % 3) + 3) % 3], 8);
    put(63, 6);
    // 212 data bits: a linear congruential pattern seeded by the satellite and the second.
    uint32_t x = static_cast<uint32_t>(prn) * 2654435761u ^ static_cast<uint32_t>(second);
    for (int i = 0; i < 212; ++i) {
        x = x * 1103515245u + 12345u;
        put((x >> 16) & 1u, 1);
    }
    put(TpChipCrc24q(m.data(), 226), 24);
    return m;
}

int TpChipSbasBit(int prn, int64_t bitIndex, const TpChipSbasGrid* grid)
{
    const int64_t second = bitIndex >= 0 ? bitIndex / 250 : (bitIndex - 249) / 250;
    return BitOf(TpChipSbasMessage(prn, second, grid), static_cast<int>(bitIndex - second * 250));
}

int TpChipSbasSymbol(int prn, int64_t symbolIndex, const TpChipSbasGrid* grid)
{
    const int64_t bit = symbolIndex >= 0 ? symbolIndex / 2 : (symbolIndex - 1) / 2;
    // Shift register: bit j holds the bit j places back (bit 0 the current one).
    uint32_t reg = 0;
    for (int k = 6; k >= 0; --k)
        reg = (reg << 1) | static_cast<uint32_t>(TpChipSbasBit(prn, bit - k, grid));
    auto parity = [](uint32_t v) { return static_cast<int>(__builtin_popcount(v) & 1); };
    // Generators as taps on (current, d1, ..., d6): 171 = 1111001, 133 = 1011011.
    const int g1 = parity(reg & 0x4F);
    const int g2 = parity(reg & 0x6D) ^ 1;
    return (symbolIndex - bit * 2) == 0 ? g1 : g2;
}

double TpChipVerticalDelayM(const TpChipIonosphere& iono, double latDeg, double lonDeg)
{
    const double dLon = std::remainder(lonDeg - iono.centreLonDeg, 360.0);
    const double v = iono.verticalM + iono.northMPerDeg * (latDeg - iono.centreLatDeg)
        + iono.eastMPerDeg * dLon;
    return v > 0.0 ? v : 0.0;
}

double TpChipSlantDelayM(const TpChipIonosphere& iono, double latDeg, double lonDeg,
    double elevationDeg, double azimuthDeg)
{
    // Earth radius and shell height of the SBAS ionosphere model.
    constexpr double kRe = 6378136.3;
    constexpr double kShell = 350000.0;
    const double e = elevationDeg * kDegToRad;
    const double a = azimuthDeg * kDegToRad;
    const double lat = latDeg * kDegToRad;
    const double k = kRe / (kRe + kShell) * std::cos(e);
    const double psi = 3.14159265358979323846 / 2 - e - std::asin(k);
    const double latPp
        = std::asin(std::sin(lat) * std::cos(psi) + std::cos(lat) * std::sin(psi) * std::cos(a));
    const double lonPp
        = lonDeg * kDegToRad + std::asin(std::sin(psi) * std::sin(a) / std::cos(latPp));
    return TpChipVerticalDelayM(iono, latPp / kDegToRad, lonPp / kDegToRad)
        / std::sqrt(1.0 - k * k);
}

double TpChipBroadcastIonoDelayM(const std::array<int8_t, 4>& alpha,
    const std::array<int8_t, 4>& beta, double latDeg, double lonDeg, double elevationDeg,
    double azimuthDeg, double towS)
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kC = 299792458.0;
    // Angles in semicircles, as the broadcast terms are scaled.
    const double alphaScale[4]
        = {std::ldexp(1.0, -30), std::ldexp(1.0, -27), std::ldexp(1.0, -24), std::ldexp(1.0, -24)};
    const double betaScale[4]
        = {std::ldexp(1.0, 11), std::ldexp(1.0, 14), std::ldexp(1.0, 16), std::ldexp(1.0, 16)};
    const double el = std::max(elevationDeg, 0.0) / 180.0;
    const double az = azimuthDeg * kDegToRad;
    // Earth-centred angle between the receiver and the pierce point, the pierce point's
    // latitude (kept within 0.416 semicircles) and longitude, and its geomagnetic latitude.
    const double psi = 0.0137 / (el + 0.11) - 0.022;
    const double phiI = std::clamp(latDeg / 180.0 + psi * std::cos(az), -0.416, 0.416);
    const double lambdaI = lonDeg / 180.0 + psi * std::sin(az) / std::cos(phiI * kPi);
    const double phiM = phiI + 0.064 * std::cos((lambdaI - 1.617) * kPi);
    // Local time at the pierce point.
    double t = std::fmod(43200.0 * lambdaI + towS, 86400.0);
    if (t < 0.0)
        t += 86400.0;
    double amplitude = 0.0, period = 0.0, power = 1.0;
    for (size_t n = 0; n < 4; ++n) {
        amplitude += alpha[n] * alphaScale[n] * power;
        period += beta[n] * betaScale[n] * power;
        power *= phiM;
    }
    amplitude = std::max(amplitude, 0.0);
    period = std::max(period, 72000.0);
    const double x = 2.0 * kPi * (t - 50400.0) / period;
    const double obliquity = 1.0 + 16.0 * std::pow(0.53 - el, 3.0);
    double delayS = 5e-9;
    if (std::fabs(x) < 1.57)
        delayS += amplitude * (1.0 - x * x / 2.0 + x * x * x * x / 24.0);
    return obliquity * delayS * kC;
}

TpChipZenithDelay TpChipTropoZenith(double latDeg, double heightM)
{
    // The standard atmosphere at the height (pressure in hPa, temperature in K, the water
    // vapour's partial pressure in hPa from the relative humidity and the saturation pressure).
    const double h = std::max(heightM, 0.0);
    const double pressure = 1013.25 * std::pow(1.0 - 2.2557e-5 * h, 5.2568);
    const double temperature = 288.15 - 6.5e-3 * h;
    const double humidity = 0.5 * std::exp(-6.396e-4 * h);
    const double vapour
        = 6.108 * humidity * std::exp((17.15 * temperature - 4684.0) / (temperature - 38.45));
    // Saastamoinen: the dry delay with the gravity correction for latitude and height, and
    // the wet delay.
    const double gravity
        = 1.0 - 0.00266 * std::cos(2.0 * latDeg * kDegToRad) - 0.00028 * h / 1000.0;
    TpChipZenithDelay z;
    z.dryM = 0.0022768 * pressure / gravity;
    z.wetM = 0.002277 * (1255.0 / temperature + 0.05) * vapour / gravity;
    return z;
}

double TpChipTropoMapping(double elevationDeg)
{
    const double s = std::sin(std::max(elevationDeg, 0.0) * kDegToRad);
    return 1.001 / std::sqrt(0.002001 + s * s);
}

double TpChipTropoDelayM(double latDeg, double heightM, double elevationDeg)
{
    const TpChipZenithDelay z = TpChipTropoZenith(latDeg, heightM);
    return (z.dryM + z.wetM) * TpChipTropoMapping(elevationDeg);
}

std::vector<TpChipSbasIgp> TpChipSbasBandIgps(int band)
{
    std::vector<TpChipSbasIgp> igps;
    if (band < 0 || band > 8)
        return igps;
    for (int k = 0; k < 8; ++k) {
        const int lon = 40 * band - 180 + 5 * k;
        std::vector<int> lats;
        const bool polar = band < 8 && k == 2 * (band / 2);
        if (polar && band % 2 == 1)
            lats.push_back(-85);
        if (k % 2 == 0)
            lats.insert(lats.end(), {-75, -65});
        for (int lat = -55; lat <= 55; lat += 5)
            lats.push_back(lat);
        if (k % 2 == 0)
            lats.insert(lats.end(), {65, 75});
        if (polar && band % 2 == 0)
            lats.push_back(85);
        for (const int lat : lats)
            igps.push_back({band, lat, lon});
    }
    return igps;
}

TpChipSbasGrid TpChipSbasGridOf(const TpChipIonosphere& iono, uint8_t iodi)
{
    TpChipSbasGrid grid;
    grid.iono = iono;
    grid.iodi = iodi;
    auto near = [&](const TpChipSbasIgp& p) {
        return std::fabs(p.latDeg - iono.centreLatDeg) <= 25.0
            && std::fabs(std::remainder(p.lonDeg - iono.centreLonDeg, 360.0)) <= 25.0;
    };
    std::vector<int> bands;
    for (int band = 0; band <= 8; ++band)
        for (const TpChipSbasIgp& p : TpChipSbasBandIgps(band))
            if (near(p)) {
                bands.push_back(band);
                break;
            }
    std::vector<std::array<uint8_t, 32>> delays;
    for (const int band : bands) {
        std::array<uint8_t, 32> mask{};
        SbasWriter w(&mask, 8);
        w.Put(18, 6);
        w.Put(static_cast<uint32_t>(bands.size()), 4);
        w.Put(static_cast<uint32_t>(band), 4);
        w.Put(iodi & 3u, 2);
        std::vector<TpChipSbasIgp> masked;
        for (const TpChipSbasIgp& p : TpChipSbasBandIgps(band)) {
            w.Put(near(p) ? 1 : 0, 1);
            if (near(p))
                masked.push_back(p);
        }
        grid.cycle.push_back(mask);
        for (size_t block = 0; block * 15 < masked.size(); ++block) {
            std::array<uint8_t, 32> m{};
            SbasWriter d(&m, 8);
            d.Put(26, 6);
            d.Put(static_cast<uint32_t>(band), 4);
            d.Put(static_cast<uint32_t>(block), 4);
            for (size_t i = block * 15; i < block * 15 + 15; ++i) {
                if (i >= masked.size()) {
                    d.Put(0, 9);
                    d.Put(15, 4); // not monitored
                    continue;
                }
                // 511 means "do not use": the largest delay sent is 510 eighths.
                const long eighths = std::lround(
                    TpChipVerticalDelayM(iono, masked[i].latDeg, masked[i].lonDeg) * 8.0);
                d.Put(static_cast<uint32_t>(std::min(eighths, 510L)), 9);
                d.Put(iono.givei & 15u, 4);
            }
            d.Put(iodi & 3u, 2);
            delays.push_back(m);
        }
    }
    grid.cycle.insert(grid.cycle.end(), delays.begin(), delays.end());
    return grid;
}

int TpChipGlonassStringBit(const TpChipGlonassString& s, int n)
{
    const int i = 85 - n; // position in transmission order
    return (s[i / 8] >> (7 - i % 8)) & 1;
}

namespace {

void SetGlonassBit(TpChipGlonassString* s, int n, int v)
{
    const int i = 85 - n;
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
    (*s)[i / 8] = static_cast<uint8_t>(v != 0 ? ((*s)[i / 8] | mask) : ((*s)[i / 8] & ~mask));
}

// Information bits b9..b85 sit at the positions of a Hamming code that are not powers of
// two (b9 at 3, b10 at 5, ...); check bit k (k = 1..7) covers the positions whose index has
// bit k - 1 set, and b8 makes the whole string's parity even.
int HammingPosition(int n)
{
    int pos = 0;
    for (int b = 9; b <= n; ++b) {
        ++pos;
        while ((pos & (pos - 1)) == 0)
            ++pos;
    }
    return pos;
}

} // namespace

uint8_t TpChipGlonassCheck(const TpChipGlonassString& s)
{
    uint8_t check = 0;
    int total = 0;
    for (int n = 9; n <= 85; ++n) {
        if (TpChipGlonassStringBit(s, n) == 0)
            continue;
        const int pos = HammingPosition(n);
        for (int k = 0; k < 7; ++k)
            if (((pos >> k) & 1) != 0)
                check ^= static_cast<uint8_t>(1u << k);
        total ^= 1;
    }
    total ^= __builtin_popcount(check) & 1;
    return static_cast<uint8_t>(check | (total << 7));
}

uint8_t TpChipGlonassSyndrome(const TpChipGlonassString& s)
{
    uint8_t sent = 0;
    for (int n = 1; n <= 8; ++n)
        sent |= static_cast<uint8_t>(TpChipGlonassStringBit(s, n) << (n - 1));
    return static_cast<uint8_t>(sent ^ TpChipGlonassCheck(s));
}

namespace {

// Writes a string's fields from bit 84 down, then its check bits.
class GlonassStringWriter {
public:
    explicit GlonassStringWriter(int number) { Put(static_cast<uint32_t>(number), 4); }
    void Put(uint32_t value, int width)
    {
        for (int i = width - 1; i >= 0; --i)
            SetGlonassBit(&m_s, m_at--, static_cast<int>((value >> i) & 1u));
    }
    int At() const { return m_at; }
    TpChipGlonassString Checked()
    {
        const uint8_t check = TpChipGlonassCheck(m_s);
        for (int b = 1; b <= 8; ++b)
            SetGlonassBit(&m_s, b, (check >> (b - 1)) & 1);
        return m_s;
    }

private:
    TpChipGlonassString m_s{};
    int m_at = 84;
};

} // namespace

TpChipGlonassString TpChipGlonassStringOf(int k, int n, int64_t frameStartS)
{
    GlonassStringWriter w(n);
    if (n == 1) {
        // Two spare bits, P1, then the frame's start: hours, minutes, 30-s half.
        const int64_t t = ((frameStartS % 86400) + 86400) % 86400;
        w.Put(0, 2);
        w.Put(0, 2);
        w.Put(static_cast<uint32_t>(t / 3600), 5);
        w.Put(static_cast<uint32_t>(t % 3600 / 60), 6);
        w.Put(static_cast<uint32_t>(t % 60 / 30), 1);
    }
    // The rest of the data: a pattern of the satellite, string and frame.
    uint32_t x = static_cast<uint32_t>(k + 8) * 2654435761u ^ static_cast<uint32_t>(n * 31)
        ^ static_cast<uint32_t>(frameStartS);
    while (w.At() >= 9) {
        x = x * 1103515245u + 12345u;
        w.Put((x >> 16) & 1u, 1);
    }
    return w.Checked();
}

const uint8_t kTpChipGlonassTimeMark[30]
    = {1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0};

namespace {

// The string a symbol belongs to (one every 2 s from the week's start) and its place in it.
void SplitSymbol(int64_t symbolIndex, int64_t* stringIndex, int* in)
{
    *stringIndex = symbolIndex >= 0 ? symbolIndex / 200 : (symbolIndex - 199) / 200;
    *in = static_cast<int>(symbolIndex - *stringIndex * 200);
}

// Symbol in (0..169) of a string: each sent bit is the data bit added to the previous sent bit
// (the idle bit 85 is sent as is), then the meander.
int RelativeCodeSymbol(const TpChipGlonassString& s, int in)
{
    const int bit = 85 - in / 2;
    int sent = 0;
    for (int b = 85; b >= bit; --b)
        sent ^= TpChipGlonassStringBit(s, b);
    return sent ^ (in % 2);
}

// GPS week second to GLONASS day second: the leap seconds back to UTC, 3 h ahead to Moscow.
constexpr int64_t kGlonassFromGpsS = 10800 - kTpChipLeapSeconds;
int64_t GlonassFromGpsS(const TpChipGlonassSky& sky) { return 10800 - sky.leapSeconds; }

} // namespace

int TpChipGlonassSymbol(int k, int64_t symbolIndex)
{
    int64_t stringIndex = 0;
    int in = 0;
    SplitSymbol(symbolIndex, &stringIndex, &in);
    if (in >= 170)
        return kTpChipGlonassTimeMark[in - 170];
    const int64_t gloS = stringIndex * 2 + kGlonassFromGpsS;
    const int64_t dayS = ((gloS % 86400) + 86400) % 86400;
    const int64_t frameStart = dayS - dayS % 30;
    const int n = static_cast<int>((dayS - frameStart) / 2) + 1;
    return RelativeCodeSymbol(TpChipGlonassStringOf(k, n, frameStart), in);
}

namespace {

constexpr double kSkyMu = 3.986005e14; // the chip model's orbits
constexpr double kSkyEarthRate = 7.2921151467e-5;
constexpr double kSkyRadius = 25510000.0;
constexpr double kSkyInclination = 64.8 / 180.0; // semicircles
constexpr double kTwoPi = 2 * kPi;
// Frequency number of the satellite in each slot 1..24 (the constellation's channel plan).
constexpr int kSlotChannel[24]
    = {1, -4, -6, -5, 1, -4, 5, 6, -2, -7, 0, -1, -2, -7, 0, -1, 4, -3, 3, 2, 4, -3, 3, 2};
// Days from the GPS epoch (1980-01-06) to 1996-01-01, the first day of four-year period 1.
constexpr int64_t kPeriodOneDay = 5839;

const TpChipGlonassSky::Satellite* SatelliteInSlot(const TpChipGlonassSky& sky, int slot)
{
    for (const TpChipGlonassSky::Satellite& s : sky.satellites)
        if (TpChipGlonassSlotOf(s.k) == slot)
            return &s;
    return nullptr;
}

// A field of width bits in sign and magnitude (sign in the top bit) in units of lsb.
uint32_t SignMagnitude(double value, double lsb, int width)
{
    const uint32_t magnitude
        = static_cast<uint32_t>(std::llround(std::fabs(value) / lsb)) & ((1u << (width - 1)) - 1u);
    return (value < 0.0 && magnitude != 0 ? 1u << (width - 1) : 0u) | magnitude;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

} // namespace

namespace {

// The interface document's constants of the equations of motion (PZ-90; km, s).
constexpr double kGlnMu = 398600.44;
constexpr double kGlnAe = 6378.136;
constexpr double kGlnJ2 = 1082625.75e-9;
constexpr double kGlnOmega = 7.292115e-5;
constexpr double kGlnRadiusKm = 25510.0;
constexpr double kGridS = 30.0;

using GlnState = std::array<double, 6>; // x, y, z (km), vx, vy, vz (km/s)

GlnState Derivative(const GlnState& s)
{
    const double r2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
    const double r = std::sqrt(r2);
    const double muR3 = kGlnMu / (r2 * r);
    const double j2 = -1.5 * kGlnJ2 * kGlnMu * kGlnAe * kGlnAe / (r2 * r2 * r);
    const double z2 = s[2] * s[2] / r2;
    GlnState d{};
    d[0] = s[3];
    d[1] = s[4];
    d[2] = s[5];
    d[3] = -muR3 * s[0] + j2 * s[0] * (1.0 - 5.0 * z2) + kGlnOmega * kGlnOmega * s[0]
        + 2.0 * kGlnOmega * s[4];
    d[4] = -muR3 * s[1] + j2 * s[1] * (1.0 - 5.0 * z2) + kGlnOmega * kGlnOmega * s[1]
        - 2.0 * kGlnOmega * s[3];
    d[5] = -muR3 * s[2] + j2 * s[2] * (3.0 - 5.0 * z2);
    return d;
}

GlnState RungeKutta(const GlnState& s, double h)
{
    auto add = [](const GlnState& a, const GlnState& b, double f) {
        GlnState o{};
        for (int i = 0; i < 6; ++i)
            o[i] = a[i] + f * b[i];
        return o;
    };
    const GlnState k1 = Derivative(s);
    const GlnState k2 = Derivative(add(s, k1, h / 2));
    const GlnState k3 = Derivative(add(s, k2, h / 2));
    const GlnState k4 = Derivative(add(s, k3, h));
    GlnState o{};
    for (int i = 0; i < 6; ++i)
        o[i] = s[i] + h / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
    return o;
}

// The start state of a satellite: on its circular orbit, velocity in the rotating frame.
GlnState StartState(const TpChipGlonassSky::Satellite& sat)
{
    const double u = sat.argLatDeg * kPi / 180.0;
    const double node = sat.nodeLonDeg * kPi / 180.0;
    const double incl = 64.8 * kPi / 180.0;
    const double n = std::sqrt(kGlnMu / (kGlnRadiusKm * kGlnRadiusKm * kGlnRadiusKm));
    const double nx = std::cos(node), ny = std::sin(node);
    const double mx = -std::cos(incl) * std::sin(node), my = std::cos(incl) * std::cos(node),
                 mz = std::sin(incl);
    GlnState s{};
    s[0] = kGlnRadiusKm * (std::cos(u) * nx + std::sin(u) * mx);
    s[1] = kGlnRadiusKm * (std::cos(u) * ny + std::sin(u) * my);
    s[2] = kGlnRadiusKm * std::sin(u) * mz;
    s[3] = kGlnRadiusKm * n * (-std::sin(u) * nx + std::cos(u) * mx) + kGlnOmega * s[1];
    s[4] = kGlnRadiusKm * n * (-std::sin(u) * ny + std::cos(u) * my) - kGlnOmega * s[0];
    s[5] = kGlnRadiusKm * n * std::cos(u) * mz;
    return s;
}

// Each satellite's trajectory on a 30-s grid from the sky's start, forward and backward, grown
// as far as it was asked for; shared by every model of the process.
class GlonassTracks {
public:
    GlnState At(const TpChipGlonassSky& sky, const TpChipGlonassSky::Satellite& sat, double gpsS)
    {
        const Key key{sat.k, sat.nodeLonDeg, sat.argLatDeg, sky.gpsWeek, sky.startTowS};
        const double d = gpsS - sky.startTowS;
        const long long node = std::llround(d / kGridS);
        GlnState s{};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Track& t = m_tracks[key];
            std::vector<GlnState>& side = node >= 0 ? t.forward : t.backward;
            if (side.empty())
                side.push_back(StartState(sat));
            const double step = node >= 0 ? kGridS : -kGridS;
            const size_t want = static_cast<size_t>(node >= 0 ? node : -node);
            while (side.size() <= want)
                side.push_back(RungeKutta(side.back(), step));
            s = side[want];
        }
        const double rest = d - static_cast<double>(node) * kGridS;
        return rest == 0.0 ? s : RungeKutta(s, rest);
    }

private:
    using Key = std::tuple<int, double, double, uint32_t, double>;
    struct Track {
        std::vector<GlnState> forward;
        std::vector<GlnState> backward;
    };
    std::mutex m_mutex;
    std::map<Key, Track> m_tracks;
};

GlonassTracks& Tracks()
{
    static GlonassTracks tracks;
    return tracks;
}

const TpChipGlonassSky::Satellite* SatelliteOn(const TpChipGlonassSky& sky, int k)
{
    for (const TpChipGlonassSky::Satellite& s : sky.satellites)
        if (s.k == k)
            return &s;
    return nullptr;
}

} // namespace

bool TpChipGlonassState(
    const TpChipGlonassSky& sky, int k, double gpsS, double pos[3], double vel[3])
{
    const TpChipGlonassSky::Satellite* sat = SatelliteOn(sky, k);
    if (sat == nullptr)
        return false;
    const GlnState s = Tracks().At(sky, *sat, gpsS);
    for (int i = 0; i < 3; ++i) {
        pos[i] = s[i] * 1000.0;
        if (vel != nullptr)
            vel[i] = s[i + 3] * 1000.0;
    }
    return true;
}

int TpChipGlonassTb(int64_t frameDayS) { return static_cast<int>(frameDayS / 1800) * 2 + 1; }

int TpChipGlonassSlotOf(int k)
{
    for (int i = 0; i < 24; ++i)
        if (kSlotChannel[i] == k)
            return i + 1;
    return 0;
}

namespace {

// String n (1..4) of satellite k in the frame that starts at second daySecond of GLONASS day
// day (counted from the GPS epoch's day): the ephemeris at the frame's tb.
TpChipGlonassString EphemerisString(
    const TpChipGlonassSky& sky, int k, int n, int64_t day, int64_t daySecond)
{
    const int tb = TpChipGlonassTb(daySecond);
    const double tbGpsS = static_cast<double>(day * 86400 + tb * 900 - GlonassFromGpsS(sky))
        - static_cast<double>(sky.gpsWeek) * 604800.0;
    double pos[3] = {};
    double vel[3] = {};
    (void)TpChipGlonassState(sky, k, tbGpsS, pos, vel);
    GlonassStringWriter w(n);
    const int axis = n - 1;
    auto putAxis = [&](int i) {
        w.Put(SignMagnitude(vel[i] / 1000.0, std::ldexp(1.0, -20), 24), 24);
        w.Put(0, 5); // no luni-solar acceleration
        w.Put(SignMagnitude(pos[i] / 1000.0, std::ldexp(1.0, -11), 27), 27);
    };
    if (n == 1) {
        const int64_t t = daySecond;
        w.Put(0, 2);
        w.Put(1, 2); // P1: 30-minute intervals
        w.Put(static_cast<uint32_t>(t / 3600), 5);
        w.Put(static_cast<uint32_t>(t % 3600 / 60), 6);
        w.Put(static_cast<uint32_t>(t % 60 / 30), 1);
        putAxis(axis);
    } else if (n == 2) {
        w.Put(0, 3);                             // Bn: healthy
        w.Put(static_cast<uint32_t>(tb & 1), 1); // P2: tb odd
        w.Put(static_cast<uint32_t>(tb), 7);
        w.Put(0, 5);
        putAxis(axis);
    } else if (n == 3) {
        w.Put(1, 1);  // P3: five almanac slots in this frame
        w.Put(0, 11); // gamma_n
        w.Put(0, 1);
        w.Put(0, 2); // P
        w.Put(0, 1); // ln: healthy
        putAxis(axis);
    } else {
        w.Put(0, 22); // tau_n
        w.Put(0, 5);  // delta tau_n
        w.Put(0, 5);  // E_n
        w.Put(0, 14);
        w.Put(0, 1); // P4
        w.Put(0, 4); // F_T
        w.Put(0, 3);
        w.Put(static_cast<uint32_t>((day - kPeriodOneDay) % 1461 + 1), 11); // N_T
        w.Put(static_cast<uint32_t>(TpChipGlonassSlotOf(k)), 5);
        w.Put(1, 2); // M: GLONASS-M
    }
    return w.Checked();
}

} // namespace

void TpChipGlonassDayOf(const TpChipGlonassSky& sky, double gpsS, int* n4, int* nt)
{
    const int64_t gloS = static_cast<int64_t>(sky.gpsWeek) * 604800
        + static_cast<int64_t>(std::floor(gpsS)) + GlonassFromGpsS(sky);
    const int64_t sincePeriodOne = FloorDiv(gloS, 86400) - kPeriodOneDay;
    *n4 = static_cast<int>(sincePeriodOne / 1461 + 1);
    *nt = static_cast<int>(sincePeriodOne % 1461 + 1);
}

TpChipGlonassString TpChipGlonassStringOf(
    const TpChipGlonassSky& sky, int k, int n, int64_t frameStartGpsS)
{
    // Moscow time from the GPS epoch's midnight: its day and the second of that day.
    const int64_t gloS
        = static_cast<int64_t>(sky.gpsWeek) * 604800 + frameStartGpsS + GlonassFromGpsS(sky);
    const int64_t day = FloorDiv(gloS, 86400);
    const int64_t daySecond = gloS - day * 86400;
    const int frame = static_cast<int>(daySecond % 150 / 30) + 1;
    if (n >= 1 && n <= 4 && SatelliteOn(sky, k) != nullptr)
        return EphemerisString(sky, k, n, day, daySecond);
    if (n < 5 || n > 15 || (frame == 5 && n >= 14))
        return TpChipGlonassStringOf(k, n, daySecond);
    GlonassStringWriter w(n);
    if (n == 5) {
        const int64_t sincePeriodOne = day - kPeriodOneDay;
        w.Put(static_cast<uint32_t>(sincePeriodOne % 1461 + 1), 11); // N_A
        w.Put(0, 32);                                                // tau_c
        w.Put(0, 1);
        w.Put(static_cast<uint32_t>(sincePeriodOne / 1461 + 1), 5); // N4
    } else if (const TpChipGlonassSky::Satellite* sat
        = SatelliteInSlot(sky, 5 * frame + n / 2 - 7)) {
        const double rate = std::sqrt(kSkyMu / (kSkyRadius * kSkyRadius * kSkyRadius));
        // The day's first ascending node (argument of latitude a whole turn), on the almanac's
        // 1/32 s, and the node's longitude then.
        const double dayStartS = static_cast<double>(day * 86400 - GlonassFromGpsS(sky))
            - static_cast<double>(sky.gpsWeek) * 604800.0;
        double u
            = std::fmod(sat->argLatDeg * kPi / 180.0 + rate * (dayStartS - sky.startTowS), kTwoPi);
        if (u < 0.0)
            u += kTwoPi;
        const double tLambda = std::round((u == 0.0 ? 0.0 : (kTwoPi - u) / rate) * 32.0) / 32.0;
        const double lambda = std::remainder(sat->nodeLonDeg * kPi / 180.0
                                      - kSkyEarthRate * (dayStartS + tLambda - sky.startTowS),
                                  kTwoPi)
            / kPi;
        if (n % 2 == 0) {
            w.Put(1, 1); // C_A: in use
            w.Put(1, 2); // M_A: GLONASS-M
            w.Put(static_cast<uint32_t>(TpChipGlonassSlotOf(sat->k)), 5);
            w.Put(0, 10); // tau_A: the simulated clocks keep time
            w.Put(SignMagnitude(lambda, std::ldexp(1.0, -20), 21), 21);
            w.Put(SignMagnitude(kSkyInclination - 0.35, std::ldexp(1.0, -20), 18), 18);
            w.Put(0, 15); // epsilon_A: circular
        } else {
            w.Put(0, 16); // omega_A
            w.Put(static_cast<uint32_t>(tLambda * 32.0), 21);
            w.Put(SignMagnitude(kTwoPi / rate - 43200.0, std::ldexp(1.0, -9), 22), 22);
            w.Put(0, 7); // delta-T'_A
            w.Put(static_cast<uint32_t>(sat->k) & 31u, 5);
        }
    }
    // Other slots: all zero, slot number 0.
    return w.Checked();
}

int TpChipGlonassSymbol(const TpChipGlonassSky& sky, int k, int64_t symbolIndex)
{
    // The strings start on even seconds of GLONASS time: with an odd count of leap seconds
    // that is an odd GPS second, 100 symbols later on the GPS grid.
    const int64_t fromGps = GlonassFromGpsS(sky);
    const int64_t shift = (fromGps % 2 + 2) % 2;
    int64_t stringIndex = 0;
    int in = 0;
    SplitSymbol(symbolIndex + shift * 100, &stringIndex, &in);
    if (in >= 170)
        return kTpChipGlonassTimeMark[in - 170];
    const int64_t gpsS = stringIndex * 2 - shift;
    const int64_t inFrame = (((gpsS + fromGps) % 30) + 30) % 30;
    return RelativeCodeSymbol(
        TpChipGlonassStringOf(sky, k, static_cast<int>(inFrame / 2) + 1, gpsS - inFrame), in);
}
