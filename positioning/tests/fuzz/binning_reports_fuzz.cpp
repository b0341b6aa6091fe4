// Binning reports from outside: any run of bytes, cut into chip frames of one channel by its own
// bytes (a report kind, a word count, the words), through the chip link's frame parser and
// router into a live binning object, whose state machine takes every coarse-bin, trigger,
// zoom-stage, second-peak, fine-frequency and end report in any order, with channel timeouts
// and sequence gaps mixed in; its measurements go to a real measurement aid filter.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "TpDspBinwmm.h"
#include "TpHsm.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMeEvtRouter.h"
#include "TpMeLinkStats.h"
#include "TpMeMeasAidFilter.h"
#include "TpMePeLink.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"
#include "TpMeas.h"

#include "chip_link_fuzz.h"

using tpfuzz::Crc8;
using tpfuzz::Kind;
using tpfuzz::NullEngine;

namespace {

struct Services : TpMeSrchObjServices {
    bool HasFirstFix() const override { return true; }
    bool QueryAcqMgr() const override { return false; }
    bool GetGroupCounter() const override { return true; }
    void ResetGroupCounter() override { }
    uint32_t GetTargetTimeLms() const override { return 1000; }
    void SetChanTime(const TpMeSigMeas&) override { }
};

// Report kinds: address byte and id of the chip frame.
const Kind kKinds[] = {{0x66, 0x10}, {0x66, 0x1E}, {0x66, 0x06}, {0x46, 0x23}, {0x66, 0x0D},
    {0x46, 0x0D}, {0x66, 0x20}, {0x66, 0x21}, {0x66, 0x00}, {0x66, 0x01}, {0x66, 0x02},
    {0x66, 0x03}, {0x66, 0x04}, {0x66, 0x05}, {0x66, 0x14}, {0x66, 0xFF}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    TpHsm::FillReservedEvents();
    static NullEngine engine;
    TpMeAsicCfg cfg;
    tpfuzz::SetRadioPlan(cfg, -1020000.0);
    cfg.m_bSmartBinning = data[0] & 1;
    TpMeLinkStats stats;
    TpMeEvtRouter events(nullptr);
    TpMeAsicPcktSender sender(&engine, &stats);
    TpMeAsicPcktRouter router(&events, &stats, &sender, &cfg);
    TpMeAsicPcktCtx ctx(&sender, &router, &cfg);
    tpfuzz::LinkUp(router);
    TpMeMeasAidFilter filter(nullptr, 0, 0);
    Services services;
    const uint32_t mode = 1 + (data[0] >> 1) % 10;
    TpDspBinwmm bin(static_cast<uint8_t>(1 + data[1] % 70), 5, 2, &events, &filter, &services, &ctx,
        TpUtlSet(), mode, false);
    tpfuzz::FeedReports(data, size, kKinds, bin, router);
    filter.MsmtsComplete(100000, true, false, false, true, -163.0f);
    return 0;
}
