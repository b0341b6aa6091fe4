// GPS and QZSS ephemerides in their two forms: the packed 72-byte record the ephemeris managers
// keep per satellite (also the payload of NV record 27) and the decoded TpPeEphRecord the orbit
// arithmetic works on; the conversions between them and the assistance record TpAsstEph.
#pragma once

#include <cstdint>

#include "TpAsstRecords.h"

// Source kinds of orbit data; a lower kind wins where both exist.
enum TpPeEphSourceKind : int32_t {
    TP_EPH_SRC_BROADCAST = 1,
    TP_EPH_SRC_ASSIST = 2,
    TP_EPH_SRC_PQY = 3,
    TP_EPH_SRC_ALMANAC = 4,
    TP_EPH_SRC_CBEE = 5,
};

// Satellite state at one time: earth-centred position (m), velocity (m/s), clock bias (s),
// clock drift (s/s) and the source kind of the data it came from.
struct TpSatPos {
    double x = 0, y = 0, z = 0;
    double vx = 0, vy = 0, vz = 0;
    double clkBias = 0;
    double clkDrift = 0;
    int32_t sourceKind = TP_EPH_SRC_ALMANAC;

    void Init() { *this = TpSatPos(); }
    void CopyFrom(const TpSatPos& other) { *this = other; }
};

// Decoded ephemeris, in the units of the orbit arithmetic (s, m, rad).
struct TpPeEphRecord {
    int32_t gnss = 5; // constellation kind, 5 = none
    uint8_t sv = 0;   // in-system number
    int32_t fitFlag = 0;
    int32_t ura = 0;
    int32_t health = 0;
    double tgd = 0;
    int32_t iodc = 0;
    int32_t toc = 0; // s of week
    double af2 = 0, af1 = 0, af0 = 0;
    int32_t iode = 0;
    double crs = 0, deltaN = 0, m0 = 0, cuc = 0, e = 0, cus = 0, sqrtA = 0;
    int32_t toe = 0; // s of week
    double cic = 0, omega0 = 0, cis = 0, i0 = 0, crc = 0, omega = 0, omegaDot = 0, idot = 0;
    double codeL2 = 0;
    int32_t cleared = 0;
    bool weekKnown = false;
    int32_t week = 0; // 10-bit
    int32_t sourceKind = TP_EPH_SRC_BROADCAST;
    bool verified = false;
    bool continuity = false;
};

// The packed record: 18 words, bit 0 the most significant bit of word 0.
struct TpPeEphPacked {
    static constexpr int kWords = 18;
    static constexpr int kBytes = 72;
    uint32_t w[kWords] = {};

    uint32_t Get(uint32_t start, uint32_t width) const;
    [[nodiscard]] int32_t GetSigned(uint32_t start, uint32_t width) const;
    void Put(uint32_t start, uint32_t width, uint32_t value);
    bool operator==(const TpPeEphPacked& o) const;
    bool operator!=(const TpPeEphPacked& o) const { return !(*this == o); }
};
static_assert(sizeof(TpPeEphPacked) == 72, "packed ephemeris is 72 bytes");

// Field positions of the packed record.
enum TpPeEphField : int {
    TP_EPHF_SV,
    TP_EPHF_CODE_L2,
    TP_EPHF_URA,
    TP_EPHF_HEALTH,
    TP_EPHF_IODC,
    TP_EPHF_TGD,
    TP_EPHF_TOC,
    TP_EPHF_AF2,
    TP_EPHF_AF1,
    TP_EPHF_AF0,
    TP_EPHF_CRS,
    TP_EPHF_DN,
    TP_EPHF_M0,
    TP_EPHF_CUC,
    TP_EPHF_E,
    TP_EPHF_CUS,
    TP_EPHF_SQRTA,
    TP_EPHF_TOE,
    TP_EPHF_FIT,
    TP_EPHF_CIC,
    TP_EPHF_OMEGA0,
    TP_EPHF_CIS,
    TP_EPHF_I0,
    TP_EPHF_CRC,
    TP_EPHF_OMEGA,
    TP_EPHF_OMEGADOT,
    TP_EPHF_IDOT,
    TP_EPHF_WEEK_KNOWN,
    TP_EPHF_WEEK,
    TP_EPHF_KIND,
    TP_EPHF_AODO,
    TP_EPHF_L2P,
    TP_EPHF_RES1,
    TP_EPHF_RES2,
    TP_EPHF_RES3,
    TP_EPHF_RES4,
    TP_EPHF_VERIFIED,
    TP_EPHF_CONTINUITY,
    TP_EPHF_SPARE,
    TP_EPHF_COUNT
};

struct TpPeEphFieldDef {
    uint16_t start;
    uint8_t width;
    bool isSigned;
};
extern const TpPeEphFieldDef kTpPeEphFields[TP_EPHF_COUNT];

inline uint32_t TpEphGet(const TpPeEphPacked& p, TpPeEphField f)
{
    return p.Get(kTpPeEphFields[f].start, kTpPeEphFields[f].width);
}
[[nodiscard]] inline int32_t TpEphGetSigned(const TpPeEphPacked& p, TpPeEphField f)
{
    return p.GetSigned(kTpPeEphFields[f].start, kTpPeEphFields[f].width);
}
inline void TpEphPut(TpPeEphPacked& p, TpPeEphField f, uint32_t v)
{
    p.Put(kTpPeEphFields[f].start, kTpPeEphFields[f].width, v);
}

// Packs an assistance ephemeris of satellite number sv (1..32) with the source kind; the week
// is unknown and the verified, continuity and spare bits are 0.
void TpPackAsstEph(uint8_t sv, int32_t kind, const TpAsstEph& in, TpPeEphPacked* out);
// The assistance form of a packed record (satellite index = number - 1).
void TpUnpackAsstEph(const TpPeEphPacked& in, TpAsstEph* out);
// Decodes every field of a packed record into gnss/sv-tagged decoded form.
void TpDecodeEph(const TpPeEphPacked& in, int32_t gnss, TpPeEphRecord* out);

// URA index to metres.
float TpUraToMeters(uint32_t ura);

// {weeks, seconds of week} of a signed second count (truncating toward zero).
struct TpWeekSeconds {
    int32_t weeks;
    int32_t seconds;
};
TpWeekSeconds TpGpsTimeFromSeconds(int32_t seconds);
