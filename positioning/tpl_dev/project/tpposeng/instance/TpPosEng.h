// The position engine instance as the engine API object sees it: the holder of the request
// state machine and the chip control, the death cause, the flags the API object reads after
// each pump pass, and the entry points for assistance, requests and stored data. This build
// routes requests and keeps what it is given; the navigation, assistance and time managers
// plug in behind the same operations.
#pragma once

#include <cstdint>

#include "TpEngine.h"
#include "TpReqSm.h"
#include "TpUtlPatchBase.h"

class TpHsmEventPump;
class TpMarloCtrl;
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

class TpPosEng : public TpUtlPatchBase {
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
  int32_t GetDeathCause() const { return deathCause_; }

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
  void SetFixStatus(const TpPe_FixStatus* fix);
  void SetSensorData(const TpSensorBatch* batch);
  void WriteNvMem();
  void ReadPqyFile();

  TpReqSm* GetReqSm() { return reqSm_; }
  TpMarloCtrl* GetChipCtrl() const { return chipCtrl_; }
  bool IsPending() const { return reqSm_ != nullptr && reqSm_->IsPending(); }
  void ClearPending() {
    if (reqSm_ != nullptr) reqSm_->SetPending(false);
  }
  bool IsRestartRequested() const { return reqSm_ != nullptr && reqSm_->IsRestartRequested(); }
  // The GPS time manager's need-reset flag.
  bool NeedsTimeReset() const { return needTimeReset_; }
  void SetNeedTimeReset(bool on) { needTimeReset_ = on; }

  // What has reached the instance (read by the engine's status and by tests).
  bool HasAsstReceived() const { return asstReceived_; }
  uint32_t GetAsstCount() const { return asstCount_; }
  uint32_t GetAsstPosCount() const { return asstPosCount_; }
  bool HasAltitudeAid() const { return altAidValid_; }
  double GetAltitudeAid() const { return altAid_; }
  bool GetFlightMode() const { return flightMode_; }
  uint32_t GetNvWrites() const { return nvWrites_; }
  uint32_t GetPqyReads() const { return pqyReads_; }
  const TpGpsTime& GetLastTimeAid() const { return lastTimeAid_; }

 private:
  void NoteAsst() {
    asstReceived_ = true;
    ++asstCount_;
  }

  int32_t deathCause_ = TP_DEATH_NONE;
  TpEngine* api_;
  TpSettings* settings_;
  TpHsmEventPump* pump_;
  TpPeCallbacks* callbacks_;
  TpReqSm reqSmStorage_;
  TpReqSm* reqSm_;
  TpMarloCtrl* chipCtrl_ = nullptr;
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
