// Copies, defaults and compact records of the aid and navigation data records.
#include "TpMeAidRecords.h"

#include "TpUtlSlogCodec.h"

void TpMeSatAid::Init()
{
    svId = 0;
    ageMs = 0;
    signals.ClearAll();
    rxTimeOffsetS = rxTimeOffsetUncS = doppler = dopplerUnc = dopplerRate = 0.0;
    azimuth = elevation = 0;
    source = 4;
}

void TpMeSatAid::Assign(const TpMeSatAid& other)
{
    svId = other.svId;
    ageMs = other.ageMs;
    signals.Assign(other.signals);
    rxTimeOffsetS = other.rxTimeOffsetS;
    rxTimeOffsetUncS = other.rxTimeOffsetUncS;
    doppler = other.doppler;
    dopplerUnc = other.dopplerUnc;
    dopplerRate = other.dopplerRate;
    azimuth = other.azimuth;
    elevation = other.elevation;
    source = other.source;
}

void TpMeSatAidSet::Assign(const TpMeSatAidSet& other)
{
    gpsTimeS = other.gpsTimeS;
    gpsTimeUncS = other.gpsTimeUncS;
    glnsTimeS = other.glnsTimeS;
    glnsTimeUncS = other.glnsTimeUncS;
    refTimeMs = other.refTimeMs;
    list = aid;
    for (int i = 0; i < kMax; ++i)
        aid[i].Assign(other.aid[i]);
}

void TpMeGlonassStringBlock::Log(uint64_t extra) const
{
    if (!TpUtlSlogCodec::IsWanted(nullptr))
        return;
    TpUtlSlogCodec record;
    record.StartRecord(18, 1);
    record.PutU16(svId);
    record.PutS8(frequency);
    record.PutU16(flags);
    record.PutU32(timeOfDay);
    record.PutU16(refCount);
    record.PutU32(bits[0]);
    record.PutU32(bits[1]);
    record.PutU32(bits[2]);
    record.PutU64(extra);
    record.WriteRecord(nullptr);
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
void TpMeSigAidList::Log() const
{
    if (!TpUtlSlogCodec::IsWanted(nullptr))
        return;
    TpUtlSlogCodec record;
    record.StartRecord(19, 2);
    record.PutU8(static_cast<uint8_t>(count));
    for (uint16_t i = 0; i < count && i < kMax; ++i) {
        record.PutU16(entries[i].flags);
        record.PutU8(static_cast<uint8_t>(entries[i].svId));
    }
    record.WriteRecord(nullptr);
}
