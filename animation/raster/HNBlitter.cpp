// Bitmap samplers.
#include "HNBlitter.h"

#include "HNBitmapDecode.h"

// The smoothing samplers' bilinear weights. Five entries differ from the single-pixel reads'
// table (HN_BITMAP_COVERAGE, where the entries are listed); the blitters keep these.
// clang-format off
const int8_t HN_BLIT_COVERAGE[64][4] = {
    {8,0,0,0}, {7,0,1,0}, {6,0,2,0}, {5,0,3,0}, {4,0,4,0}, {3,0,5,0}, {2,0,6,0}, {1,0,7,0},
    {7,1,0,0}, {6,1,1,0}, {5,1,2,0}, {4,1,3,0}, {2,1,4,1}, {3,0,4,1}, {2,0,5,1}, {1,0,6,1},
    {6,2,0,0}, {5,2,1,0}, {3,2,2,1}, {4,1,2,1}, {3,1,3,1}, {2,1,4,1}, {2,1,3,2}, {1,0,5,2},
    {5,3,0,0}, {4,3,1,0}, {4,2,1,1}, {3,2,2,1}, {1,2,3,2}, {2,1,3,2}, {1,1,4,2}, {1,0,4,3},
    {4,4,0,0}, {2,4,1,1}, {3,3,1,1}, {1,3,2,2}, {2,2,2,2}, {2,2,1,3}, {1,1,3,3}, {1,1,2,4},
    {3,5,0,0}, {3,4,0,1}, {2,4,1,1}, {2,3,1,2}, {2,3,1,2}, {1,3,1,3}, {1,2,2,3}, {0,1,3,4},
    {2,6,0,0}, {2,5,0,1}, {2,3,1,2}, {1,4,1,2}, {1,3,1,3}, {1,3,1,3}, {1,2,1,4}, {0,1,2,5},
    {1,7,0,0}, {1,6,0,1}, {1,5,0,2}, {1,4,0,3}, {1,2,1,4}, {0,3,1,4}, {0,2,1,5}, {0,1,1,6},
};
// clang-format on

namespace {

// k1B pixels are indices into colorTable, whose entries take four bytes; k2B pixels are two bytes,
// five bits red, six green, five blue; k4B pixels hold four channel bytes in output order.
enum Layout { k1B, k2B, k4B };

// Reads one pixel as four 8-bit channels with the alpha last. Coordinates are used without a range
// check, so each caller has to pass x and y inside the bitmap: smooth wraps its neighbours,
// smoothBest clamps, nearest relies on the position it is given.
inline void channels(const HNBlitter* b, Layout layout, int32_t x, int32_t y, uint32_t c[4])
{
    const uint8_t* row = b->pixels + size_t(y) * b->rowBytes;
    if (layout == k1B) {
        const uint8_t* e = b->colorTable + size_t(row[x]) * 4;
        c[0] = e[0], c[1] = e[1], c[2] = e[2], c[3] = e[3];
    } else if (layout == k4B) {
        const uint8_t* e = row + size_t(x) * 4;
        c[0] = e[0], c[1] = e[1], c[2] = e[2], c[3] = e[3];
    } else {
        // The low byte comes first in memory. Bytes 0x00, 0xF8 give v = 0xF800, hence r = 31, g =
        // 0, bl = 0.
        const uint32_t v = uint32_t(row[x * 2] | row[x * 2 + 1] << 8);
        const uint32_t r = v >> 11, g = (v >> 5) & 63, bl = v & 31;
        c[0] = HN_PIXEL_5_TO_8_MAP[r], c[1] = HN_PIXEL_6_TO_8_MAP[g],
        c[2] = HN_PIXEL_5_TO_8_MAP[bl];
        c[3] = 255;
    }
}

inline HNColor2 colourAt(const HNBlitter* b, Layout layout, int32_t x, int32_t y)
{
    uint32_t c[4];
    channels(b, layout, x, y, c);
    return HNColor2{uint16_t(c[0]), uint16_t(c[1]), uint16_t(c[2]), uint16_t(c[3])};
}

// Copies the pixel under each position without filtering. Positions are 16.16, so u >> 16 is the
// column. On return pos stands count steps further on, which lets the next call continue the same
// row; with count zero or less it stays put.
void nearest(const HNBlitter* b, Layout layout, HNPoint* pos, int32_t count, HNColor2* out)
{
    if (count <= 0)
        return;
    int32_t u = pos->x, v = pos->y;
    if (b->stepY != 0) {
        for (int32_t i = 0; i < count; ++i, u += b->stepX, v += b->stepY)
            out[i] = colourAt(b, layout, u >> 16, v >> 16);
    } else {
        const int32_t y = v >> 16;
        const int32_t end = u + count * b->stepX;
        // True when the column advances exactly count over the run. The drift against a step of
        // one pixel keeps one sign, so if it is nil at the end it is nil at each pixel, and the
        // run can be read as consecutive columns. With u = 0x8000, stepX = 0x10000 and count = 4,
        // end is 0x48000 and 0 + 4 == 4.
        if ((u >> 16) + count == (end >> 16)) {
            for (int32_t i = 0; i < count; ++i)
                out[i] = colourAt(b, layout, (u >> 16) + i, y);
        } else {
            for (int32_t i = 0; i < count; ++i, u += b->stepX)
                out[i] = colourAt(b, layout, u >> 16, y);
        }
    }
    pos->x = pos->x + count * b->stepX;
    pos->y = pos->y + count * b->stepY;
}

// Blends the pixel with its right, lower and diagonal neighbours, then moves pos on as nearest
// does. Without alpha the three colours are summed in one word and the output alpha is 255; with
// alpha the four channels are summed apart.
void smooth(
    const HNBlitter* b, Layout layout, bool alpha, HNPoint* pos, int32_t count, HNColor2* out)
{
    if (count <= 0)
        return;
    int32_t u = pos->x, v = pos->y;
    for (int32_t i = 0; i < count; ++i, u += b->stepX, v += b->stepY) {
        const int32_t X = u >> 16, Y = v >> 16;
        // Past the last column or row the neighbour wraps to 0, as a repeating bitmap needs. With
        // width 8 and X = 7, X1 is 0.
        const int32_t X1 = X == b->width - 1 ? 0 : X + 1, Y1 = Y == b->height - 1 ? 0 : Y + 1;
        // The top three fraction bits of u choose a group of eight and those of v the entry in it.
        // A u fraction of 0x4000 with a v fraction of 0 gives entry 16, {6,2,0,0}: six parts this
        // pixel, two parts the right one. Each entry adds up to 8, which the later shifts divide
        // out.
        const int8_t* w = HN_BLIT_COVERAGE[((u >> 13) & 7) * 8 + ((v >> 13) & 7)];
        uint32_t c[4][4];
        channels(b, layout, X, Y, c[0]);
        channels(b, layout, X1, Y, c[1]);
        channels(b, layout, X, Y1, c[2]);
        channels(b, layout, X1, Y1, c[3]);
        if (!alpha) {
            uint32_t sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += uint32_t(w[k]) * (c[k][0] << 21 | c[k][1] << 10 | c[k][2] >> 1);
            out[i] = HNColor2{
                uint16_t(sum >> 24), uint16_t((sum >> 13) & 255), uint16_t((sum >> 2) & 255), 255};
        } else {
            uint32_t s[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; ++k)
                for (int ch = 0; ch < 4; ++ch)
                    s[ch] += uint32_t(w[k]) * c[k][ch];
            out[i] = HNColor2{uint16_t((s[0] >> 3) & 0xFF), uint16_t((s[1] >> 3) & 0xFF),
                uint16_t((s[2] >> 3) & 0xFF), uint16_t((s[3] >> 3) & 0xFF)};
        }
    }
    pos->x += count * b->stepX;
    pos->y += count * b->stepY;
}

// Box filter for minified bitmaps: the footprint follows the step along a device row.
void smoothBest(
    const HNBlitter* b, Layout layout, bool alpha, HNPoint* pos, int32_t count, HNColor2* out)
{
    if (count <= 0)
        return;
    auto footprint = [](int32_t step) {
        // Only the whole part of the step counts. The result is the smallest power of two not
        // below it, and at least 2: a step of 5.0 gives 8, while a step of 2.5 or a negative one
        // gives 2.
        const int32_t whole = int16_t(step >> 16);
        int32_t f = 2;
        while (f < whole)
            f <<= 1;
        return f;
    };
    const int32_t sx = footprint(b->stepX), sy = footprint(b->stepY);
    // Both sides are powers of two, so the shift divides by the exact pixel count: 8 by 2 is 16
    // pixels and shift 4.
    int32_t shift = 0;
    while ((1 << shift) < sx * sy)
        ++shift;
    int32_t u = pos->x, v = pos->y;
    for (int32_t i = 0; i < count; ++i, u += b->stepX, v += b->stepY) {
        const int32_t X = u >> 16, Y = v >> 16;
        // Outside the bitmap the border pixel is repeated, where smooth would wrap to the opposite
        // side.
        auto clampX = [b](int32_t x) { return x < 0 ? 0 : (x >= b->width ? b->width - 1 : x); };
        auto clampY = [b](int32_t y) { return y < 0 ? 0 : (y >= b->height ? b->height - 1 : y); };
        uint32_t s[4] = {0, 0, 0, 0};
        // The smallest footprint is weighted by position instead of averaged evenly. Bit 0 of k
        // selects the column and bit 1 the row, which is the order of the weights in a table
        // entry.
        if (sx == 2 && sy == 2) {
            const int8_t* w = HN_BLIT_COVERAGE[((u >> 13) & 7) * 8 + ((v >> 13) & 7)];
            for (int k = 0; k < 4; ++k) {
                uint32_t c[4];
                channels(b, layout, clampX(X + (k & 1)), clampY(Y + (k >> 1)), c);
                for (int ch = 0; ch < 4; ++ch)
                    s[ch] += (uint32_t(w[k]) * c[ch]) >> 1;
            }
            for (uint32_t& v4 : s)
                v4 >>= 2;
        } else {
            // The box reaches right and down from the pixel under the position; it is not centred
            // on it.
            for (int32_t dy = 0; dy < sy; ++dy)
                for (int32_t dx = 0; dx < sx; ++dx) {
                    uint32_t c[4];
                    channels(b, layout, clampX(X + dx), clampY(Y + dy), c);
                    for (int ch = 0; ch < 4; ++ch)
                        s[ch] += c[ch];
                }
            for (uint32_t& v4 : s)
                v4 >>= shift;
        }
        out[i] = HNColor2{uint16_t(s[0] & 0xFF), uint16_t(s[1] & 0xFF), uint16_t(s[2] & 0xFF),
            uint16_t(alpha ? (s[3] & 0xFF) : 255)};
    }
    pos->x += count * b->stepX;
    pos->y += count * b->stepY;
}

} // namespace

// The entry points below add nothing of their own: each fixes the pixel layout and, for the
// filtered samplers, whether the bitmap's alpha is kept or replaced by 255.
void HNBlitter_blit1BSmoothBest(const HNBlitter* b, HNPoint* p, int32_t n, HNColor2* o)
{
    smoothBest(b, k1B, false, p, n, o);
}
void HNBlitter_blit2BSmoothBest(const HNBlitter* b, HNPoint* p, int32_t n, HNColor2* o)
{
    smoothBest(b, k2B, false, p, n, o);
}
void HNBlitter_blit4BSmoothBest(const HNBlitter* b, HNPoint* p, int32_t n, HNColor2* o)
{
    smoothBest(b, k4B, false, p, n, o);
}
// The alpha comes from the fourth byte of the palette entries and is averaged with the same
// weights as the colours.
void HNBlitter_blit1BSmoothAlphaBest(const HNBlitter* b, HNPoint* p, int32_t n, HNColor2* o)
{
    smoothBest(b, k1B, true, p, n, o);
}
void HNBlitter_blit4BSmoothAlphaBest(const HNBlitter* b, HNPoint* p, int32_t n, HNColor2* o)
{
    smoothBest(b, k4B, true, p, n, o);
}

// The unfiltered readers have no alpha variant because nearest passes on the alpha that channels
// delivers, 255 for two-byte pixels.
void HNBlitter_blit1B(const HNBlitter* b, HNPoint* p, int32_t n, HNColor2* o)
{
    nearest(b, k1B, p, n, o);
}
void HNBlitter_blit2B(const HNBlitter* b, HNPoint* p, int32_t n, HNColor2* o)
{
    nearest(b, k2B, p, n, o);
}
void HNBlitter_blit4B(const HNBlitter* b, HNPoint* p, int32_t n, HNColor2* o)
{
    nearest(b, k4B, p, n, o);
}
void HNBlitter_blit1BSmooth(const HNBlitter* b, HNPoint* p, int32_t n, HNColor2* o)
{
    smooth(b, k1B, false, p, n, o);
}
void HNBlitter_blit2BSmooth(const HNBlitter* b, HNPoint* p, int32_t n, HNColor2* o)
{
    smooth(b, k2B, false, p, n, o);
}
void HNBlitter_blit4BSmooth(const HNBlitter* b, HNPoint* p, int32_t n, HNColor2* o)
{
    smooth(b, k4B, false, p, n, o);
}
// Besides keeping alpha, this variant sums blue at full precision, so a flat blue of 255 stays 255
// here.
void HNBlitter_blit1BSmoothAlpha(const HNBlitter* b, HNPoint* p, int32_t n, HNColor2* o)
{
    smooth(b, k1B, true, p, n, o);
}
// 16-bit bitmaps have no alpha: this member writes nothing.
void HNBlitter_blit4BSmoothAlpha(const HNBlitter* b, HNPoint* p, int32_t n, HNColor2* o)
{
    smooth(b, k4B, true, p, n, o);
}
