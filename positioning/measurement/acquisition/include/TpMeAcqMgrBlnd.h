// The blind-acquisition machine "mesmBlondMgr": searches the satellites of the blind queue
// (no usable aid) on the channels it is given, in the order of the signal-aid list, with a
// blind search mode chosen from the signal levels seen and the clock uncertainty (open sky,
// normal, or one of two indoor modes), and kills blind searches when better candidates need
// their channels. A plain state machine the acquisition manager dispatches to.
#pragma once

#include <cstdint>

#include "TpHsm.h"
#include "TpMeAcqShared.h"
#include "TpUtlSet.h"

class TpMeAcqMgrBlnd : public TpHsm {
public:
    static constexpr uint8_t kLevel = 111;
    static constexpr uint32_t kRecentMs = 120000;

    explicit TpMeAcqMgrBlnd(TpMeAcqShared* shared);

    void Begin();
    void Send(uint8_t sig, uint8_t par = 0);

    void SetSigAid(const TpMeSigAidList& list) { m_sigAid = list; }
    [[nodiscard]] int StrongestRecentGps() const;
    TpUtlSet RecentlyMeasured();
    [[nodiscard]] bool CreateSearchObject();
    void UpdateFromSigAid();
    void RebuildQueue();
    void Requeue(uint8_t svId);
    void MarkScanned(uint8_t svId, bool scanned);
    void TerminateSearches(int n);
    [[nodiscard]] bool ErrorBinningAborted(int16_t channelIndex);
    void SelectBlindMode();
    void Reset();
    uint8_t GetPmmMode() const;

    uint32_t GetMode() const { return m_mode; }
    const TpUtlSet& Scanned() const { return m_scanned; }
    const TpUtlSet& NotScanned() const { return m_notScanned; }
    const char* StateName() const;

    static TpHsmState Initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Idle(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Search(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Normal(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Opensky(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Indoor(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Indoor1000(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Indoor2000(TpHsm* me, const TpHsmEvent* e);

private:
    static TpMeAcqMgrBlnd* Self(TpHsm* me) { return static_cast<TpMeAcqMgrBlnd*>(me); }
    void FillChannels();
    void EnterScanMode(uint32_t mode);
    void KillChannel(int16_t index);
    [[nodiscard]] int ListPosition(uint8_t svId) const;
    [[nodiscard]] bool EveryQueuedScanned() const;

    TpMeAcqShared* m_s;
    TpUtlSet m_scanned;
    TpUtlSet m_notScanned;
    TpUtlSet m_sbasQzss;
    uint32_t m_mode = 0;
    uint32_t m_counter = 0;
    uint32_t m_abortMs = 0;
    uint8_t m_abortCount = 0;
    struct Recent {
        uint8_t svId;
        uint32_t timeMs;
    };
    Recent m_recent[24] = {};
    uint8_t m_recentCount = 0;
    TpMeSigAidList m_sigAid;
    TpMeSigAidList m_kept;
};
