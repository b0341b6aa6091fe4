// Network-request status: sessions driven through the reporting operations with a clock the
// test sets, and the NET sentence each one writes (times, protocol, outcome, assistance).
#include "nmea_test_util.h"
#include "GpsHalNr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

uint32_t g_nowMs = 1000;
std::vector<std::string> g_sentences;

void Sink(GpsHalConfig*, const char* sentence, int length)
{
    g_sentences.emplace_back(sentence, static_cast<size_t>(length));
}

class NrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_nowMs = 1000;
        g_sentences.clear();
        GpsHalNrInit(nullptr, Sink, 1);
    }
};

TEST_F(NrTest, PeriodicSessionWithReferenceLocationAndFirstFix)
{
    GpsHalNrStart(1);
    GpsHalNrFixStart(GPSHAL_NR_PERIODIC_FIX); // fix start at 1000
    g_nowMs = 2000;
    GpsHalNrProtocol(GPSHAL_NR_SUPL, 0);
    g_nowMs = 3000;
    GpsHalNrProtocol(GPSHAL_NR_REF_LOCATION, 0); // assistance at 3000
    g_nowMs = 13340;
    GpsHalNrFixEnd(GPSHAL_NR_VALID_FIX); // 12.34 s after the fix start: the session is written
    ASSERT_EQ(1u, g_sentences.size());
    EXPECT_EQ(NmeaWithChecksum("$PTPOR,NET,12.3,10.3,12.3,,,SUU,L,U,0"), g_sentences[0]);
    EXPECT_EQ(GPSHAL_NR_RESET, GpsHalNrGetFlags()); // started afresh
}

TEST_F(NrTest, SessionWithoutFixRequestFailsWithCodeFour)
{
    GpsHalNrStart(0);
    GpsHalNrProtocol(GPSHAL_NR_SUPL, 0);
    g_nowMs = 1500;
    GpsHalNrEndSession(0, 0);
    ASSERT_EQ(1u, g_sentences.size());
    EXPECT_EQ(NmeaWithChecksum("$PTPOR,NET,,,,,,SUF,,U,4"), g_sentences[0]);
}

TEST_F(NrTest, FailureCarriesItsErrorCode)
{
    GpsHalNrSetFixOrigin(2);
    GpsHalNrFixStart(GPSHAL_NR_SINGLE_FIX | GPSHAL_NR_SUPL);
    g_nowMs = 4000;
    GpsHalNrFixEnd(0); // no fix: 0x40000 and the session is written out
    ASSERT_EQ(1u, g_sentences.size());
    EXPECT_EQ(NmeaWithChecksum("$PTPOR,NET,,,,,,SNU,,U,0"), g_sentences[0]);

    GpsHalNrFixStart(GPSHAL_NR_SINGLE_FIX);
    GpsHalNrProtocol(GPSHAL_NR_SUPL, 0);
    g_nowMs = 5000;
    GpsHalNrProtocol(GPSHAL_NR_FAILURE, 17); // no fix result yet: not due
    EXPECT_EQ(1u, g_sentences.size());
    GpsHalNrEndSession(0, 0);
    ASSERT_EQ(2u, g_sentences.size());
    EXPECT_EQ(NmeaWithChecksum("$PTPOR,NET,,,,,1.0,SUF,,U,17"), g_sentences[1]);
}

TEST_F(NrTest, AidSourceCombinesServerPositionAndNavigationModel)
{
    struct Case {
        std::vector<int32_t> kinds;
        int32_t result;
    } cases[] = {{{1, 2}, 6}, {{2, 1}, 6}, {{1, 1}, 1}, {{6, 3}, 3}, {{0}, 0}};
    for (const Case& c : cases) {
        GpsHalNrReset();
        for (int32_t k : c.kinds)
            GpsHalNrSetAidSource(k);
        EXPECT_EQ(c.result, GpsHalNrGetAidSource());
    }
    GpsHalNrSetAidSource(1);
    GpsHalNrSetAidSource(2);
    GpsHalNrFixStart(GPSHAL_NR_SINGLE_FIX);
    GpsHalNrEndSession(0, 0);
    ASSERT_EQ(1u, g_sentences.size());
    EXPECT_NE(std::string::npos, g_sentences[0].find(",E,0*"));
}

TEST_F(NrTest, SecondFixStartWritesFinishedSessionFirst)
{
    GpsHalNrFixStart(GPSHAL_NR_SINGLE_FIX);
    g_nowMs = 3000;
    GpsHalNrProtocol(GPSHAL_NR_SUCCESS, 0); // no fix result yet: not due
    GpsHalNrFixEnd(GPSHAL_NR_VALID_FIX);    // result already reported: not written here
    EXPECT_TRUE(g_sentences.empty());
    g_nowMs = 9000;
    GpsHalNrFixStart(GPSHAL_NR_PERIODIC_FIX);
    ASSERT_EQ(1u, g_sentences.size());
    EXPECT_EQ(NmeaWithChecksum("$PTPOR,NET,2.0,,2.0,,8.0,UUA,,U,0"), g_sentences[0]);
    // The new session has begun with its own fix start.
    EXPECT_EQ(GPSHAL_NR_RESET | GPSHAL_NR_PERIODIC_FIX, GpsHalNrGetFlags());
}

TEST_F(NrTest, ProtocolLetters)
{
    struct Case {
        uint32_t bits;
        const char* protocol;
    } cases[] = {{GPSHAL_NR_SINGLE_FIX, ",U"}, {GPSHAL_NR_SUPL, ",S"},
        {GPSHAL_NR_CP_PROTOCOL1, ",2"}, {GPSHAL_NR_CP_PROTOCOL2, ",3"},
        {GPSHAL_NR_CP_PROTOCOL3, ",4"}, {GPSHAL_NR_CP_PROTOCOL1 | GPSHAL_NR_CP_PROTOCOL2, ",C"},
        {GPSHAL_NR_SUPL | GPSHAL_NR_LOCATION_SERVER, ",L"}};
    for (const Case& c : cases) {
        g_sentences.clear();
        GpsHalNrReset();
        GpsHalNrProtocol(c.bits, 0);
        GpsHalNrProtocol(GPSHAL_NR_SESSION_END, 0);
        ASSERT_EQ(1u, g_sentences.size()) << c.bits;
        EXPECT_EQ(0u, g_sentences[0].find(std::string("$PTPOR,NET,,,,,") + c.protocol + "U"))
            << g_sentences[0];
    }
    // Nothing but a session end: no protocol and no fix start, no sentence.
    g_sentences.clear();
    GpsHalNrReset();
    GpsHalNrProtocol(GPSHAL_NR_SESSION_END, 0);
    EXPECT_TRUE(g_sentences.empty());
}

TEST_F(NrTest, ChecksumNeedsRoom)
{
    char buffer[16] = "$AB";
    EXPECT_EQ(0, GpsHalNrChecksum(buffer, 4));
    EXPECT_EQ(0, GpsHalNrChecksum(buffer, 8)); // 5 bytes left after "$AB": too few
    EXPECT_STREQ("$AB", buffer);
    EXPECT_EQ(5, GpsHalNrChecksum(buffer, 9));
    EXPECT_STREQ("$AB*03\r\n", buffer);
}

} // namespace

// The platform clock of the daemon, as this test sets it.
uint32_t GpsHalGetMs() { return g_nowMs; }
