// Channel reports and satellite aid of the measurement side: signal-measurement defaults and
// copies, their compact records, the data-bit block limits per system, the time helpers, and
// the satellite aid store with its propagation to a requested chip time.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpMeSatAidMgr.h"
#include "TpMeSigMeas.h"
#include "TpUtlSlogCodec.h"

namespace {

// Keeps each line the logger writes, so that DecodeAll can turn the lines back into records.
struct Lines : TpUtlSlogOutput {
    std::vector<std::string> lines;
    void WriteNv(uint8_t, const uint8_t* bytes, uint32_t length) override
    {
        // The given length sets the size of the copy, so the source needs no terminator.
        lines.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }
};

// One decoder takes the lines in order. Records are copied out because the decoder is local and
// ends with this function.
std::vector<TpUtlSlogCodec> DecodeAll(const Lines& out)
{
    std::vector<TpUtlSlogCodec> records;
    TpUtlSlogDecoder decoder;
    for (const std::string& line : out.lines) {
        // A line that yields no record is skipped silently, so callers check the record count
        // before they use an index.
        if (TpUtlSlogCodec* got = decoder.DecodeLine(line.c_str(), 1))
            records.push_back(*got);
    }
    return records;
}

// Records carry a float as its raw 32 bits. Copying the bytes restores the exact value, which is
// why the tests can compare floats for equality.
float FloatOf(uint32_t bits)
{
    float f = 0.0f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Uncertainties start at the largest value of their type, so a plain "less than limit" check
// rejects an unfilled record even where its flags are not looked at.
TEST(SigMeas, FreshRecordFailsEveryUncertaintyLimit)
{
    TpMeSigMeas m(9);
    EXPECT_EQ(m.svId, 9);
    EXPECT_EQ(m.channel, 255);
    EXPECT_TRUE(m.flags.IsEmpty());
    EXPECT_EQ(m.dopUnc, DBL_MAX);
    EXPECT_EQ(m.cphUnc, FLT_MAX);
    EXPECT_EQ(m.codePeakUnc, FLT_MAX);
    EXPECT_EQ(m.acqSnr, -1.0f);
    EXPECT_EQ(m.acqRatio, 7000.0f);
    EXPECT_FALSE(m.dopUnc < 1e300);
    EXPECT_FALSE(m.codePeakUnc < 1e38f);
}

TEST(SigMeas, InitAndCopiesLeaveTheLastGoodSample)
{
    TpMeSigMeas a(3);
    a.lastGoodEpoch = 1234;
    a.lastGoodTime = 5.5;
    a.lastGoodDop = 1e-6;
    a.lastGoodDopUnc = 1e-8;
    a.lastGoodValid = 1;
    a.flags.Set(TP_SIGMEAS_PEAK);
    a.dop = 2e-6;
    a.codePeak = 0.00025f;
    a.acqMode = 5;

    // Built with another id and an empty last-good sample, so the test shows both what Assign
    // overwrites and what it leaves alone.
    TpMeSigMeas b(7);
    b.Assign(a);
    EXPECT_EQ(b.svId, 3);
    EXPECT_EQ(b.dop, 2e-6);
    EXPECT_EQ(b.codePeak, 0.00025f);
    EXPECT_EQ(b.lastGoodValid, 0) << "the last-good sample is not copied";
    EXPECT_EQ(b.lastGoodEpoch, 0u);
    EXPECT_TRUE(b.flags.IsSet(TP_SIGMEAS_PEAK));
    // Changing the source after the copy shows that the destination holds its own flags.
    a.flags.Reset(TP_SIGMEAS_PEAK);
    EXPECT_TRUE(b.flags.IsSet(TP_SIGMEAS_PEAK)) << "flags are copied, not shared";
    TpMeSigMeas c;
    // Data flows from the argument into the object, as with Assign: c starts empty and ends with
    // b's flag.
    c.AssignInto(b);
    EXPECT_TRUE(c.flags.IsSet(TP_SIGMEAS_PEAK));

    // Init clears the measurement and the last-good valid mark but leaves the sample's epoch and
    // time in place. Code must therefore check lastGoodValid before it uses them.
    a.Init(4);
    EXPECT_EQ(a.lastGoodValid, 0);
    EXPECT_EQ(a.lastGoodEpoch, 1234u);
    EXPECT_EQ(a.lastGoodTime, 5.5);
    EXPECT_EQ(a.dop, 0.0);
    EXPECT_EQ(a.acqMode, 0u);
}

TEST(SigMeas, CompactRecordFieldsInOrderWithModeFiveAsTwo)
{
    PublishedLog log;
    Lines out;
    TpMeSigMeas m(17);
    m.flags.Set(TP_SIGMEAS_DOP);
    // Wider than a byte on purpose: the record keeps the low byte, so 0x301 is read back as 0x01.
    m.refWord = 0x301;
    m.ss = -140.5f;
    m.epochCount = 99;
    m.dop = -3e-6;
    m.dopUnc = 1e-8;
    m.cph = 4.25;
    m.cphUnc = 0.5f;
    m.codePeak = 0.000125f;
    m.codePeakUnc = 1e-7f;
    m.propTime = 0.3;
    m.measTime = 12.75;
    m.channel = 6;
    m.acqMode = 5;
    m.epochCount2 = 42;
    m.Log(&out);
    std::vector<TpUtlSlogCodec> records = DecodeAll(out);
    ASSERT_EQ(records.size(), 1u);
    // Each getter moves on to the next field, so the reads below fix the order and width of the
    // layout. A field added, removed or resized in Log shifts all the reads after it.
    TpUtlSlogCodec& r = records[0];
    EXPECT_EQ(r.Type(), 1u);
    EXPECT_EQ(r.SubType(), 7u);
    EXPECT_EQ(r.GetU16(), 17);
    TpUtlSet set;
    ASSERT_TRUE(r.GetSet(set));
    EXPECT_TRUE(set.IsSet(TP_SIGMEAS_DOP));
    EXPECT_EQ(r.GetU8(), 0x01);
    EXPECT_EQ(FloatOf(r.GetU32()), -140.5f);
    EXPECT_EQ(r.GetWord(), 99u);
    EXPECT_EQ(r.GetDouble(), -3e-6);
    EXPECT_EQ(r.GetDouble(), 1e-8);
    EXPECT_EQ(r.GetDouble(), 4.25);
    EXPECT_EQ(FloatOf(r.GetU32()), 0.5f);
    EXPECT_EQ(FloatOf(r.GetU32()), 0.000125f);
    EXPECT_EQ(FloatOf(r.GetU32()), 1e-7f);
    EXPECT_EQ(r.GetDouble(), 0.3);
    EXPECT_EQ(r.GetDouble(), 12.75);
    EXPECT_EQ(r.GetU8(), 6);
    EXPECT_EQ(r.GetU8(), 2) << "mode 5 is logged as 2";
    EXPECT_EQ(r.GetWord(), 42u);
    EXPECT_TRUE(r.CheckEnd(__LINE__));
}

TEST(DataBits, RecordCarriesWholeWordsOfBits)
{
    PublishedLog log;
    Lines out;
    TpMeDataBits b;
    b.svId = 5;
    b.channel = 3;
    // 33 bits need two words, 32 in the first and one in the second, so each array is logged two
    // words long.
    b.bitCount = 33;
    b.endEpoch = 700;
    b.endRef = 800;
    b.endTime = 1.5;
    b.flags.Set(TP_DATABITS_VALID);
    b.bits[0] = 0x80000001u;
    b.bits[1] = 0x80000000u;
    b.bits[2] = 0xFFFFFFFFu; // past the block's bits: not logged
    b.weak[1] = 0x80000000u;
    b.Log(&out);
    std::vector<TpUtlSlogCodec> records = DecodeAll(out);
    ASSERT_EQ(records.size(), 1u);
    TpUtlSlogCodec& r = records[0];
    EXPECT_EQ(r.Type(), 3u);
    EXPECT_EQ(r.SubType(), 6u);
    EXPECT_EQ(r.GetU16(), 5);
    EXPECT_EQ(r.GetU8(), 33);
    EXPECT_EQ(r.GetWord(), 700u);
    EXPECT_EQ(r.GetWord(), 800u);
    EXPECT_EQ(r.GetDouble(), 1.5);
    TpUtlSet set;
    ASSERT_TRUE(r.GetSet(set));
    EXPECT_TRUE(set.IsSet(TP_DATABITS_VALID));
    // After two words that stay zero here come bits[0] and bits[1], then weak[0] and weak[1]. The
    // 0xFFFFFFFF in bits[2] must not appear.
    const uint32_t expected[6] = {0, 0, 0x80000001u, 0x80000000u, 0, 0x80000000u};
    for (uint32_t w : expected)
        EXPECT_EQ(r.GetWord(), w);
    EXPECT_EQ(r.GetU8(), 3);
    EXPECT_TRUE(r.CheckEnd(__LINE__));
    EXPECT_TRUE(log.sink.asserts.empty());

    TpMeDataBits c;
    // Assign copies the whole array, including the word beyond bitCount that Log leaves out.
    c.Assign(b);
    EXPECT_EQ(c.bits[2], 0xFFFFFFFFu);
    c.Clear();
    EXPECT_EQ(c.bitCount, 0);
    EXPECT_EQ(c.bits[0], 0u);
    EXPECT_TRUE(c.flags.IsEmpty());
}

TEST(DataBits, BitCountAboveItsSystemsLimitIsAnAssertion)
{
    struct Case {
        uint16_t svId;
        uint8_t bits;
        bool asserts;
    };
    // The ids sit at the edges of the ranges and the counts at a limit or one past it: 50 bits for
    // 1, 32 and 70, 100 for 52 and 65, 250 for 33 and 51. Ids 0 and 71 belong to no range, so 71
    // asserts even with no bits.
    const Case cases[] = {
        {1, 50, false},
        {32, 51, true},
        {70, 50, false},
        {52, 100, false},
        {65, 101, true},
        {33, 250, false},
        {51, 251, true},
        {0, 1, true},
        {71, 0, true},
    };
    for (const Case& c : cases) {
        // A new log per case keeps an earlier case's assertion from counting for this one.
        PublishedLog log;
        Lines out;
        TpMeDataBits b;
        b.svId = c.svId;
        b.bitCount = c.bits;
        b.Log(&out);
        // The unary plus prints the 8-bit count as a number instead of a character.
        EXPECT_EQ(!log.sink.asserts.empty(), c.asserts) << "sv " << c.svId << " bits " << +c.bits;
        if (c.asserts) {
            // The check above lets the test go on after a failure, so this one guards the index
            // below.
            ASSERT_FALSE(log.sink.asserts.empty());
            // Searching backwards from position 0 can match just at the start, which makes this a
            // prefix test.
            EXPECT_EQ(log.sink.asserts[0].rfind("tpme_msmtmgr:", 0), 0u);
        }
    }
}

TEST(MeTime, RoundingHelpers)
{
    struct Case {
        double x;
        double inBit;
        double mod20;
        double mod20Pos;
        double mod1;
        double mod1Pos;
    };
    // 45.7 ms is two 20 ms bits plus 5.7 ms: 5 whole milliseconds into the bit, 0.7 ms into the
    // millisecond. For -45.7 ms the signed remainders are -5.7 and -0.7 ms, and the positive forms
    // add one period, giving 14.3 and 0.3 ms.
    const Case cases[] = {
        {0.0457, 0.005, 0.0057, 0.0057, 0.0007, 0.0007},
        {0.0199, 0.019, 0.0199, 0.0199, 0.0009, 0.0009},
        {-0.0457, -0.005, -0.0057, 0.0143, -0.0007, 0.0003},
        {1.0, 0.0, 0.0, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        // Whole milliseconds are cut towards zero, not rounded: 19.9 ms gives 19, and -5.7 ms
        // gives -5.
        EXPECT_NEAR(TpMeTimeInBit(c.x), c.inBit, 1e-12) << c.x;
        EXPECT_NEAR(TpMeTimeMod20ms(c.x, false), c.mod20, 1e-12) << c.x;
        EXPECT_NEAR(TpMeTimeMod20ms(c.x, true), c.mod20Pos, 1e-12) << c.x;
        EXPECT_NEAR(TpMeTimeMod1ms(c.x, false), c.mod1, 1e-12) << c.x;
        EXPECT_NEAR(TpMeTimeMod1ms(c.x, true), c.mod1Pos, 1e-12) << c.x;
    }
    EXPECT_EQ(TpMeTimeAdd(1.25, -0.5), 0.75);
}

struct SatAidTest : testing::Test {
    PublishedLog log;
    TpMeSatAidMgr mgr;
    TpMeSatAidSet set;

    // Fills one slot with a record that has both usable flags and returns it, so a test can alter
    // single fields before handing the set over.
    TpMeSatAid& Aid(int index, uint16_t id, double doppler)
    {
        TpMeSatAid& a = set.aid[index];
        a.svId = id;
        a.ageMs = 500;
        a.signals.Set(TP_SATAID_USABLE_A);
        a.signals.Set(TP_SATAID_USABLE_B);
        a.rxTimeOffsetS = 0.07;
        a.rxTimeOffsetUncS = 1e-6;
        a.doppler = doppler;
        a.dopplerUnc = 1e-8;
        return a;
    }

    SatAidTest()
    {
        // Slots count as empty through this id, so all are marked first and a test's set holds
        // just the records it adds.
        for (TpMeSatAid& a : set.aid)
            a.svId = TP_ME_SV_UNUSED;
        set.refTimeMs = 100000;
        // The GPS and GLONASS times and uncertainties all differ, so a mix-up of the two systems
        // would show.
        set.gpsTimeS = 345600.0;
        set.gpsTimeUncS = 0.002;
        set.glnsTimeS = 10800.0;
        set.glnsTimeUncS = 0.004;
    }
};

TEST_F(SatAidTest, AidedSetHoldsUsableRecordsAndLookupFindsTheirSlot)
{
    // Slots 6 and 7 rather than 0 and 1, so a lookup that confused position with id would fail.
    Aid(6, 12, 1e-6);
    Aid(7, 20, 1e-6).signals.Reset(TP_SATAID_USABLE_B);
    Lines out;
    mgr.SetSatAidSet(set, &out);
    EXPECT_TRUE(mgr.GetAidedSet().IsSet(12));
    EXPECT_FALSE(mgr.GetAidedSet().IsSet(20)) << "needs both usable flags";
    EXPECT_EQ(mgr.GetAidedSet().Count(), 1);
    const TpMeSatAid* found = mgr.FindSatAid(12);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->rxTimeOffsetS, 0.07);
    EXPECT_EQ(mgr.FindSatAid(13), nullptr);
    // Asked at the reference time itself, so the null comes from the missing satellite and not
    // from the propagation.
    EXPECT_EQ(mgr.GetSatAid(13, 100000.0), nullptr);

    std::vector<TpUtlSlogCodec> records = DecodeAll(out);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Type(), 20u);
    EXPECT_EQ(records[0].SubType(), 4u);
    // The record counts satellite 20 as well, though its missing flag keeps it out of the aided
    // set.
    EXPECT_EQ(records[0].GetU8(), 2) << "non-empty records";
    EXPECT_EQ(records[0].GetU32(), 100000u);
    EXPECT_EQ(records[0].GetDouble(), 345600.0);
    EXPECT_EQ(records[0].GetU16(), 12);

    // A later set replaces the earlier one whole.
    set.aid[6].svId = TP_ME_SV_UNUSED;
    mgr.SetSatAidSet(set);
    // Satellite 20 is still in the set but lacks a usable flag, so the aided set is empty once 12
    // is gone.
    EXPECT_TRUE(mgr.GetAidedSet().IsEmpty());
    EXPECT_EQ(mgr.FindSatAid(12), nullptr);
}

TEST_F(SatAidTest, PropagationAgainstKinematicTruth)
{
    Aid(0, 5, 1e-6);
    TpMeSatAid& rated = Aid(1, 9, -2e-6);
    rated.signals.Set(TP_SATAID_DOP_RATE);
    rated.dopplerRate = 4e-9;
    mgr.SetSatAidSet(set);

    struct Case {
        uint16_t id;
        double lms;
    };
    // Each satellite is asked at, after and before the stamp. Satellite 5 has no Doppler rate and
    // 9 has one, which covers both forms of the propagation.
    const Case cases[]
        = {{5, 100000.0}, {5, 102000.0}, {5, 97500.0}, {9, 100000.0}, {9, 103000.0}, {9, 96000.0}};
    for (const Case& c : cases) {
        const TpMeSatAid* stored = mgr.FindSatAid(c.id);
        ASSERT_NE(stored, nullptr);
        // Seconds from the stamp, negative before it: 97500 gives -2.5, which takes the age from
        // 500 to -2000 ms.
        const double x = (c.lms - 100000.0) / 1000.0;
        const double rate = c.id == 9 ? 4e-9 : 0.0;
        const double d0 = stored->doppler;
        const TpMeSatAid* p = mgr.GetSatAid(c.id, c.lms);
        ASSERT_NE(p, nullptr);
        // A query before the stamp can take the age below 0: it wraps as a 32-bit word.
        EXPECT_EQ(static_cast<int32_t>(p->ageMs), 500 + std::llround(x * 1000.0));
        // For satellite 9 three seconds on: 0.07 - 6e-6 + 0.5 x 4e-9 x 9 = 0.069994018 s.
        EXPECT_NEAR(p->rxTimeOffsetS, 0.07 + d0 * x + 0.5 * rate * x * x, 1e-15) << c.lms;
        // The distance in time counts without its sign: 2.5 s before the stamp gives 1e-6 + 2.5e-8
        // = 1.025e-6 s.
        EXPECT_NEAR(p->rxTimeOffsetUncS, 1e-6 + 1e-8 * std::fabs(x), 1e-18) << "grows both ways";
        EXPECT_NEAR(p->doppler, d0 + rate * x, 1e-18);
        // The Doppler's own uncertainty is passed on as stored, however far the query is from the
        // stamp.
        EXPECT_EQ(p->dopplerUnc, 1e-8);
    }
    // The stored record itself is never changed by a query.
    EXPECT_EQ(mgr.FindSatAid(5)->rxTimeOffsetS, 0.07);
    // Several queries have run by now; had they moved the stored record, later ones would have
    // added up their offsets.
    EXPECT_EQ(mgr.FindSatAid(5)->ageMs, 500u);
}

TEST_F(SatAidTest, SystemTimeAtAChipTime)
{
    mgr.SetSatAidSet(set);
    double unc = 0.0;
    // 1.5 s after the stamp. The uncertainty comes back as stored and does not grow with the
    // distance.
    EXPECT_DOUBLE_EQ(mgr.GetAidSysTm(101500, &unc, false), 345601.5);
    EXPECT_EQ(unc, 0.002);
    // The last argument selects GLONASS time. A chip time before the stamp counts backwards: 10800
    // - 1 = 10799 s.
    EXPECT_DOUBLE_EQ(mgr.GetAidSysTm(99000, &unc, true), 10799.0);
    EXPECT_EQ(unc, 0.004);
    // The uncertainty pointer may be null when the caller wants just the time.
    EXPECT_DOUBLE_EQ(mgr.GetAidSysTm(100000, nullptr, false), 345600.0);

    // Chip milliseconds wrap: a time just past the wrap is shortly after a stamp before it.
    set.refTimeMs = 0xFFFFFF00u;
    mgr.SetSatAidSet(set);
    // The stamp lies 256 ms before the wrap and the query 256 ms after it, so 512 ms have passed.
    // The difference has to be taken in 32 bits and read as signed, or this case and the earlier
    // 99000 could not both hold.
    EXPECT_DOUBLE_EQ(mgr.GetAidSysTm(0x100, nullptr, false), 345600.0 + 0.512);
}

} // namespace
