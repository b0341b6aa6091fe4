// Tracking reports from outside: any run of bytes, cut into chip frames of one channel by its own
// bytes (a report kind, a word count, the words), through the chip link's frame parser and
// router into a live tracking object (GPS, SBAS or GLONASS by the first byte), which takes
// triggers and tracking reports in any order, with channel timeouts and sequence gaps mixed in;
// its measurements and data bits go to a real measurement aid filter.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "TpDspTrack.h"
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
    bool firstFix = false;
    bool HasFirstFix() const override { return firstFix; }
    bool QueryAcqMgr() const override { return false; }
    bool GetGroupCounter() const override { return true; }
    void ResetGroupCounter() override { }
    uint32_t GetTargetTimeLms() const override { return 10000; }
    void SetChanTime(const TpMeSigMeas&) override { }
};

// Report kinds: address byte and id of the chip frame (channel 5, another channel, I/Q dump).
const Kind kKinds[] = {{0x66, 0x06}, {0x66, 0x0E}, {0x66, 0x0E}, {0x66, 0x0E}, {0x67, 0x0E},
    {0x66, 0x36}, {0x46, 0x0E}, {0x66, 0x10}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    TpHsm::FillReservedEvents();
    static NullEngine engine;
    TpMeAsicCfg cfg;
    tpfuzz::SetRadioPlan(cfg, 4092000.0);
    cfg.m_bEpochRecon = (data[1] >> 1) & 1;
    cfg.m_bGlnsCapable = (data[1] >> 2) & 1;
    TpMeLinkStats stats;
    TpMeEvtRouter events(nullptr);
    TpMeAsicPcktSender sender(&engine, &stats);
    TpMeAsicPcktRouter router(&events, &stats, &sender, &cfg);
    TpMeAsicPcktCtx ctx(&sender, &router, &cfg);
    tpfuzz::LinkUp(router);
    TpMeMeasAidFilter filter(nullptr, 0, 0);
    Services services;
    services.firstFix = (data[1] & 1) != 0;
    // Satellite: GPS 1-32, SBAS 33-51, GLONASS 52-65, QZSS 66-70.
    const uint8_t sv = static_cast<uint8_t>(1 + data[0] % 70);
    TpUtlSet signals;
    if (data[1] & 0x08)
        signals.Set(5); // the test override, with the option value below
    if (data[1] & 0x10)
        signals.Set(3);
    TpDspTrk trk(sv, 5, 0, 2, &events, &filter, &services, &ctx, signals, data[1] >> 5, false,
        (data[1] >> 6) & 1, (data[1] >> 7) & 1, 0, data[0] & 0x83);
    tpfuzz::FeedReports(data, size, kKinds, trk, router);
    filter.MsmtsComplete(100000, true, false, false, true, -163.0f);
    return 0;
}
