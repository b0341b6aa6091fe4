// The chip-link set-up the report fuzz targets share: a position engine that ignores
// everything, the link's frame check byte, the radio plan and the revision frame that takes
// the link up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMePeLink.h"
#include "TpMeSignals.h"
#include "TpMeas.h"
#include "TpHsm.h"

namespace tpfuzz {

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

inline uint8_t Crc8(const uint8_t* bytes, size_t n)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x4D : crc << 1);
    }
    return crc;
}

// 16.368 MHz sample clock, GPS L1, the given intermediate frequency.
inline void SetRadioPlan(TpMeAsicCfg& cfg, double ifHz)
{
    cfg.m_dHsClkHz = 16368000.0;
    cfg.m_dSecsPerTick = 1.0 / 16368000.0;
    cfg.m_dIfFreqHz = ifHz;
    cfg.m_dCountsPerHz = 4294967296.0 / 16368000.0;
    cfg.m_lCarrierNco4ZeroDoppler = static_cast<int32_t>(cfg.m_dIfFreqHz * cfg.m_dCountsPerHz);
    cfg.m_dL1Rate = cfg.m_dCountsPerHz * 1575420000.0;
    cfg.m_lIF = 1;
    cfg.m_lIDP = 1;
}

// Enables the router and feeds it the chip's revision frame.
inline void LinkUp(TpMeAsicPcktRouter& router)
{
    router.Enable();
    std::vector<uint8_t> up
        = {0xFE, 0x00, 0xFD, 0x40, 0x00, 0x00, 0xF1, 0x87, 0x0D, 0x20, 0x00, 0xFC};
    up[10] = Crc8(up.data(), 10);
    // Fuzz input: any outcome is fine, only faults count.
    (void)router.ParseChipData(up.data(), static_cast<uint16_t>(up.size()));
}

// A report kind: address byte and id of the chip frame.
struct Kind {
    uint8_t address;
    uint8_t id;
};

// Cuts the input after its first two bytes into chip frames by its own bytes (a selector
// picking the kind, a channel timeout and a sequence gap; a word count; the words) and feeds
// them to the router, the object taking the timeouts.
template <typename Obj, size_t N>
void FeedReports(
    const uint8_t* data, size_t size, const Kind (&kinds)[N], Obj& obj, TpMeAsicPcktRouter& router)
{
    uint8_t seq[2] = {0, 0};
    size_t at = 2;
    while (at + 1 < size) {
        const uint8_t selector = data[at];
        const Kind& kind = kinds[selector % N];
        uint16_t n = static_cast<uint16_t>(1 + data[at + 1] % 48);
        at += 2;
        if (selector & 0x80) {
            const TpHsmEvent timeout = {DSP2DSP_CHAN_TIMEOUT, 0};
            obj.Dispatch(&timeout);
        }
        if (static_cast<size_t>(n) * 4 > size - at)
            n = static_cast<uint16_t>((size - at) / 4);
        if (n == 0)
            break;
        std::vector<uint8_t> f = {0xFE, static_cast<uint8_t>(n - 1), 0xFD, kind.address, kind.id};
        uint8_t& s = seq[(kind.address & 0x20) != 0 ? 0 : 1];
        f.push_back((selector & 0x40) != 0 ? static_cast<uint8_t>(s + 3) : s); // a gap now and then
        ++s;
        f.insert(f.end(), data + at, data + at + 4 * n);
        at += 4 * static_cast<size_t>(n);
        f.push_back(Crc8(f.data(), f.size()));
        f.push_back(0xFC);
        // Fuzz input: any outcome is fine, only faults count.
        (void)router.ParseChipData(f.data(), static_cast<uint16_t>(f.size()));
    }
}

} // namespace tpfuzz
