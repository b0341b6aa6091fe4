// Test frames for the face engine's interface: RGB scenes built from the astronaut photograph of
// python3-skimage (its face pasted, scaled, quarter-turned, over a textured background) and
// their conversion into every pixel format the engine reads, each into a buffer of exactly the
// frame's size so that a read past the frame is caught.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "face_records.h"

struct RgbImage {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb; // R, G, B per pixel
};

// The astronaut photograph (512 x 512) and its hand-labelled face box.
const char* AstronautPath();
bool LoadRgbPng(const char* path, RgbImage* out);
constexpr FaceRect kAstronautFace = {168, 60, 264, 160};

// A scene of width x height over a smooth, slightly textured background.
RgbImage MakeBackground(int32_t width, int32_t height, uint32_t seed);
// Pastes the astronaut's head (the face box with a margin) scaled so that the face box is
// `faceSize` pixels wide, with the face box's top-left corner at (x, y), turned by quarter
// turns clockwise; returns the face box in the scene (clipped to the scene).
FaceRect PasteFace(RgbImage* scene, const RgbImage& photo, int32_t faceSize, int32_t x, int32_t y,
    int32_t quarterTurns = 0);

// The scene in a pixel format, lineBytes as the engine expects (planar formats: width).
std::vector<uint8_t> ConvertRgb(const RgbImage& scene, int32_t format, int32_t* lineBytes);

double IoU(const FaceRect& a, const FaceRect& b);
