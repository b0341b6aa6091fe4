// Packing, unpacking and decoding of GPS and QZSS ephemerides.
#include "TpPeEphRecord.h"

// clang-format off
const TpPeEphFieldDef kTpPeEphFields[TP_EPHF_COUNT] = {
    {0, 6, false},    {6, 2, false},    {8, 4, false},    {12, 6, false},  {18, 10, false},
    {28, 8, true},    {36, 16, false},  {52, 8, true},    {60, 16, true},  {76, 22, true},
    {98, 16, true},   {114, 16, true},  {130, 32, true},  {162, 16, true}, {178, 32, false},
    {210, 16, true},  {226, 32, false}, {258, 16, false}, {274, 1, false}, {275, 16, true},
    {291, 32, true},  {323, 16, true},  {339, 32, true},  {371, 16, true}, {387, 32, true},
    {419, 24, true},  {443, 14, true},  {457, 1, false},  {458, 10, false}, {468, 2, false},
    {470, 5, false},  {475, 1, false},  {476, 23, false}, {499, 24, false}, {523, 24, false},
    {547, 16, false}, {563, 1, false},  {564, 1, false},  {565, 11, false},
};
// clang-format on

uint32_t TpPeEphPacked::Get(uint32_t start, uint32_t width) const
{
    // Bit 0 is the top bit of w[0], and fields may straddle words: start 28 with width 8 takes the
    // last four bits of w[0] and the first four of w[1]. Width must not exceed 32.
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t bit = start + i;
        v = (v << 1) | ((w[bit / 32] >> (31 - bit % 32)) & 1u);
    }
    return v;
}

// Width must be at least 1, since the sign bit is found by shifting width - 1 places.
int32_t TpPeEphPacked::GetSigned(uint32_t start, uint32_t width) const
{
    const uint32_t v = Get(start, width);
    if (width >= 32)
        return static_cast<int32_t>(v);
    const uint32_t sign = 1u << (width - 1);
    // Flipping the sign bit and subtracting it extends the sign without a branch. For width 8,
    // 0xFE becomes 0x7E, and 0x7E - 0x80 is -2.
    return static_cast<int32_t>((v ^ sign) - sign);
}

// Value bits above width are dropped, so a negative number cast to unsigned is stored in two's
// complement at the field's width: -2 in 8 bits becomes 0xFE. Bits outside the field are
// untouched.
void TpPeEphPacked::Put(uint32_t start, uint32_t width, uint32_t value)
{
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t bit = start + i;
        const uint32_t b = (value >> (width - 1 - i)) & 1u;
        const uint32_t m = 1u << (31 - bit % 32);
        w[bit / 32] = b ? (w[bit / 32] | m) : (w[bit / 32] & ~m);
    }
}

// Compares whole words, so status fields such as the source kind and the verified bit count as
// differences, as well as the orbit.
bool TpPeEphPacked::operator==(const TpPeEphPacked& o) const
{
    for (int i = 0; i < kWords; ++i) {
        if (w[i] != o.w[i])
            return false;
    }
    return true;
}

namespace {

// Assistance word index of each packed field (-1: not carried by the assistance record).
struct AsstMap {
    // Words 0 and 1 hold the satellite and the source and are converted separately, so they have
    // no entry here. The week, verified and continuity fields have none either, and packing an
    // assistance record does not set them.
    TpPeEphField field;
    int word;
};
constexpr AsstMap kAsstMap[] = {
    {TP_EPHF_CODE_L2, 3},
    {TP_EPHF_URA, 4},
    {TP_EPHF_HEALTH, 5},
    {TP_EPHF_IODC, 6},
    {TP_EPHF_L2P, 7},
    {TP_EPHF_RES1, 8},
    {TP_EPHF_RES2, 9},
    {TP_EPHF_RES3, 10},
    {TP_EPHF_RES4, 11},
    {TP_EPHF_TGD, 12},
    {TP_EPHF_TOC, 13},
    {TP_EPHF_AF2, 14},
    {TP_EPHF_AF1, 15},
    {TP_EPHF_AF0, 16},
    {TP_EPHF_CRS, 17},
    {TP_EPHF_DN, 18},
    {TP_EPHF_M0, 19},
    {TP_EPHF_CUC, 20},
    {TP_EPHF_E, 21},
    {TP_EPHF_CUS, 22},
    {TP_EPHF_SQRTA, 23},
    {TP_EPHF_TOE, 24},
    {TP_EPHF_FIT, 25},
    {TP_EPHF_AODO, 26},
    {TP_EPHF_CIC, 27},
    {TP_EPHF_OMEGA0, 28},
    {TP_EPHF_CIS, 29},
    {TP_EPHF_I0, 30},
    {TP_EPHF_CRC, 31},
    {TP_EPHF_OMEGA, 32},
    {TP_EPHF_OMEGADOT, 33},
    {TP_EPHF_IDOT, 34},
};

// Scale factors as the decoder applies them.
constexpr double k2m31 = 4.656612873077393e-10; // 2^-31
constexpr double k2m29 = 1.862645149230957e-09; // 2^-29
constexpr double k2m19 = 1.9073486328125e-06;   // 2^-19
constexpr double k2m5 = 0.03125;                // 2^-5
constexpr double k2m55 = 2.775557561562891e-17;
constexpr double k2m43 = 1.13686837721616e-13;
constexpr double k2m33 = 1.164153218269348e-10;
// Broadcast angles are in semicircles. Folding pi into the scale makes the decoded angles radians
// and the rates radians per second, as the orbit arithmetic needs.
constexpr double kPi2m31 = 1.46291807926716e-9;
constexpr double kPi2m43 = 3.571577341960839e-13;

} // namespace

// The satellite number comes from the sv argument, counted from 1, and in.words[0] is not read.
void TpPackAsstEph(uint8_t sv, int32_t kind, const TpAsstEph& in, TpPeEphPacked* out)
{
    *out = TpPeEphPacked();
    TpEphPut(*out, TP_EPHF_SV, sv);
    for (const AsstMap& m : kAsstMap)
        TpEphPut(*out, m.field, static_cast<uint32_t>(in.words[m.word]));
    // The kind is stored less one and each reader adds it back, so kind must be at least 1: zero
    // would wrap around and be cut to the field's width.
    TpEphPut(*out, TP_EPHF_KIND, static_cast<uint32_t>(kind - 1));
}

void TpUnpackAsstEph(const TpPeEphPacked& in, TpAsstEph* out)
{
    *out = TpAsstEph();
    // The assistance record counts satellites from 0, so a packed 1 becomes 0, and an empty record
    // with a packed 0 becomes -1.
    out->words[0] = static_cast<int32_t>(TpEphGet(in, TP_EPHF_SV)) - 1;
    // Only PQY or not PQY survives here, so an unpacked record cannot tell the other kinds apart.
    out->words[1] = TpEphGet(in, TP_EPHF_KIND) + 1 == TP_EPH_SRC_PQY ? 1 : 0;
    for (const AsstMap& m : kAsstMap) {
        // The field table decides on sign extension; reading a signed field as unsigned would turn
        // a small negative correction into a large positive one.
        out->words[m.word] = kTpPeEphFields[m.field].isSigned
            ? TpEphGetSigned(in, m.field)
            : static_cast<int32_t>(TpEphGet(in, m.field));
    }
}

// Converts raw field values to seconds, metres and radians without checking any range. The
// reserved words, the L2P flag and AODO are not carried into the record.
void TpDecodeEph(const TpPeEphPacked& p, int32_t gnss, TpPeEphRecord* r)
{
    r->gnss = gnss;
    r->sv = static_cast<uint8_t>(TpEphGet(p, TP_EPHF_SV));
    r->codeL2 = TpEphGet(p, TP_EPHF_CODE_L2);
    r->ura = static_cast<int32_t>(TpEphGet(p, TP_EPHF_URA));
    r->health = static_cast<int32_t>(TpEphGet(p, TP_EPHF_HEALTH));
    r->iodc = static_cast<int32_t>(TpEphGet(p, TP_EPHF_IODC));
    // The issue of the orbit data equals the low 8 bits of the 10-bit IODC: 0x1A5 gives 0xA5.
    r->iode = r->iodc & 0xFF;
    r->tgd = TpEphGetSigned(p, TP_EPHF_TGD) * k2m31;
    // The broadcast unit is 16 s, so a raw 450 means 7200 s into the week. Toe below uses the same
    // unit.
    r->toc = static_cast<int32_t>(TpEphGet(p, TP_EPHF_TOC) * 16u);
    r->af2 = TpEphGetSigned(p, TP_EPHF_AF2) * k2m55;
    r->af1 = TpEphGetSigned(p, TP_EPHF_AF1) * k2m43;
    r->af0 = TpEphGetSigned(p, TP_EPHF_AF0) * k2m31;
    r->crs = TpEphGetSigned(p, TP_EPHF_CRS) * k2m5;
    r->deltaN = TpEphGetSigned(p, TP_EPHF_DN) * kPi2m43;
    r->m0 = TpEphGetSigned(p, TP_EPHF_M0) * kPi2m31;
    r->cuc = TpEphGetSigned(p, TP_EPHF_CUC) * k2m29;
    // Eccentricity and sqrtA are unsigned; reading them as signed would make values in the upper
    // half of their range negative.
    r->e = TpEphGet(p, TP_EPHF_E) * k2m33;
    r->cus = TpEphGetSigned(p, TP_EPHF_CUS) * k2m29;
    r->sqrtA = TpEphGet(p, TP_EPHF_SQRTA) * k2m19;
    r->toe = static_cast<int32_t>(TpEphGet(p, TP_EPHF_TOE) * 16u);
    r->fitFlag = static_cast<int32_t>(TpEphGet(p, TP_EPHF_FIT));
    r->cic = TpEphGetSigned(p, TP_EPHF_CIC) * k2m29;
    r->omega0 = TpEphGetSigned(p, TP_EPHF_OMEGA0) * kPi2m31;
    r->cis = TpEphGetSigned(p, TP_EPHF_CIS) * k2m29;
    r->i0 = TpEphGetSigned(p, TP_EPHF_I0) * kPi2m31;
    r->crc = TpEphGetSigned(p, TP_EPHF_CRC) * k2m5;
    r->omega = TpEphGetSigned(p, TP_EPHF_OMEGA) * kPi2m31;
    r->omegaDot = TpEphGetSigned(p, TP_EPHF_OMEGADOT) * kPi2m43;
    r->idot = TpEphGetSigned(p, TP_EPHF_IDOT) * kPi2m43;
    r->weekKnown = TpEphGet(p, TP_EPHF_WEEK_KNOWN) != 0;
    r->week = static_cast<int32_t>(TpEphGet(p, TP_EPHF_WEEK));
    r->sourceKind = static_cast<int32_t>(TpEphGet(p, TP_EPHF_KIND)) + 1;
    r->verified = TpEphGet(p, TP_EPHF_VERIFIED) != 0;
    r->continuity = TpEphGet(p, TP_EPHF_CONTINUITY) != 0;
}

// Indexes 14 and up all give 6144 m, so the bounds check also covers 15. A negative index
// converted to unsigned becomes large and lands there too.
float TpUraToMeters(uint32_t ura)
{
    static const float kTable[15] = {2.4f, 3.4f, 4.85f, 6.85f, 9.65f, 13.65f, 24.0f, 48.0f, 96.0f,
        192.0f, 384.0f, 768.0f, 1536.0f, 3072.0f, 6144.0f};
    return ura < 15 ? kTable[ura] : 6144.0f;
}

// reach-kept: the inverse of the week-seconds count; no user converts back
TpWeekSeconds TpGpsTimeFromSeconds(int32_t seconds) { return {seconds / 604800, seconds % 604800}; }
