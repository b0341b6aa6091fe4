// What the daemon's search strategy learns on the simulated chip: a measurement request takes
// the oscillator offset from a satellite's measured Doppler against its aid, and must find the
// scenario's clock drift with its sign (the chip measures each satellite's Doppler less the
// oscillator's offset); a daemon started again within 100 s of its last run aids the chip with
// the Dopplers its NV image carried over the sleep.
#include "sky_daemon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using namespace skytest;

namespace {

std::string Tail(const std::string& log)
{
    return log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
}

struct SearchDaemon : SkyDaemon {
    SearchDaemon() { timeScale = 5; }

    // Waits for `count` valid position reports within `seconds` of real time.
    int AwaitFixes(int count, int seconds)
    {
        int valid = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (valid < count && std::chrono::steady_clock::now() < deadline) {
            Reported fix;
            if (NextLocation(*client, &fix) && fix.valid)
                ++valid;
        }
        return valid;
    }
};

// The receiver's oscillator runs 330 ppb slow (a drift the far side of zero from the default
// sky's): the first oscillator aid a measurement request learns is that offset, within the
// measured Doppler's own 15 ppb, and the model takes it with 80 ppb.
TEST_F(SearchDaemon, MeasurementRequestLearnsTheOscillatorOffsetWithItsSign)
{
    scenario.clockDriftPpb = -330.0;
    ASSERT_NO_FATAL_FAILURE(Launch(true));
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,req_meas,meas,period,1000,duration_sec,120"));
    // A position request beside it tells when the sky is measured.
    ASSERT_TRUE(client->Write(lcstest::Msg(LCSAPI_PERIODIC).Int(7).Int(1000).Int(50).bytes));
    EXPECT_EQ(AwaitFixes(1, 90), 1) << "no fix";
    ASSERT_TRUE(client->Write(lcstest::Msg(LCSAPI_STOPREQ).Int(7).bytes));
    const std::string log = Quit();

    const std::vector<double> learnt = ValuesAfter(log, "<UpdateOscOsffetAid><OscAiding(1)(");
    ASSERT_FALSE(learnt.empty()) << "no oscillator aid learnt:\n" << Tail(log);
    EXPECT_NEAR(learnt[0], scenario.clockDriftPpb, 20.0);
    const size_t at = log.find("<UpdateOscOsffetAid><OscAiding(1)(");
    const size_t set = log.find("TpPeOscMgr::SetOscOff(", at);
    ASSERT_NE(set, std::string::npos);
    EXPECT_EQ(std::atoi(log.c_str() + set + 22), static_cast<int>(std::lround(learnt[0])));
    EXPECT_EQ(std::atoi(log.c_str() + log.find(", ", set + 22) + 2), 80);
    printf("oscillator aid learnt %.1f ppb, the chip's oscillator %.0f ppb off\n", learnt[0],
        scenario.clockDriftPpb);
}

// A run's fixes leave the satellites' Dopplers in the NV image (every satellite the sets carry); the daemon started again on the
// same chip a few seconds of chip time later finds the sleep short, takes them as valid and,
// before its range aid generator has aids, sends them to the chip as its satellite aid.
TEST_F(SearchDaemon, RestartAfterAShortSleepAidsTheChipWithTheStoredDopplers)
{
    ASSERT_NO_FATAL_FAILURE(Launch(true));
    ASSERT_TRUE(client->Write(lcstest::Msg(LCSAPI_PERIODIC).Int(7).Int(1000).Int(50).bytes));
    ASSERT_EQ(AwaitFixes(3, 90), 3) << "no fixes";
    ASSERT_TRUE(client->Write(lcstest::Msg(LCSAPI_STOPREQ).Int(7).bytes));
    const std::string first = Quit();
    ASSERT_NE(first.find("InitialDopplers: Writing "), std::string::npos) << Tail(first);
    // Every usable satellite of the chip's sets counts: the run leaves the Dopplers of the
    // whole sky behind, and the signal environment (the mean of the four strongest levels) is
    // figured.
    const std::vector<double> written = ValuesAfter(first, "InitialDopplers: Writing ");
    EXPECT_GE(written.back(), 4.0) << Tail(first);
    EXPECT_NE(first.find("SignalEnvParameter: "), std::string::npos);

    const std::vector<std::string> scaled = {"ZJX_TIME_SCALE=" + std::to_string(timeScale)};
    daemon = std::make_unique<RunningDaemon>(
        std::vector<std::string>{"-c", dir / "tp.xml"}, 120000, scaled);
    ASSERT_TRUE(daemon->started());
    const std::string sock = dir / "gps.sock";
    ASSERT_TRUE(WaitFor([&] {
        client = std::make_unique<lcstest::Client>(sock);
        return client->fd >= 0;
    }));
    ASSERT_TRUE(client->Write(lcstest::Init().bytes));
    ASSERT_TRUE(client->Write(lcstest::Msg(LCSAPI_PERIODIC).Int(7).Int(1000).Int(50).bytes));
    EXPECT_EQ(AwaitFixes(1, 90), 1) << "no fix after the restart";
    ASSERT_TRUE(client->Write(lcstest::Msg(LCSAPI_STOPREQ).Int(7).bytes));
    const std::string second = Quit();

    const std::vector<double> slept = ValuesAfter(second, "InitialDopplers: Sleep Time was ");
    ASSERT_EQ(slept.size(), 1u) << Tail(second);
    EXPECT_LT(slept[0], 100.0);
    EXPECT_NE(second.find("InitialDopplers: Setting validitiy to TRUE"), std::string::npos);
    EXPECT_NE(second.find("InitialDopplers: GenerateInitialDopplerBasedAiding -- VALID!"),
        std::string::npos)
        << Tail(second);
    EXPECT_NE(second.find("InitialDopplers: Setting SAT aid based on initial dopplers"),
        std::string::npos)
        << Tail(second);
}

} // namespace
