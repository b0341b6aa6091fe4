// The pyramid skin clean of one mask component (see fb_clean.h).
#include "fb_clean.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

// Smooths the luminance of an image under a coarse mask, strip by strip, with a multi-level
// pyramid. The entry point picks the level count from the mask scale and fills a parameter array;
// the strip loop then groups mask rows so that the estimated memory stays within a limit. A strip
// is loaded at full or half resolution, split into levels and bands, filtered from the coarsest
// level to the finest and written into the destination. The parameter words are shared by these
// steps: word 0 holds the mode, words 5 to 8 the strengths, and word 12 one flag byte per level,
// lowest byte first.
MLong JL(MLong x) { return (x + 3) & ~3; }

// The unsigned cast keeps the shift free of sign bits, and i must stay within 0 to 3.
// Byte(0x20212500, 1) is 0x25.
MLong Byte(MLong word, MLong i) { return (MDWord(word) >> (8 * i)) & 0xff; }

// Samples of one level with 128 added to both sides, multiplied in 64 bits. For 512 x 128 at level
// 1 it is 320 * 128 = 40960.
int64_t LevelArea(MLong w, MLong h, MLong i) { return int64_t((w + 128) >> i) * ((h + 128) >> i); }

// The factor that turns mask values into filter strengths, by level count, level and mode.
MLong MaskFactor(MLong L, MLong i, MLong mode)
{
    // The factor is later applied as value * factor >> 8, so a mask value of 255 with factor 12
    // becomes strength 11.
    switch (L) {
    case 4:
        if (mode == 0)
            return i == 1 ? 12 : (i == 2 ? 8 : 4);
        return i == 0 ? 2 : (i == 1 ? 14 : (i == 2 ? 8 : 2));
    case 3:
        return i == 1 ? 8 : 4;
    case 2:
        if (mode == 0)
            return 4;
        return i == 0 ? 8 : 10;
    default:
        return 2;
    }
}

// There is no bounds check, so callers clamp x and y first. The cell is writable even through a
// const mask.
MByte* MaskCell(const fb15Mask* m, MLong x, MLong y)
{
    return m->data + intptr_t(y) * m->lineBytes + x;
}

} // namespace

// Derives the words from level, a percentage. Word 0 is not written here, nor is word 24 when mode
// is 0, so the caller must clear the array and set the mode itself.
void fb15SetDefaultCleanParam(fb15CleanParam* param, MLong L, MLong level, MLong strong, MLong mode)
{
    MLong* w = param->word;
    // A strength of 256 or more means full filtering. Level 50 gives 128 for the finest level and
    // 512 for the coarser ones, which therefore saturate from level 25 on.
    const MLong q1 = level * 256 / 100, q2 = level * 1024 / 100;
    for (int i : {1, 2, 3, 4, 13, 14, 15, 16, 21, 22, 23})
        w[i] = 256;
    w[5] = w[17] = q1;
    for (int i : {6, 7, 8, 18, 19, 20})
        w[i] = q2;
    for (int i : {9, 10, 11})
        w[i] = 320;
    // Other modes use fixed flags and leave here, so their band gains remain 320 even at level 0.
    if (mode != 0) {
        w[12] = 0x20202020;
        w[24] = 0x20202125;
        return;
    }
    // The lowest byte belongs to the finest level. 0x202500 leaves level 0 unfiltered, gives level
    // 1 the flags 0x25 and level 2 the flags 0x20.
    switch (L) {
    case 2:
        w[12] = 0x2000;
        break;
    case 3:
        w[12] = strong != 0 ? 0x202500 : 0x202100;
        break;
    case 4:
        w[12] = strong != 0 ? 0x20212500 : 0x212100;
        break;
    default:
        w[12] = 0x20;
        break;
    }
    // High levels also switch on the finest level, whose byte is 0 in the multi-level cases above.
    if (level > 60 && L > 1)
        w[12] |= 0x25;
    // Bands next to an unfiltered level, or one flagged 0x25, lose the raised gain. For three
    // levels at level 50 without strong the bytes are 0, 0x21 and 0x20, so only word 9 drops to
    // 256.
    for (MLong b = 0; b < 3; ++b) {
        const MLong f = Byte(w[12], b);
        if (f == 0 || f == 0x25 || level == 0)
            w[9 + b] = 256;
    }
}

// Estimates the memory a strip needs without allocating anything. Width and height are in pixels,
// and s must not be zero because it divides them.
MLong _FltMemBytes(MLong w, MLong h, MLong L, MLong C, MLong s, MLong edgeMask,
    MLong halfResolution, MLong lumaFlags, MLong chromaFlags, MDWord f)
{
    int64_t n = 0;
    const MDWord top = f & 0xe0000000u;
    if (halfResolution != 0 && (f == 0x20000013u || f == 0x24000013u || fbPlanar(f))) {
        // Size of the work mask: with edgeMask a cell covers 2^(L-1) pixels a side, so three
        // levels shift the area by 4; otherwise a cell covers s pixels a side.
        n = edgeMask != 0 ? (int64_t(w) * h) >> fbMax(0, 2 * L - 2) : int64_t(w) * h / (s * s);
        n = n < 0 ? 0 : n;
        // Starts at 1 because a half-resolution pyramid has no full-size level.
        for (MLong i = 1; i < L; ++i)
            n += LevelArea(w, h, i);
    } else {
        for (MLong i = 0; i < L; ++i)
            n += LevelArea(w, h, i);
        for (MLong i = 0; i < C; ++i) {
            const int64_t g = LevelArea(w, h, i);
            // The top format bits decide how much both chroma planes add together: twice the
            // luminance area, the same, or half of it.
            n += top == 0 ? 2 * g : (top == 0x20000000u ? g : g / 2);
        }
    }
    // Only levels with flags are filtered and need scratch room: the strip in mask cells plus 8 a
    // side, with rows rounded up to four.
    for (MLong i = 0; i < L; ++i)
        if (Byte(lumaFlags, i) != 0)
            n += int64_t(JL(w / s + 8)) * (h / s + 8);
    for (MLong i = 0; i < C; ++i)
        if (Byte(chromaFlags, i) != 0) {
            const int64_t p = int64_t(JL(w / s + 8)) * (h / s + 8);
            n += top == 0 ? int64_t(JL(w / s + 8)) * (2 * (h / s) + 16)
                          : (top == 0x20000000u ? p : p / 2);
        }
    // Clamps instead of wrapping, so a huge strip still compares as over the limit.
    return n > 0x7fffffff ? 0x7fffffff : MLong(n);
}

// Translates a level's flags and mode into parameters for the non-local filter. The early
// successes leave destination unwritten, which suits a caller that passes one block as both source
// and destination.
MLong fb15Flt_Block(MHandle arena, const fb15ExtBlock* source, const fb15MaskBlock* mask,
    const fb15FilterRecord* filter, fb15ExtBlock* destination)
{
    // A keep of 256 stands for strength 0, so there is nothing to filter.
    if (filter->keep == 256)
        return FB_OK;
    const MLong high = filter->flags & 0xf0;
    if (high == 0)
        return FB_OK;
    if (high != 0x10 && high != 0x20)
        return FB_ERR_FILTER_FLAGS;
    const MLong i = mask->level, mode = filter->mode;
    const bool luma = filter->channel == 0;
    fb15NLParam p{};
    p.keep = filter->keep;
    p.blockSize = 8;
    p.radius = (filter->flags & 4) ? 0 : 1;
    p.walk = mode == 1 && luma ? 2 : 0;
    p.guide = filter->guide;
    // Levels outside 0 to 3 keep K and G at zero from the initialiser.
    if (i >= 0 && i <= 3) {
        // For levels 0 to 3, K is 1, 2, 4, 8 outside mode 1; in mode 1 it is 16, 16, 4, 8 for
        // luminance and 2, 4, 4, 8 otherwise.
        if (mode != 1)
            p.K = 1 << i;
        else if (luma)
            p.K = i == 0 ? (1 << 3) + 8 : (i == 1 ? (1 << 3) + 8 : 1 << i);
        else
            p.K = i <= 1 ? 1 << (i + 1) : 1 << i;
        if (filter->flags & 1) {
            static constexpr MLong kLuma[4] = {16, 16, 8, 0}, kChroma[4] = {12, 8, 4, 0};
            p.G = luma ? kLuma[i] : kChroma[i];
        }
    }
    return fb15FLT_NL(arena, source, mask, &p, destination);
}

// Filters pyramid 0 in place and rebuilds its finer levels on the way. The mask rectangle selects
// the cells of the strip, and s is the size of a cell in pixels of level 0.
MLong fb15NormalCleanOnPyd(MHandle arena, fb15ImagePyramid* pyramid, const fb15Mask* m, MLong s,
    const fb15CleanParam* param)
{
    // Four extra cells on either side make 8, so a size of 8 or less means an empty rectangle.
    const MLong mw = m->right - m->left + 8, mh = m->bottom - m->top + 8;
    if (mw <= 8 || mh <= 8 || pyramid->count <= 0)
        return FB_OK;
    fb15Mask work{};
    MLong r = fb15MaskCreate(arena, &work, mw, mh);
    if (r != FB_OK)
        return r;
    fb15MaskSet(&work, 0);
    fb15MaskBlock block{};
    block.data = work.data;
    block.width = mw;
    block.height = mh;
    block.lineBytes = work.lineBytes;
    block.left = block.top = block.right = block.bottom = 4;
    const MLong* w = param->word;
    fb15Pyramid& luma = pyramid->pyramids[0];
    const MLong L = luma.levels;
    // Runs from coarse to fine because the synthesis of level i reads level i + 1, which must
    // already be cleaned.
    for (MLong i = L - 1; i >= 0 && r == FB_OK; --i) {
        const MDWord strength = MDWord(i <= 3 ? w[5 + i] : 0);
        // Strength 128 keeps 128 of 256, strength 0 keeps everything, and 256 or more keeps
        // nothing.
        const MLong keep = strength < 256 ? 256 - MLong(strength) : 0;
        const MLong flags = i <= 3 ? Byte(w[12], i) : 0;
        block.level = i;
        // A mask cell shrinks with the level: 8 pixels at level 0 are 4 at level 1, and never less
        // than 1.
        block.xRatio = fbMax(1, s >> i);
        block.yRatio = fbMax(1, s >> i);
        // Without flags the work mask still holds the values of a coarser level, but the filter
        // call returns before using them.
        if (flags != 0) {
            const MLong f = (i <= 3 ? w[1 + i] : 256) * MaskFactor(L, i, w[0]) / 256;
            // Reads up to four cells beyond the strip so that neighbouring mask values fill the
            // border. Cells outside the whole mask are skipped and stay 0.
            for (MLong y = fbMax(0, m->top - 4); y < fbMin(m->height, m->bottom + 4); ++y)
                for (MLong x = fbMax(0, m->left - 4); x < fbMin(m->width, m->right + 4); ++x) {
                    const MLong v = *MaskCell(m, x, y);
                    *MaskCell(&work, x - m->left + 4, y - m->top + 4)
                        = MByte(fbMin(255, (v * f) >> 8));
                }
        }
        fb15CoordBlock& level = luma.level[i];
        // The coarsest level has no band above it and is filtered as loaded. The others are first
        // rebuilt from their scaled band and the cleaned coarser level, because filtering before
        // that would be overwritten.
        if (i < L - 1) {
            fb15CoordBlock& band = luma.band[i];
            const MLong mult = i <= 2 ? w[9 + i] : 256;
            r = fb15ImgMulti(band.data, band.lineLength, FB_I8, band.data, band.lineLength, FB_I8,
                band.width, band.height, mult);
            if (r == FB_OK)
                r = fb15CB_Synthesis(arena, &level, &band, &luma.level[i + 1]);
            if (r != FB_OK)
                break;
        }
        // The next coarser level, already cleaned, serves as the guide; the coarsest level has
        // none.
        const fb15FilterRecord filter
            = {keep, 0, i, L, flags, i < L - 1 ? &luma.level[i + 1] : nullptr, w[0]};
        r = fb15Flt_Block(arena, &level, &block, &filter, &level);
    }
    // The break above also ends here, so the work mask is released on failure too.
    fb15MaskRelease(arena, &work);
    return r;
}

namespace {

// Loads the strip at full size, cleans it and stores it. Columns and rows are mask cells, and
// right and last are inclusive.
MLong CleanStripFullResolution(MHandle arena, const fb15Image* source, const fb15Mask* m, MLong s,
    const fb15CleanWork* work, fb15Image* destination, MLong left, MLong right, MLong first,
    MLong last)
{
    const MLong L = work->lumaLevels, C = work->chromaLevels;
    const MLong M = fbMax(L, C);
    if (M < 1)
        return FB_OK;
    if (destination->width != source->width || destination->height != source->height)
        return FB_ERR_PARAM;
    const MDWord f = source->format;
    const MLong a = ((C > 0 && fbChannels(f) == 3) || f == FB_Y8C44) ? 8 : 4;
    // Rounds inwards to whole groups of a pixels. Cells 3 to 6 at scale 3 span pixels 9 to 21,
    // which become 12 to 20 for a = 4; a narrow strip can vanish, which counts as success.
    const MLong x0 = (s * left + a - 1) / a * a, x1 = s * (right + 1) / a * a;
    const MLong y0 = s * first, y1 = s * (last + 1);
    if (x1 <= x0 || y1 <= y0)
        return FB_OK;
    // A copy that shares the mask cells, so narrowing its rectangle does not affect the caller's
    // mask.
    fb15Mask strip = *m;
    strip.left = x0 / s;
    strip.right = x1 / s;
    strip.top = first;
    strip.bottom = last + 1;
    fb15ImagePyramid pyramid{};
    fb15MarginRect outer, inner;
    // Halved once per level, the margin is still 8 at the coarsest: four levels start with 64.
    fb15SetRectExt(&outer, 8 << (M - 1));
    fb15SetRectExt(&inner, 8);
    const fb15Size size = {x1 - x0, y1 - y0};
    MLong r = fb15IPB_Create(
        arena, &pyramid, f, source->width, source->height, &size, &outer, &inner, L, C, 1);
    if (r == FB_OK) {
        (void)fb15IPB_SetPosEx(
            &pyramid, x0, y0, size.width, size.height, source->width, source->height);
        r = fb15IPB_UpdateBlock(&pyramid, source, 1);
    }
    if (r == FB_OK)
        r = fb15IPB_Analysis(arena, &pyramid, nullptr);
    if (r == FB_OK)
        r = fb15NormalCleanOnPyd(arena, &pyramid, &strip, s, work->param);
    if (r == FB_OK)
        r = fb15IPB_UpdateBlock(&pyramid, destination, 0);
    fb15IPB_Release(arena, &pyramid);
    return r;
}

// The half-resolution variant: the strip's luminance reduced by 2 into a pyramid of one level
// fewer, cleaned there under a work mask (optionally stopped at the coarsest level's edges) and
// blended back, expanded, into the destination.
MLong CleanStripHalfResolution(MHandle arena, const fb15Image* source, const fb15Mask* m, MLong s,
    const fb15CleanWork* work, fb15Image* destination, MLong left, MLong right, MLong first,
    MLong last)
{
    const MLong L = work->lumaLevels, C = work->chromaLevels;
    const MLong M = fbMax(L - 1, C - 1);
    if (M < 1)
        return FB_OK;
    if (destination->width != source->width || destination->height != source->height)
        return FB_ERR_PARAM;
    const MDWord f = source->format;
    const MLong a = f == FB_Y8C44 ? 8 : 2;
    // Rounds outwards, unlike the full-resolution strip: pixels 9 to 21 become 8 to 22 for a = 2.
    const MLong x0 = s * left / a * a, x1 = (s * (right + 1) + a - 1) / a * a;
    const MLong y0 = s * first, y1 = s * (last + 1);
    if (x1 <= x0 || y1 <= y0)
        return FB_OK;
    fb15ImagePyramid pyramid{};
    fb15MarginRect outer, inner;
    fb15SetRectExt(&outer, 8 << (M - 1));
    fb15SetRectExt(&inner, 8);
    const fb15Size size = {(x1 - x0) / 2, (y1 - y0) / 2};
    const MLong hw = source->width / 2, hh = source->height / 2;
    MLong r = fb15IPB_Create(arena, &pyramid, f, hw, hh, &size, &outer, &inner, L - 1, C - 1, 1);
    fb15Mask wm{};
    if (r == FB_OK) {
        (void)fb15IPB_SetPosEx(&pyramid, x0 / 2, y0 / 2, size.width, size.height, hw, hh);
        r = fb15ReduceYBlock(arena, pyramid.pyramids[0].level, source);
    }
    if (r == FB_OK)
        r = fb15IPB_Analysis(arena, &pyramid, nullptr);
    MLong c = s;
    if (r == FB_OK) {
        const bool edges = work->edgeMask != 0;
        // With edges a work cell matches one sample of the coarsest level: for three levels that
        // level is a quarter of the source size, so c is 4.
        c = edges ? (MLong(1) << (L - 1)) : s;
        const MLong ww = (x1 - x0) / c, wh = (y1 - y0) / c;
        r = ww > 0 && wh > 0 ? fb15MaskCreate(arena, &wm, ww, wh) : FB_ERR_PARAM;
        if (r == FB_OK) {
            fb15MaskSet(&wm, 0);
            wm.left = wm.top = 0;
            wm.right = ww;
            wm.bottom = wh;
            // Shift from work cells to mask cells: at s 16 and c 4 it is 2, so four work cells
            // share one mask cell.
            const MLong k = edges ? fbFloorLog2(fbMax(1, s >> (L - 1))) : 0;
            auto source_cell = [&](MLong x, MLong y) -> MLong {
                const MLong mx = x0 / s + (x >> k), my = first + (y >> k);
                if (mx < 0 || my < 0 || mx >= m->width || my >= m->height)
                    return 0;
                return *MaskCell(m, mx, my);
            };
            // The pyramid has L - 1 levels, so this is its coarsest. L must be at least 2, which
            // the strip loop checks before choosing this variant.
            const fb15CoordBlock& top = pyramid.pyramids[0].level[L - 2];
            const MLong tw = top.width - top.left - top.right,
                        th = top.height - top.top - top.bottom;
            // Coordinates count from the valid area and are clamped to the buffer, so gradients
            // may read into the margins.
            auto level = [&](MLong x, MLong y) -> MLong {
                x = fbMax(-top.left, fbMin(x, tw + top.right - 1));
                y = fbMax(-top.top, fbMin(y, th + top.bottom - 1));
                return top.data[intptr_t(y + top.top) * top.lineLength + x + top.left];
            };
            for (MLong y = 0; y < wh; ++y)
                for (MLong x = 0; x < ww; ++x) {
                    MByte* cell = MaskCell(&wm, x, y);
                    const MLong v = source_cell(edges ? x : x * c / s, edges ? y : y * c / s);
                    // Border cells take the plain mask value, without edge damping.
                    if (!edges || x == 0 || y == 0 || x == ww - 1 || y == wh - 1) {
                        *cell = MByte(v);
                        continue;
                    }
                    // Weak cells stay at the 0 set above.
                    if (v <= 32)
                        continue;
                    const MLong gx
                        = (level(x - 1, y - 1) + 2 * level(x - 1, y) + level(x - 1, y + 1))
                        - (level(x + 1, y - 1) + 2 * level(x + 1, y) + level(x + 1, y + 1));
                    const MLong gy
                        = (level(x - 1, y - 1) + 2 * level(x, y - 1) + level(x + 1, y - 1))
                        - (level(x - 1, y + 1) + 2 * level(x, y + 1) + level(x + 1, y + 1));
                    // Flat areas keep v and strong gradients push the cell to 0. Gradients of 40
                    // and -30 leave 255 - 70 = 185, so v = 200 becomes 185 and v = 100 stays.
                    const MLong g = 255 - (gx < 0 ? -gx : gx) - (gy < 0 ? -gy : gy);
                    *cell = MByte(fbMin(v, fbMax(0, g)));
                }
            // The strength moves every row's span of cells of 2 and more.
            const MLong R = work->strength;
            if (R != 256)
                for (MLong y = 0; y < wh; ++y) {
                    MLong lo = -1, hi = -1;
                    for (MLong x = 0; x < ww; ++x)
                        if (*MaskCell(&wm, x, y) >= 2) {
                            if (lo < 0)
                                lo = x;
                            hi = x;
                        }
                    for (MLong x = lo; lo >= 0 && x <= hi; ++x) {
                        MByte* cell = MaskCell(&wm, x, y);
                        // Level 75 gives R = 384 and adds 128 up to the cap of 255, which also
                        // raises zero cells inside the span. Level 25 gives R = 128 and halves the
                        // cells. A row without a span is skipped.
                        if (R > 256 && *cell != 255)
                            *cell = MByte(fbMin(255, *cell + R - 256));
                        else if (R < 256 && *cell != 0)
                            *cell = MByte((R * *cell) >> 8);
                    }
                }
        }
    }
    if (r == FB_OK) {
        fb15CleanParam half = *work->param;
        // Level 0 of this pyramid is level 1 at full size, so the flag bytes move down by one:
        // 0x212100 becomes 0x2121.
        half.word[12] >>= 8;
        // Full strength on the levels, because here the level setting acts through the work mask.
        // This is a local copy, so later strips still see the original words.
        for (MLong i = 0; i <= L - 2 && i < 4; ++i)
            half.word[5 + i] = 256;
        r = fb15NormalCleanOnPyd(arena, &pyramid, &wm, s / 2, &half);
    }
    if (r == FB_OK) {
        const fb15BlendMask blend
            = {wm.data, wm.lineBytes, wm.width, wm.height, x0 / c, y0 / c, c, c};
        r = fb15ExpandYBlock(destination, pyramid.pyramids[0].level, &blend);
    }
    fb15MaskRelease(arena, &wm);
    fb15IPB_Release(arena, &pyramid);
    return r;
}

} // namespace

// Collects consecutive rows into a strip until the memory estimate passes the limit, cleans it and
// goes on below it. The first error stops the loop, with earlier strips already written.
MLong fb15SkinClean_LineByLine(MHandle arena, const fb15Image* source, const fb15Mask* m, MLong s,
    const fb15CleanWork* work, fb15Image* destination)
{
    const fb15CleanParam& p = *work->param;
    auto estimate = [&](MLong w, MLong h) {
        return _FltMemBytes(w, h, work->lumaLevels, work->chromaLevels, s, work->edgeMask,
            work->halfResolution, p.word[12], p.word[24], destination->format);
    };
    MLong scan = m->top;
    for (;;) {
        if (scan >= m->bottom)
            return FB_OK;
        bool open = false;
        MLong left = 0, right = 0, first = 0, last = 0;
        for (MLong y = scan; y < m->bottom; ++y) {
            MLong lo = -1, hi = -1;
            // Only cells above 64 count towards the extent of a strip.
            for (MLong x = m->left; x < m->right; ++x)
                if (*MaskCell(m, x, y) > 64) {
                    if (lo < 0)
                        lo = x;
                    hi = x;
                }
            // Blank rows do not close a strip; they just add to its height once a later row joins.
            if (lo < 0)
                continue;
            if (!open) {
                // A strip cannot be smaller than one row, so if that is already too large the
                // method ends with success and leaves the remaining rows as they are.
                if (estimate(s * (hi - lo + 1), s) > FB_STRIP_LIMIT)
                    return FB_OK;
                open = true;
                left = lo;
                right = hi;
                first = last = y;
                continue;
            }
            const MLong nl = fbMin(lo, left), nr = fbMax(hi, right);
            // The estimate covers the union of columns over all rows so far. A row that would
            // exceed the limit is not added and opens the next strip.
            if (estimate(s * (nr - nl + 1), s * (y + 1 - first)) > FB_STRIP_LIMIT)
                break;
            left = nl;
            right = nr;
            last = y;
        }
        if (!open)
            return FB_OK;
        // last is never less than the old scan, so the scan moves forward and the loop ends.
        scan = last + 1;
        const bool half = work->halfResolution != 0 && work->lumaLevels > 1;
        const MLong r = half ? CleanStripHalfResolution(
                            arena, source, m, s, work, destination, left, right, first, last)
                             : CleanStripFullResolution(
                                 arena, source, m, s, work, destination, left, right, first, last);
        if (r != FB_OK)
            return r;
    }
}

// Chooses level count and parameters for one mask component, then runs the strip loop over its
// rectangle. An empty rectangle succeeds without work.
MLong fb15FaceCleanByMask(MHandle arena, const fb15Image* source, const fb15Mask* m,
    const fb15CleanOption* options, fb15Image* destination)
{
    auto* work = static_cast<fb15CleanWork*>(fb15JMemAlloc(arena, sizeof(fb15CleanWork)));
    auto* param = static_cast<fb15CleanParam*>(fb15JMemAlloc(arena, sizeof(fb15CleanParam)));
    if (work == nullptr || param == nullptr) {
        fb15JMemFree(arena, work);
        fb15JMemFree(arena, param);
        return FB_ERR_MEMORY;
    }
    std::memset(work, 0, sizeof *work);
    // The clearing matters because the defaults leave some words unset, among them word 24 in mode
    // 0.
    std::memset(param, 0, sizeof *param);
    const MLong s = fbMax(1, options->scale);
    // Finds the largest L up to 4 with 2^(L-1) not above s: scale 1 gives 1, scale 6 gives 3, and
    // scale 8 or more gives 4.
    MLong L = 1;
    while (L < 4 && (MLong(1) << L) <= s)
        ++L;
    if (options->areaCap != 0) {
        // The rectangle's area in pixels, computed in 64 bits. At scale 8 a rectangle of 8 x 16
        // cells covers 8192 pixels and is limited to one level.
        const int64_t A = int64_t(s) * s * (m->right - m->left) * (m->bottom - m->top);
        if (A <= 8192)
            L = fbMin(L, 1);
        else if (A <= 32768)
            L = fbMin(L, 2);
        else if (A <= 131072)
            L = fbMin(L, 3);
    }
    fb15SetDefaultCleanParam(param, L, options->level, options->strongFlags, options->mode);
    param->word[0] = options->mode;
    work->param = param;
    work->lumaLevels = L;
    // Level 50 maps to 256, which the half-resolution variant treats as no change to the mask.
    work->strength = options->level * 256 / 50;
    work->edgeMask = options->edgeMask;
    work->halfResolution = options->halfResolution;
    work->mode = options->mode;
    if (options->chroma != 0)
        work->chromaLevels = L;
    else {
        work->chromaLevels = 0;
        param->word[24] = 0;
    }
    // Formats with any of these bits set drop the finest chroma level, so the flag bytes and the
    // level count must change together: 0x20202125 becomes 0x202021.
    if ((source->format & 0xe0000000u) != 0) {
        param->word[24] >>= 8;
        work->chromaLevels -= 1;
    }
    MLong r = FB_OK;
    if (m->right > m->left && m->bottom > m->top)
        r = fb15SkinClean_LineByLine(arena, source, m, s, work, destination);
    fb15JMemFree(arena, param);
    fb15JMemFree(arena, work);
    return r;
}
