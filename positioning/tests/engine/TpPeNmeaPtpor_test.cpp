// Proprietary $PTPOR sentences: each builder's text for known inputs, and the cases where a
// field is empty, skipped or the whole sentence is left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "FakeLogSink.h"
#include "FixTestData.h"
#include "TpPeNmeaGen.h"
#include "TpMem.h"
#include "TpRequest.h"

namespace {

// Fills status structs by hand, passes them to the static builders of TpPeNmeaGen and compares the
// resulting text. SetUp prepares memory and the fix's time before any builder runs; Body supplies
// the buffer and has CheckedBody verify and strip the sentence frame. Each test starts from a
// fresh MakeValidFix, but the steps within a test build on one another, so a later expectation may
// depend on fields set further up. Requests made for the NEW sentences never enter a bag, and the
// test frees them itself.
class PtporTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TpMemInit();
        TpPeNmeaGen::FormatUtcTime(fix);
    }

    // Builds into a 256-byte buffer and returns the checked body.
    template <typename F> std::string Body(F build)
    {
        char buffer[256];
        build(buffer, static_cast<uint32_t>(sizeof buffer));
        return CheckedBody(buffer);
    }

    PublishedLog log;
    TpPe_FixStatus fix = MakeValidFix();
};

TEST_F(PtporTest, StaPrintsFixStatusValues)
{
    // The first two values print divided by 1000 and by 1000000. Accuracy 57.9 and distance 123.9
    // are cut to 57 and 123, not rounded, and the position source prints as four hexadecimal
    // digits.
    fix.filterValue1 = 12345;
    fix.filterValue2 = 2500000;
    fix.fixType = 3;
    fix.estAccuracy = 57.9;
    fix.fixFlags = 0x2 | TP_FIX_FLAG_LOW_ACC;
    fix.aidingState = 2;
    fix.confidence = 68;
    fix.positionSource = 0x1a;
    fix.distanceTravelled = 123.9f;
    EXPECT_EQ("PTPOR,1,STA,123456.78,12.345,2.500,3,8,57,2,P,S,L,1,C,68,S,001A,123,14",
        Body([&](char* b, uint32_t n) { TpPeNmeaGen::BuildSta(fix, b, n); }));
    fix.aidingState = 7; // not a source index: "-"
    EXPECT_NE(std::string::npos,
        Body([&](char* b, uint32_t n) { TpPeNmeaGen::BuildSta(fix, b, n); }).find(",P,-,"));
}

TEST_F(PtporTest, SatListsSatellitesAboveNoiseFloorWithFlags)
{
    // Drops the satellites of MakeValidFix so that just the three added here can be listed.
    fix.svCount = 0;
    AddSv(fix, TP_GNSS_GPS, 5, 10, 10, 40);
    AddSv(fix, TP_GNSS_GLONASS, 7, 10, 10, 33);
    AddSv(fix, TP_GNSS_GPS, 6, 10, 10, 0); // -174 dBm: left out
    fix.sv[0].svId = 5;
    // Mask bits and svDataStatus are indexed by satellite number minus one: GPS 5 uses bit 4 and
    // entry 4, GLONASS 7 uses bit 6.
    fix.trackedMask[TP_GNSS_GPS] = 1u << 4;
    fix.filterMask2[TP_GNSS_GPS] = 1u << 4;
    fix.svDataStatus[4] = 3;
    fix.fineMask[TP_GNSS_GLONASS] = 1u << 6;
    fix.filterMask1[TP_GNSS_GLONASS] = 1u << 6;
    EXPECT_EQ("PTPOR,1,SAT,G05,040,39,R07,033,6",
        Body([&](char* b, uint32_t n) { TpPeNmeaGen::BuildSat(fix, b, n); }));
}

// A full satellite list (GPS and GLONASS with their slots, each entry ",G07,040,3" or
// ",R12,174,0") is longer than the burst's buffer: the sentence ends with the last entry that
// fits whole, and no broken rule is reported, since the engine stops on one.
TEST_F(PtporTest, SatFullListKeepsTheEntriesThatFitWhole)
{
    fix.svCount = 0;
    for (uint8_t n = 1; n <= 14; ++n)
        AddSv(fix, TP_GNSS_GPS, n, 10, 10, 40);
    for (uint8_t n = 1; n <= 14; ++n)
        AddSv(fix, TP_GNSS_GLONASS, n, 10, 10, 174, false);
    // With masks and data status cleared, the last field is a single 0 and each entry is exactly
    // 10 characters long, which the length calculation below relies on.
    for (int k = 0; k < 4; ++k)
        fix.trackedMask[k] = fix.fineMask[k] = fix.filterMask1[k] = fix.filterMask2[k] = 0;
    for (int32_t& status : fix.svDataStatus)
        status = 0;
    // Forgets earlier reports so that the check sees those of this build alone.
    log.sink.asserts.clear();
    const std::string body = Body([&](char* b, uint32_t n) { TpPeNmeaGen::BuildSat(fix, b, n); });
    EXPECT_TRUE(log.sink.asserts.empty());
    // 12 + 14 x 10 = 152 characters of GPS, then 9 GLONASS entries of 10 reach 242; a tenth
    // would pass the 250 the buffer leaves for the body.
    std::string expected = "PTPOR,1,SAT";
    char entry[16];
    for (int n = 1; n <= 14; ++n) {
        snprintf(entry, sizeof entry, ",G%02d,040,0", n);
        expected += entry;
    }
    for (int n = 1; n <= 9; ++n) {
        snprintf(entry, sizeof entry, ",R%02d,174,0", n);
        expected += entry;
    }
    EXPECT_EQ(expected, body);
}

TEST_F(PtporTest, SioAndPfmFromChipStatus)
{
    TpPeChipStatus chip;
    chip.txErrors = 1;
    chip.rxErrors = 2;
    chip.txCount = 300;
    chip.rxCount = 4000;
    chip.dtms = 5;
    chip.dtin[0] = 6;
    chip.dtin[1] = 7;
    chip.dtout[0] = 8;
    chip.dtout[1] = 9;
    chip.hatmd = -10;
    EXPECT_EQ(
        "PTPOR,1,SIO,TxERR,1,RxERR,2,TxCNT,300,RxCNT,4000,DTMS,5,DTIN,6,7,DTOUT,8,9,HATMD,-10",
        Body([&](char* b, uint32_t n) { TpPeNmeaGen::BuildSio(chip, b, n); }));
    // halValues 1 and 2 are left at their defaults and print as 0, while the STO and PQY results
    // never set here print as "-".
    chip.halResult = TP_TEST_PASSED;
    chip.halValues[0] = 1;
    chip.halValues[3] = -4;
    chip.rfResult = TP_TEST_FAILED;
    chip.rfValue = 12;
    // -130.25 is exact in binary and expected as -130.3, where printf's usual rounding to even
    // would give -130.2: halves must round away from zero. The same holds for 1.25 in SVU and 0.25
    // in LSQ.
    chip.rfLevel1 = -130.25f;
    chip.rfLevel2 = 7.6f;
    // Printed in millionths: 0.0000123 becomes 12.3.
    chip.rtcValue = 0.0000123;
    chip.rtcResult = TP_TEST_PASSED;
    chip.swResult = 9; // unknown result prints as not run
    EXPECT_EQ("PTPOR,1,PFM,HAL,P,1,0,0,-4,RF,F,12,-130.3,8,RTC,12.3,P,STO,-,PQY,-,SW,-",
        Body([&](char* b, uint32_t n) { TpPeNmeaGen::BuildPfm(chip, b, n); }));
}

TEST_F(PtporTest, SvuGroupsPresentOrEmpty)
{
    // Absent groups keep their label and empty fields, so the field positions stay the same
    // whether or not a group has a value.
    EXPECT_EQ("PTPOR,0,SVU,123456.78,L,,Al,,A,,H,,,M,,Ac,,Gr,,S,,,Sx,,,T,,Tr,,Mn,",
        Body([&](char* b, uint32_t n) { TpPeNmeaGen::BuildSvu(fix, b, n); }));
    TpPeAidSrcBlock& a = fix.aidSource;
    a.presentMask = (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8)
        | (1u << 9) | (1u << 10) | (1u << 12) | (1u << 13) | (1u << 14);
    a.l = 1;
    a.al = 250;
    a.alValid = 1;
    a.a = 3;
    a.h = 40;
    a.hSource = 1;
    a.m = 2;
    a.ac = 1;
    // A present zero prints as 0, unlike an absent value, which prints as nothing.
    a.gr = 0;
    a.s = 1.25f;
    a.sSource = 2;
    a.sx = 9.0f;
    a.sxSource = 3; // outside "DIV": absent
    a.t = 4;
    a.tr = 77;
    a.mn = 5;
    EXPECT_EQ(
        "PTPOR,0,SVU,123456.78,L,1,Al,250,A,3,H,40,I,M,2,Ac,1,Gr,0,S,1.3,V,Sx,,,T,4,Tr,77,Mn,5",
        Body([&](char* b, uint32_t n) { TpPeNmeaGen::BuildSvu(fix, b, n); }));
    // The mask is unchanged; clearing alValid is enough to empty the Al field.
    a.alValid = 0;
    EXPECT_NE(std::string::npos,
        Body([&](char* b, uint32_t n) { TpPeNmeaGen::BuildSvu(fix, b, n); }).find("L,1,Al,,A"));
}

TEST_F(PtporTest, LsqNoneEmptyAndSolution)
{
    // The old content proves that the builder itself writes the terminator when it leaves the
    // sentence out.
    char buffer[256] = "junk";
    fix.lsq.state = -1;
    TpPeNmeaGen::BuildLsq(fix, buffer, sizeof buffer);
    EXPECT_EQ('\0', buffer[0]);

    // State 0 gives the time and value16, padded to two digits, with the solution fields between
    // them empty.
    fix.lsq.state = 0;
    fix.lsq.value16 = 7;
    EXPECT_EQ("PTPOR,0,LSQ,123456.78,,,,,,,,,,,,,,,,07",
        Body([&](char* b, uint32_t n) { TpPeNmeaGen::BuildLsq(fix, b, n); }));

    TpPeLsqBlock& l = fix.lsq;
    l.state = 2;
    // Coordinates print as degrees and minutes with a hemisphere letter: -33.5 becomes
    // 3330.000000,S and 151.25 becomes 15115.000000,E.
    l.latitude = -33.5;
    l.longitude = 151.25;
    l.value1 = 12.34f;
    l.value2 = 5.0f;
    l.state2 = 1;
    l.values[0] = 1.0f;
    l.values[1] = 2.0f;
    l.values[2] = 3.0f;
    // The pairs print in the order 1, 2, 0. Pair 1 has its first member at 0 and leaves two empty
    // fields; its 9.0 values would show up in the text if that were ignored.
    l.pairs[0] = TpPeLsqPair{1, 0.5f, 0.25f};
    l.pairs[1] = TpPeLsqPair{0, 9.0f, 9.0f};
    l.pairs[2] = TpPeLsqPair{1, 4.0f, 8.0f};
    l.value16 = 123;
    EXPECT_EQ("PTPOR,0,LSQ,123456.78,3330.000000,S,15115.000000,E,12.3,5.0,1.0,2.0,3.0,,,4.0,8.0,"
              "0.5,0.3,123",
        Body([&](char* b, uint32_t n) { TpPeNmeaGen::BuildLsq(fix, b, n); }));
}

TEST_F(PtporTest, SvdMapsSatelliteIds)
{
    TpPeSvDetailTable t;
    // 7 stays 07, 33 becomes 120 and 70 becomes 197, while 52 and 65 both print as 255. The second
    // number of each entry is its detail value, here the loop index.
    const uint16_t ids[5] = {7, 33, 70, 52, 65};
    for (int i = 0; i < 5; ++i)
        t.entries[i] = TpPeSvDetail{ids[i], static_cast<uint16_t>(i)};
    t.count = 5;
    EXPECT_EQ("PTPOR,0,SVD,5,07,0,120,1,197,2,255,3,255,4",
        Body([&](char* b, uint32_t n) { TpPeNmeaGen::BuildSvd(t, b, n); }));
}

TEST_F(PtporTest, PpsWithAndWithoutPlatformStamp)
{
    EXPECT_EQ("PTPOR,0,PPS,161226,123456.780,,,,,",
        Body([&](char* b, uint32_t n) { TpPeNmeaGen::BuildPps(fix, b, n); }));
    // The stamp adds its date and time as two further fields ahead of the trailing empty ones; 5
    // milliseconds print as .005.
    const TpPeDateTime stamp{2026, 12, 16, 12, 34, 57, 5};
    fix.SetSecondDateTime(&stamp);
    fix.SetSecondDateTime(nullptr); // null changes nothing
    EXPECT_EQ("PTPOR,0,PPS,161226,123456.780,161226,123457.005,,,,,",
        Body([&](char* b, uint32_t n) { TpPeNmeaGen::BuildPps(fix, b, n); }));
}

TEST_F(PtporTest, RequestLifeSentences)
{
    char rid[80];
    TpPeNmeaGen::BuildRid(rid, sizeof rid);
    EXPECT_EQ("PTPOR,0,RID,KVQ,2,18,9,109034", CheckedBody(rid));

    TpRequest* single = TpRequest::CreateSingleShot(30, 50, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, single);
    char buffer[100];
    TpPeNmeaGen::BuildNew(*single, 3, nullptr, buffer, sizeof buffer);
    EXPECT_EQ("PTPOR,0,NEW,SSFIX,3,TO,30,QOP,50", CheckedBody(buffer));
    TpRequest::Free(single);

    TpRequest* periodic = TpRequest::CreatePeriodic(1000, 0, 25, nullptr, nullptr, nullptr);
    TpPeNmeaGen::BuildNew(*periodic, 1, nullptr, buffer, sizeof buffer);
    EXPECT_EQ("PTPOR,0,NEW,PERFIX,1,PER,1000,QOP,25", CheckedBody(buffer));
    TpRequest::Free(periodic);

    // The sentence gives the time first and the count second, the reverse of the argument order.
    TpRequest* timer = TpRequest::CreateTimer(4, 500, nullptr, nullptr, nullptr, nullptr);
    TpPeNmeaGen::BuildNew(*timer, 2, nullptr, buffer, sizeof buffer);
    EXPECT_EQ("PTPOR,0,NEW,TIMER,2,TO,500,NUM,4", CheckedBody(buffer));
    TpRequest::Free(timer);

    TpRequest* scan
        = TpRequest::CreateFactoryTestEx(-100, 100, 10, 20, 1, nullptr, nullptr, nullptr);
    const TpPeFreqScan params{-100, 100, 10, 20, 1};
    TpPeNmeaGen::BuildNew(*scan, 4, &params, buffer, sizeof buffer);
    // A result of 0 means the text starts with this prefix; the value after MODE is left
    // unchecked.
    EXPECT_EQ(0u,
        CheckedBody(buffer).find(
            "PTPOR,0,NEW,FRQSCAN,4,FI,-100,FE,100,STEP,10,US,20,BAND,1,MODE,"));
    TpRequest::Free(scan);

    // The last field is a percentage of the count before it: 3 of 4 gives 75.
    TpPeNmeaGen::BuildFin(1, 3, 4, 3, buffer, sizeof buffer);
    EXPECT_EQ("PTPOR,2,FIN,1,3,4,75", CheckedBody(buffer));
    TpPeNmeaGen::BuildFin(1, 3, 3, 2, buffer, sizeof buffer); // 66.67 rounds to 67
    EXPECT_EQ("PTPOR,2,FIN,1,3,3,67", CheckedBody(buffer));
    // With a count of 0 there is no percentage to form, and both fields stay empty.
    TpPeNmeaGen::BuildFin(0, 3, 0, 0, buffer, sizeof buffer);
    EXPECT_EQ("PTPOR,2,FIN,0,3,,", CheckedBody(buffer));

    TpPeNmeaGen::BuildFix(12345, buffer, sizeof buffer);
    EXPECT_EQ("PTPOR,0,FIX,12.3", CheckedBody(buffer));
    // Milliseconds are cut to tenths of a second: 999 gives 0.9, where rounding would give 1.0.
    TpPeNmeaGen::BuildFix(999, buffer, sizeof buffer);
    EXPECT_EQ("PTPOR,0,FIX,0.9", CheckedBody(buffer));
}

TEST_F(PtporTest, FactoryTestSentences)
{
    char buffer[256];
    TpPeSpaReport spa;
    spa.svId = 52;
    spa.powerDbm = -120.5;
    spa.freqOffset = 1e-6; // 1598.0625 Hz on channel -7
    TpPeNmeaGen::BuildSpa(spa, buffer, sizeof buffer);
    EXPECT_EQ("PTPOR,0,SPA,R,-120.500,dBm,1598,Hz", CheckedBody(buffer));
    // The same relative offset now applies to the GPS carrier of 1575.42 MHz, which gives 1575 Hz.
    spa.svId = 3;
    TpPeNmeaGen::BuildSpa(spa, buffer, sizeof buffer);
    EXPECT_EQ("PTPOR,0,SPA,G,-120.500,dBm,1575,Hz", CheckedBody(buffer));

    TpPeFtsReport cw;
    cw.kind = TpPeFtsReport::kContinuousWave;
    cw.svId = 60;
    // Without valid samples the values are empty, but the units and the system letter remain.
    TpPeNmeaGen::BuildFts(cw, buffer, sizeof buffer);
    EXPECT_EQ("PTPOR,2,FTS,CW,,dBm,,,ppb,R", CheckedBody(buffer));
    cw.validCount = 3;
    cw.power = -110.0;
    cw.freqOffset = 2.5e-7;
    cw.freqOffsetRate = 1e-9;
    TpPeNmeaGen::BuildFts(cw, buffer, sizeof buffer);
    EXPECT_EQ("PTPOR,2,FTS,CW,-110.0,dBm,251,1.1,ppb,R", CheckedBody(buffer));

    TpPeFtsReport sat;
    sat.svId = 12;
    sat.hasSignal = true;
    sat.usableCount = 1;
    // The first level printed is the sum of level and power1: -130.0 + 2.0 = -128.0.
    sat.level = -130.0;
    sat.power1 = 2.0;
    sat.cn0First = 40.0;
    sat.statusCode = 1;
    // One wrong bit in 50 prints as 98.00 percent correct, after the two counts.
    sat.errorCount = 1;
    sat.bitCount = 50;
    sat.value8 = 3;
    sat.valueF = -1.5f;
    sat.count32 = 9;
    TpPeNmeaGen::BuildFts(sat, buffer, sizeof buffer);
    EXPECT_EQ("PTPOR,2,FTS,12,-128.0,,dBm,-90.0,,40.0,,dBHz,,,,OK,,1,50,98.00,1.5,9,3,G",
        CheckedBody(buffer));
    // Without a signal the power, C/N0 and bit count fields empty out, while the status and the
    // last three values still print.
    sat.hasSignal = false;
    sat.svId = 55; // GLONASS channel -4
    TpPeNmeaGen::BuildFts(sat, buffer, sizeof buffer);
    EXPECT_EQ("PTPOR,2,FTS,-4,,,dBm,,,,,dBHz,,,,OK,,,,,1.5,9,3,R", CheckedBody(buffer));
}

} // namespace
