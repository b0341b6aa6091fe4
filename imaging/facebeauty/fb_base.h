// The face beautifier's shared base: the internal image record and its operations, integral
// images and the box filter, selection and histograms, the mirror fill and the thin wrappers
// over the arena through which every allocation of the engine goes.
#pragma once

#include "mmem.h"
#include "quavix_types.h"

// Results shared by every module of the beautifier.
constexpr MLong FB_OK = 0;
constexpr MLong FB_ERR_PARAM = -2;
constexpr MLong FB_ERR_FORMAT = -101;
constexpr MLong FB_ERR_SIZE = -102;
constexpr MLong FB_ERR_EMPTY_BLOCK = -103;
constexpr MLong FB_ERR_MEMORY = -201;
constexpr MLong FB_ERR_NOISE_PEAK = -502;
constexpr MLong FB_ERR_SAMPLE_TYPE = -701;
constexpr MLong FB_ERR_FILTER_FLAGS = -801;
constexpr MLong FB_ERR_MASK = -1000;
constexpr MLong FB_ERR_NO_SKIN = -1001;
constexpr MLong FB_ERR_POSITION = -1101;

// Internal format codes (bit fields: channels in bits 0-3, bytes per sample in bits 4-7,
// signed samples bit 8, planar bit 28, family in bits 24-31 without the planar bit).
constexpr MDWord FB_GRAY = 0x10000011;
constexpr MDWord FB_YUV3 = 0x13;
constexpr MDWord FB_RGB565 = 0x1400013;
constexpr MDWord FB_YUV444P = 0x10000013;
constexpr MDWord FB_YUV444P_B = 0x10200013;
constexpr MDWord FB_YUYV = 0x20000013;
constexpr MDWord FB_UYVY = 0x21000013;
constexpr MDWord FB_Y8C44 = 0x22000013;
constexpr MDWord FB_Y2C11 = 0x23000013;
constexpr MDWord FB_Y1VY0U = 0x24000013;
constexpr MDWord FB_YUV422P = 0x30000013;
constexpr MDWord FB_YUV420P = 0x50000013;
constexpr MDWord FB_NV12 = 0x51000013;
constexpr MDWord FB_NV21 = 0x52800013;

// Sample type codes.
constexpr MLong FB_U8 = 16;
constexpr MLong FB_I8 = 272;
constexpr MLong FB_U16 = 32;

inline MLong fbChannels(MDWord f) { return MLong(f & 0xf); }
inline MLong fbSampleBytes(MDWord f) { return MLong((f >> 4) & 0xf); }
inline bool fbPlanar(MDWord f) { return (f & 0x10000000u) != 0; }
inline MDWord fbFamily(MDWord f) { return (f >> 24) & ~0x10u; }

// The internal image record: the same words as the API's OFFSCREEN. A packed image (or a
// planar one given as one buffer) uses the packed form: line bytes and buffer pointer.
struct fb15Image {
    MLong width;
    MLong height;
    MDWord format;
    union {
        struct {
            MLong lineBytes;
            MByte* buffer;
        } packed;
        struct {
            MLong pitch[4];
            MByte* plane[4];
        } planar;
    } px;
};

// Integral tables and box filter.
void fb15Integral(const MByte* samples, MLong lineBytes, MLong type, MWord* sums, MDWord* squares,
    MLong rowLength, MLong width, MLong height);
void fb15Integral_UINT32(const MByte* samples, MLong lineBytes, MLong type, MDWord* sums,
    MDWord* squares, MLong rowLength, MLong width, MLong height);
[[nodiscard]] MLong fb15SmoothBlock(MHandle arena, const MByte* source, MLong sourceLine,
    MLong sourceType, MByte* destination, MLong destinationLine, MLong destinationType, MLong width,
    MLong height, MLong box);

// Image operations.
[[nodiscard]] MLong fb15ImgCreate(
    MHandle arena, fb15Image* image, MDWord format, MLong width, MLong height);
void fb15ImgRelease(MHandle arena, fb15Image* image);
[[nodiscard]] MLong fb15ImgChunky2Plannar(fb15Image* image);
[[nodiscard]] MLong fb15ImgCpy(const fb15Image* source, fb15Image* destination);
[[nodiscard]] MLong fb15ImgOffset(fb15Image* image, MLong x, MLong y);
MLong fb15ImgSet(const fb15Image* image, MLong value);
MDWord fb15ImgGetPixel(const fb15Image* image, MLong x, MLong y);
// Pixels (0, y), (xStep, y), ... (count of them) as fb15ImgGetPixel gives them, three bytes
// each (Y, U, V).
void fb15ImgSampleRow(const fb15Image* image, MLong y, MLong xStep, MLong count, MByte* out);
void fb15ImgSetPixel(const fb15Image* image, MLong x, MLong y, MDWord colour);
MLong fb15ImgZoom(const fb15Image* source, const fb15Image* destination);
MLong fb15ImgAlign(MDWord format, MLong width);
MLong fb15ImgThresh(const MByte* source, MLong sourceLine, MByte* destination,
    MLong destinationLine, MLong width, MLong height, MLong threshold, MLong kind);
MLong fb15ImgTune(const MByte* source, MLong sourceLine, MLong sourceType, MByte* destination,
    MLong destinationLine, MLong destinationType, MLong width, MLong height, MLong offset,
    MLong gain);
[[nodiscard]] MLong fb15ImgMulti(const MByte* source, MLong sourceLine, MLong sourceType,
    MByte* destination, MLong destinationLine, MLong destinationType, MLong width, MLong height,
    MLong gain);
[[nodiscard]] MLong fb15ImgAdd(const MByte* a, MLong aLine, MLong aType, const MByte* b,
    MLong bLine, MLong bType, MByte* destination, MLong destinationLine, MLong destinationType,
    MLong width, MLong height);
[[nodiscard]] MLong fb15ImgSubtract(const MByte* a, MLong aLine, MLong aType, const MByte* b,
    MLong bLine, MLong bType, MByte* destination, MLong destinationLine, MLong destinationType,
    MLong width, MLong height);
void fb15ImgSubtract_U8_U8_I8_ARM(const MByte* a, MLong aLine, const MByte* b, MLong bLine,
    MByte* out, MLong outLine, MLong width, MLong height);
void fb15ImgAdd_U8_I8_U8_ARM(const MByte* a, MLong aLine, const MByte* b, MLong bLine, MByte* out,
    MLong outLine, MLong width, MLong height);
void fb15ImgMultiConst_I8_ARM(const MByte* source, MLong sourceLine, MByte* out, MLong outLine,
    MLong width, MLong height, MLong factor);

// Selection and histograms.
MLong fb15FindMidian(void* array, MLong count, MLong type);
MLong fb15FindMaxIndex(const MWord* array, MLong count, MLong type);
MLong fb15FindMax(const MWord* array, MLong count, MLong type);
MLong fb15FindHistMidian(const MWord* histogram, MLong count);
// Lomuto partitions of [lo, hi] about the last element; the pivot's final index.
MLong Partition_U8(MByte* array, MLong lo, MLong hi);
MLong Partition_U16(MWord* array, MLong lo, MLong hi);

// Memory (arena handle 0 is the heap).
MPVoid fb15JMemAlloc(MHandle arena, MLong bytes);
void fb15JMemFree(MHandle arena, MPVoid pointer);
void fb15JMemSet(MPVoid pointer, MLong value, MLong bytes);
void fb15JMemCpy(MPVoid destination, const void* source, MLong bytes);
void fb15JImgMemCpy(MByte* destination, MLong destinationLine, const MByte* source,
    MLong sourceLine, MLong rowBytes, MLong rows);
MLong fb15JMemLength(MLong bytes);
MHandle fb15JMemMgrCreate(MPVoid buffer, MLong bytes);
void fb15JMemMgrDestroy(MHandle arena);

// Mirror fill of a 1-byte-sample buffer around the rectangle (left, top, right, bottom;
// right and bottom exclusive).
struct fb15MarginRect {
    MLong left, top, right, bottom;
};
void fb15MirrorFill(MByte* data, MLong width, MLong height, MLong lineLength, MDWord format,
    const fb15MarginRect* rect);

inline MLong fbMax(MLong a, MLong b) { return a > b ? a : b; }
inline MLong fbMin(MLong a, MLong b) { return a < b ? a : b; }
// The largest k with 2^k <= v (0 for v <= 1).
inline int fbFloorLog2(MLong v)
{
    int k = 0;
    while (v > 1) {
        v >>= 1;
        ++k;
    }
    return k;
}
inline MLong fbClampU8(MLong v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline MLong fbClampI8(MLong v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }
