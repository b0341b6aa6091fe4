// The extended-ephemeris (CBEE) source the assistance container owns beside the ephemeris
// managers. This system builds no such data: every operation reports that nothing is there, and
// the satellite positions, the filter and the NV storage work with these answers.
#pragma once

#include <cstdint>

#include "TpUtlSet.h"

class TpUtlSlogCodec;
class TpUtlSlogOutput;
struct TpSatPos;

class TpPeCbee {
public:
    TpPeCbee() = default;
    [[nodiscard]] virtual int Activate();
    virtual ~TpPeCbee() = default;

    void Init() { }
    void MarkUsed(uint16_t /*svId*/) { }
    void Update(uint32_t /*lms*/) { }
    void SetTime(uint32_t /*lms*/) { }
    void Flush() { }
    [[nodiscard]] int Interpolate(uint16_t /*svId*/, uint32_t /*lms*/, TpSatPos* /*out*/)
    {
        return 0;
    }
    [[nodiscard]] int FindSvData(uint16_t /*svId*/) { return 0; }
    const void* GetTable(uint16_t /*svId*/) { return nullptr; }
    const void* GetEntry(uint16_t /*svId*/, int /*epoch*/) { return nullptr; }
    [[nodiscard]] int FindEpoch(const void* /*table*/, uint32_t /*gpsSeconds*/) { return -1; }
    void Serialize(TpUtlSlogOutput* /*sink*/) const { }
    [[nodiscard]] int Deserialize(TpUtlSlogCodec& /*record*/) { return -1; }
    [[nodiscard]] int GetSvSet(TpUtlSet* set)
    {
        set->ClearAll();
        return 0;
    }
    void GetAvailSet(TpUtlSet* set) { set->InitSmall(); }
};
