// Data-bit blocks from outside: any run of bytes, cut into records of pairs of blocks (frequency-
// locked, phase-locked) of a GPS, a QZSS or a GLONASS satellite, through the measurement
// manager's data-bit entry into the satellites' frame managers, whose subframes and strings go
// to a position engine that checks them; the time-of-week, time-of-day and wipe-off queries
// run between records.
//
// Record: system (byte % 3: GPS 5, QZSS 67, GLONASS 55), flags (bit 0 valid, 1 epoch count
// will reset, 2 meander off, 3 time mark off, 4 separate phase-locked bits, 5 weak flags
// follow, 6 frequency-locked block empty), bit count, epoch step (16-bit little-endian; 0: the
// block follows the last one), 13 bytes of bits, then 13 bytes of phase-locked bits and 13
// bytes of weak flags when flagged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "TpMeAidRecords.h"
#include "TpMeFrameMgr.h"
#include "TpMeGlonassFrameMgr.h"
#include "TpMeMsmtMgr.h"
#include "TpMePeLink.h"
#include "TpMeSigMeas.h"
#include "TpMeas.h"

namespace {

struct CheckingEngine : TpMePeLink {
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
    void SetSubframe(const TpMeGpsSubframeBlock& b) override
    {
        // Only clean subframes go out: a TLM, a HOW of the subframe's count, no marks.
        uint32_t count = 0;
        if (b.subframe < 1 || b.subframe > 5 || !TpMeFrameMgr::IsTlm(b.words[0])
            || !TpMeFrameMgr::DecodeHow(b.words[1], &count) || count * 6 != b.towS)
            std::abort();
        for (uint32_t w : b.words)
            if ((w & 0xC0000000u) != 0)
                std::abort();
    }
    void SetGlonassString(const TpMeGlonassStringBlock& b) override
    {
        uint32_t string[3] = {(b.bits[0] << 1) | (b.bits[1] >> 31),
            (b.bits[1] << 1) | (b.bits[2] >> 31), b.bits[2] << 1};
        if (b.svId != 55 || b.frequency != -4 || (b.bits[0] >> 31) != 0 || (b.bits[2] & 0x7FF) != 0
            || !TpMeGlonassFrameMgr::CheckString(string))
            std::abort();
    }
};

constexpr int kRecordBits = 104;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CheckingEngine engine;
    TpMeMsmtMgr mm(nullptr, &engine, nullptr, 1, 0);
    const uint16_t ids[3] = {5, 67, 55};
    uint32_t epoch[3] = {0, 0, 0};
    size_t at = 0;
    while (at + 18 <= size) {
        const int sys = data[at] % 3;
        const uint8_t flags = data[at + 1];
        const bool glns = sys == 2;
        const int count = data[at + 2] % (glns ? 101 : 51);
        const uint32_t step = data[at + 3] | (data[at + 4] << 8);
        at += 5;
        const size_t need = 13u * (1 + ((flags >> 4) & 1) + ((flags >> 5) & 1));
        if (at + need > size)
            break;
        TpMeDataBits fll, pll;
        fll.svId = pll.svId = ids[sys];
        fll.flags.Set(TP_DATABITS_FLL);
        for (TpMeDataBits* b : {&fll, &pll}) {
            if (flags & 1)
                b->flags.Set(TP_DATABITS_VALID);
            if (flags & 2)
                b->flags.Set(TP_DATABITS_EPOCH_RESET);
            if (flags & 4)
                b->flags.Set(TP_DATABITS_MEANDER_OFF);
            if (flags & 8)
                b->flags.Set(TP_DATABITS_TIMEMARK_OFF);
        }
        const uint8_t* fllBits = data + at;
        const uint8_t* pllBits = (flags & 0x10) ? data + at + 13 : fllBits;
        const uint8_t* weak = (flags & 0x20) ? data + at + need - 13 : nullptr;
        at += need;
        for (int i = 0; i < kRecordBits; ++i) {
            const uint32_t m = 1u << (31 - i % 32);
            if ((fllBits[i / 8] >> (7 - i % 8)) & 1)
                fll.bits[i / 32] |= m;
            if ((pllBits[i / 8] >> (7 - i % 8)) & 1)
                pll.bits[i / 32] |= m;
            if (weak != nullptr && ((weak[i / 8] >> (7 - i % 8)) & 1)) {
                fll.weak[i / 32] |= m;
                pll.weak[i / 32] |= m;
            }
        }
        const uint32_t ms = (glns && !(flags & 4)) ? 10u : 20u;
        epoch[sys] += step != 0 ? step : ms * static_cast<uint32_t>(count);
        fll.bitCount = (flags & 0x40) ? 0 : static_cast<uint8_t>(count);
        pll.bitCount = static_cast<uint8_t>(count);
        fll.endEpoch = pll.endEpoch = epoch[sys];
        fll.endRef = pll.endRef = epoch[sys];
        fll.endTime = pll.endTime = epoch[sys] / 1000.0;
        if (mm.GetSlot(ids[sys], false) == nullptr)
            std::abort();
        mm.SetDataBits(fll, pll);
        if (TpMeFrameMgr* f = mm.GpsFrameMgr(ids[sys])) {
            TpMeFrameTow tow;
            if (f->GetTowMeas(&tow) != 0 && tow.towS % 6 != 0)
                std::abort();
        }
        TpMeGlnsWipeOff pattern;
        mm.GetWipeOffPattern(55, epoch[2], count, &pattern);
        if (pattern.timeMark != 0 && pattern.phase >= 200)
            std::abort();
    }
    return 0;
}
