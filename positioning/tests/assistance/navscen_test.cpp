// The scenario generator checked from outside: rnx2rtkp's single-point fixes on the RINEX files
// it writes land on its own truth, so the measurements it hands the engine are consistent with
// the ephemerides and the receiver it describes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "navscen.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

struct Case {
    const char* name;
    const char* options;
    double bound; // largest 3-D distance of a reference fix from truth, m
};

// Runs rnx2rtkp on a generated scenario and compares every fix with the truth of its epoch.
void CheckAgainstReference(const Case& c)
{
    ZJX_REQUIRE_TOOL(rnx2rtkp, "rnx2rtkp", "rtklib");
    zjx::testing::ScratchDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(navscen::Generate(d, c.options), 0) << c.name;
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(d, &sc)) << c.name;
    std::string cmd = rnx2rtkp + " -k " + d + "/rnx2rtkp.conf -p 0 -o " + d + "/out.pos " + d
        + "/obs.rnx " + d + "/nav.rnx 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << c.name;
    auto fixes = navscen::LoadRefFixes(d + "/out.pos");
    ASSERT_GE(fixes.size(), sc.rx.size() - 1) << c.name;
    size_t compared = 0;
    for (const auto& f : fixes) {
        for (const auto& r : sc.rx) {
            // rnx2rtkp stamps its fixes with the receiver time corrected by its clock estimate.
            double dt = (f.week - r.week) * 604800.0 + f.tow - r.tow;
            if (std::fabs(dt) > 0.01)
                continue;
            double dx = f.pos[0] - r.pos[0], dy = f.pos[1] - r.pos[1], dz = f.pos[2] - r.pos[2];
            EXPECT_LT(std::sqrt(dx * dx + dy * dy + dz * dz), c.bound)
                << c.name << " at " << f.week << ":" << f.tow;
            ++compared;
        }
    }
    EXPECT_GE(compared, sc.rx.size() - 1) << c.name;
}

TEST(NavScenTest, ReferenceFixesLandOnTruth)
{
    const Case cases[] = {
        {"static, clean", "--duration 10", 0.01},
        {"moving across the week end, ionosphere",
            "--duration 30 --tow 604790 --receiver "
            "line:-33.9,151.2,40,15,10,0 --iono",
            0.01},
        {"circle with noise",
            "--duration 20 --receiver circle:35.7,139.7,50,200,20 "
            "--pr-noise 0.3 --seed 3",
            4.0},
    };
    for (const auto& c : cases)
        CheckAgainstReference(c);
}

// Each fault changes what its description says and nothing else: the same seed with and
// without the fault gives the same measurements but for the faulted satellite and epochs.
TEST(NavScenTest, FaultsChangeOnlyWhatTheyDescribe)
{
    // Faulted satellite: the first one in view (%d in the options below).
    struct Fault {
        const char* option;
        int prn;          // 0: every satellite, else the faulted one
        int fromEpoch;    // first epoch changed
        double metres;    // pseudorange change at fromEpoch
        double perEpoch;  // further change per epoch after fromEpoch
        bool ephChanged;  // the published ephemeris of prn differs
        double tolerance; // m; a clock jump also moves the epoch's true time
    };
    const Fault faults[] = {
        {"--fault bias:%d:200", 1, 0, 200.0, 0.0, false, 2e-3},
        {"--fault step:%d:2:50", 1, 2, 50.0, 0.0, false, 2e-3},
        {"--fault drift:%d:1:3", 1, 1, 0.0, 3.0, false, 2e-3},
        {"--fault clockjump:2:0.001", 0, 2, 299792.458, 0.0, false, 1.0},
        {"--fault eph:%d:400", 1, 99, 0.0, 0.0, true, 2e-3},
    };
    const std::string base = "--duration 4 --seed 5 ";
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(navscen::Generate(dir.path() + "/clean", base), 0);
    navscen::Scenario clean;
    ASSERT_TRUE(navscen::Load(dir.path() + "/clean", &clean));
    ASSERT_FALSE(clean.epochs[0].sats.empty());
    const int prn = clean.epochs[0].sats[0].prn;
    int n = 0;
    for (auto f : faults) {
        if (f.prn != 0)
            f.prn = prn;
        char option[64];
        std::snprintf(option, sizeof option, f.option, prn);
        f.option = option;
        const std::string sub = dir.path() + "/f" + std::to_string(n++);
        ASSERT_EQ(navscen::Generate(sub, base + f.option), 0) << f.option;
        navscen::Scenario faulty;
        ASSERT_TRUE(navscen::Load(sub, &faulty)) << f.option;
        ASSERT_EQ(faulty.epochs.size(), clean.epochs.size());
        bool seen = false;
        for (size_t k = 0; k < clean.epochs.size(); ++k) {
            ASSERT_EQ(faulty.epochs[k].sats.size(), clean.epochs[k].sats.size());
            for (size_t s = 0; s < clean.epochs[k].sats.size(); ++s) {
                const auto& a = clean.epochs[k].sats[s];
                const auto& b = faulty.epochs[k].sats[s];
                double want = 0.0;
                if ((f.prn == 0 || f.prn == a.prn) && static_cast<int>(k) >= f.fromEpoch) {
                    want = f.metres + f.perEpoch * (static_cast<int>(k) - f.fromEpoch);
                    seen = true;
                }
                EXPECT_NEAR(b.pseudorange - a.pseudorange, want, f.tolerance)
                    << f.option << " epoch " << k << " prn " << a.prn;
            }
        }
        EXPECT_TRUE(seen || f.ephChanged) << f.option;
        for (size_t e = 0; e < clean.ephs.size(); ++e) {
            bool differs = clean.ephs[e].words != faulty.ephs[e].words;
            EXPECT_EQ(differs, f.ephChanged && clean.ephs[e].prn == f.prn) << f.option;
        }
    }
}

} // namespace
