// Wiring of the navigation parts into the position engine: each measurement set runs the fix
// cycle, and the position record goes through the fix status holder into the engine's fix
// status, which every request handler then receives.
#include "TpPeNavEngine.h"

#include <algorithm>
#include <new>

#include "LtsMgr.h"
#include "TpGpsCalendar.h"
#include "TpLog.h"
#include "TpMeAidRecords.h"
#include "TpExtSensorData.h"
#include "TpMeas.h"
#include "TpPeAsstMgr.h"
#include "TpPeAsstPosMgr.h"
#include "TpPeKfSatPosLink.h"
#include "TpPeMsmtMgr.h"
#include "TpPePqyReader.h"
#include "TpPeRangeAidGen.h"
#include "TpPeReqBag.h"
#include "TpPeTimeManager.h"
#include "TpPosEng.h"
#include "TpSettings.h"
#include "tppe_kfrti.h"
#include "tppe_kf.h"

// The filter keeps its GLONASS inter-channel biases in the container's bias manager (the set
// word holds the GPS seconds of the estimate).
class TpPeNavEngine::IcbStore : public TpPeKF::IcBiasStore {
public:
    // The manager is borrowed from the assistance container, which link_ owns, so the store is
    // usable only as long as the link exists.
    explicit IcbStore(TpPeGlnsIcbMgr* icb) : icb_(icb) { }
    bool Get(int k, uint32_t* timeS, double* bias, double* var) override
    {
        // The range test comes first, so an out-of-range channel never reaches the manager.
        return k >= 0 && k < TpPeGlnsIcbMgr::kChannels && icb_->Get(k, timeS, bias, var);
    }
    void Put(int k, uint32_t timeS, double bias, double var) override
    {
        // The time doubles as the mark that a bias is set, so an estimate at time 0 is stored as 1
        // to keep it from reading as empty. Channels out of range are dropped.
        if (k >= 0 && k < TpPeGlnsIcbMgr::kChannels)
            icb_->Set(k, timeS != 0 ? timeS : 1u, bias, var);
    }

private:
    TpPeGlnsIcbMgr* icb_;
};

// Members are initialised in the order in which the class declares them. The filter, the range aid
// generator and the bit store take pointers from link_, and the integrity manager takes one from
// svhm_, so those two must be declared ahead of their users. The link and the holder receive this
// object while it is still being built.
TpPeNavEngine::TpPeNavEngine(TpPeTimeManager* time)
    : time_(time),
      link_(std::make_unique<TpPeKfSatPosLink>(time, static_cast<TpPeAsstLinks*>(this))),
      kf_(std::make_unique<TpPeKF>(time, link_.get())),
      ranges_(std::make_unique<TpPeRangeAidGen>(time, link_->SatPos(), link_->Asst())),
      holder_(this),
      svhm_(std::make_unique<TpPeSvhm>(nullptr, 0)),
      rti_(std::make_unique<TpPeRtiMgr>(svhm_.get(), nullptr)),
      lts_(std::make_unique<LtsMgr>(time, &link_->Asst()->BitAid()))
{
    // The assisted-position manager keeps the filter's recent positions in the NV image.
    link_->SetFilter(kf_.get());
    // The health monitor and the integrity manager refer to each other. The monitor is built with
    // a null partner and the loop is closed here.
    svhm_->SetRti(rti_.get());
    // GLONASS detections land on the slot the channel carries.
    svhm_->SetSatPos(link_->SatPos());
    kf_->SetHealthMonitor(svhm_.get());
    // The filter hands its satellite aids back to the generator after each valid fix.
    kf_->SetRangeAidGen(ranges_.get());
    // Built over the bias manager inside the container, then lent to the filter, which uses it
    // through its store interface.
    icbStore_ = std::make_unique<IcbStore>(&link_->Asst()->Icb());
    kf_->SetIcBiasStore(icbStore_.get());
}

TpPeNavEngine::~TpPeNavEngine()
{
    // The GLONASS time manager is not owned here and may live on, so its pointer to this object is
    // withdrawn first. The container is still alive in the destructor body, because members are
    // destroyed only after it.
    if (glnTime_ != nullptr)
        glnTime_->SetLinks(nullptr);
    link_->Asst()->SetGlnTimeMgr(nullptr);
}

// Links the GLONASS time manager with this object and with the container. Null is accepted: the
// GLONASS time record is then neither written by Write nor restored by Read.
void TpPeNavEngine::BindGlnTime(TpPeGlnTimeMgr* glnTime)
{
    glnTime_ = glnTime;
    if (glnTime_ != nullptr)
        glnTime_->SetLinks(this);
    link_->Asst()->SetGlnTimeMgr(glnTime);
}

uint8_t TpPeNavEngine::SlotOfChannel(int32_t k, uint32_t lms)
{
    return link_->Asst()->GlnsStatus().GetSlotOfChannel(k, lms);
}

// One fix cycle: the filter digests the measurement set, its solution is read back, and the holder
// builds from both the status copied to the caller. A null manager or a null status skips the
// cycle entirely, so even the filter does not see the set.
void TpPeNavEngine::KfSetMsmt(TpPeReqBag& bag, TpPeMsmtMgr* msmt, TpPe_FixStatus* fix)
{
    if (msmt == nullptr || fix == nullptr)
        return;
    // Kept as a substitute clock: SetGlonassString and SetRti use it when there is no time
    // manager, and SetAsstPos stamps positions with it.
    lastLms_ = msmt->GetTimeLms();
    rti_->RequestRti(lastLms_);
    kf_->SetMsmt(&bag, msmt);
    TpPeFilterSolution solution;
    // Must follow SetMsmt, otherwise the solution would be that of the previous measurement set.
    kf_->FillFilterSolution(&solution);
    holder_.Fix().measTimeLms = msmt->GetTimeLms();
    holder_.SetSIGMeasuement(*msmt);
    // Reads the filter's position, so it too depends on the filter having run.
    holder_.SetAltitudeHold(IsAltitudeHold());
    holder_.Fix().measTimeLms = msmt->GetTimeLms();
    holder_.SetPosition(solution);
    *fix = holder_.Fix(); // the request state machine hands it to the handlers
}

void TpPeNavEngine::SetSubframe(const TpMeGpsSubframeBlock& block)
{
    TpPeFrameMeas f;
    f.svId = block.svId;
    f.subFrame = block.subframe;
    f.towSec = block.towS;
    // A GPS subframe has ten words, and all of them go to the container, whatever the outcome of
    // the preamble test further down.
    for (int i = 0; i < 10; ++i)
        f.words[i] = block.words[i];
    link_->Asst()->SetFrameMeas(&f);
    // The TLM and HOW just decoded say what this satellite's next ones carry besides the time.
    const uint32_t tlm = block.words[0], how = block.words[1];
    // Words hold 30 bits, so the shift by 22 leaves the top eight, the telemetry preamble. A first
    // word of 0x22C00000 gives 0x8B and passes. An inverted or misaligned word fails and leaves
    // the stored prediction data alone.
    if (block.svId >= 1 && block.svId <= 32 && (tlm >> 22) == 0x8Bu) {
        LtsBitAid aid;
        // Below the preamble come 14 message bits, two flag bits and six parity bits. Shifting by
        // 8 and masking 14 bits takes the message, and shifting by 6 takes the flags.
        aid.tlmMessage = static_cast<uint16_t>((tlm >> 8) & 0x3FFFu);
        aid.tlmFlags = static_cast<uint8_t>((tlm >> 6) & 3u);
        // The handover word starts with 17 bits of time. The alert flag is bit 18 and the
        // anti-spoof flag bit 19 of 30, counted from the top, hence shifts of 12 and 11.
        aid.alert = static_cast<uint8_t>((how >> 12) & 1u);
        aid.antiSpoof = static_cast<uint8_t>((how >> 11) & 1u);
        lts_->SetBitAid(static_cast<uint8_t>(block.svId), aid);
    }
}

void TpPeNavEngine::SetGpsBits(const TpMeGpsBitsBlock& block)
{
    if (block.svId < 1 || block.svId > 32 || block.bitCount == 0)
        return;
    // At most 64 bits are handed on: a block that announces 80 is cut to its first 64, and the
    // time of the first bit still fits.
    const uint16_t count = block.bitCount > 64 ? 64 : block.bitCount;
    lts_->Bit(static_cast<uint8_t>(block.svId), count, block.bits, block.firstBitMs);
}

void TpPeNavEngine::SetMeasRefs(const TpMeas& meas)
{
    // The list ends at the end marker or at the array's capacity. The index is tested first, so a
    // full list without a marker is not read past its end.
    for (int i = 0; i < TpMeas::kMaxSv && meas.sv[i].svId != TP_MEAS_SV_END; ++i) {
        const TpMeasSv& sv = meas.sv[i];
        // The epoch count is used only when its flag is set, and only for GPS, the satellites the
        // bit store is fed with in this class.
        if (sv.svId >= 1 && sv.svId <= 32 && sv.flags.IsSet(TP_MEAS_EP))
            lts_->Lms(static_cast<uint8_t>(sv.svId), meas.timeLms, sv.epochCount);
    }
}

void TpPeNavEngine::SetSbasMessage(const TpMeSbasBlock& block, uint32_t lms)
{
    link_->Asst()->SetSbasMessage(block.svId, block.type, block.bits, lms);
}

void TpPeNavEngine::SetGlonassString(const TpMeGlonassStringBlock& block)
{
    TpPeGlnsString s;
    s.svId = block.svId;
    s.fcn = block.frequency;
    // Bit 0 of the flags tells whether the time of day is meaningful. The time is copied either
    // way, so readers must look at timeKnown first.
    s.timeKnown = (block.flags & 1u) != 0;
    s.timeMs = block.timeOfDay;
    s.refMs = block.refCount;
    for (int i = 0; i < 3; ++i)
        s.words[i] = block.bits[i];
    // The current chip time is preferred, and the time of the last measurement set serves when
    // there is no time manager.
    link_->Asst()->SetGlonassString(s, time_ != nullptr ? time_->GetCurrentLms() : lastLms_);
}

void TpPeNavEngine::SetRti(const TpAsstRti& rti)
{
    TpPeRtiData d;
    for (int i = 0; i < 4; ++i) {
        // The eight words are two sets of four: words 0 to 3 say which satellites the report
        // covers and words 4 to 7 which of them are bad. Step 1 thus takes words 1 and 5.
        d.covered[i] = rti.words[i];
        d.bad[i] = rti.words[i + 4];
    }
    rti_->SetRti(d, time_ != nullptr ? time_->GetCurrentLms() : lastLms_);
}

void TpPeNavEngine::SetCallbacks(TpPeCallbacks* callbacks)
{
    // The new manager is built and given to the health monitor before the old one is released by
    // the move, so the monitor does not point at a destroyed object in between. Integrity data set
    // earlier is not carried over.
    auto fresh = std::make_unique<TpPeRtiMgr>(svhm_.get(), callbacks);
    svhm_->SetRti(fresh.get());
    rti_ = std::move(fresh);
}

TpPqyErrorSetting TpPeNavEngine::GetPqyErrorSetting()
{
    // Without settings the default-constructed value is returned.
    if (settings_ == nullptr)
        return {};
    return settings_->GetPqyErrorSetting(static_cast<long>(time_->GetCurrentLms()));
}

void TpPeNavEngine::ReportHealth(uint16_t svId, bool good)
{
    // Ids become a system code and a number counted from 1: 34 is SBAS number 2 and 66 is QZSS
    // number 1. Ids 52 to 65, the GLONASS channels, match no branch and are ignored.
    if (svId >= 1 && svId <= 32)
        svhm_->OnDecodedHealth(good, 0, svId);
    else if (svId >= 33 && svId <= 51)
        svhm_->OnDecodedHealth(good, 1, svId - 32);
    else if (svId >= 66 && svId <= 70)
        svhm_->OnDecodedHealth(good, 3, svId - 65);
}

void TpPeNavEngine::KfInitialize()
{
    // Idle in warm standby: the filter starts again at the next measurement set.
    kf_->Restart();
}

void TpPeNavEngine::KfSetRequestParams(int32_t accuracyM, uint16_t timeLeftS, uint8_t rareFix)
{
    // Only the rare-fix value is set in the filter; accuracy and remaining time are handed over
    // for the log call alone.
    kf_->SetRequestParams(rareFix);
    kf_->LogRequestParams(static_cast<uint16_t>(accuracyM), timeLeftS, rareFix);
}

void TpPeNavEngine::KfGetTrackedSet(TpUtlSet* out) { kf_->GetTrackedSet(out); }

uint32_t TpPeNavEngine::GetHighestElevSvs(
    const TpUtlSet& tracked, uint16_t* ids, uint32_t max, bool gps, bool glonass)
{
    return link_->Asst()->SearchOrder(tracked, ids, max, gps, glonass);
}

uint32_t TpPeNavEngine::GetSbasSvIds(uint16_t* ids, uint32_t max)
{
    // The manager is given no limit, so it writes into an array with room for all its satellites,
    // and only the first max ids go to the caller.
    uint16_t all[TpPeWaasMgr::kSats];
    const uint32_t n = link_->Asst()->Waas().GetSbasSvIds(all);
    uint32_t written = 0;
    for (uint32_t i = 0; i < n && i < TpPeWaasMgr::kSats && written < max; ++i)
        ids[written++] = all[i];
    return written;
}

// True means that the id is an SBAS one, not that an ephemeris exists. Without one hasEph keeps
// its default, while the message count and the time of type 0 are filled in regardless.
bool TpPeNavEngine::GetSbasState(uint16_t svId, SbasState* out)
{
    if (svId < 33 || svId > 51)
        return false;
    const TpPeWaasMgr& waas = link_->Asst()->Waas();
    *out = SbasState();
    if (const TpPeGeoEph* eph = waas.GetSbasSat(svId)) {
        out->hasEph = true;
        out->ura = eph->ura;
        out->timeLeftS = waas.GetSbasTimeLeft(svId);
    }
    out->msgCount = waas.GetMsgCount(svId);
    out->type0Lms = waas.HasMsgType0(svId);
    return true;
}

void TpPeNavEngine::KfSetPowerMode(uint32_t mode) { kf_->SetPowerMode(mode); }

uint32_t TpPeNavEngine::KfGetLastFixLms() { return kf_->GetLastFixLms(); }

// The statistics are stored in the holder's record and reach the request handlers with the next
// copy made by KfSetMsmt.
void TpPeNavEngine::SetLinkStats(const TpPeFixLinkStats& stats) { holder_.Fix().linkStats = stats; }

void TpPeNavEngine::SetAsstEph(const TpAsstEph& eph) { link_->SetAsstEph(eph); }

void TpPeNavEngine::SetAsstIono(const TpAsstIono& iono)
{
    // Kept by the ionosphere manager, which the filter asks for its model.
    link_->SetAsstIono(iono);
}

void TpPeNavEngine::SetAsstAlm(const TpAsstAlm& alm) { link_->SetAsstAlm(alm); }

void TpPeNavEngine::SetAsstUtc(const TpAsstUtc& utc) { link_->SetAsstUtc(utc); }

const TpPeRqdAsst* TpPeNavEngine::GetRequiredAsst() { return link_->GetRequiredAsst(); }

void TpPeNavEngine::LogAidRequest(const char* req, const char* cb, const TpPeRqdAsst& need)
{
    link_->Asst()->LogAidRequest(req, cb, need);
}

// The GPS data query's answer, read from the assistance container's managers.
bool TpPeNavEngine::GpsDataEph(uint8_t index, TpAsstEph* out)
{
    // The query counts satellites from 0 and the manager from 1: index 0 asks for satellite 1 and
    // index 31 for satellite 32.
    return index < 32 && link_->Asst()->GpsEph().GetAsstEph(static_cast<uint8_t>(index + 1), out);
}

bool TpPeNavEngine::GpsDataAlm(int32_t kind, uint8_t number, TpAsstAlm* out)
{
    const AlmMgr& alm = link_->Asst()->Alm();
    // Kind 0 is GPS, whose look-up takes a zero-based index, so number 5 reads entry 4. Other
    // kinds pass the number unchanged and convert the entry found.
    if (kind == 0)
        return number >= 1 && number <= 32 && alm.GetAsstAlm(number - 1, out);
    TpPeAlmEntry entry;
    if (!alm.GetAlm(kind, number, &entry, false))
        return false;
    AlmMgr::ToAsstAlm(entry, out, kind);
    return true;
}

bool TpPeNavEngine::GpsDataPos(TpAsstPos* out)
{
    TpPeAsstPosRecord pos;
    // An invalid position leaves the output untouched; the caller then has only the return value
    // to go by.
    if (link_->Asst()->AsstPos().GetPos(&pos) == TpPeAsstPosMgr::INVALID)
        return false;
    out->latitude = pos.lat;
    out->longitude = pos.lon;
    out->altitude = pos.hgt;
    out->horizontalUnc = pos.hAcc;
    out->verticalUnc = pos.vAcc;
    return true;
}

bool TpPeNavEngine::GpsDataIono(TpAsstIono* out) { return link_->Asst()->Iono().GetAsstIono(out); }

bool TpPeNavEngine::GpsDataUtc(TpAsstUtc* out) { return link_->Asst()->Utc().GetAsstUtc(out); }

bool TpPeNavEngine::GpsDataSbas(uint16_t svId, TpAsstSbasSat* out)
{
    TpPeSbasSatEntry entry;
    if (!link_->Asst()->Waas().FindSbasSat(svId, &entry))
        return false;
    out->prn = entry.prn;
    out->longitudeDeg = entry.longitudeDeg;
    out->health = entry.companion;
    return true;
}

void TpPeNavEngine::BuildBitAid(uint32_t timeMs, TpPePredBits* out, int capacity, int* count)
{
    link_->Asst()->BitAid().BuildBitAid(timeMs, out, capacity, count);
}

// The oscillator model the assistance container keeps: the search reads it, the request's
// assistance record reports it, and CNTIN and the fixes set it.
void TpPeNavEngine::GetOscOff(double* offset, double* uncertainty, uint32_t* stamp)
{
    *stamp = link_->Asst()->Osc().GetOscOff(offset, uncertainty);
}

void TpPeNavEngine::SetOscOff(double offset, double uncertainty)
{
    link_->Asst()->Osc().SetOscOff(offset, uncertainty);
}

void TpPeNavEngine::SetAsstPos(double latitude, double longitude, double altitude, double accuracy,
    double accuracy2, int source)
{
    // Own fixes (1) are recent positions; assisted ones (2) start the filter as stored ones.
    kf_->SetInitPos(
        latitude, longitude, altitude, static_cast<float>(accuracy), source == 1 ? 1 : 3, lastLms_);
    // The range aids are computed from the same position, held by the assisted-position manager.
    TpPeAsstPosRecord pos;
    // The vertical accuracy goes to this record only, as the filter's call has no place for it.
    pos.lat = latitude;
    pos.lon = longitude;
    pos.hgt = altitude;
    pos.hAcc = accuracy;
    pos.vAcc = accuracy2;
    // Source 1 is tagged as coming from the filter, and every other value counts as assisted,
    // matching the choice between 1 and 3 above.
    link_->Asst()->AsstPos().SetAsstPos(
        pos, source == 1 ? TpPeAsstPosMgr::FROM_KF : TpPeAsstPosMgr::FROM_AGPS);
}

bool TpPeNavEngine::GetAsstPosAge(uint32_t* ageS)
{
    double lat = 0.0, lon = 0.0, alt = 0.0;
    // The age comes from the filter and the coordinates are discarded, whereas GetAsstPosLla reads
    // the assisted-position manager.
    return kf_->GetAsstPosLla(&lat, &lon, &alt, ageS);
}

bool TpPeNavEngine::GetAsstPosLla(double* latitude, double* longitude, double* altitude)
{
    double lla[3];
    if (!link_->Asst()->AsstPos().GetLla(lla))
        return false;
    *latitude = lla[0];
    *longitude = lla[1];
    *altitude = lla[2];
    return true;
}

void TpPeNavEngine::InvalidateAsstPos() { link_->Asst()->AsstPos().Invalidate(true); }

uint32_t TpPeNavEngine::GetBelowHorizonSvs(uint32_t lms, double latitude, double longitude,
    double altitude, TpUtlSet* set, uint16_t* list, uint32_t max)
{
    uint32_t count = 0;
    // The almanac manager is not told of max. It fills this array, with one place for each of 32
    // satellites, and the caller's set.
    uint8_t svs[32] = {};
    (void)link_->Asst()->Alm().GetBelowHorizonSvs(
        false, lms, latitude, longitude, altitude, &count, set, svs);
    uint32_t n = 0;
    // The list may be shorter than the set: with 12 satellites found and room for 8, the list gets
    // the first 8 and 8 is returned, while the set is not cut down.
    for (; n < count && n < max; ++n)
        list[n] = svs[n];
    return n;
}

void TpPeNavEngine::SetAsstAcq(const TpAsstAcq& acq)
{
    // The network's search windows become kept aids of the generator (engine record to the
    // generator's record, field by field; at most the engine record's satellites).
    TpPeAcqAsst a;
    // Both ends are clamped before the count is narrowed: -1 becomes 0 and not 65535, and a count
    // above the capacity cannot lead the loop past the source array.
    const int count
        = acq.count < 0 ? 0 : (acq.count > TpAsstAcq::kMaxSats ? TpAsstAcq::kMaxSats : acq.count);
    a.count = static_cast<uint16_t>(count);
    a.towMs = acq.towMs;
    for (int i = 0; i < count; ++i) {
        // Values are moved without scaling, so the generator receives them in the units and codes
        // the network sent.
        const TpAsstAcqSat& s = acq.sats[i];
        TpPeAcqAsstSv& d = a.sv[i];
        d.svId = s.satellite;
        d.doppler0 = s.doppler;
        d.doppler1 = s.doppler1;
        d.dopplerUncCode = s.dopplerUnc;
        d.codePhase = s.codePhase;
        d.intCodePhase = s.intCodePhase;
        d.gpsBitNumber = s.gpsBitNumber;
        d.windowCode = s.codePhaseWindow;
        d.azimuthCode = s.azimuth;
        d.elevationCode = s.elevation;
        d.additionalDoppler = s.hasExtraDoppler;
        d.azElFlag = s.hasAngles;
    }
    ranges_->SetAsstAcq(a);
}

void TpPeNavEngine::RangeAidReset() { ranges_->Reset(false); }

void TpPeNavEngine::RangeAidSetForceNormal(bool on) { ranges_->SetForceNormal(on); }

bool TpPeNavEngine::RangeAidRecompute(uint32_t lms, TpUtlSet* hint)
{
    return ranges_->Recompute(lms, hint);
}

bool TpPeNavEngine::RangeAidHasAids() { return ranges_->HasAids(); }

const TpMeSatAidSet* TpPeNavEngine::RangeAidSet() { return &ranges_->AidSet(); }

void TpPeNavEngine::GetEphSetsBySource(TpUtlSet* sets[4])
{
    // The four sets are, in order, broadcast, assisted, PQY and the Cbee source. None of the
    // pointers may be null, and satellites are added to what the sets already hold.
    link_->GetOrbitSetsBySource(sets[0], sets[1], sets[2]);
    TpUtlSet cbee;
    (void)link_->Asst()->Cbee().GetSvSet(&cbee);
    sets[3]->Or(cbee);
}

bool TpPeNavEngine::RangeAidIsSvVisible(uint16_t svId, uint32_t lms)
{
    TpUtlSet ephemerides;
    ephemerides.Set(1);
    return ranges_->IsSvVisible(svId, lms, ephemerides);
}

void TpPeNavEngine::RangeAidAddFactoryTestAid(uint16_t svId, int32_t items)
{
    ranges_->AddFactoryTestAid(svId, items);
}

bool TpPeNavEngine::LtsIsTowValid(uint8_t sv) { return lts_->IsTowValid(sv); }

bool TpPeNavEngine::LtsGetMatch(uint8_t sv, uint32_t* subframes, uint32_t* lms)
{
    // The subframe count and the chip time belong to the same match and must be used as a pair.
    // Neither is written when no slot is found.
    const LtsMgr::Slot* slot = lts_->Lookup(sv, true);
    if (slot == nullptr)
        return false;
    *subframes = slot->matchTow;
    *lms = slot->matchLms;
    return true;
}

void TpPeNavEngine::LtsLms(uint8_t sv, uint32_t refLms, uint32_t epochCount)
{
    lts_->Lms(sv, refLms, epochCount);
}

bool TpPeNavEngine::IsEphUsable(uint16_t svId, uint32_t lms)
{
    int32_t gnss = 0;
    uint8_t number = 0;
    if (!TpSvIdToGnss(svId, &gnss, &number))
        return false;
    TpPeAsstMgr& asst = *link_->Asst();
    // The codes are those the id conversion yields: 0 GPS, 2 GLONASS, 3 QZSS. SBAS, code 1 in
    // ReportHealth, falls to the default and is answered as not usable.
    switch (gnss) {
    case 0:
        return asst.GpsEph().CheckEph(number, lms) == TpPeEphMgr::kUsable;
    case 3:
        return asst.QzssEph().CheckEph(number, lms) == TpPeEphMgr::kUsable;
    case 2:
        // The GLONASS manager has its own codes, and 0 is the one accepted here.
        return asst.GlnsEph().CheckEph(number, lms) == 0;
    default:
        return false;
    }
}

bool TpPeNavEngine::RangeAidRestart(uint32_t lms) { return ranges_->Restart(lms, false); }

void TpPeNavEngine::KfGetErrorEstimate(double* estError, double* hdop)
{
    *estError = kf_->estPosErr();
    *hdop = kf_->GetPosition().hdop;
}

// Records whose owner lives in this class or is bound to it are written here, and every other type
// is left to the link. Read divides them in the same way, so a type added to one needs its
// counterpart in the other.
void TpPeNavEngine::Write(uint32_t type, TpUtlSlogOutput* output)
{
    if (type == TP_NV_REC_SV_HEALTH)
        svhm_->Serialize(output);
    else if (type == TP_NV_REC_GLNS_TIME) {
        if (glnTime_ != nullptr)
            glnTime_->Write(output);
    } else if (type == TP_NV_REC_ALT_ASST)
        TpPeAltAsst::WriteNvRecord(*kf_, output);
    else
        link_->WriteNv(type, output);
}

bool TpPeNavEngine::ReadRefPos(
    TpUtlSlogCodec& record, uint8_t flag, int32_t value, double* lat, double* lon, double* alt)
{
    return link_->ReadRefPos(record, flag != 0, value, lat, lon, alt);
}

void TpPeNavEngine::Read(TpUtlSlogCodec& record, bool)
{
    // The time record comes first in the image: when the time manager bridged the time the
    // engine was off, the holds continue with it; otherwise they end at the next tick.
    if (record.Type() == TP_NV_REC_SV_HEALTH) {
        const bool known = time_ != nullptr && time_->IsRecovered();
        (void)svhm_->Deserialize(record, known ? time_->State().sleepSeconds : 0xFFFFFFFFu);
    } else if (record.Type() == TP_NV_REC_GLNS_TIME) {
        // Without a bound time manager the record is dropped; it does not fall through to the
        // link.
        if (glnTime_ != nullptr)
            (void)glnTime_->Read(record);
    } else if (record.Type() == TP_NV_REC_ALT_ASST)
        (void)TpPeAltAsst::ReadNvRecord(*kf_, record); // a refused record is logged
    else
        link_->ReadNv(record);
}

void TpPeNavEngine::ClearAfterIntegrityError() { link_->ClearStored(); }

double TpPeNavEngine::GetOscUncertaintyPpb() { return link_->Asst()->Osc().UncertaintyPpb(); }

// The oscillator record enters here and not through Read because of the two forced values that go
// with it. The manager is updated only when it accepts the record.
void TpPeNavEngine::ApplyOsc(TpUtlSlogCodec& record, int32_t forcedOffset, int32_t forcedSecond)
{
    TpPeOscMgr& osc = link_->Asst()->Osc();
    // The second forced value is the platform's age of its offset, in seconds.
    if (osc.Deserialize(record, forcedOffset, static_cast<uint32_t>(forcedSecond)))
        osc.Update();
}

void TpPeNavEngine::ForceOscUncertainty(uint32_t ppb)
{
    TpPeOscMgr& osc = link_->Asst()->Osc();
    // The limit is applied before the narrowing: 40000 becomes 32767, where a bare cast to 16 bits
    // would turn it into -25536.
    osc.ForceUncertaintyPpb(static_cast<int16_t>(std::min<uint32_t>(ppb, 32767u)));
    osc.Update();
}

void TpPeNavEngine::ResetOsc() { link_->Asst()->Osc().Reset(); }

void TpPeNavEngine::FillMissingAlmanacs() { link_->FillMissingAlmanacs(); }

void TpPeNavEngine::DeleteRangeAid(uint16_t svId)
{
    int32_t gnss = 0;
    uint8_t number = 0;
    if (ranges_ != nullptr && TpSvIdToGnss(svId, &gnss, &number))
        ranges_->RefreshSvAid(gnss, number);
}

// Without a generator the answer is true, as a recomputation could not supply any aids then.
bool TpPeNavEngine::HasRangeAids() { return ranges_ == nullptr || ranges_->HasAids(); }

void TpPeNavEngine::RecomputeRangeAids(uint32_t lms)
{
    TpUtlSet hint;
    if (ranges_ != nullptr)
        (void)ranges_->Recompute(lms, &hint); // the aids are what is wanted, not the answer
}

bool TpPeNavEngine::GetGpsTime(uint32_t lms, TpGpsTime* out)
{
    // While the time is unknown no conversion is made and the output stays as it was.
    if (time_ == nullptr || !time_->IsTimeKnown())
        return false;
    time_->LmsToGpsTime(lms, out, true);
    return true;
}

bool TpPeNavEngine::LmsOf(const TpGpsTime& t, uint32_t* lms) const
{
    if (time_ == nullptr || !time_->IsTimeKnown())
        return false;
    TpGpsTimeMod time;
    time.towMs = t.towMs;
    time.week = t.week;
    // A modulus of 65536 covers every 16-bit week number, so the week is taken as complete. A week
    // as GPS broadcasts it, modulo 1024, would be placed wrongly.
    time.weekModulus = 65536;
    (void)time_->GpsTimeToLms(lms, time);
    return true;
}

// Tells which kind of ephemeris would serve the satellite at the given GPS time, with 0 for none.
// GPS ids are used directly and QZSS ids are counted from 1, so 67 becomes number 2. Other systems
// leave the manager null and yield 0, as does an unknown time.
int32_t TpPeNavEngine::GetEphState(uint16_t svId, const TpGpsTime& t)
{
    TpPeEphMgr* eph = nullptr;
    uint8_t sv = 0;
    if (svId >= 1 && svId <= 32) {
        eph = &link_->Asst()->GpsEph();
        sv = static_cast<uint8_t>(svId);
    } else if (svId >= 66 && svId <= 70) {
        eph = &link_->Asst()->QzssEph();
        sv = static_cast<uint8_t>(svId - 65);
    }
    uint32_t lms = 0;
    if (eph == nullptr || !LmsOf(t, &lms))
        return 0;
    int32_t kind = 0;
    // The kind counts only if the ephemeris is usable at that time; what the call left in it
    // otherwise is discarded.
    return eph->IsEphUsableAt(sv, &kind, lms) ? kind : 0;
}

int32_t TpPeNavEngine::GetGlonassEphState(uint16_t svId, const TpGpsTime& t)
{
    uint32_t lms = 0;
    // The id is tested first, so the time is converted only for the GLONASS channels.
    if (svId < 52 || svId > 65 || !LmsOf(t, &lms))
        return 0;
    TpPeGlnsEph eph;
    return link_->Asst()->GlnsEph().GetEph(svId, &eph, lms) ? 1 : 0;
}

uint32_t TpPeNavEngine::GetTimeSourceBits()
{
    return time_ != nullptr ? time_->GetSources().GetWord(0) : 0u;
}

int TpPeNavEngine::GetGlonassSlotForFcn(int fcn)
{
    // The channel's slot as the slot status manager mapped it (from the satellite's own
    // strings); the almanac's first slot of the frequency only for a channel without one, since
    // two satellites of a frequency share it.
    const uint8_t mapped = TpGetGlnsSlotOfChannel(fcn);
    // GLONASS slots run from 1 to 24. Any other value means that the channel has no mapping, and
    // the almanac is asked.
    if (mapped >= 1 && mapped <= 24)
        return mapped;
    int count = 0;
    // Two places are needed because two satellites can share a frequency, although only the first
    // is returned.
    uint8_t slots[2] = {};
    link_->Asst()->Alm().GetGlonassSlotsForFcn(fcn, &count, slots);
    return count > 0 ? slots[0] : 0;
}

int32_t TpPeNavEngine::GetSbasSatMode(int number)
{
    if (number < 1 || number > static_cast<int>(TpPeWaasMgr::kSats))
        return 0;
    // Numbers count from 1 and SBAS ids from 33, so number 3 is id 35.
    const uint16_t svId = static_cast<uint16_t>(number + 32);
    const TpPeWaasMgr& waas = link_->Asst()->Waas();
    const TpPeGeoEph* eph = waas.GetSbasSat(svId);
    // An ephemeris whose time has run out gives 0, just as a missing one does.
    return eph != nullptr && waas.GetSbasTimeLeft(svId) > 0 ? eph->source : 0;
}

bool TpPeNavEngine::HasExtendedEph(uint16_t svId, const TpGpsTime&)
{
    // The source keeps no epochs of its own: what it has of a satellite serves any time.
    return link_->Asst()->Cbee().FindSvData(svId) != 0;
}

double TpPeNavEngine::GetOscOffset()
{
    // The stamp that marks validity is ignored, so the values start at zero in case the manager
    // writes none.
    double offset = 0.0, uncertainty = 0.0;
    (void)link_->Asst()->Osc().GetOscOff(&offset, &uncertainty);
    return offset;
}

double TpPeNavEngine::GetOscOffsetUnc()
{
    double offset = 0.0, uncertainty = 0.0;
    (void)link_->Asst()->Osc().GetOscOff(&offset, &uncertainty);
    return uncertainty;
}

// The index is bound to the layout of the filter's state vector and has to follow any change made
// there.
double TpPeNavEngine::GetClockDrift() { return kf_->State().x.v[5]; }

bool TpPeNavEngine::IsAltitudeHold() { return kf_->GetPosition().altHold != 0; }

bool TpPeNavEngine::AllowLeastSquares()
{
    return settings_ != nullptr && settings_->IsLsqEnabled();
}

namespace {

// Shared by the single and the list query, so both fill the record alike. The aid's source is
// passed on as a plain integer.
void CopySvAid(const TpMeSatAid& a, TpPeSvAid* out)
{
    out->svId = a.svId;
    out->elevation = a.elevation;
    out->azimuth = a.azimuth;
    out->state = static_cast<int32_t>(a.source);
}

} // namespace

bool TpPeNavEngine::GetSvAid(uint16_t svId, TpPeSvAid* out)
{
    if (svId < 1 || svId > TP_PE_MAX_SV_ID || out == nullptr)
        return false;
    // The generator may hold no aid for a valid id; the output is left alone then.
    const TpMeSatAid* a = ranges_->GetSvAid(svId);
    if (a == nullptr)
        return false;
    CopySvAid(*a, out);
    return true;
}

int TpPeNavEngine::GetSvAids(TpPeSvAid* out, int max)
{
    int count = 0;
    for (const TpMeSatAid& a : ranges_->AidSet().aid) {
        // Tested before each write, so at most max records are filled and a limit of 0 gives 0.
        if (count >= max)
            break;
        // Entries without a usable id are skipped, and the output is packed without gaps. Its
        // positions therefore do not match those in the aid set.
        if (a.svId >= 1 && a.svId <= TP_PE_MAX_SV_ID)
            CopySvAid(a, &out[count++]);
    }
    return count;
}

// The calendar fields are narrowed to the 16-bit ones of the request record. There is no failing
// path, so the answer is true for any input.
bool TpPeNavEngine::GpsToUtc(const TpGpsTime& gps, TpPeUtcTime* out)
{
    TpUtcCalendarRec r;
    TpGpsTimeToUtcCalendar(gps, &r);
    out->year = static_cast<int16_t>(r.year);
    out->month = static_cast<int16_t>(r.month);
    out->day = static_cast<int16_t>(r.day);
    out->hour = static_cast<int16_t>(r.hour);
    out->minute = static_cast<int16_t>(r.minute);
    out->second = static_cast<int16_t>(r.second);
    out->millisecond = r.ms;
    out->microsecond = static_cast<int16_t>(r.us);
    return true;
}

namespace {

// Builds one object and hands it out under several interfaces. The pointers written through links,
// posMgr and owners all refer to the returned object or a part of it, so they must not be deleted
// and end with DestroyNav.
void* CreateNav(
    TpPosEng* engine, TpReqSmLinks** links, TpPeManager** posMgr, TpNvMemOwners** owners)
{
    auto* nav = new TpPeNavEngine(engine->GetTimeMgr());
    *links = nav;
    *posMgr = &nav->Kf();
    nav->Kf().SetNvMem(engine->GetNvMem());
    // Replaces the integrity manager that the constructor built without callbacks.
    nav->SetCallbacks(engine->GetCallbacks());
    // Only the values read out of the settings need this test. The pointer itself is passed on
    // below even when null, and its users in this class check it.
    if (engine->GetSettings() != nullptr) {
        nav->Kf().SetDynMode(engine->GetSettings()->GetDynMode());
        nav->Health().SetSettingsWord(engine->GetSettings()->GetPsf());
    }
    nav->Kf().SetSettings(engine->GetSettings());
    nav->SetSettings(engine->GetSettings());
    nav->Orbits().Asst()->ClkCal().SetSettings(engine->GetSettings());
    nav->Kf().SetMeasEng(engine->GetChipCtrl());
    // The destructor calls back into this manager, so it must outlive the navigation object.
    nav->BindGlnTime(engine->GetGlnTimeMgr());
    *owners = nav;
    // Converted to void directly from the engine type. The functions below cast back to exactly
    // that type, so returning one of the base-class pointers instead would break them.
    return nav;
}

// Ends the life of the object and of every interface pointer CreateNav gave out with it.
void DestroyNav(void* parts) { delete static_cast<TpPeNavEngine*>(parts); }

void NavSubframe(void* parts, const TpMeGpsSubframeBlock& block)
{
    static_cast<TpPeNavEngine*>(parts)->SetSubframe(block);
}

void NavIntegrity(void* parts, const TpAsstRti& rti)
{
    static_cast<TpPeNavEngine*>(parts)->SetRti(rti);
}

void NavBits(void* parts, const TpMeGpsBitsBlock& block)
{
    static_cast<TpPeNavEngine*>(parts)->SetGpsBits(block);
}

void NavMeasRefs(void* parts, const TpMeas& meas)
{
    static_cast<TpPeNavEngine*>(parts)->SetMeasRefs(meas);
}

void NavSbas(void* parts, const TpMeSbasBlock& block, uint32_t lms)
{
    static_cast<TpPeNavEngine*>(parts)->SetSbasMessage(block, lms);
}

void NavGlonass(void* parts, const TpMeGlonassStringBlock& block)
{
    static_cast<TpPeNavEngine*>(parts)->SetGlonassString(block);
}

// The PQY file reader lives for one read over the parts' PQY and clock calibration managers.
TpPePqySink* NavPqyBegin(void* parts, uint32_t nowS)
{
    TpPeAsstMgr* asst = static_cast<TpPeNavEngine*>(parts)->Orbits().Asst();
    if (asst == nullptr)
        return nullptr;
    // A failed allocation gives null, the same answer as a missing container, so the caller has
    // one case to check. The reader borrows both managers and must be returned through NavPqyEnd.
    return new (std::nothrow) TpPePqyReader(&asst->Pqy(), nowS, &asst->ClkCal());
}

// The cast is right because NavPqyBegin hands out this concrete type. Passing null is harmless.
void NavPqyEnd(void*, TpPePqySink* reader) { delete static_cast<TpPePqyReader*>(reader); }

bool NavUtcOffset(void* parts, const TpGpsTime& gps, int32_t* seconds)
{
    TpPeAsstMgr* asst = static_cast<TpPeNavEngine*>(parts)->Orbits().Asst();
    // False means that no offset is known, and seconds should not be read then.
    return asst != nullptr && asst->Utc().GetUtcOffset(gps, seconds);
}

void NavSensor(void* parts, const TpExtSensorData& record)
{
    static_cast<TpPeNavEngine*>(parts)->Kf().SetSensorData(record);
}

// The entries are matched by position, so their order must follow the members of TpNavMaker. The
// table has static lifetime, which allows the engine to keep its address.
const TpNavMaker kNavMaker = {CreateNav, DestroyNav, NavSubframe, NavIntegrity, NavBits,
    NavMeasRefs, NavSbas, NavGlonass, NavPqyBegin, NavPqyEnd, NavUtcOffset, NavSensor};

} // namespace

// The functions of the table are local to this file, so this registration is the only way the
// engine reaches them. It has to run before an engine builds its navigation parts.
void TpNavInstall() { TpPosEngSetNavMaker(&kNavMaker); }
