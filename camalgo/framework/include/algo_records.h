// Records that carry detected faces and the tracked object between the camera HAL and the
// algorithm objects, copied whole: little-endian 32-bit words, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

struct FaceRectangle {
    uint32_t width;
    uint32_t height;
    uint32_t x;
    uint32_t y;
    int32_t smiling; // preview faces only
    uint32_t smileWidth;
    uint32_t smileHeight;
    uint32_t smileX;
    uint32_t smileY;
};
static_assert(sizeof(FaceRectangle) == 36);

constexpr int kFaceArraySlots = 10;

struct FaceArray {
    uint32_t imageWidth;
    uint32_t imageHeight;
    FaceRectangle faces[kFaceArraySlots];
    int32_t faceCount;
    int32_t orientation; // 0..3 for the engine's codes 1..4; 4 when unknown
    uint32_t changeCount;
};
static_assert(sizeof(FaceArray) == 380);
static_assert(offsetof(FaceArray, faceCount) == 368);
static_assert(offsetof(FaceArray, orientation) == 372);
static_assert(offsetof(FaceArray, changeCount) == 376);

struct ObjectRectangle {
    int32_t width; // 0 when nothing is tracked
    int32_t height;
    int32_t x;
    int32_t y;
    uint32_t changeCount;
};
static_assert(sizeof(ObjectRectangle) == 20);
