// Run shaping through the layout front end beside HarfBuzz shaping the same text with the
// same font directly (HarfBuzz's own OpenType font functions at the same scale), on Latin,
// Arabic and Hebrew runs. The front end answers HarfBuzz's font queries through the host's
// callbacks, which here are HarfBuzz's own functions again, so what it adds over the direct
// call is its overhead. After the benchmarks, interleaved rounds give the medians.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "font_host.h"
#include "glyphkit.h"
#include "../tests/layout/test_text.h"

namespace {

// Shapes three fixed runs both through the layout front end and by calling HarfBuzz directly, and
// measures what the front end adds. A Runner holds the font, context, text and buffer for one
// case, and its two shaping methods write glyphs, advances and offsets in one common form, so the
// results can be compared as well as timed. The registered benchmarks time each path alone;
// afterwards main runs a comparison that alternates the paths and prints the overhead.
struct RunCase {
    const char* name;
    const char* font;
    const char* text;
    int script;
    // Bidi embedding level: even runs left to right, odd right to left. The front end gets the
    // number itself, the direct path a direction derived from its lowest bit.
    int level;
    hb_script_t hbScript;
};

// The benchmarks pick a case by its index here, so a new entry also needs a wider DenseRange
// below; compare_with_harfbuzz walks the whole array by itself.
const RunCase kCases[] = {
    {"latin", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "The quick brown fox jumps over the lazy dog, and the office waffle AV flies.",
        GK_SCRIPT_COMMON, 0, HB_SCRIPT_LATIN},
    {"arabic", "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf",
        "مرحبا بالعالم، هذه جملة عربية قصيرة لاختبار التشكيل والربط بين الحروف", GK_SCRIPT_ARABIC,
        1, HB_SCRIPT_ARABIC},
    {"hebrew", "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
        "שָׁלוֹם עולם, זהו משפט קצר בעברית לבדיקת העיצוב של הטקסט", GK_SCRIPT_HEBREW, 1,
        HB_SCRIPT_HEBREW},
};

// The shaped run copied out, as a renderer would take it.
struct Output {
    std::vector<uint32_t> glyphs;
    // Offsets are flat x, y pairs: glyph 3 has its x at index 6 and its y at index 7.
    std::vector<int32_t> advances, offsets;
};

// Keeps a reference to its case, which must therefore outlive it; the entries of kCases do. The
// destructor body destroys the context before the host member it was created from is released.
struct Runner {
    explicit Runner(const RunCase& c) : run(c)
    {
        host = FontHost::open(c.font, 16);
        if (host)
            ctx = glyphkit_create(host->handle(), FontHost::funcs());
        text = u16(c.text);
        buffer = hb_buffer_create();
    }
    ~Runner()
    {
        glyphkit_destroy(ctx);
        hb_buffer_destroy(buffer);
    }
    // False when the font could not be opened. Check it before shaping, because direct
    // dereferences the host.
    bool ok() const { return ctx != nullptr; }

    void front_end(Output& out)
    {
        gk_layout_result r{};
        if (!glyphkit_dolayout(ctx, text.data(), int32_t(text.size()), run.script, run.level, &r)) {
            out = Output{}; // nothing laid out: the comparison with HarfBuzz shows it
            return;
        }
        // Assigning into the same Output reuses its capacity, so once the vectors have grown,
        // repeated passes over one run do not allocate for the copy.
        out.glyphs.assign(r.glyphs, r.glyphs + r.num_glyphs);
        out.advances.assign(r.advances, r.advances + r.num_glyphs);
        out.offsets.resize(size_t(r.num_glyphs) * 2);
        for (int i = 0; i < r.num_glyphs; ++i) {
            out.offsets[2 * size_t(i)] = r.offsets[i].x;
            out.offsets[2 * size_t(i) + 1] = r.offsets[i].y;
        }
    }

    void direct(Output& out)
    {
        // Clearing also drops direction, script and language, which is why they are set again on
        // every pass and count towards the direct path's time.
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf16(buffer, text.data(), int(text.size()), 0, int(text.size()));
        // This setting governs how cluster values are grouped. Output holds no clusters, so the
        // comparison does not cover them.
        hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
        hb_buffer_set_direction(buffer, run.level & 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buffer, run.hbScript);
        // Fills in only what is still unset, here the language, so it must follow the direction
        // and script calls and come before shaping.
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(host->reference_font(), buffer, nullptr, 0);
        unsigned n = hb_buffer_get_length(buffer);
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, nullptr);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, nullptr);
        out.glyphs.resize(n);
        out.advances.resize(n);
        out.offsets.resize(size_t(n) * 2);
        for (unsigned i = 0; i < n; ++i) {
            out.glyphs[i] = info[i].codepoint;
            out.advances[i] = pos[i].x_advance;
            out.offsets[2 * size_t(i)] = pos[i].x_offset;
            out.offsets[2 * size_t(i) + 1] = pos[i].y_offset;
        }
    }

    const RunCase& run;
    std::unique_ptr<FontHost> host;
    gk_context* ctx = nullptr;
    std::vector<uint16_t> text;
    hb_buffer_t* buffer = nullptr;
};

void BM_FrontEnd(benchmark::State& state)
{
    // Opening the font and creating the context happen outside the loop, so neither is part of the
    // measured time.
    Runner r(kCases[state.range(0)]);
    if (!r.ok()) {
        state.SkipWithError("font missing (fonts-dejavu-core, fonts-noto-core)");
        return;
    }
    Output out;
    for (auto _ : state) {
        r.front_end(out);
        benchmark::DoNotOptimize(out.glyphs.data());
    }
    state.SetLabel(kCases[state.range(0)].name);
}

void BM_HarfBuzzDirect(benchmark::State& state)
{
    Runner r(kCases[state.range(0)]);
    if (!r.ok()) {
        state.SkipWithError("font missing (fonts-dejavu-core, fonts-noto-core)");
        return;
    }
    Output out;
    for (auto _ : state) {
        r.direct(out);
        benchmark::DoNotOptimize(out.glyphs.data());
    }
    state.SetLabel(kCases[state.range(0)].name);
}

// DenseRange includes both ends, so this registers cases 0, 1 and 2.
BENCHMARK(BM_FrontEnd)->DenseRange(0, 2);
BENCHMARK(BM_HarfBuzzDirect)->DenseRange(0, 2);

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Takes a copy, so sorting leaves the caller's round order alone. The list must not be empty; nine
// values give the fifth smallest, and an even count would give the upper of the two middle ones.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void compare_with_harfbuzz()
{
    std::printf("\nMedians of 9 interleaved rounds, front end over HarfBuzz direct (target: "
                "overhead under 10%%):\n");
    for (const RunCase& c : kCases) {
        Runner r(c);
        if (!r.ok()) {
            std::printf("  %-7s font missing (fonts-dejavu-core, fonts-noto-core)\n", c.name);
            // A missing font skips just this case, so the others are still compared.
            continue;
        }
        Output ours, theirs;
        // One untimed pass of each path supplies the results to compare and also grows the output
        // vectors before the clock starts.
        r.front_end(ours);
        r.direct(theirs);
        const bool same = ours.glyphs == theirs.glyphs && ours.advances == theirs.advances
            && ours.offsets == theirs.offsets;
        // Index 0 collects the front end's round times, index 1 the direct path's.
        std::vector<double> t[2];
        const int reps = 2000;
        for (int round = 0; round < 9; ++round) {
            double start = cpu_seconds();
            for (int i = 0; i < reps; ++i)
                r.front_end(ours);
            t[0].push_back(cpu_seconds() - start);
            start = cpu_seconds();
            for (int i = 0; i < reps; ++i)
                r.direct(theirs);
            t[1].push_back(cpu_seconds() - start);
        }
        // Medians of 32.4 ms and 30 ms give 1.08, printed as +8.0% and met; exactly 1.10 would not
        // pass. Dividing a median by the 2000 passes and scaling by a million gives microseconds
        // per run, so 30 ms prints as 15.00 us.
        const double ratio = median(t[0]) / median(t[1]);
        std::printf("  %-7s %3zu units: %.2f us vs %.2f us, overhead %+.1f%% (%s); glyphs, "
                    "advances and offsets %s\n",
            c.name, r.text.size(), median(t[0]) / reps * 1e6, median(t[1]) / reps * 1e6,
            (ratio - 1) * 100, ratio < 1.10 ? "met" : "NOT met", same ? "identical" : "DIFFER");
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes after the benchmarks, so its table follows their report. A missed target or differing
    // glyphs show only in the text, not in the exit status.
    compare_with_harfbuzz();
    return 0;
}
