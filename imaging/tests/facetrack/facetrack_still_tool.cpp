// Runs the face detector on grey PGM images and prints one line per face:
// "<image index> <left> <top> <right> <bottom>". Used by the detection-quality check.
// Usage: facetrack_still_tool FACE_SCALE MAX_FACES ORIENTATIONS image.pgm...
//        (ORIENTATIONS like "1" or "123": the passes to run on every image)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "facetrack_still_harness.h"

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s FACE_SCALE MAX_FACES ORIENTATIONS image.pgm...\n", argv[0]);
        return 2;
    }
    const int faceScale = std::atoi(argv[1]);
    const int maxFaces = std::atoi(argv[2]);
    std::vector<int32_t> orientations;
    for (const char* p = argv[3]; *p; ++p)
        if (*p >= '1' && *p <= '3')
            orientations.push_back(*p - '0');
    StillDetector det;
    int32_t openW = 0, openH = 0;
    for (int k = 4; k < argc; ++k) {
        std::vector<uint8_t> pixels;
        int32_t w, h;
        if (!readPgm(argv[k], &pixels, &w, &h)) {
            std::fprintf(stderr, "cannot read %s\n", argv[k]);
            return 1;
        }
        if (w != openW || h != openH) {
            const int32_t r = det.open(w, h, faceScale, maxFaces);
            if (r != 0) {
                std::fprintf(stderr, "set-up of %dx%d failed: %d\n", w, h, r);
                return 1;
            }
            openW = w;
            openH = h;
        }
        for (const StillFace& f : det.detect(pixels.data(), w, orientations))
            std::printf("%d %d %d %d %d\n", k - 4, f.left, f.top, f.right, f.bottom);
    }
    return 0;
}
