// Merging of the channels' reports per satellite, the per-satellite query at a target time
// and the measurement set of each epoch.
#include "TpMeMsmtMgr.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "TpLog.h"
#include "TpMeAidParams.h"
#include "TpMeAidRecords.h"
#include "TpMePeLink.h"
#include "TpMeWinMgr.h"
#include "TpUtlMath.h"

namespace {

const char kMeasModule[] = "tpme_meas";
// Largest timeUnc, in seconds, at which SetDSPMeas compares an acquisition with its prediction.
// That comparison looks at fractions of a millisecond, so the prediction has to be good to well
// under one: about 0.108 ms here and 0.356 ms for GLONASS.
constexpr double kCodeEpochGps = 1.0752688172043011e-4;
constexpr double kCodeEpochGlns = 3.5616438356164383e-4;

bool IsGlns(uint16_t id) { return id >= 52 && id <= 65; }
bool IsSbas(uint16_t id) { return id >= 33 && id <= 51; }

// A block of real data bits changes often: few transitions over its first words point to a
// demodulator that lost the signal. Diagnostic only.
void CheckTransitions(const TpMeDataBits& b)
{
    const bool glns = IsGlns(b.svId);
    const int expected = glns ? 100 : 50;
    if (IsSbas(b.svId) || b.bitCount < expected / 2)
        return;
    const int n = b.bitCount < 96 ? b.bitCount : 96;
    int transitions = 0;
    // Bits run from the top of each word: i = 32 compares bit 31 of bits[1] with bit 0 of bits[0].
    // Starting at 1 keeps i - 1 inside the block.
    for (int i = 1; i < n; ++i)
        if (((b.bits[i / 32] >> (31 - i % 32)) ^ (b.bits[(i - 1) / 32] >> (31 - (i - 1) % 32))) & 1)
            ++transitions;
    // At least six changes are asked for, and one per 16 bits in longer blocks: 50 bits need 6,
    // since 50 / 16 is 3, while 160 bits need 10, counted over the first 96.
    if (transitions >= 6 && transitions >= b.bitCount / 16)
        return;
    const int level = transitions <= 1 ? 95 : (transitions <= 3 ? 130 : 140);
    const char demod = b.flags.IsSet(TP_DATABITS_FLL) ? 'F' : 'P';
    const char valid = b.flags.IsSet(TP_DATABITS_VALID) ? 'D' : 'd';
    const char* state = b.flags.IsSet(TP_DATABITS_UNRELIABLE) ? "Unreliable" : "OK";
    if (glns)
        TP_LOG(level, "LowTransitionCount sv%02d %cLL.%c %s %d/%d/%d 0x%08X:%08X:%08X\n", b.svId,
            demod, valid, state, transitions, b.bitCount, expected, b.bits[0], b.bits[1],
            b.bits[2]);
    else
        TP_LOG(level, "LowTransitionCount sv%02d %cLL.%c %s %d/%d/%d 0x%08X:%08X\n", b.svId, demod,
            valid, state, transitions, b.bitCount, expected, b.bits[0], b.bits[1]);
}

// The set as the signal measurements handed to the position engine, in their dump.
void LogSignals(const TpMeas& set)
{
    TpMePeSigMeasBlock block;
    block.timeLms = set.timeLms;
    for (int i = 0; i < TpMeas::kMaxSv && set.sv[i].svId != TP_MEAS_SV_END; ++i) {
        const TpMeasSv& s = set.sv[i];
        TpMePeSigMeas& m = block.meas[i];
        m.sigId = s.svId;
        m.flags = s.flags;
        m.epochCount = s.epochCount;
        m.ss = s.ss;
        // The set's "no estimate" errors (a week of bias, the largest float of phase) are the
        // dump's largest double.
        m.rstBias = s.rstBias;
        m.rstBiasErr = s.rstBiasErr >= TP_MEAS_RST_BIAS_ERR_NONE ? DBL_MAX : s.rstBiasErr;
        m.cph = s.cph;
        m.cphErr = s.cphErr >= TP_MEAS_CPH_ERR_NONE ? DBL_MAX : s.cphErr;
        m.dop = s.dop;
        m.dopErr = s.dopErr;
    }
    block.Log();
}

} // namespace

TpMeMsmtMgr::TpMeMsmtMgr(
    TpMeMkf* mkf, TpMePeLink* sink, TpMeWinMgr* winMgr, uint8_t frameFlag, uint32_t features)
    : m_sink(sink), m_mkf(mkf), m_winMgr(winMgr), m_frameFlag(frameFlag), m_features(features)
{
    m_otMeSigMeas.Init(TP_MEAS_SV_END);
    CheckHook(0x3140);
    Reset();
}

void TpMeMsmtMgr::Reset()
{
    for (WaasEntry& w : m_otMsmtWaasArray) {
        w.svId = 0;
        w.synced = 0;
    }
    m_otMeFrameAidMgr.Reset();
    for (auto& e : m_chanTable)
        e = TpMeChanTableEntry();
    m_chanSet.ClearAll();
    std::memset(m_prevIds, 0, sizeof(m_prevIds));
    for (auto& s : m_slots) {
        s.svId = 0;
        s.meas.Init(0);
        s.bitAge = TpMeBitAge();
        s.gpsFrame.reset();
        s.glnsFrame.reset();
    }
    m_aidSpeed = 0;
    m_aidAccel = 0;
    m_groupSet.ClearAll();
    m_otMeGpsDspMeasFlg.ClearAll();
    m_prevSet.ClearAll();
    m_lastValid = 0;
    m_tunnelCount = 0;
    m_inTunnel = 0;
    m_historyIndex = 0;
    m_epochMax = -170.0f;
    for (float& h : m_history)
        h = -170.0f;
    m_thresholdCached = false;
    if (m_features & (1u << 6)) {
        TP_LOG(95, "TpMsmtMgr:: Using lower acquisition thresholds");
        m_lowerThresholds = 1;
    }
}

float TpMeMsmtMgr::DeclaredAccel() const
{
    float f;
    std::memcpy(&f, &m_aidAccel, sizeof(f));
    return f;
}

void TpMeMsmtMgr::SetAidPair(uint16_t speed, uint32_t accelBits)
{
    m_aidSpeed = speed;
    m_aidAccel = accelBits;
}

// Finds the satellite's slot or, unless lookupOnly is set, makes one, evicting another satellite
// when the table is full. Id 0 marks a free slot and is refused. After a creating call, a slot
// pointer obtained earlier may belong to a different satellite.
TpMeMsmtSlot* TpMeMsmtMgr::GetSlot(uint16_t svId, bool lookupOnly)
{
    if (svId == 0 || svId > 70)
        return nullptr;
    for (auto& s : m_slots)
        if (s.svId == svId)
            return &s;
    if (lookupOnly)
        return nullptr;
    TpMeMsmtSlot* free = nullptr;
    for (auto& s : m_slots)
        if (s.svId == 0) {
            free = &s;
            break;
        }
    if (free == nullptr) {
        // Evict the satellite whose measurement is oldest.
        double best = 4294967295.0;
        for (auto& s : m_slots)
            if (s.meas.measTime < best) {
                best = s.meas.measTime;
                free = &s;
            }
        if (free == nullptr)
            free = &m_slots[0];
        // Has to run before the new id is written, since it finds the slot by the old id and also
        // takes the old satellite out of the pending sets; otherwise MsmtsComplete would look for
        // a satellite that has no slot.
        RemoveSlot(free->svId);
    }
    free->svId = static_cast<uint8_t>(svId);
    free->meas.Init(static_cast<uint8_t>(svId));
    free->bitAge.svId = static_cast<uint8_t>(svId);
    // All ones means that bit synchronisation has not been seen; the readers turn it into an age
    // of 181 or 1180 seconds, past their limit of 180.
    free->bitAge.timeS = 0xFFFFFFFFu;
    free->gpsFrame.reset();
    free->glnsFrame.reset();
    const uint8_t id = static_cast<uint8_t>(svId);
    // The frame manager lives and dies with the slot, and GpsFrameMgr and GlonassFrameMgr go by
    // which optional is filled. SBAS ids get neither and are served by the table behind WaasOf.
    if ((svId >= 1 && svId <= 32) || (svId >= 66 && svId <= 70))
        free->gpsFrame.emplace(
            id, &m_otMeFrameAidMgr, &m_slotFrameTime, &m_slotFrameTime, m_frameFlag, m_sink);
    else if (IsGlns(svId))
        free->glnsFrame.emplace(id, m_sink);
    return free;
}

void TpMeMsmtMgr::RemoveSlot(uint16_t svId)
{
    for (auto& s : m_slots)
        if (s.svId == svId && svId != 0) {
            s.svId = 0;
            s.meas.Init(0);
            s.bitAge = TpMeBitAge();
            s.gpsFrame.reset();
            s.glnsFrame.reset();
        }
    m_groupSet.Reset(svId);
    m_otMeGpsDspMeasFlg.Reset(svId);
    m_prevSet.Reset(svId);
}

void TpMeMsmtMgr::ResetSv(uint16_t svId)
{
    TP_LOG(95, "<TpMeMsmtMgr::Reset(%i)>", svId);
    for (WaasEntry& w : m_otMsmtWaasArray)
        if (w.svId == svId && IsSbas(svId)) {
            w.svId = 0;
            w.synced = 0;
        }
    RemoveSlot(svId);
}

TpMeWaasFrameMgr* TpMeMsmtMgr::WaasOf(uint16_t svId, bool create)
{
    for (WaasEntry& w : m_otMsmtWaasArray)
        if (w.svId == svId)
            return &w.mgr;
    if (!create)
        return nullptr;
    for (WaasEntry& w : m_otMsmtWaasArray)
        if (w.svId == 0) {
            w.svId = svId;
            w.synced = 0;
            // Rebuilding in place drops everything the entry's former satellite left in the
            // manager. The new object starts afresh, so the sink has to be set again.
            w.mgr.~TpMeWaasFrameMgr();
            new (&w.mgr) TpMeWaasFrameMgr();
            w.mgr.SetSink(m_sink);
            return &w.mgr;
        }
    return nullptr; // the table is full: the block is skipped
}

bool TpMeMsmtMgr::IsSbasSynced(uint16_t svId) const
{
    if (!IsSbas(svId))
        return false;
    for (const WaasEntry& w : m_otMsmtWaasArray)
        if (w.svId == svId)
            return w.synced != 0;
    return false;
}

TpMeFrameMgr* TpMeMsmtMgr::GpsFrameMgr(uint16_t svId)
{
    TpMeMsmtSlot* s = GetSlot(svId, true);
    return s != nullptr && s->gpsFrame.has_value() ? &*s->gpsFrame : nullptr;
}

TpMeGlonassFrameMgr* TpMeMsmtMgr::GlonassFrameMgr(uint16_t svId)
{
    TpMeMsmtSlot* s = GetSlot(svId, true);
    return s != nullptr && s->glnsFrame.has_value() ? &*s->glnsFrame : nullptr;
}

void TpMeMsmtMgr::GetWipeOffPattern(
    uint16_t svId, uint32_t epoch, uint32_t symbol, TpMeGlnsWipeOff* out)
{
    *out = TpMeGlnsWipeOff();
    if (!IsGlns(svId))
        return;
    // Called for its side effect: a satellite not seen yet gets its slot and frame manager here,
    // which may evict another. GlonassFrameMgr alone just looks up.
    GetSlot(svId, false);
    TpMeGlonassFrameMgr* glns = GlonassFrameMgr(svId);
    if (glns != nullptr)
        glns->GetWipeOffPattern(epoch, symbol, out);
}

int TpMeMsmtMgr::SlotFrameTime::GetTowMeas(uint16_t svId, TpMeTowMeas* out)
{
    TpMeFrameMgr* frame = m_mgr->GpsFrameMgr(svId);
    *out = TpMeTowMeas();
    out->svId = svId;
    if (frame == nullptr)
        return 0;
    TpMeFrameTow tow;
    const int state = frame->GetTowMeas(&tow);
    out->svId = tow.svId;
    out->subframeEpoch = tow.subframeEpoch;
    out->towS = tow.towS;
    out->confirmEpoch = tow.confirmEpoch;
    return state;
}

bool TpMeMsmtMgr::SlotFrameTime::GetTodMeas(
    uint16_t svId, uint32_t* epoch, uint32_t* todMs, bool* timeMark)
{
    *epoch = 0;
    *todMs = 0;
    *timeMark = false;
    TpMeGlonassFrameMgr* glns = m_mgr->GlonassFrameMgr(svId);
    return glns != nullptr && glns->GetTodMeas(epoch, todMs, timeMark);
}

void TpMeMsmtMgr::SlotFrameTime::OnParity(uint32_t failed, uint32_t total)
{
    if (m_mgr->m_ssListener != nullptr)
        m_mgr->m_ssListener->OnParity(failed, total);
}

bool TpMeMsmtMgr::SlotFrameTime::GetFrameClock(double* towS, uint32_t* lms, double* uncS)
{
    if (m_mgr->m_winMgr == nullptr)
        return false;
    const TpMeSatAidSet& set = m_mgr->m_winMgr->SatAidMgr().GetSatAidSet();
    *towS = std::fmod(set.gpsTimeS, 604800.0);
    *lms = set.refTimeMs;
    *uncS = set.gpsTimeUncS;
    return true;
}

void TpMeMsmtMgr::SetDataBits(const TpMeDataBits& first, const TpMeDataBits& second)
{
    // The blocks come as a pair for one satellite, the one flagged FLL first. SBAS uses the second
    // block alone; the other systems get both.
    if (first.svId != second.svId || !first.flags.IsSet(TP_DATABITS_FLL)
        || second.flags.IsSet(TP_DATABITS_FLL))
        TpLog::AssertFailed(kModule, __LINE__);
    const uint16_t id = second.svId;
    if (id == 0 || id == 255)
        return;
    first.Log();
    second.Log();
    CheckTransitions(first);
    CheckTransitions(second);
    if (IsSbas(id)) {
        TpMeWaasFrameMgr* mgr = WaasOf(id, true);
        // Once set, the mark stays until ResetSv, Reset or a new owner of the entry clears it; a
        // later block that returns false does not take it back.
        if (mgr != nullptr && mgr->SetDataBits(second))
            for (WaasEntry& w : m_otMsmtWaasArray)
                if (w.svId == id)
                    w.synced = 1;
        return;
    }
    if (IsGlns(id)) {
        TpMeGlonassFrameMgr* glns = GlonassFrameMgr(id);
        if (glns != nullptr)
            glns->Update(first, second);
        return;
    }
    // Bits of a satellite without a slot have no frame to go to (the slot comes with the
    // satellite's first measurement).
    TpMeFrameMgr* frame = GpsFrameMgr(id);
    if (frame == nullptr) {
        TP_LOG(142, "SetDataBits: no slot for sv %d", id);
    } else {
        if (frame->GetSvId() != id)
            TpLog::AssertFailed(kModule, __LINE__);
        frame->Update(first);
        frame->Update(second);
    }
    if ((id >= 1 && id <= 32) && second.bitCount > 0 && m_sink != nullptr) {
        TpMeGpsBitsBlock block;
        block.svId = id;
        // A bit lasts 20 ms, so a block of 50 bits ending at 10000 began at 9000.
        block.firstBitMs = second.endRef - 20u * second.bitCount;
        block.bitCount = second.bitCount;
        block.bits[0] = second.bits[0];
        block.bits[1] = second.bits[1];
        block.weak[0] = second.weak[0];
        block.weak[1] = second.weak[1];
        m_sink->SetGpsBits(block);
    }
}

const TpMeSigMeas* TpMeMsmtMgr::GetSlotSigMeas(uint16_t svId)
{
    TpMeMsmtSlot* s = GetSlot(svId, true);
    return s != nullptr ? &s->meas : nullptr;
}

// Signals more than 20 below the strongest of the last five epochs count as cross-correlations.
// The search result is kept in m_best, so whatever changes the history has to clear
// m_thresholdCached, as MsmtsComplete, Reset and SetHistory do.
float TpMeMsmtMgr::GetXcorrThreshold()
{
    if (!m_thresholdCached) {
        float mx = -171.0f;
        for (uint8_t i = 0; i < 5; ++i)
            if (m_history[i] > mx) {
                mx = m_history[i];
                m_best = i;
            }
        // A very strong peak is replaced in the history itself: -118 becomes -120, giving a
        // threshold of -140. A peak of -123 is lifted to -120 as well. The change lasts until the
        // ring overwrites that entry.
        if (mx > -124.0f)
            m_history[m_best] = -120.0f;
        m_thresholdCached = true;
    }
    return m_history[m_best] - 20.0f;
}

// reach-kept: test hook: the tests preload a slot's history
void TpMeMsmtMgr::SetHistory(const float* values)
{
    for (int i = 0; i < 5; ++i)
        m_history[i] = values[i];
    m_thresholdCached = false;
}

int TpMeMsmtMgr::FindHeld(uint16_t svId) const
{
    for (int i = 0; i < kHeld; ++i)
        if (m_heldUsed[i] && m_held[i].svId == svId)
            return i;
    return -1;
}

bool TpMeMsmtMgr::AddHeldMeas(uint16_t svId)
{
    if (FindHeld(svId) >= 0)
        return true;
    for (int i = 0; i < kHeld; ++i)
        if (!m_heldUsed[i]) {
            m_heldUsed[i] = 1;
            m_held[i].Init(static_cast<uint8_t>(svId));
            return true;
        }
    return false;
}

void TpMeMsmtMgr::SetHeldMeas(const TpMeSigMeas& meas)
{
    TpMeSigMeas copy(meas);
    // The flag steers SetDSPMeas to m_held, where AddHeldMeas must have made the entry first.
    copy.flags.Set(TP_SIGMEAS_HELD);
    SetDSPMeas(copy);
}

void TpMeMsmtMgr::ReleaseHeldMeas(uint16_t svId)
{
    const int i = FindHeld(svId);
    if (i < 0) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    // The held data passes through SetDSPMeas once more, now without the held flag, so it reaches
    // the slot, the pending set and the latest times like a report straight from a channel. An
    // entry that has not received a peak yet changes no slot.
    TpMeSigMeas copy(m_held[i]);
    copy.flags.Reset(TP_SIGMEAS_HELD);
    SetDSPMeas(copy);
    m_heldUsed[i] = 0;
}

void TpMeMsmtMgr::RemoveHeldMeas(uint16_t svId)
{
    const int i = FindHeld(svId);
    if (i < 0) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    m_heldUsed[i] = 0;
}

void TpMeMsmtMgr::SetChannelMeas(
    uint8_t channel, uint8_t svId, uint16_t value, const TpMeSigMeas* source)
{
    if (channel >= kChannels)
        return;
    if (svId != 0 && value != 0 && source != nullptr) {
        TpMeChanTableEntry& e = m_chanTable[channel];
        e.svId = svId;
        e.value = value;
        e.time = static_cast<float>(source->measTime);
        e.dop = static_cast<float>(std::fmin(source->dop, 5e-6));
        e.dopUnc = static_cast<float>(source->dopUnc);
        e.peakUnc = std::fmin(source->codePeakUnc, 0.001f);
        m_chanSet.Set(channel);
    } else {
        m_chanSet.Reset(channel);
    }
}

void TpMeMsmtMgr::SetClkMeas(uint32_t value, double time, uint32_t a, uint32_t b)
{
    m_otMeClkMeas.value = value;
    m_otMeClkMeas.time = time;
    m_otMeClkMeas.a = a;
    m_otMeClkMeas.b = b;
}

uint32_t TpMeMsmtMgr::GetLatestMeasTimeMs() const
{
    const double t = std::fmax(m_otMeClkMeas.time, m_otMeClkMeas.latestLive);
    return TpDoubleToU32(t * 1000.0); // saturated as the phone converts
}

uint32_t TpMeMsmtMgr::GetLatestGroupTimeMs() const
{
    return m_groupSet.Any() ? TpDoubleToU32(m_otMeClkMeas.latestGroup * 1000.0) : 0;
}

uint32_t TpMeMsmtMgr::GetTimeSinceMeas(uint32_t t) const
{
    // No epoch has been completed yet, which reads as the greatest possible age. Further down, a
    // time before the epoch gives 0, because the unsigned difference would wrap to a huge age.
    if (m_otMeMeas.timeLms == 0)
        return 0xFFFFFFFFu;
    return t > m_otMeMeas.timeLms ? t - m_otMeMeas.timeLms : 0;
}

void TpMeMsmtMgr::PreventDSPMeasFromGoingToSigMeas(uint16_t svId)
{
    if (svId < 1 || svId > 51)
        return;
    m_otMeGpsDspMeasFlg.Reset(svId);
    TP_LOG(95, "PreventDSPMeasFromGoingToSigMeas PRN %u", svId);
}

void TpMeMsmtMgr::SetSigMeasTime(uint16_t svId, uint32_t epochCount, double time)
{
    if (svId < 1 || svId > 51)
        return;
    TpMeMsmtSlot* s = GetSlot(svId, true);
    if (s == nullptr) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    // Everything measured is declared unknown and just the count and its time are kept, so later
    // queries can count epochs from here but find no peak, Doppler or bit synchronisation.
    // Clearing has to come before the two flags are set.
    s->meas.flags.ClearAll();
    s->meas.codePeakUnc = FLT_MAX;
    s->meas.cphUnc = FLT_MAX;
    s->meas.dopUnc = DBL_MAX;
    s->meas.epochCount = epochCount;
    s->meas.measTime = time;
    s->meas.flags.Set(TP_SIGMEAS_EPOCH);
    s->meas.flags.Set(TP_SIGMEAS_TIME);
}

bool TpMeMsmtMgr::IsNavSynced(uint16_t svId)
{
    TpMeMsmtSlot* s = GetSlot(svId, true);
    if (s == nullptr)
        return false;
    if (s->meas.svId != svId)
        TpLog::AssertFailed(kMeasModule, __LINE__);
    const TpUtlSet& f = s->meas.flags;
    return f.IsSet(TP_SIGMEAS_TIME) && f.IsSet(TP_SIGMEAS_BITSYNC) && f.IsSet(TP_SIGMEAS_NAV)
        && f.IsSet(TP_SIGMEAS_BITTIME);
}

// A live report whose epoch count lies before the satellite's last one comes from a channel
// whose counter restarted (a new program on the channel, such as a bit-edge search between two
// tracks), possibly before any of its data-bit blocks announced the restart. The GPS frame
// synchronised on the old count would date it, and the channel's later blocks, on a grid that
// no longer exists: the frame takes the restart as announced and searches again.
void TpMeMsmtMgr::CheckEpochRestart(const TpMeSigMeas& slot, const TpMeSigMeas& r)
{
    if (!slot.flags.IsSet(TP_SIGMEAS_EPOCH))
        return;
    // The signed difference survives the counter's wrap: 5 after 0xFFFFFFFE is 7 ahead and passes,
    // while 100 after 5000 is 4900 back and counts as a restart.
    if (static_cast<int32_t>(r.epochCount - slot.epochCount) >= 0)
        return;
    TpMeFrameMgr* frame = GpsFrameMgr(r.svId);
    if (frame == nullptr)
        return;
    TP_LOG(142, "SetDSPMeas: sv %u epoch count %lu after %lu: the channel restarted", r.svId,
        static_cast<unsigned long>(r.epochCount), static_cast<unsigned long>(slot.epochCount));
    TpMeDataBits fll;
    TpMeDataBits pll;
    for (TpMeDataBits* b : {&fll, &pll}) {
        b->svId = r.svId;
        b->channel = r.channel;
        b->endTime = r.measTime;
        b->flags.Set(TP_DATABITS_EPOCH_RESET);
    }
    fll.flags.Set(TP_DATABITS_FLL);
    frame->Update(fll);
    frame->Update(pll);
}

// Merges one report into the satellite's slot or, when it is flagged held, into its held entry. A
// report needs a peak to change the stored measurement; without one, a live report still moves the
// latest times. What a report lacks is cleared, aged or kept, field by field.
void TpMeMsmtMgr::SetDSPMeas(const TpMeSigMeas& r)
{
    if (r.svId < 1 || r.svId > 70)
        return;
    r.Log();
    const bool held = r.flags.IsSet(TP_SIGMEAS_HELD);
    TpMeSigMeas* target = nullptr;
    TpMeBitAge* age = nullptr;
    if (r.flags.IsSet(TP_SIGMEAS_PEAK)) {
        if (!held) {
            TpMeMsmtSlot* s = GetSlot(r.svId, false);
            if (s == nullptr) {
                TpLog::AssertFailed(kModule, __LINE__);
            } else {
                target = &s->meas;
                age = &s->bitAge;
                m_otMeGpsDspMeasFlg.Set(r.svId);
                TP_LOG(143, "m_otMeGpsDspMeasFlg.Add(%u)", r.svId);
                target->groupFlag = r.groupFlag;
                if (r.groupFlag != 0)
                    m_groupSet.Set(r.svId);
            }
        } else {
            const int i = FindHeld(r.svId);
            if (i < 0)
                TpLog::AssertFailed(kModule, __LINE__);
            else
                target = &m_held[i];
        }
    }
    if (target != nullptr) {
        target->channel = r.channel;
        target->refWord = r.refWord;
        target->acqMode = r.acqMode;
        // Other modes leave the old figures in place. GetSigMeasForClockModel and MsmtsComplete
        // test acqMode before they use them, so they read values that came with the current mode.
        if (r.acqMode == 2 || r.acqMode == 5) {
            target->acqSnr = r.acqSnr;
            target->acqRatio = r.acqRatio;
        } else if (r.acqMode == 6) {
            target->acqSnr = r.acqSnr;
        }
        if (!r.flags.IsSet(TP_SIGMEAS_TIME))
            TpLog::AssertFailed(kModule, __LINE__);
        target->measTime = r.measTime;
        target->flags.Set(TP_SIGMEAS_TIME);
        bool xcorr = false;
        if (r.flags.IsSet(TP_SIGMEAS_SS)) {
            target->ss = r.ss;
            target->flags.Set(TP_SIGMEAS_SS);
            // The running peak enters the history when the epoch is completed, so the threshold
            // fetched next still rests on the epochs before this one.
            if (r.ss > m_epochMax)
                m_epochMax = r.ss;
            const float threshold = GetXcorrThreshold();
            if (r.ss < threshold) {
                xcorr = true;
                TP_LOG(95, "SetDSPMeasXCorr Thresh %f PRN %u SS %f", threshold, r.svId, r.ss);
            }
            if (m_ssListener != nullptr)
                m_ssListener->OnSignalStrength(r.ss, r.channel, r.svId);
        } else {
            xcorr = r.flags.IsSet(TP_SIGMEAS_XCOR);
        }
        if (xcorr)
            target->flags.Set(TP_SIGMEAS_XCOR);
        else
            target->flags.Reset(TP_SIGMEAS_XCOR);
        if (r.flags.IsSet(TP_SIGMEAS_EPOCH)) {
            // Must come before the new count is stored, as it compares the two. Held data is left
            // out, since the frame manager belongs to the live slot.
            if (!held)
                CheckEpochRestart(*target, r);
            target->epochCount = r.epochCount;
            target->epochCount2 = r.epochCount2;
            target->flags.Set(TP_SIGMEAS_EPOCH);
        } else {
            target->epochCount = 0;
            target->epochCount2 = 0;
            target->flags.Reset(TP_SIGMEAS_EPOCH);
        }
        if (r.flags.IsSet(TP_SIGMEAS_DOP)) {
            target->dop = r.dop;
            target->dopUnc = r.dopUnc;
            target->flags.Set(TP_SIGMEAS_DOP);
        } else if (target->flags.IsSet(TP_SIGMEAS_DOP)) {
            // The old Doppler is kept but trusted less: each report without one widens its
            // uncertainty by 5 percent, about 1.63 times after ten.
            target->dopUnc *= 1.05;
        } else {
            target->dop = 0.0;
            target->dopUnc = DBL_MAX;
        }
        if (target->flags.IsSet(TP_SIGMEAS_TIME) && target->flags.IsSet(TP_SIGMEAS_EPOCH)
            && target->flags.IsSet(TP_SIGMEAS_DOP)) {
            // Snapshot for the reconstruct branch of GetSigMeas, which counts epochs on from here
            // after a report without an epoch count. The DOP flag stays set through ageing, so an
            // aged Doppler can enter it.
            target->lastGoodTime = target->measTime;
            target->lastGoodEpoch = target->epochCount;
            target->lastGoodDop = target->dop;
            target->lastGoodDopUnc = target->dopUnc;
            target->lastGoodValid = 1;
        }
        if (r.flags.IsSet(TP_SIGMEAS_GLO_BIT))
            target->flags.Set(TP_SIGMEAS_GLO_BIT);
        else
            target->flags.Reset(TP_SIGMEAS_GLO_BIT);
        if (r.flags.IsSet(TP_SIGMEAS_CPH)) {
            target->cph = r.cph;
            target->cphUnc = r.cphUnc;
            target->flags.Set(TP_SIGMEAS_CPH);
        } else {
            target->flags.Reset(TP_SIGMEAS_CPH);
            target->cph = 0.0;
            target->cphUnc = 0.0f;
        }
        target->propTime = 0.0;
        target->codePeak = r.codePeak;
        target->codePeakUnc = r.codePeakUnc;
        target->flags.Set(TP_SIGMEAS_PEAK);
        target->flags.Reset(TP_SIGMEAS_PROP);
        const float bitAge = (age == nullptr || age->timeS == 0xFFFFFFFFu)
            ? 181.0f
            : static_cast<float>(target->measTime) - static_cast<float>(age->timeS);
        if (!r.flags.IsSet(TP_SIGMEAS_BITSYNC)) {
            // A report that has lost bit synchronisation but still has bit time keeps the stored
            // BITSYNC flag for 180 s after the last synchronised report. After that, or without
            // bit time, all three flags go.
            if (bitAge <= 180.0f && r.flags.IsSet(TP_SIGMEAS_BITTIME)) {
                target->flags.Set(TP_SIGMEAS_BITTIME);
                if (r.flags.IsSet(TP_SIGMEAS_NAV))
                    target->flags.Set(TP_SIGMEAS_NAV);
                else
                    target->flags.Reset(TP_SIGMEAS_NAV);
            } else {
                target->flags.Reset(TP_SIGMEAS_BITSYNC);
                target->flags.Reset(TP_SIGMEAS_NAV);
                target->flags.Reset(TP_SIGMEAS_BITTIME);
            }
        } else {
            if (!r.flags.IsSet(TP_SIGMEAS_BITTIME))
                TpLog::AssertFailed(kModule, __LINE__);
            target->flags.Set(TP_SIGMEAS_BITSYNC);
            target->flags.Set(TP_SIGMEAS_BITTIME);
            if (r.flags.IsSet(TP_SIGMEAS_NAV))
                target->flags.Set(TP_SIGMEAS_NAV);
            else
                target->flags.Reset(TP_SIGMEAS_NAV);
            // Whole seconds are stored, so the age can read up to a second high: synchronised at
            // 100.7 and reported again at 280.5 gives 180.5, which is too old.
            if (age != nullptr)
                age->timeS = static_cast<uint32_t>(target->measTime);
        }
        if (r.flags.IsSet(TP_SIGMEAS_OUT))
            target->flags.Set(TP_SIGMEAS_OUT);
        else
            target->flags.Reset(TP_SIGMEAS_OUT);
        TP_LOG(95, "<iDbgDsp(sv%i,ch%i)><%s> <SS=%i> <PKlms=%.9f, POns=%f> <DOP(ppb)=%f,err=%f>",
            r.svId, r.channel, "ST", static_cast<int>(target->ss),
            (target->codePeak + target->measTime) * 1000.0, target->codePeak * 1e9,
            target->dop * 1e9, target->dopUnc * 1e9);
    }
    if (!held) {
        if (r.measTime > m_otMeClkMeas.latestLive)
            m_otMeClkMeas.latestLive = r.measTime;
        if (m_groupSet.IsSet(r.svId) && r.measTime > m_otMeClkMeas.latestGroup)
            m_otMeClkMeas.latestGroup = r.measTime;
    }
    // A fresh acquisition must agree with the assistance's prediction of its code time.
    if (target != nullptr && !IsSbas(r.svId) && r.flags.IsSet(TP_SIGMEAS_CHECK)
        && m_winMgr != nullptr) {
        TpMeAidParams aid;
        TpUtlSet request;
        request.Set(0);
        // Without a window there is nothing to compare with, and the acquisition is refused. A
        // window that is too uncertain, in contrast, skips the test and lets it through.
        if (m_winMgr->GetMeAcqWindow(r.svId, &aid, target->measTime * 1000.0, request) == 0) {
            PreventDSPMeasFromGoingToSigMeas(r.svId);
            TP_LOG(
                95, "MsmtMgr_AcqVsAssist:: prn %02d skipped check, rejected measurement.", r.svId);
        } else if (aid.timeUnc < (IsGlns(r.svId) ? kCodeEpochGlns : kCodeEpochGps)) {
            // Just the position within the millisecond is compared. A prediction of 5000.300 ms
            // and a peak at 5003.310 ms differ by 0.010 and pass; 5003.330 differs by 0.030, over
            // the limit of 0.0205.
            const double a = aid.codeTime * 1000.0;
            const double b = (target->measTime + target->codePeak) * 1000.0;
            const double da = a - std::floor(a);
            const double db = b - std::floor(b);
            const bool bad = std::fabs(da - db) > 0.0205;
            TP_LOG(95, "MsmtMgr_AcqVsAssist:: prn %02d %s", r.svId, bad ? " INVALID" : " OK");
            if (bad)
                PreventDSPMeasFromGoingToSigMeas(r.svId);
        }
    }
}

const TpMeasSv& TpMeMsmtMgr::GetSigMeasAtMs(uint16_t svId, uint32_t ms)
{
    // Reads the held table, so the satellite needs an entry from AddHeldMeas; otherwise GetSigMeas
    // reports an assertion. As with the other queries, the reference is to m_otMeSigMeas and its
    // content lasts until the next one.
    return GetSigMeas(svId, ms, false, true, false, false);
}

const TpMeasSv& TpMeMsmtMgr::GetSigMeasForClockModel(uint16_t svId, uint32_t lms)
{
    TpMeMsmtSlot* s = GetSlot(svId, true);
    bool accept = false;
    if (s != nullptr) {
        const uint32_t mode = s->meas.acqMode;
        // Modes 2 and 6 must show an SNR of 7 or more, other modes up to 7 pass as they are, and a
        // larger mode number is refused.
        if (mode == 2 || mode == 6)
            accept = s->meas.acqSnr >= 7.0f;
        else
            accept = mode <= 7;
    }
    TP_LOG(167, "GetSigMeasForClockModel(%u) %s %s", svId, s == nullptr ? "null pointer " : "",
        accept ? "accepted" : " REJECTED");
    if (!accept) {
        m_otMeSigMeas.Init(svId);
        return m_otMeSigMeas;
    }
    return GetSigMeas(svId, lms, false, false, false, false);
}

void TpMeMsmtMgr::AddFrameTime(TpMeasSv& r, uint16_t svId)
{
    r.flags.Reset(TP_MEAS_FL);
    r.flags.Reset(TP_MEAS_STL);
    m_glnsTodLow = 0;
    if (GetSlot(svId, true) == nullptr) {
        TpLog::AssertFailed(kMeasModule, __LINE__);
        return;
    }
    if (m_frameTime == nullptr)
        return;
    const bool gps = (svId >= 1 && svId <= 32) || (svId >= 66 && svId <= 70);
    if (gps) {
        TpMeTowMeas tow;
        const int state = m_frameTime->GetTowMeas(svId, &tow);
        if (state == 0)
            return;
        if (tow.svId != svId)
            TpLog::AssertFailed(kMeasModule, __LINE__);
        // A whole week is added so that a count before the subframe stays positive: 0 s and 500
        // counts earlier give 604799.5. For 100 s and counts 5250 against 5000 the sum is
        // 604900.25, which Propagate brings back to 100.25. The counts are widened first because
        // their unsigned difference would wrap.
        r.rstBias = (tow.towS + 604800.0)
            + (static_cast<double>(r.epochCount) - static_cast<double>(tow.subframeEpoch)) / 1000.0;
        TP_LOG(143, "<GetSigMeas %d> Tow[%lu,%lu]", svId,
            static_cast<unsigned long>(tow.subframeEpoch), static_cast<unsigned long>(tow.towS));
        r.flags.Set(TP_MEAS_FL);
        // STL asks for state 2 and a confirmation less than 6000 counts away on either side; the
        // signed difference lets the confirmation lie later than the measurement.
        const int32_t gap = static_cast<int32_t>(r.epochCount - tow.confirmEpoch);
        if (state == 2 && gap <= 5999 && gap >= -5999) {
            r.flags.Set(TP_MEAS_STL);
            TP_LOG(143, "SYSTEMTIME valid: %lu %lu", static_cast<unsigned long>(r.epochCount),
                static_cast<unsigned long>(tow.confirmEpoch));
        } else {
            TP_LOG(143, "SYSTEMTIME INVALID: %lu %lu", static_cast<unsigned long>(r.epochCount),
                static_cast<unsigned long>(tow.confirmEpoch));
        }
    } else if (svId >= 52 && svId <= 65) {
        uint32_t epoch = 0, tod = 0;
        bool mark = false;
        const bool valid = m_frameTime->GetTodMeas(svId, &epoch, &tod, &mark);
        if (mark)
            r.flags.Set(TP_MEAS_FL);
        if (valid) {
            // The cast to signed allows a negative time: count 900 against 1000 with tod 50 gives
            // -0.05 s. If it is still negative after propagation, Propagate takes the frame flags
            // away.
            r.rstBias = static_cast<int32_t>((r.epochCount - epoch) + tod) / 1000.0;
            r.flags.Set(TP_MEAS_STL);
            m_glnsTodLow = tod < 10799001 ? 1 : 0;
        }
    }
}

void TpMeMsmtMgr::Propagate(
    TpMeasSv& r, const TpMeSigMeas& src, double refTime, double target, bool glns)
{
    const double dt = target / 1000.0 - refTime;
    // Two whole seconds or more; the milliseconds saturate and add with the phone's 32-bit wrap.
    if (std::fabs(dt) * 1000.0 >= 2000.0)
        r.propagationMs = static_cast<int32_t>(static_cast<uint32_t>(r.propagationMs)
            + static_cast<uint32_t>(TpDoubleToS32(dt * 1000.0)));
    if (r.propagationMs > 499 || r.propagationMs < -499)
        r.flags.Set(TP_MEAS_DLY);
    r.dopErr += std::fabs(dt) * 6e-10f;
    r.rstBiasErr += std::fabs(dt) * (src.flags.IsSet(TP_SIGMEAS_DOP) ? src.dopUnc : 0.0);
    // The Doppler is a fraction of the speed of light, so 1e-6 over one second moves the phase by
    // about 299.8 m. GetSigMeas folds the phase before this, so the result may lie outside the
    // folded range.
    r.cph += src.dop * 299792448.0 * dt;
    // The Doppler makes the satellite's time run faster or slower than the receiver's, so the
    // counts and rstBias advance by dtc, not dt. The counts take whole milliseconds, rounded,
    // while rstBias keeps the fraction.
    const double dtc = dt / (1.0 - src.dop);
    const int32_t step = TpRound(dtc * 1000.0);
    r.epochCount += static_cast<uint32_t>(step);
    r.epochCount2 += static_cast<uint32_t>(step);
    r.rstBias += dtc;
    // A GLONASS time that began below the limit in AddFrameTime and has now reached 10799 s
    // restarts from the step alone and loses both frame flags.
    if (glns && m_glnsTodLow && r.rstBias >= 10799.0) {
        r.rstBias = dtc;
        r.flags.Reset(TP_MEAS_FL);
        r.flags.Reset(TP_MEAS_STL);
    }
    // A negative value is no time of week or day, so it is reduced by TpMeTimeMod20ms and no
    // longer flagged as frame time.
    if (r.rstBias < 0.0) {
        r.rstBias = TpMeTimeMod20ms(r.rstBias, true);
        r.flags.Reset(TP_MEAS_FL);
        r.flags.Reset(TP_MEAS_STL);
    } else if (r.rstBias >= (glns ? 86400.0 : 604800.0)) {
        // Wraps at the week or, for GLONASS, the day: 86400.5 becomes 0.5. For GPS this is also
        // where the week added by AddFrameTime comes off again.
        r.rstBias -= glns ? 86400.0 : 604800.0;
    }
}

// Builds the answer for one satellite: copy what the source has flagged, judge bit
// synchronisation, add frame time, then carry the result to target, which is in milliseconds.
// Early returns leave a record that has just been initialised. The result lives in m_otMeSigMeas,
// so a caller that wants to keep it must copy it, as MsmtsComplete does.
const TpMeasSv& TpMeMsmtMgr::GetSigMeas(
    uint16_t svId, double target, bool needNav, bool fromHeld, bool reconstruct, bool glnsStrict)
{
    TpMeasSv& r = m_otMeSigMeas;
    r.Init(svId);
    const TpMeSigMeas* src = nullptr;
    const TpMeBitAge* age = nullptr;
    if (!fromHeld) {
        TpMeMsmtSlot* s = GetSlot(svId, true);
        if (s == nullptr)
            return r;
        src = &s->meas;
        age = &s->bitAge;
    } else {
        const int i = FindHeld(svId);
        if (i < 0) {
            TpLog::AssertFailed(kMeasModule, __LINE__);
            return r;
        }
        // The age stays null here, so held data has no synchronisation time and passes the bit
        // test further down just in the factory window.
        src = &m_held[i];
    }
    if (!src->flags.IsSet(TP_SIGMEAS_TIME))
        return r;
    r.channel = src->channel;
    r.refWord = src->refWord;
    if (src->flags.IsSet(TP_SIGMEAS_XCOR))
        r.flags.Set(TP_MEAS_XCOR);
    if (!src->flags.IsSet(TP_SIGMEAS_CPH)) {
        r.cph = -src->cph;
        r.flags.Set(TP_MEAS_CSP);
    } else {
        r.flags.Set(TP_MEAS_ADR);
        r.cphErr = src->cphUnc;
        const double x = -src->cph;
        // Folds the phase into -262144 up to, but not including, 262144: 300000 gives f = 37856
        // and so -224288. For values under the range trunc leaves a negative remainder, hence the
        // correction.
        const double y = (x + 262144.0) / 524288.0;
        double f = (y - std::trunc(y)) * 524288.0;
        if (f < 0.0)
            f += 524288.0;
        r.cph = f - 262144.0;
    }
    if (src->flags.IsSet(TP_SIGMEAS_SS)) {
        r.flags.Set(TP_MEAS_SS);
        r.ss = src->ss;
    }
    if (src->flags.IsSet(TP_SIGMEAS_EPOCH)) {
        r.epochCount = src->epochCount;
        r.epochCount2 = src->epochCount2;
        r.flags.Set(TP_MEAS_EP);
    } else if (reconstruct && src->lastGoodValid) {
        const double elapsed = (src->measTime - src->lastGoodTime) / (1.0 - src->lastGoodDop);
        if (elapsed < 0.0)
            TpLog::AssertFailed(kMeasModule, __LINE__);
        r.epochCount = static_cast<uint32_t>(src->lastGoodEpoch + elapsed * 1000.0 + 0.5);
        // The rebuilt count is accepted while its error stays under half a millisecond. With a
        // Doppler uncertainty of 1e-6, 100 s give about 0.31 ms and pass, 200 s give 0.62 ms and
        // fail.
        const double unc
            = elapsed * (std::fabs(elapsed) * 5.99999994e-10 + src->lastGoodDopUnc + 2e-6);
        if (unc < 0.0005)
            r.flags.Set(TP_MEAS_EP);
        else
            TP_LOG(
                95, "Epoch count uncertainty exceeds 0.5 millisecond - invalidating epoch count");
    }
    if (src->flags.IsSet(TP_SIGMEAS_PROP)) {
        r.propagationMs = static_cast<int32_t>(src->propTime * 1000.0);
        r.flags.Set(TP_MEAS_DLY);
    }
    if (src->flags.IsSet(TP_SIGMEAS_DOP)) {
        r.dop = src->dop;
        r.dopErr = src->dopUnc;
    }
    if (src->flags.IsSet(TP_SIGMEAS_OUT))
        r.flags.Set(7);
    double refTime = src->measTime;
    if (src->flags.IsSet(TP_SIGMEAS_PEAK)) {
        r.flags.Set(TP_MEAS_CL);
        refTime += src->codePeak;
    }
    r.rstBiasErr = src->codePeakUnc;
    // Bit synchronisation.
    float bitAgeS;
    if (m_winMgr != nullptr && m_winMgr->IsFactoryWindow())
        bitAgeS = 0.0f;
    else if (age == nullptr || age->timeS == 0xFFFFFFFFu)
        bitAgeS = 1180.0f;
    else
        bitAgeS = static_cast<float>(target / 1000.0) - static_cast<float>(age->timeS);
    bool pass = bitAgeS <= 180.0f && src->flags.IsSet(TP_SIGMEAS_BITSYNC)
        && src->flags.IsSet(TP_SIGMEAS_BITTIME);
    if (needNav)
        pass = pass && src->flags.IsSet(TP_SIGMEAS_NAV);
    if (pass) {
        r.flags.Set(TP_MEAS_SL);
        if (!(IsGlns(svId) && glnsStrict && !src->flags.IsSet(TP_SIGMEAS_GLO_BIT)))
            r.flags.Set(TP_MEAS_BL);
    } else if (src->flags.IsSet(TP_SIGMEAS_BITSYNC) && !src->flags.IsSet(TP_SIGMEAS_BITTIME)) {
        TpLog::AssertFailed(kMeasModule, __LINE__);
    }
    // Frame time is counted from the epoch at the moment of measurement, so it needs a valid count
    // and has to come before Propagate, which moves the count and rstBias together.
    if (r.flags.IsSet(TP_MEAS_EP))
        AddFrameTime(r, svId);
    if (src->flags.IsSet(TP_SIGMEAS_PEAK) && !src->flags.IsSet(TP_SIGMEAS_DOP))
        TP_LOG(95, "PRN %02d has Peak Valid but not Doppler.", svId);
    Propagate(r, *src, refTime, target, IsGlns(svId));
    TP_LOG(143, "<GetSigMeas %d>< TARGET:%f, MSMTTM:%.8f, PROP:%.8f, EC %lu, SYSTM:%lf", svId,
        target, refTime * 1000.0, target / 1000.0 - refTime,
        static_cast<unsigned long>(r.epochCount), r.rstBias);
    return r;
}

// Closes the epoch at target: takes the satellites flagged since the last one, filters them and
// copies them into m_otMeMeas, adds programmed channels that brought nothing, hands the set to the
// sink if both flags allow it, and then runs the checks that compare it with earlier sets.
void TpMeMsmtMgr::MsmtsComplete(uint32_t target, uint32_t interval, bool handOverA, bool handOverB,
    bool carryOver, bool strict, bool filterFeed, float minStrength)
{
    m_targetS = target * 0.001;
    // Satellites of the previous epoch are put back, so their slots are queried again for the new
    // target. The union is saved in its turn, so carryOver in several epochs running keeps a
    // satellite in the list.
    if (carryOver)
        m_otMeGpsDspMeasFlg.Or(m_prevSet);
    m_prevSet.Assign(m_otMeGpsDspMeasFlg);
    // A repeated target stops here: the set is already built, and the strength history would gain
    // a second entry for one epoch.
    if (m_otMeMeas.timeLms != 0 && m_otMeMeas.timeLms == target)
        return;
    TP_LOG(95, "<MsmtsComplete><ENTRY<dT=%li,TargetTm:%li,ReportInt:%u,%s,%s>",
        static_cast<long>(target - m_otMeMeas.timeLms), static_cast<long>(target), interval,
        handOverA ? "T" : "F", handOverB ? "T" : "F");
    m_otMeMeas.Clear();
    const float epochMax = m_epochMax;
    m_historyIndex = static_cast<uint8_t>((m_historyIndex + 1) % 5);
    m_history[m_historyIndex] = m_epochMax;
    m_epochMax = -170.0f;
    m_thresholdCached = false;
    int count = 0;
    TpUtlSet usedChannels;
    int initialCount = 0;
    for (uint16_t id = 1; id <= 70; ++id)
        if (m_otMeGpsDspMeasFlg.IsSet(id))
            ++initialCount;
    if (initialCount == 0) {
        if (m_mkf != nullptr)
            m_mkf->SendEmptyEpoch(target);
    } else {
        // The loop clears flags as it goes, so it walks a copy.
        const TpUtlSet work(m_otMeGpsDspMeasFlg);
        uint8_t orResults = 0;
        int remaining = initialCount;
        for (uint16_t id = 1; id <= 70; ++id) {
            if (!work.IsSet(id))
                continue;
            --remaining;
            if (filterFeed && m_mkf != nullptr) {
                // The filter is fed before the checks that follow, so a satellite they drop has
                // still been processed. On the last one the results are closed: if all are zero an
                // empty epoch is sent, otherwise the time is set first and the state is published
                // once.
                orResults |= m_mkf->ProcessMeasurement(id, target);
                if (remaining == 0) {
                    if (orResults == 0) {
                        m_mkf->SendEmptyEpoch(target);
                    } else {
                        if (m_winMgr != nullptr)
                            m_winMgr->ClkModMgr().SetLastMsmtTime(target);
                        m_mkf->PublishState(target, orResults);
                    }
                }
            }
            TpMeasSv r;
            // GetSigMeas returns the shared record; the copy keeps the edits made here apart from
            // it and from later queries.
            r.Assign(GetSigMeas(id, target, true, false, false, true));
            TpMeMsmtSlot* slot = GetSlot(id, true);
            bool anyFlag = false;
            for (uint32_t b = 1; b <= 13; ++b)
                anyFlag = anyFlag || r.flags.IsSet(b);
            if (!anyFlag || slot == nullptr) {
                m_otMeGpsDspMeasFlg.Reset(id);
                continue;
            }
            // Propagate adds to propagationMs from 2000 ms on. With an interval of 1000, a peak
            // 1500 ms back thus adds nothing and stays, while one 2500 ms back is dropped.
            if (m_groupSet.IsSet(id) && r.propagationMs > static_cast<int32_t>(interval)) {
                TP_LOG(95, "<MsmtsComplete><DROPPED GRP MSMT 4 PRN%i - PROP TM = %i/%i>", id,
                    r.propagationMs, interval);
                m_otMeGpsDspMeasFlg.Reset(id);
                m_groupSet.Reset(id);
                continue;
            }
            if (r.flags.IsSet(TP_MEAS_EP) && r.epochCount != 0
                && r.propagationMs > static_cast<int32_t>(interval)) {
                TP_LOG(95, "<MsmtsComplete><DROPPED ~GRP MSMT 4 PRN%i - PROP TM = %i/%i>", id,
                    r.propagationMs, interval);
                m_otMeGpsDspMeasFlg.Reset(id);
                m_groupSet.Reset(id);
                continue;
            }
            // A channel can serve one satellite per set. Ids are walked upwards, so the lowest id
            // is kept, for instance after a channel moved from one satellite to another. A
            // negative channel is not checked.
            if (r.channel >= 0 && usedChannels.IsSet(static_cast<uint32_t>(r.channel))) {
                TP_LOG(95, "<MsmtsComplete><DROPPED ~GRP MSMT 4 PRN%i - Already reported>", id);
                m_otMeGpsDspMeasFlg.Reset(id);
                m_groupSet.Reset(id);
                continue;
            }
            const TpMeSigMeas& m = slot->meas;
            bool bad = false;
            // Acquisitions are judged by mode. With strict, modes 2 and 5 need a ratio of 0.6 or
            // less and the SNR is not looked at; without it the ratio limit is 0.4 and mode 2 also
            // needs an SNR of 10. A ratio of 0.5 therefore passes with strict and fails without.
            if (!strict) {
                if (m.acqMode == 2)
                    bad = m.acqSnr < 10.0f || m.acqRatio > 0.4f;
                else if (m.acqMode == 5)
                    bad = m.acqRatio > 0.4f;
            } else if (m.acqMode == 2 || m.acqMode == 5) {
                bad = m.acqRatio > 0.6f;
            }
            if (!m_vlssEnabled && m.acqMode == 1 && m.flags.IsSet(TP_SIGMEAS_SS)
                && m.ss < -163.0f) {
                bad = true;
                TP_LOG(95, "InvalidVLSSMeas %i %lf", id, m.measTime);
            }
            // epochMax is the strongest signal of the whole epoch, so this test falls the same way
            // for each satellite: they stay in the set, but without the CL flag.
            if (epochMax < minStrength) {
                TP_LOG(95, "<MsmtsComplete><DROPPED PRN%02d due to low max SS value (%f)>", id,
                    epochMax);
                r.flags.Reset(TP_MEAS_CL);
            }
            if (bad)
                r.flags.Reset(TP_MEAS_CL);
            if ((m.acqMode == 2 || m.acqMode == 6 || (m.acqMode == 5 && strict))
                && r.dopErr < 1.6e-8)
                r.dopErr = 1.6e-8;
            // initialCount was taken before the loop, so satellites dropped on the way do not
            // bring the epoch under the limit of two. The flags are still cleared by id, not by
            // the replaced svId.
            if (m_winMgr != nullptr && m_winMgr->IsFactoryWindow() && initialCount <= 2
                && !IsGlns(id))
                r.svId = m_winMgr->GetFactoryA();
            if (count >= TpMeas::kMaxSv) {
                TpLog::AssertFailed(kModule, __LINE__);
            } else {
                r.ss += m_ssOffset;
                r.holderWord = 0;
                if (r.channel >= 0 && r.channel < kChannels
                    && m_chanSet.IsSet(static_cast<uint32_t>(r.channel)))
                    r.tag = static_cast<uint8_t>(m_chanTable[r.channel].value);
                m_otMeMeas.sv[count].Assign(r);
                if (r.channel >= 0)
                    usedChannels.Set(static_cast<uint32_t>(r.channel));
                ++count;
            }
            // The flags are used up, so without carryOver the satellite needs a new peak report to
            // be in the next epoch.
            m_groupSet.Reset(id);
            m_otMeGpsDspMeasFlg.Reset(id);
        }
    }
    m_otMeMeas.timeLms = target;
    for (int ch = 0; ch < kChannels; ++ch) {
        // Programmed channels that brought nothing are filled in from their aid and flagged
        // CHAN_TABLE, so that a reader can tell them from measurements. A satellite already in the
        // set, from whichever channel, is not entered twice. The table entry stays, so this
        // repeats until SetChannelMeas or Reset clears it.
        if (!m_chanSet.IsSet(static_cast<uint32_t>(ch)) || usedChannels.IsSet(ch))
            continue;
        const TpMeChanTableEntry& e = m_chanTable[ch];
        bool present = false;
        for (int k = 0; k < count; ++k)
            present = present || m_otMeMeas.sv[k].svId == e.svId;
        if (present)
            continue;
        if (count >= TpMeas::kMaxSv) {
            TpLog::AssertFailed(kModule, __LINE__);
            break;
        }
        TpMeasSv& r = m_otMeMeas.sv[count++];
        r.Init(e.svId);
        r.channel = static_cast<int16_t>(ch);
        r.tag = static_cast<uint8_t>(e.value);
        r.dop = e.dop;
        r.dopErr = e.dopUnc;
        r.rstBias = e.time;
        r.rstBiasErr = e.peakUnc;
        r.flags.Set(TP_MEAS_CHAN_TABLE);
    }
    if (m_winMgr != nullptr)
        m_winMgr->ClkModMgr().SendDeferredEvent();
    if (handOverA && handOverB && m_sink != nullptr)
        m_sink->SetSIGMeasuement(m_otMeMeas);
    CheckVlss(m_otMeMeas);
    UpdateTunnelDetector(m_otMeMeas);
    LogSignals(m_otMeMeas);
    m_otMeMeas.Log();
}

void TpMeMsmtMgr::CheckVlss(const TpMeas& set)
{
    if (!m_vlssEnabled)
        return;
    uint8_t position[71] = {};
    // The index plus one is stored, so 0 can mean that the satellite was not in the previous set.
    for (int k = 0; k < 24; ++k)
        if (m_prevIds[k] >= 1 && m_prevIds[k] <= 70)
            position[m_prevIds[k]] = static_cast<uint8_t>(k + 1);
    uint32_t score = 0;
    const int n = set.Count();
    for (int k = 0; k < n; ++k) {
        const TpMeasSv& r = set.sv[k];
        if (r.svId < 1 || r.svId > 70 || !r.flags.IsSet(TP_MEAS_SS) || position[r.svId] == 0)
            continue;
        // Strengths are compared in tenths: -135.2 becomes -1352, and a jump has to exceed 1.5.
        // From -134.0 to -140.0 the stronger value, -1340, scores 5; the same jump among weaker
        // signals scores 2, 1 or nothing.
        const int s = TpDoubleToS32(r.ss * 10.0f);
        const int prev = m_prevSs[position[r.svId] - 1];
        if (std::abs(prev - s) > 15) {
            const int v = std::max(prev, s);
            if (v >= -1349)
                score += 5;
            else if (v >= -1449)
                score += 2;
            else if (v >= -1569)
                score += 1;
        }
    }
    // The list is rewritten with its tail zeroed, so a satellite without a strength in this set is
    // forgotten and its next appearance is not scored.
    for (int k = 0; k < 24; ++k) {
        if (k < n && set.sv[k].flags.IsSet(TP_MEAS_SS) && set.sv[k].svId <= 70) {
            m_prevIds[k] = static_cast<uint8_t>(set.sv[k].svId);
            // Kept in 16 bits as the phone stores its saturated 32-bit value.
            m_prevSs[k] = static_cast<int16_t>(TpDoubleToS32(set.sv[k].ss * 10.0f));
        } else {
            m_prevIds[k] = 0;
            m_prevSs[k] = 0;
        }
    }
    if (score != 0) {
        // The score adds up over epochs and is not lowered here. Twenty jumps of 5 reach 100 and
        // switch the mode off, after which MsmtsComplete takes the peak from mode 1 signals under
        // -163.
        m_vlssScore += score;
        if (m_vlssScore > 99) {
            m_vlssEnabled = 0;
            TP_LOG(95, "VLSS disabled");
        }
    }
}

void TpMeMsmtMgr::UpdateTunnelDetector(const TpMeas& set)
{
    const int n = set.Count();
    for (int k = 0; k < n; ++k)
        if (set.sv[k].flags.IsSet(TP_MEAS_SS)) {
            m_lastValid = set.timeLms;
            break;
        }
    if (set.timeLms < m_lastValid)
        TpLog::AssertFailed(kModule, __LINE__);
    TP_LOG(143,
        "TpMeMsmtMgr::UpdateTunnelDetector CurrTimeStampLms = %lu LastValidTimeStampLms = %lu ",
        static_cast<unsigned long>(set.timeLms), static_cast<unsigned long>(m_lastValid));
    // Counts down before the test that reloads it. After the last reload to 4 the state holds for
    // four more epochs and clears in the fifth.
    if (m_tunnelCount <= 0)
        m_inTunnel = 0;
    else
        --m_tunnelCount;
    // The gap must exceed 14 s: a last signal at 100000 gives a tunnel from 114001 on. A
    // m_lastValid of 0 means that no signal has been seen yet, so a start without signals is no
    // tunnel.
    if (m_lastValid != 0 && set.timeLms > m_lastValid + 14000) {
        m_inTunnel = 1;
        m_tunnelCount = 4;
    }
    TP_LOG(143, "TunCnt %hd InTun %hd", m_tunnelCount, static_cast<short>(m_inTunnel));
}
