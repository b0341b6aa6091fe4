// Power save through the daemon on the simulated chip: a periodic fix request at 1 Hz, then
// power save switched on through the control FIFO ("$ptpctr,pwm,on"). Once the engine's
// power-mode managers allow it (seven strong satellites, the run-time hold-off and the
// confirmation), the tracked satellites go to discrete tracking: the chip receives each
// channel's block program and code commands in the layouts the chip interface gives, answers
// with one burst per interval and sleeps between, and the fixes keep coming on the receiver.
#include "sky_daemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace skytest;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct PowerSaveDaemon : SkyDaemon {
    // A receiver declared to ride in a vehicle, standing still. Its navigation model stays
    // "city", so the fixes' speed noise never reads as a walker and the navigation part's
    // consent holds; in the automatic mode a still receiver turns "walking" within a minute and
    // every fix whose velocity states give more than 0.07 m/s withdraws the consent, which
    // after discrete tracking began ends power save.
    PowerSaveDaemon()
    {
        timeScale = 20;
        tplAttributes = " DynMode=\"DYN_VEHICLE\"";
    }

    double HorizontalErrorM(const Reported& fix) const
    {
        const double north = (fix.latitude - scenario.latDeg) * kPi / 180.0 * 6371000.0;
        const double east = (fix.longitude - scenario.lonDeg) * kPi / 180.0 * 6371000.0
            * std::cos(scenario.latDeg * kPi / 180.0);
        return std::hypot(north, east);
    }

    // A periodic request at 1 Hz up to its first fix (within 120 s of the daemon's time), then
    // power save switched on; ChipS() counts the chip's seconds on from that fix's time.
    void StartPowerSave(Reported* fix)
    {
        ASSERT_NO_FATAL_FAILURE(LaunchToFirstFix(
            true, Msg(LCSAPI_PERIODIC).Int(7).Int(1000).Int(50).bytes, fix, 120.0));
        started = std::chrono::steady_clock::now()
            - std::chrono::milliseconds(static_cast<int64_t>(ReportedS(*fix) * 1000.0 / timeScale));
        ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,pwm,on"));
    }

    double ChipS() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
            * timeScale;
    }

    std::chrono::steady_clock::time_point started;
};

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(PowerSaveDaemon, FixesKeepComingWhileTheChipTracksInBursts)
{
    Reported fix;
    ASSERT_NO_FATAL_FAILURE(StartPowerSave(&fix));
    const auto chipS = [&] { return ChipS(); };

    // Power save may start after 90 s of engine time and 6 s of confirmation; it holds from
    // then on, so the last 60 s of a 320-s run are in it.
    int late = 0, lateValid = 0;
    double worst = 0.0;
    while (chipS() < 320.0) {
        if (!NextLocation(*client, &fix))
            continue;
        if (chipS() < 260.0)
            continue;
        ++late;
        if (!fix.valid)
            continue;
        ++lateValid;
        worst = std::max(worst, HorizontalErrorM(fix));
    }
    const std::string log = Quit();
    const std::string tail = log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    const std::string packets = FinishChip();

    // Both managers went to power save, and the chip was told.
    EXPECT_NE(log.find("TpMarloCtrl::SetPowerState(TPMEIF_PWR_SAVE)"), std::string::npos) << tail;
    EXPECT_NE(log.find("PMM::me +LpEntry"), std::string::npos) << tail;
    EXPECT_NE(log.find("SAVE power"), std::string::npos) << tail;
    EXPECT_EQ(log.find("Chg Dyn from city to walking"), std::string::npos);
    // Once in power save the engine never went back to normal mode (a one-cycle withdrawal
    // of the consent, the epoch the channels change over, is within the 2-s confirmation).
    const size_t saving = log.find("->PMM::me::PowerSaveMode(Q_ENTRY_SIG");
    ASSERT_NE(saving, std::string::npos) << tail;
    const size_t back = log.find("->PMM::me::NormalMode(Q_ENTRY_SIG", saving);
    EXPECT_EQ(back, std::string::npos)
        << log.substr(back == std::string::npos ? 0 : back - std::min<size_t>(back, 3000), 3000);
    // The block program of a 1000-ms interval in 5-ms blocks with 20-ms symbols (w0: the
    // symbol's blocks in bits 16..20, the interval's in bits 0..15; w1: 832 and 512), and
    // the code commands (two words) the tracked peaks sent.
    EXPECT_GT(Count(packets, "id=20 words=3 [000400c8 02000340"), 0u)
        << packets.substr(packets.size() > 4000 ? packets.size() - 4000 : 0);
    EXPECT_GT(Count(packets, " id=25 words=2 ["), 0u);
    EXPECT_GT(Count(packets, "pmm ch="), 0u);
    // In the last 60 s the chip ran bursts; from the first burst on, no binning program.
    int lateBursts = 0, lateSearches = 0;
    double firstBurstMs = 1e12;
    for (size_t at = 0; at < packets.size();) {
        const size_t end = packets.find('\n', at);
        const std::string line = packets.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? packets.size() : end + 1;
        double ms = 0.0;
        const size_t b = line.find(" end_ms=");
        if (line.rfind("pmm ", 0) == 0 && b != std::string::npos
            && sscanf(line.c_str() + b, " end_ms=%lf", &ms) == 1) {
            firstBurstMs = std::min(firstBurstMs, ms);
            lateBursts += ms > 260000.0 ? 1 : 0;
        }
        const size_t s = line.find(" start_ms=");
        if (line.rfind("search ", 0) == 0 && s != std::string::npos
            && sscanf(line.c_str() + s, " start_ms=%lf", &ms) == 1 && ms > firstBurstMs)
            ++lateSearches;
    }
    EXPECT_GT(lateBursts, 0) << "no bursts in the last minute";
    EXPECT_EQ(lateSearches, 0) << "binning programs in power save";
    // Fixes kept coming in power save, on the receiver.
    printf("power save: %d of %d reports valid in the last 60 s, worst %.1f m off\n", lateValid,
        late, worst);
    EXPECT_GE(lateValid, 50) << tail;
    EXPECT_LT(worst, 30.0);
    EXPECT_EQ(log.find("Assertion failed"), std::string::npos);
}

// The position engine breaks power save off routinely (300 s or 400 measurements after the
// chip began saving) for a minute at full power to collect navigation data: the measurement
// engine leaves power save with it and, once the minute is over, enters it again, and the chip
// tracks in bursts again with the fixes going on.
TEST_F(PowerSaveDaemon, PowerSaveComesBackAfterTheRoutineBreak)
{
    Reported fix;
    ASSERT_NO_FATAL_FAILURE(StartPowerSave(&fix));
    const auto chipS = [&] { return ChipS(); };
    // Power save from about 100 s on, the break about 300 s later for 60 s, power save again
    // some 6 s after it: the last 40 s of a 620-s run are in the second stay.
    int late = 0, lateValid = 0;
    while (chipS() < 620.0) {
        if (!NextLocation(*client, &fix) || chipS() < 580.0)
            continue;
        ++late;
        lateValid += fix.valid ? 1 : 0;
    }
    const std::string log = Quit();
    const std::string packets = FinishChip();
    const std::string tail = log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    const auto at = [&](const char* what, size_t from) { return log.find(what, from); };
    const char* const save = "->PMM::me::PowerSaveMode(Q_ENTRY_SIG";
    const char* const normal = "->PMM::me::NormalMode(Q_ENTRY_SIG";
    const size_t s1 = at(save, 0);
    ASSERT_NE(s1, std::string::npos) << tail;
    const size_t brk = at("->PMM::pe::Wait4Refresh(Q_ENTRY_SIG", s1);
    ASSERT_NE(brk, std::string::npos) << "no routine break\n" << tail;
    // Power save held until the break, which ended it, and came back after it for good.
    EXPECT_GT(at(normal, s1), brk);
    const size_t n = at(normal, brk);
    ASSERT_NE(n, std::string::npos) << tail;
    const size_t s2 = at(save, n);
    ASSERT_NE(s2, std::string::npos) << "power save did not come back\n" << log.substr(n, 4000);
    EXPECT_EQ(at(normal, s2), std::string::npos);
    EXPECT_NE(at("PMM::me +LpEntry", n), std::string::npos);
    // The chip tracked in bursts again, and the fixes went on.
    int lateBursts = 0;
    for (size_t b = packets.find("pmm "); b != std::string::npos; b = packets.find("pmm ", b + 1)) {
        const size_t e = packets.find(" end_ms=", b);
        double ms = 0.0;
        if ((b == 0 || packets[b - 1] == '\n') && e != std::string::npos
            && sscanf(packets.c_str() + e, " end_ms=%lf", &ms) == 1)
            lateBursts += ms > 580000.0 ? 1 : 0;
    }
    EXPECT_GT(lateBursts, 0) << "no bursts in the last 40 s";
    printf("after the break: %d of %d reports valid in the last 40 s, %d bursts\n", lateValid, late,
        lateBursts);
    EXPECT_GE(lateValid, 35);
    EXPECT_EQ(log.find("Assertion failed"), std::string::npos);
}

} // namespace
