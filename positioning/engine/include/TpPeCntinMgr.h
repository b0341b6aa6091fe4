// The CNTIN manager "pesmCntIn": one calibration of the receiver's reference oscillator against
// the cellular network's frequency. It asks the platform for the network reference, has the
// measurement engine count it, asks again whether the reference stayed locked and hands the
// result to the request state machine (which takes it into the oscillator model).
#pragma once

#include <cstdint>

#include "TpEngineRecords.h"
#include "TpHsmActive.h"
#include "TpHsmTimer.h"

class TpHsmEventPump;
class TpMeasEng;
class TpPeCallbacks;
class TpReqSm;

// Results given to TpReqSm::SetCntinMeas.
enum : int32_t {
    TP_CNTIN_RESULT_OK = 1,
    TP_CNTIN_RESULT_MEAS_TIMEOUT = 3,
    TP_CNTIN_RESULT_RESPONSE_TIMEOUT = 4,
    TP_CNTIN_RESULT_FAILED = 5,
};

class TpPeCntinMgr : public TpHsmActive {
public:
    static constexpr uint8_t kPriority = 52;
    static constexpr uint16_t kQueueSize = 10;
    static constexpr uint32_t kStartWaitMs = 2000;
    static constexpr uint32_t kMeasWaitMs = 4500;
    static constexpr uint32_t kStopWaitMs = 2000;
    enum : uint8_t {
        kSigTimer = 32,
        kSigStart = 33,
        kSigResponse = 34,
        kSigStop = 35,
        kSigMeas = 36,
    };

    // The request state machine and the chip control are looked up at each use (both may be
    // rebuilt by the engine instance); the callbacks carry the platform's frequency requests.
    struct Links {
        virtual ~Links() = default;
        virtual TpReqSm* ReqSm() = 0;
        virtual TpMeasEng* Chip() = 0;
    };

    TpPeCntinMgr(uint8_t level, TpHsmEventPump* pump, Links* links, TpPeCallbacks* callbacks);
    ~TpPeCntinMgr() override;
    TpPeCntinMgr(const TpPeCntinMgr&) = delete;
    TpPeCntinMgr& operator=(const TpPeCntinMgr&) = delete;

    // Begins a calibration (the active object's own start is TpHsmActive::Start).
    void Start();
    void Stop();
    // A reference-frequency status of the platform.
    void OnResponse(const TpRefFreqStatus& response);
    // The measurement engine's count: status (1 measured), offset as a fraction of the nominal
    // frequency and its uncertainty in ppb.
    void SetCntinMeas(int32_t status, double offset, double uncertaintyPpb);

    // States.
    static TpHsmState Initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState On(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Idle(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Wai4CntinStart(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Wai4CntinMeas(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Wai4CntinStop(TpHsm* me, const TpHsmEvent* e);

private:
    static TpPeCntinMgr* Self(TpHsm* me) { return static_cast<TpPeCntinMgr*>(me); }
    // Frequency request to the platform; true when a platform callback took it.
    bool Request(int32_t kind);
    void Report(int32_t status, double valuePpb, double uncertaintyPpb);
    void Counter(bool on);
    // TP_FREQ_OFF, the report, back to idle.
    void Finish(int32_t status, double valuePpb = 0.0, double uncertaintyPpb = 0.0);

    TpHsmEventPump* pump_;
    Links* links_;
    TpPeCallbacks* callbacks_;
    TpHsmEvent ring_[kQueueSize] = {};
    TpHsmTimer timer_;
    TpRefFreqStatus response_;
    int32_t measStatus_ = 0;
    double measValue_ = 0.0; // ppb
    double measUncertainty_ = 0.0;
};
