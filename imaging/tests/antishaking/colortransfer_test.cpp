// Local colour transfer: line transfer against hand-made window means, the second luma of pairs,
// the lines between transferred lines, and the packed driver moving the local colour statistics
// of a reference onto a still while keeping its detail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "antishaking.h"
#include "colortransfer.h"
#include "mmem.h"
#include "../common/test_arena.h"

namespace {

using Arena = imagingtest::Arena<>;

// Packs one window mean into a word: luma times 16 from bit 18 up, Cb in bits 9 to 17, Cr in bits
// 0 to 8. The largest luma, 255 * 16 = 4080, ends below bit 30, and chroma up to 255 cannot run
// into its neighbour. Luma 100 with neutral chroma is (1600 << 18) | (128 << 9) | 128.
MDWord MeanWord(int y, int cb, int cr)
{
    return (MDWord(y * 16) << 18) | (MDWord(cb) << 9) | MDWord(cr);
}

// Runs one packed line per case through the adaptive transfer, in place. A pixel leaves as the
// reference mean plus its distance from the source mean times a weight in 32nds, so the expected
// values can be worked out with one multiplication and a shift by 5.
TEST(ColorTransferLine, PixelsLeaveAsReferenceMeanPlusWeightedDeviation)
{
    struct Case {
        int srcY, refY, refCb, refCr; // source chroma means 128
        int pixY, pixCb;
        int outY, outCb, outCr;
    };
    // In the fourth case the Cb deviation is 136 - 128 = 8, and 8 * 18 >> 5 = 4 gives 132. In the
    // last, 20 * 50 >> 5 = 31 on top of 250 makes 281, which has to clamp to 255 instead of
    // wrapping. Cr goes in at its source mean in every case, so it must leave at the reference Cr.
    const Case cases[] = {
        {100, 100, 128, 128, 110, 128, 115, 128, 128}, // identical images: 10 * 50 >> 5 = 15
        {100, 100, 128, 128, 102, 128, 100, 128, 128}, // |dY| <= 3: weight 12, no change
        {100, 150, 100, 160, 100, 128, 150, 100, 160}, // at the source mean: the reference mean
        {100, 100, 128, 128, 102, 136, 100, 132, 128}, // small luma: chroma weight 8 + 10 = 18
        {100, 250, 128, 128, 120, 128, 255, 128, 128}, // capped at white
    };
    // A small row holds a source word and a reference word per column, with one extra pair at each
    // end: (4 + 2) * 2 = 12 words. The transfer is handed the third word, the first pair inside
    // the border, which leaves one pair readable on either side.
    constexpr int kSmall = 4, kWidth = 8, kRow = (kSmall + 2) * 2;
    for (const Case& c : cases) {
        // All three rows and all columns carry the same two words, so wherever the window falls
        // its means stay the same and only the pixel's own deviation decides the result.
        std::vector<MDWord> rows(3 * kRow);
        for (int i = 0; i < 3 * kRow; i += 2) {
            rows[i] = MeanWord(c.srcY, 128, 128);
            rows[i + 1] = MeanWord(c.refY, c.refCb, c.refCr);
        }
        // Byte order is Cb Y0 Cr Y1. Both lumas of a pair get the same value and Cr stays neutral.
        std::vector<MByte> line;
        for (int g = 0; g < kWidth / 2; ++g)
            line.insert(line.end(), {MByte(c.pixCb), MByte(c.pixY), 128, MByte(c.pixY)});
        // The row distance in words is packed from bit 18 up in the fourth argument. The next
        // argument is the step through the small row with 32768 to a small pixel: 4 * 32768 / 8 =
        // 16384, half a small pixel for each output pixel.
        TransferColorYCbCr_Byte_Optimize_Adpt((50u << 16) | 40u, rows.data() + 2, line.data(),
            (MDWord(kRow) << 18) | (7u << 14), kSmall * 32768u / kWidth, 0, 0, kWidth);
        // Checks the first luma and both chromas of each group; the second luma has a test of its
        // own below.
        for (int g = 0; g < kWidth / 2; ++g) {
            SCOPED_TRACE(
                testing::Message() << "pixel " << c.pixY << " ref " << c.refY << " g " << g);
            EXPECT_EQ(line[4 * g + 1], c.outY);
            EXPECT_EQ(line[4 * g], c.outCb);
            EXPECT_EQ(line[4 * g + 2], c.outCr);
        }
    }
}

TEST(ColorTransferLine, FixedWeightsSearchACloserWindowForFarPixels)
{
    // Row 0: source Y 140, reference Y 60 with Cb 90, Cr 170; rows 1, 2: source 100, reference
    // 150 with neutral chroma. At fraction 0 a line's luma means are 120 (source) and 105.
    constexpr int kSmall = 4, kWidth = 8, kRow = (kSmall + 2) * 2;
    // The line's means are the averages of rows 0 and 1: (140 + 100) / 2 = 120 for the source and
    // (60 + 150) / 2 = 105 for the reference. Columns are all alike, so the horizontal position
    // plays no part.
    std::vector<MDWord> rows(3 * kRow);
    for (int i = 0; i < 3 * kRow; i += 2) {
        rows[i] = MeanWord(i < kRow ? 140 : 100, 128, 128);
        rows[i + 1] = i < kRow ? MeanWord(60, 90, 170) : MeanWord(150, 128, 128);
    }
    // Both pixels leave with luma 105, the line's reference mean. The closer window of pixel 140
    // supplies the deviation, 140 - 140 = 0, and the reference chroma, but not row 0's reference
    // luma of 60.
    struct Case {
        int pixY, outY, outCb, outCr;
    };
    // 140 is 20 levels from 120: it takes row 0's window (its own mean, so no deviation) and that
    // window's reference chroma; 120 sits on the line's mean and keeps row 1's chroma.
    for (const Case& c : {Case{140, 105, 90, 170}, Case{120, 105, 128, 128}}) {
        std::vector<MByte> y(kWidth, MByte(c.pixY)), cb(kWidth / 2, 128), cr(kWidth / 2, 128);
        TransferColorYCbCr_Planar_Byte_Optimize(rows.data() + 2, y.data(), cb.data(), cr.data(),
            MDWord(kRow) << 18, kSmall * 32768u / kWidth, kWidth);
        SCOPED_TRACE(c.pixY);
        EXPECT_EQ(y[0], c.outY);
        EXPECT_EQ(cb[0], c.outCb);
        EXPECT_EQ(cr[0], c.outCr);
    }
}

// The transfer gives each pair's first luma; these two functions fill in the second from the
// untouched line and its transferred first values. The source 110 lies half way between 100 and
// 120, and so must the result between 90 and 130. The last pair has no right neighbour and adds
// its own step: 130 + (125 - 120) = 135.
TEST(ColorTransferLine, SecondLumaFollowsItsNeighbours)
{
    // Y1 = 110 between Y0 = 100 and the next Y0 = 120, transferred to 90 and 130.
    const MByte in[8] = {128, 100, 128, 110, 128, 120, 128, 125};
    MByte out[8] = {128, 90, 128, 0, 128, 130, 128, 0};
    CalcYCbCrNeighborPixels(in, out, 4);
    EXPECT_EQ(out[3], 110);
    EXPECT_EQ(out[7], 135); // last pair: its own first value plus its step

    // The planar form sees luma alone, so the same values sit side by side and the filled places
    // are 1 and 3 instead of 3 and 7.
    const MByte inP[4] = {100, 110, 120, 125};
    MByte outP[4] = {90, 0, 130, 0};
    CalcYCbCrNeighborPixels_YCbCr422_Planar(inP, outP, 4);
    EXPECT_EQ(outP[1], 110);
    EXPECT_EQ(outP[3], 135);

    // Both differences non-negative: the second value follows the neighbour on the side the
    // first values move with, clamped.
    struct Case {
        MByte in[8];
        MByte t0, t1;
        int y1, last;
    };
    // First case: the source falls from 30 to 10 while the transferred values rise from 50 to 100,
    // so Y1 follows its own pair, 50 + (40 - 30) = 60. Second case: both rise, so it follows the
    // next pair, 100 + (40 - 30) = 110. In the third, 250 + 10 would pass white and is clamped.
    // The last values are again the first value plus the step, as in 100 + (12 - 10) = 102.
    const Case cases[] = {
        {{128, 30, 128, 40, 128, 10, 128, 12}, 50, 100, 60, 102},
        {{128, 10, 128, 40, 128, 30, 128, 31}, 50, 100, 110, 101},
        {{128, 10, 128, 40, 128, 30, 128, 31}, 250, 250, 255, 251},
    };
    for (const Case& c : cases) {
        MByte t[8] = {128, c.t0, 128, 0, 128, c.t1, 128, 0};
        CalcYCbCrNeighborPixels(c.in, t, 4);
        EXPECT_EQ(t[3], c.y1);
        EXPECT_EQ(t[7], c.last);
    }
}

TEST(ColorTransferLine, LinesBetweenTakeHalfTheSummedChange)
{
    struct Case {
        int changeTop, changeBottom, expected;
    };
    // The halving is an arithmetic shift and so rounds down: (3 + 2) >> 1 = 2, but (-3 - 2) >> 1 =
    // -3. A division would give -2 for the negative case.
    const Case cases[] = {{0, 0, 0}, {3, 2, 2}, {-3, -2, -3}, {200, 200, 255 - 100}};
    // The two buffer lines lie 16 bytes apart although a line has 8, so the distance and the line
    // length cannot be mixed up unnoticed.
    constexpr int kBytes = 8, kDist = 16;
    for (bool even : {true, false}) {
        for (const Case& c : cases) {
            std::vector<MByte> image(4 * kBytes);
            for (int i = 0; i < 4 * kBytes; ++i)
                image[i] = MByte(100 + i % 3);
            std::vector<MByte> buffers(2 * kDist);
            // The two forms differ in which buffer line belongs to the top: the even one takes the
            // first, the odd one the second. That lets the caller alternate the two lines without
            // copying.
            MByte* top = even ? buffers.data() : buffers.data() + kDist;
            MByte* bottom = even ? buffers.data() + kDist : buffers.data();
            for (int i = 0; i < kBytes; ++i) {
                top[i] = MByte(std::min(255, image[i] + c.changeTop));
                bottom[i] = MByte(std::min(255, image[3 * kBytes + i] + c.changeBottom));
            }
            std::vector<MByte> before = image;
            if (even)
                CalcYCbCrPlannarChannelFromUpDownLines_OptimizeEven(
                    image.data(), buffers.data(), kBytes, kDist);
            else
                CalcYCbCrPlannarChannelFromUpDownLines_OptimizeOdd(
                    image.data(), buffers.data(), kBytes, kDist);
            for (int i = 0; i < kBytes; ++i) {
                SCOPED_TRACE(testing::Message()
                    << (even ? "even " : "odd ") << c.changeTop << "/" << c.changeBottom);
                EXPECT_EQ(image[i], top[i]);
                const int change = (top[i] - before[i] + bottom[i] - before[3 * kBytes + i]) >> 1;
                // With 200 added, the outer lines saturate and the change depends on the pixel:
                // 100 gives 155, 101 gives 154, 102 gives 153. The table's number is therefore
                // compared for the other cases only.
                EXPECT_EQ(change, c.changeTop == 200 ? change : c.expected);
                for (int l = 1; l <= 2; ++l)
                    EXPECT_EQ(
                        image[l * kBytes + i], std::clamp(before[l * kBytes + i] + change, 0, 255));
                EXPECT_EQ(
                    image[3 * kBytes + i], before[3 * kBytes + i]); // written by the next step
            }
        }
    }
}

// A still with fine detail and its 4:4:4 copy reduced by 4, and a reference whose luma is raised
// on the left half and lowered on the right, with shifted chroma.
struct Scene {
    // A still of 96 x 64 pixels and small images of 24 x 16, so one small pixel stands for a 4 x 4
    // block. The still is packed 4:2:2 at two bytes per pixel; small and ref have three bytes per
    // pixel in the order Cr, Cb, Y.
    static constexpr int kW = 96, kH = 64, kF = 4, kSW = kW / kF, kSH = kH / kF;
    std::vector<MByte> still = std::vector<MByte>(kW * 2 * kH);
    std::vector<MByte> small = std::vector<MByte>(kSW * 3 * kSH);
    std::vector<MByte> ref = std::vector<MByte>(kSW * 3 * kSH);

    Scene()
    {
        // A fixed seed gives every Scene built in a run the same pixels, so the cases of a test
        // can be compared.
        srand(7);
        for (int y = 0; y < kH; ++y)
            for (int g = 0; g < kW / 2; ++g) {
                MByte* p = &still[y * kW * 2 + g * 4];
                p[0] = MByte(120 + y / 8);
                p[2] = 130;
                // The luma is a slow ramp with noise of up to 6 levels either way: the ramp is
                // what the transfer should move and the noise is the detail it should keep.
                p[1] = MByte(90 + g / 4 + (rand() % 13) - 6);
                p[3] = MByte(90 + g / 4 + (rand() % 13) - 6);
            }
        for (int sy = 0; sy < kSH; ++sy)
            for (int sx = 0; sx < kSW; ++sx) {
                int sum[3] = {0, 0, 0}; // Cr, Cb, Y
                for (int y = sy * kF; y < sy * kF + kF; ++y)
                    for (int x = sx * kF; x < sx * kF + kF; ++x) {
                        // Two neighbouring pixels share a chroma pair, so each chroma byte is
                        // added twice. All three sums then have 16 terms and the same rounded
                        // division serves them all.
                        const MByte* p = &still[y * kW * 2 + (x / 2) * 4];
                        sum[0] += p[2];
                        sum[1] += p[0];
                        sum[2] += p[1 + 2 * (x & 1)];
                    }
                MByte* s = &small[(sy * kSW + sx) * 3];
                MByte* r = &ref[(sy * kSW + sx) * 3];
                for (int c = 0; c < 3; ++c)
                    s[c] = MByte((sum[c] + kF * kF / 2) / (kF * kF));
                // The offsets stay well inside a byte for these values: Cr goes from 130 to 145,
                // and luma stays between about 64 and 137. Nothing wraps, so the reference means
                // are true shifts of the still's.
                r[0] = MByte(s[0] + 15);
                r[1] = MByte(s[1] - 20);
                r[2] = MByte(s[2] + (sx < kSW / 2 ? 30 : -20));
            }
    }
    // Wraps a vector as a one-plane image without copying it. The vector must outlive the record
    // and must not be resized while the record is in use. The remaining fields are zero, and
    // planar callers fill in the format and the chroma planes afterwards.
    static RESAMPLE_OFFSCREEN Record(std::vector<MByte>& v, int w, int h, int bpp)
    {
        RESAMPLE_OFFSCREEN r{};
        r.width = w;
        r.height = h;
        r.pitch0 = w * bpp;
        r.plane0 = v.data();
        return r;
    }
};

// Percentages reported through the callback, in order. It is shared by all runs, so a test clears
// it before counting.
std::vector<int> g_progress;
// Notes each report and asks for a stop, by returning 1, at the third one if userData is not zero.
// With userData 0 it only listens.
MLong Record(MLong percent, MLong, MDWord userData)
{
    g_progress.push_back(int(percent));
    return userData != 0 && g_progress.size() == 3 ? 1 : 0;
}

TEST(LocalColorTransfer, PackedStillTakesTheReferenceLocalMeansAndKeepsItsDetail)
{
    Scene s;
    Arena arena(1 << 20);
    // The driver denoises the still first; its detail is measured against that.
    std::vector<MByte> original = s.still;
    ASSERT_EQ(Denoise_YCbCr422(arena.get(), original.data(), Scene::kW, Scene::kH, Scene::kW * 2,
                  nullptr, 0, nullptr),
        0);
    RESAMPLE_OFFSCREEN img = Scene::Record(s.still, Scene::kW, Scene::kH, 2);
    RESAMPLE_OFFSCREEN small = Scene::Record(s.small, Scene::kSW, Scene::kSH, 3);
    RESAMPLE_OFFSCREEN ref = Scene::Record(s.ref, Scene::kSW, Scene::kSH, 3);
    std::vector<MByte> table(512);
    const MDWord levels = (1000u << 16) | 1000u; // no lightening, weights (40, 50)
    ASSERT_EQ(LocalColorTransferYCbCr422(arena.get(), &img, &img, &small, &ref, Scene::kW,
                  Scene::kH, Scene::kSW, Scene::kSH, Scene::kF, 1, levels, nullptr, table.data()),
        0);

    // 8 x 8 blocks away from the borders and from the reference's step: the output's means match
    // the reference's means over the same area (within the half small row by which a line's
    // window means trail it), and its luma detail is kept (weights 40-50 / 32).
    int blocks = 0;
    // Block corners run over 8..80 across and 8..48 down, 10 by 6. Centres closer than 12 pixels
    // to the step at column 48 are left out, which drops the two columns at 40 and 48 and leaves
    // 48 blocks, above the 20 asked for at the end.
    for (int by = 8; by + 8 <= Scene::kH - 8; by += 8)
        for (int bx = 8; bx + 8 <= Scene::kW - 8; bx += 8) {
            if (std::abs(bx + 4 - Scene::kW / 2) < 12)
                continue;
            double out[3] = {0, 0, 0}, want[3] = {0, 0, 0}, varOut = 0, varIn = 0;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x) {
                    const int at = y * Scene::kW * 2 + (x / 2) * 4;
                    out[0] += s.still[at + 2];
                    out[1] += s.still[at];
                    out[2] += s.still[at + 1 + 2 * (x & 1)];
                    const MByte* r = &s.ref[((y / Scene::kF) * Scene::kSW + x / Scene::kF) * 3];
                    for (int c = 0; c < 3; ++c)
                        want[c] += r[c];
                }
            for (int c = 0; c < 3; ++c) {
                SCOPED_TRACE(testing::Message() << "block " << bx << "," << by << " channel " << c);
                EXPECT_NEAR(out[c] / 64, want[c] / 64, 4.0);
            }
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; x += 2) {
                    const int at = y * Scene::kW * 2 + (x / 2) * 4;
                    // Detail is measured as the squared difference of the two lumas of a pair,
                    // which a shift of the whole block does not change. Weights of 40/32 to 50/32
                    // scale it by about 1.6 to 2.4, and the lower weight on small deviations pulls
                    // that down, hence the wide limits.
                    varOut += std::pow(s.still[at + 1] - s.still[at + 3], 2);
                    varIn += std::pow(original[at + 1] - original[at + 3], 2);
                }
            EXPECT_GT(varOut, 0.8 * varIn) << bx << "," << by;
            EXPECT_LT(varOut, 3.0 * varIn) << bx << "," << by;
            ++blocks;
        }
    EXPECT_GT(blocks, 20);
}

TEST(LocalColorTransfer, PlanarFormsTakeTheReferenceLocalMeansWithOrWithoutLightening)
{
    struct Case {
        int l1, l2;
    };
    // Each variant runs with equal levels and with 1600/800. The means must land within the same 4
    // levels as in the packed test.
    for (int variant = 0; variant < 3; ++variant)
        for (const Case& c : {Case{1000, 1000}, Case{1600, 800}}) {
            // 0: in place; 1: out of place; 2: the out-of-place entry handed the same image.
            SCOPED_TRACE(
                testing::Message() << "variant " << variant << " levels " << c.l1 << "/" << c.l2);
            Scene s;
            constexpr int kW = Scene::kW, kH = Scene::kH;
            std::vector<MByte> y(kW * kH), cb(kW / 2 * kH), cr(kW / 2 * kH);
            for (int r = 0; r < kH; ++r)
                for (int g = 0; g < kW / 2; ++g) {
                    const MByte* p = &s.still[r * kW * 2 + g * 4];
                    cb[r * kW / 2 + g] = p[0];
                    y[r * kW + 2 * g] = p[1];
                    cr[r * kW / 2 + g] = p[2];
                    y[r * kW + 2 * g + 1] = p[3];
                }
            RESAMPLE_OFFSCREEN img = Scene::Record(y, kW, kH, 1);
            img.format = RESAMPLE_YCBCR422P;
            img.pitch1 = img.pitch2 = kW / 2;
            img.plane1 = cb.data();
            img.plane2 = cr.data();
            RESAMPLE_OFFSCREEN small = Scene::Record(s.small, Scene::kSW, Scene::kSH, 3);
            RESAMPLE_OFFSCREEN ref = Scene::Record(s.ref, Scene::kSW, Scene::kSH, 3);
            Arena arena(1 << 20);
            std::vector<MByte> table(512);
            // The second level goes into the upper half and the first into the lower. The casts to
            // 16 bits keep one from spilling into the other.
            const MDWord levels = (MDWord(uint16_t(c.l2)) << 16) | uint16_t(c.l1);
            std::vector<MByte> yOut(y.size()), cbOut(cb.size()), crOut(cr.size());
            // The copied record still points at the source planes, so variants 0 and 2 write over
            // their input; variant 1 alone gets planes of its own.
            RESAMPLE_OFFSCREEN out = img;
            if (variant == 1) {
                out.plane0 = yOut.data();
                out.plane1 = cbOut.data();
                out.plane2 = crOut.data();
            }
            auto run = variant == 0 ? LocalColorTransferYCbCr422Planar2
                                    : LocalColorTransferYCbCr422Planar;
            ASSERT_EQ(run(arena.get(), &img, &out, &small, &ref, kW, kH, Scene::kSW, Scene::kSH,
                          Scene::kF, 1, levels, nullptr, table.data()),
                0);
            // Brings the separate output back into y, cb and cr so that one set of checks serves
            // all variants.
            if (variant == 1) {
                y = yOut;
                cb = cbOut;
                cr = crOut;
            }
            for (int by = 8; by + 8 <= kH - 8; by += 8)
                for (int bx = 8; bx + 8 <= kW - 8; bx += 8) {
                    if (std::abs(bx + 4 - kW / 2) < 12)
                        continue;
                    double out[3] = {0, 0, 0}, want[3] = {0, 0, 0};
                    for (int r = by; r < by + 8; ++r)
                        for (int x = bx; x < bx + 8; ++x) {
                            out[0] += cr[r * kW / 2 + x / 2];
                            out[1] += cb[r * kW / 2 + x / 2];
                            out[2] += y[r * kW + x];
                            const MByte* p
                                = &s.ref[((r / Scene::kF) * Scene::kSW + x / Scene::kF) * 3];
                            for (int ch = 0; ch < 3; ++ch)
                                want[ch] += p[ch];
                        }
                    for (int ch = 0; ch < 3; ++ch)
                        EXPECT_NEAR(out[ch] / 64, want[ch] / 64, 4.0)
                            << "block " << bx << "," << by << " channel " << ch;
                }
        }
}

TEST(LocalColorTransfer, ShortcutFailureAndStopReportAsPromised)
{
    Scene s;
    RESAMPLE_OFFSCREEN small = Scene::Record(s.small, Scene::kSW, Scene::kSH, 3);
    RESAMPLE_OFFSCREEN ref = Scene::Record(s.ref, Scene::kSW, Scene::kSH, 3);
    std::vector<MByte> table(512);
    // Start percent, end percent, callback and its user value: the run reports within 10 to 90.
    DENOISE_PROGRESS progress{10, 90, Record, 0};

    // A destination of the reference's size gets the reference as 4:2:2 and no progress calls.
    std::vector<MByte> out(Scene::kSW * 2 * Scene::kSH);
    RESAMPLE_OFFSCREEN img = Scene::Record(s.still, Scene::kW, Scene::kH, 2);
    RESAMPLE_OFFSCREEN dst = Scene::Record(out, Scene::kSW, Scene::kSH, 2);
    Arena arena(1 << 20);
    g_progress.clear();
    EXPECT_EQ(LocalColorTransferYCbCr422(arena.get(), &img, &dst, &small, &ref, Scene::kW,
                  Scene::kH, Scene::kSW, Scene::kSH, Scene::kF, 1, 0, &progress, table.data()),
        0);
    EXPECT_TRUE(g_progress.empty());
    // The first luma of the packed output is byte 1, and in the Cr, Cb, Y reference it is byte 2.
    EXPECT_EQ(out[1], s.ref[2]);

    // No room for the work block: 4, the still untouched, a final report of the end percent.
    const std::vector<MByte> original = s.still;
    // 2048 bytes cannot hold the work block, so the run fails before any line is written. The list
    // is still empty from the shortcut above, so the single 90 comes from this call.
    Arena tiny(2048);
    EXPECT_EQ(LocalColorTransferYCbCr422(tiny.get(), &img, &img, &small, &ref, Scene::kW, Scene::kH,
                  Scene::kSW, Scene::kSH, Scene::kF, 1, 0, &progress, table.data()),
        4);
    EXPECT_EQ(s.still, original);
    EXPECT_EQ(g_progress, std::vector<int>({90}));

    // The callback stops the run at its first line report: 6, then the end percent once more.
    g_progress.clear();
    // Arms the stop in Record. It acts on the third report, and the closing one makes four in all.
    progress.userData = 1;
    EXPECT_EQ(LocalColorTransferYCbCr422(arena.get(), &img, &img, &small, &ref, Scene::kW,
                  Scene::kH, Scene::kSW, Scene::kSH, Scene::kF, 1, 0, &progress, table.data()),
        6);
    ASSERT_EQ(g_progress.size(), 4u);
    // The span from 10 to 90 is 80 and the first report comes after a fifth of it: 10 + 16 = 26.
    EXPECT_EQ(g_progress[0], 10 + 80 / 5);
    EXPECT_EQ(g_progress[3], 90);
}

} // namespace

namespace {

// Two small images of 8 x 6 in the order Cr, Cb, Y, to be enlarged by 4 to 32 x 24.
struct SmallPair {
    static constexpr int kSW = 8, kSH = 6, kF = 4, kW = kSW * kF, kH = kSH * kF;
    std::vector<MByte> src = std::vector<MByte>(kSW * 3 * kSH);
    std::vector<MByte> ref = std::vector<MByte>(kSW * 3 * kSH);
};

// Enlarges both images with one resampler, handing over the end line in steps of chunk, and
// returns the source result with the reference result in refOut. The resampler remembers its
// position between calls.
std::vector<MByte> Stream(SmallPair& p, int chunk, std::vector<MByte>* refOut)
{
    Arena arena(1 << 16);
    MEAN_RESAMPLER* r = BeginResampleImage(arena.get(), p.src.data(), p.ref.data(), SmallPair::kSW,
        SmallPair::kSH, SmallPair::kSW * 3, 1, SmallPair::kW, SmallPair::kH, SmallPair::kF);
    // A fatal assertion needs a function returning void, so this one only records the failure, and
    // the check below returns the zeroed output before the null pointer is used.
    EXPECT_NE(r, nullptr);
    std::vector<MByte> out(SmallPair::kW * 2 * SmallPair::kH);
    refOut->assign(out.size(), 0);
    if (r == nullptr)
        return out;
    // The last step may ask for more lines than there are: with chunk 5 the ends are 5, 10, 15, 20
    // and 25 for 24 lines. With chunk 24 there is a single call.
    for (int end = chunk; end < SmallPair::kH + chunk; end += chunk) {
        // Must be read before the call, which moves it on. Both output pointers start at the line
        // where the resampler will continue.
        const int from = r->lNextLine;
        ResampleImageLines(r, end, out.data() + from * SmallPair::kW * 2,
            refOut->data() + from * SmallPair::kW * 2, SmallPair::kW * 2);
    }
    EndResampleImage(arena.get(), r);
    return out;
}

} // namespace

TEST(MeanResampler, FlatImagesGiveTheirMeansOnEveryLine)
{
    SmallPair p;
    for (int i = 0; i < SmallPair::kSW * SmallPair::kSH; ++i) {
        p.src[3 * i] = 150, p.src[3 * i + 1] = 100, p.src[3 * i + 2] = 80;
        p.ref[3 * i] = 110, p.ref[3 * i + 1] = 140, p.ref[3 * i + 2] = 120;
    }
    std::vector<MByte> ref;
    // Input Cr 150, Cb 100, Y 80 comes out as Cb Y Cr Y, so 100, 80, 150, 80.
    const std::vector<MByte> src = Stream(p, SmallPair::kH, &ref);
    for (size_t g = 0; g < src.size(); g += 4) {
        ASSERT_EQ(std::vector<MByte>(src.begin() + g, src.begin() + g + 4),
            std::vector<MByte>({100, 80, 150, 80}))
            << g;
        ASSERT_EQ(std::vector<MByte>(ref.begin() + g, ref.begin() + g + 4),
            std::vector<MByte>({140, 120, 110, 120}))
            << g;
    }
}

TEST(MeanResampler, RampsStayOrderedAndStreamingInPiecesMatchesOneCall)
{
    SmallPair p;
    for (int y = 0; y < SmallPair::kSH; ++y)
        for (int x = 0; x < SmallPair::kSW; ++x) {
            MByte* s = &p.src[(y * SmallPair::kSW + x) * 3];
            MByte* r = &p.ref[(y * SmallPair::kSW + x) * 3];
            s[0] = s[1] = 128;
            s[2] = MByte(20 + 15 * x + 5 * y);
            r[0] = r[1] = 128;
            r[2] = MByte(200 - 10 * x);
        }
    std::vector<MByte> refWhole, refPieces;
    const std::vector<MByte> whole = Stream(p, SmallPair::kH, &refWhole);
    // Pieces of 5 lines do not line up with the enlargement of 4, so calls break off inside a
    // small row and must resume there with the same state.
    EXPECT_EQ(Stream(p, 5, &refPieces), whole);
    EXPECT_EQ(refPieces, refWhole);
    // Window means of a linear ramp lie on it: luma rises to the right and downwards for the
    // source, falls to the right for the reference, within the ramp's range.
    for (int y = 0; y < SmallPair::kH; ++y)
        for (int x = 1; x < SmallPair::kW; ++x) {
            auto yAt = [&](const std::vector<MByte>& v, int line, int px) {
                return int(v[line * SmallPair::kW * 2 + (px / 2) * 4 + 1 + 2 * (px & 1)]);
            };
            EXPECT_GE(yAt(whole, y, x), yAt(whole, y, x - 1)) << x << "," << y;
            EXPECT_LE(yAt(refWhole, y, x), yAt(refWhole, y, x - 1)) << x << "," << y;
            EXPECT_GE(yAt(whole, y, x), 20);
            // The ramp's largest luma, at column 7 and row 5: 20 + 105 + 25 = 150.
            EXPECT_LE(yAt(whole, y, x), 20 + 15 * 7 + 5 * 5);
            // Rows stop advancing three small rows before the bottom.
            if (y > 0 && y < SmallPair::kF * (SmallPair::kSH - 3)) {
                EXPECT_GE(yAt(whole, y, x), yAt(whole, y - 1, x)) << x << "," << y;
            }
        }
}
