// The sync-in machine "mesmSyncIn": arms the chip's capture of an external time pulse when the
// position engine asks, and reports the arming, the captured chip time, a failed arming or an
// abort. A plain state machine the acquisition manager dispatches to; it keeps the manager's
// sync-in armed flag while it is not waiting for a request.
#pragma once

#include <cstdint>

#include "TpHsm.h"
#include "TpMePeLink.h"

class TpMeAsicPcktCtx;
class TpMePeLink;

class TpMeSyncIn : public TpHsm {
public:
    TpMeSyncIn(TpMeAsicPcktCtx* ctx, TpMePeLink* engine, bool* armedFlag);
    ~TpMeSyncIn() override;

    void Begin();
    void Send(uint8_t sig, uint8_t par = 0);
    // A capture of the chip (valid must be 1): reported to the position engine, then handed to
    // the machine.
    void Pulse(int valid, double timeMs);
    // The chip's arm status (bit 0 of its answer).
    void ArmStatus(bool armed) { Send(140 /* AI2SI_GOT_ARM_STATUS */, armed ? 1 : 0); }
    const char* StateName() const;

    static TpHsmState Initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState WaitReq(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState WaitArm(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState WaitPulse(TpHsm* me, const TpHsmEvent* e);

private:
    static TpMeSyncIn* Self(TpHsm* me) { return static_cast<TpMeSyncIn*>(me); }
    void Report(int status, double timeMs = 0.0);

    TpMeAsicPcktCtx* m_ctx;
    TpMePeLink* m_engine;
    bool* m_armed;
};
