// Kernel entry of the effect engine: the fast per-layout kernels first, the general per-pixel
// path (decode a triple, blend, tables, hue and saturation, colour matrix or the effect's own
// kernel, clamps, encode) when the fast path has nothing for the effect and layout.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mdenoise.h"
#include "mip_effects.h"

namespace {

MLong clamp255(MLong v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// The weights add up to 32768, so a grey triple keeps its value: 255 on all three channels gives
// 255.
MLong lumaQ15(const MLong c[3]) { return (9798 * c[0] + 19235 * c[1] + 3735 * c[2]) >> 15; }

// Kernels behind this test step three bytes a pixel, and those that compute luma weight byte 2 as
// red and byte 0 as blue, the reverse of the R, G, B order of a decoded triple.
bool isRgb24(const MIP_STAGE* s)
{
    return s->pix.dwKind == kLayoutRgb
        && (s->pix.dwFormat == 0x16000777 || s->pix.dwFormat == 0x16001777);
}

// Looks at the subsampling of plane 1 alone and takes it to hold for plane 2 as well.
bool isPlanar420(const MIP_STAGE* s)
{
    const MDWord k = s->pix.dwKind;
    return (k == 2 || k == 4 || k == 8 || k == 16) && s->pix.lHorSub[1] == 2
        && s->pix.lVerSub[1] == 2;
}

bool isTableEffect(MDWord id)
{
    const MipEffectInfo* info = mip_EffectInfo(id);
    return info != nullptr && info->family == MipKernelFamily::Table;
}

bool isNeighbourEffect(MDWord id)
{
    const MipEffectInfo* info = mip_EffectInfo(id);
    return info != nullptr && info->family == MipKernelFamily::Neighbour;
}

// The hue/saturation step on an RGB triple; s is the scaled saturation.
void hueSaturationStep(const MByte* table, MLong h, MLong s, MLong c[3])
{
    const MLong mx = std::max(c[0], std::max(c[1], c[2]));
    const MLong mn = std::min(c[0], std::min(c[1], c[2]));
    // A grey has no hue or saturation to change, and leaving here keeps the range used below at 1
    // or more.
    if (mx == mn)
        return;
    if (h != 0) {
        MLong base, d;
        if (c[0] == mx) {
            base = 0;
            d = c[1] - c[2];
        } else if (c[1] == mx) {
            base = 61440;
            d = c[2] - c[0];
        } else {
            base = -61440;
            d = c[0] - c[1];
        }
        int16_t reciprocal;
        std::memcpy(&reciprocal, table + 28 + 2 * (mx - mn), 2);
        // Red (255, 0, 0) with h = 60 gives l = 30720, sector 0 and f = 65520. The middle value
        // becomes 255, so the pixel is rebuilt from 255, 255 and 0.
        int64_t l = base + 512 * static_cast<int64_t>(h) + static_cast<int64_t>(d) * reciprocal;
        // Angles below zero arise when red is the maximum and blue exceeds green; one full turn
        // brings them back. Angles past a full turn are wrapped by the modulo 6 on the sector.
        if (l < 0)
            l += 184320;
        const int64_t m = l * 1092;
        const int sector = static_cast<int>((m >> 25) % 6);
        const int64_t f = (m & ((int64_t{1} << 25) - 1)) >> 9;
        // The middle value rises through even sectors and falls through odd ones, hence the choice
        // between f and its complement.
        const MLong mid
            = mx - static_cast<MLong>(((mx - mn) * ((sector & 1) ? f : 65536 - f)) >> 16);
        // Packs maximum, middle and minimum into one word, so that the sector's shifts pick which
        // of the three each channel receives.
        const MDWord P = (static_cast<MDWord>(mx) << 16) | (static_cast<MDWord>(mid) << 8)
            | static_cast<MDWord>(mn);
        const MByte* shifts = table + 4 * sector;
        for (int k = 0; k < 3; ++k)
            c[k] = static_cast<MLong>((P >> shifts[k]) & 255u);
    }
    // Moves each channel along its distance to the maximum: a positive s lifts it towards grey, a
    // negative s pushes it away. With s = 32768 and a maximum of 200, a value of 100 becomes 150.
    // The maximum itself does not move.
    if (s != 0) {
        for (int k = 0; k < 3; ++k) {
            MLong v = static_cast<MLong>(
                (static_cast<int64_t>(c[k]) * 65536 + static_cast<int64_t>(s) * (mx - c[k])) >> 16);
            // Falling below zero is possible for a negative s alone, since a positive one ends
            // between the value and the maximum.
            if (s < 1 && v < 0)
                v = 0;
            if (s >= 1 && v > 254)
                v = 255;
            c[k] = v;
        }
    }
}

// Advances the caller's state modulo 2^32 and returns its top byte as -128 to 127. Results
// therefore depend on the order in which pixels are visited.
MLong noiseStep(MDWord& g)
{
    g = g * 1664525u + 1u;
    return static_cast<MLong>(g >> 24) - 128;
}

// The general path's per-pixel band walk.
// Kernels that fetch the source at another position or depend on the pixel's place.
bool positionalKernel(MIP_STAGE* s, const MIP_ROWS* src, const MRECT* rect, MLong x, MLong y,
    MLong c[3], MLong last[3]);

// The first matching branch wins: blend, tables, hue and saturation, matrix, then the effect's own
// kernel. An effect without a kernel fails at the first pixel, before anything is stored.
MRESULT slowBand(MIP_STAGE* s, const MRECT* rect, const MIP_ROWS* dst, const MIP_ROWS* src,
    const MIP_ROWS* src2, MByte* const* mask)
{
    for (MLong y = rect->top; y < rect->bottom; ++y) {
        // Carries the mosaic's current block average along the row. It restarts with each row,
        // which is why the mosaic also recomputes at the left edge of the rectangle.
        MLong last[3] = {0, 0, 0};
        for (MLong x = rect->left; x < rect->right; ++x) {
            MLong c[3];
            mip_Fetch(s, src, x, y, c);
            // The constant colour is the blend partner when no second picture is given.
            MLong second[3] = {s->constColour[0], s->constColour[1], s->constColour[2]};
            if (s->secondFlag && src2 != nullptr)
                mip_Fetch(s, src2, x, y, second);
            if (s->blend) {
                if (mask != nullptr && mask[y] != nullptr) {
                    const MLong m = mask[y][x < 0 ? 0 : (x >= s->outW ? s->outW - 1 : x)];
                    // Mask 255 keeps the source and mask 0 gives the second picture its greatest
                    // weight. Level 100 with mask 0 is 100 * 81 * 255 = 2065500 of 2097152, about
                    // 0.985.
                    const MLong k = s->param[0] * 81 * (255 - m);
                    for (int i = 0; i < 3; ++i)
                        c[i] = c[i]
                            + static_cast<MLong>(
                                (static_cast<int64_t>(second[i] - c[i]) * k) >> 21);
                } else {
                    // Level 100 gives 64800 of 65536, so blending 255 over 0 yields 252 and not
                    // quite 255.
                    const MLong k = s->param[0] * 648;
                    for (int i = 0; i < 3; ++i)
                        c[i] = c[i]
                            + static_cast<MLong>(
                                (static_cast<int64_t>(second[i] - c[i]) * k) >> 16);
                }
            } else if (s->tableKind & 1) {
                // Bit 8 selects three tables of 256 entries in channel order; without it all
                // channels share the first.
                const bool triple = (s->tableKind & 8) != 0;
                for (int i = 0; i < 3; ++i)
                    c[i] = s->table[(triple ? 256 * i : 0) + clamp255(c[i])];
            } else if (s->dwEffect == kMipSaturate || s->dwEffect == kMipHueSaturation) {
                if (s->dwEffect == kMipSaturate)
                    hueSaturationStep(s->table, 0, 32768, c);
                else
                    hueSaturationStep(s->table, s->param[0], s->param[1], c);
            } else if (s->matrixWord & 2) {
                // The sums go to a separate array because each output channel needs all three
                // unmodified inputs.
                MLong r[3];
                for (int i = 0; i < 3; ++i)
                    r[i] = static_cast<MLong>(
                        (static_cast<int64_t>(s->matrix[i][0]) * c[0]
                            + static_cast<int64_t>(s->matrix[i][1]) * c[1]
                            + static_cast<int64_t>(s->matrix[i][2]) * c[2] + s->matrix[i][3])
                        >> 8);
                c[0] = r[0];
                c[1] = r[1];
                c[2] = r[2];
            } else if (!mip_PointKernel(s, x, y, c)
                && !positionalKernel(s, src, rect, x, y, c, last)) {
                return MERR_UNSUPPORTED;
            }
            // mip_Store keeps the low eight bits, so a value of 256 that passes here with its
            // clamp flag off would be stored as 0.
            for (int i = 0; i < 3; ++i) {
                if (s->clampHigh[i] && c[i] > 255)
                    c[i] = 255;
                if (s->clampLow[i] && c[i] < 0)
                    c[i] = 0;
            }
            mip_Store(s, dst, x, y, c);
        }
    }
    return MOK;
}

// The tables lie in R, G, B order while the bytes run the other way, so byte 0 takes the table at
// 512. The three bytes are read before any is written, which allows source and output to be the
// same row.
MRESULT fastTable(MIP_STAGE* s, const MRECT* rect, const MIP_ROWS* dst, const MIP_ROWS* src)
{
    if (!isRgb24(s))
        return MERR_UNSUPPORTED;
    const MByte* T = s->table;
    const bool triple = (s->tableKind & 8) != 0;
    for (MLong y = rect->top; y < rect->bottom; ++y) {
        const MByte* in = src->ppRow[0][y];
        MByte* out = dst->ppRow[0][y];
        for (MLong x = rect->left; x < rect->right; ++x) {
            const MByte* p = in + 3 * x;
            MByte* q = out + 3 * x;
            const MByte b0 = p[0], b1 = p[1], b2 = p[2];
            q[0] = triple ? T[512 + b0] : T[b0];
            q[1] = triple ? T[256 + b1] : T[b1];
            q[2] = T[b2];
        }
    }
    return MOK;
}

// Has no constant-colour case: without a second picture it declines, and the general path blends
// with the stage's colour instead.
MRESULT fastBlend(MIP_STAGE* s, const MRECT* rect, const MIP_ROWS* dst, const MIP_ROWS* src,
    const MIP_ROWS* src2, MByte* const* mask)
{
    if (src2 == nullptr || (!isRgb24(s) && s->pix.dwKind != kLayoutSemiPlanar))
        return MERR_UNSUPPORTED;
    const MLong level = s->param[0];
    auto blend = [&](MByte c, MByte second, const MByte* maskRow, MLong x) {
        if (maskRow != nullptr) {
            // Uses the same weights as slowBand, so the rounding of a byte does not depend on the
            // path taken.
            const MLong k = level * 81 * (255 - maskRow[x]);
            return static_cast<MByte>(
                c + static_cast<MLong>((static_cast<int64_t>(second - c) * k) >> 21));
        }
        const MLong k = level * 648;
        return static_cast<MByte>(
            c + static_cast<MLong>((static_cast<int64_t>(second - c) * k) >> 16));
    };
    for (MLong y = rect->top; y < rect->bottom; ++y) {
        const MByte* maskRow = mask != nullptr ? mask[y] : nullptr;
        if (isRgb24(s)) {
            for (MLong x = rect->left; x < rect->right; ++x)
                for (int b = 0; b < 3; ++b)
                    dst->ppRow[0][y][3 * x + b] = blend(
                        src->ppRow[0][y][3 * x + b], src2->ppRow[0][y][3 * x + b], maskRow, x);
            continue;
        }
        for (MLong x = rect->left; x < rect->right; ++x) {
            dst->ppRow[0][y][x] = blend(src->ppRow[0][y][x], src2->ppRow[0][y][x], maskRow, x);
            // The interleaved V U pair under this pixel (plane 2 addresses V).
            const MLong cx = x & ~1;
            for (int b = 0; b < 2; ++b)
                dst->ppRow[2][y][cx + b]
                    = blend(src->ppRow[2][y][cx + b], src2->ppRow[2][y][cx + b], maskRow, x);
        }
    }
    return MOK;
}

// Replaces the luma of bright areas by a curve and keeps the pixel's own chroma. Brightness is
// judged on a smoothed luma, computed from three luma rows that roll down the band.
MRESULT glowFast(MIP_STAGE* s, const MRECT* rect, const MIP_ROWS* dst, const MIP_ROWS* src)
{
    if (!isRgb24(s))
        return MERR_UNSUPPORTED;
    const MLong W = s->inW;
    auto* buffer = static_cast<MByte*>(std::malloc(static_cast<size_t>(3 * (W > 0 ? W : 1))));
    if (buffer == nullptr)
        return MERR_NO_MEMORY;
    MByte* rows[3] = {buffer, buffer + W, buffer + 2 * W}; // previous, current, next
    auto fill = [&](MByte* out, MLong y) {
        const MByte* in = src->ppRow[0][y];
        for (MLong x = 0; x < W; ++x) {
            const MByte* p = in + 3 * x;
            out[x] = static_cast<MByte>((77 * p[2] + 150 * p[1] + 29 * p[0] + 128) >> 8);
        }
    };
    // The first row of the band also serves as the row above it, so the smoothing does not look
    // above the rectangle.
    fill(rows[0], rect->top);
    fill(rows[1], rect->top);
    const MByte* T = s->table;
    const MByte* C = T + 256;
    for (MLong y = rect->top; y < rect->bottom; ++y) {
        // Needs the row below the band as long as the picture has one; the last picture row serves
        // as its own lower neighbour.
        fill(rows[2], std::min(y + 1, s->inH - 1));
        for (MLong x = rect->left; x < rect->right; ++x) {
            const MLong centre = rows[1][x];
            MLong sides;
            // An edge column has one neighbour inside the band, which is counted twice to keep the
            // weight of the sides.
            if (x == rect->left)
                sides = 2 * rows[1][std::min(x + 1, W - 1)];
            else if (x == rect->right - 1)
                sides = 2 * rows[1][x - 1];
            else
                sides = rows[1][x - 1] + rows[1][x + 1];
            // The weights are 1 above, 1 below, 2 for the centre and 2 for the sides, so dividing
            // by 6 leaves a flat area unchanged.
            const MLong a = (rows[0][x] + rows[2][x] + 2 * centre + sides) / 6;
            const MByte* p = src->ppRow[0][y] + 3 * x;
            const MLong R = p[2], G = p[1], B = p[0];
            // Smoothed values up to 128 keep the pixel's own luma. Above that the curve is indexed
            // from zero, so a = 130 reads entry 2.
            const MLong u = a > 128 ? T[768 + a - 128] : (77 * R + 150 * G + 29 * B + 128) >> 8;
            // The coefficients of V add up to 1 and those of U to 0, so a grey pixel gets zero
            // chroma and stays grey.
            const MLong V = (40305 * R - 33751 * G - 6553 * B) >> 16;
            const MLong U = (28574 * B - 9634 * R - 18940 * G) >> 16;
            MByte* q = dst->ppRow[0][y] + 3 * x;
            // The index is held to the 768 entries around C, so strong colours cannot read into
            // the neighbouring tables.
            q[2] = C[std::clamp<MLong>(((u << 16) + 74711 * V) >> 16, -256, 511)];
            q[1] = C[std::clamp<MLong>(((u << 16) - 38076 * V - 25952 * U) >> 16, -256, 511)];
            q[0] = C[std::clamp<MLong>(((u << 16) + 132973 * U) >> 16, -256, 511)];
        }
        // The current row becomes the previous one and the next becomes current; the oldest buffer
        // moves to the end and is refilled by the next pass.
        std::rotate(rows, rows + 1, rows + 3);
    }
    std::free(buffer);
    return MOK;
}

MRESULT channelTablesFast(MIP_STAGE* s, const MRECT* rect, const MIP_ROWS* dst, const MIP_ROWS* src)
{
    const MDWord f = s->pix.dwFormat;
    if (s->pix.dwKind != kLayoutRgb || (f != 0x15000454 && f != 0x16000777))
        return MERR_UNSUPPORTED;
    const MByte* T0 = s->table + 768;
    const MByte* T1 = s->table + 1024;
    const MByte* T2 = s->table + 1280;
    for (MLong y = rect->top; y < rect->bottom; ++y)
        for (MLong x = rect->left; x < rect->right; ++x) {
            if (f == 0x16000777) {
                const MByte* p = src->ppRow[0][y] + 3 * x;
                MByte* q = dst->ppRow[0][y] + 3 * x;
                q[0] = T0[p[0]];
                q[1] = T1[p[1]];
                q[2] = T2[p[2]];
                continue;
            }
            // The 16-bit fields are widened to eight bits for the lookup and cut back afterwards:
            // a green field of 63 reads entry 252, and a result of 255 is stored as 63.
            const MByte* p = src->ppRow[0][y] + 2 * x;
            const MDWord w = p[0] | (static_cast<MDWord>(p[1]) << 8);
            const MDWord b = w & 31, g = (w >> 5) & 63, r = w >> 11;
            const MDWord out = (static_cast<MDWord>(T0[r << 3] >> 3) << 11)
                | (static_cast<MDWord>(T1[g << 2] >> 2) << 5)
                | static_cast<MDWord>(T2[b << 3] >> 3);
            MByte* q = dst->ppRow[0][y] + 2 * x;
            // Written low byte first, matching how w was assembled.
            q[0] = static_cast<MByte>(out);
            q[1] = static_cast<MByte>(out >> 8);
        }
    return MOK;
}

// Compares luma with a tiled threshold texture and writes 255 where luma is strictly greater,
// otherwise 0.
MRESULT halftoneFast(MIP_STAGE* s, const MRECT* rect, const MIP_ROWS* dst, const MIP_ROWS* src)
{
    const bool rgb24 = isRgb24(s);
    if (!rgb24 && s->pix.dwKind != kLayoutGrey)
        return MERR_UNSUPPORTED;
    float sc;
    // The parameter carries the bits of a float, so it is copied and not converted.
    std::memcpy(&sc, &s->param[0], 4);
    const MLong tw = s->param[1], th = s->param[2], pitch = s->param[3];
    // A Q10 step from picture to texture. With sc = 2 and a tile 8 wide, f is 512 and the period
    // 16, so x = 21 wraps to 5 and reads texture column 2.
    const auto f = static_cast<MLong>(1024 / sc + 0.5f);
    // A tile that scales to less than one pixel would give a period of 0 and a division by zero in
    // the modulo.
    const MLong periodX = std::max<MLong>(1, static_cast<MLong>(sc * static_cast<float>(tw)));
    const MLong periodY = std::max<MLong>(1, static_cast<MLong>(sc * static_cast<float>(th)));
    for (MLong y = rect->top; y < rect->bottom; ++y) {
        // The rounded step can overshoot the tile, so the index is held to its last row.
        const MLong ty = std::min<MLong>((f * (y % periodY)) >> 10, th - 1);
        for (MLong x = rect->left; x < rect->right; ++x) {
            const MLong tx = std::min<MLong>((f * (x % periodX)) >> 10, tw - 1);
            const MLong threshold = s->texture[tx + static_cast<ptrdiff_t>(pitch) * ty];
            if (rgb24) {
                const MByte* p = src->ppRow[0][y] + 3 * x;
                // The weights add up to 1024, which keeps a grey at its own value.
                const MLong Lh = (306 * p[2] + 601 * p[1] + 117 * p[0]) >> 10;
                MByte* q = dst->ppRow[0][y] + 3 * x;
                q[0] = q[1] = q[2] = threshold < Lh ? 255 : 0;
            } else {
                dst->ppRow[0][y][x] = threshold < src->ppRow[0][y][x] ? 255 : 0;
            }
        }
    }
    return MOK;
}

MRESULT vignetteFast(MIP_STAGE* s, const MRECT* rect, const MIP_ROWS* dst, const MIP_ROWS* src)
{
    if (!isRgb24(s))
        return MERR_UNSUPPORTED;
    const MLong variant = s->param[0] & 0xFF;
    if (variant > 2)
        return MOK;
    const MByte* T = s->table;
    const MByte* f = T + 256;
    const MLong W = s->inW, H = s->inH;
    // Kw and Kh scale squared offsets so that q >> 30 is a squared distance in units of 1/1024. It
    // reaches 1024 on an ellipse with half axes of 145/256 of the width and 175/256 of the height.
    const auto Kw = static_cast<uint64_t>(std::pow(1048576.0f / static_cast<float>(145 * W), 2.0f));
    const auto Kh = static_cast<uint64_t>(std::pow(1048576.0f / static_cast<float>(175 * H), 2.0f));
    auto F = [&](MLong i) { return static_cast<MLong>(f[std::clamp<MLong>(i, -256, 511)]); };
    for (MLong y = rect->top; y < rect->bottom; ++y)
        for (MLong x = rect->left; x < rect->right; ++x) {
            // The centre lies at 135/256 of the width and 120/256 of the height, a little right of
            // and above the middle.
            const int64_t dx = 256 * int64_t{x} - 135 * int64_t{W},
                          dy = 256 * int64_t{y} - 120 * int64_t{H};
            const uint64_t q
                = static_cast<uint64_t>(dx * dx) * Kw + static_cast<uint64_t>(dy * dy) * Kh;
            const uint64_t a = q >> 30;
            MLong i;
            // Darkening grows with a in two pieces that meet: a = 512 gives 60 and so does a =
            // 513. The line reaches 232 at a = 1126, where the cap takes over without a step.
            if ((q >> 62) != 0 || a > 1126)
                i = 232;
            else if (a <= 512)
                i = static_cast<MLong>((a * a * 240) >> 20);
            else
                i = static_cast<MLong>((4605 * static_cast<int64_t>(a) - 1375260) >> 14);
            const MLong v = F(i);
            const MByte* p = src->ppRow[0][y] + 3 * x;
            MLong c[3] = {p[0], p[1], p[2]};
            if (variant == 0) {
                c[0] = F(c[0] - 10);
                c[1] = F(c[1] + 20);
                c[2] = F(c[2] + 20);
                static const MLong kCurve[3][3]
                    = {{31334, 819, 47309}, {36454, 819, 42189}, {41574, 410, 10854}};
                for (int b = 0; b < 3; ++b) {
                    const MLong t = c[b];
                    // An S-shaped curve in Q10, bent separately below and above 128. For byte 0, t
                    // = 64 gives (65536 - 31334) >> 10 = 33 and t = 192 gives (196608 + 47309) >>
                    // 10 = 238.
                    const MLong j = t < 128
                        ? (1024 * t + 410 * std::abs(t - 64) - kCurve[b][0]) >> 10
                        : (1024 * t - kCurve[b][1] * std::abs(t - 192) + kCurve[b][2]) >> 10;
                    c[b] = F(j);
                }
            } else if (variant == 1) {
                c[0] = F(c[0] + 80);
                c[1] = F(c[1] + 10);
                c[2] = F(c[2] - 80);
                // Q is a table of MLong values stored behind the byte tables; Q[n] is used where
                // adjustmentHls computes 65536 / n.
                const auto* Q = reinterpret_cast<const MLong*>(T + 1536);
                MLong ch[3] = {c[2], c[1], c[0]}; // R, G, B
                const MLong mx = std::max({ch[0], ch[1], ch[2]}),
                            mn = std::min({ch[0], ch[1], ch[2]});
                // The middle value is what remains of the sum, which saves sorting the three
                // channels.
                const MLong mid = ch[0] + ch[1] + ch[2] - mx - mn, L = (mx + mn) >> 1;
                if (mx == mn) {
                    ch[0] = ch[1] = ch[2] = L;
                } else {
                    const int64_t h = (static_cast<int64_t>(Q[mx - mn]) * (mid - mn)) >> 6;
                    int64_t e, hi, lo, md;
                    if (L < 128) {
                        // Half of the computed saturation is used, so the new maximum and minimum
                        // lie closer to the lightness than full saturation would put them.
                        e = L * (F((static_cast<int64_t>(mx - mn) * Q[mx + mn]) >> 8) / 2);
                        hi = F(static_cast<MLong>((L * int64_t{65536} + 256 * e) >> 16));
                        lo = F(static_cast<MLong>((L * int64_t{65536} - 256 * e) >> 16));
                        // h is the position of the middle value between minimum and maximum in
                        // 1/1024, and the same proportion is restored between the new lo and hi.
                        md = F(static_cast<MLong>((lo * 131072 + h * e) >> 17));
                    } else {
                        e = (511 - 2 * L)
                            * (F((static_cast<int64_t>(mx - mn) * Q[511 - mx - mn]) >> 8) / 2);
                        hi = F(static_cast<MLong>((L * int64_t{65536} + 128 * e) >> 16));
                        lo = F(static_cast<MLong>((L * int64_t{65536} - 128 * e) >> 16));
                        md = F(static_cast<MLong>((lo * 262144 + h * e) >> 18));
                    }
                    // On ties the first channel equal to the maximum is taken, then the first
                    // other one equal to the minimum. The indices add up to 3, so the remaining
                    // channel is 3 - maxAt - minAt.
                    const int maxAt = ch[0] == mx ? 0 : (ch[1] == mx ? 1 : 2);
                    int minAt = -1;
                    for (int k = 0; k < 3; ++k)
                        if (k != maxAt && ch[k] == mn && minAt < 0)
                            minAt = k;
                    const int midAt = 3 - maxAt - minAt;
                    ch[maxAt] = static_cast<MLong>(hi);
                    ch[minAt] = static_cast<MLong>(lo);
                    ch[midAt] = static_cast<MLong>(md);
                }
                // ch is in R, G, B order and goes back reversed into the byte order of the pixel.
                c[2] = T[1024 + ch[0]];
                c[1] = T[1024 + ch[1]];
                c[0] = T[1024 + ch[2]];
            }
            MByte* out = dst->ppRow[0][y] + 3 * x;
            // Scales by (256 - v) / 256: at the cap of 232 a value of 255 falls to 23.
            for (int b = 0; b < 3; ++b)
                out[b] = static_cast<MByte>(F((256 * c[b] - v * c[b]) >> 8));
        }
    return MOK;
}

// The HLS saturation step of the picture adjustment with gain k (Q10) on ch = R, G, B.
void adjustmentHls(MLong ch[3], MLong k)
{
    const MLong mx = std::max({ch[0], ch[1], ch[2]}), mn = std::min({ch[0], ch[1], ch[2]});
    const MLong mid = ch[0] + ch[1] + ch[2] - mx - mn, L = (mx + mn) >> 1;
    // Equal channels have no saturation to scale, and leaving here avoids dividing by mx - mn = 0
    // below.
    if (mx == mn) {
        ch[0] = ch[1] = ch[2] = L;
        return;
    }
    const MLong sum = mx + mn;
    // Saturation is the range relative to the largest range possible at this lightness, so the
    // divisor changes from the sum to 511 minus the sum in the upper half.
    const int64_t qs
        = sum == 0 ? 1 : (sum <= 255 ? 65536 / sum : 65536 / std::max<MLong>(1, 511 - sum));
    const int64_t S = ((mx - mn) * qs * 255) >> 16;
    // The clamp stops a strong gain at full saturation and turns a negative gain into 0, which
    // ends in the grey case below.
    const MLong S2 = clamp255(static_cast<MLong>((k * S) >> 10));
    const int64_t h = ((65536 / (mx - mn)) * static_cast<int64_t>(mid - mn)) >> 6;
    if (S2 == 0) {
        ch[0] = ch[1] = ch[2] = L;
        return;
    }
    const bool low = L <= 128;
    const int64_t c = (low ? L : 511 - 2 * L) * static_cast<int64_t>(S2);
    const int64_t C = low ? c << 8 : c << 7;
    const int64_t hi = (L * int64_t{65536} + C) >> 16, lo = (L * int64_t{65536} - C) >> 16;
    const int64_t md = low ? (h * c + (lo << 17)) >> 17 : (h * c + (lo << 18)) >> 18;
    // Channels are put back by their original rank, so the order of maximum, middle and minimum
    // survives the change.
    const int maxAt = ch[0] == mx ? 0 : (ch[1] == mx ? 1 : 2);
    int minAt = -1;
    for (int n = 0; n < 3; ++n)
        if (n != maxAt && ch[n] == mn && minAt < 0)
            minAt = n;
    ch[maxAt] = clamp255(static_cast<MLong>(hi));
    ch[minAt] = clamp255(static_cast<MLong>(lo));
    ch[3 - maxAt - minAt] = clamp255(static_cast<MLong>(md));
}

// Unsharp mask of one byte plane (channels interleaved bytes a pixel) over the band's output.
MRESULT adjustmentSharpen(
    const MIP_STAGE* s, const MRECT* r, MByte* const* rows, int channels, bool truncate16)
{
    const MLong width = (r->right - r->left) * channels, height = r->bottom - r->top;
    auto* copy = static_cast<MByte*>(
        std::malloc(static_cast<size_t>(width) * static_cast<size_t>(height + 2)));
    if (copy == nullptr)
        return MERR_NO_MEMORY;
    // The copy has one extra row at either end, filled with the band's first and last row, so the
    // window needs no test for the vertical edges.
    for (MLong y = -1; y <= height; ++y) {
        const MLong from = std::clamp<MLong>(y, 0, height - 1) + r->top;
        std::memcpy(copy + static_cast<ptrdiff_t>(y + 1) * width, rows[from] + r->left * channels,
            static_cast<size_t>(width));
    }
    // Gain in Q16: a parameter of 20 gives 2.0, and a parameter of 0 gives 1.0, at which the
    // formula returns the pixel itself.
    const int64_t g = static_cast<int64_t>((s->param[8] / 20.0 + 1) * 65536);
    for (MLong y = 0; y < height; ++y) {
        const MByte* above = copy + static_cast<ptrdiff_t>(y) * width;
        const MByte* here = above + width;
        const MByte* below = here + width;
        MByte* out = rows[r->top + y] + r->left * channels;
        for (MLong x = 0; x < width; ++x) {
            // Neighbours are channels bytes apart, so samples of the same colour are compared.
            const MLong left = x >= channels ? x - channels : x,
                        right = x + channels < width ? x + channels : x;
            MLong S = above[left] + above[x] + above[right] + here[left] + here[x] + here[right]
                + below[left] + below[x] + below[right];
            if (x < channels || x + channels >= width) {
                // The missing side column is a second copy of the centre column.
                const MLong centre = above[x] + here[x] + below[x];
                S = centre * 2
                    + (x < channels ? above[right] + here[right] + below[right]
                                    : above[left] + here[left] + below[left]);
                // A band one pixel wide has no side column, so the centre column is counted three
                // times.
                if (width <= channels)
                    S = 3 * centre;
            }
            // 3640 / 32768 approximates a ninth, which makes m the mean of the nine samples.
            const MLong m = (S * 3640) >> 15;
            MLong v = m + static_cast<MLong>((g * (here[x] - m) + 32768) >> 16);
            if (truncate16)
                v = static_cast<int16_t>(v);
            out[x] = static_cast<MByte>(clamp255(v));
        }
    }
    std::free(copy);
    return MOK;
}

MRESULT adjustmentFast(MIP_STAGE* s, const MRECT* r, const MIP_ROWS* dst, const MIP_ROWS* src)
{
    const MLong* w = s->param;
    const MByte* T = s->table;
    // A parameter of 50 gives 1536, 0 gives 1024 and -100 gives 0, which removes all colour.
    const MLong k = static_cast<MLong>(1024 * (1 + w[3] / 100.0));
    if (isRgb24(s)) {
        // The source is copied to the output first and the steps then work there in place; memmove
        // allows both to be the same row.
        for (MLong y = r->top; y < r->bottom; ++y)
            std::memmove(dst->ppRow[0][y] + 3 * r->left, src->ppRow[0][y] + 3 * r->left,
                static_cast<size_t>(3 * (r->right - r->left)));
        const auto* A = reinterpret_cast<const MLong*>(T + 2560);
        const auto* K = reinterpret_cast<const MLong*>(T + 3584);
        for (MLong y = r->top; y < r->bottom; ++y)
            for (MLong x = r->left; x < r->right; ++x) {
                MByte* p = dst->ppRow[0][y] + 3 * x;
                // The first set of channel tables is skipped when its four parameters are zero,
                // while the second set further down is applied to every pixel.
                if (w[0] != 0 || w[1] != 0 || w[2] != 0 || w[22] != 0) {
                    p[0] = T[512 + p[0]];
                    p[1] = T[256 + p[1]];
                    p[2] = T[p[2]];
                }
                if (w[3] != 0) {
                    // adjustmentHls expects R, G, B, the reverse of the byte order in memory.
                    MLong ch[3] = {p[2], p[1], p[0]};
                    adjustmentHls(ch, k);
                    p[2] = static_cast<MByte>(ch[0]);
                    p[1] = static_cast<MByte>(ch[1]);
                    p[0] = static_cast<MByte>(ch[2]);
                }
                p[0] = T[768 + p[0]];
                p[1] = T[1024 + p[1]];
                p[2] = T[1280 + p[2]];
                if (w[19] != 0)
                    for (int b = 0; b < 3; ++b)
                        p[b] = static_cast<MByte>(clamp255(p[b] + A[p[b]]));
                if (w[20] != 0) {
                    // One amount, looked up by luma, is taken from all three channels, so their
                    // differences survive until a clamp cuts in.
                    const MLong sub = K[(9798 * p[2] + 19235 * p[1] + 3735 * p[0]) >> 15];
                    for (int b = 0; b < 3; ++b)
                        p[b] = static_cast<MByte>(clamp255(p[b] - sub));
                }
            }
        // Sharpening runs over the finished band, because it needs neighbours that have passed
        // through all the colour steps.
        return w[8] != 0 ? adjustmentSharpen(s, r, dst->ppRow[0], 3, false) : MOK;
    }
    const bool semi = s->pix.dwKind == kLayoutSemiPlanar;
    if (!semi && !isPlanar420(s))
        return MERR_UNSUPPORTED;
    const bool matrix = w[0] != 0 || w[1] != 0 || w[2] != 0;
    const auto* words = reinterpret_cast<const MLong*>(T);
    // Offsets are given in bytes and the tables hold MLong values. Offset 2560 is also where the
    // 24-bit branch finds A, so the table's content depends on the layout.
    auto tab = [&](int offset, MLong i) { return words[offset / 4 + i]; };
    // Column 5 maps to byte 4 in an interleaved chroma row and to byte 2 in a planar one.
    auto chromaCol = [&](MLong x) { return semi ? (x & ~1) : x / 2; };
    // Q8 conversion with the chroma bias folded into the constants: at U = V = 127 the green line
    // cancels to exactly Y.
    auto toRgb = [](MLong Y, MLong U, MLong V, MLong ch[3]) {
        ch[0] = clamp255((358 * V + 256 * Y - 45210) >> 8);
        ch[1] = clamp255((256 * Y - 88 * U - 184 * V + 34544) >> 8);
        ch[2] = clamp255((453 * U + 256 * Y - 57148) >> 8);
    };
    // Luma pass (source chroma), then the chroma pass from the source luma at each block's corner.
    for (MLong y = r->top; y < r->bottom; ++y)
        for (MLong x = r->left; x < r->right; ++x) {
            const MLong Y = src->ppRow[0][y][x];
            const MLong U = src->ppRow[1][y][chromaCol(x)], V = src->ppRow[2][y][chromaCol(x)];
            MLong Y2 = Y;
            if (matrix)
                Y2 = clamp255((tab(2560, Y) + tab(5632, U) + tab(8704, V)) >> 10);
            // Saturation has no direct form on luma, so the pixel goes through RGB and the luma of
            // the adjusted colour is kept.
            if (w[3] != 0) {
                MLong ch[3];
                toRgb(Y2, U, V, ch);
                adjustmentHls(ch, k);
                Y2 = clamp255((77 * ch[0] + 150 * ch[1] + 29 * ch[2] + 128) >> 8);
            }
            dst->ppRow[0][y][x] = T[2048 + Y2];
        }
    // Starts on the even row at or above the band so the blocks stay aligned. With top = 3 the
    // first pass has y = 2 and reads row 3, and the next one is at row 4.
    for (MLong y = r->top - (r->top & 1); y < r->bottom; y += 2) {
        const MLong yy = std::max(y, r->top);
        for (MLong x = r->left - (r->left & 1); x < r->right; x += 2) {
            const MLong xx = std::max(x, r->left);
            const MLong Yb = src->ppRow[0][yy][xx];
            const MLong cx = chromaCol(xx);
            MLong U = src->ppRow[1][yy][cx], V = src->ppRow[2][yy][cx];
            if (matrix) {
                // The added 131072 is 128 in Q10, which puts the chroma bias back after the
                // matrix.
                const MLong U2
                    = clamp255((tab(3584, Yb) + tab(6656, U) + tab(9728, V) + 131072) >> 10);
                const MLong V2
                    = clamp255((tab(4608, Yb) + tab(7680, U) + tab(10752, V) + 131072) >> 10);
                U = U2;
                V = V2;
            }
            if (w[3] != 0) {
                MLong ch[3];
                toRgb(Yb, U, V, ch);
                adjustmentHls(ch, k);
                U = clamp255(((128 * ch[2] - 43 * ch[0] - 85 * ch[1]) >> 8) + 127);
                V = clamp255(((128 * ch[0] - 107 * ch[1] - 21 * ch[2]) >> 8) + 127);
            }
            // Both chroma planes share one table, whereas luma has its own at 2048.
            dst->ppRow[1][yy][cx] = T[2304 + U];
            dst->ppRow[2][yy][cx] = T[2304 + V];
        }
    }
    // For YUV the luma plane alone is sharpened, one byte a sample.
    return w[8] != 0 ? adjustmentSharpen(s, r, dst->ppRow[0], 1, true) : MOK;
}

// Copies each pixel from a pseudo-random place nearby. For planar layouts just the luma plane is
// moved here.
MRESULT jitterFast(MIP_STAGE* s, const MRECT* rect, const MIP_ROWS* dst, const MIP_ROWS* src)
{
    const bool rgb = isRgb24(s);
    if (!rgb && !isPlanar420(s))
        return MERR_UNSUPPORTED;
    const MLong n = s->param[0];
    const MByte* O = s->table;
    // Fixed seeds restart the two sequences on every call, so the same rectangle gets the same
    // pattern each time.
    MDWord gr = 2596, gc = 50;
    for (MLong y = rect->top; y < rect->bottom; ++y)
        for (MLong x = rect->left; x < rect->right; ++x) {
            gr = gr * 1664525u + 1u;
            gc = gc * 1664525u + 1u;
            // The top six bits pick one of 64 offsets, and subtracting n centres them. The row is
            // not clamped, so the offsets and the margin rows supplied with the source must cover
            // it.
            const MLong row = y - n + O[gr >> 26];
            MLong col = x - n + O[gc >> 26];
            // A column outside the picture is replaced by the edge of the rectangle.
            if (col < 0)
                col = rect->left;
            if (col >= s->outW)
                col = rect->right - 1;
            if (rgb)
                std::memcpy(dst->ppRow[0][y] + 3 * x, src->ppRow[0][row] + 3 * col, 3);
            else
                dst->ppRow[0][y][x] = src->ppRow[0][row][col];
        }
    return MOK;
}

// Rounds the position down to a multiple of 2^b, the smallest power of two not below n: with n =
// 8, x = 13 belongs to the block at 8.
void mosaicAverage(const MIP_STAGE* s, const MIP_ROWS* src, MLong x, MLong y, MLong out[3])
{
    const MLong n = s->param[0];
    MLong b = 0;
    while ((1 << b) < n)
        ++b;
    const MLong ox = (x >> b) << b, oy = (y >> b) << b;
    if (n <= 2) {
        mip_Fetch(s, src, ox, oy, out);
        return;
    }
    MLong sum[3] = {0, 0, 0};
    // Takes every second pixel in both directions. For n = 8 that is 16 samples, and the shift of
    // 2 * 3 - 2 = 4 divides by 16; the shift matches the sample count when n is a power of two.
    for (MLong k = 0; k < n; k += 2)
        for (MLong l = 0; l < n; l += 2) {
            MLong c[3];
            // The row is capped here because mip_Fetch clamps columns but not rows.
            mip_Fetch(s, src, ox + l, std::min(oy + k, s->outH - 1), c);
            for (int i = 0; i < 3; ++i)
                sum[i] += c[i];
        }
    for (int i = 0; i < 3; ++i)
        out[i] = sum[i] >> (2 * b - 2);
}

// Returns true once the effect is known here, also where the pixel passes unchanged, and false for
// an identifier without a case.
bool positionalKernel(MIP_STAGE* s, const MIP_ROWS* src, const MRECT* rect, MLong x, MLong y,
    MLong c[3], MLong last[3])
{
    const bool rgb = s->pix.dwKind == kLayoutRgb;
    const MLong W = s->inW, H = s->inH;
    const MLong* w = s->param;
    switch (s->dwEffect) {
    case kMipMirror:
        // Columns right of the middle take their mirror image: with W = 100, x = 60 reads column
        // 39.
        if (x > W / 2)
            mip_Fetch(s, src, W - 1 - x, y, c);
        return true;
    case kMipLens: {
        const auto* words = reinterpret_cast<const MDWord*>(s->table);
        // Column and row shares of the distance are packed into one word array, low half for x and
        // high half for y. Their sum indexes the 1024 scales, and a sum beyond them lies outside
        // the lens and keeps the pixel.
        const MLong i = static_cast<MLong>(words[1024 + x] & 0xFFFFu)
            + static_cast<MLong>(words[1024 + y] >> 16);
        if (i >= 1024)
            return true;
        const int64_t scale = words[i];
        // A scale of 16384 maps each column to itself; a smaller one reads nearer the centre and
        // so magnifies.
        const MLong sx = std::clamp<MLong>(
            static_cast<MLong>((scale * (2 * x - W + 1) + W * int64_t{16384} - 8192) >> 15), 0,
            W - 1);
        // Rows are computed counting from the bottom edge and turned round again in sy, which also
        // clamps them to the picture.
        const auto yy
            = static_cast<MLong>((scale * (H - 2 * y - 1) + H * int64_t{16384} - 8192) >> 15);
        const MLong sy = yy >= H ? 0 : (yy < 0 ? H - 1 : H - 1 - yy);
        // Rows beyond the driver's margin rows are read from the nearest one it provides.
        const MLong top = rect->top - s->slot->lAbove, bottom = rect->bottom + s->slot->lBelow - 1;
        mip_Fetch(s, src, sx, std::clamp(sy, top, bottom), c);
        return true;
    }
    case kMipSpotlight: {
        const int64_t dx = x - w[1], dy = y - w[2];
        const int64_t d2 = dx * dx + dy * dy;
        for (int k = 0; k < 3; ++k) {
            // The dimmed background is about 5/16 of the value: 160 becomes 40 + 10 = 50.
            const MLong cc = (c[k] >> 2) + (c[k] >> 4);
            c[k] = cc;
            if (d2 < s->spotRadius2) {
                const MLong shifted = s->spotRadius2 >> s->spotShift;
                // t is the squared distance over the squared radius in Q16. Both are shifted down
                // first, and a radius that shifts to 0 must not become a divisor.
                const int64_t t = (shifted > 0 ? 65536 / shifted : 0) * (d2 >> s->spotShift);
                // The gain is 4.5 at the centre and falls with t. At 50973 it is 65533 / 65536,
                // practically 1, so the spot meets the dimmed background without a visible edge.
                if (t <= 50973) {
                    const int64_t f = 65536 - t, m = 4 * f + (f >> 1);
                    c[k] = static_cast<MLong>(std::min<int64_t>(255, (cc * m) >> 16));
                }
            }
        }
        return true;
    }
    case kMipGainMap: {
        const auto* words = reinterpret_cast<const MDWord*>(s->table);
        // Adds an unsigned column share and a signed row share; 256 leaves the pixel as it is.
        const MLong g
            = static_cast<MLong>(words[x] & 0xFFFFu) + static_cast<int16_t>(words[y] >> 16);
        // RGB channels all receive the same luma-based amount, whereas YUV scales luma and leaves
        // chroma to a clamp.
        if (rgb) {
            const MLong e = (static_cast<MLong>(s->luma[0] * c[0] + s->luma[1] * c[1]
                                 + s->luma[2] * c[2] + s->luma[3])
                                * (g - 256))
                >> 8;
            for (int k = 0; k < 3; ++k)
                c[k] = clamp255(c[k] + e);
        } else {
            c[0] = clamp255((g * c[0]) >> 8);
            c[1] = clamp255(c[1]);
            c[2] = clamp255(c[2]);
        }
        return true;
    }
    case kMipTileRelief: {
        const MLong n = w[0];
        const MLong sh = s->tileLevel;
        // Replaces the division by n with a multiplication. The truncated reciprocal can leave a
        // remainder of n: with n = 10 and sh = 16, q is 6553 and y = 10 gives quotient 0, so j =
        // 10. The lookup is therefore clamped to n and not n - 1.
        const MDWord q = (1u << sh) / static_cast<MDWord>(n);
        const MLong j = y - n * static_cast<MLong>((static_cast<MDWord>(y) * q) >> sh);
        const MLong i = x - n * static_cast<MLong>((static_cast<MDWord>(x) * q) >> sh);
        const MByte* T = s->table;
        MLong k = 0;
        // k shifts the index into the tone table along the tile's borders and is 0 elsewhere. The
        // order of the tests decides the corners, where rows go before columns.
        if (T[std::clamp<MLong>(i, 0, n)] + T[std::clamp<MLong>(j, 0, n)] < 2)
            k = j == 1 ? 164 : ((j == n - 1 || i == 1) ? 92 : (i == n - 1 ? 164 : 0));
        const MByte* tone = T + n + 257;
        // In YUV the border offset applies to luma alone, so the tile edges do not change the
        // colour.
        c[0] = tone[k + clamp255(c[0])];
        c[1] = tone[(rgb ? k : 0) + clamp255(c[1])];
        c[2] = tone[(rgb ? k : 0) + clamp255(c[2])];
        return true;
    }
    case kMipMosaic:
        // Averages once per block and row and reuses the result for the pixels that follow.
        if (x % w[0] == 0 || x == rect->left)
            mosaicAverage(s, src, x, y, last);
        for (int k = 0; k < 3; ++k)
            c[k] = last[k];
        return true;
    case kMipRadialBleach: {
        const int64_t dx = x - w[1], dy = y - w[2];
        const int64_t d2 = dx * dx + dy * dy;
        const int64_t r2 = static_cast<int64_t>(w[0]) * w[0];
        MLong sat;
        // Past the radius every channel is raised to the maximum; within half the radius the pixel
        // is untouched. In between the factor runs from 21845 - 21845 = 0 at a quarter of r2 to
        // 87381 - 21845 = 65536 at r2.
        if (d2 > r2)
            sat = 65536;
        else if (d2 < r2 / 4)
            return true;
        else
            sat = static_cast<MLong>(((static_cast<uint64_t>(d2)
                                          * static_cast<uint64_t>(
                                              87381.33333333333 / static_cast<double>(r2) * 1024))
                                         & 0xFFFFFFFFu)
                      >> 10)
                - 21845;
        const MLong mx = std::max(c[0], std::max(c[1], c[2]));
        const MLong mn = std::min(c[0], std::min(c[1], c[2]));
        if (mx != mn && sat != 0)
            for (int k = 0; k < 3; ++k)
                c[k] = clamp255(static_cast<MLong>(
                    (static_cast<int64_t>(c[k]) * 65536 + static_cast<int64_t>(sat) * (mx - c[k]))
                    >> 16));
        return true;
    }
    case kMipJitter:
        return true; // the general path passes the pixel through
    case kMipColourSketch: {
        // Luma rebuilt from the window's minimum, recombined with the pixel's own colour.
        auto luma = [&](const MLong v[3]) {
            return rgb ? static_cast<MLong>(0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]) : v[0];
        };
        // The minimum over the 3x3 window is lowered by 20, and the window includes the pixel
        // itself, so a flat area has D = 20 and becomes 235. A neighbour darker by 100 gives D =
        // 120 and a line of 135. The rows above and below must be supplied by the caller.
        MLong m = 255;
        for (MLong dy = -1; dy <= 1; ++dy)
            for (MLong dx = -1; dx <= 1; ++dx) {
                MLong v[3];
                mip_Fetch(s, src, x + dx, y + dy, v);
                m = std::min(m, luma(v) - 20);
            }
        const MLong D = luma(c) - m;
        const MLong Yn = D >= 256 ? 0 : (D > 9 ? 255 - D : 255);
        if (!rgb) {
            c[0] = Yn;
            return true;
        }
        // The chroma comes from the unmodified pixel, so the sketch changes lightness and keeps
        // the colour as far as clipping allows.
        const double V = 0.615 * c[0] - 0.515 * c[1] - 0.1 * c[2];
        const double U = 0.436 * c[2] - 0.147 * c[0] - 0.289 * c[1];
        const MByte* C = s->table + 256;
        c[0] = C[std::clamp<MLong>(static_cast<MLong>(Yn + 1.14 * V), -256, 511)];
        c[1] = C[std::clamp<MLong>(static_cast<MLong>(Yn - 0.396 * U - 0.581 * V), -256, 511)];
        c[2] = C[std::clamp<MLong>(static_cast<MLong>(Yn + 2.029 * U), -256, 511)];
        return true;
    }
    case kMipPencil: {
        const MLong L = rgb ? static_cast<MLong>(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) : c[0];
        // Stretches 36 to 219 onto 0 to 255; 9180 is 255 * 36.
        MLong v = L <= 35 ? 0 : (L > 219 ? 255 : (255 * L - 9180) / 183);
        const MLong f = W - x - 1;
        MLong k, p;
        // Numbers the anti-diagonal stripes, three pixels wide, with p as the place inside a
        // stripe. The two branches count the triangles on either side of the diagonal x + y = W -
        // 1.
        if (y < f) {
            k = (x + y) / 3;
            p = (x + y) % 3;
        } else {
            k = (y - f) / 3 + W / 3;
            p = (y - f) % 3;
        }
        const MLong n = s->strokeCount;
        // extra holds three runs of n bytes: the place of the stroke in its stripe, its length,
        // and a counter of pixels drawn so far.
        if (k >= 0 && k < n && p == s->extra[k]) {
            MByte& count = s->extra[2 * n + k];
            // With a length of 5, five pixels are shaded, then one is skipped as the counter
            // restarts. The counters live in the stage, so the pattern depends on rows being
            // visited in order.
            if (s->extra[n + k] < count + 1) {
                count = 0;
            } else {
                ++count;
                // Strokes pull the tones towards the middle, lighter in the dark half and darker
                // in the bright half; near black and near white they leave no trace.
                if (v >= 31 && v <= 125)
                    v += 50;
                else if (v >= 126 && v <= 214)
                    v -= 50;
            }
        }
        if (rgb)
            c[0] = c[1] = c[2] = v;
        else
            c[0] = v;
        return true;
    }
    case kMipHighlightGlow:
        return true; // the general path passes the pixel through
    case kMipLightnessVignette:
    case kMipAdjustment:
        return true; // the general path passes the pixel through
    case kMipTextureOverlay:
    case kMipTextureOverlay2: {
        // The texture repeats over the picture. A texel of 128 is neutral, and 160 with w[12] = 1
        // adds 16.
        const MLong t = s->texture[static_cast<ptrdiff_t>(y % s->textureHeight) * s->texturePitch
            + x % s->textureWidth];
        const MLong D = (t - 128) >> w[12];
        const MByte* C = s->table + 256;
        if (rgb) {
            const auto L = static_cast<MLong>(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]);
            // The shift is taken after clipping the luma, so a bright pixel moves all channels by
            // the same reduced amount.
            const MLong d = C[std::clamp<MLong>(L + D, -256, 511)] - L;
            for (int k = 0; k < 3; ++k)
                c[k] = C[std::clamp<MLong>(c[k] + d, -256, 511)];
        } else {
            c[0] = C[std::clamp<MLong>(c[0] + D, -256, 511)];
        }
        return true;
    }
    case kMipRotate: {
        const auto* T = reinterpret_cast<const MLong*>(s->table);
        // The table holds two runs of M entries, M being the longer side, indexed by the offset
        // from the middle. They give Q16 products, so no multiplication is needed per pixel.
        const MLong M = std::max(std::max<MLong>(s->inH, 1), std::max<MLong>(s->inW, 1));
        const MLong cx = W / 2, cy = H / 2, dx = x - cx, dy = y - cy;
        auto A = [&](MLong i) {
            return static_cast<int64_t>(T[std::clamp<MLong>(i + M / 2, 0, M - 1)]);
        };
        auto B = [&](MLong i) {
            return static_cast<int64_t>(T[M + std::clamp<MLong>(i + M / 2, 0, M - 1)]);
        };
        const double a = w[0] * 3.1415926 / 180;
        int64_t u, v;
        // Beyond a quarter turn the contribution of B(dx) changes sign.
        if (std::fabs(a) <= 1.5707963) {
            u = B(dx) + A(dy);
            v = B(dy) - A(dx);
        } else {
            u = A(dy) - B(dx);
            v = A(dx) + B(dy);
        }
        // Source rows are limited to the band plus its margins and to the picture, the rows the
        // driver provides.
        const MLong top = std::max<MLong>(0, rect->top - s->slot->lAbove);
        const MLong bottom = std::min<MLong>(H - 1, rect->bottom + s->slot->lBelow - 1);
        auto rowOf
            = [&](int64_t r) { return static_cast<MLong>(std::clamp<int64_t>(r, top, bottom)); };
        const int64_t sx = cx + (u >> 16), sy = cy + (v >> 16);
        const auto colOf
            = [&](int64_t col) { return static_cast<MLong>(std::clamp<int64_t>(col, 0, W - 1)); };
        if (w[1] == 0) {
            mip_Fetch(s, src, colOf(sx), rowOf(sy), c);
            return true;
        }
        // The low 16 bits are the fractions for the bilinear mix. They fit the flooring shift for
        // negative offsets too: u = -1 gives column offset -1 and fraction 65535.
        const int64_t fu = u & 65535, fv = v & 65535;
        MLong p00[3], p10[3], p01[3], p11[3];
        mip_Fetch(s, src, colOf(sx), rowOf(sy), p00);
        mip_Fetch(s, src, colOf(sx), rowOf(sy + 1), p10);
        mip_Fetch(s, src, colOf(sx + 1), rowOf(sy), p01);
        mip_Fetch(s, src, colOf(sx + 1), rowOf(sy + 1), p11);
        for (int k = 0; k < 3; ++k)
            c[k] = static_cast<MLong>(
                (fu * ((fv * p11[k] + (65536 - fv) * p01[k]) >> 16)
                    + (65536 - fu) * ((fv * p10[k] + (65536 - fv) * p00[k]) >> 16))
                >> 16);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

// Yields R, G, B or Y, U, V, depending on the layout. Columns outside the picture repeat the edge,
// but the row is used as given, so negative rows need margin entries in the row table.
void mip_Fetch(const MIP_STAGE* s, const MIP_ROWS* rows, MLong x, MLong y, MLong c[3])
{
    if (x < 0)
        x = 0;
    if (x >= s->outW)
        x = s->outW - 1;
    const MIP_PIXINFO& pix = s->pix;
    switch (pix.dwKind) {
    case kLayoutRgb:
        mwb_ReadRgb(pix, rows->ppRow[0][y] + static_cast<ptrdiff_t>(x) * pix.lByteStep[0], c);
        return;
    case kLayoutGrey:
        c[0] = rows->ppRow[0][y][x];
        // Neutral chroma, so YUV kernels can treat a grey layout like the others.
        c[1] = c[2] = 128;
        return;
    case kLayoutPackedYuv: {
        // Four bytes carry two pixels as U, Y, V, Y. For x = 5 the group starts at byte 8 and the
        // luma is byte 11.
        const MByte* p = rows->ppRow[0][y] + 4 * (x / 2);
        c[0] = p[2 * (x & 1) + 1];
        c[1] = p[0];
        c[2] = p[2];
        return;
    }
    default:
        for (int p = 0; p < 3; ++p) {
            const MipPlaneGeom g = mip_PlaneGeom(pix, p);
            // Chroma planes are also indexed with the picture row y, so their row tables must
            // repeat a pointer for rows that share a chroma line.
            c[p] = rows->ppRow[p][y][(x / g.hor) * g.step];
        }
    }
}

// Expects values the caller has already clamped, since it cuts them to bytes. Where pixels share a
// chroma sample, the one stored last decides it.
void mip_Store(const MIP_STAGE* s, const MIP_ROWS* rows, MLong x, MLong y, const MLong c[3])
{
    const MIP_PIXINFO& pix = s->pix;
    switch (pix.dwKind) {
    case kLayoutRgb: {
        MDWord w = 0;
        for (int i = 0; i < 3; ++i) {
            const MLong bits = pix.lChannelBits[i];
            // Reduces the value to the width of the field: 255 in a five-bit field becomes 31.
            const MDWord v = static_cast<MDWord>(c[i] & 255) >> (8 - (bits > 8 ? 8 : bits));
            // Shifting a 32-bit word by 32 or more is undefined, so such a channel contributes
            // nothing.
            w |= (pix.lChannelShift[i] >= 32 ? 0u : (v << pix.lChannelShift[i]))
                & pix.dwChannelMask[i];
        }
        MByte* p = rows->ppRow[0][y] + static_cast<ptrdiff_t>(x) * pix.lByteStep[0];
        for (MLong b = 0; b < pix.lByteStep[0]; ++b)
            p[b] = static_cast<MByte>(w >> (8 * b));
        return;
    }
    case kLayoutGrey:
        rows->ppRow[0][y][x] = static_cast<MByte>(c[0]);
        return;
    case kLayoutPackedYuv: {
        MByte* p = rows->ppRow[0][y] + 4 * (x / 2);
        p[2 * (x & 1) + 1] = static_cast<MByte>(c[0]);
        p[0] = static_cast<MByte>(c[1]);
        p[2] = static_cast<MByte>(c[2]);
        return;
    }
    default:
        for (int p = 0; p < 3; ++p) {
            const MipPlaneGeom g = mip_PlaneGeom(pix, p);
            rows->ppRow[p][y][(x / g.hor) * g.step] = static_cast<MByte>(c[p]);
        }
    }
}

// Handles effects that need just the decoded triple and, for the dither, the place of the pixel.
// False leaves the triple unchanged for positionalKernel to try.
bool mip_PointKernel(MIP_STAGE* s, MLong x, MLong y, MLong c[3])
{
    const bool rgb = s->pix.dwKind == kLayoutRgb;
    const MByte* T = s->table;
    switch (s->dwEffect) {
    case kMipGrey:
        if (rgb)
            c[0] = c[1] = c[2] = lumaQ15(c);
        else
            c[1] = c[2] = 128;
        return true;
    case kMipInvertedGrey:
        if (rgb) {
            c[0] = c[1] = c[2] = 255 - lumaQ15(c);
        } else {
            c[0] = 255 - c[0];
            c[1] = c[2] = 128;
        }
        return true;
    case kMipFilmNoise: {
        const MByte* C = T + 256;
        for (int k = 0; k < 3; ++k) {
            // Draws one step per channel, so the noise is coloured. With a parameter of 16, r =
            // -128 takes 64 off the value.
            const MLong r = noiseStep(s->noiseState);
            c[k] = C[clamp255(c[k] + (s->param[0] * r) / 32) + 0];
        }
        return true;
    }
    case kMipBlueTone: {
        const MByte* C = T + 256;
        if (rgb) {
            const auto L = static_cast<MLong>(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]);
            // Luma is darkened by 35 and then tinted: L = 135 gives 100 and the triple (76, 106,
            // 134). The negative indices rely on C lying 256 entries into its table.
            const MLong yy = C[L - 35];
            c[0] = C[yy - 24];
            c[1] = C[yy + 6];
            c[2] = C[yy + 34];
        } else {
            c[0] = C[c[0] - 35];
            c[1] = 147;
            c[2] = 110;
        }
        return true;
    }
    case kMipColdTone: {
        const MLong mx = std::max(c[0], std::max(c[1], c[2]));
        const MLong mn = std::min(c[0], std::min(c[1], c[2]));
        if (mx != mn) {
            // 19611 and 45925 add up to 65536, so the value moves about 70 percent of the way to
            // the maximum. With a maximum of 200, 100 becomes 170, and 160 after the offset below.
            // The third channel is left out of this step.
            c[0] = std::min<MLong>(255, (19611 * c[0] + 45925 * mx) >> 16);
            c[1] = std::min<MLong>(255, (19611 * c[1] + 45925 * mx) >> 16);
            c[2] = std::min<MLong>(255, c[2]);
        }
        c[0] = clamp255(c[0] - 10);
        c[1] = clamp255(c[1] - 40);
        c[2] = clamp255(c[2] - 80);
        return true;
    }
    case kMipInvertedTint: {
        for (int k = 0; k < 3; ++k)
            c[k] = 255 - c[k];
        // The first step brings the inverted colour close to grey; the last one pushes it away
        // from the full blue set in between. A grey of 128 inverts to 127, is lightened to 191,
        // and ends as (129, 129, 255).
        hueSaturationStep(T, 0, 62964, c);
        const MLong L = (9798 * c[0] + 19235 * c[1] + 3735 * c[2]) / 32768;
        c[0] = static_cast<MLong>(c[0] * L / 255.0 + 255.0 - L);
        c[1] = static_cast<MLong>(c[1] * L / 255.0 + 255.0 - L);
        c[2] = 255;
        hueSaturationStep(T, 0, -62864, c);
        return true;
    }
    case kMipCappedMixer: {
        const MLong* w = s->wb.lWord;
        const MLong t0 = T[clamp255(c[0])], t1 = T[clamp255(c[1])], t2 = T[clamp255(c[2])];
        // The caps limit what a channel lends to the mix. Outputs 0 and 2 take their own channel
        // uncapped, while output 1 uses capped values throughout. The weights are stored for
        // channel 2 first.
        const MLong m0 = std::min(t0, w[11]), m1 = std::min(t1, w[10]), m2 = std::min(t2, w[9]);
        const MByte* E = T + 256;
        c[0] = E[clamp255((w[6] * m2 + w[7] * m1 + w[8] * t0) >> 10)];
        c[1] = E[clamp255((w[3] * m2 + w[4] * m1 + w[5] * m0) >> 10)];
        c[2] = E[clamp255((w[0] * t2 + w[1] * m1 + w[2] * m0) >> 10)];
        return true;
    }
    case kMipDitheredPosterize: {
        // The first 16 entries are a 4x4 threshold pattern repeated over the picture. The pixel's
        // remainder decides between the table level and a value 16 higher, capped at 255.
        const MLong t = T[4 * (y & 3) + (x & 3)];
        const int channels = rgb ? 3 : 1;
        for (int k = 0; k < channels; ++k) {
            const MLong v = clamp255(c[k]);
            c[k] = t > T[272 + v] ? T[16 + v] : (v > 239 ? 255 : v + 16);
        }
        return true;
    }
    case kMipLightnessMap: {
        if (rgb) {
            // Lightness is the mean of the largest and smallest channel, and it alone selects the
            // output colour.
            const MLong q
                = (std::max(c[0], std::max(c[1], c[2])) + std::min(c[0], std::min(c[1], c[2]))) / 2;
            c[0] = T[q];
            c[1] = T[256 + q];
            c[2] = T[512 + q];
        } else {
            // The YUV table is laid out differently: two runs of 16-bit chroma terms, then byte
            // tables from 1024. The chroma terms correct the luma before it indexes the map.
            MWord wu, wv;
            std::memcpy(&wu, T + 2 * clamp255(c[1]), 2);
            std::memcpy(&wv, T + 2 * (256 + clamp255(c[2])), 2);
            const MLong i = clamp255(c[0] + ((wu + wv) >> 7) - 89);
            const MLong k = T[1024 + i];
            c[0] = T[1280 + k];
            c[1] = T[1536 + k];
            c[2] = T[1792 + k];
        }
        return true;
    }
    case kMipThreeTableMix: {
        // The sum of the three lookups wraps at 256: 300 reads entry 44.
        const MLong i
            = (T[768 + clamp255(c[0])] + T[1024 + clamp255(c[1])] + T[1280 + clamp255(c[2])]) & 255;
        c[0] = T[i];
        c[1] = T[256 + i];
        c[2] = T[512 + i];
        return true;
    }
    case kMipLumaGain: {
        // From 256 upwards the table maps each channel directly. Below that it yields a Q8 gain
        // from the pixel's luma, which scales the channels alike and keeps their ratios.
        if (static_cast<float>(s->param[0]) / 256.0f >= 1) {
            for (int k = 0; k < 3; ++k)
                c[k] = T[clamp255(c[k])];
        } else {
            const MLong g = T[clamp255(lumaQ15(c))];
            for (int k = 0; k < 3; ++k)
                c[k] = (c[k] * g) >> 8;
        }
        return true;
    }
    case kMipLumaShift: {
        const MByte* C = T + 512;
        if (rgb) {
            // The maximum counts twice in this mean: (100, 60, 40) gives 300 / 4 = 75. The change
            // the curve makes to it is added to all channels.
            const MLong v
                = clamp255((c[0] + c[1] + c[2] + std::max(c[0], std::max(c[1], c[2]))) >> 2);
            const MLong d = T[v] - v;
            for (int k = 0; k < 3; ++k)
                c[k] = C[std::clamp<MLong>(c[k] + d, -256, 511)];
        } else {
            c[0] = C[T[clamp255(c[0])]];
        }
        return true;
    }
    case kMipMaxIndexedMap: {
        const MLong mx = clamp255(std::max(c[0], std::max(c[1], c[2])));
        // The table has a row of 256 entries for each value of the maximum, so it must hold 65536
        // bytes.
        for (int k = 0; k < 3; ++k)
            c[k] = T[256 * mx + clamp255(c[k])];
        return true;
    }
    case kMipWaveGreen: {
        if (!rgb)
            return true;
        const MByte* C = T + 256;
        MLong v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = C[static_cast<MLong>(std::sin(c[k] * 0.0981746875 - 1.570795) * 31 + 73)];
        const auto Lw = static_cast<MLong>(0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]);
        const MLong L = C[Lw - 10];
        c[0] = clamp255(static_cast<MLong>(L - 46.74));
        c[2] = clamp255(static_cast<MLong>(L - 46.667));
        c[1] = clamp255(static_cast<MLong>(L + 9.108 + 23.821));
        return true;
    }
    case kMipStretch:
        if (rgb)
            for (int k = 0; k < 2; ++k)
                c[k] = c[k] < 10 ? 0 : (c[k] > 200 ? 255 : (255 * c[k] - 2550) / 190);
        return true;
    default:
        (void)x;
        (void)y;
        return false;
    }
}

// Whatever error the fast path returns, the general path is tried, so its result is the one the
// caller sees.
MRESULT MIPEffectProcess_C(MIP_STAGE* stage, const MRECT* rect, const MIP_ROWS* dst,
    const MIP_ROWS* src, const MIP_ROWS* src2, MByte* const* mask)
{
    if (MIPEffectProcess_C_Optimized(stage, rect, dst, src, src2, mask) == MOK)
        return MOK;
    return MIPEffectProcess_C_Slow(stage, rect, dst, src, src2, mask);
}

// Declines missing arguments as unsupported, which leads on to the general path, where they are
// reported as invalid parameters. Named effects are tested before the neighbour family.
MRESULT MIPEffectProcess_C_Optimized(MIP_STAGE* s, const MRECT* rect, const MIP_ROWS* dst,
    const MIP_ROWS* src, const MIP_ROWS* src2, MByte* const* mask)
{
    if (s == nullptr || rect == nullptr || dst == nullptr || src == nullptr)
        return MERR_UNSUPPORTED;
    const MDWord id = s->dwEffect;
    if (isTableEffect(id))
        return fastTable(s, rect, dst, src);
    if (id == kMipBlendImage)
        return fastBlend(s, rect, dst, src, src2, mask);
    if (id == kMipGrey) {
        if (isPlanar420(s))
            return MOK; // the plane actions make the grey picture
        if (!isRgb24(s))
            return MERR_UNSUPPORTED;
        for (MLong y = rect->top; y < rect->bottom; ++y)
            for (MLong x = rect->left; x < rect->right; ++x) {
                const MByte* p = src->ppRow[0][y] + 3 * x;
                const auto v = static_cast<MByte>((9798 * p[2] + 19235 * p[1] + 3735 * p[0]) >> 15);
                MByte* q = dst->ppRow[0][y] + 3 * x;
                q[0] = q[1] = q[2] = v;
            }
        return MOK;
    }
    if (id == kMipStretch) {
        if (!isRgb24(s))
            return MERR_UNSUPPORTED;
        for (MLong y = rect->top; y < rect->bottom; ++y)
            for (MLong x = rect->left; x < rect->right; ++x) {
                const MByte* p = src->ppRow[0][y] + 3 * x;
                MByte* q = dst->ppRow[0][y] + 3 * x;
                q[0] = p[0];
                q[1] = s->table[p[1]];
                q[2] = s->table[p[2]];
            }
        return MOK;
    }
    if (id == kMipLightnessMap || id == kMipMaxIndexedMap || id == kMipWaveGreen) {
        if (!isRgb24(s))
            return MERR_UNSUPPORTED;
        const MByte* T = s->table;
        for (MLong y = rect->top; y < rect->bottom; ++y)
            for (MLong x = rect->left; x < rect->right; ++x) {
                const MByte* p = src->ppRow[0][y] + 3 * x;
                MByte* q = dst->ppRow[0][y] + 3 * x;
                const MLong mx = std::max(p[0], std::max(p[1], p[2]));
                const MLong mn = std::min(p[0], std::min(p[1], p[2]));
                if (id == kMipLightnessMap) {
                    const MLong m = (mx + mn) >> 1;
                    // Red sits in byte 2, so the first table goes there and the order is the
                    // reverse of the general path's.
                    q[2] = T[m];
                    q[1] = T[256 + m];
                    q[0] = T[512 + m];
                } else if (id == kMipMaxIndexedMap) {
                    const MByte b0 = p[0], b1 = p[1], b2 = p[2];
                    q[0] = T[256 * mx + b0];
                    q[1] = T[256 * mx + b1];
                    q[2] = T[256 * mx + b2];
                } else {
                    const MByte* C = T + 256;
                    // Reads the sine wave from a table at 768 and uses whole-number offsets where
                    // mip_PointKernel computes in floating point, so the two can differ by
                    // rounding.
                    const MLong v0 = C[T[768 + p[2]]], v1 = C[T[768 + p[1]]], v2 = C[T[768 + p[0]]];
                    const MLong L = C[((9798 * v0 + 19235 * v1 + 3735 * v2) >> 15) - 10];
                    q[0] = q[2] = C[L - 47];
                    q[1] = C[L + 32];
                }
            }
        return MOK;
    }
    if (id == kMipJitter)
        return jitterFast(s, rect, dst, src);
    if (id == kMipHighlightGlow)
        return glowFast(s, rect, dst, src);
    if (id == kMipSkinSmoothing)
        return mdn_SkinSmooth(s, rect, dst, src);
    if (id == kMipChannelTables)
        return channelTablesFast(s, rect, dst, src);
    if (id == kMipHalftone)
        return halftoneFast(s, rect, dst, src);
    if (id == kMipLightnessVignette)
        return vignetteFast(s, rect, dst, src);
    if (id == kMipAdjustment)
        return adjustmentFast(s, rect, dst, src);
    if (isNeighbourEffect(id))
        return mip_NeighbourFast(s, rect, dst, src);
    return MERR_UNSUPPORTED;
}

MRESULT MIPEffectProcess_C_Slow(MIP_STAGE* s, const MRECT* rect, const MIP_ROWS* dst,
    const MIP_ROWS* src, const MIP_ROWS* src2, MByte* const* mask)
{
    if (s == nullptr || rect == nullptr || dst == nullptr || src == nullptr)
        return MERR_INVALID_PARAM;
    // A stage with blend or table flags goes to slowBand even when its effect is a neighbour one,
    // since those branches come before the effect's own kernel.
    if (!s->blend && !(s->tableKind & 1) && isNeighbourEffect(s->dwEffect)) {
        bool handled = false;
        const MRESULT r = mip_NeighbourSlow(s, rect, dst, src, &handled);
        // handled separates a kernel that ran and failed, whose error is passed on, from an effect
        // without a general neighbour kernel.
        if (handled)
            return r;
        return MERR_UNSUPPORTED;
    }
    return slowBand(s, rect, dst, src, src2, mask);
}
