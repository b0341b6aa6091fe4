// Measurement store: current Dopplers and their ten-minute memory, the GPS hold-over, the
// signal environment, and the initial Dopplers and signal environment written to and read
// back from compact records.
#include "TpPeMsmtMgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpPeOscModel.h"
#include "TpUtlSlogCodec.h"

namespace {

// Keeps each WriteNv call as one line and ignores the phase.
struct Lines : TpUtlSlogOutput {
    std::vector<std::string> lines;
    void WriteNv(uint8_t, const uint8_t* bytes, uint32_t length) override
    {
        lines.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }
};

// Decodes the record written to out (null when it does not decode).
TpUtlSlogCodec* Decode(TpUtlSlogDecoder& decoder, const Lines& out)
{
    // Holds the result of the last line, so an earlier success does not hide a later null. The
    // decoder belongs to the caller and is still alive when the returned pointer is used.
    TpUtlSlogCodec* got = nullptr;
    for (const std::string& line : out.lines)
        got = decoder.DecodeLine(line.c_str(), 1);
    return got;
}

struct SvEntry {
    uint16_t id;
    bool usable;
    float power;
    double dop;
};

// Fills m.sv from slot 0 in list order, so a satellite's place in the list is the index the tests
// expect from GetIndex. The list must not be longer than m.sv.
TpMeas MakeMeas(uint32_t lms, std::initializer_list<SvEntry> svs)
{
    TpMeas m;
    m.timeLms = lms;
    int i = 0;
    for (const SvEntry& s : svs) {
        TpMeasSv& sv = m.sv[i++];
        sv.svId = s.id;
        // Usable in these tests means having the code lock flag; without it the satellite still
        // counts as measured.
        if (s.usable)
            sv.flags.Set(TP_MEAS_CL);
        sv.ss = s.power;
        sv.dop = s.dop;
        // Fixed start values for the hold-over test, which works out the carried-forward bias and
        // range from them.
        sv.rstBias = 100.0;
        sv.range = 2.0e7;
        sv.rangeRate = 500.0;
    }
    return m;
}

class MsmtMgrTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: mgr keeps a pointer to osc, so osc
    // has to come before it.
    PublishedLog log;
    TpPeOscModel osc;
    TpPeMsmtMgr mgr{nullptr, &osc};
};

TEST_F(MsmtMgrTest, CurrentDopplerKeptTenMinutesAfterLoss)
{
    // The corrected Doppler is the measured one less this offset: 1e-6 - 2e-7 = 8e-7.
    osc.offset = 2e-7;
    mgr.CurrentDoppler(MakeMeas(1000, {{5, true, -130, 1e-6}, {6, false, -130, 3e-6}}), 24);
    EXPECT_TRUE(mgr.GetMeasuredSet().IsSet(6));
    EXPECT_FALSE(mgr.GetUsableSet().IsSet(6));
    EXPECT_FALSE(mgr.HasCurrentDoppler(6));
    EXPECT_DOUBLE_EQ(1e-6, mgr.GetCurrentDoppler(5));
    EXPECT_DOUBLE_EQ(8e-7, mgr.GetCorrectedDoppler(5));
    EXPECT_EQ(0, mgr.GetIndex(5));
    EXPECT_EQ(1000u, mgr.GetTimeLms());

    // 601000 - 1000 is exactly the ten-minute limit and still counts as kept. The Doppler is
    // remembered although satellite 5 has no slot in the new set, hence index 0xFF.
    mgr.CurrentDoppler(MakeMeas(601000, {{7, true, -130, 0.0}}), 24); // lost 600000 ms
    EXPECT_TRUE(mgr.HasCurrentDoppler(5));
    EXPECT_EQ(0xFF, mgr.GetIndex(5));
    EXPECT_EQ(1000u, mgr.GetPreviousMeas().timeLms);
    mgr.CurrentDoppler(MakeMeas(601001, {{7, true, -130, 0.0}}), 24); // one more ms
    EXPECT_FALSE(mgr.HasCurrentDoppler(5));
    // Asking with HasCurrentDoppler logs nothing. Reading a Doppler that is gone returns 0 and
    // logs one assert, so callers should ask first.
    EXPECT_TRUE(log.sink.asserts.empty());
    EXPECT_EQ(0.0, mgr.GetCurrentDoppler(5));
    EXPECT_EQ(1u, log.sink.asserts.size());
}

TEST_F(MsmtMgrTest, MaximumCountLimitsUsableSatellites)
{
    mgr.CurrentDoppler(
        MakeMeas(1000,
            {{1, true, -130, 0}, {2, false, -130, 0}, {3, true, -130, 0}, {4, true, -130, 0}}),
        2);
    // The limit counts usable satellites, not entries: 1 and 3 fill it, 2 is passed over, and 4
    // comes too late. Satellite 3 still has index 2, because the unusable entry keeps its slot.
    EXPECT_EQ(2, mgr.GetUsableSet().Count());
    EXPECT_TRUE(mgr.GetUsableSet().IsSet(3));
    EXPECT_FALSE(mgr.GetUsableSet().IsSet(4));
    EXPECT_EQ(2, mgr.GetIndex(3));
}

TEST_F(MsmtMgrTest, HoldOverKeepsGpsMeasurementsThreeSeconds)
{
    const auto both
        = {SvEntry{7, true, -140, 0}, SvEntry{60, true, -140, 0}, SvEntry{8, true, -153, 0}};
    mgr.CurrentDoppler(MakeMeas(1000, both), 24);
    // One usable set is not enough; the second in a row starts the hold.
    mgr.CurrentDoppler(MakeMeas(2000, both), 24);
    // Usable twice above -153 dBm: held. GLONASS and a -153 dBm satellite are not.
    EXPECT_TRUE(mgr.GetHeldSet().IsSet(7));
    EXPECT_FALSE(mgr.GetHeldSet().IsSet(60));
    EXPECT_FALSE(mgr.GetHeldSet().IsSet(8));
    ASSERT_NE(nullptr, mgr.GetMeas(7, false)); // from the current set
    EXPECT_EQ(2000u, mgr.GetCurrentMeas().timeLms);

    // Satellite 7 disappears: its record ages and is carried forward by its rates.
    for (uint32_t t = 3000; t <= 5000; t += 1000) {
        // Age counts from the last set with satellite 7, at 2000 ms, so the three rounds give
        // 1000, 2000 and 3000 ms, the last of these still being held.
        mgr.CurrentDoppler(MakeMeas(t, {{9, true, -130, 0}}), 24);
        ASSERT_TRUE(mgr.GetHeldSet().IsSet(7)) << t;
        EXPECT_EQ(t - 2000.0, mgr.GetHeldAge(7));
    }
    const TpMeasSv* held = mgr.GetMeas(7, true);
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(7, held->svId);
    // Three seconds on from the values in MakeMeas: the bias goes from 100 to 103, and the range
    // grows by 500 * 3 = 1500.
    EXPECT_DOUBLE_EQ(103.0, held->rstBias);
    EXPECT_DOUBLE_EQ(2.0e7 + 1500.0, held->range);
    EXPECT_EQ(held, mgr.GetHeldMeas(7));
    mgr.CurrentDoppler(MakeMeas(6000, {{9, true, -130, 0}}), 24); // 4000 ms: dropped
    EXPECT_FALSE(mgr.GetHeldSet().IsSet(7));
    EXPECT_TRUE(log.sink.asserts.empty());
    // Each failed lookup returns null and logs one assert, which makes two after the empty list
    // checked just before.
    EXPECT_EQ(nullptr, mgr.GetMeas(7, true));  // neither measured nor held
    EXPECT_EQ(nullptr, mgr.GetMeas(7, false)); // hold-over not allowed
    EXPECT_EQ(2u, log.sink.asserts.size());
}

TEST_F(MsmtMgrTest, SatelliteUsableAgainLeavesHoldOverAtOnce)
{
    const auto seven = {SvEntry{7, true, -140, 0}};
    mgr.CurrentDoppler(MakeMeas(1000, seven), 24);
    mgr.CurrentDoppler(MakeMeas(2000, seven), 24);
    // Satellite 7 was held after two usable sets, but being present without lock ends the hold at
    // once, with no three-second grace.
    mgr.CurrentDoppler(MakeMeas(3000, {{7, false, -140, 0}}), 24);
    // Measured without code lock: any other GPS entry of the set is dropped.
    EXPECT_FALSE(mgr.GetHeldSet().IsSet(7));
    mgr.CurrentDoppler(MakeMeas(4000, {{9, true, -140, 0}}), 24);
    mgr.CurrentDoppler(MakeMeas(5000, {{9, true, -140, 0}}), 24);
    EXPECT_TRUE(mgr.GetHeldSet().IsSet(9));
    // Satellite 9 is absent here and lives on in the hold-over, which sets up its return in the
    // next set.
    mgr.CurrentDoppler(MakeMeas(6000, {{8, true, -140, 0}}), 24);
    EXPECT_TRUE(mgr.GetHeldSet().IsSet(9));
    // The set at 6000 did not contain satellite 9, so this is its first usable set again; it has
    // to be usable twice in a row before it is held anew.
    mgr.CurrentDoppler(MakeMeas(7000, {{9, true, -140, 0}}), 24); // back, not usable before
    EXPECT_FALSE(mgr.GetHeldSet().IsSet(9));
    EXPECT_EQ(0.0, mgr.GetHeldAge(9));
}

TEST_F(MsmtMgrTest, SignalEnvironmentNeedsFourLevels)
{
    // Three levels are one too few, so both values stay at 0.
    mgr.CurrentDoppler(
        MakeMeas(1000, {{1, true, -130, 0}, {2, true, -135, 0}, {3, true, -140, 0}}), 24);
    EXPECT_EQ(0.0f, mgr.GetSignalEnvAverage());
    EXPECT_EQ(0.0f, mgr.GetSignalEnvCurrent());
    // The weakest satellite comes first, which shows that the four are picked by level and not by
    // slot: (-130 - 135 - 140 - 145) / 4 = -137.5.
    const auto five = {SvEntry{1, true, -150, 0}, SvEntry{2, true, -130, 0},
        SvEntry{3, true, -135, 0}, SvEntry{4, true, -140, 0}, SvEntry{5, true, -145, 0}};
    mgr.CurrentDoppler(MakeMeas(2000, five), 24);
    EXPECT_FLOAT_EQ(-137.5f, mgr.GetSignalEnvAverage()); // the four highest
    // The current value is the average measured from -130: -137.5 + 130 = -7.5.
    EXPECT_FLOAT_EQ(-7.5f, mgr.GetSignalEnvCurrent());
    // Later sets are blended in with a weight of 1/60. The old average is 60 above or below
    // nothing else than this level: (-77.5 + 137.5) / 60 = 1, so it moves to -136.5 and the
    // current value to -6.5.
    const auto strong = {SvEntry{1, true, -77.5, 0}, SvEntry{2, true, -77.5, 0},
        SvEntry{3, true, -77.5, 0}, SvEntry{4, true, -77.5, 0}};
    mgr.CurrentDoppler(MakeMeas(3000, strong), 24);
    EXPECT_NEAR(-137.5 * 0.9833333 - 77.5 * 0.0166667, mgr.GetSignalEnvAverage(), 1e-3);
    EXPECT_NEAR(-6.5, mgr.GetSignalEnvCurrent(), 1e-3); // moved by 1: stored
}

// The record carries each current Doppler with the oscillator offset added back; read again, the
// Dopplers aid the search only once the time manager found the sleep short, and only while the
// sets are from the chip's first 20 s.
TEST_F(MsmtMgrTest, InitialDopplersRoundTripThroughRecord)
{
    osc.offset = 1e-7;
    mgr.CurrentDoppler(MakeMeas(1000, {{3, true, -130, 1e-6}, {40, true, -130, -2e-6}}), 24);
    Lines out;
    mgr.WriteInitialDopplers(&out);
    TpUtlSlogDecoder decoder;
    TpUtlSlogCodec* record = Decode(decoder, out);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(TpPeMsmtMgr::kRecordInitialDopplers, record->Type());
    EXPECT_EQ(1u, record->SubType());

    // A second manager stands for the next run; apart from the shared oscillator model, the record
    // is its sole input.
    TpPeMsmtMgr next(nullptr, &osc);
    next.ReadInitialDopplers(*record);
    EXPECT_FALSE(next.AreInitialDopplersValid()) << "the sleep is not known yet";
    next.SetInitialDopplersValid(true);
    EXPECT_TRUE(next.AreInitialDopplersValid());
    EXPECT_NE(
        std::string::npos, log.sink.Joined().find("InitialDopplers: Setting validitiy to TRUE"));
    ASSERT_EQ(2, next.GetInitialDopplerCount());
    EXPECT_EQ(3, next.GetInitialDoppler(0).svId);
    // 1e-6 measured plus the offset of 1e-7; for satellite 40 it is -2e-6 + 1e-7 = -1.9e-6.
    EXPECT_DOUBLE_EQ(1.1e-6, next.GetInitialDoppler(0).doppler);
    EXPECT_EQ(40, next.GetInitialDoppler(1).svId);
    EXPECT_DOUBLE_EQ(-1.9e-6, next.GetInitialDoppler(1).doppler);
    EXPECT_TRUE(next.GetInitialDopplerSet().IsSet(40));
    // The limit is exclusive: 19999 ms keeps the Dopplers valid, 20000 ms ends them.
    next.CurrentDoppler(MakeMeas(19999, {{3, true, -130, 1e-6}}), 24);
    EXPECT_TRUE(next.AreInitialDopplersValid());
    next.CurrentDoppler(MakeMeas(20000, {{3, true, -130, 1e-6}}), 24);
    EXPECT_FALSE(next.AreInitialDopplersValid()) << "past the chip's first 20 s";

    // A verdict without a record read in this run gives nothing to use.
    TpPeMsmtMgr unread(nullptr, &osc);
    unread.SetInitialDopplersValid(true);
    EXPECT_FALSE(unread.AreInitialDopplersValid());
}

TEST_F(MsmtMgrTest, EmptyOrShortInitialDopplerRecordInvalidates)
{
    // A count of zero is well formed but leaves nothing to use, so the result is invalid just as
    // for a broken record.
    TpUtlSlogCodec empty;
    empty.StartRecord(TpPeMsmtMgr::kRecordInitialDopplers, 1);
    empty.PutU8(0);
    mgr.ReadInitialDopplers(empty);
    EXPECT_FALSE(mgr.AreInitialDopplersValid());
    EXPECT_NE(
        std::string::npos, log.sink.Joined().find("InitialDopplers: Setting validitiy to FALSE"));

    // Layout is a count byte, then a satellite id byte and a double for each entry. The one
    // complete entry is thrown away with the rest, so the count ends at 0 and not at 1.
    TpUtlSlogCodec shortRecord; // says three, holds one
    shortRecord.StartRecord(TpPeMsmtMgr::kRecordInitialDopplers, 1);
    shortRecord.PutU8(3);
    shortRecord.PutU8(5);
    shortRecord.PutDouble(1e-6);
    mgr.ReadInitialDopplers(shortRecord);
    EXPECT_FALSE(mgr.AreInitialDopplersValid());
    EXPECT_EQ(0, mgr.GetInitialDopplerCount());
}

TEST_F(MsmtMgrTest, SignalEnvironmentRoundTripThroughRecord)
{
    // Four equal levels of -130 give an average of -130 and a current value of 0, the pair
    // expected after reading back.
    mgr.CurrentDoppler(
        MakeMeas(
            1000, {{1, true, -130, 0}, {2, true, -130, 0}, {3, true, -130, 0}, {4, true, -130, 0}}),
        24);
    Lines out;
    mgr.WriteSignalEnv(&out);
    TpUtlSlogDecoder decoder;
    TpUtlSlogCodec* record = Decode(decoder, out);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(TpPeMsmtMgr::kRecordSignalEnv, record->Type());
    TpPeMsmtMgr next(nullptr, &osc);
    next.ReadSignalEnv(*record);
    EXPECT_FLOAT_EQ(0.0f, next.GetSignalEnvCurrent());
    EXPECT_FLOAT_EQ(-130.0f, next.GetSignalEnvAverage());
}

TEST_F(MsmtMgrTest, SatelliteRecords)
{
    // The record is returned by reference, so the changes below are made in the manager's own
    // table.
    TpPeSvRecord& r = mgr.GetSvRecord(12);
    EXPECT_EQ(1000.0, r.values[3]);
    EXPECT_EQ(0.0, r.values[0]);
    EXPECT_EQ(-1, r.index1);
    EXPECT_EQ(-1, r.index2);
    r.index1 = 4;
    r.set.Set(9);
    r.value32 = 77;
    TpPeSvRecord copy;
    copy.Assign(r);
    EXPECT_TRUE(copy.set.IsSet(9));
    EXPECT_EQ(77u, copy.value32);
    // ResetSvRecords puts the indexes back to -1 but leaves value32 alone; the full Reset clears
    // that too.
    mgr.ResetSvRecords();
    EXPECT_EQ(-1, mgr.GetSvRecord(12).index1);
    EXPECT_EQ(77u, mgr.GetSvRecord(12).value32);
    mgr.Reset();
    EXPECT_EQ(0u, mgr.GetSvRecord(12).value32);
    EXPECT_TRUE(log.sink.asserts.empty());
    // An id past the table logs an assert, and the call still returns a reference.
    mgr.GetSvRecord(71);
    EXPECT_EQ(1u, log.sink.asserts.size());
}

} // namespace
