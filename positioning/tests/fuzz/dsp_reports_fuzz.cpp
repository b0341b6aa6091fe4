// Correlator reports from outside. The first byte chooses what takes them:
// - 0: any run of bytes, cut into reports by its own bytes (a report kind and a word count),
//   through the signal-processing base's readers of the chip's trigger, channel-time, M1 SNR,
//   statistics-window, mini and zoom correlation vector, energy vector and frequency reports,
//   then its SNR estimators and M1 measurement reports into a real measurement aid filter,
//   whose epoch is completed at the end;
// - 1..5: chip frames of one channel cut from the bytes (a report kind, a word count, the
//   words), through the chip link's frame parser and router into a live BAT object, 1-D or 2-D
//   bit-edge search, power-save reacquisition or PMM track, started on an aid taken from the
//   input, which take block reports, energy vectors, grid rows, mini vectors, frequency,
//   SNR, zoom and statistics-window reports and kills in any order, with channel timeouts,
//   the 2-D search's block timer and sequence gaps mixed in.
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "TpDsp1dbit.h"
#include "TpDsp2dbit.h"
#include "TpDspBase.h"
#include "TpDspBat.h"
#include "TpDspPm1Reacq.h"
#include "TpDspPmmTrk.h"
#include "TpMeAidParams.h"
#include "TpHsm.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMeEvtRouter.h"
#include "TpMeLinkStats.h"
#include "TpMeMeasAidFilter.h"
#include "TpMePeLink.h"
#include "TpMeRspPckt.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"
#include "TpMeas.h"

#include "chip_link_fuzz.h"

using tpfuzz::Crc8;
using tpfuzz::NullEngine;

namespace {

struct FuzzDsp : TpDspBase {
    FuzzDsp(uint8_t sv, TpMeMeasAidFilter* filter, TpMeAsicPcktCtx* chip)
        : TpDspBase(&Initial, sv, 2, false, 0, false, 1, nullptr, filter, nullptr, chip, TpUtlSet())
    {
        m_usBlockMs = 20;
        m_usFirstBlockMs = 20;
        m_ulAlgo = 10;
    }
    ~FuzzDsp() override { m_ulAlgo = 0; }
    static TpHsmState Initial(TpHsm* me, const TpHsmEvent*)
    {
        me->InitTran(&Idle);
        return nullptr;
    }
    static TpHsmState Idle(TpHsm*, const TpHsmEvent* e)
    {
        return e->sig < Q_USER_SIG ? TpHsmState(&TpHsm::Top) : TpHsmState(nullptr);
    }
};

const uint32_t kCodes[]
    = {0x2106, 0x210C, 0x210D, 0x890D, 0x2100, 0x2101, 0x2102, 0x2105, 0x8723, 0x8700};

struct Services : TpMeSrchObjServices {
    bool firstFix = false;
    bool HasFirstFix() const override { return firstFix; }
    bool QueryAcqMgr() const override { return false; }
    bool GetGroupCounter() const override { return true; }
    void ResetGroupCounter() override { }
    uint32_t GetTargetTimeLms() const override { return 12000; }
    void SetChanTime(const TpMeSigMeas&) override { }
};

// A real aid filter whose search window for the satellite comes from the input.
struct AidFromInput : TpMeMeasAidFilter {
    TpMeAidParams aid;
    int answer = 1;
    AidFromInput() : TpMeMeasAidFilter(nullptr, 0, 0) { }
    int GetMeAcqWindow(uint16_t, TpMeAidParams* out, double, const TpUtlSet&) override
    {
        *out = aid;
        return answer;
    }
};

// Frames of channel 5: address byte and id; words 0 = the count comes from the input (the
// 0x87/0x89 reports carry their word count in their code).
struct Kind {
    uint8_t address;
    uint8_t id;
    uint8_t words;
};
const Kind kKinds[] = {{0x66, 0x06, 0}, {0x66, 0x0E, 0}, {0x66, 0x0E, 0}, {0x66, 0x02, 0},
    {0x66, 0x11, 0}, {0x66, 0x11, 0}, {0x66, 0x01, 0}, {0x66, 0x05, 0}, {0x66, 0x0C, 0},
    {0x66, 0x0D, 0}, {0x46, 0x23, 7}, {0x46, 0x0D, 9}, {0x66, 0xFF, 0}, {0x67, 0x0E, 0},
    {0x46, 0x23, 0}, {0x46, 0x0D, 0}};

const double kDopUnc[] = {0.0, 1e-8, 1e-7, 1e-6, 5e-6, 1e-3};
const uint16_t kReportMs[] = {1000, 2000, 500, 0, 5000};
const uint16_t kCorrMs[] = {20, 100, 200, 1000, 0, 7};

// Objects on the chip link, kinds 1..5.
int RunObject(uint8_t kind, const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    static NullEngine engine;
    TpMeAsicCfg cfg;
    tpfuzz::SetRadioPlan(cfg, 4092000.0);
    cfg.m_ulRfType = data[2] & 3;
    cfg.m_bGlnsCapable = (data[2] >> 2) & 1;
    TpMeLinkStats stats;
    TpMeEvtRouter events(nullptr);
    TpMeAsicPcktSender sender(&engine, &stats);
    TpMeAsicPcktRouter router(&events, &stats, &sender, &cfg);
    TpMeAsicPcktCtx ctx(&sender, &router, &cfg);
    router.Enable();
    std::vector<uint8_t> up
        = {0xFE, 0x00, 0xFD, 0x40, 0x00, 0x00, 0xF1, 0x87, 0x0D, 0x20, 0x00, 0xFC};
    up[10] = Crc8(up.data(), 10);
    // Fuzz input: any outcome is fine, only faults count.
    (void)router.ParseChipData(up.data(), static_cast<uint16_t>(up.size()));

    // Satellite: GPS 1-32, SBAS 33-51, GLONASS 52-65, QZSS 66-70.
    const uint8_t sv = static_cast<uint8_t>(1 + data[1] % 70);
    AidFromInput filter;
    filter.answer = (data[2] >> 3) & 1;
    filter.aid.dop = static_cast<int8_t>(data[3]) * 1e-8;
    filter.aid.dopUnc = kDopUnc[data[4] % (sizeof kDopUnc / sizeof kDopUnc[0])];
    filter.aid.codeTime = 12.0 + data[5] / 256.0 * 0.04;
    filter.aid.ss = -120.0f - static_cast<float>(data[4] >> 3);
    if (data[2] & 0x10)
        filter.aid.flags.Set(TP_AIDPAR_BIT_TIME);
    if (data[2] & 0x20)
        filter.aid.flags.Set(TP_AIDPAR_NAV);
    filter.aid.bitAligned = (data[2] >> 6) & 1;
    Services services;
    services.firstFix = (data[2] & 0x80) != 0;
    const uint16_t reportMs = kReportMs[data[4] % (sizeof kReportMs / sizeof kReportMs[0])];
    const uint16_t corrMs = kCorrMs[data[5] % (sizeof kCorrMs / sizeof kCorrMs[0])];

    TpDspBase* dsp = nullptr;
    alignas(16) static uint8_t storage[40960];
    switch (kind) {
    case 1:
        static_assert(sizeof(TpDspBat) <= sizeof storage);
        dsp = new (storage)
            TpDspBat(sv, 5, 0, 2, &events, &filter, &services, &ctx, TpUtlSet(), false);
        break;
    case 2:
        static_assert(sizeof(TpDsp1dbit) <= sizeof storage);
        dsp = new (storage) TpDsp1dbit(
            sv, 5, 2, &events, &filter, &services, &ctx, TpUtlSet(), false, (data[4] & 0x40) != 0);
        break;
    case 3:
        static_assert(sizeof(TpDsp2dbit) <= sizeof storage);
        dsp = new (storage) TpDsp2dbit(sv, 5, 2, &events, &filter, &services, &ctx, TpUtlSet(),
            false, data[4] & 3, (data[4] & 0x80) != 0 ? 11.9 : DBL_MAX);
        break;
    case 4:
        static_assert(sizeof(TpDspPm1Reacq) <= sizeof storage);
        dsp = new (storage) TpDspPm1Reacq(
            sv, 5, 0, 2, &events, &filter, &services, &ctx, TpUtlSet(), false, reportMs, corrMs);
        break;
    default:
        static_assert(sizeof(TpDspPmmTrk) <= sizeof storage);
        dsp = new (storage) TpDspPmmTrk(
            sv, 5, 0, 2, &events, &filter, &services, &ctx, TpUtlSet(), false, reportMs, corrMs);
        break;
    }
    uint8_t seq[2] = {0, 0};
    size_t at = 6;
    while (at + 1 < size) {
        const uint8_t selector = data[at];
        const Kind& k = kKinds[selector % (sizeof kKinds / sizeof kKinds[0])];
        uint16_t n = k.words != 0 ? k.words : static_cast<uint16_t>(1 + data[at + 1] % 64);
        at += 2;
        if (selector & 0x80) {
            const TpHsmEvent timeout
                = {static_cast<uint8_t>(selector & 0x20 ? DSP2DSP_SIG21 : DSP2DSP_CHAN_TIMEOUT), 0};
            dsp->Dispatch(&timeout);
        }
        if (static_cast<size_t>(n) * 4 > size - at)
            n = static_cast<uint16_t>((size - at) / 4);
        if (n == 0)
            break;
        std::vector<uint8_t> f = {0xFE, static_cast<uint8_t>(n - 1), 0xFD, k.address, k.id};
        uint8_t& s = seq[(k.address & 0x20) != 0 ? 0 : 1];
        f.push_back((selector & 0x40) != 0 ? static_cast<uint8_t>(s + 3) : s); // a gap now and then
        s = s == 0xFF ? 1 : static_cast<uint8_t>(s + 1);
        f.insert(f.end(), data + at, data + at + 4 * n);
        at += 4 * static_cast<size_t>(n);
        f.push_back(Crc8(f.data(), f.size()));
        f.push_back(0xFC);
        // Fuzz input: any outcome is fine, only faults count.
        (void)router.ParseChipData(f.data(), static_cast<uint16_t>(f.size()));
    }
    dsp->~TpDspBase();
    filter.MsmtsComplete(100000, true, false, false, true, -163.0f);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    TpHsm::FillReservedEvents();
    const uint8_t kind = data[0] % 6;
    if (kind != 0)
        return RunObject(kind, data, size);
    ++data;
    --size;
    if (size < 2)
        return 0;
    static TpMeAsicCfg cfg;
    cfg.m_dHsClkHz = 16368000.0;
    cfg.m_dSecsPerTick = 1.0 / 16368000.0;
    cfg.m_dIfFreqHz = 4092000.0;
    cfg.m_dCountsPerHz = 4294967296.0 / 16368000.0;
    cfg.m_lIF = 1;
    cfg.m_lIDP = 1;
    static TpMeAsicPcktCtx ctx(nullptr, nullptr, &cfg);
    TpMeMeasAidFilter filter(nullptr, 0, 0);
    FuzzDsp dsp(static_cast<uint8_t>(1 + data[0] % 70), &filter, &ctx);
    size_t at = 1;
    uint32_t words[300];
    while (at + 1 < size) {
        const uint32_t code = kCodes[data[at] % (sizeof kCodes / sizeof kCodes[0])];
        uint16_t n = static_cast<uint16_t>(data[at + 1] % 140);
        at += 2;
        const size_t bytes = static_cast<size_t>(n) * 4;
        if (bytes > size - at)
            n = static_cast<uint16_t>((size - at) / 4);
        std::memset(words, 0, sizeof words);
        std::memcpy(words, data + at, static_cast<size_t>(n) * 4);
        at += static_cast<size_t>(n) * 4;
        TpMeRspPckt rsp;
        rsp.Set(code, n, 2, words);
        if (n == 0)
            continue;
        switch (code) {
        case 0x2106:
            dsp.ProcessTrig(rsp);
            break;
        case 0x210C:
            dsp.ProcessChanTime(rsp);
            break;
        case 0x210D:
            dsp.ProcessSNR(rsp);
            break;
        case 0x890D:
            dsp.ProcessM1Stat(rsp);
            break;
        case 0x2100:
            dsp.ProcessEgy0MiniCv(rsp);
            break;
        case 0x2101: {
            float error = 0.0f;
            dsp.ProcessEgy0MiniCvFloat(rsp, &error);
            break;
        }
        case 0x2102:
            dsp.ProcessEnergyVector(rsp);
            break;
        case 0x2105:
            dsp.ProcessHssFreq(rsp);
            break;
        case 0x8723:
            dsp.Egy0MiniCvZoom(rsp);
            break;
        default:
            dsp.Egy0MiniCvNormal(rsp);
            dsp.ProcessFullZoomCv(rsp);
            break;
        }
        bool neg = false;
        uint32_t mean = 0;
        uint32_t meanSq = 0;
        dsp.CalculateMode1SnrNorm(&neg, &mean, &meanSq);
        dsp.CalculateMode1SnrZoom(&neg, &mean, &meanSq);
        if (data[at - 1] & 1)
            dsp.ReportM1Normal(false);
        else
            dsp.ReportM1Zoom(true, (data[at - 1] & 2) != 0);
    }
    filter.MsmtsComplete(100000, true, false, false, true, -163.0f);
    return 0;
}
