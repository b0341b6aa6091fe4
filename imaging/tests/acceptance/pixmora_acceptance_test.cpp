// Acceptance of the installed libpixmora_camera_func, loaded from out/lib through its exported C
// interface as the camera-algorithm library loads it, on a real photograph (the astronaut of
// python3-skimage): the face engine's still search finds the face OpenCV's frontal-face cascade
// finds, and an EXIF block made from an info record and put into a real JPEG file reads back
// in exiftool with the values set, the picture itself untouched.
#include "exif_file.h"
#include "exif_writer.h"
#include "mmem.h"
#include "mstream.h"
#include "pixmora/exif_info.h"
#include "pixmora/face_tracking.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/photo.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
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

class PixmoraAcceptance : public ::testing::Test {
protected:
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

TEST_F(PixmoraAcceptance, StillSearchFindsTheFaceOpenCvFinds)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3-opencv");
    const std::vector<FaceBox> reference = zjx::testing::opencv_faces(kAstronautPhoto);
    ASSERT_EQ(reference.size(), 1u) << "OpenCV's cascade (python3-opencv, opencv-data)";

    ZJX_INSTALLED_SYM(*lib_, MMemMgrCreate);
    ZJX_INSTALLED_SYM(*lib_, MMemMgrDestroy);
    ZJX_INSTALLED_SYM(*lib_, KMFPAF_InitialFaceEngine);
    ZJX_INSTALLED_SYM(*lib_, KMFPAF_StillImageFaceDetection);
    ZJX_INSTALLED_SYM(*lib_, KMFPAF_UninitialFaceEngine);
    ASSERT_TRUE(MMemMgrCreate && MMemMgrDestroy && KMFPAF_InitialFaceEngine
        && KMFPAF_StillImageFaceDetection && KMFPAF_UninitialFaceEngine);

    std::vector<uint8_t> work(4000000);
    MHandle arena = MMemMgrCreate(work.data(), static_cast<MLong>(work.size()));
    ASSERT_NE(arena, nullptr);
    const std::vector<uint8_t> frame = to_uyvy(photo_);
    FaceImageInfo info{photo_.w, photo_.h, PAF_UYV422, 2 * photo_.w};
    FaceDetectResult result{};
    FaceEngineHandle* engine = nullptr;
    // Upright faces first, 16 scales, up to 10 faces: what the still face detection asks for.
    ASSERT_EQ(KMFPAF_InitialFaceEngine(arena, &info, &result, &engine, 3, 16, 10), MOK);
    ASSERT_EQ(KMFPAF_StillImageFaceDetection(
                  arena, engine, frame.data(), &result, &info, nullptr, nullptr, nullptr, nullptr),
        MOK);
    ASSERT_EQ(result.count, 1);
    const FaceRect& r = result.rects[0];
    const FaceBox found{
        int(r.left), int(r.top), int(r.right - r.left + 1), int(r.bottom - r.top + 1)};
    EXPECT_GE(overlap(found, reference[0]), 0.5)
        << "found " << found.x << "," << found.y << " " << found.w << "x" << found.h << "; OpenCV "
        << reference[0].x << "," << reference[0].y << " " << reference[0].w << "x"
        << reference[0].h;
    EXPECT_EQ(result.orientation, FACE_ORIENT_UP);
    EXPECT_EQ(KMFPAF_UninitialFaceEngine(arena, &engine, &result.rects), MOK);
    MMemMgrDestroy(arena);
}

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
    const std::string before = zjx::testing::tool_output(djpeg + " " + jpeg + " | md5sum");

    LPEXIFINFO info = nullptr;
    ASSERT_EQ(MeCreateExifInfo(&info, EXIF_RECORD_KIND_FULL), MOK);
    ASSERT_EQ(MeSetExifFieldData(info, 0x010F, "Zjx", 3), MOK);
    ASSERT_EQ(MeSetExifFieldData(info, 0x0110, "Phone One", 9), MOK);
    ASSERT_EQ(MeSetExifFieldData(info, 0x9003, "2026:12:28 07:05:09", 20), MOK);
    const MWord orientation = 6;
    ASSERT_EQ(MeSetExifFieldData(info, 0x0112, &orientation, 2), MOK);
    const MDWord exposure[2] = {1, 125};
    ASSERT_EQ(MeSetExifFieldData(info, 0x829A, exposure, 8), MOK);
    const MWord width = MWord(photo_.w), height = MWord(photo_.h);
    ASSERT_EQ(MeSetExifFieldData(info, 0xA002, &width, 2), MOK);
    ASSERT_EQ(MeSetExifFieldData(info, 0xA003, &height, 2), MOK);
    MByte* block = nullptr;
    MDWord size = 0;
    ASSERT_EQ(MeMakeExifData(info, MFalse, &block, &size), MOK);
    HMSTREAM stream = MStreamOpenFromFileS(jpeg.c_str(), MSTREAM_MODE_READ_PLUS);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(MeAddExifToJpegFile(stream, block, MLong(size)), MOK);
    EXPECT_TRUE(MStreamClose(stream));
    MeFreeExifData(block);
    MeFreeExifInfo(info);

    const std::string text = zjx::testing::tool_output(exiftool
        + " -S -n -Make -Model -DateTimeOriginal -Orientation -ExposureTime -ExifImageWidth "
          "-ExifImageHeight -Warning -Error "
        + jpeg);
    EXPECT_NE(text.find("Make: Zjx\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Model: Phone One\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DateTimeOriginal: 2026:12:28 07:05:09\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Orientation: 6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ExposureTime: 0.008\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ExifImageWidth: 512\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ExifImageHeight: 512\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    EXPECT_EQ(text.find("Warning"), std::string::npos) << text;
    // The picture is the same picture.
    EXPECT_EQ(zjx::testing::tool_output(djpeg + " " + jpeg + " | md5sum"), before);
}

} // namespace
