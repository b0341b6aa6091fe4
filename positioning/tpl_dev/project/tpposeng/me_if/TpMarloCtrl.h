// The measurement engine's chip-control object as the position engine reaches it: created
// once with the engine, fed with the bytes and events that arrive from the chip, destroyed
// with the engine. This build carries an inert chip control that only counts its input; the
// measurement engine replaces the bodies behind this same interface.
#pragma once

#include <cstdint>

#include "TpRequest.h"

class TpHsmEventPump;
class TpPosEng;

class TpMarloCtrl {
 public:
  // Largest chunk the receive operation takes at once.
  static constexpr uint32_t kMaxRxChunk = 268;

  // The single chip-control object (in its static area), created unless it exists; null when
  // it cannot be created.
  static TpMarloCtrl* Create(TpHsmEventPump* pump, TpPosEng* posEng, TpAllocFn alloc,
                             TpDeallocFn dealloc, uint8_t loadOption, uint32_t psf);
  static void Destroy(TpDeallocFn dealloc);
  // The existing object, or null.
  static TpMarloCtrl* Get();

  virtual ~TpMarloCtrl() = default;
  // Bytes received from the chip (at most kMaxRxChunk per call).
  virtual void Receive(const uint8_t* bytes, uint32_t length);
  // The second input (chip events handed in by the platform).
  virtual void OnInput(uint32_t value, uint32_t length);
  virtual void TurnAsicOn() {}
  virtual void AsicToStandby() {}

  // What the inert object has been given, for diagnostics.
  uint32_t GetRxBytes() const { return rxBytes_; }
  uint32_t GetRxChunks() const { return rxChunks_; }
  uint32_t GetInputs() const { return inputs_; }

 private:
  uint32_t rxBytes_ = 0;
  uint32_t rxChunks_ = 0;
  uint32_t inputs_ = 0;
};
