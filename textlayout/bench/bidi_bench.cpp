// Bidi and itemization throughput in characters per second, side by side with GNU FriBidi
// on the same mixed Latin/Arabic/Hebrew/number text in the same run; after the benchmarks,
// interleaved rounds give the ratio of the medians, with and without brackets in the text.
// Our local number-group rule keeps a number in brackets together with its brackets, so on
// text with brackets the levels differ from FriBidi's on purpose; without brackets both must
// give the same levels.
#include <benchmark/benchmark.h>
#include <fribidi.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "font_host.h"
#include "glyphkit.h"
#include "../tests/layout/test_text.h"

namespace {

// Times bidi level resolution and itemization on a repeated mixed-script line, for the local
// library and for FriBidi. Each benchmark builds its text, buffers and context before the timed
// loop, so only the library calls and their per-pass resets are measured, and reports characters
// per second. Once the registered benchmarks have finished, main runs a separate comparison that
// times both libraries in alternating rounds, prints the ratio of the medians and counts the
// levels that differ.
std::vector<uint16_t> sample(size_t units, bool brackets = true)
{
    // The two variants differ only in punctuation: the round brackets give way to commas and the
    // square ones to a colon, so the mix of scripts and numbers stays the same.
    std::vector<uint16_t> line = brackets
        ? u16("The price is 1,234.50 USD (about ٣٥٠٠ ريال) — שלום עולם, call +4915123 now! "
              "مرحبا بالعالم [2026] and ‏שָׁלוֹם‎ again… ")
        : u16("The price is 1,234.50 USD, about ٣٥٠٠ ريال — שלום עולם, call +4915123 now! "
              "مرحبا بالعالم: 2026 and ‏שָׁלוֹם‎ again… ");
    std::vector<uint16_t> text;
    // Appends whole lines until there is enough, then cuts to the exact length, which can fall
    // inside a word. The line has no surrogate pairs, so the cut cannot split a character.
    while (text.size() < units)
        text.insert(text.end(), line.begin(), line.end());
    text.resize(units);
    return text;
}

// Must be called after the timed loop, when the iteration count is final. The library divides the
// total by the elapsed time: 2000 units over 1000 iterations in 0.01 s give 200 million characters
// per second.
void set_rate(benchmark::State& state, size_t units)
{
    state.counters["chars_per_second"] = benchmark::Counter(
        double(units) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_GlyphkitLevels(benchmark::State& state)
{
    std::vector<uint16_t> text = sample(size_t(state.range(0)));
    std::vector<uint8_t> levels(text.size());
    ubidi_context* bidi = ubidi_create();
    for (auto _ : state) {
        // Passed by address, so it is set afresh on each pass; a direction written back by one
        // call cannot become the input of the next.
        uint32_t paragraph = GK_BIDI_ON;
        benchmark::DoNotOptimize(
            ubidi_getlevels(bidi, text.data(), int32_t(text.size()), &paragraph, levels.data()));
        benchmark::DoNotOptimize(levels.data());
    }
    ubidi_destory(bidi);
    set_rate(state, text.size());
}

void BM_FribidiLevels(benchmark::State& state)
{
    std::vector<uint16_t> text16 = sample(size_t(state.range(0)));
    // Widens each UTF-16 unit to one 32-bit character. This is a true conversion only because the
    // sample stays within the basic plane, and it keeps index i the same character in both
    // libraries' level arrays.
    std::vector<FriBidiChar> text(text16.begin(), text16.end());
    FriBidiStrIndex n = FriBidiStrIndex(text.size());
    std::vector<FriBidiCharType> types(n);
    std::vector<FriBidiBracketType> brackets(n);
    std::vector<FriBidiLevel> levels(n);
    for (auto _ : state) {
        // FriBidi writes the resolved direction back into this variable, so it must return to
        // neutral before every call.
        FriBidiParType base = FRIBIDI_PAR_ON;
        // Both type lookups belong in the timed part, since ubidi_getlevels starts from the raw
        // text too. The bracket lookup reads the bidi types, so it comes second.
        fribidi_get_bidi_types(text.data(), n, types.data());
        fribidi_get_bracket_types(text.data(), n, types.data(), brackets.data());
        benchmark::DoNotOptimize(fribidi_get_par_embedding_levels_ex(
            types.data(), brackets.data(), n, &base, levels.data()));
        benchmark::DoNotOptimize(levels.data());
    }
    set_rate(state, text.size());
}

void BM_GlyphkitItemize(benchmark::State& state)
{
    std::vector<uint16_t> text = sample(size_t(state.range(0)));
    auto host = FontHost::open("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16);
    if (!host) {
        state.SkipWithError("no font");
        return;
    }
    gk_context* ctx = glyphkit_create(host->handle(), FontHost::funcs());
    // One slot per code unit leaves room even if every item is a single unit long.
    std::vector<gk_item> items(text.size());
    for (auto _ : state) {
        int n = glyphkit_itemize(ctx, text.data(), int32_t(text.size()), items.data(), 0);
        benchmark::DoNotOptimize(n);
    }
    glyphkit_destroy(ctx);
    set_rate(state, text.size());
}

// FriBidi's nearest equivalent of itemizing: levels plus the visual order of the line.
void BM_FribidiLevelsAndReorder(benchmark::State& state)
{
    std::vector<uint16_t> text16 = sample(size_t(state.range(0)));
    std::vector<FriBidiChar> text(text16.begin(), text16.end());
    FriBidiStrIndex n = FriBidiStrIndex(text.size());
    std::vector<FriBidiCharType> types(n);
    std::vector<FriBidiBracketType> brackets(n);
    std::vector<FriBidiLevel> levels(n);
    std::vector<FriBidiStrIndex> map(n);
    for (auto _ : state) {
        FriBidiParType base = FRIBIDI_PAR_ON;
        fribidi_get_bidi_types(text.data(), n, types.data());
        fribidi_get_bracket_types(text.data(), n, types.data(), brackets.data());
        benchmark::DoNotOptimize(fribidi_get_par_embedding_levels_ex(
            types.data(), brackets.data(), n, &base, levels.data()));
        // fribidi_reorder_line permutes the map in place, so it has to start as the identity on
        // each pass; otherwise a pass would reorder the order left by the previous one.
        for (FriBidiStrIndex i = 0; i < n; ++i)
            map[i] = i;
        // Takes the base direction resolved by the levels call above, so the two cannot be
        // swapped. The null visual string means only the map is reordered.
        benchmark::DoNotOptimize(fribidi_reorder_line(
            FRIBIDI_FLAGS_DEFAULT, types.data(), n, 0, base, levels.data(), nullptr, map.data()));
        benchmark::DoNotOptimize(map.data());
    }
    set_rate(state, text.size());
}

// Counts CPU time of this thread, not wall time, so waiting while other processes run does not
// enter the medians. 2 s and 500000000 ns give 2.5.
double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Levels of the same text by both, in turns; FriBidi's time over ours, beside the goal, and
// how many levels differ.
void compare_with_fribidi()
{
    constexpr double kGoal = 2.0;
    std::printf("\nMedians of 9 interleaved rounds, bidi levels (FriBidi's time over ours, goal "
                ">= %.1fx at every length). Our local number-group rule keeps a number in brackets "
                "together with its brackets: on text with brackets the levels differ from "
                "FriBidi's on purpose.\n",
        kGoal);
    for (bool withBrackets : {true, false}) {
        std::printf("  text %s brackets:\n", withBrackets ? "with" : "without");
        for (size_t units : {80, 2000, 20000}) {
            std::vector<uint16_t> text16 = sample(units, withBrackets);
            std::vector<FriBidiChar> text(text16.begin(), text16.end());
            const FriBidiStrIndex n = FriBidiStrIndex(text.size());
            std::vector<FriBidiCharType> types(n);
            std::vector<FriBidiBracketType> brackets(n);
            std::vector<FriBidiLevel> fribidiLevels(n);
            std::vector<uint8_t> levels(units);
            ubidi_context* bidi = ubidi_create();
            // Gives each round about the same amount of text at every length: 2501 passes of 80
            // units, 101 of 2000, 11 of 20000. The added one keeps the count above zero for
            // lengths over 200000.
            const int reps = int(200000 / units) + 1;
            std::vector<double> ours, theirs;
            // The libraries take turns within each round, so a slow drift in machine speed affects
            // both rather than only the one measured last.
            for (int round = 0; round < 9; ++round) {
                double start = cpu_seconds();
                for (int r = 0; r < reps; ++r) {
                    uint32_t paragraph = GK_BIDI_ON;
                    benchmark::DoNotOptimize(ubidi_getlevels(
                        bidi, text16.data(), int32_t(units), &paragraph, levels.data()));
                    benchmark::DoNotOptimize(levels.data());
                }
                ours.push_back(cpu_seconds() - start);
                start = cpu_seconds();
                for (int r = 0; r < reps; ++r) {
                    FriBidiParType base = FRIBIDI_PAR_ON;
                    fribidi_get_bidi_types(text.data(), n, types.data());
                    fribidi_get_bracket_types(text.data(), n, types.data(), brackets.data());
                    benchmark::DoNotOptimize(fribidi_get_par_embedding_levels_ex(
                        types.data(), brackets.data(), n, &base, fribidiLevels.data()));
                }
                theirs.push_back(cpu_seconds() - start);
            }
            ubidi_destory(bidi);
            // Compares the levels left by the last pass of each side; each mismatch adds one.
            size_t differ = 0;
            for (size_t i = 0; i < units; ++i)
                differ += levels[i] != fribidiLevels[i];
            std::sort(ours.begin(), ours.end());
            std::sort(theirs.begin(), theirs.end());
            // With nine sorted times, index 4 is the median. A FriBidi median of 3 ms against 1.5
            // ms here gives 2.00x, which just meets the goal.
            const double ratio = theirs[4] / ours[4];
            std::printf("    %5zu units: %.2fx (goal %.1fx: %s); %zu level(s) differ%s\n", units,
                ratio, kGoal, ratio >= kGoal ? "met" : "NOT met", differ,
                withBrackets || differ == 0 ? "" : " -- UNEXPECTED without brackets");
        }
    }
}

} // namespace

// The argument is the text length in code units, read back through state.range(0).
BENCHMARK(BM_GlyphkitLevels)->Arg(80)->Arg(2000)->Arg(20000);
BENCHMARK(BM_FribidiLevels)->Arg(80)->Arg(2000)->Arg(20000);
BENCHMARK(BM_GlyphkitItemize)->Arg(80)->Arg(2000)->Arg(20000);
BENCHMARK(BM_FribidiLevelsAndReorder)->Arg(80)->Arg(2000)->Arg(20000);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs whatever benchmark filter was given. Its findings are only printed: a missed goal or
    // differing levels leave the exit status at 0.
    compare_with_fribidi();
    return 0;
}
