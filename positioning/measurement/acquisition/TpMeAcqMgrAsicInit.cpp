// Chip start-up machine "mesmAsicInit": reset, the boot-phase patch download, the revision
// check, patch loading and verification, heartbeat start, reference time and completion.
#include "TpMeAcqMgrAsicInit.h"

#include <cmath>
#include <cstring>

#include "TpLog.h"
#include "TpMeAcqMgr.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMeCmdPckt.h"
#include "TpMeCrc8.h"
#include "TpMeEvtRouter.h"
#include "TpMePatchImages.h"
#include "TpMePeLink.h"
#include "TpMeSignals.h"
#include "zjx/base/byte_order.h"

namespace {
const char kModule[] = "tpmeaseng/tpmarloctrl/acqmgr/tpme_acqmgr_asicinit";
constexpr int kStage = 31;
constexpr int kMeif = 71;
constexpr uint32_t kBreakdownMs = 1500;
constexpr uint32_t kOnTimeoutMs = 2000;

const char* RomName(uint8_t type)
{
    static const char* const kNames[5] = {"ROM-A (retired)", "ROM-B", "ROM-C", "ROM-D", "ROM-E"};
    return type < 5 ? kNames[type] : "UNKNOWN";
}

uint32_t PopCount(uint32_t v)
{
    uint32_t n = 0;
    for (; v != 0; v &= v - 1)
        ++n;
    return n;
}
} // namespace

TpMeAcqMgrAsicInit::TpMeAcqMgrAsicInit(uint8_t level, TpMeEvtRouter* events, TpMeAsicPcktCtx* ctx,
    TpMePeLink* engine, TpMeAcqMgr* acqMgr)
    : TpHsm(&TpMeAcqMgrAsicInit::Initial),
      m_events(events),
      m_ctx(ctx),
      m_cfg(ctx->Cfg()),
      m_engine(engine),
      m_acqMgr(acqMgr),
      m_parser(this, engine)
{
    m_log.Init("mesmAsicInit", -1, level);
    CheckHook(0x3112);
    TpHsm::FillReservedEvents();
    Init();
    events->SetAsicInit(this);
}

TpHsmActive* TpMeAcqMgrAsicInit::Target() const { return m_acqMgr; }

void TpMeAcqMgrAsicInit::SendRequestFrame(uint8_t id)
{
    TpMeCmdPckt request(m_ctx, id, TP_ME_FAM_BLOCK, 1);
    request.SendRequest(0);
}

void TpMeAcqMgrAsicInit::SendWakeUp()
{
    TpMeCmdPckt packet(m_ctx, 0, TP_ME_FAM_BLOCK, 1);
    packet.SendWakeUp();
}

void TpMeAcqMgrAsicInit::Abort()
{
    m_timerA.Disarm();
    m_timerB.Disarm();
    const TpHsmEvent e = {ME2AM_STANDBY_ASIC, 0};
    Dispatch(&e);
}

TpHsmState TpMeAcqMgrAsicInit::Initial(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgrAsicInit* self = Self(me);
    me->Log().Trace("initial", e);
    self->m_revisionValid = false;
    self->m_heartbeatStarted = false;
    self->m_waitingForCapture = false;
    self->m_featuresWanted = false;
    self->m_readback[0] = self->m_readback[1] = 0;
    self->m_captureMs = -1.0;
    self->m_rcal = 6;
    self->m_rccal = 12;
    me->InitTran(&TpMeAcqMgrAsicInit::Off);
    return nullptr;
}

TpHsmState TpMeAcqMgrAsicInit::Off(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgrAsicInit* self = Self(me);
    me->Log().Trace("off", e);
    TpMeAsicPcktRouter* router = self->m_ctx->Router();
    switch (e->sig) {
    case Q_ENTRY_SIG:
        // A later start begins from reset, as the first one did.
        self->m_revisionValid = false;
        self->m_heartbeatStarted = false;
        self->m_waitingForCapture = false;
        self->m_patchNotRequired = false;
        self->m_captureMs = -1.0;
        self->m_timerA.Disarm();
        self->m_timerB.Disarm();
        return nullptr;
    case Q_EXIT_SIG:
    case ME2AM_STANDBY_ASIC:
    case AI2AM_HEARTBEAT:
        return nullptr;
    case ME2AS_START_ASIC:
        TP_LOG(kStage, "INIT_STAGE A: Soft Reset of ASIC\n");
        if (!self->m_cfg->m_bPacketMode) {
            me->Tran(&TpMeAcqMgrAsicInit::EcpuVsMeif);
            return nullptr;
        }
        // A chip that answers in packet mode from the start: the link is in packet mode now.
        router->Enable();
        if (self->m_cfg->HasEcpu8051()) {
            self->m_timerA.Arm(self->Target(), AI2AI_PATCHLOADTIMER, 0, 75);
        } else {
            router->SetAllowZero(true);
            if (self->m_cfg->m_ulRfType == 6 || self->m_cfg->m_ulRfType == 10)
                self->SendWakeUp();
            self->SendRequestFrame(0);
            self->m_timerA.Arm(self->Target(), AI2AM_COMMUNICATION_BREAKDOWN, 0, kBreakdownMs);
        }
        return nullptr;
    case AI2AI_PATCHLOADTIMER:
        router->SetAllowZero(true);
        self->SendWakeUp();
        self->SendEcpuResetPatch();
        self->m_timerA.Arm(self->Target(), AI2AI_WAIT_FOR_ECPU_RESET, 0, 200);
        return nullptr;
    case AI2AI_WAIT_FOR_ECPU_RESET:
        self->SendWakeUp();
        router->DiscardPending();
        self->SendRequestFrame(0);
        self->m_timerA.Arm(self->Target(), AI2AI_SIG62, 0, 1500);
        return nullptr;
    case AI2AI_SIG62:
        if (!router->IsLinkUp()) {
            self->m_timerA.Arm(self->Target(), AI2AM_COMMUNICATION_BREAKDOWN, 0, 75);
            return nullptr;
        }
        self->m_timerA.Arm(
            self->Target(), AI2AI_STARTUPTIMER, 0, self->m_cfg->HasEcpu8051() ? 200 : 0);
        return nullptr;
    case AI2AM_GOT_PACKET_SEQ_OK:
    case AI2AM_GOT_PACKET_SEQ_NO:
        if (router->GetResponse()->GetCode() == 0x4100)
            self->m_timerA.Arm(
                self->Target(), AI2AI_STARTUPTIMER, 0, self->m_cfg->HasEcpu8051() ? 200 : 0);
        return nullptr;
    case AI2AI_STARTUPTIMER:
        TP_LOG(kStage, "INIT_STAGE B: Got Startup timer, ASIC is reset, continue with init.\n");
        me->Tran(&TpMeAcqMgrAsicInit::On);
        return nullptr;
    default:
        break;
    }
    return &TpHsm::Top;
}

bool TpMeAcqMgrAsicInit::CheckConfigValues(
    const uint8_t* m, uint16_t length, uint16_t* w30, uint32_t* w32)
{
    if (length < 38)
        return false;
    if (zjx::load_le16(m + 6) != 1 || zjx::load_le16(m + 8) != 1 || zjx::load_le16(m + 10) != 64)
        return false;
    *w30 = zjx::load_le16(m + 30);
    *w32 = zjx::load_le32(m + 32);
    return true;
}

TpHsmState TpMeAcqMgrAsicInit::EcpuVsMeif(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgrAsicInit* self = Self(me);
    me->Log().Trace("ecpuVSmeif", e);
    TpMeMeifParser& parser = self->m_parser;
    switch (e->sig) {
    case Q_ENTRY_SIG:
        self->m_ctx->Sender()->ResetSequence();
        self->m_timerA.Arm(self->Target(), AI2AI_STARTUPTIMER, 0, 0);
        return nullptr;
    case Q_EXIT_SIG:
        self->m_timerA.Disarm();
        return nullptr;
    case ME2AM_STANDBY_ASIC:
        me->Tran(&TpMeAcqMgrAsicInit::Off);
        return nullptr;
    case AI2AI_STARTUPTIMER:
        if (e->par < 10) {
            TP_LOG(kMeif, "Sending autobaud\n");
            uint8_t autobaud[20];
            memset(autobaud, 0x80, sizeof autobaud);
            parser.WriteRaw(autobaud, sizeof autobaud);
            self->m_timerA.Arm(self->Target(), AI2AI_STARTUPTIMER, e->par + 1, 10);
        } else if (e->par < 255) {
            self->SendRequestFrame(0);
            self->m_timerA.Arm(self->Target(), AI2AM_COMMUNICATION_BREAKDOWN, 1, kBreakdownMs);
        } else {
            parser.SendStateRequest();
            self->m_variant.Set(7);
            self->m_timerA.Arm(self->Target(), AI2AM_COMMUNICATION_BREAKDOWN, 1, kBreakdownMs);
        }
        return nullptr;
    case AI2AI_MEIF_MESSAGE: {
        self->m_timerA.Arm(self->Target(), AI2AM_COMMUNICATION_BREAKDOWN, 1, kBreakdownMs);
        const uint8_t* m = parser.GetMessage();
        const uint16_t length = parser.GetMessageLength();
        switch (parser.GetType()) {
        case TP_MEIF_STATE_REPORT:
            if (length >= 10 && zjx::load_le16(m + 6) == 0 && zjx::load_le16(m + 8) == 1) {
                parser.SetSerial(parser.GetAckSerial());
                self->m_variant.Set(1);
            }
            break;
        case TP_MEIF_CONFIG_VALUES: {
            parser.SetSerial(parser.GetAckSerial());
            uint16_t w30 = 0;
            uint32_t w32 = 0;
            if (!self->m_variant.IsSet(1) || !self->CheckConfigValues(m, length, &w30, &w32))
                break;
            self->m_variant.Set(2);
            if (w30 == 10 && w32 == 0x210F000D) {
                TP_LOG(6, "Boot-phase chip: first variant (A0)\n");
                self->m_variant.Set(3);
                me->Tran(&TpMeAcqMgrAsicInit::MeifA0Patch);
            } else if (w30 == 6 && (w32 == 0x09001181 || w32 == 0x0D0025FF)) {
                const int bit = w32 == 0x09001181 ? 4 : 5;
                TP_LOG(6, "Boot-phase chip: variant %d\n", bit - 2);
                self->m_variant.Set(static_cast<uint32_t>(bit));
                self->m_meifImage = bit - 3;
                me->Tran(&TpMeAcqMgrAsicInit::MeifPatch);
            } else if (w30 == 0 && w32 == 0) {
                TP_LOG(6, "Boot-phase chip: fourth variant\n");
                self->m_variant.Set(6);
                self->m_meifImage = 3;
                me->Tran(&TpMeAcqMgrAsicInit::MeifPatch);
            } else {
                TP_LOG(6, "Boot-phase chip: version number unknown (%u %u %u)\n", w30,
                    zjx::load_le16(m + 32), length >= 36 ? zjx::load_le16(m + 34) : 0);
            }
            break;
        }
        case TP_MEIF_NACK:
            if (length >= 7 && m[6] == 3)
                parser.SetSerial(parser.GetAckSerial());
            if (!self->m_variant.IsSet(7))
                self->m_timerA.Arm(self->Target(), AI2AI_STARTUPTIMER, 255, 200);
            break;
        default:
            break;
        }
        return nullptr;
    }
    case AI2AI_ECPU_VERSION_DETECTED:
        self->m_ctx->Router()->Enable();
        self->m_ctx->Router()->DiscardPending();
        self->m_ctx->Router()->SetAllowZero(true);
        self->m_ctx->Sender()->ResetSequence();
        self->m_cfg->m_bPacketMode = 1;
        me->Tran(&TpMeAcqMgrAsicInit::On);
        return nullptr;
    default:
        break;
    }
    return &TpHsm::Top;
}

void TpMeAcqMgrAsicInit::SwitchToPacketMode()
{
    TpMeAsicPcktRouter* router = m_ctx->Router();
    router->Enable();
    router->DiscardPending();
    router->SetAllowZero(true);
    m_ctx->Sender()->ResetSequence();
    m_cfg->m_bPacketMode = 1;
    TP_LOG(kMeif, "Switching to ECPU mode\n");
}

TpHsmState TpMeAcqMgrAsicInit::MeifA0Patch(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgrAsicInit* self = Self(me);
    me->Log().Trace("meifA0Patch", e);
    TpMeMeifParser& parser = self->m_parser;
    switch (e->sig) {
    case Q_ENTRY_SIG: {
        static const uint32_t kRecords[4][3]
            = {{0x0003000A, 0x00201308, 0x00008639}, {0x0003000A, 0x00201008, 0x0021F012},
                {0x0003000A, 0x00201008, 0x0021F012}, {0x0003000A, 0x00329008, 0}};
        for (const auto& record : kRecords) {
            uint8_t payload[12];
            for (int w = 0; w < 3; ++w)
                for (int b = 0; b < 4; ++b)
                    payload[4 * w + b] = static_cast<uint8_t>(record[w] >> (8 * b));
            TP_ASSERT(parser.Send(TP_MEIF_CONFIG_RECORD, payload, sizeof payload));
        }
        parser.SendStateRequest();
        self->m_variant.Reset(1);
        self->m_variant.Reset(2);
        self->m_lastSerial = parser.GetSerial();
        self->m_timerA.Arm(self->Target(), AI2AM_COMMUNICATION_BREAKDOWN, 0, kBreakdownMs);
        return nullptr;
    }
    case Q_EXIT_SIG:
        self->m_timerA.Disarm();
        return nullptr;
    case ME2AM_STANDBY_ASIC:
        me->Tran(&TpMeAcqMgrAsicInit::Off);
        return nullptr;
    case AI2AI_MEIF_MESSAGE: {
        const uint8_t* m = parser.GetMessage();
        const uint16_t length = parser.GetMessageLength();
        switch (parser.GetType()) {
        case TP_MEIF_STATE_REPORT:
            if (length >= 10 && zjx::load_le16(m + 6) == 0 && zjx::load_le16(m + 8) == 1) {
                self->m_variant.Set(1);
                parser.SetSerial(parser.GetAckSerial());
            }
            break;
        case TP_MEIF_CONFIG_VALUES: {
            uint16_t w30 = 0;
            uint32_t w32 = 0;
            if (self->m_variant.IsSet(1) && self->CheckConfigValues(m, length, &w30, &w32)
                && w30 == 10 && w32 == 0x210F000D) {
                self->m_variant.Set(2);
                self->m_patchIndex = 0;
                TP_ASSERT(self->m_parser.SendPatchMsg(0, 0));
                self->m_lastSerial = parser.GetSerial();
            }
            break;
        }
        case TP_MEIF_ACK:
            if (self->m_variant.IsSet(2)
                && parser.GetAckSerial() == static_cast<uint8_t>(self->m_lastSerial)) {
                ++self->m_patchIndex;
                if (self->m_patchIndex >= 3) {
                    self->m_lastSerial = 0;
                    self->m_timerA.Arm(self->Target(), AI2AI_STARTUPTIMER, 0, 200);
                } else {
                    TP_ASSERT(parser.SendPatchMsg(0, self->m_patchIndex));
                    self->m_lastSerial = parser.GetSerial();
                }
            }
            break;
        case TP_MEIF_NACK:
            if (length >= 7 && m[6] == 0) {
                parser.SetSerial(parser.GetAckSerial());
                if (!self->m_variant.IsSet(1))
                    me->Tran(&TpMeAcqMgrAsicInit::MeifA0Patch);
            }
            break;
        default:
            break;
        }
        return nullptr;
    }
    case AI2AI_STARTUPTIMER:
        self->SwitchToPacketMode();
        me->Tran(&TpMeAcqMgrAsicInit::On);
        return nullptr;
    default:
        break;
    }
    return &TpHsm::Top;
}

TpHsmState TpMeAcqMgrAsicInit::MeifPatch(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgrAsicInit* self = Self(me);
    me->Log().Trace("meifPatch", e);
    TpMeMeifParser& parser = self->m_parser;
    switch (e->sig) {
    case Q_ENTRY_SIG:
        self->m_patchIndex = 0;
        TP_ASSERT(parser.SendPatchMsg(self->m_meifImage, 0));
        self->m_lastSerial = parser.GetSerial();
        self->m_timerA.Arm(self->Target(), AI2AM_COMMUNICATION_BREAKDOWN, 0, kBreakdownMs);
        return nullptr;
    case Q_EXIT_SIG:
        self->m_timerA.Disarm();
        return nullptr;
    case ME2AM_STANDBY_ASIC:
        me->Tran(&TpMeAcqMgrAsicInit::Off);
        return nullptr;
    case AI2AI_MEIF_MESSAGE: {
        const uint8_t* m = parser.GetMessage();
        const uint16_t type = parser.GetType();
        // The acknowledged serial is the serial of the last message the chip took.
        const bool forLast = parser.GetAckSerial() == static_cast<uint8_t>(self->m_lastSerial);
        if (type == TP_MEIF_ACK && forLast) {
            ++self->m_patchIndex;
            if (parser.SendPatchMsg(self->m_meifImage, self->m_patchIndex) == 0)
                self->m_timerA.Arm(self->Target(), AI2AI_STARTUPTIMER, 0, 200);
            else
                self->m_lastSerial = parser.GetSerial();
        } else if (type == TP_MEIF_NACK && parser.GetMessageLength() >= 7 && m[6] == 0) {
            parser.SetSerial(parser.GetAckSerial());
            TP_ASSERT(parser.SendPatchMsg(self->m_meifImage, self->m_patchIndex));
            self->m_lastSerial = parser.GetSerial();
        }
        return nullptr;
    }
    case AI2AI_STARTUPTIMER:
        self->SwitchToPacketMode();
        me->Tran(&TpMeAcqMgrAsicInit::On);
        return nullptr;
    default:
        break;
    }
    return &TpHsm::Top;
}

void TpMeAcqMgrAsicInit::EntryOn()
{
    m_romChecksumReceived = false;
    m_patchChecksumReceived = false;
    m_rtcStatusReceived = false;
    m_ctx->Router()->Reset();
    SendOnEntryRequests();
    m_timerA.Arm(Target(), AI2AI_STARTUPTIMER, 0, kOnTimeoutMs);
}

TpHsmState TpMeAcqMgrAsicInit::On(TpHsm* me, const TpHsmEvent* e)
{
    TpMeAcqMgrAsicInit* self = Self(me);
    me->Log().Trace("on", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        self->EntryOn();
        return nullptr;
    case Q_EXIT_SIG:
        self->m_timerA.Disarm();
        return nullptr;
    case ME2AM_STANDBY_ASIC:
        me->Tran(&TpMeAcqMgrAsicInit::Off);
        return nullptr;
    case AI2AI_STARTUPTIMER:
        TP_LOG(kStage, "INIT_STAGE Error .. timed out waiting for response from ASIC\n");
        self->m_events->PostToAcqMgrFromAsicInit(AI2AM_COMMUNICATION_BREAKDOWN, 0);
        self->EntryOn();
        return nullptr;
    case AI2AI_PATCHLOADTIMER: {
        TP_LOG(kStage, "INIT_STAGE I: Requesting ECPU Patch Checksum\n");
        TpMeCmdPckt24 request(self->m_ctx,
            static_cast<uint16_t>(self->m_patchLength + (self->m_romType == 2 ? 1 : 0)), 0);
        request.SendGlobal();
        TP_LOG(kStage, "INIT_STAGE I: Disabling ECPU burst control\n");
        TpMeCmdPckt49 burst(self->m_ctx, 0, 0, 0);
        burst.SendGlobal();
        return nullptr;
    }
    case AI2AI_SIG63: {
        TP_LOG(kStage, "INIT_STAGE G: Starting Heartbeat\n");
        const uint16_t divider = self->m_acqMgr->GetHeartbeatDivider();
        TpMeCmdPckt02 heartbeat(
            self->m_ctx, self->m_acqMgr->GetAppliedPeriod() / (divider != 0 ? divider : 1000));
        heartbeat.SendGlobal();
        self->m_heartbeatStarted = true;
        return nullptr;
    }
    case AI2AM_GOT_PACKET_SEQ_OK:
    case AI2AM_GOT_PACKET_SEQ_NO:
    case AI2AM_HEARTBEAT:
        self->OnResponse(*self->m_ctx->GetResponse());
        return nullptr;
    default:
        break;
    }
    return &TpHsm::Top;
}

void TpMeAcqMgrAsicInit::OnResponse(const TpMeRspPckt& rsp)
{
    const uint32_t code = rsp.GetCode();
    if (code == 0x4100) {
        OnRevision(rsp.GetFirstWord());
    } else if (code == 0x2F15 && !m_romChecksumReceived) {
        const uint32_t checksum = rsp.GetFirstWord();
        switch (checksum) {
        case 0x153FDA8A:
            m_romType = 0;
            break;
        case 0x4240C4C1:
            m_romType = 1;
            m_cfg->m_bChipOptA = 0;
            break;
        case 0xD041CC64:
            m_romType = 2;
            m_cfg->m_bChipOptB = 1;
            break;
        case 0x8B434CE8:
            m_romType = 3;
            m_cfg->m_bBatTracking = 0;
            break;
        case 0x4E42BAE3:
            m_romType = 4;
            break;
        default:
            TP_LOG(kStage, "INIT_STAGE H: Received ECPU code ROM checksum = INVALID!\n");
            TpLog::AssertFailed(kModule, __LINE__);
            return;
        }
        m_romChecksumReceived = true;
        TP_LOG(kStage, "INIT_STAGE H: Received ECPU code ROM checksum = (%08lx) CHIP=%s\n",
            static_cast<unsigned long>(checksum), RomName(m_romType));
        LoadPatch();
        TP_LOG(kStage, "INIT_STAGE H: Disabling ECPU burst control\n");
        TpMeCmdPckt49 burst(m_ctx, 0, 0, 0);
        burst.SendGlobal();
    } else if (code == 0x2F15) {
        if (m_patchChecksumReceived) {
            TpLog::AssertFailed(kModule, __LINE__);
            return;
        }
        m_patchChecksumReceived = true;
        TP_LOG(kStage, "INIT_STAGE M: Received Patch checksum = (%08x)\n", rsp.GetFirstWord());
        if (rsp.GetFirstWord() != m_patchCheck)
            TpLog::AssertFailed(kModule, __LINE__);
        m_timerB.Arm(Target(), AI2AI_SIG63, 0, 10);
    } else if (code == 0x2FFE) {
        TP_LOG(
            kStage, "got ECPU_VERSION (0x%08lX)\n", static_cast<unsigned long>(rsp.GetFirstWord()));
        m_cfg->SetEcpuVersion(rsp.GetFirstWord());
    } else if (code >= 0x2F17 && code <= 0x2F1A) {
        const uint32_t word = rsp.GetFirstWord();
        m_cfg->StoreNvram(code - 0x2F17, 1, &word);
    } else if (code == 0x2F1F) {
        const uint32_t word = rsp.GetFirstWord();
        if (word == 0xFFFFFFFFu)
            TP_LOG(kStage, "ECPU CHANGELIST <uncontrolled>\n");
        else
            TP_LOG(kStage, "ECPU CHANGELIST %d\n", static_cast<int>(word));
    } else if (code == 0x410C) {
        m_events->PostToAcqMgrFromAsicInit(AI2AM_ASIC_REFTIMECTR, 0);
        m_rtcStatusReceived = true;
        if ((rsp.GetFirstWord() & (1u << 24)) != 0) {
            TP_LOG(kStage, "TpAcqMgrInit:  RTC is off, no High Speed RTC available\n");
            RtcOffSetup();
        } else if (!m_acqMgr->IsCaptureDisabled()) {
            TP_LOG(kStage, "TpAcqMgrInit:  RTC is on, capturing RTC\n");
            TpMeCmdPckt43 capture(m_ctx, 16);
            capture.SendGlobal();
            m_waitingForCapture = true;
            m_timerA.Arm(Target(), AI2AI_STARTUPTIMER, 0, kOnTimeoutMs);
        }
    } else if (code == 0x450C) {
        // Capture: w0 bit 0 valid; w1 + w2 / 2^32 chip ms; w3 + w4 / 2^32 counter seconds.
        if (m_rtcStatusReceived && rsp.GetWordCount() >= 5 && (rsp.GetWord(0) & 1) != 0) {
            m_captureMs = rsp.GetWord(1) + rsp.GetWord(2) / 4294967296.0;
            m_counterS = rsp.GetWord(3) + rsp.GetWord(4) / 4294967296.0;
            m_waitingForCapture = false;
            TP_LOG(kStage, "INIT_STAGE K: Got RefTimeCapture @ %.10f ASIC ms RefTimeCnt=%f secs\n",
                m_captureMs, m_counterS);
        }
    } else if (code == 0x522E) {
        OnRadioReadback(rsp);
    } else if (code == 0x7000 || code == 0x3400) {
        m_acqMgr->LogRegDump(rsp);
    } else if (code == 0x2F0B) {
        // A chip that needs no patch never reports a ROM checksum: its start-up would wait for
        // one forever; the patch-not-required flag stands for it.
        const bool romKnown = m_romChecksumReceived || m_patchNotRequired;
        if (!m_waitingForCapture && m_revisionValid && m_heartbeatStarted && romKnown) {
            Complete(rsp);
        } else {
            TP_LOG(kStage, "Ignore HB : T=%c V=%c R=%c ROM=%c\n", m_waitingForCapture ? 'T' : 'F',
                !m_revisionValid ? 'T' : 'F', !m_heartbeatStarted ? 'T' : 'F',
                !romKnown ? 'T' : 'F');
        }
    }
}

void TpMeAcqMgrAsicInit::OnRevision(uint32_t revision)
{
    m_featuresWanted = false;
    m_cfg->SetAsicRev(revision);
    if (!m_cfg->RevFitsRfType()) {
        TP_LOG(kStage, "Asic type mismatch between config file and device\n");
        m_events->PostToAcqMgrFromAsicInit(AI2AM_SIG66, 0);
        return;
    }
    m_revisionValid = true;
    ApplyRevision(revision);
    TpMeAsicCfg& c = *m_cfg;
    uint8_t first[5] = {}, last[5] = {};
    int n = 0;
    if (c.m_ulGpsMask1 != 0 || c.m_ulGpsMask2 != 0) {
        first[n] = 1;
        last[n++] = 32;
    }
    if (c.m_ulSbasMask1 != 0 || c.m_ulSbasMask2 != 0) {
        first[n] = 33;
        last[n++] = 51;
    }
    if (c.m_ulQzssMask1 != 0 || c.m_ulQzssMask2 != 0) {
        first[n] = 66;
        last[n++] = 70;
    }
    if (c.m_ulGlnsMask1 != 0 || c.m_ulGlnsMask2 != 0) {
        first[n] = 52;
        last[n++] = 65;
    }
    const uint32_t firstCount
        = PopCount(c.m_ulGpsMask1 | c.m_ulSbasMask1 | c.m_ulQzssMask1 | c.m_ulGlnsMask1);
    const uint32_t secondCount
        = PopCount(c.m_ulGpsMask2 | c.m_ulSbasMask2 | c.m_ulQzssMask2 | c.m_ulGlnsMask2);
    c.m_usFullChannels = static_cast<uint16_t>(firstCount > secondCount ? firstCount : secondCount);
    if (c.m_bRev3)
        m_acqMgr->UpdateNumChannels();
    if (m_engine != nullptr) {
        m_engine->SetSignalRanges(first, last);
        m_engine->SetChannelCounts(c.m_usFullChannels, static_cast<uint16_t>(secondCount));
    }
    if (c.m_bRadioInit)
        RadioInit();
    else
        ContinueStartupPackets();
}

void TpMeAcqMgrAsicInit::ApplyRevision(uint32_t revision)
{
    TpMeAsicCfg& c = *m_cfg;
    const char* label = nullptr;
    bool fpga = false;
    bool features = true;
    int masks = 0; // 0 default, 1 twelve-channel GPS, 2 all 0xFFF, 3 all 0x3FFFF
    switch (revision) {
    case 0x200C87F1:
        label = "Chip rev C0 FPGA";
        fpga = true;
        features = false;
        break;
    case 0x200D87F1:
        label = "Chip rev C1 ASIC";
        features = false;
        break;
    case 0x200E87F1:
        label = "Chip rev B1 ASIC";
        m_acqMgr->SetHeartbeatDivider(250);
        break;
    case 0x200E87F2:
        label = "Chip rev B2 ASIC";
        c.m_bRev1 = 1;
        break;
    case 0x200F87F1:
        label = "Chip rev B1 FPGA";
        fpga = true;
        m_acqMgr->SetHeartbeatDivider(250);
        break;
    case 0x200F87F2:
        label = "Chip rev B2 FPGA";
        fpga = true;
        c.m_bRev1 = 1;
        break;
    case 0x201087F1:
        label = "Chip rev A1 ASIC";
        c.m_bRadioInit = 1;
        break;
    case 0x201187F1:
        label = "Chip rev A1 FPGA";
        fpga = true;
        break;
    case 0x2012B1F1:
        label = "Chip rev D1 ASIC";
        c.m_bRev1 = c.m_bRev2 = c.m_bRev3 = 1;
        c.m_bBatTracking = 0;
        masks = 1;
        break;
    case 0x2013B1F1:
    case 0x2013B1F2:
        label = "Chip rev D1 FPGA";
        fpga = true;
        c.m_bRev1 = c.m_bRev3 = 1;
        c.m_bBatTracking = 0;
        masks = 1;
        break;
    case 0x2014B1F1:
        label = "Chip rev E1 ASIC";
        c.m_bRev1 = c.m_bRev2 = c.m_bRev3 = c.m_bRev4 = c.m_bRev5 = c.m_bRev6 = 1;
        c.m_bBatTracking = 0;
        masks = 2;
        break;
    case 0x2015B1F1:
        label = "Chip rev E1 FPGA";
        fpga = true;
        c.m_bRev1 = c.m_bRev3 = c.m_bRev4 = c.m_bRev5 = 1;
        c.m_bBatTracking = 0;
        masks = 2;
        break;
    case 0x2016F1F1:
        label = "Chip rev F1 ASIC";
        c.m_bRev1 = c.m_bRev3 = c.m_bRev4 = c.m_bRev5 = c.m_bRev6 = 1;
        c.m_bBatTracking = 0;
        c.m_bAltGlobalAddr = 1;
        masks = 3;
        break;
    case 0x2017F1F1:
        label = "Chip rev F1 FPGA";
        fpga = true;
        c.m_bRev1 = c.m_bRev3 = c.m_bRev4 = c.m_bRev5 = 1;
        c.m_bBatTracking = 0;
        c.m_bAltGlobalAddr = 1;
        masks = 3;
        break;
    default:
        TP_LOG(kStage, "ASIC mismatch = (0x%08lX)\n", static_cast<unsigned long>(revision));
        TpLog::AssertFailed(kModule, __LINE__);
        break;
    }
    if (label != nullptr)
        TP_LOG(kStage, "%s (0x%08lX)\n", label, static_cast<unsigned long>(revision));
    c.m_bFpga = fpga ? 1 : 0;
    m_featuresWanted = label != nullptr && features;
    switch (masks) {
    case 0:
        c.m_ulGpsMask1 = 0x1FF;
        c.m_ulGpsMask2 = 0xFFF;
        c.m_ulSbasMask1 = 0x100;
        c.m_ulSbasMask2 = 0xFFF;
        break;
    case 1:
        c.m_ulGpsMask1 = c.m_ulGpsMask2 = 0xFFF;
        c.m_ulSbasMask1 = c.m_ulSbasMask2 = 0x100;
        c.m_ulQzssMask1 = c.m_ulQzssMask2 = 0x100;
        break;
    default: {
        const uint32_t all = masks == 2 ? 0xFFF : 0x3FFFF;
        c.m_ulGpsMask1 = c.m_ulGpsMask2 = c.m_ulSbasMask1 = c.m_ulSbasMask2 = all;
        c.m_ulQzssMask1 = c.m_ulQzssMask2 = c.m_ulGlnsMask1 = c.m_ulGlnsMask2 = all;
        break;
    }
    }
}

void TpMeAcqMgrAsicInit::Complete(const TpMeRspPckt& heartbeat)
{
    TP_LOG(kStage, "INIT_STAGE L: Initialization complete, starting full ME\n");
    m_cfg->CheckEcpuVersion();
    m_cfg->UpdateEcpuV2();
    m_cfg->Log();
    if (m_featuresWanted) {
        TpMeEcpuFeaturesCtrl features(m_ctx);
        features.SendGlobal();
    }
    if (m_cfg->m_ulBinProgMode != 0)
        m_cfg->ApplyBinProgMode(m_ctx);
    // The reference time is read before the acquisition manager takes the heartbeat further.
    const uint32_t hbWord1 = heartbeat.GetHbWord1();
    const double h = heartbeat.GetTime256();
    m_events->DispatchToAcqMgr(AI2AM_ASIC_INIT_COMPLETE, 0);
    m_timerA.Disarm();

    uint8_t valid = 1;
    if (m_captureMs < 0.0) {
        m_captureMs = 0.0;
        valid = 0;
    }
    if (m_cfg->IsNvramValid()) {
        const double s = m_cfg->GetNvramTime();
        const bool later = s > h;
        double d = (h - s) * 1000.0;
        TP_LOG(6, "TpAcqMgrInit: RTC Valid(%f ms, %lu, %u)\n", d,
            static_cast<unsigned long>(m_cfg->m_aulNvram[0]),
            static_cast<unsigned>(m_cfg->m_aulNvram[1]));
        RtcOffSetup();
        uint32_t wraps = 0;
        while (d >= 4294967296.0) {
            d -= 4294967296.0;
            ++wraps;
        }
        const uint32_t part = d < 0.0 ? 0 : static_cast<uint32_t>(d);
        const uint32_t low = part + m_cfg->m_aulNvram[0];
        wraps += m_cfg->m_aulNvram[1] + (low < part ? 1 : 0);
        if (m_engine != nullptr)
            m_engine->AsicTimeInit(hbWord1, low, static_cast<uint16_t>(wraps),
                static_cast<uint8_t>(m_cfg->m_aulNvram[2] >> 16), later ? 0 : 1, m_counterS,
                m_captureMs, valid);
    } else {
        if (m_engine != nullptr)
            m_engine->AsicTimeInit(hbWord1, 0, 0, 0, 0, m_counterS, m_captureMs, valid);
        TP_LOG(47, "TpAcqMgrInit:  NVRAM data is INVALID: RTC is not available\n");
    }
    TpMeCmdPckt01 done(m_ctx, 30000);
    done.SendGlobal();
}

void TpMeAcqMgrAsicInit::LoadPatch()
{
    if (m_romType > 4)
        return;
    TP_LOG(kStage, "INIT_STAGE J: Loading ECPU patch for %s\n", RomName(m_romType));
    LoadPatchType(m_romType);
}

void TpMeAcqMgrAsicInit::LoadPatchType(uint8_t romType)
{
    uint32_t size = 0;
    switch (romType) {
    case 0:
        TP_LOG(kStage, "INIT_STAGE J: this chip version is no longer supported\n");
        TpLog::AssertFailed(kModule, __LINE__);
        break;
    case 1: {
        const uint8_t* image = TpMeEcpuPatch(1, &size);
        SendPatch(image, static_cast<uint16_t>(size));
        break;
    }
    case 2: {
        const uint8_t* image = TpMeEcpuPatch(2, &size);
        SendPatchWithCheck(image, static_cast<uint16_t>(size), static_cast<uint16_t>(size - 1));
        break;
    }
    case 3: {
        static const uint8_t kPatch[3] = {2, 150, 0};
        SendPatch(kPatch, sizeof kPatch);
        break;
    }
    case 4: {
        uint8_t image[303];
        TpMeBuildPatchType4(image, m_cfg->m_ulRfType);
        SendPatch(image, sizeof image);
        break;
    }
    default:
        break;
    }
}

void TpMeAcqMgrAsicInit::SendPatchWithCheck(
    const uint8_t* data, uint16_t length, uint16_t checkLength)
{
    if (checkLength > length) {
        TpLog::AssertFailed(kModule, __LINE__);
        checkLength = length;
    }
    m_patchLength = checkLength;
    uint32_t sum = 0;
    for (uint16_t i = 0; i < checkLength; ++i)
        sum += data[i];
    m_patchCheck
        = (sum & 0xFFFFFF) | (static_cast<uint32_t>(TpMeCrc8::Of(data, checkLength)) << 24);
    for (uint16_t at = 0; at < length; at = static_cast<uint16_t>(at + 100)) {
        const uint16_t n = length - at < 100 ? length - at : 100;
        TpMeCmdPckt23 piece(m_ctx, at, data + at, n);
        piece.SendGlobal();
    }
    TpMeCmdPckt22 go(m_ctx, true);
    go.SendGlobal();
    m_timerB.Arm(Target(), AI2AI_PATCHLOADTIMER, 0, 10);
}

void TpMeAcqMgrAsicInit::SendEcpuResetPatch()
{
    m_ctx->Router()->SetAllowZero(false);
    TP_LOG(kStage, "Sending 8051 ECPU memory initialization and reset patch\n");
    {
        TpMeCmdPckt22 stop(m_ctx, false);
        stop.SendGlobal();
    }
    uint32_t size = 0;
    const uint8_t* image = TpMeEcpuResetImage(&size);
    {
        TpMeCmdPckt23 load(m_ctx, 0, image, static_cast<uint16_t>(size));
        load.SendGlobal();
    }
    TpMeCmdPckt22 go(m_ctx, true);
    go.SendGlobal();
}

void TpMeAcqMgrAsicInit::SendOnEntryRequests()
{
    if (m_cfg->HasEcpu8051())
        SendWakeUp();
    SendRequestFrame(0);
    if (m_cfg->HasEcpu8051()) {
        SendRequestFrame(254);
    } else {
        TpMeCmdPckt version(m_ctx, 254, TP_ME_FAM_GLOBAL, 1);
        version.SendGlobal();
    }
    TpMeCmdPckt58 status(m_ctx);
    status.SendGlobal();
}
