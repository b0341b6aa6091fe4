// The event router of the measurement engine: the one object through which its state machines
// reach each other. It owns nothing; it holds one pointer per registered receiver and either
// posts an event to a receiver's queue or dispatches it to the receiver's machine at once.
#pragma once

#include <cstdint>

#include "TpHsm.h"
#include "TpUtlPatchBase.h"

class TpHsmActive;
class TpHsmEventPump;

class TpMeEvtRouter : public TpUtlPatchBase {
public:
    static constexpr uint8_t kChannels = 18;

    explicit TpMeEvtRouter(TpHsmEventPump* pump);
    // Leaves the event pump with the acquisition manager.
    ~TpMeEvtRouter() override;

    // The acquisition manager is also entered in the event pump (its priority slot).
    void SetAcqMgr(TpHsmActive* acqMgr);
    void SetAsicInit(TpHsm* asicInit) { m_asicInit = asicInit; }
    // The DSP object of a channel (null when the channel has none).
    void SetDsp(uint8_t channel, TpHsmActive* dsp);

    void DispatchToAcqMgr(uint8_t sig, uint8_t par) const;
    void PostToAcqMgr(uint8_t sig, uint8_t par) const;
    void PostToAcqMgrFromAsicInit(uint8_t sig, uint8_t par) const { PostToAcqMgr(sig, par); }
    void DispatchToAsicInit(uint8_t sig, uint8_t par) const;
    // Channel delivery of the packet router: channels 0..17, none without a DSP object.
    void DispatchToChannel(uint8_t channel, uint8_t sig, uint8_t par) const;

    // Signal-processing objects under their channel and search objects under their index
    // (0..17): registered with the event pump as well. False (an assertion) for a taken slot.
    [[nodiscard]] bool RegisterChannel(TpHsmActive* dsp, uint8_t channel);
    void UnregisterChannel(TpHsmActive* dsp, uint8_t channel);
    [[nodiscard]] bool RegisterSrchObj(uint8_t index, TpHsmActive* so);
    void UnregisterSrchObj(uint8_t index, TpHsmActive* so);
    TpHsmActive* GetChannel(uint8_t channel) const
    {
        return channel < kChannels ? m_dsp[channel] : nullptr;
    }
    TpHsmActive* GetSrchObj(uint8_t index) const
    {
        return index < kChannels ? m_so[index] : nullptr;
    }
    // Posts return the queue's answer (0: full, the event is lost).
    [[nodiscard]] int PostToSrchObj(uint8_t index, uint8_t sig, uint8_t par) const;
    [[nodiscard]] int PostToSrchObjFromDsp(uint8_t index, uint8_t sig, uint8_t par) const
    {
        return PostToSrchObj(index, sig, par);
    }
    void DispatchToSrchObj(uint8_t index, uint8_t sig, uint8_t par) const;
    void PostToAcqMgrFromSo(uint8_t sig, uint8_t par) const { PostToAcqMgr(sig, par); }
    void PostToAcqMgrFromDsp(uint8_t sig, uint8_t par) const { PostToAcqMgr(sig, par); }

    // The power-management machine, entered in the event pump as well. False (an assertion)
    // when one is registered already.
    [[nodiscard]] bool RegisterPmm(TpHsmActive* pmm);
    void UnregisterPmm(TpHsmActive* pmm);
    // Without a registered machine the event is dropped.
    void PostToPmm(uint8_t sig, uint8_t par) const;

private:
    TpHsmEventPump* m_pump;
    TpHsmActive* m_acqMgr = nullptr;
    TpHsm* m_asicInit = nullptr;
    TpHsmActive* m_pmm = nullptr;
    TpHsmActive* m_dsp[kChannels] = {};
    TpHsmActive* m_so[kChannels] = {};
};
