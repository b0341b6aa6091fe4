// Request bag of the thin request state machine: six slots and the release rule.
#include "TpReqSm.h"

TpReqSm::~TpReqSm() { StopAllRequests(true); }

void TpReqSm::Release(TpRequest* request) {
  request->ReportRelease();
  TpRequest::Free(request);
}

void TpReqSm::StartRequest(TpRequest* request, uint32_t nowMs) {
  if (request == nullptr) return;
  for (auto& slot : slots_) {
    if (slot == nullptr) {
      slot = request;
      request->SetStartTime(nowMs);
      return;
    }
  }
  request->ReportStatus(TP_REQ_STATUS_REFUSED);
  Release(request);
}

void TpReqSm::StopRequest(TpRequest* request) {
  for (auto& slot : slots_) {
    if (slot != nullptr && slot == request) {
      slot = nullptr;
      Release(request);
      return;
    }
  }
}

void TpReqSm::StopAllRequests(bool /*immediate*/) {
  for (auto& slot : slots_) {
    if (slot == nullptr) continue;
    TpRequest* request = slot;
    slot = nullptr;
    Release(request);
  }
}

TpRequest* TpReqSm::TakeRequest(int slot) {
  if (slot < 0 || slot >= kSlots) return nullptr;
  TpRequest* request = slots_[slot];
  slots_[slot] = nullptr;
  return request;
}

int TpReqSm::CountRequests() const {
  int count = 0;
  for (auto* slot : slots_) count += slot != nullptr ? 1 : 0;
  return count;
}

void TpReqSm::SetPpsSettings(bool enable, int32_t cableDelay, uint32_t secondValue) {
  ppsEnable_ = enable;
  ppsCableDelay_ = cableDelay;
  ppsSecondValue_ = secondValue;
}
