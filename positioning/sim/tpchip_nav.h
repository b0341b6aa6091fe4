// Navigation messages the simulated chip's satellites broadcast: GPS LNAV subframes encoded
// from a satellite's orbit (ephemeris in subframes 2 and 3, clock and week in subframe 1, the
// ionosphere and UTC terms in page 18 of subframe 4, the sky's almanac in the pages of 4 and 5
// that carry one), with
// the interface document's parity, and the data bit a satellite transmits at a given
// millisecond of the week.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The broadcast orbit of one satellite: Keplerian elements at the reference time toe, with no
// perturbation terms (the simulator's orbits have none).
struct TpChipLnavOrbit {
    int prn = 0;
    uint32_t week = 0; // full GPS week of toe
    double toeS = 0.0; // multiple of 16 s
    double e = 0.0;
    double sqrtA = 0.0;
    double inclinationRad = 0.0;
    double omega0Rad = 0.0;
    double omegaRad = 0.0;
    double m0Rad = 0.0;
    double omegaDotRadS = 0.0;
    uint16_t iodc = 0; // issue of data (its low byte is the IODE)
};

// GPS - UTC of the simulated world: whole seconds, the same for the UTC page and the GLONASS
// strings' time (UTC + 3 h). A scenario's world has the leap seconds of its date (the model
// sets them from its start: 15 in 2011, 18 since 2017); this is the count of skies built
// without a date.
constexpr int kTpChipLeapSeconds = 18;

// The terms of page 18 of subframe 4 as broadcast integers: the ionosphere's alpha (2^-30,
// 2^-27, 2^-24, 2^-24 s per semicircle^n) and beta (2^11, 2^14, 2^16, 2^16 s per
// semicircle^n), and GPS - UTC: A1 (2^-50 s/s, 24 bits), A0 (2^-30 s), tot (2^12 s), WNt,
// the leap seconds, the week and day of the next leap second and the leap seconds after it.
struct TpChipLnavUtc {
    std::array<int8_t, 4> alpha{};
    std::array<int8_t, 4> beta{};
    int32_t a1 = 0;
    int32_t a0 = 0;
    uint8_t tot = 0;
    uint8_t wnt = 0;
    int8_t dtls = kTpChipLeapSeconds;
    uint8_t wnlsf = 0;
    uint8_t dn = 7;
    int8_t dtlsf = kTpChipLeapSeconds;
};

// The almanac of subframes 4 and 5 as broadcast integers: the reference week (8 bits) and time
// (toa, 2^12 s) of page 25 of subframe 5, and for each satellite 1..32 that is in the sky its
// elements (e 2^-21; inclination less 0.3 semicircles, 2^-19 semicircles; rate of right
// ascension 2^-38 semicircles/s; sqrt(A) 2^-11; node, perigee and mean anomaly 2^-23
// semicircles; clock terms 0) with healthy (0) status; the others are not available.
struct TpChipLnavAlmanac {
    struct Satellite {
        bool present = false;
        uint16_t e = 0;
        int16_t deltaI = 0;
        int16_t omegaDot = 0;
        uint32_t sqrtA = 0;
        int32_t omega0 = 0;
        int32_t omega = 0;
        int32_t m0 = 0;
    };
    uint8_t wna = 0;
    uint8_t toa = 0;
    std::array<Satellite, 32> satellites{};
};
// The almanac integers of satellite elements given at the almanac's reference time.
TpChipLnavAlmanac::Satellite TpChipAlmanacOf(const struct TpChipLnavOrbit& elements);

// Thirty-bit on-air word (data bits complemented when the previous word ends in 1, then six
// parity bits) from 24 data bits and the last two bits of the previous word. With solve, the
// last two data bits are chosen so that the word ends in two zero bits.
uint32_t TpChipLnavWord(uint32_t data24, uint32_t previousWord, bool solve);

// The ten on-air words of subframe number subframeOfWeek (0 at the start of the week, one
// every 6 s): TLM, HOW with the count of the next subframe, then the data of subframe
// 1 + subframeOfWeek % 5. Every subframe ends in two zero bits, so the first word of the next
// one is encoded against zero. Subframes 4 and 5 cycle through 25 pages, page 1 in the first
// frame of the week; page 18 of subframe 4 carries utc (none: an empty page). With an
// almanac, pages 1..24 of subframe 5 and pages 2..5 and 7..10 of subframe 4 carry satellites
// 1..24 and 25..32 (a dummy page for one not in the sky), page 25 of subframe 5 the
// reference time and week and the health of satellites 1..24; the other pages are empty.
std::array<uint32_t, 10> TpChipLnavSubframe(const TpChipLnavOrbit& orbit, int64_t subframeOfWeek,
    const TpChipLnavUtc* utc = nullptr, const TpChipLnavAlmanac* almanac = nullptr);

// The data bit transmitted during the millisecond msOfWeek (0 .. 604799999) of the week.
int TpChipLnavBit(const TpChipLnavOrbit& orbit, int64_t msOfWeek);

// SBAS messages of a geostationary satellite: one 250-bit message per second of GPS time (the
// preamble byte of the 24-bit sequence, a null message type 63 carrying a pattern of the
// satellite and the second, and the CRC-24Q parity), convolutionally encoded at rate 1/2
// (constraint length 7, generators 171 and 133 octal, the second inverted) into 500 symbols
// per second sent from the start of each second.
// With a grid, the messages cycle through the grid's ionospheric messages instead.
struct TpChipSbasGrid;
std::array<uint8_t, 32> TpChipSbasMessage(
    int prn, int64_t second, const TpChipSbasGrid* grid = nullptr); // 250 bits, first in bit 7
uint32_t TpChipCrc24q(const uint8_t* bits, size_t count);           // over count bits
// Bit 250 x second + i of the stream, and its symbols (two per bit, G1's first).
int TpChipSbasBit(int prn, int64_t bitIndex, const TpChipSbasGrid* grid = nullptr);
int TpChipSbasSymbol(int prn, int64_t symbolIndex, const TpChipSbasGrid* grid = nullptr);

// The simulated world's ionosphere: a vertical L1 delay in metres that is linear in latitude
// and longitude around a centre (the receiver), never below zero, on a thin shell 350 km up.
struct TpChipIonosphere {
    double centreLatDeg = 0.0;
    double centreLonDeg = 0.0;
    double verticalM = 0.0;    // at the centre
    double northMPerDeg = 0.0; // change per degree of latitude
    double eastMPerDeg = 0.0;  // change per degree of longitude (shortest way round)
    uint8_t givei = 5;         // the grid's error index for every point (0..14)
};
double TpChipVerticalDelayM(const TpChipIonosphere& iono, double latDeg, double lonDeg);
// The slant L1 delay of a signal arriving at elevation and azimuth (degrees) at a receiver:
// the vertical delay at the shell's pierce point times the shell's obliquity.
double TpChipSlantDelayM(const TpChipIonosphere& iono, double latDeg, double lonDeg,
    double elevationDeg, double azimuthDeg);

// The broadcast ionosphere model of page 18 (the interface document's single-frequency
// algorithm) as the world's ionosphere: the slant L1 delay in metres of a signal arriving at
// elevation and azimuth (degrees) at a receiver at a latitude and longitude (degrees), at a GPS
// time of week (s), from the broadcast alpha and beta integers.
double TpChipBroadcastIonoDelayM(const std::array<int8_t, 4>& alpha,
    const std::array<int8_t, 4>& beta, double latDeg, double lonDeg, double elevationDeg,
    double azimuthDeg, double towS);

// The simulated world's troposphere: a standard atmosphere (1013.25 hPa, 15 degrees C and 50 %
// relative humidity at sea level, falling off with height as the standard atmosphere does)
// and Saastamoinen's zenith delays of its dry and wet parts at a receiver's latitude (degrees)
// and height above the ellipsoid (m), both in metres.
struct TpChipZenithDelay {
    double dryM = 0.0;
    double wetM = 0.0;
};
TpChipZenithDelay TpChipTropoZenith(double latDeg, double heightM);
// The elevation mapping of the zenith delay, 1.001 / sqrt(0.002001 + sin^2(el)) (elevation in
// degrees, taken as 0 below the horizon): 1 at the zenith, about 10 at 5 degrees.
double TpChipTropoMapping(double elevationDeg);
// The slant troposphere delay (m) of a signal arriving at an elevation (degrees).
double TpChipTropoDelayM(double latDeg, double heightM, double elevationDeg);

// One ionospheric grid point of the SBAS bands 0..8: band, latitude and longitude (degrees).
struct TpChipSbasIgp {
    int band = 0;
    int latDeg = 0;
    int lonDeg = 0;
};
// The grid points of a band in mask order: its eight meridians 5 degrees apart from
// 40 x band - 180 on, each from south to north (odd meridians -55..55 by 5; even ones also
// -75, -65, 65 and 75; in bands 0..7 meridian 2 x (band / 2) also 85 when the band is even, -85
// when it is odd).
std::vector<TpChipSbasIgp> TpChipSbasBandIgps(int band);

// The ionospheric messages a GEO sends about an ionosphere: the grid points within 25 degrees
// of latitude and of longitude of the centre are in the mask; per band that holds any, one
// grid-point mask (type 18: bands in the mask, band, IODI, a bit per grid point of the band)
// and its delays in blocks of 15 masked points (type 26: band, block, 9-bit vertical delay in
// 1/8 m and 4-bit GIVEI per point, IODI; points past the last masked one are sent not
// monitored). The cycle is every band's mask, then every band's delay blocks, one a second
// (message of second s: s modulo the cycle's length).
struct TpChipSbasGrid {
    TpChipIonosphere iono;
    uint8_t iodi = 1;
    // The cycle's messages with their preamble and parity bits left 0.
    std::vector<std::array<uint8_t, 32>> cycle;
};
TpChipSbasGrid TpChipSbasGridOf(const TpChipIonosphere& iono, uint8_t iodi = 1);

// GLONASS navigation message of the satellite on frequency number k: a 30-s frame of fifteen
// 2-s strings, each 85 bits (bit 85 the idle zero sent first, string number in bits 84..81,
// data, Hamming check bits in bits 8..1) in relative code, every bit as two 10-ms symbols
// added to the meander (0 then 1), then the 30-symbol time mark. String 1 carries the time of
// day of its frame's start (hours, minutes, 30-s half). Frames follow GLONASS time (UTC + 3 h,
// UTC 18 s behind GPS time); strings begin on even seconds.
using TpChipGlonassString = std::array<uint8_t, 11>; // bits 85..1, bit 85 in bit 7 of byte 0
int TpChipGlonassStringBit(const TpChipGlonassString& s, int n); // bit n, 1..85
// Check bits b1..b8 of a string's bits b9..b85 (the ones present in s are ignored), b1 in
// bit 0 of the result.
uint8_t TpChipGlonassCheck(const TpChipGlonassString& s);
// Syndrome of a received string: 0 when the check holds.
uint8_t TpChipGlonassSyndrome(const TpChipGlonassString& s);
// String number n (1..15) of the frame that starts at second frameStartS of the GLONASS day.
TpChipGlonassString TpChipGlonassStringOf(int k, int n, int64_t frameStartS);
// The 10-ms symbol number symbolIndex (200 per string) of the satellite counted from the
// start of the GPS week, and the 30 symbols of the time mark.
int TpChipGlonassSymbol(int k, int64_t symbolIndex);
extern const uint8_t kTpChipGlonassTimeMark[30];

// The GLONASS sky the almanac strings describe: the GPS week the sky's times count from, the
// second of that week its orbits are given at, and each satellite's frequency number with its
// ascending node's longitude and its argument of latitude then (circular orbits of radius
// 25510 km at 64.8 degrees, earth-fixed node, no node regression: the chip model's orbits).
// Satellite k sits in the first orbital slot the constellation's channel plan gives k.
struct TpChipGlonassSky {
    struct Satellite {
        int k = 0;
        double nodeLonDeg = 0.0;
        double argLatDeg = 0.0;
    };
    uint32_t gpsWeek = 0;
    double startTowS = 0.0;
    std::vector<Satellite> satellites;
    // GPS - UTC of the sky's world (s): its strings keep UTC + 3 h, their 2-s strings and 30-s
    // frames on even seconds of that time.
    int leapSeconds = kTpChipLeapSeconds;
};
// The slot (1..24) the sky gives frequency number k.
int TpChipGlonassSlotOf(int k);
// Earth-fixed state (metres, metres per second) of the sky's satellite on frequency number k at
// second gpsS of the sky's GPS week (may run past the week or before its start): at the sky's
// start the satellite stands on the circular orbit its almanac describes, and from there it
// moves as the GLONASS interface document's equations of motion say (PZ-90 central body with
// its J2 term in the rotating frame, no luni-solar terms), integrated by fourth-order
// Runge-Kutta. False when the sky has no satellite on k.
bool TpChipGlonassState(
    const TpChipGlonassSky& sky, int k, double gpsS, double pos[3], double vel[3]);
// The ephemeris strings 1..4 of satellite k describe its state at the middle of the 30-minute
// interval of GLONASS time that holds the frame's start (tb, counted from the GLONASS day's
// start in units of 15 minutes); this gives tb of the frame that starts at day second
// frameDayS.
int TpChipGlonassTb(int64_t frameDayS);
// The four-year period N4 and the day of that period NT (1..1461) that the strings carry for
// the Moscow day holding second gpsS of the sky's GPS week.
void TpChipGlonassDayOf(const TpChipGlonassSky& sky, double gpsS, int* n4, int* nt);
// String n (1..15) of the frame that starts at second frameStartGpsS of the sky's GPS week
// (GPS time, may run past the week). Strings 1..4 as above; string 5 carries the day of the
// four-year period N_A (11 bits from bit 80) and the period N4 (5 bits from bit 36); strings
// 1..4 of a satellite of the sky carry its ephemeris (the state at tb in strings 1..3 in km,
// km/s and km/s^2 with the document's scales, Bn = 0, P1..P4, ln 0, tau_n, gamma_n and
// delta-tau_n 0, FT 0, NT, its slot and M = 1 in string 4); the even
// strings 6..14 and the odd strings 7..15 the two halves of the almanac of one slot (frame 1
// slots 1..5, ..., frame 5 slots 21..24 in strings 6..13): C_A, slot, tau_A, lambda_A,
// delta-i_A, epsilon_A, then omega_A, t_lambda_A, delta-T_A, delta-T'_A, H_A. A slot the sky
// has no satellite in carries slot number 0; frame 5's strings 14 and 15 keep the pattern.
TpChipGlonassString TpChipGlonassStringOf(
    const TpChipGlonassSky& sky, int k, int n, int64_t frameStartGpsS);
// The 10-ms symbol number symbolIndex of satellite k counted from the start of the sky's GPS
// week, with the almanac strings of the sky.
int TpChipGlonassSymbol(const TpChipGlonassSky& sky, int k, int64_t symbolIndex);
