// Byte form of the GPS time state (compact record type 25): written in the version 6 layout,
// read back in any of versions 1 to 6 with the defaults of the fields an old layout lacks.
#include "TpPeTimeState.h"

#include "TpLog.h"
#include "TpUtlSlogCodec.h"

void TpPeTimeState::Encode(TpUtlSlogCodec& r) const
{
    r.PutU32(uncertaintyUs);
    r.PutU32(refLms);
    r.PutU32(gpsTowMs);
    r.PutU16(gpsWeek);
    r.PutU32(rtcLow);
    r.PutU16(rtcHigh);
    r.PutU32(glnsTodMs);
    r.PutDouble(glnsCorrection);
    r.PutU16(glnsPeriod);
    r.PutU16(glnsDay);
    r.PutU8(correctionSet);
    r.PutU8(gpsSet);
    r.PutU8(glnsSet);
    r.PutU8(utcOffsetSet);
    r.PutS32(utcOffsetMs);
    r.PutU32(sleepSeconds);
}

bool TpPeTimeState::Decode(TpUtlSlogCodec& r)
{
    const uint32_t version = r.SubType();
    if (r.Type() != kRecordType || version < 1 || version > kVersion) {
        TP_ASSERT(version >= 1 && version <= kVersion);
        return false;
    }
    // Bytes after the sub-type in each version's layout; a shorter record would read as zeros.
    static const uint16_t kBytes[kVersion + 1] = {0, 18, 24, 20, 37, 44, 48};
    if (r.Length() - r.ReadPosition() < kBytes[version]) {
        TpLog::AssertFailed(TpLogModuleName(__FILE__), __LINE__);
        return false;
    }
    TpPeTimeState s;
    s.uncertaintyUs = r.GetU32();
    if (version <= 2)
        (void)r.GetS32(); // an old word that is no longer used
    s.refLms = r.GetU32();
    s.gpsTowMs = r.GetU32();
    s.gpsWeek = r.GetU16();
    if (version >= 2) {
        s.rtcLow = r.GetU32();
        s.rtcHigh = r.GetU16();
    } else {
        s.rtcLow = 0;
        s.rtcHigh = 0xFFFF;
    }
    if (version >= 4) {
        s.glnsTodMs = r.GetU32();
        s.glnsCorrection = r.GetDouble();
        s.glnsPeriod = r.GetU16();
        s.glnsDay = r.GetU16();
        s.correctionSet = r.GetU8();
    } else {
        s.glnsTodMs = 0;
        s.glnsCorrection = 0.0;
        s.glnsPeriod = 0;
        s.glnsDay = 0;
        s.correctionSet = 0;
    }
    if (version >= 5) {
        s.gpsSet = r.GetU8();
        s.glnsSet = r.GetU8();
        s.utcOffsetSet = r.GetU8();
        s.utcOffsetMs = r.GetS32();
    } else {
        s.gpsSet = s.uncertaintyUs != kUnknown ? 1 : 0;
        s.glnsSet = 0;
        s.utcOffsetSet = 0;
        s.utcOffsetMs = 15000;
    }
    s.sleepSeconds = version >= 6 ? r.GetU32() : 0;
    if (!r.CheckEnd(__LINE__))
        return false;
    *this = s;
    return true;
}
