// Smiles through the facade as the camera HAL sees them: a host that links libcamvolt by name
// turns on face tracking with smile detection and feeds packed UYVY preview frames of the
// astronaut photograph of python3-skimage (a smiling face); the published faces carry the smile
// that the imaging library's smile engine found, in the face records and the parameter text.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CameraAlgo.h"
#include "algo_records.h"

using namespace android;

namespace {

const char* kPhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
constexpr int W = 640, H = 480;

// The photograph (512 x 512) at the top left of a grey 640 x 480 frame, as packed UYVY.
std::vector<uint8_t> Frame()
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> rgb;
    if (!png_image_begin_read_from_file(&image, kPhoto))
        return {};
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return {};
    const int pw = static_cast<int>(image.width);
    std::vector<uint8_t> out(size_t(2) * W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t luma = 90;
            if (x < pw && y < static_cast<int>(image.height)) {
                const uint8_t* c = &rgb[(size_t(y) * pw + x) * 3];
                luma = uint8_t((77 * c[0] + 150 * c[1] + 29 * c[2]) >> 8);
            }
            out[size_t(y) * 2 * W + 2 * x] = 128;
            out[size_t(y) * 2 * W + 2 * x + 1] = luma;
        }
    return out;
}

struct PreviewRun {
    int framesWithFaces = 0;
    int smiling = 0;
    int smileInsideFace = 0;
    std::string text;
};

PreviewRun Preview(int smileDetection, int frames)
{
    PreviewRun run;
    const std::string path = std::string(CAMVOLT_DIR) + "/libcamvolt.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(lib, nullptr) << "libcamvolt.so is not the library in use";
    EXPECT_NE(dlsym(lib, "Tracking2Smile_FaceRes"), nullptr);
    std::vector<uint8_t> frame = Frame();
    CameraAlgoBase* a = new CameraAlgo;
    CameraParameters p;
    p.setPreviewSize(W, H);
    p.setPictureSize(W, H);
    p.set("face-tracking", 2);
    p.set("smile-detection", smileDetection);
    p.set("smile-detection-kids", 0);
    EXPECT_EQ(a->setParameters(p), 0);
    EXPECT_EQ(a->startVideo(), 0);
    for (int n = 0; n < frames; ++n) {
        EXPECT_EQ(a->detectVideo(frame.data()), 0);
        EXPECT_EQ(a->processVideo(frame.data()), 0);
        FaceArray faces{};
        EXPECT_EQ(a->getExtData("FT", &faces, sizeof faces), 0);
        if (faces.faceCount == 0)
            continue;
        run.framesWithFaces++;
        const FaceRectangle& f = faces.faces[0];
        if (f.smiling == 0)
            continue;
        run.smiling++;
        // The smile lies in the face's lower part, within its width.
        const bool inside = f.smileX + 4 >= f.x && f.smileX + f.smileWidth <= f.x + f.width + 4
            && f.smileY > f.y + f.height / 3 && f.smileY + f.smileHeight <= f.y + f.height * 5 / 4;
        run.smileInsideFace += inside ? 1 : 0;
        CameraParameters back;
        EXPECT_EQ(a->getParameters(back), 0);
        run.text = back.get("face-array");
    }
    EXPECT_EQ(a->stopVideo(), 0);
    delete a;
    if (lib != nullptr)
        dlclose(lib);
    return run;
}

TEST(SmileThroughTheFacade, TrackedFacesCarryTheirSmile)
{
    ASSERT_FALSE(Frame().empty()) << "needs " << kPhoto
                                  << " from the Debian package python3-skimage";
    // Smile detection 5: the camera path's engine type 0. The face engine reports the face on
    // part of the frames; every reported face is searched at one scale a frame.
    PreviewRun on = Preview(5, 30);
    EXPECT_GE(on.framesWithFaces, 8);
    EXPECT_GE(on.smiling, 3);
    EXPECT_EQ(on.smileInsideFace, on.smiling);
    EXPECT_NE(on.text.find("/1"), std::string::npos) << on.text;
    // Smile detection 0: faces are tracked and none is reported smiling.
    PreviewRun off = Preview(0, 30);
    EXPECT_GE(off.framesWithFaces, 8);
    EXPECT_EQ(off.smiling, 0);
}

} // namespace
