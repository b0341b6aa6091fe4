// Request state machine: the states and their timers, request admission and activation, the
// keep-alive timers, the measurement cycle that turns each measurement set into reports for
// the active requests, and the application of held assistance data.
#include "TpReqSm.h"

#include "TpMeAidRecords.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "TpHsmEventPump.h"
#include "TpLog.h"
#include "TpMeasEng.h"
#include "TpMeas.h"
#include "TpNvMem.h"
#include "TpPeCallbacks.h"
#include "TpPeMsmtMgr.h"
#include "TpPeTimeManager.h"
#include "TpPosEng.h"
#include "TpSettings.h"

namespace {
constexpr int kInfo = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_INFO);
constexpr int kNotice = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_NOTICE);
constexpr uint8_t kHsmLevel = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_DEBUG);
constexpr int kPpsLevel = 71;
constexpr int kStatusDumpLevel = 6;
constexpr uint32_t kWeekMs = 604800000u;
// Tested for being clear. Without this bit a time that needs a reset ends the session in standby
// with TP_DEATH_BAD_TIME; with it the session goes on.
constexpr uint32_t kPsfRestartOnBadTime = 1u << 16;
// Tested for being clear as well: without this bit, aided time puts the stored time records out of
// use, and a time that needs a reset costs one more group of records.
constexpr uint32_t kPsfDerateTimeAiding = 1u << 14;
constexpr uint32_t kPqyRefreshMs = 1800000;
// In a session without a chip this is the spacing of the empty measurement sets that keep the
// cycle going.
constexpr uint32_t kNullMeTickMs = 1000;

TpReqSm* Self(TpHsm* me) { return static_cast<TpReqSm*>(me); }

// Zero and negative values end at 0 before the cast, which keeps a negative number away from the
// conversion to unsigned. 2.5 gives 3.
uint32_t RoundHalfUp(double value)
{
    return value <= 0.0 ? 0u : static_cast<uint32_t>(value + 0.5);
}

// Advances a held time by the time it waited, across the week end.
void AdvanceTime(uint16_t* week, uint32_t* towMs, uint32_t waitedMs)
{
    // The sum is made in 64 bits so that a long wait cannot wrap it, and the loop copes with waits
    // of several weeks. 604799000 ms plus 3000 ms waited gives 2000 ms in the next week.
    uint64_t tow = static_cast<uint64_t>(*towMs) + waitedMs;
    while (tow > 604799999u) {
        tow -= kWeekMs;
        ++*week;
    }
    *towMs = static_cast<uint32_t>(tow);
}

// Going through a signed difference gives the short way round when the millisecond counter has
// wrapped: 5 and 4294967290 are 11 apart. The negation is done in 64 bits because the lowest
// 32-bit value has no positive counterpart.
uint32_t AbsDiff(uint32_t a, uint32_t b)
{
    const int32_t d = static_cast<int32_t>(a - b);
    return static_cast<uint32_t>(d < 0 ? -static_cast<int64_t>(d) : d);
}
} // namespace

// ---- input record -------------------------------------------------------------------------

void TpReqSmInput::AssignWithoutRequests(const TpReqSmInput& other)
{
    *this = other;
    // A request has one owner, who frees it. Clearing the copied pointers leaves that to the other
    // record; the copied count stays, and its empty entries are passed over when they are popped.
    for (TpRequest*& entry : pending)
        entry = nullptr;
}

// The list is a stack, so the request pushed last is popped first. On -1 the list was full and the
// request still belongs to the caller, who has to release it.
int TpReqSmInput::PushRequest(TpRequest* request)
{
    if (pendingCount >= kMaxPending)
        return -1;
    pending[pendingCount++] = request;
    return 0;
}

// A null answer has two meanings: the list is empty, or the slot was emptied by TakeRequest. A
// loop that drains the list must therefore test pendingCount and not the pointer.
TpRequest* TpReqSmInput::PopRequest()
{
    if (pendingCount == 0)
        return nullptr;
    TpRequest* request = pending[--pendingCount];
    pending[pendingCount] = nullptr;
    return request;
}

bool TpReqSmInput::HasPendingType(int32_t type) const
{
    const int count = pendingCount < kMaxPending ? pendingCount : kMaxPending;
    for (int i = 0; i < count; ++i) {
        if (pending[i] != nullptr && pending[i]->GetType() == type)
            return true;
    }
    return false;
}

// The answer is -1 when no factory test is pending, which keeps it apart from an item value of 0.
int32_t TpReqSmInput::GetPendingFactTestItems() const
{
    const int count = pendingCount < kMaxPending ? pendingCount : kMaxPending;
    for (int i = 0; i < count; ++i) {
        if (pending[i] != nullptr && pending[i]->GetType() == TP_REQ_FACTORY_TEST) {
            return pending[i]->GetTestItems();
        }
    }
    return -1;
}

// Empties the whole stack into a scratch array, frees the match on the way and pushes the rest
// back from the end. With A, B, C pending and B removed, the scratch holds C, A and the list
// becomes A, C. A request that is not held changes nothing.
void TpReqSmInput::RemoveRequest(TpRequest* request)
{
    TpRequest* scratch[kMaxPending] = {};
    int taken = 0;
    while (pendingCount > 0) {
        TpRequest* entry = PopRequest();
        if (entry != nullptr && entry == request) {
            entry->ReportRelease();
            TpRequest::Free(entry);
            continue;
        }
        scratch[taken++] = entry;
    }
    // Push the others back in their order (the release callback may have pushed a new one).
    for (int i = taken - 1; i >= 0; --i) {
        // If the release callback has filled the list in the meantime, an old request may no
        // longer fit. It is then released and freed here, since nobody else holds it any more.
        if (PushRequest(scratch[i]) != 0 && scratch[i] != nullptr) {
            scratch[i]->ReportRelease();
            TpRequest::Free(scratch[i]);
        }
    }
}

// The number of pops is limited as well as the count, because a release callback may push a new
// request. Without the limit such a callback could keep the loop running without end.
void TpReqSmInput::DeleteAllRequests()
{
    for (int i = 0; i < kMaxPending && pendingCount > 0; ++i) {
        TpRequest* entry = PopRequest();
        if (entry == nullptr)
            continue;
        entry->ReportRelease();
        TpRequest::Free(entry);
    }
}

// ---- construction -------------------------------------------------------------------------

TpReqSm::TpReqSm(const TpReqSmParts& parts)
    : TpHsmActive(&TpReqSm::Initial, "pesmRqRtr", kHsmLevel),
      parts_(parts),
      bag_(parts.settings),
      pmm_(kHsmLevel, parts.pump, parts.posMgr != nullptr ? parts.posMgr : &defaultPosMgr_,
          parts.settings != nullptr && parts.settings->IsFeatureOn(7), false)
{
    Start(kPriority, ring_, kQueueSize);
    if (parts_.pump != nullptr)
        parts_.pump->Register(this);
    farState_.Set(kFarRestart);
    // SBAS satellites are searched only once their supervision lets them.
    for (uint32_t id = 33; id <= 51; ++id)
        excluded_.Set(id);
    excludedCopy_ = excluded_;
    for (TpMeSatAid& a : initialAids_.aid) {
        a.Init();
        a.svId = TP_ME_SV_UNUSED;
    }
}

// Termination and the cleanup pass are both needed: the first ends the active handlers and the
// second takes them out of the bag. The machine unregisters only while the pump's slot still holds
// it, so that another object at the same priority is not removed by mistake.
TpReqSm::~TpReqSm()
{
    bag_.TerminateAll();
    bag_.CleanupPass();
    DeleteAllPending();
    if (parts_.pump != nullptr && parts_.pump->GetSlot(kPriority) == this) {
        parts_.pump->Unregister(this);
    }
}

bool TpReqSm::IsNullMe() const { return parts_.settings != nullptr && parts_.settings->IsNullMe(); }
uint32_t TpReqSm::Psf() const { return parts_.settings != nullptr ? parts_.settings->GetPsf() : 0; }

// Three sources in falling order of preference: the chip's count, the stamp of the current set and
// the host's clock. They need not share an origin, so a value taken before the chip's count is
// known should not be compared with a later one.
uint32_t TpReqSm::NowLms() const
{
    if (parts_.timeMgr != nullptr && parts_.timeMgr->GetCurrentLms() != TpPeTimeManager::kUnknown) {
        return parts_.timeMgr->GetCurrentLms();
    }
    if (currentMeas_ != nullptr)
        return currentMeas_->timeLms;
    return TpLog::GetTimeMs();
}

// Runs the reaction at once, inside the caller, while PostFifo queues the event. Whatever the
// reaction reads, such as input_ or stopped_, must be stored before this call, and the state may
// have changed when it returns.
void TpReqSm::Send(uint8_t sig, uint8_t par)
{
    const TpHsmEvent e{sig, par};
    Dispatch(&e);
}

// reach-kept: debugging hook: the tests and a debugger read the current state by its name
const char* TpReqSm::GetStateName() const
{
    const TpHsmStateHandler s = GetState();
    if (s == &TpReqSm::Idle)
        return "idle";
    if (s == &TpReqSm::Standby)
        return "standby";
    if (s == &TpReqSm::Wait4Me)
        return "wait4me";
    if (s == &TpReqSm::Wait4NullMe)
        return "wait4nullme";
    if (s == &TpReqSm::Processing)
        return "processing";
    return "?";
}

void TpReqSm::DeathCause(int32_t cause)
{
    if (parts_.posEng != nullptr)
        parts_.posEng->SetDeathCause(cause);
}

void TpReqSm::DropNvRecords(uint32_t mask)
{
    if (parts_.nvMem != nullptr)
        parts_.nvMem->SetDataToIgnore(mask, false);
}

// When the bag's pass answers true, the keep-alive timers start anew, so the time they measure
// begins with the cleanup and not with the start of the session.
void TpReqSm::CleanupPass()
{
    if (bag_.CleanupPass())
        StartWarmStandbyTimers();
}

// Leaves ten seconds beyond the shortest report period: a period of 1000 ms gives 11000 ms. Each
// measurement set arms it again, so it expires only when sets stay away.
void TpReqSm::ArmProcessingWatchdog()
{
    watchdog_.Arm(this, PE2PE_WATCHDOG, 0, bag_.GetMinPeriod() + 10000u);
}

// ---- operations of the engine instance ----------------------------------------------------

void TpReqSm::StartRequest(TpRequest* request)
{
    if (request == nullptr)
        return;
    request->SetStartTime(TpLog::GetTimeMs());
    const int32_t type = request->GetType();
    // The preset status covers the refusals by rule; a full pending list answers
    // TP_REQ_STATUS_REFUSED instead. A factory test tolerates no company: nothing is admitted
    // beside one, and it is not admitted beside any other request, pending or active.
    bool admitted = false;
    int32_t status = TP_REQ_STATUS_BAD_PARAMS;
    if (bag_.HasType(TP_REQ_FACTORY_TEST) || input_.HasPendingType(TP_REQ_FACTORY_TEST)) {
        TP_LOG(
            kInfo, "TpReqSm: TP_REQ_FACTORY_TEST already started, do not accept other requests!\n");
    } else if (type == TP_REQ_QUERY_CNTIN
        && (parts_.settings == nullptr || !parts_.settings->HasRef())) {
        TP_LOG(kInfo,
            "TpReqSm: TP_REQ_QUERY_CNTIN incompatible because CNTIN is not specified in "
            "the freq plan!\n");
    } else if (type == TP_REQ_FACTORY_TEST && (input_.pendingCount != 0 || !bag_.IsEmpty())) {
        // Refused without a log line.
    } else {
        admitted = input_.PushRequest(request) == 0;
        status = admitted ? TP_REQ_STATUS_ACCEPTED : TP_REQ_STATUS_REFUSED;
        const char* name = request->GetName();
        TP_LOG(kInfo, "TpReqSm: add pend req %s %s\n", name != nullptr ? name : "",
            admitted ? "ok" : "err");
    }
    // The status goes out before the event is sent, because in processing the event activates the
    // request at once and may even release and free it before Send returns.
    request->ReportStatus(status);
    if (!admitted) {
        request->ReportRelease();
        TpRequest::Free(request);
        return;
    }
    Send(US2PE_START_REQUEST);
}

// stopped_ hands the request to the state's reaction, which runs inside Send, and is cleared
// afterwards so that no pointer to a freed request stays behind. For a periodic request the
// keep-alive timers start first, so they are already armed when the bag becomes empty.
void TpReqSm::StopRequest(TpRequest* request)
{
    stopped_ = request;
    if (request != nullptr && request->GetType() == TP_REQ_PERIODIC)
        StartWarmStandbyTimers();
    Send(US2PE_STOP_REQUEST);
    stopped_ = nullptr;
}

void TpReqSm::StopAllRequests(bool flag) { Send(US2PE_STOP_ALL_REQUESTS, flag ? 1 : 0); }

// The pattern of the assistance setters: store the data, mark its kind, send the event. There is
// one slot for each kind, so data not yet applied is replaced by the next of its kind. Ephemerides
// for several satellites still get through, as the states that take the event apply each one at
// once.
int TpReqSm::SetAsstEph(const TpAsstEph& eph, uint16_t svId)
{
    input_.eph = eph;
    input_.ephSats.Set(svId);
    input_.kinds.Set(TP_INPUT_EPH);
    Send(US2PE_ASSTDATA);
    return 1;
}

int TpReqSm::SetAsstAlm(const TpAsstAlm& alm, uint16_t svId)
{
    input_.alm = alm;
    input_.almSats.Set(svId);
    input_.kinds.Set(TP_INPUT_ALM);
    Send(US2PE_ASSTDATA);
    return 1;
}

int TpReqSm::SetAsstIono(const TpAsstIono& iono)
{
    input_.iono = iono;
    input_.kinds.Set(TP_INPUT_IONO);
    Send(US2PE_ASSTDATA);
    return 1;
}

int TpReqSm::SetAsstUtc(const TpAsstUtc& utc)
{
    input_.utc = utc;
    input_.kinds.Set(TP_INPUT_UTC);
    Send(US2PE_ASSTDATA);
    return 1;
}

int TpReqSm::SetAsstAcq(const TpAsstAcq& acq)
{
    input_.acq = acq;
    input_.acqReceiptMs = TpLog::GetTimeMs();
    input_.kinds.Set(TP_INPUT_ACQ);
    Send(US2PE_ASSTDATA);
    return 1;
}

int TpReqSm::SetAsstPos(const TpAsstPos& pos, uint32_t accuracy)
{
    input_.pos = pos;
    input_.posAccuracy = accuracy;
    input_.kinds.Set(TP_INPUT_POS);
    Send(US2PE_ASSTDATA);
    return 1;
}

int TpReqSm::SetAsstTime(const TpGpsTime& time, uint32_t uncertaintyMs)
{
    input_.time = time;
    input_.timeUncertaintyMs = uncertaintyMs;
    // The time may have to wait for the chip. ApplyAsstData uses this stamp to advance it by the
    // time it was held.
    input_.timeReceiptMs = TpLog::GetTimeMs();
    input_.kinds.Set(TP_INPUT_TIME);
    // Aided time replaces the stored one: the stored time records are marked to be ignored, so
    // that a later read cannot bring the older time back.
    if ((Psf() & kPsfDerateTimeAiding) == 0) {
        TP_LOG(kInfo, "SetAsstTime: ignore NVMEM time\n");
        DropNvRecords(4);
    }
    Send(US2PE_ASSTDATA);
    return 1;
}

void TpReqSm::SetRefClock(int32_t offsetPpb, uint16_t uncertaintyPpb, uint32_t ageS)
{
    input_.refClock.offsetPpb = offsetPpb;
    input_.refClock.uncertaintyPpb = uncertaintyPpb;
    input_.refClock.ageS = ageS;
    input_.kinds.Set(TP_INPUT_REFCLOCK);
    Send(US2PE_ASSTDATA);
}

int TpReqSm::SetFixStatus(const TpPe_FixStatus* fix, int flag)
{
    if (fix == nullptr)
        return 0;
    // A fix from outside is served in two ways. The handlers and the platform get it at once,
    // outside the measurement cycle, and afterwards it is held as an aid for position and time.
    // The handlers must have the fix before the NMEA pass and the reports that read it, and the
    // cleanup comes last so that requests it completes can still report.
    TP_LOG(kInfo, "SetFixStatus [  %f %f %f ]\n", fix->latitude, fix->longitude, fix->altitude);
    bag_.SetFixStatus(*fix, flag);
    TpPeBurstInput burst;
    bag_.NmeaPass(burst);
    ReportFixToPlatform(*fix);
    bag_.ReportFixes();
    input_.extFix = *fix;
    input_.fixReceiptMs = TpLog::GetTimeMs();
    input_.kinds.Set(TP_INPUT_EXTFIX);
    Send(US2PE_ASSTDATA);
    CleanupPass();
    waitForUser_.Disarm();
    return 1;
}

void TpReqSm::OnNewMeas(uint8_t code) { Send(ME2PE_NEW_MEAS, code); }
void TpReqSm::OnCommBreakdown() { Send(PE2PE_COMMUNICATION_BREAKDOWN); }
void TpReqSm::OnMeIsOn() { Send(ME2PE_ME_IS_ON); }
// Queued and not dispatched, so the reaction does not run inside a state action still in progress,
// such as the entry of standby, which is what sends the chip there.
void TpReqSm::OnMeIsOff() { TP_ASSERT(PostFifo(ME2PE_ME_IS_OFF)); }

// Replays a kept record as if its content had just come in. After the first event the machine may
// be in another state, and the assistance is then applied or held as that state sees fit.
void TpReqSm::RestoreInput(const TpReqSmInput& record)
{
    input_.Assign(record);
    if (input_.pendingCount != 0)
        Send(US2PE_START_REQUEST);
    if (input_.AnyKind())
        Send(US2PE_ASSTDATA);
}

// reach-kept: the pulse's GPS time comes from the platform's time source, which no part of this
// build gives (the job's pulse listener logs that it has none)
void TpReqSm::SetSyncinPulseTime(const TpGpsTime& time, int32_t direction)
{
    bag_.SetSyncinPulseTime(time, direction);
}
void TpReqSm::SetSyncinEvent(int32_t status, double timeLms)
{
    bag_.SetSyncinEvent(status, timeLms);
}
void TpReqSm::SetFactoryTestResult(const int32_t* values, int count)
{
    bag_.SetFactoryTestResult(values, count);
}
void TpReqSm::SetFrameData(const TpPeSubFrame& frame) { bag_.SetFrameData(frame); }

void TpReqSm::SetPpsSettings(bool enable, int32_t cableDelay, uint32_t secondValue)
{
    ppsEnable_ = enable ? 1 : 0;
    ppsCableDelay_ = cableDelay;
    ppsSecondValue_ = secondValue;
    // Once the burst has been set up, a change is due with the next measurement cycle. Before that
    // it is only stored, and the first valid fix with PPS on makes it due.
    if (burstSent_ != 0)
        ppsDue_ = 1;
}

void TpReqSm::SetPpsPlatformTime(const TpPpsTimeStamp& stamp)
{
    platformTime_ = stamp;
    platformTimeSet_ = 1;
}

void TpReqSm::StartCntin()
{
    TpPeCntinMgr* cntin = parts_.posEng != nullptr ? parts_.posEng->GetCntinMgr() : nullptr;
    if (cntin != nullptr)
        cntin->Start();
    else
        Links().CntinStart();
}

void TpReqSm::SetCntinMeas(int32_t status, double offsetPpb, double uncertaintyPpb)
{
    TP_LOG(kInfo, "TpReqSm::SetCntinMeas(%d, %f PPB, %f PPB)\n", static_cast<int>(status),
        offsetPpb, uncertaintyPpb);
    // Only status 1 touches the oscillator data. An offset of 10000 ppb or more turns the status
    // into 2, and this changed status is what the requests are told.
    if (status == 1) {
        if (std::fabs(offsetPpb) >= 10000.0) {
            TP_LOG(kInfo,
                "Osc Manager not updated with CNTIN because Freq out of range (|%f| > "
                "10000PPB)\n",
                offsetPpb);
            status = 2;
        } else {
            double offset = 0.0, uncertainty = 0.0;
            uint32_t stamp = 0;
            Links().GetOscOff(&offset, &uncertainty, &stamp);
            // The 3 ppb allowance lets a count about as good as the held value replace it. With 50
            // ppb held, a count of 52 ppb is taken and stored as 49, while one of 54 gives 51 and
            // is ignored. The requests still get the figure without the allowance.
            const double candidate = uncertaintyPpb - 3.0;
            if (candidate <= uncertainty * 1e9) {
                Links().SetOscOff(offsetPpb * 1e-9, candidate * 1e-9);
            } else {
                TP_LOG(kInfo,
                    "Osc Manager not updated with CNTIN because uncertainty not better(%f > "
                    "%f)\n",
                    candidate, uncertainty * 1e9);
            }
        }
    }
    bag_.SetCntinMeas(status, offsetPpb, uncertaintyPpb);
}

// ---- admission, activation, keep-alive ----------------------------------------------------

void TpReqSm::ActivatePendingRequests()
{
    const uint32_t now = NowLms();
    // Must see the requests while they are still in the pending list; a request popped below and
    // not yet in the bag would be missed by both of its tests.
    UpdateWaitForUserTimer();
    TpPeRqHdlrParts handlerParts;
    handlerParts.posMgr = parts_.posMgr != nullptr ? parts_.posMgr : &defaultPosMgr_;
    handlerParts.timeMgr = parts_.timeMgr;
    handlerParts.reference = parts_.settings != nullptr ? parts_.settings->GetDbValue() : 0.0;
    handlerParts.links = &Links();
    handlerParts.psf = parts_.settings != nullptr ? parts_.settings->GetPsf() : 0;
    // Works the stack down from the request pushed last. The loop goes by the count, because a
    // slot emptied by TakeRequest comes out as null and must not end it early.
    while (input_.pendingCount != 0) {
        TpRequest* request = input_.PopRequest();
        if (request == nullptr) {
            TP_LOG(kNotice, "TpReqSm: Empty request bag (retest=%d)\n",
                input_.pendingCount != 0 ? 1 : 0);
            continue;
        }
        // Finished handlers go first, so that their slots are free for the request about to be
        // added.
        CleanupPass();
        bool timedOut = false;
        const int added = bag_.AddNewRequest(request, now, handlerParts, &timedOut, nullptr);
        const char* name = request->GetName();
        TP_LOG(kInfo, "TpReqSm: add actv req %s%s%s\n", name != nullptr ? name : "",
            added == 0 ? " ERR" : "", added != 0 && timedOut ? " TIMEOUT" : "");
        // On 0 the bag has not taken the request, so it is still owned here and has to be
        // released. A request that has timed out, by contrast, was added: the cleanup at the end
        // of the loop removes it.
        if (added == 0) {
            request->ReportRelease();
            TpRequest::Free(request);
            continue;
        }
        const int32_t type = request->GetType();
        switch (type) {
        case TP_REQ_PERIODIC:
        case TP_REQ_SINGLE_SHOT:
        case TP_REQ_MEAS_SINGLE_SHOT:
        case TP_REQ_MEAS_PERIODIC:
        case TP_REQ_QUERY_SYNCIN:
        case TP_REQ_QUERY_RQD_ASST_DATA:
            if (!timedOut)
                input_.kinds.Set(TP_INPUT_ASST_REPORT);
            if (type == TP_REQ_QUERY_SYNCIN && parts_.chip != nullptr)
                parts_.chip->armSYNCIN(true);
            break;
        case TP_REQ_TIMER:
            ArmUserTimer();
            break;
        case TP_REQ_QUERY_CNTIN:
            StartCntin();
            break;
        case TP_REQ_FACTORY_TEST:
            if (parts_.chip != nullptr) {
                parts_.chip->MeasureRefTime();
                if (request->GetTestItems() == 0) {
                    TpReqTestParams p;
                    request->GetTestParams(&p);
                    // Zero for both start and end means that the caller left the sweep open, and
                    // the defaults depend on the band and on one feature bit. Test satellite 55
                    // without that bit gets band flag 0 and a sweep from -2932 to 2932 in steps of
                    // 533.
                    if (p.start == 0 && p.end == 0) {
                        const int16_t glns = request->GetTestGlnsSat();
                        p.bandFlag = (glns >= 52 && glns <= 65) ? 0 : 1;
                        p.lastFlag = 0;
                        p.acqTime = 1000;
                        const bool wide = (Psf() & 0x8000u) != 0;
                        if (p.bandFlag == 1) {
                            p.start = wide ? 195469 : 197112;
                            p.end = wide ? 204532 : 202888;
                            p.step = wide ? 394 : 525;
                        } else {
                            p.start = wide ? -4600 : -2932;
                            p.end = wide ? 4601 : 2932;
                            p.step = wide ? 400 : 533;
                        }
                    }
                    parts_.chip->CWTest(p.start, p.end, p.step, p.acqTime, p.bandFlag, p.lastFlag);
                    // Puts the session into the mode without a chip, in which processing ignores
                    // its watchdog and so does not take missing measurement sets for a broken link
                    // during the test.
                    if (parts_.settings != nullptr)
                        parts_.settings->SetNullMe();
                }
            }
            break;
        default:
            break;
        }
        if (timedOut || type == TP_REQ_QUERY_GPS_DATA)
            CleanupPass();
    }
    const int32_t accuracy = bag_.GetAccuracyMaskForKf();
    const int32_t remaining = bag_.GetRemainingMs();
    // The filter is told whole seconds, so 4500 ms goes out as 4. A negative remainder is passed
    // as 0xFFFF, the largest value the parameter can hold.
    const uint16_t timeLeft = remaining < 0 ? 0xFFFF : static_cast<uint16_t>(remaining / 1000);
    Links().KfSetRequestParams(accuracy, timeLeft, bag_.IsRareFixMode() ? 1 : 0);
}

// The timer runs while no position, measurement or factory-test request is active or pending. Its
// expiry ends a session that assistance alone has opened: processing with an empty bag goes to
// standby, and the wait states drop what they hold. ApplyAsstData calls this too, so each new aid
// starts the wait again.
void TpReqSm::UpdateWaitForUserTimer()
{
    bool wanted = false;
    for (int32_t type : {TP_REQ_PERIODIC, TP_REQ_SINGLE_SHOT, TP_REQ_MEAS_SINGLE_SHOT,
             TP_REQ_MEAS_PERIODIC, TP_REQ_FACTORY_TEST}) {
        if (bag_.HasType(type) || input_.HasPendingType(type))
            wanted = true;
    }
    const uint32_t wait = parts_.settings != nullptr ? parts_.settings->GetWait4UserTimeout() : 0;
    if (!wanted) {
        waitForUser_.Arm(this, PE2PE_WAIT_FOR_USER_TIMEOUT, 0, wait);
    } else {
        waitForUser_.Disarm();
    }
}

// A timeout of 0 leaves its timer alone. While the first timer runs, the filter goes on without
// any request; when only the second is left, ProcessMeas stops the search but the session stays
// open.
void TpReqSm::StartWarmStandbyTimers()
{
    if (parts_.settings == nullptr)
        return;
    const uint32_t t1 = parts_.settings->GetWarmStandbyTimeout1();
    const uint32_t t2 = parts_.settings->GetWarmStandbyTimeout2();
    if (t1 != 0) {
        warm1_.Arm(this, PE2PE_WARM_STANDBY_TIMEOUT1, 0, t1);
        TP_LOG(kInfo, "Start Warm Standby Timer1: %d.\n", static_cast<int>(t1));
    }
    if (t2 != 0) {
        warm2_.Arm(this, PE2PE_WARM_STANDBY_TIMEOUT2, 0, t2);
        TP_LOG(kInfo, "Start Warm Standby Timer2: %d.\n", static_cast<int>(t2));
    }
}

void TpReqSm::ArmUserTimer()
{
    user_.Arm(this, PE2PE_USER_TIMER_REQUEST, 0, bag_.GetNextTimerMs());
}

// ---- measurement cycle --------------------------------------------------------------------

void TpReqSm::ReportFixToPlatform(const TpPe_FixStatus& fix)
{
    if (parts_.callbacks != nullptr)
        parts_.callbacks->ReportFix(&fix);
}

double TpReqSm::PpsOffsetOf(const TpGpsTime& time)
{
    // The offset takes the millisecond within the second as it is (1234567.250 ms gives
    // -567.25); the aiding value brings it into -500..500 afterwards.
    const uint32_t f = time.towMs % 1000u;
    return -(f + time.us * 0.001 + time.ns * 0.000001);
}

// The cable delay is divided by 1000 to match the offset in milliseconds. A delay of 250 and an
// offset of -567.25 give -567, which one turn of the first loop brings to 433.
double TpReqSm::PpsAidingValue(int32_t cableDelay, double offsetMs)
{
    double b = cableDelay / 1000.0 + offsetMs;
    while (b < -500.0)
        b += 1000.0;
    while (b > 500.0)
        b -= 1000.0;
    return b;
}

void TpReqSm::ProcessMeas(uint8_t /*code*/)
{
    // The cycle reads its set from currentMeas_ and the measurement manager, so the caller must
    // have put the set there first. The order of the steps carries meaning: handlers get the fix
    // before they format or report it, and they are cleaned up after reporting, so a request that
    // ends in this cycle still delivers its last result.
    const uint32_t now = NowLms();
    // The chip's power state of this set (the engine's power-mode byte, taken from the set's
    // sleep, run and measurement counts) to the power-mode manager, and the engine fix's
    // aiding state from it.
    pmm_.OnNewMeas(parts_.posEng != nullptr ? parts_.posEng->GetPowerMode()
            : currentMeas_ != nullptr       ? TpPosEng::PowerModeOf(*currentMeas_)
                                            : 0);
    if (parts_.engineFix != nullptr)
        parts_.engineFix->SetAidingState(pmm_.IsEnabled(), !pmm_.IsChipInSave());
    // 1. Ticks.
    bag_.OnTick(now);
    // 2. With PPS output on: the PPS goes to the platform as the fix event, and the platform's
    // time stamp of it (year 0 when none came since the last cycle) becomes the engine fix's
    // second date-time; the stamp is used once.
    if (ppsEnable_ != 0) {
        if (TpPeCallbacks* cb = parts_.posEng != nullptr ? parts_.posEng->GetCallbacks() : nullptr;
            cb != nullptr)
            cb->ReportFixEvent(now, platformTimeSet_);
        if (parts_.engineFix != nullptr) {
            TpPeDateTime stamp;
            stamp.year = platformTime_.year;
            stamp.month = platformTime_.month;
            stamp.day = platformTime_.day;
            stamp.hour = platformTime_.hour;
            stamp.minute = platformTime_.minute;
            stamp.second = platformTime_.second;
            stamp.millisecond = static_cast<int16_t>(platformTime_.millisecond);
            parts_.engineFix->SetSecondDateTime(&stamp);
        }
        platformTime_ = TpPpsTimeStamp{};
        platformTimeSet_ = 0;
    }
    // 3. The filter runs only while position or measurement requests (or keep-alive) need it.
    const TpUtlSet types = bag_.GetTypeSet();
    // Takes the place of a missing engine fix, so that the steps below can read the fix without
    // testing for null.
    TpPe_FixStatus emptyFix;
    TpPe_FixStatus* fix = parts_.engineFix != nullptr ? parts_.engineFix : &emptyFix;
    bool filterRan = false;
    bool needsFilter = false;
    // PrepareProcessing uses the same type numbers to decide whether a session searches. The two
    // lists have to be changed together.
    for (uint32_t t : {0u, 1u, 2u, 3u, 4u, 6u})
        needsFilter = needsFilter || types.IsSet(t);
    // The handlers get the cycle's fix here, from the filter or, for a factory test alone, the
    // engine fix as it stands.
    if (!needsFilter && !warm1_.IsArmed() && !IsNullMe()) {
        if (types.IsSet(TP_REQ_FACTORY_TEST)) {
            bag_.SetFixStatus(*fix, 0);
            filterRan = true;
        }
    } else {
        Links().KfSetMsmt(bag_, parts_.msmt, fix);
        bag_.SetFixStatus(*fix, 0);
        filterRan = true;
        if (Links().KfCheckAfterMsmt())
            restart_ = 1;
    }
    // 4. Engine status record.
    bool reportFlag = false;
    if (currentMeas_ != nullptr)
        reportFlag = status_.OnMeas(*currentMeas_, TpLog::GetTimeMs());
    bag_.SetStatusRecord(status_);
    // 5. A valid fix aids the next start and may trigger the first NV write of the session.
    if (fix->positionValid != 0) {
        Links().SetAsstPos(
            fix->latitude, fix->longitude, fix->altitude, fix->estAccuracy, 100.0, 1);
        const uint32_t period
            = parts_.settings != nullptr ? parts_.settings->GetNvWritePeriod() : 0;
        // Happens once per stay in processing, whose entry clears the flag. Arming the timer again
        // here puts the next write a full period after this one.
        if (period != 0 && firstFixNvWrite_ == 0) {
            firstFixNvWrite_ = 1;
            if (parts_.posEng != nullptr)
                parts_.posEng->WriteNvMem();
            nvWrite_.ArmPeriodic(this, PE2PE_TIME_TO_WRITE_NVMEM, 0, period);
        }
        validFixSeen_ = 1;
    }
    // 6. Position age check.
    uint32_t ageS = 0;
    if (Links().GetAsstPosAge(&ageS) && validFixSeen_ == 0) {
        const uint32_t d = now - Links().KfGetLastFixLms();
        // Two cases force it: a position under an hour old with the last fix more than 60 s back,
        // or an older position with the last fix more than 30 s back. At 40 s since the last fix,
        // an age of 4000 s forces and one of 1800 s does not. The doubling is done in 64 bits so
        // that it cannot wrap.
        const bool force = (d > 60000 && ageS < 3600) || (ageS > 3600 && 2ull * d > 60000);
        if (force) {
            TP_LOG(167, "ForceNormal: Pos age %lu seconds and last position was %lu seconds ago\n",
                static_cast<unsigned long>(ageS), static_cast<unsigned long>(d));
        }
        Links().RangeAidSetForceNormal(force);
    }
    // 7. Assistance report.
    if (input_.kinds.IsSet(TP_INPUT_ASST_REPORT)) {
        // The kind is set when a request is activated and cleared here, so the report goes out
        // once after an activation and not with each set.
        ReportAidRequest();
        input_.kinds.Reset(TP_INPUT_ASST_REPORT);
    }
    // 8. Measurements to the handlers.
    if (parts_.msmt != nullptr)
        bag_.OnMeas(*parts_.msmt);
    // 9. NMEA of the handlers that report.
    if (filterRan) {
        TpPeChipStatus chip;
        status_.ToChipStatus(&chip);
        TpPeBurstInput burst;
        burst.chipStatus = &chip;
        burst.wantPfm = reportFlag;
        bag_.NmeaPass(burst);
        // The counts start over only after the NMEA pass has used them, and only when that pass
        // was asked for them. Otherwise they go on adding up.
        if (reportFlag)
            status_.txCount = status_.rxCount = 0;
    }
    // 10. The platform, then the handlers' reports.
    ReportFixToPlatform(*fix);
    bag_.ReportFixes();
    // 11. The time manager learns that a fix exists.
    if (parts_.timeMgr != nullptr)
        parts_.timeMgr->SetFixStatus(fix->positionValid != 0);
    if ((types.IsSet(TP_REQ_MEAS_SINGLE_SHOT) || types.IsSet(TP_REQ_MEAS_PERIODIC))
        && parts_.msmt != nullptr)
        UpdateOscOffsetAid(parts_.msmt->GetMeasuredSet());
    // 12. Finished handlers leave.
    CleanupPass();
    // 13. What to search next.
    if (!types.IsSet(TP_REQ_FACTORY_TEST)) {
        // No request was held and only the second keep-alive timer is left, so an empty satellite
        // list ends the search. The types were collected before the cleanup, which means that a
        // request finishing in this cycle puts this off until the next one.
        if (!warm1_.IsArmed() && warm2_.IsArmed() && types.IsEmpty()) {
            sigAidCount_ = 0;
            if (parts_.chip != nullptr)
                parts_.chip->SetSignalAiding(0, sigAidIds_, sigAidMasks_);
        } else {
            // The search is planned for 1000 ms after the current set, and PrepareProcessing looks
            // equally far ahead for the first one.
            const uint32_t t = (parts_.msmt != nullptr ? parts_.msmt->GetTimeLms() : now) + 1000u;
            const TpUtlSet* measured
                = parts_.msmt != nullptr ? &parts_.msmt->GetMeasuredSet() : nullptr;
            SearchStrategy(t, measured, fix, true);
        }
    }
    // 14. Oscillator aiding and the chip's reference time.
    SetOscOffsAiding(false);
    if (parts_.chip != nullptr)
        parts_.chip->MeasureRefTime();
    // 15. PPS time aiding.
    if (fix->positionValid != 0 && fix->gpsTime.uncertaintyUs != 0xFFFFFFFFu) {
        // Measures from the nearest full second: 200 stays and 800 becomes -200. A set at 10000 ms
        // then puts the second at 9800 or 10200. The subtraction below is modulo 2^32, so the cast
        // of a negative value still comes out right.
        int32_t f = static_cast<int32_t>(fix->gpsTime.towMs % 1000u);
        if (f >= 500)
            f -= 1000;
        if (fix->estAccuracy < 50.0 && parts_.chip != nullptr) {
            parts_.chip->Set1HzPhaseMs(fix->measTimeLms - static_cast<uint32_t>(f));
        }
        // The burst is set up once, with the first fix whose GPS time is known. burstSent_
        // afterwards also lets SetPpsSettings pass its changes on without waiting for another fix.
        if (parts_.settings != nullptr && parts_.settings->GetBurstOn() != 0 && burstSent_ == 0) {
            if (parts_.chip != nullptr) {
                parts_.chip->DataBurstCtrl(
                    true, parts_.settings->GetBurstValue1(), parts_.settings->GetBurstValue2());
            }
            burstSent_ = 1;
        }
        if (ppsEnable_ != 0) {
            ppsOffset_ = PpsOffsetOf(fix->gpsTime);
            ppsOffsetComputed_ = 1;
            ppsDue_ = 1;
        }
    }
    // 16. PPS aiding to the chip.
    if (ppsDue_ != 0) {
        const double a = fix->measTimeLms;
        // Without an offset from a fix there is nothing to align the pulse to, and the aiding
        // value is 0.0. This happens, for instance, when the output is being switched off.
        const double b = ppsOffsetComputed_ != 0 ? PpsAidingValue(ppsCableDelay_, ppsOffset_) : 0.0;
        if (!(ppsOffsetComputed_ == 0 && ppsEnable_ != 0)) {
            TP_LOG(kPpsLevel, "SetPpsAiding(%c, %f, %f, 1000.0)[%f]\n", ppsEnable_ != 0 ? 'T' : 'F',
                a, b, ppsCableDelay_ / 1000.0);
        }
        if (parts_.chip != nullptr)
            parts_.chip->SetPpsAiding(ppsEnable_ != 0, a, b, 1000.0);
        ppsDue_ = 0;
        if (burstSent_ != 0)
            burstSeen_ = 1;
    }
    // 18. The status dumps.
    LogStatusDump(*fix, kStatusDumpLevel);
    LogAidResiduals(kStatusDumpLevel);
}

void TpReqSm::LogStatusDump(const TpPe_FixStatus& fix, int priority)
{
    // Leaves early because the sections below ask the links for each satellite in turn, which
    // would be wasted work when the level is off.
    if (!TpLog::IsEnabled(priority))
        return;
    static const char* const kMonths[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // 1. Time: the fix's, else the chip millisecond's when the GPS time is known.
    bool timeKnown = false;
    TpUtcCalendarRec utc;
    uint32_t precisionUs = 0;
    if (fix.positionValid != 0) {
        timeKnown = true;
        utc.year = static_cast<uint16_t>(fix.utc.year);
        utc.month = static_cast<uint16_t>(fix.utc.month);
        utc.day = static_cast<uint16_t>(fix.utc.day);
        utc.hour = static_cast<uint16_t>(fix.utc.hour);
        utc.minute = static_cast<uint16_t>(fix.utc.minute);
        utc.second = static_cast<uint16_t>(fix.utc.second);
        utc.ms = fix.utc.millisecond;
        utc.us = static_cast<uint16_t>(fix.utc.microsecond);
        precisionUs = fix.utcUncertaintyUs;
    } else if (parts_.timeMgr != nullptr && parts_.timeMgr->IsTimeKnown()) {
        timeKnown = true;
        parts_.timeMgr->LmsToGpsTimeRec(parts_.timeMgr->GetCurrentLms(), &utc);
        precisionUs = utc.uncertaintyUs;
    }
    if (timeKnown) {
        TP_ASSERT(utc.month >= 1 && utc.month <= 12);
        TP_ASSERT(utc.ms >= 0 && utc.ms <= 999);
        TP_ASSERT(utc.us <= 999);
        // Repeats the asserted range on purpose, so that the table index stays within bounds even
        // where TP_ASSERT does not stop the program.
        const char* month = utc.month >= 1 && utc.month <= 12 ? kMonths[utc.month - 1] : "???";
        TpLog::Printf(priority, "TP100 Tim [ %04d-%s-%02d %02d:%02d:%02d.%03d%03d, +/- %g sec ]\n",
            utc.year, month, utc.day, utc.hour, utc.minute, utc.second, utc.ms, utc.us,
            precisionUs * 0.000001);
    }
    // 2. Position: the fix's, else the assisted position while it is usable.
    TpAsstPos pos;
    bool havePos = false;
    if (fix.positionValid != 0) {
        pos.latitude = fix.latitude;
        pos.longitude = fix.longitude;
        pos.altitude = fix.altitude;
        havePos = true;
    } else {
        havePos = Links().GpsDataPos(&pos);
    }
    if (havePos) {
        TpLog::Printf(priority, "TP100 Pos [ %.15g %.15g %.3g ]\n", pos.latitude, pos.longitude,
            pos.altitude);
    }
    // 3. GPS almanacs.
    bool anyAlm = false;
    for (uint8_t number = 1; number <= 32; ++number) {
        TpAsstAlm alm;
        if (!Links().GpsDataAlm(0, number, &alm))
            continue;
        // The heading waits for the first entry, and the closing bracket depends on the same flag,
        // so an empty list prints nothing at all.
        if (!anyAlm)
            TpLog::Printf(priority, "TP100 Alm [ ");
        anyAlm = true;
        TpLog::Printf(priority, "%02d ", number);
    }
    if (anyAlm)
        TpLog::Printf(priority, "]\n");
    // 4. Ephemerides by source.
    TpUtlSet eph[4];
    TpUtlSet* ephSets[4] = {&eph[0], &eph[1], &eph[2], &eph[3]};
    Links().GetEphSetsBySource(ephSets);
    static const char kLabels[4] = {'B', 'A', 'L', 'C'};
    bool anyEph = false;
    for (const TpUtlSet& set : eph)
        anyEph = anyEph || set.Any();
    if (anyEph) {
        TpLog::Printf(priority, "TP100 Eph [ ");
        for (int k = 0; k < 4; ++k) {
            if (eph[k].IsEmpty())
                continue;
            TpLog::Printf(priority, "%c:{ ", kLabels[k]);
            for (uint32_t id = 1; id < 32u * eph[k].WordCount(); ++id) {
                if (eph[k].IsSet(id))
                    TpLog::Printf(priority, "%02d ", static_cast<int>(id));
            }
            TpLog::Printf(priority, "} ");
        }
        TpLog::Printf(priority, "]\n");
    }
    // 5. Range aids.
    const TpMeSatAidSet* aids = Links().RangeAidSet();
    bool anyAid = false;
    for (int i = 0; aids != nullptr && i < TpMeSatAidSet::kMax; ++i) {
        // Two values mark an entry as free, 0 and TP_ME_SV_UNUSED. The set may have gaps, so the
        // loop goes on past them.
        const uint16_t id = aids->aid[i].svId;
        if (id == 0 || id == TP_ME_SV_UNUSED)
            continue;
        if (!anyAid)
            TpLog::Printf(priority, "TP100 Aid [ ");
        anyAid = true;
        TpLog::Printf(priority, "%02d ", static_cast<int>(id));
    }
    if (anyAid)
        TpLog::Printf(priority, "]\n");
}

// Puts the aid given for a satellite beside what was then measured, one line for each satellite
// with both. It shows how good the aiding was and changes nothing.
void TpReqSm::LogAidResiduals(int priority)
{
    if (!TpLog::IsEnabled(priority) || parts_.msmt == nullptr)
        return;
    const TpMeSatAidSet* aids = Links().RangeAidSet();
    if (aids == nullptr)
        return;
    const TpMeas& meas = parts_.msmt->GetCurrentMeas();
    for (int i = 0; i < TpMeas::kMaxSv && meas.sv[i].svId != TP_MEAS_SV_END; ++i) {
        const TpMeasSv& sv = meas.sv[i];
        if (!sv.flags.IsSet(TP_MEAS_CL))
            continue;
        const TpMeSatAid* aid = nullptr;
        for (int k = 0; k < TpMeSatAidSet::kMax && aid == nullptr; ++k) {
            if (aids->aid[k].svId == sv.svId)
                aid = &aids->aid[k];
        }
        // Without both of these signal bits in the aid there is no line, as the columns need its
        // time as well as its Doppler.
        if (aid == nullptr || !aid->signals.IsSet(1) || !aid->signals.IsSet(4))
            continue;
        const uint16_t id = sv.svId;
        char letter = '?';
        double refTimeS = 0.0;
        double refUncS = 1.0;
        if (id >= 1 && id <= 32) {
            letter = 'G';
            refTimeS = aids->gpsTimeS;
            refUncS = aids->gpsTimeUncS;
        } else if (id >= 33 && id <= 51) {
            // No reference time is taken for this group, nor for ids 66 to 70. The preset
            // uncertainty of 1 s remains, and its column shows the cap of 999.9.
            letter = 'S';
        } else if (id >= 52 && id <= 65) {
            letter = 'R';
            refTimeS = aids->glnsTimeS;
            refUncS = aids->glnsTimeUncS;
        } else if (id >= 66 && id <= 70) {
            letter = 'Q';
        }
        // The caps keep very large uncertainties within the width of the printed columns.
        const double aidUncUs = std::fmin(aid->rxTimeOffsetUncS * 1e6, 999.9);
        const double refUncUs = std::fmin(refUncS * 1e6, 999.9);
        const double dopUncPpb = std::fmin(aid->dopplerUnc * 1e9, 9999.9);
        // Keeps the part below one millisecond, in microseconds: 12.3456789 s is 12345.6789 ms and
        // gives 678.9.
        const double refSubMsUs = std::fmod(refTimeS * 1000.0, 1.0) * 1000.0;
        const double codeDiffMs = (refTimeS + aid->rxTimeOffsetS - sv.rstBias) * 1000.0;
        const double codeSubMsUs = std::fmod(codeDiffMs, 1.0) * 1000.0;
        const double dopDiffPpb = (aid->doppler - sv.dop) * 1e9;
        TpLog::Printf(priority, "TP103 %c%02d %5.1f %5.1f %5.1f %5.1f %6.1f %6.1f %ld\n", letter,
            static_cast<int>(id), aidUncUs, refUncUs, dopUncPpb, refSubMsUs, codeSubMsUs,
            dopDiffPpb, static_cast<long>(meas.timeLms));
    }
}

// Works in two stages. Ephemerides, almanacs, ionosphere and UTC data can be applied in any state.
// Time, position, acquisition data, an outside fix and the reference clock stay marked until a
// call with full set, which the states make once the chip is on, because aided time has to be tied
// to its running count.
void TpReqSm::ApplyAsstData(bool full)
{
    UpdateWaitForUserTimer();
    TpUtlSet& kinds = input_.kinds;
    if (kinds.IsSet(TP_INPUT_EPH))
        Links().SetAsstEph(input_.eph);
    if (kinds.IsSet(TP_INPUT_ALM))
        Links().SetAsstAlm(input_.alm);
    if (kinds.IsSet(TP_INPUT_IONO))
        Links().SetAsstIono(input_.iono);
    if (kinds.IsSet(TP_INPUT_UTC))
        Links().SetAsstUtc(input_.utc);
    for (uint32_t k : {TP_INPUT_EPH, TP_INPUT_ALM, TP_INPUT_IONO, TP_INPUT_UTC})
        kinds.Reset(k);
    if (!full)
        return;

    TpPeTimeManager* time = parts_.timeMgr;
    // Sampled before anything is applied. The end of the method needs it to tell a first time,
    // which makes the time-dependent stored files readable, from a mere update.
    const bool hadTime = time != nullptr && time->IsTimeKnown();
    bool timeApplied = false;
    bool anyApplied = false;
    const bool acqApplied = kinds.IsSet(TP_INPUT_ACQ);
    const uint32_t nowMs = TpLog::GetTimeMs();
    if (kinds.IsSet(TP_INPUT_TIME)) {
        uint16_t week = input_.time.week;
        uint32_t tow = input_.time.towMs;
        // Makes up for the wait since the aid came in. A time received 3000 ms ago is handed on
        // 3000 ms later than it was given, with the week adjusted if necessary.
        AdvanceTime(&week, &tow, AbsDiff(nowMs, input_.timeReceiptMs));
        if (time != nullptr)
            // A time no better than the one held is refused, as meant.
            (void)time->SetAsstTime(tow, week, input_.timeUncertaintyMs, 2);
        input_.time.week = week;
        input_.time.towMs = tow;
        timeApplied = anyApplied = true;
    }
    if (acqApplied) {
        Links().SetAsstAcq(input_.acq);
        acqReceived_ = 1;
        anyApplied = true;
    }
    if (kinds.IsSet(TP_INPUT_POS)) {
        Links().SetAsstPos(input_.pos.latitude, input_.pos.longitude, input_.pos.altitude,
            input_.pos.horizontalUnc, input_.pos.verticalUnc, 2);
        anyApplied = true;
    }
    if (kinds.IsSet(TP_INPUT_EXTFIX)) {
        const TpPe_FixStatus& fix = input_.extFix;
        Links().SetAsstPos(
            fix.latitude, fix.longitude, fix.altitude, fix.estAccuracy, fix.accuracy2, 2);
        TpGpsTime gps = fix.gpsTime;
        // An uncertainty of 0xFFFFFFFF marks the GPS time as unknown. The calendar time takes its
        // place, provided its year is set.
        if (gps.uncertaintyUs == 0xFFFFFFFFu && fix.utc.year != 0) {
            TpUtcCalendarRec rec;
            rec.year = static_cast<uint16_t>(fix.utc.year);
            rec.month = static_cast<uint16_t>(fix.utc.month);
            rec.day = static_cast<uint16_t>(fix.utc.day);
            rec.hour = static_cast<uint16_t>(fix.utc.hour);
            rec.minute = static_cast<uint16_t>(fix.utc.minute);
            rec.second = static_cast<uint16_t>(fix.utc.second);
            rec.ms = fix.utc.millisecond;
            TpUtcToGpsTime(rec, &gps);
        }
        anyApplied = true;
        // A fix that carries neither GPS nor UTC time gives no time aid.
        if (gps.uncertaintyUs != 0xFFFFFFFFu || fix.utc.year != 0) {
            uint16_t week = gps.week;
            uint32_t tow = gps.towMs;
            AdvanceTime(&week, &tow, AbsDiff(nowMs, input_.fixReceiptMs));
            if (time != nullptr)
                // A time no better than the one held is refused, as meant.
                (void)time->SetAsstTime(tow, week, 1000, 2);
            timeApplied = true;
        }
    }
    if (kinds.IsSet(TP_INPUT_REFCLOCK)) {
        const TpReqSmRefClock& r = input_.refClock;
        // The uncertainty grows with age at 1e-6 per year of 31556952 s. A value of 50 ppb that is
        // one day old, 86400 s, counts as about 52.7 ppb.
        const double newUnc = r.uncertaintyPpb * 1e-9 + r.ageS * 1e-6 / 31556952.0;
        double offset = 0.0, uncertainty = 0.0;
        uint32_t stamp = 0;
        Links().GetOscOff(&offset, &uncertainty, &stamp);
        // Only a strictly better value replaces the held one, so the same status sent twice is
        // ignored the second time.
        if (newUnc < uncertainty) {
            Links().SetOscOff(r.offsetPpb * 1e-9, newUnc);
            TP_LOG(kInfo, "Applied RefFreqStatus(%ld, %d) %ds (%dppb)\n",
                static_cast<long>(r.offsetPpb), static_cast<int>(r.uncertaintyPpb),
                static_cast<int>(r.ageS), static_cast<int>(std::lround(newUnc * 1e9)));
        } else {
            TP_LOG(kInfo, "Ignored RefFreqStatus(%ld, %d)  %ds (%dppb) was (%ld, %d)\n",
                static_cast<long>(r.offsetPpb), static_cast<int>(r.uncertaintyPpb),
                static_cast<int>(r.ageS), static_cast<int>(std::lround(newUnc * 1e9)),
                static_cast<long>(std::lround(offset * 1e9)),
                static_cast<int>(std::lround(uncertainty * 1e9)));
        }
        lastRefClockUnc_ = newUnc;
        anyApplied = true;
    }
    for (uint32_t k :
        {TP_INPUT_ACQ, TP_INPUT_POS, TP_INPUT_TIME, TP_INPUT_REFCLOCK, TP_INPUT_EXTFIX}) {
        kinds.Reset(k);
    }
    // Range aids worked out from the earlier time, position or clock no longer fit and are
    // dropped. When acquisition data was applied in the same pass they are kept.
    if (anyApplied && !acqApplied)
        Links().RangeAidReset();
    if (timeApplied) {
        if (!hadTime) {
            if (parts_.posEng != nullptr)
                parts_.posEng->ReadStoredDataAfterTime();
        } else {
            TP_LOG(kInfo, "Already had time\n");
        }
    }
}

// Runs before the transition into processing. Assistance goes in ahead of the requests, so they
// are activated with the best data at hand, and the searches set up at the end already know which
// types are active.
void TpReqSm::PrepareProcessing()
{
    ApplyAsstData(true);
    ActivatePendingRequests();
    double offset = 0.0, uncertainty = 0.0;
    uint32_t stamp = 0;
    Links().GetOscOff(&offset, &uncertainty, &stamp);
    if (parts_.settings != nullptr && parts_.settings->HasRef()) {
        const double cntinUnc = parts_.settings->GetRefTolerance();
        // A count is worth starting when the held uncertainty is above the reference tolerance
        // less 1 ppb: with 50 ppb, anything above 49. A query request has already started one on
        // its own.
        if (uncertainty > cntinUnc - 1e-9 && !bag_.HasType(TP_REQ_QUERY_CNTIN))
            StartCntin();
        TP_LOG(kInfo, "CNTIN is in frq plan (%f, %f)\n", uncertainty * 1e9, cntinUnc * 1e9);
    }
    // For this test item an uncertainty between 98 and 500 ppb is narrowed to 98 while the offset
    // stays. The chip gets the new figure directly, and the ordinary path in the other branch is
    // skipped.
    if (bag_.GetFactoryTestItems() == 1 && uncertainty > 9.8e-8 && uncertainty < 5e-7) {
        TP_LOG(kInfo, "OSC Fresh Override for FACTORY TEST\n");
        Links().SetOscOff(offset, 9.8e-8);
        if (parts_.chip != nullptr)
            parts_.chip->SetOscOffsAiding(NowLms(), offset, 9.8e-8);
    } else {
        SetOscOffsAiding(false);
    }
    // A session with position or measurement requests searches by the strategy.
    bool searching = false;
    for (uint32_t t : {0u, 1u, 2u, 3u, 4u, 6u})
        searching = searching || bag_.HasType(static_cast<int32_t>(t));
    if (searching) {
        // The aid list of an earlier session must not leak into this one, so it is emptied before
        // the Dopplers and the strategy fill it.
        sigAidCount_ = 0;
        GenerateInitialDopplerAiding();
        SearchStrategy(NowLms() + 1000u, nullptr, nullptr, true);
    }
    // A factory test searches its own satellites only, each with a wide aid.
    if (bag_.HasType(TP_REQ_FACTORY_TEST) && parts_.chip != nullptr) {
        TpUtlSet svs;
        // Without test satellites the set stays empty.
        (void)bag_.GetFactoryTestSvs(&svs);
        sigAidCount_ = 0;
        for (uint32_t sv = 1; sv <= 95; ++sv) {
            // A false answer means that the satellite was not added, and the loop ends there. The
            // satellites taken so far are still searched.
            if (svs.IsSet(sv) && !AppendSignalAid(static_cast<uint16_t>(sv), 0x400e))
                break;
        }
        parts_.chip->SetSignalAiding(sigAidCount_, sigAidIds_, sigAidMasks_);
        const int32_t items = bag_.GetFactoryTestItems();
        // Follows the list the chip has just received, so range aids are made for exactly the
        // satellites that were accepted above.
        for (uint32_t i = 0; i < sigAidCount_; ++i)
            Links().RangeAidAddFactoryTestAid(sigAidIds_[i], items);
        if (const TpMeSatAidSet* aids = Links().RangeAidSet())
            parts_.chip->SetSatAiding(*aids);
    }
}

// Called from idle before the chip is turned on, so that it starts with the right clocks. Without
// a chip or settings it does nothing, and the values are sent again at each start from idle.
void TpReqSm::ConfigureMe()
{
    TpMeasEng* chip = parts_.chip;
    const TpSettings* s = parts_.settings;
    if (chip == nullptr || s == nullptr)
        return;
    // Idle sets the override for one kind of factory test; 0.0 means that there is none. Fractions
    // go to the chip as whole parts per billion, so 3.7e-8 is sent as 37.
    const double cntinUnc = cntinUncOverride_ != 0.0 ? cntinUncOverride_ : s->GetRefTolerance();
    chip->SetRefClockParams(
        s->GetOscFreq(), RoundHalfUp(s->GetOscTolerance() * 1e9), RoundHalfUp(cntinUnc * 1e9));
    // The chip's processor runs off the reference oscillator; no setting names another clock.
    chip->SetEcpuRefClockParams(s->GetRefFreq());
    chip->SetRfType(s->GetRfType());
    chip->SetRfAtt(s->GetRfAtt());
    chip->SetPadNum(s->GetPadNum());
    if (s->HasRef())
        chip->SetCntInClockParams(s->GetRefFreq(), RoundHalfUp(cntinUnc * 1e9), cntinThird_);
    chip->EnableHahmMode(s->IsFeatureOn(3));
    chip->EnableLowPowerExt(s->IsFeatureOn(5));
}

void TpReqSm::SetOscOffsAiding(bool force)
{
    double offset = 0.0, uncertainty = 0.0;
    uint32_t stamp = 0;
    Links().GetOscOff(&offset, &uncertainty, &stamp);
    // The stamp shows whether the values have changed since they were last sent. The measurement
    // cycle can thus call this each time without repeating itself, and force sends them
    // regardless.
    if (stamp != lastOscStamp_ || force) {
        if (parts_.chip != nullptr)
            parts_.chip->SetOscOffsAiding(NowLms(), offset, uncertainty);
        lastOscStamp_ = stamp;
    }
}

void TpReqSm::ReportAidRequest()
{
    const TpPeRqdAsst* need = Links().GetRequiredAsst();
    if (need == nullptr)
        return;
    // The same need can go to two takers, the query request and the platform. Each is served on
    // its own, and the log line shows which of them was there.
    const bool query = bag_.HasType(TP_REQ_QUERY_RQD_ASST_DATA);
    if (query)
        bag_.SetRqdAsstData(*need);
    const bool platform = parts_.callbacks != nullptr && parts_.callbacks->HasEngineData();
    if (platform)
        parts_.callbacks->ReportEngineData(need);
    Links().LogAidRequest(query ? "REQ" : "!req", platform ? "CB" : "!cb", *need);
}

void TpReqSm::InjectEmptyMeas(uint32_t lms)
{
    // Starts a cycle without any measured satellite. The set gets constellation 1 because the
    // engine does not pass a set with code 0 on to the machine. The event comes back through
    // OnNewMeas while the calling reaction is still running, so the dispatch is nested.
    emptyMeas_.Reinit();
    emptyMeas_.timeLms = lms;
    emptyMeas_.SetConstellation(1);
    if (parts_.posEng != nullptr) {
        parts_.posEng->SetSIGMeasuement(emptyMeas_);
    } else {
        currentMeas_ = &emptyMeas_;
        OnNewMeas(emptyMeas_.Constellation());
    }
}

// ---- held requests as the API object sees them -------------------------------------------

TpRequest* TpReqSm::GetRequest(int slot) const
{
    if (slot < 0 || slot >= kSlots)
        return nullptr;
    // The slot number is looked up among the active handlers first. Only when that place is free
    // does it index the pending list.
    const TpPeRqHdlr* handler = bag_.GetHandler(slot);
    if (handler != nullptr)
        return handler->GetRequest();
    return slot < input_.pendingCount ? input_.pending[slot] : nullptr;
}

// Ownership of the returned request passes to the caller. To get one handler's request out, the
// bag is emptied up to it and the others are added again, which gives them new handlers.
TpRequest* TpReqSm::TakeRequest(int slot)
{
    if (slot < 0 || slot >= kSlots)
        return nullptr;
    if (bag_.GetHandler(slot) != nullptr) {
        // The bag gives up its first occupied slot; take until this slot's request comes out.
        TpRequest* wanted = bag_.GetHandler(slot)->GetRequest();
        TpRequest* taken = nullptr;
        TpRequest* others[kSlots] = {};
        int count = 0;
        while ((taken = bag_.TakeRequest()) != nullptr && taken != wanted)
            others[count++] = taken;
        TpPeRqHdlrParts handlerParts;
        handlerParts.posMgr = parts_.posMgr != nullptr ? parts_.posMgr : &defaultPosMgr_;
        handlerParts.timeMgr = parts_.timeMgr;
        handlerParts.reference = parts_.settings != nullptr ? parts_.settings->GetDbValue() : 0.0;
        handlerParts.links = &Links();
        handlerParts.psf = parts_.settings != nullptr ? parts_.settings->GetPsf() : 0;
        for (int i = 0; i < count; ++i) {
            // Room is certain: these requests were taken out of the bag just above.
            (void)bag_.AddNewRequest(others[i], NowLms(), handlerParts, nullptr, nullptr);
        }
        return taken;
    }
    if (slot < input_.pendingCount) {
        TpRequest* request = input_.pending[slot];
        // The count is left alone, so the other pending requests keep their slot numbers.
        input_.pending[slot] = nullptr; // skipped as an empty entry at activation
        return request;
    }
    return nullptr;
}

// The engine relies on this count: it rebuilds the machine around new links only at 0. Emptied
// slots are therefore left out, though they still count in pendingCount.
int TpReqSm::CountRequests() const
{
    int count = bag_.CountHandlers();
    for (int i = 0; i < input_.pendingCount && i < TpReqSmInput::kMaxPending; ++i) {
        count += input_.pending[i] != nullptr ? 1 : 0;
    }
    return count;
}

// ---- states -------------------------------------------------------------------------------

TpHsmState TpReqSm::Initial(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("initial", e);
    me->InitTran(&TpReqSm::Idle);
    return nullptr;
}

// A request or any assistance leads out of here and wakes the chip. Requests stay in the pending
// list until the session starts, and so does assistance of the kinds that need the chip.
TpHsmState TpReqSm::Idle(TpHsm* me, const TpHsmEvent* e)
{
    TpReqSm* sm = Self(me);
    me->Log().Trace("idle", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
    case Q_EXIT_SIG:
        return nullptr;
    case US2PE_START_REQUEST:
    case US2PE_ASSTDATA:
    case US2PE_ASST_EXTSENS_DATA: {
        if (sm->input_.HasPendingType(TP_REQ_FACTORY_TEST)
            && sm->input_.GetPendingFactTestItems() == 4) {
            sm->cntinUncOverride_ = 3.7e-8;
            sm->cntinThird_ = 1000;
        }
        // The chip must have its clock and radio settings before it is turned on below. The
        // override just above has to be in place by then, as this call reads it.
        sm->ConfigureMe();
        const bool nullMe = sm->IsNullMe();
        if (e->sig == US2PE_ASSTDATA)
            sm->ApplyAsstData(false);
        me->Tran(nullMe ? &TpReqSm::Wait4NullMe : &TpReqSm::Wait4Me);
        // Turned on after the transition: an answer posted by the chip finds wait4me.
        if (!nullMe && sm->parts_.chip != nullptr)
            sm->parts_.chip->TurnAsicOn();
        return nullptr;
    }
    case PE2PE_USER_TIMER_REQUEST:
        sm->ArmUserTimer();
        return nullptr;
    default:
        break;
    }
    return &TpHsm::Top;
}

TpHsmState TpReqSm::Standby(TpHsm* me, const TpHsmEvent* e)
{
    TpReqSm* sm = Self(me);
    me->Log().Trace("standby", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        // The stored data is written on entry, while the results of the session are still at hand
        // and before the chip is sent to standby.
        if (sm->parts_.posEng != nullptr)
            sm->parts_.posEng->WriteNvMem();
        if (sm->parts_.chip != nullptr)
            sm->parts_.chip->AsicToStandby();
        sm->watchdog_.Arm(sm, PE2PE_WATCHDOG, 0, 5000);
        sm->input_.ephSats.ClearAll();
        sm->input_.almSats.ClearAll();
        // Without a chip nobody would answer the standby command. A timer with no delay supplies
        // the event, and the machine reaches idle by the same path as with a real one.
        if (sm->IsNullMe())
            sm->timerA_.Arm(sm, ME2PE_ME_IS_OFF, 0, 0);
        return nullptr;
    case Q_EXIT_SIG:
        sm->watchdog_.Disarm();
        sm->timerA_.Disarm();
        // Leaving standby for whatever reason marks the next session as a restart.
        sm->restart_ = 1;
        return nullptr;
    case US2PE_STOP_REQUEST:
        sm->input_.RemoveRequest(sm->stopped_);
        if (sm->input_.pendingCount == 0)
            sm->input_.ClearKinds();
        return nullptr;
    case US2PE_STOP_ALL_REQUESTS:
        if (sm->input_.HasPendingType(TP_REQ_PERIODIC))
            sm->StartWarmStandbyTimers();
        sm->input_.ClearKinds();
        sm->DeleteAllPending();
        return nullptr;
    case US2PE_ASSTDATA:
        sm->ApplyAsstData(false);
        return nullptr;
    case PE2PE_WATCHDOG:
        // The chip has not confirmed standby within 5 s. Without a chip the timeout proves nothing
        // about a link, so no cause is recorded, yet the machine goes to idle all the same.
        if (!sm->IsNullMe())
            sm->DeathCause(TP_DEATH_COMM_BROKEN);
        TP_ASSERT(sm->PostFifo(US2PE_STOP_ALL_REQUESTS));
        me->Tran(&TpReqSm::Idle);
        return nullptr;
    case ME2PE_ME_IS_OFF:
        me->Tran(&TpReqSm::Idle);
        return nullptr;
    default:
        break;
    }
    return &TpHsm::Top;
}

// Parent of the two wait states and of processing, which pass up what they do not handle
// themselves. It keeps the user timer going in all three.
TpHsmState TpReqSm::On(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("on", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
    case Q_EXIT_SIG:
        return nullptr;
    case PE2PE_USER_TIMER_REQUEST:
        Self(me)->ArmUserTimer();
        return nullptr;
    default:
        break;
    }
    return &TpHsm::Top;
}

// Reactions that wait4me and wait4nullme share; true when the event was taken.
static bool WaitStateCommon(TpReqSm* sm, TpHsm* me, const TpHsmEvent* e)
{
    TpReqSmInput& input = sm->Input();
    switch (e->sig) {
    case US2PE_STOP_REQUEST:
        return false; // handled by each state (needs the stopped request)
    case US2PE_ASSTDATA:
        sm->ApplyAsstData(false);
        return true;
    case PE2PE_WAIT_FOR_USER_TIMEOUT:
        input.ClearKinds();
        return true;
    default:
        (void)me;
        return false;
    }
}

TpHsmState TpReqSm::Wait4Me(TpHsm* me, const TpHsmEvent* e)
{
    TpReqSm* sm = Self(me);
    me->Log().Trace("wait4me", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        // The chip has ten seconds to report that it is on. After that it is treated like a broken
        // link.
        sm->watchdog_.Arm(sm, PE2PE_WATCHDOG, 0, 10000);
        return nullptr;
    case Q_EXIT_SIG:
        sm->watchdog_.Disarm();
        return nullptr;
    case US2PE_STOP_REQUEST:
        sm->input_.RemoveRequest(sm->stopped_);
        return nullptr;
    case US2PE_STOP_ALL_REQUESTS:
        if (sm->input_.HasPendingType(TP_REQ_PERIODIC))
            sm->StartWarmStandbyTimers();
        TP_LOG(kInfo, "TpReqSm: remove all requests\n");
        sm->DeleteAllPending();
        sm->waitForUser_.Disarm();
        // As in standby and processing, a stop of everything also drops the assistance not yet
        // applied: it alone would keep a session (and a quit) waiting for the user.
        sm->input_.ClearKinds();
        return nullptr;
    case PE2PE_WAIT_FOR_USER_TIMEOUT:
        sm->waitForUser_.Disarm();
        WaitStateCommon(sm, me, e);
        return nullptr;
    case ME2PE_ME_IS_ON:
        // Nothing may be left to do by now, either because the requests were stopped meanwhile or
        // because assistance alone woke the chip. The assistance is then applied in full, now that
        // there is a chip time, and standby stores it.
        if (sm->input_.pendingCount == 0 && !sm->AnyKeepAliveArmed()) {
            sm->ApplyAsstData(true);
            me->Tran(&TpReqSm::Standby);
        } else {
            sm->PrepareProcessing();
            me->Tran(&TpReqSm::Processing);
        }
        return nullptr;
    case PE2PE_WATCHDOG:
    case PE2PE_COMMUNICATION_BREAKDOWN:
        // The link is gone, so nothing that waits for this chip can be served: pending requests
        // are released, held assistance is dropped and the next session begins as a restart.
        sm->DeathCause(TP_DEATH_COMM_BROKEN);
        TP_ASSERT(sm->PostFifo(US2PE_STOP_ALL_REQUESTS));
        sm->DeleteAllPending();
        sm->input_.ClearKinds();
        sm->restart_ = 1;
        me->Tran(&TpReqSm::Idle);
        return nullptr;
    default:
        if (WaitStateCommon(sm, me, e))
            return nullptr;
        break;
    }
    return &TpReqSm::On;
}

TpHsmState TpReqSm::Wait4NullMe(TpHsm* me, const TpHsmEvent* e)
{
    TpReqSm* sm = Self(me);
    me->Log().Trace("wait4nullme", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        // Stands in for the chip's answer. The short timer lets the transition finish before its
        // event arrives.
        sm->timerA_.Arm(sm, PE2PE_ME_DISABLED_NO_MEAS, 0, 1);
        return nullptr;
    case Q_EXIT_SIG:
        sm->watchdog_.Disarm();
        return nullptr;
    case US2PE_STOP_REQUEST:
        sm->input_.RemoveRequest(sm->stopped_);
        return nullptr;
    case US2PE_STOP_ALL_REQUESTS:
        if (sm->input_.HasPendingType(TP_REQ_PERIODIC))
            sm->StartWarmStandbyTimers();
        TP_LOG(kInfo, "TpReqSm: remove all requests\n");
        sm->DeleteAllPending();
        sm->waitForUser_.Disarm();
        // As in standby and processing, a stop of everything also drops the assistance not yet
        // applied: it alone would keep a session (and a quit) waiting for the user.
        sm->input_.ClearKinds();
        return nullptr;
    case PE2PE_WAIT_FOR_USER_TIMEOUT:
        sm->waitForUser_.Disarm();
        WaitStateCommon(sm, me, e);
        return nullptr;
    case ME2PE_ME_IS_ON:
        // Unlike wait4me, this test also looks at the held assistance, so without a chip an aid
        // that is still waiting opens a session.
        if (sm->input_.pendingCount == 0 && !sm->input_.AnyKind() && !sm->AnyKeepAliveArmed()) {
            sm->ApplyAsstData(true);
            me->Tran(&TpReqSm::Standby);
        } else {
            sm->PrepareProcessing();
            me->Tran(&TpReqSm::Processing);
        }
        return nullptr;
    case ME2PE_NEW_MEAS:
    case PE2PE_ME_DISABLED_NO_MEAS: {
        // Everything was stopped while the session was starting: as with a real chip coming
        // on, an empty start goes to standby instead of a session that nothing ever ends.
        if (sm->input_.pendingCount == 0 && !sm->input_.AnyKind() && !sm->AnyKeepAliveArmed()) {
            sm->ApplyAsstData(true);
            me->Tran(&TpReqSm::Standby);
            return nullptr;
        }
        TpPeTimeManager* time = sm->parts_.timeMgr;
        const bool needReset = time != nullptr && time->IsNeedReset();
        sm->ArmProcessingWatchdog();
        // A time that needs a reset has three outcomes, here and in processing. With the restart
        // bit clear the session ends and both groups of records are dropped. With it set the
        // session goes on, and one group is dropped unless the other bit forbids it.
        if (needReset && (sm->Psf() & kPsfRestartOnBadTime) == 0) {
            sm->DeathCause(TP_DEATH_BAD_TIME);
            sm->DropNvRecords(0x50000);
            me->Tran(&TpReqSm::Standby);
            return nullptr;
        }
        if (needReset && (sm->Psf() & kPsfDerateTimeAiding) == 0)
            sm->DropNvRecords(0x10000);
        // This cycle runs before the pending requests are activated, so it does not serve them.
        // Their first cycle is the one that processing injects shortly after its entry.
        sm->ProcessMeas(e->par);
        sm->PrepareProcessing();
        me->Tran(&TpReqSm::Processing);
        return nullptr;
    }
    case PE2PE_WATCHDOG:
    case PE2PE_COMMUNICATION_BREAKDOWN:
        sm->DeathCause(TP_DEATH_COMM_BROKEN);
        TP_ASSERT(sm->PostFifo(US2PE_STOP_ALL_REQUESTS));
        sm->DeleteAllPending();
        sm->input_.ClearKinds();
        sm->restart_ = 1;
        me->Tran(&TpReqSm::Idle);
        return nullptr;
    default:
        if (WaitStateCommon(sm, me, e))
            return nullptr;
        break;
    }
    return &TpReqSm::On;
}

TpHsmState TpReqSm::Processing(TpHsm* me, const TpHsmEvent* e)
{
    TpReqSm* sm = Self(me);
    me->Log().Trace("processing", e);
    // Counts the events handled here, entry and exit excluded. A measurement cycle can send
    // further events into the machine, and the branch for new sets uses the count to notice that
    // one was handled in the middle of its own cycle.
    if (e->sig >= Q_USER_SIG)
        ++sm->reentrancy_;
    switch (e->sig) {
    case Q_ENTRY_SIG:
        // The first cycle cannot run inside the entry action, because it sends an event to this
        // state while the transition is still going on. A timer of 1 ms puts it just behind.
        sm->postEntry_.Arm(sm, PE2PE_POST_ENTRY_EVENT, 0, 1);
        sm->pqyRefresh_.ArmPeriodic(sm, PE2PE_PQY_REFRESH, 0, kPqyRefreshMs);
        sm->ArmProcessingWatchdog();
        if (sm->parts_.settings != nullptr && sm->parts_.settings->GetNvWritePeriod() != 0) {
            sm->nvWrite_.ArmPeriodic(
                sm, PE2PE_TIME_TO_WRITE_NVMEM, 0, sm->parts_.settings->GetNvWritePeriod());
        } else {
            sm->nvWrite_.Disarm();
        }
        // Cleared for each session, so that the first valid fix writes the stored data once and
        // the position age is judged until such a fix exists.
        sm->firstFixNvWrite_ = 0;
        sm->validFixSeen_ = 0;
        return nullptr;
    case Q_EXIT_SIG:
        sm->postEntry_.Disarm();
        sm->pqyRefresh_.Disarm();
        sm->watchdog_.Disarm();
        sm->nvWrite_.Disarm();
        sm->timerA_.Disarm();
        return nullptr;
    case US2PE_START_REQUEST:
        sm->ActivatePendingRequests();
        return nullptr;
    case US2PE_STOP_REQUEST:
        // Termination only ends the handler; the cleanup pass releases the request and frees the
        // slot. The emptiness test below is right only after both.
        sm->bag_.TerminateRequest(sm->stopped_);
        sm->CleanupPass();
        if (sm->bag_.IsEmpty())
            sm->input_.ClearKinds();
        return nullptr;
    case US2PE_STOP_ALL_REQUESTS: {
        // Both facts are taken before termination empties the bag. With nothing held the
        // keep-alive timers are stopped and the session ends at once. Otherwise the machine stays
        // here, and the next set moves it to standby unless a keep-alive timer is running.
        const bool held = !sm->bag_.IsEmpty();
        const bool heldPeriodic = sm->bag_.HasType(TP_REQ_PERIODIC);
        TP_LOG(kInfo, "TpReqSm: terminate all requests\n");
        sm->bag_.TerminateAll();
        sm->input_.ClearKinds();
        sm->CleanupPass();
        sm->waitForUser_.Disarm();
        if (!held) {
            sm->warm1_.Disarm();
            sm->warm2_.Disarm();
            me->Tran(&TpReqSm::Standby);
        } else if (heldPeriodic) {
            sm->StartWarmStandbyTimers();
        }
        return nullptr;
    }
    case US2PE_ASSTDATA:
        sm->ApplyAsstData(true);
        return nullptr;
    case ME2PE_NEW_MEAS: {
        TpPeTimeManager* time = sm->parts_.timeMgr;
        const bool needReset = time != nullptr && time->IsNeedReset();
        sm->ArmProcessingWatchdog();
        if (needReset && (sm->Psf() & kPsfRestartOnBadTime) == 0) {
            sm->DeathCause(TP_DEATH_BAD_TIME);
            sm->DropNvRecords(0x50000);
            me->Tran(&TpReqSm::Standby);
            return nullptr;
        }
        if (needReset && (sm->Psf() & kPsfDerateTimeAiding) == 0)
            sm->DropNvRecords(0x10000);
        if (!sm->bag_.IsEmpty() || sm->AnyKeepAliveArmed()) {
            // Must be cleared right before the cycle, so that whatever it holds afterwards was
            // added by nested events and not by this one.
            sm->reentrancy_ = 0;
            sm->ProcessMeas(e->par);
            // A nested event already decided the state; otherwise stay while there is work.
            if (sm->reentrancy_ != 0 || !sm->bag_.IsEmpty() || sm->AnyKeepAliveArmed()) {
                return nullptr;
            }
        }
        me->Tran(&TpReqSm::Standby);
        return nullptr;
    }
    case PE2PE_WAIT_FOR_USER_TIMEOUT:
        sm->waitForUser_.Disarm();
        if (sm->bag_.IsEmpty())
            me->Tran(&TpReqSm::Standby);
        return nullptr;
    case PE2PE_WARM_STANDBY_TIMEOUT1:
        // Requests may have come back since the timer was armed. The filter is reset only when
        // none is held, so a running session does not lose its state.
        if (sm->bag_.IsEmpty())
            sm->Links().KfInitialize();
        return nullptr;
    case PE2PE_WARM_STANDBY_TIMEOUT2:
        // Needs no action of its own: once this timer has run out it no longer keeps the session
        // alive, and the next measurement set finds nothing to do and goes to standby.
        return nullptr;
    case PE2PE_WATCHDOG:
    case PE2PE_COMMUNICATION_BREAKDOWN:
        // Without a chip there is no link that could break, so the session carries on.
        if (sm->IsNullMe())
            return nullptr;
        sm->DeathCause(TP_DEATH_COMM_BROKEN);
        // The handlers have to learn of the failure before termination, while they can still act
        // on it. The cleanup pass then releases their requests.
        sm->bag_.OnChipFailure();
        sm->bag_.TerminateAll();
        sm->input_.ClearKinds();
        sm->CleanupPass();
        sm->restart_ = 1;
        me->Tran(&TpReqSm::Idle);
        return nullptr;
    case PE2PE_POST_ENTRY_EVENT:
    case PE2PE_ME_DISABLED_NO_MEAS: {
        // Only the first event after entry comes through here. It picks up requests and assistance
        // that arrived during the transition and, without a chip, starts the periodic tick that
        // leads back to this branch.
        if (e->sig == PE2PE_POST_ENTRY_EVENT) {
            if (sm->input_.pendingCount != 0)
                sm->ActivatePendingRequests();
            if (sm->input_.AnyKind())
                sm->ApplyAsstData(true);
            if (sm->IsNullMe()) {
                sm->nullOriginMs_ = TpLog::GetTimeMs();
                sm->timerA_.ArmPeriodic(sm, PE2PE_ME_DISABLED_NO_MEAS, 0, kNullMeTickMs);
            }
        }
        uint32_t lms;
        if (sm->IsNullMe()) {
            // Without a chip the millisecond count is made up from the host's clock, beginning at
            // 0 when the session starts.
            lms = TpLog::GetTimeMs() - sm->nullOriginMs_;
        } else {
            // With a chip the periodic tick is not armed here, so just the one event after entry
            // can get this far. Its empty set starts the first cycle without waiting for the chip
            // to measure.
            TP_ASSERT(e->sig == PE2PE_POST_ENTRY_EVENT);
            lms = sm->NowLms();
        }
        sm->InjectEmptyMeas(lms);
        return nullptr;
    }
    case PE2PE_TIME_TO_WRITE_NVMEM:
        if (sm->parts_.posEng != nullptr)
            sm->parts_.posEng->WriteNvMem();
        return nullptr;
    case PE2PE_PQY_REFRESH: {
        const uint32_t bytes = sm->parts_.posEng != nullptr ? sm->parts_.posEng->ReadPqyFile() : 0;
        sm->status_.SetPqyResult(bytes != 0);
        TP_LOG(kInfo, "smRq::processing(PE2PE_PQY_REFRESH) %lu bytes read\n",
            static_cast<unsigned long>(bytes));
        // Adding 512 rounds to the nearest unit of 1024 bytes: 1500 bytes print as 1 and 1536 as
        // 2.
        TP_LOG(kInfo, "\tPQY %luk\n", static_cast<unsigned long>((bytes + 512) / 1024));
        return nullptr;
    }
    case US2PE_ASST_EXTSENS_DATA:
        return nullptr;
    default:
        break;
    }
    return &TpReqSm::On;
}
