// Altitude assistance: geoid heights by bilinear interpolation on the built-in grid, the
// altitude above the geoid of the filter's ellipsoidal height, the terrain altitude under the
// filter, the altitude store and the altitude measurement from the terrain.
#include "tppe_kfaltasst.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "TpLog.h"
#include "TpMd5.h"
#include "TpNvMem.h"
#include "tppe_kf.h"

namespace {

// Data-to-ignore flag of the NV image: no terrain altitude from the built-in boxes.
constexpr uint32_t kIgnoreTerrain = 0x800;

bool Inside(const TpPeGeoBox& b, float lat, float lon)
{
    return lat > b.minLat && lat < b.maxLat && lon > b.minLon && lon < b.maxLon;
}

} // namespace

TpPeAltAsst::TpPeAltAsst(float radiusDeg) : radius_(radiusDeg), areas_(TpPeLowAltitudeAreaTable())
{ }

float TpPeAltAsst::GeoidHeight(float latDeg, float lonDeg)
{
    if (!(latDeg > -90.0f && latDeg < 90.0f))
        return 0.0f;
    const float lon = std::fmod(std::fmod(lonDeg + 180.0f, 360.0f) + 360.0f, 360.0f) - 180.0f;
    // The row at or south of the latitude: a latitude on a grid line takes that line's row
    // (the row counted from the ceiling would take the line ten degrees further south).
    const int south = 9 - static_cast<int>(std::floor(latDeg / 10.0f));
    const int north = south - 1;
    int west = static_cast<int>(std::floor(lon / 10.0f)) + 18;
    if (west < 0 || west > 35)
        west = 0; // the wrapped longitude lies in -180..180; a guard on the table index
    const int east = west + 1 == 36 ? 0 : west + 1;
    const float e = std::fmod(std::fmod(lon, 10.0f) / 10.0f + 1.0f, 1.0f);
    const float n = std::fmod(std::fmod(latDeg, 10.0f) / 10.0f + 1.0f, 1.0f);
    const float sw = kTpPeGeoidGrid[south][west], se = kTpPeGeoidGrid[south][east];
    const float nw = kTpPeGeoidGrid[north][west], ne = kTpPeGeoidGrid[north][east];
    const float southValue = sw + e * (se - sw);
    const float northValue = nw + e * (ne - nw);
    return southValue + n * (northValue - southValue);
}

bool TpPeAltAsst::MslAltitude(double latDeg, double lonDeg, double ellipsoidHeight,
    float* geoidHeight, double* altitude, bool allowNegative)
{
    const auto lat = static_cast<float>(latDeg);
    const auto lon = static_cast<float>(lonDeg);
    bool fresh = true;
    float geoid = 0.0f;
    if (recompute_ != 0 || radius_ == 0.0f) {
        recompute_ = 0;
    } else if (std::fabs(lat - lastLat_) < radius_ && std::fabs(lon - lastLon_) < radius_) {
        geoid = lastGeoid_;
        fresh = false;
    }
    if (fresh) {
        geoid = GeoidHeight(lat, lon);
        lastLat_ = lat;
        lastLon_ = lon;
        lastGeoid_ = geoid;
    }
    inArea_ = areas_.Find(lat, lon) >= 0 ? 1 : 0;
    double alt = ellipsoidHeight - static_cast<double>(geoid);
    if (!allowNegative && inArea_ == 0 && alt < 0.0)
        alt = 0.0;
    if (geoidHeight != nullptr)
        *geoidHeight = geoid;
    if (altitude != nullptr)
        *altitude = alt;
    return fresh;
}

int TpPeAltAsst::GetTerrainAltitude(TpPeKF& kf, TpPeTerrainAlt* out)
{
    if (out == nullptr)
        return 0;
    *out = TpPeTerrainAlt{};
    out->sigma = 2000.0f;
    if (kf.nvMem_ != nullptr && (kf.nvMem_->GetDataToIgnore() & kIgnoreTerrain) != 0)
        return 0;
    const TpPeGeoBoxTable& boxes = TpPeCityBoxTable();
    const auto lat = static_cast<float>(kf.st_.ref.lat);
    const auto lon = static_cast<float>(kf.st_.ref.lon);
    const TpPeGeoBoxRecord* box = kf.terrainBox_ >= 0 ? boxes.GetRecord(kf.terrainBox_) : nullptr;
    bool search = box == nullptr;
    if (box == nullptr) {
        if (static_cast<int32_t>(kf.st_.epochLms - kf.terrainNoSearchLms_) < 0)
            return 0;
    } else {
        TpPeGeoBox bounds;
        TpPeGeoBoxTable::DecodeBox(*box, &bounds);
        search = !Inside(bounds, lat, lon);
    }
    if (search) {
        kf.terrainBox_ = static_cast<int16_t>(boxes.Find(lat, lon));
        box = kf.terrainBox_ >= 0 ? boxes.GetRecord(kf.terrainBox_) : nullptr;
    }
    if (box == nullptr) {
        // A failed search waits a minute before the next one.
        kf.terrainBox_ = -1;
        kf.terrainNoSearchLms_ = kf.st_.epochLms + 60000u;
        return 0;
    }
    int16_t altitude = 0;
    uint8_t accuracy = 0;
    TpPeGeoBoxTable::GetAltitude(*box, &altitude, &accuracy);
    out->altitude = altitude;
    out->sigma = static_cast<float>(accuracy);
    return 1;
}

void TpPeAltAsst::StoreRam(TpPeKF& kf, double latDeg, double lonDeg, float variance, bool second)
{
    const double h = second ? kf.st_.sol.iHgt : kf.st_.sol.hgt;
    float s = 15.0f;
    TpPeTerrainAlt terrain;
    if (GetTerrainAltitude(kf, &terrain) != 0
        && std::fabs(h - terrain.altitude) >= static_cast<double>(terrain.sigma))
        s = static_cast<float>(std::fabs(h - terrain.altitude));
    TpPeKF::AltRef& r = kf.altRef_;
    r.valid = 1;
    r.lat = latDeg;
    r.lon = lonDeg;
    r.alt = h;
    r.sqrtVar = std::sqrt(std::max(variance, 0.0f));
    r.sigma = std::max(r.sqrtVar, s);
    kf.status_.Set(7);
    TP_LOG(103, "<SKFNAV> Alt Asst written to RAM ");
    TP_LOG(103, " lla=[%9.5f, %10.5f, %1.0f], sigma=%1.0fm\n", r.lat, r.lon, r.alt,
        static_cast<double>(r.sigma));
}

void TpPeAltAsst::StoreNv(TpPeKF& kf)
{
    kf.altRefNv_ = kf.altRef_;
    const TpPeKF::AltRef& r = kf.altRefNv_;
    TP_LOG(103, "<SKFNAV> Alt Asst written to NVRAM!");
    TP_LOG(103, " lla=[%9.5f, %10.5f, %1.0f], sigma=%1.0fm\n", r.lat, r.lon, r.alt,
        static_cast<double>(r.sigma));
}

namespace {

// The stored altitude's record in the NV image, little-endian whatever the host:
//   0  u32 magic "ALTA"     4  u16 version (1)    6  u16 payload size (40)
//   8  f64 latitude (deg)  16  f64 longitude (deg) 24  f64 altitude (m)
//  32  f32 sigma (m)       36  f32 sqrt of the variance (m)
//  40  u32 check: the first four digest bytes of octets 0..39
constexpr uint32_t kAltNvMagic = 0x41544C41u;
constexpr uint16_t kAltNvVersion = 1;
constexpr uint16_t kAltNvPayload = 40;
constexpr uint16_t kAltNvSize = 44;
static_assert(kAltNvSize == kAltNvPayload + 4, "the check follows the payload");
static_assert(sizeof(double) == 8 && sizeof(float) == 4, "IEEE-754 widths");

void PutLe(uint8_t* at, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLe(const uint8_t* at, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(at[i]) << (8 * i);
    return v;
}

uint64_t BitsOf(double d)
{
    uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    return v;
}

uint32_t BitsOf(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, sizeof v);
    return v;
}

double DoubleOf(uint64_t v)
{
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

float FloatOf(uint32_t v)
{
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

uint32_t CheckOf(const uint8_t* bytes)
{
    TpMd5 md5;
    md5.Init();
    md5.Final(bytes, kAltNvPayload);
    return static_cast<uint32_t>(GetLe(md5.digest, 4));
}

} // namespace

void TpPeAltAsst::WriteNvRecord(const TpPeKF& kf, TpUtlSlogOutput* out)
{
    const TpPeKF::AltRef& r = kf.altRefNv_;
    if (r.valid == 0)
        return;
    uint8_t b[kAltNvSize] = {};
    PutLe(b + 0, kAltNvMagic, 4);
    PutLe(b + 4, kAltNvVersion, 2);
    PutLe(b + 6, kAltNvPayload, 2);
    PutLe(b + 8, BitsOf(r.lat), 8);
    PutLe(b + 16, BitsOf(r.lon), 8);
    PutLe(b + 24, BitsOf(r.alt), 8);
    PutLe(b + 32, BitsOf(r.sigma), 4);
    PutLe(b + 36, BitsOf(r.sqrtVar), 4);
    PutLe(b + 40, CheckOf(b), 4);
    TpUtlSlogCodec record;
    record.StartRecord(TP_NV_REC_ALT_ASST, kAltNvVersion);
    record.PutBytes(b, kAltNvSize);
    record.WriteRecord(out);
}

bool TpPeAltAsst::ReadNvRecord(TpPeKF& kf, TpUtlSlogCodec& record)
{
    uint8_t b[kAltNvSize + 1] = {};
    const uint16_t n = record.GetBytes(b, sizeof b);
    bool ok = n == kAltNvSize && record.CheckEnd(__LINE__) && GetLe(b, 4) == kAltNvMagic
        && GetLe(b + 4, 2) == kAltNvVersion && GetLe(b + 6, 2) == kAltNvPayload
        && GetLe(b + 40, 4) == CheckOf(b);
    TpPeKF::AltRef r;
    if (ok) {
        r.valid = 1;
        r.lat = DoubleOf(GetLe(b + 8, 8));
        r.lon = DoubleOf(GetLe(b + 16, 8));
        r.alt = DoubleOf(GetLe(b + 24, 8));
        r.sigma = FloatOf(static_cast<uint32_t>(GetLe(b + 32, 4)));
        r.sqrtVar = FloatOf(static_cast<uint32_t>(GetLe(b + 36, 4)));
        // What a fix can carry: a check that matched over values no fix gives is not trusted.
        ok = std::isfinite(r.lat) && std::isfinite(r.lon) && std::isfinite(r.alt)
            && std::fabs(r.lat) <= 90.0 && std::fabs(r.lon) <= 180.0 && std::fabs(r.alt) <= 100000.0
            && std::isfinite(r.sigma) && r.sigma > 0.0f && std::isfinite(r.sqrtVar)
            && r.sqrtVar >= 0.0f;
    }
    if (!ok) {
        TP_LOG(103, "<SKFNAV> Alt Asst record in NVRAM refused\n");
        return false;
    }
    kf.altRefNv_ = r;
    // The engine's altitude measurements and the refresh after each fix work on the working
    // copy: without a reference of its own yet it starts as the stored one.
    if (kf.altRef_.valid == 0)
        kf.altRef_ = r;
    TP_LOG(103, "<SKFNAV> Alt Asst read from NVRAM");
    TP_LOG(103, " lla=[%9.5f, %10.5f, %1.0f], sigma=%1.0fm\n", r.lat, r.lon, r.alt,
        static_cast<double>(r.sigma));
    return true;
}

int TpPeAltAsst::MakeAltMeasurement(TpPeKF& kf, double* altitude, double* sigma)
{
    if (altitude == nullptr || sigma == nullptr) {
        TpLog::AssertFailed("tppe_kfaltasst", 301);
        return 0;
    }
    TpPeTerrainAlt terrain;
    if (GetTerrainAltitude(kf, &terrain) == 0)
        return 0;
    const TpPeKfMsmt& stored = kf.firstFixAlt_;
    if (stored.kind == TP_KF_MSMT_ALT && stored.time == kf.st_.epochLms
        && static_cast<double>(terrain.sigma) > stored.sigma)
        return 1;
    *altitude = terrain.altitude;
    *sigma = terrain.sigma;
    TP_LOG(103, "<SKFNAV> Alt meas Updt %1.0fm, sigma %1.0fm\n", *altitude, *sigma);
    return 1;
}
