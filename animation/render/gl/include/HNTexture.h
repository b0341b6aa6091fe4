// OpenGL textures of the GL renderer: an image as a grid of texture pieces no larger than the
// texture limit (or one piece wrapping a texture name made elsewhere), uploads into pieces,
// one-call 2D and cube-map texture makers, the allowed texture size and the bilinear resizers
// that bring an image down to it. GL calls are made with the display's context current.
#pragma once

#include <cstdint>

struct HNPlayer;
struct YLMemoryManager;

struct HNTexturePiece {
    uint32_t name;
    uint32_t x, y; // position in the whole image, pixels
    int32_t width, height;
    int32_t uploadWidth, uploadHeight;
    uint8_t flag1, flag2;
    uint8_t external; // the name is someone else's: HNTexture_delete leaves it
};

struct HNTexture {
    uint16_t columns;
    uint16_t rows;
    HNPlayer* player;
    HNTexturePiece pieces[1]; // columns x rows, row-major
};

// Each side clamped to the limit on its own.
void HNGLImage_getTextureSize(
    int32_t width, int32_t height, int32_t maximum, int32_t* outWidth, int32_t* outHeight);
// Bilinear resizing into bytes R, G, B, A (target width x height x 4 bytes, the caller's).
// The 32-bit forms read bytes R, G, B, A / A, R, G, B / B, G, R, A; with `unpremultiply` an
// output alpha of 1 to 254 divides the colours by it.
void HNGLImage_makeResizedImage_565RGB(const uint16_t* source, int32_t sourceWidth,
    int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight, uint8_t* target);
void HNGLImage_makeResizedImage_8888RGBA(const uint8_t* source, int32_t sourceWidth,
    int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight, uint8_t* target,
    uint8_t unpremultiply);
void HNGLImage_makeResizedImage_8888ARGB(const uint8_t* source, int32_t sourceWidth,
    int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight, uint8_t* target,
    uint8_t unpremultiply);
void HNGLImage_makeResizedImage_8888BGRA(const uint8_t* source, int32_t sourceWidth,
    int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight, uint8_t* target,
    uint8_t unpremultiply);

// A 2D texture of RGB565 words (2 bytes a pixel) or bytes R, G, B, A (otherwise); a name of 0
// is made, an existing one re-specified. 0 without pixels.
int32_t HNGLImage_makeTexture(
    const void* pixels, int32_t width, int32_t height, int32_t bytesPerPixel, uint32_t* name);
// A cube map from six faces (2 or 4 bytes a pixel, else 0); the name, left bound.
uint32_t HNGLImage_makeTextureCubeMap(
    const void* const faces[6], int32_t width, int32_t height, int32_t bytesPerPixel);

// A grid of pieces of at most `pieceSize` square over a width x height image, names made and
// nothing uploaded; null for an empty image, or (the player stopped with -13) out of memory.
HNTexture* HNTexture_new(
    int32_t width, int32_t height, int32_t pieceSize, int32_t pieceSize2, HNPlayer* player);
// One external piece over a name made elsewhere.
HNTexture* HNTexture_newWithID(int32_t width, int32_t height, uint32_t name, HNPlayer* player);
// Makes the display's context current and deletes the own names; frees the record.
void HNTexture_delete(HNTexture* texture);
HNTexturePiece* HNTexture_piece(HNTexture* texture, int32_t column, int32_t row);

// Uploads of a piece's pixels (piece width x height, tightly packed): alpha bytes, RGB565
// words, bytes R, G, B, A, and RGB565 words followed by an alpha plane (expanded through a
// buffer from the heap; nothing is uploaded when it cannot be had).
void HNTexturePiece_setPixels8(HNTexturePiece* piece, const void* pixels);
void HNTexturePiece_setPixels16(HNTexturePiece* piece, const void* pixels);
void HNTexturePiece_setPixels32(HNTexturePiece* piece, const void* pixels);
void HNTexturePiece_setPixelsRGB565A8(
    HNTexturePiece* piece, const void* pixels, YLMemoryManager* heap);

// Uploads every piece from a whole image of bytes R, G, B, A (width x 4 bytes a row), each
// piece's rows gathered in `scratch` (at least piece width x height x 4 bytes; the raster's
// temporary texture buffer) unless the piece spans whole rows. 0 when a piece needs more
// scratch than given.
[[nodiscard]] int32_t HNTexture_uploadImage32(HNTexture* texture, const uint8_t* pixels,
    int32_t width, uint8_t* scratch, int32_t scratchBytes);
