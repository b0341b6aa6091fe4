// Clock calibration of extended-ephemeris orbits from the broadcast clock terms, and its NV
// record.
#include "TpPeClkCalMgr.h"

#include "TpAsstRecords.h"
#include "TpGnss.h"
#include "TpGpsTime.h"
#include "TpLog.h"
#include "TpPeTimeManager.h"
#include "TpSettings.h"
#include "TpUtlSlogCodec.h"

namespace {

constexpr int64_t kWeekS = 604800;

const char* GnssName(int32_t gnss)
{
    static const char* const kNames[] = {"GPS", "SBAS", "GLNS", "QZSS"};
    return gnss >= 0 && gnss <= 3 ? kNames[gnss] : "TP_GNSS_unknown";
}

} // namespace

// Starts from a cleared state, since the bits in present_ alone decide whether a slot of records_
// counts. A null time is allowed: NowS() then answers -1 and ages stay unknown.
TpPeClkCalMgr::TpPeClkCalMgr(const TpPeTimeManager* time) : time_(time) { Clear(); }

void TpPeClkCalMgr::Clear()
{
    for (TpPeClkCalRecord& r : records_)
        r = TpPeClkCalRecord();
    for (int i = 0; i < 4; ++i) {
        present_[i].ClearAll();
        applied_[i].ClearAll();
        other_[i].ClearAll();
    }
}

// Seconds on the GPS scale, or -1 while time is unknown. Week 2300 with towMs 86400000 gives 2300
// * 604800 + 86400 = 1391126400.
int64_t TpPeClkCalMgr::NowS() const
{
    if (time_ == nullptr || !time_->IsTimeKnown())
        return -1;
    TpGpsTime t;
    time_->LmsToGpsTime(time_->GetCurrentLms(), &t, true);
    return static_cast<int64_t>(t.week) * kWeekS + t.towMs / 1000;
}

uint32_t TpPeClkCalMgr::FullWeek(uint16_t week, int64_t nowS) const
{
    if (week >= 1024)
        return week;
    // Without a clock the era cannot be chosen by distance, so one rollover is assumed.
    if (nowS < 0)
        return week + 1024u;
    // The 1024-week era nearest now.
    const int64_t nowWeek = nowS / kWeekS;
    // The double modulo keeps the step back within 0..1023 even if week exceeds nowWeek. At
    // nowWeek 2300, week 250 steps back 2 to 2298; week 260 steps back 1016 to 1284, which is over
    // 512 away and so becomes 2308.
    int64_t full = nowWeek - ((nowWeek - week) % 1024 + 1024) % 1024;
    if (nowWeek - full > 512)
        full += 1024;
    return static_cast<uint32_t>(full);
}

void TpPeClkCalMgr::SetBroadcastClock(int32_t gnss, uint8_t sv, const TpPeClkCalRecord& record)
{
    if (!IsGps(gnss, sv))
        return;
    // Missing settings count as the feature being on.
    if (settings_ != nullptr && !settings_->IsFeatureOn(kFeature)) {
        TP_LOG(6, "PQYCalibrate(%s,%d) disabled\n", GnssName(gnss), sv);
        return;
    }
    records_[sv - 1] = record;
    present_[gnss].Set(sv);
    TP_LOG(103, "PQYCalibrate(%s,%d) [%d %d %d]\n", GnssName(gnss), sv, record.af1, record.af0,
        static_cast<int>(record.toc));
}

// Overwrites the clock terms of eph with the stored broadcast ones. Every check comes before the
// first write, so a false return leaves eph untouched.
bool TpPeClkCalMgr::ApplyCalibration(int32_t gnss, TpAsstEph* eph, uint32_t nowS, uint32_t pqyAgeS)
{
    if (eph == nullptr)
        return false;
    const int32_t index = eph->words[0];
    if (index < 0 || index > 31)
        return false;
    const uint8_t sv = static_cast<uint8_t>(index + 1);
    const TpPeClkCalRecord* r = GetValidRecord(gnss, sv);
    if (r == nullptr)
        return false;
    const int64_t ref = static_cast<int64_t>(FullWeek(r->week, nowS)) * kWeekS + r->toc;
    const int64_t age = static_cast<int64_t>(nowS) - ref;
    // A toc ahead of now gives a negative age and passes. A pqyAgeS below three days (259200)
    // refuses whatever the record's age.
    if (age > static_cast<int64_t>(pqyAgeS) || age >= static_cast<int64_t>(kMaxAgeS) + 1
        || pqyAgeS < 3u * 86400u)
        return false;
    eph->words[15] = r->af1;
    eph->words[16] = r->af0;
    eph->words[4] = 2;                                  // URA index
    // A toc of 7200 s is stored as 450.
    eph->words[13] = static_cast<int32_t>(r->toc / 16); // toc in units of 16 s
    applied_[gnss].Set(sv);
    TP_LOG(6, "ApplyCalibrationParameters PQY (%s,%d)(%d,%d)\n", GnssName(gnss), sv,
        static_cast<int>(r->week), static_cast<int>(r->toc));
    return true;
}

// Week 0 stands for "no answer": bad arguments, no valid record, or the satellite missing from the
// chosen set.
uint32_t TpPeClkCalMgr::GetCalWeek(int32_t gnss, uint8_t sv, int which) const
{
    if (gnss < 0 || gnss > 3 || (which != 0 && which != 1))
        return 0;
    const TpUtlSet& set = which == 0 ? applied_[gnss] : other_[gnss];
    const TpPeClkCalRecord* r = GetValidRecord(gnss, sv);
    if (r == nullptr || !set.IsSet(sv))
        return 0;
    return FullWeek(r->week, NowS());
}

// A negative nowS asks for the manager's own clock. -1 means no record or no time, but a toc still
// ahead of now also gives a negative result.
int32_t TpPeClkCalMgr::GetCalAgeSec(int32_t gnss, uint8_t sv, int64_t nowS) const
{
    const TpPeClkCalRecord* r = GetValidRecord(gnss, sv);
    if (nowS < 0)
        nowS = NowS();
    if (r == nullptr || nowS < 0)
        return -1;
    const int64_t ref = static_cast<int64_t>(FullWeek(r->week, nowS)) * kWeekS + r->toc;
    return static_cast<int32_t>(nowS - ref);
}

// reach-kept: the raw record query; the users ask GetValidRecord
const TpPeClkCalRecord* TpPeClkCalMgr::GetRecord(int32_t gnss, uint8_t sv) const
{
    // Ignores present_, so the slot may hold just the cleared defaults.
    return IsGps(gnss, sv) ? &records_[sv - 1] : nullptr;
}

const TpPeClkCalRecord* TpPeClkCalMgr::GetValidRecord(int32_t gnss, uint8_t sv) const
{
    return IsGps(gnss, sv) && present_[gnss].IsSet(sv) ? &records_[sv - 1] : nullptr;
}

// The order of the Put calls is the stored format; Deserialize must read the fields in the same
// order.
void TpPeClkCalMgr::WriteNvRecord(int32_t gnss, uint8_t sv, TpUtlSlogOutput* sink) const
{
    const TpPeClkCalRecord* r = GetValidRecord(gnss, sv);
    if (r == nullptr || !TpUtlSlogCodec::IsWanted(sink))
        return;
    TpUtlSlogCodec rec;
    rec.StartRecord(kNvType, kNvVersion);
    rec.PutU8(static_cast<uint8_t>(gnss));
    rec.PutU8(sv);
    rec.PutU16(r->week);
    rec.PutU32(r->toc);
    rec.PutS32(r->af0);
    rec.PutS32(r->af1);
    rec.WriteRecord(sink);
}

void TpPeClkCalMgr::Serialize(TpUtlSlogOutput* sink) const
{
    // Slots without a valid record are skipped inside WriteNvRecord.
    for (int32_t gnss = 0; gnss < 4; ++gnss)
        for (uint8_t sv = 1; sv <= 32; ++sv)
            WriteNvRecord(gnss, sv, sink);
}

bool TpPeClkCalMgr::Deserialize(TpUtlSlogCodec& record)
{
    if (record.Type() != kNvType || record.SubType() > kNvVersion)
        return false;
    int32_t gnss = 0;
    uint8_t sv = 0;
    // Other versions carry one 16-bit satellite number in place of the two bytes, and gnss stays
    // 0.
    if (record.SubType() == 2) {
        gnss = record.GetU8();
        sv = record.GetU8();
    } else {
        sv = static_cast<uint8_t>(record.GetU16() & 0xFFu);
    }
    TpPeClkCalRecord r;
    r.week = record.GetU16();
    r.toc = record.GetU32();
    r.af0 = record.GetS32();
    r.af1 = record.GetS32();
    if (!record.CheckEnd(__LINE__)) {
        TpLog::AssertFailed("tppe_clkcalibratemgr", __LINE__);
        return false;
    }
    if (!IsGps(gnss, sv))
        return false;
    records_[sv - 1] = r;
    present_[gnss].Set(sv);
    // The present bit has to be set first, because GetCalAgeSec looks the record up through
    // GetValidRecord. With time unknown the age is -1 and the record stays; a record dropped here
    // as too old still returns true.
    const int32_t age = GetCalAgeSec(gnss, sv);
    if (age > static_cast<int32_t>(kMaxAgeS))
        present_[gnss].Reset(sv);
    return true;
}
