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
#include "zjx/testing/tools.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* kPhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
const char* kCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

struct Rgb {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
};

Rgb LoadPng(const char* path)
{
    Rgb out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path)) {
        image.format = PNG_FORMAT_RGB;
        out.px.resize(PNG_IMAGE_SIZE(image));
        if (png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr)) {
            out.w = static_cast<int>(image.width);
            out.h = static_cast<int>(image.height);
        } else {
            out.px.clear();
        }
    }
    return out;
}

std::vector<uint8_t> Uyvy(const Rgb& s)
{
    std::vector<uint8_t> out(size_t(2) * s.w * s.h);
    auto y = [](const uint8_t* c) { return uint8_t((77 * c[0] + 150 * c[1] + 29 * c[2]) >> 8); };
    for (int r = 0; r < s.h; ++r)
        for (int x = 0; x < s.w; x += 2) {
            const uint8_t* a = &s.px[(size_t(r) * s.w + x) * 3];
            const uint8_t* b = a + 3;
            uint8_t* d = &out[size_t(r) * 2 * s.w + 2 * x];
            d[0] = uint8_t(std::clamp(((-43 * a[0] - 85 * a[1] + 128 * a[2]) >> 8) + 128, 0, 255));
            d[1] = y(a);
            d[2] = uint8_t(std::clamp(((128 * a[0] - 107 * a[1] - 21 * a[2]) >> 8) + 128, 0, 255));
            d[3] = y(b);
        }
    return out;
}

struct Box {
    int x, y, w, h;
};

double IoU(const Box& a, const Box& b)
{
    const int ix = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const int iy = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    if (ix <= 0 || iy <= 0)
        return 0;
    const double inter = double(ix) * iy;
    return inter / (double(a.w) * a.h + double(b.w) * b.h - inter);
}

// The faces OpenCV's frontal-face cascade finds in the picture file.
std::vector<Box> OpenCvFaces(const std::string& path)
{
    const std::string script = "import cv2,sys\n"
                               "g=cv2.imread(sys.argv[1],0)\n"
                               "c=cv2.CascadeClassifier(sys.argv[2])\n"
                               "for x,y,w,h in c.detectMultiScale(g,1.1,5,minSize=(40,40)):\n"
                               " print(x,y,w,h)\n";
    const std::string text = zjx::testing::tool_output(
        "/usr/bin/python3 -c '" + script + "' '" + path + "' " + kCascade + " 2>/dev/null");
    std::vector<Box> boxes;
    std::istringstream in(text);
    for (Box b{}; in >> b.x >> b.y >> b.w >> b.h;)
        boxes.push_back(b);
    return boxes;
}

class PixmoraAcceptance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(path, "lib/libpixmora_camera_func.so");
        lib_ = std::make_unique<zjx::testing::InstalledLibrary>(path);
        ASSERT_TRUE(lib_->loaded()) << dlerror();
        photo_ = LoadPng(kPhoto);
        ASSERT_FALSE(photo_.px.empty())
            << "needs " << kPhoto << " from the Debian package python3-skimage";
    }
    std::unique_ptr<zjx::testing::InstalledLibrary> lib_;
    Rgb photo_;
    zjx::testing::ScratchDir dir_{"pixmora-acceptance"};
};

TEST_F(PixmoraAcceptance, StillSearchFindsTheFaceOpenCvFinds)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3-opencv");
    const std::vector<Box> reference = OpenCvFaces(kPhoto);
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
    const std::vector<uint8_t> frame = Uyvy(photo_);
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
    const Box found{int(r.left), int(r.top), int(r.right - r.left + 1), int(r.bottom - r.top + 1)};
    EXPECT_GE(IoU(found, reference[0]), 0.5)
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
    std::ostringstream ppm;
    ppm << "P6\n" << photo_.w << " " << photo_.h << "\n255\n";
    ppm.write(reinterpret_cast<const char*>(photo_.px.data()), std::streamsize(photo_.px.size()));
    const std::string raw = dir_.write("photo.ppm", ppm.str());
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
