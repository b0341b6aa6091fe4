// The measurement set and its satellite records: defaults of an empty record, the copies (the
// holder's word stays, flag sets are copied not shared, a copy's record pointer is its own),
// clearing against re-making, and the compact record of a set read back field by field.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpMeas.h"
#include "TpUtlSlogCodec.h"

namespace {

// Drives a measurement set through filling, copying, clearing and logging, and checks the outcome
// field by field. Fill and ExpectEmpty are counterparts: the first moves the fields away from
// their defaults, the second demands the defaults back, so a field that a reset forgets shows up.
// For the compact record, the set's Log writes into Lines, DecodeAll turns the captured lines into
// codecs, and the test reads the values in sequence. Those reads move a position forward, so their
// order and widths must match the writer's; one wrong width shifts everything after it.
struct Lines : TpUtlSlogOutput {
    std::vector<std::string> lines;
    void WriteNv(uint8_t, const uint8_t* bytes, uint32_t length) override
    {
        lines.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }
};

// Decodes every record written to out.
std::vector<TpUtlSlogCodec> DecodeAll(const Lines& out)
{
    // Codecs are stored by value, so the result does not depend on the pointer DecodeLine hands
    // back. A line that yields null is dropped silently; callers therefore assert the number of
    // records before they index into the vector.
    std::vector<TpUtlSlogCodec> records;
    TpUtlSlogDecoder decoder;
    for (const std::string& line : out.lines) {
        if (TpUtlSlogCodec* got = decoder.DecodeLine(line.c_str(), 1))
            records.push_back(*got);
    }
    return records;
}

// Gives each field it sets a value different from the empty record's. Three of them follow the id:
// for 60 the channel is 60 % 12 = 0 and the epoch count 1060. A field added to the record belongs
// here and in ExpectEmpty.
void Fill(TpMeasSv& s, uint16_t id)
{
    s.svId = id;
    s.channel = static_cast<int16_t>(id % 12);
    s.flags.Set(TP_MEAS_CL);
    s.flags.Set(TP_MEAS_EP);
    s.refWord = 0x1234502;
    s.epochCount = 1000u + id;
    s.epochCount2 = 77;
    s.ss = -131.5f;
    s.rstBias = 345600.0625;
    s.holderWord = 9;
    s.range = 2.1e7;
    s.rangeRate = -350.0;
    s.rstBiasErr = 3e-8;
    s.cph = 12.25;
    s.cphErr = 0.01;
    s.dop = -1.5e-6;
    s.dopErr = 2e-9;
    s.propagationMs = -600;
    s.flagsB.Set(3);
    s.tag = 5;
}

// Not all defaults are zero: the channel is -1, and the three error fields start at positive
// values, with the carrier phase error at the largest float held in a double.
void ExpectEmpty(const TpMeasSv& s, uint16_t id)
{
    EXPECT_EQ(s.svId, id);
    EXPECT_EQ(s.channel, -1);
    EXPECT_TRUE(s.flags.IsEmpty());
    EXPECT_TRUE(s.flagsB.IsEmpty());
    EXPECT_EQ(s.refWord, 0u);
    EXPECT_EQ(s.epochCount, 0u);
    EXPECT_EQ(s.epochCount2, 0u);
    EXPECT_EQ(s.ss, 0.0f);
    EXPECT_EQ(s.rstBias, 0.0);
    EXPECT_EQ(s.holderWord, 0u);
    EXPECT_EQ(s.range, 0.0);
    EXPECT_EQ(s.rangeRate, 0.0);
    EXPECT_EQ(s.rstBiasErr, 604800.0);
    EXPECT_EQ(s.cph, 0.0);
    EXPECT_EQ(s.cphErr, static_cast<double>(FLT_MAX));
    EXPECT_EQ(s.dop, 0.0);
    EXPECT_EQ(s.dopErr, 0.0001);
    EXPECT_EQ(s.propagationMs, 0);
    EXPECT_EQ(s.tag, 0);
}

TEST(MeasRecords, EmptyRecordsAndSetsHoldTheirDefaults)
{
    TpMeas m;
    EXPECT_EQ(m.timeLms, 0u);
    EXPECT_EQ(m.list, m.sv);
    EXPECT_EQ(m.Count(), 0);
    for (const TpMeasSv& s : m.sv)
        ExpectEmpty(s, TP_MEAS_SV_END);
    EXPECT_EQ(m.sv[0].flags.WordCount(), TpUtlSet::kSmallWords);

    TpMeasSv s;
    Fill(s, 7);
    // Init runs on a filled record, so it has to clear old contents, holder's word included, and
    // not just set the id. Reset does the same but leaves the end marker as id.
    s.Init(12);
    ExpectEmpty(s, 12);
    Fill(s, 7);
    s.Reset();
    ExpectEmpty(s, TP_MEAS_SV_END);
}

TEST(MeasRecords, CopiesKeepTheHoldersWordAndOwnTheirArrays)
{
    TpMeas a;
    a.timeLms = 4242;
    a.SetHeader(TP_MEAS_HDR_SLEEP, -3);
    a.SetConstellation(10);
    a.header.word = 0xA5A5A5A5u;
    Fill(a.sv[0], 5);
    Fill(a.sv[1], 60);

    TpMeas b;
    // The source's records hold 9 here, so 123 surviving in the first record and 0 in the second
    // prove that Assign skips this field.
    b.sv[0].holderWord = 123;
    b.Assign(a);
    EXPECT_EQ(b.timeLms, 4242u);
    EXPECT_EQ(b.Header(TP_MEAS_HDR_SLEEP), -3);
    EXPECT_EQ(b.Constellation(), 10);
    EXPECT_EQ(b.header.word, 0xA5A5A5A5u);
    EXPECT_EQ(b.Count(), 2);
    EXPECT_EQ(b.sv[0].holderWord, 123u) << "the holder's word is not copied";
    EXPECT_EQ(b.sv[1].holderWord, 0u);
    EXPECT_EQ(b.sv[1].svId, 60);
    EXPECT_EQ(b.sv[1].channel, 0);
    EXPECT_EQ(b.sv[1].epochCount, 1060u);
    EXPECT_EQ(b.sv[1].propagationMs, -600);
    EXPECT_EQ(b.sv[1].dopErr, 2e-9);
    EXPECT_EQ(b.sv[1].tag, 5);
    EXPECT_TRUE(b.sv[1].flagsB.IsSet(3));

    // Flag sets are copied, not shared: a later change of the source stays in the source.
    a.sv[0].flags.Reset(TP_MEAS_CL);
    EXPECT_TRUE(b.sv[0].IsUsable());

    // A memberwise copy would leave the list pointer at the source's array; construction and
    // assignment are both checked for this.
    TpMeas c(a);
    EXPECT_EQ(c.list, c.sv) << "a copy points at its own array";
    EXPECT_EQ(c.sv[1].svId, 60);
    TpMeas d;
    d = c;
    EXPECT_EQ(d.list, d.sv);
    d.Assign(d);
    EXPECT_EQ(d.sv[1].svId, 60) << "a copy onto itself changes nothing";
}

TEST(MeasRecords, ClearKeepsTheHeaderAndReinitDropsIt)
{
    TpMeas m;
    m.timeLms = 10;
    m.SetHeader(TP_MEAS_HDR_RUN, 4);
    Fill(m.sv[0], 3);
    m.Clear();
    EXPECT_EQ(m.timeLms, 0u);
    EXPECT_EQ(m.Count(), 0);
    ExpectEmpty(m.sv[0], TP_MEAS_SV_END);
    EXPECT_EQ(m.Header(TP_MEAS_HDR_RUN), 4);

    // Filled again because Clear has already emptied the record; otherwise the zero count after
    // Reinit would prove nothing.
    Fill(m.sv[0], 3);
    m.Reinit();
    EXPECT_EQ(m.Header(TP_MEAS_HDR_RUN), 0);
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.list, m.sv);
}

TEST(MeasRecords, CompactRecordOfAFreshSetHoldsOneUnusedRecord)
{
    PublishedLog log;
    Lines out;
    TpMeas m;
    m.Log(&out);
    std::vector<TpUtlSlogCodec> records = DecodeAll(out);
    ASSERT_EQ(records.size(), 1u);
    TpUtlSlogCodec& r = records[0];
    EXPECT_EQ(r.Type(), 13u);
    EXPECT_EQ(r.SubType(), 6u);
    // Four header values come first, then the time, the fifth header value and the header word.
    // The satellite records follow.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(r.GetS16(), 0);
    EXPECT_EQ(r.GetU32(), 0u);
    EXPECT_EQ(r.GetS16(), 0);
    EXPECT_EQ(r.GetU32(), 0u);
    EXPECT_EQ(r.GetU16(), 0xFFFF);
    TpUtlSet set;
    EXPECT_TRUE(r.GetSet(set));
    // The remaining satellite fields are read only for their widths, so that CheckEnd finds the
    // position exactly at the end.
    r.GetU8();
    r.GetS32();
    r.GetU32();
    r.GetU32();
    r.GetU32();
    for (int i = 0; i < 6; ++i)
        r.GetDouble();
    EXPECT_TRUE(r.GetSet(set));
    EXPECT_TRUE(r.CheckEnd(__LINE__)) << "exactly one satellite record";
    EXPECT_TRUE(log.sink.asserts.empty());
}

TEST(MeasRecords, CompactRecordFieldsInOrder)
{
    PublishedLog log;
    Lines out;
    TpMeas m;
    m.timeLms = 0x01020304;
    // Header value i becomes -(i + 1), so -1 to -4 are expected before the time and -5 after it,
    // which exposes any swap.
    for (int i = 0; i < 5; ++i)
        m.SetHeader(i, static_cast<int16_t>(-(i + 1)));
    m.header.word = 0xCAFEF00Du;
    Fill(m.sv[0], 17);
    m.Log(&out);
    std::vector<TpUtlSlogCodec> records = DecodeAll(out);
    ASSERT_EQ(records.size(), 1u);
    TpUtlSlogCodec& r = records[0];
    EXPECT_EQ(r.GetS16(), -1);
    EXPECT_EQ(r.GetS16(), -2);
    EXPECT_EQ(r.GetS16(), -3);
    EXPECT_EQ(r.GetS16(), -4);
    EXPECT_EQ(r.GetU32(), 0x01020304u);
    EXPECT_EQ(r.GetS16(), -5);
    EXPECT_EQ(r.GetU32(), 0xCAFEF00Du);

    EXPECT_EQ(r.GetU16(), 17);
    TpUtlSet a;
    ASSERT_TRUE(r.GetSet(a));
    EXPECT_TRUE(a.IsSet(TP_MEAS_CL));
    EXPECT_TRUE(a.IsSet(TP_MEAS_EP));
    EXPECT_EQ(r.GetU8(), 0x02) << "the reference word's low byte only";
    EXPECT_EQ(r.GetS32(), -600);
    // Signal strength travels as the float's bit pattern in a 32-bit word, so it is copied back
    // bitwise, not converted.
    const uint32_t ssBits = r.GetU32();
    float ss = 0.0f;
    std::memcpy(&ss, &ssBits, sizeof ss);
    EXPECT_EQ(ss, -131.5f);
    EXPECT_EQ(r.GetU32(), 1017u);
    EXPECT_EQ(r.GetU32(), 77u);
    // The doubles are bias, bias error, Doppler, Doppler error, carrier phase and its error.
    // Range, range rate, channel and the holder's word are not in the record.
    EXPECT_EQ(r.GetDouble(), 345600.0625);
    EXPECT_EQ(r.GetDouble(), 3e-8);
    EXPECT_EQ(r.GetDouble(), -1.5e-6);
    EXPECT_EQ(r.GetDouble(), 2e-9);
    EXPECT_EQ(r.GetDouble(), 12.25);
    EXPECT_EQ(r.GetDouble(), 0.01);
    TpUtlSet b;
    ASSERT_TRUE(r.GetSet(b));
    EXPECT_TRUE(b.IsSet(3));
    // The list goes on to the end marker, which is written too.
    EXPECT_EQ(r.GetU16(), 0xFFFF);
    EXPECT_TRUE(log.sink.asserts.empty());
}

TEST(MeasRecords, CompactRecordOfAFullSetKeepsWholeRecordsOnly)
{
    PublishedLog log;
    Lines out;
    TpMeas m;
    // Every slot is used, with ids counting from 1, so the record read at index n must carry id n
    // + 1.
    for (int i = 0; i < TpMeas::kMaxSv; ++i)
        Fill(m.sv[i], static_cast<uint16_t>(i + 1));
    m.Log(&out);
    std::vector<TpUtlSlogCodec> records = DecodeAll(out);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(log.sink.asserts.empty()) << "no overflow of the record";
    TpUtlSlogCodec& r = records[0];
    for (int i = 0; i < 4; ++i)
        r.GetS16();
    r.GetU32();
    r.GetS16();
    r.GetU32();
    int whole = 0;
    while (r.ReadPosition() < r.Length()) {
        EXPECT_EQ(r.GetU16(), whole + 1);
        TpUtlSet set;
        ASSERT_TRUE(r.GetSet(set));
        r.GetU8();
        // Covers propagation time, signal strength and both epoch counts; only the width matters,
        // so the signed one is read unsigned too.
        for (int k = 0; k < 4; ++k)
            r.GetU32();
        for (int k = 0; k < 6; ++k)
            r.GetDouble();
        ASSERT_TRUE(r.GetSet(set));
        ++whole;
    }
    EXPECT_TRUE(r.CheckEnd(__LINE__));
    // The upper bound shows that the set really was cut short; the lower one guards against
    // cutting far too early.
    EXPECT_GE(whole, 20);
    EXPECT_LT(whole, TpMeas::kMaxSv);
}

TEST(MeasRecords, NothingIsWrittenWhenCompactRecordsAreNotWanted)
{
    // The mask enables warnings alone, and Log is called without an output of its own, so anything
    // written would land in the sink.
    PublishedLog log(1u << TP_LOG_WARNING);
    TpMeas m;
    m.Log();
    EXPECT_TRUE(log.sink.lines.empty());
}

} // namespace
