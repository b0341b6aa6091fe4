// Real photographs for the camera and imaging tests: a PNG read into RGB (libpng; a program that
// includes this links PNG::PNG), the camera's UYVY frame, a PPM file of it and a PPM file read
// back, and the boxes OpenCV's cascades (frontal faces, eyes) find in a picture file, the
// outside reference for face and eye search.
#ifndef ZJX_TESTING_PHOTO_H
#define ZJX_TESTING_PHOTO_H

#include "zjx/testing/find_tool.h"

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zjx::testing {

// The astronaut of python3-skimage (512 x 512, one face) and OpenCV's cascade (opencv-data).
inline constexpr const char* kAstronautPhoto
    = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
inline constexpr const char* kFrontalFaceCascade
    = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
inline constexpr const char* kEyeCascade = "/usr/share/opencv4/haarcascades/haarcascade_eye.xml";

// Packed 8-bit RGB, row after row; empty pixels when a file could not be read.
struct RgbImage {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
};

inline RgbImage load_png_rgb(const char* path)
{
    RgbImage out;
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

// The frame as the camera hands it over: UYVY 4:2:2 (BT.601 in 8-bit fixed point, the chroma of
// each pair's first pixel).
inline std::vector<uint8_t> to_uyvy(const RgbImage& s)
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

// The picture as a binary PPM file's bytes (what cjpeg and OpenCV read).
inline std::string to_ppm(const RgbImage& s)
{
    std::ostringstream ppm;
    ppm << "P6\n" << s.w << " " << s.h << "\n255\n";
    ppm.write(reinterpret_cast<const char*>(s.px.data()), std::streamsize(s.px.size()));
    return ppm.str();
}

// A binary PPM file of 8-bit samples read back; empty pixels when it is not one.
inline RgbImage load_ppm_rgb(const std::string& path)
{
    RgbImage image;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    if (!(in >> magic >> image.w >> image.h >> max) || magic != "P6" || max != 255 || image.w <= 0
        || image.h <= 0)
        return {};
    in.get();
    image.px.resize(size_t(image.w) * image.h * 3);
    in.read(reinterpret_cast<char*>(image.px.data()), std::streamsize(image.px.size()));
    if (size_t(in.gcount()) != image.px.size())
        image.px.clear();
    return image;
}

struct FaceBox {
    int x, y, w, h;
};

// Intersection over union of two boxes (0 when apart, 1 when the same).
inline double overlap(const FaceBox& a, const FaceBox& b)
{
    const int ix = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const int iy = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    if (ix <= 0 || iy <= 0)
        return 0;
    const double inter = double(ix) * iy;
    return inter / (double(a.w) * a.h + double(b.w) * b.h - inter);
}

// The boxes one of OpenCV's cascades finds in the picture file (python3-opencv), scale step 1.1,
// 5 neighbours, none smaller than `min_side` pixels.
inline std::vector<FaceBox> opencv_boxes(
    const std::string& path, const std::string& cascade, int min_side)
{
    const std::string script = "import cv2,sys\n"
                               "g=cv2.imread(sys.argv[1],0)\n"
                               "c=cv2.CascadeClassifier(sys.argv[2])\n"
                               "m=int(sys.argv[3])\n"
                               "for x,y,w,h in c.detectMultiScale(g,1.1,5,minSize=(m,m)):\n"
                               " print(x,y,w,h)\n";
    const std::string text = tool_output("/usr/bin/python3 -c '" + script + "' '" + path + "' "
        + cascade + " " + std::to_string(min_side) + " 2>/dev/null");
    std::vector<FaceBox> boxes;
    std::istringstream in(text);
    for (FaceBox b{}; in >> b.x >> b.y >> b.w >> b.h;)
        boxes.push_back(b);
    return boxes;
}

// The faces OpenCV's frontal-face cascade finds in the picture file.
inline std::vector<FaceBox> opencv_faces(const std::string& path)
{
    return opencv_boxes(path, kFrontalFaceCascade, 40);
}

} // namespace zjx::testing

#endif
