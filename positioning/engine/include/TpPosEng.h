// The position engine instance: the one object that holds the engine's parts (time manager,
// measurement manager, engine fix status, request state machine, NV memory image, chip
// control). Towards the engine API object it routes requests, assistance and stored-data
// operations; towards the measurement engine it takes measurement sets and chip events. It
// decides when stored data are read, keeps the death cause and the power-mode byte. The
// navigation and assistance managers plug in behind TpReqSmLinks and TpNvMemOwners.
#pragma once

#include <cstdint>

#include "TpEngine.h"
#include "TpMePeLink.h"
#include "TpMeas.h"
#include "TpNvMem.h"
#include "TpPeGlnTimeMgr.h"
#include "TpPeMsmtMgr.h"
#include "TpPeOscModel.h"
#include "TpPeTimeManager.h"
#include "TpPeCntinMgr.h"
#include "TpPe_FixStatus.h"
#include "TpReqSm.h"
#include "TpUtlPatchBase.h"

class TpHsmEventPump;
class TpMeasEng;
class TpPeCallbacks;
class TpSettings;

// Death causes, read when the engine unloads.
enum TpDeathCause : int32_t {
    TP_DEATH_NONE = 0,
    TP_DEATH_COMM_BROKEN = 1,
    TP_DEATH_BAD_TIME = 2,
    TP_DEATH_USER_ABORT = 3,
    TP_DEATH_ASIC_MISMATCH = 4,
};

// How the position engine builds and ends its measurement engine; the default builds the
// chip-control object on the chip link. Test programs install their own.
struct TpMeasEngMaker {
    TpMeasEng* (*create)(TpHsmEventPump* pump, TpMePeLink* engine, uint8_t option, uint32_t psf);
    void (*destroy)();
};
void TpPosEngSetMeasEngMaker(const TpMeasEngMaker* maker);

class TpPosEng;
class TpPeManager;
class TpReqSmLinks;
struct TpExtSensorData;

// How the position engine builds its navigation parts (the navigation filter, the satellite
// positions and the assistance container) at creation and ends them at shutdown. The program
// installs it from above, so the engine core links none of them; without one the request state
// machine keeps its silent defaults.
struct TpNavMaker {
    // The parts object (null when none could be made), its links, its position manager and
    // the owners of its records in the NV image.
    void* (*create)(
        TpPosEng* engine, TpReqSmLinks** links, TpPeManager** posMgr, TpNvMemOwners** owners);
    void (*destroy)(void* parts);
    // A decoded subframe for the parts' navigation message parser (null: not taken).
    void (*subframe)(void* parts, const TpMeGpsSubframeBlock& block) = nullptr;
    // Real-time integrity data for the parts' satellite health monitor (null: not taken).
    void (*integrity)(void* parts, const TpAsstRti& rti) = nullptr;
    // Raw GPS data bits for the parts' time-of-week recovery (null: not taken).
    void (*bits)(void* parts, const TpMeGpsBitsBlock& block) = nullptr;
    // Each measurement set, for the satellites' reference milliseconds (null: not taken).
    void (*measRefs)(void* parts, const TpMeas& meas) = nullptr;
    // A decoded SBAS message for the parts' SBAS manager, with the chip millisecond it was
    // taken at (null: not taken).
    void (*sbas)(void* parts, const TpMeSbasBlock& block, uint32_t lms) = nullptr;
    // A checked GLONASS string for the parts' almanac manager (null: not taken).
    void (*glonass)(void* parts, const TpMeGlonassStringBlock& block) = nullptr;
    // A PQY file reader over the parts' managers for the GPS time nowS (seconds), and its end,
    // which applies what it read (null: no reader, nothing is read).
    TpPePqySink* (*pqyBegin)(void* parts, uint32_t nowS) = nullptr;
    void (*pqyEnd)(void* parts, TpPePqySink* reader) = nullptr;
    // GPS - UTC in whole seconds at a GPS time from the parts' UTC model (null: none).
    bool (*utcOffset)(void* parts, const TpGpsTime& gps, int32_t* seconds) = nullptr;
    // One external-sensor record of a platform batch for the parts' dead-reckoning object
    // (null: not taken).
    void (*sensor)(void* parts, const TpExtSensorData& record) = nullptr;
};
void TpPosEngSetNavMaker(const TpNavMaker* maker);

class TpPosEng : public TpUtlPatchBase,
                 public TpMePeLink,
                 private TpNvMemSource,
                 private TpPeTimeLinks {
public:
    // Horizontal uncertainty above which an assisted position carries only its altitude.
    static constexpr double kMaxAsstPosUnc = 115000.0;
    static constexpr double kMaxAltAidUnc = 100.0;

    TpPosEng(TpEngine* api, TpSettings* settings, TpHsmEventPump* pump, TpPeCallbacks* callbacks,
        uint8_t option);
    ~TpPosEng() override;

    void StartRequest(TpRequest* request);
    void StopRequest(TpRequest* request);
    void StopAll(bool immediate);
    void Shutdown();
    void SetDeathCause(int32_t cause);
    [[nodiscard]] int32_t GetDeathCause() const { return deathCause_; }

    void SetFlightMode(bool on, bool atLoad);
    void SetPpsSettings(bool enable, int32_t cableDelay, uint32_t secondValue);
    void SetPpsPlatformTime(const TpPpsTimeStamp& stamp);
    void SetPowerSave(bool on);
    void SetCpuUsage(uint8_t normal) { cpuUsage_ = normal; }

    // Assistance: each marks assistance as received and goes to the request state machine.
    void SetAsstTime(const TpAsstTime* time, uint32_t accuracyMs);
    void SetAsstLatchedTime(const TpGpsTime* time, uint32_t accuracyMs);
    void SetAsstUtcTime(const TpCalendarTime* time, uint32_t accuracyMs);
    void SetAsstPos(const TpAsstPos* position, uint32_t ageS);
    void SetAsstEph(const TpAsstEph* eph);
    void SetAsstAlm(const TpAsstAlm* alm);
    void SetAsstIono(const TpAsstIono* iono);
    void SetAsstUtc(const TpAsstUtc* utc);
    void SetAsstAcq(const TpAsstAcq* acq);
    void SetRealTimeIntegrity(const TpAsstRti* rti);
    void RefFreqStatus(const TpRefFreqStatus* status);
    // The CNTIN manager (a calibration started by the request state machine).
    TpPeCntinMgr* GetCntinMgr() { return &cntin_; }
    void SetFixStatus(const TpPe_FixStatus* fix);
    void SetSensorData(const TpSensorBatch* batch);
    void WriteNvMem();
    // Bytes read (0 when the GPS time is not valid or a read is in progress).
    uint32_t ReadPqyFile();
    // Reads the NV image; answers whether it was valid.
    [[nodiscard]] bool ReadNvram();
    uint32_t ReadCbeeFile();
    void ReadStoredData();
    // After the first time aid of a session: NVRAM and PQY file, then the CBEE file.
    void ReadStoredDataAfterTime() { ReadStoredData(); }

    // Interface towards the measurement engine.
    void SetSIGMeasuement(const TpMeas& meas) override;
    void SetMeStatus(const TpMeLinkReport& report) override;
    // A complete, parity-clean subframe of the frame manager: the time manager takes its first
    // five words (stamped with the current chip millisecond), the navigation parts' message
    // parser the whole subframe, then the request state machine; unless a factory test runs.
    void SetSubframe(const TpMeGpsSubframeBlock& block) override;
    // Raw data bits of a GPS satellite to the navigation parts' time-of-week recovery, unless a
    // factory test runs.
    void SetGpsBits(const TpMeGpsBitsBlock& block) override;
    void SetSbasMessage(const TpMeSbasBlock& block) override;
    // A checked GLONASS string to the navigation parts; the first string that makes the GPS
    // time valid reads the stored data.
    void SetGlonassString(const TpMeGlonassStringBlock& block) override;
    // A CW test result (a sweep point when flag is 0, else the end of the test) to the request
    // handlers.
    // The chip's CNTIN count (offset as a fraction; the third value is the counting period).
    void SetCntinResult(int status, double offset, double period) override;
    void SetSyncinEvent(int status, double timeMs) override;
    void SetCwTestResult(
        int valid, int flag, double level, double frequency, double third, int gps) override;
    void AsicStarted(uint32_t lms, uint32_t rtcLow, uint16_t rtcHigh, uint16_t unitId, int32_t flag,
        double value1, double value2, int32_t value3);
    void AsicStopped() override;
    void OnCommBreakdown() override;
    void OnAsicMismatch() override;
    // What the measurement engine asks of the position engine (TpMePeLink).
    void WriteToChip(const uint8_t* bytes, uint16_t count) override;
    void AsicTimeInit(uint32_t heartbeatWord, uint32_t msLow, uint16_t wraps, uint8_t nvramByte,
        uint8_t order, double counterS, double captureMs, uint8_t valid) override;
    void SetSignalRanges(const uint8_t* first, const uint8_t* last) override;
    void SetChannelCounts(uint16_t full, uint16_t second) override;
    // The chip's satellite ids (from its signal ranges) and channel counts.
    const TpUtlSet& GetChipSatellites() const { return chipSatellites_; }
    uint16_t GetFullChannels() const { return fullChannels_; }
    uint16_t GetSecondChannels() const { return secondChannels_; }
    // The inert chip control's answer to a power change: the chip started (true) or stopped.
    void PostChipEvent(bool started);
    uint8_t GetPowerMode() const { return powerMode_; }
    // Power-mode byte of a set: bit 0 any satellite, bits 1..3 sleep, run and measurement
    // counts non-zero (12, 13 at full power; 14, 15 in power save).
    static uint8_t PowerModeOf(const TpMeas& meas);

    // Clock hooks around each event-pump run.
    void EngineRunStart(uint32_t nowMs);
    void EngineRunEnd(uint32_t nowMs);

    TpNvMem* GetNvMem() { return &nvMem_; }
    TpPeTimeManager* GetTimeMgr() { return &timeMgr_; }
    TpSettings* GetSettings() { return settings_; }
    TpPeCallbacks* GetCallbacks() { return callbacks_; }
    // The navigation parts made by the installed maker (null without one).
    void* GetNavParts() { return navParts_; }
    TpPeMsmtMgr* GetMsmtMgr() { return &msmtMgr_; }
    // GLONASS time from the strings every decoded GLONASS string reaches.
    TpPeGlnTimeMgr* GetGlnTimeMgr() { return &glnTimeMgr_; }
    TpPe_FixStatus* GetEngineFix() { return &engineFix_; }
    // The navigation and assistance managers (null = silent defaults).
    void SetLinks(TpReqSmLinks* links, TpPeManager* posMgr, TpNvMemOwners* owners);

    TpReqSm* GetReqSm() { return reqSm_; }
    TpMeasEng* GetChipCtrl() const { return chipCtrl_; }
    [[nodiscard]] bool IsPending() const { return reqSm_ != nullptr && reqSm_->IsPending(); }
    void ClearPending()
    {
        if (reqSm_ != nullptr)
            reqSm_->SetPending(false);
    }
    [[nodiscard]] bool IsRestartRequested() const
    {
        return reqSm_ != nullptr && reqSm_->IsRestartRequested();
    }
    // The GPS time manager's need-reset flag (or a reset asked for by the engine itself).
    [[nodiscard]] bool NeedsTimeReset() const { return needTimeReset_ || timeMgr_.IsNeedReset(); }
    void SetNeedTimeReset(bool on) { needTimeReset_ = on; }

    // What has reached the instance (read by the engine's status and by tests).
    [[nodiscard]] bool HasAsstReceived() const { return asstReceived_; }
    uint32_t GetAsstCount() const { return asstCount_; }
    uint32_t GetAsstPosCount() const { return asstPosCount_; }
    [[nodiscard]] bool HasAltitudeAid() const { return altAidValid_; }
    double GetAltitudeAid() const { return altAid_; }
    [[nodiscard]] bool GetFlightMode() const { return flightMode_; }
    uint32_t GetNvWrites() const { return nvWrites_; }
    uint32_t GetPqyReads() const { return pqyReads_; }
    const TpGpsTime& GetLastTimeAid() const { return lastTimeAid_; }

private:
    // The time manager's view of the UTC model: the navigation parts' one.
    [[nodiscard]] bool GetUtcOffset(const TpGpsTime& gps, int32_t* seconds) override;
    // The measurement manager's satellites and their decoded signal times, for the time
    // manager's subframe check and the GPS - UTC offset from the signals.
    uint8_t GetMeasuredSvIds(uint16_t* ids, uint8_t max) override;
    [[nodiscard]] bool GetDecodedTime(uint16_t svId, double* seconds) override;
    // The time manager's verdict on the initial Dopplers after the chip's sleep.
    void SetInitialDopplersValid(bool valid) override;

    void NoteAsst()
    {
        asstReceived_ = true;
        ++asstCount_;
    }
    void ReadNv(TpNvMem* image) override;
    // The stored data read when it was asked for, or when the GPS time has just become known.
    void ReadStoredDataWhenDue(bool timeKnownBefore);
    void TakeNavFrame(const TpPeSubFrame& frame, const TpMeGpsSubframeBlock* block);
    static TpReqSmParts MakeReqSmParts(TpPosEng* self);
    static TpNvMemParts MakeNvMemParts(TpPosEng* self);

    int32_t deathCause_ = TP_DEATH_NONE;
    [[maybe_unused]] TpEngine* api_; // the owning API object, kept for the engine subsystems
    TpSettings* settings_;
    TpHsmEventPump* pump_;
    TpPeCallbacks* callbacks_;
    TpPeOscModel oscModel_;
    TpPeTimeManager timeMgr_;
    TpPeMsmtMgr msmtMgr_;
    TpPeGlnTimeMgr glnTimeMgr_{&msmtMgr_, &timeMgr_};
    TpPe_FixStatus engineFix_;
    TpNvMem nvMem_;
    alignas(TpReqSm) unsigned char reqSmStorage_[sizeof(TpReqSm)];
    TpReqSm* reqSm_ = nullptr;
    // The CNTIN manager reaches the machine and the chip control as they are at each use.
    struct CntinLinks : TpPeCntinMgr::Links {
        TpPosEng* self;
        explicit CntinLinks(TpPosEng* owner) : self(owner) { }
        TpReqSm* ReqSm() override { return self->reqSm_; }
        TpMeasEng* Chip() override { return self->chipCtrl_; }
    };
    CntinLinks cntinLinks_{this};
    TpPeCntinMgr cntin_;
    uint8_t powerMode_ = 0;
    uint8_t storedDataReadRequest_ = 0;
    uint8_t pqyReadInProgress_ = 0;
    TpMeas lastMeas_;
    // Per GPS satellite (index = PRN): the channel epoch count less the second millisecond
    // count of its last measurement, which turns the first-bit times of its raw data bits into
    // the epoch counts its measurements carry; known flag per satellite.
    uint32_t bitEpochOffset_[33] = {};
    bool bitEpochKnown_[33] = {};
    TpMeasEng* chipCtrl_ = nullptr;
    const TpMeasEngMaker* meMaker_ = nullptr;
    const TpNavMaker* navMaker_ = nullptr;
    void* navParts_ = nullptr;
    TpUtlSet chipSatellites_;
    uint16_t fullChannels_ = 0;
    uint16_t secondChannels_ = 0;
    bool asstReceived_ = false;
    uint32_t asstCount_ = 0;
    uint32_t asstPosCount_ = 0;
    bool altAidValid_ = false;
    double altAid_ = 0.0;
    double altAidUnc_ = 0.0;
    bool flightMode_ = false;
    bool needTimeReset_ = false;
    uint8_t cpuUsage_ = 1;
    uint32_t nvWrites_ = 0;
    uint32_t pqyReads_ = 0;
    TpGpsTime lastTimeAid_;
};
