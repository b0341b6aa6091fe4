// The acquisition manager's search planning (which satellites are searched with aid and which
// blind, which searches die or move between the channel sets, the bit and data-bit requests,
// the order of new satellites in the assisted queue), its channel decisions (free channels to
// the assisted or blind machine, energy, exhausted and stopped searches) and what it answers
// the search objects.
#include <algorithm>
#include <vector>

#include "TpLog.h"
#include "TpMeAcqMgr.h"
#include "TpMeAsicCfg.h"
#include "TpMeMeasAidFilter.h"

namespace {

const char kModule[] = "tpme_acqmgr_plan";

// Room for a channel program to reach the chip behind the packets queued before it.
constexpr uint32_t kTargetLeadMs = 50;

// Aid flag bits of the signal-aid list.
constexpr uint16_t kRestart = 0x0001;
// Honoured only for SBAS ids; on other satellites the bit has no effect.
constexpr uint16_t kSbasBits = 0x0002;
// Ignored while the configuration's m_bBitEdgeReqOff is set.
constexpr uint16_t kBitEdge = 0x0800;
// Takes effect only without kRestart, which wins when both bits are set.
constexpr uint16_t kTunnel = 0x1000;
// One wanted satellite with this bit is enough to change how the blind machine picks: it then
// takes the front of its queue and searches with steps 6 and 7.
constexpr uint16_t kVeryLow = 0x2000;

TpUtlSet Minus(const TpUtlSet& a, const TpUtlSet& b)
{
    TpUtlSet r = a;
    r.And(TpUtlSet::MakeNot(b));
    return r;
}

TpUtlSet QueueSet(const TpMeSvQueue& q)
{
    TpUtlSet s;
    for (int16_t i = 0; i < q.Length(); ++i)
        s.Set(q.At(i));
    return s;
}

} // namespace

// A null filter skips only the listener registration. It is still passed on to the shared data,
// the search objects and m_pmm, so that none of them goes on using the previous one.
void TpMeAcqMgr::SetAidFilter(TpMeMeasAidFilter* filter)
{
    m_aidFilter = filter;
    if (filter != nullptr)
        filter->SetListener(&m_listener, &m_listener, &m_listener);
    m_shared.filter = filter;
    m_soCont.SetAidFilter(filter);
    m_pmm.SetSource(filter);
}

// Only stores the list, once for planning and once for the blind machine. sigAidChanged holds the
// news until PlanSearches has settled sets and queues and can send AM2BL_NEW_SIG_AID.
void TpMeAcqMgr::SetSignalAidList(const TpMeSigAidList& list)
{
    m_shared.sigAid = list;
    m_shared.sigAidHeld = 1;
    m_shared.sigAidChanged = 1;
    m_blnd.SetSigAid(list);
}

// Carries the chip time of the last heartbeat forward by the framework time passed since. With
// NowLms at 50000 and 300 ms elapsed the result is 50300.
uint32_t TpMeAcqMgr::CurrentChipLms() const
{
    // The chip's oscillator offset (a few ppm at most) moves this by microseconds over a
    // heartbeat period, well inside the lead below.
    return NowLms() + (TpLog::ReadClockMs() - m_heartbeatFrameworkMs);
}

uint32_t TpMeAcqMgr::GetTargetTimeLms() const
{
    // The next group target time the chip has not reached when a channel program sent now
    // arrives: the group's nearest target to (now + lead), moved on by whole periods while it
    // lies before that. Channels started at a past target would see their trigger go by.
    const uint32_t earliest = CurrentChipLms() + kTargetLeadMs;
    if (m_groupMgr == nullptr)
        return earliest;
    uint32_t target = m_groupMgr->GetTargetTime(earliest);
    // A period of 0 would keep the loop below from ever advancing, so 1000 ms takes its place.
    const uint32_t period = m_groupMgr->GetPeriod() != 0 ? m_groupMgr->GetPeriod() : 1000u;
    // The signed difference keeps the comparison right across a wrap of the millisecond count.
    // With earliest at 50350, a nearest target of 50000 and a period of 1000, the result is 51000.
    while (static_cast<int32_t>(target - earliest) < 0)
        target += period;
    return target;
}

TpMeUserDynamicStatus TpMeAcqMgr::GetUserDynamics() const
{
    return m_aidFilter != nullptr ? m_aidFilter->GetUserDynamic().Status()
                                  : TpMeUserDynamicStatus();
}

bool TpMeAcqMgr::GetGroupCounter() const
{
    return m_groupMgr != nullptr && m_groupMgr->HeartbeatFlag();
}

void TpMeAcqMgr::ResetGroupCounter()
{
    if (m_groupMgr != nullptr)
        m_groupMgr->ClearHeartbeatFlag();
}

bool TpMeAcqMgr::IsAsstFresh() const
{
    TpMeAcqMgrAsst& asst = const_cast<TpMeAcqMgrAsst&>(m_asst);
    return asst.IsIn(&TpMeAcqMgrAsst::FcFresh) || asst.IsIn(&TpMeAcqMgrAsst::Fc50factory);
}

void TpMeAcqMgr::ToBlind(uint8_t sig, uint8_t par) { m_blnd.Send(sig, par); }

// --- Channel decisions ---

void TpMeAcqMgr::DispatchChannel()
{
    // The assisted machine has first claim on a free channel. The blind one hears of it only when
    // the other has no work and the blind queue is not empty.
    if (m_asst.HasWork())
        m_asst.Send(AM2AS_CHAVAIL, 0);
    else if (m_shared.bq.Length() > 0)
        ToBlind(AM2BL_CHAVAIL, 0);
}

// Passes the news to the machine that owns the channel. A channel only in w2k is on its way out,
// so its energy is ignored.
void TpMeAcqMgr::OnEnergyFound(int16_t index)
{
    if (index < 0 || index >= TpMeSoCont::kSlots)
        return;
    const uint8_t sv = m_soCont.GetSatellite(index, nullptr);
    if (m_shared.bso.IsSet(static_cast<uint32_t>(index)))
        ToBlind(AM2BL_GOTEGY, sv);
    else if (m_shared.aso.IsSet(static_cast<uint32_t>(index)))
        m_asst.Send(AM2AS_GOTEGY, sv);
}

// Gives a finished search's satellite back to its owner and then destroys the search object.
// stopped separates a search that was ended from one that ran out without energy.
void TpMeAcqMgr::OnSearchEnded(int16_t index, bool stopped)
{
    if (index < 0 || index >= TpMeSoCont::kSlots)
        return;
    const uint32_t i = static_cast<uint32_t>(index);
    const bool inA = m_shared.aso.IsSet(i), inB = m_shared.bso.IsSet(i),
               inW = m_shared.w2k.IsSet(i);
    if (!inA && !inB && !inW)
        TpLog::AssertFailed(kModule, __LINE__);
    if (inA && inB && inW)
        TpLog::AssertFailed(kModule, __LINE__);
    // Must be read before Destroy, as the satellite is known only through the search object.
    const uint8_t sv = m_soCont.GetSatellite(index, nullptr);
    if (inB) {
        // Sent while the channel is still in bso, so the blind machine's Requeue counts it when
        // working out the queue position. The assisted branch below does it the other way round
        // and clears its bit first.
        ToBlind(stopped ? AM2BL_STOPPED : AM2BL_NOEGYFOUND, sv);
        m_shared.bso.Reset(i);
    }
    if (inA) {
        m_shared.aso.Reset(i);
        m_asst.Send(stopped ? AM2AS_STOPPED : AM2AS_NOEGYFOUND, sv);
        // After an exhausted search the satellite always queues again. After a stopped one it does
        // so only if no other search object still has it.
        if (!stopped || !m_soCont.OtherExists(sv, index))
            m_shared.aq.PushBack(sv);
    }
    if (inW)
        m_shared.w2k.Reset(i);
    m_soCont.Destroy(index);
}

// --- Planning ---

void TpMeAcqMgr::PlanSearches()
{
    // Splits the aid list in two: wanted satellites with usable aid are searched assisted, wanted
    // ones without it blind, and the rest are given up. The differences from the present channels
    // and queues then yield the moves and kills. The steps build on each other, so their order
    // matters.
    TpMeAcqShared& s = m_shared;
    if (!s.sigAidHeld || m_aidFilter == nullptr)
        return;
    // 1. Disjoint channel sets and queues.
    if (s.aso.Intersects(s.bso) || s.aso.Intersects(s.w2k) || s.bso.Intersects(s.w2k))
        TpLog::AssertFailed(kModule, __LINE__);
    // These sets show the queues as they were before planning. The move sets below rely on that,
    // so they are not refreshed when the queues change.
    TpUtlSet aqSet = QueueSet(s.aq), bqSet = QueueSet(s.bq);
    if (aqSet.Intersects(bqSet))
        TpLog::AssertFailed(kModule, __LINE__);
    // 2. Usable and far-scan satellites from the aid filter.
    const uint32_t now = NowLms();
    TpUtlSet usable = m_aidFilter->GetAidedSet();
    TpUtlSet farScan;
    std::vector<std::pair<int, uint8_t>> byElevation;
    for (uint32_t id = 1; id <= 70; ++id) {
        if (!usable.IsSet(id))
            continue;
        const TpMeSatAid* a = m_aidFilter->GetSatAid(static_cast<uint16_t>(id), now);
        if (a == nullptr)
            continue;
        bool others = false;
        for (uint32_t b : {1u, 2u, 3u, 5u, 6u, 7u})
            others = others || a->signals.IsSet(b);
        // Of the bits 1 to 7, having bit 4 alone is not enough for an assisted search. Such a
        // satellite is treated as unaided and goes blind if wanted.
        if (a->signals.IsSet(4) && !others) {
            usable.Reset(id);
            continue;
        }
        // An elevation of -90 counts only with bit 7, which marks the elevation as usable in step
        // 10 as well. A single such satellite keeps step 14 from freeing blind channels.
        if (a->signals.IsSet(7) && a->elevation == -90)
            farScan.Set(id);
    }
    s.farScan = farScan;
    if (s.sigAid.count == 0)
        m_aidFilter->ResetMsmt(0);
    // 3. The aid list.
    TpUtlSet wanted, restart, tunnel, bitNeeded, dataBits, powerSaveSet, veryLow;
    const bool glnsOk = m_cfg != nullptr && m_cfg->m_bGlnsCapable != 0;
    const bool bitEdgeOff = m_cfg != nullptr && m_cfg->m_bBitEdgeReqOff != 0;
    for (uint16_t k = 0; k < s.sigAid.count; ++k) {
        const uint16_t id = s.sigAid.entries[k].svId;
        const uint16_t f = s.sigAid.entries[k].flags;
        // In power save, satellites without usable aid are skipped, so newBlind comes out empty
        // and no new blind searches are planned.
        if (id < 1 || id > 70 || (m_powerSave && !usable.IsSet(id)))
            continue;
        // Without GLONASS capability these ids stay out of wanted, and any search or queue place
        // they have is given up.
        if (!TpMeIsGlns(id) || glnsOk)
            wanted.Set(id);
        if (TpMeIsSbas(id) && (f & kSbasBits) != 0) {
            dataBits.Set(id);
            TP_LOG(79, "AcqMgr: Need data bits for svId %d\n", id);
        }
        if ((f & kRestart) != 0) {
            restart.Set(id);
            m_aidFilter->ResetMsmt(id);
        } else if ((f & kTunnel) != 0) {
            tunnel.Set(id);
        }
        if ((f & kBitEdge) != 0 && !bitEdgeOff)
            bitNeeded.Set(id);
        if (m_powerSave)
            powerSaveSet.Set(id);
        if ((f & kVeryLow) != 0)
            veryLow.Set(id);
    }
    // 4. What changed in the bit requests.
    const TpUtlSet bitChange = TpUtlSet::MakeXor(s.bitNeeded, bitNeeded);
    const TpUtlSet dataChange = TpUtlSet::MakeXor(s.dataBitsNeeded, dataBits);
    s.bitNeeded = bitNeeded;
    s.dataBitsNeeded = dataBits;
    s.powerSaveSet = powerSaveSet;
    s.veryLow = veryLow;
    // 6. Assisted scan mode from the chip clock.
    const double seconds = m_chipTimeS;
    if (!m_powerSave && seconds > 10.0) {
        // Between 10 and 20 seconds the mode is 3, from 20 on it is 1. At 10 or less without power
        // save, both values stay as they are.
        m_scanMode = seconds < 20.0 ? 3 : 1;
        s.scanEnable = 0;
    } else if (m_powerSave) {
        m_scanMode = 0;
        s.scanEnable = 1;
    }
    // 7. What the channels serve, and the bit requests of their search objects.
    TpUtlSet asoSats, bsoSats, w2kSats, busy;
    const TpUtlSet channels = TpUtlSet::MakeOr(TpUtlSet::MakeOr(s.aso, s.bso), s.w2k);
    for (int16_t k = 0; k < TpMeSoCont::kSlots; ++k) {
        if (!channels.IsSet(static_cast<uint32_t>(k)))
            continue;
        const TpUtlSet f = m_soCont.GetSatSet(k);
        if (f.Intersects(aqSet) || f.Intersects(bqSet))
            TpLog::AssertFailed(kModule, __LINE__);
        if (s.aso.IsSet(static_cast<uint32_t>(k)))
            asoSats.Or(f);
        if (s.bso.IsSet(static_cast<uint32_t>(k)))
            bsoSats.Or(f);
        if (s.w2k.IsSet(static_cast<uint32_t>(k)))
            w2kSats.Or(f);
        // Channels not yet tracking. Step 8 uses this to decide whether a search that changes
        // sides may keep running.
        if (!m_soCont.IsTracking(k))
            busy.Or(f);
        if (m_soCont.Get(k, nullptr) == nullptr)
            continue;
        const uint8_t index = static_cast<uint8_t>(k);
        // The request goes out only if it changed for all satellites of the channel, and the
        // parameter is 1 only if all of them now need it. An empty set is excluded because it
        // would pass any Contains test.
        if (!f.IsEmpty() && bitChange.Contains(f))
            m_events.DispatchToSrchObj(
                index, AM2SO_BITNEEDED, static_cast<uint8_t>(bitNeeded.Contains(f)));
        if (!f.IsEmpty() && dataChange.Contains(f))
            m_events.DispatchToSrchObj(
                index, AM2SO_DATABITS_NEEDED, static_cast<uint8_t>(dataBits.Contains(f)));
    }
    // 8. The move sets.
    const TpUtlSet newAssisted
        = Minus(TpUtlSet::MakeAnd(wanted, usable), TpUtlSet::MakeOr(asoSats, aqSet));
    // Together with newAssisted this names the satellites that must change sides or start. Those
    // already in the right channel set or queue are subtracted, so a second pass with the same
    // input moves nothing.
    const TpUtlSet newBlind = Minus(Minus(wanted, usable), TpUtlSet::MakeOr(bsoSats, bqSet));
    // Satellites in w2k are left out, because their searches are already ending and need no second
    // kill.
    const TpUtlSet unwanted = TpUtlSet::MakeNot(TpUtlSet::MakeOr(wanted, w2kSats));
    // A satellite leaves for one of two reasons: it is no longer wanted, or it now belongs to the
    // other side. One that loses its aid is in newBlind and so leaves assisted in the same pass.
    const TpUtlSet leaveAssisted
        = TpUtlSet::MakeAnd(TpUtlSet::MakeOr(asoSats, aqSet), TpUtlSet::MakeOr(newBlind, unwanted));
    const TpUtlSet leaveBlind = TpUtlSet::MakeAnd(
        TpUtlSet::MakeOr(bsoSats, bqSet), TpUtlSet::MakeOr(newAssisted, unwanted));
    // Wanted again while its search was being ended: the channel goes back to an active set
    // instead of staying in w2k.
    const TpUtlSet revive = TpUtlSet::MakeAnd(w2kSats, TpUtlSet::MakeOr(newAssisted, newBlind));
    // Unwanted and restarted satellites lose their search in any case. Those changing sides lose
    // it only if it is not tracking yet, so a tracking channel moves over without interruption.
    TpUtlSet kill = TpUtlSet::MakeOr(unwanted, restart);
    kill.Or(Minus(TpUtlSet::MakeAnd(newAssisted, busy), revive));
    kill.Or(Minus(TpUtlSet::MakeAnd(newBlind, busy), revive));
    // 9. Each channel.
    TpUtlSet aso = s.aso, bso = s.bso, w2k = s.w2k;
    TpUtlSet newAsoSats, newBsoSats;
    for (int16_t k = 0; k < TpMeSoCont::kSlots; ++k) {
        const uint32_t u = static_cast<uint32_t>(k);
        if (!channels.IsSet(u))
            continue;
        const TpUtlSet f = m_soCont.GetSatSet(k);
        auto send = [&](uint8_t sig) {
            if (m_soCont.Get(k, nullptr) != nullptr)
                m_events.DispatchToSrchObj(static_cast<uint8_t>(k), sig, 0);
        };
        if (f.Intersects(tunnel))
            send(AM2SO_TUNNEL_FAST_REACQ);
        // A marked channel ignores the general moves. Only a satellite leaving the assisted side
        // affects it: then the channel goes to w2k and is killed.
        if (m_soCont.IsMarked(k)) {
            if (f.Intersects(leaveAssisted)) {
                aso.Reset(u);
                w2k.Set(u);
                send(AM2SO_KILL_IMMD);
            }
            continue;
        }
        if (f.Intersects(kill))
            send(AM2SO_KILL_IMMD);
        if (f.Intersects(newAssisted))
            aso.Set(u);
        if (f.Intersects(leaveAssisted))
            aso.Reset(u);
        if (f.Intersects(newBlind))
            bso.Set(u);
        if (f.Intersects(leaveBlind))
            bso.Reset(u);
        // An unwanted satellite is also in the leave sets, so its channel loses the aso or bso bit
        // in the same pass and the three sets stay disjoint.
        if (f.Intersects(unwanted))
            w2k.Set(u);
        if (f.Intersects(revive))
            w2k.Reset(u);
        if (aso.IsSet(u))
            newAsoSats.Or(f);
        if (bso.IsSet(u))
            newBsoSats.Or(f);
    }
    // Must be written back before the machines are sent anything below, since they read these
    // shared sets when they handle an event.
    s.aso = aso;
    s.bso = bso;
    s.w2k = w2k;
    // 10. The assisted queue: satellites with elevation alternately from both ends, then the
    // others in id order.
    TpUtlSet leave = leaveAssisted;
    s.aq.RemoveSet(leave);
    // Satellites already on an assisted channel after the moves do not need a place in the queue.
    const TpUtlSet enter = Minus(newAssisted, newAsoSats);
    std::vector<std::pair<int, uint8_t>> withElevation;
    TpUtlSet others;
    for (uint32_t id = 1; id <= 70; ++id) {
        if (!enter.IsSet(id))
            continue;
        const TpMeSatAid* a = m_aidFilter->GetSatAid(static_cast<uint16_t>(id), now);
        if (a != nullptr && a->signals.IsSet(7))
            withElevation.emplace_back(a->elevation, static_cast<uint8_t>(id));
        else
            others.Set(id);
    }
    // Stable, so satellites of equal elevation stay in id order.
    std::stable_sort(withElevation.begin(), withElevation.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    // Takes the lowest, then the highest, and so on inwards: elevations 10, 20, 40, 70 are queued
    // as 10, 70, 20, 40. The inner test keeps the middle one of an odd number from being queued
    // twice.
    for (size_t lo = 0, hi = withElevation.size(); lo < hi;) {
        s.aq.PushBack(withElevation[lo++].second);
        if (lo < hi)
            s.aq.PushBack(withElevation[--hi].second);
    }
    for (uint32_t id = 1; id <= 70; ++id)
        if (others.IsSet(id))
            s.aq.PushBack(static_cast<uint8_t>(id));
    // 11. The blind queue.
    if (!newBlind.IsEmpty() || !leaveBlind.IsEmpty()) {
        TpUtlSet leaveB = leaveBlind;
        s.bq.RemoveSet(leaveB);
        // A satellite that moved over with its channel is not queued. If that search is killed,
        // the blind machine requeues it when it ends.
        TpUtlSet enterB = Minus(newBlind, newBsoSats);
        s.bq.PushBackSet(enterB);
        ToBlind(AM2BL_SVIDSET_CHGD, 0);
    }
    // 12. The assisted machine learns its new set.
    if (!newAssisted.IsEmpty() || !leaveAssisted.IsEmpty()) {
        const TpUtlSet served = TpUtlSet::MakeOr(newAsoSats, QueueSet(s.aq));
        m_asst.CutScannedSet(served);
        // The scan queue is built anew from the satellites served now, less those already scanned,
        // so nothing stale remains in it.
        while (m_asst.ScanQueue().Length() > 0)
            (void)m_asst.ScanQueue().PopFront();
        m_asst.QueueScanSet(Minus(served, m_asst.GetScannedSet()));
        m_asst.Send(AM2AS_SVIDSET_CHGD, 0);
    }
    // 13. A new aid list goes to the blind machine.
    if (s.sigAidChanged) {
        // Comes after the queues and sets are updated, because the blind machine reorders its
        // queue and picks searches to kill from them.
        ToBlind(AM2BL_NEW_SIG_AID, 0);
        s.sigAidChanged = 0;
    }
    // 14. Blind channels to free for the assisted queue.
    if (s.aq.Length() > 0 && s.farScan.IsEmpty()) {
        // Blind searches already being killed will free channels anyway and are deducted: five
        // queued and two being killed ask for three more.
        const uint8_t n
            = static_cast<uint8_t>(s.aq.Length() - TpUtlSet::MakeAnd(newBsoSats, kill).Count());
        if (n != 0)
            ToBlind(AM2BL_REQ2FREE_CHNLS, n);
    }
    // 15. The assisted scan starts once.
    if (!m_powerSave && seconds > 10.0 && seconds < 20.0 && !m_scanStarted) {
        m_asst.Send(AM2AS_SCAN_ENABLED, 0);
        m_scanStarted = 1;
    }
    // 16. Final checks.
    if (s.aso.Intersects(s.bso) || s.aso.Intersects(s.w2k) || s.bso.Intersects(s.w2k))
        TpLog::AssertFailed(kModule, __LINE__);
    if (QueueSet(s.aq).Intersects(QueueSet(s.bq)))
        TpLog::AssertFailed(kModule, __LINE__);
    // w2k is left out on purpose: its satellites may be unwanted, while everything on an active
    // channel or in a queue must be wanted.
    const TpUtlSet held = TpUtlSet::MakeOr(TpUtlSet::MakeOr(s.SatsOf(s.aso), s.SatsOf(s.bso)),
        TpUtlSet::MakeOr(QueueSet(s.aq), QueueSet(s.bq)));
    if (!Minus(held, wanted).IsEmpty())
        TpLog::AssertFailed(kModule, __LINE__);
}
