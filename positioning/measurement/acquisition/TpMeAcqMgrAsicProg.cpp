// Chip core and RF programming of the start-up machine: core system registers, processor
// parameters, frequency plans, the RF front-end register sets (normal and CW test), the radio
// calibration of the integrated radio and the clock set-up without a high-speed RTC.
#include <cmath>

#include "TpLog.h"
#include "TpMeAcqMgr.h"
#include "TpMeAcqMgrAsicInit.h"
#include "TpMeAsicCfg.h"
#include "TpMeCmdPckt.h"
#include "TpMeSignals.h"

namespace {
constexpr int kStage = 31;
constexpr int kRadio = 151;

// Inclusive at both ends, so Between(type, 5, 10) accepts 5 and 10 themselves.
bool Between(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

// Register entries of the RF front-end sets, three per row, by family.
// clang-format off
const uint32_t kType3[8][3] = {
    {0x02050E05, 0x02050E05, 0x000F0C05}, {0x03050E05, 0x03050E05, 0x000F0C05},
    {0x03050E05, 0x04050E05, 0x010F0C05}, {0x03050E05, 0x04050E05, 0x010F0C05},
    {0x04050E05, 0x05050E05, 0x010F0C05}, {0x05050E05, 0x0505FF0A, 0x020F0C05},
    {0x05051207, 0x0505FF11, 0x020F0C05}, {0x0505120C, 0x0505FF16, 0x020F0C05}};
const uint32_t kType124[8][3] = {
    {0x02070E05, 0x02070E05, 0x000B0C05}, {0x03070E05, 0x03070E05, 0x000B0C05},
    {0x03070E05, 0x04070E05, 0x010B0C05}, {0x03070E05, 0x04070E05, 0x010B0C05},
    {0x04070E05, 0x05070E05, 0x010B0C05}, {0x05070E05, 0x0507FF0A, 0x020B0C05},
    {0x05071207, 0x0507FF11, 0x020B0C05}, {0x0507120C, 0x0507FF16, 0x020B0C05}};
const uint32_t kType5689[8][3] = {
    {0x023B1006, 0x023B1006, 0x006D0F05}, {0x033B1006, 0x033B1006, 0x006D0F05},
    {0x033B1006, 0x043B1006, 0x016D0F05}, {0x033B1006, 0x043B1006, 0x016D0F05},
    {0x043B1006, 0x053B1006, 0x016D0F05}, {0x053B1006, 0x053BFF0A, 0x026D0F05},
    {0x053B1207, 0x053BFF11, 0x026D0F05}, {0x053B120C, 0x053BFF16, 0x036D0F05}};
const uint32_t kType710[8][3] = {
    {0x01000E05, 0x02000E05, 0x01000F05}, {0x02000E05, 0x03000E05, 0x02000F05},
    {0x03000E05, 0x04000E05, 0x03000F05}, {0x03000E05, 0x04000E05, 0x03000F05},
    {0x04000E05, 0x05000E05, 0x04000F05}, {0x05000E05, 0x06000E05, 0x05000F05},
    {0x06000E05, 0x07000E05, 0x06000F05}, {0x06000E05, 0x07001B09, 0x07000F05}};
// Extra rows for families 7 and 10, sent after kType710 with the same groups and limits. The top
// bit that SendRow sets is what tells the two sets apart.
const uint32_t kType710Second[8][3] = {
    {0x01000B04, 0x02000B04, 0x02000703}, {0x02000B04, 0x03000B04, 0x03000703},
    {0x03000B04, 0x04000B04, 0x04000703}, {0x03000B04, 0x04000B04, 0x04000703},
    {0x04000B04, 0x05000B04, 0x05000703}, {0x05000B04, 0x06000B04, 0x06000703},
    {0x06000B04, 0x07000B04, 0x07000703}, {0x06000B04, 0x07001608, 0x07000E05}};
// Paired by row index with the entry tables above and with kLimits below. Reordering one of them
// without the others sends entries under the wrong group or limits.
const uint32_t kGroups[8] = {1, 2, 4, 5, 10, 19, 40, 80};
const uint32_t kLimits[8][2] = {{80, 600}, {80, 600}, {134, 720}, {70, 363}, {70, 360},
    {67, 360}, {58, 908}, {12, 638}};
// Raw values sent in array order, one per packet word. The length must stay in step with the count
// of 32 in SendDebugBlock.
const uint8_t kDebugBlock[32] = {0x10, 0xAA, 0x00, 0x85, 0x58, 0x66, 0x66, 0x06, 0x0B, 0x1F,
    0x9F, 0x62, 0x06, 0x0C, 0x22, 0x24, 0x42, 0x95, 0x00, 0x64, 0x06, 0x06, 0x4F, 0x81, 0x3D,
    0x00, 0xAA, 0x47, 0x09, 0x64, 0x2D, 0x1E};
// clang-format on

void SendRow(TpMeAsicPcktCtx* ctx, uint32_t group, uint32_t index, const uint32_t entries[3],
    uint32_t lo, uint32_t hi, bool second)
{
    TpMeRfRow row;
    row.a = group;
    row.b = index;
    for (int i = 0; i < 3; ++i)
        row.entries[i] = entries[i];
    row.h = lo;
    row.i = hi;
    // The packet is built from the row here, so the fields of row must be filled in before this
    // point.
    TpMeCmdPckt14 packet(ctx, row);
    if (second)
        packet.SetTopBit(true);
    packet.SendGlobal();
}

void SendSys(TpMeAsicPcktCtx* ctx, uint8_t id, uint32_t value)
{
    TpMeSysPckt packet(ctx, id, 1);
    packet.SetWordAt(0, value);
    packet.SendGlobal();
}

// Joins two reply words into one 16-bit count, low byte first: words 0x34 and 0x12 give 0x1234. A
// word absent from the reply counts as 0, so an empty reply yields 0, a value ComputeRadioCal
// handles separately.
uint16_t ReadbackWord(const TpMeRspPckt& rsp)
{
    const uint32_t w0 = rsp.GetWordCount() > 0 ? rsp.GetWord(0) : 0;
    const uint32_t w1 = rsp.GetWordCount() > 1 ? rsp.GetWord(1) : 0;
    return static_cast<uint16_t>(((w1 & 0xFF) << 8) | w0);
}

// Tells the two readback replies apart: the first sets it, the second clears it.
bool gReadbackPending = false;
} // namespace

// On the integrated radio path this runs from OnRadioReadback, after the calibration values have
// been sent. The packets go out in stage order C to F, and most choices hang on the RF family
// number in type.
void TpMeAcqMgrAsicInit::ContinueStartupPackets()
{
    TpMeAsicCfg& c = *m_cfg;
    const uint32_t type = c.m_ulRfType;
    SendRequestFrame(12);
    TP_LOG(kStage, "INIT_STAGE C: Loading GPS core system registers\n");
    if (type == 1 || type == 2 || type == 4) {
        TpMeBlkPckt packet(m_ctx, 3, 1);
        // Only 10 MHz and 26 MHz references have a word of their own. With another frequency the
        // packet is still sent, carrying 0.
        packet.SetWordAt(0,
            c.m_ulRefFreqHz == 10000000       ? 0x3CFC2E66
                : c.m_ulRefFreqHz == 26000000 ? 0x3CFC7E66
                                              : 0);
        packet.SendGlobal();
    }
    {
        TpMeBlkPckt packet(m_ctx, 4, 5);
        packet.SetWordAt(0, c.m_ulCoreWordA);
        packet.SetWordAt(1, c.m_ulNcoScaleWord);
        // Stays 0 for a family outside 1 to 10. Family 3 takes its word from the configuration,
        // families 1, 2 and 4 get 0x800, and 5 to 10 get 0x200.
        uint32_t word2 = 0;
        if (type == 3)
            word2 = c.m_ulCoreWordC;
        else if (type == 1 || type == 2 || type == 4)
            word2 = 1u << 11;
        else if (Between(type, 5, 10))
            word2 = 1u << 9;
        packet.SetWordAt(2, word2);
        packet.SetWordAt(3, c.m_ulNcoScaleWord);
        // Families 5 to 10 send 0x40, the others 0x2040.
        packet.SetWordAt(4, (1u << 6) | (Between(type, 5, 10) ? 0 : (1u << 13)));
        packet.SendGlobal();
    }
    if (type == 3) {
        TpMeBlkPckt packet(m_ctx, 30, 7);
        packet.SetWordAt(0, c.m_ulSynthWord3);
        packet.SetWordAt(1, c.m_usType3Value);
        packet.SetWordAt(2, c.m_ulType3Word);
        packet.SetWordAt(3, c.m_ulType3Ctl);
        packet.SetWordAt(4, 0);
        packet.SetWordAt(5, c.m_ulType3Words[0]);
        packet.SetWordAt(6, c.m_ulType3Words[1]);
        packet.SendGlobal();
        TpMeBlkPckt extra(m_ctx, 17, 1);
        extra.SetWordAt(0, c.m_ulType3Extra);
        extra.SendGlobal();
    } else if (type == 1 || type == 2 || type == 4) {
        // Same packet id as the configured extra word of family 3, here with just the top bit set.
        // Families 5 to 10 take neither branch and send no packet 17.
        TpMeBlkPckt extra(m_ctx, 17, 1);
        extra.SetWordAt(0, 0x80000000u);
        extra.SendGlobal();
    }
    TP_LOG(kStage, "INIT_STAGE D: Loading ECPU system parameters\n");
    {
        TpMeBlkPckt packet(m_ctx, 8, 1);
        // Gives 0x2044, or 0x204C when IsAsicRev16or17() holds and bit 3 is added.
        packet.SetWordAt(
            0, (1u << 13) | (1u << 6) | (1u << 2) | (c.IsAsicRev16or17() ? 1u << 3 : 0));
        packet.SendGlobal();
    }
    {
        TpMeCmdPckt42 packet(m_ctx, 0, 4);
        packet.SendGlobal();
    }
    {
        TpMeCmdPckt08 plan(m_ctx);
        plan.SendGlobal();
    }
    // Families 7 and 10 need 14 further plan packets, with a signed index running from -7 to 6.
    if (type == 7 || type == 10)
        for (int32_t k = -7; k <= 6; ++k) {
            TpMeCmdPckt54 plan(m_ctx, k);
            plan.SendGlobal();
        }
    ProgramRfFrontEnd();
    // Addressed to channels 0 to 11 one by one through Send, unlike the global packets around it.
    if (type == 3)
        for (uint8_t channel = 0; channel < 12; ++channel) {
            TP_LOG(143,
                "TpMeAcqMgrAsicInit::ContinueStartupPackets(): Sending idle packet for chan0 = "
                "%u\n",
                channel);
            TpMeCmdPckt00 idle(m_ctx);
            idle.Send(channel);
        }
    TP_LOG(
        kStage, "INIT_STAGE E: Switching to high speed ECPU clock (freq plan must match h/w!)\n");
    // The switch packet goes to families 1 to 3, and also to a number outside 1 to 10. It has to
    // follow the frequency plan packets above, since the plan must match the hardware when the
    // clock changes.
    if (Between(type, 4, 10)) {
        TP_LOG(kStage, "**** ECPU clock switch not applicable to this ASIC ****\n");
    } else {
        TpMeCmdPckt26 clock(m_ctx, true);
        clock.SendGlobal();
    }
    TP_LOG(kStage, "INIT_STAGE F: Requesting ECPU ROM Checksum\n");
    if (c.HasEcpu8051()) {
        TpMeCmdPckt24 request(m_ctx);
        request.SendGlobal();
    } else {
        // No checksum is requested on this branch, so there is no reply to wait for. The flag
        // records that, and timer B is armed with AI2AI_SIG63 instead.
        TP_LOG(kStage, "**** ECPU Patch not required for this ASIC ****\n");
        m_patchNotRequired = true;
        m_timerB.Arm(Target(), AI2AI_SIG63, 0, 10);
    }
    // The cap of 64 also keeps the loop finite: channel is 8 bits wide and would wrap before
    // reaching a configured count above 255.
    for (uint8_t channel = 0; channel < c.m_usFullChannels && channel < 64; ++channel) {
        // Pairs of register id and value. Register 1 is written twice, first 12 and at the end 0,
        // with register 32 cleared in between, so the order of the rows matters.
        static const uint32_t kValues[3][2] = {{1, 12}, {32, 0}, {1, 0}};
        for (const auto& v : kValues) {
            TpMeRegPckt reg(m_ctx, static_cast<uint8_t>(v[0]), 1);
            reg.SetWordAt(0, v[1]);
            reg.Send(channel);
        }
    }
    TpMeCmdPckt28 last(m_ctx);
    last.SendGlobal();
}

void TpMeAcqMgrAsicInit::SendDebugBlock()
{
    TpMeSysPckt packet(m_ctx, 0, 32);
    for (uint16_t i = 0; i < 32; ++i)
        packet.SetWordAt(i, kDebugBlock[i]);
    packet.SendGlobal();
}

// Performs the first half of the radio bring-up and ends by requesting a readback. The rest
// happens in OnRadioReadback when the replies arrive, so start-up does not go on until both have
// come in.
void TpMeAcqMgrAsicInit::RadioInit()
{
    TpMeAsicCfg& c = *m_cfg;
    TP_LOG(kRadio, "Vorn GPS radio - radio init\n");
    {
        TpMeAuxPckt packet(m_ctx, 0, 1);
        packet.StoreMark(0, 1079);
        packet.SendGlobal();
    }
    {
        TpMeAuxPckt packet(m_ctx, 9, 1);
        packet.StoreKeepBits5And6(0, 96);
        packet.SendGlobal();
    }
    // Goes ahead of the individual settings below, whose ids lie within the range of a 32-word
    // packet starting at id 0. Sent later, the block could overwrite them.
    SendDebugBlock();
    if (c.m_bExtLna) {
        TP_LOG(kRadio, "Vorn radio init - set external LNA\n");
        SendSys(m_ctx, 4, 0);
        SendSys(m_ctx, 8, 15);
        SendSys(m_ctx, 1, 10);
    }
    {
        // Splits the 32-bit synthesizer word into four bytes, lowest first: 0x12345678 goes out as
        // 0x78, 0x56, 0x34, 0x12.
        TpMeSysPckt packet(m_ctx, 28, 4);
        for (uint16_t i = 0; i < 4; ++i)
            packet.SetWordAt(i, (c.m_ulSynthWord >> (8 * i)) & 0xFF);
        packet.SendGlobal();
    }
    SendSys(m_ctx, 16, c.GetRadioB12());
    {
        TpMeSysPckt packet(m_ctx, 23, 2);
        packet.SetWordAt(0, c.GetRadioB13());
        packet.SetWordAt(1, c.GetRadioB14());
        packet.SendGlobal();
    }
    SendSys(m_ctx, 26, c.GetRadioB15());
    SendSys(m_ctx, 14, 1);
    TpLog::DelayMs(1);
    SendSys(m_ctx, 11, 96);
    TpLog::DelayMs(1);
    // Must be cleared before the request, so that the next reply is taken as the first even if an
    // earlier run stopped between its two replies.
    gReadbackPending = false;
    TpMeSysPckt readback(m_ctx, 46, 2);
    readback.SendRequest(0);
}

// Called once per reply. The first call stores its count, changes the setting of id 11 and
// requests a second readback; the second call computes and sends the calibration, then resumes
// start-up.
void TpMeAcqMgrAsicInit::OnRadioReadback(const TpMeRspPckt& rsp)
{
    if (!gReadbackPending) {
        gReadbackPending = true;
        TP_LOG(kRadio, "Vorn GPS radio - readback 1\n");
        m_readback[0] = ReadbackWord(rsp);
        // The second count has to be taken under a different setting than the first, because
        // ComputeRadioCal works on the difference between them. The new setting is therefore
        // written, with pauses, before the next request.
        SendSys(m_ctx, 11, 99);
        TpLog::DelayMs(1);
        SendSys(m_ctx, 11, 97);
        TpLog::DelayMs(1);
        TpMeSysPckt readback(m_ctx, 46, 2);
        readback.SendRequest(0);
        return;
    }
    gReadbackPending = false;
    TP_LOG(kRadio, "Vorn GPS radio - readback 2\n");
    m_readback[1] = ReadbackWord(rsp);
    TP_LOG(kRadio, "Vorn GPS radio - computing Rcal/RCcal\n");
    // Needs both readback counts in place, and fills m_rcal and m_rccal for the packet below.
    ComputeRadioCal();
    TP_LOG(kRadio, "Vorn GPS radio - Rcal=0x%.2X RCcal=0x%.2X\n", m_rcal, m_rccal);
    {
        TpMeSysPckt packet(m_ctx, 12, 2);
        packet.SetWordAt(0, m_rcal);
        packet.SetWordAt(1, m_rccal);
        packet.SendGlobal();
    }
    SendSys(m_ctx, 14, 0);
    SendSys(m_ctx, 11, 100);
    TpLog::DelayMs(1);
    SendSys(m_ctx, 14, 8);
    TpLog::DelayMs(1);
    SendSys(m_ctx, 22, 15);
    TP_LOG(kRadio, "Vorn GPS radio init complete\n");
    m_acqMgr->RequestRegDump();
    ContinueStartupPackets();
}

// Turns the two counts into a 5-bit m_rcal and a 4-bit m_rccal. With a 26 MHz reference f is
// 300352000; counts of 6000 and 6350 give rc = 10.8 and rcal = 16.96, stored as 11 and 17.
void TpMeAcqMgrAsicInit::ComputeRadioCal()
{
    const double r = m_readback[0];
    const double s = m_readback[1];
    const double f = m_cfg->m_ulRefFreqHz * 11.552;
    // Rounds halves up and limits the result to 0..hi. The comparison is made on the double, so
    // the cast to int never sees an out-of-range value; NaN and negative infinity become 0.
    auto roundClamp = [](double x, int hi) {
        if (!std::isfinite(x))
            return x > 0 ? hi : 0;
        const double rounded = std::floor(x + 0.5);
        return rounded < 0 ? 0 : (rounded > hi ? hi : static_cast<int>(rounded));
    };
    // A zero count or zero reference would mean a division by zero or a meaningless result, so 1e9
    // stands in and the clamp turns it into the maximum, 15 here and 31 for rcal.
    const double rc = r != 0.0 && f != 0.0 ? 444000.0 / (r / (2 * f * 2.55e-11)) * 36 - 30 : 1e9;
    // The difference is taken in double, so a second count below the first gives a negative
    // number, which ends up as 0 instead of wrapping.
    const double rcal = (s - r) != 0.0 && f != 0.0 ? 1.3098e-6 / ((s - r) / f) * 40 - 28 : 1e9;
    m_rccal = static_cast<uint8_t>(roundClamp(rc, 15));
    m_rcal = static_cast<uint8_t>(roundClamp(rcal, 31));
}

// Writes the same id twice, stepping the field in bits 11 to 13 from 5 to 6 and leaving the other
// bits alone. Family 3 sends 0x13002800 then 0x13003000, the others 0x13002980 then 0x13003180.
void TpMeAcqMgrAsicInit::RtcOffSetup()
{
    const uint32_t base = m_cfg->m_ulRfType == 3 ? 0x13002000u : 0x13002180u;
    {
        TpMeBlkPckt packet(m_ctx, 12, 1);
        packet.SetWordAt(0, base | 0x2800);
        packet.SendGlobal();
    }
    TpMeBlkPckt packet(m_ctx, 12, 1);
    // The field must be cleared first: a plain OR with 0x3000 would be correct for this base, but
    // not for one that has bit 11 set.
    packet.SetWordAt(0, (base & ~0x3800u) | 0x3000u);
    packet.SendGlobal();
}

void TpMeAcqMgrAsicInit::ProgramRfFrontEnd()
{
    const uint32_t type = m_cfg->m_ulRfType;
    const uint32_t(*entries)[3] = nullptr;
    if (type == 3)
        entries = kType3;
    else if (type == 1 || type == 2 || type == 4)
        entries = kType124;
    else if (type == 5 || type == 6 || type == 8 || type == 9)
        entries = kType5689;
    else if (type == 7 || type == 10)
        entries = kType710;
    // An unknown family sends nothing at all, neither rows nor the antenna packet.
    if (entries == nullptr)
        return;
    for (uint32_t row = 0; row < 8; ++row)
        SendRow(m_ctx, kGroups[row], row, entries[row], kLimits[row][0], kLimits[row][1], false);
    if (type == 7 || type == 10) {
        for (uint32_t row = 0; row < 8; ++row)
            SendRow(m_ctx, kGroups[row], row, kType710Second[row], kLimits[row][0], kLimits[row][1],
                true);
        const uint32_t words[4] = {0x00704051, 0x00B04031, 0x00A04041, 0x00FA4021};
        TpMeCmdPckt56 antenna(m_ctx, words);
        // The flag is the inverse of the setting: true when no second antenna is configured.
        antenna.SetFlag(m_cfg->m_bSecondAntenna == 0);
        antenna.SendGlobal();
    }
}

// Counterpart of ProgramRfFrontEnd with three rows instead of eight. Families other than 1, 3, 4
// and 5 to 10 send nothing.
void TpMeAcqMgrAsicInit::ProgramRfFrontEndCwTest()
{
    const uint32_t type = m_cfg->m_ulRfType;
    const uint32_t zero[3] = {0, 0, 0};
    if (type == 1 || type == 4) {
        const uint32_t first[3] = {0x01070E05, 0x01070E05, 0x000B0C05};
        SendRow(m_ctx, 1, 0, first, 80, 600, false);
        // Rows 1 and 2 are still sent, with group 0 and zero entries, so that they are overwritten
        // and not left at earlier contents.
        SendRow(m_ctx, 0, 1, zero, 70, 363, false);
        SendRow(m_ctx, 0, 2, zero, 70, 360, false);
        return;
    }
    if (type != 3 && !Between(type, 5, 10))
        return;
    static const uint32_t kCw[3][3] = {{0x01054718, 0x01054718, 0x000F0C05},
        {0x03054718, 0x03054718, 0x020F0C05}, {0x04054718, 0x04054718, 0x030F0C05}};
    static const uint32_t kGroupsCw[3] = {1, 5, 10};
    // Row 0 has the same limits for all families handled here. For family 3 rows 1 and 2 carry 0
    // and 0, while families 5 to 10 use 70 to 363 and 70 to 360.
    const uint32_t limits[3][2] = {{80, 600}, {type == 3 ? 0u : 70u, type == 3 ? 0u : 363u},
        {type == 3 ? 0u : 70u, type == 3 ? 0u : 360u}};
    for (uint32_t row = 0; row < 3; ++row)
        SendRow(m_ctx, kGroupsCw[row], row, kCw[row], limits[row][0], limits[row][1], false);
    if (type == 7 || type == 10) {
        static const uint32_t kCwSecond[3][3] = {{0x01003713, 0x01003713, 0x000F0904},
            {0x03003713, 0x03003713, 0x020F0904}, {0x04003713, 0x04003713, 0x040F0904}};
        for (uint32_t row = 0; row < 3; ++row)
            SendRow(
                m_ctx, kGroupsCw[row], row, kCwSecond[row], limits[row][0], limits[row][1], true);
        const uint32_t words[4] = {0x00054051, 0x00054031, 0x000A4041, 0x000A4021};
        TpMeCmdPckt56 antenna(m_ctx, words);
        // Fixed to false here, whereas the normal set derives it from m_bSecondAntenna.
        antenna.SetFlag(false);
        antenna.SendGlobal();
    }
}
