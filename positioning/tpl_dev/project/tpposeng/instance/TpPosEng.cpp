// Thin position engine instance: request routing into the request bag, the death cause, the
// assisted-position altitude rule and the bookkeeping of what the platform handed in.
#include "TpPosEng.h"

#include "TpLog.h"
#include "TpMarloCtrl.h"
#include "TpMem.h"
#include "TpPeCallbacks.h"
#include "TpSettings.h"
#include "TpUtlSlogCodec.h"

// The request state machine is held by value, so its size counts here too; growth past the pool
// element stops the build.
static_assert(sizeof(TpPosEng) <= TP_MEM_SIZE_INSTANCE, "instance must fit its pool element");

namespace {
constexpr int kInfo = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_INFO);
}  // namespace

// The callbacks are dereferenced without a check and must not be null, whereas null settings are
// accepted and give a Psf of 0.
TpPosEng::TpPosEng(TpEngine* api, TpSettings* settings, TpHsmEventPump* pump,
                   TpPeCallbacks* callbacks, uint8_t option)
    : api_(api), settings_(settings), pump_(pump), callbacks_(callbacks), reqSm_(&reqSmStorage_) {
  chipCtrl_ = TpMarloCtrl::Create(pump, this, callbacks->GetAllocator(),
                                  callbacks->GetDeallocator(), option,
                                  settings != nullptr ? settings->GetPsf() : 0);
  // On failure the object still exists with a null chip control, so users of GetChipCtrl have to
  // check for it.
  if (chipCtrl_ == nullptr) {
    TP_LOG(TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_ERR), "Couldn't allocate memory for the PE\n");
  } else {
    TP_LOG(119, "Created TpPosEng\n");
  }
}

TpPosEng::~TpPosEng() { Shutdown(); }

void TpPosEng::StartRequest(TpRequest* request) {
  if (request == nullptr) return;
  if (TpLog::IsEnabled(kInfo)) {
    TpLog::Printf(kInfo, "StartRequest ");
    request->Print(TP_LOG_INFO);
  }
  reqSm_->StartRequest(request, TpLog::GetTimeMs());
}

void TpPosEng::StopRequest(TpRequest* request) {
  if (request != nullptr && reqSm_ != nullptr) reqSm_->StopRequest(request);
}

void TpPosEng::StopAll(bool immediate) {
  TP_LOG(kInfo, "TP_REQ StopAllRequests\n");
  if (reqSm_ != nullptr) reqSm_->StopAllRequests(immediate);
  // Only an immediate stop reaches the NV write; Shutdown stops the requests directly and does not
  // pass through here.
  if (immediate) WriteNvMem();
}

// Clearing each pointer makes a second call harmless, which matters because the destructor calls
// this again after an explicit shutdown.
void TpPosEng::Shutdown() {
  if (reqSm_ != nullptr) {
    reqSm_->StopAllRequests(true);
    reqSm_ = nullptr;
  }
  if (chipCtrl_ != nullptr) {
    // The deallocator comes from the callbacks, so they must outlive this instance.
    TpMarloCtrl::Destroy(callbacks_->GetDeallocator());
    chipCtrl_ = nullptr;
  }
}

void TpPosEng::SetDeathCause(int32_t cause) {
  TP_LOG(kInfo, "SetDeathCause(%d)\n", static_cast<int>(cause));
  // The first cause wins: after 1 (comm broken), a later 3 (user abort) is logged but 1 is kept.
  if (deathCause_ == TP_DEATH_NONE) deathCause_ = cause;
}

void TpPosEng::SetFlightMode(bool on, bool atLoad) {
  // Stored before the logging check, so the flag is right even when no record is wanted.
  flightMode_ = on;
  if (!TpUtlSlogCodec::IsWanted(nullptr)) return;
  TpUtlSlogCodec record;
  record.StartRecord(46, 1);
  record.PutU8(1);
  // Bit 0 is the mode and bit 1 marks a call at load: on at load gives 3, off at load gives 2.
  record.PutU8(static_cast<uint8_t>((on ? 1 : 0) + (atLoad ? 2 : 0)));
  record.WriteRecord(nullptr);
}

void TpPosEng::SetPpsSettings(bool enable, int32_t cableDelay, uint32_t secondValue) {
  if (reqSm_ != nullptr) reqSm_->SetPpsSettings(enable, cableDelay, secondValue);
}

void TpPosEng::SetPpsPlatformTime(const TpPpsTimeStamp& /*stamp*/) {}

void TpPosEng::SetPowerSave(bool on) {
  if (reqSm_ != nullptr) reqSm_->SetPowerSave(on);
}

void TpPosEng::SetAsstTime(const TpAsstTime* time, uint32_t accuracyMs) {
  // Counted before the null check, so a null time still registers as assistance received.
  NoteAsst();
  if (time == nullptr) return;
  lastTimeAid_.week = time->week;
  lastTimeAid_.towMs = time->towMs;
  lastTimeAid_.uncertaintyUs = accuracyMs * 1000u;
}

void TpPosEng::SetAsstLatchedTime(const TpGpsTime* time, uint32_t /*accuracyMs*/) {
  NoteAsst();
  if (time != nullptr) lastTimeAid_ = *time;
}

// Each path reaches NoteAsst exactly once, on success through SetAsstLatchedTime; another call up
// front would count the same aid twice.
void TpPosEng::SetAsstUtcTime(const TpCalendarTime* time, uint32_t accuracyMs) {
  if (time == nullptr) {
    NoteAsst();
    return;
  }
  TpGpsTime gps;
  if (TpCalendarToGpsTime(*time, 0, &gps)) {
    // Must be set before the hand-over, since SetAsstLatchedTime ignores its accuracy argument and
    // copies the struct whole; 5 ms becomes 5000 us.
    gps.uncertaintyUs = accuracyMs * 1000u;
    SetAsstLatchedTime(&gps, accuracyMs);
  } else {
    NoteAsst();
  }
}

void TpPosEng::SetAsstPos(const TpAsstPos* position, uint32_t /*ageS*/) {
  NoteAsst();
  if (position == nullptr) return;
  // Both limits are inclusive. Uncertainties of 120000 horizontal and 50 vertical keep the
  // altitude; 120000 and 150 keep nothing, and an earlier altitude aid stays in force.
  if (position->horizontalUnc <= kMaxAsstPosUnc) {
    ++asstPosCount_;
  } else if (position->verticalUnc <= kMaxAltAidUnc) {
    // Too vague horizontally, but its altitude is still worth keeping as an aid.
    altAid_ = position->altitude;
    altAidUnc_ = position->verticalUnc;
    altAidValid_ = true;
  }
}

// These entry points only count the arrival; the content is not read, so null counts as well.
void TpPosEng::SetAsstEph(const TpAsstEph* /*eph*/) { NoteAsst(); }
void TpPosEng::SetAsstAlm(const TpAsstAlm* /*alm*/) { NoteAsst(); }
void TpPosEng::SetAsstIono(const TpAsstIono* /*iono*/) { NoteAsst(); }
void TpPosEng::SetAsstUtc(const TpAsstUtc* /*utc*/) { NoteAsst(); }
void TpPosEng::SetAsstAcq(const TpAsstAcq* /*acq*/) { NoteAsst(); }
void TpPosEng::SetRealTimeIntegrity(const TpAsstRti* /*rti*/) { NoteAsst(); }
// Unlike the assistance calls above, these three leave the received flag and count untouched.
void TpPosEng::RefFreqStatus(const TpRefFreqStatus* /*status*/) {}
void TpPosEng::SetFixStatus(const TpPe_FixStatus* /*fix*/) {}
void TpPosEng::SetSensorData(const TpSensorBatch* /*batch*/) {}

void TpPosEng::WriteNvMem() {
  // The image itself is built by the NV memory module. Until it is linked in, no session is
  // opened: an empty session would make the platform truncate the stored image.
  ++nvWrites_;
}

void TpPosEng::ReadPqyFile() { ++pqyReads_; }
