// The rasterizer benchmark's busy scene (blobs with translucent solid, linear and radial
// gradient fills at 480 x 800) as shape definitions of a movie, drawn whole by the display
// through the software renderer and through the GL renderer on Mesa's headless EGL (llvmpipe),
// in frames per second at qualities 0 and 2, one core for both (llvmpipe draws on the calling
// thread). A GL frame counts once its pixels are read back at the swap, as the host's surface
// would show them; the GL calls of a frame are counted at the GL library's entries (gl_calls.h)
// and printed beside the two renderers' frame rates. GL smooths no edges at any quality (the
// display's quality table gives it a texture filter per level), so it is compared with software
// at quality 0, like with like: the GL frame at quality 0 must be the software frame's picture,
// and the GL frame rate over the software one from interleaved rounds on the CPU time of a frame
// is printed at quality 0 (and, labelled, at quality 2) as a figure, not a goal, for llvmpipe is
// no GPU. On each run the picture check is shown able to fail: frames that are not the picture
// (software at quality 2, the frame moved two pixels, the scene without a blob) must be refused.
// The player's heap grows as the phone's glue lets it; a scene that does not start, a frame that
// fails, frames missing from the comparison, a GL frame that is not the same picture or a check
// that takes a wrong frame for it make the program fail.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "HNCore.h"
#include "display/gl_host.h"
#include "gl_calls.h"
#include "playback_fixture.h"
#include "raster/picture_difference.h"
#include "raster/scene.h"

using namespace gl_host;

namespace {

constexpr int kWidth = 480, kHeight = 800, kShapes = 200;

void putColour(swfw::ByteWriter& w, const HNColor& c)
{
    w.u8(c.red).u8(c.green).u8(c.blue).u8(c.alpha);
}

// One blob as a DefineShape3 body: its fill, then the four quadratic pieces of its outline
// (twips), filled on their right side.
swfw::Bytes blobShape(uint16_t id, const SceneShape& s)
{
    swfw::ByteWriter w;
    w.u16(id).raw(
        swfw::rect((s.cx - s.rx) * 20, (s.cx + s.rx) * 20, (s.cy - s.ry) * 20, (s.cy + s.ry) * 20));
    w.u8(1);
    if (s.fill == 0) {
        w.u8(0x00);
        putColour(w, s.a);
    } else {
        w.u8(s.fill == 1 ? 0x10 : 0x12);
        // The gradient square (32768 twips) over the blob's box.
        const int32_t sx = s.rx * 80, sy = s.ry * 80, tx = s.cx * 20, ty = s.cy * 20;
        swfw::BitWriter m;
        m.put(1, 1);
        const uint32_t nScale = swfw::signedBits({sx, sy});
        m.put(5, nScale);
        m.put(int(nScale), sx);
        m.put(int(nScale), sy);
        m.put(1, 0);
        const uint32_t nTranslate = swfw::signedBits({tx, ty});
        m.put(5, nTranslate);
        m.put(int(nTranslate), tx);
        m.put(int(nTranslate), ty);
        w.raw(m.finish());
        w.u8(2).u8(0);
        putColour(w, s.a);
        w.u8(255);
        putColour(w, s.b);
    }
    w.u8(0); // no line styles
    swfw::BitWriter b;
    b.put(4, 1);
    b.put(4, 0);
    HNCurve c[4];
    blobCurves(s, 0, c);
    const int32_t x0 = int32_t(c[0].x0) * 20, y0 = int32_t(c[0].y0) * 20;
    const uint32_t moveBits = swfw::signedBits({x0, y0});
    b.put(6, 0x05); // style change: fill style 1 and a move
    b.put(5, moveBits);
    b.put(int(moveBits), x0);
    b.put(int(moveBits), y0);
    b.put(1, 1);
    for (const HNCurve& q : c) {
        const int32_t cdx = (int32_t(q.cx) - int32_t(q.x0)) * 20,
                      cdy = (int32_t(q.cy) - int32_t(q.y0)) * 20;
        const int32_t adx = (int32_t(q.x1) - int32_t(q.cx)) * 20,
                      ady = (int32_t(q.y1) - int32_t(q.cy)) * 20;
        const uint32_t n = std::max(2u, swfw::signedBits({cdx, cdy, adx, ady}));
        b.put(2, 0x2); // a curved edge
        b.put(4, n - 2);
        b.put(int(n), cdx);
        b.put(int(n), cdy);
        b.put(int(n), adx);
        b.put(int(n), ady);
    }
    b.put(6, 0);
    w.raw(b.finish());
    return w.bytes;
}

// A player showing the scene, on the software canvas or on the GL surface; `omit`, when not
// negative, is a blob of the scene left out (a wrong picture for the picture check).
class ScenePlayer : public PlaybackTest {
public:
    // 1 MiB growing up to 16 MiB, as the phone's glue makes its player.
    ScenePlayer(bool gl, int quality, int omit = -1) : gl(gl), quality(quality), omit(omit)
    {
        heapMaximum = 16u << 20;
    }
    void TestBody() override { }
    bool begin()
    {
        PlaybackTest::SetUp();
        pixels.assign(size_t(kWidth) * kHeight * 4, 0);
        swfw::Movie m;
        m.width = kWidth * 20;
        m.height = kHeight * 20;
        const std::vector<SceneShape> shapes = makeScene(kShapes, kWidth, kHeight, 11);
        for (size_t i = 0; i < shapes.size(); ++i) {
            if (int(i) == omit)
                continue;
            m.add(swfw::tag(32, blobShape(uint16_t(1 + i), shapes[i]), true));
            m.add(swfw::tag(26, swfw::placeObject2(uint16_t(1 + i), uint16_t(1 + i))));
        }
        m.add(swfw::showFrame()).add(swfw::endTag());
        if (open(m.file()) != 0 || step(0) != 0)
            return false;
        if (gl) {
            GLHost::get() = GLHost{};
            GLHost::get().width = kWidth;
            GLHost::get().height = kHeight;
            installHostEGL(player);
            player->host.canvas.get = glCanvas;
        } else {
            player->host.canvas.get = canvasGet;
        }
        if (hn_player_set_canvas_mode(player, 1) != 0)
            return false;
        YLDisplay& d = player->core->display;
        d.setQuality(int8_t(quality));
        d.backgroundRed = d.backgroundGreen = d.backgroundBlue = 255;
        if (hn_player_reset_canvas(player) != 0)
            return false;
        if (gl && d.setRenderer(1, true) != 0)
            return false;
        return true;
    }
    void end() { PlaybackTest::TearDown(); }
    int32_t qualityShift() const { return player->core->display.raster->qualityShift; }
    // The last frame as 0xRRGGBB, top row first.
    std::vector<uint32_t> image() const
    {
        if (gl)
            return shownImage();
        std::vector<uint32_t> out;
        for (size_t i = 0; i + 3 < pixels.size(); i += 4) // B, G, R, A
            out.push_back(uint32_t(pixels[i + 2]) << 16 | uint32_t(pixels[i + 1]) << 8 | pixels[i]);
        return out;
    }
    // One whole frame.
    bool frame()
    {
        player->core->display.invalidateAll();
        return vzCore_draw(player) == 0;
    }

private:
    static void canvasGet(void*, HNCanvas* canvas)
    {
        canvas->width = kWidth;
        canvas->height = kHeight;
        canvas->pixels = pixels.data();
        canvas->stride = kWidth * 4;
        canvas->pixelFormat = kHNPixelFormatA8R8G8B8;
    }
    static inline std::vector<uint8_t> pixels;
    bool gl;
    int quality;
    int omit;
};

// The last timed frame of each renderer (0 software, 1 GL) at each quality (0, 2).
std::vector<uint32_t> lastFrame[2][3];
bool failed = false;

// The last run of each renderer (0 software, 1 GL) at each quality (0, 2): frames a second and,
// on GL, the calls of one frame.
struct Result {
    double fps = 0;
    gl_calls::Counts perFrame; // summed over the run's frames, divided when printed
    std::vector<std::pair<const char*, uint64_t>> stateByEntry; // the same, entry by entry
    uint64_t frames = 0;
};

// The calls of each entry so far.
std::vector<std::pair<const char*, uint64_t>> entryCalls(gl_calls::Kind kind)
{
    std::vector<std::pair<const char*, uint64_t>> out;
    for (const gl_calls::Entry* e = gl_calls::entries(); e != nullptr; e = e->next)
        if (e->kind == kind)
            out.emplace_back(e->name, e->calls);
    return out;
}
Result results[2][3];

void fail(benchmark::State& state, const char* why)
{
    state.SkipWithError(why);
    failed = true;
}

void run(benchmark::State& state, bool gl)
{
    ScenePlayer p(gl, int(state.range(0)));
    if (!p.begin()) {
        fail(state,
            gl ? "no GL surface (Mesa's EGL, package libegl-mesa0)" : "the scene did not start");
        p.end();
        return;
    }
    // One frame first: the shapes are analysed and the programs linked on their first draw.
    if (!p.frame()) {
        fail(state, "a frame failed");
        p.end();
        return;
    }
    const int swaps = GLHost::get().swaps;
    const gl_calls::Counts before = gl_calls::counts();
    const auto stateBefore = entryCalls(gl_calls::kState);
    uint64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!p.frame()) {
            fail(state, "a frame failed");
            break;
        }
        ++frames;
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const gl_calls::Counts after = gl_calls::counts();
    if (!failed && gl && GLHost::get().swaps - swaps < int(state.iterations()))
        fail(state, "frames did not reach the surface");
    state.counters["fps"]
        = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["qualityShift"] = double(p.qualityShift());
    const int q = state.range(0) == 2 ? 2 : 0;
    if (!failed)
        lastFrame[gl ? 1 : 0][q] = p.image();
    Result& r = results[gl ? 1 : 0][q];
    r.fps = seconds > 0 ? double(frames) / seconds : 0;
    r.frames = frames;
    for (int k = 0; k < gl_calls::kKinds; ++k)
        r.perFrame.calls[k] = after.calls[k] - before.calls[k];
    r.perFrame.drawnIndices = after.drawnIndices - before.drawnIndices;
    r.stateByEntry.clear();
    for (const auto& [name, calls] : entryCalls(gl_calls::kState)) {
        uint64_t earlier = 0;
        for (const auto& [n, c] : stateBefore)
            if (n == name)
                earlier = c;
        if (calls > earlier)
            r.stateByEntry.emplace_back(name, calls - earlier);
    }
    std::sort(r.stateByEntry.begin(), r.stateByEntry.end(),
        [](const auto& a, const auto& b) { return a.second > b.second; });
    if (gl) {
        const double n = frames != 0 ? double(frames) : 1.0;
        state.counters["glCalls"] = double(r.perFrame.total()) / n;
        state.counters["glStateChanges"] = double(r.perFrame.calls[gl_calls::kState]) / n;
        state.counters["glDraws"] = double(r.perFrame.calls[gl_calls::kDraw]) / n;
    }
    p.end();
}

// How far a frame may stray from the software frame at quality 0 and still count as its picture:
// its colours by the mean difference a channel, its shapes by the share of pixels astray, more
// than 16 apart in some channel from every pixel of the other frame within one pixel of theirs,
// counted both ways (GL samples an edge's pixels elsewhere than the rasterizer, which moves an
// edge by up to a pixel; quality 2's smoothed edges are colours found nowhere near in a frame
// without smoothing). Measured against the software frame at quality 0: GL at quality 0, mean
// 1.58 and 0.037 % astray (compared in place, 1.43 % of its pixels are more than 32 apart, more
// than software at quality 2's 1.19 %: in place the qualities cannot be told apart); software at
// quality 2, 0.72 and 1.47 % (GL at quality 0 against it, 1.25 and 1.47 %); the software frame
// moved two pixels right 4.39 and 2.11 %, down 2.29 and 1.00 %; without its topmost blob 3.07
// and 4.44 %. The limits sit between GL and those with a margin of about five either way. A
// frame moved one pixel passes (GL's own edges stray as far), and so may one without a blob
// that shows in a thousand or two pixels.
constexpr double kMostMeanDifference = 2.5, kMostStrayShare = 0.2;

// A frame beside the software frame at quality 0 (`reference`), as picture_difference.h measures
// it: the mean a channel, the share more than 32 apart in place (printed only) and the share
// astray both ways.
struct Difference : PictureDifference {
    bool samePicture() const
    {
        return mean <= kMostMeanDifference && strayShare <= kMostStrayShare;
    }
};

Difference difference(const std::vector<uint32_t>& reference, const std::vector<uint32_t>& frame)
{
    return Difference{pictureDifference(reference, frame, kWidth, kHeight)};
}

void printDifference(const char* what, const Difference& d)
{
    std::printf("  %s: mean difference %.2f a channel, %.3f %% of pixels astray (%.2f %% more "
                "than 32 apart in place): %s\n",
        what, d.mean, d.strayShare, d.farShare,
        d.samePicture() ? "the same picture" : "NOT the same picture");
}

// A frame moved `dx` pixels right and `dy` down, the background where it uncovers none.
std::vector<uint32_t> moved(const std::vector<uint32_t>& frame, int dx, int dy)
{
    std::vector<uint32_t> out(frame.size(), 0xFFFFFF);
    for (int y = std::max(0, dy); y < std::min(kHeight, kHeight + dy); ++y)
        for (int x = std::max(0, dx); x < std::min(kWidth, kWidth + dx); ++x)
            out[size_t(y) * kWidth + size_t(x)] = frame[size_t(y - dy) * kWidth + size_t(x - dx)];
    return out;
}

// One frame of a fresh software player, empty when it fails.
std::vector<uint32_t> softwareFrame(int quality, int omit)
{
    ScenePlayer p(false, quality, omit);
    std::vector<uint32_t> out;
    if (p.begin() && p.frame())
        out = p.image();
    p.end();
    return out;
}

// The GL frame at quality 0 against the software frame at quality 0 (and, printed only, the GL
// frame at quality 2), then frames that are not that picture, each of which the check must
// refuse: the software frame at quality 2, the software frame moved two pixels right and two
// down, the scene without its topmost blob. `blind` is set when the check takes one of them for
// the picture (it could then not have failed the GL frame either) or one is not drawn.
enum class Frames { Missing, Same, Differ };
Frames compareFrames(bool* blind)
{
    const std::vector<uint32_t>& reference = lastFrame[0][0];
    const std::vector<uint32_t>& gl = lastFrame[1][0];
    std::printf("\nFrames against the software frame at quality 0 (the same picture: at most %.1f "
                "a channel of mean difference and %.2f %% of pixels astray, more than 16 apart "
                "from every pixel of the other frame within one pixel, both ways)\n",
        kMostMeanDifference, kMostStrayShare);
    const size_t pixels = size_t(kWidth) * kHeight;
    if (reference.size() != pixels || gl.size() != pixels) {
        std::printf("  no frames to compare\n");
        return Frames::Missing;
    }
    const Difference d = difference(reference, gl);
    printDifference("GL at quality 0", d);
    if (lastFrame[1][2].size() == pixels)
        printDifference("GL at quality 2, drawn as at quality 0 (a figure)",
            difference(reference, lastFrame[1][2]));
    const std::pair<const char*, std::vector<uint32_t>> wrong[] = {
        {"wrong frame, software at quality 2", softwareFrame(2, -1)},
        {"wrong frame, software moved 2 pixels right", moved(reference, 2, 0)},
        {"wrong frame, software moved 2 pixels down", moved(reference, 0, 2)},
        {"wrong frame, software without the topmost blob", softwareFrame(0, kShapes - 1)},
    };
    for (const auto& [what, frame] : wrong) {
        if (frame.size() != pixels) {
            std::printf("  %s: the frame FAILED\n", what);
            *blind = true;
            continue;
        }
        const Difference w = difference(reference, frame);
        printDifference(what, w);
        if (w.samePicture()) {
            std::printf("  the picture check takes a wrong frame for the picture\n");
            *blind = true;
        }
    }
    return d.samePicture() ? Frames::Same : Frames::Differ;
}

double cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds of a few whole frames of one player, a mean; negative when a frame fails.
double cpuPerFrame(ScenePlayer& p)
{
    constexpr int kFrames = 5;
    const double start = cpuNow();
    for (int i = 0; i < kFrames; ++i)
        if (!p.frame())
            return -1;
    return (cpuNow() - start) / kFrames;
}

// Both renderers at one quality, each with its player made and its first frame drawn, then in
// interleaved rounds of a few frames each, back to back on the same core; process CPU time a
// frame (what others run on a shared machine only adds wall time), medians of the rounds. The
// GL frame rate over the software one, or a negative value when a frame failed.
double interleavedRatio(int quality, double* softwareFps, double* glFps)
{
    constexpr int kRounds = 15;
    ScenePlayer software(false, quality), gl(true, quality);
    double ratio = -1;
    if (software.begin() && gl.begin() && software.frame() && gl.frame()) {
        std::vector<double> sw, gp;
        for (int round = 0; round < kRounds; ++round) {
            sw.push_back(cpuPerFrame(software));
            gp.push_back(cpuPerFrame(gl));
            if (sw.back() <= 0 || gp.back() <= 0)
                break;
        }
        std::sort(sw.begin(), sw.end());
        std::sort(gp.begin(), gp.end());
        if (sw.size() == size_t(kRounds) && sw.front() > 0 && gp.front() > 0) {
            *softwareFps = 1.0 / sw[kRounds / 2];
            *glFps = 1.0 / gp[kRounds / 2];
            ratio = sw[kRounds / 2] / gp[kRounds / 2];
        }
    }
    gl.end();
    software.end();
    return ratio;
}

// Frames a second of both renderers, their ratio and the GL calls of a frame, at each quality,
// then the ratio from interleaved rounds: at quality 0, where neither renderer smooths edges
// (like with like), and at quality 2, where software does and GL draws as at quality 0. The
// ratios are figures, not a goal: llvmpipe shades on the CPU, it is no GPU.
void printSummary(Frames frames)
{
    std::printf(
        "\nGL beside software, one core (llvmpipe: figures of the CPU's shading, no goal)\n");
    for (int q : {0, 2}) {
        const Result& sw = results[0][q];
        const Result& gl = results[1][q];
        if (gl.frames == 0 || sw.frames == 0)
            continue;
        const double n = double(gl.frames);
        const gl_calls::Counts& c = gl.perFrame;
        std::printf("  quality %d%s: software %.1f frames/s, GL %.1f frames/s, GL %.2fx software; "
                    "GL calls a frame %.0f: %.0f state changes, %.0f draws (%.0f vertices and "
                    "indices), %.0f queries, %.0f uploads, %.0f object calls, %.0f readbacks\n",
            q, q == 0 ? "" : " (software smooths edges, GL draws as at quality 0)", sw.fps, gl.fps,
            gl.fps / sw.fps, double(c.total()) / n, double(c.calls[gl_calls::kState]) / n,
            double(c.calls[gl_calls::kDraw]) / n, double(c.drawnIndices) / n,
            double(c.calls[gl_calls::kQuery]) / n, double(c.calls[gl_calls::kUpload]) / n,
            double(c.calls[gl_calls::kObject]) / n, double(c.calls[gl_calls::kSync]) / n);
        std::printf("    state changes a frame by entry:");
        for (const auto& [name, calls] : gl.stateByEntry)
            std::printf(" %s %.0f", name, double(calls) / n);
        std::printf("\n");
    }
    for (int q : {0, 2}) {
        double swFps = 0, glFps = 0;
        const double ratio = interleavedRatio(q, &swFps, &glFps);
        if (ratio < 0) {
            failed = true;
            std::printf("  interleaved rounds at quality %d: a frame FAILED\n", q);
            continue;
        }
        std::printf("  GL over software at quality %d%s, CPU a frame, medians of 15 interleaved "
                    "rounds (software %.1f frames/s, GL %.1f frames/s): %.2fx%s\n",
            q, q == 0 ? " (like with like)" : " (software smooths edges, GL does not)", swFps,
            glFps, ratio,
            q != 0                         ? ""
                : frames == Frames::Same   ? ", the same picture"
                : frames == Frames::Differ ? ", NOT the same picture"
                                           : ", pictures not compared");
    }
}

void BM_SceneSoftware(benchmark::State& state) { run(state, false); }
void BM_SceneGL(benchmark::State& state) { run(state, true); }

} // namespace

// Argument: the display's quality, 0 (no anti-aliasing in software) or 2 (4 x 4 samples), as
// in the rasterizer benchmark; the GL frames are drawn the same at both.
BENCHMARK(BM_SceneSoftware)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneGL)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // llvmpipe on the calling thread alone, as the software renderer draws: the comparison is
    // one core against one core (make bench pins the program to one).
    (void)setenv("LP_NUM_THREADS", "0", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A renderer left out by a filter leaves nothing to compare; one that failed fails, and so do
    // a GL frame that is not the software frame's picture and a picture check that takes a
    // wrong frame for it.
    bool blind = false;
    const Frames frames = compareFrames(&blind);
    printSummary(frames);
    if (failed)
        std::fprintf(stderr, "a benchmark failed: its frames were not drawn\n");
    if (frames == Frames::Differ)
        std::fprintf(stderr, "the GL frame is not the software frame's picture at quality 0\n");
    if (blind)
        std::fprintf(stderr,
            "the picture check cannot fail: it takes a wrong frame for the "
            "software frame's picture\n");
    return failed || frames == Frames::Differ || blind ? 1 : 0;
}
