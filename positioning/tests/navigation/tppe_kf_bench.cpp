// Cost of one navigation epoch: a settled filter takes a measurement set of the hand-made sky
// (about ten satellites with pseudoranges and range rates) and runs the whole fix cycle. At one
// epoch a second, the time per iteration divided by one second is the share of a core.
#include <benchmark/benchmark.h>

#include <vector>

#include "nav_sky.h"

using namespace navtest;

static void BM_NavigationEpoch(benchmark::State& state)
{
    NavRig rig;
    const Vec3 truth = EcefOf(37.39, 127.11, 45.0);
    constexpr int kEpochs = 4000;
    std::vector<TpMeas> sets;
    sets.reserve(kEpochs);
    for (int k = 0; k < kEpochs; ++k)
        sets.push_back(
            rig.sky.Measure(kLms0 + 1000u * static_cast<uint32_t>(k), truth, Vec3{}, {}));
    for (int k = 0; k < 20; ++k) {
        rig.msmt.CurrentDoppler(sets[static_cast<size_t>(k)], 24);
        rig.kf->SetMsmt(nullptr, &rig.msmt);
    }
    size_t next = 20;
    for (auto _ : state) {
        if (next == sets.size()) {
            state.SkipWithError("out of prepared epochs");
            break;
        }
        rig.msmt.CurrentDoppler(sets[next++], 24);
        rig.kf->SetMsmt(nullptr, &rig.msmt);
        benchmark::DoNotOptimize(rig.kf->GetPosition().lat);
    }
}
BENCHMARK(BM_NavigationEpoch)->Iterations(3000)->Unit(benchmark::kMicrosecond);
