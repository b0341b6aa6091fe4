// Engine API object: lazy loading and unloading of the engine components, the end-of-operation
// pump pass with its next-call report, the engine's own timer requests and the rebuild after
// an internal failure.
#include "TpEngineImplStd.h"

#include <new>

#include "TpHsmEventPump.h"
#include "TpLog.h"
#include "TpMeasEng.h"
#include "TpMem.h"
#include "TpPosEng.h"
#include "TpSettings.h"

// These objects are built by placement new in fixed-size pool elements. A member added to one of
// them can outgrow its element, and the build stops here instead of memory being overrun at run
// time.
static_assert(sizeof(TpEngineImplStd) <= TP_MEM_SIZE_ENGINE, "engine must fit its pool element");
static_assert(sizeof(TpHsmEventPump) <= TP_MEM_SIZE_PUMP, "pump must fit its pool element");
static_assert(sizeof(TpLog) <= TP_MEM_SIZE_LOG, "log must fit its pool element");

namespace {

constexpr int kInfo = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_INFO);
constexpr int kDebug = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_DEBUG);
constexpr int kErr = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_ERR);
constexpr int kCrit = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_CRIT);
constexpr const char* kModule = "tpengine_std";
// 7 * 24 * 3600 * 1000 milliseconds, where the time of week starts again at 0.
constexpr uint32_t kWeekMs = 604800000u;

} // namespace

TpEngine* TpEngine::Create(const TpEngineCallbacks& callbacks)
{
    // The pools must be set up before the first allocation from them. The engine object itself
    // lives in a pool, so it ends through Destroy and not through delete.
    TpMemInit();
    void* memory = TpPoolAlloc(TP_MEM_POOL_ENGINE, sizeof(TpEngineImplStd), callbacks.alloc);
    if (memory == nullptr)
        return nullptr;
    return new (memory) TpEngineImplStd(callbacks);
}

TpEngineImplStd::TpEngineImplStd(const TpEngineCallbacks& callbacks)
    : alloc_(callbacks.alloc), dealloc_(callbacks.dealloc), callbacks_(this, callbacks)
{ }

// Components and timers are not released here; Destroy does that before it calls the destructor.
TpEngineImplStd::~TpEngineImplStd() = default;

// ---- lifecycle -------------------------------------------------------------------------------

void TpEngineImplStd::LoadComponents(TpSettings* settings, uint8_t option)
{
    // Safe to repeat: a loaded engine is left as it is. Failure has no return value, so callers
    // test loaded_ afterwards. Settings passed in belong to the engine from here on, including on
    // the failure path, where they are freed.
    if (loaded_ != 0)
        return;
    if (settings == nullptr) {
        void* memory = TpPoolAlloc(TP_MEM_POOL_SETTINGS, sizeof(TpSettings), alloc_);
        if (memory == nullptr)
            return;
        settings = new (memory) TpSettings();
    }
    uint16_t status;
    {
        // The callback may call back into the engine; the scope marks that, so Run will not start
        // a pump pass on half-built components.
        CallbackScope scope(this);
        status = callbacks_.ConfigureSettings(settings);
    }
    if (status != 0) {
        callbacks_.ReportState(TP_ENGINE_COMM_BROKEN, nullptr, 0);
        settings->~TpSettings();
        TpPoolFree(TP_MEM_POOL_SETTINGS, settings, dealloc_);
        return;
    }
    settings_ = settings;

    // The log comes right after the settings because its masks are read from them, and before the
    // other parts so that their construction can be logged. Without memory for it the engine runs
    // on without a log.
    void* logMemory = TpPoolAlloc(TP_MEM_POOL_LOG, sizeof(TpLog), alloc_);
    if (logMemory != nullptr) {
        log_ = new (logMemory) TpLog(callbacks_.GetLogSink());
        log_->SetPriorityMask(static_cast<uint8_t>(settings_->GetLogPriMask() & 0xFFu));
        log_->SetFacilityMask(settings_->GetLogFacMask());
        TpLog::Publish(log_);
    }

    const uint32_t word = 0xBABEFACEu;
    const uint8_t first = *reinterpret_cast<const uint8_t*>(&word);
    // On a little-endian CPU the lowest address holds the low byte of 0xBABEFACE, 0xCE; on a
    // big-endian one it holds 0xBA.
    if (first == 0xCE) {
        TP_LOG(kInfo,
            "TpEngineImplStd::LoadComponents TPL is built as Little Endian running on a "
            "Little Endian CPU\n");
    } else if (first == 0xBA) {
        TP_LOG(kCrit, "Compiler defined as Little Endian, but this CPU is indeed Big Endian\n");
        TpLog::AssertFailed(kModule, __LINE__);
    } else {
        TP_LOG(kCrit, "Compiler defined as Little Endian, but this CPU is indeed unknown Endian\n");
        TpLog::AssertFailed(kModule, __LINE__);
    }

    settings_->Log();
    settings_->WriteRecord();

    // The pump is made before the instance, whose constructor receives its pointer.
    void* pumpMemory = TpPoolAlloc(TP_MEM_POOL_PUMP, sizeof(TpHsmEventPump), alloc_);
    pump_ = pumpMemory != nullptr ? new (pumpMemory) TpHsmEventPump() : nullptr;
    void* posMemory = TpPoolAlloc(TP_MEM_POOL_INSTANCE, sizeof(TpPosEng), alloc_);
    posEng_ = posMemory != nullptr ? new (posMemory)
                  TpPosEng(this, settings_, pump_, &callbacks_, option)
                                   : nullptr;
    if (pump_ == nullptr || posEng_ == nullptr) {
        // Without its pump or instance the engine cannot run: give back what was built.
        loaded_ = 1;
        // UnloadComponents returns at once while loaded_ is 0, hence the flag set just before. The
        // callbacks also get a stop report this way.
        UnloadComponents();
        return;
    }
    loaded_ = 1;
    TP_LOG(kDebug, "TpEngineImplStd::Finished loading components\n");
    // Switches set while nothing was loaded, or before a rebuild, live in the engine object and
    // are handed to each new instance here.
    ApplyStoredSettings();
}

void TpEngineImplStd::ApplyStoredSettings()
{
    posEng_->SetPpsSettings(ppsEnable_ != 0, ppsCableDelay_, ppsSecondValue_);
    posEng_->SetPowerSave(powerSave_ != 0);
    posEng_->SetFlightMode(flightMode_ != 0, true);
}

void TpEngineImplStd::UnloadComponents()
{
    if (loaded_ == 0)
        return;
    // Read before anything is torn down, as the instance that holds the cause is destroyed below.
    // The messages that go with it also need the log, which is freed later in this method.
    const int32_t cause = posEng_ != nullptr ? posEng_->GetDeathCause() : TP_DEATH_NONE;
    int32_t state = TP_ENGINE_FAILURE;
    switch (cause) {
    case TP_DEATH_NONE:
        state = TP_ENGINE_STOPPED;
        break;
    case TP_DEATH_COMM_BROKEN:
        TP_LOG(kErr, "Abnormal TpEngine stop. Communication has broken down!\n");
        TP_LOG(kErr, "Please verify configuration settings for your hardware.\n");
        TP_LOG(kErr, "This could indicate a problem in the HAL transport layer.\n");
        state = TP_ENGINE_COMM_BROKEN;
        break;
    case TP_DEATH_BAD_TIME:
        TP_LOG(kErr, "Abnormal TpEngine stop. Initial time estimate was bad\n");
        state = TP_ENGINE_BAD_TIME;
        break;
    case TP_DEATH_USER_ABORT:
        TP_LOG(kErr, "Abnormal TpEngine stop. User abort\n");
        state = TP_ENGINE_USER_STOP;
        break;
    case TP_DEATH_ASIC_MISMATCH:
        TP_LOG(
            kErr, "Abnormal TpEngine stop. Asic mismatch hence communication has broken down!\n");
        TP_LOG(kErr, "Please verify configuration settings for your hardware.\n");
        state = TP_ENGINE_COMM_BROKEN;
        break;
    default:
        // An unlisted cause keeps TP_ENGINE_FAILURE.
        break;
    }
    // Teardown runs opposite to loading: the instance was given the pump and the settings, so it
    // goes first and they outlive it.
    if (posEng_ != nullptr) {
        posEng_->Shutdown();
        posEng_->~TpPosEng();
        TpPoolFree(TP_MEM_POOL_INSTANCE, posEng_, dealloc_);
        posEng_ = nullptr;
    }
    if (pump_ != nullptr) {
        pump_->~TpHsmEventPump();
        TpPoolFree(TP_MEM_POOL_PUMP, pump_, dealloc_);
        pump_ = nullptr;
    }
    if (log_ != nullptr) {
        // Withdrawn before the object is destroyed, so that later log calls do not reach freed
        // memory.
        TpLog::Publish(nullptr);
        log_->~TpLog();
        TpPoolFree(TP_MEM_POOL_LOG, log_, dealloc_);
        log_ = nullptr;
    }
    if (settings_ != nullptr) {
        settings_->~TpSettings();
        TpPoolFree(TP_MEM_POOL_SETTINGS, settings_, dealloc_);
        settings_ = nullptr;
    }
    // Unloaded before the report: its user may call the engine from there (stopping or starting
    // requests), and those calls must not reach the parts just taken down.
    loaded_ = 0;
    {
        CallbackScope scope(this);
        callbacks_.ReportState(state, nullptr, 0);
    }
}

bool TpEngineImplStd::LoadForOperation()
{
    // Loads on demand for calls that need a running engine. On failure the next-call report is
    // already made, so the caller just returns 0.
    LoadComponents(nullptr, 0);
    if (loaded_ == 0) {
        IdleReport();
        return false;
    }
    return true;
}

void TpEngineImplStd::Destroy(TpDeallocFn dealloc)
{
    // Set first so that a request started from a callback during the teardown is refused.
    stopped_ = 1;
    if (loaded_ != 0) {
        posEng_->StopAll(false);
        UnloadComponents();
    }
    ReleaseAllTimers();
    this->~TpEngineImplStd();
    // Takes the function passed in, because dealloc_ went with the destructor. Nothing may touch
    // the object after this call.
    TpPoolFree(TP_MEM_POOL_ENGINE, this, dealloc);
}

// ---- pump pass and next-call report ------------------------------------------------------

void TpEngineImplStd::Run()
{
    // A call arriving from inside a callback does its own work but does not start a nested pump
    // pass. Otherwise the caller must have made sure that loaded_ is set, as the parts are used
    // below without a check.
    if (InsideEngine())
        return;
    running_ = 1;
    posEng_->EngineRunStart(TpLog::ReadClockMs());
    uint32_t answer = pump_->Run();
    posEng_->EngineRunEnd(TpLog::ReadClockMs());
    // Both flags are read before ReloadComponents, which destroys the instance they come from. Bad
    // time leads to a rebuild only where TP_PSF_RECOVER_JOBS allows it.
    bool rebuild = posEng_->IsRestartRequested();
    if ((settings_->GetPsf() & TP_PSF_RECOVER_JOBS) != 0 && !rebuild) {
        rebuild = posEng_->NeedsTimeReset();
    }
    // A stopped engine is not rebuilt. The answer 0 asks for an immediate call, and Tick then
    // unloads the components.
    if (stopped_ != 0) {
        answer = 0;
    } else if (rebuild) {
        ReloadComponents();
        // The new components get a pump pass of their own, since the earlier answer came from the
        // old pump. If nothing was loaded again, only the idle interval remains.
        answer = loaded_ != 0 ? pump_->Run() : TP_ENGINE_IDLE_MS;
    }
    ReportNextCall(answer);
    running_ = 0;
}

void TpEngineImplStd::IdleReport()
{
    if (InsideEngine())
        return;
    // Used when no pump pass takes place. Timers still count, because ReportNextCall shortens the
    // idle interval to the nearest one.
    ReportNextCall(TP_ENGINE_IDLE_MS);
}

void TpEngineImplStd::ReportNextCall(uint32_t ms)
{
    const uint32_t now = callbacks_.GetTimeMs();
    for (int i = 0; i < kTimerSlots; ++i) {
        if (timers_[i] == nullptr)
            continue;
        // Unsigned, so it holds across a clock wrap. StartRequest accepts no period above
        // TP_ENGINE_IDLE_MS, so a larger value means the due time has passed: due 990 at time 1000
        // gives 4294967286.
        const uint32_t left = timerDue_[i] - now;
        if (left > TP_ENGINE_IDLE_MS) {
            ms = 0; // due already (the difference wrapped)
        } else if (left < ms) {
            ms = left;
        }
    }
    const uint32_t pending = (loaded_ != 0 && posEng_->IsPending()) ? 1u : 0u;
    CallbackScope scope(this);
    callbacks_.ReportNextCall(ms, pending);
}

// ---- rebuild after an internal failure -----------------------------------------------------

void TpEngineImplStd::ReloadComponents()
{
    const uint32_t psf = settings_->GetPsf();
    const bool needReset = posEng_->NeedsTimeReset();
    const bool restart = posEng_->IsRestartRequested();
    TP_LOG(kErr,
        "ReloadComponents() [PSF DerateTime %d Restart %d] Reset %d  NeedRestart %d  Abort %d\n",
        (psf & TP_PSF_DERATE_TIME) != 0 ? 1 : 0, (psf & TP_PSF_RECOVER_JOBS) != 0 ? 1 : 0,
        needReset ? 1 : 0, restart ? 1 : 0, stopped_ != 0 ? 1 : 0);
    // Bad time takes its own path, which keeps running requests with their age. The non-volatile
    // data is written first, while the instance that holds it still exists.
    if ((psf & TP_PSF_RECOVER_JOBS) != 0 && needReset) {
        posEng_->WriteNvMem();
        RestartAfterBadTime();
        return;
    }
    // With no restart requested, or after a stop, the components are taken down and nothing is
    // built again.
    if (!restart || stopped_ != 0) {
        UnloadComponents();
        return;
    }
    // Rebuild keeping what the request state machine still holds: its input record (assistance
    // not yet applied) and the requests still pending, which go to the new machine instead of
    // being dropped.
    TpReqSm* sm = posEng_->GetReqSm();
    TpReqSmInput* copy = new (std::nothrow) TpReqSmInput();
    TpRequest* carried[TpReqSmInput::kMaxPending] = {};
    int count = 0;
    // The ephemerides and almanacs given since the last standby went to managers that go with
    // the engine: read back from them now, they are given to the new engine.
    constexpr uint8_t kGpsSats = 32;
    TpAsstEph savedEph[kGpsSats];
    TpAsstAlm savedAlm[kGpsSats];
    if (sm != nullptr && copy != nullptr) {
        // Everything worth keeping is gathered before UnloadComponents, since the state machine
        // goes with the instance. Popping the requests takes them out of the old machine, and this
        // method then has to pass them on or drop them.
        copy->AssignWithoutRequests(sm->Input());
        while (sm->Input().pendingCount != 0) {
            TpRequest* request = sm->Input().PopRequest();
            if (request != nullptr)
                carried[count++] = request;
        }
        // Satellites count from 1 and the arrays from 0. A satellite whose data cannot be read
        // back loses its mark, so the restoring loop below hands over only entries that were
        // filled.
        for (uint8_t sv = 1; sv <= kGpsSats; ++sv) {
            if (copy->ephSats.IsSet(sv) && !sm->HeldGpsEph(sv, &savedEph[sv - 1]))
                copy->ephSats.Reset(sv);
            if (copy->almSats.IsSet(sv) && !sm->HeldGpsAlm(sv, &savedAlm[sv - 1]))
                copy->almSats.Reset(sv);
        }
        copy->pendingCount = 0;
        // A due assistance report is no assistance to keep: the next activation asks again.
        copy->kinds.Reset(TP_INPUT_ASST_REPORT);
    }
    UnloadComponents();
    // With no requests and no assistance to carry, the engine stays unloaded until some later call
    // loads it.
    const bool wanted = count != 0 || (copy != nullptr && copy->AnyKind());
    if (wanted)
        LoadComponents(nullptr, 0);
    if (loaded_ != 0 && copy != nullptr) {
        // Back in their order: the most recent stays on top.
        for (int i = count - 1; i >= 0; --i)
            // Room is certain: these requests held the very slots being filled again.
            (void)copy->PushRequest(carried[i]);
        posEng_->GetReqSm()->RestoreInput(*copy);
        for (uint8_t sv = 1; sv <= kGpsSats; ++sv) {
            if (copy->ephSats.IsSet(sv))
                posEng_->SetAsstEph(&savedEph[sv - 1]);
            if (copy->almSats.IsSet(sv))
                posEng_->SetAsstAlm(&savedAlm[sv - 1]);
        }
    } else {
        // No engine took the requests over, so each owner gets a release report. Without a copy
        // nothing was popped and count is 0.
        for (int i = 0; i < count; ++i)
            DropRequest(carried[i], false, 0);
    }
    delete copy;
}

void TpEngineImplStd::RestartAfterBadTime()
{
    const uint32_t start = TpLog::ReadClockMs();
    TpRequest* active[TpReqSm::kSlots] = {};
    uint32_t elapsed[TpReqSm::kSlots] = {};
    uint16_t activeMask = 0;
    uint16_t pendingMask = 0;
    TpReqSm* sm = posEng_->GetReqSm();
    // Taking the requests out of their slots keeps them alive through the unload. Their running
    // time is noted now, to be added to the restart time afterwards.
    for (int slot = 0; slot < TpReqSm::kSlots; ++slot) {
        TpRequest* request = sm != nullptr ? sm->TakeRequest(slot) : nullptr;
        if (request == nullptr)
            continue;
        active[slot] = request;
        elapsed[slot] = request->GetElapsedMs();
        // One bit per occupied slot, for the log: requests in slots 0 and 2 give 0x5.
        activeMask = static_cast<uint16_t>(activeMask | (1u << slot));
        TP_LOG(kInfo, "recover job %d %lums\n", slot, static_cast<unsigned long>(elapsed[slot]));
    }
    // The requests still waiting for admission go over too, behind the active ones.
    TpRequest* pending[TpReqSm::kSlots] = {};
    int pendingCount = 0;
    // The limit on pendingCount protects the array, which has kSlots places.
    while (sm != nullptr && sm->Input().pendingCount != 0 && pendingCount < TpReqSm::kSlots) {
        TpRequest* request = sm->Input().PopRequest();
        if (request == nullptr)
            continue;
        pendingMask = static_cast<uint16_t>(pendingMask | (1u << pendingCount));
        pending[pendingCount++] = request;
    }
    // The engine's own time at its current chip millisecond, taken now.
    TpGpsTime time;
    // Has to be read before the unload, which destroys the time manager. If the time is unknown or
    // cannot be converted, no time is handed to the new engine.
    const TpPeTimeManager* timeMgr = posEng_->GetTimeMgr();
    const bool timeValid = timeMgr->IsTimeKnown()
        && timeMgr->LmsToGpsTime(timeMgr->GetCurrentLms(), &time, true)
            != TpPeTimeManager::kUnknown;
    TP_LOG(kErr, "Abnormal TpEngine restart. Time is bad. Restarting 0x%hx.%hx %d\n", activeMask,
        pendingMask, timeValid ? 1 : 0);
    UnloadComponents();
    LoadComponents(nullptr, 0);
    const uint32_t took = callbacks_.GetTimeMs() - start;
    for (int slot = 0; slot < TpReqSm::kSlots; ++slot) {
        TpRequest* request = active[slot];
        if (request == nullptr)
            continue;
        if (loaded_ == 0) {
            DropRequest(request, false, 0);
            continue;
        }
        posEng_->StartRequest(request);
        // Keep the request's age: it has been running for its noted time plus the restart.
        request->SetStartTime(TpLog::GetTimeMs());
        // A request that had run 30000 ms before a restart of 200 ms counts as 30200 ms old, so
        // the restart does not give it a fresh start.
        request->ShiftStartTime(elapsed[slot] + took);
    }
    for (int i = 0; i < pendingCount; ++i) {
        if (loaded_ == 0)
            DropRequest(pending[i], false, 0);
        else
            posEng_->StartRequest(pending[i]);
    }
    if (loaded_ != 0 && timeValid) {
        TpAsstTime aid;
        // The saved time moves on by the length of the restart and may pass the end of the week:
        // 604799900 + 250 is 604800150, which becomes 150 in the next week.
        uint32_t tow = time.towMs + took;
        uint16_t week = time.week;
        if (tow > kWeekMs) {
            tow -= kWeekMs;
            ++week;
        }
        TP_LOG(kErr, "Abnormal restart recover time [%hu %lu] + [0 %ld] = [%hu %lu]\n", time.week,
            static_cast<unsigned long>(time.towMs), static_cast<long>(took), week,
            static_cast<unsigned long>(tow));
        aid.week = week;
        aid.towMs = tow;
        posEng_->SetAsstTime(&aid, 2000);
    }
}

// ---- requests ------------------------------------------------------------------------------

void TpEngineImplStd::DropRequest(TpRequest* request, bool withStatus, int32_t status)
{
    // Ends a request: an optional status, the release report, then the memory. The pointer is dead
    // for the caller afterwards. The scope keeps calls made from the reports from starting a pump
    // pass.
    CallbackScope scope(this);
    if (withStatus)
        request->ReportStatus(status);
    request->ReportRelease();
    TpRequest::Free(request);
}

void TpEngineImplStd::ReleaseAllTimers()
{
    for (int i = 0; i < kTimerSlots; ++i) {
        TpRequest* request = timers_[i];
        if (request == nullptr)
            continue;
        // The slot is emptied before the callbacks run, so a StopRequest made from one of them
        // cannot find the request and free it twice.
        timers_[i] = nullptr;
        DropRequest(request, false, 0);
    }
}

int TpEngineImplStd::StartRequest(TpRequest* request)
{
    if (request == nullptr) {
        TpLog::AssertFailed(kModule, __LINE__);
        return 0;
    }
    // The engine owns the request from this call on. Where a non-null request returns 0 it has
    // been released and freed, so the caller must not use it again.
    if (stopped_ != 0) {
        DropRequest(request, true, TP_REQ_STATUS_REFUSED);
        return 0;
    }
    int result = 0;
    // Timers are kept by this object and do not load the components, so they work with the rest of
    // the engine down.
    if (request->GetType() == TP_REQ_TIMER) {
        int slot = -1;
        for (int i = 0; i < kTimerSlots && slot < 0; ++i) {
            if (timers_[i] == nullptr)
                slot = i;
        }
        // ReportNextCall relies on this limit to tell a timer that is overdue from one that is
        // still running.
        if (request->GetPeriod() > TP_ENGINE_IDLE_MS) {
            DropRequest(request, true, TP_REQ_STATUS_BAD_PARAMS);
            return 0;
        }
        if (slot < 0) {
            DropRequest(request, true, TP_REQ_STATUS_REFUSED);
            return 0;
        }
        const uint32_t now = callbacks_.GetTimeMs();
        timers_[slot] = request;
        timerDue_[slot] = now + request->GetPeriod();
        request->SetStartTime(now);
        {
            CallbackScope scope(this);
            request->ReportStatus(TP_REQ_STATUS_ACCEPTED);
        }
        result = 1;
    } else {
        LoadComponents(nullptr, 0);
        if (loaded_ != 0) {
            // The request's status callback may call the engine again (assistance, stops): those
            // calls do their own work, but the pump runs only after the start has returned, so
            // nothing can end the request or rebuild the components under the running start.
            CallbackScope scope(this);
            posEng_->StartRequest(request);
            result = 1;
        } else {
            // Loading failed: the owner gets the release without a status.
            DropRequest(request, false, 0);
            result = 0;
        }
    }
    // Tested afresh, as loading may have failed or a timer may have been started on an unloaded
    // engine. Both branches lead to a next-call report.
    if (loaded_ != 0) {
        Run();
    } else {
        IdleReport();
    }
    return result;
}

int TpEngineImplStd::StopRequest(TpRequest* request)
{
    if (request == nullptr) {
        TpLog::AssertFailed(kModule, __LINE__);
        return 0;
    }
    bool timer = false;
    for (int i = 0; i < kTimerSlots; ++i) {
        if (timers_[i] == request) {
            timers_[i] = nullptr;
            DropRequest(request, false, 0);
            timer = true;
            break;
        }
    }
    // The order of the tests matters: a timer found above has already been freed, and !timer keeps
    // GetType from reading it.
    if (!timer && request->GetType() != TP_REQ_TIMER && loaded_ != 0) {
        CallbackScope scope(this);
        posEng_->StopRequest(request);
    }
    if (loaded_ != 0) {
        Run();
    } else {
        IdleReport();
    }
    return 1;
}

int TpEngineImplStd::Stop(bool immediate)
{
    if (immediate) {
        TP_LOG(kInfo, "Immediate TpEngine stop\n");
        // Noted on the instance so that the unload later reports TP_ENGINE_USER_STOP and not an
        // ordinary stop.
        if (loaded_ != 0)
            posEng_->SetDeathCause(TP_DEATH_USER_ABORT);
    }
    ReleaseAllTimers();
    if (loaded_ != 0) {
        {
            CallbackScope scope(this);
            posEng_->StopAll(immediate);
        }
        Run();
        // An engine loaded for assistance or time alone, with no session, never reaches the
        // request state machine's own stop: it is unloaded here, so the caller gets its stop
        // report instead of waiting for one that never comes.
        TpReqSm* sm = loaded_ != 0 ? posEng_->GetReqSm() : nullptr;
        if (!immediate && sm != nullptr && sm->IsIdleAndEmpty() && !InsideEngine())
            UnloadComponents();
    } else {
        IdleReport();
    }
    if (immediate) {
        stopped_ = 1;
        // The unload waits for the next tick: ask for it now, not at the next timer of the
        // run just reported (a chip watchdog could be seconds away).
        if (loaded_ != 0 && !InsideEngine())
            ReportNextCall(0);
    }
    return 1;
}

void TpEngineImplStd::Tick()
{
    // Carries out an immediate stop. It waits for a tick so that the components are not destroyed
    // while Stop or its callbacks are still using them.
    if (stopped_ != 0 && loaded_ != 0)
        UnloadComponents();
    const uint32_t now = callbacks_.GetTimeMs();
    for (int i = 0; i < kTimerSlots; ++i) {
        TpRequest* request = timers_[i];
        // The signed difference copes with a clock wrap: due at 5 with the clock at 0xFFFFFFFE
        // gives -7, so the timer is not due yet.
        if (request == nullptr || static_cast<int32_t>(now - timerDue_[i]) < 0)
            continue;
        // Cleared before ReportTimer, so the owner can start another timer from the callback and
        // find this slot free.
        timers_[i] = nullptr;
        CallbackScope scope(this);
        request->ReportTimer();
        request->ReportRelease();
        TpRequest::Free(request);
    }
    // Checked after the timers, because their callbacks may have loaded the components.
    if (loaded_ != 0) {
        posEng_->ClearPending();
        Run();
    } else {
        IdleReport();
    }
}

// ---- chip traffic and reference frequency --------------------------------------------------

void TpEngineImplStd::OnAsicData(const uint8_t* bytes, uint32_t length)
{
    // Chip data does not load the engine; without components it is dropped.
    if (loaded_ == 0) {
        IdleReport();
        return;
    }
    if (bytes == nullptr) {
        TpLog::AssertFailed(kModule, __LINE__);
        // With a null pointer the loop below has nothing to pass on, yet the pump still gets its
        // pass.
        length = 0;
    }
    posEng_->ClearPending();
    TpLog::ReadClockMs();
    TpMeasEng* ctrl = posEng_->GetChipCtrl();
    if (ctrl != nullptr) {
        // The receiver takes at most kMaxRxChunk bytes at a time. If that were 512, a block of
        // 1200 would go as 512, 512 and 176.
        for (uint32_t done = 0; done < length;) {
            const uint32_t chunk
                = length - done < TpMeasEng::kMaxRxChunk ? length - done : TpMeasEng::kMaxRxChunk;
            ctrl->OnChipData(bytes + done, chunk);
            done += chunk;
        }
    }
    Run();
}

void TpEngineImplStd::OnAsicEvent(uint32_t value, uint32_t length)
{
    if (loaded_ == 0) {
        IdleReport();
        return;
    }
    TpLog::ReadClockMs();
    TpMeasEng* ctrl = posEng_->GetChipCtrl();
    if (ctrl != nullptr)
        ctrl->OnInput(value, length);
    Run();
}

void TpEngineImplStd::RefFreqStatus(const TpRefFreqStatus* status)
{
    if (status == nullptr) {
        TpLog::AssertFailed(kModule, __LINE__);
        if (loaded_ == 0)
            IdleReport();
        return;
    }
    // Kind 4 alone brings up an unloaded engine; other kinds are dropped when nothing is loaded.
    if (status->kind == 4)
        LoadComponents(nullptr, 0);
    if (loaded_ == 0) {
        IdleReport();
        return;
    }
    TP_LOG(kInfo, "TpEngine::RefFreqStatus(%ld, %d)[%d, 0x%x] %d\n",
        static_cast<long>(status->offsetPpb), static_cast<int>(status->uncertaintyPpb),
        static_cast<int>(status->kind), static_cast<unsigned>(status->flags),
        static_cast<int>(status->value));
    posEng_->RefFreqStatus(status);
    Run();
}

// ---- switches ------------------------------------------------------------------------------

void TpEngineImplStd::EnablePowerSave(bool on)
{
    // Stored before the loaded_ check, so a switch set on an unloaded engine takes effect at the
    // next load.
    powerSave_ = on ? 1 : 0;
    if (loaded_ == 0) {
        IdleReport();
        return;
    }
    TP_LOG(kInfo, "TpEngine::EnablePowerSave(%c)\n", on ? 'T' : 'F');
    TP_LOG(kInfo, "\tPWM %s\n", on ? "ON" : "OFF");
    posEng_->SetPowerSave(on);
    Run();
}

void TpEngineImplStd::SetCpuUsage(uint8_t normal)
{
    // Nothing is stored here, so a value given while unloaded is not applied later.
    if (loaded_ == 0)
        return;
    TP_LOG(kInfo, "TpEngine::SetCpuUsage(%c)\n", normal != 0 ? 'N' : 'L');
    TP_LOG(kDebug, "\tCPU %s(%d)\n", normal != 0 ? "NORM" : "LOW", normal);
    posEng_->SetCpuUsage(normal);
    Run();
}

int TpEngineImplStd::SetPpsSettings(bool enable, int32_t cableDelay, uint32_t secondValue)
{
    // The limits apply when enabling; a refused call changes nothing. Disabling is accepted with
    // whatever values come along and stores zeros for them.
    if (enable && (cableDelay < -500000 || cableDelay > 500000 || secondValue > 500000000u)) {
        return 0;
    }
    ppsEnable_ = enable ? 1 : 0;
    ppsCableDelay_ = enable ? cableDelay : 0;
    ppsSecondValue_ = enable ? secondValue : 0;
    if (loaded_ == 0) {
        IdleReport();
        return 1;
    }
    TP_LOG(kInfo, "TpEngine::SetPpsSettings(%c %d %lu)\n", enable ? 'T' : 'F',
        static_cast<int>(ppsCableDelay_), static_cast<unsigned long>(ppsSecondValue_));
    posEng_->SetPpsSettings(enable, ppsCableDelay_, ppsSecondValue_);
    Run();
    return 1;
}

int TpEngineImplStd::SetFlightMode(bool on)
{
    flightMode_ = on ? 1 : 0;
    if (loaded_ == 0) {
        IdleReport();
        // Returns 0 although the switch is stored and will be applied at the next load; 1 means
        // that it reached a running instance.
        return 0;
    }
    TP_LOG(kDebug, "TpEngineImplStd::SetFlightMode: (%s)\n", on ? "true" : "false");
    posEng_->SetFlightMode(on, false);
    Run();
    return 1;
}

int TpEngineImplStd::WriteNvMem()
{
    // Loads the engine if needed, so the call can bring up the components just for this write.
    if (!LoadForOperation())
        return 0;
    TP_LOG(kDebug, "TpEngineImplStd::WriteNvMem\n");
    {
        CallbackScope scope(this);
        posEng_->WriteNvMem();
    }
    Run();
    return 1;
}

int TpEngineImplStd::ForceReadPQYFile()
{
    if (!LoadForOperation())
        return 0;
    TP_LOG(kDebug, "TpEngineImplStd::ForceReadPQYFile\n");
    {
        CallbackScope scope(this);
        posEng_->ReadPqyFile();
    }
    Run();
    return 1;
}

int TpEngineImplStd::SetPpsPlatformTime(const TpPpsTimeStamp* stamp)
{
    // Does not load the engine, and neither runs the pump nor reports a next call.
    if (loaded_ == 0 || stamp == nullptr)
        return 0;
    TP_LOG(kDebug, "TpEngineImplStd::SetPpsPlatformTime: (%d-%d-%d %02d:%02d:%02d.%03d%03d)\n",
        stamp->year, stamp->month, stamp->day, stamp->hour, stamp->minute, stamp->second,
        stamp->millisecond, stamp->microsecond);
    posEng_->SetPpsPlatformTime(*stamp);
    return 1;
}

// ---- assistance ----------------------------------------------------------------------------

int TpEngineImplStd::SetAsstTime(const TpAsstTime* time, uint32_t accuracyMs)
{
    if (!LoadForOperation())
        return 0;
    if (time == nullptr) {
        TpLog::AssertFailed(kModule, __LINE__);
    } else if (TpLog::IsEnabled(kInfo)) {
        TpLog::Printf(kInfo, "TpEngine::SetAsstTime(%d, %lu %lu", time->week,
            static_cast<unsigned long>(time->towMs), static_cast<unsigned long>(accuracyMs));
        if (time->count > 0) {
            TpLog::Printf(kInfo, ", %d [ ", time->count);
            // The count is logged as given, but the listing stops at the size of the entries
            // array.
            const int n
                = time->count < TpAsstTime::kMaxEntries ? time->count : TpAsstTime::kMaxEntries;
            for (int i = 0; i < n; ++i)
                TpLog::Printf(kInfo, "%d ", time->entries[i].satellite);
            TpLog::Printf(kInfo, "]");
        }
        TpLog::Printf(kInfo, ")\n");
    }
    posEng_->SetAsstTime(time, accuracyMs);
    Run();
    return 1;
}

int TpEngineImplStd::SetAsstLatchedTime(const TpGpsTime* time, uint32_t accuracyMs)
{
    if (!LoadForOperation())
        return 0;
    if (time == nullptr)
        TpLog::AssertFailed(kModule, __LINE__);
    posEng_->SetAsstLatchedTime(time, accuracyMs);
    Run();
    return 1;
}

int TpEngineImplStd::SetAsstUtcTime(const TpCalendarTime* time, uint32_t accuracyMs)
{
    if (!LoadForOperation())
        return 0;
    if (time == nullptr)
        TpLog::AssertFailed(kModule, __LINE__);
    posEng_->SetAsstUtcTime(time, accuracyMs);
    Run();
    return 1;
}

int TpEngineImplStd::SetAsstPos(const TpAsstPos* position, uint32_t ageS)
{
    if (!LoadForOperation())
        return 0;
    if (position == nullptr) {
        TpLog::AssertFailed(kModule, __LINE__);
    } else {
        TP_LOG(kInfo, "TpEngine::SetAsstPos(%g, %g, %g, %g, %g %lu)\n", position->latitude,
            position->longitude, position->altitude, position->horizontalUnc, position->verticalUnc,
            static_cast<unsigned long>(ageS));
    }
    posEng_->SetAsstPos(position, ageS);
    Run();
    return 1;
}

int TpEngineImplStd::SetAsstEph(const TpAsstEph* eph)
{
    if (!LoadForOperation())
        return 0;
    if (eph == nullptr) {
        TpLog::AssertFailed(kModule, __LINE__);
    } else {
        // The first word is logged plus 1, so a stored 0 shows as 1.
        TP_LOG(kInfo, "TpEngine::SetAsstEph(%lu, %lu)\n",
            static_cast<unsigned long>(static_cast<uint32_t>(eph->words[0]) + 1u),
            static_cast<unsigned long>(static_cast<uint32_t>(eph->words[24])));
    }
    posEng_->SetAsstEph(eph);
    Run();
    return 1;
}

int TpEngineImplStd::SetAsstAlm(const TpAsstAlm* alm)
{
    if (!LoadForOperation())
        return 0;
    if (alm == nullptr) {
        TpLog::AssertFailed(kModule, __LINE__);
    } else {
        // The first byte and the byte after the record's first word.
        const auto* bytes = reinterpret_cast<const uint8_t*>(alm);
        TP_LOG(kInfo, "TpEngine::SetAsstAlm(%d, %d)\n", bytes[0], bytes[4]);
    }
    posEng_->SetAsstAlm(alm);
    Run();
    return 1;
}

int TpEngineImplStd::SetAsstIono(const TpAsstIono* iono)
{
    if (!LoadForOperation())
        return 0;
    TP_LOG(kInfo, "TpEngine::SetAsstIono\n");
    if (iono == nullptr)
        TpLog::AssertFailed(kModule, __LINE__);
    posEng_->SetAsstIono(iono);
    Run();
    return 1;
}

int TpEngineImplStd::SetAsstUtc(const TpAsstUtc* utc)
{
    if (!LoadForOperation())
        return 0;
    TP_LOG(kInfo, "TpEngine::SetAsstUtc\n");
    if (utc == nullptr)
        TpLog::AssertFailed(kModule, __LINE__);
    posEng_->SetAsstUtc(utc);
    Run();
    return 1;
}

int TpEngineImplStd::SetAsstAcq(const TpAsstAcq* acq)
{
    if (!LoadForOperation())
        return 0;
    TP_LOG(kInfo, "TpEngine::SetAsstAcq\n");
    if (acq == nullptr)
        TpLog::AssertFailed(kModule, __LINE__);
    posEng_->SetAsstAcq(acq);
    Run();
    return 1;
}

int TpEngineImplStd::SetRealTimeIntegrity(const TpAsstRti* rti)
{
    if (!LoadForOperation())
        return 0;
    TP_LOG(kInfo, "TpEngine::SetRealTimeIntegrity\n");
    if (rti == nullptr)
        TpLog::AssertFailed(kModule, __LINE__);
    posEng_->SetRealTimeIntegrity(rti);
    Run();
    return 1;
}

int TpEngineImplStd::SetSensorData(const TpSensorBatch* batch)
{
    // Sensor data never loads the engine. On success there is no pump pass here, so the batch is
    // left for a later one.
    if (loaded_ == 0 || batch == nullptr) {
        IdleReport();
        return 0;
    }
    posEng_->SetSensorData(batch);
    return 1;
}

int TpEngineImplStd::SetFixStatus(const TpPe_FixStatus* fix)
{
    if (!LoadForOperation())
        return 0;
    TP_LOG(kInfo, "TpEngine::SetFixStatus\n");
    if (fix == nullptr)
        TpLog::AssertFailed(kModule, __LINE__);
    // Like the assistance calls above, this hands the data to the instance first and runs the pump
    // after it, so the pass already sees the new data.
    posEng_->SetFixStatus(fix);
    Run();
    return 1;
}
