// The daemon's own fixes on a GPS and GLONASS sky: the daemon as a process on the simulated
// chip's TCP link with a radio that has the GLONASS band, GLONASS satellites flown where the
// engine's built-in GLONASS almanac puts them, a reference position and time through the LCS
// socket and a periodic fix request, at a time whose UTC page is minutes away. The GLONASS
// satellites are searched, tracked and their strings decoded, GPS - UTC and the GLONASS time
// come from the signals, the GLONASS ranges enter the fixes (the filter's packed range lists,
// the log's TP102 lines) and the fixes reported on the socket meet the scenario's receiver,
// naming the GLONASS satellites used by their orbital slots.
#include "sky_daemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace skytest;

namespace {

constexpr double kPi = 3.14159265358979323846;
// The radio with the GLONASS band the daemon is configured with, and its code.
constexpr const char* kGlonassRfType = "TP_RF_FE_B2";
constexpr int32_t kGlonassRfTypeCode = 5;

// The satellites of the filter's packed range lists ("TP102 {n}  pr[id]=sigma ..."), by id.
std::set<int> RangeIdsInFixes(const std::string& log, int* lists)
{
    std::set<int> ids;
    *lists = 0;
    for (size_t at = log.find("TP102 {"); at != std::string::npos;
         at = log.find("TP102 {", at + 1)) {
        ++*lists;
        // The list runs on over continuation lines up to the first line of another kind.
        size_t end = log.find('\n', at);
        while (end != std::string::npos && log.compare(end + 1, 10, "TP102 ...") == 0)
            end = log.find('\n', end + 1);
        const std::string list = log.substr(at, end == std::string::npos ? end : end - at);
        for (size_t p = list.find("pr["); p != std::string::npos; p = list.find("pr[", p + 1))
            ids.insert(std::atoi(list.c_str() + p + 3));
    }
    return ids;
}

// The satellites a location record marks used in the fix, in the client's combined numbering
// (GLONASS slot + 64).
std::set<int> UsedNumbers(const lcstest::Bytes& b)
{
    std::set<int> used;
    const int count = std::min<int>(b[96], LCSAPI_LOCATION_MAX_SV);
    for (int i = 0; i < count; ++i) {
        const uint8_t* entry = &b[98 + LCSAPI_LOCATION_SV_SIZE * i];
        if (entry[0] != 0)
            used.insert(LcsApiGet16(entry + 2));
    }
    return used;
}

struct GlonassDaemon : SkyDaemon {
    std::vector<int> glonassInView; // engine ids 59 + k

    GlonassDaemon()
    {
        rfType = kGlonassRfType;
        plan = DaemonRfPlan(kGlonassRfTypeCode);
        scenario.sampleHz = plan.sampleHz;
        scenario.ifHz = plan.ifHz;
        scenario.revision = 0x2014B1F1;
        // GLONASS satellites where the built-in almanac has them at the scenario's start (its
        // rows are Kepler elements of week 1652 + n x 256 at time of week 0): one satellite for
        // each frequency number, in the first slot of that number, as the simulator names them.
        TpPeAlmEntry rows[24];
        const int count = TpDefaultGlnsAlm(rows);
        const double tk = (scenario.gpsWeek - 1652.0) * 604800.0 + scenario.gpsTowS;
        constexpr double kMu = 3.986005e14, kOmegaE = 7.2921151467e-5;
        std::string lines;
        for (int k = -7; k <= 6; ++k) {
            const int slot = TpChipGlonassSlotOf(k);
            if (slot < 1 || slot > count)
                continue;
            const TpPeAlmEntry& r = rows[slot - 1];
            const double a = r.sqrtA * r.sqrtA;
            const double u = r.m0 + r.omega + std::sqrt(kMu / (a * a * a)) * (tk - r.toa);
            const double node = r.omega0 + (r.omegaDot - kOmegaE) * (tk - r.toa) - kOmegaE * r.toa;
            TpChipScenario::Glonass g;
            g.k = k;
            g.nodeLonDeg = std::remainder(node, 2 * kPi) * 180.0 / kPi;
            g.argLatDeg = std::fmod(std::fmod(u, 2 * kPi) + 2 * kPi, 2 * kPi) * 180.0 / kPi;
            TpChipScenario one = scenario;
            one.glonass = {g};
            if (TpChipModel(one).TruthAtChipMs(59 + k, 0).elevationDeg < 15.0)
                continue;
            scenario.glonass.push_back(g);
            glonassInView.push_back(59 + k);
            char text[128];
            snprintf(text, sizeof text, "glonass %d %.9f %.9f\n", k, g.nodeLonDeg, g.argLatDeg);
            lines += text;
        }
        // The world keeps 18 leap seconds, an even count (the 15 of the scenario's 2011 put
        // the strings on odd GPS seconds, where one of the satellites in view is not used
        // within the run).
        extraScenario = lines + "leap 18\n";
    }
};

TEST_F(GlonassDaemon, FixesUseTheGlonassRangesAndMeetTheReceiver)
{
    // The GLONASS ephemerides take two frames of strings 1..4 (a minute) after the satellites
    // are tracked; 40 reports from the first fix on run past that by half a minute.
    constexpr size_t kReports = 40;
    ASSERT_GE(glonassInView.size(), 3u) << "too few GLONASS satellites in view for the case";
    Reported first;
    ASSERT_NO_FATAL_FAILURE(
        LaunchToFirstFix(true, Msg(LCSAPI_PERIODIC).Int(7).Int(1000).Int(50).bytes, &first, 120.0));
    const double latRad = scenario.latDeg * kPi / 180.0;
    size_t valid = 0;
    double worstH = 0.0, worstV = 0.0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    bool haveFirst = true;
    std::set<int> glonassUsed; // combined numbers 65..88 marked used in a valid report
    while (valid < kReports && std::chrono::steady_clock::now() < deadline) {
        Reported fix = first;
        if (!haveFirst) {
            lcstest::Bytes record;
            if (!NextLocationRecord(*client, &record))
                continue;
            fix = ReadLocation(record);
            if (fix.valid && fix.used != 0) {
                for (const int number : UsedNumbers(record))
                    if (number > 64)
                        glonassUsed.insert(number);
            }
        }
        haveFirst = false;
        if (!fix.valid || fix.used == 0)
            continue;
        ++valid;
        const double north = (fix.latitude - scenario.latDeg) * kPi / 180.0 * 6371000.0;
        const double east
            = (fix.longitude - scenario.lonDeg) * kPi / 180.0 * 6371000.0 * std::cos(latRad);
        worstH = std::max(worstH, std::hypot(north, east));
        worstV = std::max(worstV, std::fabs(fix.height - scenario.altM));
    }
    EXPECT_TRUE(client->Write(Msg(LCSAPI_STOPREQ).Int(7).bytes));
    const std::string log = Quit();
    int lists = 0;
    const std::set<int> ids = RangeIdsInFixes(log, &lists);
    std::string named;
    for (const int id : ids)
        named += " " + std::to_string(id);
    int glonass = 0;
    for (const int id : glonassInView)
        glonass += ids.count(id) != 0 ? 1 : 0;
    printf("%zu valid reports, worst horizontal %.1f m, vertical %.1f m; %d range lists with "
           "satellites%s (%d GLONASS)\n",
        valid, worstH, worstV, lists, named.c_str(), glonass);
    EXPECT_EQ(valid, kReports);
    EXPECT_LT(worstH, 20.0);
    EXPECT_LT(worstV, 40.0);
    // The chip's GLONASS satellites were tracked: their strings reached the engine.
    int decoded = 0;
    std::string inView;
    for (const int id : glonassInView) {
        decoded += log.find("Glonass string SvId:" + std::to_string(id) + " ") != std::string::npos;
        inView += " " + std::to_string(id);
    }
    EXPECT_GE(decoded, 3) << "GLONASS satellites in view:" << inView;
    // No UTC page in the run (it comes once in 12.5 minutes): GPS - UTC from the GPS and
    // GLONASS times decoded from the signals, and with it the GLONASS time, which the range
    // aids then carry as certain as the GPS time.
    EXPECT_NE(log.find("UTC Offset updated with new value:18000 ms"), std::string::npos);
    const std::string aiding = "TpMarloCtrl::SetSatAidingGlns(), ";
    const size_t last = log.rfind(aiding);
    ASSERT_NE(last, std::string::npos);
    const std::string line = log.substr(last, log.find('\n', last) - last);
    const double uncMs = std::atof(line.c_str() + line.rfind(", ") + 2);
    EXPECT_LT(uncMs, 1.0) << line;
    // The GLONASS satellites' ranges in the fixes (their own ephemerides and the GLONASS time).
    EXPECT_GE(glonass, 3) << "range lists with satellites" << named;
    // The reports mark the GLONASS satellites used by the slots the simulator flies them in.
    std::set<int> flown;
    for (const int id : glonassInView)
        flown.insert(64 + TpChipGlonassSlotOf(id - 59));
    std::string used;
    for (const int number : glonassUsed) {
        used += " " + std::to_string(number);
        EXPECT_EQ(flown.count(number), 1u) << "GLONASS number " << number << " used, not flown";
    }
    EXPECT_GE(glonassUsed.size(), 3u) << "GLONASS numbers used:" << used;
    // A chip report that cannot become a measurement does not end the job.
    EXPECT_EQ(log.find("Assertion failed"), std::string::npos);
}

} // namespace
