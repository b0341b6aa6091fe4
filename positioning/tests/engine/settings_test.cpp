// Engine settings: defaults and their start-up log, frequency plans, the flag word, field
// setters, satellite filtering and the PQY error test setting.
#include <gtest/gtest.h>

#include <string>

#include "FakeLogSink.h"
#include "TpGpsCalendar.h"
#include "TpSettings.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    // Returns only what Log writes: earlier lines are cleared first, and each line loses its
    // nine-character prefix before they are joined. A line shorter than the prefix would make
    // substr throw.
    std::string LogText()
    {
        log_.sink.lines.clear();
        settings_.Log();
        std::string text;
        for (const std::string& l : log_.sink.lines)
            text += l.substr(9);
        return text;
    }
    // Must stay declared before settings_, since members are constructed in this order and the
    // settings are then built with the log already published.
    PublishedLog log_;
    TpSettings settings_;
};

TEST_F(SettingsTest, FreshObjectLogsItsDefaults)
{
    EXPECT_EQ(LogText(),
        "SetLogFacMask(0x00000007)\n"
        "SetLogPriMask(0x000000FF)\n"
        "TP_RF_TYPE(1) TP_FREQ_PLAN(1) - 10000,2000,100,-,10000,TCXO, 0 dB 0.0 dB\n"
        "DYN_MODE(A)\n"
        "FeatureSet 01 06 08 \n"
        "PSF 0x0\n"
        // The built-in GPS almanac's reference, 2011-09-11 21:05:36: GPS week 1653 began that
        // Sunday, so 1653 * 604800 + 75936 seconds.
        "Build FCT(999810336l)\n");
    EXPECT_EQ(settings_.GetWait4UserTimeout(), 16000u);
    TpFarStart far;
    // Fills the caller's struct. The defaults amount to three hours for trustPosS and three
    // minutes for clearPosS.
    settings_.GetFarStart(&far);
    EXPECT_EQ(far.enabled, 1);
    EXPECT_EQ(far.trustPosS, 10800u);
    EXPECT_EQ(far.clearPosS, 180u);
    EXPECT_EQ(far.periodS, 45u);
    EXPECT_EQ(far.durationS, 4u);
    EXPECT_DOUBLE_EQ(settings_.GetClockVariationFactor(), 1.0);
    EXPECT_FALSE(settings_.IsNullMe());
}

// The almanac's reference date is a UTC date: once the process knows GPS - UTC (here 15 s), a
// new engine's settings put it on the GPS scale with that offset.
TEST_F(SettingsTest, DefaultAlmanacDateTakesTheKnownUtcOffset)
{
    // The offset is shared by the whole process, so it is saved and put back as soon as the second
    // object exists; otherwise later tests would see 15 s.
    const int32_t saved = TpGetUtcOffsetMs();
    TpSetUtcOffsetMs(15000);
    const TpSettings later;
    TpSetUtcOffsetMs(saved);
    // The offset is applied at construction. The fixture's object was built earlier and keeps its
    // date, while the new one has 15 s more: 999810336 + 15 = 999810351.
    EXPECT_EQ(settings_.GetDefaultAlmDate(), 999810336u);
    EXPECT_EQ(later.GetDefaultAlmDate(), 999810351u);
}

TEST_F(SettingsTest, FrequencyPlansSetOscillatorAndReference)
{
    struct Case {
        int32_t plan;
        uint32_t osc;
        uint32_t ref;
        double refTol;
        bool hasRef;
    } cases[] = {
        {17, 52000000, 10000000, 100e-9, false},
        {18, 10000000, 10000000, 100e-9, true},
        {20, 16369000, 26000000, 100e-9, true},
        {22, 16800000, 13000000, 100e-9, true},
        {29, 16367667, 26000000, 300e-9, true},
        {39, 26000000, 1625000, 300e-9, true},
        {41, 33600000, 26000000, 300e-9, true},
        {42, 10000000, 10000000, 500e-9, true},
    };
    for (const Case& c : cases) {
        // A fresh object for each plan keeps the reference of one case from carrying over into the
        // next. Plan 17 has none of its own and so shows the initial 10 MHz.
        TpSettings s;
        s.SetFrqPlan(c.plan);
        EXPECT_EQ(s.GetOscFreq(), c.osc) << c.plan;
        EXPECT_EQ(s.GetRefFreq(), c.ref) << c.plan;
        EXPECT_DOUBLE_EQ(s.GetRefTolerance(), c.refTol) << c.plan;
        EXPECT_EQ(s.HasRef(), c.hasRef) << c.plan;
        EXPECT_EQ(s.GetOscKind(), 3);
    }
    // A plan without reference keeps the previous reference frequency.
    settings_.SetFrqPlan(25);
    settings_.SetFrqPlan(44);
    // Plan 44 changes the oscillator but only marks the reference as absent; GetRefFreq still
    // returns a value, so callers must ask HasRef first.
    EXPECT_EQ(settings_.GetOscFreq(), 18260000u);
    EXPECT_EQ(settings_.GetRefFreq(), 10000000u);
    EXPECT_FALSE(settings_.HasRef());
    EXPECT_DOUBLE_EQ(settings_.GetRefTolerance(), 100e-9);
    EXPECT_TRUE(log_.sink.asserts.empty());
}

TEST_F(SettingsTest, UnsupportedPlansAreReportedAndKeepTheOscillator)
{
    // Gives known frequencies to compare with. Each refused plan must report once and leave 19.2
    // and 26 MHz alone, yet GetFrqPlan returns the refused number. Plan 40 is refused although 39
    // and 41 are supported.
    settings_.SetFrqPlan(24);
    for (int32_t plan : {40, 0, 46}) {
        log_.sink.asserts.clear();
        settings_.SetFrqPlan(plan);
        EXPECT_EQ(log_.sink.asserts.size(), 1u) << plan;
        EXPECT_EQ(settings_.GetFrqPlan(), plan);
        EXPECT_EQ(settings_.GetOscFreq(), 19200000u);
        EXPECT_EQ(settings_.GetRefFreq(), 26000000u);
    }
}

TEST_F(SettingsTest, PsfWordChecksAndClockFactor)
{
    // Bits 0x8 and 0x10 together are reported, but the word is stored all the same. Bits 0x1 and
    // 0x2 together are reported too, which makes two.
    settings_.SetPsf(0x18);
    EXPECT_EQ(log_.sink.asserts.size(), 1u);
    EXPECT_EQ(settings_.GetPsf(), 0x18u);
    settings_.SetPsf(0x3);
    EXPECT_EQ(log_.sink.asserts.size(), 2u);
    log_.sink.asserts.clear();
    TpSettings s;
    s.SetPsf(0x8);
    EXPECT_DOUBLE_EQ(s.GetClockVariationFactor(), 3.0);
    s.SetPsf(0);
    // The factor is raised to 3.0 by bit 0x8 and isn't lowered when the word is cleared.
    EXPECT_DOUBLE_EQ(s.GetClockVariationFactor(), 3.0);
    EXPECT_TRUE(log_.sink.asserts.empty());
    s.SetLsq(true);
    EXPECT_TRUE(s.IsLsqEnabled());
    // SetLsq keeps its state in the flag word as bit 0x1000, the only bit left after the word was
    // cleared above.
    EXPECT_EQ(s.GetPsf(), 0x1000u);
    s.SetLsq(false);
    EXPECT_FALSE(s.IsLsqEnabled());
}

TEST_F(SettingsTest, LogNamesPsfBitsModeAndReference)
{
    settings_.SetFrqPlan(23);
    settings_.SetRfAtt(6);
    settings_.SetDbValue(4.0);
    settings_.SetDynMode(DYN_VEHICLE);
    settings_.SetFeature(6, false);
    settings_.SetFeature(2, true);
    // The nine bits add up to 0x82ed1, the value in the log, and each one produces its own line of
    // text after it.
    settings_.SetPsf(0x1 | 0x10 | 0x40 | 0x80 | 0x200 | 0x400 | 0x800 | 0x2000 | 0x80000);
    const std::string text = LogText();
    EXPECT_NE(
        text.find("TP_RF_TYPE(1) TP_FREQ_PLAN(23) - 16800,2000,100,G,26000,TCXO, 6 dB 4.0 dB\n"),
        std::string::npos)
        << text;
    // Turning feature 6 off and 2 on changes the default list 01 06 08 into 01 02 08, printed in
    // ascending order.
    EXPECT_NE(text.find("DYN_MODE(V)\nFeatureSet 01 02 08 \n"), std::string::npos) << text;
    EXPECT_NE(text.find("PSF 0x82ed1\n"
                        "PSF SS high\n"
                        "PSF Clk Variations high\n"
                        "PSF Lower detection thresholds used\n"
                        "PSF expecting large clock offset\n"
                        "PSF analog IF output: glonass\n"
                        "PSF enabling pedestrian virtual DR\n"
                        "PSF early measurement\n"
                        "PSF enable wide binning\n"
                        "PSF disable clamping\n"
                        "Build FCT("),
        std::string::npos)
        << text;
}

TEST_F(SettingsTest, FieldSetters)
{
    settings_.SetConfigText("0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCD");
    // The 50-character input is cut to its first 29 characters and stays terminated. The shorter
    // text that follows must leave nothing of the longer one behind.
    EXPECT_STREQ(settings_.GetConfigText(), "0123456789abcdefghijklmnopqrs");
    settings_.SetConfigText("short");
    EXPECT_STREQ(settings_.GetConfigText(), "short");
    settings_.SetBurstMode(1, 4, 9);
    EXPECT_EQ(settings_.GetBurstOn(), 1);
    EXPECT_EQ(settings_.GetBurstValue2(), 9);
    settings_.SetWarmStandbyTimeouts(1000, 2000);
    EXPECT_EQ(settings_.GetWarmStandbyTimeout2(), 2000u);
    settings_.SetNvWritePeriod(60000);
    settings_.SetCntinOffset(-250);
    settings_.SetNullMe();
    // Nine bits are set, so this shows that the mask isn't cut to eight.
    settings_.SetLogPriMask(0x1FF);
    EXPECT_EQ(settings_.GetNvWritePeriod(), 60000u);
    EXPECT_EQ(settings_.GetCntinOffset(), -250);
    EXPECT_TRUE(settings_.IsNullMe());
    EXPECT_EQ(settings_.GetLogPriMask(), 0x1FFu);
}

TEST_F(SettingsTest, FilterDropsExcludedConstellations)
{
    TpUtlSet set;
    set.Set(5);
    set.Set(40);
    set.Set(60);
    // The second flag drops satellite 40 and leaves 5 and 60. The later call sets the other three
    // flags instead, which drops 5, 60 and 70.
    settings_.SetExclusions(0, 1, 0, 0);
    settings_.FilterSatSet(set);
    EXPECT_TRUE(settings_.GetSatSet().IsSet(5));
    EXPECT_FALSE(settings_.GetSatSet().IsSet(40));
    EXPECT_TRUE(settings_.GetSatSet().IsSet(60));
    settings_.SetExclusions(1, 0, 1, 1);
    set.Set(70);
    // Each call filters the set it is given, not the previous result: 40 was dropped before and is
    // back now. The caller's set must therefore have been left unchanged by the first call.
    settings_.FilterSatSet(set);
    EXPECT_EQ(settings_.GetSatSet().Count(), 1);
    EXPECT_TRUE(settings_.GetSatSet().IsSet(40));
}

TEST_F(SettingsTest, PqyErrorSettingIsRepeatableAndKept)
{
    // Until the test is enabled, the setting is all zero whatever the seed.
    TpPqyErrorSetting off = settings_.GetPqyErrorSetting(7);
    EXPECT_EQ(off.sat1, 0);
    EXPECT_EQ(off.distance, 0u);
    settings_.EnablePqyQaTest();
    // A second object with the same seed must choose the same satellites and distance, so the
    // choice depends on the seed and not on the object.
    TpSettings other;
    other.EnablePqyQaTest();
    TpPqyErrorSetting a = settings_.GetPqyErrorSetting(1234);
    TpPqyErrorSetting b = other.GetPqyErrorSetting(1234);
    EXPECT_NE(a.sat1, 0);
    EXPECT_EQ(a.sat1, b.sat1);
    EXPECT_EQ(a.sat2, b.sat2);
    EXPECT_EQ(a.distance, b.distance);
    // The chosen distance lies from 1000 up to, but not including, 1000000.
    EXPECT_GE(a.distance, 1000u);
    EXPECT_LT(a.distance, 1000000u);
    // Once chosen it is returned unchanged, whatever the seed.
    TpPqyErrorSetting again = settings_.GetPqyErrorSetting(99);
    EXPECT_EQ(again.sat1, a.sat1);
    EXPECT_EQ(again.distance, a.distance);
}

} // namespace

namespace {

TEST(SettingsRecordTest, CompactRecordOnlyWhenWanted)
{
    // Uses its own log instead of the fixture's, because the facility mask has to be set from the
    // start.
    PublishedLog log(0xFF, 0x1); // facility 2 off: no compact records
    TpSettings settings;
    settings.WriteRecord();
    EXPECT_TRUE(log.sink.lines.empty());
    // 0x5 is bits 0 and 2, so facility 2 is now on and the same call writes its record. The mask
    // takes effect at once, without a new settings object.
    log.log.SetFacilityMask(0x5);
    settings.WriteRecord();
    ASSERT_FALSE(log.sink.lines.empty());
    EXPECT_NE(log.sink.lines[0].find("@^@st"), std::string::npos) << log.sink.lines[0];
}

} // namespace
