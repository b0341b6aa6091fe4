// The request state machine as the engine API object drives it. This build keeps the started
// requests in the six slots of the request bag and lets them go (release callback, then free)
// on stop, on stop-all and when the machine ends; the measurement cycle, admission rules and
// handlers come with the request manager proper behind this same interface.
#pragma once

#include <cstdint>

#include "TpRequest.h"

class TpReqSm {
 public:
  static constexpr int kSlots = 6;

  TpReqSm() = default;
  // Ends the machine: every request still held is released and freed.
  ~TpReqSm();
  TpReqSm(const TpReqSm&) = delete;
  TpReqSm& operator=(const TpReqSm&) = delete;

  // Takes a request into the first free slot (start time = now); with no free slot the request
  // gets status 3 and is released and freed at once.
  void StartRequest(TpRequest* request, uint32_t nowMs);
  // Releases and frees a held request; a request not held changes nothing.
  void StopRequest(TpRequest* request);
  void StopAllRequests(bool immediate);
  // Takes a request out of a slot without releasing it (null when the slot is empty).
  TpRequest* TakeRequest(int slot);
  TpRequest* GetRequest(int slot) const { return (slot >= 0 && slot < kSlots) ? slots_[slot] : nullptr; }
  int CountRequests() const;

  // Set while the machine waits for input it asked for; cleared by the API object's tick and
  // chip-data operations.
  bool IsPending() const { return pending_; }
  void SetPending(bool on) { pending_ = on; }
  // Set when the machine wants the engine rebuilt.
  bool IsRestartRequested() const { return restart_; }
  void RequestRestart(bool on) { restart_ = on; }

  void SetPpsSettings(bool enable, int32_t cableDelay, uint32_t secondValue);
  bool GetPpsEnable() const { return ppsEnable_; }
  int32_t GetPpsCableDelay() const { return ppsCableDelay_; }
  uint32_t GetPpsSecondValue() const { return ppsSecondValue_; }
  void SetPowerSave(bool on) { powerSave_ = on; }
  bool GetPowerSave() const { return powerSave_; }

 private:
  static void Release(TpRequest* request);

  TpRequest* slots_[kSlots] = {};
  bool pending_ = false;
  bool restart_ = false;
  bool ppsEnable_ = false;
  int32_t ppsCableDelay_ = 0;
  uint32_t ppsSecondValue_ = 0;
  bool powerSave_ = false;
};
