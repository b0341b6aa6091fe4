// The assisted position manager: sources, usability, ages and NV records 37 and 68.
#include "TpPeAsstPosMgr.h"

#include <cmath>

#include "TpLog.h"
#include "TpPeTimeManager.h"
#include "TpUtlSlogCodec.h"

namespace {

// Converts geodetic degrees and metres on the WGS 84 ellipsoid to earth-centred metres. n is the
// radius of curvature in the prime vertical, and the factor 1 - e2 on z brings in the flattening:
// latitude, longitude and height 0 give (6378137, 0, 0), while the pole at height 0 gives z near
// 6356752.
void LlaToEcef(double latDeg, double lonDeg, double h, double* xyz)
{
    constexpr double a = 6378137.0;
    constexpr double f = 1.0 / 298.257223563;
    constexpr double e2 = f * (2.0 - f);
    const double lat = latDeg * 0.017453292519943295, lon = lonDeg * 0.017453292519943295;
    const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    xyz[0] = (n + h) * std::cos(lat) * std::cos(lon);
    xyz[1] = (n + h) * std::cos(lat) * std::sin(lon);
    xyz[2] = (n * (1.0 - e2) + h) * std::sin(lat);
}

} // namespace

TpPeAsstPosMgr::TpPeAsstPosMgr(TpPeAsstPosLinks* links, TpPeTimeManager* time)
    : links_(links != nullptr ? links : &noLinks_), time_(time)
{
    // False keeps the construction of this object from calling ResetPosition through links_.
    Invalidate(false);
}

const char* TpPeAsstPosMgr::SourceText(int32_t s)
{
    static const char* const kTexts[]
        = {"FROM_NVRAM", "FROM_KF", "FROM_AGPS", "INVALID", "KF_ASSIST"};
    return s >= 0 && s <= 4 ? kTexts[s] : "INVALID";
}

const char* TpPeAsstPosMgr::UserDynText(int32_t d)
{
    static const char* const kTexts[] = {"STATIC", "MOVING", "HIGH_SPEED", "FLYING"};
    return d >= 0 && d <= 3 ? kTexts[d] : "STATIC";
}

// Falls back to the reference count of the time state while the current count is unknown, and to 0
// without a time manager.
uint32_t TpPeAsstPosMgr::NowLms() const
{
    if (time_ == nullptr)
        return 0;
    const uint32_t now = time_->GetCurrentLms();
    return now != TpPeTimeManager::kUnknown ? now : time_->State().refLms;
}

// Only the source marks a position as gone. pos_, ecef_ and lla_ keep their old values, so readers
// must go by the source or by a getter's return value.
void TpPeAsstPosMgr::Invalidate(bool reset)
{
    source_ = INVALID;
    userDyn_ = STATIC;
    if (reset)
        links_->ResetPosition(1);
}

void TpPeAsstPosMgr::SetUserDyn(int32_t dyn)
{
    // Logged before the assignment, while userDyn_ still holds the old value. The new value is
    // stored without a range check, and UserDynText shows an unknown one as STATIC.
    TP_LOG(
        70, "TpPeAsstPosMgr::SetUserDyn(from:%s to:%s)\n", UserDynText(userDyn_), UserDynText(dyn));
    userDyn_ = dyn;
}

// GPS time is used only when both week and time of week are given, and ageS is then ignored.
// Otherwise the position is stamped with the local millisecond count, and ageS tells how old it
// already was. The week is taken modulo 1024, as the GPS navigation message sends it. A FROM_KF
// position keeps the current user dynamics; other sources set them to STATIC.
void TpPeAsstPosMgr::SetAsstPos(const TpPeAsstPosRecord& pos, int32_t source,
    const uint32_t* gpsWeek, const uint32_t* gpsTowMs, const int32_t* ageS)
{
    TimeInput t;
    if (gpsWeek != nullptr && gpsTowMs != nullptr) {
        t.towMs = *gpsTowMs;
        t.week = *gpsWeek;
        t.modulus = 1024;
    } else {
        t.chip = true;
        t.lms = NowLms();
        t.ageOffset = ageS != nullptr ? *ageS : 0;
    }
    ProcessAssistance(pos, source == FROM_KF ? userDyn_ : STATIC, source, t, 0, false);
}

// The array is filled even when no position is held, so check the return value before using the
// coordinates.
int TpPeAsstPosMgr::GetEcef(double* xyz) const
{
    for (int i = 0; i < 3; ++i)
        xyz[i] = ecef_[i];
    return source_ != INVALID;
}

int TpPeAsstPosMgr::GetLla(double* lla) const
{
    for (int i = 0; i < 3; ++i)
        lla[i] = lla_[i];
    return source_ != INVALID;
}

// reach-kept: the held-position query; the engine's users ask GetPos and its source
int TpPeAsstPosMgr::GetPosIfValid(TpPeAsstPosRecord* out) const
{
    if (source_ == INVALID)
        return 0;
    *out = pos_;
    return 1;
}

int32_t TpPeAsstPosMgr::GetPos(TpPeAsstPosRecord* out) const
{
    *out = pos_;
    return source_;
}

int TpPeAsstPosMgr::GetAgeSec(int32_t* seconds) const
{
    *seconds = -1;
    if (source_ == INVALID || time_ == nullptr)
        return 0;
    // A chipLms_ other than -1 means a stamp in local milliseconds, which can be aged without GPS
    // time. The unsigned difference survives a wrap of the counter. A position stamped at 10000
    // with an offset of 30 is 95 s old at 75000, from 65 + 30.
    if (chipLms_ != -1) {
        *seconds = static_cast<int32_t>((NowLms() - static_cast<uint32_t>(chipLms_)) / 1000u)
            + ageOffset_;
        return 1;
    }
    // A GPS stamp can be aged only once GPS time is known. A stamp that lies ahead of now gives 0,
    // not a negative age.
    if (!time_->IsTimeKnown())
        return 0;
    TpGpsTimeMod ref;
    ref.towMs = gpsTowMs_;
    ref.week = gpsWeek_;
    ref.weekModulus = gpsModulus_;
    int32_t s = 0;
    time_->SecondsFromGpsTime(&s, NowLms(), ref, nullptr);
    *seconds = s < 0 ? 0 : s;
    return 1;
}

// SetAsstPos and Deserialize both end here. The position is stored in its three forms, stamped by
// one of two clocks and aged, and only then is it decided whether to drop, save or forward it. An
// ageOverride of 0 means none.
void TpPeAsstPosMgr::ProcessAssistance(const TpPeAsstPosRecord& pos, int32_t userDyn,
    int32_t source, const TimeInput& t, int32_t ageOverride, bool force)
{
    pos_ = pos;
    // Written as a negation so that NaN gets the default too, along with zero and negative values.
    if (!(pos_.hAcc > 0.0)) {
        TP_LOG(4, "Warning: Using default horizontal accuracy (%f)\n", pos.hAcc);
        pos_.hAcc = 3000.0;
    }
    if (!(pos_.vAcc > 0.0)) {
        TP_LOG(4, "Warning: Using default vertical accuracy (%f)\n", pos.vAcc);
        pos_.vAcc = 300.0;
    }
    LlaToEcef(pos_.lat, pos_.lon, pos_.hgt, ecef_);
    lla_[0] = pos_.lat;
    lla_[1] = pos_.lon;
    lla_[2] = pos_.hgt;
    if (t.chip) {
        chipLms_ = static_cast<int32_t>(t.lms);
        ageOffset_ = t.ageOffset;
    } else {
        // The two stamps exclude each other: -1 sends GetAgeSec to the GPS fields.
        chipLms_ = -1;
        ageOffset_ = 0;
        gpsTowMs_ = t.towMs;
        gpsWeek_ = t.week;
        gpsModulus_ = t.modulus;
    }
    // The old values are saved for the decisions below. source_ must be set before GetAgeSec runs,
    // as that gives no age while the source is INVALID.
    const int32_t prevSource = source_;
    const int32_t prevDyn = userDyn_;
    source_ = source;
    userDyn_ = userDyn;
    int32_t age = -1;
    bool ageKnown = GetAgeSec(&age) != 0;
    if (ageOverride != 0) {
        TP_LOG(166, "TpPeAsstPosMgr::ProcessAssistance - update age from %lu to %lu\n",
            static_cast<unsigned long>(age), static_cast<unsigned long>(ageOverride));
        age = ageOverride;
        ageKnown = true;
    }
    bool usable = true;
    // A stored position soon loses its worth in flight. With a known age of 300 s it is used, at
    // 500 s it stays held but is neither saved nor forwarded, and at 4000 s it is invalidated.
    if (source == FROM_NVRAM && (userDyn == FLYING || links_->IsFlightMode())) {
        TP_LOG(6, "TpPeAsstPosMgr::ProcessAsstPos: flight mode %d. user dyn:%d->%d, pos age: %d\n",
            links_->IsFlightMode() ? 1 : 0, prevDyn, userDyn, age);
        if (ageKnown) {
            if (age > 3600)
                Invalidate(false);
            usable = age <= 360;
        }
    }
    if (source != FROM_KF && usable) {
        Serialize(nullptr, true);
        const bool old600 = !ageKnown || age > 600;
        const bool old120 = !ageKnown || age > 120;
        if (force || prevSource != FROM_KF || old600 || (prevDyn > MOVING && old120))
            links_->SetAsstPos(pos_, ageKnown ? age : -1, source);
    }
    TP_LOG(6,
        "TpPeAsstPosMgr::ProcessAssistance(lla: [%.5f %.5f %.1f] acc: [%.0f %.0f] UserDyn:%s, "
        "Src:%s, AgeS:%d%s)\n",
        pos_.lat, pos_.lon, pos_.hgt, pos_.hAcc, pos_.vAcc, UserDynText(userDyn_),
        SourceText(source_), ageKnown ? age : 0, ageKnown ? "" : "<unknown>");
}

// The words hold, in order, time of week in ms, week, week modulus, user dynamics and source. The
// last two are set here and the rest keep their defaults.
void TpPeAsstPosMgr::InitRecord(TpPeAsstPosRecord* rec, uint32_t fourth, uint32_t fifth)
{
    *rec = TpPeAsstPosRecord();
    rec->word[3] = fourth;
    rec->word[4] = fifth;
}

// The week, word[1], is written ahead of the time of week, word[0], and ReadPosRecord has to match
// this order field by field. Version 0 selects version 5; dynamics are present from version 3 and
// the source from version 4.
void TpPeAsstPosMgr::WritePosRecord(
    const TpPeAsstPosRecord& rec, TpUtlSlogOutput* sink, int version) const
{
    if (version == 0)
        version = 5;
    if (version < 1 || version > 5) {
        TpLog::AssertFailed("tppe_asstposmgr", __LINE__);
        return;
    }
    if (!TpUtlSlogCodec::IsWanted(sink))
        return;
    TpUtlSlogCodec r;
    r.StartRecord(rec.word[4] == 4 ? kRecentType : kNvType, static_cast<uint32_t>(version));
    r.PutDouble(rec.lat);
    r.PutDouble(rec.lon);
    r.PutDouble(rec.hgt);
    r.PutDouble(rec.hAcc);
    r.PutDouble(rec.vAcc);
    r.PutU32(rec.word[1]);
    r.PutU32(rec.word[0]);
    r.PutU32(rec.word[2]);
    if (version >= 3)
        r.PutU16(static_cast<uint16_t>(rec.word[3]));
    if (version >= 4)
        r.PutU16(static_cast<uint16_t>(rec.word[4]));
    r.WriteRecord(sink);
}

// Fields that the record's version lacks read as 0, so the caller must supply a source for
// versions below 4.
bool TpPeAsstPosMgr::ReadPosRecord(TpUtlSlogCodec& r, TpPeAsstPosRecord* out) const
{
    const uint32_t version = r.SubType();
    out->lat = r.GetDouble();
    out->lon = r.GetDouble();
    out->hgt = r.GetDouble();
    out->hAcc = r.GetDouble();
    out->vAcc = r.GetDouble();
    out->word[1] = r.GetU32();
    out->word[0] = r.GetU32();
    out->word[2] = r.GetU32();
    out->word[3] = version >= 3 ? r.GetU16() : 0u;
    out->word[4] = version >= 4 ? r.GetU16() : 0u;
    return r.CheckEnd(__LINE__);
}

void TpPeAsstPosMgr::Serialize(TpUtlSlogOutput* sink, bool keepSource)
{
    if (source_ == INVALID) {
        TP_LOG(6, "TpPeAsstPosMgr::Serialize  returning because asst pos is invalid\n");
        return;
    }
    // A local millisecond count means nothing after a restart, so the stamp is turned into GPS
    // time, less the age the position already had when it came in.
    if (chipLms_ != -1 && time_ != nullptr && time_->IsTimeKnown()) {
        TpGpsTime g;
        time_->LmsToGpsTime(static_cast<uint32_t>(chipLms_), &g, true);
        uint32_t week = g.week;
        int64_t offset = ageOffset_;
        // Whole weeks come off first, then one more is borrowed if the rest reaches back past the
        // start of the week. For 50000 s into week 2300 and an offset of 700000 s, one week and
        // 95200 s come off, and the result is 559600 s of week 2298.
        if (offset >= 604800) {
            week -= static_cast<uint32_t>(offset / 604800);
            offset %= 604800;
        }
        int64_t tow = g.towMs;
        const int64_t offsetMs = offset * 1000;
        if (offsetMs >= tow) {
            tow += 604800000;
            week -= 1;
        }
        gpsTowMs_ = static_cast<uint32_t>(tow - offsetMs);
        // The week is kept in 16 bits, and the modulus stored with it tells a reader how far the
        // number can be trusted, unlike the 1024 weeks of SetAsstPos.
        gpsWeek_ = week & 0xFFFFu;
        gpsModulus_ = 65536;
    }
    TpPeAsstPosRecord rec = pos_;
    rec.word[0] = gpsTowMs_;
    rec.word[1] = gpsWeek_;
    rec.word[2] = gpsModulus_;
    rec.word[3] = static_cast<uint32_t>(userDyn_);
    // Without keepSource the position is saved as FROM_NVRAM, so that on reading back it is
    // subject to the flight-mode age limits in ProcessAssistance.
    rec.word[4] = static_cast<uint32_t>(keepSource ? source_ : FROM_NVRAM);
    WritePosRecord(rec, sink, 5);
    const int n = links_->RecentPosCount();
    for (int i = 0; i < n; ++i) {
        TpPeAsstPosRecord r;
        if (links_->GetRecentPos(i, &r)) {
            // Makes WritePosRecord file this entry under the recent-position type, not as the main
            // record.
            r.word[4] = 4;
            WritePosRecord(r, sink, 5);
        }
    }
}

void TpPeAsstPosMgr::Deserialize(
    TpUtlSlogCodec& record, bool /*errorTest*/, int32_t ageOverride, bool recent, bool force)
{
    // A stored record does not replace a held position unless force is set, and this also holds
    // for recent positions. Versions above 5 have a layout that ReadPosRecord does not know.
    if ((source_ != INVALID && !force) || record.SubType() > 5)
        return;
    if (recent) {
        TpPeAsstPosRecord r;
        if (!ReadPosRecord(record, &r)) {
            TpLog::AssertFailed("tppe_asstposmgr", __LINE__);
            return;
        }
        links_->AddRecentPos(r);
        return;
    }
    TpPeAsstPosRecord r;
    if (!ReadPosRecord(record, &r)) {
        TpLog::AssertFailed("tppe_asstposmgr", __LINE__);
        return;
    }
    // Record 37 carries week, time of week, modulus, user dynamics and source.
    const uint32_t week = r.word[1], tow = r.word[0], modulus = r.word[2];
    const int32_t dyn = static_cast<int32_t>(r.word[3] <= 3 ? r.word[3] : 0);
    int32_t src = static_cast<int32_t>(r.word[4]);
    if (record.SubType() < 4) {
        TP_LOG(52, "~>>> Warning: AsstPos source not derivable.  Assuming FROMNVRAM.\n");
        src = FROM_NVRAM;
    }
    if (src < 0 || src > 4)
        src = FROM_NVRAM;
    const double values[5] = {r.lat, r.lon, r.hgt, r.hAcc, r.vAcc};
    for (double v : values) {
        if (!std::isfinite(v))
            return; // a damaged record must not reach the filter
    }
    // Longitudes up to 360 pass, so both the -180..180 and the 0..360 form are accepted.
    if (!(std::fabs(r.lat) <= 90.0) || !(std::fabs(r.lon) <= 360.0))
        return;
    TP_LOG(6, "TpPeAsstPosMgr::Deserialize(LLA: [%.6f, %.6f, %.0f]  Acc: [%.0f %.0f]\n", r.lat,
        r.lon, r.hgt, r.hAcc, r.vAcc);
    TP_LOG(6, "        GpsTime: [Mod:0x%x Wk:%d Ms:%d]  UserDyn:%s  Src:%s)\n", modulus,
        static_cast<int>(week), static_cast<int>(tow), UserDynText(dyn), SourceText(src));
    TimeInput t;
    t.towMs = tow;
    t.week = week;
    t.modulus = modulus;
    // The final true is force: a usable position is forwarded whatever source was held before,
    // unless its own source is FROM_KF.
    ProcessAssistance(r, dyn, src, t, ageOverride, true);
}
