// CNTIN by the daemon on the simulated chip: a frequency plan whose network reference is
// CNTIN (16.8 MHz oscillator, 26 MHz reference within 100 ppb), the modem side of the AT control
// plane on the daemon's socket answering the registration queries, and the chip counting its
// own reference oscillator (off its nominal by the scenario's clock drift) over the CNTIN
// cycles the engine gives it. The count must calibrate the oscillator model to the chip's
// offset, within the reference's accuracy, and agree with what the filter later makes of the
// same oscillator from the ranges.
#include "sky_daemon.h"

#include "cplane_modem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace skytest;

namespace {

struct CntinDaemon : SkyDaemon {
    CntinDaemon()
    {
        frqPlan = "FRQ_PLAN_16_8MHZ_2PPM_26MHZ_100PPB";
        scenario.clockDriftPpb = 420.0;
        extraScenario = "cntin 26000000 16800000\n";
    }
};

TEST_F(CntinDaemon, ChipCountCalibratesTheOscillatorToTheChipsOffset)
{
    ASSERT_NO_FATAL_FAILURE(
        Launch(true, "cp-socket-path=\"" + (dir / "3gpp.socket") + "\" cp-guard-time-sec=\"2\""));
    std::unique_ptr<Modem> modem;
    ASSERT_TRUE(WaitFor([&] {
        modem = std::make_unique<Modem>(dir / "3gpp.socket");
        return modem->fd >= 0;
    })) << "the daemon never listened on its control-plane socket";
    // Owner 7, tracking at 1 Hz: the engine loads and calibrates; the filter's own estimate of
    // the oscillator follows from the fixes.
    ASSERT_TRUE(client->Write(Msg(LCSAPI_PERIODIC).Int(7).Int(1000).Int(50).bytes));
    // The modem answers each registration query with "registered, home network" until the
    // engine switches the reports off again.
    std::vector<std::string> commands;
    bool off = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!off && std::chrono::steady_clock::now() < deadline) {
        std::string piece;
        if (!modem->Receive(&piece, nullptr, 1000))
            continue;
        commands.push_back(piece);
        if (piece == "AT+CREG?\r")
            modem->Send("+CREG: 2,1\r");
        off = piece == "AT+CREG=0\r";
    }
    std::string said;
    for (const std::string& c : commands)
        said += c + "|";
    EXPECT_TRUE(off) << "the calibration never ended: " << said;
    // Fixes for a while, so that the filter's clock drift is settled.
    size_t fixes = 0;
    lcstest::Event event;
    const auto fixDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (fixes < 10 && std::chrono::steady_clock::now() < fixDeadline) {
        if (client->Receive(&event, nullptr, 1000) && event.id == LCSAPI_ONPOSITION
            && event.payloads.size() >= 2
            && event.payloads[1].size() == static_cast<size_t>(LCSAPI_LOCATION_SIZE)
            && event.payloads[1][1] != 0)
            ++fixes;
    }
    EXPECT_TRUE(client->Write(Msg(LCSAPI_STOPREQ).Int(7).bytes));
    const std::string log = Quit();

    // The count the chip answered, as the engine made it an offset, and what the model took.
    const std::vector<double> measured = ValuesAfter(log, "TpReqSm::SetCntinMeas(1, ");
    ASSERT_EQ(measured.size(), 1u) << said;
    // One count of the 16.8 MHz oscillator over one second is 60 ppb.
    EXPECT_NEAR(measured[0], scenario.clockDriftPpb, 60.0);
    EXPECT_EQ(log.find("Osc Manager not updated with CNTIN"), std::string::npos);
    const size_t cntinAt = log.find("TpReqSm::SetCntinMeas(1, ");
    const size_t setAt = log.find("TpPeOscMgr::SetOscOff(", cntinAt);
    ASSERT_NE(setAt, std::string::npos) << "the model was not set from the count";
    EXPECT_EQ(std::atoi(log.c_str() + setAt + 22), static_cast<int>(std::lround(measured[0])));
    // The reference's 100 ppb less 3.
    EXPECT_EQ(std::atoi(log.c_str() + log.find(", ", setAt + 22) + 2), 97);
    // The filter, from the ranges alone, finds the same oscillator.
    EXPECT_GE(fixes, 10u);
    const std::vector<double> filtered = ValuesAfter(log, "TpPeOscMgr::SetOscOff(");
    ASSERT_GE(filtered.size(), 2u);
    EXPECT_NEAR(filtered.back(), scenario.clockDriftPpb, 5.0);
    EXPECT_NEAR(filtered.back(), measured[0], 100.0);
    printf("CNTIN offset %.1f ppb, the filter's %.0f ppb, the chip's oscillator %.0f ppb off\n",
        measured[0], filtered.back(), scenario.clockDriftPpb);
}

} // namespace
