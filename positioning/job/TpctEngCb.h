// The shell's side of the engine: the ten creation callbacks and the optional ones, and the
// thin job-level calls through which adapters and managers pass assistance and switches on.
#ifndef TPCT_TPCTENGCB_H
#define TPCT_TPCTENGCB_H

#include <cstdint>

class TpEngine;
class TpNvMem;
struct TpEngineCallbacks;
struct TpAsstTime;
struct TpAsstPos;
struct TpAsstEph;
struct TpAsstAlm;
struct TpAsstIono;
struct TpAsstUtc;
struct TpAsstAcq;
struct TpGpsTime;
struct TpRefFreqStatus;
struct TpPe_FixStatus;
struct TpctStartup;

// Operations of the engine's NV image object used by the NV read: by default the engine's
// TpNvMem itself; tests put a recording table in its place (none restores the default).
struct TpctNvImageOps {
    void (*SetDataToIgnore)(TpNvMem* image, uint32_t mask, uint32_t zero);
    void (*SetRtcError)(TpNvMem* image, int32_t ms);
    void (*AlterOscValues)(TpNvMem* image, int32_t offsetPpb, int32_t ageSec);
    void (*ForceOscUncertainty)(TpNvMem* image, int32_t ppb);
    void (*SetPosReadFlag)(TpNvMem* image, uint8_t flag);
    void (*SetPosReadValue)(TpNvMem* image, int32_t ageSec);
    void (*FeedBytes)(TpNvMem* image, const uint8_t* bytes, uint32_t length);
};
void TpctSetNvImageOps(const TpctNvImageOps* ops);

void TpctEngineCallbacks(TpEngineCallbacks* callbacks);
void TpctInstallOptionalCallbacks(TpEngine* engine, bool logEnabled);

// The callbacks themselves (tests drive them directly).
uint16_t TpctTpEngCbOnSettings(TpEngine* engine, class TpSettings* settings, int32_t zero);
void TpctTpEngCbOnState(TpEngine* engine, int32_t state, const char* source, int32_t line);
uint32_t TpctTpEngCbOnGetMs(TpEngine* engine, class TpPeCallbacks* holder);
void TpctTpEngCbOnAsicWrite(TpEngine* engine, const uint8_t* bytes, uint32_t length);
void TpctTpEngCbOnNvStgRead(TpEngine* engine, TpNvMem* image);
void TpctTpEngCbOnNvStgWrite(
    TpEngine* engine, int32_t phase, const uint8_t* bytes, uint32_t length);
void TpctTpEngCbOnPqyRead(TpEngine* engine, class TpPePqySink* sink);
int32_t EEFileRead(TpEngine* engine, int32_t unused, class TpPeEeSink* sink);

// Job engine calls.
int TpctSetAsstTime(TpEngine* engine, const TpAsstTime* time);
int TpctSetAsstTimeAcc(TpEngine* engine, const TpAsstTime* time, uint32_t accuracyMs);
int TpctSetLatchedTime(TpEngine* engine, const TpGpsTime* time, uint32_t accuracyMs);
int TpctSetAsstPos(TpEngine* engine, const TpAsstPos* position);
int TpctSetAsstPosEx(TpEngine* engine, const TpAsstPos* position, uint32_t value);
int TpctSetAsstEph(TpEngine* engine, const TpAsstEph* eph);
int TpctSetAsstAlm(TpEngine* engine, const TpAsstAlm* alm);
int TpctSetAsstIono(TpEngine* engine, const TpAsstIono* iono);
int TpctSetAsstUtc(TpEngine* engine, const TpAsstUtc* utc);
int TpctSetAsstAcq(TpEngine* engine, const TpAsstAcq* acq);
int TpctRefFreqStatus(TpEngine* engine, const TpRefFreqStatus* status);
int TpctEnablePowerSave(TpEngine* engine, int32_t value);
int TpctSetCpuUsage(TpEngine* engine, uint8_t value);
int TpctSetPps(TpEngine* engine, int32_t enable, int32_t value1, uint32_t value2);
int TpctSetFixStatus(TpEngine* engine, const TpPe_FixStatus* fix);
int TpctForceReadPqy(TpEngine* engine);
int TpctSetFlightMode(TpEngine* engine, int32_t value);

// Job control posts.
int TpctPostFarStart(TpEngine* engine, const uint32_t words[5]);
int TpctPostFeatures(TpEngine* engine, const uint32_t words[10]);
int TpctPostStartup(TpEngine* engine, const TpctStartup* startup);
int TpctPostStartupValues(TpEngine* engine, uint32_t ignore, int32_t rtcErrorMs, uint8_t posError,
    int32_t posAgeSec, int32_t oscAgeSec, int32_t oscUncPpb);
int TpctPostStartupIgnore(
    TpEngine* engine, uint32_t ignore, int32_t rtcErrorMs, uint8_t posError, int32_t posAgeSec);
int TpctPostIgnore(TpEngine* engine, uint32_t ignore);

#endif
