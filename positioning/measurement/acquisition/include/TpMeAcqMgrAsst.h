// The assisted-acquisition machine "mesmAssistedMgr": starts a search object for a satellite
// of the assisted queue whenever the acquisition manager offers a channel, with search steps
// chosen from the clock uncertainty and the user dynamics. While the receiver's frequency
// offset is unknown it searches in frequency classes, each with its window tables of
// oscillator offset hypotheses; once the frequency is known it searches normally and watches
// for every satellite being lost. A plain state machine the acquisition manager dispatches to.
#pragma once

#include <cstdint>

#include "TpHsm.h"
#include "TpMeAcqShared.h"
#include "TpMeSvQueue.h"
#include "TpUtlSet.h"

class TpMeAcqMgrAsst : public TpHsm {
public:
    static constexpr uint8_t kLevel = 78;
    static constexpr uint16_t kNoChannel = 0xFFFF;
    static constexpr uint16_t kNotCreated = 0xFFFE;
    static constexpr int kTable = 16;
    static constexpr int kSteps = 7;

    explicit TpMeAcqMgrAsst(TpMeAcqShared* shared);

    // Runs the initial transition (the first frequency class).
    void Begin();
    void Send(uint8_t sig, uint8_t par = 0);

    void RequeueScan(uint8_t svId, bool back);
    void QueueScanSet(const TpUtlSet& set);
    TpUtlSet GetScannedSet() const { return m_scanned; }
    void CutScannedSet(const TpUtlSet& keep) { m_scanned.And(keep); }
    void RemoveScanned(uint8_t svId) { m_scanned.Reset(svId); }
    TpMeSvQueue& ScanQueue() { return m_scanQueue; }
    [[nodiscard]] bool GetMaxScan() const { return m_maxScan != 0; }
    void FillFromQueue();
    void SetStepList(uint32_t* list, const uint32_t* codes);
    void SelectFreqClass(bool initial);
    uint16_t DispatchChannel();
    void KillAll();
    void KillIdle();
    void KillUnsettled(const TpUtlSet& satellites);
    void KillUnmeasured();
    TpUtlSet RecentlyMeasured() const;
    uint8_t GetPmmMode() const;
    [[nodiscard]] bool HasWork() const { return m_s->aq.Length() > 0; }
    // Next entry of window table 1 or 2 for a signal set (bit 1 or bit 2), else 0.
    float GetAsstWindow(const TpUtlSet& signals);
    void SetTable(int which, const float* values, int n);
    const uint32_t* SearchList() const { return m_search; }
    const uint32_t* ReacqList() const { return m_reacq; }
    uint8_t GetExtraChannels() const { return m_extraChannels; }
    const char* StateName() const;

    static TpHsmState Initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Assisted(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Wait4gpsFreq(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Wait4gpsLost(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Fc50factory(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Fc50(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState FcFresh(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Fc100(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Fc300ft(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Fc300(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Fc500(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Fc2000(TpHsm* me, const TpHsmEvent* e);

private:
    static TpMeAcqMgrAsst* Self(TpHsm* me) { return static_cast<TpMeAcqMgrAsst*>(me); }
    TpHsmStateHandler ClassFor(double uncPpb) const;
    void EnterClass(const char* name, const uint32_t* search, const float* t1, int n1,
        const float* t2, int n2, bool dropFirst, int maxScan);
    void KillChannel(int16_t index, uint8_t sig);
    void OnSvidSetChanged(bool lost);

    TpMeAcqShared* m_s;
    TpUtlSet m_scanned;
    TpMeSvQueue m_scanQueue;
    TpUtlSet m_sbas;
    TpUtlSet m_svidSet;
    TpUtlSet m_energy;
    TpUtlSet m_outcome;
    uint8_t m_extraChannels = 0;
    uint8_t m_freqClassChanged = 1;
    uint8_t m_maxScan = 0;
    float m_table[2][kTable];
    uint8_t m_index[2] = {0, 0};
    uint32_t m_search[kSteps + 1] = {};
    uint32_t m_reacq[kSteps + 1] = {};
    TpHsmStateHandler m_initialTarget = nullptr;
};
