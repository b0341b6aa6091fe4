// The rasterizer benchmark's busy scene (blobs with translucent solid, linear and radial
// gradient fills at 480 x 800) as shape definitions of a movie, drawn whole by the display
// through the software renderer and through the GL renderer on Mesa's headless EGL (llvmpipe),
// in frames per second, one core for both (llvmpipe draws on the calling thread). A GL frame
// counts once its pixels are read back at the swap, as the host's surface would show them; the
// GL calls of a frame are counted at the GL library's entries (gl_calls.h) and printed beside
// the two renderers' frame rates. The goal (GL at least 1.0x software at quality 2) is judged
// from interleaved rounds of both on the CPU time of a frame, and only for a GL frame that is the
// software frame's picture. The player's heap grows as the phone's glue lets it; a scene that
// does not start, a frame that fails, frames missing from the comparison or a GL frame that is
// not the same picture make the program fail.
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

// A player showing the scene, on the software canvas or on the GL surface.
class ScenePlayer : public PlaybackTest {
public:
    // 1 MiB growing up to 16 MiB, as the phone's glue makes its player.
    ScenePlayer(bool gl, int quality) : gl(gl), quality(quality) { heapMaximum = 16u << 20; }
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
};

std::vector<uint32_t> lastFrame[2];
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
    if (state.range(0) == 2 && !failed)
        lastFrame[gl ? 1 : 0] = p.image();
    Result& r = results[gl ? 1 : 0][state.range(0) == 2 ? 2 : 0];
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

// How far the GL frame may stray from the software frame and still count as the same picture
// (measured: 1.26 a channel, 1.01 % of pixels; a frame GL left blank or half drawn is far past).
constexpr double kMostMeanDifference = 3.0, kMostFarShare = 3.0;

// The two renderers' frames of the scene at quality 2 side by side: the mean difference a
// channel and the share of pixels more than 32 apart in some channel (the rasterizer blends
// premultiplied in 8 bits, GL straight in floating point, and the edges' coverage differs).
enum class Frames { Missing, Same, Differ };
Frames compareFrames()
{
    const std::vector<uint32_t>& a = lastFrame[0];
    const std::vector<uint32_t>& b = lastFrame[1];
    if (a.size() != b.size() || a.empty()) {
        std::printf("\nno frames to compare\n");
        return Frames::Missing;
    }
    double sum = 0;
    size_t far = 0, white = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int worst = 0;
        for (int shift : {0, 8, 16}) {
            const int d = std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
            sum += d;
            worst = std::max(worst, d);
        }
        far += worst > 32;
        white += b[i] == 0xFFFFFF;
    }
    const double n = double(a.size());
    const double mean = sum / (n * 3), farShare = 100.0 * double(far) / n;
    const bool same = mean <= kMostMeanDifference && farShare <= kMostFarShare;
    std::printf("\nGL frame against the software frame: mean difference %.2f a channel, "
                "%.2f %% of pixels more than 32 apart, %.1f %% of the GL frame background "
                "(at most %.1f and %.1f %%: %s)\n",
        mean, farShare, 100.0 * double(white) / n, kMostMeanDifference, kMostFarShare,
        same ? "the same picture" : "NOT the same picture");
    return same ? Frames::Same : Frames::Differ;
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

// The goal's figure: both renderers at quality 2, each with its player made and its first frame
// drawn, then in interleaved rounds of a few frames each, back to back on the same core; process
// CPU time a frame (what others run on a shared machine only adds wall time), medians of the
// rounds. The GL frame rate over the software one, or a negative value when a frame failed.
double interleavedRatio(double* softwareFps, double* glFps)
{
    constexpr int kRounds = 15;
    ScenePlayer software(false, 2), gl(true, 2);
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
// and the goal's verdict at quality 2 from interleaved rounds (met only when the frames are the
// same picture).
void printSummary(Frames frames)
{
    std::printf("\nGL beside software, one core (goal: GL at least 1.0x software at quality 2)\n");
    for (int q : {0, 2}) {
        const Result& sw = results[0][q];
        const Result& gl = results[1][q];
        if (gl.frames == 0 || sw.frames == 0)
            continue;
        const double n = double(gl.frames);
        const gl_calls::Counts& c = gl.perFrame;
        std::printf("  quality %d: software %.1f frames/s, GL %.1f frames/s, GL %.2fx software; "
                    "GL calls a frame %.0f: %.0f state changes, %.0f draws (%.0f vertices and "
                    "indices), %.0f queries, %.0f uploads, %.0f object calls, %.0f readbacks\n",
            q, sw.fps, gl.fps, gl.fps / sw.fps, double(c.total()) / n,
            double(c.calls[gl_calls::kState]) / n, double(c.calls[gl_calls::kDraw]) / n,
            double(c.drawnIndices) / n, double(c.calls[gl_calls::kQuery]) / n,
            double(c.calls[gl_calls::kUpload]) / n, double(c.calls[gl_calls::kObject]) / n,
            double(c.calls[gl_calls::kSync]) / n);
        std::printf("    state changes a frame by entry:");
        for (const auto& [name, calls] : gl.stateByEntry)
            std::printf(" %s %.0f", name, double(calls) / n);
        std::printf("\n");
        if (q == 2) {
            double swFps = 0, glFps = 0;
            const double ratio = interleavedRatio(&swFps, &glFps);
            if (ratio < 0) {
                failed = true;
                std::printf("  goal: a frame of the interleaved rounds FAILED, NOT met\n");
                continue;
            }
            std::printf("  goal: GL at least 1.0x software at quality 2 on one core, same picture "
                        "(CPU a frame, medians of 15 interleaved rounds: software %.1f frames/s, "
                        "GL %.1f frames/s): %.2fx, %s\n",
                swFps, glFps, ratio, ratio >= 1.0 && frames == Frames::Same ? "met" : "NOT met");
        }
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
    // A renderer left out by a filter leaves nothing to compare; one that failed fails, and so
    // does a GL frame that is not the software frame's picture.
    const Frames frames = compareFrames();
    printSummary(frames);
    if (failed)
        std::fprintf(stderr, "a benchmark failed: its frames were not drawn\n");
    if (frames == Frames::Differ)
        std::fprintf(stderr, "the GL frame is not the software frame's picture\n");
    return failed || frames == Frames::Differ ? 1 : 0;
}
