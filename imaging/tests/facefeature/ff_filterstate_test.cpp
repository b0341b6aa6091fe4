// Filter states and row workers: strip sequences give the rows of one whole-image call, results
// match a direct computation with replicated borders, and bad states are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ff_filterstate.h"
#include "mmem.h"
#include "../common/test_arena.h"

using namespace facefeature;

namespace {

using Arena = imagingtest::Arena<400000>;

// Replicates the border: with n = 17, index -1 reads row 0 and index 17 reads row 16.
int Clamp(int v, int n) { return std::clamp(v, 0, n - 1); }

// Runs a worker over the rows in strips of the given heights (the rest in the last strip) and
// returns the destination rows in order.
template <typename In, typename Out, typename Worker>
std::vector<Out> RunStrips(const std::vector<In>& src, int w, int h, int ch,
    const std::vector<int>& strips, afFilterState* st, Worker worker)
{
    // Out(-1) marks cells no worker has written; it is 255 for MByte, so a skipped row shows up
    // when compared with the expected image.
    std::vector<Out> out(size_t(w) * h * ch, Out(-1));
    const MLong step = MLong(w * ch * sizeof(In)), outStep = MLong(w * ch * sizeof(Out));
    int row = 0, written = 0;
    // One more pass than the plan has entries: the extra one takes the h - row rows left over, so
    // a plan's sum must not exceed h.
    for (size_t i = 0; i <= strips.size(); ++i) {
        const bool last = i == strips.size();
        const int n = last ? h - row : strips[i];
        // An empty plan makes the single pass both first and last, so it has to be tested before
        // either of them.
        const MLong stage = strips.empty() ? AF_STRIP_WHOLE
            : i == 0                       ? AF_STRIP_FIRST
            : last                         ? AF_STRIP_LAST
                                           : AF_STRIP_MIDDLE;
        // size[1] goes in as the rows supplied and comes back as the rows produced. They can
        // differ: under a 3-row kernel, a first strip of one row cannot finish row 0, which still
        // needs row 1.
        MLong size[2] = {w, n};
        // The source advances by rows consumed and the destination by rows produced, so output
        // held back from one strip lands right after the rows already written.
        worker(src.data() + size_t(row) * w * ch, step, out.data() + size_t(written) * w * ch,
            outStep, size, st, stage);
        row += n;
        written += size[1];
        if (last)
            break;
    }
    // Rows held back by earlier strips must all have come out by the end of the last one.
    EXPECT_EQ(written, h);
    return out;
}

// Covers a single whole call, strips shorter than the kernel, uneven strips and an empty middle
// strip. The largest sum is 13 (4 + 7 + 2), which on a 13-row image leaves a last strip of zero
// rows that must still flush the pending output.
const std::vector<std::vector<int>> kStripPlans = {{}, {1, 1, 1}, {4, 7, 2}, {7}, {3, 0, 5}};

} // namespace

TEST(FilterStateTest, BoxMeanStripsMatchTheDirectMean)
{
    Arena arena;
    const int w = 23, h = 17, ch = 3, kw = 5, kh = 3;
    std::mt19937 rng(7);
    std::vector<MByte> src(size_t(w) * h * ch);
    for (auto& p : src)
        p = MByte(rng() & 0xFF);
    std::vector<MByte> want(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c) {
                int s = 0;
                // Integer division truncates toward zero, so kh = 3 runs j from -1 to 1 and kw = 5
                // runs i from -2 to 2.
                for (int j = -kh / 2; j < kh - kh / 2; ++j)
                    for (int i = -kw / 2; i < kw - kw / 2; ++i)
                        s += src[(size_t(Clamp(y + j, h)) * w + Clamp(x + i, w)) * ch + c];
                // Adding 7, half of 15 rounded down, rounds to nearest: a sum of 22 gives 29 / 15
                // = 1 and a sum of 23 gives 30 / 15 = 2.
                want[(size_t(y) * w + x) * ch + c] = MByte((s + kw * kh / 2) / (kw * kh));
            }
    for (const auto& plan : kStripPlans) {
        afFilterState* st = nullptr;
        iafSmoothInitAlloc(arena.get(), w, AF_ROW_8U, ch, kw, kh, AF_BLUR, &st);
        ASSERT_NE(st, nullptr);
        // Integer means allow exact equality. The extra parentheses keep the commas of the
        // template arguments from splitting the macro's arguments.
        EXPECT_EQ((RunStrips<MByte, MByte>(src, w, h, ch, plan, st, iafBlur_8u_CnR)), want)
            << plan.size() << " strips";
        iafSmoothFree(&st, arena.get());
        EXPECT_EQ(st, nullptr);
    }
}

TEST(FilterStateTest, GaussianAndBoxSumOnFloatsInStrips)
{
    Arena arena;
    const int w = 19, h = 13;
    std::mt19937 rng(3);
    std::vector<float> src(size_t(w) * h);
    // Values are multiples of 1/8 below 125, so a sum of nine is exact in float whatever the order
    // of addition; the exact box comparison below relies on this.
    for (auto& p : src)
        p = float(rng() % 1000) / 8.f;
    // Binomial 5 x 5 Gaussian and a 3 x 3 box sum, computed directly.
    const double g[5] = {0.0625, 0.25, 0.375, 0.25, 0.0625};
    std::vector<float> gauss(src.size()), box(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0, b = 0;
            for (int j = -2; j <= 2; ++j)
                for (int i = -2; i <= 2; ++i)
                    s += g[j + 2] * g[i + 2] * src[size_t(Clamp(y + j, h)) * w + Clamp(x + i, w)];
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    b += src[size_t(Clamp(y + j, h)) * w + Clamp(x + i, w)];
            gauss[size_t(y) * w + x] = float(s);
            box[size_t(y) * w + x] = float(b);
        }
    for (const auto& plan : kStripPlans) {
        afFilterState* st = nullptr;
        iafSmoothInitAlloc(arena.get(), w, AF_ROW_32F, 1, 5, 5, AF_GAUSSIAN, &st);
        ASSERT_NE(st, nullptr);
        const auto got = RunStrips<float, float>(src, w, h, 1, plan, st, iafGaussianBlur_32f_CnR);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], gauss[i], 1e-3) << i;
        iafSmoothFree(&st, arena.get());
        // This state yields the plain sum over 3 x 3, not divided by 9, and is released with
        // iafFilterFree, whereas the iafSmoothInitAlloc state goes through iafSmoothFree.
        iafBlurInitAlloc(arena.get(), w, AF_ROW_32F, 3, &st);
        ASSERT_NE(st, nullptr);
        EXPECT_EQ((RunStrips<float, float>(src, w, h, 1, plan, st, iafBlur_32f_CnR)), box);
        iafFilterFree(&st, arena.get());
    }
}

TEST(FilterStateTest, SobelDerivativesAndKernels)
{
    Arena arena;
    // Horizontal ramp p[x] = x: the x derivative is 8 inside and 4 in the first and last
    // columns; the y derivative is 0.
    const int w = 9, h = 16;
    std::vector<MByte> ramp(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ramp[size_t(y) * w + x] = MByte(x);
    for (const auto& plan : kStripPlans) {
        afFilterState *sx = nullptr, *sy = nullptr;
        iafSobelInitAlloc(arena.get(), w, AF_ROW_32S, 3, 0, 1, 0, &sx);
        iafSobelInitAlloc(arena.get(), w, AF_ROW_32S, 3, 0, 0, 1, &sy);
        ASSERT_NE(sx, nullptr);
        ASSERT_NE(sy, nullptr);
        // The low byte holds the code of the horizontal kernel and the next byte that of the
        // vertical one: an x derivative differentiates along the row and smooths down the columns.
        EXPECT_EQ(sx->kernelFlags & 0xFFFF, AF_KERNEL_DIFF3 | (AF_KERNEL_SMOOTH3 << 8));
        const auto dx = RunStrips<MByte, int16_t>(ramp, w, h, 1, plan, sx, iafSobel_8u16s_C1R);
        const auto dy = RunStrips<MByte, int16_t>(ramp, w, h, 1, plan, sy, iafSobel_8u16s_C1R);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Inside, neighbours differ by 2 and the column weights 1, 2, 1 add up to 4,
                // giving 8. In an edge column the replicated pixel halves the difference to 1,
                // giving 4.
                EXPECT_EQ(dx[size_t(y) * w + x], (x == 0 || x == w - 1) ? 4 : 8) << x << "," << y;
                EXPECT_EQ(dy[size_t(y) * w + x], 0);
            }
        iafFilterFree(&sx, arena.get());
        iafFilterFree(&sy, arena.get());
    }
    // Kernel codes and taps.
    int32_t k[8];
    EXPECT_EQ(iafCalcKer(k, 1, 3, AF_ROW_32S, 0), AF_KERNEL_DIFF3);
    EXPECT_EQ(std::vector<int32_t>(k, k + 3), (std::vector<int32_t>{-1, 0, 1}));
    EXPECT_EQ(iafCalcKer(k, 0, 3, AF_ROW_32S, 0), AF_KERNEL_SMOOTH3);
    EXPECT_EQ(std::vector<int32_t>(k, k + 3), (std::vector<int32_t>{1, 2, 1}));
    // A result of 0 still means the taps were written, only without a special kernel code; -1 is
    // the refusal, as for the third derivative on three taps below.
    EXPECT_EQ(iafCalcKer(k, 1, 5, AF_ROW_32S, 0), 0);
    EXPECT_EQ(std::vector<int32_t>(k, k + 5), (std::vector<int32_t>{-1, -2, 0, 2, 1}));
    float f[3];
    EXPECT_EQ(iafCalcKer(f, 1, 3, AF_ROW_32F, 1), 0);
    EXPECT_EQ(std::vector<float>(f, f + 3), (std::vector<float>{1.f, 0.f, -1.f}));
    EXPECT_EQ(iafCalcKer(k, 3, 3, AF_ROW_32S, 0), -1);
}

TEST(FilterStateTest, BadStatesAndWidthsAreRefused)
{
    Arena arena;
    // Each row breaks one rule and keeps the other arguments valid. Anchors run from 0 to the
    // kernel size minus 1, so 3 is just outside a width of 3. The huge width times 4 channels of 4
    // bytes no longer fits in 32 bits.
    struct Case {
        const char* what;
        MLong width, type, channels, kw, kh, ax, ay;
    } cases[] = {
        {"zero width", 0, AF_ROW_32F, 1, 3, 3, 1, 1},
        {"unknown data type", 16, 2, 1, 3, 3, 1, 1},
        {"five channels", 16, AF_ROW_32F, 5, 3, 3, 1, 1},
        {"zero kernel width", 16, AF_ROW_32F, 1, 0, 3, 0, 1},
        {"anchor right of the kernel", 16, AF_ROW_32F, 1, 3, 3, 3, 1},
        {"anchor above the kernel", 16, AF_ROW_32F, 1, 3, 3, 1, -1},
        {"huge width", 0x7FFFFF00, AF_ROW_32F, 4, 3, 3, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        afFilterState dummy{};
        // Starts non-null, so the null check proves that the refusal itself cleared the pointer.
        afFilterState* st = &dummy;
        iafFilterInitAlloc(arena.get(), c.width, c.type, c.channels, c.kw, c.kh, c.ax, c.ay,
            nullptr, AF_KERNEL_SEPARABLE, &st);
        EXPECT_EQ(st, nullptr);
    }
    for (MLong aperture : {-1, 4, 9}) {
        afFilterState* st = nullptr;
        iafSobelInitAlloc(arena.get(), 16, AF_ROW_32S, aperture, 0, 1, 0, &st);
        EXPECT_EQ(st, nullptr) << aperture;
    }
    afFilterState* st = nullptr;
    // Same order and aperture that iafCalcKer answers with -1.
    iafSobelInitAlloc(arena.get(), 16, AF_ROW_32S, 3, 0, 3, 0, &st);
    EXPECT_EQ(st, nullptr);
    // A strip wider than the state's maximum writes nothing.
    iafBlurInitAlloc(arena.get(), 8, AF_ROW_32F, 3, &st);
    ASSERT_NE(st, nullptr);
    std::vector<float> src(16 * 2, 1.f), dst(16 * 2, -1.f);
    MLong size[2] = {16, 2};
    iafBlur_32f_CnR(src.data(), 64, dst.data(), 64, size, st, AF_STRIP_WHOLE);
    // Zero rows reported keeps a caller that advances by size[1], as RunStrips does, from counting
    // rows that were never written.
    EXPECT_EQ(size[1], 0);
    EXPECT_EQ(dst, std::vector<float>(32, -1.f));
    iafFilterFree(&st, arena.get());
}

TEST(FilterStateTest, SmallestEigenvalueInStripsMatchesTheDirectFormula)
{
    Arena arena;
    // Taller than one strip: a bright square with a soft ramp beside it.
    const int w = 14, h = 31;
    std::vector<MByte> src(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            src[size_t(y) * w + x] = (x >= 5 && y >= 9 && y < 20) ? 220 : MByte(10 + 3 * x + y);
    auto px = [&](int x, int y) { return double(src[size_t(Clamp(y, h)) * w + Clamp(x, w)]); };
    std::vector<double> gxx(src.size()), gxy(src.size()), gyy(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = px(x + 1, y - 1) - px(x - 1, y - 1)
                + 2 * (px(x + 1, y) - px(x - 1, y)) + px(x + 1, y + 1) - px(x - 1, y + 1);
            const double dy = px(x - 1, y + 1) - px(x - 1, y - 1)
                + 2 * (px(x, y + 1) - px(x, y - 1)) + px(x + 1, y + 1) - px(x + 1, y - 1);
            gxx[size_t(y) * w + x] = dx * dx;
            gxy[size_t(y) * w + x] = dx * dy;
            gyy[size_t(y) * w + x] = dy * dy;
        }
    std::vector<float> got(src.size(), -1.f);
    iafMinEigenVal_8u32f_C1R(src.data(), w, got.data(), w * 4, w, h, 3, 3, arena.get());
    const double scale = 1.0 / (9 * 16 * 255.0);
    double peak = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double a = 0, b = 0, c = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    // The window clamps positions in the gradient products, not in the pixels:
                    // left of column 0 it reuses that column's products. Derivatives taken at x =
                    // -1 would see only replicated pixels and give dx = 0.
                    const size_t o = size_t(Clamp(y + j, h)) * w + Clamp(x + i, w);
                    a += gxx[o];
                    b += gxy[o];
                    c += gyy[o];
                }
            // Smaller eigenvalue of the matrix (a, b; b, c). On the plain ramp dx = 24 and dy = 8,
            // so a = 5184, b = 1728, c = 576 and the result is 2880 - 2880 = 0: a single gradient
            // direction scores nothing.
            const double want = ((a + c) / 2 - std::sqrt((a - c) * (a - c) / 4 + b * b)) * scale;
            peak = std::max(peak, want);
            // The fixed part of the tolerance covers results near zero, the relative part the
            // large ones at the corners.
            ASSERT_NEAR(got[size_t(y) * w + x], want, 1e-3 + 1e-5 * std::fabs(want))
                << x << "," << y;
        }
    // Without a clear peak, the comparison above could pass on a map that is zero nearly
    // everywhere.
    EXPECT_GT(peak, 1.0); // the square's corners stand out
}
