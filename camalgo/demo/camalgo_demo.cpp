// The camera-algorithm library's demo driver: plays the camera HAL for one still. It creates the
// facade, hands it the parameters given as KEY=VALUE words (picture size from the photograph,
// preview size 640 x 480), converts the photograph (binary PPM) into the camera's packed 4:2:2
// still, lets the facade detect and process it and writes the still back as PPM. It prints
// the faces the facade reports for the still ("face-array-still=...").
//   camalgo_demo PHOTO.ppm OUT.ppm [KEY=VALUE ...]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CameraAlgo.h"

using namespace android;

namespace {

struct Rgb {
    int w = 0, h = 0;
    std::vector<uint8_t> px; // R, G, B
};

bool ReadPpm(const char* path, Rgb* image)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    if (!(in >> magic >> image->w >> image->h >> max) || magic != "P6" || max != 255 || image->w < 2
        || image->h <= 0 || image->w > 8192 || image->h > 8192)
        return false;
    in.get();
    image->px.resize(size_t(image->w) * image->h * 3);
    in.read(reinterpret_cast<char*>(image->px.data()), std::streamsize(image->px.size()));
    return size_t(in.gcount()) == image->px.size();
}

uint8_t Clamp(double v) { return uint8_t(std::clamp(int(v + 0.5), 0, 255)); }

// Full-range BT.601 (JFIF), U Y0 V Y1 over an even width.
std::vector<uint8_t> Uyvy(const Rgb& image, int w)
{
    std::vector<uint8_t> out(size_t(w) * image.h * 2);
    for (int y = 0; y < image.h; ++y)
        for (int x = 0; x < w; x += 2) {
            const uint8_t* a = &image.px[(size_t(y) * image.w + x) * 3];
            const uint8_t* b = a + 3;
            const double r = (a[0] + b[0]) / 2.0, g = (a[1] + b[1]) / 2.0, bl = (a[2] + b[2]) / 2.0;
            uint8_t* d = &out[(size_t(y) * w + x) * 2];
            d[0] = Clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * bl);
            d[1] = Clamp(0.299 * a[0] + 0.587 * a[1] + 0.114 * a[2]);
            d[2] = Clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * bl);
            d[3] = Clamp(0.299 * b[0] + 0.587 * b[1] + 0.114 * b[2]);
        }
    return out;
}

bool WriteUyvyAsPpm(const char* path, const std::vector<uint8_t>& uyvy, int w, int h)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    std::vector<uint8_t> line(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &uyvy[(size_t(y) * w + (x & ~1)) * 2];
            const double luma = p[1 + 2 * (x & 1)], u = p[0] - 128.0, v = p[2] - 128.0;
            line[size_t(x) * 3] = Clamp(luma + 1.402 * v);
            line[size_t(x) * 3 + 1] = Clamp(luma - 0.344136 * u - 0.714136 * v);
            line[size_t(x) * 3 + 2] = Clamp(luma + 1.772 * u);
        }
        out.write(reinterpret_cast<const char*>(line.data()), std::streamsize(line.size()));
    }
    return bool(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s PHOTO.ppm OUT.ppm [KEY=VALUE ...]\n", argv[0]);
        return 2;
    }
    Rgb photo;
    if (!ReadPpm(argv[1], &photo)) {
        fprintf(stderr, "%s: not a binary PPM of 8-bit samples\n", argv[1]);
        return 1;
    }
    const int w = photo.w & ~1, h = photo.h;
    CameraParameters p;
    p.setPreviewSize(640, 480);
    p.setPictureSize(w, h);
    for (int i = 3; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (eq == nullptr || eq == argv[i]) {
            fprintf(stderr, "%s: not KEY=VALUE\n", argv[i]);
            return 2;
        }
        p.set(std::string(argv[i], size_t(eq - argv[i])).c_str(), eq + 1);
    }
    std::vector<uint8_t> still = Uyvy(photo, w);
    int failures = 0;
    {
        CameraAlgo algo;
        failures += algo.setParameters(p) != 0;
        algo.initDefaultParameters();
        failures += algo.detectStill(still.data(), w, h) != 0;
        failures += algo.processStill(still.data(), w, h) != 0;
        CameraParameters back;
        failures += algo.getParameters(back) != 0;
        const char* faces = back.get("face-array-still");
        printf("face-array-still=%s\n", faces != nullptr ? faces : "");
    }
    if (failures != 0) {
        fprintf(stderr, "%d calls of the facade failed\n", failures);
        return 1;
    }
    return WriteUyvyAsPpm(argv[2], still, w, h) ? 0 : 1;
}
