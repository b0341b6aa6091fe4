// The red-eye engine's work pool, reciprocal tables, UYVY reductions and integer arithmetic,
// against plain computations of what each should give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "rer_base.h"

namespace {

// A packed UYVY picture whose pixel (x, y) has the luma y(x, y) and whose macropixel holding x
// has the chroma u(x, y), v(x, y) (taken at its first pixel).
struct Picture {
    std::vector<MByte> bytes;
    OFFSCREEN rec{};
    template <typename FY, typename FU, typename FV> Picture(int w, int h, FY fy, FU fu, FV fv)
    {
        bytes.resize(size_t(2) * w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 2) {
                MByte* m = &bytes[size_t(y) * 2 * w + 2 * x];
                m[0] = MByte(fu(x, y));
                m[1] = MByte(fy(x, y));
                m[2] = MByte(fv(x, y));
                m[3] = MByte(fy(x + 1, y));
            }
        rec.i32Width = w;
        rec.i32Height = h;
        rec.u32PixelArrayFormat = kRerApiFormatUyvy;
        rec.pixelArray.chunky.lLineBytes = 2 * w;
        rec.pixelArray.chunky.pPixel = bytes.data();
    }
};

TEST(RedEyePoolTest, BlocksComeFromTheEndAndGoBackLastInFirstOut)
{
    std::vector<uint32_t> mem(4096);
    void* pool = mem.data();
    EXPECT_EQ(MemPoolInit(pool, 7), -1);
    EXPECT_EQ(MemPoolInit(pool, kRerPoolMinBytes - 1), -1); // no room for the division tables
    ASSERT_EQ(MemPoolInit(pool, 16384), 0);
    const int32_t* div = MemPoolDivisionMap(pool);
    ASSERT_NE(div, nullptr);
    EXPECT_EQ(reinterpret_cast<const MByte*>(div), reinterpret_cast<MByte*>(pool) + 16384 - 4096);
    // Table 0 gives 128 Cr' / (Y + 1) after a shift by 15, table 1 255 Cr' / (Y + 1), tables 2
    // and 3 per-cent and 60-degree quotients.
    EXPECT_EQ(div[0], 4194304);
    EXPECT_EQ((64 * div[63]) >> 15, 128);
    EXPECT_EQ((10 * div[256 + 254]) >> 15, 10);
    EXPECT_EQ(div[512], 0);
    EXPECT_EQ(div[512 + 100], 65536);
    EXPECT_EQ(div[768 + 60], 65536);
    std::vector<int32_t> tables(4 * 256, -1);
    InitDivisionMap(tables.data());
    EXPECT_EQ(std::memcmp(tables.data(), div, 4096), 0);
    // Room: the lowest offset minus the offset table (2 header words and one per block) minus 4.
    EXPECT_EQ(MemPoolAvail(pool), 16384 - 4096 - 4 - 12);

    void* a = MemPoolAlloc(pool, 5); // rounded to 8
    void* b = MemPoolAlloc(pool, 100);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(static_cast<MByte*>(a) - static_cast<MByte*>(b), 100);
    EXPECT_EQ(reinterpret_cast<const MByte*>(div) - static_cast<MByte*>(a), 8);
    MemPoolFree(pool, a); // not the latest: ignored
    void* c = MemPoolAlloc(pool, 4);
    EXPECT_EQ(static_cast<MByte*>(b) - static_cast<MByte*>(c), 4);
    MemPoolFree(pool, c);
    MemPoolFree(pool, b);
    MemPoolFree(pool, a);
    EXPECT_EQ(MemPoolAvail(pool), 16384 - 4096 - 4 - 12);

    // Exhaustion: blocks filled with a pattern never reach the offset table or the tables.
    std::vector<void*> blocks;
    while (void* p = MemPoolAlloc(pool, 500)) {
        std::memset(p, 0xA5, 500);
        blocks.push_back(p);
    }
    EXPECT_GT(blocks.size(), 20u);
    EXPECT_LT(MemPoolAvail(pool), 512);
    EXPECT_EQ(MemPoolDivisionMap(pool), div);
    EXPECT_EQ(div[0], 4194304);
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        MemPoolFree(pool, *it);
    EXPECT_EQ(MemPoolAvail(pool), 16384 - 4096 - 4 - 12);
    EXPECT_EQ(MemPoolAlloc(pool, -1), nullptr);
    MemPoolUninit(pool);
    EXPECT_EQ(MemPoolDivisionMap(pool), nullptr);
}

TEST(RedEyeArithmeticTest, RootsProductsAndQuotients)
{
    EXPECT_EQ(MSRoot_Long(0), 0u);
    EXPECT_EQ(MSRoot_Long(16), 4u);
    EXPECT_EQ(MSRoot_Long(15), 4u); // the Newton steps alternate 4, 3 and stop after ten
    std::mt19937_64 rng(3);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t x = uint32_t(rng()) >> (rng() % 32);
        const double s = std::floor(std::sqrt(double(x)));
        EXPECT_LE(std::fabs(double(MSRoot_Long(x)) - s), 1.0) << x;
        const uint64_t big = rng() >> (rng() % 40);
        const double t = std::floor(std::sqrt(static_cast<long double>(big)));
        EXPECT_LE(std::fabs(double(RER_MSRoot_Int64(uint32_t(big), uint32_t(big >> 32))) - t), 1.0)
            << big;
        const uint32_t a = uint32_t(rng()), b = uint32_t(rng()), d = uint32_t(rng()) | 1;
        MDWord p[2];
        RER_Multi32to64(p, a, b);
        EXPECT_EQ((uint64_t(p[1]) << 32 | p[0]), uint64_t(a) * b);
        MDWord diff[2];
        RER_Int64Sub(diff, p[0], p[1], a, 0);
        EXPECT_EQ((uint64_t(diff[1]) << 32 | diff[0]), uint64_t(a) * b - a);
        MDWord rem = 0;
        const uint64_t num = uint64_t(d) * (b >> 1) + (a % d);
        EXPECT_EQ(RER_DivI64to32(uint32_t(num), uint32_t(num >> 32), d, &rem), b >> 1);
        EXPECT_EQ(rem, a % d);
    }
    EXPECT_EQ(combination2(1), 0);
    EXPECT_EQ(combination2(5), 10);
    EXPECT_EQ(log2_ll(1), 0);
    EXPECT_EQ(log2_ll(31), 4);
    EXPECT_EQ(log2_ll(32), 5);
}

TEST(RedEyeResampleTest, FactorOneAndTwoOnKnownMacropixels)
{
    // Factor 2 of a 4 x 2 window of U 100, V 200, Y 50: two samples (100, 200, 50).
    Picture flat(
        4, 2, [](int, int) { return 50; }, [](int, int) { return 100; },
        [](int, int) { return 200; });
    TRedEyeBlock block{};
    block.reducedWidth = 2;
    block.reducedHeight = 1;
    block.width = 4;
    block.height = 2;
    MByte out[6];
    ResampleImage(&flat.rec, kRerFormatUyvy, &block, nullptr, out, 2);
    const MByte want[6] = {100, 200, 50, 100, 200, 50};
    EXPECT_EQ(std::memcmp(out, want, 6), 0);
    ResampleImage(&flat.rec, kRerFormatUyvy, &block, nullptr, out, 15);
    for (MByte v : out)
        EXPECT_EQ(v, 128);
    ResampleImage(&flat.rec, 0, &block, nullptr, out, 2); // not the engine's UYVY
    for (MByte v : out)
        EXPECT_EQ(v, 128);

    // Factor 1: chroma halves from the neighbouring macropixels, own chroma at the row's ends.
    Picture ramp(
        6, 1, [](int x, int) { return 10 * x; }, [](int x, int) { return 20 + 4 * x; },
        [](int x, int) { return 200 - 4 * x; });
    MByte row[18];
    CropImage(&ramp.rec, kRerFormatUyvy, row, 0, 0, 5, 0);
    const MByte wantRow[18] = {20, 200, 0, 24, 200, 10, // (U0, V0 own, Y0), ((U0 + U1) / 2, V0, Y1)
        28, 196, 20, 32, 192, 30, 36, 188, 40, 36, 184, 50};
    EXPECT_EQ(std::memcmp(row, wantRow, 18), 0);
}

TEST(RedEyeResampleTest, LargerFactorsGiveTheBlockMeans)
{
    // A flat picture reduces to its colour at every factor (see below); a gentle ramp to the mean of each
    // block within the spread of the samples the reduction reads.
    const int W = 14 * 12, H = 14 * 6;
    Picture flat(
        W, H, [](int, int) { return 77; }, [](int, int) { return 111; },
        [](int, int) { return 160; });
    Picture ramp(
        W, H, [](int x, int y) { return (x + 2 * y) / 2; }, [](int x, int) { return 60 + x / 4; },
        [](int, int y) { return 190 - y; });
    for (int n = 1; n <= 14; ++n) {
        SCOPED_TRACE(n);
        TRedEyeBlock block{};
        block.factor = n;
        block.x = 0;
        block.y = 0;
        block.width = (W / (2 * n)) * 2 * n;
        block.height = (H / (2 * n)) * 2 * n;
        block.reducedWidth = block.width / n;
        block.reducedHeight = block.height / n;
        std::vector<MByte> out(size_t(block.reducedWidth) * block.reducedHeight * 3);
        ResampleImage(&flat.rec, kRerFormatUyvy, &block, nullptr, out.data(), n);
        // Nine- and twelve-sample means weigh in 20-bit fixed point just below one: a flat
        // value loses its last unit there.
        const int loss = n >= 5 ? 1 : 0;
        for (size_t i = 0; i < out.size(); i += 3) {
            ASSERT_EQ(out[i], 111 - loss);
            ASSERT_EQ(out[i + 1], 160 - loss);
            ASSERT_EQ(out[i + 2], 77 - loss);
        }
        ResampleImage(&ramp.rec, kRerFormatUyvy, &block, nullptr, out.data(), n);
        // The per-factor entry points reduce exactly as the dispatcher does at their factor.
        using PerFactor = void (*)(const OFFSCREEN*, const TRedEyeBlock*, MByte*, MByte*);
        static constexpr PerFactor kPerFactor[15]
            = {nullptr, ResampleImage1_CBYCRY, ResampleImage2_CBYCRY, ResampleImage3_CBYCRY,
                ResampleImage4_CBYCRY, ResampleImage5_CBYCRY, ResampleImage6_CBYCRY,
                ResampleImage7_CBYCRY, ResampleImage8_CBYCRY, ResampleImage9_CBYCRY,
                ResampleImage10_CBYCRY, ResampleImage11_CBYCRY, ResampleImage12_CBYCRY,
                ResampleImage13_CBYCRY, ResampleImage14_CBYCRY};
        std::vector<MByte> direct(out.size(), 0);
        kPerFactor[n](&ramp.rec, &block, nullptr, direct.data());
        EXPECT_EQ(direct, out);
        for (int j = 0; j < block.reducedHeight; ++j)
            for (int i = 0; i < block.reducedWidth; ++i) {
                double y = 0, u = 0, v = 0;
                for (int b = 0; b < n; ++b)
                    for (int a = 0; a < n; ++a) {
                        const int x = i * n + a, yy = j * n + b;
                        y += (x + 2 * yy) / 2;
                        u += 60 + (x & ~1) / 4;
                        v += 190 - yy;
                    }
                const MByte* s = &out[(size_t(j) * block.reducedWidth + i) * 3];
                const double tol = n == 1 ? 1.5 : n + 1.0;
                ASSERT_NEAR(s[0], u / (n * n), tol) << i << "," << j;
                ASSERT_NEAR(s[1], v / (n * n), tol) << i << "," << j;
                ASSERT_NEAR(s[2], y / (n * n), tol) << i << "," << j;
            }
    }
}

} // namespace
