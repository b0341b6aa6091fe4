// The engine's one road to the platform: it keeps the ten creation callbacks and the eight
// optional ones, passes the engine object first in every call and skips absent callbacks. It
// is also the engine log's sink and digests every NV image it writes.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "TpEngine.h"
#include "TpLog.h"
#include "TpMd5.h"
#include "TpUtlPatchBase.h"
#include "TpUtlSlogCodec.h"

// Reference-frequency request kinds.
enum TpRefFreqKind : int32_t {
    TP_STARTHOLD = 0,
    TP_BREAKHOLD = 1,
    TP_FREQ_REQUEST = 2,
    TP_FREQ_FORCE = 3,
    TP_FREQ_QUERY = 4,
    TP_FREQ_OFF = 5,
};

// NV write phases.
enum : int32_t { TP_NV_BEGIN = 0, TP_NV_DATA = 1, TP_NV_END = 2 };

class TpPeCallbacks : public TpUtlPatchBase, public TpUtlSlogOutput {
public:
    TpPeCallbacks(TpEngine* engine, const TpEngineCallbacks& callbacks);
    ~TpPeCallbacks() override;

    // Callback interface, in slot order after the patch base.
    virtual void WriteToChip(const uint8_t* bytes, uint32_t length);
    [[nodiscard]] virtual bool HasLogOutput() const;
    virtual void WriteLog(const char* text, int value);
    virtual void Unsupported();
    virtual void ReportNextCall(uint32_t ms, uint32_t pending);
    virtual uint32_t GetTimeMs();
    virtual uint32_t GetTimeUs();
    void WriteNv(uint8_t phase, const uint8_t* bytes, uint32_t length) override;
    virtual void ReportState(int32_t state, const char* module, int32_t line);
    virtual TpAllocFn GetAllocator() const { return alloc_; }
    virtual TpDeallocFn GetDeallocator() const { return dealloc_; }
    virtual void Notify(const uint8_t* bytes, uint16_t length);
    // Inside the notify callback: the bytes behind the handle it was given (else null).
    const uint8_t* NotifyBytes(uint32_t handle) const;
    static constexpr uint32_t kNotifyHandle = 1;

    // Called directly.
    uint16_t ConfigureSettings(TpSettings* settings);
    void ReportEngineData(const void* record);
    void ReadNv(TpNvMem* image);
    void ReadPqy(TpPePqySink* sink, int32_t value);
    [[nodiscard]] int32_t ReadEe(int32_t value, TpPeEeSink* sink);
    void ReportFix(const TpPe_FixStatus* fix);
    void ReportFixEvent(uint32_t value1, uint32_t value2);
    [[nodiscard]] int CbOnFreqUpdate(int32_t kind);
    static const char* FreqKindName(int32_t kind);

    // Installers of the optional callbacks.
    void SetNotify(TpEngNotifyCb cb) { notify_ = cb; }
    void SetClockUs(TpEngClockUsCb cb) { clockUs_ = cb; }
    void SetLog(TpEngLogCb cb) { log_ = cb; }
    void SetNextCall(TpEngNextCallCb cb) { nextCall_ = cb; }
    void SetRefFreq(TpEngRefFreqCb cb) { refFreq_ = cb; }
    void SetEngineData(TpEngDataCb cb) { engineData_ = cb; }
    [[nodiscard]] bool HasEngineData() const { return engineData_ != nullptr; }
    void SetFixReport(TpEngFixReportCb cb) { fixReport_ = cb; }
    void SetFixEvent(TpEngFixEventCb cb) { fixEvent_ = cb; }

    // The face the engine log writes through.
    TpLogSink* GetLogSink() { return &sink_; }
    // Digest of the last finished NV write.
    const uint8_t* GetNvDigest() const { return md5_.digest; }

private:
    class LogSinkFace : public TpLogSink {
    public:
        explicit LogSinkFace(TpPeCallbacks* holder) : holder_(holder) { }
        [[nodiscard]] bool IsOn() override { return holder_->HasLogOutput(); }
        [[nodiscard]] bool FormatsLines() override { return true; }
        void WriteLine(const char* line) override { holder_->WriteLog(line, 0); }
        void VPrintf(int level, const char* format, va_list args) override;
        uint32_t CurrentMs() override { return holder_->GetTimeMs(); }
        uint32_t CurrentUs() override { return holder_->GetTimeUs(); }
        void ReportAssert(const char* module, int line, const char* text) override;
        void ReportAssert2(const char* module, int line, const char* text) override;

    private:
        TpPeCallbacks* holder_;
    };

    TpEngine* engine_;
    TpMd5 md5_;
    TpEngSettingsCb settings_;
    TpEngStateCb state_;
    TpEngClockCb clockMs_;
    TpEngChipWriteCb chipWrite_;
    TpEngNotifyCb notify_;
    TpEngClockUsCb clockUs_;
    TpEngNextCallCb nextCall_;
    TpEngLogCb log_;
    TpEngRefFreqCb refFreq_;
    TpEngDataCb engineData_;
    TpEngNvReadCb nvRead_;
    TpEngNvWriteCb nvWrite_;
    TpEngPqyReadCb pqyRead_;
    TpEngFixReportCb fixReport_;
    TpAllocFn alloc_;
    TpDeallocFn dealloc_;
    LogSinkFace sink_;
    TpEngEeReadCb eeRead_;
    TpEngFixEventCb fixEvent_;
    const uint8_t* notifyBytes_;
};
