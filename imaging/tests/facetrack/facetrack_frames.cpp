// Test frames for the face engine's interface (see facetrack_frames.h).
#include "facetrack_frames.h"

#include <png.h>

#include <algorithm>

// Makes test frames whose face position is known in advance. LoadRgbPng fills the photograph,
// MakeBackground allocates the scene, PasteFace draws into that scene and returns the box to
// expect, and ConvertRgb encodes the finished scene, so pasting has to come before converting. IoU
// then scores a found box against the expected one. Boxes have inclusive corners throughout, so a
// width is right - left + 1. The functions share no state, and equal arguments give equal frames.
const char* AstronautPath() { return "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"; }

// Size fields are written last, so after a failed decode the pixel buffer may already be resized
// while width and height keep their old values. Use the image only when this returns true.
bool LoadRgbPng(const char* path, RgbImage* out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path))
        return false;
    // The format must be set before PNG_IMAGE_SIZE, which computes the byte count from it; row
    // stride 0 below then means tightly packed rows, as the pixel indexing here assumes.
    image.format = PNG_FORMAT_RGB;
    out->rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr))
        return false;
    out->width = static_cast<int32_t>(image.width);
    out->height = static_cast<int32_t>(image.height);
    return true;
}

// The noise generator steps once per pixel in row order, so a seed repeats its texture only at the
// same size. Unsigned wrap-around is intended in its arithmetic.
RgbImage MakeBackground(int32_t width, int32_t height, uint32_t seed)
{
    RgbImage img;
    img.width = width;
    img.height = height;
    img.rgb.resize(static_cast<size_t>(width) * height * 3);
    uint32_t s = seed * 2654435761u + 1;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            s = s * 1664525u + 1013904223u;
            // Takes four high bits, giving noise from -8 to 7; the same n goes to all three
            // channels, so it changes brightness more than hue.
            const int n = static_cast<int>((s >> 24) & 15) - 8;
            uint8_t* p = &img.rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(std::clamp(60 + (x * 80) / width + n, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(90 + (y * 60) / height + n, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(120 + n, 0, 255));
        }
    return img;
}

// Walks the output pixels and looks each one up in the photograph, so scaling leaves no holes.
// With the 97 pixel wide face box, margin is 32 and side 161; faceSize 48 gives an output square
// of 161 * 48 / 97 = 79 pixels, starting 15 pixels left of and above (x, y).
FaceRect PasteFace(
    RgbImage* scene, const RgbImage& photo, int32_t faceSize, int32_t x, int32_t y, int32_t turns)
{
    const FaceRect f = kAstronautFace;
    const int32_t fw = f.right - f.left + 1;
    const int32_t margin = fw / 3;
    const int32_t sx0 = f.left - margin, sy0 = f.top - margin;
    const int32_t side = fw + 2 * margin; // source square
    const int32_t out = side * faceSize / fw;
    const int32_t ox = x - margin * faceSize / fw, oy = y - margin * faceSize / fw;
    for (int32_t j = 0; j < out; ++j)
        for (int32_t i = 0; i < out; ++i) {
            const int32_t tx = ox + i, ty = oy + j;
            if (tx < 0 || ty < 0 || tx >= scene->width || ty >= scene->height)
                continue;
            // Source pixel of output (i, j) turned back by the quarter turns.
            int32_t u = i, v = j;
            // One turn maps output (0, 0) to source (0, out - 1): the bottom-left corner moves to
            // the top left, which is clockwise. The mask makes 4 the same as 0 and -1 the same as
            // 3.
            for (int32_t t = 0; t < (turns & 3); ++t) {
                const int32_t nu = v, nv = out - 1 - u;
                u = nu;
                v = nv;
            }
            const int32_t px = sx0 + u * side / out, py = sy0 + v * side / out;
            if (px < 0 || py < 0 || px >= photo.width || py >= photo.height)
                continue;
            const uint8_t* s = &photo.rgb[(static_cast<size_t>(py) * photo.width + px) * 3];
            uint8_t* d = &scene->rgb[(static_cast<size_t>(ty) * scene->width + tx) * 3];
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    // The box is a square of faceSize whatever the source box's height. If it lies wholly outside
    // the scene, clipping leaves right < left or bottom < top.
    FaceRect r = {x, y, x + faceSize - 1, y + faceSize - 1};
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, scene->width - 1);
    r.bottom = std::min(r.bottom, scene->height - 1);
    return r;
}

namespace {

struct Yuv {
    int y, u, v;
};

// Fixed-point weights scaled by 256. The luma weights add up to 256, so white stays 255, and each
// chroma row adds up to 0, so any grey gives u = v = 128.
Yuv toYuv(const uint8_t* p)
{
    const int r = p[0], g = p[1], b = p[2];
    return {(77 * r + 150 * g + 29 * b) >> 8, ((-43 * r - 85 * g + 128 * b) >> 8) + 128,
        ((128 * r - 107 * g - 21 * b) >> 8) + 128};
}

uint8_t clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

} // namespace

// An unknown format returns an empty buffer and leaves *lineBytes untouched, so callers should
// test the result before using the stride.
std::vector<uint8_t> ConvertRgb(const RgbImage& s, int32_t format, int32_t* lineBytes)
{
    const int32_t W = s.width, H = s.height;
    auto px = [&](int32_t x, int32_t y) { return &s.rgb[(static_cast<size_t>(y) * W + x) * 3]; };
    std::vector<uint8_t> out;
    switch (format) {
    case PAF_YUV420:
    case PAF_LPYUV420:
    case PAF_LPYIUV420: {
        *lineBytes = W;
        out.resize(static_cast<size_t>(W) * H * 3 / 2);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                out[static_cast<size_t>(y) * W + x] = clamp8(toYuv(px(x, y)).y);
        uint8_t* c = out.data() + static_cast<size_t>(W) * H;
        for (int32_t y = 0; y < H / 2; ++y)
            for (int32_t x = 0; x < W / 2; ++x) {
                // Chroma is the top-left pixel of each 2 x 2 block, not an average. In a 4 x 2
                // planar frame luma fills bytes 0 to 7, U 8 to 9 and V 10 to 11.
                const Yuv v = toYuv(px(2 * x, 2 * y));
                if (format == PAF_YUV420) {
                    c[y * (W / 2) + x] = clamp8(v.u);
                    c[(W / 2) * (H / 2) + y * (W / 2) + x] = clamp8(v.v);
                } else {
                    const bool uFirst = format == PAF_LPYIUV420;
                    c[y * W + 2 * x] = clamp8(uFirst ? v.u : v.v);
                    c[y * W + 2 * x + 1] = clamp8(uFirst ? v.v : v.u);
                }
            }
        break;
    }
    case PAF_UYV422:
    case PAF_NEGUYV422:
    case PAF_YUV422: {
        *lineBytes = 2 * W;
        out.resize(static_cast<size_t>(2) * W * H);
        const uint8_t flip = format == PAF_NEGUYV422 ? 255 : 0;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; x += 2) {
                // Width must be even, because x + 1 is read for the second luma. The pair's chroma
                // comes from the left pixel alone.
                const Yuv a = toYuv(px(x, y)), b = toYuv(px(x + 1, y));
                uint8_t* d = &out[static_cast<size_t>(y) * 2 * W + 2 * x];
                const uint8_t q[4] = {clamp8(a.u), clamp8(a.y), clamp8(a.v), clamp8(b.y)};
                if (format == PAF_YUV422) {
                    d[0] = q[1], d[1] = q[0], d[2] = q[3], d[3] = q[2];
                } else {
                    for (int k = 0; k < 4; ++k)
                        d[k] = q[k] ^ flip;
                }
            }
        break;
    }
    case PAF_B8G8R8:
    case PAF_R8G8B8:
    case PAF_B8G8R8A8: {
        const int32_t bpp = format == PAF_B8G8R8A8 ? 4 : 3;
        *lineBytes = bpp * W;
        out.resize(static_cast<size_t>(bpp) * W * H);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const uint8_t* p = px(x, y);
                uint8_t* d = &out[(static_cast<size_t>(y) * W + x) * bpp];
                const bool bgr = format != PAF_R8G8B8;
                d[0] = bgr ? p[2] : p[0];
                d[1] = p[1];
                d[2] = bgr ? p[0] : p[2];
                if (bpp == 4)
                    d[3] = 255;
            }
        break;
    }
    case PAF_B5G6R5:
    case PAF_R5G6B5: {
        *lineBytes = 2 * W;
        out.resize(static_cast<size_t>(2) * W * H);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const uint8_t* p = px(x, y);
                const int hi = format == PAF_B5G6R5 ? p[2] : p[0];
                const int lo = format == PAF_B5G6R5 ? p[0] : p[2];
                // Packs 5, 6 and 5 bits, then stores the low byte first: pure red in PAF_R5G6B5 is
                // 0xF800, written as 00 F8.
                const int w = ((hi >> 3) << 11) | ((p[1] >> 2) << 5) | (lo >> 3);
                out[(static_cast<size_t>(y) * W + x) * 2] = static_cast<uint8_t>(w);
                out[(static_cast<size_t>(y) * W + x) * 2 + 1] = static_cast<uint8_t>(w >> 8);
            }
        break;
    }
    default:
        break;
    }
    return out;
}

double IoU(const FaceRect& a, const FaceRect& b)
{
    const double ix = std::min(a.right, b.right) - std::max(a.left, b.left) + 1;
    const double iy = std::min(a.bottom, b.bottom) - std::max(a.top, b.top) + 1;
    // Boxes that merely touch or lie apart score 0. Past this point both areas are positive, so
    // the division is sound: {0,0,9,9} and {5,0,14,9} share 50 pixels and score 50 / 150.
    if (ix <= 0 || iy <= 0)
        return 0;
    const double aa = double(a.right - a.left + 1) * (a.bottom - a.top + 1);
    const double ab = double(b.right - b.left + 1) * (b.bottom - b.top + 1);
    return ix * iy / (aa + ab - ix * iy);
}
