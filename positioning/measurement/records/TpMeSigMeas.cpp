// Defaults, copies and compact records of the channel reports, and the time helpers.
#include "TpMeSigMeas.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "TpLog.h"
#include "TpUtlSlogCodec.h"

namespace {

uint32_t FloatBits(float v)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

double Mod(double x, double period, bool positive)
{
    double r = x - period * std::trunc(x / period);
    if (positive && r < 0.0)
        r += period;
    return r;
}

} // namespace

TpMeSigMeas::TpMeSigMeas(uint8_t id)
{
    flags.InitSmall();
    Init(id);
}

void TpMeSigMeas::Init(uint8_t id)
{
    svId = id;
    groupFlag = 0;
    channel = 255;
    flags.ClearAll();
    refWord = 0;
    ss = 0.0f;
    epochCount = 0;
    epochCount2 = 0;
    dop = 0.0;
    dopUnc = DBL_MAX;
    cph = 0.0;
    cphUnc = FLT_MAX;
    codePeak = 0.0f;
    codePeakUnc = FLT_MAX;
    propTime = 0.0;
    measTime = 0.0;
    acqSnr = -1.0f;
    acqRatio = 7000.0f;
    lastGoodValid = 0;
    acqMode = 0;
}

void TpMeSigMeas::CopyValues(const TpMeSigMeas& other)
{
    svId = other.svId;
    groupFlag = other.groupFlag;
    channel = other.channel;
    refWord = other.refWord;
    ss = other.ss;
    epochCount = other.epochCount;
    epochCount2 = other.epochCount2;
    dop = other.dop;
    dopUnc = other.dopUnc;
    cph = other.cph;
    cphUnc = other.cphUnc;
    codePeak = other.codePeak;
    codePeakUnc = other.codePeakUnc;
    propTime = other.propTime;
    measTime = other.measTime;
    acqSnr = other.acqSnr;
    acqRatio = other.acqRatio;
    acqMode = other.acqMode;
}

void TpMeSigMeas::Assign(const TpMeSigMeas& other)
{
    if (&other == this)
        return;
    CopyValues(other);
    flags.InitSmallFrom(other.flags);
}

// reach-kept: test hook: the tests copy a signal measurement with it
void TpMeSigMeas::AssignInto(const TpMeSigMeas& other)
{
    if (&other == this)
        return;
    CopyValues(other);
    flags.Assign(other.flags);
}

void TpMeSigMeas::Log(TpUtlSlogOutput* output) const
{
    if (!TpUtlSlogCodec::IsWanted(output))
        return;
    TpUtlSlogCodec record;
    record.StartRecord(1, 7);
    record.PutU16(svId);
    record.PutSet(flags);
    record.PutU8(static_cast<uint8_t>(refWord));
    record.PutU32(FloatBits(ss));
    record.PutWord(epochCount);
    record.PutDouble(dop);
    record.PutDouble(dopUnc);
    record.PutDouble(cph);
    record.PutU32(FloatBits(cphUnc));
    record.PutU32(FloatBits(codePeak));
    record.PutU32(FloatBits(codePeakUnc));
    record.PutDouble(propTime);
    record.PutDouble(measTime);
    record.PutU8(channel);
    record.PutU8(static_cast<uint8_t>(acqMode == 5 ? 2 : acqMode));
    record.PutWord(epochCount2);
    record.WriteRecord(output);
}

void TpMeDataBits::Clear()
{
    channel = 0;
    svId = 0;
    flags.ClearAll();
    bitCount = 0;
    endEpoch = 0;
    endRef = 0;
    endTime = 0.0;
    std::memset(bits, 0, sizeof bits);
    std::memset(weak, 0, sizeof weak);
}

void TpMeDataBits::Assign(const TpMeDataBits& other)
{
    if (&other == this)
        return;
    channel = other.channel;
    svId = other.svId;
    flags.Assign(other.flags);
    bitCount = other.bitCount;
    endEpoch = other.endEpoch;
    endRef = other.endRef;
    endTime = other.endTime;
    std::memcpy(bits, other.bits, sizeof bits);
    std::memcpy(weak, other.weak, sizeof weak);
}

int TpMeDataBits::MaxBits(uint16_t id)
{
    if ((id >= 1 && id <= 32) || (id >= 66 && id <= 70))
        return 50;
    if (id >= 52 && id <= 65)
        return 100;
    if (id >= 33 && id <= 51)
        return 250;
    return 0;
}

void TpMeDataBits::Log(TpUtlSlogCodec& record, bool write, TpUtlSlogOutput* output) const
{
    record.StartRecord(3, 6);
    record.PutU16(svId);
    record.PutU8(bitCount);
    record.PutWord(endEpoch);
    record.PutWord(endRef);
    record.PutDouble(endTime);
    record.PutSet(flags);
    const int limit = MaxBits(svId);
    if (limit == 0 || bitCount > limit)
        TpLog::AssertFailed("tpme_msmtmgr", __LINE__);
    // At most 255 bits: never more than the block's eight words.
    const int n = (bitCount + 31) / 32;
    for (int i = 0; i < n; ++i)
        record.PutWord(0);
    for (int i = 0; i < n; ++i)
        record.PutWord(bits[i]);
    for (int i = 0; i < n; ++i)
        record.PutWord(weak[i]);
    record.PutU8(channel);
    if (write && TpUtlSlogCodec::IsWanted(output))
        record.WriteRecord(output);
}

void TpMeDataBits::Log(TpUtlSlogOutput* output) const
{
    TpUtlSlogCodec record;
    Log(record, true, output);
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
double TpMeTimeAdd(double a, double b) { return a + b; }

double TpMeTimeInBit(double x)
{
    return std::trunc(x * 1000.0) / 1000.0 - 0.02 * std::trunc(x / 0.02);
}

double TpMeTimeMod20ms(double x, bool positive) { return Mod(x, 0.02, positive); }

double TpMeTimeMod1ms(double x, bool positive) { return Mod(x, 0.001, positive); }
