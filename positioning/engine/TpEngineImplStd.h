// The one implementation of the engine API: it owns settings, log, event pump and position
// engine instance, builds them the first time an operation needs them, tears them down when
// the engine stops and rebuilds them after an internal failure. Timer requests are served
// here; every other request goes to the position engine instance.
#pragma once

#include <cstdint>

#include "TpEngine.h"
#include "TpPeCallbacks.h"

class TpHsmEventPump;
class TpLog;
class TpPosEng;

class TpEngineImplStd : public TpEngine {
public:
    static constexpr int kTimerSlots = 6;

    TpEngineImplStd(const TpEngineCallbacks& callbacks);
    ~TpEngineImplStd() override;

    void Destroy(TpDeallocFn dealloc) override;
    void SetNotifyCallback(TpEngNotifyCb cb) override { callbacks_.SetNotify(cb); }
    void SetMicrosecondClock(TpEngClockUsCb cb) override { callbacks_.SetClockUs(cb); }
    void SetLogCallback(TpEngLogCb cb) override { callbacks_.SetLog(cb); }
    void SetNextCallCallback(TpEngNextCallCb cb) override { callbacks_.SetNextCall(cb); }
    void SetRefFreqCallback(TpEngRefFreqCb cb) override { callbacks_.SetRefFreq(cb); }
    void SetEngineDataCallback(TpEngDataCb cb) override { callbacks_.SetEngineData(cb); }
    void SetFixReportCallback(TpEngFixReportCb cb) override { callbacks_.SetFixReport(cb); }
    void SetFixEventCallback(TpEngFixEventCb cb) override { callbacks_.SetFixEvent(cb); }
    void Tick() override;
    void OnAsicData(const uint8_t* bytes, uint32_t length) override;
    void OnAsicEvent(uint32_t value, uint32_t length) override;
    void RefFreqStatus(const TpRefFreqStatus* status) override;
    void EnablePowerSave(bool on) override;
    void SetCpuUsage(uint8_t normal) override;
    int StartRequest(TpRequest* request) override;
    int StopRequest(TpRequest* request) override;
    int Stop(bool immediate) override;
    int SetAsstTime(const TpAsstTime* time, uint32_t accuracyMs) override;
    int SetAsstLatchedTime(const TpGpsTime* time, uint32_t accuracyMs) override;
    int SetAsstUtcTime(const TpCalendarTime* time, uint32_t accuracyMs) override;
    int SetAsstPos(const TpAsstPos* position, uint32_t ageS) override;
    int SetAsstEph(const TpAsstEph* eph) override;
    int SetAsstAlm(const TpAsstAlm* alm) override;
    int SetAsstIono(const TpAsstIono* iono) override;
    int SetAsstUtc(const TpAsstUtc* utc) override;
    int SetAsstAcq(const TpAsstAcq* acq) override;
    int SetRealTimeIntegrity(const TpAsstRti* rti) override;
    int SetSensorData(const TpSensorBatch* batch) override;
    int SetFixStatus(const TpPe_FixStatus* fix) override;
    int SetPpsSettings(bool enable, int32_t cableDelay, uint32_t secondValue) override;
    int SetFlightMode(bool on) override;
    int WriteNvMem() override;
    int ForceReadPQYFile() override;
    void SetUserData(void* data) override { userData_ = data; }
    void* GetUserData() const override { return userData_; }
    int SetPpsPlatformTime(const TpPpsTimeStamp* stamp) override;

    // Builds the components (settings object or null for a fresh one); nothing when loaded.
    void LoadComponents(TpSettings* settings, uint8_t option);
    void UnloadComponents();

    // Inspection: the engine's state and parts.
    bool IsLoaded() const { return loaded_ != 0; }
    bool IsStopped() const { return stopped_ != 0; }
    TpPosEng* GetPosEng() const { return posEng_; }
    TpSettings* GetSettings() const { return settings_; }
    TpPeCallbacks* GetCallbacks() { return &callbacks_; }
    TpRequest* GetTimerRequest(int slot) const
    {
        return (slot >= 0 && slot < kTimerSlots) ? timers_[slot] : nullptr;
    }

private:
    // Marks the time spent inside a platform or client callback: engine operations called from
    // there skip the pump pass and the next-call report.
    class CallbackScope {
    public:
        explicit CallbackScope(TpEngineImplStd* engine) : engine_(engine)
        {
            ++engine_->callbackDepth_;
        }
        ~CallbackScope() { --engine_->callbackDepth_; }
        CallbackScope(const CallbackScope&) = delete;
        CallbackScope& operator=(const CallbackScope&) = delete;

    private:
        TpEngineImplStd* engine_;
    };

    bool InsideEngine() const { return running_ != 0 || callbackDepth_ > 0; }
    void Run();
    void IdleReport();
    void ReportNextCall(uint32_t ms);
    void ReloadComponents();
    void RestartAfterBadTime();
    // Status (optional), release callback, then back to the pool.
    void DropRequest(TpRequest* request, bool withStatus, int32_t status);
    void ReleaseAllTimers();
    bool LoadForOperation();
    void ApplyStoredSettings();

    TpSettings* settings_ = nullptr;
    TpHsmEventPump* pump_ = nullptr;
    TpPosEng* posEng_ = nullptr;
    uint8_t loaded_ = 0;
    uint8_t stopped_ = 0;
    TpAllocFn alloc_;
    TpDeallocFn dealloc_;
    TpPeCallbacks callbacks_;
    uint8_t powerSave_ = 0;
    int32_t ppsCableDelay_ = 0;
    uint32_t ppsSecondValue_ = 0;
    uint8_t ppsEnable_ = 0;
    void* userData_ = nullptr;
    uint8_t running_ = 0;
    uint8_t flightMode_ = 0;
    TpRequest* timers_[kTimerSlots] = {};
    uint32_t timerDue_[kTimerSlots] = {};
    TpLog* log_ = nullptr;
    int callbackDepth_ = 0;
};
