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
    virtual int Activate();
    virtual ~TpPeCbee() = default;

    void Init() { }
    void MarkUsed(uint16_t /*svId*/) { }
    void Update(uint32_t /*lms*/) { }
    void SetTime(uint32_t /*lms*/) { }
    void Flush() { }
    int Interpolate(uint16_t /*svId*/, uint32_t /*lms*/, TpSatPos* /*out*/) { return 0; }
    int FindSvData(uint16_t /*svId*/) { return 0; }
    const void* GetTable(uint16_t /*svId*/) { return nullptr; }
    const void* GetEntry(uint16_t /*svId*/, int /*epoch*/) { return nullptr; }
    int FindEpoch(const void* /*table*/, uint32_t /*gpsSeconds*/) { return -1; }
    void Serialize(TpUtlSlogOutput* /*sink*/) const { }
    int Deserialize(TpUtlSlogCodec& /*record*/) { return -1; }
    int GetSvSet(TpUtlSet* set)
    {
        set->ClearAll();
        return 0;
    }
    void GetAvailSet(TpUtlSet* set) { set->InitSmall(); }
};
