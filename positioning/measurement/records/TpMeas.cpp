// Construction, reset and copies of the measurement set and its satellite records, and the
// set's compact log record.
#include "TpMeas.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "TpUtlSlogCodec.h"

// The record's fields keep their order and widths whatever the names say.
static_assert(std::is_standard_layout_v<TpMeasSv>);
static_assert(sizeof(TpMeasSv::svId) == 2 && sizeof(TpMeasSv::channel) == 2);
static_assert(sizeof(TpMeasSv::refWord) == 4 && sizeof(TpMeasSv::epochCount) == 4);
static_assert(sizeof(TpMeasSv::epochCount2) == 4 && sizeof(TpMeasSv::ss) == 4);
static_assert(sizeof(TpMeasSv::holderWord) == 4 && sizeof(TpMeasSv::propagationMs) == 4);
static_assert(sizeof(TpMeasSv::tag) == 1);
static_assert(offsetof(TpMeasSv, svId) < offsetof(TpMeasSv, channel));
static_assert(offsetof(TpMeasSv, channel) < offsetof(TpMeasSv, flags));
static_assert(offsetof(TpMeasSv, flags) < offsetof(TpMeasSv, refWord));
static_assert(offsetof(TpMeasSv, refWord) < offsetof(TpMeasSv, epochCount));
static_assert(offsetof(TpMeasSv, epochCount) < offsetof(TpMeasSv, epochCount2));
static_assert(offsetof(TpMeasSv, epochCount2) < offsetof(TpMeasSv, ss));
static_assert(offsetof(TpMeasSv, ss) < offsetof(TpMeasSv, rstBias));
static_assert(offsetof(TpMeasSv, rstBias) < offsetof(TpMeasSv, holderWord));
static_assert(offsetof(TpMeasSv, holderWord) < offsetof(TpMeasSv, range));
static_assert(offsetof(TpMeasSv, range) + 8 == offsetof(TpMeasSv, rangeRate));
static_assert(offsetof(TpMeasSv, rangeRate) + 8 == offsetof(TpMeasSv, rstBiasErr));
static_assert(offsetof(TpMeasSv, rstBiasErr) + 8 == offsetof(TpMeasSv, cph));
static_assert(offsetof(TpMeasSv, cph) + 8 == offsetof(TpMeasSv, cphErr));
static_assert(offsetof(TpMeasSv, cphErr) + 8 == offsetof(TpMeasSv, dop));
static_assert(offsetof(TpMeasSv, dop) + 8 == offsetof(TpMeasSv, dopErr));
static_assert(offsetof(TpMeasSv, dopErr) + 8 == offsetof(TpMeasSv, propagationMs));
static_assert(offsetof(TpMeasSv, propagationMs) < offsetof(TpMeasSv, flagsB));
static_assert(offsetof(TpMeasSv, flagsB) < offsetof(TpMeasSv, tag));
static_assert(std::is_standard_layout_v<TpMeas>);
static_assert(offsetof(TpMeas, timeLms) == 0);
static_assert(offsetof(TpMeas, header) < offsetof(TpMeas, sv));
static_assert(offsetof(TpMeas, sv) < offsetof(TpMeas, list));
static_assert(sizeof(TpMeasHeader::field) == 10 && sizeof(TpMeasHeader::word) == 4);

void TpMeasSv::Init(uint16_t id)
{
    flags.ClearAll();
    flagsB.ClearAll();
    svId = id;
    channel = -1;
    refWord = 0;
    epochCount = 0;
    epochCount2 = 0;
    ss = 0.0f;
    rstBias = 0.0;
    holderWord = 0;
    range = 0.0;
    rangeRate = 0.0;
    rstBiasErr = TP_MEAS_RST_BIAS_ERR_NONE;
    cph = 0.0;
    cphErr = TP_MEAS_CPH_ERR_NONE;
    dop = 0.0;
    dopErr = TP_MEAS_DOP_ERR_NONE;
    propagationMs = 0;
    tag = 0;
    smoothCount = 0;
    subMs = 0.0;
    subMsTimeMs = 0.0;
}

void TpMeasSv::Reset()
{
    flags.InitSmall();
    flagsB.InitSmall();
    Init(TP_MEAS_SV_END);
}

void TpMeasSv::Assign(const TpMeasSv& other)
{
    svId = other.svId;
    channel = other.channel;
    flags.Assign(other.flags);
    refWord = other.refWord;
    epochCount = other.epochCount;
    epochCount2 = other.epochCount2;
    ss = other.ss;
    rstBias = other.rstBias;
    range = other.range;
    rangeRate = other.rangeRate;
    rstBiasErr = other.rstBiasErr;
    cph = other.cph;
    cphErr = other.cphErr;
    dop = other.dop;
    dopErr = other.dopErr;
    propagationMs = other.propagationMs;
    flagsB.Assign(other.flagsB);
    tag = other.tag;
    smoothCount = other.smoothCount;
    subMs = other.subMs;
    subMsTimeMs = other.subMsTimeMs;
}

TpMeas::TpMeas()
{
    timeLms = 0;
    header.Clear();
    list = sv;
    for (TpMeasSv& record : sv)
        record.Reset();
}

void TpMeas::Clear()
{
    timeLms = 0;
    for (TpMeasSv& record : sv)
        record.Init(TP_MEAS_SV_END);
}

void TpMeas::Reinit()
{
    timeLms = 0;
    header.Clear();
    list = sv;
    for (TpMeasSv& record : sv)
        record.Reset();
    Clear();
}

void TpMeas::Assign(const TpMeas& other)
{
    if (&other == this)
        return;
    timeLms = other.timeLms;
    header.Assign(other.header);
    for (int i = 0; i < kMaxSv; ++i)
        sv[i].Assign(other.sv[i]);
}

void TpMeas::Log(TpUtlSlogOutput* output) const
{
    if (!TpUtlSlogCodec::IsWanted(output))
        return;
    TpUtlSlogCodec record;
    record.StartRecord(13, 6);
    for (int i = 0; i < 4; ++i)
        record.PutS16(header.field[i]);
    record.PutU32(timeLms);
    record.PutS16(header.field[4]);
    record.PutU32(header.word);
    for (const TpMeasSv& s : sv) {
        // A full set of 24 is longer than a record can be: only whole satellite records go in.
        const uint32_t size
            = 2u + (1u + s.flags.SizeBytes()) + 1u + 16u + 48u + (1u + s.flagsB.SizeBytes());
        if (record.Length() + size > TpUtlSlogCodec::kMaxData)
            break;
        record.PutU16(s.svId == TP_MEAS_SV_END ? 0xFFFFu : s.svId);
        record.PutSet(s.flags);
        record.PutU8(static_cast<uint8_t>(s.refWord));
        record.PutS32(s.propagationMs);
        uint32_t ssBits = 0;
        std::memcpy(&ssBits, &s.ss, sizeof ssBits);
        record.PutU32(ssBits);
        record.PutU32(s.epochCount);
        record.PutU32(s.epochCount2);
        record.PutDouble(s.rstBias);
        record.PutDouble(s.rstBiasErr);
        record.PutDouble(s.dop);
        record.PutDouble(s.dopErr);
        record.PutDouble(s.cph);
        record.PutDouble(s.cphErr);
        record.PutSet(s.flagsB);
        if (s.svId == TP_MEAS_SV_END)
            break;
    }
    record.WriteRecord(output);
}
