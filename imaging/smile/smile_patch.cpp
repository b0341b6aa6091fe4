// Mouth patch extraction for every accepted pixel format, and the histogram comparison.
#include "smile_patch.h"

#include <cstring>

namespace smile {

namespace {

// How a pixel is read. Grey stands for every layout whose luminance is stored as a byte of its
// own, with LumaByte giving its place; None marks formats that are never sampled.
enum class Kind { Grey, Bgr24, Bgr32, Bgr565, Rgb565, None };

struct Plane {
    const MByte* pixels = nullptr;
    MLong lineBytes = 0;
    MLong format = 0;
    MLong width = 0;
    MLong height = 0;
    Kind kind = Kind::None;
};

// Decides only which member of the frame record holds the pixel pointer. It must agree with
// KindOf: the planar formats are all read as Grey.
bool IsPlanar(MLong format)
{
    switch (format) {
    case 5:
    case 10:
    case 11:
    case 12:
    case 13:
    case 15:
    case 16:
        return true;
    default:
        return false;
    }
}

Kind KindOf(MLong format)
{
    switch (format) {
    case 1:
        return Kind::Bgr24;
    case 21:
        return Kind::Bgr32;
    case 2:
        return Kind::Bgr565;
    case 6:
        return Kind::Rgb565;
    case 3:
    case 4:
    case 5:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
        return Kind::Grey;
    // Formats 7 and 17 to 20 end here. They pass validation, but their patch is cleared rather
    // than sampled.
    default:
        return Kind::None;
    }
}

// Byte of pixel x's luminance within a row, for the grey layouts.
int64_t LumaByte(MLong format, int64_t x)
{
    // Examples: format 3 puts pixels 0, 1, 2, 3 at bytes 2, 0, 6, 4; format 9 puts pixel 9 at byte
    // 17, as groups of 8 lie 16 bytes apart; format 12 reverses each group of 4, so pixel 0 is at
    // byte 3 and pixel 4 at byte 7.
    switch (format) {
    case 3:
        return 4 * (x / 2) + ((x & 1) == 0 ? 2 : 0);
    case 4:
        return 2 * x;
    case 8:
    case 14:
        return 2 * x + 1;
    case 9:
        return 16 * (x / 8) + x % 8;
    case 12:
        return 4 * (x / 4) + 3 - x % 4;
    default:
        return x;
    }
}

// Bytes a row must hold for pixels 0 to width - 1 to be readable.
int64_t RowNeed(MLong format, int64_t width)
{
    switch (KindOf(format)) {
    case Kind::Bgr24:
        return 3 * width;
    case Kind::Bgr32:
        return 4 * width;
    case Kind::Bgr565:
    case Kind::Rgb565:
        return 2 * width;
    case Kind::Grey: {
        // The last pixel need not have the highest byte. In format 12 a row of 5 pixels needs 8
        // bytes, because pixel 4 lies at byte 7.
        int64_t need = 0;
        // The layouts reorder bytes within small groups: the largest byte lies in the last group.
        for (int64_t x = width > 8 ? width - 8 : 0; x < width; x++) {
            int64_t b = LumaByte(format, x) + 1;
            if (b > need)
                need = b;
        }
        return need;
    }
    default:
        return 0;
    }
}

// Gathers the fields without checking them; SmileFrameReadable has to approve the frame before a
// pixel is read through the result.
Plane PlaneOf(const OFFSCREEN* image)
{
    Plane p;
    p.format = image->u32PixelArrayFormat;
    p.width = image->i32Width;
    p.height = image->i32Height;
    p.kind = KindOf(p.format);
    p.lineBytes = image->pixelArray.planar.lLinebytesArray[0];
    p.pixels
        = static_cast<const MByte*>(IsPlanar(p.format) ? image->pixelArray.planar.pPixelArray[0]
                                                       : image->pixelArray.chunky.pPixel);
    return p;
}

struct Rgb {
    MLong b, g, r;
};

Rgb ColourAt(const Plane& p, MLong x, MLong y)
{
    const MByte* row = p.pixels + static_cast<ptrdiff_t>(y) * p.lineBytes;
    switch (p.kind) {
    case Kind::Bgr24:
        return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    case Kind::Bgr32:
        return {row[4 * x], row[4 * x + 1], row[4 * x + 2]};
    case Kind::Bgr565: {
        // The 5 and 6 bit fields are shifted up without filling the low bits, so full white
        // becomes 248, 252, 248.
        MLong v = row[2 * x] | (row[2 * x + 1] << 8);
        return {((v >> 11) & 31) << 3, ((v >> 5) & 63) << 2, (v & 31) << 3};
    }
    default: {
        MLong v = row[2 * x] | (row[2 * x + 1] << 8);
        return {(v & 31) << 3, ((v >> 5) & 63) << 2, ((v >> 11) & 31) << 3};
    }
    }
}

// The weight is a 16 bit fraction, 0 to 65535: a 10, b 20 and weight 32768 give 15. The result is
// cut, not rounded, and stays between a and b.
MLong Lerp(MLong a, MLong b, MLong weight) { return (a * 65536 + weight * (b - a)) >> 16; }

MLong Bilinear(MLong p00, MLong p10, MLong p01, MLong p11, MLong wx, MLong wy)
{
    MLong top = Lerp(p00, p10, wx);
    MLong lower = Lerp(p01, p11, wx);
    return Lerp(top, lower, wy);
}

// Luminance sample at the 16.16 position (X, Y) inside the region's reach.
MLong Sample(const Plane& p, int64_t X, int64_t Y, MLong regionRight, MLong regionBottom)
{
    int64_t i = X >> 16, j = Y >> 16;
    MLong wx = static_cast<MLong>(X & 0xFFFF), wy = static_cast<MLong>(Y & 0xFFFF);
    // Positions may fall just outside the image, for instance at the region's bottom edge when
    // that equals the image height, so they are pulled to the nearest pixel.
    if (i < 0)
        i = 0;
    if (j < 0)
        j = 0;
    if (i > p.width - 1)
        i = p.width - 1;
    if (j > p.height - 1)
        j = p.height - 1;
    int64_t i1 = i + 1, j1 = j + 1;
    // If either neighbour leaves the region's reach or the image, both are dropped and the sample
    // is the plain pixel, without blending along the other axis either.
    if (j1 > regionBottom || i1 > regionRight || i1 > p.width - 1 || j1 > p.height - 1) {
        i1 = i;
        j1 = j;
    }
    MLong xi = static_cast<MLong>(i), xi1 = static_cast<MLong>(i1);
    MLong yj = static_cast<MLong>(j), yj1 = static_cast<MLong>(j1);
    if (p.kind == Kind::Grey) {
        auto at = [&](MLong x, MLong y) {
            return static_cast<MLong>(
                p.pixels[static_cast<ptrdiff_t>(y) * p.lineBytes + LumaByte(p.format, x)]);
        };
        return Bilinear(at(xi, yj), at(xi1, yj), at(xi, yj1), at(xi1, yj1), wx, wy);
    }
    Rgb a = ColourAt(p, xi, yj), b = ColourAt(p, xi1, yj), c = ColourAt(p, xi, yj1),
        d = ColourAt(p, xi1, yj1);
    MLong B = Bilinear(a.b, b.b, c.b, d.b, wx, wy);
    MLong G = Bilinear(a.g, b.g, c.g, d.g, wx, wy);
    MLong R = Bilinear(a.r, b.r, c.r, d.r, wx, wy);
    // These weights add up to 65537 and those of the 565 formats to 1024, so white of 255 gives
    // 255 and the value always fits a byte.
    if (p.kind == Kind::Bgr24 || p.kind == Kind::Bgr32)
        return (4730 * B + 46869 * G + 13938 * R) >> 16;
    return (117 * B + 601 * G + 306 * R) >> 10;
}

void Clear(afImage* destination)
{
    std::memset(
        destination->pixels, 0, static_cast<size_t>(destination->height) * destination->rowBytes);
}

} // namespace

bool SmileFrameReadable(const OFFSCREEN* image)
{
    if (image == nullptr || image->i32Width <= 0 || image->i32Height <= 0)
        return false;
    Plane p = PlaneOf(image);
    // No pixel of such a format is ever read, so there is nothing to check; afCvtSizeColor clears
    // the patch instead.
    if (p.kind == Kind::None)
        return true;
    return p.pixels != nullptr && p.lineBytes > 0 && RowNeed(p.format, p.width) <= p.lineBytes;
}

// Resamples the region into the whole patch, turned so that orientations 2 and 3 end up like
// orientation 1. MapBack undoes this mapping, so the two must change together.
void afCvtSizeColor(afImage* destination, MLong x0, MLong y0, MLong w, MLong h,
    const OFFSCREEN* image, MLong mirror, MLong orientation)
{
    if (destination == nullptr || destination->pixels == nullptr || orientation < 1
        || orientation > 3)
        return;
    const MLong wd = destination->width, hd = destination->height;
    if (wd <= 0 || hd <= 0)
        return;
    Plane p = PlaneOf(image);
    bool noConversion = p.kind == Kind::None || (mirror != 0 && p.format >= 10 && p.format <= 13);
    // A cleared patch replaces the old content, so the previous face's pixels cannot be searched
    // again for this one.
    if (!SmileFrameReadable(image) || noConversion || w < 0 || h < 0) {
        Clear(destination);
        return;
    }
    const MLong right = x0 + w, bottom = y0 + h;
    int64_t stepAcross, stepDown;
    if (orientation == 1) {
        // Steps are 16.16 fixed point: a region 144 wide on a patch of 72 gives 131072, two image
        // pixels per patch pixel.
        stepAcross = (static_cast<int64_t>(w) << 16) / wd;
        stepDown = (static_cast<int64_t>(h) << 16) / hd;
    } else {
        // For the sideways orientations the patch's width runs along the image's height, so w and
        // h change places.
        stepAcross = (static_cast<int64_t>(h) << 16) / wd;
        stepDown = (static_cast<int64_t>(w) << 16) / hd;
    }
    for (MLong r = 0; r < hd; r++) {
        MByte* out = destination->pixels + static_cast<ptrdiff_t>(r) * destination->rowBytes;
        for (MLong c = 0; c < wd; c++) {
            int64_t X, Y;
            switch (orientation) {
            case 1:
                X = (static_cast<int64_t>(x0) << 16) + c * stepAcross;
                Y = (static_cast<int64_t>(y0) << 16) + r * stepDown;
                break;
            case 2:
                // Patch rows walk right and patch columns walk up from the region's bottom edge.
                X = (static_cast<int64_t>(x0) << 16) + r * stepDown;
                Y = (static_cast<int64_t>(bottom) << 16) - c * stepAcross;
                break;
            default:
                // Patch rows walk left from the region's right edge and patch columns walk down.
                X = (static_cast<int64_t>(right) << 16) - r * stepDown;
                Y = (static_cast<int64_t>(y0) << 16) + c * stepAcross;
                break;
            }
            MLong value = Sample(p, X, Y, right, bottom);
            out[mirror != 0 ? wd - 1 - c : c] = static_cast<MByte>(value);
        }
    }
}

// reach-kept: no caller: the patch test divides in two dimensions
MLong ImageDivide_1d(const MByte* imageA, const MByte* imageB, MLong, MLong, MLong lineBytes,
    MDWord regionA, MDWord regionB)
{
    MLong histA[32] = {}, histB[32] = {};
    auto fill = [lineBytes](const MByte* pixels, MDWord region, MLong* hist) {
        MLong x = region & 0xFF, width = (region >> 16) & 0xFF, height = region >> 24;
        for (MLong row = 0; row < height; row++)
            for (MLong col = x; col < x + width; col++)
                hist[pixels[static_cast<ptrdiff_t>(row) * lineBytes + col] >> 3]++;
    };
    if (imageA != nullptr)
        fill(imageA, regionA, histA);
    if (imageB != nullptr)
        fill(imageB, regionB, histB);
    MLong best = 0;
    for (MLong bin = 0; bin < 31; bin++) {
        MLong ratio = histB[bin] != 0 ? histA[bin] / histB[bin] : histA[bin];
        if (ratio > best)
            best = ratio;
    }
    return best;
}

} // namespace smile
