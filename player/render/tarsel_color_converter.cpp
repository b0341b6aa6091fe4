// The engine's colour conversions: planar, semi-planar, tiled and interleaved YUV to RGB565
// (BT.601 video range, 8 fractional bits, two pixels per 32-bit store) and two YUV repackings.
#include "tarsel_color_converter.h"

#include <android/log.h>

#include <cstring>

namespace android {

namespace {

// Each YUV to RGB565 routine walks the picture two pixels at a time: yuv does the matrix
// arithmetic, pack clamps through the table and joins the channels, and store32 writes both pixels
// at once. convert chooses the routine from the source and destination formats. The routines take
// tightly packed sources and find the chroma planes from width and height alone, so both must
// match the real layout of src. Rows or columns that do not fill a pair need even sizes to be
// covered.
constexpr int kClipLow = 278;
// Covers results from -278 to 535. The widest channel is yy + 517 * du: y = 0, u = 0 gives -70944
// / 256 = -277, and y = 255, u = 255 gives 136881 / 256 = 534. A change to the factors in yuv must
// be checked against these limits.
constexpr int kClipSize = 814;

// Division by 256 that truncates toward zero, as the conversion arithmetic wants.
inline int div256(int v) { return (v < 0 ? v + 255 : v) >> 8; }

// Channel values before clamping; they may be negative or above 255 and serve as indexes into the
// clip table.
struct Rgb {
    int r, g, b;
};

inline Rgb yuv(int y, int u, int v)
{
    // Luma 16 is black and 235 is near white: 298 * 219 = 65262, which div256 turns into 254 when
    // u and v are 128.
    const int yy = 298 * (y - 16);
    const int du = u - 128;
    const int dv = v - 128;
    return {div256(yy + 409 * dv), div256(yy - 100 * du - 208 * dv), div256(yy + 517 * du)};
}

inline uint32_t pack(const uint8_t* clip, int hi, int g, int lo)
{
    // The clamped channels are cut to 5, 6 and 5 bits. clip must be the pointer from initClip,
    // because the indexes can be negative.
    return (static_cast<uint32_t>(clip[hi] >> 3) << 11) | (static_cast<uint32_t>(clip[g] >> 2) << 5)
        | static_cast<uint32_t>(clip[lo] >> 3);
}

inline uint32_t pair565(const uint8_t* clip, int y0, int y1, int u, int v)
{
    const Rgb a = yuv(y0, u, v);
    const Rgb b = yuv(y1, u, v);
    // Both pixels share one chroma pair. The left pixel sits in the low half, so on a
    // little-endian machine it comes first in memory.
    return pack(clip, a.r, a.g, a.b) | (pack(clip, b.r, b.g, b.b) << 16);
}

// memcpy makes the store work at any address, with no alignment demand on p.
inline void store32(uint8_t* p, uint32_t w) { memcpy(p, &w, 4); }

bool skips_ok(int width, int srcSkip, int dstSkip)
{
    // The source may have no padding, and a destination row must hold 2 bytes per pixel and be a
    // multiple of 4 bytes. Callers return without writing anything when this fails.
    return srcSkip == 0 && dstSkip >= 2 * width && dstSkip % 4 == 0;
}

// Tile number of tile (x, y) in a frame n tiles across and m down (64 x 32 tiles in Z order).
size_t tile_pos(int x, int y, int n, int m)
{
    // Two tile rows are numbered together. With n = 4, row 0 holds tiles 0 1 6 7 and row 1 holds 2
    // 3 4 5. When m is odd the last row has no partner and is numbered straight through. n must be
    // even, which convertNV12Tile ensures with its rounded stride.
    int pos;
    if ((y & 1) == 0) {
        if ((m & 1) != 0 && y == m - 1) {
            pos = y * n + x;
        } else {
            pos = y * n + ((x + 2) & ~3) + x;
        }
    } else {
        pos = (y & ~1) * n + 2 + (x & ~3) + x;
    }
    return static_cast<size_t>(pos);
}

} // namespace

TarselColorConverter::TarselColorConverter(uint32_t source, uint32_t destination)
    : m_source(source), m_destination(destination)
{ }

TarselColorConverter::~TarselColorConverter() { delete[] m_clip; }

bool TarselColorConverter::isValid() const
{
    // Source and destination are tested separately; which pairs can be converted is settled in
    // convert.
    if (m_destination != TARSEL_COLOR_16bitRGB565 && m_destination != TARSEL_COLOR_CbYCrY) {
        return false;
    }
    switch (m_source) {
    case TARSEL_COLOR_CbYCrY:
    case TARSEL_COLOR_16bitRGB565:
    case TARSEL_COLOR_YUV420Planar:
    case TARSEL_COLOR_QCOM_YUV420SemiPlanar:
    case TARSEL_COLOR_QCOM_NV12Tile:
        return true;
    default:
        return false;
    }
}

uint8_t* TarselColorConverter::initClip()
{
    // Built once per converter, then reused for each later frame. Index 277 holds the value for
    // -1, which is 0, and index 534 holds the one for 256, which is 255.
    if (m_clip == nullptr) {
        m_clip = new uint8_t[kClipSize];
        for (int i = 0; i < kClipSize; ++i) {
            const int v = i - kClipLow;
            m_clip[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
    return m_clip + kClipLow;
}

void TarselColorConverter::convert(
    int width, int height, const void* src, int srcSkip, void* dst, int dstSkip)
{
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    if (m_destination == TARSEL_COLOR_16bitRGB565) {
        switch (m_source) {
        case TARSEL_COLOR_YUV420Planar:
            convertYUV420Planar(width, height, src, srcSkip, dst, dstSkip);
            return;
        case TARSEL_COLOR_CbYCrY:
            convertCbYCrY(width, height, src, srcSkip, dst, dstSkip);
            return;
        case TARSEL_COLOR_QCOM_YUV420SemiPlanar:
            convertQCOMYUV420SemiPlanar(width, height, src, srcSkip, dst, dstSkip);
            return;
        case TARSEL_COLOR_QCOM_NV12Tile:
            convertNV12Tile(width, height, src, srcSkip, dst, dstSkip);
            return;
        case TARSEL_COLOR_16bitRGB565:
            memcpy(dst, src, w * 2 * h);
            return;
        default:
            break;
        }
    } else if (m_destination == TARSEL_COLOR_CbYCrY) {
        if (m_source == TARSEL_COLOR_YUV420Planar) {
            convertYUV420ToYUV422(width, height, src, dst);
            return;
        }
        if (m_source == TARSEL_COLOR_CbYCrY) {
            memcpy(dst, src, w * 2 * h);
            return;
        }
    } else if (m_destination == TARSEL_COLOR_QCOM_YUV420SemiPlanar) {
        if (m_source == TARSEL_COLOR_YUV420Planar) {
            convertYUV420ToNV12(width, height, src, dst);
            return;
        }
        if (m_source == TARSEL_COLOR_QCOM_YUV420SemiPlanar) {
            memcpy(dst, src, w * h * 3 / 2);
            return;
        }
    }
    __android_log_print(
        ANDROID_LOG_ERROR, "TarselColorConverter", "Should not be here. Unknown color conversion.");
}

void TarselColorConverter::convertYUV420Planar(
    int width, int height, const void* src, int srcSkip, void* dst, int dstSkip)
{
    if (!skips_ok(width, srcSkip, dstSkip)) {
        return;
    }
    const uint8_t* clip = initClip();
    const size_t w = static_cast<size_t>(width);
    const uint8_t* y = static_cast<const uint8_t*>(src);
    // The planes follow one another: for 320 x 240, U starts at byte 76800 and V at 96000.
    const uint8_t* u = y + w * static_cast<size_t>(height);
    const uint8_t* v = u + (w / 2) * static_cast<size_t>(height / 2);
    uint8_t* out = static_cast<uint8_t*>(dst);
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x + 1 < width; x += 2) {
            store32(out + 2 * x, pair565(clip, y[x], y[x + 1], u[x / 2], v[x / 2]));
        }
        y += w;
        // One chroma row serves two picture rows, so U and V move on only after the odd ones.
        if ((row & 1) != 0) {
            u += w / 2;
            v += w / 2;
        }
        out += dstSkip;
    }
}

void TarselColorConverter::convertCbYCrY(
    int width, int height, const void* src, int srcSkip, void* dst, int dstSkip)
{
    if (!skips_ok(width, srcSkip, dstSkip)) {
        return;
    }
    const uint8_t* clip = initClip();
    const uint8_t* in = static_cast<const uint8_t*>(src);
    uint8_t* out = static_cast<uint8_t*>(dst);
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x + 1 < width; x += 2) {
            const uint8_t* g = in + 2 * x;
            // Four bytes hold U, Y0, V, Y1 for two pixels, so each row has its own chroma.
            store32(out + 2 * x, pair565(clip, g[1], g[3], g[0], g[2]));
        }
        in += 2 * static_cast<size_t>(width);
        out += dstSkip;
    }
}

void TarselColorConverter::convertQCOMYUV420SemiPlanar(
    int width, int height, const void* src, int srcSkip, void* dst, int dstSkip)
{
    if (!skips_ok(width, srcSkip, dstSkip)) {
        return;
    }
    const uint8_t* clip = initClip();
    const size_t w = static_cast<size_t>(width);
    const uint8_t* y = static_cast<const uint8_t*>(src);
    const uint8_t* c = y + w * static_cast<size_t>(height);
    uint8_t* out = static_cast<uint8_t*>(dst);
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x + 1 < width; x += 2) {
            // c0 stands where U does and c1 where V does, but the 517-term lands in the top
            // five bits and the 409-term in the low five.
            const Rgb a = yuv(y[x], c[x], c[x + 1]);
            const Rgb b = yuv(y[x + 1], c[x], c[x + 1]);
            store32(out + 2 * x, pack(clip, a.b, a.g, a.r) | (pack(clip, b.b, b.g, b.r) << 16));
        }
        y += w;
        // An interleaved chroma row is as long as a luma row, w bytes, and again serves two
        // picture rows.
        if ((row & 1) != 0) {
            c += w;
        }
        out += dstSkip;
    }
}

void TarselColorConverter::convertNV12Tile(
    int width, int height, const void* src, int srcSkip, void* dst, int dstSkip)
{
    if (!skips_ok(width, srcSkip, dstSkip) || width <= 0 || height <= 0) {
        return;
    }
    const uint8_t* clip = initClip();
    const int across = ((width - 1) >> 6) + 1;
    const int down = ((height - 1) >> 5) + 1;
    const int chromaDown = (((height / 2) - 1) >> 5) + 1;
    // Tiles are stored for an even number across: 320 pixels need 5 tiles, but each row takes up
    // 6.
    const int stride = (across + 1) & ~1;
    // A tile is 64 x 32 = 2048 bytes. Chroma starts on a multiple of 8192 bytes, or four tiles:
    // 320 x 160 has 6 * 5 = 30 tiles, so 61440 is rounded up to 65536.
    size_t lumaSize = 2048u * static_cast<size_t>(stride * down);
    if ((stride * down) % 4 != 0) {
        lumaSize = (lumaSize + 8191) & ~static_cast<size_t>(8191);
    }
    const uint8_t* luma = static_cast<const uint8_t*>(src);
    const uint8_t* chroma = luma + lumaSize;
    uint8_t* rowStart = static_cast<uint8_t*>(dst);
    for (int ty = 0; ty < down; ++ty) {
        // Tiles at the bottom and right edges may reach past the picture, so only the visible part
        // is converted.
        const int rows = height - 32 * ty < 32 ? height - 32 * ty : 32;
        for (int tx = 0; tx < across; ++tx) {
            const int cols = width - 64 * tx < 64 ? width - 64 * tx : 64;
            const uint8_t* ly = luma + 2048 * tile_pos(tx, ty, stride, down);
            // One chroma tile serves two luma tile rows. An odd tile row starts halfway into it,
            // at 16 lines of 64 bytes = 1024.
            const uint8_t* cy = chroma + 2048 * tile_pos(tx, ty >> 1, stride, chromaDown)
                + ((ty & 1) != 0 ? 1024 : 0);
            uint8_t* out = rowStart + 128 * static_cast<size_t>(tx);
            for (int r = 0; r < rows; ++r) {
                for (int x = 0; x + 1 < cols; x += 2) {
                    store32(out + 2 * x, pair565(clip, ly[x], ly[x + 1], cy[x], cy[x + 1]));
                }
                out += dstSkip;
                ly += 64;
                if ((r & 1) != 0) {
                    cy += 64;
                }
            }
        }
        rowStart += 64 * static_cast<size_t>(width);
    }
}

void TarselColorConverter::convertYUV420ToYUV422(int width, int height, const void* src, void* dst)
{
    const size_t w = static_cast<size_t>(width);
    const uint8_t* y = static_cast<const uint8_t*>(src);
    const uint8_t* u = y + w * static_cast<size_t>(height);
    const uint8_t* v = u + (w / 2) * static_cast<size_t>(height / 2);
    uint8_t* out = static_cast<uint8_t*>(dst);
    // Two rows are made per pass from the same chroma row. Since whole groups of four pixels are
    // written, width should be a multiple of 4 and height even.
    for (int row = 0; row + 1 < height; row += 2) {
        const uint8_t* y0 = y + w * static_cast<size_t>(row);
        const uint8_t* y1 = y0 + w;
        const uint8_t* ur = u + (w / 2) * static_cast<size_t>(row / 2);
        const uint8_t* vr = v + (w / 2) * static_cast<size_t>(row / 2);
        uint8_t* o0 = out + 2 * w * static_cast<size_t>(row);
        uint8_t* o1 = o0 + 2 * w;
        for (int g = 0; g < width / 4; ++g) {
            const uint8_t u0 = ur[2 * g], u1 = ur[2 * g + 1];
            const uint8_t v0 = vr[2 * g], v1 = vr[2 * g + 1];
            for (int k = 0; k < 2; ++k) {
                const uint8_t* yy = (k == 0 ? y0 : y1) + 4 * g;
                uint8_t* o = (k == 0 ? o0 : o1) + 8 * g;
                // Four pixels take 8 bytes in the order U Y V Y. Chroma is repeated for the second
                // row, not interpolated.
                const uint8_t bytes[8] = {u0, yy[0], v0, yy[1], u1, yy[2], v1, yy[3]};
                memcpy(o, bytes, 8);
            }
        }
    }
}

void TarselColorConverter::convertYUV420ToNV12(int width, int height, const void* src, void* dst)
{
    // Destination rows start 4096 bytes apart whatever the width, so width must not exceed that,
    // and dst must have room for h + h / 2 such rows. With 240 rows the chroma starts at byte
    // 983040.
    constexpr size_t kStride = 4096;
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const uint8_t* y = static_cast<const uint8_t*>(src);
    const uint8_t* u = y + w * h;
    const uint8_t* v = u + (w / 2) * (h / 2);
    uint8_t* out = static_cast<uint8_t*>(dst);
    for (size_t row = 0; row < h; ++row) {
        memcpy(out + kStride * row, y + w * row, w);
    }
    uint8_t* c = out + kStride * h;
    for (size_t row = 0; row < h / 2; ++row) {
        uint8_t* o = c + kStride * row;
        for (size_t x = 0; x < w / 2; ++x) {
            // The separate planes are merged into U, V byte pairs, giving w bytes per chroma row
            // for an even width.
            o[2 * x] = u[(w / 2) * row + x];
            o[2 * x + 1] = v[(w / 2) * row + x];
        }
    }
}

} // namespace android
