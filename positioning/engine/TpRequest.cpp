// Engine requests: the eleven factories, the accuracy and satellite-number rules of their
// constructors, the one-line description and the return of the object to its pool.
#include "TpRequest.h"

#include <new>

#include "TpLog.h"
#include "TpMem.h"

static_assert(sizeof(TpRequest) <= TP_MEM_SIZE_REQUEST, "a request must fit its pool element");

namespace {

const char* const kRequestNames[] = {
    "TP_REQ_PERIODIC",
    "TP_REQ_SINGLE_SHOT",
    "TP_REQ_MEAS_SINGLE_SHOT",
    "TP_REQ_MEAS_PERIODIC",
    "TP_REQ_COLLECT_EPH",
    "TP_REQ_QUERY_CNTIN",
    "TP_REQ_QUERY_SYNCIN",
    "TP_REQ_TIMER",
    "TP_REQ_FACTORY_TEST",
    "TP_REQ_QUERY_RQD_ASST_DATA",
    "TP_REQ_QUERY_GPS_DATA",
};

// The pools take a context-style allocator; the request's pair takes only the size/pointer.
void* CallAlloc(void* context, uint32_t size) { return (*static_cast<TpAllocFn*>(context))(size); }
void CallFree(void* context, void* pointer) { (*static_cast<TpDeallocFn*>(context))(pointer); }

char Flag(bool installed, char upper)
{
    return installed ? upper : static_cast<char>(upper - 'A' + 'a');
}

} // namespace

void* TpPoolAlloc(uint32_t poolId, uint32_t size, TpAllocFn alloc)
{
    return alloc != nullptr ? TpMemAlloc(poolId, size, CallAlloc, &alloc)
                            : TpMemAlloc(poolId, size);
}

void TpPoolFree(uint32_t poolId, void* pointer, TpDeallocFn dealloc)
{
    if (dealloc != nullptr) {
        TpMemFree(poolId, pointer, CallFree, &dealloc);
    } else {
        TpMemFree(poolId, pointer);
    }
}

void* TpRequest::Allocate(TpReqStatusCb status, TpAllocFn alloc)
{
    void* memory = TpPoolAlloc(TP_MEM_POOL_REQUEST, sizeof(TpRequest), alloc);
    if (memory == nullptr && status != nullptr)
        status(nullptr, TP_REQ_STATUS_REFUSED);
    return memory;
}

void TpRequest::Free(TpRequest* request)
{
    if (request == nullptr)
        return;
    TpDeallocFn dealloc = request->dealloc_;
    request->~TpRequest();
    TpPoolFree(TP_MEM_POOL_REQUEST, request, dealloc);
}

void TpRequest::SetDefaults(
    int32_t type, TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc)
{
    type_ = type;
    statusCb_ = status;
    nmeaCb_ = nullptr;
    positionCb_ = nullptr;
    measCb_ = nullptr;
    cntinCb_ = nullptr;
    timerCb_ = nullptr;
    syncinDataCb_ = nullptr;
    syncinStatusCb_ = nullptr;
    syncinPulseCb_ = nullptr;
    asstNeedCb_ = nullptr;
    dataCb_ = nullptr;
    factoryTestCb_ = nullptr;
    releaseCb_ = nullptr;
    dataMask_ = 0;
    owner_ = nullptr;
    enh_ = 0;
    ctime_ = 0;
    timeoutS_ = -1;
    accuracyM_ = 100;
    age_ = 0;
    durationS_ = -1;
    periodMs_ = 0;
    timerCount_ = 0;
    testSat_ = 255;
    testGlnsSat_ = 255;
    testItems_ = 1;
    testMode_ = 0;
    testParams_ = TpReqTestParams{};
    averagingS_ = 0;
    validFixCount_ = -1;
    fixCount_ = -1;
    countOption_ = 1;
    startTimeMs_ = 0;
    gsvRate_ = 1;
    alloc_ = alloc;
    dealloc_ = dealloc;
}

TpRequest::TpRequest(int32_t type, TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc,
    int16_t timeoutS, int32_t accuracyM, uint16_t age, uint8_t enh, uint8_t ctime)
{
    SetDefaults(type, status, alloc, dealloc);
    timeoutS_ = timeoutS;
    age_ = age;
    enh_ = enh;
    ctime_ = ctime;
    // With a time-out of 0 no check is made; -1 and 0..400 are kept as given.
    if (timeoutS != 0) {
        if (accuracyM <= -2) {
            TP_LOG(TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_WARNING),
                "Warning: Requested accuracy is negative, using default instead.\n");
            accuracyM = 100;
        } else if (accuracyM > 400) {
            TP_LOG(TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_WARNING),
                "Warning: Requested accuracy too large, using 400m instead.\n");
            accuracyM = 400;
        }
    }
    accuracyM_ = accuracyM;
}

TpRequest::TpRequest(int32_t type, TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc,
    int32_t satellite, int32_t glonassChannel, int32_t items, int32_t mode, int16_t maxDurationS,
    int16_t averagingS)
{
    SetDefaults(type, status, alloc, dealloc);
    const int16_t index = SatNumberToIndex(satellite);
    if (index >= 1 && index <= 32)
        testSat_ = index;
    const int32_t glonassIndex = glonassChannel + 59;
    if (glonassIndex >= 52 && glonassIndex <= 65)
        testGlnsSat_ = static_cast<int16_t>(glonassIndex);
    testItems_ = items;
    testMode_ = mode;
    timeoutS_ = maxDurationS;
    averagingS_ = averagingS;
}

TpRequest::~TpRequest() = default;

int16_t TpRequest::SatNumberToIndex(int32_t number)
{
    if (number >= 1 && number <= 32)
        return static_cast<int16_t>(number);
    if (number >= 120 && number <= 138)
        return static_cast<int16_t>(number - 87);
    if (number >= 193 && number <= 197)
        return static_cast<int16_t>(number - 127);
    return 0;
}

int16_t TpRequest::SatIndexToNumber(int32_t index)
{
    if (index >= 1 && index <= 32)
        return static_cast<int16_t>(index);
    if (index >= 33 && index <= 51)
        return static_cast<int16_t>(index + 87);
    if (index >= 66 && index <= 70)
        return static_cast<int16_t>(index + 127);
    return 255;
}

TpRequest* TpRequest::CreatePeriodic(uint32_t periodMs, int16_t timeoutS, int32_t accuracyM,
    TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc)
{
    void* memory = Allocate(status, alloc);
    if (memory == nullptr)
        return nullptr;
    // A long period with no time-out gets one period (whole seconds) as its time-out.
    if (timeoutS == -1 && periodMs >= 10000)
        timeoutS = static_cast<int16_t>(periodMs / 1000);
    auto* request = new (memory)
        TpRequest(TP_REQ_PERIODIC, status, alloc, dealloc, timeoutS, accuracyM, 0, 0, 0);
    request->periodMs_ = periodMs;
    return request;
}

TpRequest* TpRequest::CreateSingleShot(int16_t timeoutS, int32_t accuracyM, uint16_t age,
    TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc)
{
    void* memory = Allocate(status, alloc);
    if (memory == nullptr)
        return nullptr;
    return new (memory)
        TpRequest(TP_REQ_SINGLE_SHOT, status, alloc, dealloc, timeoutS, accuracyM, age, 0, 0);
}

TpRequest* TpRequest::CreateMeasSingleShot(int16_t timeoutS, int32_t accuracyM, uint8_t enh,
    TpReqStatusCb status, TpReqMeasCb meas, TpAllocFn alloc, TpDeallocFn dealloc, uint8_t ctime)
{
    void* memory = Allocate(status, alloc);
    if (memory == nullptr)
        return nullptr;
    auto* request = new (memory) TpRequest(
        TP_REQ_MEAS_SINGLE_SHOT, status, alloc, dealloc, timeoutS, accuracyM, 0, enh, ctime);
    request->SetMeasurementCallback(meas);
    return request;
}

TpRequest* TpRequest::CreateMeasPeriodic(uint32_t periodMs, int32_t accuracyM, uint8_t enh,
    TpReqStatusCb status, TpReqMeasCb meas, TpAllocFn alloc, TpDeallocFn dealloc, uint8_t ctime)
{
    void* memory = Allocate(status, alloc);
    if (memory == nullptr)
        return nullptr;
    const int16_t timeoutS = periodMs >= 10000 ? static_cast<int16_t>(periodMs / 1000) : -1;
    auto* request = new (memory)
        TpRequest(TP_REQ_MEAS_PERIODIC, status, alloc, dealloc, timeoutS, accuracyM, 0, enh, ctime);
    request->periodMs_ = periodMs;
    request->SetMeasurementCallback(meas);
    return request;
}

TpRequest* TpRequest::CreateCollectEph(TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc)
{
    void* memory = Allocate(status, alloc);
    if (memory == nullptr)
        return nullptr;
    return new (memory) TpRequest(TP_REQ_COLLECT_EPH, status, alloc, dealloc, -1, 400, 0, 0, 0);
}

TpRequest* TpRequest::CreateQueryCntin(TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc)
{
    void* memory = Allocate(status, alloc);
    if (memory == nullptr)
        return nullptr;
    return new (memory) TpRequest(TP_REQ_QUERY_CNTIN, status, alloc, dealloc, -1, 100, 0, 0, 0);
}

TpRequest* TpRequest::CreateQuerySyncin(int16_t timeoutS, TpReqSyncinDataCb data,
    TpReqSyncinStatusCb syncStatus, TpReqSyncinPulseCb pulse, TpReqStatusCb status, TpAllocFn alloc,
    TpDeallocFn dealloc)
{
    void* memory = Allocate(status, alloc);
    if (memory == nullptr)
        return nullptr;
    auto* request = new (memory)
        TpRequest(TP_REQ_QUERY_SYNCIN, status, alloc, dealloc, timeoutS, 100, 0, 0, 0);
    request->SetSyncinDataCallback(data);
    request->SetSyncinStatusCallback(syncStatus);
    request->SetSyncinPulseCallback(pulse);
    return request;
}

TpRequest* TpRequest::CreateTimer(uint32_t timerCount, uint32_t periodMs, TpReqTimerCb timer,
    TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc)
{
    void* memory = Allocate(status, alloc);
    if (memory == nullptr)
        return nullptr;
    auto* request = new (memory) TpRequest(TP_REQ_TIMER, status, alloc, dealloc, -1, 100, 0, 0, 0);
    request->timerCount_ = timerCount;
    request->periodMs_ = periodMs;
    request->SetTimerCallback(timer);
    return request;
}

TpRequest* TpRequest::CreateFactoryTest(int16_t satellite, int16_t glonassChannel, int32_t items,
    int32_t mode, int16_t maxDurationS, int16_t averagingS, TpReqStatusCb status, TpAllocFn alloc,
    TpDeallocFn dealloc)
{
    void* memory = Allocate(status, alloc);
    if (memory == nullptr)
        return nullptr;
    return new (memory) TpRequest(TP_REQ_FACTORY_TEST, status, alloc, dealloc, satellite,
        glonassChannel, items, mode, maxDurationS, averagingS);
}

TpRequest* TpRequest::CreateFactoryTestEx(int32_t start, int32_t end, int32_t step, int32_t acqTime,
    uint8_t bandFlag, TpReqStatusCb status, TpAllocFn alloc, TpDeallocFn dealloc)
{
    void* memory = Allocate(status, alloc);
    if (memory == nullptr)
        return nullptr;
    // The band flag picks GPS satellite 1; otherwise the channel value 59 is out of range on
    // purpose, so neither satellite field is set.
    const int32_t satellite = bandFlag != 0 ? 1 : 255;
    const int32_t channel = bandFlag != 0 ? 255 : 59;
    auto* request = new (memory)
        TpRequest(TP_REQ_FACTORY_TEST, status, alloc, dealloc, satellite, channel, 0, 1, -1, -1);
    TpReqTestParams params;
    params.start = start;
    params.end = end;
    params.step = step;
    params.acqTime = acqTime;
    params.bandFlag = bandFlag;
    params.lastFlag = 1;
    request->SetTestParams(params);
    return request;
}

TpRequest* TpRequest::CreateQueryRqdAsstData(
    TpReqStatusCb status, TpReqAsstNeedCb need, TpAllocFn alloc, TpDeallocFn dealloc)
{
    void* memory = Allocate(status, alloc);
    if (memory == nullptr)
        return nullptr;
    auto* request = new (memory)
        TpRequest(TP_REQ_QUERY_RQD_ASST_DATA, status, alloc, dealloc, -1, 100, 0, 0, 0);
    request->asstNeedCb_ = need;
    return request;
}

TpRequest* TpRequest::CreateQueryGpsData(
    uint32_t dataMask, TpReqStatusCb status, TpReqDataCb data, TpAllocFn alloc, TpDeallocFn dealloc)
{
    void* memory = Allocate(status, alloc);
    if (memory == nullptr)
        return nullptr;
    auto* request
        = new (memory) TpRequest(TP_REQ_QUERY_GPS_DATA, status, alloc, dealloc, -1, 100, 0, 0, 0);
    request->dataMask_ = dataMask;
    request->dataCb_ = data;
    return request;
}

void TpRequest::SetNmeaCallback(TpReqNmeaCb cb) { nmeaCb_ = cb; }
void TpRequest::SetPositionCallback(TpReqPositionCb cb) { positionCb_ = cb; }
void TpRequest::SetMeasurementCallback(TpReqMeasCb cb) { measCb_ = cb; }
void TpRequest::SetCntinCallback(TpReqCntinCb cb) { cntinCb_ = cb; }
void TpRequest::SetTimerCallback(TpReqTimerCb cb) { timerCb_ = cb; }
void TpRequest::SetFactoryTestCallback(TpReqFactoryTestCb cb) { factoryTestCb_ = cb; }
void TpRequest::SetReleaseCallback(TpReqReleaseCb cb) { releaseCb_ = cb; }

void TpRequest::SetFixCounts(
    int32_t validFixCount, int32_t fixCount, int32_t durationS, int16_t countOption)
{
    validFixCount_ = validFixCount;
    fixCount_ = fixCount;
    countOption_ = countOption;
    if (durationS >= 0)
        durationS_ = durationS;
}

void TpRequest::SetGsvRate(int16_t rate) { gsvRate_ = rate; }
void TpRequest::SetOwner(void* owner) { owner_ = owner; }
void* TpRequest::GetOwner() const { return owner_; }
void TpRequest::SetSyncinStatusCallback(TpReqSyncinStatusCb cb) { syncinStatusCb_ = cb; }
void TpRequest::SetSyncinPulseCallback(TpReqSyncinPulseCb cb) { syncinPulseCb_ = cb; }
void TpRequest::SetSyncinDataCallback(TpReqSyncinDataCb cb) { syncinDataCb_ = cb; }

const char* TpRequest::GetName() const
{
    if (type_ < TP_REQ_PERIODIC || type_ > TP_REQ_QUERY_GPS_DATA) {
        TpLog::AssertFailed("tprequest", 665);
        return nullptr;
    }
    return kRequestNames[type_];
}

uint32_t TpRequest::GetElapsedMs() const { return TpLog::GetTimeMs() - startTimeMs_; }

void TpRequest::Print(int priority) const
{
    const int level = TpLogLevel(TP_LOG_FAC_TPLAPI, priority);
    if (!TpLog::IsEnabled(level))
        return;
    const char* name = GetName();
    TpLog::Printf(level, "%s(%08X) cb=(%c%c%c%c%c%c %c%c%c%c) ", name != nullptr ? name : "",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), Flag(statusCb_ != nullptr, 'S'),
        Flag(nmeaCb_ != nullptr, 'N'), Flag(positionCb_ != nullptr, 'R'),
        Flag(cntinCb_ != nullptr, 'C'), Flag(factoryTestCb_ != nullptr, 'T'),
        Flag(releaseCb_ != nullptr, 'P'), Flag(syncinStatusCb_ != nullptr, 'Y'),
        Flag(syncinDataCb_ != nullptr, 'D'), Flag(syncinPulseCb_ != nullptr, 'L'),
        Flag(timerCb_ != nullptr, 'T'));
    const long accuracy = accuracyM_;
    const unsigned long period = periodMs_;
    switch (type_) {
    case TP_REQ_PERIODIC:
    case TP_REQ_TIMER:
        TpLog::Printf(level, " acc=%ld per=%lu timeout=%hd", accuracy, period, timeoutS_);
        break;
    case TP_REQ_SINGLE_SHOT:
        TpLog::Printf(level, " acc=%ld tout=%hd age=%hu", accuracy, timeoutS_, age_);
        break;
    case TP_REQ_MEAS_SINGLE_SHOT:
        TpLog::Printf(
            level, " acc=%ld tout=%hd Enh=%d Ctime=%d", accuracy, timeoutS_, enh_, ctime_);
        break;
    case TP_REQ_MEAS_PERIODIC:
        TpLog::Printf(level, " acc=%ld tout=%hd per=%lu timeout=%hd Enh=%d Ctime=%d", accuracy,
            timeoutS_, period, timeoutS_, enh_, ctime_);
        break;
    case TP_REQ_FACTORY_TEST:
        TpLog::Printf(level, "PRN=%hd(%hd) items=%d mode=%d max_duration=%hd",
            SatIndexToNumber(testSat_), testGlnsSat_, static_cast<int>(testItems_),
            static_cast<int>(testMode_), timeoutS_);
        break;
    case TP_REQ_QUERY_GPS_DATA:
        TpLog::Printf(level, " data=0x%lx", static_cast<unsigned long>(dataMask_));
        break;
    default:
        break;
    }
    TpLog::Printf(level, "\n");
}

void TpRequest::ReportStatus(int32_t status)
{
    if (statusCb_ != nullptr)
        statusCb_(this, status);
}
void TpRequest::ReportNmea(const char* text, uint16_t length)
{
    if (nmeaCb_ != nullptr)
        nmeaCb_(this, text, length);
}
void TpRequest::ReportPosition(const TpPe_FixStatus* fix)
{
    if (positionCb_ != nullptr)
        positionCb_(this, fix);
}
void TpRequest::ReportMeasurement(const TpPeMeasReport* report)
{
    if (measCb_ != nullptr)
        measCb_(this, report);
}
void TpRequest::ReportCntin(int32_t status, double offsetPpb, double uncertaintyPpb)
{
    if (cntinCb_ != nullptr)
        cntinCb_(this, status, offsetPpb, uncertaintyPpb);
}
void TpRequest::ReportTimer()
{
    if (timerCb_ != nullptr)
        timerCb_(this);
}
void TpRequest::ReportSyncinData(uint32_t value1, uint32_t value2)
{
    if (syncinDataCb_ != nullptr)
        syncinDataCb_(this, value1, value2);
}
void TpRequest::ReportSyncinStatus(int32_t status)
{
    if (syncinStatusCb_ != nullptr)
        syncinStatusCb_(this, status);
}
void TpRequest::ReportSyncinPulse(int32_t kind, double time)
{
    if (syncinPulseCb_ != nullptr)
        syncinPulseCb_(this, kind, time);
}
void TpRequest::ReportAsstNeed(const TpPeRqdAsst* need)
{
    if (asstNeedCb_ != nullptr)
        asstNeedCb_(this, need);
}
void TpRequest::ReportData(uint32_t item, const void* value)
{
    if (dataCb_ != nullptr)
        dataCb_(this, item, value);
}
void TpRequest::ReportFactoryTest(const TpPeFactTestReport* report)
{
    if (factoryTestCb_ != nullptr)
        factoryTestCb_(this, report);
}
void TpRequest::ReportRelease()
{
    if (releaseCb_ != nullptr)
        releaseCb_(this);
}
