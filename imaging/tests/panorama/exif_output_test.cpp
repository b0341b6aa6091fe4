// The panorama's EXIF block, thumbnail and fit image, read back by exiftool and djpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "exif_writer.h"
#include "kjl.h"
#include "mstream.h"
#include "pas_exif.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "stitch_test_util.h"

namespace {

// Assembles four bytes, lowest first, so it works at odd offsets such as 11 and on any host byte
// order. The cast to MByte matters where plain char is signed: byte 8F would otherwise widen to
// FFFFFF8F and fill the upper bits. Bytes 8F E8 FF FF give FFFFE88F, the complement of 6000.
MDWord word_at(const MChar* p)
{
    MDWord w = 0;
    for (int i = 0; i < 4; ++i) {
        w |= MDWord(static_cast<MByte>(p[i])) << (8 * i);
    }
    return w;
}

class PanoramaExif : public stitchtest::ArenaTest {
protected:
    void SetUp() override
    {
        ArenaTest::SetUp();
        ctx_ = std::make_unique<KPS_CONTEXT>();
        ctx_->lThumbWidth = 160;
        ctx_->lThumbHeight = 120;
    }
    // A planar quick view with a left-to-right gradient, in the arena.
    KPS_OFFSCREEN* quick_view(MLong w, MLong h)
    {
        // Luma runs from 40 at the left to just under 220: for w = 600 the last column is 40 + 599
        // * 180 / 600 = 219. U is 100 and V is 150, unequal so that swapped chroma planes show up.
        return ArenaFrame(
            w, h, [w](MLong x, MLong) { return MByte(40 + (x * 180) / w); }, 100, 150);
    }
    std::unique_ptr<KPS_CONTEXT> ctx_;
    zjx::testing::ScratchDir dir_{"panorama-exif"};
};

TEST_F(PanoramaExif, UserCommentRecordsKindAndGeometry)
{
    EXIFINFO info;
    ASSERT_EQ(KPSSetExifInfo(&info), &info);
    ctx_->lMode = KPS_MODE_PREVIEW;
    ctx_->bFullCircle = 1;
    ctx_->lDirection = KPS_DIR_LEFT;
    ctx_->lResultWidth = 6000;
    ctx_->lResultHeight = 480;
    ctx_->lPictureWidth = 640;
    ctx_->lPictureHeight = 480;
    ctx_->lFrameCount = 4;
    KPSSetExifInfoMode(ctx_.get(), &info);
    EXPECT_EQ(std::string(info.UserComment, 11), "Tolvaranthe");
    // The six words follow the 11-character label directly and are stored complemented. After the
    // leading 0 come the result size, the picture size and the frame count.
    const MLong want[6] = {0, 6000, 480, 640, 480, 4};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(word_at(info.UserComment + 11 + 4 * i), ~MDWord(want[i])) << i;
    }
    ctx_->bFullCircle = 0;
    KPSSetExifInfoMode(ctx_.get(), &info);
    // Three trailing blanks pad this label to the 11 characters of the full-circle one, so the
    // words start at the same offset under either label.
    EXPECT_EQ(std::string(info.UserComment, 11), "Panorama   ");
    // Strip mode: the cell width is the ceiling of the result width over the frames.
    ctx_->lMode = KPS_MODE_STRIP;
    ctx_->lResultWidth = 2000;
    ctx_->lFrameCount = 3;
    KPSSetExifInfoMode(ctx_.get(), &info);
    // The strip label has 7 characters, so here the words start at byte 7.
    EXPECT_EQ(std::string(info.UserComment, 7), "Qelvorn");
    EXPECT_EQ(word_at(info.UserComment + 7), ~0u);
    // Fourth word: 2000 / 3 rounds up to 667, where plain integer division would give 666.
    EXPECT_EQ(word_at(info.UserComment + 7 + 12), ~667u);
    // Resolutions follow the panorama's size, unless a side is 0.
    KPS360_ReSetImageWH(&info, 2000, 0);
    // One zero side is enough: with height 0 the width of 2000 is not taken over either.
    EXPECT_EQ(info.XResolution[0], 300u);
    KPS360_ReSetImageWH(&info, 2000, 480);
    EXPECT_EQ(info.XResolution[0], 2000u);
    EXPECT_EQ(info.YResolution[0], 480u);
    EXPECT_EQ(KPSSetExifInfoPanoramalog(&info), MLong(std::strlen(info.UserComment)));
    EXPECT_EQ(std::string(info.UserComment, 3), "360");
}

TEST_F(PanoramaExif, BlockWithThumbnailReadsBackInExiftool)
{
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    ctx_->lMode = KPS_MODE_PREVIEW;
    ctx_->lDirection = KPS_DIR_LEFT;
    ctx_->lResultWidth = 3000;
    ctx_->lResultHeight = 600;
    ctx_->lPictureWidth = 640;
    ctx_->lPictureHeight = 480;
    ctx_->lFrameCount = 5;
    KPS_EXIFBLOCK block{};
    // A 300 x 60 quick view in a 160 x 120 box: a 160 x 32 thumbnail.
    ASSERT_EQ(KPS360_PASGetExifInfo(ctx_.get(), quick_view(300, 60), &block, nullptr, 0), MOK);
    ASSERT_NE(block.pData, nullptr);
    // A small picture carrying the block, as the JPEG writer makes it.
    const std::string path = dir_.file("pano.jpg");
    HMSTREAM s = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_WRITE);
    KJL_ENCODER_PARAM param{
        s, 64, 16, KJL_COMPONENT_YCBCR, KJL_SAMPLING_420, 1, KJL_MODE_PIXELS, nullptr, nullptr};
    MHandle enc = nullptr;
    ASSERT_EQ(kjlEncoderCreate(&param, &enc), MOK);
    // The block has to be set before the first scanlines, because EXIF data stands ahead of the
    // image data in a JPEG file.
    ASSERT_EQ(kjlEncoderSetProp(enc, KJL_ENC_PROP_HEADER, block.pData, MLong(block.dwSize)), MOK);
    std::vector<MByte> y(64 * 16, 90), c(32 * 8, 128);
    MByte* planes[3] = {y.data(), c.data(), c.data()};
    const MLong lb[3] = {64, 32, 32};
    ASSERT_EQ(kjlEncoderScanlines(enc, planes, lb, 16), MOK);
    ASSERT_EQ(kjlEncoderDestroy(enc), MOK);
    ASSERT_TRUE(MStreamClose(s));
    // Freed only after the encoder is destroyed and the stream closed, so the order holds whether
    // the encoder copies the block or keeps the pointer.
    MeFreeExifData(block.pData);

    const std::string tags = stitchtest::RunTool(
        exiftool + " -S -ImageDescription -FNumber -ExifVersion -ColorSpace " + path);
    EXPECT_NE(tags.find("ImageDescription: Add Exif tag"), std::string::npos) << tags;
    EXPECT_NE(tags.find("FNumber: 3.0"), std::string::npos) << tags;
    EXPECT_NE(tags.find("ExifVersion: 0210"), std::string::npos) << tags;
    const std::string comment = stitchtest::RunTool(exiftool + " -b -UserComment " + path);
    // bFullCircle is not set in this test, hence the plain label. Only the label is compared,
    // since the words behind it are binary.
    EXPECT_EQ(comment.substr(0, 11), "Panorama   ") << comment;
    const std::string thumb = dir_.file("thumb.jpg");
    stitchtest::RunTool(exiftool + " -b -ThumbnailImage " + path + " > " + thumb);
    const std::string pgm = stitchtest::RunTool(djpeg + " -grayscale -pnm " + thumb);
    EXPECT_EQ(pgm.substr(0, 10), "P5\n160 32\n") << "thumbnail size";
    // The thumbnail keeps the quick view's left-to-right gradient.
    const size_t header = std::string("P5\n160 32\n255\n").size();
    // Guards the indexing below: 14 header bytes, then one byte for each of the 160 x 32 pixels.
    ASSERT_GE(pgm.size(), header + 160 * 32);
    // Row 16 is mid-height, and columns 5 and 154 lie equally far from the two sides. The expected
    // levels are 45 and 213; the margin of 8 absorbs scaling and JPEG loss.
    const int left = MByte(pgm[header + 16 * 160 + 5]);
    const int right = MByte(pgm[header + 16 * 160 + 154]);
    EXPECT_NEAR(left, 40 + 5 * 180 / 160, 8);
    EXPECT_NEAR(right, 40 + 154 * 180 / 160, 8);
}

TEST_F(PanoramaExif, FitImageInTheCallersPackedFormat)
{
    // A 320 x 240 fit image of code 36 (U Y0 V Y1), a horizontal sweep of several frames.
    KPS_OFFSCREEN fit{};
    fit.u32PixelArrayFormat = KPS_FMT_UYVY;
    fit.u.packed.i32Width = 320;
    fit.u.packed.i32Height = 240;
    fit.u.packed.i32LineBytes = 640;
    ctx_->pFitImage = &fit;
    ctx_->pQuickView = quick_view(600, 120);
    ctx_->lQuickViewDimension = 600;
    ctx_->lDirection = KPS_DIR_RIGHT;
    ctx_->lFrameCount = 4;
    // pPixel is still null on entry; the call itself supplies the pixel buffer.
    ASSERT_EQ(KPS360_GetFitZoomData(ctx_.get()), KPS_OK);
    ASSERT_NE(fit.u.packed.pPixel, nullptr);
    const MByte* px = fit.u.packed.pPixel;
    // 600 x 120 into 320 wide: 320 x 64, centred vertically from row 88.
    EXPECT_EQ(px[0], 128);
    // Luma 0 with both chroma samples at 128 is black, the fill around the picture.
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[2], 128);
    EXPECT_EQ(px[3], 0);
    EXPECT_EQ(px[87 * 640 + 1], 0) << "above the picture";
    EXPECT_EQ(px[88 * 640 + 0], 100) << "U of the picture";
    EXPECT_EQ(px[88 * 640 + 2], 150) << "V of the picture";
    EXPECT_NEAR(px[100 * 640 + 1], 40, 3) << "luma at the left end";
    // The height is 120 * 320 / 600 = 64 and the top (240 - 64) / 2 = 88, so the picture covers
    // rows 88 to 151 and row 152 is the first one below.
    EXPECT_EQ(px[152 * 640 + 1], 0) << "below the picture";
    // Formats the fit image cannot take.
    fit.u32PixelArrayFormat = 64;
    EXPECT_EQ(KPS360_GetFitZoomData(ctx_.get()), KPS_ERR_PARAM);
}

TEST_F(PanoramaExif, AreaAverageScalesUpAndDown)
{
    KPS_OFFSCREEN* src = quick_view(40, 20);
    for (MLong scale : {1, 3}) {
        // Scale 1 halves the source to 20 x 10, scale 3 enlarges it to 60 x 30. Both sizes are
        // even, so the chroma planes divide exactly.
        const MLong w = 40 * scale / 2, h = 20 * scale / 2;
        std::vector<MByte> px(size_t(w) * h * 3 / 2);
        KPS_OFFSCREEN dst{};
        dst.u32PixelArrayFormat = KPS_FMT_I420;
        auto& p = dst.u.planar;
        p.i32Width[0] = w;
        p.i32Width[1] = p.i32Width[2] = w / 2;
        p.i32Height[0] = h;
        p.i32Height[1] = p.i32Height[2] = h / 2;
        p.i32LineBytes[0] = w;
        p.i32LineBytes[1] = p.i32LineBytes[2] = w / 2;
        p.pPlane[0] = px.data();
        p.pPlane[1] = px.data() + w * h;
        p.pPlane[2] = p.pPlane[1] + (w / 2) * (h / 2);
        KPSDoubleFitZoom420P(src, &dst);
        // Flat chroma stays flat; the luma gradient stays within its range and increasing.
        for (MLong i = 0; i < (w / 2) * (h / 2); ++i) {
            ASSERT_EQ(p.pPlane[1][i], 100);
            ASSERT_EQ(p.pPlane[2][i], 150);
        }
        for (MLong x = 1; x < w; ++x) {
            // Equal neighbours are allowed because enlarging may repeat a level. Row 5 exists at
            // both heights.
            ASSERT_GE(px[5 * w + x], px[5 * w + x - 1]) << scale << " " << x;
        }
        EXPECT_NEAR(px[5 * w], 40, 10);
        // The source's last column is 40 + 175 = 215. Halving averages it with its neighbour at
        // 211, giving about 213, which the margin of 10 covers.
        EXPECT_NEAR(px[5 * w + w - 1], 40 + 39 * 180 / 40, 10);
    }
}

} // namespace
