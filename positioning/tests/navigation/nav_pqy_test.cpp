// The engine reads the extended-ephemeris file through the platform's read callback when asked
// (the control FIFO's force-read command): predictions written from the simulated chip's orbits
// become every satellite's ephemeris before anything is decoded; a damaged copy is refused
// whole and an unreadable file leaves the engine as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "nav_engine.h"
#include "tppqy_file.h"
#include "zjx/testing/scratch_dir.h"

namespace {

TEST(EngineNavPqy, FileGivesEphemeridesBeforeAnyIsDecoded)
{
    TpChipScenario s; // the built-in sky: 24 satellites on circular orbits
    const TpChipModel model(s);
    std::vector<int> prns;
    for (int prn = 1; prn <= 24; ++prn)
        prns.push_back(prn);
    const uint32_t weekStart = s.gpsWeek * 604800u;
    const uint32_t tow = static_cast<uint32_t>(s.gpsTowS);
    const TpPqyBytes file
        = TpPqyFile(TpPqyGpsSection(model, s, prns, weekStart + tow - 86400, 14400, 18));
    TpPqyBytes damaged = file;
    damaged.back() ^= 1;
    zjx::testing::ScratchDir dir("pqy");
    const std::string good = dir.write("pqy.dat", std::string(file.begin(), file.end()));
    const std::string bad = dir.write("bad.dat", std::string(damaged.begin(), damaged.end()));
    struct Case {
        const char* name;
        std::string path;
        const char* line;
        int ephemerides;
    };
    const Case cases[] = {
        {"good file", good, " PQY reading complete 1.", 24},
        {"damaged file", bad, "PQY ignored (integrity)\n", 0},
        {"no file", dir.file("missing.dat"), "PQY not read (no data)\n", 0},
    };
    for (const Case& c : cases) {
        NavEngine ne(1000, static_cast<uint16_t>(s.gpsWeek), (tow + 1800) * 1000u);
        ASSERT_NE(ne.asst, nullptr);
        ne.client.pqyPath = c.path;
        const int before = ne.client.pqyReads;
        ASSERT_EQ(ne.api->ForceReadPQYFile(), 1) << c.name;
        EXPECT_EQ(ne.client.pqyReads, before + 1) << c.name;
        EXPECT_TRUE(ne.client.Logged(c.line)) << c.name;
        int count = 0;
        for (int prn : prns) {
            TpPeEphRecord rec;
            if (!ne.asst->GpsEph().GetEph(static_cast<uint8_t>(prn), &rec, false))
                continue;
            ++count;
            EXPECT_EQ(rec.sourceKind, TP_EPH_SRC_PQY);
            const double t = tow + 1800.0;
            TpSatPos p;
            ASSERT_EQ(ne.asst->GpsEph().GetSatPos(static_cast<uint8_t>(prn), (t - rec.toc) * 1e3,
                          (t - rec.toe) * 1e3, 0.0, &p),
                1);
            double truth[3];
            model.SatPosition(prn, t, truth);
            EXPECT_LT(std::hypot(p.x - truth[0], p.y - truth[1], p.z - truth[2]), 0.5) << prn;
        }
        EXPECT_EQ(count, c.ephemerides) << c.name;
    }
}

} // namespace
