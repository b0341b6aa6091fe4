// Runs the smile engine's still search on grey images (binary PGM) with one face rectangle
// each, as listed on standard input ("path left top right bottom" per line), and prints one
// line per image: "flag left top right bottom cost" of the smile found (flag 0: none), or
// "error N". The cost is the search's work on that face's mouth patch, which the model alone
// decides: the weak classifiers evaluated over every window of the five scales, each window
// running its stages until one rejects it. The quality test feeds it labelled crops, compares
// its answers with OpenCV's and holds the cost to a bound.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "mmem.h"
#include "pixmora/smile_detection.h"
#include "smile_engine.h"

namespace {

bool ReadPgm(const std::string& path, MLong* width, MLong* height, std::vector<MByte>* pixels)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    if (!(in >> magic >> w >> h >> max) || magic != "P5" || max != 255 || w <= 0 || h <= 0)
        return false;
    in.get();
    pixels->resize(static_cast<size_t>(w) * h);
    in.read(reinterpret_cast<char*>(pixels->data()), static_cast<std::streamsize>(pixels->size()));
    *width = w;
    *height = h;
    return static_cast<size_t>(in.gcount()) == pixels->size();
}

// Weak classifiers evaluated on the patch the engine's last call integrated, at the stages that
// call used.
long SearchCost(MHandle engine)
{
    smile::SmileCascade* cascade = static_cast<smile::SmileEngine*>(engine)->smile;
    long cost = 0;
    for (MLong scale = smile::kSearchScales - 1; scale >= 0; scale--) {
        smile::afOneTimeForSetImages(cascade, scale);
        smile::afSetImagesForHaarClassifierCascade(cascade, scale);
        smile::SmileGrid grid;
        smile::SmileGridOf(scale, &grid);
        for (MLong j = 0; j < grid.rowCount; j++)
            for (MLong k = 0; k < grid.columnCount; k++) {
                MLong stage = smile::afRunHaarClassifierCascade(
                    cascade, grid.columns[k], grid.rows[j], nullptr);
                MLong run = stage == -1 ? cascade->stagesInUse : stage;
                for (MLong s = 0; s < run && s < cascade->stageCount; s++)
                    cost += cascade->stages[s].count;
            }
    }
    return cost;
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments: engine type (default 0), kids priority (default 0: the smile model alone).
    MLong type = argc > 1 ? std::atoi(argv[1]) : 0;
    MLong kids = argc > 2 ? std::atoi(argv[2]) : 0;
    std::vector<MByte> buffer(4 << 20);
    MHandle arena = MMemMgrCreate(buffer.data(), static_cast<MLong>(buffer.size()));
    MHandle engine = nullptr;
    if (KSSD_InitSmileEngine(arena, &engine, type) != MOK) {
        std::fprintf(stderr, "smile engine could not start\n");
        return 1;
    }
    if (KSSD_SetKidsPriority(engine, kids) != MOK) {
        std::fprintf(stderr, "KSSD_SetKidsPriority failed\n");
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream fields(line);
        std::string path;
        SmileRect face{};
        if (!(fields >> path >> face.left >> face.top >> face.right >> face.bottom))
            continue;
        MLong width, height;
        std::vector<MByte> pixels;
        if (!ReadPgm(path, &width, &height, &pixels)) {
            std::printf("error read\n");
            continue;
        }
        OFFSCREEN image{};
        image.i32Width = width;
        image.i32Height = height;
        image.u32PixelArrayFormat = 5; // planar: the first plane is the luma plane
        image.pixelArray.planar.lLinebytesArray[0] = width;
        image.pixelArray.planar.pPixelArray[0] = pixels.data();
        MLong orientation = 1;
        SmileFaceList faces{&face, &orientation, 1};
        SmileResult result{};
        MRESULT status
            = KSSD_SmileDetect_STATICIMG(arena, engine, &image, &faces, &result, nullptr, nullptr);
        if (status != MOK) {
            std::printf("error %d\n", static_cast<int>(status));
            continue;
        }
        const SmileRect& s = result.rects[0];
        std::printf("%d %d %d %d %d %ld\n", static_cast<int>(result.flags[0]),
            static_cast<int>(s.left), static_cast<int>(s.top), static_cast<int>(s.right),
            static_cast<int>(s.bottom), SearchCost(engine));
    }
    std::fflush(stdout);
    return KSSD_UninitSmileEngine(arena, &engine) == MOK ? 0 : 1;
}
