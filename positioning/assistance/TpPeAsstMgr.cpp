// The assistance container: satellite ids, routing to the managers, visibility.
#include "TpPeAsstMgr.h"

#include <cmath>

#include "TpLog.h"
#include "TpMeNavChecks.h"
#include "TpPeSatPos.h"
#include "TpPeTimeManager.h"
#include "tppe_matrix.h"
#include "TpUtlSlogCodec.h"

namespace {

// Orbital slot per GLONASS frequency channel -7..6 (index k + 7); 0 = none assigned.
uint8_t g_glnsSlotOfChannel[14] = {};

} // namespace

// The table is shared at file scope, so one write changes what TpSvIdToGnss and TpGnssToSvId
// answer for every caller. A channel outside -7..6 is ignored because its index k + 7 would miss
// the 14 entries; channel -7 lands at index 0 and channel 6 at index 13.
void TpSetGlnsSlotOfChannel(int32_t k, uint8_t slot)
{
    if (k >= -7 && k <= 6)
        g_glnsSlotOfChannel[k + 7] = slot;
}

uint8_t TpGetGlnsSlotOfChannel(int32_t k)
{
    return k >= -7 && k <= 6 ? g_glnsSlotOfChannel[k + 7] : 0;
}

// Returns false exactly when the number is 0. Ids 52..65 name GLONASS frequency channels, not
// satellites, so their number is whatever slot the table holds: id 60 is channel 1, and while that
// entry is 0 the call returns false although gnss already says GLNS.
bool TpSvIdToGnss(uint16_t svId, int32_t* gnss, uint8_t* number)
{
    *gnss = TP_GNSS_NONE;
    *number = 0;
    if (svId >= 1 && svId <= 32) {
        *gnss = TP_GNSS_GPS;
        *number = static_cast<uint8_t>(svId);
    } else if (svId >= 33 && svId <= 51) {
        *gnss = TP_GNSS_SBAS;
        *number = static_cast<uint8_t>(svId - 32);
    } else if (svId >= 52 && svId <= 65) {
        *gnss = TP_GNSS_GLNS;
        *number = TpGetGlnsSlotOfChannel(static_cast<int32_t>(svId) - 59);
    } else if (svId >= 66 && svId <= 70) {
        *gnss = TP_GNSS_QZSS;
        *number = static_cast<uint8_t>(svId - 65);
    }
    return *number != 0;
}

// Inverse of TpSvIdToGnss, with 0 for a number outside its constellation's range. SBAS 1 becomes
// 33 and QZSS 5 becomes 70.
uint16_t TpGnssToSvId(int32_t gnss, uint8_t number)
{
    switch (gnss) {
    case TP_GNSS_GPS:
        return number >= 1 && number <= 32 ? number : 0;
    case TP_GNSS_SBAS:
        return number >= 1 && number <= 19 ? static_cast<uint16_t>(number + 32) : 0;
    case TP_GNSS_GLNS:
        if (number >= 1 && number <= 24) {
            // The table is indexed by channel, so a slot has to be searched for: if slot 3 stands
            // at channel 5, the answer is 64. The range test before the loop keeps number 0 from
            // matching an unassigned entry.
            for (int32_t k = -7; k <= 6; ++k) {
                if (TpGetGlnsSlotOfChannel(k) == number)
                    return static_cast<uint16_t>(k + 59);
            }
        }
        return 0;
    case TP_GNSS_QZSS:
        return number >= 1 && number <= 5 ? static_cast<uint16_t>(number + 65) : 0;
    default:
        return 0;
    }
}

const char* TpGnssText(int32_t gnss)
{
    switch (gnss) {
    case TP_GNSS_GPS:
        return "GPS";
    case TP_GNSS_SBAS:
        return "SBAS";
    case TP_GNSS_GLNS:
        return "GLNS";
    case TP_GNSS_QZSS:
        return "QZSS";
    default:
        return "TP_GNSS_unknown";
    }
}

// A null links pointer is replaced by noLinks_, so the other methods call links_ without a test.
// The time pointer is kept as given, which is why ReportSlotHealth and GetRequiredAsst test it.
TpPeAsstMgr::TpPeAsstMgr(
    TpPeTimeManager* time, TpPeAsstLinks* links, TpNvMem* nv, TpPeAsstPosLinks* posManager)
    : time_(time),
      links_(links != nullptr ? links : &noLinks_),
      asstPos_(posManager, time),
      almMgr_(time, nv),
      gpsEph_(TP_GNSS_GPS, time, this),
      qzssEph_(TP_GNSS_QZSS, time, this),
      utc_(time),
      parser_(&gpsEph_, &qzssEph_, &almAdapter_, &iono_, &utc_),
      waas_(time),
      osc_(2e-6, time)
{
    waas_.InitSbasSatTable();
    pqy_.SetGlonassLinks(&glnsEph_, nullptr);
    bitAid_.Bind(time, &gpsEph_, &almMgr_, &iono_, &utc_);
}

TpPeAsstMgr::~TpPeAsstMgr()
{
    // The slot table outlives this object. Without this reset a later manager would translate
    // GLONASS ids with the slots learned by this one.
    for (int32_t k = -7; k <= 6; ++k)
        TpSetGlnsSlotOfChannel(k, 0);
}

void TpPeAsstMgr::SetSbasMessage(uint16_t svId, uint8_t type, const uint8_t* bytes, uint32_t lms)
{
    if (svId < 33 || svId > 51)
        return;
    // A negative result is not reported at all; of the others, only 1 counts as good health.
    const int health = waas_.ProcessMessage(svId, type, bytes, lms);
    if (health >= 0)
        links_->ReportHealth(svId, health == 1);
}

bool TpPeAsstMgr::HasLastingEph(uint16_t svId)
{
    // SBAS is answered from the time left in the WAAS manager. GLONASS ids always end in false,
    // since EphMgrOf knows only the GPS and QZSS managers.
    if (svId >= 33 && svId <= 51)
        return waas_.GetSbasTimeLeft(svId) > 0;
    int32_t gnss = TP_GNSS_NONE;
    uint8_t sv = 0;
    if (!TpSvIdToGnss(svId, &gnss, &sv))
        return false;
    TpPeEphMgr* eph = EphMgrOf(gnss);
    return eph != nullptr && eph->HasLastingEph(sv);
}

TpPeEphMgr* TpPeAsstMgr::EphMgrOf(int32_t gnss)
{
    if (gnss == TP_GNSS_GPS)
        return &gpsEph_;
    if (gnss == TP_GNSS_QZSS)
        return &qzssEph_;
    return nullptr;
}

bool TpPeAsstMgr::GetAsstPosEcef(double* xyz) { return asstPos_.GetEcef(xyz) != 0; }

// reach-kept: test seam: a subframe to the GPS or QZSS store, as the parser routes it
void TpPeAsstMgr::SetSubFrame(const TpPeSubFrmMeas& meas)
{
    if (meas.svId >= 66 && meas.svId <= 70)
        qzssEph_.SetDataSubFrmMeas(meas);
    else
        gpsEph_.SetDataSubFrmMeas(meas);
}

void TpPeAsstMgr::GlnsLinks::ReportSlotHealth(uint8_t slot, bool good)
{
    // Health arrives by orbital slot but is reported by satellite id, so the slot is turned back
    // into its channel: channel -2 is reported as id 57. A slot with no channel in range is
    // dropped.
    const int32_t k = asst_->glnsStatus_.GetChannelOfSlot(
        slot, asst_->time_ != nullptr ? asst_->time_->GetCurrentLms() : 0);
    if (k >= -7 && k <= 6)
        asst_->links_->ReportHealth(static_cast<uint16_t>(59 + k), good);
}

void TpPeAsstMgr::SetGlonassString(const TpPeGlnsString& s, uint32_t lms)
{
    // A string whose check sums fail is refused here too, whoever decoded it (the sums run over
    // the 84 bits behind the idle bit).
    const uint32_t behindIdle[3] = {(s.words[0] << 1) | (s.words[1] >> 31),
        (s.words[1] << 1) | (s.words[2] >> 31), s.words[2] << 1};
    if (!TpMeNavChecks::CheckGlonassString(behindIdle)) {
        TP_LOG(111, "GLNS string of SvId %d refused: check sums fail\n", static_cast<int>(s.svId));
        return;
    }
    almMgr_.SetGlonassString(s);
    // The almanac manager has already received the string, so an unusable channel number only
    // keeps it from the status and ephemeris managers, which work by channel.
    if (s.fcn < -7 || s.fcn > 6)
        return;
    glnsStatus_.SetGlonassDataString(s.fcn, s.words, lms);
    // In the GLONASS message, strings 1 to 4 carry the sending satellite's own orbit and clock;
    // later ones hold system time and almanac data and are kept out of the ephemeris store.
    const uint32_t number = TpPeGlnsEphMgr::GetBits(s.words, 1, 4);
    if (number >= 1 && number <= 4)
        glnsEph_.SetString(s, lms);
    // Runs after SetGlonassDataString so that a slot learned from this string reaches the id
    // conversions at once.
    UpdateGlnsSlotTable(lms);
}

void TpPeAsstMgr::UpdateGlnsSlotTable(uint32_t lms)
{
    for (int32_t k = -7; k <= 6; ++k)
        TpSetGlnsSlotOfChannel(k, glnsStatus_.GetSlotOfChannel(k, lms));
}

bool TpPeAsstMgr::TakeDroppedEphFlag()
{
    // Each manager is asked before the OR. With the calls inside it, the first true would skip the
    // rest and leave their flags untaken.
    const bool a = gpsEph_.TakeDroppedEphFlag();
    const bool b = qzssEph_.TakeDroppedEphFlag();
    const bool c = glnsEph_.TakeDroppedEphFlag();
    return a || b || c;
}

void TpPeAsstMgr::ResetVerified(uint16_t svId)
{
    // GLONASS is handled by id before the conversion, because TpSvIdToGnss fails for a channel
    // without a slot and the reset would be lost.
    if (svId >= 52 && svId <= 65) {
        glnsEph_.ResetVerified(svId);
        return;
    }
    int32_t gnss = TP_GNSS_NONE;
    uint8_t sv = 0;
    if (!TpSvIdToGnss(svId, &gnss, &sv))
        return;
    if (TpPeEphMgr* m = EphMgrOf(gnss))
        m->ResetVerified(sv);
}

void TpPeAsstMgr::ClearEph()
{
    gpsEph_.Clear();
    qzssEph_.Clear();
    glnsEph_.Clear();
    waas_.Clear();
}

void TpPeAsstMgr::SerializeEph(bool force, const TpUtlSet* kinds, TpUtlSlogOutput* sink)
{
    gpsEph_.Serialize(force, kinds, sink);
    qzssEph_.Serialize(force, kinds, sink);
    waas_.Serialize(sink);
    glnsEph_.Serialize(sink);
}

void TpPeAsstMgr::DeserializeEph(TpUtlSlogCodec& record, int mode)
{
    // The record type picks the reader, and a type known to none of the managers is ignored. WAAS
    // and GLONASS see mode only as zero or non-zero, while GPS and QZSS get its value.
    if (record.Type() == TpPeWaasMgr::kNvType) {
        (void)waas_.Deserialize(record, mode != 0);
        return;
    }
    if (record.Type() == TpPeGlnsEphMgr::kNvType) {
        (void)glnsEph_.Deserialize(record, mode != 0);
        return;
    }
    if (record.Type() != TpPeEphMgr::kNvType)
        return;
    // The QZSS manager reads the same record again from the first byte after its version.
    TpUtlSlogCodec copy = record;
    (void)gpsEph_.Deserialize(record, mode);
    (void)qzssEph_.Deserialize(copy, mode);
}

void TpPeAsstMgr::SetBroadcastClock(
    int32_t gnss, uint8_t sv, double af0, double af1, int32_t toc, int32_t week)
{
    TpPeClkCalRecord r;
    // The clock terms are stored as integers in the scale of the GPS broadcast message, rounded to
    // the nearest step. An af0 of 0.0001 s becomes 214748.
    r.af0 = static_cast<int32_t>(std::lround(af0 * 2147483648.0));    // 2^31
    r.af1 = static_cast<int32_t>(std::lround(af1 * 8796093022208.0)); // 2^43
    r.toc = toc > 0 ? static_cast<uint32_t>(toc) : 0u;
    r.week = static_cast<uint16_t>(week);
    clkCal_.SetBroadcastClock(gnss, sv, r);
}

bool TpPeAsstMgr::GetCalWeek(int32_t gnss, uint8_t sv, int32_t* week)
{
    // Week 0 stands for no calibration; the caller's week is then left untouched.
    const uint32_t w = clkCal_.GetCalWeek(gnss, sv, 0);
    if (w == 0)
        return false;
    *week = static_cast<int32_t>(w);
    return true;
}

int TpPeAsstMgr::IsSvAboveHorizon(uint16_t svId, uint32_t lms, const double* userXyz)
{
    int32_t gnss = TP_GNSS_NONE;
    uint8_t sv = 0;
    if (!TpSvIdToGnss(svId, &gnss, &sv))
        return 0;
    return IsSvAboveHorizonByGnss(gnss, sv, lms, userXyz);
}

int TpPeAsstMgr::IsSvAboveHorizonByGnss(
    int32_t gnss, uint8_t sv, uint32_t lms, const double* userXyz)
{
    if (TpPeEphMgr* m = EphMgrOf(gnss))
        return m->IsVisibleAt(sv, lms, userXyz) ? 1 : 0;
    if ((gnss != TP_GNSS_SBAS && gnss != TP_GNSS_GLNS) || satPos_ == nullptr || userXyz == nullptr)
        return 0;
    // From the ephemeris or the almanac (for SBAS: the GEO table), at the time the signal left
    // the satellite.
    TpUtlSet mask;
    mask.InitSmall();
    mask.Set(TP_SATPOS_SRC_EPH);
    mask.Set(TP_SATPOS_SRC_ALM);
    // The travel time is taken off here as a fixed figure per constellation, larger for the much
    // higher SBAS satellites, so the transit passed on is 0.
    const uint32_t sent = lms - (gnss == TP_GNSS_SBAS ? 125u : 73u);
    const double transit = 0.0;
    TpSatPos p;
    // Stays at -90 if the satellite position or the conversion of the user position fails, so
    // those failures read as below the horizon.
    double el = -90.0;
    if (satPos_->GetSatPosByGnss(gnss, sv, sent, &transit, mask, &p, false) == 1) {
        TpLla lla;
        if (TpEcefToLla(TpEcef{userXyz[0], userXyz[1], userXyz[2]}, lla) == 1) {
            const double sat[3] = {p.x, p.y, p.z};
            const double userLla[3] = {lla.lat, lla.lon, lla.hgt};
            (void)satPos_->GetRangeAzEl(
                sat, userXyz, userLla, nullptr, nullptr, nullptr, &el, nullptr);
        }
    }
    return el > 0.0 ? 1 : 0;
}
