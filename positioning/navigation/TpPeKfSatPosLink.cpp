// The satellite-position service answers at whole chip milliseconds; the filter asks for the
// state at the exact transmission time, so the state of the millisecond before it is carried
// forward along its velocity and clock drift (a millisecond of orbit is a straight line to
// micrometres).
#include "TpPeKfSatPosLink.h"

#include <cmath>
#include <memory>

#include "TpPeAsstMgr.h"
#include "TpPeRqdAsst.h"
#include "TpNvMem.h"
#include "TpPeSatPos.h"
#include "TpUtlSlogCodec.h"
#include "zjx/base/byte_order.h"

// The filter is attached later through SetFilter, so a position that arrives before then is
// dropped. Age, source and vertical accuracy are not passed on.
void TpPeKfAsstPosLinks::SetAsstPos(const TpPeAsstPosRecord& pos, int32_t /*ageS*/, int32_t /*src*/)
{
    // A position the manager accepts (from the NV image, the platform or the network) starts
    // the filter as a stored one; the filter's own fixes never come back this way.
    if (kf == nullptr)
        return;
    // Code 3 is the one TpPeNavEngine::SetAsstPos also uses for a position that did not come from
    // an own fix. The stamp is the filter's current epoch, since the age is ignored.
    kf->SetInitPos(pos.lat, pos.lon, pos.hgt, static_cast<float>(pos.hAcc), 3, kf->GetEpochLms());
}

int TpPeKfAsstPosLinks::RecentPosCount() { return kf != nullptr ? kf->GetRecentPosCount() : 0; }

bool TpPeKfAsstPosLinks::GetRecentPos(int index, TpPeAsstPosRecord* out)
{
    // The count is read again on each call: with 3 positions held, indexes 0 to 2 are answered and
    // 3 is refused with the output untouched.
    if (kf == nullptr || out == nullptr || index < 0 || index >= kf->GetRecentPosCount())
        return false;
    *out = kf->GetRecentPos(index).ToRecord();
    return true;
}

void TpPeKfAsstPosLinks::AddRecentPos(const TpPeAsstPosRecord& pos)
{
    // Restored records are screened before they reach the filter. The height has no range test, so
    // the finite check is its only guard. Longitudes up to 360 pass, which admits both the -180 to
    // 180 and the 0 to 360 convention.
    if (kf == nullptr || !std::isfinite(pos.lat) || !std::isfinite(pos.lon)
        || !std::isfinite(pos.hgt) || !(std::fabs(pos.lat) <= 90.0)
        || !(std::fabs(pos.lon) <= 360.0))
        return;
    kf->AddRecentPos(TpPeRecentPos::FromRecord(pos));
}

// The container keeps the address of posLinks_ and the service is built over the container, so the
// members must stay declared in the order posLinks_, asst_, satPos_. That order also destroys the
// service before the container it reads.
TpPeKfSatPosLink::TpPeKfSatPosLink(TpPeTimeManager* time, TpPeAsstLinks* links)
    : asst_(std::make_unique<TpPeAsstMgr>(time, links, nullptr, &posLinks_)),
      satPos_(std::make_unique<TpPeSatPos>(asst_.get()))
{
    // Container and service need each other. The service takes the container in its constructor,
    // so the way back can be set only once both exist.
    asst_->SetSatPos(satPos_.get());
}

// Defined here because the header only forward-declares the types held by the unique pointers, and
// deleting them needs the complete types.
TpPeKfSatPosLink::~TpPeKfSatPosLink() = default;

int TpPeKfSatPosLink::SetAsstEph(const TpAsstEph& eph) { return asst_->SetAsstEph(eph); }

// The transit time is rounded up to whole milliseconds to find the earlier instant, and the excess
// is carried forward. With a transit of 0.0753 s, backMs is 75.3 and whole is 76, so the service
// is asked for lms - 76 and the state moves forward by 0.7 ms.
bool TpPeKfSatPosLink::GetSatState(
    uint16_t svId, uint32_t lms, double transitS, TpPeKfSatState* out)
{
    // The upper limit of one second also keeps the rounded value at 1000 or less, so its
    // conversion to an unsigned integer is well defined.
    if (satPos_ == nullptr || !std::isfinite(transitS) || transitS < 0.0 || transitS > 1.0)
        return false;
    const double backMs = transitS * 1000.0;
    const double whole = std::ceil(backMs);
    // Unsigned subtraction wraps, so a chip counter that has just passed zero still yields the
    // count the given number of milliseconds earlier.
    const uint32_t at = lms - static_cast<uint32_t>(whole);
    const double forwardS = (whole - backMs) * 0.001;
    TpUtlSet mask;
    mask.Set(TP_SATPOS_SRC_EPH);
    TpSatPos s;
    // Only an answer of 1 counts as a state. On any other answer the caller's structure has not
    // been touched.
    if (satPos_->GetSatPosBySvId(svId, at, &transitS, mask, &s, true) != 1)
        return false;
    out->pos[0] = s.x + s.vx * forwardS;
    out->pos[1] = s.y + s.vy * forwardS;
    out->pos[2] = s.z + s.vz * forwardS;
    // Velocity and drift are copied as they are: they are taken as constant over the carried
    // interval, which is shorter than a millisecond.
    out->vel[0] = s.vx;
    out->vel[1] = s.vy;
    out->vel[2] = s.vz;
    out->clkBias = s.clkBias + s.clkDrift * forwardS;
    out->clkDrift = s.clkDrift;
    out->source = s.sourceKind;
    // The output is already filled when this test fails, so callers must go by the return value
    // and not by the contents.
    return std::isfinite(out->pos[0]) && std::isfinite(out->pos[1]) && std::isfinite(out->pos[2])
        && std::isfinite(out->clkBias);
}

bool TpPeKfSatPosLink::IsSvAboveHorizon(uint16_t svId, uint32_t lms, const double* userXyz)
{
    // The container answers with an integer. Only 1 means above the horizon, and every other
    // answer reads as false here.
    return asst_ != nullptr && asst_->IsSvAboveHorizon(svId, lms, userXyz) == 1;
}

int TpPeKfSatPosLink::CheckEph(uint16_t svId, uint32_t lms)
{
    int32_t gnss = TP_GNSS_NONE;
    uint8_t number = 0;
    // The conversion can fail and still report GLONASS, for a channel whose slot is not known.
    // That is answered as a missing ephemeris, because the satellite may yet be identified, while
    // other unconvertible ids are bad ones.
    if (asst_ == nullptr || !TpSvIdToGnss(svId, &gnss, &number))
        return gnss == TP_GNSS_GLNS ? TpPeEphMgr::kNoEph : TpPeEphMgr::kBadSv;
    // A GLONASS channel by the orbital slot it carries now.
    if (gnss == TP_GNSS_GLNS)
        return asst_->GlnsEph().CheckEph(number, lms);
    TpPeEphMgr* eph = asst_->EphMgrOf(gnss);
    if (eph == nullptr)
        return TpPeEphMgr::kNoEph;
    return eph->CheckEph(number, lms);
}

int TpPeKfSatPosLink::CheckEphKind(uint16_t svId, uint32_t lms, int32_t* kind)
{
    *kind = 0;
    // The kind was zeroed first because the paths that end in CheckEph below do not set it.
    int32_t gnss = TP_GNSS_NONE;
    uint8_t number = 0;
    // GLONASS and failed conversions go through CheckEph, so both methods give the same codes for
    // them.
    if (asst_ == nullptr || !TpSvIdToGnss(svId, &gnss, &number) || gnss == TP_GNSS_GLNS)
        return CheckEph(svId, lms);
    TpPeEphMgr* eph = asst_->EphMgrOf(gnss);
    if (eph == nullptr)
        return TpPeEphMgr::kNoEph;
    return eph->CheckEph(number, lms, nullptr, kind);
}

void TpPeKfSatPosLink::MarkPqyBad(uint16_t svId)
{
    int32_t gnss = TP_GNSS_NONE;
    uint8_t number = 0;
    if (asst_ != nullptr && TpSvIdToGnss(svId, &gnss, &number))
        asst_->MarkPqyBad(gnss, number);
}

uint32_t TpPeKfSatPosLink::GetPqyFileId()
{
    // Fewer than four digest bytes cannot form an id, so 0 stands for no file.
    uint8_t digest[16] = {};
    if (asst_ == nullptr || asst_->Pqy().GetFileId(digest, sizeof digest) < 4)
        return 0;
    // The id is the first four digest bytes, lowest first: 01 02 00 00 gives 513.
    return zjx::load_le32(digest);
}

bool TpPeKfSatPosLink::HasLastingEph(uint16_t svId)
{
    // GPS and QZSS: a verified ephemeris two hours ahead; SBAS: a GEO ephemeris with time left.
    return asst_ != nullptr && asst_->HasLastingEph(svId);
}

void TpPeKfSatPosLink::GetOrbitSetsBySource(TpUtlSet* bcast, TpUtlSet* asst, TpUtlSet* pqy)
{
    if (asst_ == nullptr)
        return;
    // Each manager adds to the same three sets: GPS, GLONASS, SBAS, QZSS.
    (void)asst_->GpsEph().GetEphSetsBySource(bcast, asst, pqy);
    // The GLONASS manager writes its sets whole: its satellites are added to the others.
    TpUtlSet glnsBcast, glnsAsst, glnsPqy;
    (void)asst_->GlnsEph().GetEphSetsBySource(&glnsBcast, &glnsAsst, &glnsPqy);
    // Merging through local sets keeps the GPS satellites gathered just before. Handing over the
    // caller's sets directly would overwrite them.
    bcast->Or(glnsBcast);
    asst->Or(glnsAsst);
    pqy->Or(glnsPqy);
    (void)asst_->Waas().GetSbasSvSets(bcast, asst, pqy);
    (void)asst_->QzssEph().GetEphSetsBySource(bcast, asst, pqy);
}

bool TpPeKfSatPosLink::GetOscOffset(double* offset, double* uncertainty)
{
    if (asst_ == nullptr)
        return false;
    // The returned stamp doubles as the validity mark, with all bits set meaning that no offset is
    // held.
    return asst_->Osc().GetOscOff(offset, uncertainty) != 0xFFFFFFFFu;
}

bool TpPeKfSatPosLink::GetOscNvCopy(
    int16_t* offsetPpb, int16_t* uncPpb, uint16_t* week, uint32_t* towMs)
{
    TpPeOscMgr::NvCopy copy;
    if (asst_ == nullptr || !asst_->Osc().WasReadFromNv(&copy))
        return false;
    *offsetPpb = copy.offsetPpb;
    *uncPpb = copy.uncPpb;
    *week = copy.week;
    *towMs = copy.towMs;
    return true;
}

bool TpPeKfSatPosLink::GetEphAgeS(uint16_t svId, uint32_t lms, int32_t* seconds)
{
    int32_t gnss = TP_GNSS_NONE;
    uint8_t number = 0;
    if (asst_ == nullptr || !TpSvIdToGnss(svId, &gnss, &number))
        return false;
    // Only a broadcast ephemeris has an age here. Assisted or predicted ones are answered with
    // false, as is a missing one.
    TpPeEphMgr* eph = asst_->EphMgrOf(gnss);
    TpPeEphRecord r;
    if (eph == nullptr || eph->GetEph(number, &r, false) != 1
        || r.sourceKind != TP_EPH_SRC_BROADCAST)
        return false;
    // The difference is positive while the reference time lies ahead, and the age is its negative.
    // A difference of -90500 ms gives an age of 90 s, and 3600000 ms gives -3600 s. INT32_MAX
    // means that no difference could be formed.
    const int32_t untilToe = eph->ToeDiffMs(r, lms);
    if (untilToe == INT32_MAX)
        return false;
    *seconds = -(untilToe / 1000);
    return true;
}

bool TpPeKfSatPosLink::GetPqyFileTimeS(uint16_t svId, uint32_t* gpsSeconds)
{
    int32_t gnss = TP_GNSS_NONE;
    uint8_t number = 0;
    if (asst_ == nullptr || !TpSvIdToGnss(svId, &gnss, &number) || gnss != TP_GNSS_GPS)
        return false;
    // Only GPS satellites get this far, and record 0 is the one read for them. A start time of 0
    // marks a record without a file.
    const TpPePqyConstRecord* file = asst_->Pqy().Record(0);
    if (file == nullptr || file->startS == 0)
        return false;
    *gpsSeconds = file->startS;
    return true;
}

bool TpPeKfSatPosLink::GetGlonassAccuracy(uint16_t svId, uint32_t lms, float* metres)
{
    // This manager call takes the satellite id unconverted, unlike its CheckEph, which takes the
    // slot number.
    return asst_ != nullptr && metres != nullptr && asst_->GlnsEph().GetAccuracy(svId, lms, metres);
}

int TpPeKfSatPosLink::GetUraIndex(uint16_t svId, uint32_t /*lms*/)
{
    // The ephemeris is not tested for age, and 0 is also the answer when there is none, so
    // usability has to come from CheckEph.
    int32_t gnss = TP_GNSS_NONE;
    uint8_t number = 0;
    if (asst_ == nullptr || !TpSvIdToGnss(svId, &gnss, &number))
        return 0;
    TpPeEphMgr* eph = asst_->EphMgrOf(gnss);
    TpPeEphRecord r;
    if (eph == nullptr || eph->GetEph(number, &r, false) == 0)
        return 0;
    return r.ura;
}

bool TpPeKfSatPosLink::GetEphIssue(uint16_t svId, uint32_t lms, int32_t* first, int32_t* second)
{
    if (asst_ == nullptr)
        return false;
    // A GLONASS channel's broadcast ephemeris carries no issue number of its own: a set P1
    // field (the interval between its reference times) marks it, both numbers then 1.
    if (svId >= 52 && svId <= 65) {
        // Channels are handled before the id conversion, so one without a known slot can still be
        // looked up by its id.
        TpPeGlnsEph g;
        if (!asst_->GlnsEph().GetEph(svId, &g, lms))
            return false;
        // With p1 at zero the answer is still true, and the two numbers keep the values the caller
        // gave them.
        if (g.p1 != 0) {
            *first = 1;
            *second = 1;
        }
        return true;
    }
    int32_t gnss = TP_GNSS_NONE;
    uint8_t number = 0;
    if (!TpSvIdToGnss(svId, &gnss, &number))
        return false;
    TpPeEphMgr* eph = asst_->EphMgrOf(gnss);
    TpPeEphRecord r;
    if (eph == nullptr || eph->GetEph(number, &r, false) == 0)
        return false;
    *first = r.iode;
    *second = r.iodc;
    return true;
}

bool TpPeKfSatPosLink::GetIono(float* alpha4, float* beta4)
{
    double a[4];
    double b[4];
    // The manager's model has precedence; the link's own copy is read only when the manager has
    // none.
    if (asst_->Iono().GetModel(a, b)) {
        for (int i = 0; i < 4; ++i) {
            alpha4[i] = static_cast<float>(a[i]);
            beta4[i] = static_cast<float>(b[i]);
        }
        return true;
    }
    // Set by SetIono and cleared by ClearStored. The coefficients themselves stay in the arrays,
    // so this flag alone decides whether they count.
    if (!haveIono_)
        return false;
    for (int i = 0; i < 4; ++i) {
        alpha4[i] = alpha_[i];
        beta4[i] = beta_[i];
    }
    return true;
}

// reach-kept: test hook: the tests give the link an ionosphere model
void TpPeKfSatPosLink::SetIono(const float* alpha4, const float* beta4)
{
    for (int i = 0; i < 4; ++i) {
        alpha_[i] = alpha4[i];
        beta_[i] = beta4[i];
    }
    haveIono_ = true;
    ionoChanged_ = true;
}

// Both marks are taken into locals before they are combined. Calling them inside the || would skip
// the second when the first is set, and the same event would be reported again on the next call.
bool TpPeKfSatPosLink::TakeEphDropped()
{
    const bool suspected = asst_->GlnsEph().TakeSuspectedBadDecode();
    const bool dropped = asst_->TakeDroppedEphFlag();
    return suspected || dropped;
}

bool TpPeKfSatPosLink::TakeIonoChanged()
{
    // Taken before the result is formed, for the same reason as in TakeEphDropped: one change must
    // be reported once, whichever side raised it.
    const bool managerChanged = asst_->Iono().TakeChanged();
    const bool own = ionoChanged_;
    ionoChanged_ = false;
    return managerChanged || own;
}

void TpPeKfSatPosLink::SetAsstIono(const TpAsstIono& iono) { asst_->Iono().SetAsstIono(iono); }

bool TpPeKfSatPosLink::SbasIonoRefresh() { return asst_->Waas().IonoRefresh() != 0; }

void TpPeKfSatPosLink::SetSbasIonoRefresh() { asst_->Waas().SetIonoRefresh(1); }

bool TpPeKfSatPosLink::GetSbasIonoDelay(double azDeg, double elDeg, double* delay)
{
    double var = 0.0;
    if (!asst_->Waas().GetIonoDelay(azDeg, elDeg, delay, &var))
        return false;
    // A successful look-up ends the refresh request that SetSbasIonoRefresh raised. After a failed
    // one the request stands, so SbasIonoRefresh keeps asking.
    asst_->Waas().SetIonoRefresh(0);
    return true;
}

// An almanac page the store refuses is not used.
void TpPeKfSatPosLink::SetAsstAlm(const TpAsstAlm& alm) { (void)asst_->Alm().SetAsstAlm(alm); }

void TpPeKfSatPosLink::SetAsstUtc(const TpAsstUtc& utc) { asst_->Utc().SetAsstUtc(utc); }

const TpPeRqdAsst* TpPeKfSatPosLink::GetRequiredAsst()
{
    // The record is created on first use and handed to the container again on each call. The
    // returned pointer stays owned by the link, and its contents change with the next call.
    if (!required_)
        required_ = std::make_unique<TpPeRqdAsst>();
    asst_->GetRequiredAsst(required_.get());
    return required_.get();
}

void TpPeKfSatPosLink::WriteNv(uint32_t type, TpUtlSlogOutput* out)
{
    switch (type) {
    case TP_NV_REC_EPH:
        asst_->SerializeEph(false, nullptr, out);
        break;
    case TP_NV_REC_ALM:
        asst_->Alm().Serialize(out);
        break;
    case TP_NV_REC_IONO:
        asst_->Iono().Serialize(out);
        break;
    case TP_NV_REC_UTC:
        asst_->Utc().Serialize(out);
        break;
    // The filter's recent positions are written along with the assisted position, which is why
    // their record type has no case of its own here.
    case TP_NV_REC_REF_POS:
        asst_->AsstPos().Serialize(out, true);
        break;
    case TP_NV_REC_OSC:
        asst_->Osc().Serialize(out);
        break;
    case TP_NV_REC_PQY_SATS:
        asst_->Pqy().SerializeSats(out);
        break;
    case TP_NV_REC_PQY_BAD:
        asst_->Pqy().SerializeBadSets(out);
        break;
    case TP_NV_REC_CLOCK_CAL:
        asst_->ClkCal().Serialize(out);
        break;
    case TP_NV_REC_GLNS_ICB:
        asst_->Icb().Serialize(out);
        break;
    default:
        break;
    }
}

void TpPeKfSatPosLink::ReadNv(TpUtlSlogCodec& record)
{
    // Mode 0: records read at start-up, which do not replace what is already held.
    switch (record.Type()) {
    case TP_NV_REC_EPH:
    case TP_NV_REC_GLNS_EPH:   // GLONASS ephemerides, written with the others
    case TpPeWaasMgr::kNvType: // SBAS GEO ephemerides, written with the others
        asst_->DeserializeEph(record, 0);
        break;
    case TP_NV_REC_ALM:
        asst_->Alm().Deserialize(record, 0);
        break;
    case TP_NV_REC_IONO:
        asst_->Iono().Deserialize(&record);
        break;
    case TP_NV_REC_UTC:
        asst_->Utc().Deserialize(&record);
        break;
    case TP_NV_REC_PQY_BAD:
        // The prediction periods are read past: they come again with the next file.
        (void)asst_->Pqy().DeserializeBadSets(record, false);
        break;
    case TP_NV_REC_PQY_SATS:
        (void)asst_->Pqy().DeserializeSat(record);
        break;
    case TP_NV_REC_CLOCK_CAL:
        (void)asst_->ClkCal().Deserialize(record);
        break;
    case TP_NV_REC_GLNS_ICB:
        (void)asst_->Icb().Deserialize(record);
        break;
    case TP_NV_REC_POSITIONS:
        // The filter's recent positions, whatever the assisted position holds.
        asst_->AsstPos().Deserialize(record, false, 0, true, true);
        break;
    // The assisted position and the oscillator records are not handled here. They come in through
    // ReadRefPos and TpPeNavEngine::ApplyOsc, which need extra arguments.
    default:
        break;
    }
}

bool TpPeKfSatPosLink::ReadRefPos(TpUtlSlogCodec& record, bool errorTest, int32_t ageOverride,
    double* lat, double* lon, double* alt)
{
    asst_->AsstPos().Deserialize(record, errorTest, ageOverride, false, false);
    double lla[3];
    // The answer reflects what the manager holds after the read, not the record itself.
    if (!asst_->AsstPos().GetLla(lla))
        return false;
    *lat = lla[0];
    *lon = lla[1];
    *alt = lla[2];
    return true;
}

void TpPeKfSatPosLink::ClearStored()
{
    asst_->ClearEph();
    asst_->Iono().Clear();
    asst_->Osc().Reset();
    asst_->Pqy().ClearBadSets();
    // Without this, GetIono would fall back to the link's own coefficients once the manager's
    // model is gone. Almanacs, UTC, the assisted position and the inter-channel biases are kept.
    haveIono_ = false;
}

void TpPeKfSatPosLink::FillMissingAlmanacs() { asst_->Alm().LoadDefaultAlm(); }
