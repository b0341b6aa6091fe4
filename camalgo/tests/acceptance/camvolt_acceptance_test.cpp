// Acceptance of the installed libcamvolt, loaded from out/lib through its exported C interface
// as the camera HAL reaches its glue, on a real photograph (the astronaut of python3-skimage in
// a 640 x 480 still): the still face detection reports the face OpenCV's frontal-face cascade
// finds, and the EXIF description of a shot with its GPS fix, filled by the library and written
// by the imaging library beside it into a real JPEG file, reads back in exiftool as described;
// the preview face tracking glue publishes that face, smiling, over preview frames.
#include "exif_description.h"
#include "exif_file.h"
#include "exif_writer.h"
#include "face_tracking_glue.h"
#include "mstream.h"
#include "object_tracking_glue.h"
#include "panorama_glue.h"
#include "snapper_glue.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/photo.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// The EXIF record the glues hand the encoder: the maker and model every check reads back.
EXIFCARRIER ExifRecord(const char* dateTime)
{
    EXIFCARRIER exif{};
    std::strcpy(exif.maker, "Zjx");
    std::strcpy(exif.model, "Phone One");
    std::strcpy(exif.dateTime, dateTime);
    return exif;
}

// The number exiftool -S -n printed for a tag, or NaN when the tag is missing.
double TagNumber(const std::string& text, const std::string& tag)
{
    const size_t at = text.find(tag + ": ");
    return at == std::string::npos ? NAN : std::atof(text.c_str() + at + tag.size() + 2);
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

// Red-eye repair as a user meets it, through the installed sim/camalgo_demo (the camera HAL's
// still with red-eye-removal=1), on the astronaut at her photograph's own size (a face about 95
// pixels wide): flash-red pupils of 2.8 to 4 pixels with their highlight, painted where OpenCV's
// eye cascade finds her eyes or looking up or to either side (2 pixels up, 1.5 to the left or
// right). At least 26 of the 32 pupils lose at least half their red (R - (G + B) / 2 of their
// hearts, beside the same still without the repair), and nothing changes beyond the repair's
// reach (r + 10 rows, r + 5 columns around a pupil of radius r).
TEST_F(CamvoltAcceptance, DemoToolRepairsRedPupilsOfAFaceAtItsOwnSize)
{
    ZJX_REQUIRE_INSTALLED(tool, "sim/camalgo_demo");
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3-opencv");
    std::vector<std::array<double, 2>> eyes;
    for (const FaceBox& b :
        zjx::testing::opencv_boxes(kAstronautPhoto, zjx::testing::kEyeCascade, 0))
        eyes.push_back({b.x + b.w / 2.0, b.y + b.h / 2.0});
    ASSERT_EQ(eyes.size(), 2u) << "OpenCV's eye cascade (python3-opencv, opencv-data)";

    const double gazes[][2] = {{0, 0}, {0, -2}, {-1.5, 0}, {1.5, 0}};
    int pupils = 0, repaired = 0;
    for (const double r : {2.8, 3.2, 3.6, 4.0})
        for (const auto& gaze : gazes) {
            SCOPED_TRACE(testing::Message()
                << "pupil radius " << r << ", moved " << gaze[0] << ", " << gaze[1]);
            std::vector<std::array<double, 2>> at;
            for (const auto& e : eyes)
                at.push_back({e[0] + gaze[0], e[1] + gaze[1]});
            RgbImage red = photo_;
            for (const auto& c : at)
                for (int y = int(c[1] - r - 1); y <= int(c[1] + r + 1); ++y)
                    for (int x = int(c[0] - r - 1); x <= int(c[0] + r + 1); ++x) {
                        const double dx = x + 0.5 - c[0], dy = y + 0.5 - c[1];
                        // The pupil, and the flash's highlight on its upper right.
                        const double hx = dx - 0.35 * r, hy = dy + 0.35 * r, hr = 0.3 * r + 0.5;
                        uint8_t* p = &red.px[(size_t(y) * red.w + x) * 3];
                        if (hx * hx + hy * hy <= hr * hr) {
                            p[0] = p[1] = p[2] = 245;
                        } else if (dx * dx + dy * dy <= r * r) {
                            p[0] = 192;
                            p[1] = 26;
                            p[2] = 62;
                        }
                    }
            const std::string in = dir_.write("red-eyes.ppm", zjx::testing::to_ppm(red));
            const std::string plain = dir_.file("plain.ppm"), fixed = dir_.file("fixed.ppm");
            std::remove(plain.c_str());
            std::remove(fixed.c_str());
            zjx::testing::tool_output(tool + " " + in + " " + plain + " 2>/dev/null");
            zjx::testing::tool_output(
                tool + " " + in + " " + fixed + " red-eye-removal=1 2>/dev/null");
            const RgbImage before = zjx::testing::load_ppm_rgb(plain),
                           after = zjx::testing::load_ppm_rgb(fixed);
            ASSERT_EQ(before.w, red.w) << "the tool's still without the repair";
            ASSERT_EQ(after.w, red.w) << "the tool's repaired still";
            auto redness = [](const RgbImage& image, size_t at) {
                return image.px[at] - (image.px[at + 1] + image.px[at + 2]) / 2.0;
            };
            for (const auto& c : at) {
                double was = 0, is = 0;
                int samples = 0;
                for (int y = int(c[1] - r); y <= int(c[1] + r); ++y)
                    for (int x = int(c[0] - r); x <= int(c[0] + r); ++x) {
                        const double dx = x + 0.5 - c[0], dy = y + 0.5 - c[1];
                        if (dx * dx + dy * dy > 0.36 * r * r)
                            continue;
                        const size_t px = (size_t(y) * red.w + x) * 3;
                        was += redness(before, px);
                        is += redness(after, px);
                        ++samples;
                    }
                ASSERT_GT(samples, 0);
                EXPECT_GT(was / samples, 30) << "the painted pupil at " << c[0] << ", " << c[1];
                ++pupils;
                repaired += is < 0.5 * was;
            }
            int far = 0;
            for (int y = 0; y < red.h; ++y)
                for (int x = 0; x < red.w; ++x) {
                    bool near = false;
                    for (const auto& c : at)
                        near |= std::abs(x + 0.5 - c[0]) < r + 7
                            && std::abs(y + 0.5 - c[1]) < r + 11;
                    const size_t px = (size_t(y) * red.w + x) * 3;
                    far += !near && !std::equal(&before.px[px], &before.px[px] + 3, &after.px[px]);
                }
            EXPECT_EQ(far, 0);
        }
    std::printf("red pupils repaired at the photograph's own size: %d of %d\n", repaired, pupils);
    EXPECT_GE(repaired, 26) << "of " << pupils;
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
    auto number = [&](const std::string& tag) { return TagNumber(text, tag); };
    EXPECT_NEAR(number("ExposureCompensation"), -1.0 / 3, 1e-3) << text;
    EXPECT_NEAR(number("GPSLatitude"), 48.8584, 1e-4) << text;
    EXPECT_NEAR(number("GPSLongitude"), 2.2945, 1e-4) << text;
    EXPECT_NEAR(number("GPSAltitude"), 35.0, 0.01) << text;
}

// The preview face tracking glue as the face tracking algorithm drives it on preview frames of
// the 640 x 480 still: started with the settings, each frame tracked and smiles looked for; the
// published faces hold the face OpenCV's cascade finds, smiling, and count their changes; the
// face record helpers convert, compare and clear as given on records made by hand.
TEST_F(CamvoltAcceptance, PreviewFaceTrackingPublishesTheFaceAndItsSmile)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3-opencv");
    const RgbImage still = Still(photo_);
    const std::string picture = dir_.write("preview.ppm", zjx::testing::to_ppm(still));
    const std::vector<FaceBox> reference = zjx::testing::opencv_faces(picture);
    ASSERT_EQ(reference.size(), 1u) << "OpenCV's cascade (python3-opencv, opencv-data)";

    ZJX_INSTALLED_SYM(*lib_, FaceTracking_Create);
    ZJX_INSTALLED_SYM(*lib_, FaceTracking_Destroy);
    ZJX_INSTALLED_SYM(*lib_, FaceTracking_SetConfig);
    ZJX_INSTALLED_SYM(*lib_, FaceTracking_GetConfig);
    ZJX_INSTALLED_SYM(*lib_, FaceTracking_ResetConfig);
    ZJX_INSTALLED_SYM(*lib_, FaceTracking_Start);
    ZJX_INSTALLED_SYM(*lib_, FaceTracking_ApplySettings);
    ZJX_INSTALLED_SYM(*lib_, FaceTracking_Stop);
    ZJX_INSTALLED_SYM(*lib_, FaceTracking_DetectFaces);
    ZJX_INSTALLED_SYM(*lib_, FaceTracking_GetFaces);
    ZJX_INSTALLED_SYM(*lib_, FaceTracking_PopulateFaceRes);
    ZJX_INSTALLED_SYM(*lib_, FaceTracking_FaceArrayCmp);
    ZJX_INSTALLED_SYM(*lib_, FaceTracking_ClearFaceRes);
    ASSERT_TRUE(FaceTracking_Create && FaceTracking_Destroy && FaceTracking_SetConfig
        && FaceTracking_GetConfig && FaceTracking_ResetConfig && FaceTracking_Start
        && FaceTracking_ApplySettings && FaceTracking_Stop && FaceTracking_DetectFaces
        && FaceTracking_GetFaces && FaceTracking_PopulateFaceRes && FaceTracking_FaceArrayCmp
        && FaceTracking_ClearFaceRes);

    void* glue = nullptr;
    ASSERT_EQ(FaceTracking_Create(&glue), 0);
    auto* ctx = static_cast<FaceTracking_Context*>(glue);
    int32_t c[9];
    ASSERT_EQ(
        FaceTracking_GetConfig(glue, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8]),
        0);
    EXPECT_EQ(std::vector<int32_t>(c, c + 9), std::vector<int32_t>({0, 9, 2, 5, 3, 16, 0, 0, 0}));
    EXPECT_EQ(ctx->previewWidth, -1);
    EXPECT_EQ(ctx->previewHeight, -1);
    EXPECT_EQ(FaceTracking_Start(glue), 0) << "disabled: nothing started";
    EXPECT_EQ(ctx->started, 0);
    EXPECT_EQ(FaceTracking_DetectFaces(glue, nullptr), 0) << "not started: nothing done";

    // Upright search, output priority 2, 5 tracked frames, stability 3, scale 16, 10 faces,
    // smiles with the type-0 smile engine (setting 5).
    ASSERT_EQ(FaceTracking_SetConfig(glue, still.w, still.h, 1, 5, 2, 5, 3, 16, 10, 5, 0), 0);
    ASSERT_EQ(
        FaceTracking_GetConfig(glue, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8]),
        0);
    EXPECT_EQ(std::vector<int32_t>(c, c + 9), std::vector<int32_t>({1, 5, 2, 5, 3, 16, 10, 5, 0}));
    ASSERT_EQ(FaceTracking_Start(glue), 0);
    EXPECT_EQ(ctx->started, 1);
    EXPECT_EQ(FaceTracking_ApplySettings(ctx), 0);
    const std::vector<uint8_t> frame = to_uyvy(still);
    FaceArray faces{};
    bool smiled = false;
    uint32_t changes = 0;
    for (int i = 0; i < 10 && !smiled; ++i) {
        ASSERT_EQ(FaceTracking_DetectFaces(glue, frame.data()), 0) << "frame " << i;
        FaceTracking_GetFaces(glue, &faces, 0);
        changes = std::max(changes, faces.changeCount);
        smiled = faces.faceCount == 1 && faces.faces[0].smiling == 1;
    }
    ASSERT_EQ(faces.faceCount, 1);
    EXPECT_TRUE(smiled) << "no smile in ten preview frames";
    EXPECT_EQ(faces.imageWidth, 640u);
    EXPECT_EQ(faces.imageHeight, 480u);
    EXPECT_EQ(faces.orientation, 0) << "upright";
    const FaceRectangle& f = faces.faces[0];
    EXPECT_GE(overlap(FaceBox{int(f.x), int(f.y), int(f.width), int(f.height)}, reference[0]), 0.5);
    // The smile lies in the lower half of the face.
    EXPECT_GE(f.smileY, f.y + f.height / 3);
    EXPECT_LE(f.smileY + f.smileHeight, f.y + f.height + f.height / 4);
    EXPECT_GE(changes, 1u);
    FaceTracking_GetFaces(glue, &faces, 1);
    FaceArray cleared{};
    FaceTracking_GetFaces(glue, &cleared, 0);
    EXPECT_EQ(cleared.changeCount, 0u) << "the clear flag resets the change count";
    EXPECT_EQ(cleared.faceCount, 1);

    EXPECT_EQ(FaceTracking_Stop(glue), 0);
    FaceTracking_GetFaces(glue, &cleared, 0);
    EXPECT_EQ(cleared.faceCount, 0) << "stop empties the published faces";
    EXPECT_EQ(cleared.changeCount, 1u);
    EXPECT_EQ(FaceTracking_Stop(glue), 0) << "not running";

    // The helpers on records made by hand: rectangles are left, top, right, bottom with right
    // and bottom exclusive; a smile counts only with matching counts and a set flag.
    FaceRect rects[2] = {{10, 20, 60, 90}, {100, 40, 130, 80}};
    FaceDetectResult res{rects, 2, 2};
    SmileRect smiles[2] = {{20, 60, 50, 80}, {0, 0, 0, 0}};
    MLong flags[2] = {1, 0};
    SmileResult smile{smiles, flags, 2, 1};
    EXPECT_EQ(FaceTracking_PopulateFaceRes(ctx, nullptr, nullptr), -1);
    ASSERT_EQ(FaceTracking_PopulateFaceRes(ctx, &res, &smile), 0);
    FaceTracking_GetFaces(glue, &faces, 0);
    EXPECT_EQ(faces.faceCount, 2);
    EXPECT_EQ(faces.orientation, 1) << "engine code 2";
    EXPECT_EQ(faces.changeCount, 2u);
    const FaceRectangle& a = faces.faces[0];
    EXPECT_EQ(std::vector<uint32_t>({a.x, a.y, a.width, a.height}),
        std::vector<uint32_t>({10, 20, 50, 70}));
    EXPECT_EQ(a.smiling, 1);
    EXPECT_EQ(std::vector<uint32_t>({a.smileX, a.smileY, a.smileWidth, a.smileHeight}),
        std::vector<uint32_t>({20, 60, 30, 20}));
    EXPECT_EQ(faces.faces[1].smiling, 0);
    EXPECT_EQ(faces.faces[1].smileWidth, 30u) << "the face rectangle stands for no smile";
    // The same faces again: no change counted. Differing smile counts: nobody smiles.
    ASSERT_EQ(FaceTracking_PopulateFaceRes(ctx, &res, &smile), 0);
    FaceTracking_GetFaces(glue, &faces, 0);
    EXPECT_EQ(faces.changeCount, 2u);
    smile.faceCount = 1;
    ASSERT_EQ(FaceTracking_PopulateFaceRes(ctx, &res, &smile), 0);
    FaceTracking_GetFaces(glue, &faces, 0);
    EXPECT_EQ(faces.faces[0].smiling, 0);

    FaceArray x = faces, y = faces;
    EXPECT_EQ(FaceTracking_FaceArrayCmp(&x, &y), 0);
    y.orientation = 3, y.changeCount = 99, y.faces[0].smiling = 1;
    EXPECT_EQ(FaceTracking_FaceArrayCmp(&x, &y), 0) << "orientation and smiles are not compared";
    y.faces[1].y += 1;
    EXPECT_EQ(FaceTracking_FaceArrayCmp(&x, &y), 1);
    y = x;
    y.faceCount = 1;
    EXPECT_EQ(FaceTracking_FaceArrayCmp(&x, &y), 1);

    ASSERT_EQ(FaceTracking_ClearFaceRes(ctx), 0);
    FaceTracking_GetFaces(glue, &faces, 0);
    EXPECT_EQ(faces.faceCount, 0);
    EXPECT_EQ(faces.changeCount, 3u);
    ASSERT_EQ(FaceTracking_ResetConfig(ctx), 0);
    ASSERT_EQ(
        FaceTracking_GetConfig(glue, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8]),
        0);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 9);
    EXPECT_EQ(FaceTracking_Destroy(glue), 0);
}

// The still face detection glue's settings and its record conversion, on records made by hand.
TEST_F(CamvoltAcceptance, StillFaceDetectionSettingsAndRecords)
{
    ZJX_INSTALLED_SYM(*lib_, FaceDetect_Create);
    ZJX_INSTALLED_SYM(*lib_, FaceDetect_Destroy);
    ZJX_INSTALLED_SYM(*lib_, FaceDetect_SetConfig);
    ZJX_INSTALLED_SYM(*lib_, FaceDetect_GetConfig);
    ZJX_INSTALLED_SYM(*lib_, FaceDetect_ResetConfig);
    ZJX_INSTALLED_SYM(*lib_, FaceDetect_ApplySettings);
    ZJX_INSTALLED_SYM(*lib_, FaceDetect_PopulateFaceRes);
    ZJX_INSTALLED_SYM(*lib_, FaceDetect_Start);
    ZJX_INSTALLED_SYM(*lib_, FaceDetect_Stop);
    ASSERT_TRUE(FaceDetect_Create && FaceDetect_Destroy && FaceDetect_SetConfig
        && FaceDetect_GetConfig && FaceDetect_ResetConfig && FaceDetect_ApplySettings
        && FaceDetect_PopulateFaceRes && FaceDetect_Start && FaceDetect_Stop);
    void* glue = nullptr;
    ASSERT_EQ(FaceDetect_Create(&glue), 0);
    int32_t c[5];
    ASSERT_EQ(FaceDetect_GetConfig(glue, &c[0], &c[1], &c[2], &c[3], &c[4]), 0);
    EXPECT_EQ(std::vector<int32_t>(c, c + 5), std::vector<int32_t>({1, 9, 2, 16, 10}));
    ASSERT_EQ(FaceDetect_SetConfig(glue, 0, 1, 7, 12, 4), 0);
    ASSERT_EQ(FaceDetect_GetConfig(glue, &c[0], &c[1], &c[2], &c[3], &c[4]), 0);
    EXPECT_EQ(std::vector<int32_t>(c, c + 5), std::vector<int32_t>({0, 1, 7, 12, 4}));
    ASSERT_EQ(FaceDetect_Start(glue, 640, 480), 0);
    EXPECT_EQ(FaceDetect_ApplySettings(static_cast<FaceDetect_Context*>(glue)), 0);
    EXPECT_EQ(FaceDetect_Stop(glue), 0);
    ASSERT_EQ(FaceDetect_ResetConfig(static_cast<FaceDetect_Context*>(glue)), 0);
    ASSERT_EQ(FaceDetect_GetConfig(glue, &c[0], &c[1], &c[2], &c[3], &c[4]), 0);
    EXPECT_EQ(std::vector<int32_t>(c, c + 5), std::vector<int32_t>({1, 9, 2, 16, 10}));
    EXPECT_EQ(FaceDetect_Destroy(glue), 0);

    // Eleven faces: ten are kept; an engine code 3 is the array's orientation 2.
    std::vector<FaceRect> rects;
    for (int i = 0; i < 11; ++i)
        rects.push_back({MLong(10 * i), MLong(5 * i), MLong(10 * i + 8), MLong(5 * i + 6)});
    FaceDetectResult res{rects.data(), 11, 3};
    FaceArray out{};
    out.changeCount = 77;
    EXPECT_EQ(FaceDetect_PopulateFaceRes(&out, nullptr, 320, 240), -1);
    ASSERT_EQ(FaceDetect_PopulateFaceRes(&out, &res, 320, 240), 0);
    EXPECT_EQ(out.imageWidth, 320u);
    EXPECT_EQ(out.imageHeight, 240u);
    EXPECT_EQ(out.faceCount, 10);
    EXPECT_EQ(out.orientation, 2);
    EXPECT_EQ(out.changeCount, 77u);
    EXPECT_EQ(std::vector<uint32_t>(
                  {out.faces[9].x, out.faces[9].y, out.faces[9].width, out.faces[9].height}),
        std::vector<uint32_t>({90, 45, 8, 6}));
}

// The object tracking glue on preview frames: a red chequered square on grey noise moves 2
// pixels right and 1 down a frame; the region given as camera text is handed to the tracker on
// the next frame and the published object follows the square. Other region texts, switching
// off, a lost object and the rectangle comparison as given.
TEST_F(CamvoltAcceptance, ObjectTrackingPublishesTheObjectItFollows)
{
    ZJX_INSTALLED_SYM(*lib_, ObjectTracking_Create);
    ZJX_INSTALLED_SYM(*lib_, ObjectTracking_Destroy);
    ZJX_INSTALLED_SYM(*lib_, ObjectTracking_SetConfig);
    ZJX_INSTALLED_SYM(*lib_, ObjectTracking_Start);
    ZJX_INSTALLED_SYM(*lib_, ObjectTracking_Stop);
    ZJX_INSTALLED_SYM(*lib_, ObjectTracking_DetectObject);
    ZJX_INSTALLED_SYM(*lib_, ObjectTracking_SetObjectRect);
    ZJX_INSTALLED_SYM(*lib_, ObjectTracking_SetObjectRectStr);
    ZJX_INSTALLED_SYM(*lib_, ObjectTracking_GetObjectRect);
    ZJX_INSTALLED_SYM(*lib_, ObjectTracking_PopulateObjectRes);
    ZJX_INSTALLED_SYM(*lib_, ObjectTracking_ObjectRectangleCmp);
    ASSERT_TRUE(ObjectTracking_Create && ObjectTracking_Destroy && ObjectTracking_SetConfig
        && ObjectTracking_Start && ObjectTracking_Stop && ObjectTracking_DetectObject
        && ObjectTracking_SetObjectRect && ObjectTracking_SetObjectRectStr
        && ObjectTracking_GetObjectRect && ObjectTracking_PopulateObjectRes
        && ObjectTracking_ObjectRectangleCmp);
    const int w = 320, h = 240;
    uint32_t seed = 12345;
    std::vector<uint8_t> ground(size_t(w) * h);
    for (auto& g : ground) {
        seed = seed * 1103515245u + 12345u;
        g = uint8_t(100 + ((seed >> 16) % 40));
    }
    auto frame = [&](int ox, int oy) {
        RgbImage img;
        img.w = w, img.h = h;
        img.px.resize(size_t(3) * w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* c = &img.px[3 * (size_t(y) * w + x)];
                c[0] = c[1] = c[2] = ground[size_t(y) * w + x];
                if (x >= ox && x < ox + 40 && y >= oy && y < oy + 40) {
                    const bool stripe = (((x - ox) / 5) + ((y - oy) / 5)) % 2 == 0;
                    c[0] = stripe ? 220 : 160, c[1] = stripe ? 40 : 20, c[2] = 30;
                }
            }
        return to_uyvy(img);
    };

    void* glue = nullptr;
    ASSERT_EQ(ObjectTracking_Create(&glue), 0);
    auto* ctx = static_cast<ObjectTracking_Context*>(glue);
    EXPECT_EQ(ObjectTracking_DetectObject(glue, nullptr), -1) << "not started";
    ASSERT_EQ(ObjectTracking_SetConfig(glue, w, h), 0);
    ASSERT_EQ(ObjectTracking_Start(glue), 0);

    // Region texts: width x height + x + y, or four numbers; the rest refused, nothing changed.
    EXPECT_EQ(ObjectTracking_SetObjectRectStr(glue, "40 40 60"), -1);
    EXPECT_EQ(ObjectTracking_SetObjectRectStr(glue, "40x40"), -1);
    EXPECT_EQ(ObjectTracking_SetObjectRectStr(glue, "40*40+60+60"), -1);
    EXPECT_EQ(ctx->pending, 0);
    ASSERT_EQ(ObjectTracking_SetObjectRectStr(glue, "30 30 10 10"), 0);
    EXPECT_EQ(std::vector<int32_t>(
                  {ctx->regionLeft, ctx->regionTop, ctx->regionRight, ctx->regionBottom}),
        std::vector<int32_t>({10, 10, 40, 40}));
    EXPECT_EQ(ObjectTracking_SetObjectRectStr(glue, "39.6x40+60+60"), -1) << "no point admitted";
    ASSERT_EQ(ObjectTracking_SetObjectRectStr(glue, "40x40-60+60"), 0);
    EXPECT_EQ(std::vector<int32_t>(
                  {ctx->regionLeft, ctx->regionTop, ctx->regionRight, ctx->regionBottom}),
        std::vector<int32_t>({60, 60, 100, 100}));
    EXPECT_EQ(ctx->pending, 2);

    int ox = 60, oy = 60;
    std::vector<uint8_t> px = frame(ox, oy);
    ASSERT_EQ(ObjectTracking_DetectObject(glue, px.data()), 0);
    EXPECT_EQ(ctx->pending, 0);
    EXPECT_EQ(ctx->active, 1);
    ObjectRectangle obj{};
    ObjectTracking_GetObjectRect(glue, &obj, 0);
    EXPECT_EQ(obj.width, 96) << "the tracker's region: its settled centre +- 48";
    EXPECT_EQ(obj.height, 96);
    EXPECT_NEAR(obj.x + 48, ox + 19.5, 8);
    EXPECT_NEAR(obj.y + 48, oy + 19.5, 8);
    EXPECT_EQ(obj.changeCount, 1u);
    for (int i = 1; i <= 30; ++i) {
        ox += 2, oy += 1;
        px = frame(ox, oy);
        ASSERT_EQ(ObjectTracking_DetectObject(glue, px.data()), 0);
        ObjectTracking_GetObjectRect(glue, &obj, 0);
        ASSERT_GT(obj.width, 0) << "lost at frame " << i;
        EXPECT_NEAR(obj.x + obj.width / 2.0, ox + 19.5, 24) << "frame " << i;
        EXPECT_NEAR(obj.y + obj.height / 2.0, oy + 19.5, 24) << "frame " << i;
    }
    EXPECT_GE(obj.x + obj.width / 2, 60 + 19 + 30) << "the object moved with the square";
    EXPECT_GT(obj.changeCount, 2u);
    ObjectTracking_GetObjectRect(glue, &obj, 1);
    ObjectTracking_GetObjectRect(glue, &obj, 0);
    EXPECT_EQ(obj.changeCount, 0u);

    // A lost object (negative result) switches off; an empty text too.
    const ObjectRect lost{-1, -1, -1, -1};
    EXPECT_EQ(ObjectTracking_PopulateObjectRes(ctx, nullptr), -1);
    ASSERT_EQ(ObjectTracking_PopulateObjectRes(ctx, &lost), 0);
    ObjectTracking_GetObjectRect(glue, &obj, 0);
    EXPECT_EQ(std::vector<int32_t>({obj.width, obj.height, obj.x, obj.y}),
        std::vector<int32_t>({0, 0, 0, 0}));
    EXPECT_EQ(obj.changeCount, 1u);
    EXPECT_EQ(ctx->active, 0);
    ASSERT_EQ(ObjectTracking_DetectObject(glue, px.data()), 0) << "inactive: nothing tracked";
    ASSERT_EQ(ObjectTracking_SetObjectRectStr(glue, ""), 0);
    EXPECT_EQ(ctx->pending, 0);

    ObjectRectangle a{10, 20, 30, 40, 1}, b = a;
    b.changeCount = 9;
    EXPECT_EQ(ObjectTracking_ObjectRectangleCmp(&a, &b), 0);
    b.y = 41;
    EXPECT_EQ(ObjectTracking_ObjectRectangleCmp(&a, &b), 1);
    EXPECT_EQ(ObjectTracking_Stop(glue), 0);
    EXPECT_EQ(ObjectTracking_Destroy(glue), 0);
}

// The snapper glue over a burst of four stills of the photograph: started with a file-name
// pattern of its own, each still added (no quick view: the engine is given no record for one),
// the fourth writing the grid's JPEG, which reads in exiftool (libimage-exiftool-perl) with the
// EXIF description and GPS fix set and a thumbnail that fits the grid into 640 x 480; the
// sequence number names the next grid; a cancelled grid writes nothing.
TEST_F(CamvoltAcceptance, SnapperWritesTheGridOfABurst)
{
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    ZJX_INSTALLED_SYM(*lib_, Snapper_Create);
    ZJX_INSTALLED_SYM(*lib_, Snapper_Destroy);
    ZJX_INSTALLED_SYM(*lib_, Snapper_SetConfig);
    ZJX_INSTALLED_SYM(*lib_, Snapper_GetConfig);
    ZJX_INSTALLED_SYM(*lib_, Snapper_Start);
    ZJX_INSTALLED_SYM(*lib_, Snapper_Image);
    ZJX_INSTALLED_SYM(*lib_, Snapper_Stop);
    ZJX_INSTALLED_SYM(*lib_, Snapper_FillQV);
    ZJX_INSTALLED_SYM(*lib_, Snapper_GetStatus);
    ZJX_INSTALLED_SYM(*lib_, Snapper_GetQVAvailability);
    ZJX_INSTALLED_SYM(*lib_, Snapper_SetExif);
    ZJX_INSTALLED_SYM(*lib_, Snapper_SetGPS);
    ASSERT_TRUE(Snapper_Create && Snapper_Destroy && Snapper_SetConfig && Snapper_GetConfig
        && Snapper_Start && Snapper_Image && Snapper_Stop && Snapper_FillQV && Snapper_GetStatus
        && Snapper_GetQVAvailability && Snapper_SetExif && Snapper_SetGPS);

    void* glue = nullptr;
    ASSERT_EQ(Snapper_Create(&glue), 0);
    int32_t columns = 0, burst = 0, active = -1, qv = -1;
    ASSERT_EQ(Snapper_GetConfig(glue, &columns, &burst), 0);
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(burst, 4);
    ASSERT_EQ(Snapper_GetStatus(glue, &active), 0);
    EXPECT_EQ(active, 0);

    const int w = 320, h = 240;
    RgbImage shot;
    shot.w = w, shot.h = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                shot.px.push_back(photo_.px[3 * (size_t(y + 20) * photo_.w + x + 100) + c]);
    const std::vector<uint8_t> frame = to_uyvy(shot);
    std::vector<uint8_t> quick_view(size_t(640) * 480 * 4);
    const std::string pattern = dir_.file("grid%d.jpg");
    ASSERT_EQ(Snapper_SetConfig(glue, w, h, 2, 4, pattern.c_str(), 640, 480), 0);
    EXPECT_EQ(Snapper_Image(glue, frame.data(), quick_view.data(), w, h), 0) << "not active";

    EXIFCARRIER exif = ExifRecord("2026:12:28 07:10:00");
    ASSERT_EQ(Snapper_SetExif(glue, &exif), 0);
    const gps_data gps{2.2945, 48.8584, 35.0, 0, {}};
    ASSERT_EQ(Snapper_SetGPS(glue, &gps), 0);

    // A cancelled grid: started, two shots, stopped without saving.
    ASSERT_EQ(Snapper_Start(glue), 0);
    ASSERT_EQ(Snapper_GetStatus(glue, &active), 0);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(Snapper_Start(glue), 0) << "already active";
    ASSERT_EQ(Snapper_Image(glue, frame.data(), quick_view.data(), w, h), 0);
    ASSERT_EQ(Snapper_Image(glue, frame.data(), quick_view.data(), w, h), 0);
    EXPECT_EQ(Snapper_Image(glue, nullptr, quick_view.data(), w, h), -1);
    ASSERT_EQ(Snapper_Stop(glue, nullptr, 0), 0);
    ASSERT_EQ(Snapper_GetStatus(glue, &active), 0);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(Snapper_Stop(glue, nullptr, 0), 0) << "not active";
    EXPECT_FALSE(std::ifstream(dir_.file("grid0.jpg")).good());

    // The next grid is number 1: four shots, the fourth writes it.
    ASSERT_EQ(Snapper_Start(glue), 0);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Snapper_Image(glue, frame.data(), quick_view.data(), w, h), 0) << "shot " << i;
        // The engine is given no quick-view record, so none is ever handed over.
        ASSERT_EQ(Snapper_GetQVAvailability(glue, &qv), 0);
        EXPECT_EQ(qv, 0) << "shot " << i;
    }
    ASSERT_EQ(Snapper_GetStatus(glue, &active), 0);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(Snapper_FillQV(glue, nullptr), Snapper_FillQV(glue, nullptr));
    const std::string jpeg = dir_.file("grid1.jpg");
    ASSERT_TRUE(std::ifstream(jpeg).good()) << jpeg;
    const std::string text = zjx::testing::tool_output(exiftool
        + " -S -n -Make -Model -DateTimeOriginal -GPSLatitude -GPSLongitude -ThumbnailLength "
          "-Error "
        + jpeg);
    EXPECT_NE(text.find("Make: Zjx\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Model: Phone One\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    auto number = [&](const std::string& tag) { return TagNumber(text, tag); };
    EXPECT_NEAR(number("GPSLatitude"), 48.8584, 1e-4) << text;
    EXPECT_NEAR(number("GPSLongitude"), 2.2945, 1e-4) << text;
    EXPECT_GT(number("ThumbnailLength"), 0) << text;
    const std::string thumb = dir_.file("thumb.jpg");
    ASSERT_EQ(std::system((exiftool + " -b -ThumbnailImage " + jpeg + " > " + thumb).c_str()), 0);
    // The thumbnail fits the grid into the 640 x 480 box, keeping its shape, the width a
    // multiple of 16 and the height even.
    int gw = 0, gh = 0;
    ASSERT_EQ(std::sscanf(zjx::testing::tool_output(exiftool + " -S -ImageSize " + jpeg).c_str(),
                  "ImageSize: %dx%d", &gw, &gh),
        2);
    int tw = gw, th = gh;
    if (gw * 10000 / 640 > gh * 10000 / 480) {
        if (640 / gw <= 1)
            tw = 640, th = gh * 640 / gw;
    } else if (480 / gh <= 1) {
        th = 480, tw = gw * 480 / gh;
    }
    tw &= ~15, th &= ~1;
    const std::string size = zjx::testing::tool_output(exiftool + " -S -ImageSize -Error " + thumb);
    EXPECT_EQ(size, "ImageSize: " + std::to_string(tw) + "x" + std::to_string(th) + "\n")
        << "grid " << gw << "x" << gh;
    EXPECT_EQ(Snapper_SetGPS(glue, nullptr), 0);
    EXPECT_EQ(Snapper_Destroy(glue), 0);
}

// The panorama glue over a sweep of 320 x 240 preview frames cut from the photograph, 6 pixels
// further right each: the engine configured at start tracks every frame into the direction
// record (the offset growing by 6 a frame), frames are selected once stitching is asked for,
// and stop stitches them into the configured file, which reads in exiftool with the EXIF
// description and GPS fix set, wider than one frame; the direction record is cleared after it.
TEST_F(CamvoltAcceptance, PanoramaSweepBecomesAWideJpeg)
{
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    ZJX_INSTALLED_SYM(*lib_, Panorama_Create);
    ZJX_INSTALLED_SYM(*lib_, Panorama_Destroy);
    ZJX_INSTALLED_SYM(*lib_, Panorama_SetConfig);
    ZJX_INSTALLED_SYM(*lib_, Panorama_Start);
    ZJX_INSTALLED_SYM(*lib_, Panorama_StartStitching);
    ZJX_INSTALLED_SYM(*lib_, Panorama_Detect);
    ZJX_INSTALLED_SYM(*lib_, Panorama_TraceFrame);
    ZJX_INSTALLED_SYM(*lib_, Panorama_Stop);
    ZJX_INSTALLED_SYM(*lib_, Panorama_GetPanoramaDirection);
    ZJX_INSTALLED_SYM(*lib_, Panorama_GetStitchNumber);
    ZJX_INSTALLED_SYM(*lib_, Panorama_Done);
    ZJX_INSTALLED_SYM(*lib_, Panorama_SetExif);
    ZJX_INSTALLED_SYM(*lib_, Panorama_SetGPS);
    ASSERT_TRUE(Panorama_Create && Panorama_Destroy && Panorama_SetConfig && Panorama_Start
        && Panorama_StartStitching && Panorama_Detect && Panorama_TraceFrame && Panorama_Stop
        && Panorama_GetPanoramaDirection && Panorama_GetStitchNumber && Panorama_Done
        && Panorama_SetExif && Panorama_SetGPS);
    const int w = 320, h = 240;
    auto frame = [&](int x0) {
        RgbImage f;
        f.w = w, f.h = h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    f.px.push_back(photo_.px[3 * (size_t(y + 120) * photo_.w + x + x0) + c]);
        return to_uyvy(f);
    };

    void* glue = nullptr;
    ASSERT_EQ(Panorama_Create(&glue), 0);
    std::vector<uint8_t> px = frame(0);
    EXPECT_EQ(Panorama_Detect(glue, px.data()), 0) << "not active";
    EXPECT_EQ(Panorama_Stop(glue, 1), 0) << "not active";
    const std::string result = dir_.file("sweep.jpg");
    ASSERT_EQ(Panorama_SetConfig(glue, w, h, result.c_str()), 0);
    EXIFCARRIER exif = ExifRecord("2026:12:28 07:20:00");
    ASSERT_EQ(Panorama_SetExif(glue, &exif), 0);
    const gps_data gps{2.2945, 48.8584, 35.0, 0, {}};
    ASSERT_EQ(Panorama_SetGPS(glue, &gps), 0);
    ASSERT_EQ(Panorama_Start(glue), 0);
    EXPECT_EQ(Panorama_Start(glue), 0) << "already active";

    // Before stitching is asked for, the offset is the sweep so far: 6 pixels a frame. Once
    // asked, every kept frame is selected; four are enough here.
    int32_t dir[7] = {};
    for (int k = 0; k < 40 && Panorama_GetStitchNumber(glue) < 4; ++k) {
        px = frame(6 * k);
        if (k == 8)
            ASSERT_EQ(Panorama_StartStitching(glue), 0);
        ASSERT_EQ(Panorama_Detect(glue, px.data()), 0) << "frame " << k;
        ASSERT_EQ(Panorama_GetPanoramaDirection(glue, dir), 0);
        EXPECT_EQ(dir[0], 1) << "valid after a tracked frame";
        if (k < 8) {
            EXPECT_EQ(dir[5], 6 * k) << "frame " << k;
            EXPECT_EQ(dir[6], 0) << "frame " << k;
            EXPECT_EQ(Panorama_GetStitchNumber(glue), 0);
        }
        EXPECT_EQ(Panorama_Done(glue, 0), 0);
    }
    EXPECT_EQ(Panorama_GetStitchNumber(glue), 4);
    ASSERT_EQ(Panorama_Stop(glue, 1), 0);
    ASSERT_EQ(Panorama_GetPanoramaDirection(glue, dir), 0);
    EXPECT_EQ(std::vector<int32_t>(dir, dir + 7), std::vector<int32_t>(7, 0));
    EXPECT_EQ(Panorama_Done(glue, 1), 0) << "the sweep never had enough frames";

    ASSERT_TRUE(std::ifstream(result).good()) << result;
    const std::string text = zjx::testing::tool_output(
        exiftool + " -S -n -Make -Model -GPSLatitude -ImageWidth -ImageHeight -Error " + result);
    EXPECT_NE(text.find("Make: Zjx\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Model: Phone One\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    auto number = [&](const std::string& tag) { return TagNumber(text, tag); };
    EXPECT_NEAR(number("GPSLatitude"), 48.8584, 1e-4) << text;
    EXPECT_GT(number("ImageWidth"), w) << text;
    EXPECT_LE(number("ImageHeight"), h) << text;
    EXPECT_EQ(Panorama_SetGPS(glue, nullptr), 0);
    EXPECT_EQ(Panorama_Destroy(glue), 0);
}

} // namespace
