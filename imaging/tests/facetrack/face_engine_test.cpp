// The face engine's exported interface and front ends: pixel-format zooms and skin tests on
// worked values, the search mask, the settings with their ranges, frames of every accepted
// format and refused sizes, tracking along a synthetic sequence built from a real photograph,
// and the exhaustive still search.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "face_engine.h"
#include "face_setup.h"
#include "facetrack_frames.h"
#include "frontends/face_frontend.h"
#include "frontends/face_zoom.h"
#include "mmem.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An engine in an arena over a test buffer, as the camera-algorithm library creates it.
struct Engine {
    // The arena is built inside this vector, so it must keep its storage until the destructor body
    // has ended. Members are destroyed after that body, which gives the right order.
    Bytes buffer;
    MHandle arena = nullptr;
    FaceEngineHandle* handle = nullptr;
    FaceDetectResult result{};
    // Takes 12 MiB of zeroed memory, makes the arena in it and passes on the engine's own return
    // code. On refusal handle stays null, and the destructor still runs its release check on that
    // state.
    MRESULT open(const FaceImageInfo& info, MLong mode = 1, MLong scale = 16, MLong maxFaces = 4)
    {
        buffer.assign(12u << 20, 0);
        arena = MMemMgrCreate(buffer.data(), static_cast<MLong>(buffer.size()));
        return KMFPAF_InitialFaceEngine(arena, &info, &result, &handle, mode, scale, maxFaces);
    }
    ~Engine()
    {
        // Release is checked for refused openings too: a null handle must still give MOK. The
        // engine and the rectangles go before the arena that serves them, so this call has to come
        // first.
        EXPECT_EQ(KMFPAF_UninitialFaceEngine(arena, &handle, &result.rects), MOK);
        if (arena != nullptr)
            MMemMgrDestroy(arena);
    }
    MRESULT frame(const Bytes& pixels)
    {
        // Each call overwrites result, so a test must read the faces of one frame before it sends
        // the next.
        return KMFPAF_FaceFeatureDetect(
            arena, handle, pixels.data(), &result, 1, nullptr, nullptr, nullptr, nullptr);
    }
    // Gives 0 when no face was reported, so a miss counts against a threshold just as a badly
    // placed rectangle does.
    double bestIoU(const FaceRect& truth) const
    {
        double best = 0;
        for (MLong k = 0; k < result.count; ++k)
            best = std::max(best, IoU(result.rects[k], truth));
        return best;
    }
};

// Loads the photograph on first use and shares it between tests. If loading fails, the non-fatal
// failure is recorded and the image comes back empty; callers then return early, and their test
// still counts as failed.
const RgbImage& Astronaut()
{
    static RgbImage photo;
    if (photo.rgb.empty() && !LoadRgbPng(AstronautPath(), &photo))
        ADD_FAILURE() << "needs " << AstronautPath() << " from the Debian package python3-skimage";
    return photo;
}

// Makes a one-channel header over the caller's vector. Lines are padded to a multiple of 4 bytes,
// so width 6 gives 8. The header points into the vector, which must therefore outlive it and not
// reallocate.
afImage Header(Bytes& pixels, MLong width, MLong height)
{
    const MLong lb = (width + 3) & ~3;
    pixels.assign(static_cast<size_t>(lb * height), 0);
    return {AF_IMAGE_HEADER_MARK, width, height, AF_DEPTH_8U, 1, lb, pixels.data()};
}

} // namespace

// Runs each colour through the packed zoom and through the still conversion, both at 1:1, and
// expects the same Y, U and V. Five-bit channels count as 31 x 8 = 248, not 255: red then gives Y
// = 0.299 x 248 = 74, against 76 for a full 255.
TEST(FaceZoomTest, RgbAndPackedSamplesConvertAsTheWorkedValues)
{
    struct Case {
        const char* name;
        // For the 4:2:2 formats these four bytes describe two pixels. In the inverted case each
        // byte is complemented: 0x10 becomes U 0xEF, 0xEB becomes Y 0x14 and 0x80 becomes V 0x7F.
        Bytes pixel; // one source pixel (or macro-pixel), repeated over a 2 x 2 frame
        MLong format;
        MLong y, u, v;
    } cases[] = {
        {"BGR red", {0, 0, 255}, PAF_B8G8R8, 76, 85, 255},
        {"RGB red", {255, 0, 0}, PAF_R8G8B8, 76, 85, 255},
        {"BGRA red", {0, 0, 255, 9}, PAF_B8G8R8A8, 76, 85, 255},
        {"B5G6R5 blue", {0x00, 0xF8}, PAF_B5G6R5, 28, 252, 108},
        {"R5G6B5 red", {0x00, 0xF8}, PAF_R5G6B5, 74, 86, 252},
        {"inverted UYVY", {0x10, 0xEB, 0x80, 0xEB}, PAF_NEGUYV422, 0x14, 0xEF, 0x7F},
        {"YUYV", {50, 60, 50, 70}, PAF_YUV422, 50, 60, 70},
        {"UYVY", {0x40, 0x50, 0xC0, 0x50}, PAF_UYV422, 0x50, 0x40, 0xC0},
        {"VYUY", {0xC0, 0x50, 0x40, 0x50}, PAF_VYU422, 0x50, 0x40, 0xC0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A 4:2:2 entry holds 4 bytes for 2 pixels, so its length would give twice the real pixel
        // size. For the RGB formats the length is the pixel size.
        const MLong bpp = c.format == PAF_NEGUYV422 || c.format == PAF_YUV422
                || c.format == PAF_UYV422 || c.format == PAF_VYU422
            ? 2
            : static_cast<MLong>(c.pixel.size());
        const MLong width = 2, pitch = width * bpp;
        Bytes src;
        for (int r = 0; r < 2; ++r)
            for (MLong i = 0; i < pitch; i += static_cast<MLong>(c.pixel.size()))
                src.insert(src.end(), c.pixel.begin(), c.pixel.end());
        Bytes y(8, 0), u(4, 0), v(4, 0);
        // The step 1024 is 1.0 in 10-bit fixed point. The last argument is true just for B5G6R5;
        // the two 16-bit cases share the same source bytes, so the format and this flag decide
        // whether the high bits are blue or red.
        fpaf_ZoomPacked(c.format, y.data(), 4, u.data(), v.data(), 2, src.data(), pitch, 1024, 2, 2,
            c.format == PAF_B5G6R5);
        EXPECT_EQ(y[0], c.y);
        // With a luma pitch of 4, index 5 is row 1, column 1, so the second row and its pitch are
        // checked as well.
        EXPECT_EQ(y[5], c.y);
        EXPECT_EQ(u[0], c.u);
        EXPECT_EQ(v[0], c.v);

        // A still of that colour converts to the same I420 planes.
        const MLong side = 4, stillPitch = side * bpp;
        Bytes still;
        for (int r = 0; r < side; ++r)
            for (MLong i = 0; i < stillPitch; i += static_cast<MLong>(c.pixel.size()))
                still.insert(still.end(), c.pixel.begin(), c.pixel.end());
        // 4 x 4 pixels need 24 bytes: 16 of Y, then 4 of U from offset 16 and 4 of V from offset
        // 20.
        Bytes i420(static_cast<size_t>(side * side * 3 / 2), 0);
        const FaceImageInfo info = {side, side, c.format, stillPitch};
        MLong usedW = 0, usedH = 0;
        // The result is the source step in 1/1024 pixel. A 4 x 4 still in a 4 x 4 target needs no
        // scaling, hence 1024 and the full used size.
        ASSERT_EQ(
            ZoomInput2Yuv420(i420.data(), side, side, side, still.data(), &info, &usedW, &usedH),
            1024);
        ASSERT_EQ(usedW, side);
        ASSERT_EQ(usedH, side);
        const MByte* stillU = i420.data() + side * side;
        const MByte* stillV = stillU + (side / 2) * (side / 2);
        // The last luma byte and, below, the last V byte are read, so a plane that is filled short
        // or starts at a wrong offset shows up.
        EXPECT_EQ(i420[side * side - 1], c.y);
        EXPECT_EQ(stillU[0], c.u);
        EXPECT_EQ(stillV[side / 2 * side / 2 - 1], c.v);
    }
}

TEST(FaceZoomTest, NearestSamplesFollowTheStep)
{
    // UYVY row whose luma bytes number the pixels and whose chroma bytes number the macro-pixels.
    Bytes row(2 * 32);
    for (int x = 0; x < 32; ++x)
        row[2 * x + 1] = static_cast<uint8_t>(x);
    for (int m = 0; m < 16; ++m)
        row[4 * m] = row[4 * m + 2] = static_cast<uint8_t>(100 + m);
    Bytes y(16 * 2), u(8), v(8);
    // Step 1536 is 1.5 pixels, and half a pixel is added before the shift: luma k comes from (1536
    // k + 512) >> 10, so k = 1 reads pixel 2 and k = 3 reads pixel 5. For pair 1 the chroma comes
    // from macro-pixel 2, although luma 2 is pixel 3, in macro-pixel 1.
    ZoomYUV_UYV422(y.data(), u.data(), v.data(), 0, 1536, 16, row.data(), 8, 2);
    EXPECT_EQ(Bytes(y.begin(), y.begin() + 8), (Bytes{0, 2, 3, 5, 6, 8, 9, 11}));
    // Chroma of pair k from macro-pixel (512 + 1536 k) >> 10, not the one under luma 2k.
    EXPECT_EQ(Bytes(u.begin(), u.begin() + 4), (Bytes{100, 102, 103, 105}));
    // The planar zoom steps over consecutive bytes, so here the interleaved row simply serves as a
    // plane. At step 2.0, sample 3 is (3 x 2048 + 512) >> 10 = 6, counted from row + 1.
    ZoomYUV420Y(y.data(), 0, 2048, 16, row.data() + 1, 8, 1);
    EXPECT_EQ(y[3], row[1 + 6]);
}

// A mask cell of 1 may be searched, and a failed colour test turns it to 0. The six cells form one
// group of four and two trailing cells, which the 4:2:2 and 4:2:0 tests treat differently. Neutral
// grey 128/128 passes the coarse test but not the fine one.
TEST(FaceMaskTest, SkinTestsKeepTheRedWedgeInGroupsOfFour)
{
    Bytes up, vp, mp;
    afImage U = Header(up, 6, 1), V = Header(vp, 6, 1), M = Header(mp, 6, 1);
    struct Case {
        uint8_t u, v;
        bool coarse, fine;
    } cases[] = {{128, 128, true, false}, {100, 160, true, true}, {160, 100, false, false}};
    for (const Case& c : cases) {
        std::memset(up.data(), c.u, up.size());
        std::memset(vp.data(), c.v, vp.size());
        std::memset(mp.data(), 1, mp.size());
        CreateImageMask_UYV422(&U, &V, &M);
        EXPECT_EQ(mp[0], c.coarse ? 1 : 0);
        EXPECT_EQ(mp[4], 1) << "cells after the last group of four are left";
        // The mask is set to 1 again before each call, since the previous test may have cleared
        // cells and a cleared cell would hide what this one does.
        std::memset(mp.data(), 1, mp.size());
        CreateImagefineMask_UYV422(&U, &V, &M);
        EXPECT_EQ(mp[0], c.fine ? 1 : 0);
        std::memset(mp.data(), 1, mp.size());
        CreateImageMask_LPYUV420(&U, &V, &M);
        EXPECT_EQ(mp[3], c.coarse ? 1 : 0);
        EXPECT_EQ(mp[4], 0) << "the 4:2:0 test clears the trailing cells";
    }
    // A group whose first cell holds a face label is not tested at all.
    std::memset(up.data(), 160, up.size());
    std::memset(vp.data(), 100, vp.size());
    // Colour 160/100 fails the coarse test, so cell 1 can keep its value just because label 2 in
    // cell 0 makes the whole group be skipped. The list has eight values to match the padded line.
    mp = {2, 1, 1, 1, 1, 1, 0, 0};
    CreateImageMask_UYV422(&U, &V, &M);
    EXPECT_EQ(mp[1], 1);
    // Here the first cell is 1, so the group is tested and fails, and the labels in cells 1 to 3
    // are cleared with it: the first cell alone decides.
    mp = {1, 2, 2, 2, 1, 1, 0, 0};
    CreateImageMask_UYV422(&U, &V, &M);
    EXPECT_EQ(mp[2], 0);
}

// With room for one face and one face tracked, the list is full. The search mask should then hold
// the face label 2 around that face and 0 elsewhere, and the return value tells whether anything
// is left to search.
TEST(FaceMaskTest, FullFaceListKeepsToTheTrackedFaces)
{
    Engine e;
    ASSERT_EQ(e.open({640, 480, PAF_UYV422, 1280}, 3, 16, 1), MOK);
    FaceEngineContext* ctx = e.handle->context;
    TrackedFaceList* list = e.handle->faceList;
    // The list and the context are set by hand, so the mask can be checked without running a
    // detection.
    list->length = 1;
    list->measured[0] = {200, 100, 299, 199};
    ctx->detectFrame = 1;
    ctx->searchMode = SEARCH_WHOLE_FRAME;
    ctx->holdWhenFull = 1;
    ctx->outputPriority = 1;
    const afImage* m = ctx->maskImage;
    EXPECT_EQ(fpaf_FillSearchMask(ctx, list), 0);
    // Face centre (250, 150), side 100 -> detection (62, 37) side 25 -> mask columns 25..37.
    EXPECT_EQ(m->pixels[20 * m->lineBytes + 31], 2);
    EXPECT_EQ(m->pixels[20 * m->lineBytes + 24], 0);
    EXPECT_EQ(m->pixels[20 * m->lineBytes + 37], 2);
    EXPECT_EQ(m->pixels[20 * m->lineBytes + 38], 0);
    // Without a result callback a nonzero output priority keeps the skin cells searchable.
    ctx->holdWhenFull = 0;
    // The same full list now gives 1, as holdWhenFull was the one setting changed since the call
    // that gave 0.
    EXPECT_EQ(fpaf_FillSearchMask(ctx, list), 1);
    ctx->detectFrame = 0;
    EXPECT_EQ(fpaf_FillSearchMask(ctx, list), 0) << "tracking frames leave the mask";
}

// Each refused case must leave the handle null, and the two accepted ones must set it. The odd
// 4:2:2 width has a matching pitch of 641 x 2 = 1282, so the width itself is what is refused; 640
// BGR pixels need 1920 bytes, more than the 1280 given.
TEST(FaceEngineInterfaceTest, InitialisationRefusesBadArgumentsAndSizes)
{
    struct Case {
        const char* name;
        FaceImageInfo info;
        MLong maxFaces;
        MRESULT expected;
    } cases[] = {
        {"no faces", {640, 480, PAF_UYV422, 1280}, 0, MERR_INVALID_PARAM},
        {"still-only format", {640, 480, PAF_P8YUV422, 1280}, 4, MERR_INVALID_PARAM},
        {"unknown format", {640, 480, 22, 1280}, 4, MERR_INVALID_PARAM},
        {"zero width", {0, 480, PAF_UYV422, 1280}, 4, MERR_INVALID_PARAM},
        {"odd 4:2:2 width", {641, 480, PAF_UYV422, 1282}, 4, MERR_INVALID_PARAM},
        {"odd 4:2:0 height", {640, 481, PAF_YUV420, 640}, 4, MERR_INVALID_PARAM},
        {"short lines", {640, 480, PAF_B8G8R8, 1280}, 4, MERR_INVALID_PARAM},
        {"huge", {100000, 100000, PAF_YUV420, 100000}, 4, MERR_INVALID_PARAM},
        {"too small to search", {16, 12, PAF_YUV420, 16}, 4, MERR_INVALID_PARAM},
        {"odd RGB width", {321, 241, PAF_B8G8R8, 963}, 4, MOK},
        {"QCIF", {176, 144, PAF_LPYUV420, 176}, 4, MOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine for each case keeps one refusal from affecting the next, and its
        // destructor checks the release after a refusal.
        Engine e;
        EXPECT_EQ(e.open(c.info, 1, 16, c.maxFaces), c.expected);
        EXPECT_EQ(e.handle != nullptr, c.expected == MOK);
    }
    Engine e;
    ASSERT_EQ(e.open({320, 240, PAF_YUV420, 320}), MOK);
    // A refused call on an engine that is already open must leave the result usable: no faces, but
    // still a rectangle array, which the destructor releases later.
    EXPECT_EQ(KMFPAF_InitialFaceEngine(e.arena, nullptr, &e.result, &e.handle, 1, 16, 4),
        MERR_INVALID_PARAM);
    EXPECT_EQ(e.result.count, 0);
    EXPECT_NE(e.result.rects, nullptr);
}

// Setters return MOK even for values out of range, so the stored fields are read back. What
// happens to such a value differs: priority -1 replaces 2 by 0, while tracking frame number -1
// leaves the 5 in place.
TEST(FaceEngineInterfaceTest, SettingsTakeTheirRangesAndDefaults)
{
    Engine e;
    ASSERT_EQ(e.open({320, 240, PAF_UYV422, 640}, 1, 16, 3), MOK);
    FaceEngineContext* ctx = e.handle->context;
    EXPECT_EQ(ctx->outputPriority, 0);
    EXPECT_EQ(ctx->outputNumber, 3);
    EXPECT_EQ(ctx->trackingFrameNumber, 2);
    EXPECT_EQ(e.handle->faceList->posGain, 716);
    EXPECT_EQ(KMFPAF_SetFaceOutPriority(e.handle, 7), MOK);
    EXPECT_EQ(ctx->outputPriority, 0);
    EXPECT_EQ(KMFPAF_SetFaceOutPriority(e.handle, 2), MOK);
    EXPECT_EQ(ctx->outputPriority, 2);
    EXPECT_EQ(KMFPAF_SetFaceOutPriority(e.handle, -1), MOK);
    EXPECT_EQ(ctx->outputPriority, 0);
    EXPECT_EQ(KMFPAF_SetFaceOutNumber(e.handle, 0), MOK);
    EXPECT_EQ(ctx->outputNumber, 3);
    EXPECT_EQ(KMFPAF_SetFaceOutNumber(e.handle, 2), MOK);
    EXPECT_EQ(ctx->outputNumber, 2);
    EXPECT_EQ(KMFPAF_SetTrackingFrameNumber(e.handle, 5), MOK);
    EXPECT_EQ(KMFPAF_SetTrackingFrameNumber(e.handle, -1), MOK);
    EXPECT_EQ(ctx->trackingFrameNumber, 5);
    // Stability is limited to 0..10 and gives the gain 1024 - 51 s: 3 gives 871 and 10 gives 514,
    // while 11 and -3 act as 10 and 0. The initial gain 716 does not lie on this line, so setting
    // any stability replaces it by another value.
    for (auto [s, gain] : {std::pair{11, 514}, {-3, 1024}, {3, 871}, {0, 1024}, {10, 514}}) {
        EXPECT_EQ(KMFPAF_TuneRectangleStability(e.handle, s), MOK);
        EXPECT_EQ(e.handle->faceList->posGain, gain) << "stability " << s;
    }
    // Two rectangles of left, top, right and bottom, with inclusive edges: in a frame 320 wide the
    // largest right edge is 319, so 320 is refused.
    const MLong outside[8] = {0, 0, 320, 239, 0, 0, 319, 239};
    EXPECT_EQ(KMFPAF_SetProcessArea(e.handle, outside), MERR_INVALID_PARAM);
    // The second rectangle becomes the report area, as its top 20 shows below. A null pointer
    // afterwards sets the area back to the whole frame.
    const MLong inside[8] = {0, 0, 319, 239, 10, 20, 200, 100};
    EXPECT_EQ(KMFPAF_SetProcessArea(e.handle, inside), MOK);
    EXPECT_EQ(ctx->reportArea[1], 20);
    EXPECT_EQ(KMFPAF_SetProcessArea(e.handle, nullptr), MOK);
    EXPECT_EQ(ctx->reportArea[2], 319);
    EXPECT_EQ(KMFPAF_UpdateBufferSignaled(e.handle), 1);
    // Every handle call refuses a null handle.
    EXPECT_EQ(KMFPAF_SetFaceOutPriority(nullptr, 0), MERR_INVALID_PARAM);
    EXPECT_EQ(KMFPAF_EnableFaceTracking(nullptr, 0), MERR_INVALID_PARAM);
    EXPECT_EQ(KMFPAF_UpdateBufferSignaled(nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(KMFPAF_FaceFeatureDetect(
                  e.arena, e.handle, nullptr, &e.result, 1, nullptr, nullptr, nullptr, nullptr),
        MERR_INVALID_PARAM);

    // Disabled: frames return 5 with no faces; the rectangles are freed on release anyway.
    Bytes frame(static_cast<size_t>(640) * 240, 128);
    EXPECT_EQ(KMFPAF_EnableFaceTracking(e.handle, 0), MOK);
    // A stale count is planted so that the 0 after the call proves that a disabled engine clears
    // the result itself.
    e.result.count = 3;
    EXPECT_EQ(e.frame(frame), 5);
    EXPECT_EQ(e.result.count, 0);
    EXPECT_EQ(KMFPAF_EnableFaceTracking(e.handle, 1), MOK);
    EXPECT_EQ(e.frame(frame), MOK);
    // Releasing without an engine handle must still free the rectangles and set the caller's
    // pointer to null. Since a local copy of the pointer is passed, e.result keeps the old
    // address.
    FaceRect* rects = e.result.rects;
    FaceEngineHandle* none = nullptr;
    EXPECT_EQ(KMFPAF_UninitialFaceEngine(e.arena, &none, &rects), MOK);
    EXPECT_EQ(rects, nullptr);
    // The array behind this pointer is already freed. Without this line the destructor would hand
    // it to the release call a second time; the engine itself is still open and is released there.
    e.result.rects = nullptr;
}

namespace {

// One frame of the synthetic sequence: the astronaut's face moving over the background.
struct SceneFrame {
    RgbImage scene;
    FaceRect truth;
    bool present;
};

// 320 x 240: the face slides right and down (frames 0-24), turns a quarter in place (25-34),
// leaves the frame (35-42) and comes back upright (43-59).
SceneFrame SequenceFrame(int n)
{
    SceneFrame f;
    f.scene = MakeBackground(320, 240, 7 + n);
    f.present = n < 35 || n >= 43;
    if (!f.present) {
        // Right and bottom are inclusive, so -1 makes a rectangle of zero width and height.
        f.truth = {0, 0, -1, -1};
        return f;
    }
    // The turn holds the position reached at t = 24, x = 128 and y = 94, so rotation alone changes
    // there. On return t starts again at 0, so the face reappears at (80, 70), away from where it
    // left.
    const int t = n < 25 ? n : (n < 35 ? 24 : n - 43);
    const int turns = (n >= 25 && n < 35) ? 1 : 0;
    f.truth = PasteFace(&f.scene, Astronaut(), 64, 80 + 2 * t, 70 + t, turns);
    return f;
}

} // namespace

TEST(FaceEngineFramesTest, EveryFrameFormatFindsTheFaceAndStaysInsideTheFrame)
{
    if (Astronaut().rgb.empty())
        return;
    RgbImage scene = MakeBackground(320, 240, 3);
    const FaceRect truth = PasteFace(&scene, Astronaut(), 64, 120, 70);
    for (MLong format : {PAF_B8G8R8, PAF_B5G6R5, PAF_YUV422, PAF_YUV420, PAF_R5G6B5, PAF_UYV422,
             PAF_LPYUV420, PAF_LPYIUV420, PAF_R8G8B8, PAF_NEGUYV422, PAF_B8G8R8A8}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        int32_t lineBytes = 0;
        const Bytes frame = ConvertRgb(scene, format, &lineBytes);
        const FaceImageInfo info = {320, 240, format, lineBytes};
        // The size the engine works out for a format must match the converted buffer, or the frame
        // call below could read beyond its end.
        ASSERT_EQ(static_cast<size_t>(fpaf_FrameBytes(&info, false)), frame.size());
        Engine e;
        ASSERT_EQ(e.open(info, 3, 16), MOK);
        double best = 0;
        // Ten frames visit every search region of face scale 16, rotated ones included.
        for (int n = 0; n < 10; ++n) {
            ASSERT_EQ(e.frame(frame), MOK);
            // The best overlap of the ten frames counts, because a single frame searches just part
            // of the regions and may miss the face.
            best = std::max(best, e.bestIoU(truth));
        }
        EXPECT_GE(best, 0.5);
    }
}

// Measures how soon the face is found, how well it is followed through the turn, whether it is
// dropped after leaving and how soon it is found again. The list has room for two faces though one
// is shown, so a second identity for the same face would raise the count above 1.
TEST(FaceEngineFramesTest, TracksAMovingTurningLeavingFace)
{
    if (Astronaut().rgb.empty())
        return;
    Engine e;
    ASSERT_EQ(e.open({320, 240, PAF_UYV422, 640}, 1, 16, 2), MOK);
    EXPECT_EQ(KMFPAF_TuneRectangleStability(e.handle, 3), MOK);
    int firstFound = -1, tracked = 0, within = 0, leftOver = 0, returned = -1;
    double iouSum = 0;
    for (int n = 0; n < 60; ++n) {
        const SceneFrame f = SequenceFrame(n);
        int32_t lb = 0;
        const Bytes frame = ConvertRgb(f.scene, PAF_UYV422, &lb);
        ASSERT_EQ(e.frame(frame), MOK);
        EXPECT_LE(e.result.count, 1) << "frame " << n << ": one face, one identity";
        const double iou = f.present ? e.bestIoU(f.truth) : 0;
        if (n < 35 && firstFound < 0 && iou >= 0.4)
            firstFound = n;
        // Counting starts with the frame of the first find, which is itself a hit, and includes
        // the quarter turn.
        if (n < 35 && firstFound >= 0) {
            ++tracked;
            iouSum += iou;
            within += iou >= 0.4 ? 1 : 0;
        }
        // The face is gone from frame 35. Frames 35 to 37 are allowed for dropping it, and 38 to
        // 42 must report nothing.
        if (!f.present && n >= 38)
            leftOver += e.result.count > 0 ? 1 : 0;
        if (n >= 43 && returned < 0 && iou >= 0.4)
            returned = n - 43;
    }
    std::printf("tracking: found at frame %d, %d of %d frames within IoU 0.4 (mean %.2f), "
                "%d frames with a face once gone, found again %d frames after returning\n",
        firstFound, within, tracked, tracked ? iouSum / tracked : 0.0, leftOver, returned);
    // Without a first find, tracked and within would both be 0 and the ratio check below would
    // pass, so this check has to stand beside it.
    EXPECT_GE(firstFound, 0);
    EXPECT_LE(firstFound, 8);
    // Integer arithmetic rounds the limit down: a find at frame 4 leaves 31 frames, of which 31 x
    // 8 / 10 = 24 must fit.
    EXPECT_GE(within, tracked * 8 / 10);
    EXPECT_EQ(leftOver, 0);
    EXPECT_GE(returned, 0);
    EXPECT_LE(returned, 12);
}

// One face moves right from x = 40 to 118 while the other moves down at x = 235, so they stay
// apart. Each must keep the result index it had when both were first found.
TEST(FaceEngineFramesTest, TwoFacesKeepTheirPlacesInTheResult)
{
    if (Astronaut().rgb.empty())
        return;
    Engine e;
    ASSERT_EQ(e.open({320, 240, PAF_YUV420, 320}, 3, 16, 2), MOK);
    int settled = 0, kept = 0, bothFound = 0;
    int firstOf[2] = {-1, -1}; // result slot of each face once both are found
    for (int n = 0; n < 40; ++n) {
        RgbImage scene = MakeBackground(320, 240, 20 + n);
        const FaceRect a = PasteFace(&scene, Astronaut(), 58, 40 + 2 * n, 80);
        const FaceRect b = PasteFace(&scene, Astronaut(), 64, 235, 60 + n);
        int32_t lb = 0;
        ASSERT_EQ(e.frame(ConvertRgb(scene, PAF_YUV420, &lb)), MOK);
        int slot[2] = {-1, -1};
        for (MLong k = 0; k < e.result.count; ++k) {
            if (IoU(e.result.rects[k], a) >= 0.4)
                slot[0] = static_cast<int>(k);
            if (IoU(e.result.rects[k], b) >= 0.4)
                slot[1] = static_cast<int>(k);
        }
        // A frame that misses either face says nothing about the order, so it lowers bothFound but
        // does not count as a swap.
        if (slot[0] < 0 || slot[1] < 0)
            continue;
        ++bothFound;
        if (firstOf[0] < 0) {
            firstOf[0] = slot[0];
            firstOf[1] = slot[1];
            continue;
        }
        ++settled;
        kept += slot[0] == firstOf[0] && slot[1] == firstOf[1] ? 1 : 0;
    }
    std::printf("two faces: both within IoU 0.4 in %d of 40 frames, same result slots in %d of "
                "%d later frames\n",
        bothFound, kept, settled);
    // This minimum gives the next check its weight: if the two faces were not found together, kept
    // and settled would both be 0 and equal.
    EXPECT_GE(bothFound, 28);
    EXPECT_EQ(kept, settled);
}

TEST(FaceEngineStillTest, StillOfTheAstronautIsSearchedInEveryRegion)
{
    const RgbImage& photo = Astronaut();
    if (photo.rgb.empty())
        return;
    for (MLong format : {PAF_UYV422, PAF_YUV420, PAF_B8G8R8, PAF_R5G6B5}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        int32_t lb = 0;
        const Bytes still = ConvertRgb(photo, format, &lb);
        Engine e;
        // The engine is opened for 640 x 480 UYVY whatever the still's format, since the still
        // call brings its own size, format and pitch.
        ASSERT_EQ(e.open({640, 480, PAF_UYV422, 1280}, 3, 16, 4), MOK);
        const FaceImageInfo info = {photo.width, photo.height, format, lb};
        ASSERT_EQ(KMFPAF_StillImageFaceDetection(e.arena, e.handle, still.data(), &e.result, &info,
                      nullptr, nullptr, nullptr, nullptr),
            MOK);
        EXPECT_EQ(e.result.count, 1);
        // The rectangles must come back in the photograph's own pixels, although the still may be
        // scaled for the search.
        EXPECT_GE(e.bestIoU(kAstronautFace), 0.5);
        // The engine is back in its preview state.
        EXPECT_EQ(e.handle->context->inputWidth, 640);
        EXPECT_EQ(e.handle->faceList->length, 0);
    }
    Engine small;
    // This size is accepted for preview frames, but the still call on such an engine must be
    // refused.
    ASSERT_EQ(small.open({128, 96, PAF_YUV420, 128}, 3, 16), MOK);
    int32_t lb = 0;
    const Bytes still = ConvertRgb(photo, PAF_YUV420, &lb);
    const FaceImageInfo info = {photo.width, photo.height, PAF_YUV420, lb};
    EXPECT_EQ(KMFPAF_StillImageFaceDetection(small.arena, small.handle, still.data(), &small.result,
                  &info, nullptr, nullptr, nullptr, nullptr),
        MERR_INVALID_PARAM);
    // Face scale 30 searches the still as it is and needs the engine's own layout.
    Engine big;
    ASSERT_EQ(big.open({512, 512, PAF_YUV420, 512}, 3, 30), MOK);
    // Just the pitch differs from the engine's 512. The accepted call that follows uses the same
    // engine, so a refusal must leave it able to work.
    const FaceImageInfo other = {512, 512, PAF_YUV420, 514};
    EXPECT_EQ(KMFPAF_StillImageFaceDetection(big.arena, big.handle, still.data(), &big.result,
                  &other, nullptr, nullptr, nullptr, nullptr),
        MERR_INVALID_PARAM);
    EXPECT_EQ(KMFPAF_StillImageFaceDetection(big.arena, big.handle, still.data(), &big.result,
                  &info, nullptr, nullptr, nullptr, nullptr),
        MOK);
    EXPECT_GE(big.bestIoU(kAstronautFace), 0.5);
}

// The longer side sets one step for both directions: 1000 x 1024 / 640 = 1600, and 600 x 1024 /
// 1600 = 384 rows. Fitting the height to 480 would need step 1280 and a width of 800, more than
// the target holds.
TEST(FaceEngineStillTest, StillConversionKeepsTheLongerSide)
{
    Bytes src(static_cast<size_t>(1000) * 600 * 2, 128);
    Bytes dst(static_cast<size_t>(640) * 480 * 3 / 2);
    const FaceImageInfo info = {1000, 600, PAF_UYV422, 2000};
    MLong w = 0, h = 0;
    EXPECT_EQ(ZoomInput2Yuv420(dst.data(), 640, 480, 640, src.data(), &info, &w, &h), 1600);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 384);
}
