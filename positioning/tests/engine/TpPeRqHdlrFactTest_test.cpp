// The factory-test handler fed measurement sets through a real measurement manager: item
// states rise with the signal and then the frequency, power and C/N0 follow the measured
// strength, the averaging window closes after the test option less 1.1 s, a lost satellite is
// counted, every set is reported to the request, the fix sentences carry the band reports as
// FTS, and the test completes by its items value.
#include "TpPeRqHdlrFactTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpMeas.h"
#include "TpMem.h"
#include "TpPeMsmtMgr.h"
#include "TpPeNmeaGen.h"
#include "TpPeOscModel.h"
#include "TpRequest.h"

namespace {

std::vector<TpPeFactTestReport> reports;
std::vector<TpRequest*> released;
std::vector<std::string> sentences;

void OnStatus(TpRequest*, int32_t) { }
void OnReport(TpRequest*, const TpPeFactTestReport* r) { reports.push_back(*r); }
void OnRelease(TpRequest* r) { released.push_back(r); }
void OnNmea(TpRequest*, const char* text, uint16_t n) { sentences.emplace_back(text, n); }
void* Alloc(uint32_t size) { return std::malloc(size); }
void Dealloc(void* p) { std::free(p); }

// One set at lms: the test satellite with its strength and Doppler (and its uncertainty), or
// without it.
TpMeas Set(uint32_t lms, bool withSatellite, float dbm = -130.0f, double dopErr = 1e-7)
{
    TpMeas m;
    m.timeLms = lms;
    if (withSatellite) {
        TpMeasSv& sv = m.sv[0];
        sv.svId = 5;
        sv.flags.Set(TP_MEAS_CL);
        sv.ss = dbm;
        sv.dop = 1.2e-6;
        sv.dopErr = dopErr;
        sv.rstBias = 100.0;
        sv.range = 2.0e7;
    }
    return m;
}

class FactTestHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        TpMemInit();
        reports.clear();
        released.clear();
        sentences.clear();
    }
    void TearDown() override { TpRequest::Free(request_); }
    // A test of satellite 5: items, averaging option (s).
    void Make(int32_t items, int16_t optionS)
    {
        request_
            = TpRequest::CreateFactoryTest(5, 255, items, 0, 60, optionS, OnStatus, Alloc, Dealloc);
        request_->SetFactoryTestCallback(OnReport);
        request_->SetReleaseCallback(OnRelease);
        handler_ = std::make_unique<TpPeRqHdlrFactTest>(request_, 1000, 1, true, 4.0);
    }
    void Feed(const TpMeas& m)
    {
        msmt_.CurrentDoppler(m, 24);
        handler_->SetMsmt(msmt_);
    }

    PublishedLog log_;
    TpPeOscModel osc_;
    TpPeMsmtMgr msmt_{nullptr, &osc_};
    TpRequest* request_ = nullptr;
    std::unique_ptr<TpPeRqHdlrFactTest> handler_;
};

TEST_F(FactTestHandler, SignalThenFrequencyRaiseTheItemStateAndEverySetIsReported)
{
    Make(2, 10);
    Feed(Set(1000, false));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back().itemState, 5) << "nothing measured yet";
    EXPECT_EQ(reports.back().satellite, 5);
    EXPECT_EQ(reports.back().constellation, 0);

    Feed(Set(2000, true, -130.0f, 1e-7));
    const TpPeFactTestReport& r = reports.back();
    EXPECT_EQ(r.itemState, 1);
    EXPECT_EQ(r.measured, 1);
    EXPECT_DOUBLE_EQ(r.firstPower, -134.0);
    EXPECT_DOUBLE_EQ(r.firstCn0, 40.0);
    EXPECT_DOUBLE_EQ(r.reference, 4.0);
    EXPECT_EQ(r.frequencyValid, 0);
    handler_->Cleanup();
    EXPECT_FALSE(handler_->IsDone()) << "items 2 wants the frequency";

    Feed(Set(3000, true, -128.0f, 1e-8));
    EXPECT_EQ(reports.back().itemState, 2);
    EXPECT_EQ(reports.back().frequencyValid, 1);
    EXPECT_DOUBLE_EQ(reports.back().frequencyOffset, -1.2e-6);
    // A weaker frequency later leaves the state where it was.
    Feed(Set(4000, true, -128.0f, 1e-7));
    EXPECT_EQ(reports.back().itemState, 2);
    EXPECT_EQ(reports.back().frequencyValid, 0);
    EXPECT_EQ(reports.size(), 4u);
}

TEST_F(FactTestHandler, AveragingWindowAndLostSets)
{
    Make(5, 2); // items 5 never completes by itself; window 2 s less 1.1 s
    Feed(Set(10000, true, -130.0f));
    EXPECT_EQ(reports.back().averaged, 0);
    Feed(Set(10900, true, -126.0f)); // 10000 + 900: not past the window end yet
    EXPECT_EQ(reports.back().averaged, 0);
    Feed(Set(11000, true, -122.0f));
    EXPECT_EQ(reports.back().averaged, 1);
    EXPECT_DOUBLE_EQ(reports.back().averagePower, -130.0); // (-134 - 130 - 126) / 3
    EXPECT_DOUBLE_EQ(reports.back().averageCn0, 44.0);

    Feed(Set(12000, false));
    Feed(Set(13000, false));
    EXPECT_EQ(reports.back().lostCount, 2u);
    EXPECT_EQ(reports.back().measured, 0);
    handler_->Cleanup();
    EXPECT_FALSE(handler_->IsDone());
}

TEST_F(FactTestHandler, CompletesByItemsAndReleasesOnce)
{
    Make(1, 10);
    Feed(Set(1000, true));
    handler_->Cleanup();
    EXPECT_TRUE(handler_->IsDone());
    handler_->Cleanup();
    EXPECT_EQ(released.size(), 1u);

    // An items value the report cannot reach ends only when stopped.
    reports.clear();
    TpRequest::Free(request_);
    Make(3, 10);
    Feed(Set(1000, true, -130.0f, 1e-9));
    handler_->Cleanup();
    EXPECT_FALSE(handler_->IsDone());
    handler_->Terminate();
    handler_->Cleanup();
    EXPECT_TRUE(handler_->IsDone());
}

TEST_F(FactTestHandler, CwSweepPointsGoOutAsSpaAndTheEndCompletes)
{
    Make(0, 10);
    request_->SetNmeaCallback(OnNmea);
    sentences.clear();
    // A point 200 kHz above L1 at -120.5 dBm, handed over as the position engine packs it.
    TpPeCwResult cw;
    cw.valid = 1;
    cw.level = -120.5;
    cw.freqOffset = 200000.0 / 1575420000.0;
    cw.freqRate = 3e-12;
    cw.gps = 1;
    int32_t values[TpPeCwResult::kValues];
    cw.Pack(values);
    handler_->SetFactTestResult(values, TpPeCwResult::kValues - 1);
    EXPECT_TRUE(reports.empty()) << "short value lists are dropped";
    handler_->SetFactTestResult(values, TpPeCwResult::kValues);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].satellite, 5);
    EXPECT_EQ(reports[0].itemState, 0);
    EXPECT_EQ(reports[0].cwValue16, 1);
    EXPECT_EQ(reports[0].cwValues[0], 0u);
    EXPECT_DOUBLE_EQ(reports[0].cwDouble, -120.5);
    ASSERT_EQ(sentences.size(), 1u);
    EXPECT_EQ(sentences[0].rfind("$PTPOR,0,SPA,G,-120.500,dBm,200000,Hz", 0), 0u) << sentences[0];
    EXPECT_FALSE(handler_->IsDone());
    // The measurements that follow leave the CW state alone; the end of the sweep completes.
    Feed(Set(1000, true));
    EXPECT_EQ(reports.back().itemState, 0);
    cw.kind = 1;
    cw.Pack(values);
    handler_->SetFactTestResult(values, TpPeCwResult::kValues);
    EXPECT_EQ(sentences.size(), 1u) << "no SPA for the end";
    EXPECT_EQ(reports.back().cwValues[0], 1u);
    EXPECT_TRUE(handler_->IsDone());
}

TEST_F(FactTestHandler, FixSentencesCarryTheBandReportAsFtsAndALostSatelliteRepeatsItsLast)
{
    Make(0, 10); // mode 0 equals items 0: the RMC of every fix brings the FIX sentence
    request_->SetNmeaCallback(OnNmea);
    sentences.clear();
    const TpPe_FixStatus fix;
    Feed(Set(2000, true, -130.0f, 1e-7));
    ASSERT_TRUE(handler_->OutputNmea(TP_NMEA_GGA, fix, "$GPGGA,x", 8));
    ASSERT_EQ(sentences.size(), 3u);
    EXPECT_EQ(sentences[0].rfind("$PTPOR,0,RID,", 0), 0u) << sentences[0];
    EXPECT_EQ(sentences[1], "$GPGGA,x");
    // -134 dBm measured, the settings' reference 4 dB: 44 dB-Hz with it, 40 without; the
    // frequency is not good enough yet, no CNTIN result, nothing lost, a GPS satellite.
    const std::string measured = "$PTPOR,2,FTS,5,-130.0,,dBm,44.0,,40.0,,dBHz,,,,NU,,,,,0.0,0,0,G*";
    EXPECT_EQ(sentences[2].rfind(measured, 0), 0u) << sentences[2];
    ASSERT_TRUE(handler_->OutputNmea(TP_NMEA_RMC, fix, "$GPRMC,x", 8));
    ASSERT_EQ(sentences.size(), 5u);
    EXPECT_EQ(sentences[3], "$GPRMC,x");
    EXPECT_EQ(sentences[4].rfind("$PTPOR,0,FIX,", 0), 0u) << sentences[4];

    // The satellite lost: the band's FTS repeats the last measured report.
    Feed(Set(3000, false));
    ASSERT_TRUE(handler_->OutputNmea(TP_NMEA_GGA, fix, "$GPGGA,y", 8));
    ASSERT_EQ(sentences.size(), 7u);
    EXPECT_EQ(sentences[6].rfind(measured, 0), 0u) << sentences[6];
    EXPECT_EQ(reports.back().lostCount, 1u);

    handler_->Terminate();
    EXPECT_FALSE(handler_->OutputNmea(TP_NMEA_GGA, fix, "$GPGGA,z", 8));
    EXPECT_EQ(sentences.size(), 7u);
}

// The FTS sentence carries the CNTIN offset in parts per million (the fraction times 1e6) and
// the measured frequency in parts per billion, whatever unit the engine hands CNTIN over in.
TEST_F(FactTestHandler, FtsCarriesTheCntinOffsetInPartsPerMillion)
{
    Make(0, 10);
    request_->SetNmeaCallback(OnNmea);
    handler_->SetCntinMeas(1, 1200.0, 3.0); // 1200 ppb = 1.2 ppm
    Feed(Set(2000, true, -130.0f, 1e-9));
    sentences.clear();
    const TpPe_FixStatus fix;
    ASSERT_TRUE(handler_->OutputNmea(TP_NMEA_GGA, fix, "$GPGGA,x", 8));
    ASSERT_FALSE(sentences.empty());
    const std::string& fts = sentences.back();
    // Frequency -1.2e-6 as ppb with its uncertainty, then the CNTIN offset and status.
    EXPECT_NE(fts.find("dBHz,-1200.0,1.0,1.2,OK,"), std::string::npos) << fts;
}

TEST(FactTestReport, SatelliteNumbersAndStateRules)
{
    struct Case {
        uint16_t sv;
        int32_t constellation;
        uint16_t number;
    };
    for (const Case& c : {Case{7, 0, 7}, Case{35, 1, 122}, Case{52, 2, static_cast<uint16_t>(-7)},
             Case{66, 3, 193}, Case{255, 5, 255}}) {
        TpPeFactTestReport r(c.sv);
        EXPECT_EQ(r.constellation, c.constellation) << c.sv;
        EXPECT_EQ(r.number, c.number) << c.sv;
    }
    TpPeFactTestReport r(7);
    r.RaiseState(2);
    EXPECT_EQ(r.itemState, 2) << "from 5 any state is taken";
    r.RaiseState(1);
    EXPECT_EQ(r.itemState, 2) << "1..4 only rise";
    r.itemState = 0;
    r.RaiseState(3);
    EXPECT_EQ(r.itemState, 0) << "after a CW result the state stays";
    EXPECT_TRUE(TpPeFactTestReport(255).IsComplete(4)) << "no satellite, nothing to wait for";
}

} // namespace
