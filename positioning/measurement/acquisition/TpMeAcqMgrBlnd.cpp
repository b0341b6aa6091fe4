// The blind-acquisition machine: queue order from the signal-aid list, search creation on a
// free channel, scan bookkeeping, the choice of blind mode and the kills that free channels.
#include "TpMeAcqMgrBlnd.h"

#include <climits>
#include <cmath>

#include "TpLog.h"
#include "TpMeAsicCfg.h"
#include "TpMeChanMgr.h"
#include "TpMeClkModMgr.h"
#include "TpMeEvtRouter.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSoCont.h"

namespace {

const char kModule[] = "tpme_acqmgr_blnd";

TpUtlSet QueueSet(const TpMeSvQueue& q)
{
    TpUtlSet s;
    for (int16_t i = 0; i < q.Length(); ++i)
        s.Set(q.At(i));
    return s;
}

} // namespace

TpMeAcqMgrBlnd::TpMeAcqMgrBlnd(TpMeAcqShared* shared) : TpHsm(&Initial), m_s(shared)
{
    // The base gets Initial as its first handler, but no state is entered here. That happens in
    // Begin, so events should follow it.
    CheckHook(0x3123);
    m_log.Init("mesmBlondMgr", -1, 119);
    // The ids 33 to 51 and 66 to 70 make up the set that CreateSearchObject keeps off channels
    // other than 8, unless a single channel type is configured.
    for (uint32_t id = 33; id <= 51; ++id)
        m_sbasQzss.Set(id);
    for (uint32_t id = 66; id <= 70; ++id)
        m_sbasQzss.Set(id);
}

// Takes the initial transition to Idle. Its entry action runs Reset, which already writes to the
// shared queue and channel set, so the shared data must exist by then.
void TpMeAcqMgrBlnd::Begin() { Init(); }

// The meaning of par depends on sig: a satellite id for found, ended and requeued searches, a
// count for AM2BL_REQ2FREE_CHNLS, a channel index for AM2BL_ERR_BIN_RNG_ABORT. The event lives on
// the stack, so a handler must not keep its pointer.
void TpMeAcqMgrBlnd::Send(uint8_t sig, uint8_t par)
{
    const TpHsmEvent e = {sig, par};
    Dispatch(&e);
}

// Only a powerSave of exactly 1 gives 2, and any other value gives 0. CreateSearchObject refuses
// to work at 2, so blind searches start only while this returns 0.
uint8_t TpMeAcqMgrBlnd::GetPmmMode() const
{
    const uint8_t mode = m_s->powerSave == 1 ? 2 : 0;
    TP_LOG(143, "TpMeAcqMgrBlnd::GetPmmMode - returning %hu\n", static_cast<unsigned short>(mode));
    return mode;
}

// Runs on each entry to Idle. The table of recent measurements is left alone, since
// RecentlyMeasured drops its entries by age.
void TpMeAcqMgrBlnd::Reset()
{
    m_counter = 0;
    m_abortCount = 0;
    m_abortMs = 0;
    m_scanned.ClearAll();
    m_notScanned.ClearAll();
    m_mode = 0;
    while (m_s->bq.Length() > 0)
        (void)m_s->bq.PopFront();
    m_s->bso.ClearAll();
}

// --- Measurements seen ---

int TpMeAcqMgrBlnd::StrongestRecentGps() const
{
    // INT_MIN stands for "nothing measured". It lies below the -129 limit, so callers treat a sky
    // without recent GPS signals like one with weak signals.
    int best = INT_MIN;
    if (m_s->filter == nullptr || m_s->host == nullptr)
        return best;
    const double now = m_s->host->NowLms();
    for (uint16_t id = 1; id <= 32; ++id) {
        const TpMeSigMeas* m = m_s->filter->GetSlotSigMeas(id);
        // measTime is in seconds and now in milliseconds. A peak exactly 1000 ms old still counts,
        // 1001 ms does not.
        if (m == nullptr || !m->flags.IsSet(TP_SIGMEAS_PEAK) || now - m->measTime * 1000.0 > 1000.0)
            continue;
        // Rounding decides cases at the limit: -129.4 becomes -129 and passes a >= -129 test,
        // while -129.6 becomes -130 and fails it.
        best = std::max(best, static_cast<int>(std::lround(m->ss)));
    }
    return best;
}

// Merges the filter's current peaks into m_recent and returns the satellites younger than
// kRecentMs. Because the table outlives a call, a satellite stays in the answer for that time even
// after the filter no longer shows its peak.
TpUtlSet TpMeAcqMgrBlnd::RecentlyMeasured()
{
    TpUtlSet recent;
    if (m_s->filter == nullptr || m_s->host == nullptr)
        return recent;
    const uint32_t now = m_s->host->NowLms();
    for (uint16_t id = 1; id <= 70; ++id) {
        const TpMeSigMeas* m = m_s->filter->GetSlotSigMeas(id);
        if (m == nullptr || !m->flags.IsSet(TP_SIGMEAS_PEAK))
            continue;
        // A time outside the chip's millisecond range dates no recent measurement (and would
        // not convert to one).
        const double atMs = m->measTime * 1000.0;
        if (!(atMs >= 0.0 && atMs < 4294967296.0))
            continue;
        const uint32_t at = static_cast<uint32_t>(atMs);
        // Unsigned subtraction keeps the age right when the millisecond count wraps: now = 5 and
        // at = 4294967290 give 11. A time slightly ahead of now gives a huge age and is skipped.
        if (now - at >= kRecentMs)
            continue;
        // One entry per satellite: a known one gets the new time, a new one is appended. The table
        // has 24 places, and a new satellite that finds it full is left out of this result.
        int i = 0;
        while (i < m_recentCount && m_recent[i].svId != id)
            ++i;
        if (i < m_recentCount)
            m_recent[i].timeMs = at;
        else if (m_recentCount < 24)
            m_recent[m_recentCount++] = {static_cast<uint8_t>(id), at};
    }
    for (int i = 0; i < m_recentCount;) {
        if (now - m_recent[i].timeMs >= kRecentMs) {
            // The last entry fills the gap and i stays put, so the entry just moved in is checked
            // as well.
            m_recent[i] = m_recent[--m_recentCount];
            continue;
        }
        recent.Set(m_recent[i].svId);
        ++i;
    }
    return recent;
}

// --- Queue ---

int TpMeAcqMgrBlnd::ListPosition(uint8_t svId) const
{
    // The position in the aid list is the search priority, 0 being first. With a repeated id the
    // first entry counts.
    for (uint16_t i = 0; i < m_sigAid.count; ++i)
        if (m_sigAid.entries[i].svId == svId)
            return i;
    return -1;
}

// Puts the blind queue back into aid-list order after requeued searches have shuffled it. Queued
// satellites that the list no longer names drop out.
void TpMeAcqMgrBlnd::RebuildQueue()
{
    const TpUtlSet held = QueueSet(m_s->bq);
    TpMeSvQueue rebuilt;
    for (uint16_t i = 0; i < m_sigAid.count; ++i) {
        const uint16_t id = m_sigAid.entries[i].svId;
        if (id < 96 && held.IsSet(id))
            rebuilt.PushBack(static_cast<uint8_t>(id));
    }
    m_s->bq.Assign(rebuilt);
}

// A satellite still in m_notScanned has not had its turn in the present mode, so it goes back near
// its place in the aid list. One that fails the test below gets only the PushBack at the end.
void TpMeAcqMgrBlnd::Requeue(uint8_t svId)
{
    const int p = ListPosition(svId);
    if (m_notScanned.IsSet(svId) && p >= 0 && !m_s->bq.Contains(svId)) {
        const int n = m_s->bso.Count();
        TpMeSvQueue rebuilt;
        // The first n list places are taken as being on channels, so the queue starts at place n.
        // With p = 5 and n = 2 the satellite goes behind the first three queued ones; with p below
        // n it goes to the front.
        const int keep = p < n ? 0 : p - n;
        int16_t i = 0;
        for (; i < m_s->bq.Length() && i < keep; ++i)
            rebuilt.PushBack(m_s->bq.At(i));
        rebuilt.PushBack(svId);
        for (; i < m_s->bq.Length(); ++i)
            rebuilt.PushBack(m_s->bq.At(i));
        m_s->bq.Assign(rebuilt);
    }
    m_s->bq.PushBack(svId);
}

// The first end of a search begun before the present mode only removes the satellite from
// m_notScanned. Only a later search, run in this mode, can enter it in m_scanned. A stopped search
// passes false and never counts as a scan.
void TpMeAcqMgrBlnd::MarkScanned(uint8_t svId, bool scanned)
{
    if (m_notScanned.IsSet(svId))
        m_notScanned.Reset(svId);
    else if (scanned)
        m_scanned.Set(svId);
}

// Both parts are needed: no search from before the mode change may be outstanding, and each
// satellite still queued must have been scanned in this mode. The states use this to decide when a
// mode is exhausted.
bool TpMeAcqMgrBlnd::EveryQueuedScanned() const
{
    return m_notScanned.IsEmpty() && m_scanned.Contains(QueueSet(m_s->bq));
}

// --- Searches ---

void TpMeAcqMgrBlnd::KillChannel(int16_t index)
{
    // Only asks the search object to stop. The index stays in bso until the manager handles the
    // end of the search in OnSearchEnded.
    if (m_s->cont->Get(index, nullptr) == nullptr || m_s->events == nullptr)
        return;
    m_s->events->DispatchToSrchObj(static_cast<uint8_t>(index), AM2SO_KILL_IMMD, 0);
}

// Walks the first n blind channels in slot order and kills those without a recently measured
// satellite. A spared channel uses up part of n: with n = 3 and one of the first three measured,
// two are killed.
void TpMeAcqMgrBlnd::TerminateSearches(int n)
{
    TP_LOG(kLevel, "BlndMgr TerminateSearches(%d)\n", n);
    const TpUtlSet recent = RecentlyMeasured();
    int walked = 0;
    for (int16_t i = 0; i < TpMeSoCont::kSlots && walked < n; ++i) {
        if (!m_s->bso.IsSet(static_cast<uint32_t>(i)))
            continue;
        ++walked;
        if (!m_s->cont->GetSatSet(i).Intersects(recent)) {
            KillChannel(i);
            TP_LOG(kLevel, "BlndMgr kill so %d\n", i);
        }
    }
}

// Tells Indoor when range aborts come too thick. Each gap is measured from the previous abort, and
// a gap over 9999 ms starts the count again at 1. The next three aborts in close succession answer
// false with counts 1, 2 and 3, and the fifth finds 4 and answers true.
bool TpMeAcqMgrBlnd::ErrorBinningAborted(int16_t index)
{
    // Indexes that are not blind channels leave both the count and the time untouched.
    if (index < 0 || !m_s->bso.IsSet(static_cast<uint32_t>(index)))
        return false;
    const uint32_t now = m_s->host != nullptr ? m_s->host->NowLms() : 0;
    const int32_t dt = static_cast<int32_t>(now - m_abortMs);
    m_abortMs = now;
    TP_LOG(kLevel, "ErrorBinningAborted %ld %d\n", static_cast<long>(dt), m_abortCount);
    if (dt > 9999) {
        m_abortCount = 1;
        return false;
    }
    const bool answer = m_abortCount > 3;
    ++m_abortCount;
    return answer;
}

// Reserves a channel first, because the channel number limits which satellites qualify, then picks
// a satellite and its mode steps and creates the search. Each failure after Reserve must release
// the channel, or it would be lost to both machines.
bool TpMeAcqMgrBlnd::CreateSearchObject()
{
    if (GetPmmMode() == 2 || m_s->chanMgr == nullptr || m_s->cont == nullptr)
        return false;
    const bool single = m_s->singleChannelType != 0;
    const TpUtlSet bqSet = QueueSet(m_s->bq);
    const bool onlySbasQzss = !bqSet.IsEmpty() && m_sbasQzss.Contains(bqSet);
    const int32_t channel = m_s->chanMgr->Reserve(onlySbasQzss && !single ? 1 : 3);
    if (channel < 0) {
        TP_LOG(151, "TpMeAcqMgrBlnd::CreateSearchObject() - no channel available\n");
        return false;
    }
    // Without a special case the search has a single step, the current mode, and the remaining
    // entries are zero.
    uint32_t steps[8] = {m_mode, 0};
    uint8_t sv = 0;
    if (m_s->veryLow.IsEmpty()) {
        TpUtlSet candidates;
        for (int16_t i = 0; i < m_s->bq.Length(); ++i) {
            const uint8_t id = m_s->bq.At(i);
            // Satellites of m_sbasQzss qualify only on channel 8 or with a single channel type. If
            // nothing else is queued, sv stays 0 and the channel goes back.
            if (!m_sbasQzss.IsSet(id) || channel == 8 || single)
                candidates.Set(id);
        }
        // Satellites measured a short while ago come first, even if already scanned. In modes 8
        // and 6 they also get a second step, 10 or 7.
        TpUtlSet mustScan = TpUtlSet::MakeAnd(candidates, RecentlyMeasured());
        if (!mustScan.IsEmpty()) {
            if (m_mode == 8)
                steps[0] = 8, steps[1] = 10;
            else if (m_mode == 6)
                steps[0] = 6, steps[1] = 7;
        } else {
            // With no recent measurement the unscanned satellites are next. Once all candidates
            // have been scanned they all qualify again, so searching goes round instead of ending.
            mustScan = candidates;
            mustScan.And(TpUtlSet::MakeNot(m_scanned));
            // On channel 8 in Opensky, with a blind search already running, unscanned m_sbasQzss
            // satellites take precedence, as the other channels cannot serve them.
            if (mustScan.IsEmpty())
                mustScan = candidates;
            else if (channel == 8 && !single && !m_s->bso.IsEmpty() && IsIn(&Opensky)
                && mustScan.Intersects(m_sbasQzss))
                mustScan.And(m_sbasQzss);
        }
        // Queue order settles the choice within mustScan. Id 0 means none found.
        for (int16_t i = 0; i < m_s->bq.Length() && sv == 0; ++i)
            if (mustScan.IsSet(m_s->bq.At(i)))
                sv = m_s->bq.At(i);
    } else if (m_s->bq.Length() > 0) {
        sv = static_cast<uint8_t>(m_s->bq.PopFront());
    }
    if (sv == 0) {
        m_s->chanMgr->Release(static_cast<uint32_t>(channel));
        TP_LOG(151, "TpMeAcqMgrBlnd::CreateSearchObject() - invalid SVID\n");
        return false;
    }
    if (TpMeIsSbas(sv)) {
        TpMeClkAid clk;
        if (m_s->filter != nullptr && m_s->host != nullptr)
            m_s->filter->GetClockAid(clk, m_s->host->NowLms());
        // An SBAS satellite gets one step whatever was chosen above: 3 when the oscillator
        // uncertainty is at most 1e-6, otherwise 8.
        steps[0] = clk.oscUnc <= 1e-6 ? 3 : 8;
        steps[1] = 0;
    }
    // Must stay behind the SBAS case, because a non-empty veryLow set overrides its steps too.
    if (!m_s->veryLow.IsEmpty()) {
        steps[0] = 6, steps[1] = 7;
        TP_LOG(kLevel, "BlndMgr searching for svid %02d with VeryLowDrillList\n", sv);
    } else {
        TP_LOG(kLevel, "BlndMgr searching for svid %02d with %s\n", sv,
            (m_mode == 6 || m_mode == 8) ? "scan" : "drill");
    }
    TpMeSoCreate c;
    c.signalByte = 1;
    for (int i = 0; i < 8; ++i)
        c.list1[i] = steps[i];
    c.list2[0] = 18, c.list2[1] = 19, c.list2[2] = 20;
    c.bitNeeded = m_s->bitNeeded.IsSet(sv);
    c.dataBitsNeeded = m_s->dataBitsNeeded.IsSet(sv);
    c.trackMode = GetPmmMode();
    c.pmmReportMs = m_s->heartbeatMs;
    c.pmmCorrMs = static_cast<uint16_t>(m_s->powerSaveOnMs);
    c.force = single;
    const int16_t index = m_s->cont->Create(static_cast<int16_t>(channel), sv, c);
    if (index == -2) {
        TpLog::AssertFailed(kModule, __LINE__);
        m_s->chanMgr->Release(static_cast<uint32_t>(channel));
        return false;
    }
    if (index == -1) {
        // No search object free: the channel goes back rather than staying reserved.
        m_s->chanMgr->Release(static_cast<uint32_t>(channel));
        return false;
    }
    // Bookkeeping changes only after a successful Create. A satellite picked by the mustScan loop
    // was merely read from the queue, so after a failure it is still there for the next free
    // channel.
    m_s->bso.Set(static_cast<uint32_t>(index));
    m_s->bq.Remove(sv);
    TP_LOG(kLevel, "BlndMgr sSvId = %02d (%02d)\n", sv, index);
    return true;
}

// Each success takes a satellite out of the queue, so the loop ends when the queue is empty or
// when no search can be created.
void TpMeAcqMgrBlnd::FillChannels()
{
    while (m_s->bq.Length() > 0 && CreateSearchObject()) { }
}

// Brings queue and channels in line with the aid list's priorities. An unchanged list only fills
// free channels; a changed one reorders the queue and kills searches ranked too low to deserve a
// channel.
void TpMeAcqMgrBlnd::UpdateFromSigAid()
{
    // Unchanged: the new list's satellites appear in the kept copy in the same order.
    bool unchanged = m_sigAid.count <= m_kept.count;
    // j only moves forward, so order matters. Against a kept list of 3, 5, 9 the new list 3, 9 is
    // unchanged, while 9, 3 is a change.
    for (uint16_t i = 0, j = 0; unchanged && i < m_sigAid.count; ++i) {
        while (j < m_kept.count && m_kept.entries[j].svId != m_sigAid.entries[i].svId)
            ++j;
        unchanged = j < m_kept.count;
        ++j;
    }
    if (!unchanged) {
        const TpUtlSet onChannels = m_s->SatsOf(m_s->bso);
        const TpUtlSet candidates = TpUtlSet::MakeOr(onChannels, QueueSet(m_s->bq));
        TpMeSvQueue refilled;
        TpUtlSet kill;
        // With n satellites on channels, the first n candidates of the list deserve one. Given
        // channels {4, 7}, a queue of 2 and the list 2, 4, 7, satellite 7 comes third and is
        // marked for killing, which lets 2 have its channel.
        const int n = onChannels.Count();
        int taken = 0;
        for (uint16_t i = 0; i < m_sigAid.count; ++i) {
            const uint16_t id = m_sigAid.entries[i].svId;
            if (id >= 96 || !candidates.IsSet(id) || refilled.Contains(static_cast<uint8_t>(id)))
                continue;
            refilled.PushBack(static_cast<uint8_t>(id));
            if (++taken > n)
                kill.Set(id);
        }
        // Satellites on channels must not also be queued; PlanSearches asserts this. A killed one
        // comes back through Requeue when its search ends.
        TpUtlSet leave = onChannels;
        refilled.RemoveSet(leave);
        m_s->bq.Assign(refilled);
        kill.And(onChannels);
        // A low rank alone does not end a search that has recently produced a measurement.
        kill.And(TpUtlSet::MakeNot(RecentlyMeasured()));
        // In Opensky, m_sbasQzss satellites that have not had their turn also keep their channels,
        // unless there is a single channel type.
        if (IsIn(&Opensky) && !m_s->singleChannelType)
            kill.And(TpUtlSet::MakeNot(TpUtlSet::MakeAnd(m_sbasQzss, m_notScanned)));
        for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i)
            if (m_s->bso.IsSet(static_cast<uint32_t>(i))
                && m_s->cont->GetSatSet(i).Intersects(kill))
                KillChannel(i);
    }
    FillChannels();
    // Kept even when the list counted as unchanged, so a shortened list becomes the new base:
    // after 3, 9 the longer 3, 5, 9 is a change.
    m_kept = m_sigAid;
}

// Chooses between Normal and the two indoor states from signal strength and clock uncertainty.
// Once in Normal there is no further choice; only an empty aid list leads out, by way of Idle.
void TpMeAcqMgrBlnd::SelectBlindMode()
{
    if (IsIn(&Normal))
        return;
    TpHsmStateHandler target = &Normal;
    if (StrongestRecentGps() < -129) {
        TpMeClkAid clk;
        if (m_s->filter != nullptr && m_s->host != nullptr)
            m_s->filter->GetClockAid(clk, m_s->host->NowLms());
        const double l1000 = static_cast<double>(1.5e-6f);
        const double l2000 = static_cast<double>(2.5e-6f);
        // oscUnc counts only with its flag set, extraUnc without one. The tighter limit is tried
        // first: a valid oscUnc of 2e-6 with extraUnc at 1e-5 fails 1.5e-6, passes 2.5e-6 and
        // gives Indoor2000. If neither fits, the target stays Normal.
        const bool osc = clk.flags.IsSet(TP_CLK_OSC);
        if ((osc && clk.oscUnc <= l1000) || clk.extraUnc <= l1000)
            target = &Indoor1000;
        else if ((osc && clk.oscUnc <= l2000) || clk.extraUnc <= l2000)
            target = &Indoor2000;
    }
    // Entering the same state again would clear m_scanned and start its scan over.
    if (GetState() == target)
        return;
    // The queue is reordered only on coming from outside Indoor. A change between the two indoor
    // states keeps the order reached so far.
    if ((target == &Indoor1000 || target == &Indoor2000) && !IsIn(&Indoor))
        RebuildQueue();
    Tran(target);
}

// --- States ---

void TpMeAcqMgrBlnd::EnterScanMode(uint32_t mode)
{
    m_mode = mode;
    m_scanned.ClearAll();
    // Searches already running were started before this mode, so their end must not count as a
    // scan in it. Or keeps satellites still outstanding from an earlier mode.
    m_notScanned.Or(m_s->SatsOf(m_s->bso));
}

TpHsmState TpMeAcqMgrBlnd::Initial(TpHsm* me, const TpHsmEvent*)
{
    me->InitTran(&Idle);
    return nullptr;
}

TpHsmState TpMeAcqMgrBlnd::Idle(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgrBlnd* s = Self(me);
    me->Log().Trace("idle", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->Reset();
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    case AM2BL_NEW_SIG_AID:
        if (s->m_sigAid.count > 0) {
            // The transition comes first, so that the searches created by the update run with
            // Opensky's mode 8 and its rules for killing.
            me->Tran(&Opensky);
            s->UpdateFromSigAid();
        }
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}

// Common parent of Normal, Opensky and Indoor: handles whatever they pass up. A signal they answer
// themselves does not arrive here.
TpHsmState TpMeAcqMgrBlnd::Search(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgrBlnd* s = Self(me);
    me->Log().Trace("search", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
    case Q_EXIT_SIG:
        return nullptr;
    case AM2BL_SVIDSET_CHGD:
        s->FillChannels();
        [[fallthrough]];
    case AM2BL_NEW_SIG_AID:
        if (s->m_sigAid.count == 0)
            me->Tran(&Idle);
        else
            s->UpdateFromSigAid();
        return nullptr;
    case AM2BL_GOTEGY:
        if (s->m_s->veryLow.IsEmpty())
            s->MarkScanned(e->par, true);
        return nullptr;
    case AM2BL_NOEGYFOUND:
        // Requeue must come before MarkScanned, which removes the satellite from m_notScanned and
        // with it the claim to its list position.
        s->Requeue(e->par);
        s->MarkScanned(e->par, true);
        return nullptr;
    case AM2BL_STOPPED:
        s->Requeue(e->par);
        s->MarkScanned(e->par, false);
        return nullptr;
    case AM2BL_REQ2FREE_CHNLS:
        s->TerminateSearches(e->par);
        return nullptr;
    case AM2BL_CHAVAIL:
        (void)s->CreateSearchObject();
        return nullptr;
    case AM2BL_ADD_TO_QUEUE:
        s->Requeue(e->par);
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}

TpHsmState TpMeAcqMgrBlnd::Normal(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgrBlnd* s = Self(me);
    me->Log().Trace("normal", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->m_mode = 6;
        s->m_counter = 0;
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    case AM2BL_CHAVAIL:
        // Mixes a search in mode 7 among those in mode 6. With five queued and two blind channels
        // throughout, counts 0, 1 and 2 give mode 6, then 3 exceeds the channels and gives mode 7
        // and a fresh count.
        if (s->m_counter <= static_cast<uint32_t>(s->m_s->bq.Length())
            && s->m_counter <= s->m_s->bso.Count()) {
            s->m_mode = 6;
            ++s->m_counter;
        } else {
            s->m_mode = 7;
            s->m_counter = 0;
        }
        (void)s->CreateSearchObject();
        return nullptr;
    default:
        return &Search;
    }
}

TpHsmState TpMeAcqMgrBlnd::Opensky(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgrBlnd* s = Self(me);
    me->Log().Trace("opensky", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->EnterScanMode(8);
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    case AM2BL_CHAVAIL:
        // The mode is reconsidered only when its scan is complete, and before the search is
        // created, so the free channel is already used in the new mode.
        if (s->EveryQueuedScanned())
            s->SelectBlindMode();
        (void)s->CreateSearchObject();
        return nullptr;
    default:
        return &Search;
    }
}

TpHsmState TpMeAcqMgrBlnd::Indoor(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgrBlnd* s = Self(me);
    me->Log().Trace("indoor", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
    case Q_EXIT_SIG:
        return nullptr;
    case AM2BL_GOTEGY:
        // A strong GPS signal speaks against being indoors. Passing the full channel count makes
        // TerminateSearches look at each blind channel, and those with recent measurements
        // survive.
        if (s->m_s->veryLow.IsEmpty() && s->StrongestRecentGps() >= -129) {
            s->TerminateSearches(s->m_s->bso.Count());
            me->Tran(&Normal);
        }
        // Repeats Search's handling, because returning nullptr here keeps the event from reaching
        // it.
        if (s->m_s->veryLow.IsEmpty())
            s->MarkScanned(e->par, true);
        return nullptr;
    case AM2BL_ERR_BIN_RNG_ABORT:
        if (s->ErrorBinningAborted(static_cast<int16_t>(e->par))) {
            s->TerminateSearches(s->m_s->bso.Count());
            me->Tran(&Normal);
        }
        return nullptr;
    case AM2BL_CLKUNC_CHG:
        s->SelectBlindMode();
        return nullptr;
    case AM2BL_CHAVAIL:
        // A completed indoor scan leads to Normal, from which SelectBlindMode does not return to
        // an indoor state.
        if (s->EveryQueuedScanned())
            me->Tran(&Normal);
        (void)s->CreateSearchObject();
        return nullptr;
    default:
        return &Search;
    }
}

// Sets mode 9 on entry and leaves the remaining events to Indoor.
TpHsmState TpMeAcqMgrBlnd::Indoor1000(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgrBlnd* s = Self(me);
    me->Log().Trace("indoor1000", e);
    if (e->sig == Q_ENTRY_SIG) {
        s->EnterScanMode(9);
        return nullptr;
    }
    return e->sig == Q_EXIT_SIG ? TpHsmState(nullptr) : TpHsmState(&Indoor);
}

// Differs from Indoor1000 only in its mode, 10, which is also the second step Opensky gives
// recently measured satellites.
TpHsmState TpMeAcqMgrBlnd::Indoor2000(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgrBlnd* s = Self(me);
    me->Log().Trace("indoor2000", e);
    if (e->sig == Q_ENTRY_SIG) {
        s->EnterScanMode(10);
        return nullptr;
    }
    return e->sig == Q_EXIT_SIG ? TpHsmState(nullptr) : TpHsmState(&Indoor);
}

// reach-kept: debugging hook: the tests and a debugger read the current state by its name
const char* TpMeAcqMgrBlnd::StateName() const
{
    struct Name {
        TpHsmStateHandler h;
        const char* n;
    };
    // Lists only states the machine rests in. The parents Search and Indoor are missing, so they
    // would read "?".
    static const Name kNames[] = {{&Idle, "idle"}, {&Normal, "normal"}, {&Opensky, "opensky"},
        {&Indoor1000, "indoor1000"}, {&Indoor2000, "indoor2000"}};
    for (const Name& n : kNames)
        if (GetState() == n.h)
            return n.n;
    return "?";
}
