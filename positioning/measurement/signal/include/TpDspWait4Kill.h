// The wait-for-kill object: holds a channel until the chip confirms that the channel's program
// is killed (response 0x2205), repeating the kill every 3000 ms, then tells its search object.
#pragma once

#include <cstdint>

#include "TpDspBase.h"
#include "TpHsmTimer.h"

class TpDspWait4Kill : public TpDspBase {
public:
    static constexpr uint32_t kRepeatMs = 3000;

    TpDspWait4Kill(uint8_t svId, int8_t chan, int8_t soIdx, TpMeEvtRouter* router,
        TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
        const TpUtlSet& sigSet, bool aidOwner);
    ~TpDspWait4Kill() override;

    [[nodiscard]] bool IsKillConfirmed() const { return m_bKillConfirmed != 0; }

    static TpHsmState Wait4Kill_initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Idle(TpHsm* me, const TpHsmEvent* e);

private:
    TpHsmTimer m_otKillTimer;
    uint8_t m_bKillConfirmed = 0;
};
