// Chip bytes from outside: any run of bytes through the chip-control object's chip-data entry,
// first into the boot-phase message parser (a boot-phase chip type), then, once the input
// turns the link to packet mode or straight away for a packet-mode chip, into the frame
// parser, the response packets and their receivers. The input is cut into blocks by its own
// first byte so that frames split across blocks are exercised too.
#include <cstddef>
#include <cstdint>

#include "TpHsmEventPump.h"
#include "TpLog.h"
#include "TpMarloCtrl.h"
#include "TpMePeLink.h"
#include "TpMeas.h"

namespace {

struct NullEngine : TpMePeLink {
    void WriteToChip(const uint8_t*, uint16_t) override { }
    void AsicTimeInit(
        uint32_t, uint32_t, uint16_t, uint8_t, uint8_t, double, double, uint8_t) override
    { }
    void SetSignalRanges(const uint8_t*, const uint8_t*) override { }
    void SetChannelCounts(uint16_t, uint16_t) override { }
    void AsicStopped() override { }
    void OnCommBreakdown() override { }
    void OnAsicMismatch() override { }
    void SetSIGMeasuement(const TpMeas&) override { }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static TpHsmEventPump pump;
    static NullEngine engine;
    TpMarloCtrl* ctrl = TpMarloCtrl::Create(&pump, &engine, 0, 0, 0, 0);
    ctrl->SetRefClockParams(16800000, 0, 0);
    // Even first byte: a packet-mode chip; odd: one that boots in the message protocol.
    ctrl->SetRfType((data[0] & 1) != 0 ? 13 : 4);
    ctrl->TurnAsicOn();
    pump.Run();
    const size_t block = 1 + data[1] % 64;
    for (size_t at = 2; at < size; at += block) {
        const size_t n = size - at < block ? size - at : block;
        ctrl->OnChipData(data + at, static_cast<uint32_t>(n));
        pump.Run();
    }
    TpMarloCtrl::Destroy(nullptr);
    return 0;
}
