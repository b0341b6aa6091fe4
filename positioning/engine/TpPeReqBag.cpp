// Request bag: handlers built in place in six storage areas, the request in charge, the
// queries the request state machine asks, and the fan-out of engine events to every handler;
// the engine status record with its link counters, engine timing and self-test results.
#include "TpPeReqBag.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "TpLog.h"
#include "TpMeas.h"
#include "TpPeMsmtMgr.h"
#include "TpPeRqHdlrFactTest.h"
#include "TpPeRqHdlrMeas.h"
#include "TpPeRqHdlrPos.h"
#include "TpUtlSlogCodec.h"

namespace {
// Keeps a fixed number of requests alive, each wrapped in a handler built in its own storage area,
// and passes engine events to every occupied slot. The slot pointers, the slot and type sets and
// the index of the request in charge describe the same state, so adding or removing a handler has
// to update them together. Terminating a request leaves its handler in place; a later cleanup pass
// destroys the handlers that report themselves done and frees their requests. The status record
// stands apart: run marks and measurement sets feed its counters, and test results are derived
// from them at a fixed period of chip time.
constexpr int kInfo = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_INFO);
constexpr int kWarning = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_WARNING);

// Handlers are built with placement new in areas of kStorageSize bytes, so a larger type would
// write past its area. A new handler type needs its own check here.
static_assert(sizeof(TpPeRqHdlrPeriodic) <= TpPeRqHdlr::kStorageSize, "periodic handler fits");
static_assert(sizeof(TpPeRqHdlrSingleShot) <= TpPeRqHdlr::kStorageSize, "single shot fits");
static_assert(sizeof(TpPeRqHdlrGeneric) <= TpPeRqHdlr::kStorageSize, "generic handler fits");
static_assert(sizeof(TpPeRqHdlrSyncin) <= TpPeRqHdlr::kStorageSize, "sync-in handler fits");
static_assert(sizeof(TpPeRqHdlrCollectEph) <= TpPeRqHdlr::kStorageSize, "collection handler fits");
static_assert(sizeof(TpPeRqHdlrFactTest) <= TpPeRqHdlr::kStorageSize, "factory-test handler fits");
static_assert(sizeof(TpPeRqHdlrMeasSingleShot) <= TpPeRqHdlr::kStorageSize, "measurement fits");
static_assert(sizeof(TpPeRqHdlrMeasPeriodic) <= TpPeRqHdlr::kStorageSize, "measurements fit");

// Types that take precedence when the request in charge is chosen; the others get their turn only
// when none of these is present.
bool IsFixOrMeasType(int32_t type)
{
    return type == TP_REQ_PERIODIC || type == TP_REQ_SINGLE_SHOT || type == TP_REQ_MEAS_SINGLE_SHOT
        || type == TP_REQ_MEAS_PERIODIC || type == TP_REQ_FACTORY_TEST;
}

// time-out x 1000 - elapsed, 0 when negative.
int64_t RemainingMs(const TpPeRqHdlr& handler)
{
    const TpRequest* request = handler.GetRequest();
    // Widened to 64 bits before multiplying, as a time-out of 2147484 s would overflow 32 bits in
    // milliseconds. With 30 s and 5000 ms elapsed, 25000 is left.
    const int64_t left = static_cast<int64_t>(request->GetTimeout()) * 1000
        - static_cast<int64_t>(handler.GetReqElapsedTimeMs());
    return left < 0 ? 0 : left;
}
} // namespace

TpPeReqBag::TpPeReqBag(const TpSettings* settings) : nmeaGen_(settings)
{
    // The array works on the memory passed here, so it must be set up before TakeSmoother first
    // looks up a key.
    smoothers_.Init(smootherPool_, sizeof(TpPeSubMsSmoother), 1, smootherKeys_, kSmootherKeys,
        smootherStack_, kSmoothers);
}

// Returns 1 once a handler is in its slot and 0 when the request was not taken; on 0 no handler
// refers to the request and *id is not written. A request already timed out at the start still
// counts as added.
int TpPeReqBag::AddNewRequest(TpRequest* request, uint32_t nowLms, const TpPeRqHdlrParts& parts,
    bool* timedOutAtOnce, uint16_t* id)
{
    if (timedOutAtOnce != nullptr)
        *timedOutAtOnce = false;
    const int32_t type = request->GetType();
    // Only one sync-in query may be held at a time. This is tested before the search for a slot,
    // so a second one is reported as busy even when the bag is full.
    if (type == TP_REQ_QUERY_SYNCIN && HasType(TP_REQ_QUERY_SYNCIN)) {
        request->ReportStatus(TP_REQ_STATUS_SYNCIN_BUSY);
        return 0;
    }
    int slot = -1;
    for (int i = 0; i < kSlots && slot < 0; ++i) {
        if (slots_[i] == nullptr)
            slot = i;
    }
    if (slot < 0) {
        request->ReportStatus(TP_REQ_STATUS_REFUSED);
        return 0;
    }
    // The range check guards the final else below, which gives every type not named there a
    // generic handler, and keeps an odd value out of typeSet_.
    if (type < TP_REQ_PERIODIC || type > TP_REQ_QUERY_GPS_DATA) {
        TpLog::AssertFailed("tppe_reqbag", __LINE__);
        return 0;
    }
    const uint16_t newId = ++idCounter_;
    const bool chipTime = request->GetCtime() != 0;
    void* area = storage_[slot];
    TpPeRqHdlr* handler;
    if (type == TP_REQ_PERIODIC) {
        handler = new (area) TpPeRqHdlrPeriodic(request, nowLms, newId, chipTime, parts.posMgr);
    } else if (type == TP_REQ_SINGLE_SHOT) {
        handler = new (area)
            TpPeRqHdlrSingleShot(request, nowLms, newId, chipTime, parts.posMgr, parts.timeMgr);
    } else if (type == TP_REQ_MEAS_SINGLE_SHOT) {
        handler = new (area) TpPeRqHdlrMeasSingleShot(request, nowLms, newId, parts);
    } else if (type == TP_REQ_MEAS_PERIODIC) {
        handler = new (area) TpPeRqHdlrMeasPeriodic(request, nowLms, newId, parts);
    } else if (type == TP_REQ_QUERY_SYNCIN) {
        handler = new (area)
            TpPeRqHdlrSyncin(request, nowLms, newId, chipTime, parts.timeMgr, parts.links);
    } else if (type == TP_REQ_COLLECT_EPH) {
        handler = new (area) TpPeRqHdlrCollectEph(request, nowLms, newId, chipTime, parts.links);
    } else if (type == TP_REQ_FACTORY_TEST) {
        handler = new (area) TpPeRqHdlrFactTest(request, nowLms, newId, chipTime, parts.reference);
    } else {
        handler = new (area)
            TpPeRqHdlrGeneric(request, nowLms, newId, chipTime, parts.links, parts.timeMgr);
    }
    if (TpLog::IsEnabled(kInfo)) {
        TpLog::Printf(kInfo, "AddNewRequest(id:%d) ", static_cast<int>(newId));
        request->Print(TP_LOG_INFO);
        TpLog::Printf(kInfo, "\n");
    }
    // Pointer and both sets change together, and before ComputeHandlerInCharge, which finds
    // candidates through slots_.
    slots_[slot] = handler;
    slotSet_.Set(static_cast<uint32_t>(slot));
    typeSet_.Set(static_cast<uint32_t>(type));
    // A handler timed out on arrival is not logged as started and triggers no new choice of the
    // request in charge. It keeps its slot until a cleanup pass finds it done.
    if (!handler->IsTimedOut()) {
        handler->LogRequestStart();
        ComputeHandlerInCharge();
    } else if (timedOutAtOnce != nullptr) {
        *timedOutAtOnce = true;
    }
    if (id != nullptr)
        *id = newId;
    return 1;
}

// Several handlers may share a type, so removing one must not simply clear its bit: with two
// periodic requests the type has to stay set after the first ends.
void TpPeReqBag::RebuildTypeSet()
{
    typeSet_.ClearAll();
    for (TpPeRqHdlr* handler : slots_) {
        if (handler != nullptr)
            typeSet_.Set(static_cast<uint32_t>(handler->GetRequest()->GetType()));
    }
}

// Frees the slot only if its handler is done, but chooses the request in charge again in either
// case, since the time left to the others changes as they run.
void TpPeReqBag::RequestDone(int slot)
{
    TpPeRqHdlr* handler = GetHandler(slot);
    if (handler != nullptr && handler->IsDone()) {
        slotSet_.Reset(static_cast<uint32_t>(slot));
        // The pointer is fetched while the handler still exists, because the request outlives it:
        // the handler is destroyed first and the request freed after it.
        TpRequest* request = handler->GetRequest();
        if (TpLog::IsEnabled(kInfo)) {
            TpLog::Printf(kInfo, "RequestDone ");
            request->Print(TP_LOG_INFO);
            TpLog::Printf(kInfo, "\n");
        }
        slots_[slot] = nullptr;
        // The handler lives in storage_, not on the heap, so only its destructor runs; delete
        // would be wrong here.
        handler->~TpPeRqHdlr();
        TpRequest::Free(request);
        RebuildTypeSet();
    }
    ComputeHandlerInCharge();
}

// Returns true just for the pass that removes the last measurement request, so the caller sees the
// change once. With a single and a periodic one held, ending only the first gives false.
bool TpPeReqBag::CleanupPass()
{
    const bool hadMeas = HasType(TP_REQ_MEAS_SINGLE_SHOT) || HasType(TP_REQ_MEAS_PERIODIC);
    for (int slot = 0; slot < kSlots; ++slot) {
        if (slots_[slot] == nullptr)
            continue;
        slots_[slot]->Cleanup();
        // The release callback may have re-entered the engine and emptied the slot already.
        RequestDone(slot);
    }
    return hadMeas && !HasType(TP_REQ_MEAS_SINGLE_SHOT) && !HasType(TP_REQ_MEAS_PERIODIC);
}

// Compares request pointers, not ids, and keeps looping after a match. The handler stays in its
// slot, so the loop does not change what it walks over.
void TpPeReqBag::TerminateRequest(TpRequest* request)
{
    for (TpPeRqHdlr* handler : slots_) {
        if (handler == nullptr || handler->GetRequest() != request)
            continue;
        const char* name = request->GetName();
        TP_LOG(kInfo, "TpPeReqBag: terminate request %s\n", name != nullptr ? name : "");
        handler->Terminate();
    }
}

void TpPeReqBag::TerminateAll()
{
    for (TpPeRqHdlr* handler : slots_) {
        if (handler != nullptr)
            handler->Terminate();
    }
}

// Removes the first occupied slot whether or not its handler is done, and passes the request to
// the caller without freeing it. Calling until nullptr comes back empties the bag.
TpRequest* TpPeReqBag::TakeRequest()
{
    for (int slot = 0; slot < kSlots; ++slot) {
        TpPeRqHdlr* handler = slots_[slot];
        if (handler == nullptr)
            continue;
        TpRequest* request = handler->GetRequest();
        slots_[slot] = nullptr;
        slotSet_.Reset(static_cast<uint32_t>(slot));
        handler->~TpPeRqHdlr();
        RebuildTypeSet();
        ComputeHandlerInCharge();
        return request;
    }
    return nullptr;
}

int TpPeReqBag::CountHandlers() const
{
    int count = 0;
    for (const TpPeRqHdlr* handler : slots_)
        count += handler != nullptr ? 1 : 0;
    return count;
}

// ---- request in charge --------------------------------------------------------------------

void TpPeReqBag::ComputeHandlerInCharge()
{
    // A forced choice stays in place while requests come and go; the getters below then answer
    // from the forced values.
    if (inCharge_ == kForced)
        return;
    int32_t best = kNoHandler;
    int64_t bestLeft = 0;
    // The first pass looks at fix and measurement types, the second at the rest and only if the
    // first found none. A periodic request with 25000 ms left therefore beats a generic one with
    // 2000 ms.
    for (int pass = 0; pass < 2 && best == kNoHandler; ++pass) {
        for (int slot = 0; slot < kSlots; ++slot) {
            const TpPeRqHdlr* handler = slots_[slot];
            if (handler == nullptr)
                continue;
            if (IsFixOrMeasType(handler->GetRequest()->GetType()) != (pass == 0))
                continue;
            const int64_t left = RemainingMs(*handler);
            // The least time left wins, and the strict comparison keeps the lower slot on a tie.
            if (best == kNoHandler || left < bestLeft) {
                best = slot;
                bestLeft = left;
            }
        }
    }
    inCharge_ = best;
}

// Gives nullptr for no handler as well as for a forced choice, so callers that must tell these
// apart test inCharge_ themselves.
TpRequest* TpPeReqBag::RequestInCharge() const
{
    if (inCharge_ < 0)
        return nullptr;
    const TpPeRqHdlr* handler = slots_[inCharge_];
    return handler != nullptr ? handler->GetRequest() : nullptr;
}

int32_t TpPeReqBag::GetTimeoutSec() const
{
    if (inCharge_ == kForced)
        return forcedTimeoutS_;
    const TpRequest* request = RequestInCharge();
    return request != nullptr ? request->GetTimeout() : -1;
}

int32_t TpPeReqBag::GetAccuracy() const
{
    if (inCharge_ == kForced)
        return forcedAccuracyM_;
    const TpRequest* request = RequestInCharge();
    return request != nullptr ? request->GetAccuracy() : -1;
}

// A periodic request sets the accuracy even when another request is in charge or the choice is
// forced. With several periodic ones, the highest slot wins because the loop doesn't stop at a
// match.
int32_t TpPeReqBag::GetAccuracyMaskForKf() const
{
    const TpRequest* periodic = nullptr;
    for (const TpPeRqHdlr* handler : slots_) {
        if (handler != nullptr && handler->GetRequest()->GetType() == TP_REQ_PERIODIC) {
            periodic = handler->GetRequest();
        }
    }
    if (periodic == nullptr)
        return GetAccuracy();
    TP_LOG(kInfo, "TpPeReqBag::GetAccuracyMaskForKf  using periodic accuracy %d\n",
        static_cast<int>(periodic->GetAccuracy()));
    return periodic->GetAccuracy();
}

uint32_t TpPeReqBag::GetReqElapsedTimeMs() const
{
    if (inCharge_ == kForced)
        return forcedElapsedMs_;
    if (inCharge_ < 0 || slots_[inCharge_] == nullptr)
        return 0;
    return slots_[inCharge_]->GetReqElapsedTimeMs();
}

// Separates two cases: -1 means there is no deadline, as nothing is in charge or the time-out is
// below 1 s, while 0 means the deadline has passed.
int32_t TpPeReqBag::GetRemainingMs() const
{
    const int32_t timeout = GetTimeoutSec();
    if (inCharge_ == kNoHandler || timeout < 1)
        return -1;
    const int64_t left
        = static_cast<int64_t>(timeout) * 1000 - static_cast<int64_t>(GetReqElapsedTimeMs());
    return left < 0 ? 0 : static_cast<int32_t>(left);
}

// Considers periodic fixes and periodic measurements; 0 means neither kind is held.
uint32_t TpPeReqBag::GetMinPeriod() const
{
    uint32_t best = 0;
    for (const TpPeRqHdlr* handler : slots_) {
        if (handler == nullptr)
            continue;
        const TpRequest* request = handler->GetRequest();
        const int32_t type = request->GetType();
        if (type != TP_REQ_PERIODIC && type != TP_REQ_MEAS_PERIODIC)
            continue;
        if (best == 0 || request->GetPeriod() < best)
            best = request->GetPeriod();
    }
    return best;
}

int32_t TpPeReqBag::GetFactoryTestItems() const
{
    for (const TpPeRqHdlr* handler : slots_) {
        if (handler != nullptr && handler->GetRequest()->GetType() == TP_REQ_FACTORY_TEST) {
            return handler->GetRequest()->GetTestItems();
        }
    }
    return -1;
}

// Adds to the caller's set without clearing it first. The value 255 stands for no satellite, so
// the result is false when every factory test holds 255 in both fields.
bool TpPeReqBag::GetFactoryTestSvs(TpUtlSet* set) const
{
    bool any = false;
    for (const TpPeRqHdlr* handler : slots_) {
        if (handler == nullptr || handler->GetRequest()->GetType() != TP_REQ_FACTORY_TEST)
            continue;
        const TpRequest* request = handler->GetRequest();
        for (int16_t sv : {request->GetTestSat(), request->GetTestGlnsSat()}) {
            if (sv == 255)
                continue;
            set->Set(static_cast<uint32_t>(sv));
            any = true;
        }
    }
    return any;
}

uint32_t TpPeReqBag::GetNextTimerMs() const
{
    // Timer requests are served by the engine API object; no handler here keeps a timer.
    return 0xFFFFFFFFu;
}

// Any periodic request rules the mode out, even against a forced setting. Otherwise the forced
// flag decides, and without one a single shot in charge needs a time-out of at least 2 s.
bool TpPeReqBag::IsRareFixMode() const
{
    if (HasType(TP_REQ_PERIODIC))
        return false;
    if (inCharge_ == kForced) {
        TP_LOG(kInfo, "RareFixMode set to %s\n", rareFixMode_ != 0 ? "true" : "false");
        return rareFixMode_ != 0;
    }
    const TpRequest* request = RequestInCharge();
    if (request == nullptr)
        return false;
    const int32_t type = request->GetType();
    if ((type == TP_REQ_SINGLE_SHOT || type == TP_REQ_MEAS_SINGLE_SHOT)
        && request->GetTimeout() > 1) {
        TP_LOG(kInfo, "RareFixMode enabled by single shot request\n");
        return true;
    }
    return false;
}

void TpPeReqBag::LogStatus() const
{
    if (!TpUtlSlogCodec::IsWanted(nullptr))
        return;
    TpUtlSlogCodec record;
    record.StartRecord(38, 3);
    const TpRequest* request = RequestInCharge();
    // A forced choice has no request either, yet it must reach the else branch, where the getters
    // supply its values. The fixed numbers fill the same six fields in the same order: marker,
    // time-out, remaining, elapsed, accuracy, single-shot flag.
    if (inCharge_ == kNoHandler || (inCharge_ >= 0 && request == nullptr)) {
        for (int32_t v : {-1, -1, 0, 0, -1, 0})
            record.PutS32(v);
    } else {
        const int32_t type = request != nullptr ? request->GetType() : -1;
        const bool single = type == TP_REQ_SINGLE_SHOT || type == TP_REQ_MEAS_SINGLE_SHOT;
        record.PutS32(-2);
        record.PutS32(GetTimeoutSec());
        record.PutS32(GetRemainingMs());
        record.PutS32(static_cast<int32_t>(GetReqElapsedTimeMs()));
        record.PutS32(GetAccuracy());
        record.PutS32(single ? 1 : 0);
    }
    record.WriteRecord(nullptr);
}

const char* TpPeReqBag::CntinName(int32_t status)
{
    static const char* const kNames[] = {"TP_CNTIN_NOT_USED", "TP_CNTIN_OK", "TP_CNTIN_NOK",
        "TP_CNTIN_NO_INPUT", "TP_CNTIN_USER_DEAD", "TP_CNTIN_USER_CANCEL"};
    return (status >= 0 && status <= 5) ? kNames[status] : "UNKNOWN";
}

// ---- fan-out ------------------------------------------------------------------------------

void TpPeReqBag::OnTick(uint32_t nowLms)
{
    for (TpPeRqHdlr* handler : slots_) {
        if (handler != nullptr)
            handler->Tick(nowLms);
    }
    LogStatus();
}

void TpPeReqBag::OnChipFailure()
{
    for (TpPeRqHdlr* handler : slots_) {
        if (handler != nullptr)
            handler->SetChipFailure();
    }
}

// Each handler is given back the fix it offers itself, so two requests can report different fixes
// in the same round; one offering none is skipped.
void TpPeReqBag::ReportFixes()
{
    for (TpPeRqHdlr* handler : slots_) {
        if (handler == nullptr)
            continue;
        const TpPe_FixStatus* fix = handler->GetReportFix();
        if (fix != nullptr)
            handler->SetFixStatus(*fix);
    }
}

void TpPeReqBag::SetFixStatus(const TpPe_FixStatus& fix, int flag)
{
    for (TpPeRqHdlr* handler : slots_) {
        if (handler != nullptr)
            handler->UpdateFix(fix, flag);
    }
}

void TpPeReqBag::SetFactoryTestResult(const int32_t* values, int count)
{
    for (TpPeRqHdlr* handler : slots_) {
        if (handler != nullptr)
            handler->SetFactTestResult(values, count);
    }
}

void TpPeReqBag::SetSyncinEvent(int32_t status, double timeLms)
{
    for (TpPeRqHdlr* handler : slots_) {
        if (handler != nullptr)
            handler->SetSyncinEvent(status, timeLms);
    }
}

// reach-kept: the pulse's GPS time comes from the platform's time source, which no part of this
// build gives (the job's pulse listener logs that it has none)
void TpPeReqBag::SetSyncinPulseTime(const TpGpsTime& time, int32_t direction)
{
    for (TpPeRqHdlr* handler : slots_) {
        if (handler != nullptr)
            handler->SetSyncinPulseTime(time, direction);
    }
}

void TpPeReqBag::SetFrameData(const TpPeSubFrame& frame)
{
    for (TpPeRqHdlr* handler : slots_) {
        if (handler != nullptr)
            handler->SetFrameData(frame);
    }
}

void TpPeReqBag::SetRqdAsstData(const TpPeRqdAsst& need)
{
    for (TpPeRqHdlr* handler : slots_) {
        if (handler != nullptr)
            handler->SetRequiredAsst(need);
    }
}

void TpPeReqBag::SetStatusRecord(const TpPeStatusRec& status)
{
    for (TpPeRqHdlr* handler : slots_) {
        if (handler != nullptr)
            handler->SetEngineStatus(status);
    }
}

// reach-kept: test hook: the tests read a satellite's sub-millisecond smoother
const TpPeSubMsSmoother* TpPeReqBag::GetSmoother(uint16_t svId) const
{
    if (svId < 1 || svId > kSmootherKeys)
        return nullptr;
    return static_cast<const TpPeSubMsSmoother*>(smoothers_.Get(svId));
}

// Returns the satellite's smoother with its history, or builds a new one. Gives nullptr only when
// the pool stays full after stale entries are dropped, which happens when all held satellites are
// still being measured.
TpPeSubMsSmoother* TpPeReqBag::TakeSmoother(uint16_t svId, const TpMeas& meas)
{
    if (auto* s = static_cast<TpPeSubMsSmoother*>(smoothers_.Get(svId)); s != nullptr)
        return s;
    void* slot = smoothers_.Add(svId);
    if (slot == nullptr) {
        // Full: the smoothers of satellites no longer measured make room.
        TpUtlSet measured;
        for (int i = 0; i < meas.Count(); ++i) {
            if (meas.sv[i].svId >= 1 && meas.sv[i].svId <= kSmootherKeys)
                measured.Set(meas.sv[i].svId);
        }
        // Keys are gathered first and removed after the walk, so the array does not change under
        // its iterator.
        int stale[kSmoothers];
        int n = 0;
        TpUtlArrayIter it;
        it.Init(&smoothers_);
        while (it.HasNext() && n < static_cast<int>(kSmoothers)) {
            const int key = it.Next();
            if (!measured.IsSet(static_cast<uint32_t>(key)))
                stale[n++] = key;
        }
        for (int i = 0; i < n; ++i)
            smoothers_.Remove(stale[i]);
        slot = smoothers_.Add(svId);
        if (slot == nullptr)
            return nullptr;
    }
    return new (slot) TpPeSubMsSmoother();
}

void TpPeReqBag::SmoothSubMs(TpMeas& meas)
{
    constexpr double kLightSpeed = 299792458.0;
    for (int i = 0; i < meas.Count(); ++i) {
        TpMeasSv& sv = meas.sv[i];
        if (sv.svId < 1 || sv.svId > kSmootherKeys)
            continue;
        if (!sv.IsUsable()) {
            // Without code lock the received time is no measurement: averaging it in would
            // pull the smoothed value off for many updates after the lock. Start again.
            if (auto* old = static_cast<TpPeSubMsSmoother*>(smoothers_.Get(sv.svId)))
                old->Reset();
            continue;
        }
        TpPeSubMsSmoother* s = TakeSmoother(sv.svId, meas);
        if (s == nullptr)
            continue;
        // Dividing the carrier phase by the speed of light turns metres into seconds, the unit of
        // the received time: 299.792458 m becomes 1 microsecond.
        s->Update(sv.rstBias, sv.cph / kLightSpeed, sv.epochCount, sv.svId, meas.timeLms,
            sv.flags.IsSet(TP_MEAS_CSP));
        // Count and result are read back after the update, so the set carries the smoothed value
        // next to subMsTimeMs, the raw time in milliseconds: 0.0004 s gives 0.4.
        sv.smoothCount = s->GetCount();
        sv.subMs = s->GetSubMs();
        sv.subMsTimeMs = sv.rstBias * 1000.0;
    }
}

// Smoothing writes into the current set and so has to finish before the handlers receive it.
// GetTimeoutSec gives the time-out of the request in charge, which need not be the periodic
// measurement.
void TpPeReqBag::OnMeas(TpPeMsmtMgr& msmt)
{
    // Measurement reports read the smoothed sub-millisecond received time: only a single
    // measurement, or periodic measurements under a time-out above 9 s, are worth the work.
    if (HasType(TP_REQ_MEAS_SINGLE_SHOT) || (HasType(TP_REQ_MEAS_PERIODIC) && GetTimeoutSec() > 9))
        SmoothSubMs(msmt.CurrentMeasForUpdate());
    for (TpPeRqHdlr* handler : slots_) {
        if (handler != nullptr)
            handler->SetMsmt(msmt);
    }
}

void TpPeReqBag::SetCntinMeas(int32_t status, double offsetPpb, double uncertaintyPpb)
{
    TP_LOG(kInfo, "CNTIN:SetCntinMeas(%s, %f, %f)[PPB]\n", CntinName(status), offsetPpb,
        uncertaintyPpb);
    for (TpPeRqHdlr* handler : slots_) {
        if (handler != nullptr)
            handler->SetCntinMeas(status, offsetPpb, uncertaintyPpb);
    }
}

namespace {
// Carries one handler, its fix and a running count through the generator's untyped context
// pointer. It lives on the stack of NmeaPass, for one burst.
struct BurstTarget {
    TpPeRqHdlr* handler;
    const TpPe_FixStatus* fix;
    int sent;
};

// Called back with each sentence. An empty one is refused before it reaches the handler, and only
// sentences the handler accepted are counted.
bool HandSentence(void* context, uint32_t type, const char* text, uint16_t length)
{
    auto* target = static_cast<BurstTarget*>(context);
    if (length == 0)
        return false;
    const bool sent = target->handler->OutputNmea(type, *target->fix, text, length);
    if (sent)
        ++target->sent;
    return sent;
}
} // namespace

// Runs one burst per handler that has a fix to report, so the sentences are generated again for
// each request from its own fix. The result is the number accepted over all handlers.
int TpPeReqBag::NmeaPass(const TpPeBurstInput& input)
{
    int sent = 0;
    for (TpPeRqHdlr* handler : slots_) {
        if (handler == nullptr)
            continue;
        const TpPe_FixStatus* fix = handler->GetReportFix();
        if (fix == nullptr)
            continue;
        BurstTarget target{handler, fix, 0};
        nmeaGen_.RunBurst(*fix, input, handler->GetId(), HandSentence, &target);
        sent += target.sent;
    }
    return sent;
}

// ---- engine status record -----------------------------------------------------------------

void TpPeStatusRec::EngineRunStart(uint32_t nowMs)
{
    // The value -1 means no run has ended yet, so there is no gap to measure and the totals start
    // at zero.
    if (busyEnd != -1) {
        // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to
        // 0x10 gives 32.
        const uint32_t between = nowMs - static_cast<uint32_t>(busyEnd);
        totalBetween += between;
        if (between > longestBetween)
            longestBetween = between;
    } else {
        totalBetween = 0;
        longestBetween = 0;
    }
    busyStart = static_cast<int32_t>(nowMs);
}

void TpPeStatusRec::EngineRunEnd(uint32_t nowMs)
{
    // Without a start mark the run adds nothing to the totals, but its end is still recorded so
    // that the next start can measure the gap.
    if (busyStart != -1) {
        const uint32_t inside = nowMs - static_cast<uint32_t>(busyStart);
        totalInside += inside;
        if (inside > longestInside)
            longestInside = inside;
    }
    busyEnd = static_cast<int32_t>(nowMs);
}

// Updates levels, link counters and latency with every set, but returns true only when the test
// results were worked out again.
bool TpPeStatusRec::OnMeas(const TpMeas& meas, uint32_t hostMs)
{
    for (int i = 0; i < TpMeas::kMaxSv && meas.sv[i].svId != TP_MEAS_SV_END; ++i) {
        const TpMeasSv& sv = meas.sv[i];
        if (sv.svId == 0 || sv.svId > 95)
            continue;
        // A satellite falls out of seenSet once its level drops to -135 or lower, whereas
        // highestLevel only rises and keeps the best value of the whole run.
        if (sv.ss > -135.0f) {
            seenSet.Set(sv.svId);
            if (sv.ss > highestLevel)
                highestLevel = sv.ss;
        } else {
            seenSet.Reset(sv.svId);
        }
    }
    if (linkStats != nullptr) {
        // Counts are differences since the previous set, so the stored totals move on right after.
        // The error fields instead hold the link's running sums over both entries.
        txCount = linkStats->txCount - prevTx;
        rxCount = linkStats->rxCount - prevRx;
        prevTx = linkStats->txCount;
        prevRx = linkStats->rxCount;
        txErrors = static_cast<uint16_t>(linkStats->txErrors[0] + linkStats->txErrors[1]);
        rxErrors = static_cast<uint16_t>(linkStats->rxErrors[0] + linkStats->rxErrors[1]);
        linkWords[0] = linkStats->words[0];
        linkWords[1] = linkStats->words[1];
    }
    dtms = hostMs - prevLogMs;
    prevLogMs = hostMs;
    // The first set only leaves its two time marks, as there is no earlier pair to compare with.
    if (haveLatencyMarks != 0) {
        const int32_t hostAdvance = static_cast<int32_t>(hostMs - lastHostMs);
        const int32_t chipAdvance = static_cast<int32_t>(meas.timeLms - lastChipMs);
        // Both clocks must have moved forward, so a repeated set or a chip time that jumped back
        // adds no false lag. Host 1050 ms against chip 1000 ms adds 50.
        if (hostAdvance > 0 && chipAdvance > 0) {
            const int32_t lag = hostAdvance - chipAdvance;
            hatmd += lag;
            // The accumulator restarts each time the chip time's low 16 bits pass 64000.
            if ((lastChipMs & 0xFFFFu) <= 64000u && (meas.timeLms & 0xFFFFu) > 64000u) {
                latencyAccumulator = 0;
            }
            latencyAccumulator += lag;
            // The limit works in both directions: 30 sets with a lag of 110 ms each reach 3300 and
            // warn, unless the accumulator restarts in between.
            if (std::abs(latencyAccumulator) > 3000) {
                TP_LOG(kWarning,
                    "Warning: High latency detected, see HATMD in PTPOR,n,SIO sentence.\n");
            }
        }
    }
    haveLatencyMarks = 1;
    lastHostMs = hostMs;
    lastChipMs = meas.timeLms;
    // The signed difference keeps the comparison valid when the chip time wraps past 32 bits;
    // comparing the two values directly would fail there.
    if (static_cast<int32_t>(meas.timeLms - nextUpdateLms) < 0)
        return false;
    UpdateTestResults();
    nextUpdateLms = meas.timeLms + kUpdatePeriodMs;
    return true;
}

void TpPeStatusRec::UpdateTestResults()
{
    // Reset first, so the result stays at not run when there are no link statistics or the
    // histogram is still empty.
    halResult = TP_TEST_NOT_RUN;
    if (linkStats != nullptr) {
        uint64_t low = 0, high = 0;
        for (int i = 0; i < 5; ++i)
            low += linkStats->histogram[i];
        for (int i = 5; i < 9; ++i)
            high += linkStats->histogram[i];
        const uint64_t total = low + high;
        if (total != 0) {
            // Adding half the total rounds to the nearest percent. Of 1000 entries, 4 in the upper
            // four bins give 900 / 1000 = 0 and can still pass; 5 give 1000 / 1000 = 1 and fail.
            histLowPct = static_cast<uint16_t>((low * 100 + total / 2) / total);
            histHighPct = static_cast<uint16_t>((high * 100 + total / 2) / total);
            halResult = (histHighPct == 0 && txErrors < 2 && rxErrors < 2) ? TP_TEST_PASSED
                                                                           : TP_TEST_FAILED;
        }
    }
    rfLevel = static_cast<int16_t>(std::lround(highestLevel));
    // No share is given until more than 100 samples exist; 200 samples with 10 bad ones yield 95.
    // Once set, rfFlag is not cleared here.
    if (sampleCount > 100) {
        rfFlag = 1;
        rfPercent = static_cast<float>(sampleCount - badSampleCount) * 100.0f
            / static_cast<float>(sampleCount);
    }
    if (rtcFlag != 0) {
        rtcPresent = 1;
        // The root shows that largestDeviation is held as a square; 1e-18 becomes 1.0, below the
        // limit of 2.0 used further down.
        rtcValue = static_cast<float>(std::sqrt(largestDeviation) * 1e9);
    }
    // A weak signal is judged first and fails even while the other data is still missing. As the
    // level is rounded, -126.6 counts as -127 and fails, while -126.4 doesn't.
    if (rfLevel <= -127) {
        rfResult = TP_TEST_FAILED;
    } else if (rfFlag == 0 || rtcPresent == 0) {
        rfResult = TP_TEST_NOT_RUN;
    } else if (badSampleCount == 0 && rtcValue < 2.0f) {
        rfResult = TP_TEST_PASSED;
    } else {
        rfResult = TP_TEST_FAILED;
    }
}

// Copies the stored values without working anything out again, so the results are as old as the
// last UpdateTestResults while the link counters date from the last set.
void TpPeStatusRec::ToChipStatus(TpPeChipStatus* out) const
{
    out->txErrors = txErrors;
    out->rxErrors = rxErrors;
    out->txCount = txCount;
    out->rxCount = rxCount;
    out->dtms = dtms;
    out->dtin[0] = longestInside;
    out->dtin[1] = totalInside;
    out->dtout[0] = longestBetween;
    out->dtout[1] = totalBetween;
    out->hatmd = hatmd;
    out->halResult = static_cast<uint8_t>(halResult);
    out->halValues[0] = static_cast<int16_t>(histLowPct);
    out->halValues[1] = static_cast<int16_t>(histHighPct);
    out->halValues[2] = static_cast<int16_t>(txErrors);
    out->halValues[3] = static_cast<int16_t>(rxErrors);
    out->rfResult = static_cast<uint8_t>(rfResult);
    out->rfValue = rfLevel;
    out->rfLevel1 = rfPercent;
    out->rfLevel2 = highestLevel;
    out->rtcValue = rtcValue;
    // Depends only on a deviation having been taken over; the limit on its size is applied in
    // rfResult.
    out->rtcResult = rtcPresent != 0 ? TP_TEST_PASSED : TP_TEST_NOT_RUN;
    out->stoResult = static_cast<uint8_t>(stoResult);
    out->pqyResult = static_cast<uint8_t>(pqyResult);
    out->swResult = static_cast<uint8_t>(swResult);
}
