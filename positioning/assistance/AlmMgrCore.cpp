// The almanac manager: built-in defaults, assistance almanacs, almanacs from ephemerides and
// from navigation pages, positions and rough elevations, page words for bit aiding, NV record 32.
#include <cmath>
#include <cstring>

#include "AlmMgr.h"
#include "AlmMgrData.h"
#include "TpLog.h"
#include "TpNvMem.h"
#include "TpPeEphMgr.h"
#include "TpPeTimeManager.h"
#include "TpUtlMath.h"
#include "TpUtlSlogCodec.h"

namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kSemiUnit = 3.745070282923929e-7;  // 2^-23 semicircles in rad
constexpr double kRateUnit = 1.142904749427469e-11; // 2^-38 semicircles/s in rad/s
constexpr double k2m21 = 4.76837158203125e-07;
constexpr double k2m19 = 1.9073486328125e-06;
constexpr double k2m11 = 0.00048828125;
constexpr double k2m20 = 9.5367431640625e-07;
constexpr double k2m38 = 3.637978807091713e-12;

double RefIncl(int32_t kind) { return kind == 2 ? 0.35 : kind == 3 ? 0.25 : 0.3; }

int32_t Trunc(double v) { return static_cast<int32_t>(v); }
int32_t RoundAway(double v) { return static_cast<int32_t>(std::round(v)); }
bool InSigned(int32_t v, int bits) { return v >= -(1 << (bits - 1)) && v < (1 << (bits - 1)); }
uint32_t Field(int32_t v, int bits) { return static_cast<uint32_t>(v) & ((1u << bits) - 1u); }
uint32_t Data(uint32_t word) { return (word >> 6) & 0xFFFFFFu; }
bool WordValid(uint32_t word) { return (word & 0xC0000000u) == 0; }
int32_t SignedData(uint32_t word, int lo, int hi)
{
    const uint32_t v = (word >> lo) & ((1u << (hi - lo + 1)) - 1u);
    const uint32_t sign = 1u << (hi - lo);
    return static_cast<int32_t>((v ^ sign) - sign);
}
uint32_t Bits(uint32_t word, int lo, int hi) { return (word >> lo) & ((1u << (hi - lo + 1)) - 1u); }

const char* LongGnssText(int32_t kind)
{
    switch (kind) {
    case 0:
        return "GPS";
    case 1:
        return "SBAS";
    case 2:
        return "GLONASS";
    case 3:
        return "QZSS";
    default:
        return "unknownGnss";
    }
}

} // namespace

AlmMgr::AlmMgr(TpPeTimeManager* time, TpNvMem* nv) : time_(time), nv_(nv)
{
    for (auto& e : gps_)
        e = TpPeAlmEntry();
    for (auto& e : qzss_)
        e = TpPeAlmEntry();
    for (auto& e : glns_)
        e = TpPeAlmEntry();
    lastTracked_.SetAll(); // no search planned yet
    Clear();
}

void AlmMgr::Clear()
{
    for (int k = 0; k < 4; ++k) {
        pending_[k].ClearAll();
        valid_[k].ClearAll();
        fallback_[k].ClearAll();
    }
    planeBuilt_ = false;
    rawStored_[0] = rawStored_[1] = false;
}

TpPeAlmEntry* AlmMgr::Entry(int32_t kind, uint8_t n)
{
    if (kind == 0 && n >= 1 && n <= 32)
        return &gps_[n - 1];
    if (kind == 3 && n >= 1 && n <= 5)
        return &qzss_[n - 1];
    if (kind == 2 && n >= 1 && n <= 24)
        return &glns_[n - 1];
    return nullptr;
}

const TpPeAlmEntry* AlmMgr::Entry(int32_t kind, uint8_t n) const
{
    return const_cast<AlmMgr*>(this)->Entry(kind, n);
}

bool AlmMgr::TimeKnown() const
{
    if (time_ == nullptr || !time_->IsTimeKnown())
        return false;
    TpGpsTime now;
    return time_->LmsToGpsTime(time_->GetCurrentLms(), &now, false) != TpPeTimeManager::kUnknown;
}

uint32_t AlmMgr::SecondsSince(uint16_t week, int32_t towS) const
{
    TpGpsTimeMod ref;
    ref.towMs = static_cast<uint32_t>(towS) * 1000u;
    ref.week = week;
    ref.weekModulus = 256;
    int32_t s = 0;
    time_->SecondsFromGpsTime(&s, time_->GetCurrentLms(), ref, nullptr);
    return static_cast<uint32_t>(s);
}

uint32_t AlmMgr::GetAlmAgeSec(const TpPeAlmEntry& e) const
{
    if (!TimeKnown())
        return 0x7FFFFFFFu;
    return SecondsSince(e.week, e.toa);
}

bool AlmMgr::IsAlmFresh(int32_t kind, uint8_t n) const
{
    const TpPeAlmEntry* e = Entry(kind, n);
    if (e == nullptr || valid_[Slot(kind)].IsClear(n) || e->health != 0
        || e->sourceKind == kSrcDefault || !TimeKnown())
        return false;
    return static_cast<int32_t>(GetAlmAgeSec(*e)) < 604800;
}

void AlmMgr::LoadDefaultAlm()
{
    static TpPeAlmEntry rows[32];
    struct Table {
        int32_t kind;
        int32_t dateOf;
        int (*fill)(TpPeAlmEntry*);
    };
    const Table tables[]
        = {{0, 0, TpDefaultGpsAlm}, {3, 0, TpDefaultQzssAlm}, {2, 2, TpDefaultGlnsAlm}};
    for (const Table& t : tables) {
        bool young = false;
        if (TimeKnown()) {
            TpCalendarTime date;
            TpGpsTime ref;
            if (GetBuiltInAlmDate(t.dateOf, &date) && TpCalendarToGpsTime(date, 15000, &ref)) {
                TpGpsTime now;
                time_->LmsToGpsTime(time_->GetCurrentLms(), &now, false);
                const double age = (static_cast<double>(now.week) - ref.week) * 604800.0
                    + (static_cast<double>(now.towMs) - ref.towMs) / 1000.0;
                young = age < kMaxAgeS;
            }
        }
        const int count = t.fill(rows);
        for (int r = 0; r < count; ++r) {
            const uint8_t n = static_cast<uint8_t>(t.kind == 3 ? rows[r].id - 192 : rows[r].id);
            TpPeAlmEntry* e = Entry(t.kind, n);
            if (e == nullptr || valid_[t.kind].IsSet(n))
                continue;
            if (young) {
                *e = rows[r];
                valid_[t.kind].Set(n);
            } else if (fallback_[t.kind].IsClear(n)) {
                *e = rows[r];
                fallback_[t.kind].Set(n);
            }
        }
    }
}

int AlmMgr::GetAlm(int32_t kind, uint8_t n, TpPeAlmEntry* out, bool skipUnhealthy) const
{
    const TpPeAlmEntry* e = Entry(kind, n);
    if (e == nullptr || valid_[Slot(kind)].IsClear(n) || (skipUnhealthy && e->health != 0))
        return 0;
    *out = *e;
    return 1;
}

int AlmMgr::GetFallbackAlm(int32_t kind, uint8_t n, TpPeAlmEntry* out, bool skipUnhealthy) const
{
    const TpPeAlmEntry* e = Entry(kind, n);
    if (e == nullptr || fallback_[Slot(kind)].IsClear(n) || (skipUnhealthy && e->health != 0))
        return 0;
    *out = *e;
    return 1;
}

int AlmMgr::GetHealthyAlm(int32_t kind, uint8_t n, TpPeAlmEntry* out) const
{
    return GetAlm(kind, n, out, true) || GetFallbackAlm(kind, n, out, true);
}

void AlmMgr::ToAsstAlm(const TpPeAlmEntry& in, TpAsstAlm* out, int32_t kind)
{
    *out = TpAsstAlm();
    out->satellite = static_cast<uint8_t>(in.id);
    out->e = static_cast<uint16_t>(Trunc(in.e / k2m21));
    out->toa = static_cast<uint8_t>(in.toa / 4096);
    out->deltaI = static_cast<int16_t>(Trunc((in.i / kPi - RefIncl(kind)) / k2m19));
    out->omegaDot = static_cast<int16_t>(Trunc(in.omegaDot / kRateUnit));
    out->sqrtA = static_cast<uint32_t>(Trunc(in.sqrtA / k2m11));
    out->omega0 = Trunc(in.omega0 / kSemiUnit);
    out->omega = Trunc(in.omega / kSemiUnit);
    out->m0 = Trunc(in.m0 / kSemiUnit);
    out->af1 = static_cast<int16_t>(Trunc(in.af1 / k2m38));
    out->af0 = static_cast<int16_t>(Trunc(in.af0 / k2m20));
    out->week = in.week;
    out->health = static_cast<uint16_t>(in.health);
}

void AlmMgr::FromAsstAlm(const TpAsstAlm& in, TpPeAlmEntry* out, int32_t kind)
{
    out->e = in.e * k2m21;
    out->toa = in.toa * 4096;
    out->i = (in.deltaI * k2m19 + RefIncl(kind)) * kPi;
    out->omegaDot = in.omegaDot * kRateUnit;
    out->sqrtA = in.sqrtA * k2m11;
    out->omega0 = in.omega0 * kSemiUnit;
    out->omega = in.omega * kSemiUnit;
    out->m0 = in.m0 * kSemiUnit;
    out->af0 = in.af0 * k2m20;
    out->af1 = in.af1 * k2m38;
    out->week = in.week;
    out->health = static_cast<int16_t>(in.health);
}

int AlmMgr::GetAsstAlm(int32_t index, TpAsstAlm* out) const
{
    int32_t kind = 0;
    uint8_t n = 0;
    if (index >= 0 && index <= 31) {
        n = static_cast<uint8_t>(index + 1);
    } else if (index >= 192 && index <= 196) {
        kind = 3;
        n = static_cast<uint8_t>(index - 191);
    } else {
        return 0;
    }
    TpPeAlmEntry e;
    if (!GetAlm(kind, n, &e, false))
        return 0;
    ToAsstAlm(e, out, kind);
    return 1;
}

int AlmMgr::SetAsstAlm(const TpAsstAlm& a)
{
    int32_t kind = 0;
    uint8_t n = 0;
    const bool satOk = a.satellite <= 31 || (a.satellite >= 192 && a.satellite <= 196);
    if (a.satellite <= 31) {
        n = static_cast<uint8_t>(a.satellite + 1);
    } else if (satOk) {
        kind = 3;
        n = static_cast<uint8_t>(a.satellite - 191);
    }
    const bool checks[11] = {!satOk, false, a.toa >= 148, false, false, a.sqrtA >= (1u << 24),
        !InSigned(a.omega0, 24), !InSigned(a.omega, 24), !InSigned(a.m0, 24), !InSigned(a.af0, 11),
        !InSigned(a.af1, 11)};
    static const char* const kTexts[11] = {"SatID ", "", "toa ", "deltai ", "Omega_dot ", "Asqrt ",
        "omega0 ", "omega ", "M0 ", "a_f0 ", "a_f1 "};
    bool failed = false;
    for (bool c : checks)
        failed = failed || c;
    if (failed) {
        TP_LOG(6, "Reject Alm %d [ %s%s%s%s%s%s%s%s%s%s%s]\n", a.satellite + 1,
            checks[0] ? kTexts[0] : "", checks[1] ? kTexts[1] : "", checks[2] ? kTexts[2] : "",
            checks[3] ? kTexts[3] : "", checks[4] ? kTexts[4] : "", checks[5] ? kTexts[5] : "",
            checks[6] ? kTexts[6] : "", checks[7] ? kTexts[7] : "", checks[8] ? kTexts[8] : "",
            checks[9] ? kTexts[9] : "", checks[10] ? kTexts[10] : "");
        return 0;
    }
    TpPeAlmEntry* e = Entry(kind, n);
    if (TimeKnown() && valid_[kind].IsSet(n) && e->health == 0 && e->sourceKind != kSrcDefault) {
        const int32_t held = static_cast<int32_t>(SecondsSince(e->week, e->toa));
        const int32_t fresh = static_cast<int32_t>(SecondsSince(a.week, a.toa * 4096));
        if (held < fresh)
            return 0; // the held almanac is newer
    }
    FromAsstAlm(a, e, kind);
    e->id = static_cast<uint16_t>(kind == 3 ? n + 192 : n);
    valid_[kind].Set(n);
    fallback_[kind].Reset(n);
    planeBuilt_ = false;
    return 1;
}

void AlmMgr::SetAlmFromEph(const TpPeEphRecord& eph)
{
    if (eph.gnss != 0 && eph.gnss != 3)
        return;
    TpPeAlmEntry* e = Entry(eph.gnss, eph.sv);
    if (e == nullptr || IsAlmFresh(eph.gnss, eph.sv))
        return;
    e->id = static_cast<uint16_t>(eph.gnss == 3 ? eph.sv + 192 : eph.sv);
    e->health = static_cast<int16_t>(eph.health);
    e->e = eph.e;
    e->toa = eph.toe;
    e->i = eph.i0;
    e->omegaDot = eph.omegaDot;
    e->sqrtA = eph.sqrtA;
    e->omega0 = eph.omega0;
    e->omega = eph.omega;
    e->m0 = eph.m0;
    e->af0 = eph.af0;
    e->af1 = eph.af1;
    e->week = static_cast<uint16_t>(eph.week & 0xFF);
    e->sourceKind = kSrcEph;
    valid_[eph.gnss].Set(eph.sv);
    fallback_[eph.gnss].Reset(eph.sv);
    planeBuilt_ = false;
}

bool AlmMgr::SetAlmPage(int32_t kind, uint8_t n, const uint32_t* w)
{
    const uint32_t ref = refWord_[kind == 3 ? 1 : 0];
    if (ref == 0xFFFFFFFFu)
        return false;
    if (Bits(w[2], 6, 13) != 0 || Bits(w[1], 22, 29) != Bits(ref, 14, 21))
        return false;
    TpPeAlmEntry* e = Entry(kind, n);
    if (e == nullptr)
        return false;
    e->e = Bits(w[0], 6, 21) * k2m21;
    e->toa = static_cast<int32_t>(Bits(ref, 14, 21) * 4096u);
    e->i = (SignedData(w[1], 6, 21) * k2m19 + RefIncl(kind)) * kPi;
    e->omegaDot = SignedData(w[2], 14, 29) * kRateUnit;
    e->sqrtA = Data(w[3]) * k2m11;
    e->omega0 = SignedData(w[4], 6, 29) * kSemiUnit;
    e->omega = SignedData(w[5], 6, 29) * kSemiUnit;
    e->m0 = SignedData(w[6], 6, 29) * kSemiUnit;
    const uint32_t af0 = Bits(w[7], 22, 29) << 3 | Bits(w[7], 8, 10);
    e->af0 = static_cast<int32_t>((af0 ^ 0x400u) - 0x400u) * k2m20;
    e->af1 = SignedData(w[7], 11, 21) * k2m38;
    e->week = static_cast<uint16_t>(Bits(ref, 6, 13));
    e->health = 0;
    e->sourceKind = kSrcNavMsg;
    e->id = static_cast<uint16_t>(kind == 3 ? n + 192 : n);
    valid_[kind].Set(n);
    fallback_[kind].Reset(n);
    WriteNvRecord(kind, n, nullptr);
    planeBuilt_ = false;
    return true;
}

void AlmMgr::SetSubframe(uint16_t svId, uint8_t subFrame, const uint32_t* w)
{
    if (w == nullptr || !((svId >= 1 && svId <= 32) || (svId >= 66 && svId <= 70))
        || (subFrame != 4 && subFrame != 5)) {
        TpLog::AssertFailed("tppe_almmgr", __LINE__);
        return;
    }
    const bool fromQzss = svId >= 66;
    const uint32_t dataId = Bits(w[0], 28, 29);
    const uint32_t page = Bits(w[0], 22, 27);
    if ((!fromQzss && dataId != 1) || (fromQzss && dataId != 3 && dataId != 0))
        return;
    bool allValid = true;
    for (int i = 0; i < 8; ++i)
        allValid = allValid && WordValid(w[i]);

    int32_t kind = -1;
    uint8_t n = 0;
    if (dataId == 3 && page >= 1 && page <= 5) {
        kind = 3;
        n = static_cast<uint8_t>(page);
    } else if (page >= 1 && page <= 32) {
        kind = 0;
        n = static_cast<uint8_t>(page);
    }
    if (kind >= 0) {
        if (IsAlmFresh(kind, n) || !allValid)
            return;
        if (refWord_[0] != 0xFFFFFFFFu && refWord_[1] != 0xFFFFFFFFu && SetAlmPage(kind, n, w))
            return;
        std::memcpy(pendingWords_[kind == 3 ? 31 + n : n - 1], w, 8 * sizeof(uint32_t));
        pending_[kind].Set(n);
        return;
    }
    if (allValid) {
        int slot = -1;
        if ((page == 51 && dataId != 3) || (page == 49 && dataId == 3))
            slot = 1;
        else if ((page == 63 && dataId != 3) || (page == 50 && dataId == 3))
            slot = 0;
        else if (page == 51 && dataId == 3)
            slot = 2;
        if (slot >= 0) {
            rawPages_[slot][0] = Bits(w[0], 6, 21);
            for (int i = 1; i <= 6; ++i)
                rawPages_[slot][i] = Data(w[i]);
            rawPages_[slot][7] = Bits(w[7], 8, 29);
            rawStored_[slot] = true;
        }
    }
    if (!WordValid(w[0]))
        return;
    int32_t refKind = -1;
    if (page == 51 && dataId != 3) {
        refWord_[0] = w[0];
        refKind = 0;
    } else if ((page == 49 || page == 50 || page == 51) && dataId == 3) {
        refWord_[1] = w[0];
        refKind = 3;
    }
    if (refKind < 0)
        return;
    const uint8_t last = refKind == 3 ? 5 : 32;
    for (uint8_t s = 1; s <= last; ++s) {
        if (pending_[refKind].IsSet(s)
            && SetAlmPage(refKind, s, pendingWords_[refKind == 3 ? 31 + s : s - 1]))
            pending_[refKind].Reset(s);
    }
}

int AlmMgr::GetSatPos(int32_t kind, uint8_t n, uint32_t lms, TpSatPos* out)
{
    const TpPeAlmEntry* e = Entry(kind, n);
    if (e == nullptr || valid_[Slot(kind)].IsClear(n) || !TimeKnown())
        return 0;
    TpGpsTimeMod ref;
    ref.towMs = static_cast<uint32_t>(e->toa) * 1000u;
    ref.week = e->week;
    ref.weekModulus = 256;
    int32_t s = 0, remMs = 0;
    time_->SecondsFromGpsTime(&s, lms, ref, &remMs);
    if (s >= static_cast<int32_t>(kMaxAgeS))
        return 0; // a toa ahead of now is fine: almanacs are often issued for days ahead
    const double t = s + remMs / 1000.0;
    const bool glns = kind == 2;
    const double gm = glns ? 3.9860044e14 : 3.986005e14;
    const double we = glns ? 7.292115e-5 : 7.2921151467e-5;
    const double a = e->sqrtA * e->sqrtA;
    const double nMotion = std::sqrt(gm / (a * a * a));
    double ea = 0;
    if (!TpPeEphMgr::Kepler(e->m0 + nMotion * t, e->e, &ea)) {
        valid_[Slot(kind)].Reset(n);
        return 0;
    }
    const double nu = std::atan2(std::sqrt(1 - e->e * e->e) * std::sin(ea), std::cos(ea) - e->e);
    const double u = nu + e->omega;
    const double r = a * (1 - e->e * e->e) / (1 + e->e * std::cos(nu));
    const double node = e->omega0 + (e->omegaDot - we) * t - we * e->toa;
    const double xp = r * std::cos(u), yp = r * std::sin(u);
    const double cn = std::cos(node), sn = std::sin(node), ci = std::cos(e->i), si = std::sin(e->i);
    out->x = xp * cn - yp * ci * sn;
    out->y = xp * sn + yp * ci * cn;
    out->z = yp * si;
    const double h = std::sqrt((1 - e->e * e->e) * a * gm);
    const double xpd = -(gm / h) * (std::sin(u) + e->e * std::sin(e->omega));
    const double ypd = (gm / h) * (std::cos(u) + e->e * std::cos(e->omega));
    const double rate = e->omegaDot - we;
    out->vx = xpd * cn - ypd * ci * sn - rate * out->y;
    out->vy = xpd * sn + ypd * ci * cn + rate * out->x;
    out->vz = ypd * si;
    out->clkBias = e->af0 + e->af1 * t;
    out->clkDrift = e->af1;
    out->sourceKind = 4;
    return 1;
}

int8_t AlmMgr::ComputeRoughElevation(
    int32_t kind, double t, const double* user, const TpPeAlmEntry& e, bool* valid)
{
    double n = 0, radius = 0, div = 0;
    if (kind == 0 || kind == 3) {
        n = 0.00014585;
        radius = 2.65607e7;
        div = 1.6912e14;
    } else if (kind == 2) {
        n = 0.00015497;
        radius = 25508560.0;
        div = 1.6242e14;
    } else {
        return -90;
    }
    const double u = n * t + e.m0 + e.omega;
    const double xp = radius * std::cos(u), yp = radius * std::sin(u);
    const double node = e.omega0 - 7.2921151467e-5 * (t + e.toa);
    const double ci = std::cos(e.i), si = std::sin(e.i);
    const double x = xp * std::cos(node) - yp * ci * std::sin(node);
    const double y = xp * std::sin(node) + yp * ci * std::cos(node);
    const double z = yp * si;
    const double s = (x * user[0] + y * user[1] + z * user[2]) / div - 0.24;
    double el = std::round(s * 90.0);
    el = el > 90.0 ? 90.0 : el < -90.0 ? -90.0 : el;
    if (valid != nullptr)
        *valid = true;
    // A broken almanac or user position gives NaN, which converts to 0 as on the phone.
    return static_cast<int8_t>(TpDoubleToS32(el));
}

void AlmMgr::GetGlonassSlotsForFcn(int32_t fcn, int* count, uint8_t* slots) const
{
    *count = 0;
    const bool builtIn = nv_ != nullptr && (nv_->GetDataToIgnore() & 0x40u) != 0;
    for (uint8_t s = 1; s <= 24 && *count < 2; ++s) {
        const int32_t k = builtIn                 ? kTpGlnsChannelOfSlot[s - 1]
            : glns_[s - 1].sourceKind != kSrcNone ? glns_[s - 1].fcn
                                                  : -8;
        if (k == fcn)
            slots[(*count)++] = s;
    }
}

// reach-kept: the slot-to-channel query of the GLONASS table; users ask by channel
int32_t AlmMgr::GetGlonassFcnOfSlot(uint8_t slot) const
{
    if (slot < 1 || slot > 24)
        return -8;
    if (nv_ != nullptr && (nv_->GetDataToIgnore() & 0x40u) != 0)
        return kTpGlnsChannelOfSlot[slot - 1];
    return glns_[slot - 1].sourceKind != kSrcNone ? glns_[slot - 1].fcn : -8;
}

int AlmMgr::GetAlmPageBits(uint32_t* word, int page, int subFrame, int wordNum) const
{
    if (word == nullptr || wordNum < 3 || wordNum > 10 || (subFrame != 4 && subFrame != 5)) {
        TpLog::AssertFailed("tppe_almmgr", __LINE__);
        return 0;
    }
    *word = 0x80000000u;
    if (page == 25) {
        const int slot = subFrame == 4 ? 0 : 1;
        if (!rawStored_[slot])
            return 0;
        const uint32_t sv = subFrame == 4 ? 63u : 51u;
        const uint32_t* r = rawPages_[slot];
        uint32_t d = 0;
        if (wordNum == 3)
            d = 1u << 22 | sv << 16 | r[0];
        else if (wordNum <= 9)
            d = r[wordNum - 3];
        else
            d = r[7] << 2;
        *word = d << 6;
        return 1;
    }
    int sv = 0;
    if (subFrame == 5 && page >= 1 && page <= 24)
        sv = page;
    else if (subFrame == 4 && page >= 2 && page <= 5)
        sv = page + 23;
    else if (subFrame == 4 && page >= 7 && page <= 10)
        sv = page + 22;
    TpPeAlmEntry e;
    if (sv == 0 || !GetAlm(0, static_cast<uint8_t>(sv), &e, false))
        return 0;
    uint32_t d = 0;
    switch (wordNum) {
    case 3:
        d = 1u << 22 | static_cast<uint32_t>(sv) << 16 | Field(RoundAway(e.e * 2097152.0), 16);
        break;
    case 4:
        d = Field(e.toa / 4096, 8) << 16 | Field(Trunc((e.i / kPi - 0.3) * 524288.0), 16);
        break;
    case 5:
        d = Field(RoundAway(e.omegaDot * 87496355273.78325), 16) << 8 | Field(e.health, 8);
        break;
    case 6:
        d = Field(RoundAway(e.sqrtA * 2048.0), 24);
        break;
    case 7:
        d = Field(RoundAway(e.omega0 * 2670176.857720436), 24);
        break;
    case 8:
        d = Field(RoundAway(e.omega * 2670176.857720436), 24);
        break;
    case 9:
        d = Field(RoundAway(e.m0 * 2670176.857720436), 24);
        break;
    default: {
        const uint32_t af0 = Field(RoundAway(e.af0 * 1048576.0), 11);
        const uint32_t af1 = Field(RoundAway(e.af1 * 274877906944.0), 11);
        d = (af0 >> 3) << 16 | af1 << 5 | (af0 & 7u) << 2;
        break;
    }
    }
    *word = d << 6;
    return 1;
}

void AlmMgr::WriteNvRecord(int32_t kind, uint8_t n, TpUtlSlogOutput* sink) const
{
    const TpPeAlmEntry* e = Entry(kind, n);
    if (e == nullptr || valid_[Slot(kind)].IsClear(n) || !TpUtlSlogCodec::IsWanted(sink))
        return;
    TpUtlSlogCodec rec;
    rec.StartRecord(kNvType, kNvVersion);
    rec.PutU8(static_cast<uint8_t>(kind));
    rec.PutS16(static_cast<int16_t>(n));
    rec.PutS16(e->health);
    rec.PutDouble(e->e);
    rec.PutU32(static_cast<uint32_t>(e->toa));
    rec.PutDouble(e->i);
    rec.PutDouble(e->omegaDot);
    rec.PutDouble(e->sqrtA);
    rec.PutDouble(e->omega0);
    rec.PutDouble(e->omega);
    rec.PutDouble(e->m0);
    rec.PutDouble(e->af0);
    rec.PutDouble(e->af1);
    rec.PutU16(e->week);
    rec.PutU32(static_cast<uint32_t>(e->sourceKind));
    rec.PutS8(e->fcn);
    rec.WriteRecord(sink);
    if (sink != nullptr)
        TP_LOG(6, "Write NVRAM %s Almanac %s%d\n", LongGnssText(kind), kind == 2 ? "OSN" : "PRN",
            e->id);
}

void AlmMgr::Serialize(TpUtlSlogOutput* sink) const
{
    const struct {
        int32_t kind;
        uint8_t count;
    } order[] = {{0, 32}, {3, 5}, {2, 24}};
    for (const auto& o : order) {
        for (uint8_t n = 1; n <= o.count; ++n) {
            const TpPeAlmEntry* e = Entry(o.kind, n);
            if (valid_[o.kind].IsSet(n) && e->sourceKind != kSrcDefault)
                WriteNvRecord(o.kind, n, sink);
        }
    }
}

void AlmMgr::Deserialize(TpUtlSlogCodec& record, int mode)
{
    const uint32_t version = record.SubType();
    const int32_t kind = version >= 2 ? record.GetU8() : 0;
    const int16_t number = record.GetS16();
    TpPeAlmEntry e;
    e.health = record.GetS16();
    e.e = record.GetDouble();
    e.toa = static_cast<int32_t>(record.GetU32());
    e.i = record.GetDouble();
    e.omegaDot = record.GetDouble();
    e.sqrtA = record.GetDouble();
    e.omega0 = record.GetDouble();
    e.omega = record.GetDouble();
    e.m0 = record.GetDouble();
    e.af0 = record.GetDouble();
    e.af1 = record.GetDouble();
    e.week = record.GetU16();
    e.sourceKind = static_cast<int32_t>(record.GetU32());
    e.fcn = version >= 3 ? record.GetS8() : 0;
    if (!record.CheckEnd(__LINE__)) {
        TpLog::AssertFailed("tppe_almmgr", __LINE__);
        return;
    }
    const int max = kind == 0 ? 32 : kind == 1 ? 19 : kind == 2 ? 24 : kind == 3 ? 5 : 0;
    if (number < 1 || number > max) {
        TpLog::AssertFailed("tppe_almmgr", __LINE__);
        return;
    }
    if (kind == 1)
        return;
    const double values[] = {e.e, e.i, e.omegaDot, e.sqrtA, e.omega0, e.omega, e.m0, e.af0, e.af1};
    for (double v : values) {
        if (!std::isfinite(v))
            return; // a damaged record must not reach positions
    }
    if (!(e.e >= 0.0 && e.e < 1.0) || !(e.sqrtA > 0.0 && e.sqrtA <= 8192.0))
        return; // an orbit no broadcast field can carry
    const uint8_t n = static_cast<uint8_t>(number);
    if (version < 3 && kind == 2)
        e.fcn = kTpGlnsChannelOfSlot[n - 1];
    e.id = static_cast<uint16_t>(kind == 3 ? n + 192 : n);
    TpPeAlmEntry* held = Entry(kind, n);
    if (valid_[kind].IsSet(n) && held->health == 0 && held->sourceKind != kSrcDefault)
        return;
    *held = e;
    bool valid = mode == 0;
    if (!valid && TimeKnown())
        valid = static_cast<int32_t>(GetAlmAgeSec(e)) <= 15724799;
    if (valid) {
        valid_[kind].Set(n);
        fallback_[kind].Reset(n);
    } else {
        fallback_[kind].Set(n);
    }
    TP_LOG(6, "Read NVRAM %s Almanac %s%d\n", LongGnssText(kind), kind == 2 ? "OSN" : "PRN", e.id);
    planeBuilt_ = false;
}
