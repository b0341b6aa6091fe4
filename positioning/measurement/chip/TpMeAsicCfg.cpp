// Chip configuration: RF types and their frequency plans, the reference-frequency table, the
// revision checks, the chip NVRAM block, channel groups and the shared buffers.
#include "TpMeAsicCfg.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "TpLog.h"
#include "TpMeAsicPckt.h"
#include "TpMeCmdPckt.h"
#include "TpMeCrc8.h"
#include "TpUtlSlogCodec.h"

namespace {
const char kModule[] = "tpmeaseng/tpmarloctrl/asic/tpme_asic_cfg";
// GPS L1 carrier in Hz. Intermediate frequencies are the local oscillator minus the carrier, so an
// oscillator below L1 gives a negative value.
constexpr double kL1 = 1575.42e6;
} // namespace

TpMeAsicCfg::TpMeAsicCfg() { CheckHook(0x3111); }

// clang-format off
const TpMeAsicCfg::RefRow TpMeAsicCfg::kRefTable[kRefRows] = {
        {10000, 0x4E760419, 0x4F6E5604, 75, 49, 23, 171, 194},
        {12000, 0x416258BF, 0x423147AE, 73, 59, 28, 171, 194},
        {12655, 0x3E000000, 0x423147AE, 72, 61, 29, 171, 194},
        {13000, 0x3C5AC813, 0x3D19CC03, 72, 64, 30, 171, 194},
        {14400, 0x367C9F4A, 0x37291111, 71, 71, 34, 171, 194},
        {15360, 0x3314D555, 0x33B68000, 70, 76, 36, 176, 199},
        {16200, 0x306EC67B, 0x31080F2C, 70, 80, 38, 171, 194},
        {16369, 0x2FEEC3F5, 0x30867784, 70, 81, 38, 173, 198},
        {16800, 0x2EB3F63F, 0x2F47C57C, 70, 83, 39, 171, 194},
        {18260, 0x416258BF, 0x2B800000, 69, 91, 42, 171, 194},
        {19200, 0x28DD7777, 0x295ECCCD, 68, 95, 45, 171, 194},
        {19680, 0x27DE4F17, 0x285C7CE1, 68, 97, 46, 163, 186},
        {19800, 0x27A073D9, 0x281DDDDE, 68, 98, 47, 171, 194},
        {20000, 0x273B020C, 0x27B72B02, 68, 99, 47, 171, 194},
        {25310, 0x416258BF, 0x1F000000, 66, 128, 59, 171, 194},
        {26000, 0x1E2D6409, 0x1E8CE602, 66, 129, 61, 171, 194},
        {27456, 0x39276C02, 0, 71, 68, 32, 180, 0},
        {33600, 0x2EB3F63F, 0x2F47C57C, 70, 83, 39, 171, 194},
        {38400, 0x28DD7777, 0x295ECCCD, 68, 95, 45, 171, 194},
        {52000, 0x1E2D6409, 0x1E8CE602, 66, 129, 61, 171, 194},
};
// clang-format on

const TpMeAsicCfg::RefRow* TpMeAsicCfg::FindRef() const
{
    // The table is in kHz and the match is exact in Hz, so a reference a few hertz off a listed
    // one finds no row. The assertion reports that, and callers must still handle the null result.
    for (const RefRow& row : kRefTable)
        if (row.kHz * 1000 == m_ulRefFreqHz)
            return &row;
    TpLog::AssertFailed(kModule, __LINE__);
    return nullptr;
}

// Depends on both the reference frequency and the RF type, so both fields must be set before the
// call. Without a row the result is 0, which makes ComputePlan arrive at a sample clock of 0 and
// stop before its common part.
uint32_t TpMeAsicCfg::GetSynthWord() const
{
    const RefRow* row = FindRef();
    if (row == nullptr)
        return 0;
    if (m_ulRfType == 7 || m_ulRfType == 10) {
        // A row may have no GLONASS word, as with 27456 kHz. The 0 is still returned after the
        // assertion.
        if (row->glnsSynth == 0)
            TpLog::AssertFailed(kModule, __LINE__);
        return row->glnsSynth;
    }
    return row->gpsSynth;
}

uint8_t TpMeAsicCfg::GetRadioB12() const
{
    const RefRow* row = FindRef();
    return row != nullptr ? row->b12 : 0;
}
uint8_t TpMeAsicCfg::GetRadioB13() const
{
    const RefRow* row = FindRef();
    return row != nullptr ? row->b13 : 0;
}
uint8_t TpMeAsicCfg::GetRadioB14() const
{
    const RefRow* row = FindRef();
    return row != nullptr ? row->b14 : 0;
}
uint8_t TpMeAsicCfg::GetRadioB15() const
{
    const RefRow* row = FindRef();
    if (row == nullptr)
        return 0;
    // The GLONASS radios take the second of the row's last two values, matching the choice of
    // synthesizer word in GetSynthWord.
    return (m_ulRfType == 7 || m_ulRfType == 10) ? row->b16 : row->b15;
}

bool TpMeAsicCfg::HasEcpu8051() const
{
    const uint32_t t = m_ulRfType;
    return t == 1 || t == 2 || t == 3 || t == 8 || t == 9;
}

// Rejects only known mismatches. A revision outside the seven listed fits every type, and a type
// without its own case accepts every revision. For example 0x2012B1F1 fits type 6 but not type 7.
bool TpMeAsicCfg::RevFitsRfType() const
{
    const uint32_t c = 0x200D87F1, b1 = 0x200E87F1, b2 = 0x200E87F2, a = 0x201087F1, d = 0x2012B1F1,
                   e = 0x2014B1F1, f = 0x2016F1F1;
    const uint32_t r = m_ulAsicRev;
    if (r != c && r != b1 && r != b2 && r != a && r != d && r != e && r != f)
        return true;
    switch (m_ulRfType) {
    case 3:
        return r == c;
    case 4:
    case 5:
        return r == b1 || r == b2;
    case 6:
        return r == d;
    case 7:
        return r == e;
    case 9:
        return r == a;
    case 10:
        return r == f;
    default:
        return true;
    }
}

// Sets the inputs of the frequency plan for a radio type, then has ComputePlan derive the rest.
// For types 5 to 10 the reference frequency must already be set, because the synthesizer word is
// looked up from it; types 1, 2 and 4 overwrite it with 10 MHz.
void TpMeAsicCfg::SetRfType(uint32_t type, bool flag)
{
    // Stored first because GetSynthWord and ComputePlan read the type from this field, not from
    // the argument.
    m_ulRfType = type;
    m_bGlnsCapable = type == 7 || type == 10 ? 1 : 0; // the radios whose plan has GLONASS IFs
    switch (type) {
    // Type 0 has no radio clock. The plan is zeroed and the return skips ComputePlan, which
    // divides by the sample clock.
    case 0:
        m_ulSampleClkHz = 0;
        m_dSampleClkHz = 0.0;
        m_dIfFreqHz = 0.0;
        m_dCountsPerHz = 0.0;
        m_dL1Rate = 0.0;
        m_bHasPlan = 1;
        return;
    case 3:
        m_bHasPlan = 1;
        m_bRfPlanB = 0;
        break;
    case 6:
    case 10:
        m_bPacketMode = 0; // the chip starts in the message protocol
        [[fallthrough]];
    case 5:
    case 7:
    case 8:
    case 9:
        m_ulSynthWord = GetSynthWord();
        // Divider from local oscillator to sample clock. With a 26 MHz reference, about 1569.22
        // MHz / 21 gives 74.72 MHz, and on the GLONASS radios about 1588.62 MHz / 20 gives 79.43
        // MHz.
        m_ulClkDiv = (type == 7 || type == 10) ? 20 : 21;
        m_bHasPlan = 1;
        m_bRfPlanB = 1;
        break;
    case 1:
    case 2:
    case 4:
        m_fSecondClk = 40000000.0f;
        m_ulRefFreqHz = 10000000;
        m_ulSecondFreqHz = 15000000;
        m_ulSampleClkHz = 72000000;
        m_bHasPlan = 0;
        m_dIfFreqHz = -1020000.0;
        m_bRfPlanB = 0;
        break;
    default:
        break;
    }
    // Must come before ComputePlan, which takes the signs m_lIF and m_lIDP from m_bIDP; both come
    // out as 1 for these types. Types above 10 keep whatever was configured.
    if (type <= 10) {
        m_bSSB = 0;
        m_bIDP = 0;
    }
    ComputePlan(flag);
}

// Works in two stages: a branch per type family finds the local oscillator, sample clock and
// intermediate frequency, then a common part turns them into NCO words. An early return leaves the
// NCO words of the previous plan in place.
void TpMeAsicCfg::ComputePlan(bool flag)
{
    const uint32_t type = m_ulRfType;
    if (type == 1 || type == 2 || type == 4) {
        // SetRfType always arrives here with 10 MHz and 72 MHz. The other pairs apply only if the
        // two fields were changed before a separate call, and an unlisted pair leaves the plan
        // untouched.
        if (m_ulRefFreqHz == 10000000 && m_ulSampleClkHz == 72000000)
            m_ulCoreWordA = type == 4 ? 460334 : 67208;
        else if (m_ulRefFreqHz == 10000000 && m_ulSampleClkHz == 80000000)
            m_ulCoreWordA = 66136;
        else if (m_ulRefFreqHz == 26000000 && m_ulSampleClkHz == 72000000)
            m_ulCoreWordA = 71304;
        else if (m_ulRefFreqHz == 26000000 && m_ulSampleClkHz == 80000000)
            m_ulCoreWordA = 71320;
        else
            return;
        m_dSampleClkHz = m_ulSampleClkHz;
    } else if (type == 3) {
        // A word that is already set wins over the table, so a preset survives, but so does the
        // word of an earlier reference frequency unless it is cleared first.
        if (m_ulSynthWord3 == 0) {
            switch (m_ulRefFreqHz) {
            case 10000000:
                m_ulSynthWord3 = 0x947090;
                break;
            case 13000000:
                m_ulSynthWord3 = 0x701B82;
                break;
            case 16367667:
                m_ulSynthWord3 = 0x573080;
                break;
            case 16369000:
                m_ulSynthWord3 = 0x572E7E;
                break;
            case 16800000:
                m_ulSynthWord3 = 0x54B6CF;
                break;
            case 19200000:
                m_ulSynthWord3 = 0x48FFF5;
                break;
            case 26000000:
                m_ulSynthWord3 = 0x1701B82;
                // The 13 MHz word with bit 24 set. That bit doubles the reference divider, so 26
                // MHz is halved and gives the same oscillator frequency. The 33.6 MHz word relates
                // to the 16.8 MHz word in the same way.
                break;
            case 33600000:
                m_ulSynthWord3 = 0x154B6CF;
                break;
            default:
                TpLog::AssertFailed(kModule, __LINE__);
                return;
            }
        }
        m_ulType3Ctl = flag ? 321 : 7;
        m_ulCoreWordC = flag ? 0x286A00 : 0x282A00;
        const uint32_t s = m_ulSynthWord3;
        const uint32_t a = m_ulCoreWordA;
        const double lo = m_ulRefFreqHz
            * (static_cast<int8_t>((s >> 16) & 0xFF) + 9 + (s & 0xFFFF) / 65536.0)
            / (((s >> 24) & 3) + 1);
        // A divider field of 0 means no division, so it is treated as 1 to avoid dividing by zero.
        // The field comes from m_ulCoreWordA, which this branch reads but does not set.
        const uint32_t div = (a >> 24) & 3;
        m_dSampleClkHz = 2 * lo
            / (8.0 * ((a & 7) + 2) + ((a >> 4) & 7) + 0.5 * ((a >> 8) & 1) - 7.5)
            / (div == 0 ? 1 : div);
        m_fSecondClk = static_cast<float>(2 * lo
            / (2 * (8.0 * (((a >> 12) & 7) + 2) + ((a >> 16) & 7) + 0.5 * ((a >> 20) & 1) - 7.5)));
        m_dIfFreqHz = lo - kL1;
    } else if (type >= 5 && type <= 10) {
        if (flag)
            m_bExtLna = 1;
        m_ulCoreWordA = 0x3177177;
        // References above 26 MHz are halved, which is why the 33600, 38400 and 52000 kHz rows of
        // kRefTable repeat the words of 16800, 19200 and 26000. Exactly 26 MHz is not halved.
        const double r = m_ulRefFreqHz > 26000000 ? m_ulRefFreqHz / 2.0 : m_ulRefFreqHz;
        // The size of the word tells its format: below 2^24 it has 15 fractional bits, otherwise
        // 24. For 26 MHz, 0x1E2D6409 / 2^24 is about 30.1773, and 2 * 30.1773 * 26 MHz gives about
        // 1569.22 MHz, an intermediate frequency near -6.2 MHz.
        const double d = m_ulSynthWord < (1u << 24) ? 32768.0 : 16777216.0;
        const double lo = 2.0 * m_ulSynthWord * r / d;
        m_dSampleClkHz = m_ulClkDiv != 0 ? lo / m_ulClkDiv : 0.0;
        m_fSecondClk = static_cast<float>(m_dSampleClkHz / 2);
        m_dIfFreqHz = lo - kL1;
        // GLONASS channels are 562.5 kHz apart around 1602 MHz, and channel number k is stored at
        // index k + 7. At an oscillator of 1588.62 MHz, channel 0 lands at about -13.38 MHz.
        if (type == 7 || type == 10)
            for (int k = -7; k <= 6; ++k)
                m_dGlnsIf[k + 7] = lo - (1602e6 + 562.5e3 * k);
    } else if (type > 10) {
        // Types above 10 keep their settings and run only the common part.
    }
    // Everything below divides by the sample clock, so a plan without one ends here. A missing
    // synthesizer word reaches this point as 0.
    if (m_dSampleClkHz <= 0.0)
        return;
    m_ulSampleClkHz = static_cast<uint32_t>(m_dSampleClkHz);
    // The chip's high-speed clock is its sample clock: the NCOs step on it and its tick count
    // dates every channel report.
    m_dHsClkHz = m_dSampleClkHz;
    m_dSecsPerTick = 1.0 / m_dSampleClkHz;
    // NCO counts per Hz of a 32-bit phase accumulator stepped at the sample clock: 2^32 / 72 MHz
    // is about 59.65.
    const double k = 4294967296.0 / m_dSampleClkHz;
    m_dCountsPerHz = k;
    // The same factor times 10^7, rounded to an integer. It fits 32 bits only while the sample
    // clock is above 10 MHz. At 72 MHz it is 596523236.
    m_ulNcoScaleWord = static_cast<uint32_t>(std::floor(k * 1e7 + 0.5));
    m_dNcoScale = m_ulNcoScaleWord / 4294967296.0 / 1e7;
    // Relative error made by rounding the scale word. Moving the intermediate frequency by this
    // share of the carrier compensates for it: at 72 MHz the error is about 7.5e-10, which is
    // about 1.2 Hz at L1.
    const double e = m_ulNcoScaleWord / (k * 1e7) - 1.0;
    m_dIfFreqHz -= kL1 * e;
    // Signed word, rounded to the nearest count. It is computed after the correction above so that
    // it includes it. For -1.02 MHz at 72 MHz the result is -60845440.
    m_lCarrierNco4ZeroDoppler = static_cast<int32_t>(std::floor(m_dIfFreqHz * k + 0.5));
    m_dL1Rate = k * kL1;
    for (int n = -7; n <= 6; ++n) {
        const double carrier = 1602e6 + 562.5e3 * n;
        m_dGlnsIf[n + 7] -= carrier * e;
        m_lGlnsNco[n + 7] = static_cast<int32_t>(std::floor(m_dGlnsIf[n + 7] * k + 0.5));
        m_dGlnsRate[n + 7] = k * carrier;
    }
    // Negative only when the intermediate frequency is below zero and m_bIDP is set; m_lIDP
    // follows m_bIDP alone.
    m_lIF = (m_dIfFreqHz < 0 && m_bIDP) ? -1 : 1;
    m_lIDP = m_bIDP ? -1 : 1;
    TP_LOG(79,
        "<DbgRfCfg><m_lIF=%li> <m_lIDP=%li> <m_bSSB=%c> <m_bIDP=%c> <m_dIfFreqHz=%lf> "
        "<m_lCarrierNco4ZeroDoppler=%li>\n",
        static_cast<long>(m_lIF), static_cast<long>(m_lIDP), m_bSSB ? 'T' : 'F', m_bIDP ? 'T' : 'F',
        m_dIfFreqHz, static_cast<long>(m_lCarrierNco4ZeroDoppler));
}

void TpMeAsicCfg::SetEcpuVersion(uint32_t word)
{
    m_ulEcpuVersion = word;
    UpdateEcpuV2();
}

// Depends on the chip revision, which must be known before the version word arrives. A listed
// revision with version 0 or 1 leaves the flag as it was; it is cleared only for an unlisted
// revision.
void TpMeAsicCfg::UpdateEcpuV2()
{
    const uint32_t r = m_ulAsicRev;
    const bool listed = r == 0x200D87F1 || r == 0x2012B1F1 || r == 0x2013B1F2 || r == 0x2014B1F1
        || r == 0x2015B1F1;
    if (!listed)
        m_bEcpuV2 = 0;
    else if (m_ulEcpuVersion > 1)
        m_bEcpuV2 = 1;
}

void TpMeAsicCfg::CheckEcpuVersion()
{
    // Other revisions return without an assertion and without setting m_bEcpuKnown. For these two,
    // a version of 0 means none has been stored.
    if (!IsAsicRev14or15())
        return;
    if (m_ulEcpuVersion == 0) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    m_bEcpuKnown = 1;
}

// Writes into the four-word block with wrap-around: index 3 with two words fills words 3 and 0.
// The two binning flags are then refreshed from word 2 whether or not this call wrote it. The
// checksum is not checked here; IsNvramValid does that.
void TpMeAsicCfg::StoreNvram(uint32_t index, uint32_t count, const uint32_t* words)
{
    if (count > 4)
        count = 4;
    for (uint32_t i = 0; i < count; ++i)
        m_aulNvram[(index + i) % 4] = words[i];
    m_bBinCtr = m_aulNvram[2] & 1;
    m_bBinDir = (m_aulNvram[2] >> 1) & 1;
    TP_LOG(79, "<TpMeAsicCfg::NvRamRd><BinCtr=%c><BinDir=%c>\n", m_bBinCtr ? 'T' : 'F',
        m_bBinDir ? '+' : '-');
}

uint8_t TpMeAsicCfg::NvramCrc(const uint32_t* words)
{
    TpMeCrc8 crc;
    for (int i = 0; i < 4; ++i) {
        uint32_t w = words[i];
        // Bits 8 to 15 of word 2 hold the stored checksum itself, so they are cleared before the
        // sum is taken. Otherwise the sum would depend on its own result.
        if (i == 2)
            w &= ~0xFF00u;
        crc.UpdateWords(&w, 1);
    }
    return crc.Get();
}

bool TpMeAsicCfg::IsNvramValid() const
{
    const uint8_t stored = static_cast<uint8_t>(m_aulNvram[2] >> 8);
    // The stored byte must equal the computed checksum XOR 0xED. A computed 0x12, for example,
    // requires a stored 0xFF.
    return static_cast<uint8_t>(stored ^ NvramCrc(m_aulNvram)) == 0xED;
}

double TpMeAsicCfg::GetNvramTime() const
{
    // A 40-bit count with word 3 as its upper part and the top byte of word 2 as its low 8 bits,
    // in steps of 1/4096. Word 3 = 16 and a top byte of 0x80 give (4096 + 128) / 4096 = 1.03125. A
    // double holds all 40 bits exactly.
    return (static_cast<double>(m_aulNvram[3]) * 256.0 + (m_aulNvram[2] >> 24)) / 4096.0;
}

// Returns the new group word, or -1 when nothing changes or the channel is out of range. The
// 64-bit result keeps -1 distinct from a group word of 0xFFFFFFFF.
int64_t TpMeAsicCfg::SetGroup(uint32_t channel, uint32_t group)
{
    if (channel > 17) {
        TpLog::AssertFailed(kModule, __LINE__);
        return -1;
    }
    TP_LOG(95, "<TpMeAsicCfg::SetGroup><CHN%d> <GRP%d> m_ulGroups=0x%08lx\n",
        static_cast<int>(channel), static_cast<int>(group), static_cast<unsigned long>(m_ulGroups));
    // Two bits per channel fill the word with channels 0 to 15. Channels 16 and 17 are accepted
    // but have no bits: they count as group 0, and another group returns the word unchanged.
    // Moving channel 3 from group 0 to 2 sets 0x80.
    const uint32_t current = channel < 16 ? (m_ulGroups >> (2 * channel)) & 3 : 0;
    if (group == current)
        return -1;
    if (channel < 16)
        m_ulGroups = (m_ulGroups & ~(3u << (2 * channel))) | ((group & 3) << (2 * channel));
    return m_ulGroups;
}

// Hands out the first unused shared buffer without clearing its contents, or null when all are
// taken. The holder must return the same pointer through Free2dBitBuffer.
uint8_t* TpMeAsicCfg::Alloc2dBitBuffer()
{
    for (int i = 0; i < kSharedBuffers; ++i)
        if (!m_2dBitUsed[i]) {
            m_2dBitUsed[i] = 1;
            return m_2dBit[i];
        }
    return nullptr;
}

void TpMeAsicCfg::Free2dBitBuffer(const uint8_t* buffer)
{
    for (int i = 0; i < kSharedBuffers; ++i)
        if (buffer == m_2dBit[i]) {
            // Catches a buffer returned twice. A pointer that matches no buffer reaches the
            // assertion after the loop.
            if (!m_2dBitUsed[i])
                TpLog::AssertFailed(kModule, __LINE__);
            m_2dBitUsed[i] = 0;
            return;
        }
    TpLog::AssertFailed(kModule, __LINE__);
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
bool TpMeAsicCfg::Any2dBitBufferFree() const
{
    for (int i = 0; i < kSharedBuffers; ++i)
        if (!m_2dBitUsed[i])
            return true;
    return false;
}

uint8_t* TpMeAsicCfg::AllocDspFilter()
{
    for (int i = 0; i < kSharedBuffers; ++i)
        if (!m_filterUsed[i]) {
            m_filterUsed[i] = 1;
            return m_filter[i];
        }
    return nullptr;
}

// Unlike Free2dBitBuffer, this ignores an unknown pointer or a second release without an
// assertion.
void TpMeAsicCfg::FreeDspFilter(const uint8_t* block)
{
    for (int i = 0; i < kSharedBuffers; ++i)
        if (block == m_filter[i])
            m_filterUsed[i] = 0;
}

void TpMeAsicCfg::SetBlankingRatio(double x)
{
    // Written as a negated range test so that NaN, which fails every comparison, is rejected too.
    // The old ratio then stays.
    if (!(x >= 0.0 && x <= 1.0)) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    m_dBlankingRatio = x;
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
void TpMeAsicCfg::SetGlnsIcBias(const TpMeGlnsIcBias& in, bool log)
{
    // The bias is stored in any case; the log argument decides only whether a record is written as
    // well.
    m_glnsIcBias = in;
    if (log && TpUtlSlogCodec::IsWanted(nullptr)) {
        TpUtlSlogCodec record;
        record.StartRecord(7, 2);
        record.PutU32(in.word);
        record.PutDouble(in.a);
        record.PutDouble(in.b);
        record.WriteRecord(nullptr);
    }
}

void TpMeAsicCfg::ApplyBinProgMode(TpMeAsicPcktCtx* ctx)
{
    // A mode must have been chosen before this call; with mode 0 nothing is sent.
    if (m_ulBinProgMode == 0) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    if (m_bRfPlanB) {
        if (m_ulBinProgMode == 2) {
            // Mode 2 needs a chip with m_bRev5. The test precedes the first packet so that a
            // refused call sends neither of the two.
            if (!m_bRev5) {
                TpLog::AssertFailed(kModule, __LINE__);
                return;
            }
            TpMeSysPckt first(ctx, 7, 1);
            first.SetWordAt(0, 22);
            first.SendGlobal();
            TpMeSysPckt second(ctx, 34, 1);
            second.SetWordAt(0, 204);
            second.SendGlobal();
        } else {
            TpMeSysPckt packet(ctx, 7, 1);
            packet.SetWordAt(0, 86);
            packet.SendGlobal();
        }
    } else {
        TpMeBlkPckt packet(ctx, 32, 1);
        packet.SetWordAt(0, 346439);
        packet.SendGlobal();
    }
}

void TpMeAsicCfg::Log() const
{
    if (!TpUtlSlogCodec::IsWanted(nullptr))
        return;
    // Every field in the record's order (fields this engine does not use go as their fixed
    // values), the reference-frequency table and the type-3 block: what a log replay rebuilds
    // the configuration from. The shared buffers go as their in-use flags.
    TpUtlSlogCodec record;
    record.StartRecord(59, 2);
    record.PutU32(m_ulIdWord);
    record.PutU16(m_usId1);
    record.PutS16(m_usId2);
    record.PutU8(m_bChipOptA);
    record.PutU32(m_ulRefFreqHz);
    record.PutU32(m_ulSecondFreqHz);
    uint32_t secondClk = 0;
    static_assert(sizeof secondClk == sizeof m_fSecondClk, "float word");
    // Copies the bit pattern of the float, so the record carries its exact value in a 32-bit field
    // instead of a converted integer.
    std::memcpy(&secondClk, &m_fSecondClk, sizeof secondClk);
    record.PutU32(secondClk);
    record.PutU32(m_ulSampleClkHz);
    record.PutDouble(m_dSampleClkHz);
    record.PutDouble(m_dIfFreqHz);
    record.PutDouble(m_dCountsPerHz);
    record.PutDouble(m_dL1Rate);
    record.PutU8(m_bHasPlan);
    record.PutS32(m_lCarrierNco4ZeroDoppler);
    record.PutU32(0);
    for (double v : m_dGlnsIf)
        record.PutDouble(v);
    for (double v : m_dGlnsRate)
        record.PutDouble(v);
    for (int32_t v : m_lGlnsNco)
        record.PutS32(v);
    record.PutU32(m_ulRfType);
    record.PutU32(0);
    record.PutU32(m_ulAsicRev);
    record.PutU32(m_ulConfigWord);
    for (uint8_t v : m_etBinType)
        record.PutU8(v);
    for (uint16_t v : m_usBinTimeMs)
        record.PutU16(v);
    record.PutDouble(m_dNcoScale);
    record.PutU32(m_ulNcoScaleWord);
    record.PutU32(m_ulGroups);
    for (uint32_t w : m_aulNvram)
        record.PutU32(w);
    record.PutU8(3);
    record.PutU8(m_bNvramByte);
    for (uint16_t v : m_usOnTimes)
        record.PutU16(v);
    for (uint8_t used : m_2dBitUsed)
        record.PutU8(used);
    for (uint8_t used : m_filterUsed)
        record.PutU8(used);
    record.PutU32(m_ulSynthWord);
    record.PutU32(m_ulClkDiv);
    record.PutU32(m_ulCoreWordA);
    record.PutU32(m_ulCoreWordC);
    // The type-3 block goes into the record twice, here and after the reference table. One lambda
    // keeps both copies in the same layout.
    const auto putType3 = [this, &record] {
        record.PutU32(m_ulSynthWord3);
        record.PutU16(m_usType3Value);
        record.PutU32(m_ulType3Word);
        record.PutU32(m_ulType3Ctl);
        record.PutU32(m_ulType3Extra);
        record.PutU32(m_ulType3Words[0]);
        record.PutU32(m_ulType3Words[1]);
    };
    putType3();
    record.PutU8(m_bFpga);
    record.PutU8(m_bRfPlanB);
    record.PutU32(m_ulEcpuVersion);
    record.PutU8(m_bSecondAntenna);
    record.PutU8(m_bPmmHysteresis);
    record.PutS32(m_lIF);
    record.PutS32(m_lIDP);
    for (uint8_t v : {m_bSSB, m_bIDP, m_bBinCtr, m_bBinDir, uint8_t{254}})
        record.PutU8(v);
    for (uint8_t v : {m_bBatTracking, m_bEcpuKnown, m_bRev5, m_bRev6, m_bConfigRecord,
             m_bPacketMode, m_bChipOptB, m_bRev2, m_bRev1, m_bEcpuV2, m_bRadioInit,
             m_bAltGlobalAddr, m_bRev3, m_bRev4, m_bExtLna, uint8_t{0}})
        record.PutU8(v);
    record.PutU8(m_bLssBinThr6);
    record.PutU8(0);
    record.PutU32(m_ulBinProgMode);
    record.PutU16(m_usFullChannels);
    for (uint32_t mask : {m_ulGpsMask1, m_ulGpsMask2, m_ulSbasMask1, m_ulSbasMask2, m_ulQzssMask1,
             m_ulQzssMask2, m_ulGlnsMask1, m_ulGlnsMask2})
        record.PutU32(mask);
    for (uint32_t w : {0u, 0u, 0u, 0u, 0u, 100u, 0u})
        record.PutU32(w);
    record.PutDouble(m_dBlankingRatio);
    record.PutU32(m_glnsIcBias.word);
    record.PutDouble(m_glnsIcBias.a);
    record.PutDouble(m_glnsIcBias.b);
    for (const RefRow& row : kRefTable) {
        record.PutU32(row.kHz);
        record.PutU32(row.gpsSynth);
        record.PutU32(row.glnsSynth);
        for (uint8_t b : {row.b12, row.b13, row.b14, row.b15, row.b16})
            record.PutU8(b);
    }
    putType3();
    record.WriteRecord(nullptr);
}

// Works out one frequency-binning program, sends it when needed and returns its duration, or 0
// when there is no program. On a return of 0 the output is not written, so the caller must test
// the result first.
float TpMeAsicCfg::GetBinningProgram(
    uint32_t slot, uint8_t binType, TpMeAsicPcktCtx* ctx, BinProgram* out, uint32_t svId)
{
    // GLONASS satellites are moved up by 4 below, so their slot 0 lands on slot 4. A caller may
    // therefore not ask for slot 4 directly.
    if (slot == 4 || slot >= kBinSlots)
        return 0.0f;
    const bool glonass = svId >= 52 && svId <= 65;
    if (glonass)
        slot += 4;
    if (slot >= kBinSlots)
        return 0.0f;
    struct Row {
        uint8_t w, threshold;
        uint32_t t, o, m;
    };
    // clang-format off
    static const Row kRows[11] = {
        {0, 0, 0, 0, 0}, {2, 9, 500, 2000, 0}, {2, 7, 2000, 2000, 0}, {3, 6, 0, 3000, 0},
        {2, 9, 4700, 250, 0}, {2, 9, 4700, 2000, 0}, {1, 9, 3500, 300, 0}, {3, 6, 2500, 1000, 0},
        {3, 6, 3500, 1000, 0}, {1, 9, 1000, 300, 0}, {1, 9, 2000, 250, 3}};
    // clang-format on
    if (binType > 10)
        return 0.0f;
    // Type 0 clears the slot's duration only. No packet is sent and m_etBinType keeps the last
    // program's type, so asking for that type again does not send it again.
    if (binType == 0) {
        m_usBinTimeMs[slot] = 0;
        return 0.0f;
    }
    const Row& row = kRows[binType];
    uint8_t threshold = row.threshold;
    if (binType == 3) {
        threshold = m_bLssBinThr6 ? 6 : 7;
        TP_LOG(167, "LSSBinThreshold: %s\n", m_bLssBinThr6 ? "6" : "7");
    }
    const uint32_t index = binType == 5 ? 2 : 0;
    const float timePerStep = static_cast<float>(row.o) / row.w;
    uint32_t count = 0;
    // Step between bins in parts per billion of the carrier, as the factor 1e-9 * carrier below
    // shows.
    double span = 0.0;
    if (binType == 3) {
        count = 5;
        // Type 3 always uses five bins of 100; the two stored flags only choose the sign. A set
        // m_bBinDir gives +100, and a set m_bBinCtr reverses that.
        span = 100.0 * (m_bBinDir ? 1 : -1) * (m_bBinCtr ? -1 : 1);
    } else if (binType == 9) {
        count = 3;
        span = 600.0;
    } else {
        // Picks the fewest bins either side of the centre that cover row.t with steps no wider
        // than 500 / w. Type 1 has t = 500 and w = 2: the step limit is 250, m = ceil(375 / 250) =
        // 2, giving 5 bins of 500 / 2.5 = 200.
        const double step = 500.0 / row.w;
        uint32_t m = row.m;
        if (m == 0)
            m = static_cast<uint32_t>(std::ceil((row.t - step / 2) / step));
        count = 2 * m + 1;
        span = row.t / (m + 0.5);
    }
    // Satellite ids 52 to 65 map to GLONASS channels -7 to 6, so id 59 is channel 0 at 1602 MHz.
    const double carrier = glonass ? 1602e6 + 562.5e3 * (static_cast<int32_t>(svId) - 59) : kL1;
    // The step keeps the span's sign (bin type 3 searches in the stored binning direction):
    // the chip reads it as a signed word.
    const uint32_t freqStep = static_cast<uint32_t>(
        static_cast<int32_t>(std::floor(span * 1e-9 * carrier * m_dCountsPerHz * 256 + 0.5)));
    static const double kC[3] = {18, 24, 27};
    static const uint32_t kField3[3] = {30, 23, 20};
    const uint32_t codeRate = static_cast<uint32_t>(static_cast<int32_t>(
        std::floor(carrier * 4e-8 * 33554432.0 * 0.001 * (kC[index] / 93) * span * 1e-9 + 0.5)));
    TpMeCfgBlock block;
    const uint32_t fields[17] = {slot, index, kField3[index], 30, 0, 0, 0, count, row.w,
        static_cast<uint32_t>(timePerStep), freqStep, threshold, 4, codeRate & 0xFFFFFF,
        glonass ? 7u : 9u, 5, glonass ? 42u : 21u};
    for (int i = 0; i < 17; ++i)
        block.f[i] = fields[i];
    // The packet goes out only when the slot's type changes and a context is given. The output and
    // the slot's duration are filled in either way.
    if (m_etBinType[slot] != binType && ctx != nullptr) {
        TpMeCmdPckt04 packet(ctx, block);
        packet.SendGlobal();
    }
    TP_LOG(79, "<iDbgBinSlot%i,coh=%i> <m_etBinType=%i/%i>\n", static_cast<int>(slot), row.w,
        binType, m_etBinType[slot]);
    // Updated only after the comparison and the log line above, which both need the slot's
    // previous type.
    m_etBinType[slot] = binType;
    // The program's time plus a margin of 10; type 1 gives 2010. This is also the return value.
    m_usBinTimeMs[slot] = static_cast<uint16_t>(row.o + 10);
    out->coherent = row.w;
    out->flag = 1;
    out->freqStep = freqStep;
    out->timePerStep = timePerStep;
    // The narrowing loses nothing with this table: the largest count is 43, for type 8.
    out->nonCoherent = static_cast<uint8_t>(count);
    out->threshold = threshold;
    out->spanHz = span;
    out->codeRate = codeRate;
    return static_cast<float>(m_usBinTimeMs[slot]);
}

// Restores settings from a logged configuration record of type 21. Other lines and version 0
// change nothing. The fields have no tags, so the order of the reads is the format and must not be
// rearranged.
void TpMeAsicCfg::DecodeConfigRecord(const char* text)
{
    TpUtlSlogDecoder decoder;
    TpUtlSlogCodec* record = decoder.DecodeLine(text, __LINE__);
    if (record == nullptr || record->Type() != 21)
        return;
    const uint8_t version = record->GetU8();
    if (version == 0)
        return;
    m_ulConfigWord = record->GetU8();
    m_bNvramByte = record->GetU8();
    // Only a stored 1 counts as set; any other value clears the flag.
    m_bConfigRecord = record->GetU8() == 1 ? 1 : 0;
    m_bRev2 = record->GetU8() == 1 ? 1 : 0;
    // The on-times exist from version 2 on. Reading an older record leaves the current ones as
    // they are.
    if (version >= 2)
        for (uint16_t& v : m_usOnTimes)
            v = record->GetU16();
    if (version <= 2)
        TP_LOG(22, "TpMeAsicCfg: configuration record version %u\n", version);
}
