// Acceptance of the installed libcamvolt, loaded from out/lib through its exported C interface
// as the camera HAL reaches its glue, on a real photograph (the astronaut of python3-skimage in
// a 640 x 480 still): the still face detection reports the face OpenCV's frontal-face cascade
// finds, and the EXIF description of a shot with its GPS fix, filled by the library and written
// by the imaging library beside it into a real JPEG file, reads back in exiftool as described.
#include "exif_description.h"
#include "exif_file.h"
#include "exif_writer.h"
#include "face_tracking_glue.h"
#include "mstream.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/photo.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The photograph in the top-left corner of a 640 x 480 still over a plain grey.
RgbImage Still(const RgbImage& photo)
{
    RgbImage s;
    s.w = 640;
    s.h = 480;
    s.px.assign(size_t(s.w) * s.h * 3, 90);
    for (int y = 0; y < photo.h && y < s.h; ++y)
        std::memcpy(&s.px[size_t(y) * s.w * 3], &photo.px[size_t(y) * photo.w * 3],
            size_t(std::min(photo.w, s.w)) * 3);
    return s;
}

class CamvoltAcceptance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(path, "lib/libcamvolt.so");
        lib_ = std::make_unique<zjx::testing::InstalledLibrary>(path);
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
        photo_ = zjx::testing::load_png_rgb(kAstronautPhoto);
        ASSERT_FALSE(photo_.px.empty())
            << "needs " << kAstronautPhoto << " from the Debian package python3-skimage";
    }
    std::unique_ptr<zjx::testing::InstalledLibrary> lib_;
    RgbImage photo_;
    zjx::testing::ScratchDir dir_{"camvolt-acceptance"};
};

TEST_F(CamvoltAcceptance, StillFaceDetectionReportsTheFaceOpenCvFinds)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3-opencv");
    const RgbImage still = Still(photo_);
    const std::string picture = dir_.write("still.ppm", zjx::testing::to_ppm(still));
    const std::vector<FaceBox> reference = zjx::testing::opencv_faces(picture);
    ASSERT_EQ(reference.size(), 1u) << "OpenCV's cascade (python3-opencv, opencv-data)";

    ZJX_INSTALLED_SYM(*lib_, FaceDetect_Create);
    ZJX_INSTALLED_SYM(*lib_, FaceDetect_Start);
    ZJX_INSTALLED_SYM(*lib_, FaceDetect_DetectFaces);
    ZJX_INSTALLED_SYM(*lib_, FaceDetect_Stop);
    ZJX_INSTALLED_SYM(*lib_, FaceDetect_Destroy);
    ASSERT_TRUE(FaceDetect_Create && FaceDetect_Start && FaceDetect_DetectFaces && FaceDetect_Stop
        && FaceDetect_Destroy);
    void* detector = nullptr;
    ASSERT_EQ(FaceDetect_Create(&detector), 0);
    ASSERT_EQ(FaceDetect_Start(detector, still.w, still.h), 0);
    const std::vector<uint8_t> frame = to_uyvy(still);
    FaceArray faces{};
    ASSERT_EQ(FaceDetect_DetectFaces(detector, frame.data(), still.w, still.h, &faces), 0);
    EXPECT_EQ(FaceDetect_Stop(detector), 0);
    EXPECT_EQ(FaceDetect_Destroy(detector), 0);
    EXPECT_EQ(faces.imageWidth, 640u);
    EXPECT_EQ(faces.imageHeight, 480u);
    ASSERT_EQ(faces.faceCount, 1);
    const FaceRectangle& f = faces.faces[0];
    const FaceBox found{int(f.x), int(f.y), int(f.width), int(f.height)};
    EXPECT_GE(overlap(found, reference[0]), 0.5)
        << "found " << found.x << "," << found.y << " " << found.w << "x" << found.h << "; OpenCV "
        << reference[0].x << "," << reference[0].y << " " << reference[0].w << "x"
        << reference[0].h;
}

TEST_F(CamvoltAcceptance, ShotDescriptionBecomesTheJpegsExif)
{
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    ZJX_REQUIRE_TOOL(cjpeg, "cjpeg", "libjpeg-turbo-progs");
    ZJX_REQUIRE_INSTALLED(imaging, "lib/libpixmora_camera_func.so");
    zjx::testing::InstalledLibrary writer(
        imaging); // the library libcamvolt writes its pictures' EXIF with
    ASSERT_TRUE(writer.loaded()) << writer.error();
    ZJX_INSTALLED_SYM(*lib_, ExifFill);
    ZJX_INSTALLED_SYM(*lib_, ExifClear);
    ZJX_INSTALLED_SYM(writer, MeMakeExifData);
    ZJX_INSTALLED_SYM(writer, MeFreeExifData);
    ZJX_INSTALLED_SYM(writer, MeAddExifToJpegFile);
    ZJX_INSTALLED_SYM(writer, MStreamOpenFromFileS);
    ZJX_INSTALLED_SYM(writer, MStreamClose);
    ASSERT_TRUE(ExifFill && ExifClear && MeMakeExifData && MeFreeExifData && MeAddExifToJpegFile
        && MStreamOpenFromFileS && MStreamClose);

    const std::string raw = dir_.write("still.ppm", zjx::testing::to_ppm(Still(photo_)));
    const std::string jpeg = dir_.file("still.jpg");
    ASSERT_EQ(std::system((cjpeg + " -quality 90 -outfile " + jpeg + " " + raw).c_str()), 0);

    EXIFCARRIER shot{};
    std::strcpy(shot.maker, "Zjx");
    std::strcpy(shot.model, "Phone One");
    std::strcpy(shot.software, "camera 2.3");
    std::strcpy(shot.dateTime, "2026:12:28 06:59:30");
    shot.fNumber[0] = 28;
    shot.fNumber[1] = 10;
    shot.focalLength[0] = 354;
    shot.focalLength[1] = 100;
    shot.exposureBias[0] = -1;
    shot.exposureBias[1] = 3;
    // 48.8584 N, 2.2945 E, 35 m: the fix the GPS gave for the shot.
    const gps_data gps{2.2945, 48.8584, 35.0, 0, {}};
    EXIFINFO info{};
    ASSERT_EQ(ExifFill(&info, &shot, &gps), 0);
    MByte* block = nullptr;
    MDWord size = 0;
    ASSERT_EQ(MeMakeExifData(&info, MFalse, &block, &size), MOK);
    HMSTREAM stream = MStreamOpenFromFileS(jpeg.c_str(), MSTREAM_MODE_READ_PLUS);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(MeAddExifToJpegFile(stream, block, MLong(size)), MOK);
    EXPECT_TRUE(MStreamClose(stream));
    MeFreeExifData(block);
    (void)ExifClear(&info);

    const std::string text = zjx::testing::tool_output(exiftool
        + " -S -n -Make -Model -Software -DateTimeOriginal -FNumber -FocalLength "
          "-ExposureCompensation -GPSLatitude -GPSLongitude -GPSAltitude -Error "
        + jpeg);
    EXPECT_NE(text.find("Make: Zjx\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Model: Phone One\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Software: camera 2.3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DateTimeOriginal: 2026:12:28 06:59:30\n"), std::string::npos) << text;
    EXPECT_NE(text.find("FNumber: 2.8\n"), std::string::npos) << text;
    EXPECT_NE(text.find("FocalLength: 3.54\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    auto number = [&](const std::string& tag) {
        const size_t at = text.find(tag + ": ");
        return at == std::string::npos ? NAN : std::atof(text.c_str() + at + tag.size() + 2);
    };
    EXPECT_NEAR(number("ExposureCompensation"), -1.0 / 3, 1e-3) << text;
    EXPECT_NEAR(number("GPSLatitude"), 48.8584, 1e-4) << text;
    EXPECT_NEAR(number("GPSLongitude"), 2.2945, 1e-4) << text;
    EXPECT_NEAR(number("GPSAltitude"), 35.0, 0.01) << text;
}

} // namespace
