// SBAS manager: GEO navigation messages, the satellite table and NV record 30.
#include "TpPeWaasMgr.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "TpLog.h"
#include "TpPeEphRecord.h"
#include "TpPeTimeManager.h"
#include "TpUtlSlogCodec.h"

namespace {

constexpr int kLog = 87;
constexpr double kOmegaE = 7.2921151467e-5;
constexpr double kDegToRad = 0.017453292519943278;

// Field of `width` bits from message bit `first` on (bit 0 = the most significant bit of
// bytes[0]), unsigned.
uint32_t Field(const uint8_t* bytes, uint32_t first, uint32_t width)
{
    uint32_t v = 0;
    for (uint32_t b = first; b < first + width; ++b)
        v = (v << 1) | ((bytes[b / 8] >> (7 - b % 8)) & 1u);
    return v;
}

int32_t SignedField(const uint8_t* bytes, uint32_t first, uint32_t width)
{
    const uint32_t v = Field(bytes, first, width);
    const uint32_t sign = 1u << (width - 1);
    return static_cast<int32_t>((v ^ sign) - sign);
}

uint32_t FloatBits(float f)
{
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float BitsFloat(uint32_t u)
{
    float f = 0.0f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Default GEOs of an empty table.
constexpr TpPeSbasSatEntry kDefaultTable[]
    = {{135, 133.0f, 0}, {138, 107.3f, 0}, {129, -140.0f, 0}, {137, -145.0f, 0}};

} // namespace

TpPeWaasMgr::TpPeWaasMgr(TpPeTimeManager* time) : time_(time) { }

void TpPeWaasMgr::Clear()
{
    for (Sat& s : sats_)
        s = Sat();
    validSet_.ClearAll();
    utc_ = TpPeSbasUtc();
    utcSet_ = false;
}

TpPeWaasMgr::Sat* TpPeWaasMgr::SatOf(uint16_t svId)
{
    if (!IsSbasId(svId)) {
        TpLog::AssertFailed("tppe_waasmgr", __LINE__);
        return nullptr;
    }
    return &sats_[svId - 33];
}

const TpPeWaasMgr::Sat* TpPeWaasMgr::SatOf(uint16_t svId) const
{
    if (!IsSbasId(svId)) {
        TpLog::AssertFailed("tppe_waasmgr", __LINE__);
        return nullptr;
    }
    return &sats_[svId - 33];
}

int TpPeWaasMgr::ProcessMessage(uint16_t svId, uint8_t type, const uint8_t* bytes, uint32_t lms)
{
    Sat* s = SatOf(svId);
    if (s == nullptr || bytes == nullptr)
        return -1;
    if (s->type0Lms != 0 && lms - s->type0Lms < 60000u)
        return -1;
    s->lastMsgLms = lms;
    ++s->msgCount;
    switch (type) {
    case 0:
        TP_LOG(kLog, "WAASDATA Type 0 from SvId%d at lms:%u.  Discard all data for 60 seconds\n",
            static_cast<int>(svId), static_cast<unsigned>(lms));
        s->eph.valid = 0;
        validSet_.Reset(svId);
        s->type0Lms = lms != 0 ? lms : 1;
        return -1;
    case 9:
        DecodeGeoNav(svId, *s, bytes, lms);
        return s->eph.valid;
    case 12:
        TP_LOG(kLog, "Found WAASDATA Network time/UTC offset SvId%d\n", static_cast<int>(svId));
        utc_.a1 = SignedField(bytes, 14, 24) * std::ldexp(1.0, -50);
        utc_.a0 = SignedField(bytes, 38, 32) * std::ldexp(1.0, -30);
        utc_.tot = Field(bytes, 70, 8) * 4096u;
        utc_.wnT = static_cast<uint8_t>(Field(bytes, 78, 8));
        utc_.dtLs = static_cast<int8_t>(SignedField(bytes, 86, 8));
        utc_.wnLsf = static_cast<uint8_t>(Field(bytes, 94, 8));
        utc_.dn = static_cast<uint8_t>(Field(bytes, 102, 8) & 7u);
        utc_.dtLsf = static_cast<int8_t>(SignedField(bytes, 110, 8));
        utc_.standard = static_cast<uint8_t>(Field(bytes, 118, 3));
        utcSet_ = true;
        return -1;
    default:
        return -1; // only counted
    }
}

void TpPeWaasMgr::DecodeGeoNav(uint16_t svId, Sat& s, const uint8_t* bytes, uint32_t lms)
{
    s.lastNavLms = lms;
    TpPeGeoEph& e = s.eph;
    uint32_t t0 = Field(bytes, 22, 13) * 16u; // time of day
    e.week = 0;
    TpGpsTime now;
    if (time_ != nullptr && time_->IsTimeKnown()
        && time_->LmsToGpsTime(lms, &now, true) != TpPeTimeManager::kUnknown) {
        // The reference time of day is placed on the day it is nearest to.
        int32_t day = static_cast<int32_t>(now.towMs / 86400000u);
        int32_t week = now.week;
        const int32_t tod = static_cast<int32_t>((now.towMs % 86400000u) / 1000u);
        const int32_t diff = static_cast<int32_t>(t0) - tod;
        if (diff <= -43200) {
            if (++day > 6) {
                day = 0;
                ++week;
            }
        } else if (diff > 43200) {
            if (--day < 0) {
                day = 6;
                --week;
            }
        }
        t0 += static_cast<uint32_t>(day) * 86400u;
        e.week = static_cast<uint16_t>(week);
    }
    e.t0 = t0;
    e.ura = static_cast<uint8_t>(Field(bytes, 35, 4));
    e.accuracy = TpUraToMeters(e.ura);
    e.valid = e.ura < 15 ? 1 : 0;
    e.x = SignedField(bytes, 39, 30) * 0.08;
    e.y = SignedField(bytes, 69, 30) * 0.08;
    e.z = SignedField(bytes, 99, 25) * 0.4;
    e.vx = static_cast<float>(SignedField(bytes, 124, 17) * 0.000625);
    e.vy = static_cast<float>(SignedField(bytes, 141, 17) * 0.000625);
    e.vz = static_cast<float>(SignedField(bytes, 158, 18) * 0.004);
    e.ax = static_cast<float>(SignedField(bytes, 176, 10) * 0.0000125);
    e.ay = static_cast<float>(SignedField(bytes, 186, 10) * 0.0000125);
    e.az = static_cast<float>(SignedField(bytes, 196, 10) * 0.0000625);
    e.agf0 = SignedField(bytes, 206, 12) * std::ldexp(1.0, -31);
    e.agf1 = SignedField(bytes, 218, 8) * std::ldexp(1.0, -40);
    e.source = 1;
    s.has = true;
    if (e.valid != 0) {
        TP_LOG(kLog, "Found WAASDATA Eph SvId%d  MsgId:%d  X:%2.1f \n", static_cast<int>(svId), 9,
            e.x);
        validSet_.Set(svId);
    } else {
        validSet_.Reset(svId);
    }
    SerializeSv(svId, nullptr);
}

bool TpPeWaasMgr::SetGeoEphem(const TpPeSbasGeoRecord& r, int32_t source)
{
    Sat* s = SatOf(r.id);
    if (s == nullptr)
        return false;
    TpPeGeoEph e;
    e.x = r.x * 0.08;
    e.y = r.y * 0.08;
    e.z = r.z * 0.4;
    e.vx = static_cast<float>(r.vx * 0.000625);
    e.vy = static_cast<float>(r.vy * 0.000625);
    e.vz = static_cast<float>(r.vz * 0.004);
    e.ax = static_cast<float>(r.ax * 0.0000125);
    e.ay = static_cast<float>(r.ay * 0.0000125);
    e.az = static_cast<float>(r.az * 0.0000625);
    e.agf0 = r.agf0 * std::ldexp(1.0, -31);
    e.agf1 = r.agf1 * std::ldexp(1.0, -40);
    const bool inLimits = std::fabs(e.x) <= 42949673.0 && std::fabs(e.y) <= 42949673.0
        && std::fabs(e.z) <= 6710886.4 && std::fabs(e.vx) <= 40.96f && std::fabs(e.vy) <= 40.96f
        && std::fabs(e.vz) <= 524.288f && std::fabs(e.ax) <= 0.0064f && std::fabs(e.ay) <= 0.0064f
        && std::fabs(e.az) <= 0.032f && std::fabs(e.agf0) <= 9.537e-7
        && std::fabs(e.agf1) <= 1.1642e-10;
    if (!inLimits || r.ura < 0 || r.ura > 15)
        return false;
    e.ura = static_cast<uint8_t>(r.ura);
    e.accuracy = TpUraToMeters(e.ura);
    e.valid = e.ura < 15 ? 1 : 0;
    e.t0 = static_cast<uint32_t>(r.t0) * 16u;
    uint32_t week = r.week;
    if (week < 1024) {
        // The week field carries 10 bits: the era nearest the current GPS week.
        TpGpsTime now;
        if (time_ != nullptr && time_->IsTimeKnown()
            && time_->LmsToGpsTime(time_->GetCurrentLms(), &now, true)
                != TpPeTimeManager::kUnknown) {
            const int32_t nowWeek = now.week;
            int32_t full = nowWeek - ((nowWeek - static_cast<int32_t>(week)) % 1024 + 1024) % 1024;
            if (nowWeek - full > 512)
                full += 1024;
            week = static_cast<uint32_t>(full);
        } else {
            week += 1024;
        }
    }
    e.week = static_cast<uint16_t>(week);
    e.source = source;
    s->eph = e;
    s->has = true;
    if (e.valid != 0)
        validSet_.Set(r.id);
    else
        validSet_.Reset(r.id);
    SerializeSv(r.id, nullptr);
    TP_LOG(135, "SetGeoEphem(Svid:%d) src:%d\n", static_cast<int>(r.id), static_cast<int>(source));
    return true;
}

int TpPeWaasMgr::GetGeoPos(uint16_t svId, uint32_t lms, double transitS, TpSatPos* out) const
{
    if (!IsSbasId(svId) || out == nullptr || time_ == nullptr || !time_->IsTimeKnown()
        || time_->State().utcOffsetSet == 0)
        return 0;
    const TpPeGeoEph* e = GetSbasSat(svId);
    TpGpsTime now;
    if (e == nullptr || time_->LmsToGpsTime(lms, &now, true) == TpPeTimeManager::kUnknown)
        return 0;
    const double dt = (static_cast<double>(now.week) - e->week) * 604800.0 + now.towMs * 0.001
        - static_cast<double>(e->t0);
    if (std::fabs(dt) > kLifeS)
        return 0;
    double x = e->x + e->vx * dt + 0.5 * e->ax * dt * dt;
    double y = e->y + e->vy * dt + 0.5 * e->ay * dt * dt;
    out->z = e->z + e->vz * dt + 0.5 * e->az * dt * dt;
    out->vx = e->vx + e->ax * dt;
    out->vy = e->vy + e->ay * dt;
    out->vz = e->vz + e->az * dt;
    x = x + kOmegaE * y * transitS;
    y = y - kOmegaE * x * transitS;
    out->x = x;
    out->y = y;
    out->clkBias = e->agf0 + e->agf1 * dt;
    out->clkDrift = e->agf1;
    out->sourceKind = e->source;
    return 1;
}

double TpPeWaasMgr::GetTableElevation(uint16_t svId, double latDeg, double lonDeg) const
{
    TpPeSbasSatEntry entry;
    if (!FindSbasSat(svId, &entry))
        return -90.0;
    // The table counts longitudes westward.
    const double dlon = (-entry.longitudeDeg - lonDeg) * kDegToRad;
    const double cl = std::cos(dlon) * std::cos(latDeg * kDegToRad);
    return std::atan2(cl - 0.1512, std::sqrt(1.0 - cl * cl)) / kDegToRad;
}

const TpPeGeoEph* TpPeWaasMgr::GetSbasRecord(uint16_t svId) const
{
    const Sat* s = SatOf(svId);
    return s != nullptr && s->has ? &s->eph : nullptr;
}

const TpPeGeoEph* TpPeWaasMgr::GetSbasSat(uint16_t svId) const
{
    const TpPeGeoEph* e = GetSbasRecord(svId);
    return e != nullptr && e->valid != 0 ? e : nullptr;
}

bool TpPeWaasMgr::GetSbasSatSource(uint16_t svId, int32_t* out) const
{
    const TpPeGeoEph* e = GetSbasRecord(svId);
    if (e == nullptr || out == nullptr)
        return false;
    *out = e->source;
    return true;
}

uint32_t TpPeWaasMgr::HasMsgType0(uint16_t svId) const
{
    const Sat* s = SatOf(svId);
    return s != nullptr ? s->type0Lms : 0;
}

uint32_t TpPeWaasMgr::GetMsgCount(uint16_t svId) const
{
    const Sat* s = SatOf(svId);
    return s != nullptr ? s->msgCount : 0;
}

int32_t TpPeWaasMgr::GetSbasTimeLeft(uint16_t svId) const
{
    const TpPeGeoEph* e = GetSbasSat(svId);
    if (e == nullptr || e->week == 0 || time_ == nullptr || !time_->IsTimeKnown())
        return 0;
    TpGpsTime now;
    if (time_->LmsToGpsTime(time_->GetCurrentLms(), &now, true) == TpPeTimeManager::kUnknown)
        return 0;
    const int64_t age = (static_cast<int64_t>(now.week) - e->week) * 604800
        + static_cast<int64_t>(now.towMs / 1000u) - static_cast<int64_t>(e->t0);
    const int64_t size = age < 0 ? -age : age;
    return size < kLifeS ? static_cast<int32_t>(kLifeS - size) : 0;
}

TpUtlSet TpPeWaasMgr::GetSbasSvSets(TpUtlSet* source1, TpUtlSet* source2, TpUtlSet* source3) const
{
    TpUtlSet all;
    for (uint16_t id = 33; id <= 51; ++id) {
        const TpPeGeoEph* e = GetSbasRecord(id);
        if (e == nullptr || e->source < 1 || e->source > 3 || GetSbasTimeLeft(id) == 0)
            continue;
        TpUtlSet* const parts[3] = {source1, source2, source3};
        TpUtlSet* part = parts[e->source - 1];
        all.Set(id);
        if (part != nullptr)
            part->Set(id);
    }
    return all;
}

void TpPeWaasMgr::InitSbasSatTable()
{
    if (tableCount_ != 0)
        return;
    for (const TpPeSbasSatEntry& d : kDefaultTable)
        table_[tableCount_++] = d;
    tableFromFile_ = 0;
    ResetSbasAids();
}

namespace {

// The rough aid of a table GEO; with a user position its azimuth and elevation from the table
// longitude (both longitudes counted westward here, so a GEO west of the user lies beyond 180
// degrees of azimuth). False for a table entry that is not an SBAS PRN.
bool TableAid(const TpPeSbasSatEntry& e, const double* latLon, TpMeSatAid* a)
{
    if (e.prn < 120 || e.prn > 138)
        return false;
    a->Init();
    a->svId = static_cast<uint16_t>(e.prn - 87);
    a->source = 1;
    a->rxTimeOffsetUncS = 1.0;
    a->dopplerUnc = 1e-6;
    for (uint32_t bit : {1u, 4u, 6u, 7u})
        a->signals.Set(bit);
    if (latLon != nullptr) {
        const double dlon = (e.longitudeDeg + latLon[1]) * kDegToRad;
        const double lat = latLon[0] * kDegToRad;
        const double cl = std::cos(dlon) * std::cos(lat);
        const double az = std::atan2(std::tan(dlon), std::sin(lat)) / kDegToRad + 180.0;
        const double el = std::atan2(cl - 0.1512, std::sqrt(1.0 - cl * cl)) / kDegToRad;
        // A position that is no position (not a number) leaves the aid's direction unknown.
        if (std::isfinite(az) && std::isfinite(el)) {
            a->azimuth = static_cast<int16_t>(az);
            a->elevation = static_cast<int16_t>(el);
        }
    }
    return true;
}

} // namespace

void TpPeWaasMgr::SetSbasSatTable(
    const TpPeSbasSatEntry* entries, uint32_t count, uint32_t fromFile)
{
    if (entries == nullptr || count == 0 || count > kSats)
        return;
    for (uint32_t i = 0; i < count; ++i)
        table_[i] = entries[i];
    tableCount_ = count;
    tableFromFile_ = fromFile;
    ResetSbasAids();
}

void TpPeWaasMgr::ResetSbasAids()
{
    for (TpMeSatAid& a : aids_.aid)
        a.Init();
    int n = 0;
    for (uint32_t i = 0; i < tableCount_ && n < TpMeSatAidSet::kMax; ++i)
        n += TableAid(table_[i], nullptr, &aids_.aid[n]) ? 1 : 0;
    aidsBuilt_ = false;
}

void TpPeWaasMgr::UpdateSbasAid(double latDeg, double lonDeg)
{
    const double moved = std::hypot(latDeg - aidLat_, lonDeg - aidLon_);
    if (aidsBuilt_ && !(moved > 1.0))
        return;
    TP_LOG(6, "Update SBAS AID %.15g, update = %d\n", moved, 1);
    aidLat_ = latDeg;
    aidLon_ = lonDeg;
    aidsBuilt_ = true;
    for (TpMeSatAid& a : aids_.aid)
        a.Init();
    const double latLon[2] = {latDeg, lonDeg};
    int n = 0;
    for (uint32_t i = 0; i < tableCount_ && n < TpMeSatAidSet::kMax; ++i)
        n += TableAid(table_[i], latLon, &aids_.aid[n]) ? 1 : 0;
}

bool TpPeWaasMgr::FindSbasSat(uint16_t svId, TpPeSbasSatEntry* out) const
{
    if (!IsSbasId(svId)) {
        TpLog::AssertFailed("tppe_waasmgr", __LINE__);
        return false;
    }
    for (uint32_t i = 0; i < tableCount_; ++i) {
        if (table_[i].prn == svId + 87) {
            if (out != nullptr)
                *out = table_[i];
            return true;
        }
    }
    return false;
}

uint32_t TpPeWaasMgr::GetSbasSvIds(uint16_t* out) const
{
    for (uint32_t i = 0; i < tableCount_; ++i) {
        const uint8_t prn = table_[i].prn;
        uint16_t id = 0;
        if (prn >= 120 && prn <= 138)
            id = static_cast<uint16_t>(prn - 87);
        else if (prn >= 193 && prn <= 197)
            id = static_cast<uint16_t>(prn - 127);
        else if (prn >= 1 && prn <= 32)
            id = prn;
        out[i] = id;
    }
    return tableCount_;
}

void TpPeWaasMgr::SerializeSv(uint16_t svId, TpUtlSlogOutput* sink) const
{
    const TpPeGeoEph* e = GetSbasRecord(svId);
    if (e == nullptr || e->valid == 0 || !TpUtlSlogCodec::IsWanted(sink))
        return;
    TpUtlSlogCodec rec;
    rec.StartRecord(kNvType, kNvVersion);
    rec.PutU8(static_cast<uint8_t>(svId));
    rec.PutU8(e->valid);
    rec.PutU16(e->week);
    rec.PutU32(e->t0);
    rec.PutU8(e->ura);
    rec.PutU32(FloatBits(e->accuracy));
    rec.PutDouble(e->x);
    rec.PutDouble(e->y);
    rec.PutDouble(e->z);
    for (float f : {e->vx, e->vy, e->vz, e->ax, e->ay, e->az})
        rec.PutU32(FloatBits(f));
    rec.PutDouble(e->agf0);
    rec.PutDouble(e->agf1);
    rec.PutU8(static_cast<uint8_t>(e->source));
    rec.WriteRecord(sink);
    if (sink != nullptr)
        TP_LOG(6, "Write NVRAM Ephemeris(SBAS,%d)\n", static_cast<int>(svId) - 32);
}

void TpPeWaasMgr::Serialize(TpUtlSlogOutput* sink) const
{
    for (uint16_t id = 33; id <= 51; ++id)
        SerializeSv(id, sink);
}

int TpPeWaasMgr::Deserialize(TpUtlSlogCodec& record, bool force)
{
    if (record.Type() != kNvType || record.SubType() < 1 || record.SubType() > kNvVersion)
        return 0;
    // Sub-type byte, fields, and the source byte from version 2 on. A short record would read
    // as zeros past its end: refuse it whole.
    const uint16_t expected = static_cast<uint16_t>(78 + (record.SubType() >= 2 ? 1 : 0));
    if (record.Length() != expected) {
        TpLog::AssertFailed("tppe_waasmgr", __LINE__);
        return 0;
    }
    const uint16_t svId = record.GetU8();
    TpPeGeoEph e;
    e.valid = record.GetU8();
    e.week = record.GetU16();
    e.t0 = record.GetU32();
    e.ura = record.GetU8();
    e.accuracy = BitsFloat(record.GetU32());
    e.x = record.GetDouble();
    e.y = record.GetDouble();
    e.z = record.GetDouble();
    float* rates[] = {&e.vx, &e.vy, &e.vz, &e.ax, &e.ay, &e.az};
    for (float* f : rates)
        *f = BitsFloat(record.GetU32());
    e.agf0 = record.GetDouble();
    e.agf1 = record.GetDouble();
    e.source = record.SubType() >= 2 ? record.GetU8() : 1;
    if (!record.CheckEnd(__LINE__))
        return 0;
    if (!IsSbasId(svId)) {
        TpLog::AssertFailed("tppe_waasmgr", __LINE__);
        return 0;
    }
    for (double v : {e.x, e.y, e.z, e.agf0, e.agf1})
        if (!std::isfinite(v))
            return 0; // a damaged record must not reach positions
    for (float* f : rates)
        if (!std::isfinite(*f))
            return 0;
    Sat& s = sats_[svId - 33];
    if (!force && s.has && s.eph.valid != 0)
        return 0;
    e.valid = e.ura < 15 ? 1 : 0;
    s.eph = e;
    s.has = true;
    if (e.valid != 0)
        validSet_.Set(svId);
    else
        validSet_.Reset(svId);
    TP_LOG(6, "Read NVRAM Ephemeris(SBAS,%d)\n", static_cast<int>(svId) - 32);
    return 1;
}
