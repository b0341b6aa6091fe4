// The assisted-acquisition machine: frequency classes and their window tables, channel
// dispatch to the assisted queue, the kills, and the "all satellites lost" watch.
#include "TpMeAcqMgrAsst.h"

#include <cfloat>
#include <cmath>

#include "TpLog.h"
#include "TpMeAidParams.h"
#include "TpMeAsicCfg.h"
#include "TpMeChanMgr.h"
#include "TpMeClkModMgr.h"
#include "TpMeEvtRouter.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSoCont.h"

namespace {

const char kModule[] = "tpme_acqmgr_asst";

// Scales parts per billion to a plain fraction, so P(26) is 2.6e-8. The tables below hold
// fractions, while ClassFor compares whole ppb.
constexpr float P(float ppb) { return ppb * 1e-9f; }

// The order of values is the order in which GetAsstWindow hands them out. Sorted, these twelve run
// from -143 to 143 ppb in steps of 26, but the search begins at -91 and leaves the outermost
// windows for last.
const float kFc50Factory2[] = {
    P(-91), P(-65), P(-39), P(-13), P(13), P(39), P(65), P(91), P(117), P(-117), P(-143), P(143)};
const float kFc50T2[]
    = {P(-60), P(-48), P(-36), P(-24), P(-12), P(0), P(12), P(24), P(36), P(48), P(60)};
const float kFresh2[]
    = {P(-93), P(-76), P(-59), P(-42), P(-25), P(-8), P(8), P(25), P(42), P(59), P(76), P(93)};
// Starts at the centre and alternates outward. EnterClass can leave out the first entry, so moving
// the 0 elsewhere changes which window is dropped when scanning is off.
const float kFc300T1[] = {P(0), P(-29), P(29), P(-87), P(87), P(-145), P(145), P(-203), P(203)};
const float kFc300ftT2[] = {P(-120), P(120), P(-90), P(90), P(0), P(-60), P(60), P(-30), P(30)};
// The same twelve windows as kFc50Factory2, visited in strides of 52 ppb at first (-91, -39, 13,
// 65, 117), so that the early tries spread over the range.
const float kFc300T2[] = {
    P(-91), P(-39), P(13), P(65), P(117), P(39), P(-65), P(-13), P(91), P(-117), P(-143), P(143)};
// Two interleaved passes: nine windows 68 ppb apart, from -289 to 255, then seven lying between
// them, from -255 to 153.
const float kFc300T2Wide[] = {P(-289), P(-221), P(-153), P(-85), P(-17), P(51), P(119), P(187),
    P(255), P(-255), P(-187), P(-119), P(-51), P(17), P(85), P(153)};
const float kZero[] = {0.0f};

template <size_t N> constexpr int Count(const float (&)[N]) { return static_cast<int>(N); }

} // namespace

// Joins the satellite sets of the container slots marked in the argument. The bits are slot
// indexes, as kept in aso, and not hardware channel numbers. Without a container the result is
// empty.
TpUtlSet TpMeAcqShared::SatsOf(const TpUtlSet& channels) const
{
    TpUtlSet sats;
    if (cont == nullptr)
        return sats;
    for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i)
        if (channels.IsSet(static_cast<uint32_t>(i)))
            sats.Or(cont->GetSatSet(i));
    return sats;
}

TpMeAcqMgrAsst::TpMeAcqMgrAsst(TpMeAcqShared* shared) : TpHsm(&Initial), m_s(shared)
{
    CheckHook(0x3122);
    m_log.Init("mesmAssistedMgr", -1, 119);
    for (uint32_t id = 33; id <= 51; ++id)
        m_sbas.Set(id);
    // FLT_MAX marks the end of a window table. Filling both tables with it makes GetAsstWindow
    // answer 0 until a class has loaded its own values.
    for (auto& t : m_table)
        for (float& v : t)
            v = FLT_MAX;
}

void TpMeAcqMgrAsst::Begin() { Init(); }

void TpMeAcqMgrAsst::Send(uint8_t sig, uint8_t par)
{
    // The event lives on this stack frame, so a state handler must not keep the pointer after it
    // returns.
    const TpHsmEvent e = {sig, par};
    Dispatch(&e);
}

// --- Queues and lists ---

void TpMeAcqMgrAsst::RequeueScan(uint8_t svId, bool back)
{
    // An id that is neither GPS nor GLONASS is dropped silently, so callers can pass the satellite
    // of a scan event without checking it first.
    if (!TpMeIsGps(svId) && !TpMeIsGlns(svId))
        return;
    if (back)
        m_scanQueue.PushBack(svId);
    else
        m_scanQueue.PushFront(svId);
}

void TpMeAcqMgrAsst::QueueScanSet(const TpUtlSet& set)
{
    for (uint32_t id = 1; id <= 70; ++id)
        if (set.IsSet(id) && (TpMeIsGps(id) || TpMeIsGlns(id)))
            m_scanQueue.PushBack(static_cast<uint8_t>(id));
}

void TpMeAcqMgrAsst::FillFromQueue()
{
    // Terminates because a dispatch that returns a real channel has taken at least one satellite
    // off the queue. The two special answers mean that trying again now would not help.
    while (m_s->aq.Length() > 0) {
        const uint16_t answer = DispatchChannel();
        if (answer == kNoChannel || answer == kNotCreated)
            break;
    }
}

void TpMeAcqMgrAsst::SetStepList(uint32_t* list, const uint32_t* codes)
{
    // The input must end in 0, and the target needs room for kSteps + 1 entries because the
    // terminator is stored too. A list of exactly kSteps codes fits; a longer one is asserted and
    // cut.
    int n = 0;
    while (codes[n] != 0) {
        if (n >= kSteps) {
            TpLog::AssertFailed(kModule, __LINE__);
            break;
        }
        list[n] = codes[n];
        ++n;
    }
    // Clears the whole tail, so steps of a longer earlier list cannot survive. Loading 3, 16 over
    // 3, 13, 14, 16 leaves 3, 16 and zeros.
    for (int i = n; i <= kSteps; ++i)
        list[i] = 0;
}

void TpMeAcqMgrAsst::SetTable(int which, const float* values, int n)
{
    // A null pointer is fine when n is 0, since the count is tested before the values are read.
    // That is how a class asks for an empty table.
    float* t = m_table[which];
    int i = 0;
    for (; i < n && i < kTable && values[i] != FLT_MAX; ++i)
        t[i] = values[i];
    for (; i < kTable; ++i)
        t[i] = FLT_MAX;
    // The read position belongs to the old contents. Starting again at 0 makes a newly entered
    // class begin with its first window.
    m_index[which] = 0;
}

float TpMeAcqMgrAsst::GetAsstWindow(const TpUtlSet& signals)
{
    // Signal bit 1 selects table 0 and wins over bit 2, which selects table 1. With neither bit
    // set, or with an empty table, the window is 0.
    const int which = signals.IsSet(1) ? 0 : (signals.IsSet(2) ? 1 : -1);
    if (which < 0)
        return 0.0f;
    float* t = m_table[which];
    if (t[0] == FLT_MAX)
        return 0.0f;
    // The position is shared by all callers of a table, so successive requests walk through the
    // windows whichever satellite they are for. With the fc50 table the eleventh call yields 60
    // ppb and the twelfth starts over at -60. The test against 15 wraps after sixteen values, even
    // when no end mark was met.
    uint8_t& i = m_index[which];
    if (i > 15 || t[i] == FLT_MAX)
        i = 0;
    return t[i++];
}

uint8_t TpMeAcqMgrAsst::GetPmmMode() const
{
    // Mode 2 makes DispatchChannel give up before it reserves a channel, so no assisted search
    // object is created while powerSave is 1.
    const uint8_t mode = m_s->powerSave == 1 ? 2 : 0;
    TP_LOG(143, "TpMeAcqMgrAsst::GetPmmMode - returning %hu\n", static_cast<unsigned short>(mode));
    return mode;
}

// --- Kills ---

void TpMeAcqMgrAsst::KillChannel(int16_t index, uint8_t sig)
{
    // An empty slot is ignored, so callers may pass an index taken from an event. The kill is only
    // a signal to the search object; this method does not clear the slot in aso itself.
    if (m_s->cont == nullptr || m_s->cont->Get(index, nullptr) == nullptr || m_s->events == nullptr)
        return;
    m_s->events->DispatchToSrchObj(static_cast<uint8_t>(index), sig, 0);
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
void TpMeAcqMgrAsst::KillAll()
{
    for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i)
        if (m_s->aso.IsSet(static_cast<uint32_t>(i)))
            KillChannel(i, AM2SO_KILL_IMMD);
}

void TpMeAcqMgrAsst::KillIdle()
{
    for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i) {
        // The aso test comes first, so the container is not touched for slots outside the assisted
        // set. Tracking objects survive.
        if (!m_s->aso.IsSet(static_cast<uint32_t>(i)) || m_s->cont->IsTracking(i))
            continue;
        // An object that is in Hacq gets the DEFF kill and the others the immediate one.
        // KillUnsettled makes the same choice.
        KillChannel(i, m_s->cont->IsInHacq(i) ? AM2SO_KILL_DEFF : AM2SO_KILL_IMMD);
    }
}

// Tracking objects are kept and objects that are neither tracking nor synchronizing are killed.
// The satellites argument matters only for synchronizing ones: those are killed when their
// satellite is in the set and its Doppler is not settled.
void TpMeAcqMgrAsst::KillUnsettled(const TpUtlSet& satellites)
{
    const uint32_t now = m_s->host != nullptr ? m_s->host->NowLms() : 0;
    for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i) {
        if (!m_s->aso.IsSet(static_cast<uint32_t>(i)) || m_s->cont->IsTracking(i))
            continue;
        const uint8_t sv = m_s->cont->GetSatellite(i, nullptr);
        if (m_s->cont->IsSynchronizing(i)) {
            const TpMeSigMeas* m
                = m_s->filter != nullptr ? m_s->filter->GetSlotSigMeas(sv) : nullptr;
            // measTime is in seconds and now in milliseconds. Settled means a Doppler no more than
            // 1000 ms away from now with an uncertainty below 15 ppb: measTime 100.2 against now
            // 101000 is 800 ms apart and passes the time test.
            const bool settled = m != nullptr && m->flags.IsSet(TP_SIGMEAS_DOP)
                && std::fabs(m->measTime * 1000.0 - now) <= 1000.0 && m->dopUnc < 1.5e-8;
            if (settled || !satellites.IsSet(sv))
                continue;
        }
        KillChannel(i, m_s->cont->IsInHacq(i) ? AM2SO_KILL_DEFF : AM2SO_KILL_IMMD);
    }
}

TpUtlSet TpMeAcqMgrAsst::RecentlyMeasured() const
{
    TpUtlSet recent;
    if (m_s->filter == nullptr || m_s->host == nullptr)
        return recent;
    const double now = m_s->host->NowLms();
    for (uint32_t id = 1; id <= 70; ++id) {
        const TpMeSigMeas* m = m_s->filter->GetSlotSigMeas(static_cast<uint16_t>(id));
        // The age must be under 5000 ms, so a peak exactly five seconds old no longer counts. A
        // measurement stamped later than now has a negative age and does count.
        if (m != nullptr && m->flags.IsSet(TP_SIGMEAS_PEAK) && now - m->measTime * 1000.0 < 5000.0)
            recent.Set(id);
    }
    return recent;
}

// Harsher than the other selective kills: tracking gives no protection and the kill is immediate
// even in Hacq. If the filter or host is absent, the recent set is empty and every assisted slot
// is signalled.
void TpMeAcqMgrAsst::KillUnmeasured()
{
    const TpUtlSet recent = RecentlyMeasured();
    for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i)
        if (m_s->aso.IsSet(static_cast<uint32_t>(i)) && !m_s->cont->GetSatSet(i).Intersects(recent))
            KillChannel(i, AM2SO_KILL_IMMD);
}

// --- Channel dispatch ---

uint16_t TpMeAcqMgrAsst::DispatchChannel()
{
    // Reserves a channel first and then looks for a satellite that suits it. On success the
    // hardware channel number is returned. kNoChannel means that nothing could be started, and
    // kNotCreated that the container refused and the satellite is back at the head of the queue.
    TpMeSvQueue& aq = m_s->aq;
    if (aq.Length() == 0) {
        TpLog::AssertFailed(kModule, __LINE__);
        return kNoChannel;
    }
    // Tested before anything is reserved, so this exit has no channel to give back.
    if (GetPmmMode() == 2)
        return kNoChannel;
    bool anySbas = false, anyOther = false, anyGpsGlns = false;
    for (int16_t i = 0; i < aq.Length(); ++i) {
        const uint8_t id = aq.At(i);
        anySbas = anySbas || TpMeIsSbas(id);
        anyOther = anyOther || !(TpMeIsGps(id) || TpMeIsGlns(id));
        anyGpsGlns = anyGpsGlns || TpMeIsGps(id) || TpMeIsGlns(id);
    }
    const bool single = m_s->singleChannelType != 0;
    int32_t channel = -1;
    // With no SBAS satellite waiting one general request is enough, and its failure is quiet.
    // Otherwise the request for satellites outside GPS and GLONASS goes first, the other is a
    // fallback, and if both fail the blind side is told with AM2BL_CHAVAIL.
    if (!anySbas) {
        channel = m_s->chanMgr->Reserve(3);
    } else {
        if (anyOther)
            channel = m_s->chanMgr->Reserve(single ? 3 : 1);
        if (channel < 0 && anyGpsGlns)
            channel = m_s->chanMgr->Reserve(single ? 3 : 2);
        if (channel < 0) {
            if (m_s->host != nullptr)
                m_s->host->ToBlind(AM2BL_CHAVAIL, 0);
            return kNoChannel;
        }
    }
    if (channel < 0)
        return kNoChannel;
    // Channel 8 serves satellites that are neither GPS nor GLONASS, and the other channels serve
    // those two systems.
    auto fits = [&](uint8_t id) {
        return (TpMeIsGps(id) || TpMeIsGlns(id)) ? channel != 8 : channel == 8;
    };
    // Busy satellites: served by an assisted search object.
    const TpUtlSet busy = m_s->SatsOf(m_s->aso);
    if (!single) {
        // Brings the first satellite that suits the channel and has no assisted object yet to the
        // front. The loop must stop right after the move, since the queue it indexes has changed.
        // If none qualifies, the order stays as it was.
        for (int16_t i = 0; i < aq.Length(); ++i) {
            const uint8_t id = aq.At(i);
            if (fits(id) && !busy.IsSet(id)) {
                aq.Remove(id);
                aq.PushFront(id);
                break;
            }
        }
    }
    // Moves SBAS and QZSS behind the rest. They keep their order among themselves, while the
    // others are reversed by PushFront: A, S, B with S an SBAS satellite becomes B, A, S.
    auto rebuild = [&]() {
        TpMeSvQueue out;
        while (aq.Length() > 0) {
            const uint8_t id = static_cast<uint8_t>(aq.PopFront());
            if (TpMeIsSbas(id) || TpMeIsQzss(id))
                out.PushBack(id);
            else
                out.PushFront(id);
        }
        aq.Assign(out);
    };
    TpMeSoCreate c;
    c.signalByte = 1;
    uint8_t sv = 0;
    const bool far = m_s->farScan.IsSet(static_cast<uint32_t>(aq.Front()));
    // A far scan takes the front satellite without the busy test and starts from step 22 instead
    // of the class's search list.
    if (far) {
        if (channel != 8 && !single && anyOther)
            rebuild();
        sv = static_cast<uint8_t>(aq.PopFront());
        c.list1[0] = 22;
    } else {
        if (channel != 8 && !single && anyOther)
            rebuild();
        // Satellites that already have an assisted object are dropped here and not queued again.
        // Id 0 stands for none found, so it cannot be used as a satellite id.
        while (aq.Length() > 0 && sv == 0) {
            const uint8_t id = static_cast<uint8_t>(aq.PopFront());
            if (!busy.IsSet(id))
                sv = id;
        }
        if (sv == 0) {
            // The channel was reserved before it was known whether a satellite needs it. Without
            // this release it would stay taken with no search object on it.
            m_s->chanMgr->Release(static_cast<uint32_t>(channel));
            return kNoChannel;
        }
        // The list of the current class is the default. It is replaced only if the oscillator
        // estimate is valid, an acquisition window exists for the satellite, and the user dynamics
        // state is 2 or 3.
        for (int i = 0; i <= kSteps; ++i)
            c.list1[i] = m_search[i];
        TpMeClkAid clk;
        const uint32_t target = m_s->host != nullptr ? m_s->host->TargetLms() : 0;
        if (m_s->filter != nullptr) {
            m_s->filter->GetClockAid(clk, target);
            TpMeAidParams aid;
            if (clk.flags.IsSet(TP_CLK_OSC)
                && m_s->filter->GetMeAcqWindow(sv, &aid, target, TpUtlSet()) == 0) {
                const uint32_t ud = m_s->filter->GetUserDynamic().State();
                TP_LOG(143, "CreateNormalSrchObj-> %d, user dynamics state is %s\n", channel,
                    TpMeUserDynamic::StateName(ud));
                if (ud > 3)
                    TpLog::AssertFailed(kModule, __LINE__);
                // Rounded down to whole ppb, so 100.7 still counts as 100 and stays on the low
                // side of the limit.
                const double u = std::floor(clk.oscUnc * 1e9);
                static const uint32_t kSlow[] = {13, 3, 4, 0};
                static const uint32_t kFast[] = {3, 4, 0};
                static const uint32_t kTrain[] = {13, 3, 5, 0};
                const uint32_t* list = nullptr;
                // State 3 uses 13, 3, 4 up to 100 ppb and state 2 uses 13, 3, 5; above 100 both
                // use 3, 4. With state 2 and an uncertainty of 1.5e-7 the value is about 150, so
                // the list is 3, 4.
                if (ud == 3)
                    list = u <= 100 ? kSlow : kFast;
                else if (ud == 2)
                    list = u > 100 ? kFast : kTrain;
                if (list != nullptr)
                    SetStepList(c.list1, list);
            }
        }
    }
    // The reacquisition steps come from the current class in both branches, far scans included.
    for (int i = 0; i <= kSteps; ++i)
        c.list2[i] = m_reacq[i];
    c.bitNeeded = m_s->bitNeeded.IsSet(sv);
    c.dataBitsNeeded = m_s->dataBitsNeeded.IsSet(sv);
    c.trackMode = GetPmmMode();
    c.pmmReportMs = m_s->heartbeatMs;
    c.pmmCorrMs = static_cast<uint16_t>(m_s->powerSaveOnMs);
    c.force = single;
    const int16_t index = m_s->cont->Create(static_cast<int16_t>(channel), sv, c);
    TP_LOG(kLevel,
        far ? "<DbgAss><createSO><FAR SV=%i>\n" : "<DbgAss><createSO><DRILL SV=%i> drill list: \n",
        sv);
    // The container refused the object, so both earlier steps are undone: the channel is released
    // and the satellite returns to the front, where the next dispatch finds it. The separate
    // return value makes FillFromQueue stop instead of retrying at once.
    if (index == -2) {
        m_s->chanMgr->Release(static_cast<uint32_t>(channel));
        aq.PushFront(sv);
        return kNotCreated;
    }
    if (index == -1) {
        TpLog::AssertFailed(kModule, __LINE__);
        return static_cast<uint16_t>(channel);
    }
    // aso is indexed by container slot, while the caller gets the channel number. The two must not
    // be mixed up.
    m_s->aso.Set(static_cast<uint32_t>(index));
    return static_cast<uint16_t>(channel);
}

// --- Frequency classes ---

TpHsmStateHandler TpMeAcqMgrAsst::ClassFor(double u) const
{
    // Maps a whole-ppb uncertainty to a state. Feature bit 7 lowers the fcFRESH limit from 99 to
    // 96 and rules out fc300ft, so 98 gives fcFRESH without the bit and fc100 with it.
    const bool wide = (m_s->features & (1u << 7)) != 0;
    const double limit = wide ? 96 : 99;
    TpMeClkAid clk;
    if (m_s->filter != nullptr && m_s->host != nullptr)
        m_s->filter->GetClockAid(clk, m_s->host->NowLms());
    if (u < 30)
        return &Wait4gpsLost;
    // The factory variant needs peAiding together with clock flag 1 or 4; either flag will do.
    if (u <= 50)
        return (m_s->peAiding && (clk.flags.IsSet(1) || clk.flags.IsSet(4))) ? &Fc50factory : &Fc50;
    if (u <= limit)
        return &FcFresh;
    // Must stay ahead of the fc100 and fc300 tests, because it takes over their ranges when the
    // GPS or the GLONASS clock uncertainty is small enough. Placed after them it could never be
    // chosen.
    if (u < 451 && !wide && (clk.gpsUnc < 1.0752688e-4 || clk.glnsUnc < 3.5616438e-4))
        return &Fc300ft;
    if (u <= 115)
        return &Fc100;
    if (u <= 450)
        return &Fc300;
    if (u <= 500)
        return &Fc500;
    // Above 5000 ppb the value is reported as implausible, yet the widest class is still returned,
    // so the machine has a state to go to.
    if (u > 5000)
        TpLog::AssertFailed(kModule, __LINE__);
    return &Fc2000;
}

void TpMeAcqMgrAsst::SelectFreqClass(bool initial)
{
    TpMeClkAid clk;
    const uint32_t now = m_s->host != nullptr ? m_s->host->NowLms() : 0;
    if (m_s->filter != nullptr)
        m_s->filter->GetClockAid(clk, now);
    // Without a valid oscillator estimate the widest class is used.
    TpHsmStateHandler target = &Fc2000;
    if (clk.flags.IsSet(TP_CLK_OSC)) {
        double d = 0.0;
        // During the first-fix period the smallest Doppler uncertainty among aided satellites with
        // signal bit 4 is added. An oscillator uncertainty of 40 ppb with a best Doppler of 30
        // makes about 70, so fcFRESH is chosen rather than an fc50 class.
        if (m_s->host != nullptr && m_s->host->IsFirstFixPeriod() && m_s->filter != nullptr) {
            d = DBL_MAX;
            const TpMeSatAidSet& set = m_s->filter->GetSatAidSet();
            for (const TpMeSatAid& a : set.aid)
                if (a.svId != 0 && a.signals.IsSet(4) && a.dopplerUnc < d)
                    d = a.dopplerUnc;
            // No satellite qualified, so the search's starting value must not leak into the sum;
            // it would make the uncertainty enormous.
            if (d == DBL_MAX)
                d = 0.0;
        }
        const double u = std::floor((clk.oscUnc + d) * 1e9);
        TP_LOG(kLevel,
            "<DbgAss><Tm=%lu> <OscOffPpb(%5.2f, %5.2f)> "
            "<ClkModFlg=%s|%s|%s|%s|%s><DopUnc(%5.2f)>\n",
            static_cast<unsigned long>(now), clk.oscOffset * 1e9, clk.oscUnc * 1e9,
            clk.flags.IsSet(2) ? "SEok" : "SExx", clk.flags.IsSet(1) ? "SBok" : "SBxx",
            clk.flags.IsSet(3) ? "OSok" : "OSxx", clk.flags.IsSet(5) ? "SEgln ok" : "SExx",
            clk.flags.IsSet(4) ? "SBgln ok" : "SBxx", d * 1e9);
        if (u < 0)
            TpLog::AssertFailed(kModule, __LINE__);
        target = ClassFor(u);
    }
    // The machine is not in a state yet, so the choice is only stored, and Initial hands it to
    // InitTran.
    if (initial) {
        m_initialTarget = target;
        return;
    }
    // Staying put matters: entering the same class again would rerun its entry action and restart
    // the window tables at their first value.
    if (!IsIn(target))
        Tran(target);
}

// Shared entry work of the frequency classes. It replaces both step lists and both window tables,
// so nothing from the previous class remains. A negative maxScan means that the limit follows
// scanEnable: 0 when scanning is enabled, 1 when it is not.
void TpMeAcqMgrAsst::EnterClass(const char* name, const uint32_t* search, const float* t1, int n1,
    const float* t2, int n2, bool dropFirst, int maxScan)
{
    static const uint32_t kReacq[] = {3, 18, 19, 20, 0};
    SetStepList(m_search, search);
    SetStepList(m_reacq, kReacq);
    // With dropFirst and scanning off, each table loses its first window. For fc300ft that makes
    // table 0 start at -29 ppb instead of 0, and table 1 at 120 instead of -120. An empty table
    // stays empty.
    const int skip = dropFirst && !m_s->scanEnable ? 1 : 0;
    SetTable(0, t1 + (n1 > skip ? skip : 0), n1 > skip ? n1 - skip : 0);
    SetTable(1, t2 + (n2 > skip ? skip : 0), n2 > skip ? n2 - skip : 0);
    m_maxScan = static_cast<uint8_t>(maxScan >= 0 ? maxScan : (m_s->scanEnable ? 0 : 1));
    TP_LOG(kLevel, "<DbgAss><wait4gpsFreq::%s><ENTRY><MAX_SCAN=%i>\n", name, m_maxScan);
}

TpHsmState TpMeAcqMgrAsst::Initial(TpHsm* me, const TpHsmEvent*)
{
    TpMeAcqMgrAsst* s = Self(me);
    s->SelectFreqClass(true);
    me->InitTran(s->m_initialTarget != nullptr ? s->m_initialTarget : &Fc2000);
    return nullptr;
}

// Parent of wait4gpsFreq and wait4gpsLost: it handles the events whose reaction does not depend on
// the clock uncertainty. m_extraChannels counts channels still owed to earlier requests.
TpHsmState TpMeAcqMgrAsst::Assisted(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgrAsst* s = Self(me);
    me->Log().Trace("assisted", e);
    switch (e->sig) {
    case SO2AS_EXTRA_CHANNEL_NEEDED:
        // A zero parameter withdraws one request. The count is tested first so that it cannot fall
        // below zero.
        if (e->par == 0) {
            if (s->m_extraChannels > 0)
                --s->m_extraChannels;
        } else {
            // If a blind search object exists that is not already waiting to be killed, the blind
            // side is asked to free channels. Otherwise the request is counted, to be met later by
            // an assisted object that offers itself.
            bool any = false;
            for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i) {
                TpMeSrchObjIf* so = s->m_s->bso.IsSet(static_cast<uint32_t>(i))
                    ? s->m_s->cont->Get(i, nullptr)
                    : nullptr;
                any = any || (so != nullptr && !so->IsWaitingToBeKilled());
            }
            if (any && s->m_s->host != nullptr)
                s->m_s->host->ToBlind(AM2BL_REQ2FREE_CHNLS, 3);
            else if (!any)
                ++s->m_extraChannels;
        }
        return nullptr;
    case SO2AS_ACCEPT_MARTYRDOM:
        // The parameter is the slot of the object that offers to die. The offer is taken up only
        // while a channel is owed, and each kill pays off one.
        if (s->m_extraChannels != 0) {
            s->KillChannel(static_cast<int16_t>(e->par), AM2SO_KILL_IMMD);
            --s->m_extraChannels;
        }
        return nullptr;
    case AM2AS_SCAN_ENABLED:
        s->FillFromQueue();
        return nullptr;
    case AM2AS_USER_DYNAMICS_CHANGE: {
        const uint32_t ud
            = s->m_s->filter != nullptr ? s->m_s->filter->GetUserDynamic().State() : 0;
        if (ud > 3)
            TpLog::AssertFailed(kModule, __LINE__);
        // Passing the full set removes the satellite exemption in KillUnsettled, so synchronizing
        // objects without a fresh, tight Doppler go as well.
        if (ud == 3) {
            TpUtlSet all;
            all.SetAll();
            s->KillUnsettled(all);
        }
        return nullptr;
    }
    default:
        return &TpHsm::Top;
    }
}

// The watched satellites are those with an assisted object plus those still queued. With lost set,
// the two result sets are brought in line with the new membership before the queue is served.
void TpMeAcqMgrAsst::OnSvidSetChanged(bool lost)
{
    TpUtlSet now = m_s->SatsOf(m_s->aso);
    for (int16_t i = 0; i < m_s->aq.Length(); ++i)
        now.Set(m_s->aq.At(i));
    if (lost) {
        TpUtlSet added = now, removed = m_svidSet;
        // Bits outside the watched set stay 1, which is what lets IsFull mean that each watched
        // satellite has reported. Going from {5, 7} to {7, 9} clears 9, which is now pending, and
        // sets 5, which no longer holds up the result; 7 keeps what it had.
        added.And(TpUtlSet::MakeNot(m_svidSet));
        removed.And(TpUtlSet::MakeNot(now));
        m_energy.And(TpUtlSet::MakeNot(added));
        m_outcome.And(TpUtlSet::MakeNot(added));
        m_energy.Or(removed);
        m_outcome.Or(removed);
    }
    // Must follow the comparison above, which needs the previous set.
    m_svidSet = now;
    FillFromQueue();
}

TpHsmState TpMeAcqMgrAsst::Wait4gpsFreq(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgrAsst* s = Self(me);
    me->Log().Trace("wait4gpsFreq", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->KillIdle();
        // The parent is entered before its class, so the value that EnterClass stores afterwards
        // is the one that lasts.
        s->m_maxScan = 0;
        TP_LOG(kLevel, "<DbgAss><wait4gpsFreq><ENTRY>\n");
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    case AM2AS_SVIDSET_CHGD:
        s->OnSvidSetChanged(false);
        return nullptr;
    case AM2AS_STOPPED_SCAN:
    case AM2AS_NOEGYFOUND_SCAN:
        // A finished or stopped scan puts the satellite at the back of the scan queue, so the
        // others get their turn before it is scanned again.
        s->m_scanned.Reset(e->par);
        s->RequeueScan(e->par, true);
        return nullptr;
    case AM2AS_STOPPED:
    case AM2AS_GOTEGY:
    case AM2AS_SIG106:
    case AM2AS_NOEGYFOUND:
        // Drill results are only logged in this state; wait4gpsLost is the one that evaluates
        // them.
        TP_LOG(kLevel, "<DbgAss><wait4gpsFreq><%s SV=%i>\n",
            e->sig == AM2AS_GOTEGY           ? "GOTEGY DRILL"
                : e->sig == AM2AS_NOEGYFOUND ? "NOEGY DRILL"
                : e->sig == AM2AS_STOPPED    ? "STOPPED DRILL"
                                             : "GOTEGY SCAN",
            e->par);
        return nullptr;
    case AM2AS_CHAVAIL:
        if (s->HasWork())
            (void)s->DispatchChannel();
        return nullptr;
    case AM2AS_CLKUNC_CHG:
    case AM2AS_CORWTH_ZOOM: {
        // Both flags must be read before SelectFreqClass, which may already have left the old
        // state when it returns.
        const bool was2000 = me->IsIn(&Fc2000);
        const bool was300ft = me->IsIn(&Fc300ft);
        s->SelectFreqClass(false);
        const TpHsmStateHandler now = me->GetState();
        const bool narrowed = now == &Fc50 || now == &Fc100 || now == &Fc300 || now == &Fc500
            || now == &FcFresh || now == &Fc50factory;
        // Assisted objects without a recent peak are killed on a move into fc300ft from another
        // state, or when m_freqClassChanged is set and fc2000 gives way to one of the listed
        // classes. Remaining in fc300ft does not repeat the kill, and a move to wait4gpsLost does
        // not cause one.
        if ((!was300ft && now == &Fc300ft) || (s->m_freqClassChanged && was2000 && narrowed)) {
            TP_LOG(kLevel, "Switch fcState\n");
            s->KillUnmeasured();
            s->m_freqClassChanged = 0;
        }
        return nullptr;
    }
    default:
        return &Assisted;
    }
}

// Builds the handler of one frequency class: it runs Body on entry, absorbs exit and passes other
// events to wait4gpsFreq. A comma in Body must sit inside parentheses, since braces do not stop
// the preprocessor from splitting the argument there.
#define TP_ASST_CLASS(Fn, Name, Body)                                                              \
    TpHsmState TpMeAcqMgrAsst::Fn(TpHsm* me, const TpHsmEvent* e)                                  \
    {                                                                                              \
        TpMeAcqMgrAsst* s = Self(me);                                                              \
        me->Log().Trace(Name, e);                                                                  \
        if (e->sig == Q_ENTRY_SIG) {                                                               \
            Body;                                                                                  \
            return nullptr;                                                                        \
        }                                                                                          \
        if (e->sig == Q_EXIT_SIG)                                                                  \
            return nullptr;                                                                        \
        return &Wait4gpsFreq;                                                                      \
    }

namespace {
// Each name spells out the step codes in order. The closing 0 is required, because SetStepList
// reads until it finds one.
const uint32_t kL16[] = {16, 0};
const uint32_t kL3_13_14_16[] = {3, 13, 14, 16, 0};
const uint32_t kL12_14_16[] = {12, 14, 16, 0};
const uint32_t kL12_16[] = {12, 16, 0};
const uint32_t kL3_16[] = {3, 16, 0};
const uint32_t kL3_11_16[] = {3, 11, 16, 0};
const uint32_t kL3_11_15_16_16[] = {3, 11, 15, 16, 16, 0};
const uint32_t kL3_5[] = {3, 5, 0};
const uint32_t kL3_4[] = {3, 4, 0};
} // namespace

// The two fc50 classes pass 0 as the last argument, so their scan limit ignores scanEnable; the
// remaining classes pass -1 and follow it. A null table with count 0 yields window 0, which is
// what fc500 and fc2000 use for both signals.
TP_ASST_CLASS(Fc50factory, "fc50factory",
    s->EnterClass("fc50factory", kL16, kZero, 1, kFc50Factory2, Count(kFc50Factory2), false, 0))
TP_ASST_CLASS(Fc50, "fc50",
    s->EnterClass("fc50", kL3_13_14_16, nullptr, 0, kFc50T2, Count(kFc50T2), false, 0))
TP_ASST_CLASS(FcFresh, "fcFRESH",
    s->EnterClass("fcFRESH", s->m_s->peAiding ? kL12_16 : kL12_14_16, nullptr, 0, kFresh2,
        Count(kFresh2), true, -1))
TP_ASST_CLASS(Fc100, "fc100",
    s->EnterClass("fc100", kL3_13_14_16, nullptr, 0, kFresh2, Count(kFresh2), true, -1))
TP_ASST_CLASS(Fc300ft, "fc300ft",
    s->EnterClass(
        "fc300ft", kL3_16, kFc300T1, Count(kFc300T1), kFc300ftT2, Count(kFc300ftT2), true, -1))
TP_ASST_CLASS(Fc300, "fc300", {
    const bool wide = (s->m_s->features & (1u << 7)) != 0;
    if (wide)
        s->EnterClass("fc300", kL3_11_15_16_16, kFc300T1, Count(kFc300T1), kFc300T2Wide,
            Count(kFc300T2Wide), false, -1);
    else
        s->EnterClass(
            "fc300", kL3_11_16, kFc300T1, Count(kFc300T1), kFc300T2, Count(kFc300T2), true, -1);
})
TP_ASST_CLASS(Fc500, "fc500", s->EnterClass("fc500", kL3_5, nullptr, 0, nullptr, 0, false, -1))
TP_ASST_CLASS(Fc2000, "fc2000", s->EnterClass("fc2000", kL3_4, nullptr, 0, nullptr, 0, false, -1))

TpHsmState TpMeAcqMgrAsst::Wait4gpsLost(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgrAsst* s = Self(me);
    me->Log().Trace("wait4gpsLost", e);
    switch (e->sig) {
    case Q_ENTRY_SIG: {
        TpMeClkAid clk;
        if (s->m_s->filter != nullptr && s->m_s->host != nullptr)
            s->m_s->filter->GetClockAid(clk, s->m_s->host->NowLms());
        TpUtlSet set;
        // The clock flag is part of the loop condition, so a group is added only when its flag is
        // set. With neither flag the set is empty, and KillUnsettled then spares the synchronizing
        // objects.
        for (uint32_t id = 1; id <= 32 && clk.flags.IsSet(1); ++id)
            set.Set(id);
        for (uint32_t id = 52; id <= 65 && clk.flags.IsSet(4); ++id)
            set.Set(id);
        s->KillUnsettled(set);
        s->m_maxScan = s->m_s->scanEnable ? 0 : 1;
        static const uint32_t kFirst[] = {13, 17, 0};
        static const uint32_t kLater[] = {13, 14, 17, 0};
        static const uint32_t kReacq[] = {18, 19, 20, 0};
        // Before the first fix the search list lacks step 14. AM2AS_FIRST_FIX_REACHED later
        // installs the longer list without leaving the state.
        const bool first = s->m_s->host != nullptr && s->m_s->host->IsFirstFixPeriod();
        s->SetStepList(s->m_search, first ? kFirst : kLater);
        s->SetStepList(s->m_reacq, kReacq);
        s->SetTable(0, nullptr, 0);
        s->SetTable(1, nullptr, 0);
        TpUtlSet now = s->m_s->SatsOf(s->m_s->aso);
        for (int16_t i = 0; i < s->m_s->aq.Length(); ++i)
            now.Set(s->m_s->aq.At(i));
        s->m_svidSet = now;
        // Watched satellites start at 0, meaning no result yet, and the others at 1, so they
        // cannot delay the test for a full outcome set.
        s->m_energy = TpUtlSet::MakeNot(now);
        s->m_outcome = s->m_energy;
        TP_LOG(kLevel, "<DbgAss><wait4gpsLost><ENTRY SVIDSET=\n");
        return nullptr;
    }
    case Q_EXIT_SIG:
        return nullptr;
    case AM2AS_SVIDSET_CHGD:
        s->OnSvidSetChanged(true);
        return nullptr;
    case AM2AS_GOTEGY:
        // One satellite with energy is enough to hold the state: its bit makes the intersection
        // test under AM2AS_NOEGYFOUND fail while it is still watched.
        s->m_energy.Set(e->par);
        s->m_outcome.Set(e->par);
        TP_LOG(kLevel, "<DbgAss><wait4gpsLost><GOTEGY DRILL SV=%i>\n", e->par);
        return nullptr;
    case AM2AS_NOEGYFOUND: {
        s->m_energy.Reset(e->par);
        s->m_outcome.Set(e->par);
        TP_LOG(kLevel, "<DbgAss><wait4gpsFreq><NOEGY DRILL SV=%i>\n", e->par);
        TpUtlSet watched = s->m_s->SatsOf(s->m_s->aso);
        for (int16_t i = 0; i < s->m_s->aq.Length(); ++i)
            watched.Set(s->m_s->aq.At(i));
        // Reselects the class once each watched satellite has reported and none has energy. With 5
        // and 9 watched, a miss on 5 leaves 9 pending; a miss on 9 then completes the set and
        // triggers the choice. If the uncertainty is still below 30 ppb, SelectFreqClass finds the
        // same state and nothing moves.
        if (s->m_outcome.IsFull() && !watched.Intersects(s->m_energy))
            s->SelectFreqClass(false);
        return nullptr;
    }
    case AM2AS_STOPPED_SCAN:
    case AM2AS_NOEGYFOUND_SCAN:
        s->m_scanned.Reset(e->par);
        s->RequeueScan(e->par, true);
        return nullptr;
    case AM2AS_CHAVAIL:
        if (s->HasWork())
            (void)s->DispatchChannel();
        return nullptr;
    case AM2AS_CLKUNC_CHG:
        // A changed clock uncertainty can end this state at once, without waiting for the
        // satellites to report.
        s->SelectFreqClass(false);
        return nullptr;
    case AM2AS_FIRST_FIX_REACHED: {
        static const uint32_t kList[] = {13, 14, 17, 0};
        s->SetStepList(s->m_search, kList);
        return nullptr;
    }
    case AM2AS_STOPPED:
    case AM2AS_SIG106:
        return nullptr;
    default:
        return &Assisted;
    }
}

// reach-kept: debugging hook: the tests and a debugger read the current state by its name
const char* TpMeAcqMgrAsst::StateName() const
{
    struct Name {
        TpHsmStateHandler h;
        const char* n;
    };
    // Lists the leaf states only. A new frequency class needs an entry here, or its name reads as
    // "?".
    static const Name kNames[] = {{&Wait4gpsLost, "wait4gpsLost"}, {&Fc50factory, "fc50factory"},
        {&Fc50, "fc50"}, {&FcFresh, "fcFRESH"}, {&Fc100, "fc100"}, {&Fc300ft, "fc300ft"},
        {&Fc300, "fc300"}, {&Fc500, "fc500"}, {&Fc2000, "fc2000"}};
    for (const Name& n : kNames)
        if (GetState() == n.h)
            return n.n;
    return "?";
}
