// The GPS-to-UTC model: sources, the update rule, UTC time of day, navigation words and NV
// record 35.
#include "TpPeUtcMgr.h"

#include <cmath>

#include "TpLog.h"
#include "TpPeTimeManager.h"
#include "TpUtlSlogCodec.h"

namespace {

// Keeps one GPS-to-UTC model and answers time-of-day, offset and navigation-word queries from it.
// Assistance data, decoded subframes and the stored record are each turned into a TpPeUtcModel and
// meet in Update, which accepts a model only if its GPS time stamp is later than that of the
// current one. Changed terms then go through Notify to the time manager and to storage. valid_
// guards the queries, and UtcTimeOfDay relies on its caller having checked it.
constexpr double k2m30 = 9.313225746154785e-10;
constexpr double k2m50 = 8.881784197001252e-16;

// An 8-bit week difference brought into -127..127; +-128 counts as 0.
int32_t WeekDiff8(uint32_t week, uint8_t field)
{
    // With week 2049 the low byte is 1; against a field of 255 the difference is -254, which
    // becomes 2 weeks.
    int32_t d = static_cast<int32_t>(week & 0xFFu) - field;
    if (d > 128)
        d -= 256;
    else if (d < -128)
        d += 256;
    if (d == 128 || d == -128)
        d = 0;
    return d;
}

// x modulo m, never negative.
double Mod(double x, double m) { return x - m * std::floor(x / m); }

} // namespace

TpPeUtcMgr::TpPeUtcMgr(TpPeTimeManager* time) : time_(time) { }

bool TpPeUtcMgr::GetAsstUtc(TpAsstUtc* out) const
{
    if (!valid_)
        return false;
    // Both scales are powers of two, so terms set from integer counts divide back to the same
    // counts and the truncating cast loses nothing.
    out->a0 = static_cast<int32_t>(model_.a0 / k2m30);
    out->a1 = static_cast<int32_t>(model_.a1 / k2m50);
    out->tot = static_cast<uint8_t>(model_.tot / 4096);
    out->wnt = model_.wnt;
    out->dtls = model_.dtls;
    out->wnlsf = model_.wnlsf;
    out->dn = model_.dn;
    out->dtlsf = model_.dtlsf;
    return true;
}

bool TpPeUtcMgr::StampNow(TpPeUtcModel* m) const
{
    TpGpsTime now;
    if (time_ == nullptr
        || time_->LmsToGpsTime(time_->GetCurrentLms(), &now, false) == TpPeTimeManager::kUnknown) {
        // Without a known GPS time, a new model cannot be shown to be later than a valid one, so
        // it is refused. The first model is taken with a zero stamp, which a later dated one can
        // replace.
        if (valid_)
            return false;
        m->refWeek = 0;
        m->refMs = 0;
        return true;
    }
    m->refWeek = now.week;
    m->refMs = static_cast<int32_t>(now.towMs);
    return true;
}

void TpPeUtcMgr::SetAsstUtc(const TpAsstUtc& in, const TpGpsTime* gps)
{
    TpPeUtcModel m;
    m.a0 = in.a0 * k2m30;
    m.a1 = in.a1 * k2m50;
    m.tot = in.tot * 4096;
    m.wnt = in.wnt;
    m.dtls = in.dtls;
    m.wnlsf = in.wnlsf;
    m.dn = static_cast<uint8_t>(in.dn & 7u);
    m.dtlsf = in.dtlsf;
    if (gps != nullptr) {
        m.refWeek = gps->week;
        m.refMs = static_cast<int32_t>(gps->towMs);
    } else if (!StampNow(&m)) {
        return;
    }
    Update(m);
}

void TpPeUtcMgr::Notify() const
{
    if (time_ != nullptr)
        time_->UpdateLeapSecFromUtcModel();
    Serialize(nullptr);
}

void TpPeUtcMgr::Update(const TpPeUtcModel& m)
{
    if (valid_) {
        const bool later
            = m.refWeek > model_.refWeek || (m.refWeek == model_.refWeek && m.refMs > model_.refMs);
        if (!later)
            return;
    }
    // Equal terms still take over the newer stamp, which extends the age limit in GetUtcOffset,
    // but cause no notification or stored record.
    const bool changed = !valid_ || !m.SameTerms(model_);
    model_ = m;
    valid_ = true;
    if (changed)
        Notify();
}

void TpPeUtcMgr::SetFrameMeas(const TpPeFrameMeas& f)
{
    if (!((f.svId >= 1 && f.svId <= 32) || (f.svId >= 66 && f.svId <= 70))) {
        TpLog::AssertFailed("tppe_utcmgr", __LINE__);
        return;
    }
    if (model_.refMs == 0 && time_ != nullptr) {
        TpGpsTime now;
        if (time_->LmsToGpsTime(time_->GetCurrentLms(), &now, false) != TpPeTimeManager::kUnknown) {
            model_.refWeek = now.week;
            model_.refMs = static_cast<int32_t>(now.towMs);
            valid_ = true;
            Notify();
        }
    }
    const uint32_t* w = f.words;
    if (f.subFrame == 1) {
        // A zero health field in subframe 1 admits this satellite's subframe 4. Subframe 5 ends
        // the frame and clears the set, so health has to be confirmed anew in each frame.
        if (TpNavWordUsable(w[2]) && TpNavBits(w[2], 8, 13) == 0)
            healthy_.Set(f.svId);
        return;
    }
    if (f.subFrame == 5) {
        healthy_.ClearAll();
        return;
    }
    if (f.subFrame != 4) {
        TpLog::AssertFailed("tppe_utcmgr", __LINE__);
        return;
    }
    // The value 56 in this field marks the subframe 4 page that carries the UTC terms; other pages
    // are skipped.
    if (healthy_.IsClear(f.svId) || !TpNavWordUsable(w[2]) || TpNavBits(w[2], 22, 27) != 56)
        return;
    for (int i = 5; i <= 9; ++i) {
        if (!TpNavWordUsable(w[i]))
            return;
    }
    TpPeUtcModel m;
    m.a1 = TpNavSignedBits(w[5], 6, 29) * k2m50;
    // A0 is split over two words, 24 high bits and 8 low bits. It is joined unsigned and then
    // cast, so that the top bit becomes the sign.
    const uint32_t a0 = TpNavBits(w[6], 6, 29) << 8 | TpNavBits(w[7], 22, 29);
    m.a0 = static_cast<int32_t>(a0) * k2m30;
    m.tot = static_cast<int32_t>(TpNavBits(w[7], 14, 21) * 4096u);
    m.wnt = static_cast<uint8_t>(TpNavBits(w[7], 6, 13));
    m.dtls = static_cast<int8_t>(TpNavBits(w[8], 22, 29));
    m.wnlsf = static_cast<uint8_t>(TpNavBits(w[8], 14, 21));
    m.dn = static_cast<uint8_t>(TpNavBits(w[8], 6, 13) & 7u);
    m.dtlsf = static_cast<int8_t>(TpNavBits(w[9], 22, 29));
    if (!StampNow(&m))
        return;
    Update(m);
}

double TpPeUtcMgr::UtcTimeOfDay(uint32_t gpsWeek, double tE) const
{
    const TpPeUtcModel& m = model_;
    const int32_t dLsf = WeekDiff8(gpsWeek, m.wnlsf);
    const int32_t dT = WeekDiff8(gpsWeek, m.wnt);
    const double event = m.dn * 86400.0;
    // The leap event falls at the end of day dn. For day 7 that is the week boundary, so the six
    // hours after it belong to the next week, hence the second case.
    const bool near = (dLsf == 0 && std::fabs(tE - event) < 21600.0)
        || (dLsf == 1 && m.dn == 7 && tE < 21600.0);
    const bool past = dLsf > 0 || (dLsf == 0 && tE > event);
    const double dt = (past && !near) ? m.dtlsf : m.dtls;
    const double dtUtc = dt + m.a0 + m.a1 * (tE - m.tot + 604800.0 * dT);
    if (near) {
        const double w = Mod(tE - dtUtc - 43200.0, 86400.0) + 43200.0;
        // The longer modulus makes room for the leap second. With dtls 17, dtlsf 18, zero A0 and
        // A1 and dn 3, tE 259217 gives w = 86400, which stays as 23:59:60; one second later w is
        // 86401 and wraps to 0.
        return Mod(w, 86400.0 + m.dtlsf - m.dtls);
    }
    return Mod(tE - dtUtc, 86400.0);
}

bool TpPeUtcMgr::GetUtcOffset(const TpGpsTime& gps, int32_t* seconds) const
{
    if (!valid_)
        return false;
    const double since = (static_cast<double>(gps.week) - model_.refWeek) * 604800.0
        + (static_cast<double>(gps.towMs) - model_.refMs) / 1000.0;
    // Refuses a model stamped more than 56 days before the requested time.
    if (since > 4838400.0)
        return false;
    const double tE = gps.towMs / 1000.0 + gps.us / 1e6;
    const double gpsTod = Mod(tE, 86400.0);
    double d = std::round(gpsTod - UtcTimeOfDay(gps.week, tE));
    // Must come before the loops, which would not end on an infinite value.
    if (!std::isfinite(d))
        return false;
    // The two times of day can lie on different days. At GPS second 10 with an offset of 18, UTC
    // is 86392, the difference is -86382, and adding a day gives 18.
    while (d > 43200.0)
        d -= 86400.0;
    while (d < -43200.0)
        d += 86400.0;
    *seconds = static_cast<int32_t>(d);
    return true;
}

// Rebuilds words 6 to 9 of the UTC page, the reverse of the decoding in SetFrameMeas. Data sits in
// bits 6 to 29, and the six low parity bits stay zero.
bool TpPeUtcMgr::GetNavWords(uint32_t* word, int number) const
{
    if (word == nullptr) {
        TpLog::AssertFailed("tppe_utcmgr", __LINE__);
        return false;
    }
    if (!valid_ || number < 6 || number > 9)
        return false;
    const uint32_t a1 = static_cast<uint32_t>(static_cast<int32_t>(std::round(model_.a1 / k2m50)));
    const uint32_t a0 = static_cast<uint32_t>(static_cast<int32_t>(std::round(model_.a0 / k2m30)));
    switch (number) {
    case 6:
        *word = (a1 & 0xFFFFFFu) << 6;
        break;
    case 7:
        *word = (a0 >> 8) << 6;
        break;
    case 8:
        *word = (a0 & 0xFFu) << 22 | (static_cast<uint32_t>(model_.tot / 4096) & 0xFFu) << 14
            | static_cast<uint32_t>(model_.wnt) << 6;
        break;
    default:
        *word = (static_cast<uint32_t>(static_cast<uint8_t>(model_.dtls)) << 22)
            | static_cast<uint32_t>(model_.wnlsf) << 14 | static_cast<uint32_t>(model_.dn) << 6;
        break;
    }
    return true;
}

// The order and width of the fields must match Deserialize. A change needs a new version there as
// well.
void TpPeUtcMgr::Serialize(TpUtlSlogOutput* sink) const
{
    if (!valid_ || !TpUtlSlogCodec::IsWanted(sink))
        return;
    TpUtlSlogCodec rec;
    rec.StartRecord(kNvType, kNvVersion);
    rec.PutDouble(model_.a0);
    rec.PutDouble(model_.a1);
    rec.PutS8(model_.dtls);
    rec.PutS32(model_.tot);
    rec.PutU8(model_.wnt);
    rec.PutU8(model_.wnlsf);
    rec.PutU8(model_.dn);
    rec.PutS8(model_.dtlsf);
    rec.PutU16(model_.refWeek);
    rec.PutU32(static_cast<uint32_t>(model_.refMs));
    rec.WriteRecord(sink);
}

void TpPeUtcMgr::Deserialize(TpUtlSlogCodec* record)
{
    if (record == nullptr) {
        TpLog::AssertFailed("tppe_utcmgr", __LINE__);
        return;
    }
    const uint32_t version = record->SubType();
    if (version != 1 && version != 2)
        return;
    TpPeUtcModel m;
    m.a0 = record->GetDouble();
    m.a1 = record->GetDouble();
    m.dtls = record->GetS8();
    m.tot = record->GetS32();
    m.wnt = record->GetU8();
    m.wnlsf = record->GetU8();
    m.dn = record->GetU8();
    m.dtlsf = record->GetS8();
    if (version == 2) {
        m.refWeek = record->GetU16();
        m.refMs = static_cast<int32_t>(record->GetU32());
    }
    // Version 1 has no time stamp, so Update could not rank it; it is read to its end but not
    // used.
    if (!record->CheckEnd(__LINE__) || version == 1)
        return;
    // A damaged record must not reach the time of day: the terms stay within what the
    // broadcast fields can carry (A0 32 bits of 2^-30 s, A1 24 bits of 2^-50 s/s).
    if (!(std::fabs(m.a0) <= 2.0) || !(std::fabs(m.a1) <= 7.5e-9))
        return;
    // The stored model follows the same rule as the other sources, so it cannot replace one with a
    // later stamp.
    Update(m);
}
