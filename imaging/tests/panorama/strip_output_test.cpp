// Strip mode: the strip rectangle of every stored frame pasted side by side and written as a
// JPEG with its EXIF block, checked with djpeg and exiftool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "pas_strip.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "stitch_test_util.h"

namespace {

// Builds a strip-mode context over flat frames, runs the output routines and reads the written
// JPEG back through outside tools. Each frame has its own grey level, so one pixel from the middle
// of a cut tells which frame landed there. SetUp prepares the context, the empty frame store and
// the result path; a test then adds frames and sets the strip rectangle before it calls the
// output. The records and pixels live in the base class's arena and go away with it, while the
// context holds plain pointers to them.
class StripOutput : public stitchtest::ArenaTest {
protected:
    StripOutput() : ArenaTest(48 << 20) { }
    void SetUp() override
    {
        // The base set-up binds the arena that the KPS360_MemAlloc calls below draw from, so it
        // has to come first.
        ArenaTest::SetUp();
        ctx_ = std::make_unique<KPS_CONTEXT>();
        ctx_->lMode = KPS_MODE_STRIP;
        ctx_->u32PictureFormat = KPS_FMT_I420;
        ctx_->lThumbWidth = 160;
        ctx_->lThumbHeight = 120;
        ctx_->ppFrameStore = static_cast<KPS_OFFSCREEN**>(
            KPS360_MemAlloc(sizeof(KPS_OFFSCREEN*) * KPS_MAX_FRAMES));
        // Slots past the added frames must read as null, because add_frames fills just the first
        // count entries.
        std::memset(ctx_->ppFrameStore, 0, sizeof(KPS_OFFSCREEN*) * KPS_MAX_FRAMES);
        ctx_->pQuickView = static_cast<KPS_OFFSCREEN*>(KPS360_MemAlloc(sizeof(KPS_OFFSCREEN)));
        std::memset(ctx_->pQuickView, 0, sizeof(KPS_OFFSCREEN));
        path_ = dir_.file("strip.jpg");
        std::snprintf(ctx_->szResultPath, KPS_PATH_CHARS, "%s", path_.c_str());
    }
    // Frame i: luma 20 + 18 i, a planar (16) or semi-planar (19) 4:2:0 picture in the arena.
    void add_frames(MLong count, MLong w, MLong h, MDWord code)
    {
        for (MLong i = 0; i < count; ++i) {
            // Level 20 + 18 i reaches 218 for the twelfth frame and still fits a byte up to i =
            // 13. The step of 18 is far wider than the tolerance of 2 used on decoded pixels.
            const MByte level = MByte(20 + 18 * i);
            KPS_OFFSCREEN* f = ArenaFrame(w, h, [level](MLong, MLong) { return level; });
            f->u32PixelArrayFormat = code;
            auto& p = f->u.planar;
            // Turns the planar record into a two-plane one over the same block: the joined chroma
            // plane takes w x h / 2 bytes, as much as U and V together. Frames marked KPS_FMT_UYVY
            // pass through here too and keep this layout under their code.
            if (code != KPS_FMT_I420) {
                MByte* px = p.pPlane[0];
                std::memset(px + w * h, 128, size_t(w) * h / 2);
                p.i32Width[1] = w;
                p.i32Height[1] = h / 2;
                p.i32LineBytes[1] = w;
                p.pPlane[1] = px + w * h;
                p.pPlane[2] = nullptr;
                p.i32Width[2] = p.i32Height[2] = p.i32LineBytes[2] = 0;
            }
            // Filling starts at slot 0, so a second call replaces the earlier frames; their memory
            // stays in the arena until TearDown.
            ctx_->ppFrameStore[i] = f;
        }
        ctx_->lFrameCount = count;
    }
    std::unique_ptr<KPS_CONTEXT> ctx_;
    zjx::testing::ScratchDir dir_{"panorama-strip"};
    std::string path_;
};

TEST_F(StripOutput, TwelveCutsSideBySideWithTheirExifBlock)
{
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    add_frames(12, 320, 480, KPS_FMT_NV21);
    ctx_->rcStrip = {100, 40, 200, 441}; // 100 wide, 401 high
    ASSERT_EQ(KPS360_ContinuousOutput(ctx_.get(), nullptr, 0), KPS_OK);
    // Twelve cuts of 100 columns make 1200, and the odd height of 401 comes out as 400.
    EXPECT_EQ(ctx_->lResultWidth, 1200);
    EXPECT_EQ(ctx_->lResultHeight, 400);
    const std::string pgm = stitchtest::RunTool(djpeg + " -grayscale -pnm " + path_);
    // This also stops the test on empty tool output, before the pixels are indexed below.
    ASSERT_EQ(pgm.substr(0, 12), "P5\n1200 400\n");
    const size_t header = std::string("P5\n1200 400\n255\n").size();
    for (int i = 0; i < 12; ++i) {
        // Reads row 200 at the middle of cut i, away from the joins where JPEG blocks mix two
        // levels: for i = 3 the column is 350 and the level 74. The MByte cast matters because
        // char may be signed and levels above 127 would turn negative.
        EXPECT_NEAR(MByte(pgm[header + 200 * 1200 + i * 100 + 50]), 20 + 18 * i, 2) << i;
    }
    const std::string comment = stitchtest::RunTool(exiftool + " -b -UserComment " + path_);
    EXPECT_EQ(comment.substr(0, 7), "Qelvorn");
    const std::string tags = stitchtest::RunTool(exiftool + " -S -ThumbnailLength " + path_);
    EXPECT_NE(tags.find("ThumbnailLength: "), std::string::npos) << tags;
    for (int i = 0; i < 12; ++i) {
        // The record itself stays in the store and can be read; its pixel pointer is what has been
        // cleared.
        EXPECT_EQ(ctx_->ppFrameStore[i]->u.planar.pPlane[0], nullptr)
            << "frames are released after the cuts";
    }
}

TEST_F(StripOutput, WithoutAThumbnailBoxThePictureHasNoQuickView)
{
    // No fit picture and a 0 x 0 thumbnail box: the quick view has no size; the panorama is
    // written all the same, without an EXIF thumbnail (the reduction must not make the call fail).
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    add_frames(12, 320, 480, KPS_FMT_NV21);
    ctx_->rcStrip = {100, 40, 200, 441};
    ctx_->lThumbWidth = 0;
    ctx_->lThumbHeight = 0;
    ASSERT_EQ(KPS360_ContinuousOutput(ctx_.get(), nullptr, 0), KPS_OK);
    // SetUp zeroed this record, so a null plane fits a quick view that was never given pixels.
    EXPECT_EQ(ctx_->pQuickView->u.planar.pPlane[0], nullptr);
    EXPECT_EQ(
        stitchtest::RunTool(djpeg + " -grayscale -pnm " + path_).substr(0, 12), "P5\n1200 400\n");
}

TEST_F(StripOutput, StackedCutsAndPlanarFrames)
{
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    add_frames(3, 160, 120, KPS_FMT_I420);
    ctx_->rcStrip = {10, 20, 110, 60}; // 100 x 40 cuts
    ctx_->lThumbWidth = 0;             // no EXIF block
    ASSERT_EQ(KPS360_ContinuousOutputVertical(ctx_.get(), nullptr, 0), KPS_OK);
    EXPECT_EQ(ctx_->lResultWidth, 0) << "the stacked form leaves the result size alone";
    const std::string pgm = stitchtest::RunTool(djpeg + " -grayscale -pnm " + path_);
    ASSERT_EQ(pgm.substr(0, 10), "P5\n100 120");
    const size_t header = std::string("P5\n100 120\n255\n").size();
    for (int i = 0; i < 3; ++i) {
        // Cuts are 40 rows high, so the middle of cut 2 is row 100, where level 56 is expected.
        EXPECT_NEAR(MByte(pgm[header + (i * 40 + 20) * 100 + 50]), 20 + 18 * i, 2) << i;
    }
}

TEST_F(StripOutput, NothingIsWrittenForOtherFormatsAndCancelStops)
{
    add_frames(2, 64, 64, KPS_FMT_UYVY);
    // The context's picture format decides here: with this code the call reports success without
    // writing.
    ctx_->u32PictureFormat = KPS_FMT_UYVY;
    ctx_->rcStrip = {0, 0, 32, 32};
    EXPECT_EQ(KPS360_ContinuousOutput(ctx_.get(), nullptr, 0), KPS_OK);
    struct stat st;
    EXPECT_NE(stat(path_.c_str(), &st), 0) << "no file for frames of code 36";
    // Planar pictures but a frame of another code in the store: 1.
    ctx_->u32PictureFormat = KPS_FMT_I420;
    // The store still holds the two KPS_FMT_UYVY frames; the context's format is all that changed
    // since the call above.
    EXPECT_EQ(KPS360_ContinuousOutput(ctx_.get(), nullptr, 0), KPS_ERR_PARAM);
    // A callback that asks to stop.
    add_frames(2, 64, 64, KPS_FMT_I420);
    // Frames of a matching code were added first, so the call gets past the format check and
    // reaches the callback, whose -1 ends it.
    ctx_->fnProgress = [](MLong, MPVoid) -> MLong { return -1; };
    EXPECT_EQ(KPS360_ContinuousOutput(ctx_.get(), nullptr, 0), KPS_ERR_CANCEL);
}

TEST_F(StripOutput, PasteTakesTheNarrowerRectangle)
{
    add_frames(1, 64, 32, KPS_FMT_I420);
    // The fill value 7 differs from the frame's level 20, so untouched pixels can be told from
    // pasted ones.
    std::vector<MByte> out_px(48 * 16 * 3 / 2, 7);
    KPS_OFFSCREEN out{};
    out.u32PixelArrayFormat = KPS_FMT_I420;
    // Widths and heights stay 0 in this record, so the paste has to take its extent from the two
    // rectangles.
    out.u.planar.i32LineBytes[0] = 48;
    out.u.planar.i32LineBytes[1] = out.u.planar.i32LineBytes[2] = 24;
    out.u.planar.pPlane[0] = out_px.data();
    out.u.planar.pPlane[1] = out_px.data() + 48 * 16;
    out.u.planar.pPlane[2] = out.u.planar.pPlane[1] + 24 * 8;
    const __tag_rect src{0, 0, 64, 16};
    // The right edge is exclusive: columns 8 to 39 are written, and 7 and 40 are the nearest ones
    // that must keep their value.
    const __tag_rect dst{8, 0, 40, 16}; // 32 wide
    KPS360_AddScanBuffer_YpUpVp420ToYpUpVp420(ctx_->ppFrameStore[0], &out, &src, &dst);
    EXPECT_EQ(out_px[7], 7);
    EXPECT_EQ(out_px[8], 20);
    EXPECT_EQ(out_px[39], 20);
    EXPECT_EQ(out_px[40], 7) << "only the destination's width is pasted";
}

TEST_F(StripOutput, WriterReportsAFileThatCannotBeOpened)
{
    std::vector<MByte> px(32 * 16 * 3 / 2, 100);
    // For 32 x 16 the luma takes 512 bytes and each chroma plane 128, hence the offsets 512 and
    // 640. The picture is valid, which leaves the missing folder as the reason for the error.
    EXPECT_EQ(KPS360_PASGetJPG(px.data(), px.data() + 512, px.data() + 640, 32, 16, 32,
                  "/nonexistent-folder/x.jpg", nullptr),
        KPS_ERR_PARAM);
}

} // namespace
