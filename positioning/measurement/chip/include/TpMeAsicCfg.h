// The chip configuration: the one record that describes the measurement chip and its RF front
// end to the measurement engine: RF type, reference and sample clocks and the frequency plan
// derived from them, the chip revision and what it implies (channel masks, address variant,
// packet mode), the chip NVRAM block, the 2-bit group of every channel, the binning programs
// of the binning slots, the shared work buffers lent to DSP objects and the GLONASS
// inter-channel bias. The chip-control object owns one; the chip start-up fills most of it.
#pragma once

#include <cstdint>

#include "TpUtlPatchBase.h"

class TpMeAsicPcktCtx;

struct TpMeGlnsIcBias {
    uint32_t word = 0;
    double a = 0.0;
    double b = 0.0;
};

class TpMeAsicCfg : public TpUtlPatchBase {
public:
    static constexpr int kGlnsSlots = 14; // frequency numbers -7..6
    static constexpr int kBinSlots = 8;
    static constexpr int kSharedBuffers = 3;
    static constexpr uint32_t kFilterBlockBytes = 416;
    // A 2-D bit search sums its grid in one of these: 31 frequency rows by 20 symbol
    // milliseconds of 32-bit sums.
    static constexpr uint32_t k2dBitBufferBytes = 31 * 20 * 4;

    TpMeAsicCfg();

    // Stores the RF type (chip code) and its fixed settings, then computes the frequency plan.
    void SetRfType(uint32_t type, bool flag);
    void SetRefFreq(uint32_t hz) { m_ulRefFreqHz = hz; }
    // Frequency plan for the current RF type and reference (called by SetRfType).
    void ComputePlan(bool flag);

    // Reference-frequency table lookups (the reference must be in the table).
    uint32_t GetSynthWord() const;
    uint8_t GetRadioB12() const;
    uint8_t GetRadioB13() const;
    uint8_t GetRadioB14() const;
    uint8_t GetRadioB15() const;

    [[nodiscard]] bool IsAsicRev14or15() const
    {
        return m_ulAsicRev == 0x2014B1F1 || m_ulAsicRev == 0x2015B1F1;
    }
    [[nodiscard]] bool IsAsicRev16or17() const
    {
        return m_ulAsicRev == 0x2016F1F1 || m_ulAsicRev == 0x2017F1F1;
    }
    // RF types whose chip carries an 8051 processor (ROM checksum and patch download).
    [[nodiscard]] bool HasEcpu8051() const;
    // True when the revision word does not contradict the configured RF type.
    [[nodiscard]] bool RevFitsRfType() const;
    void SetAsicRev(uint32_t word) { m_ulAsicRev = word; }
    void SetEcpuVersion(uint32_t word);
    void UpdateEcpuV2();
    void CheckEcpuVersion();

    // Chip NVRAM block.
    void StoreNvram(uint32_t index, uint32_t count, const uint32_t* words);
    [[nodiscard]] bool IsNvramValid() const;
    double GetNvramTime() const;
    [[nodiscard]] bool GetBinCtr() const { return m_bBinCtr != 0; }
    [[nodiscard]] bool GetBinDir() const { return m_bBinDir != 0; }
    // CRC byte of a block (byte 1 of word 2 taken as 0), before the XOR with 0xED.
    static uint8_t NvramCrc(const uint32_t* words);

    // Power terms by RF type (type 3 / other).
    uint32_t GetPwrInterval1() const { return m_ulRfType == 3 ? 22000 : 20000; }
    uint32_t GetPwrInterval2() const { return m_ulRfType == 3 ? 5800 : 3800; }
    uint32_t GetPwrInterval3() const { return m_ulRfType == 3 ? 8300 : 6640; }
    uint32_t GetLongInterval() const { return m_ulRfType == 3 ? 5200 : 4160; }
    uint32_t GetShortInterval() const { return m_ulRfType == 3 ? 1000 : 800; }

    // Replaces the channel's 2-bit group; -1 when it already had that group, else the new word.
    int64_t SetGroup(uint32_t channel, uint32_t group);

    // The binning program of a slot for a bin type: fills the outputs, sends the slot's
    // configuration block (packet 4) when the slot's bin type changes, and returns the slot's
    // bin time in ms (0 for slot 4 and bin types that are not programmed).
    struct BinProgram {
        uint8_t coherent = 0;
        uint8_t flag = 0;
        uint32_t freqStep = 0; // a signed word: its sign is the span's
        float timePerStep = 0.0f;
        uint8_t nonCoherent = 0;
        uint8_t threshold = 0;
        double spanHz = 0.0;
        uint32_t codeRate = 0;
    };
    float GetBinningProgram(
        uint32_t slot, uint8_t binType, TpMeAsicPcktCtx* ctx, BinProgram* out, uint32_t svId);

    // Shared buffers lent to DSP objects (null when none is free).
    uint8_t* Alloc2dBitBuffer();
    void Free2dBitBuffer(const uint8_t* buffer);
    [[nodiscard]] bool Any2dBitBufferFree() const;
    uint8_t* AllocDspFilter();
    void FreeDspFilter(const uint8_t* block);

    double GetBlankingRatio() const { return m_dBlankingRatio; }
    void SetBlankingRatio(double x);
    void GetGlnsIcBias(TpMeGlnsIcBias* out) const { *out = m_glnsIcBias; }
    void SetGlnsIcBias(const TpMeGlnsIcBias& in, bool log);

    // Sends the binning-program mode registers (start-up completion).
    void ApplyBinProgMode(TpMeAsicPcktCtx* ctx);
    // Compact record type 59 of the whole configuration.
    void Log() const;
    // One compact log line; a configuration record (type 21) sets the values it carries.
    void DecodeConfigRecord(const char* text);

    // Identification.
    uint32_t m_ulIdWord = 0;
    uint16_t m_usId1 = 0;
    int16_t m_usId2 = -1;
    uint8_t m_bChipOptA = 1;
    // Clocks and frequency plan.
    uint32_t m_ulRefFreqHz = 0;
    uint32_t m_ulSecondFreqHz = 0;
    float m_fSecondClk = 0.0f;
    uint32_t m_ulSampleClkHz = 0;
    double m_dSampleClkHz = 0.0;
    double m_dIfFreqHz = 0.0;
    double m_dCountsPerHz = 0.0;
    double m_dL1Rate = 0.0;
    uint8_t m_bHasPlan = 1;
    int32_t m_lCarrierNco4ZeroDoppler = 0;
    double m_dGlnsIf[kGlnsSlots] = {};
    double m_dGlnsRate[kGlnsSlots] = {};
    int32_t m_lGlnsNco[kGlnsSlots] = {};
    uint32_t m_ulRfType = 0;
    uint32_t m_ulAsicRev = 0;
    uint32_t m_ulConfigWord = 0;
    uint8_t m_bNvramByte = 0;    // the second byte after the NVRAM block
    uint8_t m_bConfigRecord = 0; // set from a configuration record
    uint8_t m_etBinType[kBinSlots] = {};
    uint16_t m_usBinTimeMs[kBinSlots] = {};
    double m_dNcoScale = 0.0;
    uint32_t m_ulNcoScaleWord = 0;
    uint32_t m_ulGroups = 0;
    uint32_t m_aulNvram[4] = {};
    // Power save's radio on time of a heartbeat interval, by class: below 2 s, 5 s, 10 s, and
    // longer (a configuration record of version 2 or later sets them).
    uint16_t m_usOnTimes[4] = {300, 300, 500, 600};
    uint32_t m_ulSynthWord = 0;
    uint32_t m_ulClkDiv = 0;
    uint32_t m_ulCoreWordA = 0x73124;
    uint32_t m_ulCoreWordC = 0x282A00;
    uint32_t m_ulSynthWord3 = 0;
    uint16_t m_usType3Value = 0;
    uint32_t m_ulType3Word = 0;
    uint32_t m_ulType3Ctl = 7;
    uint32_t m_ulType3Extra = 0x1000000;
    uint32_t m_ulType3Words[2] = {};
    uint8_t m_bFpga = 0;
    uint8_t m_bRfPlanB = 0;
    uint32_t m_ulEcpuVersion = 0;
    uint8_t m_bSecondAntenna = 0;
    uint8_t m_bPmmHysteresis = 1;
    int32_t m_lIF = 0;
    int32_t m_lIDP = 0;
    uint8_t m_bSSB = 0;
    uint8_t m_bIDP = 0;
    uint8_t m_bBinCtr = 1;
    uint8_t m_bBinDir = 1;
    // Flags.
    uint8_t m_bBatTracking = 0;
    uint8_t m_bEcpuKnown = 0;
    uint8_t m_bRev5 = 0;
    uint8_t m_bRev6 = 0;
    uint8_t m_bPacketMode = 1;
    uint8_t m_bChipOptB = 0;
    uint8_t m_bRev2 = 0;
    uint8_t m_bRev1 = 0;
    uint8_t m_bEcpuV2 = 0;
    uint8_t m_bRadioInit = 0;
    uint8_t m_bAltGlobalAddr = 0; // the high-address flag of the chip link
    uint8_t m_bRev3 = 0;
    uint8_t m_bRev4 = 0;
    uint8_t m_bExtLna = 0;
    uint8_t m_bLssBinThr6 = 0;
    uint32_t m_ulBinProgMode = 0;
    uint16_t m_usFullChannels = 12;
    // Channel masks: GPS, SBAS, QZSS, GLONASS; first and second set.
    uint32_t m_ulGpsMask1 = 0, m_ulGpsMask2 = 0;
    uint32_t m_ulSbasMask1 = 0, m_ulSbasMask2 = 0;
    uint32_t m_ulQzssMask1 = 0, m_ulQzssMask2 = 0;
    uint32_t m_ulGlnsMask1 = 0, m_ulGlnsMask2 = 0;
    double m_dBlankingRatio = 0.0;
    // Settings the chip-control object passes in.
    uint32_t m_ulCntInFreqHz = 0;
    uint16_t m_usCntInPeriod = 0;
    uint16_t m_usCntInPpb = 0;
    uint32_t m_ulEcpuRefClkHz = 0;
    float m_fEcpuDivisor = 1.0f;
    uint16_t m_usRfAtt = 0;
    uint8_t m_bPadNum = 0;
    uint8_t m_bHahmMode = 0;
    uint8_t m_bLowPowerExt = 0;
    uint8_t m_bLowerThresholds = 0;
    uint8_t m_bAnalogIfOut = 0;
    uint8_t m_bOptionFlag = 0;
    uint8_t m_bTrackVariant[2] = {};
    // Blanking and the processor feature bits (packet 50).
    uint8_t m_bBlankA = 0, m_bBlankB = 0, m_bBlankC = 1, m_bBlankPol = 0;
    uint8_t m_bFeature0 = 0, m_bFeature1 = 0, m_bFeature2 = 0, m_bFeature2Enable = 0;
    uint8_t m_bCntInFeature = 0;
    uint32_t m_ulPpsWidthUs = 0;
    uint32_t m_ulPpsSecond = 0;
    uint32_t m_ulSyncInConfig = 0;
    uint32_t m_aulPmm[3] = {};
    uint16_t m_usPmm = 0;
    // Integer scale factors P and Q and the frequency correction term D of the packets.
    // Chip time base and options of the channel signal-processing objects: high-speed clock,
    // the clock reference (tick count and chip time in seconds at that count), the GLONASS
    // capable and epoch-reconstruction flags, the two channel option bytes, the noise-table
    // selection (front end, option, clock mode) and the binning peak-SNR byte shared by the
    // binning objects (-1 = none).
    double m_dHsClkHz = 16368000.0;
    double m_dSecsPerTick = 1.0 / 16368000.0;
    uint32_t m_ulClkRefCount = 0;
    double m_dClkRefTime = 0.0;
    uint8_t m_bGlnsCapable = 0;
    // Bit-edge requests of the signal-aid list (its bit 11) are ignored. On by default: the
    // position engine sets that bit on every satellite its filter tracks, and a tracking channel
    // asked for a bit edge leaves its track for a bit-edge search, so the epoch after every fix
    // would lose its measurements.
    uint8_t m_bBitEdgeReqOff = 1;
    uint8_t m_bEpochRecon = 0;
    uint8_t m_bChanFlagA = 0;
    uint8_t m_bChanFlagB = 0;
    uint32_t m_ulFrontEnd = 0;
    uint8_t m_bNoiseOption = 0;
    uint32_t m_ulClockMode = 0;
    int8_t m_scBinPeakSnr = -1;
    // The chip's patch reports coarse bins with their time and code peak.
    uint8_t m_bSmartBinning = 0;
    int32_t m_lScaleP = 1;
    int32_t m_lScaleQ = 1;
    double m_dFreqCorr = 0.0;

private:
    struct RefRow {
        uint32_t kHz;
        uint32_t gpsSynth;
        uint32_t glnsSynth;
        uint8_t b12, b13, b14, b15, b16;
    };
    static constexpr int kRefRows = 20;
    static const RefRow kRefTable[kRefRows];
    const RefRow* FindRef() const;

    uint8_t m_2dBit[kSharedBuffers][k2dBitBufferBytes] = {};
    uint8_t m_2dBitUsed[kSharedBuffers] = {};
    alignas(8) uint8_t m_filter[kSharedBuffers][kFilterBlockBytes] = {};
    uint8_t m_filterUsed[kSharedBuffers] = {};
    TpMeGlnsIcBias m_glnsIcBias;
};
