// Callback holder: forwards every engine-to-platform call, turns assertion reports into state
// report 2, and writes the MD5 digest of each NV image as a compact record.
#include "TpPeCallbacks.h"

// Lets the engine call out to the platform without knowing which hooks exist: a method whose hook
// is null does nothing or returns a fixed value, and otherwise passes engine_ along as the hook's
// first argument. Ten hooks are copied from the callback table here, while the log, notify,
// microsecond clock, next-call, frequency, fix and engine-data hooks start null. NV writes also
// run through md5_, which spans the calls from the begin phase to the end phase. The nested sink_
// holds a pointer back to this object and turns log-layer reports into log text and state reports.
TpPeCallbacks::TpPeCallbacks(TpEngine* engine, const TpEngineCallbacks& callbacks)
    : engine_(engine),
      md5_{},
      settings_(callbacks.settings),
      state_(callbacks.state),
      clockMs_(callbacks.clockMs),
      chipWrite_(callbacks.chipWrite),
      notify_(nullptr),
      clockUs_(nullptr),
      nextCall_(nullptr),
      log_(nullptr),
      refFreq_(nullptr),
      engineData_(nullptr),
      nvRead_(callbacks.nvRead),
      nvWrite_(callbacks.nvWrite),
      pqyRead_(callbacks.pqyRead),
      fixReport_(nullptr),
      alloc_(callbacks.alloc),
      dealloc_(callbacks.dealloc),
      sink_(this),
      eeRead_(callbacks.eeRead),
      fixEvent_(nullptr),
      notifyBytes_(nullptr)
{
    // Leaves the digest usable even if a data chunk arrives before any begin phase.
    md5_.Init();
}

TpPeCallbacks::~TpPeCallbacks() = default;

void TpPeCallbacks::WriteToChip(const uint8_t* bytes, uint32_t length)
{
    if (chipWrite_ != nullptr)
        chipWrite_(engine_, bytes, length);
}

bool TpPeCallbacks::HasLogOutput() const { return log_ != nullptr; }

void TpPeCallbacks::WriteLog(const char* text, int /*value*/)
{
    if (log_ != nullptr)
        log_(engine_, text);
}

void TpPeCallbacks::Unsupported() { TpLog::AssertFailed("tppe_callbacks", 88); }

void TpPeCallbacks::ReportNextCall(uint32_t ms, uint32_t pending)
{
    if (nextCall_ != nullptr)
        nextCall_(engine_, ms, 0, pending);
}

// Without a clock hook the result is 0, which a caller cannot tell from a real reading of 0.
uint32_t TpPeCallbacks::GetTimeMs() { return clockMs_ != nullptr ? clockMs_(engine_, this) : 0; }

uint32_t TpPeCallbacks::GetTimeUs() { return clockUs_ != nullptr ? clockUs_(engine_, this) : 0; }

// Hashes the content, then forwards the call unchanged in every phase. A chunk of 20 bytes adds 19
// to the digest; one of 0 or 1 bytes adds none, and the length test also keeps length - 1 from
// wrapping at 0.
void TpPeCallbacks::WriteNv(uint8_t phase, const uint8_t* bytes, uint32_t length)
{
    if (phase == TP_NV_BEGIN) {
        md5_.Init();
    } else if (phase == TP_NV_END) {
        // Final must run before the loop below, since it completes the digest that the loop copies
        // into the record.
        md5_.Final(nullptr, 0);
        TpUtlSlogCodec record;
        record.StartRecord(41, 1);
        for (uint8_t b : md5_.digest)
            record.PutU8(b);
        if (TpUtlSlogCodec::IsWanted(nullptr))
            record.WriteRecord(nullptr);
    } else if (length > 1 && bytes != nullptr) {
        // A data chunk carries one byte beyond its content (the line end of a compact record
        // line); the digest covers the content only.
        md5_.Update(bytes, length - 1);
    }
    if (nvWrite_ != nullptr)
        nvWrite_(engine_, phase, bytes, length);
}

void TpPeCallbacks::ReportState(int32_t state, const char* module, int32_t line)
{
    if (state_ != nullptr)
        state_(engine_, state, module, line);
}

void TpPeCallbacks::Notify(const uint8_t* bytes, uint16_t length)
{
    if (notify_ == nullptr)
        return;
    // The platform's hook takes two 32-bit values: the bytes travel as a handle that
    // NotifyBytes resolves while the call lasts, then the length.
    const uint8_t* saved = notifyBytes_;
    notifyBytes_ = bytes;
    notify_(engine_, kNotifyHandle, length);
    // Puts back the outer pointer rather than null, so a hook that triggers another Notify can
    // still resolve its own bytes afterwards; both calls share the one handle value.
    notifyBytes_ = saved;
}

// reach-kept: the platform's notification hook reads the bytes with it; this system sets none
const uint8_t* TpPeCallbacks::NotifyBytes(uint32_t handle) const
{
    return handle == kNotifyHandle ? notifyBytes_ : nullptr;
}

uint16_t TpPeCallbacks::ConfigureSettings(TpSettings* settings)
{
    if (settings_ == nullptr)
        return 0;
    return static_cast<uint16_t>(settings_(engine_, settings, 0));
}

void TpPeCallbacks::ReportEngineData(const void* record)
{
    if (engineData_ != nullptr)
        engineData_(engine_, record);
}

void TpPeCallbacks::ReadNv(TpNvMem* image)
{
    if (nvRead_ != nullptr)
        nvRead_(engine_, image);
}

void TpPeCallbacks::ReadPqy(TpPePqySink* sink, int32_t /*value*/)
{
    if (pqyRead_ != nullptr)
        pqyRead_(engine_, sink);
}

// A missing hook answers 1 here, whereas ConfigureSettings answers 0 in the same case.
int32_t TpPeCallbacks::ReadEe(int32_t value, TpPeEeSink* sink)
{
    if (eeRead_ == nullptr)
        return 1;
    return eeRead_(engine_, value, sink);
}

void TpPeCallbacks::ReportFix(const TpPe_FixStatus* fix)
{
    if (fixReport_ != nullptr)
        fixReport_(engine_, fix);
}

void TpPeCallbacks::ReportFixEvent(uint32_t value1, uint32_t value2)
{
    if (fixEvent_ != nullptr)
        fixEvent_(engine_, value1, value2);
}

const char* TpPeCallbacks::FreqKindName(int32_t kind)
{
    static const char* const kNames[] = {"TP_STARTHOLD", "TP_BREAKHOLD", "TP_FREQ_REQUEST",
        "TP_FREQ_FORCE", "TP_FREQ_QUERY", "TP_FREQ_OFF"};
    // The bound 5 is the last index of kNames and has to move with the table.
    return (kind >= 0 && kind <= 5) ? kNames[kind] : "UNKNOWN";
}

// Returns 1 once the hook has been called and 0 when there is none. The calibration manager relies
// on that 0: it then arms its start timer with no wait instead of kStartWaitMs.
int TpPeCallbacks::CbOnFreqUpdate(int32_t kind)
{
    if (refFreq_ == nullptr)
        return 0;
    constexpr int kLevel = TpLogLevel(8, TP_LOG_DEBUG); // 71
    TP_LOG(kLevel, "CNTIN:CbOnFreqUpdate(%s)\n", FreqKindName(kind));
    refFreq_(engine_, kind);
    return 1;
}

// Formatted output reaching this sink is dropped and reported as an engine failure.
void TpPeCallbacks::LogSinkFace::VPrintf(int /*level*/, const char* /*format*/, va_list /*args*/)
{
    holder_->ReportState(TP_ENGINE_FAILURE, "tppe_callbacks", 234);
}

void TpPeCallbacks::LogSinkFace::ReportAssert(const char* module, int line, const char* text)
{
    if (holder_->HasLogOutput())
        holder_->WriteLog(text, 0);
    holder_->ReportState(TP_ENGINE_FAILURE, module, line);
}

// Unlike ReportAssert, this writes the text but leaves the engine state alone.
void TpPeCallbacks::LogSinkFace::ReportAssert2(
    const char* /*module*/, int /*line*/, const char* text)
{
    if (holder_->HasLogOutput())
        holder_->WriteLog(text, 0);
}
