// Mouth patches cut out of frames of every accepted format, orientation and edge position.
#include <gtest/gtest.h>

#include "smile_frames.h"
#include "smile_patch.h"
#include "smile_test_util.h"

using namespace smile_test;

namespace {

// Cuts regions out of synthetic frames and compares the 72 x 57 patch with the grey picture behind
// them. Picture supplies the luminance, MakeFrame lays it out in a format, and afCvtSizeColor
// scales a region of it into a Patch. A width of 91 is no multiple of 2, 4 or 8, so grouped
// layouts end in a partial group. A Frame owns the pixels its record points to and must outlive
// each conversion.
constexpr MLong kW = 91, kH = 70;

std::vector<MByte> Picture()
{
    // The x * y term changes the slope from row to row, so a swapped axis or a wrong row shows:
    // (1, 0) is 37, (0, 1) is 11 and (1, 1) is 49.
    std::vector<MByte> grey(kW * kH);
    for (MLong y = 0; y < kH; y++)
        for (MLong x = 0; x < kW; x++)
            grey[y * kW + x] = static_cast<MByte>((x * 37 + y * 11 + x * y) % 256);
    return grey;
}

struct Patch {
    // The fill of 0xAA tells a patch left alone from one cleared to 0.
    std::vector<MByte> pixels = std::vector<MByte>(72 * 57, 0xAA);
    // The header points into pixels, which must therefore be declared first; a copied Patch would
    // still refer to the first one's buffer.
    afImage image{28, 72, 57, AF_IPL_DEPTH_8U, 1, 72, pixels.data()};
    MByte at(MLong c, MLong r) const { return pixels[r * 72 + c]; }
};

TEST(SmilePatch, EveryFormatCopiesAnUprightRegionOneToOne)
{
    const std::vector<MByte> grey = Picture();
    for (MLong format : {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 21}) {
        Frame f = MakeFrame(format, kW, kH, grey);
        ASSERT_TRUE(SmileFrameReadable(&f.record)) << format;
        Patch p;
        // The region has the patch's own size, so no scaling blurs the comparison, and the odd
        // left edge starts inside a pixel pair.
        afCvtSizeColor(&p.image, 5, 3, 72, 57, &f.record, 0, 1);
        for (MLong r = 0; r < 57; r++)
            for (MLong c = 0; c < 72; c++) {
                MByte v = grey[(3 + r) * kW + 5 + c];
                // 5-6-5 drops low bits: grey 100 becomes 96, 100, 96 and reads back as 98.
                MLong want = format == 2 || format == 6 ? Grey565(v) : v;
                ASSERT_EQ(p.at(c, r), want) << "format " << format << " at " << c << "," << r;
            }
    }
    // White stays white in the 24-bit colour layout (its weights sum to 65537).
    Frame white = MakeFrame(1, kW, kH, std::vector<MByte>(kW * kH, 255));
    Patch p;
    afCvtSizeColor(&p.image, 0, 0, 72, 57, &white.record, 0, 1);
    EXPECT_EQ(p.at(10, 10), 255);
}

TEST(SmilePatch, TurnedRegionsStartAtTheirCorners)
{
    const std::vector<MByte> grey = Picture();
    Frame f = MakeFrame(8, kW, kH, grey);
    const MLong x0 = 4, y0 = 2, w = 57, h = 60;
    Patch two, three, mirrored, upright;
    afCvtSizeColor(&two.image, x0, y0, w, h, &f.record, 0, 2);
    afCvtSizeColor(&three.image, x0, y0, w, h, &f.record, 0, 3);
    EXPECT_EQ(two.at(0, 0), grey[(y0 + h) * kW + x0]) << "bottom-left corner, not interpolated";
    EXPECT_EQ(three.at(0, 0), grey[y0 * kW + x0 + w]) << "top-right corner";
    afCvtSizeColor(&upright.image, x0, y0, 72, 57, &f.record, 0, 1);
    afCvtSizeColor(&mirrored.image, x0, y0, 72, 57, &f.record, 1, 1);
    for (MLong c = 0; c < 72; c++)
        EXPECT_EQ(mirrored.at(71 - c, 9), upright.at(c, 9));
    // Orientations outside 1 to 3 write nothing.
    Patch untouched;
    afCvtSizeColor(&untouched.image, x0, y0, w, h, &f.record, 0, 4);
    EXPECT_EQ(untouched.at(3, 3), 0xAA);
}

TEST(SmilePatch, RegionsAtTheImageEdgesNeverReadOutside)
{
    const std::vector<MByte> grey = Picture();
    for (MLong format : {1, 3, 5, 8, 9, 12, 21}) {
        Frame f = MakeFrame(format, kW, kH, grey);
        Patch p;
        // Reaching the right edge and the last row: the missing neighbours are the pixel itself.
        afCvtSizeColor(&p.image, kW - 40, kH - 30, 40, 30, &f.record, 0, 1);
        // Orientation 2 starts on row y + h, one past the region, so a height of kH - 1 makes that
        // the image's last row. The next call does the same with columns.
        afCvtSizeColor(&p.image, kW - 40, 0, 40, kH - 1, &f.record, 0, 2);
        afCvtSizeColor(&p.image, 0, kH - 20, kW - 1, 20, &f.record, 0, 3);
        // A single pixel is stretched over the whole patch, with each neighbour it could blend
        // with outside the image.
        afCvtSizeColor(&p.image, kW - 1, kH - 1, 1, 1, &f.record, 0, 1);
        EXPECT_EQ(p.at(71, 56), grey[(kH - 1) * kW + kW - 1]) << format;
    }
}

TEST(SmilePatch, UnreadableAndUnconvertedFramesLeaveAClearedPatch)
{
    const std::vector<MByte> grey = Picture();
    for (MLong format : {7, 17, 18, 19, 20}) {
        Frame f = MakeFrame(5, kW, kH, grey);
        // The pixels stay a valid format 5 frame; only the code changes, so the code alone causes
        // the cleared patch.
        f.record.u32PixelArrayFormat = format;
        Patch p;
        afCvtSizeColor(&p.image, 0, 0, 72, 57, &f.record, 0, 1);
        EXPECT_EQ(p.at(30, 30), 0) << format;
    }
    Frame short8 = MakeFrame(8, kW, kH, grey);
    // Format 8 takes two bytes a pixel, 182 for this width; 181 is one short.
    short8.record.pixelArray.chunky.lLineBytes = 2 * kW - 1;
    EXPECT_FALSE(SmileFrameReadable(&short8.record));
    Patch p;
    afCvtSizeColor(&p.image, 0, 0, 72, 57, &short8.record, 0, 1);
    EXPECT_EQ(p.at(30, 30), 0);
    Frame noPixels = MakeFrame(5, kW, kH, grey);
    noPixels.record.pixelArray.planar.pPixelArray[0] = nullptr;
    EXPECT_FALSE(SmileFrameReadable(&noPixels.record));
    // Nine pixels round up to five pairs of four bytes, 20 a row, which is enough.
    Frame odd3 = MakeFrame(3, 9, 4, std::vector<MByte>(36, 1));
    EXPECT_TRUE(SmileFrameReadable(&odd3.record));
    odd3.record.pixelArray.chunky.lLineBytes = 18; // the ninth pixel's luma lies at byte 18
    EXPECT_FALSE(SmileFrameReadable(&odd3.record));
}

TEST(SmilePatch, HistogramRatio)
{
    std::vector<MByte> a(16 * 4, 8), b(16 * 4, 8);
    for (int i = 0; i < 4; i++)
        b[i] = 100;
    // Regions: x 0, width 8, height 4. A has 32 values in bin 1; B has 28 there and 4 in bin 12.
    const MDWord region = 0u | (8u << 16) | (4u << 24);
    EXPECT_EQ(ImageDivide_1d(a.data(), b.data(), 0, 0, 16, region, region), 1);
    std::vector<MByte> c(16 * 4, 255);
    EXPECT_EQ(ImageDivide_1d(c.data(), b.data(), 0, 0, 16, region, region), 0)
        << "bin 31 takes no part";
    // The second region has nothing in bin 1, so the count of 32 stands undivided.
    EXPECT_EQ(ImageDivide_1d(a.data(), c.data(), 0, 0, 16, region, region), 32);
}

} // namespace
