// Standard sentences: time text, GGA, RMC, GSA and GSV forms, the order of a pass and of a
// whole burst, and what happens when a sentence does not fit its buffer.
#include "TpPeNmeaGen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FakeLogSink.h"
#include "FixTestData.h"
#include "TpSettings.h"

namespace {

// Satellite ids form one continuous range split by constellation: 1 to 51, 52 to 65 and 66 to 70.
// The gps switch covers the whole first band.
TpUtlSet SatSet(bool gps, bool glonass, bool qzss)
{
    TpUtlSet set;
    if (gps)
        for (int id = 1; id <= 51; ++id)
            set.Set(id);
    if (glonass)
        for (int id = 52; id <= 65; ++id)
            set.Set(id);
    if (qzss)
        for (int id = 66; id <= 70; ++id)
            set.Set(id);
    return set;
}

class NmeaGenTest : public ::testing::Test {
protected:
    // Tests that create a generator call this first, so the settings are complete by then.
    void UseConstellations(bool gps, bool glonass, bool qzss)
    {
        settings.FilterSatSet(SatSet(gps, glonass, qzss));
    }
    std::string Body(void (*build)(const TpPe_FixStatus&, char*, uint32_t), const TpPe_FixStatus& f)
    {
        // The time text is a global that the GGA and RMC builders print. Formatting it first is
        // needed, or the sentence would carry the time of an earlier test or case.
        TpPeNmeaGen::FormatUtcTime(f);
        char buffer[256];
        build(f, buffer, sizeof buffer);
        return CheckedBody(buffer);
    }

    PublishedLog log;
    TpSettings settings;
    // A fresh copy for each test, so a test may change fields freely; within a test the changes
    // stay from one case to the next.
    TpPe_FixStatus fix = MakeValidFix();
};

TEST_F(NmeaGenTest, ChecksumMatchesKnownSentence)
{
    // The buffer needs room for five more characters, the star, two hex digits, CR and LF, and
    // their number is what the call returns.
    char s[128] = "$GPGGA,123456.78,4807.038000,N,01131.000000,E,1,08,0.9,545.4,M,46.9,M,,";
    EXPECT_EQ(5, TpPeNmeaGen::AppendChecksum(s));
    EXPECT_STREQ(
        "$GPGGA,123456.78,4807.038000,N,01131.000000,E,1,08,0.9,545.4,M,46.9,M,,*6C\r\n", s);
}

TEST_F(NmeaGenTest, TimeTextRoundsAndCarries)
{
    // Milliseconds are rounded to hundredths: 4 gives .00 and 5 gives .01. At 12:34:59.995 the
    // carry runs through seconds into minutes. At 23:59:59.996 it would reach the next day while
    // the date stayed behind, so the text stops at .99. A leap second, 60, is printed as it is.
    struct Case {
        int16_t h, m, s, ms;
        const char* text;
    } cases[] = {
        {12, 34, 56, 780, "123456.78"},
        {1, 2, 3, 4, "010203.00"},
        {1, 2, 3, 5, "010203.01"},
        {12, 34, 59, 995, "123500.00"},
        {10, 59, 59, 999, "110000.00"},
        {23, 59, 59, 996, "235959.99"},
        {23, 59, 60, 500, "235960.50"},
    };
    for (const Case& c : cases) {
        fix.utc.hour = c.h;
        fix.utc.minute = c.m;
        fix.utc.second = c.s;
        fix.utc.millisecond = c.ms;
        TpPeNmeaGen::FormatUtcTime(fix);
        EXPECT_STREQ(c.text, g_TpPeNmeaTimeText) << c.h << ":" << c.m << ":" << c.s << "." << c.ms;
    }
}

TEST_F(NmeaGenTest, GgaAndRmcOfValidAndInvalidFix)
{
    EXPECT_EQ("GPGGA,123456.78,4807.500000,N,01130.000000,E,1,08,0.9,545.4,M,46.9,M,,",
        Body(TpPeNmeaGen::BuildGga, fix));
    EXPECT_EQ("GPRMC,123456.78,A,4807.500000,N,01130.000000,E,022.4,084.4,161226,,,A",
        Body(TpPeNmeaGen::BuildRmc, fix));
    // Without a valid position its fields, the altitude, speed and course go empty but keep their
    // commas, so the later fields do not shift. Time, date and satellite count are still written.
    fix.positionValid = 0;
    EXPECT_EQ("GPGGA,123456.78,,,,,0,08,0.9,,M,,M,,", Body(TpPeNmeaGen::BuildGga, fix));
    EXPECT_EQ("GPRMC,123456.78,V,,,,,,,161226,,,N", Body(TpPeNmeaGen::BuildRmc, fix));
    // The date carries the year modulo 100 in two digits.
    for (const auto& [year, date] : std::vector<std::pair<int16_t, std::string>>{
             {2100, ",161200,"}, {2009, ",161209,"}, {1999, ",161299,"}}) {
        fix.utc.year = year;
        EXPECT_NE(std::string::npos, Body(TpPeNmeaGen::BuildRmc, fix).find(date)) << year;
    }
}

TEST_F(NmeaGenTest, QualityAndModeFollowFixTypeAndSatellites)
{
    // The fix type is looked at before the satellite count: types 4 and 7 give quality 7 and mode
    // M even with no satellite used. Without a valid position the quality is 0, yet those two
    // types keep mode M where others give N. The count of 65535 shows that a large value is not
    // taken as negative.
    struct Case {
        uint8_t valid;
        uint32_t flags;
        uint16_t used;
        int32_t type;
        const char* quality;
        const char* mode;
    } cases[] = {
        // One satellite used is already "at least one": quality 1 and mode A, not 6 and E.
        {1, 0, 8, 3, "1", "A"}, {1, 0, 1, 3, "1", "A"}, {1, 0, 2, 3, "1", "A"},
        {1, 0, 0, 3, "6", "E"}, {1, 0, 65535, 3, "1", "A"},
        // Only fix types 4 and 7 are estimated: their neighbours keep the satellite rule.
        {1, 0, 8, 4, "7", "M"}, {1, 0, 8, 7, "7", "M"}, {1, 0, 0, 4, "7", "M"},
        {1, 0, 8, 5, "1", "A"}, {1, 0, 8, 6, "1", "A"}, {1, 0, 8, 8, "1", "A"},
        {1, 0, 0, 6, "6", "E"}, {0, 0, 8, 4, "0", "M"}, {0, 0, 8, 7, "0", "M"},
        {0, 0, 8, 3, "0", "N"}, {0, 0, 0, 3, "0", "N"},
        {1, TP_FIX_FLAG_NO_REPORT, 8, 3, "0", "N"}, // not to be reported as valid
    };
    for (const Case& c : cases) {
        fix.positionValid = c.valid;
        fix.fixFlags = c.flags;
        fix.usedSvCount = c.used;
        fix.fixType = c.type;
        const std::vector<std::string> gga = Fields(Body(TpPeNmeaGen::BuildGga, fix));
        const std::vector<std::string> rmc = Fields(Body(TpPeNmeaGen::BuildRmc, fix));
        // Stops the test before the fields are indexed. Field 6 of GGA is the quality, and the
        // mode is the last field of RMC.
        ASSERT_EQ(15u, gga.size());
        EXPECT_EQ(c.quality, gga[6]) << c.valid << " " << c.used << " " << c.type;
        EXPECT_EQ(c.mode, rmc.back()) << c.valid << " " << c.used << " " << c.type;
    }
    // The last case left the position flagged as not to be reported; fixFlags can stay that way
    // because the satellite count does not depend on it.
    fix.positionValid = 1;
    fix.fixType = 3;
    // GGA's count of satellites used stops at 12.
    for (const auto& [used, text] : std::vector<std::pair<uint16_t, std::string>>{
             {0, "00"}, {1, "01"}, {11, "11"}, {12, "12"}, {13, "12"}, {15, "12"}}) {
        fix.usedSvCount = used;
        EXPECT_EQ(text, Fields(Body(TpPeNmeaGen::BuildGga, fix))[7]) << used;
    }
}

TEST_F(NmeaGenTest, LatitudeLongitudeAndHemispheres)
{
    // Degrees take two digits for latitude and three for longitude, followed by minutes: -33.5 is
    // 33 degrees and 0.5 * 60 = 30 minutes south. Zero counts as north and east. -89.999999 leaves
    // 0.999999 * 60 = 59.99994 minutes and must not turn into 60.
    struct Case {
        double lat, lon;
        const char* text;
    } cases[] = {
        {-33.5, 151.25, "3330.000000,S,15115.000000,E"},
        {0.0, 0.0, "0000.000000,N,00000.000000,E"},
        {9.75, -0.125, "0945.000000,N,00007.500000,W"},
        {-89.999999, -179.5, "8959.999940,S,17930.000000,W"},
        // 20.1234567 minutes: the sixth decimal is truncated, not rounded up to 7.
        {10.335390945, -100.335390945, "1020.123456,N,10020.123456,W"},
    };
    for (const Case& c : cases) {
        fix.latitude = c.lat;
        fix.longitude = c.lon;
        const std::string gga = Body(TpPeNmeaGen::BuildGga, fix);
        // The commas on both sides make the whole fields match, so an extra leading digit would be
        // noticed.
        EXPECT_NE(std::string::npos, gga.find(std::string(",") + c.text + ",")) << gga;
        const std::string rmc = Body(TpPeNmeaGen::BuildRmc, fix);
        EXPECT_NE(std::string::npos, rmc.find(std::string(",A,") + c.text + ",")) << rmc;
    }
}

TEST_F(NmeaGenTest, SpeedAndCourseNeedValidFlagOfExactlyOne)
{
    // Any value other than 1 counts as not valid, including other non-zero ones such as 2, 3 and
    // 255. The two flags act on their own fields independently.
    struct Case {
        uint8_t speed, course;
        const char* fields;
    } cases[] = {{1, 1, ",022.4,084.4,"}, {2, 1, ",,084.4,"}, {1, 0, ",022.4,,"}, {0, 2, ",,,"},
        {3, 1, ",,084.4,"}, {1, 3, ",022.4,,"}, {255, 255, ",,,"}};
    for (const Case& c : cases) {
        fix.speedValid = c.speed;
        fix.courseValid = c.course;
        const std::string rmc = Body(TpPeNmeaGen::BuildRmc, fix);
        // The E of the longitude before and the date after pin the two fields to their place in
        // the sentence.
        EXPECT_NE(std::string::npos, rmc.find(std::string("E") + c.fields + "161226")) << rmc;
    }
}

// Runs one GSA or GSV series and returns the bodies.
std::vector<std::string> Series(TpPeNmeaGen& gen, bool gsa, const TpPe_FixStatus& fix)
{
    // The builder returns true with the last sentence of its series and keeps its position between
    // calls. The limit of 20 ends the loop if it should not finish. An empty buffer gets a marker,
    // since there is no checksum to verify.
    std::vector<std::string> out;
    for (int i = 0; i < 20; ++i) {
        char buffer[256];
        const bool done = gsa ? gen.BuildGsa(fix, buffer, sizeof buffer)
                              : gen.BuildGsv(fix, buffer, sizeof buffer);
        out.push_back(buffer[0] != '\0' ? CheckedBody(buffer) : std::string("<empty>"));
        if (done)
            break;
    }
    return out;
}

TEST_F(NmeaGenTest, GsaSeriesFollowsConstellationsInUse)
{
    // Bit n stands for number n + 1 within the constellation. GLONASS slots are printed with 64
    // added, giving 71 and 86, and SBAS index 3 becomes 32 + 3 = 35.
    fix.usedMask[TP_GNSS_GLONASS] = (1u << 6) | (1u << 21); // slots 7 and 22
    fix.usedMask[TP_GNSS_SBAS] = 1u << 2;                   // SBAS index 3 = 35
    fix.usedMask[TP_GNSS_QZSS] = 1u << 0;
    // Nine numbers and three empty fields fill the twelve places, then come the three dilution
    // values. The SBAS satellite is listed together with the GPS ones.
    const std::string gps = "02,04,05,09,12,17,24,25,35,,,,2.5,1.3,2.1";
    {
        UseConstellations(true, false, false);
        TpPeNmeaGen gen(&settings);
        // GPS satellites are listed twice, under GP and under GN. The GLONASS and QZSS satellites
        // set above are left out because the settings do not include them.
        EXPECT_EQ((std::vector<std::string>{"GPGSA,A,3," + gps, "GNGSA,A,3," + gps}),
            Series(gen, true, fix));
    }
    {
        UseConstellations(true, true, true);
        TpPeNmeaGen gen(&settings);
        EXPECT_EQ(
            (std::vector<std::string>{"GPGSA,A,3," + gps, "GNGSA,A,3," + gps,
                "GNGSA,A,3,71,86,,,,,,,,,,,2.5,1.3,2.1", "QZGSA,A,3,01,,,,,,,,,,,,2.5,1.3,2.1"}),
            Series(gen, true, fix));
    }
    {
        UseConstellations(false, true, false); // GP is always written, GN only for GLONASS
        TpPeNmeaGen gen(&settings);
        // An invalid position changes the fix mode from 3 to 1; the list of satellites stays.
        fix.positionValid = 0;
        const std::vector<std::string> s = Series(gen, true, fix);
        ASSERT_EQ(2u, s.size());
        EXPECT_EQ("GPGSA,A,1," + gps, s[0]);
        EXPECT_EQ("GNGSA,A,1,71,86,,,,,,,,,,,2.5,1.3,2.1", s[1]);
    }
}

TEST_F(NmeaGenTest, GsaListsAllUsedSatellitesBeyondTwelve)
{
    UseConstellations(true, false, false);
    TpPeNmeaGen gen(&settings);
    // Twenty satellites make the list longer than the usual twelve places: three leading fields,
    // numbers in fields 3 to 22, and the dilution values from field 23.
    fix.usedMask[TP_GNSS_GPS] = 0xFFFFFu; // 20 satellites
    const std::vector<std::string> f = Fields(Series(gen, true, fix)[0]);
    ASSERT_EQ(3u + 20u + 3u, f.size());
    EXPECT_EQ("01", f[3]);
    EXPECT_EQ("20", f[22]);
    EXPECT_EQ("2.5", f[23]);
}

TEST_F(NmeaGenTest, GsvGroupsPerTalkerWithOwnCounts)
{
    UseConstellations(true, true, false);
    TpPeNmeaGen gen(&settings);
    const std::vector<std::string> s = Series(gen, false, fix);
    // Four satellites fit in a sentence: nine for GPS need three and five for GLONASS need two.
    // Sentence total, sentence number and satellite count start afresh for each talker.
    ASSERT_EQ(5u, s.size());
    EXPECT_EQ("GPGSV,3,1,09,02,10,005,30,04,17,035,31,05,24,065,32,09,31,095,33", s[0]);
    EXPECT_EQ("GPGSV,3,2,09,12,38,125,34,17,45,155,35,24,52,185,36,25,59,215,37", s[1]);
    EXPECT_EQ("GPGSV,3,3,09,29,66,245,38", s[2]);
    EXPECT_EQ("GLGSV,2,1,05,65,20,010,35,71,25,050,36,72,30,090,37,79,35,130,38", s[3]);
    EXPECT_EQ("GLGSV,2,2,05,86,40,170,39", s[4]);
}

TEST_F(NmeaGenTest, GsvCountsEveryEntryUpToTheLast)
{
    UseConstellations(true, false, false);
    TpPe_FixStatus f = MakeValidFix();
    // Empties the list so that the loop fills the table from its first entry to its last; 28
    // entries make 28 / 4 = 7 full sentences.
    f.svCount = 0;
    for (int n = 1; n <= TP_PE_FIX_MAX_SV; ++n)
        AddSv(f, TP_GNSS_GPS, static_cast<uint8_t>(n), 20, 90, 35);
    // All 28 entries are in view; a count beyond the table still reads only those 28.
    for (int16_t count : {int16_t{TP_PE_FIX_MAX_SV}, int16_t{TP_PE_FIX_MAX_SV + 5}}) {
        f.svCount = count;
        // A new generator for each count, so no position in the series is left over from the one
        // before.
        TpPeNmeaGen gen(&settings);
        const std::vector<std::string> s = Series(gen, false, f);
        ASSERT_EQ(7u, s.size()) << count;
        EXPECT_EQ("GPGSV,7,1,28", s[0].substr(0, 12)) << count;
        EXPECT_EQ("GPGSV,7,7,28,25,20,090,35,26,20,090,35,27,20,090,35,28,20,090,35", s[6])
            << count;
    }
}

TEST_F(NmeaGenTest, GsvEmptyFieldsUnknownSlotAndNoSatellites)
{
    UseConstellations(true, true, false);
    TpPe_FixStatus f = MakeValidFix();
    f.svCount = 0;
    // Still counted as in view: its number is printed with elevation, azimuth and signal empty.
    AddSv(f, TP_GNSS_GPS, 7, 0, 0, 40, false); // no position, no signal
    // Slot 0 is printed as 64, the GLONASS base with nothing added. The GPS entry with number 0 is
    // dropped instead, so the GPS count is 3 and not 4.
    AddSv(f, TP_GNSS_GLONASS, 0, 12, 200, 41); // slot unknown
    AddSv(f, TP_GNSS_GPS, 0, 12, 200, 41);     // number 0: no satellite
    // Tracked without a position record: the fix status's placeholder (elevation 1, azimuth
    // 0) is no place in the sky, so its fields stay empty; a real elevation of 1 is printed.
    AddSv(f, TP_GNSS_GPS, 12, 1, 0, 38);
    // Marks the entry just added, so it has to come before the next AddSv.
    f.sv[f.svCount - 1].noPosition = 1;
    AddSv(f, TP_GNSS_GPS, 22, 1, 50, 30);
    TpPeNmeaGen gen(&settings);
    EXPECT_EQ((std::vector<std::string>{
                  "GPGSV,1,1,03,07,,,,12,,,38,22,01,050,30", "GLGSV,1,1,01,64,12,200,41"}),
        Series(gen, false, f));

    f.svCount = 0;
    TpPeNmeaGen empty(&settings);
    // Old text in the buffer shows that a step without a sentence still writes an empty string.
    char buffer[256] = "junk";
    EXPECT_EQ(TP_NMEA_GGA, empty.NextStandardSentence(f, buffer, sizeof buffer));
    // With nothing in view the GSV step reports its type once with empty text, then the pass moves
    // on to GSA. Callers have to check the text as well as the type.
    EXPECT_EQ(TP_NMEA_GSV, empty.NextStandardSentence(f, buffer, sizeof buffer));
    EXPECT_EQ('\0', buffer[0]);
    EXPECT_EQ(TP_NMEA_GSA, empty.NextStandardSentence(f, buffer, sizeof buffer));
}

TEST_F(NmeaGenTest, GsvOnlyForConstellationsInUse)
{
    UseConstellations(true, false, false);
    TpPeNmeaGen gen(&settings);
    const std::vector<std::string> s = Series(gen, false, fix);
    ASSERT_EQ(3u, s.size());
    // A find result of 0 means the sentence starts with this text, so the third and last one is
    // still GPS; the GLONASS entries of the fix are skipped.
    EXPECT_EQ(0u, s[2].find("GPGSV,3,3,09"));
}

TEST_F(NmeaGenTest, PassOrderIsGgaGsvGsaRmc)
{
    UseConstellations(true, true, false);
    TpPeNmeaGen gen(&settings);
    TpPeNmeaGen::FormatUtcTime(fix);
    std::vector<uint32_t> types;
    char buffer[256];
    // The size limit ends the loop if the pass should not finish. Expected are one GGA, five GSV
    // (three GPS, two GLONASS), three GSA and one RMC.
    while (!gen.IsPassFinished() && types.size() < 30) {
        types.push_back(gen.NextStandardSentence(fix, buffer, sizeof buffer));
    }
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 2, 2, 2, 2, 4, 4, 4, 8}), types);
    // A finished pass stays finished and returns 0 until Reset starts it over with GGA.
    EXPECT_EQ(0u, gen.NextStandardSentence(fix, buffer, sizeof buffer));
    gen.Reset();
    EXPECT_FALSE(gen.IsPassFinished());
    EXPECT_EQ(TP_NMEA_GGA, gen.NextStandardSentence(fix, buffer, sizeof buffer));
}

TEST_F(NmeaGenTest, SatelliteNumbering)
{
    // GPS and QZSS numbers pass unchanged, SBAS adds 32 (19 gives 51) and GLONASS adds 64 (24
    // gives 88).
    EXPECT_EQ(17, TpPeNmeaGen::NmeaSvNumber(TP_GNSS_GPS, 17));
    EXPECT_EQ(51, TpPeNmeaGen::NmeaSvNumber(TP_GNSS_SBAS, 19));
    EXPECT_EQ(88, TpPeNmeaGen::NmeaSvNumber(TP_GNSS_GLONASS, 24));
    EXPECT_EQ(64, TpPeNmeaGen::NmeaSvNumber(TP_GNSS_GLONASS, 0));
    EXPECT_EQ(5, TpPeNmeaGen::NmeaSvNumber(TP_GNSS_QZSS, 5));
    EXPECT_TRUE(log.sink.asserts.empty());
    // An unknown constellation gives 0, the number that stands for no satellite, and logs one
    // assert.
    EXPECT_EQ(0, TpPeNmeaGen::NmeaSvNumber(7, 3));
    EXPECT_EQ(1u, log.sink.asserts.size());
}

TEST_F(NmeaGenTest, TooLongSentenceIsCutInsideBufferWithChecksum)
{
    TpPeNmeaGen::FormatUtcTime(fix);
    char buffer[64];
    memset(buffer, 'Z', sizeof buffer);
    // The builder is told 40 although the buffer has 64, so the Z characters beyond show any write
    // past the stated size. The 34 characters kept, five for checksum and line end, and the
    // terminator make exactly 40.
    TpPeNmeaGen::BuildGga(fix, buffer, 40);
    EXPECT_EQ(39u, strlen(buffer));
    EXPECT_EQ('Z', buffer[40]);
    const std::string body = CheckedBody(buffer);
    EXPECT_EQ("GPGGA,123456.78,4807.500000,N,011", body); // 34 of 40 characters
    EXPECT_EQ(1u, log.sink.asserts.size());

    memset(buffer, 'Z', sizeof buffer);
    // Checksum, line end and terminator alone need six characters, so the result is an empty
    // string and a second assert.
    TpPeNmeaGen::BuildRmc(fix, buffer, 5); // no room even for the checksum
    EXPECT_EQ('\0', buffer[0]);
    EXPECT_EQ('Z', buffer[5]);
    EXPECT_EQ(2u, log.sink.asserts.size());
}

// What the callback saw, in order, and the answer it is to give for each sentence.
struct Collected {
    std::vector<uint32_t> types;
    std::vector<std::string> tags;
    bool accept = true;
};

// The context must point to a Collected. The length handed over does not include the terminator.
bool Collect(void* context, uint32_t type, const char* text, uint16_t length)
{
    Collected* c = static_cast<Collected*>(context);
    c->types.push_back(type);
    EXPECT_EQ(strlen(text), length);
    std::string s(text, length);
    if (s.empty()) {
        c->tags.push_back("<empty>");
    } else {
        const std::vector<std::string> f = Fields(CheckedBody(s));
        // The proprietary sentences share the first field PTPOR, so their kind is taken from the
        // third field; standard ones are known by their first.
        c->tags.push_back(f[0] == "PTPOR" ? f[2] : f[0]);
    }
    return c->accept;
}

TEST_F(NmeaGenTest, BurstOrderWithAndWithoutOptionalSentences)
{
    UseConstellations(true, true, false);
    TpPeNmeaGen gen(&settings);
    TpPeSvDetailTable details;
    details.count = 1;
    details.entries[0] = TpPeSvDetail{33, 4};
    TpPeChipStatus chip;
    // A failed software check brings the PFM sentence without wantPfm being set; with a passed
    // check it has to be asked for.
    chip.swResult = TP_TEST_FAILED;
    chip.svDetails = &details;
    TpPeBurstInput input;
    input.chipStatus = &chip;
    input.svdEnabled = true;
    // State 1 adds the LSQ sentence; -1, set further down, leaves it out.
    fix.lsq.state = 1;

    Collected all;
    // The result is the number of sentences handed over: GGA, eight proprietary ones, five GSV,
    // three GSA and RMC make 18. The proprietary ones go out right after GGA, with type 0.
    EXPECT_EQ(18, gen.RunBurst(fix, input, 3, Collect, &all));
    EXPECT_EQ(
        (std::vector<std::string>{"GPGGA", "STA", "SAT", "SIO", "SVU", "LSQ", "PFM", "SVD", "PPS",
            "GPGSV", "GPGSV", "GPGSV", "GLGSV", "GLGSV", "GPGSA", "GNGSA", "GNGSA", "GPRMC"}),
        all.tags);
    EXPECT_EQ(
        (std::vector<uint32_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 4, 4, 4, 8}), all.types);
    // The third argument of RunBurst reappears in brackets in the log line.
    EXPECT_NE(std::string::npos, log.sink.Joined().find("TP_NMEA[3][$GPGGA,123456.78,"));

    // No chip status, no least-squares report, nothing in view, nothing accepted: no log line.
    fix.lsq.state = -1;
    fix.svCount = 0;
    // Cleared so that the search below sees this burst alone.
    log.sink.lines.clear();
    Collected some;
    some.accept = false;
    // The same generator runs again without a Reset here, so a burst has to begin a new pass by
    // itself. Refusing a sentence suppresses its log line but does not stop the burst. The empty
    // GSV step is handed over too, with length 0.
    gen.RunBurst(fix, TpPeBurstInput{}, 4, Collect, &some);
    EXPECT_EQ((std::vector<std::string>{"GPGGA", "STA", "SAT", "SVU", "PPS", "<empty>", "GPGSA",
                  "GNGSA", "GNGSA", "GPRMC"}),
        some.tags);
    EXPECT_EQ(std::string::npos, log.sink.Joined().find("TP_NMEA[4]"));

    // PFM comes when asked for even when the software check passed; SVD needs its option.
    chip.swResult = TP_TEST_PASSED;
    input.svdEnabled = false;
    Collected passed;
    gen.RunBurst(fix, input, 5, Collect, &passed);
    EXPECT_EQ(std::find(passed.tags.begin(), passed.tags.end(), "PFM"), passed.tags.end());
    EXPECT_EQ(std::find(passed.tags.begin(), passed.tags.end(), "SVD"), passed.tags.end());
    // Asking for PFM is the one change from the burst before, so its appearance comes from this
    // flag and not from the check result.
    input.wantPfm = true;
    Collected asked;
    gen.RunBurst(fix, input, 5, Collect, &asked);
    EXPECT_NE(std::find(asked.tags.begin(), asked.tags.end(), "PFM"), asked.tags.end());
}

} // namespace
