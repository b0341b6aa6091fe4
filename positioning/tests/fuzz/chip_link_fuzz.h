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
#include "TpMeas.h"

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
    router.ParseChipData(up.data(), static_cast<uint16_t>(up.size()));
}

} // namespace tpfuzz
