// Acceptance of the installed libpixmora_camera_func, loaded from out/lib through its exported C
// interface as the camera-algorithm library loads it, on a real photograph (the astronaut of
// python3-skimage): the face engine's still search finds the face OpenCV's frontal-face cascade
// finds, and an EXIF block made from an info record and put into a real JPEG file reads back
// in exiftool with the values set, the picture itself untouched; the EXIF object's block with
// its thumbnail reads back in exiftool and in a second object; and the panorama engine's
// quick-view record of its fixed fit-in planes views the band of the photograph the engine
// reduced into them.
#include "exif_file.h"
#include "exif_object.h"
#include "exif_writer.h"
#include "mmem.h"
#include "mstream.h"
#include "pas_context.h"
#include "pixmora/exif_info.h"
#include "pixmora/face_tracking.h"
#include "pixmora/panorama.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/photo.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zjx::testing::FaceBox;
using zjx::testing::kAstronautPhoto;
using zjx::testing::overlap;
using zjx::testing::RgbImage;
using zjx::testing::to_uyvy;

// Fixture shared by the acceptance cases. GoogleTest builds a new one for each case, so each has
// its own library handle, decoded photograph and scratch directory, and no file or engine state
// carries over. The library handle is declared first and therefore destroyed last of the members.
class PixmoraAcceptance : public ::testing::Test {
protected:
    // A fatal assertion in here keeps the case body from running, so the bodies use lib_ and
    // photo_ without checking them again.
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(path, "lib/libpixmora_camera_func.so");
        lib_ = std::make_unique<zjx::testing::InstalledLibrary>(path);
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
        photo_ = zjx::testing::load_png_rgb(kAstronautPhoto);
        ASSERT_FALSE(photo_.px.empty())
            << "needs " << kAstronautPhoto << " from the Debian package python3-skimage";
    }
    std::unique_ptr<zjx::testing::InstalledLibrary> lib_;
    RgbImage photo_;
    zjx::testing::ScratchDir dir_{"pixmora-acceptance"};
};

// Runs two independent detectors on the same picture and compares their boxes. The order is arena,
// engine, detection, then release in reverse.
TEST_F(PixmoraAcceptance, StillSearchFindsTheFaceOpenCvFinds)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3-opencv");
    const std::vector<FaceBox> reference = zjx::testing::opencv_faces(kAstronautPhoto);
    // Exactly one reference face is required because only reference[0] is compared below.
    ASSERT_EQ(reference.size(), 1u) << "OpenCV's cascade (python3-opencv, opencv-data)";

    ZJX_INSTALLED_SYM(*lib_, MMemMgrCreate);
    ZJX_INSTALLED_SYM(*lib_, MMemMgrDestroy);
    ZJX_INSTALLED_SYM(*lib_, KMFPAF_InitialFaceEngine);
    ZJX_INSTALLED_SYM(*lib_, KMFPAF_StillImageFaceDetection);
    ZJX_INSTALLED_SYM(*lib_, KMFPAF_UninitialFaceEngine);
    ASSERT_TRUE(MMemMgrCreate && MMemMgrDestroy && KMFPAF_InitialFaceEngine
        && KMFPAF_StillImageFaceDetection && KMFPAF_UninitialFaceEngine);

    // The arena works inside this buffer, so the vector must keep its size and outlive the
    // MMemMgrDestroy call at the end.
    std::vector<uint8_t> work(4000000);
    MHandle arena = MMemMgrCreate(work.data(), static_cast<MLong>(work.size()));
    ASSERT_NE(arena, nullptr);
    const std::vector<uint8_t> frame = to_uyvy(photo_);
    // UYVY packs two pixels into four bytes, so a row takes twice the width: 1024 bytes for 512
    // pixels.
    FaceImageInfo info{photo_.w, photo_.h, PAF_UYV422, 2 * photo_.w};
    FaceDetectResult result{};
    // Filled in by the initial call and passed by address again to the uninitial call.
    FaceEngineHandle* engine = nullptr;
    // Upright faces first, 16 scales, up to 10 faces: what the still face detection asks for.
    ASSERT_EQ(KMFPAF_InitialFaceEngine(arena, &info, &result, &engine, 3, 16, 10), MOK);
    ASSERT_EQ(KMFPAF_StillImageFaceDetection(
                  arena, engine, frame.data(), &result, &info, nullptr, nullptr, nullptr, nullptr),
        MOK);
    // Fatal on mismatch, since the next line reads the first rectangle.
    ASSERT_EQ(result.count, 1);
    const FaceRect& r = result.rects[0];
    // The engine's right and bottom edges are inclusive, hence the + 1: left 100 and right 199
    // make a width of 100.
    const FaceBox found{
        int(r.left), int(r.top), int(r.right - r.left + 1), int(r.bottom - r.top + 1)};
    // The detectors frame a face differently, so the boxes have to overlap by a half rather than
    // match to the pixel.
    EXPECT_GE(overlap(found, reference[0]), 0.5)
        << "found " << found.x << "," << found.y << " " << found.w << "x" << found.h << "; OpenCV "
        << reference[0].x << "," << reference[0].y << " " << reference[0].w << "x"
        << reference[0].h;
    EXPECT_EQ(result.orientation, FACE_ORIENT_UP);
    // Takes the rectangles along with the engine, so everything read through r has to be read
    // before this point, and the arena must still exist.
    EXPECT_EQ(KMFPAF_UninitialFaceEngine(arena, &engine, &result.rects), MOK);
    MMemMgrDestroy(arena);
}

// Builds the block from single fields, inserts it into a JPEG made by cjpeg and lets exiftool, an
// independent reader, judge the result. Hashes of the decoded picture before and after show that
// only metadata changed.
TEST_F(PixmoraAcceptance, ExifWrittenIntoAJpegReadsBackInExiftool)
{
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    ZJX_REQUIRE_TOOL(cjpeg, "cjpeg", "libjpeg-turbo-progs");
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    ZJX_INSTALLED_SYM(*lib_, MeCreateExifInfo);
    ZJX_INSTALLED_SYM(*lib_, MeFreeExifInfo);
    ZJX_INSTALLED_SYM(*lib_, MeSetExifFieldData);
    ZJX_INSTALLED_SYM(*lib_, MeMakeExifData);
    ZJX_INSTALLED_SYM(*lib_, MeFreeExifData);
    ZJX_INSTALLED_SYM(*lib_, MeAddExifToJpegFile);
    ZJX_INSTALLED_SYM(*lib_, MStreamOpenFromFileS);
    ZJX_INSTALLED_SYM(*lib_, MStreamClose);
    ASSERT_TRUE(MeCreateExifInfo && MeFreeExifInfo && MeSetExifFieldData && MeMakeExifData
        && MeFreeExifData && MeAddExifToJpegFile && MStreamOpenFromFileS && MStreamClose);

    // A real JPEG of the photograph, as the camera writes a still.
    const std::string raw = dir_.write("photo.ppm", zjx::testing::to_ppm(photo_));
    const std::string jpeg = dir_.file("photo.jpg");
    ASSERT_EQ(std::system((cjpeg + " -quality 90 -outfile " + jpeg + " " + raw).c_str()), 0);
    // The hash covers djpeg's decoded pixels, not the file's bytes, because the file itself has to
    // change when the block goes in.
    const std::string before = zjx::testing::tool_output(djpeg + " " + jpeg + " | md5sum");

    LPEXIFINFO info = nullptr;
    ASSERT_EQ(MeCreateExifInfo(&info, EXIF_RECORD_KIND_FULL), MOK);
    // The length is that of the text alone, without a terminator; the same goes for the model's 9.
    ASSERT_EQ(MeSetExifFieldData(info, 0x010F, "Zjx", 3), MOK);
    ASSERT_EQ(MeSetExifFieldData(info, 0x0110, "Phone One", 9), MOK);
    // Here the length does include the terminator: 19 characters and a zero byte make the 20 that
    // EXIF prescribes for a date and time.
    ASSERT_EQ(MeSetExifFieldData(info, 0x9003, "2026:12:28 07:05:09", 20), MOK);
    // Orientation is a 16-bit SHORT in EXIF, so a two-byte variable is passed by address with
    // length 2.
    const MWord orientation = 6;
    ASSERT_EQ(MeSetExifFieldData(info, 0x0112, &orientation, 2), MOK);
    // An EXIF rational is two 32-bit numbers, numerator then denominator, 8 bytes together. 1/125
    // comes back from exiftool as 0.008.
    const MDWord exposure[2] = {1, 125};
    ASSERT_EQ(MeSetExifFieldData(info, 0x829A, exposure, 8), MOK);
    const MWord width = MWord(photo_.w), height = MWord(photo_.h);
    ASSERT_EQ(MeSetExifFieldData(info, 0xA002, &width, 2), MOK);
    ASSERT_EQ(MeSetExifFieldData(info, 0xA003, &height, 2), MOK);
    MByte* block = nullptr;
    MDWord size = 0;
    // The library provides the block and returns its address and size; it stays in use until the
    // file has been written and then goes back through MeFreeExifData.
    ASSERT_EQ(MeMakeExifData(info, MFalse, &block, &size), MOK);
    // Opened for reading and writing, since the block is put into the existing file.
    HMSTREAM stream = MStreamOpenFromFileS(jpeg.c_str(), MSTREAM_MODE_READ_PLUS);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(MeAddExifToJpegFile(stream, block, MLong(size)), MOK);
    // The stream is closed before exiftool and djpeg open the file by name, so they see the
    // finished file.
    EXPECT_TRUE(MStreamClose(stream));
    MeFreeExifData(block);
    MeFreeExifInfo(info);

    // With -S each tag prints as "Name: value"; -n keeps the values numeric, without which
    // orientation and exposure would be printed as descriptive text and a fraction. Warning and
    // Error are requested as tags, so they appear only if exiftool has a complaint.
    const std::string text = zjx::testing::tool_output(exiftool
        + " -S -n -Make -Model -DateTimeOriginal -Orientation -ExposureTime -ExifImageWidth "
          "-ExifImageHeight -Warning -Error "
        + jpeg);
    // The newline is part of the search text, so extra characters after the value would make the
    // check fail.
    EXPECT_NE(text.find("Make: Zjx\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Model: Phone One\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DateTimeOriginal: 2026:12:28 07:05:09\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Orientation: 6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ExposureTime: 0.008\n"), std::string::npos) << text;
    // 512 is the photograph's own width and height, so these two literals depend on the picture
    // used.
    EXPECT_NE(text.find("ExifImageWidth: 512\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ExifImageHeight: 512\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    EXPECT_EQ(text.find("Warning"), std::string::npos) << text;
    // The picture is the same picture.
    EXPECT_EQ(zjx::testing::tool_output(djpeg + " " + jpeg + " | md5sum"), before);
}

// Configures a real engine, then sets the context fields that the two routines read and calls them
// directly. The reduction has to run before the record is checked, because the record points into
// the reduced planes.
TEST_F(PixmoraAcceptance, QuickViewRecordViewsTheUsableBandOfTheFixedPlanes)
{
    ZJX_INSTALLED_SYM(*lib_, KPSConfigure);
    ZJX_INSTALLED_SYM(*lib_, KPSUninitial);
    // These two lookups spell out the signature by hand, so a change to the parameters of either
    // routine has to be repeated here.
    auto* add_fit_in
        = lib_->get<void(KPS_CONTEXT*, const KPS_OFFSCREEN*)>("KPS360_KPS_GetFitInImage");
    auto* set_qv = lib_->get<void(KPS_CONTEXT*, KPS_OFFSCREEN*)>("KPS360_KPSSetQVStruct");
    ASSERT_TRUE(KPSConfigure && KPSUninitial && add_fit_in && set_qv);

    std::vector<uint8_t> work(size_t(320) * 240 * 30);
    KPS_PARAM param{};
    param.pWorkBuffer = work.data();
    param.lWorkBufferSize = MLong(work.size());
    param.lMode = KPS_MODE_TEMPFILE;
    param.lPreviewWidth = param.lPictureWidth = 320;
    param.lPreviewHeight = param.lPictureHeight = 240;
    // param keeps only the pointer from c_str(), so this string has to stay alive and unchanged
    // while the engine may use it.
    const std::string result = dir_.file("pano.jpg");
    param.pszResultPath = result.c_str();
    const KPS_LENS lens{560, 4740};
    MHandle h = nullptr;
    ASSERT_EQ(KPSConfigure(&param, &lens, &h), 0);
    // The handle is the context itself, which lets the test write the engine's fields.
    auto* ctx = static_cast<KPS_CONTEXT*>(h);

    // A 128 x 80 window of the photograph's luminance as a planar 4:2:0 picture (grey chroma).
    const int sw = 128, sh = 80, x0 = 192, y0 = 160;
    std::vector<uint8_t> y(size_t(sw) * sh), u(size_t(sw / 2) * (sh / 2), 128),
        v(size_t(sw / 2) * (sh / 2), 128);
    for (int r = 0; r < sh; ++r) {
        for (int c = 0; c < sw; ++c) {
            // The window covers columns 192 to 319 and rows 160 to 239, well inside the 512 x 512
            // picture. Three bytes make one pixel.
            const uint8_t* p = &photo_.px[3 * (size_t(y0 + r) * photo_.w + size_t(x0 + c))];
            // The weights 77, 150 and 29 add up to 256, so white gives 255 x 256 >> 8 = 255 and no
            // clamping is needed.
            y[size_t(r) * sw + c] = uint8_t((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
        }
    }
    KPS_OFFSCREEN src{};
    src.u32PixelArrayFormat = KPS_FMT_I420;
    // Luma is 128 x 80; both chroma planes are half that each way, 64 x 40, with rows packed
    // without padding.
    src.u.planar.i32Width[0] = sw, src.u.planar.i32Width[1] = src.u.planar.i32Width[2] = sw / 2;
    src.u.planar.i32Height[0] = sh, src.u.planar.i32Height[1] = src.u.planar.i32Height[2] = sh / 2;
    src.u.planar.i32LineBytes[0] = sw;
    src.u.planar.i32LineBytes[1] = src.u.planar.i32LineBytes[2] = sw / 2;
    src.u.planar.pPlane[0] = y.data(), src.u.planar.pPlane[1] = u.data(),
    src.u.planar.pPlane[2] = v.data();

    // No operation of the engine gives it fixed fit-in planes: the caller hands it three, 64
    // bytes a row. The engine reduces the picture into them at factor 2, 40 rows.
    std::vector<uint8_t> planes[3];
    for (int p = 0; p < 3; ++p) {
        // All three planes have one size: luma 128 x 80 at factor 2 becomes 64 x 40, and the
        // chroma is 64 x 40 already. The zero fill differs from the grey 128 expected later, so an
        // unwritten chroma plane would show.
        planes[p].assign(64 * 40, 0);
        ctx->pFitInPlanes[p] = planes[p].data();
    }
    // Pitch and factor have to be set before add_fit_in, which reduces the picture by them.
    ctx->lFitInLineBytes = 64;
    ctx->lQuickViewFactor = 2;
    add_fit_in(ctx, &src);
    ctx->lQuickViewDimension = 40;
    // A sweep whose frames share rows 20 to 100: the usable band is 32 to 96 (whole 16-row
    // blocks), 16 to 48 in the reduced planes.
    ctx->lFrameCount = 2;
    ctx->lCorrectionTotal = 0;
    ctx->lWtzCommonTop = 20;
    ctx->lWtzCommonBottom = 100;

    KPS_OFFSCREEN rec{};
    set_qv(ctx, &rec);
    EXPECT_EQ(rec.u32PixelArrayFormat, MDWord(KPS_FMT_I420));
    // The band 16 to 48 lies along the planes' columns, so the record is 48 - 16 = 32 wide and
    // keeps all 40 rows. The pitch stays 64 because the record is a view into the planes, not a
    // packed copy.
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(rec.u.planar.i32Width[p], 32) << p;
        EXPECT_EQ(rec.u.planar.i32Height[p], 40) << p;
        EXPECT_EQ(rec.u.planar.i32LineBytes[p], 64) << p;
    }
    // The record starts 16 bytes into the caller's own luma plane. This is fatal on mismatch
    // because the loop below reads through the pointer.
    ASSERT_EQ(rec.u.planar.pPlane[0], planes[0].data() + 16);
    // What the record shows: the 2 x 2 averages of the photograph's band.
    int wrong = 0;
    for (int r = 0; r < 40; ++r) {
        for (int c = 0; c < 32; ++c) {
            // Column c of the view is column c + 16 of the plane and covers two source columns: c
            // = 0 reads 32 and 33, c = 31 reads 94 and 95.
            const int sx = 2 * (c + 16), sy = 2 * r;
            // The sum of four bytes is formed as int, so it cannot overflow, and the division
            // truncates: 10, 11, 11 and 11 give 43 / 4 = 10.
            const int sum = y[size_t(sy) * sw + sx] + y[size_t(sy) * sw + sx + 1]
                + y[size_t(sy + 1) * sw + sx] + y[size_t(sy + 1) * sw + sx + 1];
            // Mismatches are counted, so a broken plane gives one number instead of thousands of
            // failure lines.
            wrong += rec.u.planar.pPlane[0][r * 64 + c] != uint8_t(sum / 4);
            wrong += rec.u.planar.pPlane[1][r * 64 + c] != 128;
        }
    }
    EXPECT_EQ(wrong, 0);
    // The planes belong to this test's vectors. The context lets go of them before KPSUninitial,
    // so the engine does not shut down holding memory it did not allocate.
    for (auto& plane : ctx->pFitInPlanes)
        plane = nullptr;
    EXPECT_EQ(KPSUninitial(h), 0);
}

// The EXIF object as a client of the library drives it: read from a JPEG without EXIF (nothing
// there), fields and a 160 x 120 thumbnail set, the block locked and put into the photograph's
// JPEG, and read back both by exiftool (libimage-exiftool-perl) and by a second object from
// the file; a block with another model then written into the reserved APP1 space replaces the
// first. Field numbers the object keeps to itself and bad thumbnails are refused.
TEST_F(PixmoraAcceptance, ExifObjectRoundTripsThroughAJpegFileAndExiftool)
{
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    ZJX_REQUIRE_TOOL(cjpeg, "cjpeg", "libjpeg-turbo-progs");
    ZJX_INSTALLED_SYM(*lib_, MExif_Create);
    ZJX_INSTALLED_SYM(*lib_, MExif_Destroy);
    ZJX_INSTALLED_SYM(*lib_, MExif_UnInit);
    ZJX_INSTALLED_SYM(*lib_, MExif_InitBlank);
    ZJX_INSTALLED_SYM(*lib_, MExif_InitFromStream);
    ZJX_INSTALLED_SYM(*lib_, MExif_GetFieldData);
    ZJX_INSTALLED_SYM(*lib_, MExif_SetFieldData);
    ZJX_INSTALLED_SYM(*lib_, MExif_LockExifData);
    ZJX_INSTALLED_SYM(*lib_, MExif_UnLockExifData);
    ZJX_INSTALLED_SYM(*lib_, MExif_AddExifToJpegFile);
    ZJX_INSTALLED_SYM(*lib_, MExif_AddExifToReservedSpaceInJpegFile);
    ZJX_INSTALLED_SYM(*lib_, MStreamOpenFromFileS);
    ZJX_INSTALLED_SYM(*lib_, MStreamClose);
    ZJX_INSTALLED_SYM(*lib_, MMemMgrCreate);
    ZJX_INSTALLED_SYM(*lib_, MMemMgrDestroy);
    ASSERT_TRUE(MExif_Create && MExif_Destroy && MExif_UnInit && MExif_InitBlank
        && MExif_InitFromStream && MExif_GetFieldData && MExif_SetFieldData && MExif_LockExifData
        && MExif_UnLockExifData && MExif_AddExifToJpegFile && MExif_AddExifToReservedSpaceInJpegFile
        && MStreamOpenFromFileS && MStreamClose && MMemMgrCreate && MMemMgrDestroy);

    // The photograph as a JPEG, and a 160 x 120 thumbnail cut from it.
    const std::string jpeg = dir_.file("photo.jpg"), thumb_path = dir_.file("thumb.jpg");
    const std::string raw = dir_.write("photo.ppm", zjx::testing::to_ppm(photo_));
    ASSERT_EQ(std::system((cjpeg + " -quality 90 -outfile " + jpeg + " " + raw).c_str()), 0);
    // Takes every third pixel starting at (16, 10). The last one read is (3 x 159 + 16, 3 x 119 +
    // 10) = (493, 367), still inside the photograph. The loops push row, column, channel, which is
    // the interleaved order the PPM needs.
    RgbImage small;
    small.w = 160, small.h = 120;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            for (int c = 0; c < 3; ++c)
                small.px.push_back(photo_.px[3 * (size_t(3 * y + 10) * photo_.w + 3 * x + 16) + c]);
    const std::string small_raw = dir_.write("thumb.ppm", zjx::testing::to_ppm(small));
    ASSERT_EQ(
        std::system((cjpeg + " -quality 75 -outfile " + thumb_path + " " + small_raw).c_str()), 0);
    std::ifstream tf(thumb_path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string thumb((std::istreambuf_iterator<char>(tf)), std::istreambuf_iterator<char>());
    ASSERT_GT(thumb.size(), 100u);
    // Guarantees that the thumbnail is within the object's limit, so a refusal further down cannot
    // be due to its size.
    ASSERT_LE(thumb.size(), size_t(MEXIF_MAX_THUMBNAIL));

    // Both EXIF objects of this case are created from this one arena, so it goes only after they
    // are destroyed.
    std::vector<uint8_t> work(2000000);
    MHandle arena = MMemMgrCreate(work.data(), MLong(work.size()));
    ASSERT_NE(arena, nullptr);
    HMEXIF obj = nullptr;
    ASSERT_EQ(MExif_Create(arena, &obj), MOK);
    ASSERT_NE(obj, nullptr);
    // A missing argument is answered with 2 here; a request the object understands but refuses
    // gives 3 further down.
    EXPECT_EQ(MExif_InitBlank(nullptr), 2);
    EXPECT_EQ(MExif_InitFromStream(obj, nullptr), 2);

    // A JPEG without EXIF: no record, no thumbnail.
    HMSTREAM in = MStreamOpenFromFileS(jpeg.c_str(), MSTREAM_MODE_READ);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(MExif_InitFromStream(obj, in), MOK);
    MStreamClose(in);
    // Starts at 7, neither of the expected answers, so reading 0 proves that the call wrote it.
    MBool has = 7;
    // The size goes in as the buffer's capacity and may come back changed, so it is set again
    // before each read.
    MLong size = 4;
    ASSERT_EQ(MExif_GetFieldData(obj, MEXIF_FIELD_HAS_INFO, &has, &size), MOK);
    EXPECT_EQ(has, 0);
    char text[64] = {};
    size = sizeof text;
    // Asking for a field when there is no record is an error of its own, not an empty text.
    EXPECT_EQ(MExif_GetFieldData(obj, 0x010F, text, &size), MERR_EXIF_NO_INFO);
    // A null buffer asks only for the length. The -1 shows that the 0 was written by the call.
    size = -1;
    EXPECT_EQ(MExif_GetFieldData(obj, MEXIF_FIELD_THUMBNAIL, nullptr, &size), MOK);
    EXPECT_EQ(size, 0);
    // An invalid marker that is never dereferenced: it has to be replaced by null. Locking an
    // object with nothing in it succeeds, so a caller has to look at the block as well as the
    // return code.
    MByte* block = reinterpret_cast<MByte*>(1);
    MDWord block_size = 1;
    EXPECT_EQ(MExif_LockExifData(obj, &block, &block_size), MOK);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(block_size, 0u);

    // Fields and the thumbnail; what the object keeps to itself is refused.
    ASSERT_EQ(MExif_SetFieldData(obj, 0x010F, "Zjx", 3), MOK);
    size = 4;
    ASSERT_EQ(MExif_GetFieldData(obj, MEXIF_FIELD_HAS_INFO, &has, &size), MOK);
    EXPECT_EQ(has, 1);
    ASSERT_EQ(MExif_SetFieldData(obj, 0x0110, "Phone One", 9), MOK);
    const MWord orientation = 6;
    ASSERT_EQ(MExif_SetFieldData(obj, 0x0112, &orientation, 2), MOK);
    EXPECT_EQ(MExif_SetFieldData(obj, MEXIF_FIELD_HAS_INFO, &has, 4), 3);
    EXPECT_EQ(MExif_SetFieldData(obj, 0x010F, nullptr, 3), 2);
    // These bytes lack the FF D8 marker that starts a JPEG, so the content is refused with 3.
    std::vector<MByte> not_jpeg(100, 0x42);
    EXPECT_EQ(MExif_SetFieldData(obj, MEXIF_FIELD_THUMBNAIL, not_jpeg.data(), 100), 3);
    // 70000 bytes could not fit an APP1 segment, whose 16-bit length ends at 65535. The bytes are
    // no JPEG either, so the answer 2 instead of 3 shows that the size is judged before the
    // content.
    std::vector<MByte> too_big(70000, 0xFF);
    EXPECT_EQ(MExif_SetFieldData(obj, MEXIF_FIELD_THUMBNAIL, too_big.data(), 70000), 2);
    ASSERT_EQ(
        MExif_SetFieldData(obj, MEXIF_FIELD_THUMBNAIL, thumb.data(), MLong(thumb.size())), MOK);
    // Two 32-bit numbers, width then height, 8 bytes in all. The test sets only the JPEG bytes, so
    // the object has to find the dimensions itself.
    MDWord dims[2] = {};
    size = 8;
    ASSERT_EQ(MExif_GetFieldData(obj, MEXIF_FIELD_THUMBNAIL_SIZE, dims, &size), MOK);
    EXPECT_EQ(dims[0], 160u);
    EXPECT_EQ(dims[1], 120u);
    size = 0;
    ASSERT_EQ(MExif_GetFieldData(obj, MEXIF_FIELD_THUMBNAIL, nullptr, &size), MOK);
    EXPECT_EQ(size, MLong(thumb.size()));

    // The block stays locked through all three file calls below and is released only after the
    // stream is closed.
    ASSERT_EQ(MExif_LockExifData(obj, &block, &block_size), MOK);
    ASSERT_NE(block, nullptr);
    HMSTREAM out = MStreamOpenFromFileS(jpeg.c_str(), MSTREAM_MODE_READ_PLUS);
    ASSERT_NE(out, nullptr);
    // Both refused calls use the same stream as the insertion that follows, so they also have to
    // leave the file fit for it.
    EXPECT_EQ(MExif_AddExifToJpegFile(out, block, 0), 2);
    EXPECT_EQ(MExif_AddExifToReservedSpaceInJpegFile(out, block, MLong(block_size)), 3)
        << "the file has no APP1 yet";
    // Inserts a new APP1 segment, which is what gives the reserved-space call near the end
    // something to write into.
    EXPECT_EQ(MExif_AddExifToJpegFile(out, block, MLong(block_size)), MOK);
    MStreamClose(out);
    EXPECT_EQ(MExif_UnLockExifData(block), MOK);
    EXPECT_EQ(MExif_UnLockExifData(nullptr), MOK);

    const std::string text1 = zjx::testing::tool_output(
        exiftool + " -S -n -Make -Model -Orientation -ThumbnailLength -Warning -Error " + jpeg);
    EXPECT_NE(text1.find("Make: Zjx\n"), std::string::npos) << text1;
    EXPECT_NE(text1.find("Model: Phone One\n"), std::string::npos) << text1;
    EXPECT_NE(text1.find("Orientation: 6\n"), std::string::npos) << text1;
    EXPECT_NE(
        text1.find("ThumbnailLength: " + std::to_string(thumb.size()) + "\n"), std::string::npos)
        << text1;
    EXPECT_EQ(text1.find("Warning"), std::string::npos) << text1;
    EXPECT_EQ(text1.find("Error"), std::string::npos) << text1;
    // With -b exiftool writes the raw thumbnail bytes. They are compared inside EXPECT_TRUE so
    // that a failure does not print binary data.
    const std::string thumb_back
        = zjx::testing::tool_output(exiftool + " -b -ThumbnailImage " + jpeg);
    EXPECT_TRUE(thumb_back == thumb) << "exiftool's thumbnail is the one set";

    // A second object reads the file back.
    HMEXIF back = nullptr;
    // A separate object shares no record with the first, so whatever it returns must have come
    // from the file.
    ASSERT_EQ(MExif_Create(arena, &back), MOK);
    in = MStreamOpenFromFileS(jpeg.c_str(), MSTREAM_MODE_READ);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(MExif_InitFromStream(back, in), MOK);
    MStreamClose(in);
    size = sizeof text;
    // The model was set without a terminator, so the buffer is cleared to be sure that the text
    // compared below ends after the bytes read.
    std::memset(text, 0, sizeof text);
    ASSERT_EQ(MExif_GetFieldData(back, 0x0110, text, &size), MOK);
    EXPECT_STREQ(text, "Phone One");
    size = 8;
    ASSERT_EQ(MExif_GetFieldData(back, MEXIF_FIELD_THUMBNAIL_SIZE, dims, &size), MOK);
    EXPECT_EQ(dims[0], 160u);
    EXPECT_EQ(dims[1], 120u);
    std::vector<MByte> tb(thumb.size());
    size = MLong(tb.size());
    ASSERT_EQ(MExif_GetFieldData(back, MEXIF_FIELD_THUMBNAIL, tb.data(), &size), MOK);
    // char may be signed, where the byte 0xFF would be -1 and differ from 255; the cast compares
    // both sides as unsigned bytes.
    EXPECT_TRUE(std::equal(
        tb.begin(), tb.end(), thumb.begin(), [](MByte a, char b) { return a == MByte(b); }));

    // A block with another model, without thumbnail, into the file's APP1 space.
    ASSERT_EQ(MExif_UnInit(back), MOK);
    ASSERT_EQ(MExif_InitBlank(back), MOK);
    ASSERT_EQ(MExif_SetFieldData(back, 0x010F, "Zjx", 3), MOK);
    ASSERT_EQ(MExif_SetFieldData(back, 0x0110, "Phone Two", 9), MOK);
    ASSERT_EQ(MExif_LockExifData(back, &block, &block_size), MOK);
    out = MStreamOpenFromFileS(jpeg.c_str(), MSTREAM_MODE_READ_PLUS);
    ASSERT_NE(out, nullptr);
    // Without thumbnail and orientation this block needs less room than the one already in the
    // file, so it fits the existing segment.
    EXPECT_EQ(MExif_AddExifToReservedSpaceInJpegFile(out, block, MLong(block_size)), MOK);
    MStreamClose(out);
    MExif_UnLockExifData(block);
    // Besides the new model, the absence of warnings shows that the file still parses after a
    // shorter block has replaced a longer one.
    const std::string text2
        = zjx::testing::tool_output(exiftool + " -S -Model -Warning -Error " + jpeg);
    EXPECT_NE(text2.find("Model: Phone Two\n"), std::string::npos) << text2;
    EXPECT_EQ(text2.find("Warning"), std::string::npos) << text2;
    EXPECT_EQ(text2.find("Error"), std::string::npos) << text2;

    // Null is an error for MExif_UnInit but is accepted by MExif_Destroy, as it is by
    // MExif_UnLockExifData.
    EXPECT_EQ(MExif_UnInit(nullptr), 2);
    EXPECT_EQ(MExif_Destroy(back), MOK);
    EXPECT_EQ(MExif_Destroy(obj), MOK);
    EXPECT_EQ(MExif_Destroy(nullptr), MOK);
    // Last of the releases: both objects are gone by now, and the buffer under the arena lives
    // until the end of the scope.
    MMemMgrDestroy(arena);
}

} // namespace
