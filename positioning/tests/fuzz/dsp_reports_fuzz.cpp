// Correlator reports from outside: any run of bytes, cut into reports by its own bytes (a
// report kind and a word count), through the signal-processing base's readers of the chip's
// trigger, channel-time, M1 SNR, statistics-window, mini and zoom correlation vector, energy
// vector and frequency reports, then its SNR estimators and M1 measurement reports into a
// real measurement aid filter, whose epoch is completed at the end.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "TpDspBase.h"
#include "TpHsm.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeRspPckt.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    TpHsm::FillReservedEvents();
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
