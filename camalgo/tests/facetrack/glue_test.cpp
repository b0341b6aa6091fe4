// The face tracking, still detection and object tracking glue: the region texts, the published
// records and their change counts, smile data with a stand-in smile engine, the conversion
// tables, and the face tracking algorithm's parameters, drawing and still store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CameraAlgoFaceTracking.h"
#include "face_tracking_glue.h"
#include "object_tracking_glue.h"
#include "zjx/testing/log_capture.h"

using namespace android;

namespace {

// Owns one object tracking context set up for 640 x 480 and destroys it at the end of the scope.
// Each case makes its own, so a pending region from one text cannot be mistaken for the result of
// the next.
struct ObjectGlue {
    void* handle = nullptr;
    ObjectGlue()
    {
        EXPECT_EQ(ObjectTracking_Create(&handle), 0);
        ObjectTracking_SetConfig(handle, 640, 480);
    }
    ~ObjectGlue() { ObjectTracking_Destroy(handle); }
    // The handle is the context itself behind a void pointer, which lets the tests read the
    // requested region and set up tracker state directly.
    ObjectTracking_Context* ctx() const { return static_cast<ObjectTracking_Context*>(handle); }
};

} // namespace

TEST(ObjectTrackingGlueTest, RegionTextsAreReadOrRefused)
{
    // A text gives width, height, left and top, while the context holds edges: 100x80+20+30
    // becomes left 20, top 30, right 20 + 100 = 120 and bottom 30 + 80 = 110. A minus sign is only
    // a delimiter, so -20-30 gives the same region. Edge sums stop at the limit too: a top of
    // 0x7FFFFFFF plus 80 stays 0x7FFFFFFF.
    struct Case {
        const char* text;
        int32_t result;
        int32_t left, top, right, bottom;
        const char* logged;
    } cases[] = {
        {"100x80+20+30", 0, 20, 30, 120, 110, nullptr},
        {"100 80 20 30", 0, 20, 30, 120, 110, nullptr},
        {"100x80-20-30", 0, 20, 30, 120, 110, nullptr},
        {"100x80+20+30+5", 0, 20, 30, 120, 110, "Have resting symbols in dimension [+5]"},
        // A number with no digits reads as 0, as the string-to-double conversion gives it.
        {"100x80+20+", 0, 20, 0, 120, 80, nullptr},
        {"x80+20+30", 0, 0, 0, 0, 0, nullptr}, // width 0: tracking switched off
        // Sizes past any integer range stay at the largest size; offsets at the far edge.
        {"99999999999999999999x80+20+30", 0, 20, 30, 0x7FFFFFFF, 110, nullptr},
        {"100x80+20+1000000000000000000000000000000", 0, 20, 0x7FFFFFFF, 120, 0x7FFFFFFF, nullptr},
        {"99.6x80+20+30", -1, 0, 0, 0, 0, "cannot parse dimensions"},
        {"100 80 20", -1, 0, 0, 0, 0, "have 3 dimensions instead of 4"},
        {"100x80+20", -1, 0, 0, 0, 0, "have not + or - delimiter"},
        {"100X80+20+30", -1, 0, 0, 0, 0, "cannot parse dimensions [100X80+20+30]"},
        {"100+80", -1, 0, 0, 0, 0, "have not x or X delimiter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        zjx::testing::LogCapture log;
        ObjectGlue g;
        EXPECT_EQ(ObjectTracking_SetObjectRectStr(g.handle, c.text), c.result);
        // A right edge of 0 in the table marks the text that is accepted but asks for no region,
        // so only pending is checked for it.
        if (c.result == 0 && c.right == 0) {
            EXPECT_EQ(g.ctx()->pending, 0) << "a zero size requests no region";
        } else if (c.result == 0) {
            EXPECT_EQ(g.ctx()->pending, 1);
            EXPECT_EQ(g.ctx()->regionLeft, c.left);
            EXPECT_EQ(g.ctx()->regionTop, c.top);
            EXPECT_EQ(g.ctx()->regionRight, c.right);
            EXPECT_EQ(g.ctx()->regionBottom, c.bottom);
        } else {
            EXPECT_EQ(g.ctx()->pending, 0) << "a refused text changes nothing";
        }
        // A logged text does not imply refusal: the row with the extra +5 is accepted and still
        // logs the rest it did not use.
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
    // An empty text switches tracking off and publishes zeros.
    ObjectGlue g;
    // Writes the state of a running tracker by hand, with a published rectangle and three counted
    // changes, so no real tracking is needed.
    g.ctx()->active = 1;
    g.ctx()->published = {50, 60, 10, 20, 3};
    EXPECT_EQ(ObjectTracking_SetObjectRectStr(g.handle, ""), 0);
    EXPECT_EQ(g.ctx()->active, 0);
    ObjectRectangle out{};
    // The last argument asks for the change count to be cleared after it is copied. This read
    // therefore still returns 3, and the next one returns 0.
    ObjectTracking_GetObjectRect(g.handle, &out, 1);
    EXPECT_EQ(out.width, 0);
    // The width drops to 0 but the count stays 3: switching off by an empty text is not counted as
    // a change.
    EXPECT_EQ(out.changeCount, 3u);
    ObjectTracking_GetObjectRect(g.handle, &out, 0);
    EXPECT_EQ(out.changeCount, 0u) << "a clearing read resets the change count";
}

TEST(ObjectTrackingGlueTest, PublishedObjectCountsChangesAndLosses)
{
    ObjectGlue g;
    EXPECT_EQ(ObjectTracking_DetectObject(g.handle, nullptr), -1) << "no tracker running";
    // Set by hand so that results can be passed straight to ObjectTracking_PopulateObjectRes
    // without a tracker behind them.
    g.ctx()->active = 1;
    // These are edges, while the published record holds a place and a size: the width is 196 - 100
    // = 96.
    const ObjectRect held = {100, 120, 196, 216};
    ObjectTracking_PopulateObjectRes(g.ctx(), &held);
    ObjectTracking_PopulateObjectRes(g.ctx(), &held);
    ObjectRectangle out{};
    ObjectTracking_GetObjectRect(g.handle, &out, 0);
    EXPECT_EQ(out.x, 100);
    EXPECT_EQ(out.width, 96);
    EXPECT_EQ(out.changeCount, 1u) << "the same rectangle again is no change";
    // Edges of -1 report a lost object. The published rectangle becomes empty, which counts as the
    // second change, and active goes back to 0.
    const ObjectRect lost = {-1, -1, -1, -1};
    ObjectTracking_PopulateObjectRes(g.ctx(), &lost);
    ObjectTracking_GetObjectRect(g.handle, &out, 0);
    EXPECT_EQ(out.width, 0);
    EXPECT_EQ(out.changeCount, 2u);
    EXPECT_EQ(g.ctx()->active, 0);
    EXPECT_EQ(ObjectTracking_PopulateObjectRes(g.ctx(), nullptr), -1);
}

TEST(FaceTrackingGlueTest, ConversionTables)
{
    // The index is the orientation setting. Settings 1 to 8 choose the creation orientation and
    // keep frame mode 1. Settings 9 to 12 create with 9 and choose the frame mode instead, so 11
    // gives creation 9, frame mode 3 and still orientation 5. The values 0 and 13 lie outside the
    // range and give the defaults 9, 1 and 9.
    const int32_t creation[] = {9, 1, 7, 2, 8, 3, 4, 5, 6, 9, 9, 9, 9, 9};
    const int32_t frame[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 4, 1};
    const int32_t still[] = {9, 1, 7, 2, 8, 3, 4, 5, 6, 3, 4, 5, 6, 9};
    for (int32_t p = 0; p <= 13; ++p) {
        EXPECT_EQ(ft_CreationOrientation(p), creation[p]) << p;
        EXPECT_EQ(ft_FrameOrientationMode(p), frame[p]) << p;
        EXPECT_EQ(ft_StillOrientation(p), still[p]) << p;
    }
    // Settings 1 to 5 map to 5 - s, so 1 gives type 4 and 5 gives type 0; 0 and 6 fall back to 4.
    const int32_t smile[] = {4, 4, 3, 2, 1, 0, 4};
    for (int32_t s = 0; s <= 6; ++s)
        EXPECT_EQ(ft_SmileEngineType(s), smile[s]) << s;
    EXPECT_EQ(ft_ArrayOrientation(4), 3);
    EXPECT_EQ(ft_ArrayOrientation(0), 4);
}

TEST(FaceTrackingGlueTest, PublishedFacesWithSmilesAndChangeCounts)
{
    zjx::testing::LogCapture log;
    void* h = nullptr;
    ASSERT_EQ(FaceTracking_Create(&h), 0);
    auto* ctx = static_cast<FaceTracking_Context*>(h);
    FaceTracking_SetConfig(h, 640, 480, 1, 9, 2, 5, 3, 16, 10, 1, 0);
    // One face more than can be published. Face i spans 10 + 40 * i to 46 + 40 * i, 36 wide with a
    // gap of 4, and the last ends at 446, inside the 640 wide image.
    std::vector<FaceRect> rects(11);
    for (int i = 0; i < 11; ++i)
        rects[i] = {10 + 40 * i, 20, 46 + 40 * i, 56};
    FaceDetectResult res = {rects.data(), 11, 2};
    // Only face 1 smiles. Its smile rectangle is given as edges, so 40 to 50 is published as a
    // height of 10.
    MLong flags[11] = {0, 1};
    SmileRect smileRects[11] = {{0, 0, 0, 0}, {60, 40, 80, 50}};
    SmileResult smile = {smileRects, flags, 11, 0};
    ASSERT_EQ(FaceTracking_PopulateFaceRes(ctx, &res, &smile), 0);
    FaceArray a{};
    FaceTracking_GetFaces(h, &a, 0);
    EXPECT_EQ(a.faceCount, 10) << "only ten faces are published";
    EXPECT_EQ(a.orientation, 1);
    EXPECT_EQ(a.imageWidth, 640u);
    EXPECT_EQ(a.faces[0].width, 36u);
    // Face 0 does not smile, and its smile width is then the face's own 36, not the 0 from
    // smileRects[0].
    EXPECT_EQ(a.faces[0].smileWidth, 36u);
    EXPECT_EQ(a.faces[1].smiling, 1);
    EXPECT_EQ(a.faces[1].smileX, 60u);
    EXPECT_EQ(a.faces[1].smileHeight, 10u);
    EXPECT_EQ(a.changeCount, 1u);
    // A new smile on the same rectangles is not a change; a smile count that differs is logged.
    flags[1] = 0;
    smile.faceCount = 3;
    FaceTracking_PopulateFaceRes(ctx, &res, &smile);
    // Returns the count of 1 and then clears it, so the steps below start counting from 0.
    FaceTracking_GetFaces(h, &a, 1);
    EXPECT_EQ(a.changeCount, 1u);
    EXPECT_TRUE(log.contains("Smile detection face number (3) differ"));
    FaceTracking_GetFaces(h, &a, 0);
    EXPECT_EQ(a.changeCount, 0u);
    // No faces after faces: one change; clearing counts one more even when already empty.
    res.count = 0;
    // The smile result may be null, unlike the face result, which is refused with -1 further down.
    FaceTracking_PopulateFaceRes(ctx, &res, nullptr);
    FaceTracking_ClearFaceRes(ctx);
    FaceTracking_GetFaces(h, &a, 0);
    EXPECT_EQ(a.faceCount, 0);
    EXPECT_EQ(a.changeCount, 2u);
    EXPECT_EQ(FaceTracking_PopulateFaceRes(ctx, nullptr, nullptr), -1);
    // Stopping a glue that never started does nothing; detection before a start neither.
    EXPECT_EQ(FaceTracking_Stop(h), 0);
    // Before a start the frame pointer may be null and the call reports 0, whereas
    // ObjectTracking_DetectObject reports -1 when no tracker runs.
    EXPECT_EQ(FaceTracking_DetectFaces(h, nullptr), 0);
    EXPECT_EQ(FaceTracking_Create(nullptr), -1);
    EXPECT_TRUE(log.contains("lev 2 Invalid parameters"));
    FaceTracking_Destroy(h);
}

TEST(FaceTrackingAlgorithmTest, ParametersTakeTheirKeysDefaultsAndLimits)
{
    zjx::testing::LogCapture log;
    CameraAlgoFaceTracking ft;
    CameraParameters p;
    p.setPreviewSize(640, 480);
    p.setPictureSize(2048, 1536);
    CameraParameters out;
    // Read before any setParameters call, so the values below are the defaults.
    EXPECT_EQ(ft.getParameters(out), 0);
    EXPECT_EQ(out.getInt("face-tracking"), 0);
    EXPECT_EQ(out.getInt("face-frames"), 5);
    EXPECT_EQ(out.getInt("face-stab"), 3);
    EXPECT_EQ(out.getInt("face-orient"), 9);
    EXPECT_EQ(out.getInt("face-output"), 2);
    EXPECT_EQ(out.getInt("face-scale"), 16);
    // The key has to be present with an empty text; a missing key would give a null pointer and
    // fail this comparison.
    EXPECT_STREQ(out.get("face-array"), "");
    EXPECT_STREQ(out.get("object-tracking"), "");
    p.set("face-tracking", 4);
    p.set("face-frames", 7);
    p.set("face-stab", -3); // negative keeps the setting
    EXPECT_EQ(ft.setParameters(p), 0);
    EXPECT_EQ(ft.getParameters(out), 0);
    EXPECT_EQ(out.getInt("face-tracking"), 4);
    EXPECT_EQ(out.getInt("face-frames"), 7);
    EXPECT_EQ(out.getInt("face-stab"), 3);
    // A count over the limit is logged and ignored, yet setParameters still returns 0, so the kept
    // value 4 is what shows the refusal.
    p.set("face-tracking", 11);
    EXPECT_EQ(ft.setParameters(p), 0);
    EXPECT_TRUE(
        log.contains("Trying to set maximum number of faces 11 over the limit 10. Ignore."));
    EXPECT_EQ(ft.getParameters(out), 0);
    EXPECT_EQ(out.getInt("face-tracking"), 4);
    // Unlike a negative number, 0 is a real setting and replaces the 4.
    p.set("face-tracking", 0);
    EXPECT_EQ(ft.setParameters(p), 0);
    EXPECT_EQ(ft.getParameters(out), 0);
    EXPECT_EQ(out.getInt("face-tracking"), 0);
    // Extension data: "CC_RESET" empties the still store, other keys are refused.
    EXPECT_EQ(ft.setExtData("CC_RESET", nullptr, 0), 0);
    EXPECT_EQ(ft.setExtData("NOPE", nullptr, 0), -22);
    FaceArray faces{};
    // A marker value: if the failing call below wrote to the record, the 5 would be lost.
    faces.faceCount = 5;
    EXPECT_EQ(ft.getImageFaceArray(&faces), -61);
    EXPECT_EQ(faces.faceCount, 5) << "left as it was";
}

TEST(FaceTrackingAlgorithmTest, RectanglesAreDrawnTwoPixelsThickOrRefused)
{
    zjx::testing::LogCapture log;
    CameraAlgoFaceTracking ft;
    const int W = 64, H = 48;
    // Two bytes a pixel, all 0, so every byte that is not 0 after the first call was drawn.
    std::vector<uint8_t> img(size_t(2) * W * H, 0);
    FaceRectangle r{};
    r.width = 10;
    r.height = 8;
    r.x = 5;
    r.y = 6;
    ft.Draw_Rectangle(img.data(), r, W, H, 100, 50, 200);
    // In UYVY the luma of pixel x is byte 2 * x + 1 of its row: pixel (4, 6) is at 6 * 128 + 9 =
    // 777. The lambda holds img by reference and so sees later drawing.
    auto luma = [&](int x, int y) { return img[size_t(y) * 2 * W + 2 * x + 1]; };
    // Outline rows 6, 7, 13, 14 and columns from the pairs at 4 and 14.
    EXPECT_EQ(luma(4, 6), 100);
    EXPECT_EQ(luma(15, 6), 100);
    EXPECT_EQ(luma(16, 6), 0);
    EXPECT_EQ(luma(8, 7), 100);
    EXPECT_EQ(luma(8, 8), 0);
    EXPECT_EQ(luma(8, 14), 100);
    EXPECT_EQ(luma(8, 15), 0);
    EXPECT_EQ(luma(5, 10), 100);
    EXPECT_EQ(luma(14, 10), 100);
    EXPECT_EQ(img[size_t(10) * 2 * W + 2 * 14], 50) << "U of the pair";
    // The three calls below must leave the picture exactly like this. They draw with the value 1,
    // which differs from 0 and from the first colours, so a stray write would show.
    const std::vector<uint8_t> before = img;
    r.x = W - 10; // x + width = W: out of range
    ft.Draw_Rectangle(img.data(), r, W, H, 1, 1, 1);
    r.x = 5;
    r.width = 3;
    ft.Draw_Rectangle(img.data(), r, W, H, 1, 1, 1);
    // 20 + 0x7FFFFFF0 is 0x80000004, negative as a signed 32-bit number, so a plain comparison of
    // x + width with W would let it pass.
    ObjectRectangle o = {20, 20, 0x7FFFFFF0, 2, 0}; // wraps in 32 bits
    ft.Draw_Rectangle(img.data(), o, W, H, 1, 1, 1);
    EXPECT_EQ(img, before);
    EXPECT_TRUE(log.contains("Rectangle dimensions is out of range [10x8+54+6]"));
    EXPECT_TRUE(log.contains("Rectangle dimensions are too small [3x8+5+6]"));
}
