// Block pyramids and their kernels (see fb_pyramid.h).
#include "fb_pyramid.h"

#include <cstdint>
#include <cstring>

namespace {

// A buffer addressed in the coordinates of its level's image: sample (X, Y) lies at
// data[(Y - oy) * line + (X - ox)].
struct View {
    // Points at the first byte of the whole buffer, margins included, not at the first valid
    // sample.
    MByte* data;
    // line is the row step in bytes; ox and oy are the image coordinates of the sample at data,
    // negative when a left or top margin hangs outside the image.
    MLong line, ox, oy;
    // The row offset is widened to pointer size before the multiplication, so a tall buffer with
    // long rows cannot overflow MLong. There is no range check; callers clip their regions first.
    MByte* at(MLong X, MLong Y) const { return data + intptr_t(Y - oy) * line + (X - ox); }
};

// b.x and b.y place the valid area, while data starts at the margin corner, hence the subtraction.
// With x = 64 and left = 8 the view starts at X = 56, and image column 64 is byte 8 of its row.
View ViewOf(const fb15CoordBlock& b) { return {b.data, b.lineLength, b.x - b.left, b.y - b.top}; }

// Reduce by 2 with the 1-2-1 binomial over [u0, u1) x [v0, v1) of the output, reading the
// source inside [a0, a1) x [b0, b1) and mirroring about its edge samples.
void Reduce(const View& s, MLong a0, MLong b0, MLong a1, MLong b1, const View& o, MLong u0,
    MLong v0, MLong u1, MLong v1)
{
    // Mirrors without repeating the edge sample: column a0 - 1 becomes a0 + 1, and a1 becomes a1 -
    // 2. The fixed step of 2 is right only for an overshoot of one sample, so callers must keep
    // the centre 2 * u inside [a0, a1). The inner fbMin keeps a source one column wide from being
    // read past its end.
    auto col = [&](MLong X) {
        if (X < a0)
            X = fbMin(X + 2, a1 - 1);
        // This test runs on the already mirrored X, and the fbMax with a0 protects narrow sources
        // in the same way.
        if (X >= a1)
            X = fbMax(X - 2, a0);
        return X;
    };
    // Rows follow the same mirror rule within [b0, b1).
    auto row = [&](MLong Y) {
        if (Y < b0)
            Y = fbMin(Y + 2, b1 - 1);
        if (Y >= b1)
            Y = fbMax(Y - 2, b0);
        return Y;
    };
    for (MLong v = v0; v < v1; ++v) {
        // The three source rows are resolved once per output row; output v is centred on source
        // row 2 * v.
        const MLong r[3] = {row(2 * v - 1), row(2 * v), row(2 * v + 1)};
        for (MLong u = u0; u < u1; ++u) {
            const MLong c[3] = {col(2 * u - 1), col(2 * u), col(2 * u + 1)};
            static constexpr MLong w[3] = {1, 2, 1};
            MLong sum = 0;
            // The 3 x 3 weights add up to 16, so adding 8 and shifting by 4 rounds to nearest.
            // Sixteen times 255 plus 8 is 4088, which shifts to 255, so the result needs no clamp.
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i)
                    sum += w[i] * w[j] * *s.at(c[i], r[j]);
            *o.at(u, v) = MByte((sum + 8) >> 4);
        }
    }
}

// The truncating prediction of fine sample (X, Y) from the coarse level.
MLong Predict(const View& c, MLong X, MLong Y)
{
    // Even coordinates coincide with a coarse sample; odd ones lie halfway to the next. Neighbours
    // u + 1 and v + 1 are read without clamping, so the caller must not ask for an odd coordinate
    // whose neighbour lies past the coarse buffer.
    const MLong u = X >> 1, v = Y >> 1;
    const MLong a = *c.at(u, v);
    if (!(X & 1) && !(Y & 1))
        return a;
    if (!(Y & 1))
        return (a + *c.at(u + 1, v)) >> 1;
    if (!(X & 1))
        return (a + *c.at(u, v + 1)) >> 1;
    // Two vertical means are truncated, then their mean is truncated again. With 10 and 11 on the
    // left and 11 and 12 on the right this gives 10 and 11, then 10, where Expand rounds the same
    // four to 11. The bands depend on this exact arithmetic, so both directions must keep using
    // the same predictor.
    return (((a + *c.at(u, v + 1)) >> 1) + ((*c.at(u + 1, v) + *c.at(u + 1, v + 1)) >> 1)) >> 1;
}

// Analysis (bands from levels) or synthesis (levels from bands) in place over the region;
// cx1, cy1 end the coarse buffer.
void BandPass(const View& f, const View& c, MLong x0, MLong y0, MLong x1, MLong y1, MLong cx1,
    MLong cy1, bool analysis)
{
    // When the region reaches the end of the coarse buffer, its last column and row are odd and
    // would need coarse samples at cx1 or cy1, which do not exist. The column is left out of the
    // loop, so its bytes stay as they were in both directions; the row is replaced by a copy of
    // the one above.
    const bool lastColumnKept = x1 == 2 * cx1, lastRowCopied = y1 == 2 * cy1;
    const MLong xe = lastColumnKept ? x1 - 1 : x1, ye = lastRowCopied ? y1 - 1 : y1;
    for (MLong Y = y0; Y < ye; ++Y)
        for (MLong X = x0; X < xe; ++X) {
            MByte* p = f.at(X, Y);
            // The prediction comes from the coarse buffer alone, so overwriting the fine samples
            // while walking them does not disturb later pixels.
            const MLong e = Predict(c, X, Y);
            *p = analysis ? MByte(fbClampI8(MLong(*p) - e))
                          : MByte(fbClampU8(MLong(int8_t(*p)) + e));
        }
    // The copy stops at xe because the last column is not processed. It needs a computed row above
    // it within the region, hence ye > y0.
    if (lastRowCopied && ye > y0)
        std::memcpy(f.at(x0, ye), f.at(x0, ye - 1), size_t(fbMax(0, xe - x0)));
}

// The rounding expand of the coarse level into the region.
void Expand(
    const View& c, MLong cx1, MLong cy1, const View& o, MLong x0, MLong y0, MLong x1, MLong y1)
{
    const MLong cx0 = c.ox, cy0 = c.oy;
    // Coordinates are clamped to the coarse buffer, margins included, so edge samples repeat
    // instead of being mirrored as in Reduce.
    auto at = [&](MLong u, MLong v) -> MLong {
        return *c.at(fbMax(cx0, fbMin(u, cx1 - 1)), fbMax(cy0, fbMin(v, cy1 - 1)));
    };
    // The last row would interpolate between the final coarse row and its own clamped repeat,
    // which yields the same values as the row above; copying that row saves the work.
    const bool lastRowCopied = y1 == 2 * cy1;
    const MLong ye = lastRowCopied ? y1 - 1 : y1;
    for (MLong Y = y0; Y < ye; ++Y)
        for (MLong X = x0; X < x1; ++X) {
            // Each mean rounds to nearest, unlike Predict. Bands formed by subtracting this
            // expansion must therefore be rebuilt by adding this expansion, never with BandPass.
            const MLong u = X >> 1, v = Y >> 1;
            MLong e;
            if (!(X & 1) && !(Y & 1))
                e = at(u, v);
            else if (!(Y & 1))
                e = (at(u, v) + at(u + 1, v) + 1) >> 1;
            else if (!(X & 1))
                e = (at(u, v) + at(u, v + 1) + 1) >> 1;
            else
                e = (at(u, v) + at(u + 1, v) + at(u, v + 1) + at(u + 1, v + 1) + 2) >> 2;
            *o.at(X, Y) = MByte(e);
        }
    if (lastRowCopied && ye > y0)
        std::memcpy(o.at(x0, ye), o.at(x0, ye - 1), size_t(fbMax(0, x1 - x0)));
}

// Takes the larger margin on each side separately. fb15PB_Create uses it to keep a level's margins
// at least as wide as its band's, which sharing one buffer relies on.
fb15MarginRect _MaxExt(const fb15MarginRect& a, const fb15MarginRect& b)
{
    return {fbMax(a.left, b.left), fbMax(a.top, b.top), fbMax(a.right, b.right),
        fbMax(a.bottom, b.bottom)};
}

// The valid area of a block clipped to its image, in image coordinates.
struct Area {
    // Half-open: x1 and y1 are one past the last column and row.
    MLong x0, y0, x1, y1;
    // Clipping a block that lies wholly outside the image can leave x1 below x0, so reversed
    // bounds count as empty too.
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

Area ValidArea(const fb15CoordBlock& b)
{
    // width and height include the margins, so these are taken off again. With x = 60, width = 40,
    // margins of 4 on both sides and an image 80 wide, the area runs from 60 to 92 and is clipped
    // to 80.
    return {fbMax(0, b.x), fbMax(0, b.y), fbMin(b.imageWidth, b.x + b.width - b.left - b.right),
        fbMin(b.imageHeight, b.y + b.height - b.top - b.bottom)};
}

Area BufferInImage(const fb15CoordBlock& b)
{
    // Keeps margin samples that lie on real image pixels, so neighbouring content can be used
    // there instead of mirrored data. For a block at x = 60 with width 40 and left = 4 in an image
    // 80 wide, the columns are 56 to 80.
    return {fbMax(0, b.x - b.left), fbMax(0, b.y - b.top),
        fbMin(b.imageWidth, b.x - b.left + b.width), fbMin(b.imageHeight, b.y - b.top + b.height)};
}

void MirrorAround(const fb15CoordBlock& b, const Area& a)
{
    // Here fb15MarginRect carries the corners of the filled rectangle in buffer coordinates, not
    // margin widths. A block at x = 0 with left = 4 and a.x0 = 0 gives r.left = 4.
    const fb15MarginRect r = {
        a.x0 - (b.x - b.left), a.y0 - (b.y - b.top), a.x1 - (b.x - b.left), a.y1 - (b.y - b.top)};
    fb15MirrorFill(b.data, b.width, b.height, b.lineLength, b.format, &r);
}

// A level's valid samples copied into the same level of another pyramid.
void _CpyLumin(fb15CoordBlock* to, const fb15CoordBlock* from)
{
    // The two blocks may have different margins, so their valid parts are lined up corner to
    // corner and the smaller size limits the copy.
    fb15Block f, t;
    fb15BE_ValidBlock(&f, from);
    fb15BE_ValidBlock(&t, to);
    fb15JImgMemCpy(t.data, t.lineLength, f.data, f.lineLength, fbMin(f.width, t.width),
        fbMin(f.height, t.height));
}

// Tells from the pointers alone whether the band lives inside the level's buffer. This decides
// three things that must agree: which kernel makes the band, which one undoes it, and whether the
// band owns memory to release. A band with null data counts as not shared.
bool Shares(const fb15CoordBlock& band, const fb15CoordBlock& level)
{
    return band.data != nullptr && band.lineLength == level.lineLength && band.data >= level.data
        && band.data < level.data + intptr_t(level.lineLength) * level.height;
}

} // namespace

MLong fb15ReduceBlock(const MByte* source, MLong sourceLine, MLong sourceWidth, MLong sourceHeight,
    MByte* out, MLong outLine, MLong x0, MLong y0, MLong x1, MLong y1, MDWord format)
{
    // Formats other than 0x10 and empty regions leave out untouched and still return FB_OK, so
    // success does not prove that anything was written.
    if (format != 0x10 || x1 <= x0 || y1 <= y0)
        return FB_OK;
    // Both buffers start at coordinate (0, 0), so out is the start of the whole reduced image, not
    // the corner of the region. The end is limited to half the source size rounded up: a width of
    // 5 gives 3 outputs, the last centred on column 4.
    Reduce({const_cast<MByte*>(source), sourceLine, 0, 0}, 0, 0, sourceWidth, sourceHeight,
        {out, outLine, 0, 0}, x0, y0, fbMin(x1, (sourceWidth + 1) / 2),
        fbMin(y1, (sourceHeight + 1) / 2));
    return FB_OK;
}

MLong fb15ExpandBlock(const MByte* coarse, MLong coarseLine, MLong coarseWidth, MLong coarseHeight,
    MByte* out, MLong outLine, MLong x0, MLong y0, MLong x1, MLong y1, MDWord format)
{
    if (format != 0x10 || x1 <= x0 || y1 <= y0)
        return FB_OK;
    // The end is limited to twice the coarse size, and out is again addressed from the image
    // origin. The const_cast exists because View holds a writable pointer; Expand only reads its
    // first view.
    Expand({const_cast<MByte*>(coarse), coarseLine, 0, 0}, coarseWidth, coarseHeight,
        {out, outLine, 0, 0}, x0, y0, fbMin(x1, 2 * coarseWidth), fbMin(y1, 2 * coarseHeight));
    return FB_OK;
}

// reach-kept: kernel dispatch by format; the pyramids run the kernels on their own blocks
MLong fb15AnalysisBlock(MByte* fine, MLong fineLine, const MByte* coarse, MLong coarseLine,
    MLong x0, MLong y0, MLong x1, MLong y1, MLong coarseWidth, MLong coarseHeight, MDWord format)
{
    if (format != 0x10 || x1 <= x0 || y1 <= y0)
        return FB_OK;
    // Works in place: the pixels in fine are replaced by signed differences. A pixel of 90
    // predicted as 100 is stored as the byte 246, which synthesis reads back as -10.
    BandPass({fine, fineLine, 0, 0}, {const_cast<MByte*>(coarse), coarseLine, 0, 0}, x0, y0,
        fbMin(x1, 2 * coarseWidth), fbMin(y1, 2 * coarseHeight), coarseWidth, coarseHeight, true);
    return FB_OK;
}

// reach-kept: kernel dispatch by format; the pyramids run the kernels on their own blocks
MLong fb15SynthesisBlock(MByte* fine, MLong fineLine, const MByte* coarse, MLong coarseLine,
    MLong x0, MLong y0, MLong x1, MLong y1, MLong coarseWidth, MLong coarseHeight, MDWord format)
{
    if (format != 0x10 || x1 <= x0 || y1 <= y0)
        return FB_OK;
    // Undoes fb15AnalysisBlock when given the same coarse samples and the same region. The region
    // matters because its end decides whether the last column and row get their special treatment.
    BandPass({fine, fineLine, 0, 0}, {const_cast<MByte*>(coarse), coarseLine, 0, 0}, x0, y0,
        fbMin(x1, 2 * coarseWidth), fbMin(y1, 2 * coarseHeight), coarseWidth, coarseHeight, false);
    return FB_OK;
}

MLong fb15PB_CreateFrame(MHandle arena, fb15Pyramid* pyramid, MLong levels)
{
    // An existing frame is kept and reported as success, whatever number of levels it was made
    // with.
    if (pyramid->level != nullptr || levels <= 0)
        return FB_OK;
    // One allocation holds the levels followed by the bands, and the coarsest level has no band.
    // Four levels need 4 + 3 = 7 records, with the bands starting at record 4.
    const MLong bytes = MLong(sizeof(fb15CoordBlock)) * (2 * levels - 1);
    auto* records = static_cast<fb15CoordBlock*>(fb15JMemAlloc(arena, bytes));
    if (records == nullptr)
        return FB_ERR_MEMORY;
    // Zeroed records have null data, which Shares takes as not shared, so fb15PB_Release can tell
    // unfinished bands from shared ones after a partial creation.
    std::memset(static_cast<void*>(records), 0, size_t(bytes));
    pyramid->level = records;
    pyramid->band = levels > 1 ? records + levels : nullptr;
    pyramid->levels = levels;
    return FB_OK;
}

MLong fb15PB_Create(MHandle arena, fb15Pyramid* pyramid, MDWord format, MLong imageWidth,
    MLong imageHeight, const fb15Size* region, const fb15MarginRect* outer,
    const fb15MarginRect* inner, MLong levels, MLong sharedBands)
{
    if (levels < 1)
        return FB_OK;
    MLong r = fb15PB_CreateFrame(arena, pyramid, levels);
    if (r != FB_OK)
        return r;
    pyramid->sharedBands = sharedBands;
    // m is the margin of the current level and shrinks on the way down; n is the band margin and
    // stays the same on each level.
    fb15MarginRect m = outer != nullptr ? *outer : fb15MarginRect{0, 0, 0, 0};
    const fb15MarginRect n = inner != nullptr ? *inner : fb15MarginRect{0, 0, 0, 0};
    MLong W = imageWidth, H = imageHeight;
    MLong w = region != nullptr ? region->width : imageWidth;
    MLong h = region != nullptr ? region->height : imageHeight;
    // Builds level i and its band together, then halves the geometry for the next one. On a
    // failure the records made so far stay in the pyramid for fb15PB_Release.
    for (MLong i = 0; i + 1 < levels; ++i) {
        m = _MaxExt(m, n);
        fb15CoordBlock& level = pyramid->level[i];
        if ((r = fb15CB_Create(arena, &level, format, &m, w, h, W, H)) != FB_OK)
            return r;
        fb15CoordBlock& band = pyramid->band[i];
        // A shared band gets no buffer of its own. Its data points into the level's buffer, moved
        // in by the difference of the margins: with level margins of 16 and band margins of 4 it
        // starts 12 rows and 12 columns in. Analysis then overwrites the level's samples with the
        // band, so whoever needs the originals must pass a copy pyramid.
        if (sharedBands != 0) {
            band.format = format + 0x100;
            band.left = n.left;
            band.top = n.top;
            band.right = n.right;
            band.bottom = n.bottom;
            band.width = w + n.left + n.right;
            band.height = h + n.top + n.bottom;
            band.imageWidth = W;
            band.imageHeight = H;
            band.lineLength = level.lineLength;
            band.data = level.data + intptr_t(level.top - n.top) * level.lineLength
                + (level.left - n.left);
        } else if ((r = fb15CB_Create(arena, &band, format + 0x100, &n, w, h, W, H)) != FB_OK)
            return r;
        // Sizes round up to match the sample count that Reduce produces: 1081 becomes 541, then
        // 271.
        W = (W + 1) >> 1;
        H = (H + 1) >> 1;
        w = (w + 1) >> 1;
        h = (h + 1) >> 1;
        // Left and top margins round down while right and bottom round up, so a margin of 5
        // becomes 2 on the left and 3 on the right. The next _MaxExt raises them to the band
        // margins if they fall below.
        m.left /= 2;
        m.top /= 2;
        m.right = (m.right + 1) / 2;
        m.bottom = (m.bottom + 1) / 2;
    }
    // The coarsest level is created outside the loop because it has no band. A pyramid of one
    // level comes straight here.
    m = _MaxExt(m, n);
    return fb15CB_Create(arena, &pyramid->level[levels - 1], format, &m, w, h, W, H);
}

MLong fb15IPB_CreateFrame(
    MHandle arena, fb15ImagePyramid* set, MLong count, MLong lumaLevels, MLong chromaLevels)
{
    // An existing array is kept, as in fb15PB_CreateFrame.
    if (set->pyramids != nullptr || count <= 0)
        return FB_OK;
    const MLong bytes = MLong(sizeof(fb15Pyramid)) * count;
    set->pyramids = static_cast<fb15Pyramid*>(fb15JMemAlloc(arena, bytes));
    if (set->pyramids == nullptr)
        return FB_ERR_MEMORY;
    // fb15PB_CreateFrame allocates only when the level pointer is null, so the new pyramids must
    // start out zeroed.
    std::memset(static_cast<void*>(set->pyramids), 0, size_t(bytes));
    set->count = count;
    for (MLong j = 0; j < count; ++j)
        set->pyramids[j].levels = 0;
    (void)lumaLevels;
    (void)chromaLevels;
    return FB_OK;
}

MLong fb15IPB_Create(MHandle arena, fb15ImagePyramid* set, MDWord format, MLong imageWidth,
    MLong imageHeight, const fb15Size* region, const fb15MarginRect* outer,
    const fb15MarginRect* inner, MLong lumaLevels, MLong chromaLevels, MLong sharedBands)
{
    // Without chroma levels the set holds just the first pyramid, whatever the format.
    const MLong count = chromaLevels <= 0 ? 1 : fbChannels(format);
    MLong r = fb15IPB_CreateFrame(arena, set, count, lumaLevels, chromaLevels);
    if (r != FB_OK)
        return r;
    // Drops the layout bits, so each pyramid stores one plain sample per pixel even when the image
    // is packed.
    const MDWord sample = format & 0xfff0;
    r = fb15PB_Create(arena, &set->pyramids[0], sample, imageWidth, imageHeight, region, outer,
        inner, lumaLevels, sharedBands);
    if (r != FB_OK)
        return r;
    // The format range tells how the further channels are subsampled: from 0x20000000 on in width,
    // from 0x40000000 on in height as well, both ending at 0x5fffffff. A 640 x 480 image has
    // channels of 320 x 480 in the first case and 320 x 240 in the second.
    const bool halfWidth = format >= 0x20000000u && format <= 0x5fffffffu;
    const bool halfHeight = format >= 0x40000000u && format <= 0x5fffffffu;
    for (MLong j = 1; j < count; ++j) {
        // Starts from the full-size values for each channel, so the halvings below do not add up
        // from one channel to the next.
        fb15Size size = region != nullptr ? *region : fb15Size{imageWidth, imageHeight};
        fb15MarginRect o = outer != nullptr ? *outer : fb15MarginRect{0, 0, 0, 0};
        fb15MarginRect n = inner != nullptr ? *inner : fb15MarginRect{0, 0, 0, 0};
        MLong W = imageWidth, H = imageHeight;
        if (halfWidth) {
            size.width /= 2;
            W /= 2;
            o.left /= 2;
            o.right /= 2;
            n.left /= 2;
            n.right /= 2;
        }
        if (halfHeight) {
            size.height /= 2;
            H /= 2;
            o.top /= 2;
            o.bottom /= 2;
            n.top /= 2;
            n.bottom /= 2;
        }
        r = fb15PB_Create(
            arena, &set->pyramids[j], sample, W, H, &size, &o, &n, chromaLevels, sharedBands);
        if (r != FB_OK)
            return r;
    }
    return FB_OK;
}

void fb15PB_SetPosEx(fb15Pyramid* pyramid, MLong x, MLong y, MLong width, MLong height,
    MLong imageWidth, MLong imageHeight)
{
    // Changes only the records. The buffers, row lengths and margins stay as created, so the new
    // region must not be larger than the one the pyramid was created for. Shared bands keep their
    // data pointer, since it depends on the margins alone.
    MLong w = width, h = height, W = imageWidth, H = imageHeight;
    for (MLong i = 0; i < pyramid->levels; ++i) {
        const MLong xi = x >> i, yi = y >> i;
        // The part of the block past the right or bottom image edge is cut from its size. With x =
        // 960, w = 128 and W = 1080 the excess is 8 and the valid width 120; one level down, 480,
        // 64 and 540 give 4 and 60.
        const MLong ox = fbMax(0, xi + w - W), oy = fbMax(0, yi + h - H);
        auto place = [&](fb15CoordBlock& b) {
            b.width = b.left + b.right + w - ox;
            b.height = b.top + b.bottom + h - oy;
            b.x = xi;
            b.y = yi;
            b.imageWidth = W;
            b.imageHeight = H;
        };
        place(pyramid->level[i]);
        if (i + 1 < pyramid->levels)
            place(pyramid->band[i]);
        // The region rounds down when halved while the image size rounds up.
        w >>= 1;
        h >>= 1;
        W = (W + 1) >> 1;
        H = (H + 1) >> 1;
    }
}

MLong fb15IPB_SetPosEx(fb15ImagePyramid* set, MLong x, MLong y, MLong width, MLong height,
    MLong imageWidth, MLong imageHeight)
{
    if (set->count <= 0)
        return 1;
    const fb15CoordBlock& base = set->pyramids[0].level[0];
    for (MLong j = 0; j < set->count; ++j) {
        fb15Pyramid& p = set->pyramids[j];
        // Pyramids in the array that were never created have no levels and are passed over.
        if (p.levels <= 0)
            continue;
        MLong rx = 1, ry = 1;
        // The subsampling ratio comes from the image sizes stored in the two finest levels, for
        // example 640 / 320 = 2. The size tests guard the division, and fbMax keeps a ratio from
        // becoming 0.
        if (j > 0 && p.level[0].imageWidth > 0 && p.level[0].imageHeight > 0) {
            rx = fbMax(1, base.imageWidth / p.level[0].imageWidth);
            ry = fbMax(1, base.imageHeight / p.level[0].imageHeight);
        }
        fb15PB_SetPosEx(
            &p, x / rx, y / ry, width / rx, height / ry, imageWidth / rx, imageHeight / ry);
    }
    return 1;
}

void fb15PB_SetPos(fb15Pyramid* pyramid, MLong x, MLong y)
{
    for (MLong i = 0; i < pyramid->levels; ++i) {
        auto move = [&](fb15CoordBlock& b) {
            b.x = x >> i;
            b.y = y >> i;
            // Trims the overhang past the image edge. With x = 100, width = 40, margins of 4 on
            // both sides and an image 120 wide, 12 columns go and the valid part ends at 120. The
            // size can only shrink here; moving back inside does not restore it, which takes
            // fb15PB_SetPosEx.
            b.width -= fbMax(0, b.x + b.width - b.imageWidth - b.left - b.right);
            b.height -= fbMax(0, b.y + b.height - b.imageHeight - b.top - b.bottom);
        };
        move(pyramid->level[i]);
        if (i + 1 < pyramid->levels)
            move(pyramid->band[i]);
    }
}

// reach-kept: pyramid interface; the cleaner runs the kernels on its blocks itself
void fb15IPB_SetPos(fb15ImagePyramid* set, MLong x, MLong y)
{
    for (MLong j = 0; j < set->count; ++j) {
        fb15Pyramid& p = set->pyramids[j];
        if (p.levels <= 0)
            continue;
        const fb15CoordBlock& base = set->pyramids[0].level[0];
        // A channel counts as halved if twice its size still fits the first pyramid's image, which
        // also holds for odd sizes: 2 * 320 is not above 641.
        const MLong px = (j > 0 && 2 * p.level[0].imageWidth <= base.imageWidth) ? x / 2 : x;
        const MLong py = (j > 0 && 2 * p.level[0].imageHeight <= base.imageHeight) ? y / 2 : y;
        fb15PB_SetPos(&p, px, py);
    }
}

namespace {

// Byte offset of pixel p's luminance in a row of the packed 8-Y, 2-Y and Y1VY0U layouts.
MLong PackedLuma(MDWord family, MLong p)
{
    // Family 0x22 packs eight luminance bytes at the head of each 16-byte group, so pixel 10 is at
    // byte 18. Family 0x23 puts two at the head of four bytes, so pixel 5 is at byte 9. In the
    // remaining layout the odd pixel comes first: pixel 4 is at byte 10 and pixel 5 at byte 8.
    switch (family) {
    case 0x22:
        return 16 * (p / 8) + p % 8;
    case 0x23:
        return 4 * (p / 2) + p % 2;
    default:
        return 4 * (p / 2) + ((p & 1) ? 0 : 2);
    }
}

} // namespace

MLong fb15IPB_UpdateBlock(fb15ImagePyramid* set, const fb15Image* image, MLong load)
{
    // Moves luminance between the image and the finest level of the first pyramid: into the level
    // when load is nonzero, back to the image otherwise. The other pyramids of the set are not
    // touched.
    if (set == nullptr || set->count <= 0 || set->pyramids[0].levels <= 0 || image == nullptr)
        return FB_OK;
    const fb15CoordBlock& b = set->pyramids[0].level[0];
    // Works on a copy of the descriptor, so the conversion below cannot change the caller's; the
    // pixel pointers in it still lead to the same memory.
    fb15Image img = *image;
    (void)fb15ImgChunky2Plannar(&img);
    const MDWord fam = fbFamily(img.format);
    MByte* plane = nullptr;
    MLong line = 0, stride = 1, channel = 0;
    if (fbPlanar(img.format)) {
        plane = img.px.planar.plane[0];
        line = img.px.planar.pitch[0];
    } else {
        plane = img.px.packed.buffer;
        line = img.px.packed.lineBytes;
        // stride is the distance in bytes between two luminance samples and channel the byte of
        // the first one, so interleaved layouts can go through the same block calls as a plane.
        switch (fam) {
        case 0x00:
            stride = 3;
            break;
        case 0x20:
            stride = 2;
            break;
        case 0x21:
            stride = 2;
            channel = 1;
            break;
        case 0x22:
        case 0x23:
        case 0x24: {
            // Packed groups: the luminance of each pixel through its own offset.
            const Area a = load != 0 ? BufferInImage(b) : ValidArea(b);
            const View v = ViewOf(b);
            for (MLong Y = a.y0; Y < a.y1; ++Y) {
                MByte* row = plane + intptr_t(Y) * line;
                for (MLong X = a.x0; X < a.x1; ++X) {
                    MByte* p = row + PackedLuma(fam, X);
                    if (load != 0)
                        *v.at(X, Y) = *p;
                    else
                        *p = *v.at(X, Y);
                }
            }
            // Margins outside the image received nothing from the loop and are mirrored from the
            // loaded samples.
            if (load != 0)
                fb15CB_AutoMirrorFill(&b, 0, 0);
            return FB_OK;
        }
        default:
            // Other packed families are left alone and reported as success.
            return FB_OK;
        }
    }
    if (load != 0)
        return fb15CB_LoadBlock(&b, plane, line, 0x10, stride, channel);
    return fb15CB_UpdateValid(&b, 0, plane, line, 0x10, stride, channel);
}

MLong fb15PB_Analysis(MHandle arena, fb15Pyramid* pyramid, fb15Pyramid* copy)
{
    // Goes from fine to coarse, since each coarser level is the input of the next step. Within a
    // step the order is fixed: reduce, copy, then form the band, because a shared band overwrites
    // the fine samples that the first two read.
    for (MLong i = 0; i + 1 < pyramid->levels; ++i) {
        fb15CoordBlock& fine = pyramid->level[i];
        fb15CoordBlock& coarse = pyramid->level[i + 1];
        fb15CoordBlock& band = pyramid->band[i];
        // The coarser level from this one's samples inside the image, then mirrored around.
        const Area src = BufferInImage(fine), dst = BufferInImage(coarse);
        // Limits the output to samples whose centre lies in the source. Columns 5 to 20 give
        // outputs 3 to 10: the first is centred on 6 and the last on 18, so the kernel reads 5 to
        // 19 and needs no mirroring.
        const Area out = {fbMax(dst.x0, (src.x0 + 1) / 2), fbMax(dst.y0, (src.y0 + 1) / 2),
            fbMin(dst.x1, (src.x1 + 1) / 2), fbMin(dst.y1, (src.y1 + 1) / 2)};
        if (!src.empty() && !out.empty()) {
            Reduce(ViewOf(fine), src.x0, src.y0, src.x1, src.y1, ViewOf(coarse), out.x0, out.y0,
                out.x1, out.y1);
            // Must come before the band is formed, since the prediction may read coarse samples in
            // the margins.
            MirrorAround(coarse, out);
        }
        if (copy != nullptr && i < copy->levels && copy->level[i].data != nullptr)
            _CpyLumin(&copy->level[i], &fine);
        const Area a = ValidArea(band);
        if (a.empty())
            continue;
        const View c = ViewOf(coarse);
        const MLong cx1 = coarse.x - coarse.left + coarse.width;
        const MLong cy1 = coarse.y - coarse.top + coarse.height;
        // A band in the level's buffer is made in place with the truncating prediction; a separate
        // band uses the rounding one. _Synthesis_Ex makes the matching choice.
        if (Shares(band, fine))
            BandPass(ViewOf(band), c, a.x0, a.y0, fbMin(a.x1, 2 * cx1), fbMin(a.y1, 2 * cy1), cx1,
                cy1, true);
        else {
            const View bv = ViewOf(band), fv = ViewOf(fine);
            // The band buffer first holds the expanded coarse level and then receives the fine
            // level minus that expansion, so no scratch memory is needed.
            Expand(c, cx1, cy1, bv, a.x0, a.y0, fbMin(a.x1, 2 * cx1), fbMin(a.y1, 2 * cy1));
            const MLong r = fb15ImgSubtract(fv.at(a.x0, a.y0), fv.line, FB_U8, bv.at(a.x0, a.y0),
                bv.line, FB_U8, bv.at(a.x0, a.y0), bv.line, FB_I8, a.x1 - a.x0, a.y1 - a.y0);
            if (r != FB_OK)
                return r;
        }
        // The band's margins now hold either old data or, when shared, level samples instead of
        // differences, so they are refilled from the band itself.
        fb15CB_AutoMirrorFill(&band, 0, 0);
    }
    (void)arena;
    return FB_OK;
}

MLong fb15IPB_Analysis(MHandle arena, fb15ImagePyramid* set, fb15ImagePyramid* copy)
{
    for (MLong j = 0; j < set->count; ++j) {
        // The copy set may hold fewer pyramids than this one; channels without a counterpart are
        // analysed without a copy.
        fb15Pyramid* target = copy != nullptr && j < copy->count ? &copy->pyramids[j] : nullptr;
        const MLong r = fb15PB_Analysis(arena, &set->pyramids[j], target);
        if (r != FB_OK)
            return r;
    }
    return FB_OK;
}

namespace {

// Rebuilds the target (the band's geometry on a level's buffer) from the band and the coarser
// level, then mirrors the target's parts outside the image.
MLong _Synthesis_Ex(
    fb15CoordBlock& target, const fb15CoordBlock* band, const fb15CoordBlock* coarse)
{
    // If the target already contains the band, the samples are turned back in place. Otherwise the
    // target is free to take the expansion first and the band is added on top, the reverse of the
    // subtraction in fb15PB_Analysis.
    const bool inPlace = target.data == band->data && target.lineLength == band->lineLength;
    const Area a = ValidArea(*band);
    const MLong cx1 = coarse->x - coarse->left + coarse->width;
    const MLong cy1 = coarse->y - coarse->top + coarse->height;
    // Uses the same limits as the analysis, so the edge rows and columns are treated alike in both
    // directions.
    const Area r = {a.x0, a.y0, fbMin(a.x1, 2 * cx1), fbMin(a.y1, 2 * cy1)};
    if (!r.empty()) {
        const View c = ViewOf(*coarse);
        if (inPlace)
            BandPass(ViewOf(target), c, r.x0, r.y0, r.x1, r.y1, cx1, cy1, false);
        else {
            const View t = ViewOf(target), b = ViewOf(*band);
            Expand(c, cx1, cy1, t, r.x0, r.y0, r.x1, r.y1);
            const MLong res = fb15ImgAdd(t.at(r.x0, r.y0), t.line, FB_U8, b.at(r.x0, r.y0), b.line,
                FB_I8, t.at(r.x0, r.y0), t.line, FB_U8, r.x1 - r.x0, r.y1 - r.y0);
            if (res != FB_OK)
                return res;
        }
    }
    // Runs even if nothing was rebuilt, so the target's margins outside the image are renewed in
    // either case.
    fb15CB_AutoMirrorFill(&target, 0, 0);
    return FB_OK;
}

} // namespace

MLong fb15CB_Synthesis(
    MHandle, fb15CoordBlock* level, const fb15CoordBlock* band, const fb15CoordBlock* coarse)
{
    // The rebuilt level takes the band's geometry on the level's buffer.
    fb15CoordBlock target = *band;
    // target is a local record, so the level's own geometry stays unchanged; the format goes back
    // from the band's to the level's.
    target.format = level->format;
    // A separate band has its own buffer, so the target is moved to the matching place in the
    // level's. The offset is the one fb15PB_Create uses for shared bands and needs level margins
    // at least as wide as the band's.
    if (!Shares(*band, *level)) {
        target.data = level->data + intptr_t(level->top - band->top) * level->lineLength
            + (level->left - band->left);
        target.lineLength = level->lineLength;
    }
    return _Synthesis_Ex(target, band, coarse);
}

// reach-kept: whole-pyramid rebuild; the cleaner filters between levels and rebuilds each itself
MLong fb15PB_Synthesis(MHandle arena, fb15Pyramid* pyramid)
{
    // Runs from coarse to fine because each level is predicted from the finished level below it.
    // The coarsest level has no band and is taken as it stands, so a pyramid of one level is left
    // unchanged.
    for (MLong i = pyramid->levels - 2; i >= 0; --i) {
        const MLong r = fb15CB_Synthesis(
            arena, &pyramid->level[i], &pyramid->band[i], &pyramid->level[i + 1]);
        if (r != FB_OK)
            return r;
    }
    return FB_OK;
}

void fb15PB_Release(MHandle arena, fb15Pyramid* pyramid)
{
    if (pyramid == nullptr || pyramid->level == nullptr)
        return;
    for (MLong i = 0; i + 1 < pyramid->levels; ++i) {
        // A shared band points into the middle of the level's allocation and must not be freed.
        // The test compares against the level's buffer, so it has to run before that buffer is
        // released.
        if (!Shares(pyramid->band[i], pyramid->level[i]))
            fb15CB_Release(arena, &pyramid->band[i]);
        pyramid->band[i].data = nullptr;
        fb15CB_Release(arena, &pyramid->level[i]);
    }
    if (pyramid->levels > 0)
        fb15CB_Release(arena, &pyramid->level[pyramid->levels - 1]);
    // The records go last, since the loop above still reads them.
    fb15PB_ReleaseFrame(arena, pyramid);
}

void fb15PB_ReleaseFrame(MHandle arena, fb15Pyramid* pyramid)
{
    if (pyramid == nullptr)
        return;
    // The bands sit in the same allocation as the levels, so this one call frees both. Sample
    // buffers are not freed here; fb15PB_Release does that first.
    fb15JMemFree(arena, pyramid->level);
    // Null pointers let fb15PB_CreateFrame allocate again and make a second fb15PB_Release return
    // at once.
    pyramid->level = pyramid->band = nullptr;
    pyramid->levels = 0;
}

void fb15IPB_Release(MHandle arena, fb15ImagePyramid* set)
{
    if (set == nullptr || set->pyramids == nullptr)
        return;
    // The buffers and records of each pyramid must go before the array that holds their pointers.
    for (MLong j = 0; j < set->count; ++j)
        fb15PB_Release(arena, &set->pyramids[j]);
    fb15IPB_ReleaseFrame(arena, set);
}

void fb15IPB_ReleaseFrame(MHandle arena, fb15ImagePyramid* set)
{
    if (set == nullptr)
        return;
    // Frees only the array; pyramids still holding levels would lose their memory, so
    // fb15IPB_Release empties them first.
    fb15JMemFree(arena, set->pyramids);
    set->pyramids = nullptr;
    set->count = 0;
}

namespace {

// Byte of pixel p's luminance in a packed row: YUYV (Y0 U Y1 V) or Y1 V Y0 U.
MLong LumaYuyv(MLong p) { return 2 * p; }
MLong LumaY1vy0u(MLong p) { return 4 * (p / 2) + ((p & 1) ? 0 : 2); }

void ReducePacked(const MByte* s, MLong line, MLong w, MLong h, MLong x0, MLong y0, MLong x1,
    MLong y1, MByte* out, MLong outLine, MLong (*luma)(MLong))
{
    // Edge pixels are repeated here, whereas Reduce mirrors, so a packed and a planar image with
    // the same content can differ slightly along the border.
    auto Y = [&](MLong X, MLong R) {
        X = X < 0 ? 0 : (X >= w ? w - 1 : X);
        R = R < 0 ? 0 : (R >= h ? h - 1 : R);
        return MLong(s[intptr_t(R) * line + luma(X)]);
    };
    for (MLong y = y0; y < y1; ++y)
        for (MLong x = x0; x < x1; ++x) {
            MLong sum = 0;
            static constexpr MLong k[3] = {1, 2, 1};
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i)
                    sum += k[i] * k[j] * Y(2 * x + i - 1, 2 * y + j - 1);
            // out is the corner of the region, not the image origin as in fb15ReduceBlock.
            out[intptr_t(y - y0) * outLine + (x - x0)] = MByte((sum + 8) >> 4);
        }
}

// The mask value of output pixel (x, y), 0 outside the mask.
MLong MaskAt(const fb15BlendMask& m, MLong x, MLong y)
{
    // Half a cell is added before dividing, so a value applies around its grid point and not from
    // it onward. With cells 16 wide, x = 7 belongs to column 0 and x = 8 to column 1. The origin
    // is counted in cells.
    const MLong cx = (x + m.cellWidth / 2) / m.cellWidth - m.originX;
    const MLong cy = (y + m.cellHeight / 2) / m.cellHeight - m.originY;
    if (cx < 0 || cy < 0 || cx >= m.width || cy >= m.height)
        return 0;
    return m.cells[intptr_t(cy) * m.lineBytes + cx];
}

// The rounding expand of the half-size luminance at output (x, y) of the region starting at
// (x0, y0); the interior of regions with cells of 8 or more forms the diagonal sample in two
// rounded halvings, as the word-parallel kernels do.
MLong ExpandAt(
    const MByte* half, MLong line, MLong hw, MLong hh, MLong dx, MLong dy, bool twoHalvings)
{
    // dx and dy count from the region's start, so that start must be even for the halved grid to
    // line up with the image.
    const MLong u = dx >> 1, v = dy >> 1;
    auto c = [&](MLong a, MLong b) {
        // Only the upper ends are clamped, which is enough because dx and dy are never negative.
        return MLong(half[intptr_t(b < hh ? b : hh - 1) * line + (a < hw ? a : hw - 1)]);
    };
    if (!(dx & 1) && !(dy & 1))
        return c(u, v);
    if (!(dy & 1))
        return (c(u, v) + c(u + 1, v) + 1) >> 1;
    if (!(dx & 1))
        return (c(u, v) + c(u, v + 1) + 1) >> 1;
    // The two forms can differ by one: 10 and 11 above 10 and 10 give 11 and 10, then 11, while
    // the single rounding of the sum 41 gives 10.
    if (twoHalvings)
        return (((c(u, v) + c(u + 1, v) + 1) >> 1) + ((c(u, v + 1) + c(u + 1, v + 1) + 1) >> 1) + 1)
            >> 1;
    return (c(u, v) + c(u + 1, v) + c(u, v + 1) + c(u + 1, v + 1) + 2) >> 2;
}

void ExpandPacked(MByte* d, MLong line, MLong x0, MLong y0, MLong x1, MLong y1, const MByte* half,
    MLong halfLine, MLong hw, MLong hh, const fb15BlendMask& m, MLong (*luma)(MLong))
{
    const bool wide = m.cellWidth >= 8 && m.cellHeight >= 8;
    for (MLong y = y0; y < y1; y += 2)
        for (MLong x = x0; x < x1; x += 2) {
            // One mask value, taken at the upper left pixel, serves the whole 2 x 2 group. Values
            // of 0 and 1 leave the group as it is.
            const MLong u = MaskAt(m, x, y);
            if (u <= 1)
                continue;
            // Border stripes: the region's first and last group rows and columns.
            const bool interior = wide && x > x0 && y > y0 && x + 2 < x1 && y + 2 < y1;
            // The inner limits cut the group at the region's end when its width or height is odd.
            for (MLong j = 0; j < 2 && y + j < y1; ++j)
                for (MLong i = 0; i < 2 && x + i < x1; ++i) {
                    const MLong E
                        = ExpandAt(half, halfLine, hw, hh, x + i - x0, y + j - y0, interior);
                    MByte* p = d + intptr_t(y + j) * line + luma(x + i);
                    const MLong O = *p;
                    *p = MByte(fbClampU8(((O - E) * (256 - u) + E * 256 + 128) >> 8));
                }
        }
}

} // namespace

void fb15ReduceYBlock_YUYV(const MByte* source, MLong lineBytes, MLong width, MLong height,
    MLong x0, MLong y0, MLong x1, MLong y1, MByte* out, MLong outLine)
{
    // out receives the region's first sample at its start.
    ReducePacked(source, lineBytes, width, height, x0, y0, x1, y1, out, outLine, LumaYuyv);
}

void fb15ReduceYBlock_Y1VY0U(const MByte* source, MLong lineBytes, MLong width, MLong height,
    MLong x0, MLong y0, MLong x1, MLong y1, MByte* out, MLong outLine)
{
    ReducePacked(source, lineBytes, width, height, x0, y0, x1, y1, out, outLine, LumaY1vy0u);
}

void fb15ExpandYBlock_YUYV(MByte* destination, MLong lineBytes, MLong x0, MLong y0, MLong x1,
    MLong y1, const MByte* half, MLong halfLine, MLong halfWidth, MLong halfHeight,
    const fb15BlendMask* mask)
{
    // half must point at the sample belonging to (x0, y0), while destination is the start of the
    // whole image.
    ExpandPacked(destination, lineBytes, x0, y0, x1, y1, half, halfLine, halfWidth, halfHeight,
        *mask, LumaYuyv);
}

void fb15ExpandYBlock_Y1VY0U(MByte* destination, MLong lineBytes, MLong x0, MLong y0, MLong x1,
    MLong y1, const MByte* half, MLong halfLine, MLong halfWidth, MLong halfHeight,
    const fb15BlendMask* mask)
{
    ExpandPacked(destination, lineBytes, x0, y0, x1, y1, half, halfLine, halfWidth, halfHeight,
        *mask, LumaY1vy0u);
}

void fb15ExpandBlockByMask(MByte* destination, MLong lineBytes, MLong x0, MLong y0, MLong x1,
    MLong y1, const MByte* half, MLong halfLine, MLong halfWidth, MLong halfHeight,
    const fb15BlendMask* mask)
{
    const fb15BlendMask& m = *mask;
    const bool wide = m.cellWidth >= 8 && m.cellHeight >= 8;
    for (MLong y = y0; y < y1; ++y)
        for (MLong x = x0; x < x1; ++x) {
            // A whole cell per mask value.
            const MLong cx = x / m.cellWidth - m.originX, cy = y / m.cellHeight - m.originY;
            const MLong u = cx < 0 || cy < 0 || cx >= m.width || cy >= m.height
                ? 0
                : m.cells[intptr_t(cy) * m.lineBytes + cx];
            // Small mask values leave the pixel untouched, and from 250 up the expansion replaces
            // it outright. The packed version has a lower threshold and always blends, so the two
            // are not interchangeable bit for bit.
            if (u <= 5)
                continue;
            // Leaves a border two pixels wide around the region, matching the outer groups of
            // ExpandPacked when the region has even sizes.
            const bool interior = wide && x > x0 + 1 && y > y0 + 1 && x + 2 < x1 && y + 2 < y1;
            const MLong E
                = ExpandAt(half, halfLine, halfWidth, halfHeight, x - x0, y - y0, interior);
            MByte* p = destination + intptr_t(y) * lineBytes + x;
            if (u >= 250)
                *p = MByte(E);
            else
                *p = MByte(fbClampU8(((MLong(*p) - E) * (256 - u) + E * 256 + 128) >> 8));
        }
}

MLong fb15ReduceYBlock(MHandle arena, fb15CoordBlock* levels, const fb15Image* image)
{
    (void)arena;
    // Fills levels[0] with the image's luminance at half size, straight from the image without a
    // full-size level.
    fb15CoordBlock& b = levels[0];
    fb15Image img = *image;
    (void)fb15ImgChunky2Plannar(&img);
    // The block's own image size must not exceed half the picture size rounded up, because Reduce
    // corrects an overshoot of only one sample.
    const Area a = BufferInImage(b);
    if (a.empty())
        return FB_OK;
    const View v = ViewOf(b);
    // Reduce addresses its output in image coordinates through the view, while the packed kernels
    // take a pointer to the region's corner, hence the different arguments.
    if (fbPlanar(img.format))
        Reduce({img.px.planar.plane[0], img.px.planar.pitch[0], 0, 0}, 0, 0, img.width, img.height,
            v, a.x0, a.y0, a.x1, a.y1);
    else if (img.format == FB_YUYV)
        fb15ReduceYBlock_YUYV(img.px.packed.buffer, img.px.packed.lineBytes, img.width, img.height,
            a.x0, a.y0, a.x1, a.y1, v.at(a.x0, a.y0), v.line);
    else if (img.format == FB_Y1VY0U)
        fb15ReduceYBlock_Y1VY0U(img.px.packed.buffer, img.px.packed.lineBytes, img.width,
            img.height, a.x0, a.y0, a.x1, a.y1, v.at(a.x0, a.y0), v.line);
    else
        return FB_ERR_FORMAT;
    // Margins beyond the reduced image were not written above and are mirrored from the filled
    // part.
    MirrorAround(b, a);
    return FB_OK;
}

MLong fb15ExpandYBlock(
    const fb15Image* image, const fb15CoordBlock* levels, const fb15BlendMask* mask)
{
    const fb15CoordBlock& b = levels[0];
    fb15Image img = *image;
    (void)fb15ImgChunky2Plannar(&img);
    // Only the valid part is expanded back. hw and hh below end there too, so the interpolation
    // repeats the last valid sample and does not read the margin.
    const Area a = ValidArea(b);
    if (a.empty())
        return FB_OK;
    const View v = ViewOf(b);
    const MByte* half = v.at(a.x0, a.y0);
    const MLong hw = a.x1 - a.x0, hh = a.y1 - a.y0;
    // Doubling makes the start even, as ExpandAt and the 2 x 2 groups of the packed kernels
    // require.
    const MLong x0 = 2 * a.x0, y0 = 2 * a.y0;
    // For an odd picture the doubled end is one too far: a width of 641 has 321 halved columns,
    // which would give 642.
    const MLong x1 = fbMin(2 * a.x1, img.width), y1 = fbMin(2 * a.y1, img.height);
    if (fbPlanar(img.format))
        fb15ExpandBlockByMask(img.px.planar.plane[0], img.px.planar.pitch[0], x0, y0, x1, y1, half,
            v.line, hw, hh, mask);
    else if (img.format == FB_YUYV)
        fb15ExpandYBlock_YUYV(img.px.packed.buffer, img.px.packed.lineBytes, x0, y0, x1, y1, half,
            v.line, hw, hh, mask);
    else if (img.format == FB_Y1VY0U)
        fb15ExpandYBlock_Y1VY0U(img.px.packed.buffer, img.px.packed.lineBytes, x0, y0, x1, y1, half,
            v.line, hw, hh, mask);
    else
        return FB_ERR_FORMAT;
    return FB_OK;
}

// reach-kept: pyramid interface; the cleaner runs the kernels on its blocks itself
MLong fb15ReduceRect(MHandle, const MByte* source, MLong sourceLine, MLong sourceWidth,
    MLong sourceHeight, MByte* out, MLong outLine, const fb15MarginRect* rect, MDWord format)
{
    // The rectangle's fields are used as corner coordinates, not as margin widths; a missing or
    // empty rectangle does nothing and succeeds.
    if (rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top)
        return FB_OK;
    return fb15ReduceBlock(source, sourceLine, sourceWidth, sourceHeight, out, outLine, rect->left,
        rect->top, rect->right, rect->bottom, format);
}

// reach-kept: pyramid interface; the cleaner runs the kernels on its blocks itself
MLong fb15ExpandRect(MHandle, const MByte* coarse, MLong coarseLine, MLong coarseWidth,
    MLong coarseHeight, MByte* out, MLong outLine, const fb15MarginRect* rect, MDWord format)
{
    // Here too the fields are corners, given in coordinates of the expanded output.
    if (rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top)
        return FB_OK;
    return fb15ExpandBlock(coarse, coarseLine, coarseWidth, coarseHeight, out, outLine, rect->left,
        rect->top, rect->right, rect->bottom, format);
}

namespace {

Area TargetArea(const fb15CoordBlock& b, MLong withMargins)
{
    // Unlike ValidArea and BufferInImage this does not clip to the image, so the result may have
    // negative coordinates; the callers intersect it with what the source can supply.
    if (withMargins != 0)
        return {b.x - b.left, b.y - b.top, b.x - b.left + b.width, b.y - b.top + b.height};
    return {b.x, b.y, b.x + b.width - b.left - b.right, b.y + b.height - b.top - b.bottom};
}

} // namespace

// reach-kept: pyramid interface; the cleaner runs the kernels on its blocks itself
MLong fb15CB_Reduce(
    MHandle, fb15CoordBlock* target, const fb15CoordBlock* source, MLong withMargins)
{
    if (target->format != 0x10 || source->format != 0x10)
        return FB_OK;
    const Area t = TargetArea(*target, withMargins), s = BufferInImage(*source);
    // Writes only where the source has a centre sample inside the image. Target samples outside
    // that range keep their old contents, as no mirroring follows.
    const Area o = {fbMax(t.x0, (s.x0 + 1) / 2), fbMax(t.y0, (s.y0 + 1) / 2),
        fbMin(t.x1, (s.x1 + 1) / 2), fbMin(t.y1, (s.y1 + 1) / 2)};
    if (!o.empty() && !s.empty())
        Reduce(ViewOf(*source), s.x0, s.y0, s.x1, s.y1, ViewOf(*target), o.x0, o.y0, o.x1, o.y1);
    return FB_OK;
}

// reach-kept: pyramid interface; the cleaner runs the kernels on its blocks itself
MLong fb15CB_Expand(fb15CoordBlock* target, const fb15CoordBlock* source, MLong withMargins)
{
    if (target->format != 0x10 || source->format != 0x10)
        return FB_OK;
    const Area t = TargetArea(*target, withMargins);
    // The whole source buffer counts as input, margins included, so these must already hold usable
    // samples, for instance from a mirror fill.
    const MLong cx0 = source->x - source->left, cy0 = source->y - source->top;
    const MLong cx1 = cx0 + source->width, cy1 = cy0 + source->height;
    // A coarse column c supplies fine columns 2 * c and 2 * c + 1, so the source covers twice its
    // own range.
    const Area o
        = {fbMax(t.x0, 2 * cx0), fbMax(t.y0, 2 * cy0), fbMin(t.x1, 2 * cx1), fbMin(t.y1, 2 * cy1)};
    if (!o.empty())
        Expand(ViewOf(*source), cx1, cy1, ViewOf(*target), o.x0, o.y0, o.x1, o.y1);
    return FB_OK;
}
