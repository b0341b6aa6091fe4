// Test support for the face detector: runs one detection pass over an 8-bit grey image with the
// engine's own set-up, searches and post-processing, standing in for the front ends and the
// per-frame driver (the detection image is the grey image zoomed nearest-neighbour, the search
// mask searches everywhere). Used by the detector tests, the quality check and the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "face_records.h"

struct StillFace {
    int32_t left, top, right, bottom;
    int32_t orientation;
};

struct StillDetector {
    std::vector<uint8_t> arenaBuffer;
    void* arena = nullptr;
    FaceEngineHandle* handle = nullptr;
    FaceDetectResult result{};
    struct afMemStorage* storage = nullptr;
    int32_t width = 0, height = 0;

    // 0 on success, else the set-up's code.
    int32_t open(int32_t width, int32_t height, int32_t faceScale, int32_t maxFaces,
        size_t arenaBytes = 16u << 20);
    // One full detection pass per orientation on a grey image of the opened size; a face found
    // in several orientations is reported once.
    std::vector<StillFace> detect(
        const uint8_t* grey, int32_t lineBytes, const std::vector<int32_t>& orientations = {1});
    void close();
    ~StillDetector() { close(); }
};

// Reads a binary PGM (P5, maxval 255); empty on failure.
bool readPgm(const char* path, std::vector<uint8_t>* pixels, int32_t* width, int32_t* height);
