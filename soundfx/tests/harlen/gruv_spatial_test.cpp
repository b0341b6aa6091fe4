// Spatial modules: the creator's per-rate taps, mono widening, histories cleared when
// switched on, the surround-slot modules' shared latency, and bounded output at full scale.
#include <gtest/gtest.h>

#include "engine_rig.h"
#include "gruv_spatial.h"
#include "module_rig.h"
#include "signal_util.h"

namespace {

TEST(GruvTwoup, TapsPerRateAndMonoWidening)
{
    const int16_t want[4][3] = {{384, 115, 38}, {353, 106, 35}, {256, 77, 26}, {192, 58, 19}};
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(twoup_taps(r)[k], want[r][k]);

    // Mono input (stereo-input parameter 0): identical channels come out different.
    ModuleRig rig(twoup_fns, 0);
    rig.set(0, 1);
    rig.set(1, 0);
    rig.apply();
    const auto out = rig.run(sfxtest::sine(8192, 2, 1800, 48000, 10000));
    EXPECT_EQ(rig.last_cursor_move(), 384);
    const auto l = sfxtest::channel(out, 2, 0, 4096), r = sfxtest::channel(out, 2, 1, 4096);
    std::vector<double> diff(l.size());
    for (size_t i = 0; i < l.size(); ++i)
        diff[i] = l[i] - r[i];
    EXPECT_GT(sfxtest::rms(diff), 500.0);
}

TEST(GruvTwoup, SwitchingOnStartsFromCleanHistories)
{
    // Two creators see the same ring contents; one has run before and was switched off and
    // on again. Their outputs must match from the first block after switching on.
    ModuleRig fresh(twoup_fns, 0), used(twoup_fns, 0);
    fresh.apply();
    used.set(0, 1);
    used.set(1, 0);
    used.apply();
    const auto noise = sfxtest::square(4096, 2, 50, 20000);
    used.run(noise);
    fresh.run(noise); // off: same ring contents, no history
    used.set(0, 0);
    used.apply();
    for (ModuleRig* rig : {&fresh, &used}) {
        rig->set(0, 1);
        rig->set(1, 0);
        rig->apply();
    }
    const auto probe = sfxtest::sine(256, 2, 700, 48000, 5000);
    EXPECT_EQ(fresh.run(probe), used.run(probe));
}

TEST(GruvSpatial, SurroundSlotModulesBoundedAtFullScale)
{
    const struct {
        const char* what;
        int32_t feature;
        int32_t extra_param;
        int32_t extra_value;
    } configs[] = {{"surround", 9, -1, 0}, {"expander wide", 2, 2, 0}, {"expander mini", 2, 2, 1},
        {"headphones 6", 3, 1, 6}, {"headphones 0", 3, 1, 0}, {"creator", 1, -1, 0}};
    for (const auto& c : configs) {
        EngineRig rig(1);
        rig.set(c.feature, 0, 1);
        if (c.extra_param >= 0)
            rig.set(c.feature, c.extra_param, c.extra_value);
        const auto sq = sfxtest::square(44100, 2, 100, 32767);
        const auto out = rig.run(sq, 2);
        const auto l = sfxtest::channel(out, 2, 0, 22050);
        EXPECT_LE(sfxtest::peak(l), 32767) << c.what;
        EXPECT_GT(sfxtest::rms(l), 8000.0) << c.what << " still plays";
        // Silence afterwards decays to silence (no runaway feedback).
        const auto tail = rig.run(std::vector<int16_t>(44100 * 2 * 2, 0), 2);
        EXPECT_LT(sfxtest::rms(sfxtest::channel(tail, 2, 0, 80000)), 50.0) << c.what;
    }
}

} // namespace
