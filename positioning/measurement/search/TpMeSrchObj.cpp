// The search object's construction, its choices (search algorithm, reacquisition, forbidden
// algorithms while drilling is limited, channel moves) and its state handlers.
#include "TpMeSrchObj.h"

#include <cfloat>
#include <new>

#include "TpDspBase.h"
#include "TpDspCcrnmm.h"
#include "TpDspWait4Kill.h"
#include "TpLog.h"
#include "TpMeAidParams.h"
#include "TpMeAidRecords.h"
#include "TpMeChanMgr.h"
#include "TpMeEvtRouter.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"

namespace {

// Follows one satellite from search to tracking as a hierarchical state machine. Leaf states build
// a signal-processing object in the search object's own storage on entry and destroy it on exit.
// That object's result events, mixed with the acquisition manager's, pick the next state.
// Searching walks the codes of the first list; found energy leads to bit synchronisation or
// tracking; a lost signal walks the second list through the reacquisition states. An ending passes
// through WaitHereToBeKilled, which reports to the acquisition manager once the kill is confirmed.
// Channel changes must come before the signal-processing object is built, because it is given its
// channel number at construction.
const char kModule[] = "tpme_srchobj";

// Forbidden search codes 11..17 while drilling is limited: outside and inside a tunnel.
const uint8_t kForbidden[2][7] = {{1, 0, 0, 0, 1, 1, 1}, {1, 0, 0, 1, 1, 1, 1}};

// Arguments are positional and easy to swap. Ccr(2, 1000, 1, 9, 0), as Hacq uses it, means
// coherent 2, a dwell of 1000 ms, second word on, algorithm 9 and no Doppler offset; BuildDsp
// turns the second word and the offset into booleans.
TpMeSoDspSpec Ccr(uint8_t coh, uint32_t dwell, uint8_t second, uint32_t algo, uint8_t dopOff)
{
    TpMeSoDspSpec s;
    s.kind = TP_SODSP_CCR;
    s.coherent = coh;
    s.dwellMs = dwell;
    s.secondWord = second;
    s.algo = algo;
    s.dopOffset = dopOff;
    return s;
}

// The algorithm field keeps its default here; DrillSpec sets it to 3 afterwards for LssBin, and
// BuildDsp hands it on only when it is not 0.
TpMeSoDspSpec Bin(uint8_t mode)
{
    TpMeSoDspSpec s;
    s.kind = TP_SODSP_BIN;
    s.binMode = mode;
    return s;
}

// For the kinds that need no parameters in the spec: tracking, bit synchronisation, the
// power-managed ones, CW and the wait for a kill.
TpMeSoDspSpec Kind(TpMeSoDsp kind)
{
    TpMeSoDspSpec s;
    s.kind = kind;
    return s;
}

} // namespace

// Copies the arguments, switches BAT tracking off for SBAS ids 33..51, and takes over the two code
// lists. The router, channel manager, aid filter, host and chip are kept as plain pointers and are
// not deleted here, so they must outlive the object.
TpMeSrchObj::TpMeSrchObj(const TpMeSrchObjArgs& a)
    : TpMeSrchObjIf(&Initial, "mesmSo", a.index, kLevel),
      m_evtRtr(a.router),
      m_index(a.index),
      m_parent(a.parent),
      m_channel(a.channel),
      m_svId(a.svId),
      m_signalByte(a.signalByte),
      m_fixedChannels(a.fixedChannels ? 1 : 0),
      m_bitNeeded(a.bitNeeded ? 1 : 0),
      m_dataBitsNeeded(a.dataBitsNeeded ? 1 : 0),
      m_trackMode(a.trackMode),
      m_aidOwner(a.aidOwner ? 1 : 0),
      m_batTracking(a.batTracking && !(a.svId >= 33 && a.svId <= 51) ? 1 : 0),
      m_bit2dCapable(a.bit2dCapable ? 1 : 0),
      m_usPmmReportIntrvlMs(a.pmmReportMs),
      m_usPmmCorrTimeMs(a.pmmCorrMs),
      m_chanMgr(a.chanMgr),
      m_aidFilter(a.aidFilter),
      m_host(a.host),
      m_chip(a.chip)
{
    CheckHook(0x3130);
    // At most 7 codes are taken, and a 0 ends the list early.
    for (int i = 0; i < 7 && a.list1[i] != 0; ++i)
        m_list1[m_list1Len++] = a.list1[i];
    // The length counts the ending 0 as well: codes 12, 13 give a length of 3. Searching relies on
    // this when its exit action sets the index to length minus 1, which is the position of that 0.
    ++m_list1Len;
    for (int i = 0; i < 7 && a.list2[i] != 0; ++i)
        m_list2[m_list2Len++] = a.list2[i];
    ++m_list2Len;
    // Modes 0..2 are valid; a larger one is an assertion and falls back to 0, the mode that
    // Initial does not send to DiscreteTrack.
    if (m_trackMode > 2) {
        TpLog::AssertFailed(kModule, __LINE__);
        m_trackMode = 0;
    }
    // With deferStart the machine stays without a state until the owner calls StartNow.
    if (!a.deferStart)
        StartNow();
}

// The first argument is 24 plus the index, so objects 0..17 take the distinct values 24..41.
void TpMeSrchObj::StartNow() { Start(static_cast<uint8_t>(24 + m_index), m_ring, kQueue); }

// The factory constructs into a slot of fixed size with placement new, which checks no bounds. A
// member that makes the object too large therefore has to fail here, at compile time.
static_assert(sizeof(TpMeSrchObj) <= TpMeSrchObjFactory::kSlotBytes,
    "a search object must fit the container's slot");
// The slot is raw memory, so no member may ask for more than the ordinary maximum alignment.
static_assert(alignof(TpMeSrchObj) <= alignof(std::max_align_t));

// Gives the container a way to make search objects without knowing this class. Placement new
// allocates nothing, so whoever owns the slot ends the object with a destructor call, not with
// delete.
TpMeSrchObjFactory TpMeSrchObj::Factory()
{
    TpMeSrchObjFactory f;
    f.create = [](void* slot, const TpMeSrchObjArgs& args) -> TpMeSrchObjIf* {
        return new (slot) TpMeSrchObj(args);
    };
    f.objectBytes = sizeof(TpMeSrchObj);
    return f;
}

// No transition happens here, so the current state's exit action does not run, and the
// signal-processing object has to be destroyed by hand. It goes first because it holds a pointer
// to this object and works on the channel that is released next.
TpMeSrchObj::~TpMeSrchObj()
{
    TP_LOG(119, "old and new ch %d, %d\n", m_channel, m_oldChannel);
    ExitDsp();
    if (m_chanMgr != nullptr) {
        // A negative channel means none is held. SetChannel clears the old channel when it equals
        // the current one, so that the same channel is not released twice here.
        if (m_channel >= 0)
            m_chanMgr->Release(static_cast<uint32_t>(m_channel));
        if (m_oldChannel >= 0)
            m_chanMgr->Release(static_cast<uint32_t>(m_oldChannel));
    }
    // Only an object that the router accepted in Initial is taken out again; a refused one must
    // not disturb the slot's real holder.
    if (m_registered && m_evtRtr != nullptr)
        m_evtRtr->UnregisterSrchObj(static_cast<uint8_t>(m_index), this);
}

// --- Services ---

bool TpMeSrchObj::HasFirstFix() const { return m_host != nullptr && m_host->IsFirstFix(); }
bool TpMeSrchObj::QueryAcqMgr() const { return m_host != nullptr && m_host->GetMsecStatus(); }
bool TpMeSrchObj::GetGroupCounter() const { return m_host != nullptr && m_host->GetGroupCounter(); }
void TpMeSrchObj::ResetGroupCounter()
{
    if (m_host != nullptr)
        m_host->ResetGroupCounter();
}
// Without a host the answer is 0, and the aid window queries are then made for chip time 0.
uint32_t TpMeSrchObj::GetTargetTimeLms() const
{
    return m_host != nullptr ? m_host->GetTargetTimeLms() : 0;
}
void TpMeSrchObj::SetChanTime(const TpMeSigMeas& meas)
{
    if (m_host != nullptr)
        m_host->SetAltScanMeas(meas);
}

// Holds the tunnel answer for six more polls after the filter stops reporting a tunnel: the last
// poll inside sets 6, the next six count 6 down to 0 and still return true, the seventh returns
// false. Each call outside the tunnel uses up one count, so the hold time depends on how often it
// is called.
bool TpMeSrchObj::PollTunnel()
{
    if (m_aidFilter != nullptr && m_aidFilter->IsInTunnel()) {
        m_tunnelCountdown = 6;
        return true;
    }
    if (m_tunnelCountdown > 0) {
        --m_tunnelCountdown;
        return true;
    }
    return false;
}

// True while the host reports recent motion. Together with a missing first fix it makes the long
// searches give up on AM2SO_SIG86.
bool TpMeSrchObj::GetAcqFlag() const
{
    return m_host != nullptr && m_host->GetUserDynamics().recentMotion != 0;
}

bool TpMeSrchObj::IsZoomAllowed() const
{
    return m_aidFilter != nullptr && m_aidFilter->IsFactoryWindow();
}

// reach-kept: one of the search object's services; the signal-processing objects ask the aid
// filter's weak-signal query themselves
bool TpMeSrchObj::IsTrackWanted() const
{
    return m_aidFilter != nullptr && m_aidFilter->IsVlssEnabled();
}

// --- Decisions ---

bool TpMeSrchObj::CanKeepChannel() const
{
    // SBAS and QZSS ids (66..70) may stay only on channel 8 or when the channels are fixed. With
    // reservedEmpty true any other satellite may stay where it is, so the stops that Sacq and
    // Bit1d base on this answer concern SBAS and QZSS alone.
    const bool reservedEmpty = true; // no reserved channels on this chip
    if (IsSbas() || (m_svId >= 66 && m_svId <= 70))
        return m_fixedChannels != 0 || m_channel == 8;
    return reservedEmpty || m_channel <= 8;
}

// Tells whether time is known to better than a data bit, by asking the aid filter for the window
// at the current target time. This is the main gate to tracking: without it the states go through
// bit synchronisation first. Each call makes a new query, so a handler that needs one consistent
// answer should keep the result, as Drill does.
bool TpMeSrchObj::HasWindowFlag4() const
{
    if (m_aidFilter == nullptr)
        return false;
    TpMeAidParams aid;
    // An empty window leaves the time flag clear, which is the answer.
    (void)m_aidFilter->GetMeAcqWindow(m_svId, &aid, GetTargetTimeLms(), TpUtlSet());
    return aid.flags.IsSet(TP_AIDPAR_BIT_TIME);
}

// The same query as HasWindowFlag4 but for the flag saying that the code time comes from the
// satellite's own measurement. DiscreteTrack uses it to decide between ContinuousTrack and Bit1d.
bool TpMeSrchObj::HasWindowFlag1() const
{
    if (m_aidFilter == nullptr)
        return false;
    TpMeAidParams aid;
    // An empty window leaves the time flag clear, which is the answer.
    (void)m_aidFilter->GetMeAcqWindow(m_svId, &aid, GetTargetTimeLms(), TpUtlSet());
    return aid.flags.IsSet(TP_AIDPAR_CODE_MEAS);
}

// Looks the code up in the table row for outside or inside a tunnel; codes outside 11..17 are
// allowed. Code 14 (Macq) gives index 3, which is 0 outside and 1 inside, so it is forbidden only
// in a tunnel, while 11, 15, 16 and 17 are forbidden in both.
bool TpMeSrchObj::IsForbiddenAlg(uint32_t code) const
{
    if (code < 11 || code > 17)
        return false;
    const bool tunnel = m_aidFilter != nullptr && m_aidFilter->IsInTunnel();
    return kForbidden[tunnel ? 1 : 0][code - 11] != 0;
}

// Judges the second list's codes. In a tunnel 19 and 20 are both barred. Outside, 20 is barred and
// 19 only when the host excludes it or reports no recent driving. Code 18, the fast reacquisition,
// passes in both cases. StartReacquisition applies the answer only while drilling is limited.
bool TpMeSrchObj::IsInForbiddenReAcqList(uint32_t code) const
{
    const bool tunnel = m_aidFilter != nullptr && m_aidFilter->IsInTunnel();
    if (tunnel)
        return code == 19 || code == 20;
    if (code == 20)
        return true;
    if (code == 19) {
        const TpMeUserDynamicStatus ud
            = m_host != nullptr ? m_host->GetUserDynamics() : TpMeUserDynamicStatus();
        return ud.excludeMacqLacq != 0 || ud.recentDriving == 0;
    }
    return false;
}

// An object that owns the aid, or one running while the acquisition manager's set is not empty,
// must not go on to track. The states then stop instead of entering ContinuousTrack.
bool TpMeSrchObj::IsTrackBarred() const
{
    return m_aidOwner != 0 || (m_host != nullptr && m_host->IsAcqMgrSetNonEmpty());
}

// Wider than the motion test in ChooseSearchState: the host's exclusion flag alone is enough to
// limit reacquisition.
bool TpMeSrchObj::IsDrillingLimited() const
{
    const TpMeUserDynamicStatus ud
        = m_host != nullptr ? m_host->GetUserDynamics() : TpMeUserDynamicStatus();
    return ud.recentMotion != 0 || ud.excludeMacqLacq != 0;
}

// The limit of -144 dBm counts as weak: -150 and -144 are weak, -143.9 is not. A satellite without
// a measurement in its slot is taken as not weak.
bool TpMeSrchObj::IsWeak() const
{
    if (m_aidFilter == nullptr)
        return false;
    const TpMeSigMeas* m = m_aidFilter->GetSlotSigMeas(m_svId);
    return m != nullptr && m->ss <= -144.0f;
}

void TpMeSrchObj::PostToAcqMgr(uint8_t sig, uint8_t par) const
{
    if (m_evtRtr != nullptr)
        m_evtRtr->PostToAcqMgrFromSo(sig, par);
}

// The event goes through the object's own queue and is handled after the current one is finished.
// A full queue would lose it, which is an assertion.
void TpMeSrchObj::PostToSelf(uint8_t sig, uint8_t par)
{
    if (m_evtRtr != nullptr)
        TP_ASSERT(m_evtRtr->PostToSrchObj(static_cast<uint8_t>(m_index), sig, par));
}

// Both callers, ChannelRuleSearching and DrainQueue, run inside entry actions, so the kill is
// posted rather than made as a transition on the spot. The flag is set as well, so that NextSearch
// stops whichever event reaches it first.
void TpMeSrchObj::DeferKill()
{
    m_killDeferred = 1;
    if (m_evtRtr == nullptr) {
        TP_LOG(3, "Missing m_evtRtr! sv%02lu ch%02hd \n", static_cast<unsigned long>(m_svId),
            m_channel);
        return;
    }
    PostToSelf(SO2SO_DEFERED_KILL, static_cast<uint8_t>(m_index));
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
void TpMeSrchObj::ReleaseChannel(int16_t channel)
{
    // The channel is freed before the event is posted, so the manager finds it available when it
    // handles SO2AM_CHAVAIL.
    if (m_chanMgr != nullptr && channel >= 0)
        m_chanMgr->Release(static_cast<uint32_t>(channel));
    PostToAcqMgr(SO2AM_CHAVAIL, static_cast<uint8_t>(channel));
    if (m_oldChannel == channel)
        m_oldChannel = -1;
}

// Only records the number, with no release and no event. Clearing an equal old channel keeps the
// destructor from releasing one channel twice.
void TpMeSrchObj::SetChannel(int16_t channel)
{
    m_channel = channel;
    if (m_oldChannel == channel)
        m_oldChannel = -1;
}

// The caller has already reserved the new channel, so the old one is given up only when a
// replacement is in hand, and a failed reservation costs nothing.
void TpMeSrchObj::MoveToChannel(int16_t channel)
{
    const int16_t old = m_channel;
    if (m_chanMgr != nullptr && old >= 0)
        m_chanMgr->Release(static_cast<uint32_t>(old));
    PostToAcqMgr(SO2AM_CHAVAIL, static_cast<uint8_t>(old));
    m_channel = channel;
}

// Returns true only when the channel really changed. A running signal-processing object still has
// the old number, so after a successful move the caller must enter a state that builds a new one.
bool TpMeSrchObj::TryMove(uint32_t kinds)
{
    if (m_fixedChannels || m_chanMgr == nullptr)
        return false;
    const int32_t ch = m_chanMgr->Reserve(kinds);
    if (ch < 0)
        return false;
    MoveToChannel(static_cast<int16_t>(ch));
    return true;
}

// GPS satellites leave channel 8 when another channel is free and otherwise search on where they
// are. Any other satellite needs channel 8 or a channel of kind 1: satellite 52 on channel 3 that
// gets none has its kill deferred.
void TpMeSrchObj::ChannelRuleSearching()
{
    if (m_fixedChannels)
        return;
    const bool gps = m_svId >= 1 && m_svId <= 32;
    if (gps) {
        if (m_channel == 8)
            // Without a free channel the search stays where it is.
            (void)TryMove(2);
        return;
    }
    if (m_channel == 8)
        return;
    if (!TryMove(1))
        DeferKill();
}

// Prefers a channel of kind 4. Only a GPS satellite on channel 8 makes the second attempt with
// kind 2, which frees channel 8 for satellites that need it.
void TpMeSrchObj::ChannelRuleEnergyFound()
{
    if (m_fixedChannels || m_channel > static_cast<int16_t>(TpMeChanMgr::MaxChannel))
        return;
    if (!TryMove(4) && m_channel == 8 && m_svId >= 1 && m_svId <= 32)
        // Without a free channel the search stays where it is.
        (void)TryMove(2);
}

void TpMeSrchObj::ChannelRuleTrack()
{
    if (m_fixedChannels || m_channel > static_cast<int16_t>(TpMeChanMgr::MaxChannel))
        return;
    // Without a free channel the search stays where it is.
    (void)TryMove(m_channel == 8 ? 6 : 4);
}

// Maps first-list codes to states. Code 0, the end of the list, falls to the default and so ends
// the object. Codes 1 and 2 are handled by Initial, and 18..20 belong to the second list and are
// mapped in StartReacquisition, so they too end the object if they turn up here.
TpHsmStateHandler TpMeSrchObj::StateOfCode(uint32_t code) const
{
    switch (code) {
    case 3:
        return &ScanBin2000;
    case 4:
        return &SlowBin2000;
    case 5:
        return &SlowBin500;
    case 6:
        return &FastBin5000;
    case 7:
        return &SlowBin5000;
    case 8:
        return &BlndScanBin;
    case 9:
        return &BlndSlow2500;
    case 10:
        return &BlndSlow3500;
    case 11:
        return &LssBin;
    case 12:
        return &Sacq;
    case 13:
        return &Hacq;
    case 14:
        return &Macq;
    case 15:
        return &Mchacq;
    case 16:
        return &MicroBin;
    case 17:
        return &Lacq;
    case 21:
        return &Cw;
    case 22:
        return &ScanBinFar;
    default:
        return &WaitHereToBeKilled;
    }
}

// Picks the next search step and advances the list. Good aiding with known bit time and no bar
// skips the search and goes straight to tracking, leaving the list index alone. A code that is not
// allowed now ends the object; the codes after it are not tried.
TpHsmStateHandler TpMeSrchObj::ChooseSearchState()
{
    if (m_aidFilter != nullptr
        && m_aidFilter->IsAidingGoodForTrack(m_svId, GetTargetTimeLms(), 0.25f, 50.0f)
        && !IsTrackBarred() && HasWindowFlag4()) {
        // Must be set before the transition: ContinuousTrack clears it right after building its
        // signal-processing object, so it holds for that one start.
        m_aidingGood = 1;
        return &ContinuousTrack;
    }
    // The index stops at 8, and from there on the code is 0, which ends the search.
    const uint32_t code = m_list1Idx < 8 ? m_list1[m_list1Idx] : 0;
    if (m_list1Idx < 8)
        ++m_list1Idx;
    const TpMeUserDynamicStatus ud
        = m_host != nullptr ? m_host->GetUserDynamics() : TpMeUserDynamicStatus();
    if (ud.recentMotion && IsForbiddenAlg(code) && !HasFirstFix())
        return &WaitHereToBeKilled;
    // Code 16 (MicroBin) needs a first fix even when there is no motion.
    if (!HasFirstFix() && code == 16)
        return &WaitHereToBeKilled;
    return StateOfCode(code);
}

// Empties the queue before a new signal-processing object starts, so that results left by the
// previous one are not taken for its own. A channel change is applied at once, because BuildDsp
// reads the channel next, and a deferred kill is remembered; other waiting events are dropped.
void TpMeSrchObj::DrainQueue()
{
    bool kill = false;
    TpHsmEvent e;
    while (!Queue().IsEmpty()) {
        Queue().Get(&e);
        if (e.sig == DSP2SO_NEW_CHANNEL)
            SetChannel(e.par);
        else if (e.sig == SO2SO_DEFERED_KILL)
            kill = true;
    }
    // Posted again only after the loop: doing it inside would refill the queue being emptied, and
    // the loop would not end. Several waiting kills become one.
    if (kill)
        DeferKill();
}

// --- Transitions ---

void TpMeSrchObj::Go(TpHsmStateHandler target) { Tran(target); }

// The flag makes WaitHereToBeKilled report SO2AM_STOPPED. Kill leaves the flag as it is, so an
// object that ran out of searches reports SO2AM_EXHAUSTED.
void TpMeSrchObj::Stop()
{
    m_stopped = 1;
    Go(&WaitHereToBeKilled);
}

void TpMeSrchObj::Kill() { Go(&WaitHereToBeKilled); }

// Called when a search step has ended without success. A kill that was deferred during the step
// takes effect here, before another code is used up.
void TpMeSrchObj::NextSearch()
{
    if (m_killDeferred) {
        Stop();
        return;
    }
    Go(ChooseSearchState());
}

// Picks the next step of the second list. For a list 18, 19, 20 the first call goes to FastRacq,
// the following calls without reset go to MediumRacq and SlowRacq, and a fourth finds no valid
// code and kills. With fast set the list is not consulted and the object returns to the search
// state FastBin5000.
void TpMeSrchObj::StartReacquisition(bool reset, bool fast)
{
    if (reset)
        m_list2Idx = 0;
    if (fast) {
        m_trackOpts[0] = 0;
        Go(&FastBin5000);
        return;
    }
    const uint32_t code = m_list2Idx < 8 ? m_list2[m_list2Idx] : 0;
    if (m_list2Idx < 8)
        ++m_list2Idx;
    const TpMeUserDynamicStatus ud
        = m_host != nullptr ? m_host->GetUserDynamics() : TpMeUserDynamicStatus();
    TP_LOG(95, "LimitReAcqDrillingAlg =%d  IsInForbiddenReAcqList = %d ucTmp = %u\n",
        ud.recentMotion ? 1 : ud.excludeMacqLacq, IsInForbiddenReAcqList(code) ? 1 : 0,
        static_cast<unsigned>(code));
    // A barred code normally ends the object. When the host forces tunnel reacquisition, FastRacq
    // runs instead and the index is set to 1, so a later failure goes on with the list's second
    // entry.
    if (IsDrillingLimited() && IsInForbiddenReAcqList(code)) {
        if (m_host != nullptr && m_host->IsTunnelFastReacq()) {
            TP_LOG(167, "PEForcedFastReacq FastRacq1 PRN %d\n", m_svId);
            m_list2Idx = 1;
            Go(&FastRacq);
        } else {
            Kill();
        }
        return;
    }
    // Codes 18..20 are the valid ones; the 0 at the end of the list also lands here, so a used-up
    // list kills the object.
    if (code < 18 || code > 20) {
        Kill();
        return;
    }
    m_reacqTarget = GetTargetTimeLms();
    Go(code == 18 ? &FastRacq : code == 19 ? &MediumRacq : &SlowRacq);
}

// Weak satellites take the two-dimensional bit search, but SBAS ones take Bit1d whatever their
// strength.
TpHsmStateHandler TpMeSrchObj::BitSyncChoice() const
{
    return (IsWeak() && !IsSbas()) ? &Bit2d : &Bit1d;
}

// --- Signal-processing objects ---

void TpMeSrchObj::ReportSvDetected(uint8_t svId, uint16_t dopplerPpb)
{
    if (m_host != nullptr)
        m_host->ReportSvDetected(svId, dopplerPpb);
}

// Constructs in m_dspStorage, which has room for one object at a time, so ExitDsp must have run
// before the next build. An unknown kind is logged and gives null, which callers must allow for,
// as BinStep does.
TpDspBase* TpMeSrchObj::BuildDsp(const TpMeSoDspSpec& spec)
{
    // A partner object reports its index negated (-99 standing for index 0).
    const int8_t soIdx = IsPartner() ? static_cast<int8_t>(m_index == 0 ? -99 : -m_index)
                                     : static_cast<int8_t>(m_index);
    const TpUtlSet signals;
    if (spec.kind == TP_SODSP_BIN) {
        auto* dsp = new (m_dspStorage) TpDspBinwmm(m_svId, static_cast<int8_t>(m_channel), soIdx,
            m_evtRtr, m_aidFilter, this, m_chip, signals, spec.binMode, m_aidOwner != 0,
            spec.binMode == 3 ? &m_lssBinCodeTime : nullptr);
        // An algorithm of 0 means the object keeps the one it chose itself.
        if (spec.algo != 0)
            dsp->SetAlgo(spec.algo);
        return dsp;
    }
    if (spec.kind == TP_SODSP_CCR)
        return new (m_dspStorage) TpDspCcrnmm(m_svId, static_cast<int8_t>(m_channel), soIdx,
            m_evtRtr, m_aidFilter, this, m_chip, signals, spec.coherent, spec.dwellMs,
            spec.secondWord != 0, spec.algo, m_aidOwner != 0, spec.dopOffset != 0);
    if (spec.kind == TP_SODSP_WAIT4KILL) {
        // The derived object is built in raw storage, so its size has to be checked at compile
        // time.
        static_assert(sizeof(TpDspWait4Kill) <= kDspStorage);
        return new (m_dspStorage) TpDspWait4Kill(m_svId, static_cast<int8_t>(m_channel), soIdx,
            m_evtRtr, m_aidFilter, this, m_chip, signals, m_aidOwner != 0);
    }
    switch (spec.kind) {
    case TP_SODSP_TRACK:
        return m_batTracking ? BuildBatDsp(spec, soIdx, signals)
                             : BuildTrackDsp(spec, soIdx, signals);
    case TP_SODSP_BIT1D:
        return BuildBit1dDsp(spec, soIdx, signals);
    case TP_SODSP_BIT2D:
        return BuildBit2dDsp(spec, soIdx, signals);
    case TP_SODSP_PM1:
        return BuildPm1Dsp(spec, soIdx, signals);
    case TP_SODSP_PMMTRK:
        return BuildPmmTrkDsp(spec, soIdx, signals);
    case TP_SODSP_CW:
        return BuildCwDsp(spec, soIdx, signals);
    default:
        break;
    }
    TP_LOG(143, "TpMeSrchObj: no signal-processing object of kind %u for sv%02u ch%02hd\n",
        spec.kind, m_svId, m_channel);
    return nullptr;
}

// Entry half of the pair with ExitDsp. The queue is drained first because a waiting channel change
// must reach m_channel before the build. The kinds for the wait and for CW skip this, so events
// already queued still arrive in those states. The spec is kept because AdjustRestarts needs to
// know the kind.
void TpMeSrchObj::EnterDsp(const TpMeSoDspSpec& spec)
{
    if (spec.kind != TP_SODSP_WAIT4KILL && spec.kind != TP_SODSP_CW)
        DrainQueue();
    m_dspSpec = spec;
    m_psmDsp = BuildDsp(spec);
}

// The storage is a member, so the object is ended by calling its destructor and not by delete. The
// null check allows a second call, which happens when the destructor of the search object follows
// a state's exit action.
void TpMeSrchObj::ExitDsp()
{
    if (m_psmDsp != nullptr) {
        m_psmDsp->~TpDspBase();
        m_psmDsp = nullptr;
    }
    // Back to the default spec, so the kind of a destroyed object is not mistaken for a running
    // one.
    m_dspSpec = TpMeSoDspSpec();
}

// reach-kept: debugging hook: the tests and a debugger read the current state by its name
const char* TpMeSrchObj::StateName() const
{
    struct Name {
        TpHsmStateHandler h;
        const char* n;
    };
    // Leaf states only; the names match the trace texts, so some differ from the function names
    // (bit1d, bit2d, CW).
    static const Name names[] = {{&Lacq, "Lacq"}, {&Macq, "Macq"}, {&MicroBin, "MicroBin"},
        {&Mchacq, "Mchacq"}, {&LssBin, "LssBin"}, {&LssBinBit, "LssBinBit"},
        {&ScanBinFar, "ScanBinFar"}, {&BlndSlow3500, "BlndSlow3500"},
        {&BlndSlow2500, "BlndSlow2500"}, {&BlndScanBin, "BlndScanBin"},
        {&SlowBin5000, "SlowBin5000"}, {&FastBin5000, "FastBin5000"}, {&SlowBin500, "SlowBin500"},
        {&SlowBin2000, "SlowBin2000"}, {&ScanBin2000, "ScanBin2000"}, {&Hacq, "Hacq"},
        {&Sacq, "Sacq"}, {&SlowRacq, "SlowRacq"}, {&MediumRacq, "MediumRacq"},
        {&FastRacq, "FastRacq"}, {&Pm1Reacq, "Pm1Reacq"}, {&Bit2d, "bit2d"}, {&Bit1d, "bit1d"},
        {&ContinuousTrack, "ContinuousTrack"}, {&DiscreteTrack, "DiscreteTrack"},
        {&WaitHereToBeKilled, "WaitHereToBeKilled"}, {&WaitForResurrection, "WaitForResurrection"},
        {&Cw, "CW"}};
    for (const Name& n : names)
        if (n.h == GetState())
            return n.n;
    return "?";
}

// --- States ---

TpHsmState TpMeSrchObj::Initial(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("initial", e);
    s->m_tunnelCountdown = 0;
    // Registration comes before the first state is entered, because entry actions can already post
    // to this object through the router, for example in DeferKill.
    if (s->m_evtRtr != nullptr && s->m_evtRtr->RegisterSrchObj(static_cast<uint8_t>(s->m_index), s))
        s->m_registered = 1;
    TP_LOG(143, "TpMeSrchObj::initial: m_usPmmReportIntrvlMs = %hu, m_usPmmCorrTimeMs = %hu\n",
        s->m_usPmmReportIntrvlMs, s->m_usPmmCorrTimeMs);
    // The order of the tests matters. Track mode 2 goes to DiscreteTrack whatever the list says. A
    // first code of 1 tracks at once if bit time is known and otherwise runs Bit1d, 2 runs Bit2d,
    // and only then does forced tunnel reacquisition or the ordinary walk through the list apply.
    TpHsmStateHandler first;
    if (s->m_trackMode == 2)
        first = &DiscreteTrack;
    else if (s->m_list1[0] == 1)
        first = s->HasWindowFlag4() ? &ContinuousTrack : &Bit1d;
    else if (s->m_list1[0] == 2)
        first = &Bit2d;
    else if (s->IsDrillingLimited() && s->m_host != nullptr && s->m_host->IsTunnelFastReacq())
        first = &FastRacq;
    else {
        s->m_list1Idx = 0;
        first = s->ChooseSearchState();
    }
    me->InitTran(first);
    return nullptr;
}

// The outermost state, which sees what the inner states passed on. In these handlers a null return
// means the event is finished, and a returned handler names the parent state that gets the event
// next. Inner states override cases here by returning null first, as the tracking states do with
// AM2SO_TRKMODE.
TpHsmState TpMeSrchObj::SearchObject(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("SearchObject", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
    case Q_EXIT_SIG:
        return nullptr;
    case DSP2SO_NEW_CHANNEL:
        s->SetChannel(e->par);
        return nullptr;
    case AM2SO_KILL_IMMD:
        s->Stop();
        return nullptr;
    case AM2SO_BITNEEDED:
        s->m_bitNeeded = e->par != 0;
        return nullptr;
    case AM2SO_DATABITS_NEEDED:
        s->m_dataBitsNeeded = e->par != 0;
        return nullptr;
    case AM2SO_TRKMODE:
        s->m_trackMode = e->par;
        // States that do not handle the mode themselves cannot change to power-managed tracking,
        // so mode 2 stops them.
        if (e->par == 2)
            s->Stop();
        return nullptr;
    case AM2SO_SIG93:
        // The parameter is compared with the index, so the event affects only the object it names.
        if (e->par == s->m_index)
            s->Stop();
        return nullptr;
    case AM2SO_SIG94:
        // Reports the object as exhausted but stays in the current state, without waiting for a
        // kill to be confirmed.
        if (e->par == s->m_index) {
            s->m_stopped = 1;
            s->PostToAcqMgr(SO2AM_EXHAUSTED, static_cast<uint8_t>(s->m_index));
        }
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}

TpHsmState TpMeSrchObj::Searching(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("Searching", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        // The flag must be cleared before the channel rule runs, because the rule may set it again
        // through DeferKill.
        s->m_killDeferred = 0;
        s->ChannelRuleSearching();
        s->m_phase = 1;
        return nullptr;
    case Q_EXIT_SIG:
        // Moves the index to the list's ending 0. If the object comes back into Searching later,
        // as FastBin5000 does after a lost track, a failed step ends it and does not repeat the
        // list. With codes 12, 13 the length is 3 and the index becomes 2.
        s->m_list1Idx = static_cast<uint8_t>(s->m_list1Len > 0 ? s->m_list1Len - 1 : 0);
        return nullptr;
    case DSP2SO_NOEGYFOUND:
    case SO2SO_DEFERED_KILL:
        // For a deferred kill, NextSearch finds the flag set and stops; for missing energy it
        // takes the next code.
        s->NextSearch();
        return nullptr;
    case AM2SO_KILL_DEFF:
        // The step in progress may finish; the kill follows only if it finds nothing, since
        // entering the list of found-energy states leaves this flag unread.
        s->m_killDeferred = 1;
        return nullptr;
    case AM2SO_TUNNEL_FAST_REACQ:
        TP_LOG(167, "PEForcedFastReacq SET PRN %d\n", s->m_svId);
        s->StartReacquisition(true, false);
        return nullptr;
    default:
        return &SearchObject;
    }
}

// Common parent of the long searches, deciding what follows once they find energy. With unknown
// bit time, or bits asked for by the manager, the signal is refined further; otherwise it is
// tracked, unless tracking is barred or another object has the satellite.
TpHsmState TpMeSrchObj::Drill(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("Drill", e);
    if (e->sig != DSP2SO_M1EGY)
        return &Searching;
    if (s->m_svId > 70)
        TpLog::AssertFailed(kModule, __LINE__);
    s->m_energyParam = e->par;
    // The ownership is given up before IsTrackBarred is asked below; otherwise this object's own
    // flag would bar it from tracking.
    if (me->GetState() == &MicroBin && s->m_aidOwner) {
        s->m_aidOwner = 0;
        s->PostToAcqMgr(SO2AM_SIG49, static_cast<uint8_t>(s->m_index));
    }
    const bool flag4 = s->HasWindowFlag4();
    // Motion without a first fix ends the object. Otherwise a satellite that may use the
    // two-dimensional search goes to Bit2d and the rest to Lacq, except that SBAS with unknown bit
    // time goes to Bit1d.
    if (s->m_bitNeeded || !flag4) {
        const TpMeUserDynamicStatus ud
            = s->m_host != nullptr ? s->m_host->GetUserDynamics() : TpMeUserDynamicStatus();
        if (ud.recentMotion && !s->HasFirstFix())
            s->Kill();
        else if (s->m_bit2dCapable && !s->IsSbas())
            s->Go(&Bit2d);
        else if (flag4 || !s->IsSbas())
            s->Go(&Lacq);
        else
            s->Go(&Bit1d);
    } else if (s->IsTrackBarred()
        || (s->m_host != nullptr && s->m_host->IsTrackedElsewhere(s->m_svId, s->m_index))) {
        s->Stop();
    } else {
        s->PostToAcqMgr(SO2AM_KILL_PARTNER, static_cast<uint8_t>(s->m_index));
        s->Go(&ContinuousTrack);
    }
    return nullptr;
}

// The drill states: the chip-adjust bits that restart each one, and whether the CCR object's
// bits (1 and 2 zoomed, 3 normal, before its frequency stage) restart it too.
struct TpMeSrchObj::DrillRow {
    TpHsmStateHandler state;
    uint8_t restartBits;
    bool ccrBits;
};

// A state that is not in the table is an assertion and gets the row of Lacq, so the returned
// reference is valid in any case.
const TpMeSrchObj::DrillRow& TpMeSrchObj::DrillRowOf(TpHsmStateHandler state)
{
    static const DrillRow rows[] = {
        {&Lacq, (1u << 4) | (1u << 6), true},
        {&Macq, (1u << 4) | (1u << 6), true},
        {&MicroBin, (1u << 4) | (1u << 3), false},
        {&Mchacq, 1u << 4, false},
        {&LssBin, 1u << 4, false},
    };
    for (const DrillRow& r : rows)
        if (r.state == state)
            return r;
    TpLog::AssertFailed(kModule, __LINE__);
    return rows[0];
}

// Fixed parameters per state, except MicroBin, which depends on the host. Fresh assistance gives
// coherent 252 and a 30 s dwell. Without it the value is 253, and the dwell is 15 s if bit 7 of
// the feature word is set, else 30 s.
TpMeSoDspSpec TpMeSrchObj::DrillSpec(TpHsmStateHandler state) const
{
    if (state == &Lacq)
        return Ccr(255, 30000, 0, 11, 0);
    if (state == &Macq)
        return Ccr(254, 5000, 0, 10, 0);
    if (state == &Mchacq)
        return Ccr(254, 4000, 0, 12, 1);
    if (state == &MicroBin) {
        const bool fresh = m_host != nullptr && m_host->IsAsstFresh();
        const bool shortDwell
            = m_host != nullptr && (m_host->GetFeatureWord() & (1u << 7)) != 0 && !fresh;
        return Ccr(fresh ? 252 : 253, shortDwell ? 15000 : 30000, 0, 14, 1);
    }
    TpMeSoDspSpec spec = Bin(3); // LssBin
    spec.algo = 3;
    return spec;
}

// Decides whether a chip adjustment makes the running step worthless. The state's own mask is
// tested first; then, where allowed, the running CCR object is asked. With a mask of bit 4 and an
// adjustment in bit 3, the step restarts only if a CCR object runs that is neither zoomed nor in
// mode 3.
bool TpMeSrchObj::AdjustRestarts(uint8_t bits, uint8_t restartBits, bool ccrBits) const
{
    if ((bits & restartBits) != 0)
        return true;
    if (!ccrBits || m_dspSpec.kind != TP_SODSP_CCR || m_psmDsp == nullptr)
        return false;
    // The cast is valid only because the kind has just been checked; ExitDsp resets the kind
    // together with the pointer for this reason.
    const auto* ccr = static_cast<const TpDspCcrnmm*>(m_psmDsp);
    if (ccr->IsMode3())
        return false;
    return ccr->IsZoom() ? (bits & ((1u << 1) | (1u << 2))) != 0 : (bits & (1u << 3)) != 0;
}

// Shared body of the drill states. The handler passes its own address so that the parameters can
// be looked up and the state can be entered again.
TpHsmState TpMeSrchObj::DrillStep(const TpHsmEvent* e, TpHsmStateHandler state)
{
    switch (e->sig) {
    case Q_ENTRY_SIG:
        EnterDsp(DrillSpec(state));
        return nullptr;
    case Q_EXIT_SIG:
        ExitDsp();
        return nullptr;
    case AM2SO_SIG86:
        if (GetAcqFlag() && !HasFirstFix())
            Kill();
        return nullptr;
    case AM2SO_CMADJ_EVENT: {
        const DrillRow& row = DrillRowOf(state);
        // Entering the same state again runs its exit and entry actions, which destroy the
        // signal-processing object and build a new one from the start.
        if (AdjustRestarts(e->par, row.restartBits, row.ccrBits))
            Go(state);
        return nullptr;
    }
    default:
        return &Drill;
    }
}

TpHsmState TpMeSrchObj::Lacq(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("Lacq", e);
    return Self(me)->DrillStep(e, &Lacq);
}

TpHsmState TpMeSrchObj::Macq(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("Macq", e);
    return Self(me)->DrillStep(e, &Macq);
}

TpHsmState TpMeSrchObj::MicroBin(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("MicroBin", e);
    return Self(me)->DrillStep(e, &MicroBin);
}

TpHsmState TpMeSrchObj::Mchacq(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("Mchacq", e);
    return Self(me)->DrillStep(e, &Mchacq);
}

// Adds two events to the common drill behaviour and passes the rest to DrillStep.
TpHsmState TpMeSrchObj::LssBin(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("LssBin", e);
    switch (e->sig) {
    case DSP2SO_M1SNF:
        s->m_lssBitSeen = 1;
        s->m_energyParam = e->par;
        // The held measurement is added last, so it is made only when the satellite is not SBAS
        // and no extra channel is in use; LssBinBit is entered only if the filter accepted it.
        if (!s->IsSbas() && s->m_extraChannel < 0 && s->m_aidFilter != nullptr
            && s->m_aidFilter->AddHeldMeas(s->m_svId))
            s->Go(&LssBinBit);
        return nullptr;
    case DSP2SO_END_OF_BIN:
        // If the bin ends without the signal having been seen, the assisted machine is told that
        // this object may be given up.
        if (!s->m_lssBitSeen && s->m_host != nullptr)
            s->m_host->DispatchToAsst(SO2AS_ACCEPT_MARTYRDOM, static_cast<uint8_t>(s->m_index));
        return nullptr;
    default:
        return s->DrillStep(e, &LssBin);
    }
}

// An inner state of LssBin: it builds nothing itself, and the signal-processing object of LssBin
// keeps running. Entry and exit tell the assisted machine 1 and 0, so the two calls must stay
// paired.
TpHsmState TpMeSrchObj::LssBinBit(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("LssBinBit", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        // No partner channel is taken on this chip: the assisted machine is told one is needed.
        if (s->m_host != nullptr)
            s->m_host->DispatchToAsst(SO2AS_EXTRA_CHANNEL_NEEDED, 1);
        return nullptr;
    case Q_EXIT_SIG:
        if (s->m_host != nullptr)
            s->m_host->DispatchToAsst(SO2AS_EXTRA_CHANNEL_NEEDED, 0);
        return nullptr;
    case DSP2SO_FREQ_BIT_NO:
    case DSP2SO_NOEGYFOUND:
        // Only a failure reported by the partner ends this state; any other index is passed on to
        // LssBin. A negative partner number means there is none.
        if (e->par == s->m_partner && s->m_partner >= 0) {
            s->Go(&LssBin);
            return nullptr;
        }
        return &LssBin;
    case DSP2SO_END_OF_BIN:
        // Swallowed on purpose in this state, so the offer that LssBin makes at the end of a bin
        // is not sent while the bit is being worked on.
        return nullptr;
    case SO2SO_DEFERED_KILL:
        // The object's own deferred kill only leads back to LssBin; another index is passed on.
        if (e->par == s->m_index) {
            s->Go(&LssBin);
            return nullptr;
        }
        return &LssBin;
    default:
        return &LssBin;
    }
}

// Common parent of the bin searches. The two results differ in whether bit timing came with the
// energy: without it the object synchronises or confirms first, with it the object may track
// directly.
TpHsmState TpMeSrchObj::Binning(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("Binning", e);
    switch (e->sig) {
    case DSP2SO_FREQ_BIT_NO: {
        if (s->IsTrackBarred()) {
            s->Stop();
            return nullptr;
        }
        const TpMeSigMeas* m
            = s->m_aidFilter != nullptr ? s->m_aidFilter->GetSlotSigMeas(s->m_svId) : nullptr;
        // A satellite without a measurement counts as strong and goes to Bit1d. At -144 dBm or
        // below Hacq runs first, except for SBAS.
        s->Go((m == nullptr || m->ss > -144.0f || s->IsSbas()) ? &Bit1d : &Hacq);
        return nullptr;
    }
    case DSP2SO_FREQ_BIT_YES:
        if (s->IsTrackBarred())
            s->Stop();
        else if (s->IsWeak() && !s->IsSbas())
            s->Go(&Hacq);
        else if (s->m_bitNeeded)
            s->Go(&Bit1d);
        else if (s->m_host == nullptr || !s->m_host->IsTrackedElsewhere(s->m_svId, s->m_index))
            s->Go(&ContinuousTrack);
        else
            s->Stop();
        return nullptr;
    default:
        return &Searching;
    }
}

// What differs between the bin states: the mode given to the signal-processing object, whether it
// gets the end flag while the acquisition manager's set is not empty, and whether a chip
// adjustment in bit 4 restarts it.
struct TpMeSrchObj::BinRow {
    TpHsmStateHandler state;
    uint8_t mode;
    bool endRule;
    bool cmadj;
};

const TpMeSrchObj::BinRow& TpMeSrchObj::BinRowOf(TpHsmStateHandler state)
{
    static const BinRow rows[] = {
        {&ScanBinFar, 10, false, false},
        {&BlndSlow3500, 8, false, false},
        {&BlndSlow2500, 7, false, false},
        {&BlndScanBin, 6, false, false},
        {&SlowBin5000, 5, true, false},
        {&FastBin5000, 4, true, false},
        {&SlowBin500, 1, false, true},
        {&SlowBin2000, 2, false, true},
        {&ScanBin2000, 9, false, true},
    };
    for (const BinRow& r : rows)
        if (r.state == state)
            return r;
    TpLog::AssertFailed(kModule, __LINE__);
    return rows[0];
}

TpHsmState TpMeSrchObj::BinStep(const TpHsmEvent* e, TpHsmStateHandler state)
{
    const BinRow& row = BinRowOf(state);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        EnterDsp(Bin(row.mode));
        // The end flag can be set only after EnterDsp, because it is a call on the new object,
        // which may be null.
        if (row.endRule && m_psmDsp != nullptr && m_host != nullptr
            && m_host->IsAcqMgrSetNonEmpty())
            m_psmDsp->SetEndFlag();
        return nullptr;
    case Q_EXIT_SIG:
        ExitDsp();
        return nullptr;
    case AM2SO_CMADJ_EVENT:
        if (row.cmadj && AdjustRestarts(e->par, 1u << 4, false)) {
            Go(state);
            return nullptr;
        }
        // An adjustment that causes no restart is passed up, where no outer search state acts on
        // it.
        return &Binning;
    default:
        return &Binning;
    }
}

TpHsmState TpMeSrchObj::ScanBinFar(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("ScanBinFar", e);
    return Self(me)->BinStep(e, &ScanBinFar);
}

TpHsmState TpMeSrchObj::BlndSlow3500(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("BlndSlow3500", e);
    return Self(me)->BinStep(e, &BlndSlow3500);
}

TpHsmState TpMeSrchObj::BlndSlow2500(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("BlndSlow2500", e);
    return Self(me)->BinStep(e, &BlndSlow2500);
}

TpHsmState TpMeSrchObj::BlndScanBin(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("BlndScanBin", e);
    return Self(me)->BinStep(e, &BlndScanBin);
}

TpHsmState TpMeSrchObj::SlowBin5000(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("SlowBin5000", e);
    return Self(me)->BinStep(e, &SlowBin5000);
}

TpHsmState TpMeSrchObj::FastBin5000(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("FastBin5000", e);
    return Self(me)->BinStep(e, &FastBin5000);
}

TpHsmState TpMeSrchObj::SlowBin500(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("SlowBin500", e);
    return Self(me)->BinStep(e, &SlowBin500);
}

TpHsmState TpMeSrchObj::SlowBin2000(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("SlowBin2000", e);
    return Self(me)->BinStep(e, &SlowBin2000);
}

TpHsmState TpMeSrchObj::ScanBin2000(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("ScanBin2000", e);
    return Self(me)->BinStep(e, &ScanBin2000);
}

TpHsmState TpMeSrchObj::Hacq(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("Hacq", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        // Counts hard acquisitions: each entry adds 3 and each DSP2SO_TRK1ST2 during tracking
        // takes 1 off. Tracking takes the fast way back when the count is above 9, so three
        // entries (9) are not enough and four (12) are.
        s->m_hardAcq = static_cast<uint8_t>(s->m_hardAcq + 3);
        s->EnterDsp(Ccr(2, 1000, 1, 9, 0));
        return nullptr;
    case Q_EXIT_SIG:
        s->ExitDsp();
        return nullptr;
    case DSP2SO_FREQ_BIT_NO:
    case DSP2SO_FREQ_BIT_YES:
        // Tracking is allowed at once when no bits are asked for and bit time is known; otherwise
        // bit synchronisation comes first.
        if ((!s->m_bitNeeded && s->HasWindowFlag4()) || s->m_svId > 70) {
            if (s->IsTrackBarred())
                s->Stop();
            else
                s->Go(&ContinuousTrack);
        } else {
            s->Go(s->BitSyncChoice());
        }
        return nullptr;
    case AM2SO_CMADJ_EVENT:
        if (s->AdjustRestarts(e->par, 1u << 4, true))
            s->Go(&Hacq);
        return nullptr;
    default:
        return &Searching;
    }
}

// The short confirmation with a 100 ms dwell. Unlike Hacq it goes on to Bit1d without looking at
// the signal strength.
TpHsmState TpMeSrchObj::Sacq(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("Sacq", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->EnterDsp(Ccr(1, 100, 1, 18, 0));
        return nullptr;
    case Q_EXIT_SIG:
        s->ExitDsp();
        return nullptr;
    case DSP2SO_FREQ_BIT_NO:
    case DSP2SO_FREQ_BIT_YES:
        if ((!s->m_bitNeeded && s->HasWindowFlag4()) || s->m_svId > 70) {
            if (s->IsTrackBarred())
                s->Stop();
            else
                s->Go(&ContinuousTrack);
        } else {
            s->Go(&Bit1d);
        }
        return nullptr;
    case AM2SO_CMADJ_EVENT:
        if (s->AdjustRestarts(e->par, 1u << 4, false)) {
            // The channel is checked again before a restart: an SBAS or QZSS object that is not on
            // channel 8 stops here unless its channels are fixed.
            if (s->CanKeepChannel())
                s->Go(&Sacq);
            else
                s->Stop();
        }
        return nullptr;
    default:
        return &Searching;
    }
}

// Common parent of the reacquisition states. A found signal goes back to tracking, through bit
// synchronisation if bit time has been lost; a miss takes the next code of the second list.
TpHsmState TpMeSrchObj::Reacquisition(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("Reacquisition", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->m_phase = 4;
        return nullptr;
    case Q_EXIT_SIG:
        TP_LOG(167, "PEForcedFastReacq CLEARED PRN %d\n", s->m_svId);
        return nullptr;
    case DSP2SO_M1EGY:
    case DSP2SO_FREQ_BIT_NO:
    case DSP2SO_FREQ_BIT_YES:
        if (s->m_bitNeeded || !s->HasWindowFlag4()) {
            s->Go(s->BitSyncChoice());
        } else if (s->IsTrackBarred()) {
            s->Stop();
        } else if (s->m_trackMode == 2) {
            s->Go(&DiscreteTrack);
        } else {
            if (s->IsGlns())
                s->m_trackOpts[1] = 1;
            s->Go(&ContinuousTrack);
        }
        return nullptr;
    case DSP2SO_NOEGYFOUND:
        // In track mode 2 there is no walk through the second list: one miss ends the object.
        if (s->m_trackMode == 2)
            s->Kill();
        else
            s->StartReacquisition(false, false);
        return nullptr;
    case AM2SO_TUNNEL_FAST_REACQ:
        TP_LOG(167, "PEForcedFastReacq SET PRN %d\n", s->m_svId);
        // An index of 1 means the first entry is running already, so a restart would only lose its
        // progress. Later entries are abandoned for the first one.
        if (s->m_list2Idx > 1)
            s->StartReacquisition(true, false);
        return nullptr;
    default:
        return &SearchObject;
    }
}

// The parameters match those of the drill states: SlowRacq runs like Lacq, MediumRacq like Macq
// and FastRacq like Hacq.
TpMeSoDspSpec TpMeSrchObj::RacqSpec(TpHsmStateHandler state) const
{
    if (state == &SlowRacq)
        return Ccr(255, 30000, 0, 11, 0);
    if (state == &MediumRacq)
        return Ccr(254, 5000, 0, 10, 0);
    return Ccr(2, 1000, 1, 9, 0); // FastRacq
}

TpHsmState TpMeSrchObj::RacqStep(const TpHsmEvent* e, TpHsmStateHandler state)
{
    switch (e->sig) {
    case Q_ENTRY_SIG:
        EnterDsp(RacqSpec(state));
        return nullptr;
    case Q_EXIT_SIG:
        ExitDsp();
        return nullptr;
    case AM2SO_SIG86:
        // Only the 30 s search is cut short by this event; the shorter ones pass it on and run to
        // their end.
        if (state != &SlowRacq)
            return &Reacquisition;
        if (GetAcqFlag() && !HasFirstFix())
            Kill();
        return nullptr;
    case AM2SO_CMADJ_EVENT:
        // The CCR bits are left out here, so only bit 4 of an adjustment restarts a reacquisition.
        if (AdjustRestarts(e->par, 1u << 4, false))
            Go(state);
        return nullptr;
    default:
        return &Reacquisition;
    }
}

TpHsmState TpMeSrchObj::SlowRacq(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("SlowRacq", e);
    return Self(me)->RacqStep(e, &SlowRacq);
}

TpHsmState TpMeSrchObj::MediumRacq(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("MediumRacq", e);
    return Self(me)->RacqStep(e, &MediumRacq);
}

TpHsmState TpMeSrchObj::FastRacq(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("FastRacq", e);
    return Self(me)->RacqStep(e, &FastRacq);
}

// Finds the signal again for power-managed tracking; after success in track mode 2 its parent
// returns to DiscreteTrack.
TpHsmState TpMeSrchObj::Pm1Reacq(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("Pm1Reacq", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->EnterDsp(Kind(TP_SODSP_PM1));
        return nullptr;
    case Q_EXIT_SIG:
        s->ExitDsp();
        return nullptr;
    case AM2SO_CMADJ_EVENT:
        if (s->AdjustRestarts(e->par, 1u << 4, false))
            s->Go(&Pm1Reacq);
        return nullptr;
    case AM2SO_TRKMODE:
        // Handled here so that mode 2 does not reach SearchObject, which would stop the object.
        // Mode 0 ends this reacquisition.
        s->m_trackMode = e->par;
        if (e->par == 0)
            s->Kill();
        return nullptr;
    default:
        return &Reacquisition;
    }
}

// Common parent of synchronising and tracking. The channel rule runs when this part of the machine
// is entered, so before the inner state builds its signal-processing object.
TpHsmState TpMeSrchObj::EnergyFound(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("EnergyFound", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->ChannelRuleEnergyFound();
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    case AM2SO_KILL_DEFF:
        // Unlike in Searching there is no step to wait for, so a deferred kill takes effect at
        // once.
        s->Stop();
        return nullptr;
    default:
        return &SearchObject;
    }
}

// Handles a measured bit for both bit states, whether the signal-processing object found it or a
// chip adjustment with bit 6 implies it. Bit2d handles adjustments itself, so the second case
// comes from Bit1d.
TpHsmState TpMeSrchObj::Synchronizing(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("synchronizing", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->m_phase = 2;
        return nullptr;
    case Q_EXIT_SIG:
    // A free channel is ignored here, since moving would restart the synchronisation.
    case AM2SO_CHAVAIL:
        return nullptr;
    case AM2SO_CMADJ_EVENT:
    case DSP2SO_FREQ_BIT_YES: {
        const bool real = e->sig == DSP2SO_FREQ_BIT_YES;
        // An adjustment counts only for satellites other than SBAS and only with bit 6 set.
        if (!real && (s->IsSbas() || !(e->par & (1u << 6))))
            return nullptr;
        s->PostToAcqMgr(SO2AM_BIT_MEASURED, static_cast<uint8_t>(s->m_index));
        s->m_bitNeeded = 0;
        // A partner does not track: it stops and passes the result to its parent object, with its
        // own index as the parameter so the parent can recognise the sender.
        if (s->IsPartner()) {
            s->Stop();
            if (s->m_evtRtr != nullptr)
                TP_ASSERT(s->m_evtRtr->PostToSrchObj(static_cast<uint8_t>(s->m_parent),
                    DSP2SO_FREQ_BIT_YES, static_cast<uint8_t>(s->m_index)));
        } else if (s->IsTrackBarred()) {
            s->Stop();
        } else if (real) {
            s->PostToAcqMgr(SO2AM_KILL_PARTNER, static_cast<uint8_t>(s->m_index));
            s->Go(&ContinuousTrack);
        }
        return nullptr;
    }
    default:
        return &EnergyFound;
    }
}

TpHsmState TpMeSrchObj::Bit2d(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("bit2d", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->EnterDsp(Kind(TP_SODSP_BIT2D));
        return nullptr;
    case Q_EXIT_SIG:
        s->ExitDsp();
        return nullptr;
    case DSP2SO_FREQ_BIT_NO:
    case DSP2SO_NOEGYFOUND:
        // A partner passes its failure on to the parent with the same signal, while an independent
        // object falls back to Lacq.
        if (s->IsPartner()) {
            s->Stop();
            if (s->m_evtRtr != nullptr)
                TP_ASSERT(s->m_evtRtr->PostToSrchObj(
                    static_cast<uint8_t>(s->m_parent), e->sig, static_cast<uint8_t>(s->m_index)));
        } else {
            s->Go(&Lacq);
        }
        return nullptr;
    case AM2SO_CMADJ_EVENT:
        if (!s->IsPartner() && (e->par & (1u << 6)))
            s->Go((s->m_bitNeeded && !s->IsSbas()) ? &Bit2d : &Lacq);
        return nullptr;
    default:
        return &Synchronizing;
    }
}

TpHsmState TpMeSrchObj::Bit1d(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("bit1d", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->EnterDsp(Kind(TP_SODSP_BIT1D));
        return nullptr;
    case Q_EXIT_SIG:
        s->ExitDsp();
        return nullptr;
    case DSP2SO_FREQ_BIT_NO:
    case DSP2SO_NOEGYFOUND:
        // The fallback to Hacq needs the present channel, so an SBAS or QZSS object on an
        // unsuitable channel stops instead.
        if (s->CanKeepChannel())
            s->Go(&Hacq);
        else
            s->Stop();
        return nullptr;
    default:
        return &Synchronizing;
    }
}

// Common parent of both tracking states. Its main work is the lost signal: it first puts the
// satellite on a channel suited to reacquisition and then chooses the way back.
TpHsmState TpMeSrchObj::Tracking(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("Tracking", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->m_phase = 3;
        s->PostToAcqMgr(SO2AM_STARTED_TRACK, static_cast<uint8_t>(s->m_index));
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    case DSP2SO_NOEGYFOUND: {
        bool tried = false;
        bool moved = false;
        // SBAS and QZSS must leave for channel kind 1 unless they are on channel 8; other
        // satellites move only from channels above MaxChannel. If neither applies, reacquisition
        // uses the present channel.
        if ((s->IsSbas() || (s->m_svId >= 66 && s->m_svId <= 70)) && s->m_channel != 8) {
            tried = true;
            moved = s->TryMove(1);
        } else if (s->m_channel > static_cast<int16_t>(TpMeChanMgr::MaxChannel)) {
            tried = true;
            moved = s->TryMove(2);
        }
        // A needed move that failed stops the object, except in track mode 2, where it stays in
        // its state.
        if (tried && !moved) {
            if (s->m_trackMode != 2)
                s->Stop();
            return nullptr;
        }
        if (s->m_trackMode == 2)
            s->Go(&Pm1Reacq);
        else
            s->StartReacquisition(true, s->m_hardAcq > 9);
        return nullptr;
    }
    case AM2SO_TUNNEL_FAST_REACQ:
        TP_LOG(167, "PEForcedFastReacq SET PRN %d\n", s->m_svId);
        s->StartReacquisition(true, false);
        return nullptr;
    case AM2SO_BITNEEDED: {
        const bool was = s->m_bitNeeded != 0;
        s->m_bitNeeded = e->par != 0;
        // Reacts only when the request is new; repeated requests would otherwise restart the bit
        // search. BAT tracking and SBAS keep tracking.
        if (!was && s->m_bitNeeded && !s->m_batTracking && !s->IsSbas())
            s->Go(&Bit1d);
        return nullptr;
    }
    case DSP2SO_SIG10:
        s->Go(&Bit1d);
        return nullptr;
    default:
        return &EnergyFound;
    }
}

// Judges the decoder from the counts it reports. The score starts at -100 with each track and
// changes by n - 20, so counts of 30 add 10 each and the eleventh brings it to 10, above the limit
// of 5; tracking then restarts with option 2 set. A single count of 4 or less marks the decoder as
// good, clears option 2 and rules out later restarts from here.
void TpMeSrchObj::OnViterbi(uint8_t n)
{
    int32_t score = m_viterbiScore + static_cast<int32_t>(n) - 20;
    // The floor keeps a long run of low counts within the 16-bit field.
    if (score < -10000)
        score = -10000;
    m_viterbiScore = static_cast<int16_t>(score);
    bool restart = false;
    if (n <= 4 && !m_viterbiGood) {
        m_viterbiGood = 1;
        m_trackOpts[2] = 0;
        restart = true;
    }
    if (m_viterbiScore > 5 && !m_viterbiGood) {
        m_trackOpts[2] = static_cast<uint8_t>(m_trackOpts[2] + 1 > 1 ? 1 : m_trackOpts[2] + 1);
        restart = true;
    }
    if (restart)
        Go(&ContinuousTrack);
}

TpHsmState TpMeSrchObj::ContinuousTrack(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("ContinuousTrack", e);
    switch (e->sig) {
    // The order matters: the channel must be settled before EnterDsp builds with it, and the
    // one-time options and the good-aiding mark may be cleared only after the build. Option 2 is
    // not cleared, so the decoder's choice survives a restart.
    case Q_ENTRY_SIG: {
        s->ChannelRuleTrack();
        s->m_viterbiScore = -100;
        TpMeSoDspSpec spec = Kind(TP_SODSP_TRACK);
        s->EnterDsp(spec);
        s->m_trackOpts[0] = 0;
        s->m_trackOpts[1] = 0;
        s->m_aidingGood = 0;
        s->m_trackingActive = 1;
        return nullptr;
    }
    case Q_EXIT_SIG:
        s->ExitDsp();
        // From here on ForwardToTracker drops bit aids, since no continuous tracker is left to
        // take them.
        s->m_trackingActive = 0;
        return nullptr;
    case DSP2SO_VITERBI:
        s->OnViterbi(e->par);
        return nullptr;
    case DSP2SO_MOVEME:
    case DSP2SO_RESTARTME_WRONGTRIGGER:
        // With bit time known the tracker is simply rebuilt; without it the object has to
        // synchronise again.
        if (s->HasWindowFlag4()) {
            if (e->sig == DSP2SO_MOVEME && s->IsGlns())
                s->m_trackOpts[1] = 1;
            s->Go(&ContinuousTrack);
        } else {
            s->Go(s->BitSyncChoice());
        }
        return nullptr;
    case DSP2SO_RESTARTME_FROM_AIDING:
        if (s->HasWindowFlag4()) {
            s->m_aidingGood = 1;
            s->Go(&ContinuousTrack);
        } else {
            // Aiding without bit time cannot restart the track. The first list moves on by one
            // code, within its limit of 8, and Hacq confirms the signal.
            if (s->m_list1Idx < 8)
                ++s->m_list1Idx;
            s->Go(&Hacq);
        }
        return nullptr;
    case DSP2SO_RESTARTME:
        s->m_trackOpts[0] = e->par == 1;
        s->m_trackOpts[1] = 1;
        s->Go(&ContinuousTrack);
        return nullptr;
    case DSP2SO_GLNSWIPEOFF_ERROR:
    case AM2SO_GLNSWIPEOFF_ERROR:
        s->Go(&ContinuousTrack);
        return nullptr;
    case DSP2SO_TRK1ST2:
        // Stops at 0, since the count is unsigned and would wrap.
        if (s->m_hardAcq > 0)
            --s->m_hardAcq;
        return nullptr;
    case AM2SO_DATABITS_NEEDED:
        s->m_dataBitsNeeded = e->par != 0;
        return nullptr;
    case AM2SO_TRKMODE:
        s->m_trackMode = e->par;
        if (e->par == 2)
            s->Go(&DiscreteTrack);
        return nullptr;
    case AM2SO_CHAVAIL:
        if (!s->m_fixedChannels && s->m_channel <= static_cast<int16_t>(TpMeChanMgr::MaxChannel)) {
            // Kept for the log, because TryMove overwrites the channel.
            const int16_t from = s->m_channel;
            if (s->TryMove(s->m_channel == 8 ? 6 : 4)) {
                TP_LOG(143,
                    "TpMeSrchObj::ContinuousTrack - moving PRN %u from chan0 = %d to chan0 = %d, "
                    "bitValid = %u\n",
                    s->m_svId, from, s->m_channel, s->HasWindowFlag4() ? 1u : 0u);
                // The tracker was built for the old channel, so it is replaced even though the
                // state stays the same.
                s->Go(&ContinuousTrack);
            }
        }
        return nullptr;
    case AM2SO_PWROK:
        // A change to discrete tracking needs both the power report with parameter 1 and a track
        // mode other than 0.
        if (e->par == 1 && s->m_trackMode != 0)
            s->Go(&DiscreteTrack);
        return nullptr;
    case DSP2SO_FREQ_BIT_YES:
        return nullptr;
    default:
        return &Tracking;
    }
}

// Power-managed tracking. Each entry, including the restart after a channel change, announces
// itself to the manager with SO2AM_SINGLEPMM.
TpHsmState TpMeSrchObj::DiscreteTrack(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("DiscreteTrack", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->EnterDsp(Kind(TP_SODSP_PMMTRK));
        s->PostToAcqMgr(SO2AM_SINGLEPMM, static_cast<uint8_t>(s->m_index));
        return nullptr;
    case Q_EXIT_SIG:
        s->ExitDsp();
        return nullptr;
    case AM2SO_TRKMODE:
        s->m_trackMode = e->par;
        // Mode 0 returns to continuous tracking. The satellite's own code time is enough for this;
        // without it Bit1d runs first.
        if (e->par == 0)
            s->Go(s->HasWindowFlag1() ? &ContinuousTrack : &Bit1d);
        return nullptr;
    case AM2SO_PWROK:
        if (s->m_trackMode == 0)
            s->Go(s->HasWindowFlag1() ? &ContinuousTrack : &Bit1d);
        return nullptr;
    case AM2SO_CHAVAIL:
        // Kind 4 is tried first, and kind 2 only from channel 8, so a satellite on another channel
        // does not move to a channel of kind 2.
        if (!s->m_fixedChannels && s->m_channel <= static_cast<int16_t>(TpMeChanMgr::MaxChannel)
            && (s->TryMove(4) || (s->m_channel == 8 && s->TryMove(2))))
            s->Go(&DiscreteTrack);
        return nullptr;
    default:
        return &Tracking;
    }
}

// The common end of an object. It does not report its end until the signal-processing object
// confirms the kill, so the manager does not act while the channel is still in use.
TpHsmState TpMeSrchObj::WaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("WaitHereToBeKilled", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->EnterDsp(Kind(TP_SODSP_WAIT4KILL));
        return nullptr;
    case Q_EXIT_SIG:
        s->ExitDsp();
        return nullptr;
    case DSP2SO_KILL_CONFIRMED:
        // A partner stays silent towards the manager. The end report comes before the free
        // channel; the reservation itself is given back by the destructor.
        if (!s->IsPartner()) {
            s->PostToAcqMgr(
                s->m_stopped ? SO2AM_STOPPED : SO2AM_EXHAUSTED, static_cast<uint8_t>(s->m_index));
            s->PostToAcqMgr(SO2AM_CHAVAIL, static_cast<uint8_t>(s->m_channel));
        }
        return nullptr;
    // The kill is already under way. Passing the event on would make SearchObject enter this state
    // again and start the wait from the beginning.
    case AM2SO_KILL_IMMD:
        return nullptr;
    default:
        return &SearchObject;
    }
}

TpHsmState TpMeSrchObj::WaitForResurrection(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("WaitForResurrection", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->EnterDsp(Kind(TP_SODSP_WAIT4KILL));
        return nullptr;
    case Q_EXIT_SIG:
        s->ExitDsp();
        return nullptr;
    case DSP2SO_KILL_CONFIRMED:
        // Same wait as in WaitHereToBeKilled, but a confirmed kill leads into Pm1Reacq and nothing
        // is reported to the manager.
        s->Go(&Pm1Reacq);
        return nullptr;
    case AM2SO_KILL_IMMD:
        return nullptr;
    default:
        return &SearchObject;
    }
}

TpHsmState TpMeSrchObj::Cw(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSrchObj* s = Self(me);
    me->Log().Trace("CW", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->EnterDsp(Kind(TP_SODSP_CW));
        return nullptr;
    case Q_EXIT_SIG:
        s->ExitDsp();
        return nullptr;
    case DSP2SO_NOEGYFOUND:
        TP_LOG(79, "TpMeSrchObj::CW - FAILED!.\n");
        // Both outcomes of the test end the object in the same way; they differ only in the log
        // text.
        s->Kill();
        return nullptr;
    case AM2SO_PWROK:
        TP_LOG(79, "TpMeSrchObj::CW - GOOD!.\n");
        s->Kill();
        return nullptr;
    default:
        return &SearchObject;
    }
}

// Passes predicted navigation words to the aid filter for this satellite, but only while
// ContinuousTrack is active; at other times they are dropped. The words are copied unchanged, with
// their marks in bits 30 and 31.
void TpMeSrchObj::ForwardToTracker(const TpPePredBits& bits)
{
    static_assert(TpMeNavWordAid::kMax >= TpPePredBits::kWords, "a bit aid fits the record");
    if (m_trackingActive == 0 || m_aidFilter == nullptr)
        return;
    TpMeNavWordAid aid;
    // The count comes from the caller and is held to the array size: 25 becomes 20, so the copy
    // does not read past the source.
    aid.count = bits.wordCount > TpPePredBits::kWords ? TpPePredBits::kWords : bits.wordCount;
    aid.startMs = bits.startMs;
    for (uint16_t i = 0; i < aid.count; ++i)
        aid.words[i] = bits.words[i];
    m_aidFilter->ForwardSvRecord(m_svId, aid);
}
