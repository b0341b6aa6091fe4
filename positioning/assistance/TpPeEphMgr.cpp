// The GPS and QZSS ephemeris manager: sources, queries, subframe assembly and NV records.
#include "TpPeEphMgr.h"

#include <cstring>

#include "TpLog.h"
#include "TpPeTimeManager.h"
#include "TpUtlSlogCodec.h"

namespace {
// Word of af0 in an assistance ephemeris.
constexpr int kAf0Word = 16;

// Where the data bits of subframe words land in the packed record. pos counts from the most
// significant of the word's 24 data bits; offset counts from the most significant bit of the
// packed field. Field -1 is the IODE (the low byte of IODC), -2 the week.
struct Segment {
    uint8_t sf;   // 1..3
    uint8_t word; // 3..10
    uint8_t pos;
    uint8_t width;
    // Either an index into kTpPeEphFields or one of the two negative markers below.
    int8_t field;
    // Nonzero for the later part of a field split over two words: M0 has 8 bits in word 4 at
    // offset 0 and 24 bits in word 5 at offset 8.
    uint8_t offset;
};

// PackSubframes skips these bits, as IODC already holds them; GetSubframeBits rebuilds them from
// IODC.
constexpr int8_t kIode = -1;
// Kept apart because the sent week may need a step of one to become the week of toe.
constexpr int8_t kWeek = -2;

// clang-format off
constexpr Segment kSegments[] = {
    {1, 3, 0, 10, kWeek, 0}, {1, 3, 10, 2, TP_EPHF_CODE_L2, 0}, {1, 3, 12, 4, TP_EPHF_URA, 0},
    {1, 3, 16, 6, TP_EPHF_HEALTH, 0}, {1, 3, 22, 2, TP_EPHF_IODC, 0},
    {1, 4, 0, 1, TP_EPHF_L2P, 0}, {1, 4, 1, 23, TP_EPHF_RES1, 0},
    {1, 5, 0, 24, TP_EPHF_RES2, 0}, {1, 6, 0, 24, TP_EPHF_RES3, 0},
    {1, 7, 0, 16, TP_EPHF_RES4, 0}, {1, 7, 16, 8, TP_EPHF_TGD, 0},
    {1, 8, 0, 8, TP_EPHF_IODC, 2}, {1, 8, 8, 16, TP_EPHF_TOC, 0},
    {1, 9, 0, 8, TP_EPHF_AF2, 0}, {1, 9, 8, 16, TP_EPHF_AF1, 0},
    {1, 10, 0, 22, TP_EPHF_AF0, 0},
    {2, 3, 0, 8, kIode, 0}, {2, 3, 8, 16, TP_EPHF_CRS, 0},
    {2, 4, 0, 16, TP_EPHF_DN, 0}, {2, 4, 16, 8, TP_EPHF_M0, 0}, {2, 5, 0, 24, TP_EPHF_M0, 8},
    {2, 6, 0, 16, TP_EPHF_CUC, 0}, {2, 6, 16, 8, TP_EPHF_E, 0}, {2, 7, 0, 24, TP_EPHF_E, 8},
    {2, 8, 0, 16, TP_EPHF_CUS, 0}, {2, 8, 16, 8, TP_EPHF_SQRTA, 0},
    {2, 9, 0, 24, TP_EPHF_SQRTA, 8},
    {2, 10, 0, 16, TP_EPHF_TOE, 0}, {2, 10, 16, 1, TP_EPHF_FIT, 0}, {2, 10, 17, 5, TP_EPHF_AODO, 0},
    {3, 3, 0, 16, TP_EPHF_CIC, 0}, {3, 3, 16, 8, TP_EPHF_OMEGA0, 0},
    {3, 4, 0, 24, TP_EPHF_OMEGA0, 8},
    {3, 5, 0, 16, TP_EPHF_CIS, 0}, {3, 5, 16, 8, TP_EPHF_I0, 0}, {3, 6, 0, 24, TP_EPHF_I0, 8},
    {3, 7, 0, 16, TP_EPHF_CRC, 0}, {3, 7, 16, 8, TP_EPHF_OMEGA, 0},
    {3, 8, 0, 24, TP_EPHF_OMEGA, 8},
    {3, 9, 0, 24, TP_EPHF_OMEGADOT, 0},
    {3, 10, 0, 8, kIode, 0}, {3, 10, 8, 14, TP_EPHF_IDOT, 0},
};
// clang-format on

uint32_t Bits(uint32_t data24, uint32_t pos, uint32_t width)
{
    // Needs pos + width to be at most 24. For the health field, pos 16 and width 6 give a shift of
    // 2 and the mask 0x3F.
    return (data24 >> (24 - pos - width)) & ((1u << width) - 1u);
}

// Issue number of one subframe, where data[i] is word i + 3. Subframe 1 yields the 10-bit IODC:
// low bits 1 in data[0] and 0x2C on top of data[5] make 0x12C. Subframes 2 and 3 yield the 8-bit
// IODE, here expected to be 0x2C.
uint32_t Iod(int sf, const uint32_t* data)
{
    if (sf == 1)
        return ((data[0] & 3u) << 8) | (data[5] >> 16);
    if (sf == 2)
        return data[0] >> 16;
    return data[7] >> 16;
}

} // namespace

// Null links are replaced by the built-in noLinks_, so the methods call through links_ without
// testing it.
TpPeEphMgr::TpPeEphMgr(int32_t gnss, TpPeTimeManager* time, TpPeEphLinks* links)
    : gnss_(gnss), time_(time), links_(links != nullptr ? links : &noLinks_)
{ }

const char* TpPeEphMgr::GnssText() const
{
    switch (gnss_) {
    case 0:
        return "GPS";
    case 1:
        return "SBAS";
    case 2:
        return "GLNS";
    case 3:
        return "QZSS";
    default:
        return "<unk>";
    }
}

// Satellite numbers are 1-based and arrays are indexed with sv - 1, so this test must come before
// such an access.
bool TpPeEphMgr::CheckSv(uint8_t sv) const { return sv >= 1 && sv <= kMaxSv; }

uint32_t TpPeEphMgr::Now() const { return time_ != nullptr ? time_->GetCurrentLms() : 0u; }

// A true answer also proves time_ is not null, which FillWeek relies on.
bool TpPeEphMgr::TimeKnown() const { return time_ != nullptr && time_->IsTimeKnown(); }

// The packed words in main_ stay; clearing valid_ is what hides them. The NV and PQY copies and
// the subframe pools are not touched.
void TpPeEphMgr::Clear()
{
    valid_.ClearAll();
    unhealthy_.ClearAll();
    verified_.ClearAll();
    visComputed_.ClearAll();
    visible_.ClearAll();
    visLms_ = 0xFFFFFFFFu;
}

// Grades the stored record from validity through health to age, and the first failing test decides
// the code. It is not a pure query: a usable record without a week gets one written into main_.
int TpPeEphMgr::CheckEph(uint8_t sv, uint32_t lms, double* toeTime, int32_t* kind)
{
    if (!CheckSv(sv))
        return kBadSv;
    if (valid_.IsClear(sv))
        return kNoEph;
    if (!TimeKnown())
        return kNoTime;
    TpPeEphRecord r;
    TpDecodeEph(main_[sv - 1], gnss_, &r);
    if (r.sourceKind == TP_EPH_SRC_PQY && links_->IsPqyBad(gnss_, sv))
        return kNoEph;
    // Both outputs are filled before the later tests, so they can be set although the result is
    // not kUsable. On the earlier returns they are left as they were.
    if (toeTime != nullptr)
        *toeTime = r.weekKnown ? (r.week + 1024.0) * 604800.0 + r.toe : 0.0;
    if (kind != nullptr)
        *kind = r.sourceKind;
    if (r.sv != sv)
        return kBadSv;
    // URA index 15 means no accuracy is promised, so it is treated like a bad health word.
    if ((static_cast<uint32_t>(r.health) & HealthMask()) != 0 || r.ura == 15)
        return kUnhealthy;
    // INT32_MAX is the "no distance" answer and must be ruled out before the fit test.
    const int32_t diff = ToeDiffMs(r, lms);
    if (diff == INT32_MAX || !IsInFitInterval(r, diff, 0))
        return kBeyondFit;
    // Done last on purpose: the fit test has just placed toe near lms, so the week can be inferred
    // from the current one.
    if (!r.weekKnown)
        FillWeek(sv, lms, r);
    return kUsable;
}

// Derives the week of toe from the current week and the distance to toe. The caller must have
// checked sv and that time is known.
void TpPeEphMgr::FillWeek(uint8_t sv, uint32_t lms, const TpPeEphRecord& r)
{
    TpGpsTime now;
    if (time_->LmsToGpsTime(lms, &now, true) == TpPeTimeManager::kUnknown)
        return;
    const int32_t d = GpsTimeDiffMs(0u, 1u, static_cast<uint32_t>(r.toe), lms);
    // With towMs 604000000 and d 800000 the sum is 604800000, past the last millisecond 604799999,
    // so toe lies in the next week. A negative sum means the previous week. The 64-bit type keeps
    // the addition from overflowing.
    const int64_t sum = static_cast<int64_t>(now.towMs) + d;
    int32_t week = now.week;
    if (sum < 0)
        --week;
    else if (sum > 604799999)
        ++week;
    TpEphPut(main_[sv - 1], TP_EPHF_WEEK_KNOWN, 1);
    TpEphPut(main_[sv - 1], TP_EPHF_WEEK, static_cast<uint32_t>(week) & 1023u);
}

// Decodes the stored record, or the candidate in storage, for which valid_ is not consulted. Age
// is not tested. The decode happens before the health and URA refusals, so out is filled even when
// those return 0; SetDataSubFrmMeas uses this to report the health of a refused record.
int TpPeEphMgr::GetEph(
    uint8_t sv, TpPeEphRecord* out, bool includeSuspected, const TpPeEphPacked* storage)
{
    if (!CheckSv(sv) || out == nullptr) {
        TpLog::AssertFailed("tppe_ephmgr", __LINE__);
        return 0;
    }
    if (storage == nullptr && valid_.IsClear(sv))
        return 0;
    TpDecodeEph(storage != nullptr ? *storage : main_[sv - 1], gnss_, out);
    if (out->sourceKind == TP_EPH_SRC_PQY && !includeSuspected && links_->IsPqyBad(gnss_, sv))
        return 0;
    if (out->sv != sv)
        return 0;
    if ((static_cast<uint32_t>(out->health) & HealthMask()) != 0 || out->ura == 15)
        return 0;
    // CheckEph may write the missing week into main_, hence the second decode. A candidate in
    // storage is left out because FillWeek changes main_ alone. The week can still be unknown
    // afterwards if the record is not usable.
    if (!out->weekKnown && storage == nullptr) {
        (void)CheckEph(sv, Now());
        TpDecodeEph(main_[sv - 1], gnss_, out);
    }
    return 1;
}

// CheckEph must run first: it tests the age, which GetEph does not, and may fill in the week that
// is then unpacked.
int TpPeEphMgr::GetAsstEph(uint8_t sv, TpAsstEph* out, int32_t* kind)
{
    if (CheckEph(sv, Now()) != kUsable)
        return 0;
    TpPeEphRecord r;
    if (!GetEph(sv, &r, false))
        return 0;
    TpUnpackAsstEph(main_[sv - 1], out);
    if (kind != nullptr)
        *kind = r.sourceKind;
    return 1;
}

int TpPeEphMgr::GetSatPos(
    uint8_t sv, double clockMs, double orbitMs, double extraRotS, TpSatPos* out)
{
    // No fit-interval test is made here, so an old record still yields a position; callers that
    // care about age use IsEphUsableAt.
    TpPeEphRecord r;
    if (!GetEph(sv, &r, false))
        return 0;
    return ComputeSatPos(r, clockMs, orbitMs, extraRotS, out);
}

bool TpPeEphMgr::IsEphUsableAt(uint8_t sv, int32_t* kind, uint32_t lms)
{
    return CheckEph(sv, lms, nullptr, kind) == kUsable;
}

// True if the record will still be usable two hours from now and its source is good enough:
// assistance data, or broadcast data confirmed by repetition. PQY records do not qualify, so
// SetDataSubFrmMeas keeps collecting subframes for them.
bool TpPeEphMgr::HasLastingEph(uint8_t sv)
{
    int32_t kind = 0;
    if (CheckEph(sv, Now() + 7200000u, nullptr, &kind) != kUsable)
        return false;
    return kind == TP_EPH_SRC_ASSIST || (kind == TP_EPH_SRC_BROADCAST && verified_.IsSet(sv));
}

int TpPeEphMgr::GetSourceKind(uint8_t sv, int32_t* kind) const
{
    // The packed field holds the kind less one. On a 0 return kind is left unwritten.
    if (!CheckSv(sv) || valid_.IsClear(sv))
        return 0;
    *kind = static_cast<int32_t>(TpEphGet(main_[sv - 1], TP_EPHF_KIND)) + 1;
    return 1;
}

TpUtlSet TpPeEphMgr::GetRecentUnhealthySet()
{
    const uint32_t now = Now();
    for (uint8_t sv = 1; sv <= kMaxSv; ++sv) {
        // The unsigned difference stays right when the millisecond counter wraps: now 100 and a
        // stored 0xFFFFFF9C give 200. Expired bits are cleared as a side effect.
        if (unhealthy_.IsSet(sv) && now - unhealthyLms_[sv - 1] > kUnhealthyKeepMs)
            unhealthy_.Reset(sv);
    }
    return unhealthy_;
}

// The results are indexed by SvIdOf(sv), not by sv. The three output sets may be null and are
// added to, not cleared, so the caller must pass them empty to get a fresh answer.
TpUtlSet TpPeEphMgr::GetEphSetsBySource(TpUtlSet* bcast, TpUtlSet* asst, TpUtlSet* pqy)
{
    TpUtlSet all;
    const uint32_t now = Now();
    for (uint8_t sv = 1; sv <= kMaxSv; ++sv) {
        int32_t kind = 0;
        if (CheckEph(sv, now, nullptr, &kind) != kUsable)
            continue;
        const uint32_t id = SvIdOf(sv);
        all.Set(id);
        TpUtlSet* target = kind == TP_EPH_SRC_BROADCAST ? bcast
            : kind == TP_EPH_SRC_ASSIST                 ? asst
            : kind == TP_EPH_SRC_PQY                    ? pqy
                                                        : nullptr;
        if (target != nullptr)
            target->Set(id);
    }
    return all;
}

// reach-kept: its Part lists it among the manager's operations; no part of this system calls it
int TpPeEphMgr::GetUsableEphSet(TpUtlSet* set, int32_t* seconds)
{
    // Works on the copies kept by Deserialize, not on main_, so later updates do not show here.
    // Entries of seconds are written just for satellites put in the set.
    set->ClearAll();
    if (!TimeKnown())
        return 0;
    int count = 0;
    for (uint8_t sv = 1; sv <= kMaxSv; ++sv) {
        if (nvRestored_.IsClear(sv))
            continue;
        TpPeEphRecord r;
        TpDecodeEph(nv_[sv - 1], gnss_, &r);
        const int32_t d = ToeDiffMs(r, 0u);
        if (d != INT32_MAX && IsInFitInterval(r, d, 300000u)) {
            set->Set(sv);
            seconds[sv - 1] = d / 1000;
            ++count;
        }
    }
    return count;
}

// Examines the PQY copies that SetAsstEph keeps aside, even where main_ holds a record from
// another source. Both arrays need kMaxSv entries.
int TpPeEphMgr::GetUsablePqyEphSet(TpUtlSet* set, int32_t* seconds, int32_t* calAge)
{
    set->ClearAll();
    // INT32_MAX marks "unknown", so an entry can be told from a real value even when the method
    // returns early.
    for (int i = 0; i < kMaxSv; ++i) {
        seconds[i] = INT32_MAX;
        calAge[i] = INT32_MAX;
    }
    if (!TimeKnown())
        return 0;
    int count = 0;
    for (uint8_t sv = 1; sv <= kMaxSv; ++sv) {
        if (pqySet_.IsClear(sv))
            continue;
        TpPeEphRecord r;
        TpDecodeEph(pqy_[sv - 1], gnss_, &r);
        const int32_t d = ToeDiffMs(r, 0u);
        if (d != INT32_MAX && IsInFitInterval(r, d, 300000u)) {
            set->Set(sv);
            seconds[sv - 1] = d / 1000;
            // Zero and negative ages are not passed on; such entries keep INT32_MAX.
            const int32_t cal = links_->GetCalAgeSec(gnss_, sv);
            if (cal > 0)
                calAge[sv - 1] = cal;
            ++count;
        }
    }
    return count;
}

// Caches one answer per satellite for one moment. The cache looks at sv and time alone, so within
// its window userXyz and rec do not affect an answer already computed. Failures for lack of time
// or record are not cached and are retried.
bool TpPeEphMgr::IsVisibleAt(
    uint8_t sv, uint32_t lms, const double* userXyz, const TpPeEphRecord* rec)
{
    if (!CheckSv(sv))
        return false;
    const int32_t age = static_cast<int32_t>(lms - visLms_);
    // The marker needs its own test: lms 500 less 0xFFFFFFFF wraps to 501, which would pass as a
    // fresh cache. The window stays anchored at the first lms and does not slide with later calls.
    if (visLms_ != 0xFFFFFFFFu && age >= -999 && age <= 999) {
        if (visComputed_.IsSet(sv))
            return visible_.IsSet(sv);
    } else {
        visComputed_.ClearAll();
        visible_.ClearAll();
        visLms_ = lms;
    }
    if (!TimeKnown())
        return false;
    TpPeEphRecord r;
    if (rec != nullptr)
        r = *rec;
    else if (!GetEph(sv, &r, false))
        return false;
    const int32_t d = ToeDiffMs(r, lms);
    bool vis = false;
    // The sign is turned and milliseconds become seconds: a d of -3600000 is passed as 3600.0.
    if (d != INT32_MAX && IsInFitInterval(r, d, 300000u))
        vis = IsAboveHorizon(-d / 1000.0, userXyz, r);
    visComputed_.Set(sv);
    if (vis)
        visible_.Set(sv);
    return vis;
}

// dflt covers just a missing assistance position; unknown time or a missing record still gives
// false.
bool TpPeEphMgr::IsVisibleFromAsstPos(uint8_t sv, uint32_t lms, bool dflt, const TpPeEphRecord* rec)
{
    double xyz[3];
    if (!links_->GetAsstPosEcef(xyz))
        return dflt;
    return IsVisibleAt(sv, lms, xyz, rec);
}

// Takes an assistance or PQY record into main_ unless a better source is already usable. Bad
// health, URA 15 or an index outside 0..31 is refused before anything is stored.
int TpPeEphMgr::SetAsstEph(const TpAsstEph& eph, int32_t kind)
{
    const int32_t index = eph.words[0];
    if ((static_cast<uint32_t>(eph.words[5]) & HealthMask()) != 0 || eph.words[4] == 15 || index < 0
        || index > 31)
        return 0;
    const uint8_t sv = static_cast<uint8_t>(index + 1);
    // A nonzero words[1] overrides the caller's kind. The copy in pqy_ is taken before the
    // precedence test, so it is updated even if main_ keeps its present record and 0 is returned.
    if (eph.words[1] != 0) {
        TpPackAsstEph(sv, TP_EPH_SRC_PQY, eph, &pqy_[sv - 1]);
        pqySet_.Set(sv);
        kind = TP_EPH_SRC_PQY;
    }
    int32_t present = 0;
    // A lower kind number wins. An equal or higher one is replaced, and so is a record that is no
    // longer usable.
    if (CheckEph(sv, Now(), nullptr, &present) == kUsable && present < kind)
        return 0;
    TpAsstEph packed = eph;
    if (gnss_ == 0 && kind == TP_EPH_SRC_PQY) {
        // Quality assurance's test of the PQY checks: a clock error of the setting's distance
        // on one of its two satellites.
        const TpPqyErrorSetting error = links_->GetPqyErrorSetting();
        if (error.sat1 != 0 && (sv == error.sat1 || sv == error.sat2)) {
            // The af0 unit of 2^-31 s times the speed of light. A distance of 1000 m thus adds
            // 7163 units, the fraction being cut off. The change goes into the copy packed, not
            // into eph or pqy_.
            constexpr double kAf0Metres = 0.13960174191743135; // metres of one af0 unit
            packed.words[kAf0Word] = static_cast<int32_t>(
                packed.words[kAf0Word] + static_cast<int32_t>(error.distance / kAf0Metres));
            // Reported once: after the first satellite of the pair both bits are set, and the
            // second one stays silent.
            if (CheckSv(static_cast<uint8_t>(error.sat1))
                && CheckSv(static_cast<uint8_t>(error.sat2))
                && pqyErrorReported_.IsClear(static_cast<uint8_t>(error.sat1))
                && pqyErrorReported_.IsClear(static_cast<uint8_t>(error.sat2))) {
                TP_LOG(5, "\aPQY error: SVID {%d,%d} %dkm\n", error.sat1, error.sat2,
                    static_cast<int>(error.distance / 1000));
                pqyErrorReported_.Set(static_cast<uint8_t>(error.sat1));
                pqyErrorReported_.Set(static_cast<uint8_t>(error.sat2));
            }
        }
    }
    TpPackAsstEph(sv, kind, packed, &main_[sv - 1]);
    valid_.Set(sv);
    // The cached visibility was computed from the replaced record.
    visComputed_.Reset(sv);
    visible_.Reset(sv);
    (void)CheckEph(sv, Now());
    // Written after the CheckEph call above, so a week filled in there reaches the NV record;
    // Serialize leaves out records without a week unless forced.
    WriteNvRecord(sv, nullptr, false);
    TpPeEphRecord r;
    if (GetEph(sv, &r, false))
        links_->SetAlmFromEph(r);
    return 1;
}

// Withdraws the record by clearing valid_; the packed words stay in main_. The satellite's
// stitcher is released as well, so stitching starts afresh, while its Subframes entry is kept.
void TpPeEphMgr::DeleteEph(uint8_t sv)
{
    if (!CheckSv(sv)) {
        TpLog::AssertFailed("tppe_ephmgr", __LINE__);
        return;
    }
    valid_.Reset(sv);
    visible_.Reset(sv);
    links_->DeleteRangeAid(SvIdOf(sv));
    for (int i = 0; i < kPoolSize; ++i) {
        if (stitchKey_[i] == sv)
            stitchKey_[i] = 0;
    }
    dropped_ = true;
    if (TpUtlSlogCodec::IsWanted(nullptr)) {
        TpUtlSlogCodec rec;
        rec.StartRecord(kDeletedType, 2);
        rec.PutU8(static_cast<uint8_t>(gnss_));
        rec.PutU8(sv);
        rec.WriteRecord(nullptr);
    }
}

// reach-kept: removal of a PQY-derived record; nothing here drops one on its own
void TpPeEphMgr::DropPqyEph(uint8_t sv)
{
    // GetSourceKind also rejects a bad sv and an absent record, so neither needs a test here.
    int32_t kind = 0;
    if (GetSourceKind(sv, &kind) && kind == TP_EPH_SRC_PQY)
        valid_.Reset(sv);
}

// ------------------------------------------------------------------ subframes

TpPeEphStitchMgr* TpPeEphMgr::FindOrCreateStitcher(uint8_t sv)
{
    // Finds the satellite's slot, else takes a free one, else evicts the one unused for longest.
    // Key 0 marks a free slot, which works because satellite numbers start at 1. The scan does not
    // stop at a free slot, since the match may lie behind it.
    int freeSlot = -1, oldest = -1;
    const uint32_t now = Now();
    for (int i = 0; i < kPoolSize; ++i) {
        if (stitchKey_[i] == sv) {
            stitchLms_[i] = now; // the record's time moves on with each subframe
            return &stitch_[i];
        }
        if (stitchKey_[i] == 0) {
            if (freeSlot < 0)
                freeSlot = i;
            continue;
        }
        // Ages are unsigned differences and survive a counter wrap. On equal age the higher
        // satellite number is evicted.
        const uint32_t age = now - stitchLms_[i];
        if (oldest < 0 || age > now - stitchLms_[oldest]
            || (age == now - stitchLms_[oldest] && stitchKey_[i] > stitchKey_[oldest]))
            oldest = i;
    }
    const int slot = freeSlot >= 0 ? freeSlot : oldest;
    stitchKey_[slot] = sv;
    stitchLms_[slot] = now;
    stitch_[slot].Reset(now);
    return &stitch_[slot];
}

// Same search and eviction as for the stitchers, but a hit does not renew lms; the caller has to
// do that to keep the entry from looking old. The pointer is good until the entry is reused for
// another satellite.
TpPeEphMgr::Subframes* TpPeEphMgr::FindOrCreateSubframes(uint8_t sv)
{
    Subframes* freeSlot = nullptr;
    Subframes* oldest = nullptr;
    const uint32_t now = Now();
    for (Subframes& s : pool_) {
        if (s.key == sv)
            return &s;
        if (s.key == 0) {
            if (freeSlot == nullptr)
                freeSlot = &s;
            continue;
        }
        if (oldest == nullptr || now - s.lms > now - oldest->lms
            || (now - s.lms == now - oldest->lms && s.key > oldest->key))
            oldest = &s;
    }
    Subframes* slot = freeSlot != nullptr ? freeSlot : oldest;
    *slot = Subframes();
    slot->key = sv;
    slot->lms = now;
    return slot;
}

// Builds a packed broadcast record from three collected subframes. The caller must already have
// checked that they belong to the same issue, since the IODE copies are dropped here without
// comparison.
void TpPeEphMgr::PackSubframes(
    const Subframes& s, uint8_t sv, uint32_t towSec, TpPeEphPacked* out) const
{
    *out = TpPeEphPacked();
    TpEphPut(*out, TP_EPHF_SV, sv);
    uint32_t week = 0;
    for (const Segment& g : kSegments) {
        const uint32_t v = Bits(s.data[g.sf - 1][g.word - 3], g.pos, g.width);
        if (g.field == kWeek) {
            week = v;
        } else if (g.field >= 0) {
            const TpPeEphFieldDef& f = kTpPeEphFields[g.field];
            out->Put(f.start + g.offset, g.width, v);
        }
    }
    // Must follow the loop, which fills in toe. The sent week belongs to towSec, and half a week
    // (302400 s) decides whether toe lies across the boundary. With towSec 604000 and toe 0 the
    // week goes up by one; with towSec 100 and toe 604784 it goes down by one, as adding 1023
    // modulo 1024 does.
    const uint32_t toeS = TpEphGet(*out, TP_EPHF_TOE) * 16u;
    if (toeS + 302400u < towSec)
        week += 1;
    else if (towSec + 302400u < toeS)
        week += 1023;
    TpEphPut(*out, TP_EPHF_WEEK, week & 1023u);
    TpEphPut(*out, TP_EPHF_WEEK_KNOWN, 1);
    // Stored less one, as GetSourceKind expects.
    TpEphPut(*out, TP_EPHF_KIND, TP_EPH_SRC_BROADCAST - 1);
}

// Takes one received subframe, compares it with what is held for the satellite, and stores a new
// record in main_ once three matching subframes are present. Status 0 means the last words matched
// the held ones, 1 that they are held but not confirmed, 2 that the next reception replaces them.
// A bit in mask marks a subframe that differed and has not been confirmed since.
void TpPeEphMgr::SetDataSubFrmMeas(const TpPeSubFrmMeas& meas)
{
    const uint16_t id = meas.svId;
    if (!((id >= 1 && id <= 32) || (id >= 66 && id <= 70)) || meas.subFrame < 1
        || meas.subFrame > 3) {
        TpLog::AssertFailed("tppe_ephmgr", __LINE__);
        return;
    }
    if (id >= 66)
        TP_LOG(6, "TpPeEphMgr::SetDataSubFrmMeas QZSS:%d eph\n", id);
    const int32_t gnss = id >= 66 ? 3 : 0;
    // QZSS ids 66..70 become satellites 1..5.
    const uint8_t sv = static_cast<uint8_t>(id >= 66 ? id - 65 : id);
    // A record good for two more hours makes the subframes unnecessary.
    if (gnss != gnss_ || HasLastingEph(sv))
        return;

    Subframes* s = FindOrCreateSubframes(sv);
    s->lms = Now();
    const uint32_t mask = HealthMask();
    // Read before the loop below can overwrite subframe 1. The shift by 2 brings down the 6 health
    // bits of word 3.
    const bool storedBad = ((s->data[0][0] >> 2) & 0x3Fu & mask) != 0;

    // With stitching the on-air words go to the satellite's stitcher first; once it holds a
    // complete set, all three subframes are taken from it.
    uint32_t frames[3][8];
    int first = meas.subFrame - 1, last = meas.subFrame - 1;
    const bool stitched = stitching_;
    if (stitched) {
        TpPeEphStitchMgr* st = FindOrCreateStitcher(sv);
        if (!st->SetSubframe(meas.subFrame, meas.towSec, meas.words, Now()))
            return;
        for (int sf = 1; sf <= 3; ++sf) {
            for (int p = 0; p < 8; ++p)
                frames[sf - 1][p] = st->Data(sf, p);
        }
        // The stitcher delivers complete sets, so the loop covers three subframes instead of the
        // one received.
        first = 0;
        last = 2;
    } else {
        for (int w = 0; w < 8; ++w) {
            if ((meas.words[w] & 0xC0000000u) != 0)
                return; // a word that did not decode ends the update
            // Drops the 6 parity bits below the 24 data bits.
            frames[first][w] = (meas.words[w] >> 6) & 0xFFFFFFu;
        }
    }
    bool changed = false;
    for (int i = first; i <= last; ++i) {
        const uint32_t* data = frames[i];
        // The held words were given up earlier, so the new ones are taken without comparison. The
        // mask bit stays, and one more matching reception is needed to clear it.
        if (s->status[i] == 2) {
            std::memcpy(s->data[i], data, sizeof frames[i]);
            s->status[i] = 1;
            continue;
        }
        // While the held subframe 1 is unhealthy, a new one replaces it directly. If still
        // unhealthy it counts as confirmed; if healthy again, status 2 makes the next reception be
        // taken too.
        if (i == 0 && storedBad) {
            std::memcpy(s->data[i], data, sizeof frames[i]);
            s->status[i] = ((data[0] >> 2) & 0x3Fu & mask) != 0 ? 0 : 2;
            continue;
        }
        const bool sameIod = Iod(i + 1, s->data[i]) == Iod(i + 1, data);
        bool sameWords = true;
        for (int w = 0; w < 8; ++w) {
            // Stitched subframe 1 words 4, 5 and 6 (reserved) are not required, so not compared.
            if (!(stitched && i == 0 && w >= 1 && w <= 3) && s->data[i][w] != data[w])
                sameWords = false;
        }
        if (sameIod && sameWords) {
            s->status[i] = 0;
            s->mask &= ~(1u << i);
            continue;
        }
        // On a difference the held words are kept at first. Without stitching, a new issue takes
        // three receptions: the first sets status 2, the second is stored with status 1, the third
        // matches and clears the mask bit. A difference under the same issue after a match goes to
        // 1 first, so one odd reception does not discard the held words.
        s->mask |= 1u << i;
        if (s->status[i] == 1) {
            s->status[i] = 2;
            changed = changed || sameIod;
        } else {
            s->status[i] = sameIod ? 1 : 2;
        }
        if (stitched && !sameIod) {
            // A new issue from the stitcher is stored at once.
            std::memcpy(s->data[i], data, sizeof frames[i]);
            s->status[i] = 1;
        }
    }

    // The same issue number arrived with different words before the held ones were confirmed. A
    // broadcast record built from them and not verified is therefore withdrawn.
    if (changed) {
        int32_t kind = 0;
        if (CheckEph(sv, Now(), nullptr, &kind) == kUsable && kind == TP_EPH_SRC_BROADCAST
            && verified_.IsClear(sv))
            DeleteEph(sv);
    }

    // The unhealthy state was received again. Marking it needs a known time because
    // GetRecentUnhealthySet expires by age; without time the code goes on to the checks below.
    if (storedBad && s->status[0] == 0) {
        if (TimeKnown()) {
            unhealthyLms_[sv - 1] = Now();
            unhealthy_.Set(sv);
            verified_.Reset(sv);
            links_->ReportHealth(SvIdOf(sv), false);
            return;
        }
    } else if (s->status[0] == 2) {
        return;
    }

    if (s->status[1] == 2 || s->status[2] == 2)
        return;
    // The low 8 bits of IODC must equal the IODE of subframes 2 and 3. Otherwise the set straddles
    // a change of issue, and mixing it would give a wrong orbit.
    const uint32_t iode = Iod(1, s->data[0]) & 0xFFu;
    if (iode != Iod(2, s->data[1]) || iode != Iod(3, s->data[2]))
        return;
    if (s->mask != 0) {
        TP_LOG(6, "EphMgr new eph, wait to be verified %s: %02d\n", GnssText(), sv);
        return;
    }

    // Status 1 is enough to store a record, but verified needs three times status 0.
    verified_.Reset(sv);
    if (s->status[0] == 0 && s->status[1] == 0 && s->status[2] == 0) {
        verified_.Set(sv);
        TpPeEphRecord stored;
        if (GetEph(sv, &stored, false))
            links_->SetAlmFromEph(stored);
    }

    TpPeEphRecord oldRec;
    // Suspected PQY records are included so that they too can be compared with the broadcast one.
    // The old words are saved because packing overwrites main_ in place and a rejection must
    // restore them.
    const bool haveOld = GetEph(sv, &oldRec, true) != 0;
    const TpPeEphPacked saved = main_[sv - 1];
    PackSubframes(*s, sv, meas.towSec, &main_[sv - 1]);
    TpPeEphRecord newRec;
    const bool newDecodes = GetEph(sv, &newRec, true, &main_[sv - 1]) != 0;

    enum { kAccept, kReject, kDelete } decision = kAccept;
    bool continuity = false;
    if (haveOld && newDecodes) {
        CheckPqyAgainstBroadcast(oldRec, newRec);
        uint32_t seconds = 0;
        bool consistent = false;
        CheckContinuity(oldRec, newRec, &seconds, &consistent);
        // An old record without continuity that disagrees with the new one discredits both, so the
        // satellite is dropped. If they agree, continuity is granted for a seconds value over
        // 14400 that is not a whole number of days: 21600 qualifies, 7200 and 86400 do not.
        if (!oldRec.continuity) {
            if (!consistent) {
                decision = kDelete;
            } else {
                continuity = seconds % 86400u != 0 && seconds > 14400u;
            }
        } else if (!consistent && seconds < 604801u) {
            decision = kReject;
        } else {
            continuity = consistent;
        }
        // The stored record of the same issue serves as a second reception. The two status flags
        // are cleared in both copies first, as they are not broadcast data. Equal bits verify the
        // record; unequal bits leave no way to tell which is right, so it is deleted.
        if (verified_.IsClear(sv) && oldRec.sourceKind == TP_EPH_SRC_BROADCAST
            && oldRec.week == newRec.week && oldRec.toe == newRec.toe
            && oldRec.iodc == newRec.iodc) {
            TpPeEphPacked a = saved, b = main_[sv - 1];
            TpEphPut(a, TP_EPHF_VERIFIED, 0);
            TpEphPut(a, TP_EPHF_CONTINUITY, 0);
            TpEphPut(b, TP_EPHF_VERIFIED, 0);
            TpEphPut(b, TP_EPHF_CONTINUITY, 0);
            if (a == b) {
                verified_.Set(sv);
            } else {
                decision = kDelete;
                TP_LOG(6, "BadEphNVRAM %s,%d\n", GnssText(), sv);
            }
        }
    }
    // Written after the comparison above, which may have just set the verified bit, and before the
    // NV record is made.
    TpEphPut(main_[sv - 1], TP_EPHF_VERIFIED, verified_.IsSet(sv) ? 1u : 0u);
    TpEphPut(main_[sv - 1], TP_EPHF_CONTINUITY, continuity ? 1u : 0u);
    if (decision == kDelete) {
        DeleteEph(sv);
        return;
    }
    if (decision == kReject) {
        main_[sv - 1] = saved;
        return;
    }
    valid_.Set(sv);
    visComputed_.Reset(sv);
    visible_.Reset(sv);
    TP_LOG(6, "EphMgr valid %s,%02d (%d IODC:%d) verified: %c\n", GnssText(), valid_.Count(), sv,
        newRec.iodc, verified_.IsSet(sv) ? 'T' : 'F');
    // Needs valid_ set, or nothing would be written.
    WriteNvRecord(sv, nullptr, false);
    // newRec is meaningful even if GetEph refused it for health, which is how an unhealthy state
    // gets reported here.
    links_->ReportHealth(SvIdOf(sv), (static_cast<uint32_t>(newRec.health) & mask) == 0);
    links_->SetBroadcastClock(gnss_, sv, newRec.af0, newRec.af1, newRec.toc, newRec.week);
}

// The reverse of PackSubframes: rebuilds one word from the stored record through the same table.
// Bits that no segment covers, and the 6 parity bits, come out as 0.
int TpPeEphMgr::GetSubframeBits(uint8_t sv, uint32_t* word, int subFrame, int wordNum)
{
    if (word == nullptr || !CheckSv(sv) || subFrame < 1 || subFrame > 3 || wordNum < 3
        || wordNum > 10) {
        TpLog::AssertFailed("tppe_ephmgr", __LINE__);
        return 0;
    }
    int32_t kind = 0;
    // PQY records are not given out as broadcast words.
    if (!GetSourceKind(sv, &kind) || (kind != TP_EPH_SRC_BROADCAST && kind != TP_EPH_SRC_ASSIST))
        return 0;
    TpPeEphRecord r;
    if (!GetEph(sv, &r, false))
        return 0;
    const TpPeEphPacked& p = main_[sv - 1];
    // This is the word that carries the week, so the others can be served without it.
    if (subFrame == 1 && wordNum == 3 && !r.weekKnown)
        return 0;
    uint32_t data = 0;
    for (const Segment& g : kSegments) {
        if (g.sf != subFrame || g.word != wordNum)
            continue;
        uint32_t v = 0;
        if (g.field == kWeek)
            v = static_cast<uint32_t>(r.week);
        else if (g.field == kIode)
            v = static_cast<uint32_t>(r.iodc) & 0xFFu;
        else
            v = p.Get(kTpPeEphFields[g.field].start + g.offset, g.width);
        // URA, with pos 12 and width 4, moves up by 8. The final shift by 6 puts the 24 data bits
        // where SetDataSubFrmMeas reads them.
        data |= v << (24 - g.pos - g.width);
    }
    *word = data << 6;
    return 1;
}

// ------------------------------------------------------------------ NV record 27

void TpPeEphMgr::WriteNvRecord(uint8_t sv, TpUtlSlogOutput* sink, bool logIt)
{
    if (!CheckSv(sv) || valid_.IsClear(sv) || !TpUtlSlogCodec::IsWanted(sink))
        return;
    TpUtlSlogCodec rec;
    rec.StartRecord(kNvType, kNvVersion);
    // This leading byte is what Deserialize expects in version 8; the packed words follow
    // unchanged.
    rec.PutU8(static_cast<uint8_t>(gnss_));
    for (uint32_t w : main_[sv - 1].w)
        rec.PutU32(w);
    rec.WriteRecord(sink);
    if (logIt && sink != nullptr)
        TP_LOG(6, "Write NVRAM Ephemeris(%s,%d)\n", GnssText(), sv);
}

// Writes the valid records of the wanted source kinds, by default 1 to 3. Without force, records
// lacking a week are left out.
void TpPeEphMgr::Serialize(bool force, const TpUtlSet* kinds, TpUtlSlogOutput* sink)
{
    TpUtlSet dflt;
    dflt.Set(1);
    dflt.Set(2);
    dflt.Set(3);
    const TpUtlSet& want = kinds != nullptr ? *kinds : dflt;
    for (uint8_t sv = 1; sv <= kMaxSv; ++sv) {
        if (valid_.IsClear(sv))
            continue;
        const TpPeEphPacked& p = main_[sv - 1];
        if (!force && TpEphGet(p, TP_EPHF_WEEK_KNOWN) == 0)
            continue;
        if (want.IsClear(TpEphGet(p, TP_EPHF_KIND) + 1))
            continue;
        WriteNvRecord(sv, sink, true);
    }
}

// Restores one record and returns its satellite number, or 0 if it was not taken. Health and age
// are not tested here, as CheckEph does that when the record is used.
int TpPeEphMgr::Deserialize(TpUtlSlogCodec& record, int mode)
{
    const uint32_t version = record.SubType();
    if (version < 5 || version > 8)
        return 0;
    int32_t gnss = 0;
    // Earlier versions have no system byte and count as GPS, apart from the QZSS ids of version 7.
    if (version == 8)
        gnss = record.GetU8();
    TpPeEphPacked p;
    for (uint32_t& w : p.w)
        w = record.GetU32();
    if (!record.CheckEnd(__LINE__))
        return 0;
    // Version 7 has a 7-bit satellite id on top. QZSS ids must be mapped before the shift, which
    // drops the top bit: 67 becomes satellite 2, whereas its own binary form needs that bit. The
    // shift then moves the record up by one bit, each word taking in the top bit of the next.
    if (version == 7) {
        uint32_t id = p.w[0] >> 25;
        if (id >= 66 && id <= 70) {
            gnss = 3;
            id -= 65;
        }
        p.w[0] = (p.w[0] & 0x01FFFFFFu) | (id << 25);
        for (int i = 0; i < TpPeEphPacked::kWords; ++i) {
            const uint32_t next = i + 1 < TpPeEphPacked::kWords ? p.w[i + 1] >> 31 : 0u;
            p.w[i] = (p.w[i] << 1) | next;
        }
    }
    const uint8_t sv = static_cast<uint8_t>(TpEphGet(p, TP_EPHF_SV));
    if (gnss != gnss_ || sv == 0 || sv > kMaxSv)
        return 0;
    // Mode 0 fills gaps and does not replace a record already held.
    if (mode == 0 && valid_.IsSet(sv))
        return 0;
    // Mode 1 marks the record verified and replaces the held one. The comparison must come first,
    // while main_ still has the old record.
    if (mode == 1) {
        TpEphPut(p, TP_EPHF_VERIFIED, 1);
        TpPeEphRecord oldRec, newRec;
        if (GetEph(sv, &oldRec, true)) {
            TpDecodeEph(p, gnss_, &newRec);
            CheckPqyAgainstBroadcast(oldRec, newRec);
        }
    }
    main_[sv - 1] = p;
    valid_.Set(sv);
    nvRestored_.Set(sv);
    visComputed_.Reset(sv);
    visible_.Reset(sv);
    // A separate copy for GetUsableEphSet, unaffected by later changes to main_.
    nv_[sv - 1] = p;
    TP_LOG(6, "Read NVRAM Ephemeris(%s,%d)\n", GnssText(), sv);
    return sv;
}
