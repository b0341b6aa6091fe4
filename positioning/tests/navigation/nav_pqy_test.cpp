// The engine reads the extended-ephemeris file through the platform's read callback when asked
// (the force-read call; the stored-data read and the refresh timer take the same path), in the
// daemon's 8192-byte pieces. The files come from the test-side writer run as a program on a
// scenario: predictions become every satellite's ephemeris on the scenario's orbits before
// anything is decoded (GLONASS slots' Kepler-form orbits and the GLONASS time of the
// scenario's day included); damaged, short and expired files are refused with the reader's log
// lines, and an oversized block stalls the reader after what came before it. The stored-data
// read takes the extended-ephemeris (CBEE) file through the platform's EE callback.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "nav_engine.h"
#include "tppqy_file.h"
#include "zjx/testing/scratch_dir.h"

namespace {

long FileSize(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<long>(in.tellg()) : -1;
}

// The stored-data read takes the extended-ephemeris file through the platform's EE callback
// once the GPS time is known; a file the platform finds corrupt is reported as such.
TEST(EngineNavPqy, TheExtendedEphemerisFileIsReadThroughThePlatformOnceTheTimeIsKnown)
{
    NavEngine ne(5000, 2400, 345600000u);
    ASSERT_NE(ne.asst, nullptr);
    const int before = ne.client.eeReads;
    EXPECT_EQ(ne.pe->ReadCbeeFile(), 1u);
    EXPECT_EQ(ne.client.eeReads, before + 1);
    EXPECT_TRUE(ne.client.Logged(" Start reading CBEE file at LMS:5000 GPS:2400 345600000(ms)\n"));
    EXPECT_TRUE(ne.client.Logged(" CBEE file reading complete.\n"));
    EXPECT_FALSE(ne.client.Logged("Corrupt CBEE data found."));
    ne.client.eeCorrupt = true;
    EXPECT_EQ(ne.pe->ReadCbeeFile(), 1u);
    EXPECT_EQ(ne.client.eeReads, before + 2);
    EXPECT_TRUE(ne.client.Logged(
        "Corrupt CBEE data found.  Invalidating all data read in before the corruption.\n"));
}

TEST(EngineNavPqy, WrittenFilesAreReadOrRefusedAsTheyDeserve)
{
    const char* writer = std::getenv("TPPQY_WRITE");
    ASSERT_NE(writer, nullptr) << "TPPQY_WRITE names the tppqy_write program (built in sim/)";
    zjx::testing::ScratchDir dir("pqy");
    // Thursday 8 January 2026: day 739 of the four-year period 8 (from 2024).
    const std::string scenarioText
        = "time 2400 345600\nglonass 1 30 40\nglonass -4 150 200\nglonass 5 270 10\n";
    const std::string scenario = dir.write("scenario.txt", scenarioText);
    TpChipScenario s;
    std::string error;
    ASSERT_TRUE(TpChipReadScenario(scenarioText, &s, &error)) << error;
    const TpChipModel model(s);
    const uint32_t tow = static_cast<uint32_t>(s.gpsTowS);

    struct Case {
        const char* kind;
        const char* line;
        int ephemerides;
        int glonass; // Kepler-form GLONASS orbits
        bool whole;  // every byte taken
        int status;  // the reader's success flag
    };
    const Case cases[] = {
        {"good", " PQY reading complete 1.", 24, 3, true, 1},
        {"damaged", "PQY ignored (integrity)\n", 0, 0, true, 1},
        {"short", "PQY ignored (integrity)\n", 0, 0, true, 1},
        {"expired", "PQY error code 7.923\n", 0, 0, true, 0},
        {"oversized", " PQY reading complete 1.", 24, 3, false, 1},
        {"missing", "PQY not read (no data)\n", 0, 0, true, 1},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.kind) + ".pqy");
        if (std::string(c.kind) != "missing") {
            const std::string command = std::string("'") + writer + "' --scenario '" + scenario
                + "' --out '" + path + "' --kind " + c.kind + " > /dev/null";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        NavEngine ne(1000, static_cast<uint16_t>(s.gpsWeek), (tow + 1800) * 1000u);
        ASSERT_NE(ne.asst, nullptr);
        ne.client.pqyPath = path;
        const int before = ne.client.pqyReads;
        ASSERT_EQ(ne.api->ForceReadPQYFile(), 1) << c.kind;
        EXPECT_EQ(ne.client.pqyReads, before + 1) << c.kind;
        EXPECT_TRUE(ne.client.Logged(c.line)) << c.kind;
        const long size = FileSize(path);
        const std::string complete = " PQY reading complete " + std::to_string(c.status) + "."
            + std::to_string(size) + "\n";
        if (size > 0)
            EXPECT_EQ(ne.client.Logged(complete), c.whole) << c.kind;
        int count = 0;
        for (uint8_t prn = 1; prn <= 32; ++prn) {
            TpPeEphRecord rec;
            if (!ne.asst->GpsEph().GetEph(prn, &rec, false))
                continue;
            ++count;
            EXPECT_EQ(rec.sourceKind, TP_EPH_SRC_PQY);
            const double t = tow + 1800.0;
            TpSatPos p;
            ASSERT_EQ(
                ne.asst->GpsEph().GetSatPos(prn, (t - rec.toc) * 1e3, (t - rec.toe) * 1e3, 0.0, &p),
                1);
            double truth[3];
            model.SatPosition(prn, t, truth);
            EXPECT_LT(std::hypot(p.x - truth[0], p.y - truth[1], p.z - truth[2]), 0.5)
                << c.kind << " prn " << static_cast<int>(prn);
        }
        EXPECT_EQ(count, c.ephemerides) << c.kind;

        // GLONASS: within the records' URA (index 0, 2.4 m) of the simulated trajectories, and
        // the time parameters of the scenario's day with them.
        int glonass = 0;
        for (const TpChipScenario::Glonass& g : s.glonass) {
            const auto slot = static_cast<uint8_t>(TpChipGlonassSlotOf(g.k));
            TpPeEphRecord rec;
            if (!ne.asst->GlnsEph().GetKeplerEph(slot, &rec))
                continue;
            ++glonass;
            const double t = tow + 1800.0;
            TpSatPos p;
            ASSERT_EQ(ne.asst->GlnsEph().Kepler().GetSatPos(
                          slot, (t - rec.toc) * 1e3, (t - rec.toe) * 1e3, 0.0, &p),
                1);
            double truth[3];
            ASSERT_TRUE(TpChipGlonassState(model.GlonassSky(), g.k, t, truth, nullptr));
            EXPECT_LT(std::hypot(p.x - truth[0], p.y - truth[1], p.z - truth[2]), 2.4)
                << c.kind << " slot " << static_cast<int>(slot);
        }
        EXPECT_EQ(glonass, c.glonass) << c.kind;
        const TpPeGlnTimeMgr* glnTime = ne.pe->GetGlnTimeMgr();
        EXPECT_EQ(
            glnTime->TestFlag(TpPeGlnTimeMgr::kParams, TpPeGlnTimeMgr::kBitParams), c.glonass != 0)
            << c.kind;
        if (c.glonass != 0) {
            EXPECT_EQ(glnTime->ParamDay(), 739) << c.kind;
            EXPECT_EQ(glnTime->ParamYear(), 2024u) << c.kind;
        }
    }
}

} // namespace
