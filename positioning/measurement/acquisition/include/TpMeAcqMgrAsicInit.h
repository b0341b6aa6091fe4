// Chip start-up: brings the measurement chip from reset to the point where the acquisition
// manager can search. It resets the chip, gets it into packet mode (downloading a processor
// patch over the boot-phase message protocol when the chip comes up without one), identifies
// the chip from its revision word, programs its core, RF front end and processor, loads and
// verifies the processor patch, starts the heartbeat, captures the chip's reference time and
// ends in AI2AM_ASIC_INIT_COMPLETE, or in AI2AM_COMMUNICATION_BREAKDOWN when the chip stops
// answering. A plain state machine of the acquisition manager; its timers target the manager.
#pragma once

#include <cstdint>

#include "TpHsm.h"
#include "TpHsmTimer.h"
#include "TpMeMeifParser.h"
#include "TpUtlSet.h"

class TpHsmActive;
class TpMeAcqMgr;
class TpMeAsicCfg;
class TpMeAsicPcktCtx;
class TpMeEvtRouter;
class TpMePeLink;
class TpMeRspPckt;

// ROM types from the processor's ROM checksum (5 = not known yet).
enum : uint8_t { TP_ME_ROM_UNKNOWN = 5 };

class TpMeAcqMgrAsicInit : public TpHsm {
public:
    TpMeAcqMgrAsicInit(uint8_t level, TpMeEvtRouter* events, TpMeAsicPcktCtx* ctx,
        TpMePeLink* engine, TpMeAcqMgr* acqMgr);
    ~TpMeAcqMgrAsicInit() override = default;

    // Chip core and RF programming (stages C to F and the radio calibration).
    virtual void ProgramRfFrontEnd();
    virtual void ProgramRfFrontEndCwTest();
    virtual void SendEcpuResetPatch();
    virtual void SendOnEntryRequests();
    virtual void ContinueStartupPackets();
    virtual void LoadPatch();
    virtual void SendPatch(const uint8_t* data, uint16_t length)
    {
        SendPatchWithCheck(data, length, length);
    }
    virtual void SendPatchWithCheck(const uint8_t* data, uint16_t length, uint16_t checkLength);
    virtual void SendDebugBlock();
    virtual void RadioInit();
    virtual void ComputeRadioCal();
    virtual void RtcOffSetup();
    // One radio readback response (0x522E).
    void OnRadioReadback(const TpMeRspPckt& rsp);

    // Feeds a chunk of chip bytes before packet mode.
    void ReceiveMeif(const uint8_t* bytes, uint32_t count) { m_parser.Receive(bytes, count); }
    TpMeMeifParser& Parser() { return m_parser; }
    // Stops a start-up in progress (the engine asked for standby before it completed).
    void Abort();

    // What the start-up found (read by the acquisition manager and by tests).
    [[nodiscard]] bool FeaturesWanted() const { return m_featuresWanted; }
    [[nodiscard]] bool IsRevisionValid() const { return m_revisionValid; }
    uint8_t GetRomType() const { return m_romType; }
    uint32_t GetPatchCheck() const { return m_patchCheck; }
    uint16_t GetPatchLength() const { return m_patchLength; }
    [[nodiscard]] bool IsPatchNotRequired() const { return m_patchNotRequired; }
    uint8_t GetRcal() const { return m_rcal; }
    uint8_t GetRCcal() const { return m_rccal; }
    void SetReadbacks(uint16_t first, uint16_t second)
    {
        m_readback[0] = first;
        m_readback[1] = second;
    }
    const TpUtlSet& Variant() const { return m_variant; }

    static TpHsmState Initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Off(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState EcpuVsMeif(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState MeifA0Patch(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState MeifPatch(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState On(TpHsm* me, const TpHsmEvent* e);

private:
    static TpMeAcqMgrAsicInit* Self(TpHsm* me) { return static_cast<TpMeAcqMgrAsicInit*>(me); }
    void SendRequestFrame(uint8_t id);
    void SendWakeUp();
    void LoadPatchType(uint8_t romType);
    void SwitchToPacketMode();
    [[nodiscard]] bool CheckConfigValues(
        const uint8_t* message, uint16_t length, uint16_t* w30, uint32_t* w32);
    void OnResponse(const TpMeRspPckt& rsp);
    void OnRevision(uint32_t revision);
    void ApplyRevision(uint32_t revision);
    void Complete(const TpMeRspPckt& heartbeat);
    void EntryOn();
    TpHsmActive* Target() const;

    TpHsmTimer m_timerA;
    TpHsmTimer m_timerB;
    TpMeEvtRouter* m_events;
    TpMeAsicPcktCtx* m_ctx;
    TpMeAsicCfg* m_cfg;
    TpMePeLink* m_engine;
    TpMeAcqMgr* m_acqMgr;
    TpMeMeifParser m_parser;
    uint16_t m_lastSerial = 0;
    uint16_t m_patchIndex = 0;
    int m_meifImage = 0;
    TpUtlSet m_variant;
    uint8_t m_romType = TP_ME_ROM_UNKNOWN;
    bool m_patchNotRequired = false;
    bool m_revisionValid = false;
    bool m_romChecksumReceived = false;
    bool m_patchChecksumReceived = false;
    bool m_heartbeatStarted = false;
    bool m_waitingForCapture = false;
    bool m_rtcStatusReceived = false;
    bool m_featuresWanted = false;
    uint32_t m_patchCheck = 0;
    uint16_t m_patchLength = 0;
    uint8_t m_rcal = 6;
    uint8_t m_rccal = 12;
    uint16_t m_readback[2] = {};
    double m_captureMs = -1.0;
    double m_counterS = 0.0;
};
