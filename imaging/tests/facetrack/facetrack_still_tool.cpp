// Runs the face detector on grey PGM images and prints one line per face:
// "<image index> <left> <top> <right> <bottom>". Used by the detection-quality check.
// Usage: facetrack_still_tool [--engine] FACE_SCALE MAX_FACES ORIENTATIONS image.pgm...
//        (ORIENTATIONS like "1" or "123": the passes to run on every image). With --engine
//        every image goes through the engine's exported still search instead (planar 4:2:0 with
//        neutral chroma, an engine made for the image's size; "123" lets it turn).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "facetrack_still_harness.h"
#include "mmem.h"
#include "pixmora/face_tracking.h"

namespace {

int runEngine(int argc, char** argv)
{
    const int faceScale = std::atoi(argv[1]);
    const int maxFaces = std::atoi(argv[2]);
    const bool turn = std::string(argv[3]).find('2') != std::string::npos;
    std::vector<uint8_t> buffer(16u << 20);
    for (int k = 4; k < argc; ++k) {
        std::vector<uint8_t> pixels;
        int32_t w, h;
        if (!readPgm(argv[k], &pixels, &w, &h)) {
            std::fprintf(stderr, "cannot read %s\n", argv[k]);
            return 1;
        }
        const int32_t ew = w & ~1, eh = h & ~1;
        std::vector<uint8_t> yuv(static_cast<size_t>(ew) * eh * 3 / 2, 128);
        for (int32_t y = 0; y < eh; ++y)
            std::memcpy(&yuv[static_cast<size_t>(y) * ew], &pixels[static_cast<size_t>(y) * w],
                static_cast<size_t>(ew));
        MHandle arena = MMemMgrCreate(buffer.data(), static_cast<MLong>(buffer.size()));
        const FaceImageInfo info = {ew, eh, PAF_YUV420, ew};
        FaceDetectResult result{};
        FaceEngineHandle* engine = nullptr;
        MRESULT r = KMFPAF_InitialFaceEngine(
            arena, &info, &result, &engine, turn ? 1 : 3, faceScale, maxFaces);
        if (r == MOK)
            r = KMFPAF_StillImageFaceDetection(
                arena, engine, yuv.data(), &result, &info, nullptr, nullptr, nullptr, nullptr);
        if (r != MOK) {
            std::fprintf(stderr, "still search of %dx%d failed: %d\n", w, h, static_cast<int>(r));
            return 1;
        }
        for (MLong f = 0; f < result.count; ++f)
            std::printf("%d %d %d %d %d\n", k - 4, static_cast<int>(result.rects[f].left),
                static_cast<int>(result.rects[f].top), static_cast<int>(result.rects[f].right),
                static_cast<int>(result.rects[f].bottom));
        (void)KMFPAF_UninitialFaceEngine(arena, &engine, &result.rects); // MOK whatever it held
        MMemMgrDestroy(arena);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--engine")
        return runEngine(argc - 1, argv + 1);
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
